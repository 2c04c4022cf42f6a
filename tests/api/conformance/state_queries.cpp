// The initial state of a context, and the conversions of glGet between the types of state.

#include <array>
#include <climits>
#include <cmath>
#include <ios>
#include <string>
#include <vector>

#include "conformance_context.h"

namespace brelind {
namespace {

// A row's length says how many components are compared, up to the four that the test reads.
struct initial_value {
  GLenum pname;
  const char* name;
  std::vector<double> values;
};

// Expands to two initialisers, the enum and its name as text, so that the two cannot disagree:
// STATE(VIEWPORT) gives GL_VIEWPORT, "VIEWPORT".
#define STATE(pname) GL_##pname, #pname

// Enums, booleans, integers and floats share one table of doubles. Each value here is also exact
// in a GLfloat, GL_TEXTURE0 (33984) for instance, which is what lets the test compare without a
// tolerance. The viewport and scissor rows tie the table to a 32 by 32 surface.
const initial_value initial_values[] = {
    {STATE(VIEWPORT), {0, 0, 32, 32}},
    {STATE(DEPTH_RANGE), {0, 1}},
    {STATE(CULL_FACE_MODE), {GL_BACK}},
    {STATE(FRONT_FACE), {GL_CCW}},
    {STATE(LINE_WIDTH), {1}},
    {STATE(POLYGON_OFFSET_FACTOR), {0}},
    {STATE(POLYGON_OFFSET_UNITS), {0}},
    {STATE(SAMPLE_COVERAGE_VALUE), {1}},
    {STATE(SAMPLE_COVERAGE_INVERT), {GL_FALSE}},
    {STATE(SCISSOR_BOX), {0, 0, 32, 32}},
    {STATE(STENCIL_FUNC), {GL_ALWAYS}},
    {STATE(STENCIL_REF), {0}},
    {STATE(STENCIL_FAIL), {GL_KEEP}},
    {STATE(STENCIL_PASS_DEPTH_FAIL), {GL_KEEP}},
    {STATE(STENCIL_PASS_DEPTH_PASS), {GL_KEEP}},
    {STATE(STENCIL_BACK_FUNC), {GL_ALWAYS}},
    {STATE(DEPTH_FUNC), {GL_LESS}},
    {STATE(DEPTH_WRITEMASK), {GL_TRUE}},
    {STATE(DEPTH_CLEAR_VALUE), {1}},
    {STATE(STENCIL_CLEAR_VALUE), {0}},
    {STATE(COLOR_CLEAR_VALUE), {0, 0, 0, 0}},
    {STATE(COLOR_WRITEMASK), {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}},
    {STATE(BLEND_SRC_RGB), {GL_ONE}},
    {STATE(BLEND_SRC_ALPHA), {GL_ONE}},
    {STATE(BLEND_DST_RGB), {GL_ZERO}},
    {STATE(BLEND_DST_ALPHA), {GL_ZERO}},
    {STATE(BLEND_EQUATION_RGB), {GL_FUNC_ADD}},
    {STATE(BLEND_EQUATION_ALPHA), {GL_FUNC_ADD}},
    {STATE(BLEND_COLOR), {0, 0, 0, 0}},
    {STATE(UNPACK_ALIGNMENT), {4}},
    {STATE(PACK_ALIGNMENT), {4}},
    {STATE(UNPACK_ROW_LENGTH), {0}},
    {STATE(ACTIVE_TEXTURE), {GL_TEXTURE0}},
    {STATE(TEXTURE_BINDING_2D), {0}},
    {STATE(ARRAY_BUFFER_BINDING), {0}},
    {STATE(CURRENT_PROGRAM), {0}},
    {STATE(FRAMEBUFFER_BINDING), {0}},
    {STATE(RENDERBUFFER_BINDING), {0}},
    {STATE(GENERATE_MIPMAP_HINT), {GL_DONT_CARE}},
    {STATE(FRAGMENT_SHADER_DERIVATIVE_HINT), {GL_DONT_CARE}},
};

#undef STATE

// GL_DITHER and GL_MULTISAMPLE start enabled in OpenGL, so they do not belong in this list.
constexpr GLenum disabled_at_first[] = {GL_BLEND,           GL_CULL_FACE,          GL_DEPTH_TEST,
                                        GL_STENCIL_TEST,    GL_SCISSOR_TEST,       GL_POLYGON_OFFSET_FILL,
                                        GL_SAMPLE_COVERAGE, GL_RASTERIZER_DISCARD, GL_PRIMITIVE_RESTART_FIXED_INDEX};

using state_queries = on_each_context;

// Has to see an untouched context, so nothing is set before the queries. Failures are gathered in
// one string, so a wrong entry does not hide those after it.
TEST_P(state_queries, start_from_the_initial_values_of_the_state_tables) {
  std::string failures;
  for (const initial_value& row : initial_values) {
    GLfloat values[4] = {};
    glGetFloatv(row.pname, values);
    // Reading the error for each row pins it to that name and clears it for the next; the values
    // of a failed query mean nothing, so they are not compared.
    if (const GLenum error = glGetError()) {
      failures += std::string("\n  ") + row.name + ": error " + std::to_string(error);
      continue;
    }
    for (size_t i = 0; i < row.values.size(); ++i) {
      if (values[i] != row.values[i])
        failures += std::string("\n  ") + row.name + "[" + std::to_string(i) + "] is " + std::to_string(values[i]);
    }
  }
  for (GLenum capability : disabled_at_first)
    if (glIsEnabled(capability)) failures += "\n  capability " + std::to_string(capability) + " is enabled";
  EXPECT_TRUE(failures.empty()) << failures;
}

// Booleans read as integers are 0 or 1; colours read as integers map [0, 1] onto [0, the largest integer]; integers
// read as booleans are false only when zero; and floats read as integers are rounded.
TEST_P(state_queries, convert_between_the_types_of_state_as_the_standard_says) {
  // These components are exact in binary, so any deviation comes from the conversion. The ends
  // have to be exact, while 0.25 and 0.5 fall between integers (0.5 gives 1073741823.5) and get a
  // tolerance that admits either rounding.
  glClearColor(1, 0, 0.25f, 0.5f);
  GLint colour[4];
  glGetIntegerv(GL_COLOR_CLEAR_VALUE, colour);
  EXPECT_EQ(colour[0], INT_MAX);
  EXPECT_EQ(colour[1], 0);
  EXPECT_NEAR(double(colour[2]), INT_MAX / 4.0, 2.0);
  EXPECT_NEAR(double(colour[3]), INT_MAX / 2.0, 2.0);

  glEnable(GL_DEPTH_TEST);
  // Neither 0 nor 1, so a query that writes nothing fails the check.
  GLint enabled = 7;
  glGetIntegerv(GL_DEPTH_TEST, &enabled);
  EXPECT_EQ(enabled, 1);

  // A single bit above the lowest: a conversion that kept only bit 0 would read it as false. The
  // variable holds the opposite of the expected answer before each of the two queries.
  glStencilMask(0x40);
  GLboolean mask = GL_FALSE;
  glGetBooleanv(GL_STENCIL_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_TRUE);
  glStencilMask(0);
  glGetBooleanv(GL_STENCIL_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_FALSE);

  // 2.6 tells rounding, which gives 3, from truncation, which gives 2.
  glLineWidth(2.6f);
  GLint width = 0;
  glGetIntegerv(GL_LINE_WIDTH, &width);
  const GLfloat range[2] = {};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, const_cast<GLfloat*>(range));
  EXPECT_EQ(width, std::lround(std::fmin(2.6f, range[1])));

  // The same limit read through both integer widths has to agree, whatever its value is.
  GLint64 big = 0;
  glGetInteger64v(GL_MAX_TEXTURE_SIZE, &big);
  GLint small = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &small);
  EXPECT_EQ(big, small);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

// A border colour read as integers takes the rule of colours: [-1, 1] onto the whole range of GLint, truncated.
TEST_P(state_queries, read_a_border_colour_as_integers_by_the_rule_of_colours) {
  // Border colours entered core OpenGL ES with 3.2.
  if (kind().is_es() && kind().version < 32) GTEST_SKIP() << "no border colour";
  // 0.75 * INT_MAX is 1610612735.25 and has to come back as 1610612735. The negative component
  // tells truncation towards zero from rounding down.
  const float colour[] = {0.1f, -0.3f, 0.75f, 1};
  GLuint texture = 0, sampler = 0;
  glGenTextures(1, &texture);
  // The texture calls act on whatever is bound to the target, while the sampler is addressed by
  // name and needs no binding.
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, colour);
  glGenSamplers(1, &sampler);
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, colour);
  GLint of_texture[4] = {}, of_sampler[4] = {};
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, of_texture);
  glGetSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, of_sampler);
  for (int i = 0; i < 4; ++i) {
    // The product is taken in double: as a float, INT_MAX becomes 2^31, and the component 1 would
    // then overflow GLint.
    const GLint expected = GLint(std::trunc(double(colour[i]) * INT_MAX));
    EXPECT_EQ(of_texture[i], expected) << "texture, channel " << i;
    EXPECT_EQ(of_sampler[i], expected) << "sampler, channel " << i;
  }
  glDeleteSamplers(1, &sampler);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

// An integer border colour v is normalised to the float (2v + 1) / (2^32 - 2), the middle of its step, which has no
// exact zero: the truncating integer query gives back v from 0 up and v + 1 below zero, where single precision holds
// 2v + 1 closely enough, and at both ends of the range.
TEST_P(state_queries, give_back_an_integer_border_colour_as_it_was_set) {
  if (kind().is_es() && kind().version < 32) GTEST_SKIP() << "no border colour";
  // Small values of both signs, the two ends, and 2^20 either way, where 2v + 1 = 2097153 still
  // fits in the 24 significant bits of a float.
  const GLint colours[][4] = {{0, 1, 2, 4}, {-1, -2, 3, 1000}, {INT_MAX, INT_MIN, 1 << 20, -(1 << 20)}};
  GLuint texture = 0, sampler = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGenSamplers(1, &sampler);
  // The same texture and sampler are set again for each row, so every row also checks that new
  // integers replace the old ones.
  for (const auto& colour : colours) {
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, colour);
    glSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, colour);
    GLint of_texture[4] = {}, of_sampler[4] = {};
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, of_texture);
    glGetSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, of_sampler);
    GLfloat as_float[4] = {};
    glGetSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, as_float);
    for (int i = 0; i < 4; ++i) {
      // Multiplying the stored float by INT_MAX gives about v + 1/2, which truncates towards zero:
      // 2 becomes 2.5 and returns 2, -2 becomes -1.5 and returns -1, and -1 becomes -0.5 and
      // returns 0. INT_MIN is stored as -1 and returns -INT_MAX, again v + 1.
      const GLint expected = colour[i] >= 0 ? colour[i] : colour[i] + 1;
      EXPECT_EQ(of_texture[i], expected) << "texture";
      EXPECT_EQ(of_sampler[i], expected) << "sampler";
      // The numerator is computed in single precision and the division in double, then the
      // quotient is rounded to float; the comparison is exact, so the order counts. For INT_MAX
      // the numerator rounds to 2^32 and the result to 1.
      EXPECT_EQ(as_float[i], float((2 * float(colour[i]) + 1) / 4294967294.0)) << colour[i];
    }
  }
  glDeleteSamplers(1, &sampler);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

// Every type of query gives the same number of compiler threads, the initial one and one that was set.
TEST_P(state_queries, give_one_number_of_compiler_threads_in_every_type) {
  if (!has_extension("GL_KHR_parallel_shader_compile")) GTEST_SKIP() << "no parallel compiles";
  // ~0u stands for "nothing set yet" and has to come first, since the later passes change the
  // number. 3 and 0 then cover both answers of the boolean query.
  for (const GLuint count : {~0u, 3u, 0u}) {
    if (count != ~0u) glMaxShaderCompilerThreadsKHR(count);
    GLint as_int = 0;
    GLint64 as_int64 = 0;
    GLfloat as_float = 0;
    GLboolean as_boolean = GL_FALSE;
    glGetIntegerv(GL_MAX_SHADER_COMPILER_THREADS_KHR, &as_int);
    glGetInteger64v(GL_MAX_SHADER_COMPILER_THREADS_KHR, &as_int64);
    glGetFloatv(GL_MAX_SHADER_COMPILER_THREADS_KHR, &as_float);
    glGetBooleanv(GL_MAX_SHADER_COMPILER_THREADS_KHR, &as_boolean);
    EXPECT_EQ(GLint64(as_int), as_int64) << count;
    EXPECT_EQ(double(as_int), double(as_float)) << count;
    EXPECT_EQ(as_boolean, as_int != 0) << count;
    // The initial number is up to the implementation, so only a number set here is compared with a
    // known value.
    if (count != ~0u) EXPECT_EQ(as_int, GLint(count));
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

// The names of the fixed-function pipeline and of the other state that only the compatibility profile keeps are
// refused elsewhere, and leave the caller's value alone; names that the core profile kept are answered on desktop.
TEST_P(state_queries, refuse_the_names_that_only_the_compatibility_profile_has) {
  static constexpr GLenum compatibility_only[] = {
      GL_MATRIX_MODE,
      GL_MODELVIEW_STACK_DEPTH,
      GL_TEXTURE_STACK_DEPTH,
      GL_SHADE_MODEL,
      GL_LIGHTING,
      GL_LIGHT0,
      GL_FOG_MODE,
      GL_ALPHA_TEST_FUNC,
      GL_CURRENT_COLOR,
      GL_CLIENT_ACTIVE_TEXTURE,
      GL_VERTEX_ARRAY,
      GL_TEXTURE_2D,
      GL_ATTRIB_STACK_DEPTH,
      GL_LIST_BASE,
      GL_ACCUM_RED_BITS,
      GL_RENDER_MODE,
      GL_MAX_TEXTURE_UNITS,
      GL_POINT_SPRITE,
      GL_CURRENT_RASTER_POSITION_VALID,
      GL_MAX_MODELVIEW_STACK_DEPTH,
  };
  // An ES or core context counts as not compatibility, so both have to refuse the list with
  // GL_INVALID_ENUM.
  const bool compatibility = kind().profile == gl_profile::compatibility;
  for (const GLenum pname : compatibility_only) {
    // Room for the largest answer, a matrix.
    std::array<GLint, 16> as_int;
    std::array<GLfloat, 16> as_float;
    // A marker that a refused query has to leave in place.
    as_int.fill(-7);
    glGetIntegerv(pname, as_int.data());
    // The error is read after each query, so that integer and float forms are judged separately
    // and no error carries over to the next name.
    EXPECT_EQ(GLenum(glGetError()), compatibility ? GLenum(GL_NO_ERROR) : GLenum(GL_INVALID_ENUM)) << std::hex << pname;
    glGetFloatv(pname, as_float.data());
    EXPECT_EQ(GLenum(glGetError()), compatibility ? GLenum(GL_NO_ERROR) : GLenum(GL_INVALID_ENUM)) << std::hex << pname;
    if (!compatibility) EXPECT_EQ(as_int[0], -7) << std::hex << pname;
  }
  // The loop checks only that names are accepted; this one also checks an answer, the initial
  // matrix mode, which nothing in the test changes.
  if (compatibility) {
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
  }

  // The remaining names are required of desktop contexts only, core and compatibility alike.
  if (kind().is_es()) return;
  static constexpr GLenum kept_by_core[] = {GL_LOGIC_OP_MODE,  GL_LINE_SMOOTH_HINT, GL_LINE_SMOOTH,
                                            GL_COLOR_LOGIC_OP, GL_MULTISAMPLE,      GL_PACK_SKIP_IMAGES,
                                            GL_CLIP_DISTANCE0, GL_POINT_SIZE,       GL_POINT_FADE_THRESHOLD_SIZE};
  for (const GLenum pname : kept_by_core) {
    std::array<GLint, 16> value;
    value.fill(-7);
    glGetIntegerv(pname, value.data());
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << std::hex << pname;
    // Acceptance without an error is not enough: the marker has to be gone, which shows that an
    // answer was written.
    EXPECT_NE(value[0], -7) << std::hex << pname;
  }
}

// Parameterised tests run only for the parameters an instantiation supplies, so the cases above
// depend on this line to run at all.
INSTANTIATE_ON_EACH_CONTEXT(state_queries);

}  // namespace
}  // namespace brelind
