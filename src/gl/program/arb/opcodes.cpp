/*
 * Answers questions about opcodes and register files from two constant arrays indexed by the
 * enumerators' values, so the rows have to keep the order of the enumerations. Each lookup checks
 * the range first and has a fallback for values beyond the end.
 */
#include "gl/program/arb/opcodes.h"

#include <array>

#include "util/text/string_format.h"

namespace brelind {
namespace {

// By opcode.
constexpr std::array<opcode_info, NUM_PROGRAM_OPCODES> opcode_table = {{
    {"NOP", 0, 0}, {"ABS", 1, 1}, {"ADD", 2, 1}, {"ARL", 1, 1}, {"CMP", 3, 1}, {"COS", 1, 1}, {"DDX", 1, 1},
    {"DDY", 1, 1}, {"DP2", 2, 1}, {"DP3", 2, 1}, {"DP4", 2, 1}, {"DPH", 2, 1}, {"DST", 2, 1}, {"END", 0, 0},
    {"EX2", 1, 1}, {"EXP", 1, 1}, {"FLR", 1, 1}, {"FRC", 1, 1}, {"KIL", 1, 0}, {"LG2", 1, 1}, {"LIT", 1, 1},
    {"LOG", 1, 1}, {"LRP", 3, 1}, {"MAD", 3, 1}, {"MAX", 2, 1}, {"MIN", 2, 1}, {"MOV", 1, 1}, {"MUL", 2, 1},
    {"POW", 2, 1}, {"RCP", 1, 1}, {"RSQ", 1, 1}, {"SCS", 1, 1}, {"SGE", 2, 1}, {"SIN", 1, 1}, {"SLT", 2, 1},
    {"SSG", 1, 1}, {"SUB", 2, 1}, {"SWZ", 1, 1}, {"TEX", 1, 1}, {"TXB", 1, 1}, {"TXD", 3, 1}, {"TXL", 1, 1},
    {"TXP", 1, 1}, {"XPD", 2, 1},
}};

// `undefined` sets the size, so it has to remain the last register file.
constexpr std::array<const char*, unsigned(register_file::undefined) + 1> file_names = {
    "TEMP", "INPUT", "OUTPUT", "STATE", "CONST", "UNIFORM", "ADDR", "UNDEFINED"};

}  // namespace

// The pointer leads into a constant table and stays valid for the whole run.
const opcode_info* find_opcode_info(program_opcode opcode) {
  return unsigned(opcode) < opcode_table.size() ? &opcode_table[unsigned(opcode)] : nullptr;
}

unsigned opcode_num_src(program_opcode opcode) {
  const opcode_info* info = find_opcode_info(opcode);
  // An unknown opcode counts as having no operands, just as NOP does.
  return info ? info->num_src : 0;
}

std::string opcode_name(program_opcode opcode) {
  const opcode_info* info = find_opcode_info(opcode);
  // The text form keeps an unknown value printable, with its number.
  return info ? info->name : string_printf("OP%u", unsigned(opcode));
}

std::string register_file_name(register_file file) {
  return unsigned(file) < file_names.size() ? file_names[unsigned(file)] : string_printf("FILE%u", unsigned(file));
}

}  // namespace brelind
