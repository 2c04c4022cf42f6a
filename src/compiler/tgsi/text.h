// TGSI as text, one line for each token: the assembler for the library's built-in shaders, and the printer.
// What is printed assembles to the same tokens, but for the digits that floats lose.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "compiler/tgsi/tokens.h"

namespace brelind {

// Assembles `text` into `tokens`, whose size is the capacity in words. True when all of the text went in and the
// stream passes tgsi_validate_tokens. False when the text is malformed, a token does not fit or the validator
// refuses the stream; `tokens` then holds the stream as far as it was assembled, its header counting what is there.
bool tgsi_text_assemble(std::string_view text, std::span<tgsi_token> tokens);

enum class tgsi_float_format { decimal, hexadecimal };

std::string tgsi_dump_to_string(const tgsi_token* tokens, tgsi_float_format floats = tgsi_float_format::decimal);
// A null file is the debug output.
void tgsi_dump_to_file(const tgsi_token* tokens, FILE* file, tgsi_float_format floats = tgsi_float_format::decimal);
inline void tgsi_dump_tokens(const tgsi_token* tokens) { tgsi_dump_to_file(tokens, nullptr); }

}  // namespace brelind
