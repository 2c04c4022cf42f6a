// GLSL IR as nested S-expressions, for people to read; nothing parses it.
// Variables whose names clash are told apart by a suffix, as in "tmp@2", and nameless ones numbered, as in
// "parameter@1"; both numbers run on through every print of the process, so a later dump never reuses one.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "compiler/glsl/ir/instruction.h"

namespace brelind {

std::string ir_to_string(const ir_instruction& instruction);
// `structures` are the shader's own structure types, which are listed first.
std::string ir_to_string(const ir_list& instructions, std::span<const glsl_type* const> structures = {});

void ir_print_instruction(const ir_instruction& instruction, std::FILE* stream = stdout);
void ir_print_program(std::FILE* stream, const ir_list& instructions,
                      std::span<const glsl_type* const> structures = {});

}  // namespace brelind
