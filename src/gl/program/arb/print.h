// Assembly programs as text: in the syntax of ARB programs, or in a debug syntax that names register files.
#pragma once

#include <string>

#include "compiler/program/instruction.h"

namespace brelind {

struct gl_program;
struct shader_object;

enum class program_print_mode : uint8_t { arb, debug };

std::string reg_string(register_file file, int index, program_print_mode mode, bool relative,
                       const gl_program* program);
std::string format_swizzle(program_swizzle swizzle, uint8_t negate, bool extended);
std::string format_writemask(uint8_t mask);

std::string print_instruction(const program_instruction& instr, unsigned indent, program_print_mode mode,
                              const gl_program* program);
std::string print_program(const gl_program& program, program_print_mode mode, bool line_numbers);
// To the standard error stream, in the debug syntax, with line numbers.
void print_program_debug(const gl_program& program);

// Writes the source, compile status and info log of a GLSL shader to shader_<name>.<stage> in the current folder.
void dump_shader_to_file(const shader_object& shader);

}  // namespace brelind
