// TGSI as text, one line for each token: the assembler for the library's built-in shaders, and the printer.
// What is printed assembles to the same tokens, but for the digits that floats lose.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "compiler/tgsi/tokens.h"

namespace brelind {

// Empty if the text is malformed or fails tgsi_validate_tokens.
tgsi_tokens tgsi_text_assemble(std::string_view text);

enum class tgsi_float_format { decimal, hexadecimal };

std::string tgsi_dump_to_string(const tgsi_token* tokens, tgsi_float_format floats = tgsi_float_format::decimal);
// A null file is the debug output.
void tgsi_dump_to_file(const tgsi_token* tokens, FILE* file, tgsi_float_format floats = tgsi_float_format::decimal);
inline void tgsi_dump_tokens(const tgsi_token* tokens) { tgsi_dump_to_file(tokens, nullptr); }

}  // namespace brelind
