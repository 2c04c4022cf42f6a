/*
 * Checks the glGet family: which names each API and version answers, how stored values convert to
 * the type asked for, and that a query writes its values and nothing more. Most tests follow one
 * pattern: build a test_context, which gl() then addresses, change state through commands or
 * directly in the records, query into a buffer filled with a known pattern, and compare both the
 * values and the untouched remainder. Errors stay pending until they are taken, so a single check
 * at the end of a sequence covers the calls before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "gl/records/buffers/buffer_object.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Fills integer outputs before a query, so that an element still holding it counts as not written.
constexpr GLint guard = 0x5eed;

// Gives the value's own bytes in the byte order of the machine, so expectations for the byte
// queries hold on any host. The type must be trivially copyable, since memcpy reads it.
template <class T>
std::vector<GLubyte> bytes_of(const T& value) {
  std::vector<GLubyte> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// The values of an integer query, and that it wrote exactly `count` of them.
std::vector<GLint> integers(GLenum pname, unsigned count) {
  // One element more than expected, to catch a query that writes too much. When the query is
  // refused, the result is made of guards only, and callers rely on that to show that nothing was
  // written.
  std::vector<GLint> values(count + 1, guard);
  gl().GetIntegerv(pname, values.data());
  EXPECT_EQ(values[count], guard) << gl_enum_name(pname) << " wrote more than " << count;
  // The extra element has done its work; without it the result compares directly with an expected
  // list.
  values.pop_back();
  return values;
}

TEST(state_query, fresh_contexts_answer_the_initial_values_of_their_api) {
  // Each row holds a name, its initial values and the APIs that answer it. The size of the
  // expected list also sets how many values the query may write, so GL_POLYGON_MODE needs both of
  // its faces listed.
  const struct {
    GLenum pname;
    std::vector<GLint> expected;
    bool compat, core, es;
  } cases[] = {
      {GL_DEPTH_FUNC, {GL_LESS}, true, true, true},
      {GL_STENCIL_VALUE_MASK, {0xff}, true, true, true},
      {GL_STENCIL_WRITEMASK, {0xff}, true, true, true},
      {GL_BLEND_SRC_RGB, {GL_ONE}, true, true, true},
      {GL_CULL_FACE_MODE, {GL_BACK}, true, true, true},
      {GL_VIEWPORT, {0, 0, 64, 48}, true, true, true},
      {GL_SCISSOR_BOX, {0, 0, 64, 48}, true, true, true},
      {GL_COLOR_WRITEMASK, {1, 1, 1, 1}, true, true, true},
      {GL_MATRIX_MODE, {GL_MODELVIEW}, true, false, false},
      {GL_SHADE_MODEL, {GL_SMOOTH}, true, false, false},
      {GL_MODELVIEW_STACK_DEPTH, {1}, true, false, false},
      {GL_RED_BITS, {8}, true, false, true},
      {GL_STENCIL_BITS, {8}, true, false, true},
      {GL_ATTRIB_STACK_DEPTH, {0}, true, false, false},
      {GL_POLYGON_MODE, {GL_FILL, GL_FILL}, true, true, false},
      {GL_FOG_COORD_SRC, {GL_FRAGMENT_DEPTH}, true, false, false},
      {GL_DRAW_BUFFER0, {GL_BACK}, true, true, true},
      {GL_MAX_MODELVIEW_STACK_DEPTH, {32}, true, false, false},
      {GL_ACTIVE_TEXTURE, {GL_TEXTURE0}, true, true, true},
      {GL_FRAGMENT_SHADER_DISCARDS_SAMPLES_EXT, {GL_FALSE}, false, false, true},
  };
  for (gl_api api : {gl_api::compat, gl_api::core, gl_api::es2}) {
    test_context context(api);
    for (const auto& c : cases) {
      // Picks the flag of the API under test. GL_RED_BITS, for example, is answered in compat and
      // es2 contexts but refused in core ones.
      const bool exists = api == gl_api::compat ? c.compat : api == gl_api::core ? c.core : c.es;
      const std::vector<GLint> values = integers(c.pname, c.expected.size());
      if (exists) {
        EXPECT_EQ(context.take_error(), GL_NO_ERROR) << gl_enum_name(c.pname);
        EXPECT_EQ(values, c.expected) << gl_enum_name(c.pname);
      } else {
        EXPECT_EQ(context.take_error(), GL_INVALID_ENUM) << gl_enum_name(c.pname);
        // A refused name must leave each output element as it was, not just report the error.
        EXPECT_EQ(values, std::vector<GLint>(c.expected.size(), guard)) << gl_enum_name(c.pname);
      }
    }
  }
}

TEST(state_query, every_typed_getter_converts_by_the_rules_of_the_specification) {
  test_context context;
  // A normalised value is scaled by the largest integer and truncated.
  gl().ClearColor(1, 0.5f, 0, 0);
  // 0.5 * 2147483647 is 1073741823.5, which truncates to 1073741823; rounding would give
  // 1073741824. The value 1 maps to INT32_MAX exactly.
  EXPECT_EQ(integers(GL_COLOR_CLEAR_VALUE, 4), (std::vector<GLint>{INT32_MAX, 1073741823, 0, 0}));
  gl().DepthRange(0.25, 1);
  // 0.25 * 2147483647 is 536870911.75, truncated to 536870911, so a depth range converts as a
  // colour does.
  EXPECT_EQ(integers(GL_DEPTH_RANGE, 2), (std::vector<GLint>{536870911, INT32_MAX}));
  gl().DepthRange(0, 1);
  // So is a border colour read through the integer queries of samplers and textures.
  const GLfloat border[4] = {0.5f, 0, 0, 1};
  const std::vector<GLint> border_read{1073741823, 0, 0, INT32_MAX};
  GLuint sampler = 0;
  gl().GenSamplers(1, &sampler);
  gl().SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
  std::vector<GLint> read(4);
  // Samplers and textures have getters of their own, so each is asked for the same border and must
  // give the same integers.
  gl().GetSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, read.data());
  EXPECT_EQ(read, border_read);
  gl().TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  gl().GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, read.data());
  EXPECT_EQ(read, border_read);
  gl().DeleteSamplers(1, &sampler);

  // A matrix's elements are reals, which integer queries round to the nearest integer: they are not mapped onto the
  // integer range as colours are.
  const std::vector<GLint> identity = integers(GL_MODELVIEW_MATRIX, 16);
  EXPECT_EQ(identity[0], 1);
  EXPECT_EQ(identity[1], 0);
  GLint64 identity64[16];
  gl().GetInteger64v(GL_MODELVIEW_MATRIX, identity64);
  EXPECT_EQ(identity64[5], 1);
  // Elements 0 and 5 lie on the diagonal and become 0.75 and 4.4. Rounding gives 1 and 4, whereas
  // truncation would turn the first into 0 and scaling as for colours would give huge numbers.
  gl().Scalef(0.75f, 4.4f, 1);
  EXPECT_EQ(integers(GL_MODELVIEW_MATRIX, 16)[0], 1);
  EXPECT_EQ(integers(GL_MODELVIEW_MATRIX, 16)[5], 4);

  // Unsigned state saturates in 32 bits only.
  gl().StencilMask(0xffffffff);
  // 4294967295 does not fit in a signed 32-bit result. It is held at 2147483647 instead of
  // wrapping to -1, while the 64-bit query below returns it whole.
  EXPECT_EQ(integers(GL_STENCIL_WRITEMASK, 1)[0], INT32_MAX);
  GLint64 mask64 = 0;
  gl().GetInteger64v(GL_STENCIL_WRITEMASK, &mask64);
  EXPECT_EQ(mask64, 0xffffffffll);

  // Floats round to nearest, away from zero at one half.
  gl().LineWidth(2.5f);
  // The half tells the rounding rules apart: rounding to even would give 2 here.
  EXPECT_EQ(integers(GL_LINE_WIDTH, 1)[0], 3);
  GLfixed width = 0;
  gl().GetFixedv(GL_LINE_WIDTH, &width);
  // Fixed point has 16 fraction bits, so 2.5 becomes 2.5 * 65536 = 163840, which is 0x28000.
  EXPECT_EQ(width, 0x28000);
  // A width past the fixed-point range saturates.
  gl().LineWidth(40000.0f);
  gl().GetFixedv(GL_LINE_WIDTH, &width);
  // 40000 * 65536 is 2621440000, more than a signed 32-bit number can hold.
  EXPECT_EQ(width, 0x7fffffff);

  // A double narrows to a float before it becomes a boolean.
  gl().ClearDepth(1e-50);
  GLboolean depth_clear = GL_TRUE;
  gl().GetBooleanv(GL_DEPTH_CLEAR_VALUE, &depth_clear);
  // 1e-50 is smaller than the smallest positive float, so narrowing makes it 0 and the boolean
  // false. The double query below shows that the state itself still holds 1e-50.
  EXPECT_EQ(depth_clear, GL_FALSE);
  GLdouble depth_clear_double = 1;
  gl().GetDoublev(GL_DEPTH_CLEAR_VALUE, &depth_clear_double);
  EXPECT_EQ(depth_clear_double, 1e-50);

  // The depth range has two values; the third element is there to show a write past them.
  GLfloat range[3] = {0, 0, -7};
  gl().GetFloatv(GL_DEPTH_RANGE, range);
  EXPECT_EQ(range[1], 1);
  EXPECT_EQ(range[2], -7);
  // No error was taken earlier in this test, so this check covers the whole sequence of setters
  // and getters above.
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// glGetUnsignedBytevEXT copies each value in the width that the state holds it: 64-bit integers and doubles whole,
// short strides in two bytes, booleans in one; nothing past those bytes is written.
TEST(state_query, the_byte_query_copies_the_stored_width_of_each_value) {
  test_context context;
  gl().ClearDepth(0.5);
  gl().VertexPointer(3, GL_FLOAT, 12, nullptr);
  gl().Enable(GL_BLEND);
  GLint64 timeout = 0;
  gl().GetInteger64v(GL_MAX_SERVER_WAIT_TIMEOUT, &timeout);
  // With a smaller timeout the eight-byte case below could not tell a value copied whole from one
  // cut to 32 bits.
  ASSERT_GT(timeout, INT32_MAX) << "a timeout that needs 64 bits";
  // The type matters more than the number: bytes_of turns a GLshort into two bytes, which is the
  // width expected of the stride.
  const GLshort stride = 12;
  // Asked of the context instead of written as a constant, so the test holds whatever limit the
  // context sets.
  const GLint clip_planes = [] {
    GLint planes = 0;
    gl().GetIntegerv(GL_MAX_CLIP_PLANES, &planes);
    return planes;
  }();
  // The C++ type given to bytes_of fixes the expected width: 0.5 is a double and stands for eight
  // bytes, 1.0f for four. The clear colour was never set, so its four floats are zero bytes.
  const struct {
    GLenum pname;
    std::vector<GLubyte> expected;
  } cases[] = {
      {GL_MAX_SERVER_WAIT_TIMEOUT, bytes_of(timeout)},
      {GL_DEPTH_CLEAR_VALUE, bytes_of(0.5)},
      {GL_VERTEX_ARRAY_STRIDE, bytes_of(stride)},
      {GL_BLEND, {GL_TRUE}},
      {GL_MAX_CLIP_PLANES, bytes_of(clip_planes)},
      {GL_LINE_WIDTH, bytes_of(1.0f)},
      {GL_COLOR_CLEAR_VALUE, std::vector<GLubyte>(4 * sizeof(float), 0)},
  };
  for (const auto& c : cases) {
    // Eight spare bytes follow the expected ones. All eight must still hold the pattern
    // afterwards, which catches a value copied in too wide a form.
    std::vector<GLubyte> written(c.expected.size() + 8, 0xa5);
    gl().GetUnsignedBytevEXT(c.pname, written.data());
    EXPECT_EQ(context.take_error(), GL_NO_ERROR) << gl_enum_name(c.pname);
    EXPECT_EQ(std::vector<GLubyte>(written.begin(), written.begin() + c.expected.size()), c.expected)
        << gl_enum_name(c.pname);
    EXPECT_EQ(std::count(written.begin() + c.expected.size(), written.end(), 0xa5), 8) << gl_enum_name(c.pname);
  }
}

TEST(state_query, setters_read_back_through_their_own_rows) {
  test_context context;
  // Several rows share a setter but read different names, to show how far one command reaches.
  // StencilFunc sets both faces, so the back mask reads 0x0f, whereas StencilOpSeparate on GL_BACK
  // leaves the front operation at GL_KEEP.
  const struct {
    void (*set)();
    GLenum pname;
    std::vector<GLint> expected;
  } cases[] = {
      {[] { gl().StencilFunc(GL_LEQUAL, 300, 0x0f); }, GL_STENCIL_FUNC, {GL_LEQUAL}},
      {[] { gl().StencilFunc(GL_LEQUAL, 300, 0x0f); }, GL_STENCIL_REF, {255}},  // clamped to 8 stencil bits
      {[] { gl().StencilFunc(GL_LEQUAL, 300, 0x0f); }, GL_STENCIL_BACK_VALUE_MASK, {0x0f}},
      {[] { gl().StencilOpSeparate(GL_BACK, GL_ZERO, GL_INCR, GL_DECR); }, GL_STENCIL_BACK_PASS_DEPTH_PASS, {GL_DECR}},
      {[] { gl().StencilOpSeparate(GL_BACK, GL_ZERO, GL_INCR, GL_DECR); }, GL_STENCIL_PASS_DEPTH_PASS, {GL_KEEP}},
      {[] { gl().Viewport(1, 2, 30, 40); }, GL_VIEWPORT, {1, 2, 30, 40}},
      {[] { gl().Scissor(3, 4, 5, 6); }, GL_SCISSOR_BOX, {3, 4, 5, 6}},
      {[] { gl().MatrixMode(GL_PROJECTION); }, GL_MATRIX_MODE, {GL_PROJECTION}},
      {[] { gl().PushMatrix(); }, GL_MODELVIEW_STACK_DEPTH, {2}},
      {[] { gl().ShadeModel(GL_FLAT); }, GL_SHADE_MODEL, {GL_FLAT}},
      {[] { gl().ProvokingVertex(GL_FIRST_VERTEX_CONVENTION); }, GL_PROVOKING_VERTEX, {GL_FIRST_VERTEX_CONVENTION}},
      {[] { gl().ColorMaterial(GL_BACK, GL_SPECULAR); }, GL_COLOR_MATERIAL_PARAMETER, {GL_SPECULAR}},
      {[] { gl().Enable(GL_LIGHT3); }, GL_LIGHT3, {1}},
      {[] { gl().Enable(GL_CLIP_DISTANCE2); }, GL_CLIP_DISTANCE2, {1}},
      {[] { gl().LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR); },
       GL_LIGHT_MODEL_COLOR_CONTROL,
       {GL_SEPARATE_SPECULAR_COLOR}},
      {[] { gl().ActiveTexture(GL_TEXTURE2); }, GL_ACTIVE_TEXTURE, {GL_TEXTURE2}},
      {[] { gl().PixelStorei(GL_UNPACK_ROW_LENGTH, 17); }, GL_UNPACK_ROW_LENGTH, {17}},
  };
  for (const auto& c : cases) {
    // Every row gets a new context, because settings left by an earlier row could otherwise supply
    // the expected answer. It must exist before c.set() runs, since the setter finds it through
    // gl().
    test_context fresh;
    // GL clamps the origin of a viewport to these bounds, so the range has to include the origin
    // that the viewport row sets.
    fresh.ctx.consts.viewport_bounds_min = -32768;
    fresh.ctx.consts.viewport_bounds_max = 32767;
    c.set();
    EXPECT_EQ(integers(c.pname, c.expected.size()), c.expected) << gl_enum_name(c.pname);
    EXPECT_EQ(fresh.take_error(), GL_NO_ERROR) << gl_enum_name(c.pname);
  }
}

// How many elements a query wrote into a buffer filled with a pattern that no answer has.
template <class T>
unsigned written(const std::array<T, 128>& values) {
  // Compares bytes and not values, so one test serves booleans, integers, fixed point, floats and
  // doubles alike.
  const auto untouched = [](const T& value) {
    std::array<uint8_t, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &value, sizeof(T));
    return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0xa5; });
  };
  // Searches backwards from the end and stops at the last element that changed. A query that wrote
  // elements 0 to 3 thus gives 4, and one that wrote nothing gives 0. An untouched element before
  // the last changed one is counted too.
  unsigned count = values.size();
  while (count && untouched(values[count - 1])) --count;
  return count;
}

// Takes the address of an entry in the dispatch table, such as &gl().GetIntegerv. The element type
// T follows from the entry's signature, so the buffer always suits the getter.
template <class T>
unsigned query_count(void (*const* get)(GLenum, T*), GLenum pname) {
  std::array<T, 128> values;
  // Refilled on each call, so that values from an earlier query cannot count as written by this
  // one.
  std::memset(values.data(), 0xa5, sizeof values);
  (*get)(pname, values.data());
  return written(values);
}

// Every name that any getter answers, in every API: all getters write the same number of values, and a name that one
// refuses, all refuse without writing. The fixed-point query leaves the eight values of the bounding box alone. The
// stand-in driver has no sample grid to report, which the sample-location rows must cope with.
TEST(state_query, every_getter_answers_every_name_alike) {
  for (gl_api api : {gl_api::compat, gl_api::core, gl_api::es2}) {
    test_context context(api);
    ASSERT_FALSE(context.screen.get_sample_pixel_grid);
    unsigned answered = 0;
    for (GLenum pname = 0; pname < 0xa000; ++pname) {
      const unsigned count = query_count(&gl().GetIntegerv, pname);
      const GLenum error = context.take_error();
      // GetIntegerv decides whether a name belongs to this API. A name it refuses must have
      // written nothing; any other outcome makes it the reference for the getters below.
      if (error == GL_INVALID_ENUM) {
        EXPECT_EQ(count, 0u) << gl_enum_name(pname);
        continue;
      }
      ++answered;
      EXPECT_EQ(query_count(&gl().GetBooleanv, pname), count) << gl_enum_name(pname);
      EXPECT_EQ(query_count(&gl().GetInteger64v, pname), count) << gl_enum_name(pname);
      EXPECT_EQ(query_count(&gl().GetFloatv, pname), count) << gl_enum_name(pname);
      // OpenGL ES 2 and 3 have no glGetDoublev, so it is left out there.
      if (api != gl_api::es2) EXPECT_EQ(query_count(&gl().GetDoublev, pname), count) << gl_enum_name(pname);
      if (api == gl_api::compat)
        EXPECT_EQ(query_count(&gl().GetFixedv, pname), pname == GL_PRIMITIVE_BOUNDING_BOX ? 0 : count)
            << gl_enum_name(pname);
      // The error of GetIntegerv was taken above, so what is pending now comes from the other
      // getters. It must match, whether it is GL_NO_ERROR or a refusal other than GL_INVALID_ENUM.
      EXPECT_EQ(context.take_error(), error) << gl_enum_name(pname);
    }
    // Guards against an empty success: if nearly every name were refused, the comparisons above
    // would hardly run.
    EXPECT_GT(answered, api == gl_api::es2 ? 200u : 400u);
  }
}

// A name exists where the context exposes what brings it, whatever flags the driver set: the driver's flags are all
// set here, and the version alone decides. Each row is (API, version, name, answered); the indexed names are asked
// for index 0.
TEST(state_query, names_of_extensions_follow_the_version_that_offers_them) {
  // Many names appear on both sides of the version that brings them.
  // GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, for example, is refused by core 3.3 and answered by
  // core 4.2 and ES 3.1, and GL_MAX_IMAGE_UNITS is refused by compat 2.1 and answered by compat
  // 3.0.
  const struct {
    gl_api api;
    unsigned version;
    GLenum pname;
    bool indexed, answered;
  } cases[] = {
      {gl_api::core, 33, GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, false, false},
      {gl_api::core, 33, GL_MAX_COMPUTE_SHARED_MEMORY_SIZE, false, false},
      {gl_api::core, 33, GL_DISPATCH_INDIRECT_BUFFER_BINDING, false, false},
      {gl_api::core, 33, GL_MAX_COMPUTE_WORK_GROUP_SIZE, true, false},
      {gl_api::core, 42, GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, false, true},
      {gl_api::core, 42, GL_MAX_COMPUTE_WORK_GROUP_COUNT, true, true},
      {gl_api::es2, 31, GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, false, true},
      {gl_api::compat, 21, GL_MAX_IMAGE_UNITS, false, false},
      {gl_api::compat, 21, GL_MAX_IMAGE_SAMPLES, false, false},
      {gl_api::compat, 21, GL_IMAGE_BINDING_NAME, true, false},
      {gl_api::compat, 30, GL_MAX_IMAGE_UNITS, false, true},
      {gl_api::compat, 21, GL_MAX_COMBINED_ATOMIC_COUNTERS, false, false},
      {gl_api::compat, 21, GL_ATOMIC_COUNTER_BUFFER_BINDING, true, false},
      {gl_api::compat, 30, GL_MAX_COMBINED_ATOMIC_COUNTERS, false, true},
      {gl_api::compat, 21, GL_MAX_GEOMETRY_SHADER_INVOCATIONS, false, false},
      {gl_api::compat, 21, GL_MAX_GEOMETRY_OUTPUT_VERTICES, false, false},
      {gl_api::compat, 21, GL_MIN_FRAGMENT_INTERPOLATION_OFFSET, false, false},
      {gl_api::compat, 32, GL_MAX_GEOMETRY_SHADER_INVOCATIONS, false, true},
      {gl_api::compat, 32, GL_MIN_FRAGMENT_INTERPOLATION_OFFSET, false, true},
      {gl_api::es2, 30, GL_MIN_FRAGMENT_INTERPOLATION_OFFSET, false, true},
  };
  for (const auto& c : cases) {
    test_context context(c.api, c.version);
    std::array<GLint, 4> values;
    if (c.indexed)
      gl().GetIntegeri_v(c.pname, 0, values.data());
    else
      gl().GetIntegerv(c.pname, values.data());
    EXPECT_EQ(context.take_error(), c.answered ? GLenum(GL_NO_ERROR) : GLenum(GL_INVALID_ENUM))
        << gl_enum_name(c.pname) << " at " << c.version;
  }
}

TEST(state_query, checks_of_rows_report_their_own_errors) {
  test_context context;
  gl_context& ctx = context.ctx;
  // Low limits put the names below out of range: with two draw buffers, number 3 does not exist,
  // and with six clip planes the valid ones are 0 to 5, so 6 is the first refused.
  ctx.consts.max_draw_buffers = 2;
  ctx.consts.max_clip_planes = 6;
  // Unit 9 can be selected, yet it has neither texture coordinate generation nor a texture matrix.
  // The two rows that depend on it report different errors for this.
  gl().ActiveTexture(GL_TEXTURE9);
  message_log log;
  // Each refusal names the getter that was called and leaves its output as it was.
  const struct {
    GLenum pname;
    bool as_floats;
    GLenum error;
    const char* message;
  } cases[] = {
      {GL_DRAW_BUFFER3, false, GL_INVALID_OPERATION, "glGetIntegerv(draw buffer 3)"},
      {GL_CLIP_DISTANCE6, true, GL_INVALID_ENUM, "glGetFloatv(clip distance 6)"},
      {GL_TEXTURE_GEN_S, false, GL_INVALID_VALUE, "glGetIntegerv(pname=GL_TEXTURE_GEN_S,unit=9)"},
      {GL_TEXTURE_MATRIX, true, GL_INVALID_OPERATION, "glGetFloatv(texture 9)"},
      {0x1234, false, GL_INVALID_ENUM, "glGetIntegerv(pname=0x1234)"},
  };
  for (const auto& c : cases) {
    // Sixteen elements, enough for the matrix that GL_TEXTURE_MATRIX would write if it were not
    // refused.
    std::array<GLint, 16> values;
    values.fill(guard);
    // Drops the messages of the row before, so that the match below can come only from this call.
    log.clear();
    if (c.as_floats)
      gl().GetFloatv(c.pname, reinterpret_cast<GLfloat*>(values.data()));
    else
      gl().GetIntegerv(c.pname, values.data());
    EXPECT_EQ(context.take_error(), c.error) << c.message;
    EXPECT_TRUE(log.took(c.message)) << log.last();
    // The check reads the buffer as integers even after a float query, so it compares the bits of
    // the guard and no conversion interferes.
    EXPECT_TRUE(std::ranges::all_of(values, [](GLint v) { return v == guard; })) << c.message;
  }
}

TEST(state_query, a_name_of_another_api_is_refused_by_its_name) {
  test_context context(gl_api::es2, 30);
  message_log log;
  GLboolean value = GL_TRUE;
  gl().GetBooleanv(GL_LIGHTING, &value);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  // The name is refused in this API but still known, so the message spells it out; an unknown
  // value such as 0x1234 in the test above is printed in hexadecimal.
  EXPECT_TRUE(log.took("glGetBooleanv(pname=GL_LIGHTING)")) << log.last();
  EXPECT_EQ(value, GL_TRUE);
}

TEST(state_query, transposed_texture_matrix_follows_the_active_unit) {
  test_context context;
  gl().ActiveTexture(GL_TEXTURE1);
  gl().MatrixMode(GL_TEXTURE);
  gl().Translatef(5, 0, 0);
  GLfloat plain[16], transposed[16];
  gl().GetFloatv(GL_TEXTURE_MATRIX, plain);
  gl().GetFloatv(GL_TRANSPOSE_TEXTURE_MATRIX, transposed);
  // Matrices are stored by columns, so the x translation is element 12, and transposing brings it
  // to element 3.
  EXPECT_EQ(plain[12], 5);
  EXPECT_EQ(transposed[3], 5);
  gl().ActiveTexture(GL_TEXTURE0);
  gl().GetFloatv(GL_TRANSPOSE_TEXTURE_MATRIX, transposed);
  // The array still held 5 from unit 1. Reading 0 shows that the query wrote the identity of unit
  // 0.
  EXPECT_EQ(transposed[3], 0);
}

TEST(state_query, indexed_forms_convert_every_type_and_keep_64_bits) {
  test_context context;
  gl_context& ctx = context.ctx;
  // The bounds must take in the origin (1.5, 2) set below, since GL clamps a viewport's origin to
  // them.
  ctx.consts.viewport_bounds_min = -32768;
  ctx.consts.viewport_bounds_max = 32767;
  gl().ViewportIndexedf(3, 1.5f, 2, 10, 20);
  GLboolean booleans[5] = {9, 9, 9, 9, 9};
  gl().GetBooleani_v(GL_VIEWPORT, 3, booleans);
  // Each nonzero component becomes 1, whatever its size, and the fifth element keeps its 9 because
  // a viewport has four values.
  EXPECT_EQ(std::vector<GLboolean>(booleans, booleans + 5), (std::vector<GLboolean>{1, 1, 1, 1, 9}));
  GLint rounded[4];
  gl().GetIntegeri_v(GL_VIEWPORT, 3, rounded);
  // The indexed query rounds 1.5 away from zero to 2, like the plain queries.
  EXPECT_EQ(rounded[0], 2);

  gl().DepthRangeIndexed(2, 0.25, 1);
  GLint64 range[3] = {0, 0, guard};
  gl().GetInteger64i_v(GL_DEPTH_RANGE, 2, range);
  // Normalised values are scaled by the 32-bit maximum even in a 64-bit result: 0.25 gives
  // 536870911, the same as INT32_MAX / 4 in integer division.
  EXPECT_EQ(range[0], INT32_MAX / 4);
  EXPECT_EQ(range[1], INT32_MAX);
  EXPECT_EQ(range[2], guard);

  // Buffer ranges beyond 4 GiB keep their 64 bits.
  buffer_binding& binding = ctx.buffers.uniform_bindings[1];
  binding.offset = int64_t{5} << 32;
  binding.size = 256;
  GLint64 start = 0;
  gl().GetInteger64i_v(GL_UNIFORM_BUFFER_START, 1, &start);
  EXPECT_EQ(start, int64_t{5} << 32);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  // Valid indices end at MAX_VIEWPORTS - 1, so a known name with this index gives
  // GL_INVALID_VALUE. GL_DEPTH_FUNC has no indexed form, so there even index 0 gives
  // GL_INVALID_ENUM.
  gl().GetIntegeri_v(GL_VIEWPORT, MAX_VIEWPORTS, rounded);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  gl().GetIntegeri_v(GL_TEXTURE_2D, 1000, rounded);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  gl().GetIntegeri_v(GL_DEPTH_FUNC, 0, rounded);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
}

// Chosen over the general form for arrays because it is more specialised. It joins the bytes of
// all elements in order, which is the layout a query of several values writes.
template <class T, size_t N>
std::vector<GLubyte> bytes_of(const std::array<T, N>& values) {
  std::vector<GLubyte> bytes(sizeof values);
  std::memcpy(bytes.data(), values.data(), sizeof values);
  return bytes;
}

// Each getter reads a value in the kind and the width that the state holds it: a normalised depth range scaled in the
// indexed integer query as in the plain one, the depth bounds as two floats that integer queries round, buffer ranges
// in 64 bits also in the byte query, and a 64-bit unsigned limit as unsigned, saturated only in signed results.
TEST(state_query, getters_read_each_value_in_its_stored_kind_and_width) {
  using query = void (*)(void* out);
  // Queries take a void pointer so that getters of different types fit in one table; each row
  // casts it back to its own type. Setters receive the context because several values are put
  // directly into its records. Depth bounds of 0.25 and 0.75 round to 0 and 1, unlike a depth
  // range, and 0.1 reads back as the double nearest to 0.1f. UINT64_MAX becomes 2^64 as a float,
  // since a float cannot hold all of its digits.
  const struct {
    const char* what;
    void (*set)(gl_context& ctx);
    query get;
    std::vector<GLubyte> expected;
  } cases[] = {
      {"depth range 2 as integers", [](gl_context&) { gl().DepthRangeIndexed(2, 0.25, 1); },
       [](void* out) { gl().GetIntegeri_v(GL_DEPTH_RANGE, 2, static_cast<GLint*>(out)); },
       bytes_of(std::array<GLint, 2>{536870911, INT32_MAX})},
      {"depth bounds as integers", [](gl_context&) { gl().DepthBoundsEXT(0.25, 0.75); },
       [](void* out) { gl().GetIntegerv(GL_DEPTH_BOUNDS_EXT, static_cast<GLint*>(out)); },
       bytes_of(std::array<GLint, 2>{0, 1})},
      {"depth bounds as doubles", [](gl_context&) { gl().DepthBoundsEXT(0.1, 0.7); },
       [](void* out) { gl().GetDoublev(GL_DEPTH_BOUNDS_EXT, static_cast<GLdouble*>(out)); },
       bytes_of(std::array<GLdouble, 2>{0.1f, 0.7f})},
      {"depth bounds as bytes", [](gl_context&) { gl().DepthBoundsEXT(0.1, 0.7); },
       [](void* out) { gl().GetUnsignedBytevEXT(GL_DEPTH_BOUNDS_EXT, static_cast<GLubyte*>(out)); },
       bytes_of(std::array<GLfloat, 2>{0.1f, 0.7f})},
      {"uniform buffer start as bytes",
       [](gl_context& ctx) { ctx.buffers.uniform_bindings[1].offset = int64_t{5} << 32; },
       [](void* out) { gl().GetUnsignedBytei_vEXT(GL_UNIFORM_BUFFER_START, 1, static_cast<GLubyte*>(out)); },
       bytes_of(int64_t{5} << 32)},
      {"storage buffer size as bytes",
       [](gl_context& ctx) { ctx.buffers.shader_storage_bindings[0].size = (int64_t{3} << 32) + 16; },
       [](void* out) { gl().GetUnsignedBytei_vEXT(GL_SHADER_STORAGE_BUFFER_SIZE, 0, static_cast<GLubyte*>(out)); },
       bytes_of((int64_t{3} << 32) + 16)},
      {"atomic counter buffer start as 64 bits",
       [](gl_context& ctx) { ctx.buffers.atomic_bindings[0].offset = int64_t{7} << 32; },
       [](void* out) { gl().GetInteger64i_v(GL_ATOMIC_COUNTER_BUFFER_START, 0, static_cast<GLint64*>(out)); },
       bytes_of(int64_t{7} << 32)},
      {"atomic counter buffer size as bytes",
       [](gl_context& ctx) { ctx.buffers.atomic_bindings[0].size = int64_t{7} << 32; },
       [](void* out) { gl().GetUnsignedBytei_vEXT(GL_ATOMIC_COUNTER_BUFFER_SIZE, 0, static_cast<GLubyte*>(out)); },
       bytes_of(int64_t{7} << 32)},
      {"largest unsigned limit as 64 bits", [](gl_context& ctx) { ctx.consts.max_server_wait_timeout = UINT64_MAX; },
       [](void* out) { gl().GetInteger64v(GL_MAX_SERVER_WAIT_TIMEOUT, static_cast<GLint64*>(out)); },
       bytes_of(INT64_MAX)},
      {"largest unsigned limit as 32 bits", [](gl_context& ctx) { ctx.consts.max_server_wait_timeout = UINT64_MAX; },
       [](void* out) { gl().GetIntegerv(GL_MAX_SERVER_WAIT_TIMEOUT, static_cast<GLint*>(out)); }, bytes_of(INT32_MAX)},
      {"largest unsigned limit as a float", [](gl_context& ctx) { ctx.consts.max_server_wait_timeout = UINT64_MAX; },
       [](void* out) { gl().GetFloatv(GL_MAX_SERVER_WAIT_TIMEOUT, static_cast<GLfloat*>(out)); }, bytes_of(0x1p64f)},
      {"largest unsigned limit as fixed point",
       [](gl_context& ctx) { ctx.consts.max_server_wait_timeout = UINT64_MAX; },
       [](void* out) { gl().GetFixedv(GL_MAX_SERVER_WAIT_TIMEOUT, static_cast<GLfixed*>(out)); },
       bytes_of(GLfixed{INT32_MAX})},
      {"largest unsigned limit as bytes", [](gl_context& ctx) { ctx.consts.max_server_wait_timeout = UINT64_MAX; },
       [](void* out) { gl().GetUnsignedBytevEXT(GL_MAX_SERVER_WAIT_TIMEOUT, static_cast<GLubyte*>(out)); },
       bytes_of(UINT64_MAX)},
  };
  for (const auto& c : cases) {
    test_context context;
    c.set(context.ctx);
    // Aligned to eight bytes because the queries write it as 64-bit integers and doubles, which a
    // plain byte array need not be aligned for.
    alignas(8) std::array<GLubyte, 64> written;
    written.fill(0xa5);
    c.get(written.data());
    EXPECT_EQ(context.take_error(), GL_NO_ERROR) << c.what;
    EXPECT_EQ(std::vector<GLubyte>(written.begin(), written.begin() + c.expected.size()), c.expected) << c.what;
    EXPECT_TRUE(std::all_of(written.begin() + c.expected.size(), written.end(), [](GLubyte b) { return b == 0xa5; }))
        << c.what << " wrote past its values";
  }
}

TEST(state_query, identifiers_cope_with_a_driver_that_has_none) {
  test_context context;
  // An identifier has 16 bytes, which fill four integers. They must be written as zeros, not left
  // alone, and the fifth must keep its guard.
  GLint words[5] = {guard, guard, guard, guard, guard};
  gl().GetIntegerv(GL_DEVICE_UUID_EXT, words);
  EXPECT_EQ(std::vector<GLint>(words, words + 5), (std::vector<GLint>{0, 0, 0, 0, guard}));
  GLint node_mask[2] = {guard, guard};
  gl().GetIntegerv(GL_DEVICE_NODE_MASK_EXT, node_mask);
  EXPECT_EQ(node_mask[0], 0);
  EXPECT_EQ(node_mask[1], guard);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST(state_query, strings_and_the_error_name_this_system) {
  test_context compat;
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(gl().GetString(GL_VENDOR))), "Vorl");
  const std::string_view version(reinterpret_cast<const char*>(gl().GetString(GL_VERSION)));
  EXPECT_NE(version.find(" Vorl "), std::string_view::npos);
  EXPECT_NE(gl().GetString(GL_EXTENSIONS), nullptr);
  EXPECT_EQ(gl().GetString(GL_TEXTURE_2D), nullptr);
  // Reading the error also clears it, so the second call finds none.
  EXPECT_EQ(gl().GetError(), GLenum(GL_INVALID_ENUM));
  EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));

  // Set after the context was created and still returned, so the override is looked up when the
  // string is asked for.
  compat.ctx.consts.force_gl_renderer = "Custom";
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(gl().GetString(GL_RENDERER))), "Custom");

  // The variable holds its own address, which no answer would give, so a refused query that wrote
  // anything would be noticed.
  void* pointer = &pointer;
  gl().GetPointeri_vEXT(GL_TEXTURE_COORD_ARRAY_POINTER, 8, &pointer);
  EXPECT_EQ(gl().GetError(), GLenum(GL_INVALID_VALUE));
  EXPECT_EQ(pointer, &pointer);

  // Makes a second context while the first still exists; from here gl() addresses this one. In a
  // core profile the extensions can be listed only one by one, so the single string is refused.
  test_context core(gl_api::core);
  EXPECT_EQ(gl().GetString(GL_EXTENSIONS), nullptr);
  EXPECT_EQ(gl().GetError(), GLenum(GL_INVALID_ENUM));
  EXPECT_NE(gl().GetStringi(GL_EXTENSIONS, 0), nullptr);
}

TEST(state_query, shading_language_versions_and_client_pointers_follow_the_api) {
  // A string_view cannot be built from a null pointer. The placeholder makes a refused query an
  // ordinary mismatch with readable output.
  const auto text = [](const GLubyte* string) {
    return string ? std::string_view(reinterpret_cast<const char*>(string)) : std::string_view("(null)");
  };
  {
    test_context es31(gl_api::es2, 31);
    EXPECT_EQ(text(gl().GetString(GL_SHADING_LANGUAGE_VERSION)), "OpenGL ES GLSL ES 3.10");
  }
  {
    test_context core(gl_api::core, 45);
    // The version number is split into its parts, so 450 becomes "4.50".
    core.ctx.consts.glsl_version = 450;
    EXPECT_EQ(text(gl().GetString(GL_SHADING_LANGUAGE_VERSION)), "4.50");
  }
  // The list, in the standard's form: a profile from 1.50 on, the empty string for 1.10, and "es" for the ES forms
  // but "100".
  for (const gl_api api : {gl_api::core, gl_api::compat}) {
    test_context desktop(api, 46);
    desktop.ctx.consts.glsl_version = 460;
    const std::string_view profile = api == gl_api::core ? " core" : " compatibility";
    std::vector<std::string> expected;
    for (const char* version : {"460", "450", "440", "430", "420", "410", "400", "330", "150"})
      expected.push_back(version + std::string(profile));
    expected.insert(expected.end(), {"140", "130", "120", ""});
    // The ES entries depend on the extensions that this context exposes, so the expectation
    // follows the same flags. Their order matters, because the two lists are compared element by
    // element.
    for (const auto& [extension, version] : {std::pair{gl_extension::ARB_ES3_2_compatibility, "320 es"},
                                             {gl_extension::ARB_ES3_1_compatibility, "310 es"},
                                             {gl_extension::ARB_ES3_compatibility, "300 es"},
                                             {gl_extension::ARB_ES2_compatibility, "100"}})
      if (desktop.ctx.extensions[extension]) expected.push_back(version);
    // The count comes first, since it bounds the indices that GetStringi is asked for.
    GLint count = 0;
    gl().GetIntegerv(GL_NUM_SHADING_LANGUAGE_VERSIONS, &count);
    std::vector<std::string> listed;
    for (GLint i = 0; i < count; i++) listed.emplace_back(text(gl().GetStringi(GL_SHADING_LANGUAGE_VERSION, i)));
    EXPECT_EQ(listed, expected) << int(api);
    EXPECT_EQ(desktop.take_error(), GL_NO_ERROR);
  }

  test_context es1(gl_api::es1, 11);
  // OpenGL ES 1 has no shading language: the name is refused like any other that is not one of its strings.
  EXPECT_EQ(gl().GetString(GL_SHADING_LANGUAGE_VERSION), nullptr);
  EXPECT_EQ(es1.take_error(), GL_INVALID_ENUM);

  static const GLfloat positions[4] = {};
  static const GLfloat coords[4] = {};
  gl().VertexPointer(2, GL_FLOAT, 0, positions);
  // The texture coordinate pointer belongs to the client's active unit. Unit 1 is selected before
  // the pointer is set and stays selected, so the query below finds coords.
  gl().ClientActiveTexture(GL_TEXTURE1);
  gl().TexCoordPointer(2, GL_FLOAT, 0, coords);
  // Arrays that were never set answer null with no error. The two arrays that were set have
  // different addresses, so swapped answers would show.
  const std::pair<GLenum, const void*> shared[] = {{GL_VERTEX_ARRAY_POINTER, positions},
                                                   {GL_TEXTURE_COORD_ARRAY_POINTER, coords},
                                                   {GL_NORMAL_ARRAY_POINTER, nullptr},
                                                   {GL_COLOR_ARRAY_POINTER, nullptr},
                                                   {GL_POINT_SIZE_ARRAY_POINTER_OES, nullptr}};
  for (const auto& [pname, expected] : shared) {
    void* pointer = &pointer;
    gl().GetPointerv(pname, &pointer);
    EXPECT_EQ(es1.take_error(), GL_NO_ERROR) << std::hex << pname;
    EXPECT_EQ(pointer, expected) << std::hex << pname;
  }
  // Colour indices and feedback do not exist in OpenGL ES 1, so both names are refused and the
  // output keeps its own address.
  for (const GLenum pname : {GL_INDEX_ARRAY_POINTER, GL_FEEDBACK_BUFFER_POINTER}) {
    void* pointer = &pointer;
    gl().GetPointerv(pname, &pointer);
    EXPECT_EQ(es1.take_error(), GL_INVALID_ENUM) << std::hex << pname;
    EXPECT_EQ(pointer, &pointer);
  }
  // A null output pointer is accepted without an error.
  gl().GetPointerv(GL_VERTEX_ARRAY_POINTER, nullptr);
  EXPECT_EQ(es1.take_error(), GL_NO_ERROR);
}

// OpenGL ES 1 has every depth of the colour, depth and stencil buffers, as the other APIs but the core profile.
TEST(state_query, es1_contexts_answer_the_depths_of_their_buffers) {
  test_context es1(gl_api::es1, 11);
  // Clears whatever is pending after creation, so that the checks in the loop concern the queries
  // alone.
  es1.take_error();
  for (const GLenum pname : {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS}) {
    // No buffer has a negative depth, so a result of 0 or more also shows that the query wrote its
    // answer.
    GLint bits = -1;
    gl().GetIntegerv(pname, &bits);
    EXPECT_EQ(es1.take_error(), GL_NO_ERROR) << gl_enum_name(pname);
    EXPECT_GE(bits, 0) << gl_enum_name(pname);
  }
}

TEST(state_query, the_point_size_array_is_the_es1_contexts_alone) {
  test_context compat;
  void* pointer = &pointer;
  // The ES 1 context in an earlier test answers this same name with null; a compat context refuses
  // it and writes nothing.
  gl().GetPointerv(GL_POINT_SIZE_ARRAY_POINTER_OES, &pointer);
  EXPECT_EQ(compat.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(pointer, &pointer);
}

TEST(state_query, a_no_error_context_reports_only_running_out_of_memory) {
  test_context context({.no_error = true});
  // Errors are put directly into the record, so the test covers GetError alone and not whether a
  // command would raise them. The first is reported as GL_NO_ERROR, while running out of memory is
  // returned and then cleared.
  context.ctx.error.value = GL_INVALID_ENUM;
  EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
  context.ctx.error.value = GL_OUT_OF_MEMORY;
  EXPECT_EQ(gl().GetError(), GLenum(GL_OUT_OF_MEMORY));
  EXPECT_EQ(context.ctx.error.value, GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace brelind
