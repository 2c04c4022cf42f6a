// What a fixed-function texture unit has besides its bindings: the environment that combines the texture with the
// incoming colour, and coordinate generation.
#pragma once

#include <array>
#include <cstdint>

#include "gl/records/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

inline constexpr unsigned MAX_COMBINER_TERMS = 4;

// The half of a combiner that computes either RGB or alpha.
struct combine_function {
  GLenum16 mode = GL_MODULATE;
  std::array<GLenum16, MAX_COMBINER_TERMS> source{GL_TEXTURE, GL_PREVIOUS, GL_CONSTANT, GL_CONSTANT};
  std::array<GLenum16, MAX_COMBINER_TERMS> operand{GL_SRC_ALPHA, GL_SRC_ALPHA, GL_SRC_ALPHA, GL_SRC_ALPHA};
  uint8_t scale_shift = 0;
};

struct tex_env_combine_state {
  combine_function rgb{.operand = {GL_SRC_COLOR, GL_SRC_COLOR, GL_SRC_ALPHA, GL_SRC_ALPHA}};
  combine_function alpha;
};

// clang-format off
enum class combine_mode : uint8_t {
  replace, modulate, add, add_signed, interpolate, subtract,
  dot3_rgb, dot3_rgb_ext, dot3_rgba, dot3_rgba_ext,
  modulate_add, modulate_signed_add, modulate_subtract,
  add_products, add_products_signed,  // of GL_COMBINE4_NV
};
// clang-format on

// The values below `texture` name the texture of that unit.
enum class combine_source : uint8_t { texture0, texture = 8, previous, primary_color, constant, zero, one };
enum class combine_operand : uint8_t { color, one_minus_color, alpha, one_minus_alpha };

struct packed_combine_argument {
  combine_source source;
  combine_operand operand;

  bool operator==(const packed_combine_argument&) const = default;
};

struct packed_combine_function {
  combine_mode mode;
  uint8_t scale_shift;
  uint8_t num_args;
  std::array<packed_combine_argument, MAX_COMBINER_TERMS> args;  // the unused ones are zero

  bool operator==(const packed_combine_function&) const = default;
};

// The combiner in force, whatever the environment mode. It has no padding, so that it can be part of a shader's key.
struct packed_combine_key {
  packed_combine_function rgb, alpha;

  bool operator==(const packed_combine_key&) const = default;
};

enum texgen_mode_bit : uint8_t {
  TEXGEN_SPHERE_MAP = 1 << 0,
  TEXGEN_OBJECT_LINEAR = 1 << 1,
  TEXGEN_EYE_LINEAR = 1 << 2,
  TEXGEN_REFLECTION_MAP = 1 << 3,
  TEXGEN_NORMAL_MAP = 1 << 4,
};

struct texgen_coordinate {
  GLenum16 mode = GL_EYE_LINEAR;
  uint8_t mode_bit = TEXGEN_EYE_LINEAR;
};

struct fixed_function_texture_unit {
  uint16_t enabled_targets = 0;  // bit n for gl_texture_index n

  GLenum16 env_mode = GL_MODULATE;
  vec4f env_color{}, env_color_unclamped{};
  tex_env_combine_state combine;  // in force with GL_COMBINE and GL_COMBINE4_NV

  // Indexed by coordinate: S, T, R, Q.
  uint8_t texgen_enabled = 0;  // a mask
  std::array<texgen_coordinate, 4> texgen;
  std::array<vec4f, 4> eye_planes{{{1, 0, 0, 0}, {0, 1, 0, 0}}};
  std::array<vec4f, 4> object_planes{{{1, 0, 0, 0}, {0, 1, 0, 0}}};

  // Derived by update_texture_state.
  uint8_t texgen_flags = 0;  // the mode bits of the enabled coordinates
  packed_combine_key packed_combine{};
};

}  // namespace brelind
