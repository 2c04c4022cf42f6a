// A shader of GL_ATI_fragment_shader: up to two passes of recorded instructions,
// and the fragment program that is made from them when the recording ends.
#pragma once

#include <array>

#include "compiler/program/gl_program.h"
#include "gl/records/shaders/program_state.h"

namespace brelind {

inline constexpr unsigned ATI_MAX_PASSES = 2;
inline constexpr unsigned ATI_REGISTERS = 6;
inline constexpr unsigned ATI_INSTRUCTIONS_PER_PASS = 8;
inline constexpr unsigned ATI_MAX_ARGUMENTS = 3;

// The halves of an arithmetic instruction.
enum ati_op_type : uint8_t { ATI_COLOR_OP, ATI_ALPHA_OP, ATI_OP_TYPES };

// What a setup instruction does with its register.
enum class ati_setup_op : uint8_t { none, pass_texcoord = 2, sample_map = 3 };

// The recording moves through these in order; a second pass is begun by a setup instruction after arithmetic.
enum class ati_compile_stage : uint8_t { setup_pass1, arith_pass1, setup_pass2, arith_pass2 };

struct ati_argument {
  GLenum16 source = 0;  // GL_REG_0_ATI and the like
  GLenum16 replicate = GL_NONE;
  GLbitfield modifier = 0;  // GL_2X_BIT_ATI and the like
};

struct ati_destination {
  GLenum16 reg = 0;
  GLbitfield modifier = 0;  // a scale, with GL_SATURATE_BIT_ATI
  GLbitfield mask = 0;      // by component
};

struct ati_arith_half {
  GLenum16 opcode = 0;  // 0 for a half that is absent
  uint8_t num_args = 0;
  std::array<ati_argument, ATI_MAX_ARGUMENTS> args{};
  ati_destination dst;
};

struct ati_arith_instruction {
  std::array<ati_arith_half, ATI_OP_TYPES> halves{};  // by ati_op_type
};

struct ati_setup_instruction {
  ati_setup_op opcode = ati_setup_op::none;
  GLenum16 source = 0;  // GL_TEXTURE0 + unit, or GL_REG_0_ATI + register
  GLenum16 swizzle = 0;
};

using ati_pass_instructions = std::array<ati_arith_instruction, ATI_INSTRUCTIONS_PER_PASS>;
using ati_pass_setup = std::array<ati_setup_instruction, ATI_REGISTERS>;

struct ati_fragment_shader : ref_counted<ati_fragment_shader> {
  ati_fragment_shader() = default;
  ati_fragment_shader(const ati_fragment_shader&) = delete;
  ati_fragment_shader& operator=(const ati_fragment_shader&) = delete;
  // The program may outlive the shader, in a binding that the next state update replaces.
  ~ati_fragment_shader() {
    if (program && program->ati_fs == this) program->ati_fs = nullptr;
  }

  bool has_instructions() const { return num_arith_instructions[0] != 0; }

  GLuint name = 0;
  std::array<ati_pass_instructions, ATI_MAX_PASSES> instructions{};
  std::array<ati_pass_setup, ATI_MAX_PASSES> setup{};
  std::array<program_vec4, ATI_NUM_CONSTANTS> local_constants{};
  uint32_t local_constants_defined = 0;                      // bit n: constant n was set while the shader was defined
  std::array<uint8_t, 2> num_arith_instructions{};           // by pass
  std::array<uint8_t, ATI_MAX_PASSES> registers_assigned{};  // by pass: registers written by setup instructions
  uint8_t num_passes = 0;
  ati_compile_stage stage = ati_compile_stage::setup_pass1;
  ati_op_type last_op_type = ATI_COLOR_OP;
  bool interpolator_in_first_pass = false;
  bool valid = false;
  uint32_t swizzle_kinds = 0;  // two bits by texture unit: ati_swizzle_kind
  ref<gl_program> program;
};

// How a texture unit's coordinates have been read: all in one shader must agree.
enum ati_swizzle_kind : uint8_t { ATI_SWIZZLE_UNUSED, ATI_SWIZZLE_STR, ATI_SWIZZLE_STQ };
inline constexpr unsigned ATI_SWIZZLE_KIND_BITS = 2;

}  // namespace brelind
