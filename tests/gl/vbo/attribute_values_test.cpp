// The values that the packed, half-float and other converting attribute commands make current, read back with
// glGet, against the conversion formulas of the OpenGL standard.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "gl/vbo/immediate.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

using vec4 = std::array<float, 4>;

// The standard's half-float rule, written out: sign, five exponent bits with a bias of 15, ten mantissa bits.
float half_by_formula(uint16_t half) {
  // The sign is multiplied in as a float, so 0x8000 gives -0.0 and not 0.0, a difference that the
  // bitwise comparison over every half relies on.
  const int sign = half >> 15 ? -1 : 1;
  const int exponent = half >> 10 & 0x1f;
  const int mantissa = half & 0x3ff;
  // Zeros and subnormals have no implicit leading 1: 0x0001 is 2^-24.
  if (exponent == 0) return sign * std::ldexp(float(mantissa), -24);
  if (exponent == 31) return mantissa ? NAN : sign * INFINITY;
  // The 1024 is the implicit leading 1, and 25 is the bias plus the ten mantissa bits. For 0x3800
  // the exponent is 14, so the result is 1024 * 2^-11 = 0.5.
  return sign * std::ldexp(float(1024 + mantissa), exponent - 25);
}

vec4 current_generic(GLuint index) {
  vec4 value{};
  gl().GetVertexAttribfv(index, GL_CURRENT_VERTEX_ATTRIB, value.data());
  return value;
}

// glGet refuses generic attribute 0 where it can be the position.
vec4 current_generic0() {
  gl_context& ctx = current_context();
  // Reading the context directly bypasses glGet, so the pending attribute values have to be
  // flushed into it first.
  exec_flush_vertices(ctx, PENDING_VERTICES | PENDING_CURRENT);
  return ctx.current.attrib[VERT_ATTRIB_GENERIC0].value;
}

vec4 current(GLenum pname) {
  vec4 value{};
  gl().GetFloatv(pname, value.data());
  return value;
}

// The front shininess and the back one, in the first and third components.
vec4 shininesses() {
  // Each query writes a single float, so the second and fourth components stay 0.
  vec4 values{};
  gl().GetMaterialfv(GL_FRONT, GL_SHININESS, &values[0]);
  gl().GetMaterialfv(GL_BACK, GL_SHININESS, &values[2]);
  return values;
}

// One unsigned 11-bit or 10-bit float field holding 1.0: exponent 15, no mantissa.
constexpr GLuint r11g11b10_ones = 15u << 6 | 15u << 17 | 15u << 27;

// One row of the table: the command to issue, the getter for what it changed, and the value and GL
// error that must follow.
struct conversion_case {
  const char* name;
  std::function<void()> call;
  std::function<vec4()> read;
  vec4 expected;
  GLenum error = GL_NO_ERROR;
};

// Packed words hold x in the lowest ten bits, then y, z, and w in the top two: 0xC00003FF has x =
// 1023 and w = 3, both 1.0 when normalised. Rows that expect an error, or nothing stored, list the
// initial value of the attribute that they read.
const conversion_case conversions[] = {
    {"unsigned packed colour",
     [] { gl().ColorP4ui(GL_UNSIGNED_INT_2_10_10_10_REV, 0xC00003FF); },
     [] { return current(GL_CURRENT_COLOR); },
     {1, 0, 0, 1}},
    {"signed packed colour, with an exact zero",
     [] {
       // Only the two-bit w is set, to -2, which clamps to -1. The other fields are 0 and must
       // stay exactly 0, by the rule max(c / 511, -1).
       const GLuint word = 0x80000000;
       gl().ColorP4uiv(GL_INT_2_10_10_10_REV, &word);
     },
     [] { return current(GL_CURRENT_COLOR); },
     {0, 0, 0, -1}},
    {"three-component packed colour keeps alpha 1",
     [] { gl().ColorP3ui(GL_UNSIGNED_INT_2_10_10_10_REV, 0x3FF << 10); },
     [] { return current(GL_CURRENT_COLOR); },
     {0, 1, 0, 1}},
    {"packed secondary colour",
     [] { gl().SecondaryColorP3ui(GL_UNSIGNED_INT_2_10_10_10_REV, 0x3FF << 20); },
     [] { return current(GL_CURRENT_SECONDARY_COLOR); },
     {0, 0, 1, 1}},
    {"packed normal, signed",
     [] { gl().NormalP3ui(GL_INT_2_10_10_10_REV, 0x1FF | 0x201 << 10); },
     [] { return current(GL_CURRENT_NORMAL); },
     {1, -1, 0, 0}},
    {"packed texture coordinates are not normalised",
     [] { gl().TexCoordP2ui(GL_UNSIGNED_INT_2_10_10_10_REV, 0x000FFDFF); },
     [] { return current(GL_CURRENT_TEXTURE_COORDS); },
     {511, 1023, 0, 1}},
    {"packed texture coordinates of another unit",
     [] {
       // The low field is 0x1FF, 511, and the next is 0x3FF, which is -1 when signed. All four
       // components come from the word, so w is 0 and not the default 1.
       gl().MultiTexCoordP4ui(GL_TEXTURE1, GL_INT_2_10_10_10_REV, 0x000FFDFF);
       // GL_CURRENT_TEXTURE_COORDS reads the active unit, so the getter needs unit 1 selected.
       gl().ActiveTexture(GL_TEXTURE1);
     },
     [] {
       const vec4 value = current(GL_CURRENT_TEXTURE_COORDS);
       gl().ActiveTexture(GL_TEXTURE0);
       return value;
     },
     {511, -1, 0, 0}},
    {"signed generic, not normalised",
     [] { gl().VertexAttribP2ui(1, GL_INT_2_10_10_10_REV, GL_FALSE, 0x000FFDFF); },
     [] { return current_generic(1); },
     {511, -1, 0, 1}},
    {"unsigned generic, not normalised",
     [] { gl().VertexAttribP2ui(1, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, 0x000FFDFF); },
     [] { return current_generic(1); },
     {511, 1023, 0, 1}},
    {"signed generic, normalised, clamps the most negative field",
     [] { gl().VertexAttribP4ui(2, GL_INT_2_10_10_10_REV, GL_TRUE, 0x200 | 0x1FF << 10 | 2u << 30); },
     [] { return current_generic(2); },
     {-1, 1, 0, -1}},
    {"packed small floats",
     [] { gl().VertexAttribP3ui(3, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_TRUE, r11g11b10_ones); },
     [] { return current_generic(3); },
     {1, 1, 1, 1}},
    {"four components of small floats are refused",
     [] { gl().VertexAttribP4ui(3, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_FALSE, r11g11b10_ones); },
     [] { return current_generic(3); },
     {0, 0, 0, 1},
     GL_INVALID_ENUM},
    {"a bad type is reported before a bad index",
     [] { gl().VertexAttribP1ui(16, GL_FLOAT, GL_FALSE, 0); },
     [] { return current_generic(1); },
     {0, 0, 0, 1},
     GL_INVALID_ENUM},
    {"a bad index",
     [] { gl().VertexAttribP1ui(16, GL_INT_2_10_10_10_REV, GL_FALSE, 0); },
     [] { return current_generic(1); },
     {0, 0, 0, 1},
     GL_INVALID_VALUE},
    {"a normal of small floats is refused",
     [] { gl().NormalP3ui(GL_UNSIGNED_INT_10F_11F_11F_REV, 0); },
     [] { return current(GL_CURRENT_NORMAL); },
     {0, 0, 1, 0},
     GL_INVALID_ENUM},
    {"packed generic attribute 0 outside glBegin/glEnd",
     [] { gl().VertexAttribP3ui(0, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, 7 | 9 << 10); },
     current_generic0,
     {7, 9, 0, 1}},
    {"half generic attribute 0 outside glBegin/glEnd",
     [] {
       // 1, -2 and 0.5. The fourth component is not given and becomes 1.
       const GLhalfNV halves[] = {0x3C00, 0xC000, 0x3800};
       gl().VertexAttrib3hvNV(0, halves);
     },
     current_generic0,
     {1, -2, 0.5f, 1}},
    {"two halves are read, no more",
     [] {
       // 4 and 1, then two infinities that would show up in z and w if the command read too far.
       const GLhalfNV halves[] = {0x4400, 0x3C00, 0x7C00, 0x7C00};
       gl().VertexAttrib2hvNV(5, halves);
     },
     [] { return current_generic(5); },
     {4, 1, 0, 1}},
    {"half colour",
     [] { gl().Color4hNV(0x3800, 0x0000, 0x3C00, 0x3400); },
     [] { return current(GL_CURRENT_COLOR); },
     {0.5f, 0, 1, 0.25f}},
    {"a run of NV attributes with a negative count stores nothing",
     [] {
       const GLfloat values[] = {9, 9, 9, 9};
       gl().VertexAttribs4fvNV(VERT_ATTRIB_COLOR0, -1, values);
     },
     [] { return current(GL_CURRENT_COLOR); },
     {1, 1, 1, 1}},
    {"a run of NV attributes",
     [] {
       // One value goes to each of four consecutive attributes. The colour is the second, so its
       // red is 0.25 and its other components take the defaults 0, 0, 1.
       const GLfloat values[] = {0, 0.25f, 0.5f, 0.75f};
       gl().VertexAttribs1fvNV(VERT_ATTRIB_NORMAL, 4, values);
     },
     [] { return current(GL_CURRENT_COLOR); },
     {0.25f, 0, 0, 1}},
    // The last NV numbers are the shininesses, the colour indexes and the selection result offset.
    {"a run of NV attributes up to the selection result offset",
     [] {
       // The first two values are the front and back shininess.
       const GLfloat values[] = {5, 6, 0, 0, 0};
       gl().VertexAttribs1fvNV(VBO_ATTRIB_MATERIAL0 + MAT_ATTRIB_FRONT_SHININESS, 5, values);
     },
     [] { return shininesses(); },
     {5, 0, 6, 0}},
    {"signed bytes keep their (2b+1)/255 rule",
     [] { gl().Color3b(127, -128, 0); },
     [] { return current(GL_CURRENT_COLOR); },
     {1, -1, 1.0f / 255, 1}},
    {"a scalar glMaterial with a vector name",
     [] { gl().Materialf(GL_FRONT, GL_DIFFUSE, 0.5f); },
     [] {
       // glMaterialf takes only GL_SHININESS, so the diffuse colour must still be the initial one.
       vec4 value{};
       gl().GetMaterialfv(GL_FRONT, GL_DIFFUSE, value.data());
       return value;
     },
     {0.8f, 0.8f, 0.8f, 1},
     GL_INVALID_ENUM},
};

// Each row gets a fresh context, so no row sees values or errors left by another.
struct attribute_values : testing::TestWithParam<conversion_case> {
  test_context c;
};

TEST_P(attribute_values, are_the_standards) {
  GetParam().call();
  // The error is taken before the getter runs, so that one raised by the getter itself is caught
  // separately by the last check.
  EXPECT_EQ(c.take_error(), GetParam().error);
  EXPECT_EQ(GetParam().read(), GetParam().expected);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// GoogleTest needs distinct names made of letters, digits and underscores, so two rows must not
// share a name.
INSTANTIATE_TEST_SUITE_P(commands, attribute_values, testing::ValuesIn(conversions),
                         [](const auto& info) { return test_name_of(info.param.name); });

// Before OpenGL 4.2 signed fields convert as (2c + 1) / (2^b - 1). A ten-bit 0 gives 1/1023, and
// the two-bit -2 gives -3/3 = -1.
TEST(attribute_values_of_earlier_versions, normalise_signed_packed_values_without_an_exact_zero) {
  test_context c(gl_api::compat, 30);
  gl().ColorP4ui(GL_INT_2_10_10_10_REV, 0x80000000);
  const vec4 color = current(GL_CURRENT_COLOR);
  EXPECT_FLOAT_EQ(color[0], 1.0f / 1023);
  EXPECT_FLOAT_EQ(color[2], 1.0f / 1023);
  EXPECT_EQ(color[3], -1);
}

TEST(half_attribute_values, follow_the_standards_rule_for_every_half) {
  test_context c;
  // The counter is wider than 16 bits because a uint16_t would wrap to 0 after UINT16_MAX and
  // never end the loop.
  for (unsigned half = 0; half <= UINT16_MAX; ++half) {
    gl().VertexAttrib1hNV(1, GLhalfNV(half));
    const float expected = half_by_formula(uint16_t(half)), value = current_generic(1)[0];
    // NaN never equals itself and its payload is not compared, so it gets its own check. The
    // others are compared by bits, which tells -0 from 0.
    if (std::isnan(expected))
      ASSERT_TRUE(std::isnan(value)) << std::hex << half;
    else
      ASSERT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(expected)) << std::hex << half;
  }
}

}  // namespace
}  // namespace brelind
