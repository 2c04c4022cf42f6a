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
void matrix_load(gl_matrix& matrix, const float values[16]);
// Analyses the source first, so that the work is not done twice.
void matrix_copy(gl_matrix& destination, gl_matrix& source);

// destination = a * b. The destination may be either of them.
void matrix_multiply(gl_matrix& destination, const gl_matrix& a, const gl_matrix& b);

// These multiply on the right, as the GL commands of the same names do. None checks for degenerate arguments.
void matrix_multiply_floats(gl_matrix& matrix, const float values[16]);
void matrix_rotate(gl_matrix& matrix, float degrees, float x, float y, float z);
void matrix_scale(gl_matrix& matrix, float x, float y, float z);
void matrix_translate(gl_matrix& matrix, float x, float y, float z);
void matrix_frustum(gl_matrix& matrix, float left, float right, float bottom, float top, float near, float far);
void matrix_ortho(gl_matrix& matrix, float left, float right, float bottom, float top, float near, float far);

// Brings the flags, the type and the inverse up to date.
void matrix_analyse(gl_matrix& matrix);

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

// The row vector `v` times `m`: with an inverse matrix, this transforms a plane.
vec4f transform_vector(const vec4f& v, const mat4f& m);
// `m` times the column vector `v`.
vec4f transform_point(const mat4f& m, const vec4f& v);

}  // namespace brelind
