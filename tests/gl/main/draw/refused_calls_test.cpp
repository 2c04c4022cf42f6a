// Calls that the standard refuses: each gives its error and leaves the state as it was, including the arguments
// whose sums would wrap and the objects that exist only as names.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Drives the GL entry points through gl() with arguments that must be refused and checks the error
// together with what is left behind. Each test runs on a context of its own, so nothing carries
// over between tests. The usual path is a call, then c.take_error(), then a look at the state,
// either through a GL query or directly in c.ctx. GL holds an error until it is read, so an error
// not taken after its call would surface at a later check. Outputs often start at a value the
// right answer cannot have, so a query that writes nothing is noticed. Accepted calls stand beside
// the refused ones to show that the limit lies where it should.
constexpr GLintptr huge = INTPTR_MAX - 4;

// Gives each test a core context with one mutable buffer of 64 bytes bound to GL_ARRAY_BUFFER. The
// offsets and lengths in the tests below are chosen against those 64 bytes, so a change of the
// size changes which of them are in range.
struct buffer_ranges : testing::Test {
  buffer_ranges() {
    gl().CreateBuffers(1, &name);
    gl().NamedBufferData(name, 64, nullptr, GL_STATIC_DRAW);
    gl().BindBuffer(GL_ARRAY_BUFFER, name);
    // Pins the alignment so that an offset of -16 is a multiple of it. The BindBufferRange row can
    // then be refused only for its sign, not for being misaligned.
    c.ctx.consts.uniform_buffer_offset_alignment = 16;
  }

  // The context is a member with an initializer, so it exists before the constructor body makes
  // its first call through gl().
  test_context c{gl_api::core};
  GLuint name = 0;
};

// Every range whose end lies past the buffer only once its sum wraps is refused.
TEST_F(buffer_ranges, sums_of_offset_and_size_do_not_wrap) {
  const GLubyte data[8] = {};
  // With huge = INTPTR_MAX - 4, huge + 8 comes to INTPTR_MAX + 4, which in wrapped signed
  // arithmetic is negative and would pass a plain "end <= 64" check. The other rows use negative
  // numbers: a size of -1 at offset 8 ends at 7, and an offset of -16 with size 16 ends at 0, so
  // both ends look harmless. The lambdas capture nothing, as they must to convert to function
  // pointers, and therefore get the name and the data as parameters.
  const struct {
    const char* call;
    void (*run)(GLuint, const GLubyte*);
  } calls[] = {
      {"BufferSubData", [](GLuint, const GLubyte* data) { gl().BufferSubData(GL_ARRAY_BUFFER, huge, 8, data); }},
      {"GetBufferSubData",
       [](GLuint, const GLubyte*) {
         GLubyte out[8];
         gl().GetBufferSubData(GL_ARRAY_BUFFER, 8, -1, out);
       }},
      {"MapBufferRange",
       [](GLuint, const GLubyte*) { gl().MapBufferRange(GL_ARRAY_BUFFER, 8, huge, GL_MAP_READ_BIT); }},
      {"CopyBufferSubData", [](GLuint name, const GLubyte*) { gl().CopyNamedBufferSubData(name, name, huge, 0, 8); }},
      {"ClearBufferSubData",
       [](GLuint, const GLubyte* data) {
         gl().ClearBufferSubData(GL_ARRAY_BUFFER, GL_R8, huge, 8, GL_RED, GL_UNSIGNED_BYTE, data);
       }},
      {"InvalidateBufferSubData", [](GLuint name, const GLubyte*) { gl().InvalidateBufferSubData(name, huge, 8); }},
      {"BindBufferRange",
       [](GLuint name, const GLubyte*) { gl().BindBufferRange(GL_UNIFORM_BUFFER, 0, name, -16, 16); }},
  };
  for (const auto& call : calls) {
    call.run(name, data);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << call.call;
  }
  // The refused BindBufferRange must not have attached the buffer to binding 0, nor the refused
  // MapBufferRange have left it mapped.
  EXPECT_FALSE(c.ctx.buffers.uniform_bindings[0].buffer);
  GLint mapped = 1;
  gl().GetNamedBufferParameteriv(name, GL_BUFFER_MAPPED, &mapped);
  EXPECT_EQ(mapped, GL_FALSE);
}

// A negative count and a range past the last binding give different errors. UINT_MAX + 2 wraps to
// 1 in 32 bits, so a check on the plain sum would take the range for one that fits.
TEST_F(buffer_ranges, lists_of_bindings_refuse_negative_and_wrapping_counts) {
  const GLuint names[2] = {name, name};
  const GLintptr offsets[2] = {0, 16};
  const GLsizei strides[2] = {4, 4};
  gl().BindBuffersBase(GL_UNIFORM_BUFFER, 0, -1, names);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().BindBuffersBase(GL_UNIFORM_BUFFER, UINT_MAX, 2, names);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);

  // The core profile has no default vertex array object. Without one bound, the calls below would
  // give GL_INVALID_OPERATION for that reason, and the wrapping case would pass without testing
  // its range.
  GLuint vao;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  gl().BindVertexBuffers(UINT_MAX, 2, names, offsets, strides);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().BindVertexBuffers(0, -1, names, offsets, strides);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  // The same three arrays are accepted with a sound first index and count, so the refusals above
  // came from those two arguments and not from the contents of the lists.
  gl().BindVertexBuffers(0, 2, names, offsets, strides);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The name 12345 was never created as a memory object. The buffer must not be marked immutable by
// the failed call, for immutable storage cannot be specified again.
TEST_F(buffer_ranges, storage_in_an_unknown_memory_object_is_refused) {
  GLuint fresh;
  gl().CreateBuffers(1, &fresh);
  gl().NamedBufferStorageMemEXT(fresh, 16, 12345, 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  GLint immutable = 1;
  gl().GetNamedBufferParameteriv(fresh, GL_BUFFER_IMMUTABLE_STORAGE, &immutable);
  EXPECT_EQ(immutable, GL_FALSE);
}

// GenVertexArrays only reserves a name, and the first bind makes the object. Calls that take the
// name directly must therefore refuse it until then, though it came from GL itself.
TEST(vertex_array_names, a_generated_name_is_an_object_only_once_bound) {
  test_context c(gl_api::core);
  GLuint vao;
  gl().GenVertexArrays(1, &vao);
  // Twice, for the second finds the name in the lookup cache.
  for (int attempt = 0; attempt < 2; ++attempt) {
    gl().VertexArrayAttribFormat(vao, 0, 4, GL_FLOAT, GL_FALSE, 0);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  }
  // Binding 0 straight afterwards shows that the object outlasts its binding: the last call finds
  // it by name while it is not bound.
  gl().BindVertexArray(vao);
  gl().BindVertexArray(0);
  gl().VertexArrayAttribFormat(vao, 0, 4, GL_FLOAT, GL_FALSE, 0);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(vertex_array_formats, es_takes_fixed_point_attributes) {
  test_context c(gl_api::es2);
  GLuint vao;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  gl().VertexAttribFormat(0, 4, GL_FIXED, GL_FALSE, 0);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  GLint type = 0;
  gl().GetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
  EXPECT_EQ(type, GL_FIXED);

  // One query fails for its property and one for its index, and both must leave the output alone.
  // The value 77 is checked once after the two, so a write by either would show.
  GLint untouched = 77;
  gl().GetVertexAttribiv(0, GL_TEXTURE_2D, &untouched);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  gl().GetVertexAttribiv(1000, GL_VERTEX_ATTRIB_ARRAY_TYPE, &untouched);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_EQ(untouched, 77);
}

// The two colours differ as given but are equal once clamped to 1. If the second call were
// compared with the clamped value, it would be dropped as no change and color_unclamped would stay
// at 2.
TEST(fixed_function_state, a_fog_colour_is_compared_as_it_was_given) {
  test_context c(gl_api::compat);
  const GLfloat bright[4] = {2, 2, 2, 2}, white[4] = {1, 1, 1, 1};
  gl().Fogfv(GL_FOG_COLOR, bright);
  gl().Fogfv(GL_FOG_COLOR, white);
  GLfloat answer[4] = {};
  gl().GetFloatv(GL_FOG_COLOR, answer);
  EXPECT_EQ(c.ctx.fog.color_unclamped, (vec4f{1, 1, 1, 1}));
  EXPECT_EQ(answer[0], 1.0f);
}

// The error messages of commands given buffer 0 in their EXT_direct_state_access forms, and of glClampColor.
TEST(refused_calls, name_what_they_refuse) {
  test_context c(gl_api::compat);
  // Static, so that the callback can write to it without a capture; a lambda with captures would
  // not convert to the function pointer that DebugMessageCallback takes.
  static std::string last;
  gl().Enable(GL_DEBUG_OUTPUT);
  gl().DebugMessageCallback(
      [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
        if (type == GL_DEBUG_TYPE_ERROR) last = message;
      },
      nullptr);
  GLint value = 0;
  gl().GetNamedBufferParameterivEXT(0, GL_BUFFER_SIZE, &value);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  // Only the end of the message is compared, so any text put before the name of the command does
  // not matter.
  EXPECT_TRUE(last.ends_with("glGetNamedBufferParameterivEXT: buffer=0")) << last;
  gl().NamedBufferPageCommitmentEXT(0, 0, 0, GL_TRUE);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(last.ends_with("glNamedBufferPageCommitmentEXT(buffer = 0)")) << last;

  // Setting the fragment clamping it has changes no state.
  c.ctx.changed_attrib_groups = 0;
  gl().ClampColor(GL_CLAMP_FRAGMENT_COLOR, c.ctx.color.clamp_fragment_color);
  EXPECT_EQ(c.ctx.changed_attrib_groups, 0u);
  // Picks a value that differs from the present one whatever that is: GL_TRUE gives GL_FALSE,
  // while GL_FALSE and GL_FIXED_ONLY both give GL_TRUE. The call below is then a real change and
  // must mark a group as changed.
  const GLenum other = c.ctx.color.clamp_fragment_color == GL_TRUE ? GL_FALSE : GL_TRUE;
  gl().ClampColor(GL_CLAMP_FRAGMENT_COLOR, other);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(c.ctx.color.clamp_fragment_color, other);
  EXPECT_NE(c.ctx.changed_attrib_groups, 0u);

  // Version 3.0 needs the extension.
  c.ctx.extensions[gl_extension::ARB_color_buffer_float] = false;
  c.ctx.version = 30;
  gl().ClampColor(GL_CLAMP_READ_COLOR, GL_TRUE);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(last.ends_with("glClampColor()")) << last;
}

// Selection on the device needs its dispatch table and its result buffer; without them the mode is not entered.
TEST(fixed_function_state, device_selection_without_memory_stays_in_the_old_mode) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched";
  test_context c(gl_api::compat);
  c.ctx.consts.hw_accel_select = true;
  GLuint names[8];
  // Selection mode needs a buffer set beforehand. Without this call RenderMode(GL_SELECT) would be
  // refused with GL_INVALID_OPERATION and never come to the allocations under test.
  gl().SelectBuffer(8, names);
  {
    // Allocations fail only while this object lives. The inner block ends before the error is
    // taken and the expectations after it run, so those have memory again.
    const scoped_failing_allocations failing;
    EXPECT_EQ(gl().RenderMode(GL_SELECT), 0);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(c.ctx.render_mode, GLenum(GL_RENDER));
  EXPECT_FALSE(c.ctx.select.result_buffer);
  // The same call succeeds once memory is there, so the failed attempt left nothing half made that
  // would block a later one.
  gl().RenderMode(GL_SELECT);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(c.ctx.render_mode, GLenum(GL_SELECT));
  EXPECT_TRUE(c.ctx.dispatch.hw_select_begin_end && c.ctx.select.result_buffer);
  // The capacity is reserved on entering the mode, so names can be saved up to SELECT_RESULT_SLOTS
  // without a point at which memory could run out in the middle of drawing.
  EXPECT_GE(c.ctx.select.saved_stacks.capacity(), SELECT_RESULT_SLOTS) << "saving names never allocates";

  // The room for saved names is made before the result buffer, and is needed as much.
  gl().RenderMode(GL_RENDER);
  // Both are put back to their empty state while the dispatch table stays from the successful
  // entry, so this attempt fails at the room for the saved names. A new vector is assigned because
  // clear() would keep the capacity, and nothing would need allocating.
  c.ctx.select.result_buffer = nullptr;
  c.ctx.select.saved_stacks = std::vector<select_state::saved_stack>();
  {
    const scoped_failing_allocations failing;
    gl().RenderMode(GL_SELECT);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(c.ctx.render_mode, GLenum(GL_RENDER));
  EXPECT_EQ(c.ctx.select.saved_stacks.capacity(), 0u);
  EXPECT_FALSE(c.ctx.select.result_buffer);
}

// A refused mode keeps the old one, whose results it has taken all the same.
TEST(fixed_function_state, a_refused_render_mode_keeps_the_mode_and_takes_its_results) {
  test_context c(gl_api::compat);
  GLfloat values[8] = {};
  gl().FeedbackBuffer(8, GL_2D, values);
  gl().RenderMode(GL_FEEDBACK);
  // Writes two values, the token and the 1, so there is a count to lose when the next mode is
  // refused.
  gl().PassThrough(1);
  EXPECT_EQ(gl().RenderMode(GL_TEXTURE_2D), 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(c.ctx.render_mode, GL_FEEDBACK);
  // Would return 2 if the refused call had left the count of the pass-through values standing.
  EXPECT_EQ(gl().RenderMode(GL_RENDER), 0) << "the count was reset";

  GLuint records[8] = {};
  gl().SelectBuffer(8, records);
  gl().RenderMode(GL_SELECT);
  gl().InitNames();
  gl().PushName(3);
  // Set by hand, since nothing is drawn here that could score a hit. The refused call must bring
  // it back to 0 although the mode stays GL_SELECT.
  c.ctx.select.hits = 2;
  EXPECT_EQ(gl().RenderMode(GL_TEXTURE_2D), 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(c.ctx.render_mode, GL_SELECT);
  EXPECT_EQ(c.ctx.select.hits, 0u);

  // Between Begin and End the refusal is for the place of the call, not for its mode, which is
  // valid. The error is taken only after End, because glGetError is itself not allowed between the
  // two.
  gl().Begin(GL_POINTS);
  EXPECT_EQ(gl().RenderMode(GL_RENDER), 0);
  gl().End();
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(c.ctx.render_mode, GL_SELECT);
}

// The step is the length of the domain divided by its segments, here 1 / 1 = 1. The queries show
// the domain and the count, while the stored steps are read from the context, so the two have to
// agree from the start.
TEST(fixed_function_state, the_default_evaluator_grid_has_one_segment_of_unit_length) {
  test_context c(gl_api::compat);
  GLfloat domain[2] = {}, segments = 0;
  gl().GetFloatv(GL_MAP1_GRID_DOMAIN, domain);
  gl().GetFloatv(GL_MAP1_GRID_SEGMENTS, &segments);
  EXPECT_EQ(domain[1] - domain[0], 1.0f);
  EXPECT_EQ(segments, 1.0f);
  EXPECT_EQ(c.ctx.eval.grid1_u.step, 1.0f);
  EXPECT_EQ(c.ctx.eval.grid2_v.step, 1.0f);
}

TEST(internal_format_queries, compressed_blocks_are_measured_in_texels) {
  test_context c(gl_api::core);
  // The sizes are bytes per block. The 8x5 format is the row that would show width and height
  // swapped, and GL_RGBA8 shows that a format without blocks answers 0 to all three queries; the
  // outputs start at -1, so that 0 must really have been written.
  const struct {
    GLenum format;
    GLint width, height, size;
  } rows[] = {
      {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 8},
      {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 4, 16},
      {GL_COMPRESSED_RGBA_ASTC_8x5_KHR, 8, 5, 16},
      {GL_RGBA8, 0, 0, 0},
  };
  for (const auto& row : rows) {
    GLint width = -1, height = -1, size = -1;
    gl().GetInternalformativ(GL_TEXTURE_2D, row.format, GL_TEXTURE_COMPRESSED_BLOCK_WIDTH, 1, &width);
    gl().GetInternalformativ(GL_TEXTURE_2D, row.format, GL_TEXTURE_COMPRESSED_BLOCK_HEIGHT, 1, &height);
    gl().GetInternalformativ(GL_TEXTURE_2D, row.format, GL_TEXTURE_COMPRESSED_BLOCK_SIZE, 1, &size);
    EXPECT_EQ(width, row.width) << gl_enum_name(row.format);
    EXPECT_EQ(height, row.height) << gl_enum_name(row.format);
    EXPECT_EQ(size, row.size) << gl_enum_name(row.format);
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(internal_format_queries, refusals_name_what_they_refuse) {
  test_context c(gl_api::compat);
  GLint answer = 0;
  // Each row holds a label, the call, the error it must give and the text that names the refused
  // argument. The negative size reports the target in its message, not the size.
  expect_refusals(
      c, {
             {"a face",
              [&] { gl().GetInternalformativ(GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_RGBA8, GL_SAMPLES, 1, &answer); },
              GL_INVALID_ENUM, "glGetInternalformativ(target=GL_TEXTURE_CUBE_MAP_POSITIVE_X)"},
             {"a property that is none", [&] { gl().GetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, 0x82AB, 1, &answer); },
              GL_INVALID_ENUM, "glGetInternalformativ(pname=0x82ab)"},
             {"a negative size",
              [&] { gl().GetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_INTERNALFORMAT_SUPPORTED, -1, &answer); },
              GL_INVALID_VALUE, "glGetInternalformativ(target=GL_TEXTURE_2D)"},
         });

  // The first query alone: renderbuffers and multisample textures of formats that can be rendered to.
  c.ctx.extensions[gl_extension::ARB_internalformat_query2] = false;
  expect_refusals(
      c, {
             {"64 bits without the second query",
              [&] {
                GLint64 wide = 0;
                gl().GetInternalformati64v(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, 1, &wide);
              },
              GL_INVALID_OPERATION, "glGetInternalformati64v"},
             {"a target of the second query",
              [&] { gl().GetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_SAMPLES, 1, &answer); }, GL_INVALID_ENUM,
              "glGetInternalformativ(target=GL_TEXTURE_2D)"},
             {"a format that cannot be rendered to",
              [&] { gl().GetInternalformativ(GL_RENDERBUFFER, GL_COMPRESSED_RED_RGTC1, GL_SAMPLES, 1, &answer); },
              GL_INVALID_ENUM, "glGetInternalformativ(internalformat=GL_COMPRESSED_RED_RGTC1)"},
         });
}

// Nothing is written beyond the size given, nor beyond what the answer holds.
TEST(internal_format_queries, answers_keep_to_the_buffer_given) {
  test_context c(gl_api::core);
  // Marks the elements that no query has written. It is compared with both the 32-bit and the
  // 64-bit answers below.
  constexpr GLint untouched = 77;
  GLint answers[16];
  std::ranges::fill(answers, untouched);
  gl().GetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_INTERNALFORMAT_SUPPORTED, 0, answers);
  EXPECT_EQ(answers[0], untouched) << "a size of 0";

  // A compressed format is no renderbuffer format: the answer is the default, and a list stays empty.
  gl().GetInternalformativ(GL_RENDERBUFFER, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_INTERNALFORMAT_SUPPORTED, 1, answers);
  EXPECT_EQ(answers[0], GL_FALSE);
  // The query before this wrote GL_FALSE here, so the mark has to be set again for the empty list
  // to be told from a written one.
  answers[0] = untouched;
  gl().GetInternalformativ(GL_RENDERBUFFER, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_SAMPLES, 16, answers);
  EXPECT_EQ(answers[0], untouched);

  GLint counts = 0;
  gl().GetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_NUM_SAMPLE_COUNTS, 1, &counts);
  // Both bounds are asserted, not just expected, because counts indexes the array below:
  // samples[counts - 1] needs at least 1, and samples[counts] needs at most 15.
  ASSERT_GT(counts, 0);
  ASSERT_LT(counts, 16);
  GLint64 samples[16];
  std::ranges::fill(samples, untouched);
  gl().GetInternalformati64v(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, 16, samples);
  // The query offers room for 16 values but may write only as many as there are sample counts. The
  // last of them must be filled and the element after it must still hold the mark.
  EXPECT_GT(samples[counts - 1], 0);
  EXPECT_EQ(samples[counts], untouched) << "beyond the sample counts";

  // The layers of an array make a product that needs 64 bits.
  GLint size = 0, layers = 0;
  gl().GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  gl().GetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
  GLint64 combined = 0;
  gl().GetInternalformati64v(GL_TEXTURE_2D_ARRAY, GL_RGBA8, GL_MAX_COMBINED_DIMENSIONS, 1, &combined);
  // Widening the first factor makes the whole product 64-bit. With a size of 16384 and 2048
  // layers, for example, it is 2^14 * 2^14 * 2^11 = 2^39, far beyond a GLint.
  EXPECT_EQ(combined, GLint64{size} * size * layers);
  GLint narrow = 0;
  gl().GetInternalformativ(GL_TEXTURE_2D_ARRAY, GL_RGBA8, GL_MAX_COMBINED_DIMENSIONS, 1, &narrow);
  // The 32-bit query must saturate and not cut off the high bits: the low 32 bits of 2^39 are all
  // zero, so a plain conversion would answer 0.
  EXPECT_EQ(narrow, std::min<GLint64>(combined, INT32_MAX));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A framebuffer object without attachments is incomplete. The arguments of the three commands are
// otherwise valid, so the state of the framebuffer is the only thing left to refuse.
TEST(pixel_rectangles, an_incomplete_framebuffer_is_a_framebuffer_error) {
  test_context c(gl_api::compat);
  GLuint framebuffer;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  const GLubyte pixels[4] = {};
  gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  EXPECT_EQ(c.take_error(), GL_INVALID_FRAMEBUFFER_OPERATION);
  gl().CopyPixels(0, 0, 1, 1, GL_COLOR);
  EXPECT_EQ(c.take_error(), GL_INVALID_FRAMEBUFFER_OPERATION);
  gl().Bitmap(1, 1, 0, 0, 0, 0, pixels);
  EXPECT_EQ(c.take_error(), GL_INVALID_FRAMEBUFFER_OPERATION);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST_F(buffer_ranges, mapping_flags_are_checked_before_anything_is_mapped) {
  // The rows on flags use offset 0 and length 8, well inside the 64 bytes, so only the access bits
  // can be at fault. The last two rows use a valid access instead; 60 + 8 = 68 lies 4 bytes past
  // the end. The buffer was made with NamedBufferData, so it lacks the storage flag that a
  // persistent mapping needs.
  const struct {
    const char* what;
    GLintptr offset;
    GLsizeiptr length;
    GLbitfield access;
    GLenum error;
  } rows[] = {
      {"neither reading nor writing", 0, 8, GL_MAP_INVALIDATE_RANGE_BIT, GL_INVALID_OPERATION},
      {"reading an invalidated range", 0, 8, GL_MAP_READ_BIT | GL_MAP_INVALIDATE_RANGE_BIT, GL_INVALID_OPERATION},
      {"reading an invalidated buffer", 0, 8, GL_MAP_READ_BIT | GL_MAP_INVALIDATE_BUFFER_BIT, GL_INVALID_OPERATION},
      {"reading unsynchronized", 0, 8, GL_MAP_READ_BIT | GL_MAP_UNSYNCHRONIZED_BIT, GL_INVALID_OPERATION},
      {"flushing without writing", 0, 8, GL_MAP_READ_BIT | GL_MAP_FLUSH_EXPLICIT_BIT, GL_INVALID_OPERATION},
      {"persistent without persistent storage", 0, 8, GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT, GL_INVALID_OPERATION},
      {"an unknown bit", 0, 8, GL_MAP_READ_BIT | 0x1000, GL_INVALID_VALUE},
      {"a negative offset", -1, 8, GL_MAP_READ_BIT, GL_INVALID_VALUE},
      {"past the end", 60, 8, GL_MAP_READ_BIT, GL_INVALID_VALUE},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(gl().MapBufferRange(GL_ARRAY_BUFFER, row.offset, row.length, row.access), nullptr) << row.what;
    EXPECT_EQ(c.take_error(), row.error) << row.what;
  }
  GLint mapped = 1;
  gl().GetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
  EXPECT_EQ(mapped, GL_FALSE);
  // Unmapping fails too, which confirms from the other side that none of the refused rows left a
  // mapping.
  EXPECT_EQ(gl().UnmapBuffer(GL_ARRAY_BUFFER), GL_FALSE);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);

  // Maps bytes 8 to 24. The flush tests below depend on the offset not being 0, as otherwise
  // offsets into the buffer and into the mapping would be the same.
  void* pointer = gl().MapBufferRange(GL_ARRAY_BUFFER, 8, 16, GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT);
  ASSERT_TRUE(pointer);
  EXPECT_EQ(gl().MapBufferRange(GL_ARRAY_BUFFER, 0, 4, GL_MAP_READ_BIT), nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "mapped twice";
  // Offset 8 would be right if counted from the start of the buffer. Counted from the mapping it
  // ends at 8 + 16 = 24, past the mapped length of 16.
  gl().FlushMappedBufferRange(GL_ARRAY_BUFFER, 8, 16);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << "the range is relative to the mapping";
  gl().FlushMappedBufferRange(GL_ARRAY_BUFFER, 0, 16);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  const GLubyte data[4] = {};
  // Bytes 10 to 14 lie inside the mapped bytes 8 to 24, and the mapping is not persistent, so the
  // write is refused although it fits the buffer.
  gl().BufferSubData(GL_ARRAY_BUFFER, 10, 4, data);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "a mapped range takes no data";
  void* answer = nullptr;
  gl().GetBufferPointerv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_POINTER, &answer);
  EXPECT_EQ(answer, pointer);
  EXPECT_EQ(gl().UnmapBuffer(GL_ARRAY_BUFFER), GL_TRUE);
  gl().FlushMappedBufferRange(GL_ARRAY_BUFFER, 0, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "no longer mapped";
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Each refused call leaves the colour group exactly as it was.
TEST(blend_state, refused_calls_change_nothing) {
  for (const gl_api api : {gl_api::compat, gl_api::es2}) {
    test_context c(api);
    // Buffers are numbered from 0, so the count itself is the first index out of range. It is
    // handed to the lambdas as a parameter because they capture nothing.
    const GLuint past_last = c.ctx.consts.max_draw_buffers;
    const struct {
      const char* what;
      void (*call)(GLuint past_last);
      GLenum error;
    } rows[] = {
        {"BlendFunc", [](GLuint) { gl().BlendFunc(GL_ONE, GL_TEXTURE_2D); }, GL_INVALID_ENUM},
        {"BlendFunci", [](GLuint last) { gl().BlendFunci(last, GL_ONE, GL_ZERO); }, GL_INVALID_VALUE},
        {"BlendEquation", [](GLuint) { gl().BlendEquation(GL_ONE); }, GL_INVALID_ENUM},
        {"BlendEquationi", [](GLuint last) { gl().BlendEquationi(last, GL_FUNC_ADD); }, GL_INVALID_VALUE},
        {"BlendEquationSeparate", [](GLuint) { gl().BlendEquationSeparate(GL_FUNC_ADD, GL_MULTIPLY_KHR); },
         GL_INVALID_ENUM},
        {"BlendFuncSeparatei", [](GLuint last) { gl().BlendFuncSeparatei(last, GL_ONE, GL_ONE, GL_ONE, GL_ONE); },
         GL_INVALID_VALUE},
        {"ColorMaski", [](GLuint last) { gl().ColorMaski(last, 0, 0, 0, 0); }, GL_INVALID_VALUE},
        {"Enablei", [](GLuint last) { gl().Enablei(GL_BLEND, last); }, GL_INVALID_VALUE},
    };
    // Copied before the first row and compared after each one, so a change is reported against the
    // call that made it. The blend factors and equations of all buffers are compared at once.
    const color_state before = c.ctx.color;
    for (const auto& row : rows) {
      row.call(past_last);
      EXPECT_EQ(c.take_error(), row.error) << row.what;
      EXPECT_EQ(std::memcmp(&before.blend, &c.ctx.color.blend, sizeof before.blend), 0) << row.what;
      EXPECT_EQ(c.ctx.color.color_mask, before.color_mask) << row.what;
      EXPECT_EQ(c.ctx.color.blend_enabled, before.blend_enabled) << row.what;
    }
    // OpenGL ES 2 has neither logic operations nor the alpha test, so these two run on the
    // compatibility context only. GL_COPY and GL_ALWAYS are the initial values.
    if (api == gl_api::compat) {
      gl().LogicOp(GL_ONE);
      EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
      gl().AlphaFunc(GL_ONE, 0.5f);
      EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
      EXPECT_EQ(c.ctx.color.logic_op, GL_COPY);
      EXPECT_EQ(c.ctx.color.alpha_func, GL_ALWAYS);
    }
  }
}

// OpenGL ES 1 has neither the constant nor the second-source factors, which the others take.
TEST(blend_state, factors_follow_the_api) {
  const struct {
    GLenum source, destination;
  } rows[] = {
      {GL_SRC1_COLOR, GL_ONE},         {GL_ONE, GL_ONE_MINUS_SRC1_ALPHA},
      {GL_CONSTANT_COLOR, GL_ZERO},    {GL_ONE, GL_ONE_MINUS_CONSTANT_ALPHA},
      {GL_ONE, GL_SRC_ALPHA_SATURATE},
  };
  for (const gl_api api : {gl_api::es1, gl_api::compat}) {
    test_context c(api);
    for (const auto& row : rows) {
      SCOPED_TRACE(testing::Message() << gl_enum_name(row.source) << ", " << gl_enum_name(row.destination));
      // Starts each row from the same factors. A refused row must then show GL_ONE and GL_ZERO,
      // and not what the row before it set.
      gl().BlendFunc(GL_ONE, GL_ZERO);
      gl().BlendFunc(row.source, row.destination);
      const bool refused = api == gl_api::es1;
      EXPECT_EQ(c.take_error(), refused ? GL_INVALID_ENUM : GL_NO_ERROR);
      EXPECT_EQ(c.ctx.color.blend[0].src_rgb, refused ? GL_ONE : row.source);
      EXPECT_EQ(c.ctx.color.blend[0].dst_rgb, refused ? GL_ZERO : row.destination);
    }
  }

  // A saturated destination needs the extended factors outside OpenGL ES 3.
  test_context c(gl_api::compat);
  c.ctx.extensions[gl_extension::ARB_blend_func_extended] = false;
  // Made before the call whose message it is asked for.
  message_log log;
  gl().BlendFunc(GL_ONE, GL_SRC_ALPHA_SATURATE);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glBlendFunc(dfactorRGB = GL_SRC_ALPHA_SATURATE)")) << log.last();
}

// Factors set for all buffers reach every one, and a buffer of its own takes its bit of the second-source mask.
TEST(blend_state, factors_and_masks_reach_the_buffers_they_name) {
  test_context c(gl_api::compat);
  c.ctx.extensions[gl_extension::ARB_draw_buffers_blend] = true;
  c.ctx.extensions[gl_extension::ARB_blend_func_extended] = true;
  // One bit for each draw buffer: with 8 buffers this is (1 << 8) - 1 = 0xFF.
  const uint32_t every_buffer = (1u << c.ctx.consts.max_draw_buffers) - 1;
  const color_state& color = c.ctx.color;
  gl().BlendFunc(GL_SRC1_COLOR, GL_ONE);
  EXPECT_EQ(color.dual_source_blend, every_buffer);
  // Buffer 2 no longer uses a second-source factor, so bit 2 (0b100) leaves the mask while buffer
  // 3 keeps its factor. The flag for separate factors goes up here, and comes down again when
  // BlendFunc sets all buffers alike.
  gl().BlendFunci(2, GL_ONE, GL_ZERO);
  EXPECT_EQ(color.dual_source_blend, every_buffer & ~0b100u);
  EXPECT_TRUE(color.blend_func_per_buffer);
  EXPECT_EQ(color.blend[2].src_rgb, GLenum(GL_ONE));
  EXPECT_EQ(color.blend[3].src_rgb, GLenum(GL_SRC1_COLOR));
  gl().BlendFunc(GL_ONE, GL_ZERO);
  EXPECT_EQ(color.dual_source_blend, 0u);
  EXPECT_FALSE(color.blend_func_per_buffer);

  gl().ColorMaski(1, GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  // Each buffer has 4 bits of the mask, red lowest, so buffer 1 owns bits 4 to 7. Green is bit 5
  // (0x20) and alpha bit 7 (0x80), and turning both off clears 0xA0.
  EXPECT_EQ(color.color_mask, ~0u & ~0xA0u) << "red and blue of buffer 1 only";
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);

  // The driver numbers the operations by their truth tables.
  EXPECT_EQ(logic_op_truth_table(GL_CLEAR), 0u);
  EXPECT_EQ(logic_op_truth_table(GL_AND), 8u);
  EXPECT_EQ(logic_op_truth_table(GL_COPY_INVERTED), 3u);
  EXPECT_EQ(logic_op_truth_table(GL_SET), 15u);
}

TEST(blend_state, the_core_profile_clamps_no_fragment_colours) {
  test_context c(gl_api::core);
  expect_refusals(c, {{"fragment clamping", [] { gl().ClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FIXED_ONLY); },
                       GL_INVALID_ENUM, "glClampColor(GL_CLAMP_FRAGMENT_COLOR)"},
                      {"vertex clamping", [] { gl().ClampColor(GL_CLAMP_VERTEX_COLOR, GL_TRUE); }, GL_INVALID_ENUM,
                       "glClampColor(GL_CLAMP_VERTEX_COLOR)"},
                      {"read clamping", [] { gl().ClampColor(GL_CLAMP_READ_COLOR, GL_TRUE); }, GL_NO_ERROR, nullptr},
                      {"a clamp that is none", [] { gl().ClampColor(GL_CLAMP_READ_COLOR, GL_ONE_MINUS_SRC_ALPHA); },
                       GL_INVALID_ENUM, "glClampColorARB(clamp)"}});
  // Set by the one accepted row; the refused clamp value for the same target must not have
  // replaced it.
  EXPECT_EQ(c.ctx.color.clamp_read_color, GLenum(GL_TRUE));
}

// The equations in place are compared before the checks of the command that sets them.
TEST(blend_state, setting_the_equations_in_place_is_no_error) {
  test_context c(gl_api::compat);
  c.ctx.extensions[gl_extension::KHR_blend_equation_advanced] = true;
  // Without this extension, RGB and alpha equations that differ are refused outright. The rows
  // that succeed below can therefore do so only because they match what is already set.
  c.ctx.extensions[gl_extension::EXT_blend_equation_separate] = false;
  const GLuint past_last = c.ctx.consts.max_draw_buffers;
  // Kept in a named string because the table holds only the pointer from c_str(), which must stay
  // valid while the rows run.
  const std::string past_last_message = "glBlendEquationSeparatei(buffer=" + std::to_string(past_last) + ")";
  gl().BlendEquation(GL_MULTIPLY_KHR);
  ASSERT_EQ(c.ctx.color.advanced_blend_mode, BLEND_MULTIPLY);
  // The index is checked before the comparison, so a buffer past the last is refused even with the
  // equations in place. For all buffers, the missing extension is reported before the advanced
  // equation is looked at. For one buffer, the equation is checked, and the message names the
  // alpha argument.
  expect_refusals(
      c,
      {
          {"all buffers", [] { gl().BlendEquationSeparate(GL_MULTIPLY_KHR, GL_MULTIPLY_KHR); }, GL_NO_ERROR, nullptr},
          {"one buffer", [] { gl().BlendEquationSeparatei(0, GL_MULTIPLY_KHR, GL_MULTIPLY_KHR); }, GL_NO_ERROR,
           nullptr},
          {"a buffer past the last", [&] { gl().BlendEquationSeparatei(past_last, GL_MULTIPLY_KHR, GL_MULTIPLY_KHR); },
           GL_INVALID_VALUE, past_last_message.c_str()},
          {"an advanced equation for RGB", [] { gl().BlendEquationSeparate(GL_MULTIPLY_KHR, GL_FUNC_ADD); },
           GL_INVALID_OPERATION, "glBlendEquationSeparateEXT not supported by driver"},
          {"an advanced equation for one buffer", [] { gl().BlendEquationSeparatei(0, GL_FUNC_ADD, GL_SCREEN_KHR); },
           GL_INVALID_ENUM, "glBlendEquationSeparatei(modeA)"},
      });
  EXPECT_EQ(c.ctx.color.advanced_blend_mode, BLEND_MULTIPLY);
  c.ctx.extensions[gl_extension::EXT_blend_equation_separate] = true;
  // With the extension back, a pair of plain equations is accepted, and it must also end the
  // advanced mode, which would otherwise remain in force beside them.
  gl().BlendEquationSeparate(GL_FUNC_ADD, GL_MIN);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(c.ctx.color.advanced_blend_mode, BLEND_NONE);
}

// An unknown comparison is an error, but depth values out of range are not: -1 and 2 are stored as
// 0 and 1, and a clear value of 3 as 1.
TEST(depth_state, refused_calls_change_nothing_and_ranges_are_clamped) {
  test_context c(gl_api::es2);
  gl().DepthFunc(GL_ONE);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  GLint func = 0;
  gl().GetIntegerv(GL_DEPTH_FUNC, &func);
  EXPECT_EQ(func, GL_LESS);
  gl().DepthRangef(-1.0f, 2.0f);
  gl().ClearDepthf(3.0f);
  GLfloat range[2] = {}, clear = 0;
  gl().GetFloatv(GL_DEPTH_RANGE, range);
  gl().GetFloatv(GL_DEPTH_CLEAR_VALUE, &clear);
  EXPECT_EQ(range[0], 0.0f);
  EXPECT_EQ(range[1], 1.0f);
  EXPECT_EQ(clear, 1.0f);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST(evaluators, maps_are_read_back_within_the_size_given) {
  test_context c(gl_api::compat);
  const GLfloat points[3][4] = {{0, 0, 0, 1}, {1, 2, 3, 1}, {4, 5, 6, 1}};
  gl().Map1f(GL_MAP1_VERTEX_4, 0, 1, 4, 3, &points[0][0]);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // The map has 3 points of 4 floats, so 12 values. The 13th element is there to catch a write
  // past the end.
  GLfloat coefficients[13];
  std::ranges::fill(coefficients, -1.0f);
  // 11 floats are 44 bytes where the answer needs 48. The query must refuse as a whole and not
  // fill what fits, so even the first element stays at -1.
  gl().GetnMapfvARB(GL_MAP1_VERTEX_4, GL_COEFF, 11 * sizeof(GLfloat), coefficients);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(coefficients[0], -1.0f);
  gl().GetnMapfvARB(GL_MAP1_VERTEX_4, GL_COEFF, 12 * sizeof(GLfloat), coefficients);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // Element 5 is the second component of the second point, since 5 = 1 * 4 + 1.
  EXPECT_EQ(coefficients[5], 2.0f);
  EXPECT_EQ(coefficients[12], -1.0f);
  GLint order = 0;
  gl().GetMapiv(GL_MAP1_VERTEX_4, GL_ORDER, &order);
  EXPECT_EQ(order, 3);

  // The three refused maps have in turn an order of 0, a domain of no length (1 to 1) and a stride
  // of 3 for points of 4 floats. The map of order 3 has to survive them all.
  gl().Map1f(GL_MAP1_VERTEX_4, 0, 1, 4, 0, &points[0][0]);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().Map1f(GL_MAP1_VERTEX_4, 1, 1, 4, 2, &points[0][0]);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().Map1f(GL_MAP1_VERTEX_4, 0, 1, 3, 2, &points[0][0]);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << "a stride below the size of a point";
  gl().GetMapiv(GL_MAP1_VERTEX_4, GL_ORDER, &order);
  EXPECT_EQ(order, 3);

  // Returns instead of skipping, since the checks above have already run and their result should
  // count.
  if (!allocations_are_watched) return;
  {
    const scoped_failing_allocations failing;
    // If this map took effect, the order would become 2 and element 5 would become 5, from the
    // point {4, 5, 6, 1}. Finding 3 and 2 afterwards shows that the old control points are given
    // up only once the new ones are stored.
    gl().Map1f(GL_MAP1_VERTEX_4, 0, 1, 4, 2, &points[1][0]);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY) << "control points that cannot be stored";
  gl().GetMapiv(GL_MAP1_VERTEX_4, GL_ORDER, &order);
  EXPECT_EQ(order, 3);
  gl().GetMapfv(GL_MAP1_VERTEX_4, GL_COEFF, coefficients);
  EXPECT_EQ(coefficients[5], 2.0f);
}

// Each check names the argument it refuses, and two-dimensional maps check both domains before either order.
TEST(evaluators, refused_maps_name_the_argument) {
  test_context c(gl_api::compat);
  const GLfloat points[4 * 4 * 4] = {};
  // The fourth row is wrong twice, with a u order of 0 and a v domain from 1 to 1, and must report
  // the domain. Missing points are an error for a one-dimensional map, but the last row shows that
  // a two-dimensional one accepts them and still takes the orders.
  expect_refusals(
      c,
      {
          {"1-D order", [&] { gl().Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 31, points); }, GL_INVALID_VALUE, "glMap1(order)"},
          {"1-D stride", [&] { gl().Map1f(GL_MAP1_VERTEX_3, 0, 1, 2, 4, points); }, GL_INVALID_VALUE, "glMap1(stride)"},
          {"1-D points", [&] { gl().Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, nullptr); }, GL_INVALID_VALUE,
           "glMap1(points)"},
          {"both domains and orders", [&] { gl().Map2f(GL_MAP2_VERTEX_3, 0, 1, 3, 0, 1, 1, 6, 2, points); },
           GL_INVALID_VALUE, "glMap2(v1,v2)"},
          {"u order", [&] { gl().Map2f(GL_MAP2_VERTEX_3, 0, 1, 3, 31, 0, 1, 6, 2, points); }, GL_INVALID_VALUE,
           "glMap2(uorder)"},
          {"v order", [&] { gl().Map2f(GL_MAP2_VERTEX_3, 0, 1, 3, 2, 0, 1, 6, 0, points); }, GL_INVALID_VALUE,
           "glMap2(vorder)"},
          {"u stride", [&] { gl().Map2f(GL_MAP2_VERTEX_3, 0, 1, 2, 2, 0, 1, 6, 2, points); }, GL_INVALID_VALUE,
           "glMap2(ustride)"},
          {"v stride", [&] { gl().Map2d(GL_MAP2_VERTEX_3, 0, 1, 6, 2, 0, 1, 2, 2, nullptr); }, GL_INVALID_VALUE,
           "glMap2(vstride)"},
          {"2-D target", [&] { gl().Map2f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, 0, 1, 6, 2, points); }, GL_INVALID_ENUM,
           "glMap2(target)"},
          {"no points", [&] { gl().Map2f(GL_MAP2_VERTEX_3, 0, 1, 3, 2, 0, 1, 6, 2, nullptr); }, GL_NO_ERROR, nullptr},
      });
  GLint orders[2] = {}, coefficient = -1;
  gl().GetMapiv(GL_MAP2_VERTEX_3, GL_ORDER, orders);
  // The last accepted call set the orders to 2 and 2 without any points, so this query succeeds in
  // its property but has nothing to write.
  gl().GetMapiv(GL_MAP2_VERTEX_3, GL_COEFF, &coefficient);
  EXPECT_EQ(orders[0], 2);
  EXPECT_EQ(orders[1], 2);
  EXPECT_EQ(coefficient, -1) << "a map without control points has no coefficients to give";
}

TEST(feedback, an_overflowing_buffer_returns_minus_one) {
  test_context c(gl_api::compat);
  // Each PassThrough takes two values, the token and its number, so the buffer is full after two
  // calls and the third overflows it. The values that fitted stay as token, 1, token, 2.
  GLfloat buffer[4];
  gl().FeedbackBuffer(4, GL_3D, buffer);
  gl().RenderMode(GL_FEEDBACK);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  gl().PassThrough(1);
  gl().PassThrough(2);
  gl().PassThrough(3);
  EXPECT_EQ(gl().RenderMode(GL_RENDER), -1);
  EXPECT_EQ(buffer[0], GLfloat(GL_PASS_THROUGH_TOKEN));
  EXPECT_EQ(buffer[3], 2.0f);

  // The buffer stays in place after leaving the mode, so feedback can start again without setting
  // it anew. Writing also starts again at the front: the 5 lands in element 1 and the count is 2,
  // with no trace of the overflow.
  gl().RenderMode(GL_FEEDBACK);
  gl().FeedbackBuffer(4, GL_3D, buffer);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "the buffer may not change while it is in use";
  gl().PassThrough(5);
  EXPECT_EQ(gl().RenderMode(GL_RENDER), 2);
  EXPECT_EQ(buffer[1], 5.0f);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Name 0 stands for the window-system framebuffer of the call's own target, which may be another drawable.
TEST(buffer_selection, the_read_buffer_of_name_zero_is_that_of_the_read_drawable) {
  test_context c(gl_api::compat);
  const ref<gl_framebuffer> read = make_test_window(8, 8);
  // Draws to the context's own window and reads from the other one. Were both the same, the test
  // could not tell which of them the call had changed.
  ASSERT_TRUE(make_current(&c.ctx, c.window.get(), read.get()));
  gl().FramebufferReadBufferEXT(0, GL_FRONT);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(read->color_read_buffer, GL_FRONT);
  EXPECT_EQ(c.window->color_read_buffer, GL_BACK);
  // As the later declaration, read is released before c. Going back to the context's own window
  // first means the context is no longer reading from it by then.
  make_current(&c.ctx, c.window.get(), c.window.get());
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A bitmap moves the raster position whenever it is valid, in every render mode, and never when it is not.
TEST(pixel_rectangles, a_bitmap_moves_a_valid_raster_position_in_every_mode) {
  test_context c(gl_api::compat);
  // A reference, so each check below sees the present position without asking for it again.
  const vec4f& raster = c.ctx.current.raster.position;
  gl().WindowPos2f(1, 2);
  // An empty bitmap with no data still moves the position by its x argument of 5, from 1 to 6.
  // This is the usual way to shift the raster position without drawing.
  gl().Bitmap(0, 0, 0, 0, 5, 0, nullptr);
  EXPECT_EQ(raster[0], 6.0f);

  GLuint names[4];
  gl().SelectBuffer(4, names);
  gl().RenderMode(GL_SELECT);
  const GLubyte bits[4] = {0xff};
  // Moves by 2 and 3, from (6, 2) to (8, 5), although selection mode draws no pixels. The bitmap
  // also scores no hit, so leaving the mode returns 0.
  gl().Bitmap(1, 1, 0, 0, 2, 3, bits);
  EXPECT_EQ(gl().RenderMode(GL_RENDER), 0);
  EXPECT_EQ(raster[0], 8.0f);
  EXPECT_EQ(raster[1], 5.0f);

  // Cleared directly, so the position itself keeps its value and any movement would show. Drawing
  // at an invalid position does nothing and is no error.
  c.ctx.current.raster.valid = false;
  gl().Bitmap(1, 1, 0, 0, 2, 3, bits);
  EXPECT_EQ(raster[0], 8.0f);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Feedback reports each rectangle by its token and the raster position, whatever its size.
TEST(pixel_rectangles, feedback_reports_the_token_and_the_raster_position) {
  test_context c(gl_api::compat);
  GLfloat values[16] = {};
  gl().FeedbackBuffer(16, GL_3D, values);
  gl().RenderMode(GL_FEEDBACK);
  gl().WindowPos3f(3, 4, 0.5f);
  const GLubyte pixel[4] = {};
  gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  gl().Bitmap(0, 0, 0, 0, 1, 0, nullptr);
  // With GL_3D each report is the token and x, y, z, so two commands give 2 * 4 = 8 values. The
  // count is asserted because the comparison below reads that many.
  ASSERT_EQ(gl().RenderMode(GL_RENDER), 8);
  // Both reports show x = 3: DrawPixels does not move the raster position, and the bitmap reports
  // it before adding its own move of 1.
  const GLfloat expected[8] = {GLfloat(GL_DRAW_PIXEL_TOKEN), 3, 4, 0.5f, GLfloat(GL_BITMAP_TOKEN), 3, 4, 0.5f};
  EXPECT_TRUE(std::equal(expected, expected + 8, values));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(pixel_rectangles, refusals_name_what_they_refuse) {
  test_context c(gl_api::compat);
  // With this extension off, the combined depth and stencil copy is no valid type, which the copy
  // row relies on.
  c.ctx.extensions[gl_extension::NV_copy_depth_to_color] = false;
  const GLubyte pixel[4] = {};
  // The integer row is wrong in two ways, as GL_BITMAP does not go with GL_RED_INTEGER either. The
  // integer format must be reported first, with GL_INVALID_OPERATION and not the GL_INVALID_ENUM
  // of a bad pair.
  expect_refusals(c, {{"negative width", [&] { gl().DrawPixels(-1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel); },
                       GL_INVALID_VALUE, "glDrawPixels(width or height < 0)"},
                      {"integer format first", [&] { gl().DrawPixels(1, 1, GL_RED_INTEGER, GL_BITMAP, pixel); },
                       GL_INVALID_OPERATION, "glDrawPixels(integer format)"},
                      {"bad type", [&] { gl().DrawPixels(1, 1, GL_RGBA, GL_RGBA, pixel); }, GL_INVALID_ENUM,
                       "glDrawPixels(invalid format GL_RGBA and/or type GL_RGBA)"},
                      {"copy type", [] { gl().CopyPixels(0, 0, 1, 1, GL_DEPTH_STENCIL_TO_RGBA_NV); }, GL_INVALID_ENUM,
                       "glCopyPixels(type=GL_DEPTH_STENCIL_TO_RGBA_NV)"},
                      {"negative bitmap", [&] { gl().Bitmap(1, -1, 0, 0, 0, 0, pixel); }, GL_INVALID_VALUE,
                       "glBitmap(width or height < 0)"}});
}

}  // namespace
}  // namespace brelind
