/*
 * Checks how matrices are classified, inverted and rotated. The tests build them with the matrix
 * operations or load raw values, and call matrix_analyse before they read the type, the inverse or
 * the singular flag.
 */
#include "gl/records/state/matrix.h"
#include "gl/main/state/matrix_commands.h"

#include <gtest/gtest.h>

namespace brelind {
namespace {

template <size_t N>
void expect_near(const std::array<float, N>& actual, const std::array<float, N>& expected) {
  for (size_t i = 0; i < N; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "element " << i;
}

TEST(matrix, every_type_is_recognised_and_inverted_from_flags_and_from_values) {
  using enum matrix_type;
  // The first axis is too short to give a direction, so that rotation must leave the identity. The
  // last case turns a frustum, which breaks the pattern of zeros that marks a plain perspective.
  const std::pair<matrix_type, void (*)(gl_matrix&)> cases[] = {
      {identity, [](gl_matrix& m) { matrix_rotate(m, 30, 1e-5f, 0, 1e-5f); }},
      {no_rotation_2d, [](gl_matrix& m) { matrix_translate(m, 1, 2, 0), matrix_scale(m, 2, 3, 1); }},
      {no_rotation_3d, [](gl_matrix& m) { matrix_ortho(m, 0, 4, 1, 9, 2, 5); }},
      {affine_2d, [](gl_matrix& m) { matrix_translate(m, 1, 2, 0), matrix_rotate(m, 30, 0, 0, 2); }},
      {affine_3d,
       [](gl_matrix& m) { matrix_translate(m, 1, 2, 3), matrix_rotate(m, 30, 1, 2, 3), matrix_scale(m, 2, 2, 2); }},
      {affine_3d,
       [](gl_matrix& m) { matrix_scale(m, 1, 2, 3), matrix_rotate(m, 30, 1, 2, 3), matrix_translate(m, 1, 2, 3); }},
      {perspective, [](gl_matrix& m) { matrix_frustum(m, -1, 2, -1, 1, 1, 9); }},
      {general, [](gl_matrix& m) { matrix_frustum(m, -1, 2, -1, 1, 1, 9), matrix_rotate(m, 90, 0, 1, 0); }}};
  for (const auto& [type, build] : cases) {
    gl_matrix built, loaded;
    build(built);
    // The loaded copy carries values without the history of operations, so analysis has to find
    // the same type from the numbers alone.
    matrix_load(loaded, built.m.data());
    for (gl_matrix& matrix : std::array{built, loaded}) {
      matrix_analyse(matrix);
      EXPECT_EQ(matrix.type, type);
      matrix_multiply_floats(matrix, matrix.inv.data());
      expect_near(matrix.m, identity_mat4);
    }
  }
}

TEST(matrix, rotations_are_right_handed) {
  // A quarter turn about x takes y to z and z to -y, so (1, 2, 3) becomes (1, -3, 2). The axis of
  // length 2 shows that axes are normalised.
  const struct {
    float degrees;
    vec3f axis;
    vec4f image;  // of (1, 2, 3, 1)
  } cases[] = {{90, {1, 0, 0}, {1, -3, 2, 1}},
               {90, {0, 1, 0}, {3, 2, -1, 1}},
               {90, {0, 0, -2}, {2, -1, 3, 1}},
               {120, {1, 1, 1}, {3, 1, 2, 1}}};
  for (const auto& c : cases) {
    gl_matrix matrix;
    matrix_rotate(matrix, c.degrees, c.axis[0], c.axis[1], c.axis[2]);
    expect_near(transform_point(matrix.m, {1, 2, 3, 1}), c.image);
  }
}

TEST(matrix, a_singular_one_gets_the_identity_for_an_inverse) {
  gl_matrix matrix;
  matrix_scale(matrix, 0, 1, 1);
  matrix_analyse(matrix);
  EXPECT_TRUE(matrix.flags & MATRIX_SINGULAR);
  EXPECT_EQ(matrix.inv, identity_mat4);
}

}  // namespace
}  // namespace brelind
