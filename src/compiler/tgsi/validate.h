// Checks a TGSI stream: declarations against the registers used, operand counts, and the END instruction.
// The findings are printed when TGSI_PRINT_SANITY is set.
#pragma once

#include <string>
#include <vector>

#include "compiler/tgsi/tokens.h"

namespace brelind {

struct tgsi_findings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

tgsi_findings tgsi_check_tokens(const tgsi_token* tokens);

// Whether the stream has no errors.
bool tgsi_validate_tokens(const tgsi_token* tokens);

}  // namespace brelind
