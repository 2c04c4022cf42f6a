// Matrix arithmetic, and the selection and update of the matrix stacks.
// The records are in gl/records/state/matrix.h and matrix_stack.h.
#pragma once

#include "gl/records/state/matrix.h"
#include "gl/records/state/matrix_stack.h"

namespace brelind {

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

// The row vector `v` times `m`: with an inverse matrix, this transforms a plane.
vec4f transform_vector(const vec4f& v, const mat4f& m);

// `m` times the column vector `v`.
vec4f transform_point(const mat4f& m, const vec4f& v);

// The top of a fixed-function unit's stack.
gl_matrix& texture_matrix(gl_context& ctx, unsigned unit);

// In the matrix mode GL_TEXTURE, after the active unit has changed.
void select_texture_matrix_stack(gl_context& ctx);
void update_matrix_state(gl_context& ctx, uint32_t changes);

}  // namespace brelind
