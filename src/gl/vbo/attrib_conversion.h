// How the arguments of the attribute commands become the components that are stored.
// The array forms are named by the generated attribute_commands.inc.
#pragma once

#include <algorithm>
#include <array>

#include "khronos/gl.h"
#include "util/format/half_rows.h"
#include "util/format/packed_float.h"
#include "util/numeric/bits.h"

namespace brelind {

inline constexpr std::array<float, 256> ubyte_to_float_table = [] {
  std::array<float, 256> table;
  for (unsigned value = 0; value < table.size(); ++value) table[value] = float(value) / 255;
  return table;
}();

// Signed integers cover [-1, 1] evenly, and so have no exact zero.
constexpr float normalize_attrib(GLbyte value) { return (2.0f * value + 1) * (1.0f / 255); }
constexpr float normalize_attrib(GLshort value) { return (2.0f * value + 1) * (1.0f / 65535); }
constexpr float normalize_attrib(GLint value) { return float((2 * float(value) + 1) * (1 / 4294967294.0)); }
constexpr float normalize_attrib(GLubyte value) { return ubyte_to_float_table[value]; }
constexpr float normalize_attrib(GLushort value) { return value * (1.0f / 65535); }
constexpr float normalize_attrib(GLuint value) { return float(value * (1 / 4294967295.0)); }
constexpr float normalize_attrib(std::floating_point auto value) { return float(value); }

template <class Stored, size_t N>
std::array<Stored, N> cast_components(const auto* values) {
  std::array<Stored, N> result;
  for (size_t i = 0; i < N; ++i) result[i] = Stored(values[i]);
  return result;
}

template <size_t N>
std::array<float, N> normalized_components(const auto* values) {
  std::array<float, N> result;
  for (size_t i = 0; i < N; ++i) result[i] = normalize_attrib(values[i]);
  return result;
}

// With the processor's conversion where it has one.
template <size_t N>
std::array<float, N> half_components(const uint16_t* values) {
  std::array<float, N> result;
  halves_to_floats(result.data(), values, N);
  return result;
}

inline std::array<float, 4> with_unit_w(const std::array<float, 3>& xyz) { return {xyz[0], xyz[1], xyz[2], 1}; }

enum class packed_scale : uint8_t {
  none,
  biased,   // normalised as normalize_attrib does it
  clamped,  // normalised with an exact zero, as from OpenGL 4.2 and OpenGL ES 3.0 on
};

// `type` is one of the 2_10_10_10 types, or GL_UNSIGNED_INT_10F_11F_11F_REV.
inline std::array<float, 4> unpack_attrib(GLenum type, uint32_t word, packed_scale scale) {
  if (type == GL_UNSIGNED_INT_10F_11F_11F_REV) return with_unit_w(r11g11b10f_to_float3(word));
  const auto field = [&](unsigned first, unsigned width) {
    const uint32_t bits = extract_bits(word, first, width);
    const float range = float(uint_max_of_width(width));
    if (type == GL_UNSIGNED_INT_2_10_10_10_REV) return scale == packed_scale::none ? float(bits) : float(bits) / range;
    const float value = float(sign_extend(bits, width));
    if (scale == packed_scale::clamped) return std::max(value / float(int_max_of_width(width)), -1.0f);
    return scale == packed_scale::biased ? (2 * value + 1) * (1 / range) : value;
  };
  return {field(0, 10), field(10, 10), field(20, 10), field(30, 2)};
}

}  // namespace brelind
