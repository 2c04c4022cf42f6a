// The edges of the attribute commands' conversions and refusals: the extreme integers, the signed conventions of
// packed values before and after OpenGL 4.2, the special small floats, and the words of every refusal.

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <functional>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

using vec4 = std::array<float, 4>;

// In a compatibility context attribute 0 has no current value to query, so the table reads
// attributes 1 and 15; the OpenGL ES test can read 0 as well.
vec4 current_generic(GLuint index) {
  vec4 value{};
  gl().GetVertexAttribfv(index, GL_CURRENT_VERTEX_ATTRIB, value.data());
  return value;
}

// The array starts at zero and a query writes only as many components as its state has. A normal
// therefore reads back with 0 in the fourth place, and a fog coordinate with 0 in the last three.
vec4 current(GLenum pname) {
  vec4 value{};
  gl().GetFloatv(pname, value.data());
  return value;
}

// Shininess fills one component and the colour indexes three; the others stay 0.
vec4 front_material(GLenum pname) {
  vec4 value{};
  gl().GetMaterialfv(GL_FRONT, pname, value.data());
  return value;
}

// Three small-float fields of a GL_UNSIGNED_INT_10F_11F_11F_REV word.
constexpr GLuint small_floats(GLuint red, GLuint green, GLuint blue) { return red | green << 11 | blue << 22; }

// One row of the table: a command to call, a way to read the state it should have changed, and
// what is expected of both. A refused command expects the state's initial value, which shows that
// the refusal changed nothing.
struct edge_case {
  const char* name;
  // Runs inside the test, once its context exists, and not when the table is built.
  std::function<void()> call;
  std::function<vec4()> read;
  // Compared bit by bit, so a fraction is written as the division or literal that rounds to the
  // very same float.
  vec4 expected;
  GLenum error = GL_NO_ERROR;
  // Null leaves the text unchecked.
  const char* message = nullptr;  // the end of the error's text
  // Rows with 41 get the older rule for signed packed values, (2c + 1) / (2^b - 1): a ten-bit -1
  // gives -1/1023 and a two-bit -1 gives -1/3. From 4.2 on the rule is max(c / (2^(b-1) - 1), -1),
  // so the same fields give -1/511 and -1.
  unsigned version = 0;           // of a compatibility context; the highest when 0
};

// Signed bytes, shorts and integers in the normalising rows follow (2c + 1) / (2^b - 1), which has
// no exact zero. For bytes, -128 gives -255/255 = -1, 127 gives 1, 0 gives 1/255 and -1 gives
// -1/255. Unsigned values are c / (2^b - 1), so 0 stays 0.
const edge_case edges[] = {
    {"a signed zero byte is not zero",
     [] { gl().Color3b(0, 0, 0); },
     [] { return current(GL_CURRENT_COLOR); },
     {1.0f / 255, 1.0f / 255, 1.0f / 255, 1}},
    {"the extreme signed bytes",
     [] { gl().Color4b(-128, 127, -1, 0); },
     [] { return current(GL_CURRENT_COLOR); },
     {-1, 1, -1.0f / 255, 1.0f / 255}},
    {"the extreme signed integers",
     [] { gl().Color4i(INT_MAX, INT_MIN, 0, -1); },
     [] { return current(GL_CURRENT_COLOR); },
     {1, -1, 2.3283064e-10f, -2.3283064e-10f}},
    {"the extreme unsigned integers",
     [] { gl().Color4ui(UINT_MAX, 0, 1, 0x80000000u); },
     [] { return current(GL_CURRENT_COLOR); },
     {1, 0, 2.3283064e-10f, 0.5f}},
    {"unsigned bytes",
     [] { gl().Color3ub(255, 0, 128); },
     [] { return current(GL_CURRENT_COLOR); },
     {1, 0, 128.0f / 255, 1}},
    {"a three-component colour after a four-component one sets alpha 1",
     [] {
       // Leaves alpha at 0.5, so that the 1 read back can only come from the three-component
       // command.
       gl().Color4f(0.1f, 0.2f, 0.3f, 0.5f);
       gl().Color3f(1, 1, 1);
     },
     [] { return current(GL_CURRENT_COLOR); },
     {1, 1, 1, 1}},
    {"a signed zero short is not zero",
     [] { gl().Normal3s(0, 0, 0); },
     [] { return current(GL_CURRENT_NORMAL); },
     {1.0f / 65535, 1.0f / 65535, 1.0f / 65535, 0}},
    {"unsigned shorts", [] { gl().Color4us(65535, 0, 0, 0); }, [] { return current(GL_CURRENT_COLOR); }, {1, 0, 0, 0}},
    {"a secondary colour has three components",
     [] { gl().SecondaryColor3ub(255, 255, 255); },
     [] { return current(GL_CURRENT_SECONDARY_COLOR); },
     {1, 1, 1, 1}},
    {"texture coordinates of shorts are not normalised",
     [] { gl().TexCoord2s(-1, 300); },
     [] { return current(GL_CURRENT_TEXTURE_COORDS); },
     {-1, 300, 0, 1}},
    {"fewer texture coordinates give q its default again",
     [] {
       // Two rounds, so that the shrinking from four components to three is also tried after both
       // sizes have been used. A q left over would read as 5 or 7 instead of 1.
       gl().TexCoord4f(1, 2, 3, 5);
       gl().TexCoord3f(1, 2, 3);
       gl().TexCoord4f(1, 2, 3, 7);
       gl().TexCoord3f(1, 2, 3);
     },
     [] { return current(GL_CURRENT_TEXTURE_COORDS); },
     {1, 2, 3, 1}},
    {"fewer texture coordinates between glBegin and glEnd",
     [] {
       // The size changes between two vertices of one primitive. The last command gives two
       // components, so r and q must be 0 and 1 and not the 3 and 4 set for the first vertex.
       gl().Begin(GL_POINTS);
       gl().TexCoord4f(1, 2, 3, 4);
       gl().Vertex2f(0, 0);
       gl().TexCoord2f(5, 6);
       gl().Vertex2f(0, 0);
       gl().End();
     },
     [] { return current(GL_CURRENT_TEXTURE_COORDS); },
     {5, 6, 0, 1}},
    {"integers after floats of the same size",
     [] {
       // Both commands give three components, so the type is all that changes in the middle of the
       // primitive, and that alone has to be noticed.
       gl().VertexAttrib3f(1, 1, 2, 3);
       gl().Begin(GL_POINTS);
       gl().Vertex2f(0, 0);
       gl().VertexAttribI3i(1, 4, -5, 6);
       gl().Vertex2f(0, 0);
       gl().End();
     },
     [] {
       // The value was set as integers, so it is queried as integers. Numbers this small convert
       // to float exactly for the comparison.
       std::array<GLint, 4> value{};
       gl().GetVertexAttribIiv(1, GL_CURRENT_VERTEX_ATTRIB, value.data());
       return vec4{float(value[0]), float(value[1]), float(value[2]), float(value[3])};
     },
     {4, -5, 6, 1}},
    {"a unit past the last texture unit wraps",
     [] { gl().MultiTexCoord2f(GL_TEXTURE9, 0.5f, 0.25f); },
     [] {
       // Unit 9 wraps to unit 1, as 9 - 8 = 1, so unit 1 is made active for the read. The value is
       // taken before unit 0 is made active again.
       gl().ActiveTexture(GL_TEXTURE1);
       const vec4 value = current(GL_CURRENT_TEXTURE_COORDS);
       gl().ActiveTexture(GL_TEXTURE0);
       return value;
     },
     {0.5f, 0.25f, 0, 1}},
    {"a huge fog coordinate becomes infinity",
     [] { gl().FogCoordd(1e300); },
     [] { return current(GL_CURRENT_FOG_COORD); },
     {INFINITY, 0, 0, 0}},
    {"an index is converted, not normalised",
     [] { gl().Indexi(16777217); },
     [] { return current(GL_CURRENT_INDEX); },
     {16777216, 0, 0, 0}},
    {"an edge flag of any value but zero is set",
     [] { gl().EdgeFlag(2); },
     [] {
       // The query returns GL_TRUE, so the flag set with 2 reads back as 1.
       GLboolean flag = GL_FALSE;
       gl().GetBooleanv(GL_EDGE_FLAG, &flag);
       return vec4{float(flag), 0, 0, 0};
     },
     {1, 0, 0, 0}},
    {"unnormalised packed texture coordinates, unsigned",
     [] { gl().TexCoordP4ui(GL_UNSIGNED_INT_2_10_10_10_REV, 0xFFFFFFFF); },
     [] { return current(GL_CURRENT_TEXTURE_COORDS); },
     {1023, 1023, 1023, 3}},
    {"unnormalised packed texture coordinates, signed",
     [] { gl().TexCoordP4ui(GL_INT_2_10_10_10_REV, 0xFFFFFFFF); },
     [] { return current(GL_CURRENT_TEXTURE_COORDS); },
     {-1, -1, -1, -1}},
    {"packed texture coordinates of a bad type",
     [] { gl().TexCoordP2ui(GL_FLOAT, 0); },
     [] { return current(GL_CURRENT_TEXTURE_COORDS); },
     {0, 0, 0, 1},
     GL_INVALID_ENUM,
     "glTexCoordP2ui(type)"},
    {"normalised unsigned bytes of a generic attribute",
     [] { gl().VertexAttrib4Nub(1, 255, 128, 1, 0); },
     [] { return current_generic(1); },
     {1, 128.0f / 255, 1.0f / 255, 0}},
    {"normalised signed bytes of a generic attribute",
     [] {
       // The vector form follows the same rule as glColor4b: -255/255, 255/255, 1/255 and -1/255.
       const GLbyte values[] = {-128, 127, 0, -1};
       gl().VertexAttrib4Nbv(1, values);
     },
     [] { return current_generic(1); },
     {-1, 1, 1.0f / 255, -1.0f / 255}},
    {"normalised signed integers of a generic attribute",
     [] {
       // INT_MAX gives (2^32 - 1) / (2^32 - 1) = 1, and 0 gives 1 / (2^32 - 1), about
       // 2.3283064e-10.
       const GLint values[] = {INT_MAX, INT_MIN, 0, 0};
       gl().VertexAttrib4Niv(1, values);
     },
     [] { return current_generic(1); },
     {1, -1, 2.3283064e-10f, 2.3283064e-10f}},
    {"normalised unsigned integers of a generic attribute",
     [] {
       // 0x80000000 / (2^32 - 1) lies slightly above one half, and the nearest float is 0.5
       // exactly.
       const GLuint values[] = {UINT_MAX, 0x80000000u, 0, 1};
       gl().VertexAttrib4Nuiv(1, values);
     },
     [] { return current_generic(1); },
     {1, 0.5f, 0, 2.3283064e-10f}},
    {"the last generic attribute",
     [] { gl().VertexAttrib3f(15, 1, 2, 3); },
     [] { return current_generic(15); },
     {1, 2, 3, 1}},
    {"a generic attribute past the last",
     [] { gl().VertexAttrib3f(16, 1, 2, 3); },
     [] { return current_generic(15); },
     {0, 0, 0, 1},
     GL_INVALID_VALUE,
     "_vorl_VertexAttrib3fARB"},
    {"an NV attribute past the last is ignored",
     [] { gl().VertexAttrib4fNV(100, 1, 2, 3, 4); },
     [] { return current(GL_CURRENT_COLOR); },
     {1, 1, 1, 1}},
    // The NV numbers after the vertex's own name the materials, as glMaterial sets them.
    {"an NV attribute past the vertex's own is a material",
     [] { gl().VertexAttrib4fNV(VBO_ATTRIB_MATERIAL0 + MAT_ATTRIB_FRONT_AMBIENT, 1, 2, 3, 4); },
     [] { return front_material(GL_AMBIENT); },
     {1, 2, 3, 4}},
    {"a run of NV attributes goes on into the materials",
     [] {
       // 0x3C00 is 1.0 as a half float. Twelve of them are three attributes of four components,
       // the first of which is the edge flag; the run has to reach the front ambient material for
       // the case to pass.
       const GLhalfNV ones[12] = {0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00,
                                  0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00};
       gl().VertexAttribs4hvNV(VERT_ATTRIB_EDGEFLAG, 3, ones);
     },
     [] { return front_material(GL_AMBIENT); },
     {1, 1, 1, 1}},
    {"packed generic values with a bad index",
     [] { gl().VertexAttribP1ui(16, GL_INT_2_10_10_10_REV, GL_FALSE, 0); },
     [] { return current_generic(1); },
     {0, 0, 0, 1},
     GL_INVALID_VALUE,
     "_vorl_VertexAttribP1ui"},
    {"packed generic values with a bad type and a bad index",
     [] { gl().VertexAttribP4ui(20, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_FALSE, 0); },
     [] { return current_generic(1); },
     {0, 0, 0, 1},
     GL_INVALID_ENUM,
     "glVertexAttribP4ui(type)"},
    {"a packed normal of small floats",
     [] { gl().NormalP3ui(GL_UNSIGNED_INT_10F_11F_11F_REV, 0); },
     [] { return current(GL_CURRENT_NORMAL); },
     {0, 0, 1, 0},
     GL_INVALID_ENUM,
     "glNormalP3ui(type)"},
    {"a refused packed vector form does not read its word",
     [] { gl().TexCoordP2uiv(GL_FLOAT, nullptr); },
     [] { return current(GL_CURRENT_TEXTURE_COORDS); },
     {0, 0, 0, 1},
     GL_INVALID_ENUM,
     "glTexCoordP2uiv(type)"},
    {"a refused packed vector form of a unit does not read its word",
     [] { gl().MultiTexCoordP4uiv(GL_TEXTURE0, GL_UNSIGNED_INT_10F_11F_11F_REV, nullptr); },
     [] { return current(GL_CURRENT_TEXTURE_COORDS); },
     {0, 0, 0, 1},
     GL_INVALID_ENUM,
     "glMultiTexCoordP4uiv(type)"},
    {"a packed colour of a bad type",
     [] {
       // The word itself is readable, so the type is the only thing to refuse, and the colour
       // keeps its initial white.
       const GLuint word = 0;
       gl().ColorP3uiv(GL_FLOAT, &word);
     },
     [] { return current(GL_CURRENT_COLOR); },
     {1, 1, 1, 1},
     GL_INVALID_ENUM,
     "glColorP3uiv(type)"},
    // All four fields are -1.
    {"signed packed values from OpenGL 4.2 on",
     [] { gl().VertexAttribP4ui(1, GL_INT_2_10_10_10_REV, GL_TRUE, 0xFFFFFFFF); },
     [] { return current_generic(1); },
     {-1.0f / 511, -1.0f / 511, -1.0f / 511, -1}},
    {"signed packed values before OpenGL 4.2",
     [] { gl().VertexAttribP4ui(1, GL_INT_2_10_10_10_REV, GL_TRUE, 0xFFFFFFFF); },
     [] { return current_generic(1); },
     {-1.0f / 1023, -1.0f / 1023, -1.0f / 1023, -1.0f / 3},
     GL_NO_ERROR,
     nullptr,
     41},
    {"signed packed extremes before OpenGL 4.2",
     [] { gl().VertexAttribP4ui(1, GL_INT_2_10_10_10_REV, GL_TRUE, 0x200 | 0x1FF << 10 | 1u << 30); },
     [] { return current_generic(1); },
     {-1, 1, 1.0f / 1023, 1},
     GL_NO_ERROR,
     nullptr,
     41},
    {"unsigned packed values, normalised",
     [] { gl().VertexAttribP4ui(1, GL_UNSIGNED_INT_2_10_10_10_REV, GL_TRUE, 0xFFFFFFFF); },
     [] { return current_generic(1); },
     {1, 1, 1, 1}},
    {"unsigned packed values, not normalised",
     [] { gl().VertexAttribP4ui(1, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, 0xFFFFFFFF); },
     [] { return current_generic(1); },
     {1023, 1023, 1023, 3}},
    {"small floats: infinity, the smallest denormals",
     [] { gl().VertexAttribP3ui(1, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_FALSE, small_floats(0x7C0, 0x001, 0x001)); },
     [] { return current_generic(1); },
     {INFINITY, 0x1p-20f, 0x1p-19f, 1}},
    {"small floats: one and the largest finite values",
     [] { gl().VertexAttribP3ui(1, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_TRUE, small_floats(0x3C0, 0x7BF, 0x1E0)); },
     [] { return current_generic(1); },
     {1, 65024, 1, 1}},
    {"one small float",
     [] { gl().VertexAttribP1ui(1, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_FALSE, 0x3C0); },
     [] { return current_generic(1); },
     {1, 0, 0, 1}},
    {"half-float extremes",
     [] { gl().VertexAttrib4hNV(1, 0x7BFF, 0x0001, 0x8000, 0xFC00); },
     [] { return current_generic(1); },
     {65504, 0x1p-24f, -0.0f, -INFINITY}},
    {"a half-float attribute past the last",
     [] { gl().VertexAttrib2hNV(16, 0x3C00, 0x3C00); },
     [] { return current_generic(15); },
     {0, 0, 0, 1},
     GL_INVALID_VALUE,
     "_vorl_VertexAttrib2hNV"},
    {"a material of extreme integers",
     [] {
       // Material colours given as integers are normalised by the same signed rule, so the 0
       // becomes 2.3283064e-10. The shininess of 50 in the next case is converted without scaling.
       const GLint values[] = {INT_MAX, 0, INT_MIN, -1};
       gl().Materialiv(GL_FRONT, GL_DIFFUSE, values);
     },
     [] { return front_material(GL_DIFFUSE); },
     {1, 2.3283064e-10f, -1, -2.3283064e-10f}},
    {"an integer shininess",
     [] { gl().Materiali(GL_FRONT, GL_SHININESS, 50); },
     [] { return front_material(GL_SHININESS); },
     {50, 0, 0, 0}},
    {"the largest shininess",
     [] {
       // The upper bound belongs to the range; the next case goes one past it.
       const GLfloat shininess = 128;
       gl().Materialfv(GL_FRONT, GL_SHININESS, &shininess);
     },
     [] { return front_material(GL_SHININESS); },
     {128, 0, 0, 0}},
    {"a shininess out of range",
     [] {
       // Refused whole and not clamped to 128: the shininess stays at its initial 0.
       const GLfloat shininess = 129;
       gl().Materialfv(GL_FRONT, GL_SHININESS, &shininess);
     },
     [] { return front_material(GL_SHININESS); },
     {0, 0, 0, 0},
     GL_INVALID_VALUE,
     "glMaterial(invalid shininess: 129.000000 out range [0, 128.000000])"},
    {"a material of a bad face, and a bad name",
     [] {
       // Both arguments are wrong, and the text names the face, so the face is checked before the
       // name.
       const GLfloat values[] = {1, 2, 3, 4};
       gl().Materialfv(GL_LEFT, GL_POSITION, values);
     },
     [] { return front_material(GL_AMBIENT); },
     {0.2f, 0.2f, 0.2f, 1},
     GL_INVALID_ENUM,
     "glMaterial(invalid face)"},
    {"a material of a bad name",
     [] {
       // With a valid face the check of the name is reached, and the text now carries the name of
       // the vector command.
       const GLfloat values[] = {1, 2, 3, 4};
       gl().Materialfv(GL_FRONT, GL_POSITION, values);
     },
     [] { return front_material(GL_AMBIENT); },
     {0.2f, 0.2f, 0.2f, 1},
     GL_INVALID_ENUM,
     "glMaterialfv(pname)"},
    {"colour indexes of a material",
     [] {
       // Colour indexes are stored as given, without normalising. There are three of them, and the
       // last 0 is the reading array's own.
       const GLfloat values[] = {1, 2, 3};
       gl().Materialfv(GL_FRONT, GL_COLOR_INDEXES, values);
     },
     [] { return front_material(GL_COLOR_INDEXES); },
     {1, 2, 3, 0}},
};

// Takes the place of the context's draw hook, so that the points which some cases store between
// glBegin and glEnd are dropped.
void draw_nothing(gl_context&, const pipe_draw_info&, unsigned, const pipe_draw_indirect_info*,
                  std::span<const pipe_draw_start_count_bias>) {}

struct attribute_edges : testing::TestWithParam<edge_case> {};

TEST_P(attribute_edges, are_converted_or_refused_as_the_standard_says) {
  // The order is fixed: context, hook and log first, then the command, its error and text, and
  // last the state. Each case has a context of its own, so the initial values that refused
  // commands expect are really there.
  const edge_case& edge = GetParam();
  test_context c(gl_api::compat, edge.version);
  // Set before the command, since stored vertices may be drawn as early as glEnd or as late as the
  // query that reads the state.
  c.ctx.draw.hook = draw_nothing;
  message_log log;
  edge.call();
  // Taken before the read, so that the check at the end speaks of the query alone.
  EXPECT_EQ(c.take_error(), edge.error);
  if (edge.message) EXPECT_TRUE(log.took(edge.message)) << log.last();
  const vec4 value = edge.read();
  // Comparing bits tells -0.0 from 0.0, which the half-float case needs and == would not do. It
  // also lets no rounding difference pass.
  for (size_t i = 0; i < value.size(); ++i)
    EXPECT_EQ(std::bit_cast<uint32_t>(value[i]), std::bit_cast<uint32_t>(edge.expected[i]))
        << "component " << i << ": " << value[i] << " where " << edge.expected[i] << " is right";
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The names contain spaces and commas, which GoogleTest does not accept in a test name, so they go
// through test_name_of.
INSTANTIATE_TEST_SUITE_P(commands, attribute_edges, testing::ValuesIn(edges),
                         [](const auto& info) { return test_name_of(info.param.name); });

// In GL_SELECT on the device, the commands that store a vertex are the selecting ones, which refuse in their own name.
TEST(selecting_attribute_commands, refuse_a_bad_index_in_their_own_name_and_a_bad_type_in_the_commands) {
  // A bad index is reported under the selecting function's name, a bad type under the command's.
  // The last row has both faults and expects the type's error, so the type is checked first.
  const struct {
    std::function<void()> call;
    GLenum error;
    const char* message;
  } refusals[] = {
      {[] { gl().VertexAttrib3f(16, 1, 2, 3); }, GL_INVALID_VALUE, "_hw_select_VertexAttrib3fARB"},
      {[] { gl().VertexAttribP1ui(16, GL_INT_2_10_10_10_REV, GL_FALSE, 0); }, GL_INVALID_VALUE,
       "_hw_select_VertexAttribP1ui"},
      {[] { gl().VertexAttrib2hNV(16, 0, 0); }, GL_INVALID_VALUE, "_hw_select_VertexAttrib2hNV"},
      {[] { gl().VertexAttribI4i(16, 1, 2, 3, 4); }, GL_INVALID_VALUE, "_hw_select_VertexAttribI4iEXT"},
      {[] { gl().VertexP3ui(GL_FLOAT, 0); }, GL_INVALID_ENUM, "glVertexP3ui(type)"},
      {[] { gl().VertexAttribP4ui(20, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_FALSE, 0); }, GL_INVALID_ENUM,
       "glVertexAttribP4ui(type)"},
  };
  test_context c;
  // Set before GL_SELECT is entered, so that the change of mode already finds it.
  c.ctx.consts.hw_accel_select = true;
  message_log log;
  std::array<GLuint, 16> hits{};
  // OpenGL refuses GL_SELECT until a selection buffer has been given. The array has to stay alive
  // until the mode is left.
  gl().SelectBuffer(GLsizei(hits.size()), hits.data());
  gl().RenderMode(GL_SELECT);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  for (const auto& refusal : refusals) {
    gl().Begin(GL_POINTS);
    refusal.call();
    EXPECT_EQ(c.take_error(), refusal.error) << refusal.message;
    EXPECT_TRUE(log.took(refusal.message)) << log.last();
    // Closes the primitive, as a second glBegin inside it would be an error of its own and spoil
    // the next row.
    gl().End();
  }
  // Leaving GL_SELECT returns the number of hit records. The refused commands stored no vertex, so
  // there are none.
  EXPECT_EQ(gl().RenderMode(GL_RENDER), 0);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// OpenGL ES has no glBegin: generic attribute 0 is an attribute like the others, and each float command completes its
// value to four components. Only OpenGL ES 3.0 adds the integer commands.
TEST(attribute_commands_of_opengl_es, set_four_components_and_never_store_a_vertex) {
  // 20 is OpenGL ES 2.0, 30 is OpenGL ES 3.0.
  for (unsigned version : {20u, 30u}) {
    SCOPED_TRACE(version);
    test_context c(gl_api::es2, version);
    // Static for the sake of the captureless hook, and therefore set to 0 again for each version.
    static unsigned draws;
    draws = 0;
    c.ctx.draw.hook = [](gl_context&, const pipe_draw_info&, unsigned, const pipe_draw_indirect_info*,
                         std::span<const pipe_draw_start_count_bias>) { ++draws; };
    message_log log;
    // The limit is asked for and not assumed: limit - 1 is the last index that works, and limit
    // itself is the first to be refused.
    GLint limit = 0;
    gl().GetIntegerv(GL_MAX_VERTEX_ATTRIBS, &limit);
    const GLfloat one = 9;
    gl().VertexAttrib2f(3, 5, 6);
    gl().VertexAttrib1fv(GLuint(limit - 1), &one);
    gl().VertexAttrib3f(0, 7, 8, 9);
    // Pushes out anything still buffered, so that a vertex stored by attribute 0 would be counted
    // as a draw below.
    gl().Flush();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_EQ(current_generic(3), (vec4{5, 6, 0, 1}));
    EXPECT_EQ(current_generic(GLuint(limit - 1)), (vec4{9, 0, 0, 1}));
    EXPECT_EQ(current_generic(0), (vec4{7, 8, 9, 1}));
    EXPECT_EQ(draws, 0u);

    gl().VertexAttrib4f(GLuint(limit), 1, 2, 3, 4);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
    // The two-component command below is refused under this same name, in keeping with float
    // commands that complete their value to four components.
    EXPECT_TRUE(log.took("VertexAttrib4f_nopos")) << log.last();
    gl().VertexAttrib2fv(GLuint(limit), &one);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
    EXPECT_TRUE(log.took("VertexAttrib4f_nopos")) << log.last();

    gl().VertexAttribI4i(2, -1, 2, -3, 4);
    // OpenGL ES 2.0 stored nothing here, so there is no integer value to read back and the rest of
    // the round is skipped.
    if (version < 30) {
      EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "not a command of OpenGL ES 2.0";
      continue;
    }
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    std::array<GLint, 4> integers{};
    // Read with the integer query, which returns the signed values unconverted.
    gl().GetVertexAttribIiv(2, GL_CURRENT_VERTEX_ATTRIB, integers.data());
    EXPECT_EQ(integers, (std::array{-1, 2, -3, 4}));
  }
}

}  // namespace
}  // namespace brelind
