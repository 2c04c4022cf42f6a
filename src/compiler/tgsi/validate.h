// Checks a TGSI stream: declarations against the registers used, operand counts, and the END instruction.
// tgsi_validate_tokens prints each finding as the walk meets it when TGSI_PRINT_SANITY is set.
#pragma once

#include <string>
#include <vector>

#include "compiler/tgsi/tokens.h"

namespace brelind {

struct tgsi_findings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// The findings, in the order the walk meets them, printing none.
tgsi_findings tgsi_check_tokens(const tgsi_token* tokens);

// Whether the stream could be walked and, when TGSI_PRINT_SANITY is set, has no errors.
bool tgsi_validate_tokens(const tgsi_token* tokens);

}  // namespace brelind
