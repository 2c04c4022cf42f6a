// TGSI text assembled for a test, into a buffer that any text fits.
#pragma once

#include <string_view>

#include "compiler/tgsi/tokens.h"

namespace brelind {

// The stream that `text` assembles to, as long as its header says; empty when the assembler refuses the text.
tgsi_tokens tgsi_assembled(std::string_view text);

}  // namespace brelind
