// The instructions of ARB vertex and fragment programs, as the parser leaves them.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/program/texture_index.h"

namespace brelind {

enum class register_file : uint8_t {
  temporary,
  input,
  output,
  state,  // this and the next two index the program's parameter list
  constant,
  uniform,
  address,
  undefined,  // an unused operand
};

// Four selectors of three bits, x in the lowest: a component from 0 to 3, or one of the two constants.
using program_swizzle = uint16_t;

inline constexpr unsigned PROGRAM_SWIZZLE_ZERO = 4, PROGRAM_SWIZZLE_ONE = 5;

constexpr program_swizzle make_program_swizzle(unsigned x, unsigned y, unsigned z, unsigned w) {
  return program_swizzle(x | y << 3 | z << 6 | w << 9);
}
constexpr program_swizzle replicate_component(unsigned selector) {
  return make_program_swizzle(selector, selector, selector, selector);
}
constexpr unsigned swizzle_selector(program_swizzle swizzle, unsigned component) {
  return swizzle >> 3 * component & 7;
}

inline constexpr program_swizzle PROGRAM_SWIZZLE_IDENTITY = make_program_swizzle(0, 1, 2, 3);

// Write and negation masks have bit n for component n.
inline constexpr uint8_t WRITEMASK_X = 0x1, WRITEMASK_XYZ = 0x7, WRITEMASK_XYZW = 0xf;

struct src_operand {
  register_file file = register_file::undefined;
  int16_t index = 0;
  bool relative = false;  // the address register is added to the index
  program_swizzle swizzle = PROGRAM_SWIZZLE_IDENTITY;
  uint8_t negate = 0;  // one bit for each component of the result
};

struct dst_operand {
  register_file file = register_file::undefined;
  uint16_t index = 0;
  uint8_t write_mask = WRITEMASK_XYZW;
};

enum class program_opcode : uint8_t {
  NOP,
  ABS,
  ADD,
  ARL,
  CMP,
  COS,
  DDX,
  DDY,
  DP2,
  DP3,
  DP4,
  DPH,
  DST,
  END,
  EX2,
  EXP,
  FLR,
  FRC,
  KIL,
  LG2,
  LIT,
  LOG,
  LRP,
  MAD,
  MAX,
  MIN,
  MOV,
  MUL,
  POW,
  RCP,
  RSQ,
  SCS,
  SGE,
  SIN,
  SLT,
  SSG,
  SUB,
  SWZ,
  TEX,
  TXB,
  TXD,
  TXL,
  TXP,
  XPD
};

struct program_instruction {
  program_opcode opcode = program_opcode::NOP;
  std::array<src_operand, 3> src;
  dst_operand dst;
  bool saturate = false;
  uint8_t tex_unit = 0;
  gl_texture_index tex_target = TEXTURE_2D_INDEX;
  bool tex_shadow = false;
};

}  // namespace brelind
