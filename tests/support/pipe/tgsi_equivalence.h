// Compares TGSI programs by what they compute rather than by how their tokens are laid out: declarations one register
// at a time in a fixed order, and each immediate operand as the values that it reads.
#pragma once

#include <string>
#include <string_view>

#include "compiler/tgsi/tokens.h"

namespace brelind {

// The program printed in that form; empty if its stream is malformed.
std::string tgsi_canonical_text(const tgsi_token* tokens);

// Checks that `built` is the program that `text` assembles to.
void expect_same_program(const tgsi_tokens& built, std::string_view text);

}  // namespace brelind
