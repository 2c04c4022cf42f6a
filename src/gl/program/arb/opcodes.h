// What each assembly opcode is called and how many operands it takes: one table for the scanner, the translator
// and the printer.
#pragma once

#include <string>

#include "compiler/program/instruction.h"

namespace brelind {

struct opcode_info {
  const char* name;
  uint8_t num_src, num_dst;
};

inline constexpr unsigned NUM_PROGRAM_OPCODES = unsigned(program_opcode::XPD) + 1;

// Null for a value beyond the opcodes.
const opcode_info* find_opcode_info(program_opcode opcode);
unsigned opcode_num_src(program_opcode opcode);
// "OP%u" for a value beyond the opcodes.
std::string opcode_name(program_opcode opcode);

// "TEMP" and the like; "FILE%u" for a value beyond the files.
std::string register_file_name(register_file file);

}  // namespace brelind
