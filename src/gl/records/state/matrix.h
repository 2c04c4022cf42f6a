// 4x4 matrices of the fixed-function pipeline, column-major, with a cached inverse and a classification
// that lets simple matrices take cheap products and inverses.
#pragma once

#include <array>
#include <cstdint>

namespace brelind {

using vec3f = std::array<float, 3>;
using vec4f = std::array<float, 4>;
using mat4f = std::array<float, 16>;  // row r, column c is at 4 * c + r

inline constexpr mat4f identity_mat4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

enum class matrix_type : uint32_t {
  general,
  identity,
  no_rotation_3d,
  perspective,
  affine_2d,
  no_rotation_2d,
  affine_3d
};

enum matrix_flag : uint32_t {
  // What the matrix may contain.
  MATRIX_GENERAL = 1 << 0,
  MATRIX_ROTATION = 1 << 1,
  MATRIX_TRANSLATION = 1 << 2,
  MATRIX_UNIFORM_SCALE = 1 << 3,
  MATRIX_GENERAL_SCALE = 1 << 4,
  MATRIX_GENERAL_3D = 1 << 5,  // the upper 3x3 is not a rotation times a scale
  MATRIX_PERSPECTIVE = 1 << 6,
  MATRIX_SINGULAR = 1 << 7,  // `inv` holds the identity
  MATRIX_GEOMETRY = (1 << 8) - 1,

  // What matrix_analyse has to recompute.
  MATRIX_TYPE_DIRTY = 1 << 8,
  MATRIX_FLAGS_DIRTY = 1 << 9,
  MATRIX_INVERSE_DIRTY = 1 << 10,
  MATRIX_DIRTY = MATRIX_TYPE_DIRTY | MATRIX_FLAGS_DIRTY | MATRIX_INVERSE_DIRTY,
};

struct gl_matrix {
  alignas(16) mat4f m = identity_mat4;
  mat4f inv = identity_mat4;  // this and `type` are valid after matrix_analyse
  uint32_t flags = 0;
  matrix_type type = matrix_type::identity;
};

inline void matrix_set_identity(gl_matrix& matrix) { matrix = {}; }

inline bool matrix_is_dirty(const gl_matrix& matrix) { return matrix.flags & MATRIX_DIRTY; }
inline bool matrix_is_length_preserving(const gl_matrix& matrix) {
  return !(matrix.flags & MATRIX_GEOMETRY & ~(MATRIX_ROTATION | MATRIX_TRANSLATION));
}

template <class T>
mat4f transpose_matrix(const T source[16]) {
  mat4f result;
  for (unsigned i = 0; i < 16; ++i) result[i] = float(source[i % 4 * 4 + i / 4]);
  return result;
}

}  // namespace brelind
