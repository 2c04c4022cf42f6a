/*
 * Column-major 4x4 matrices that carry a type, flags and an inverse beside their elements.
 * Operations update the elements at once but only mark the type and the inverse as out of date;
 * matrix_analyse settles both on demand, so it has to run before either is read. The flags sum up
 * what has been multiplied in, which lets products skip the bottom row and the inverse use a
 * cheaper method. Arbitrary values come with no such summary and are classified by their elements.
 */
#include "gl/records/state/matrix.h"
#include "gl/main/state/matrix_commands.h"
#include "util/numeric/matrix_invert.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <optional>

namespace brelind {
namespace {

// Without these the bottom row is known to be (0, 0, 0, 1).
constexpr uint32_t not_affine = MATRIX_GENERAL | MATRIX_PERSPECTIVE | MATRIX_SINGULAR;
// For operations that know which flags they add. MATRIX_FLAGS_DIRTY is left out, so the
// accumulated flags stay in force and the elements need no classification.
constexpr uint32_t modified = MATRIX_TYPE_DIRTY | MATRIX_INVERSE_DIRTY;

mat4f full_product(const mat4f& a, const float* b) {
  mat4f product;
  for (unsigned column = 0; column < 16; column += 4)
    for (unsigned row = 0; row < 4; ++row)
      product[column + row] =
          a[row] * b[column] + a[row + 4] * b[column + 1] + a[row + 8] * b[column + 2] + a[row + 12] * b[column + 3];
  return product;
}

// Both operands must have the bottom row (0, 0, 0, 1). It is taken from the identity rather than
// computed, and the translation of `a` is added to the last column afterwards.
mat4f affine_product(const mat4f& a, const float* b) {
  mat4f product = identity_mat4;
  for (unsigned row = 0; row < 3; ++row) {
    for (unsigned column = 0; column < 16; column += 4)
      product[column + row] = a[row] * b[column] + a[row + 4] * b[column + 1] + a[row + 8] * b[column + 2];
    product[12 + row] += a[12 + row];
  }
  return product;
}

void multiply_by(gl_matrix& matrix, const float* factor, uint32_t factor_flags) {
  // The flags are merged first because the choice of product depends on both operands: a
  // perspective factor forces the full one.
  matrix.flags |= factor_flags | modified;
  matrix.m = matrix.flags & not_affine ? full_product(matrix.m, factor) : affine_product(matrix.m, factor);
}

vec3f column(const mat4f& m, unsigned index) { return {m[4 * index], m[4 * index + 1], m[4 * index + 2]}; }
float dot(const vec3f& a, const vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec3f cross(const vec3f& a, const vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Compared with squared differences, so values less than 1e-6 apart count as equal.
constexpr float squared_tolerance = 1e-12f;
bool is_close(float a, float b) { return (a - b) * (a - b) < squared_tolerance; }

bool are_zero(const mat4f& m, std::initializer_list<unsigned> elements) {
  return std::all_of(elements.begin(), elements.end(), [&](unsigned i) { return m[i] == 0; });
}

bool leaves_z_alone(const mat4f& m) { return are_zero(m, {2, 6, 8, 9, 14}) && m[10] == 1; }
// The zero pattern that matrix_frustum produces; the other elements are free.
bool is_frustum(const mat4f& m) { return are_zero(m, {1, 2, 3, 4, 6, 7, 12, 13, 15}) && m[11] == -1; }

// Takes scale factors or squared column lengths, as equality and closeness to 1 are all that
// matters. (1, 1, 1) gives no flag, (4, 4, 4) a uniform and (1, 4, 1) a general scale.
uint32_t scale_flags(float x, float y, float z) {
  if (!is_close(x, y) || !is_close(x, z)) return MATRIX_GENERAL_SCALE;
  return is_close(x, 1) ? 0 : MATRIX_UNIFORM_SCALE;
}

uint32_t flags_of_2d(const mat4f& m) {
  const vec3f x = column(m, 0), y = column(m, 1);
  return (is_close(dot(x, x), 1) && is_close(dot(y, y), 1) ? 0 : MATRIX_GENERAL_SCALE) |
         (is_close(dot(x, y), 0) ? MATRIX_ROTATION : MATRIX_GENERAL_3D);
}

uint32_t flags_of_3d(const mat4f& m) {
  // In a rotation the third column is the cross product of the first two. A mirrored matrix fails
  // this, and so does a rotation scaled by 2, where the product has length 4 and z length 2; both
  // count as general.
  const vec3f x = column(m, 0), y = column(m, 1), z = column(m, 2), normal = cross(x, y);
  const vec3f error = {normal[0] - z[0], normal[1] - z[1], normal[2] - z[2]};
  const bool is_rotation = is_close(dot(x, y), 0) && dot(error, error) < squared_tolerance;
  return scale_flags(dot(x, x), dot(y, y), dot(z, z)) | (is_rotation ? MATRIX_ROTATION : MATRIX_GENERAL_3D);
}

void classify_by_values(gl_matrix& matrix) {
  const mat4f& m = matrix.m;
  // Replaces the geometry flags but keeps the dirty bits, which matrix_analyse still needs for the
  // inverse.
  const auto conclude = [&](matrix_type type, uint32_t flags) {
    matrix.type = type;
    matrix.flags = (matrix.flags & ~MATRIX_GEOMETRY) | flags | (are_zero(m, {12, 13, 14}) ? 0 : MATRIX_TRANSLATION);
  };
  if (!are_zero(m, {3, 7, 11}) || m[15] != 1)
    return conclude(is_frustum(m) ? matrix_type::perspective : matrix_type::general, MATRIX_GENERAL);
  if (m == identity_mat4) return conclude(matrix_type::identity, 0);

  const bool is_diagonal = are_zero(m, {1, 2, 4, 6, 8, 9});
  if (is_diagonal && leaves_z_alone(m))
    return conclude(matrix_type::no_rotation_2d, m[0] == 1 && m[5] == 1 ? 0 : MATRIX_GENERAL_SCALE);
  if (leaves_z_alone(m)) return conclude(matrix_type::affine_2d, flags_of_2d(m));
  if (is_diagonal) return conclude(matrix_type::no_rotation_3d, scale_flags(m[0], m[5], m[10]));
  conclude(matrix_type::affine_3d, flags_of_3d(m));
}

// Cheaper than looking at all values, but possibly less exact: turning by 30 degrees about z and
// back leaves MATRIX_ROTATION set, so the type is affine_2d and not identity.
matrix_type type_by_flags(const gl_matrix& matrix) {
  if (!(matrix.flags & MATRIX_GEOMETRY)) return matrix_type::identity;
  if (matrix.flags & not_affine) return is_frustum(matrix.m) ? matrix_type::perspective : matrix_type::general;
  if (matrix.flags & (MATRIX_ROTATION | MATRIX_GENERAL_3D))
    return leaves_z_alone(matrix.m) ? matrix_type::affine_2d : matrix_type::affine_3d;
  return leaves_z_alone(matrix.m) ? matrix_type::no_rotation_2d : matrix_type::no_rotation_3d;
}

std::optional<mat4f> invert_general(const mat4f& m) {
  mat4f inverse;
  if (!matrix_invert_general(inverse, m)) return std::nullopt;
  return inverse;
}

std::optional<mat4f> invert_diagonal(const mat4f& m) {
  mat4f inverse = identity_mat4;
  for (unsigned axis = 0; axis < 3; ++axis) {
    // Solves x' = s * x + t for x: a scale of 2 with a translation of 6 gives 0.5 and -3. A zero
    // scale has no inverse.
    const float scale = m[5 * axis];
    if (scale == 0) return std::nullopt;
    inverse[5 * axis] = 1 / scale;
    inverse[12 + axis] = -m[12 + axis] / scale;
  }
  return inverse;
}

std::optional<mat4f> invert_affine(const gl_matrix& matrix) {
  const vec3f x = column(matrix.m, 0), y = column(matrix.m, 1), z = column(matrix.m, 2);
  // A rotation is inverted by transposing it; anything else by its adjugate.
  std::array<vec3f, 3> rows = {x, y, z};
  // With a uniform scale s the transpose is too large by s squared: for s = 2 its rows have length
  // 2, and dividing by 4 gives the required 0.5.
  float divisor = matrix.flags & MATRIX_UNIFORM_SCALE ? dot(x, x) : 1;
  if (matrix.flags & (not_affine | MATRIX_GENERAL_SCALE | MATRIX_GENERAL_3D)) {
    // The cross products are the rows of the adjugate, and x times the first of them is the
    // determinant.
    rows = {cross(y, z), cross(z, x), cross(x, y)};
    divisor = dot(x, rows[0]);
  }
  constexpr float smallest_divisor = 1e-25f;
  if (std::fabs(divisor) < smallest_divisor) return std::nullopt;

  mat4f inverse = identity_mat4;
  for (unsigned r = 0; r < 3; ++r) {
    // The division also updates `rows`, which the translation on the next line relies on.
    for (unsigned c = 0; c < 3; ++c) inverse[4 * c + r] = rows[r][c] /= divisor;
    inverse[12 + r] = -dot(rows[r], column(matrix.m, 3));
  }
  return inverse;
}

std::optional<mat4f> invert(const gl_matrix& matrix) {
  switch (matrix.type) {
    case matrix_type::identity: return identity_mat4;
    case matrix_type::no_rotation_2d:
    case matrix_type::no_rotation_3d: return invert_diagonal(matrix.m);
    case matrix_type::affine_2d:
    case matrix_type::affine_3d: return invert_affine(matrix);
    default: return invert_general(matrix.m);
  }
}

std::optional<mat4f> rotation(float degrees, vec3f axis) {
  const float radians = float(degrees * std::numbers::pi / 180);
  const float s = std::sin(radians), c = std::cos(radians);
  mat4f r = identity_mat4;

  // About a coordinate axis, that coordinate stays exactly as it is.
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned u = (i + 1) % 3, v = (i + 2) % 3;
    // Only the sign of the component counts here, so (0, 0, -5) needs no normalizing. For z, u is
    // 0 and v is 1: the sine goes to r[1] and its negative to r[4].
    if (axis[i] == 0 || axis[u] != 0 || axis[v] != 0) continue;
    r[5 * u] = r[5 * v] = c;
    r[4 * u + v] = axis[i] > 0 ? s : -s;
    r[4 * v + u] = -r[4 * u + v];
    return r;
  }

  constexpr float shortest_axis = 1e-4f;
  const float length = std::sqrt(dot(axis, axis));
  // Too short an axis has no direction; matrix_rotate then leaves its matrix as it is.
  if (length <= shortest_axis) return std::nullopt;
  for (float& component : axis) component /= length;
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned u = (i + 1) % 3, v = (i + 2) % 3;
    r[5 * i] = axis[i] * axis[i] * (1 - c) + c;
    r[4 * u + v] = axis[u] * axis[v] * (1 - c) + axis[i] * s;
    r[4 * v + u] = axis[u] * axis[v] * (1 - c) - axis[i] * s;
  }
  return r;
}

}  // namespace

void matrix_load(gl_matrix& matrix, const float values[16]) {
  std::copy_n(values, 16, matrix.m.begin());
  // Nothing is known about the values yet, so products take the full path until the matrix has
  // been analysed. `inv` keeps its old content until then.
  matrix.flags = MATRIX_GENERAL | MATRIX_DIRTY;
}

void matrix_copy(gl_matrix& destination, gl_matrix& source) {
  // Analysing the source first changes it too, but saves both matrices from repeating the work.
  matrix_analyse(source);
  destination = source;
}

void matrix_multiply(gl_matrix& destination, const gl_matrix& a, const gl_matrix& b) {
  // A dirty flag of either operand carries over. The product is built apart from its operands, so
  // `destination` may be one of them.
  destination.flags = a.flags | b.flags | modified;
  destination.m = destination.flags & not_affine ? full_product(a.m, b.m.data()) : affine_product(a.m, b.m.data());
}

void matrix_multiply_floats(gl_matrix& matrix, const float values[16]) {
  multiply_by(matrix, values, MATRIX_GENERAL | MATRIX_FLAGS_DIRTY);
}

void matrix_rotate(gl_matrix& matrix, float degrees, float x, float y, float z) {
  if (const std::optional<mat4f> r = rotation(degrees, {x, y, z})) multiply_by(matrix, r->data(), MATRIX_ROTATION);
}

void matrix_scale(gl_matrix& matrix, float x, float y, float z) {
  for (unsigned row = 0; row < 4; ++row) {
    matrix.m[row] *= x;
    matrix.m[4 + row] *= y;
    matrix.m[8 + row] *= z;
  }
  constexpr float tolerance = 1e-8f;
  const bool uniform = std::fabs(x - y) < tolerance && std::fabs(x - z) < tolerance;
  matrix.flags |= (uniform ? MATRIX_UNIFORM_SCALE : MATRIX_GENERAL_SCALE) | modified;
}

void matrix_translate(gl_matrix& matrix, float x, float y, float z) {
  mat4f& m = matrix.m;
  // Multiplying by a translation on the right changes the last column only.
  for (unsigned row = 0; row < 4; ++row) m[12 + row] += x * m[row] + y * m[4 + row] + z * m[8 + row];
  matrix.flags |= MATRIX_TRANSLATION | modified;
}

void matrix_frustum(gl_matrix& matrix, float left, float right, float bottom, float top, float near, float far) {
  // The bounds of each pair must differ, since their differences are divisors here.
  mat4f factor{};
  factor[0] = 2 * near / (right - left);
  factor[5] = 2 * near / (top - bottom);
  factor[8] = (right + left) / (right - left);
  factor[9] = (top + bottom) / (top - bottom);
  factor[10] = -(far + near) / (far - near);
  factor[11] = -1;
  factor[14] = -(2 * far * near) / (far - near);
  multiply_by(matrix, factor.data(), MATRIX_PERSPECTIVE);
}

void matrix_ortho(gl_matrix& matrix, float left, float right, float bottom, float top, float near, float far) {
  mat4f factor = identity_mat4;
  // Maps each range onto -1 to 1: with left 0 and right 800 the scale is 0.0025 and the offset -1,
  // so x = 800 lands on 1.
  factor[0] = 2 / (right - left);
  factor[5] = 2 / (top - bottom);
  factor[10] = -2 / (far - near);
  factor[12] = -(right + left) / (right - left);
  factor[13] = -(top + bottom) / (top - bottom);
  factor[14] = -(far + near) / (far - near);
  multiply_by(matrix, factor.data(), MATRIX_GENERAL_SCALE | MATRIX_TRANSLATION);
}

void matrix_analyse(gl_matrix& matrix) {
  if (matrix.flags & MATRIX_FLAGS_DIRTY)
    classify_by_values(matrix);
  else if (matrix.flags & MATRIX_TYPE_DIRTY)
    matrix.type = type_by_flags(matrix);

  // The type must be settled by now, as it selects the method of inversion. Without an inverse,
  // `inv` becomes the identity and MATRIX_SINGULAR is set, which also sends later products down
  // the full path.
  if (matrix.flags & MATRIX_INVERSE_DIRTY) {
    const std::optional<mat4f> inverse = invert(matrix);
    matrix.inv = inverse.value_or(identity_mat4);
    matrix.flags = inverse ? matrix.flags & ~MATRIX_SINGULAR : matrix.flags | MATRIX_SINGULAR;
  }
  matrix.flags &= ~MATRIX_DIRTY;
}

// Treats `v` as a row on the left, so it multiplies by the transpose of `m`; transform_point takes
// it as a column on the right.
vec4f transform_vector(const vec4f& v, const mat4f& m) {
  vec4f result;
  for (unsigned i = 0; i < 4; ++i)
    result[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2] + m[4 * i + 3] * v[3];
  return result;
}

vec4f transform_point(const mat4f& m, const vec4f& v) {
  vec4f result;
  for (unsigned i = 0; i < 4; ++i) result[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i] * v[3];
  return result;
}

}  // namespace brelind
