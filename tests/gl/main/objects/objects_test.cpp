// Queries, conditional rendering, syncs, semaphores, memory objects, renderbuffers, attachments, barriers and
// pixel-store booleans: what a bad call or a failing driver reports, and that a deleted object lives while it is still
// in use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "compiler/program/shader_program.h"
#include "gl/main/objects/query_commands.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/state/multisample_commands.h"
#include "gl/main/textures/sampler_object_commands.h"
#include "gl/records/objects/query.h"
#include "gl/records/state/multisample.h"
#include "gl/state_tracker/context_lost.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"
#include "support/main/hang_watchdog.h"

namespace brelind {
namespace {

// An empty begin and end is enough to make a query usable as a condition. The context holds on to
// the object itself, so glDeleteQueries takes the name away at once while the object stays
// readable until glEndConditionalRender lets it go.
TEST(conditional_render, keeps_its_query_alive_after_the_name_is_deleted) {
  test_context c(gl_api::core);
  GLuint query;
  gl().GenQueries(1, &query);
  gl().BeginQuery(GL_SAMPLES_PASSED, query);
  gl().EndQuery(GL_SAMPLES_PASSED);
  gl().BeginConditionalRender(query, GL_QUERY_WAIT);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);

  // The refusal must come before the query is put in its slot, so the occlusion slot is checked to
  // be empty as well.
  gl().BeginQuery(GL_SAMPLES_PASSED, query);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "a query may not begin while it is the condition";
  EXPECT_FALSE(c.ctx.query.occlusion);

  gl().DeleteQueries(1, &query);
  EXPECT_FALSE(gl().IsQuery(query));
  ASSERT_TRUE(c.ctx.query.condition);
  // The object keeps its old number after the name has gone.
  EXPECT_EQ(c.ctx.query.condition->id, query);
  gl().EndConditionalRender();
  EXPECT_FALSE(c.ctx.query.condition);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Refusals come in the order of the checks, and a query name counts once it has been begun.
TEST(conditional_render, refusals_name_what_is_wrong_in_order) {
  test_context c(gl_api::core);
  GLuint samples, elapsed, active, generated;
  for (GLuint* name : {&samples, &elapsed, &active, &generated}) gl().GenQueries(1, name);
  // Brings the names to different stages: samples and elapsed are begun and ended, active is left
  // running below, and generated stays a bare name. Each stage meets a different refusal.
  for (const auto [query, target] : {std::pair{samples, GL_SAMPLES_PASSED}, {elapsed, GL_TIME_ELAPSED}}) {
    gl().BeginQuery(target, query);
    gl().EndQuery(target);
  }
  gl().BeginQuery(GL_ANY_SAMPLES_PASSED, active);
  const std::string never_begun = "glBeginConditionalRender(bad queryId=" + std::to_string(generated) + ")";
  // The rows share the context, so their order matters. The accepted begin near the end is what
  // makes the last row a second begin.
  expect_refusals(
      c, {
             {"no query", [] { gl().BeginConditionalRender(0, GL_QUERY_WAIT); }, GL_INVALID_VALUE,
              "glBeginConditionalRender(bad queryId=0)"},
             {"a name never begun", [&] { gl().BeginConditionalRender(generated, GL_QUERY_WAIT); }, GL_INVALID_VALUE,
              never_begun.c_str()},
             {"a mode that is none", [&] { gl().BeginConditionalRender(samples, GL_QUERY_RESULT); }, GL_INVALID_ENUM,
              "glBeginConditionalRender(mode=GL_QUERY_RESULT)"},
             {"a query that counts no samples", [&] { gl().BeginConditionalRender(elapsed, GL_QUERY_WAIT); },
              GL_INVALID_OPERATION, "glBeginConditionalRender()"},
             {"a query still counting", [&] { gl().BeginConditionalRender(active, GL_QUERY_NO_WAIT); },
              GL_INVALID_OPERATION, "glBeginConditionalRender()"},
             {"an end without a begin", [] { gl().EndConditionalRender(); }, GL_INVALID_OPERATION,
              "glEndConditionalRender()"},
             {"a begin", [&] { gl().BeginConditionalRender(samples, GL_QUERY_BY_REGION_WAIT_INVERTED); }, GL_NO_ERROR,
              nullptr},
             {"a second begin", [&] { gl().BeginConditionalRender(samples, GL_QUERY_WAIT); }, GL_INVALID_OPERATION,
              "glBeginConditionalRender()"},
         });
  // The refused second begin asked for GL_QUERY_WAIT; the stored mode is still that of the
  // accepted one.
  EXPECT_EQ(c.ctx.query.condition_mode, GL_QUERY_BY_REGION_WAIT_INVERTED);
  gl().EndConditionalRender();
  gl().EndQuery(GL_ANY_SAMPLES_PASSED);
}

// The unchecked command stores whatever mode it is given; the CPU-side test then reports it and lets drawing go on.
TEST(conditional_render, a_stored_mode_out_of_range_is_reported_and_lets_drawing_proceed) {
  // A context without error checks, since that is where a mode out of range can be stored.
  test_context c({.api = gl_api::core, .no_error = true});
  GLuint query;
  gl().GenQueries(1, &query);
  gl().BeginQuery(GL_SAMPLES_PASSED, query);
  gl().EndQuery(GL_SAMPLES_PASSED);
  gl().BeginConditionalRender(query, GL_QUERY_WAIT);
  // The query was ended without a draw, so its count is 0 and the normal answer is to skip
  // drawing.
  EXPECT_FALSE(check_conditional_render(c.ctx)) << "nothing passed";
  // One past the last of the conditional render modes. It is written straight into the state, with
  // the same zero-count query still in place, so the true answer below cannot come from the query.
  c.ctx.query.condition_mode = GL_QUERY_BY_REGION_NO_WAIT_INVERTED + 1;
  // The capture covers the one call; GetCapturedStderr ends it and hands over the text.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(check_conditional_render(c.ctx));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Bad cond render mode "), std::string::npos);
  gl().EndConditionalRender();
}

// glCreateQueries takes its own list of targets, whether or not the context offers them, and no statistics.
TEST(queries, create_takes_its_listed_targets_only) {
  const struct {
    gl_api api;
    GLenum target;
    bool made;
  } rows[] = {
      {gl_api::core, GL_TIME_ELAPSED, true},
      {gl_api::core, GL_TRANSFORM_FEEDBACK_OVERFLOW, true},
      {gl_api::core, GL_TIMESTAMP, true},
      {gl_api::core, GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW, true},  // listed, though not offered below
      {gl_api::core, GL_VERTICES_SUBMITTED_ARB, false},
      {gl_api::core, GL_PRIMITIVES_SUBMITTED_ARB, false},
      {gl_api::core, GL_CLIPPING_INPUT_PRIMITIVES_ARB, false},
      {gl_api::core, GL_COMPUTE_SHADER_INVOCATIONS_ARB, false},
      {gl_api::core, GL_TEXTURE_2D, false},
  };
  // A new context for each row, so that neither an error nor a query carries over.
  for (const auto& row : rows) {
    SCOPED_TRACE(gl_enum_name(row.target));
    test_context c(row.api);
    // Switched off to show that the list decides and not the extension: both overflow targets are
    // still made.
    c.ctx.extensions[gl_extension::ARB_transform_feedback_overflow_query] = false;
    GLuint query = 0;
    // The name starts at 0, so a refused call is also seen to have handed out nothing.
    gl().CreateQueries(row.target, 1, &query);
    EXPECT_EQ(c.take_error(), row.made ? GL_NO_ERROR : GL_INVALID_ENUM);
    EXPECT_EQ(query != 0, row.made);
    // glCreateQueries makes the object together with the name. A name from glGenQueries becomes a
    // query when it is first begun or stamped.
    if (row.made) EXPECT_TRUE(gl().IsQuery(query));
  }
}

// glQueryCounter fixes the target of the name it is given. It may create the object, takes
// GL_TIMESTAMP alone, and refuses a query that already has another target.
TEST(queries, counters_make_their_query_and_refuse_other_targets) {
  for (const gl_api api : {gl_api::core, gl_api::es2}) {
    test_context c(api);
    message_log log;
    // The name 41 comes from no glGenQueries call; the command makes the query by itself in both
    // APIs.
    gl().QueryCounter(41, GL_TIMESTAMP);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << "a name never generated";
    EXPECT_TRUE(gl().IsQuery(41));
    GLuint64 result = 7;
    gl().GetQueryObjectui64v(41, GL_QUERY_RESULT, &result);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    gl().QueryCounter(0, GL_TIMESTAMP);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    EXPECT_TRUE(log.took("glQueryCounter(id==0)")) << log.last();
    // The query exists and is valid here, so the target alone is at fault, which is reported as an
    // enum and not as a wrong operation.
    gl().QueryCounter(41, GL_TIME_ELAPSED);
    EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
    EXPECT_TRUE(log.took("glQueryCounter(target)")) << log.last();
  }
  // A separate core context for the case of a query that already belongs to another target.
  test_context c(gl_api::core);
  message_log log;
  GLuint queries[2];
  gl().GenQueries(2, queries);
  // Beginning the query ties it to GL_SAMPLES_PASSED, and that rules out a timestamp while it is
  // still running. The second name was only generated and has no target yet, so the same call
  // succeeds on it.
  gl().BeginQuery(GL_SAMPLES_PASSED, queries[0]);
  gl().QueryCounter(queries[0], GL_TIMESTAMP);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glQueryCounter(id has an invalid target)")) << log.last();
  gl().EndQuery(GL_SAMPLES_PASSED);
  gl().QueryCounter(queries[1], GL_TIMESTAMP);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The clock is the screen's where it has one, else the driver context's, else none; glGet of GL_TIMESTAMP reads
// the same clock.
TEST(queries, the_gpu_clock_comes_from_the_screen_before_the_context) {
  test_context c(gl_api::core);
  // Both hooks are kept so that they can go back before the context is torn down.
  const auto screen_clock = c.screen.get_timestamp;
  const auto context_clock = c.pipe.get_timestamp;
  // Starts from -1, which none of the clocks returns, so an unanswered query would show.
  const auto queried = [] {
    GLint64 value = -1;
    gl().GetInteger64v(GL_TIMESTAMP, &value);
    return value;
  };
  // The two clocks give different values. Taking them away one by one then shows the order: 1234
  // from the screen, 99 from the context, and 0 when neither is left.
  c.screen.get_timestamp = [](pipe_screen*) -> uint64_t { return 1234; };
  c.pipe.get_timestamp = [](pipe_context*) -> uint64_t { return 99; };
  EXPECT_EQ(get_gpu_timestamp(c.ctx), 1234u);
  EXPECT_EQ(queried(), 1234);
  c.screen.get_timestamp = nullptr;
  EXPECT_EQ(get_gpu_timestamp(c.ctx), 99u);
  EXPECT_EQ(queried(), 99);
  c.pipe.get_timestamp = nullptr;
  EXPECT_EQ(get_gpu_timestamp(c.ctx), 0u);
  EXPECT_EQ(queried(), 0);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  c.screen.get_timestamp = screen_clock;
  c.pipe.get_timestamp = context_clock;
}

// Covers both spellings of the messages and the state that is still answered without timer
// queries.
TEST(queries, state_queries_name_what_they_refuse) {
  {
    // The block ends this context before the core one is made.
    test_context c(gl_api::es2);
    // Without the extension the counter bits are refused in OpenGL ES, while the current query of
    // the same target can still be asked for.
    c.ctx.extensions[gl_extension::EXT_disjoint_timer_query] = false;
    message_log log;
    GLint value = -1;
    gl().GetQueryiv(GL_ANY_SAMPLES_PASSED, GL_QUERY_COUNTER_BITS, &value);
    EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
    EXPECT_TRUE(log.took("glGetQueryivEXT(GL_QUERY_COUNTER_BITS)")) << log.last();
    gl().GetQueryiv(GL_ANY_SAMPLES_PASSED, GL_CURRENT_QUERY, &value);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_EQ(value, 0);
    GLuint query;
    gl().GenQueries(1, &query);
    // Begun and ended so that the object exists. The refusal below is then due to the parameter
    // and not to an unknown query.
    gl().BeginQuery(GL_ANY_SAMPLES_PASSED, query);
    gl().EndQuery(GL_ANY_SAMPLES_PASSED);
    GLuint target = 0;
    gl().GetQueryObjectuiv(query, GL_QUERY_TARGET, &target);
    EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
    EXPECT_TRUE(log.took("glGetQueryObjectuiv(GL_QUERY_TARGET)")) << log.last();
  }
  test_context c(gl_api::core);
  message_log log;
  GLint bits = -1;
  // The driver may lack timer queries, in which case the 64 bits are not checked. With them,
  // GL_TIMESTAMP has a counter but no current query, since a timestamp is not begun.
  const bool timestamps = c.ctx.has(gl_extension::ARB_timer_query);
  gl().GetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  if (timestamps) {
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_EQ(bits, 64);
    GLint current = -1;
    gl().GetQueryiv(GL_TIMESTAMP, GL_CURRENT_QUERY, &current);
    EXPECT_EQ(current, 0);
  }
  // With both extensions off the target is refused as such, before its parameter counts.
  c.ctx.extensions[gl_extension::ARB_timer_query] = false;
  c.ctx.extensions[gl_extension::EXT_disjoint_timer_query] = false;
  gl().GetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glGetQueryARB(target)")) << log.last();
}

// A result written to a buffer is refused for want of the extension, then for its place in the buffer (a value that
// starts before the buffer but would end past it is out of bounds), and only then for its parameter.
TEST(queries, buffer_results_check_the_buffer_before_the_parameter) {
  test_context c(gl_api::core);
  ASSERT_TRUE(c.ctx.has(gl_extension::ARB_query_buffer_object));
  GLuint query, buffers[2];
  gl().GenQueries(1, &query);
  gl().BeginQuery(GL_SAMPLES_PASSED, query);
  gl().EndQuery(GL_SAMPLES_PASSED);
  gl().CreateBuffers(2, buffers);
  // The names tell the sizes in bytes. The two-byte buffer is smaller than any result, which makes
  // an offset of -1 end past it.
  const GLuint eight = buffers[0], two = buffers[1];
  gl().NamedBufferData(eight, 8, nullptr, GL_STATIC_DRAW);
  gl().NamedBufferData(two, 2, nullptr, GL_STATIC_DRAW);
  const GLenum bad_pname = GL_QUERY_COUNTER_BITS;
  // The end is offset plus result size. 4 + 4 = 8 fits, while 4 + 8 = 12 does not. At -4 the end
  // is 0, which passes the bounds and is then refused as negative; at -1 in the two-byte buffer
  // the end is 3, so the bounds refuse it first. A bad parameter is named when the offset is 0,
  // but at 8 the bounds answer before it.
  expect_refusals(
      c,
      {
          {"the last four bytes", [&] { gl().GetQueryBufferObjectiv(query, eight, GL_QUERY_RESULT, 4); }, GL_NO_ERROR},
          {"eight bytes from the middle", [&] { gl().GetQueryBufferObjecti64v(query, eight, GL_QUERY_RESULT, 4); },
           GL_INVALID_OPERATION, "glGetQueryBufferObjecti64v(out of bounds)"},
          {"before the start", [&] { gl().GetQueryBufferObjectiv(query, eight, GL_QUERY_RESULT, -4); },
           GL_INVALID_VALUE, "glGetQueryBufferObjectiv(offset is negative)"},
          {"before the start and past the end", [&] { gl().GetQueryBufferObjectuiv(query, two, GL_QUERY_RESULT, -1); },
           GL_INVALID_OPERATION, "glGetQueryBufferObjectuiv(out of bounds)"},
          {"a bad parameter past the end", [&] { gl().GetQueryBufferObjectiv(query, eight, bad_pname, 8); },
           GL_INVALID_OPERATION, "glGetQueryBufferObjectiv(out of bounds)"},
          {"a bad parameter in range", [&] { gl().GetQueryBufferObjectiv(query, eight, bad_pname, 0); },
           GL_INVALID_ENUM, "glGetQueryBufferObjectiv(pname=GL_QUERY_COUNTER_BITS)"},
      });
  message_log log;
  // The same bad parameter as in the last row above, now answered by the missing extension.
  c.ctx.extensions[gl_extension::ARB_query_buffer_object] = false;
  gl().GetQueryBufferObjectiv(query, eight, bad_pname, 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glGetQueryBufferObjectiv(not supported)")) << log.last();
}

// However the driver counts samples, no count is mistaken for the single-sample one.
TEST(renderbuffers, sample_counts_and_names_are_checked) {
  test_context c(gl_api::compat);
  GLuint renderbuffer;
  gl().GenRenderbuffers(1, &renderbuffer);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // Gives the renderbuffer a known size first, so that the refusals can be shown to leave it
  // alone.
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // The error may differ between a count that is too large and a negative one, so the check is
  // only that there is one. The size asked for, 8 by 8, differs from the stored 4 by 4 and would
  // show if a refused call had taken effect.
  for (GLsizei samples : {1000, INT_MAX, -1}) {
    gl().RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, 8, 8);
    EXPECT_NE(c.take_error(), GL_NO_ERROR) << samples << " samples";
  }
  gl().RenderbufferStorageMultisample(GL_RENDERBUFFER, 0, GL_RGBA8, -1, 8);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  // Still 4 wide and single-sampled: neither the sample counts nor the width of -1 changed the
  // storage.
  GLint width = 0, samples = -1;
  gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(samples, 0);

  // The commands that take a name create the object for an unknown one where they may, but 0 names
  // no renderbuffer and must not become one.
  gl().NamedRenderbufferStorageEXT(0, GL_RGBA8, 4, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().NamedRenderbufferStorageMultisampleEXT(0, 0, GL_RGBA8, 4, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_FALSE(gl().IsRenderbuffer(0));
}

// The layer query has to know which targets are layered. One target left out of that list would
// answer something other than the 3 that was attached.
TEST(framebuffer_attachments, the_layer_of_every_layered_texture_is_answered) {
  test_context c(gl_api::core);
  const struct {
    GLenum target;
    GLint layers;
  } rows[] = {
      {GL_TEXTURE_1D_ARRAY, 4},
      {GL_TEXTURE_2D_ARRAY, 4},
      {GL_TEXTURE_CUBE_MAP_ARRAY, 12},
      {GL_TEXTURE_3D, 4},
  };
  GLuint framebuffer;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // A cube map array counts faces as layers, so its depth must be a multiple of six: 12 is two
  // cubes, and layer 3 is a face of the first.
  for (const auto& row : rows) {
    GLuint texture;
    gl().CreateTextures(row.target, 1, &texture);
    // A one-dimensional array has its layers where a two-dimensional texture has its height, so
    // its storage goes through the 2D command.
    if (row.target == GL_TEXTURE_1D_ARRAY)
      gl().TextureStorage2D(texture, 1, GL_RGBA8, 4, row.layers);
    else
      gl().TextureStorage3D(texture, 1, GL_RGBA8, 4, 4, row.layers);
    // Replaces the attachment of the row before; the framebuffer is the same throughout.
    gl().FramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, 3);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << gl_enum_name(row.target);
    // The -1 would survive a query that was refused or that wrote nothing.
    GLint layer = -1;
    gl().GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                             GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER, &layer);
    EXPECT_EQ(layer, 3) << gl_enum_name(row.target);
  }
}

// An internal format, and the format and type of pixels that go to or from it.
struct format_and_type {
  GLenum internal_format, format, type;
};

// The preferred format and type for reading must form a pair. A 565 buffer answers with the packed
// 16-bit type and therefore with GL_RGB; an RGBA8 buffer answers with GL_RGBA and bytes.
TEST(framebuffer_reads, the_implementation_format_agrees_with_its_type) {
  test_context c(gl_api::es2);
  const format_and_type rows[] = {
      {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
  };
  for (const auto& row : rows) {
    GLuint renderbuffer, framebuffer;
    gl().GenRenderbuffers(1, &renderbuffer);
    gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    gl().RenderbufferStorage(GL_RENDERBUFFER, row.internal_format, 4, 4);
    gl().GenFramebuffers(1, &framebuffer);
    gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The answers depend on the colour buffer of the bound framebuffer, so this has to come before
    // the two queries.
    gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    GLint format = 0, type = 0;
    gl().GetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    gl().GetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_EQ(GLenum(format), row.format) << gl_enum_name(row.internal_format);
    EXPECT_EQ(GLenum(type), row.type) << gl_enum_name(row.internal_format);
  }
}

// ES 3 transfers take every pair of the ES format table, integer, packed float and depth-stencil ones included.
TEST(es_transfers, take_every_pair_of_the_es_table) {
  test_context c(gl_api::es2);
  const format_and_type rows[] = {
      {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
      {GL_RG8I, GL_RG_INTEGER, GL_BYTE},
      {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
      {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV},
      {GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV},
      {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV},
      {GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE},
  };
  // One mutable texture serves all rows: each glTexImage2D defines its level 0 anew.
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  for (const auto& row : rows) {
    // No pixels are given, so what is judged is the combination of internal format, format and
    // type.
    gl().TexImage2D(GL_TEXTURE_2D, 0, row.internal_format, 2, 2, 0, row.format, row.type, nullptr);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << gl_enum_name(row.internal_format);
  }
  // The three enums are valid in themselves, but an integer texture needs GL_RGBA_INTEGER. The
  // mismatch is therefore an invalid operation and not an invalid enum.
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 2, 2, 0, GL_RGBA, GL_UNSIGNED_INT, nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
}

// Runs the refusals with a live fence first, then with a deleted one, and at last with no memory
// for a new one.
TEST(syncs, bad_calls_are_refused) {
  test_context c(gl_api::core);
  EXPECT_EQ(gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 1), nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_EQ(gl().FenceSync(GL_TEXTURE_2D, 0), nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);

  GLsync sync = gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  ASSERT_TRUE(sync);
  // Unknown flag bits are refused with GL_WAIT_FAILED and an error. GL_SYNC_FLUSH_COMMANDS_BIT is
  // the one that the call accepts below.
  EXPECT_EQ(gl().ClientWaitSync(sync, 0x80, 0), GLenum(GL_WAIT_FAILED));
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().WaitSync(sync, 0, 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << "the timeout must be GL_TIMEOUT_IGNORED";
  gl().WaitSync(sync, 0, GL_TIMEOUT_IGNORED);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // The driver may have finished before the wait or during it, so both good answers pass. The
  // timeout is the longest that the type holds.
  const GLenum status = gl().ClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, UINT64_MAX);
  EXPECT_TRUE(status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED) << status;

  // A buffer size of 0 or less writes no value; the length is written for a known name alone.
  const struct {
    GLenum pname;
    GLsizei count;
    GLenum error;
    GLsizei length;
    GLint value;
  } queries[] = {{GL_SYNC_STATUS, 1, GL_NO_ERROR, 1, GL_SIGNALED},
                 {GL_OBJECT_TYPE, 0, GL_NO_ERROR, 1, -1},
                 {GL_SYNC_CONDITION, -1, GL_INVALID_VALUE, 1, -1},
                 {GL_TEXTURE_2D, 1, GL_INVALID_ENUM, -1, -1}};
  for (const auto& q : queries) {
    SCOPED_TRACE(gl_enum_name(q.pname));
    GLsizei length = -1;
    GLint value = -1;
    gl().GetSynciv(sync, q.pname, q.count, &length, &value);
    EXPECT_EQ(c.take_error(), q.error);
    EXPECT_EQ(length, q.length);
    EXPECT_EQ(value, q.value);
  }
  gl().DeleteSync(sync);
  EXPECT_FALSE(gl().IsSync(sync));
  // The handle is no longer known, so a second deletion is a bad value and does not reach the
  // freed object.
  gl().DeleteSync(sync);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);

  // Each refusal names its command and what it refused.
  message_log log;
  // Keeps naming the deleted fence after sync has been given a new one below.
  const GLsync deleted = sync;
  GLint value;
  // All the waits use the deleted fence, so the messages show the order of the checks: the flags
  // come first, then the timeout, then the fence. For example, flags of 2 with a timeout of 0 are
  // both wrong, and the flags are named.
  const struct {
    std::function<void()> call;
    GLenum error;
    const char* message;
  } refusals[] = {
      {[] { gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 1); }, GL_INVALID_VALUE, "glFenceSync(flags=0x1)"},
      {[] { gl().FenceSync(GL_TEXTURE_2D, 0); }, GL_INVALID_ENUM, "glFenceSync(condition=0xde1)"},
      {[&] { gl().DeleteSync(deleted); }, GL_INVALID_VALUE, "glDeleteSync (not a valid sync object)"},
      {[&] { gl().ClientWaitSync(deleted, 0, 0); }, GL_INVALID_VALUE, "glClientWaitSync (not a valid sync object)"},
      {[&] { gl().ClientWaitSync(deleted, 0x80, 0); }, GL_INVALID_VALUE, "glClientWaitSync(flags=0x80)"},
      {[&] { gl().WaitSync(deleted, 0, GL_TIMEOUT_IGNORED); }, GL_INVALID_VALUE,
       "glWaitSync (not a valid sync object)"},
      {[&] { gl().WaitSync(deleted, 2, 0); }, GL_INVALID_VALUE, "glWaitSync(flags=0x2)"},
      {[&] { gl().WaitSync(deleted, 0, 5); }, GL_INVALID_VALUE, "glWaitSync(timeout=0x5)"},
      {[&] { gl().GetSynciv(deleted, GL_SYNC_STATUS, 1, nullptr, &value); }, GL_INVALID_VALUE,
       "glGetSynciv (not a valid sync object)"},
  };
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.message);
    // Cleared for each row, so that a message from the row before cannot pass for this one.
    log.clear();
    row.call();
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_TRUE(log.took(row.message)) << log.last();
  }
  // A live fence again, so that the parameter is the thing refused and not the handle.
  sync = gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl().GetSynciv(sync, GL_TEXTURE_2D, 1, nullptr, &value);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_NE(log.last().find("glGetSynciv(pname=0xde1)"), std::string_view::npos) << log.last();
  gl().DeleteSync(sync);

  // Where allocations are not watched they cannot be made to fail, so the last case is left out.
  if (!allocations_are_watched) return;
  {
    // The scope holds the one call and its check, so that reading the error and reporting run with
    // memory again.
    const scoped_failing_allocations failing;
    EXPECT_EQ(gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), nullptr);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY) << "a fence without memory";
}

// What the driver says of the fence: whether it has signalled, for waits that are allowed to block.
bool fence_signals_on_waiting;
// The timeout of each wait that reaches the driver, in order. An empty list therefore means that
// the driver was not asked. These are globals because the hooks cannot capture.
std::vector<uint64_t> fence_waits;
// Counts the waits that were handed to the driver to be done on its side.
unsigned server_waits;

// A wait reports what the first look at the fence saw, and once a fence is seen to signal it is never asked again.
TEST(syncs, waits_report_what_the_fence_has_done) {
  test_context c(gl_api::core);
  // The globals keep their values between tests, so each one is set before use.
  fence_signals_on_waiting = false;
  fence_waits.clear();
  server_waits = 0;
  // The fake fence does not signal on a look without waiting, whatever the flag says. A fence that
  // signals therefore has to be found by the second, blocking wait.
  const auto finish =
      std::exchange(c.screen.fence_finish, [](pipe_screen*, pipe_context*, fence_handle*, uint64_t timeout) {
        // Recorded before the answer is worked out, so that unsuccessful looks are counted too.
        fence_waits.push_back(timeout);
        return timeout != 0 && fence_signals_on_waiting;
      });
  c.pipe.fence_server_sync = [](pipe_context*, fence_handle*) { ++server_waits; };
  const GLsync sync = gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  ASSERT_TRUE(sync);
  // Starts from -1, so that a refused query differs from both states of a fence.
  const auto status = [&] {
    GLint value = -1;
    gl().GetSynciv(sync, GL_SYNC_STATUS, 1, nullptr, &value);
    return value;
  };

  // With a timeout of 0 there is one look at the fence and no second wait.
  EXPECT_EQ(gl().ClientWaitSync(sync, 0, 0), GLenum(GL_TIMEOUT_EXPIRED));
  EXPECT_EQ(fence_waits, std::vector<uint64_t>{0}) << "without blocking";
  EXPECT_EQ(gl().ClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000), GLenum(GL_TIMEOUT_EXPIRED));
  EXPECT_EQ(status(), GL_UNSIGNALED);
  // The fence has not signalled yet, so the wait is passed to the driver.
  gl().WaitSync(sync, 0, GL_TIMEOUT_IGNORED);
  EXPECT_EQ(server_waits, 1u);

  fence_signals_on_waiting = true;
  fence_waits.clear();
  // Traced: the first look with 0 says no, the wait with 1000 says yes, and the answer is
  // therefore that the condition was satisfied during the wait, not that it was so already.
  EXPECT_EQ(gl().ClientWaitSync(sync, 0, 1000), GLenum(GL_CONDITION_SATISFIED));
  EXPECT_EQ(fence_waits, (std::vector<uint64_t>{0, 1000})) << "the timeout goes to the driver as it is";
  // Emptied so that the next comparison covers what happens after the signal has been seen.
  fence_waits.clear();
  // The answer now comes from the sync object itself. Neither the client wait, the status query
  // nor the server wait goes to the driver, so the list stays empty and the server count stays 1.
  EXPECT_EQ(gl().ClientWaitSync(sync, 0, 0), GLenum(GL_ALREADY_SIGNALED));
  EXPECT_EQ(status(), GL_SIGNALED);
  gl().WaitSync(sync, 0, GL_TIMEOUT_IGNORED);
  EXPECT_EQ(fence_waits, std::vector<uint64_t>{}) << "the signalled fence has been let go";
  EXPECT_EQ(server_waits, 1u);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // Deleted before the driver's own fence_finish is put back.
  gl().DeleteSync(sync);
  c.screen.fence_finish = finish;
}

// Once the device is lost every command records GL_CONTEXT_LOST, and the two that applications poll answer "done".
TEST(lost_context, every_command_is_refused_but_polls_finish) {
  test_context c(gl_api::core);
  // Made while the context still works; afterwards no command does its work.
  GLsync sync = gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  ASSERT_TRUE(sync);
  message_log log;
  // Swaps the dispatch table of the context. The commands below go through gl() as before and
  // reach the refusing versions.
  set_context_lost_dispatch(c.ctx);

  // Both the error and the untouched blend state are checked, since a command that did its work
  // and then reported the loss would satisfy the first alone.
  gl().Enable(GL_BLEND);
  EXPECT_EQ(gl().GetError(), GLenum(GL_CONTEXT_LOST));
  EXPECT_TRUE(log.took("context lost"));
  EXPECT_FALSE(c.ctx.color.blend_enabled) << "nothing is done";
  EXPECT_EQ(gl().IsEnabled(GL_BLEND), GL_FALSE);
  EXPECT_EQ(gl().GetError(), GLenum(GL_CONTEXT_LOST));

  // Two different starting values: availability must change to GL_TRUE, so that an application
  // that polls comes to an end, while the result must keep its 7.
  GLuint available = 0, result = 7;
  gl().GetQueryObjectuiv(1, GL_QUERY_RESULT_AVAILABLE, &available);
  EXPECT_EQ(available, GLuint(GL_TRUE));
  EXPECT_TRUE(log.took("GetQueryObjectuiv(context lost)"));
  gl().GetQueryObjectuiv(1, GL_QUERY_RESULT, &result);
  EXPECT_EQ(result, 7u) << "only availability is answered";
  EXPECT_EQ(gl().GetError(), GLenum(GL_CONTEXT_LOST));
  // The same message was logged above, so without this the check that follows could be met by the
  // old one.
  log.clear();
  gl().GetQueryObjectuiv(1, GL_QUERY_RESULT_AVAILABLE, nullptr);
  EXPECT_TRUE(log.took("GetQueryObjectuiv(context lost)")) << "a null result is not written";
  EXPECT_EQ(gl().GetError(), GLenum(GL_CONTEXT_LOST));

  // The value is written for GL_SYNC_STATUS with room for one value. No room or another parameter
  // leaves the -1, and the error and the message come in all three cases.
  const struct {
    GLenum pname;
    GLsizei count;
    GLint written;
  } rows[] = {{GL_SYNC_STATUS, 1, GL_SIGNALED}, {GL_SYNC_STATUS, 0, -1}, {GL_OBJECT_TYPE, 1, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(gl_enum_name(row.pname));
    log.clear();
    GLint value = -1;
    gl().GetSynciv(sync, row.pname, row.count, nullptr, &value);
    EXPECT_EQ(value, row.written);
    EXPECT_TRUE(log.took("GetSynciv(invalid call)")) << log.last();
    EXPECT_EQ(gl().GetError(), GLenum(GL_CONTEXT_LOST));
  }
  log.clear();
  gl().GetSynciv(sync, GL_SYNC_STATUS, 1, nullptr, nullptr);
  EXPECT_TRUE(log.took("GetSynciv(invalid call)")) << "a null value array is not written";
  EXPECT_EQ(gl().GetError(), GLenum(GL_CONTEXT_LOST));
  // Still goes to the real command after the loss, since it is how an application learns of a
  // reset.
  EXPECT_EQ(gl().GetGraphicsResetStatus(), GLenum(GL_NO_ERROR)) << "still answered: the test driver never resets";
}

// A reset is asked of the driver only under a notification strategy; once seen it loses the context, and a later
// report installs the table made the first time.
TEST(lost_context, a_reported_reset_loses_the_context) {
  test_context c(gl_api::core);
  // Static so that the hook below, a lambda without captures, can count. It is set to 0 separately
  // because a static keeps its value if the test is run again.
  static unsigned queries;
  queries = 0;
  // Switched on for the test so that the hook counts as available; the old value goes back at the
  // end.
  const bool had_query = std::exchange(c.screen.caps.device_reset_status_query, true);
  c.pipe.get_device_reset_status = [](pipe_context*) {
    ++queries;
    return PIPE_GUILTY_CONTEXT_RESET;
  };
  // The hook would report a guilty reset if it were asked. The answer is no error because without
  // a notification strategy it is not.
  EXPECT_EQ(gl().GetGraphicsResetStatus(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(queries, 0u) << "GL_NO_RESET_NOTIFICATION";

  // Set directly in the context's constants, where the commands read the strategy.
  c.ctx.consts.reset_strategy = GL_LOSE_CONTEXT_ON_RESET;
  EXPECT_EQ(gl().GetGraphicsResetStatus(), GLenum(GL_GUILTY_CONTEXT_RESET));
  // Kept as a plain pointer, to be compared with the table that the second report installs. The
  // context owns the table.
  const gl_dispatch_table* lost = c.ctx.dispatch.context_lost.get();
  ASSERT_TRUE(lost);
  EXPECT_EQ(&current_dispatch(), lost);
  gl().Enable(GL_BLEND);
  EXPECT_EQ(gl().GetError(), GLenum(GL_CONTEXT_LOST));
  // Answered through the lost table. It asks the driver again and gets the same reset, and the
  // table must not be built a second time, since commands are already running through it.
  EXPECT_EQ(gl().GetGraphicsResetStatus(), GLenum(GL_GUILTY_CONTEXT_RESET));
  EXPECT_EQ(c.ctx.dispatch.context_lost.get(), lost);
  c.screen.caps.device_reset_status_query = had_query;
}

// Label reports carry the command's name in the API's own form, OpenGL ES 1.1 naming them as the later versions
// do, and say which kind of length was too long.
TEST(labels, reports_name_the_command_and_the_length) {
  // Longer than the limit of 256, so that its measured length is too long.
  const std::string long_text(300, 'x');
  // The suffix of the names depends on the API: core has none, and both OpenGL ES versions add
  // KHR.
  for (const gl_api api : {gl_api::core, gl_api::es2, gl_api::es1}) {
    SCOPED_TRACE(int(api));
    test_context c(api);
    message_log log;
    const bool es = api != gl_api::core;
    GLuint buffer;
    gl().GenBuffers(1, &buffer);
    // Binding turns the generated name into a buffer object; a bare name could not be labelled.
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    // OpenGL ES 1.1 has no sync objects; a bad size is refused before the sync object is looked at.
    GLsync sync = api == gl_api::es1 ? nullptr : gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    char text[8];
    // An object label with length -1 is measured, and the message then speaks of the label length
    // 300. An explicit 256 is refused as such, because the limit itself is already too long. The
    // EXT command treats 0 as the sign to measure, and an unknown name is an invalid operation
    // there, not a bad value.
    const struct {
      std::function<void()> call;
      GLenum error;
      std::string message;
    } rows[] = {
        {[&] { gl().ObjectLabel(GL_BUFFER, buffer + 5, -1, "x"); }, GL_INVALID_VALUE,
         es ? "glObjectLabelKHR(name = " + std::to_string(buffer + 5) + ")"
            : "glObjectLabel(name = " + std::to_string(buffer + 5) + ")"},
        {[&] { gl().ObjectLabel(GL_BUFFER, buffer, -1, long_text.c_str()); }, GL_INVALID_VALUE,
         std::string(es ? "glObjectLabelKHR" : "glObjectLabel") +
             "(label length=300, which is not less than GL_MAX_LABEL_LENGTH=256)"},
        {[&] { gl().ObjectLabel(GL_BUFFER, buffer, 256, long_text.c_str()); }, GL_INVALID_VALUE,
         std::string(es ? "glObjectLabelKHR" : "glObjectLabel") +
             "(length=256, which is not less than GL_MAX_LABEL_LENGTH=256)"},
        {[&] { gl().GetObjectLabel(GL_BUFFER, buffer, -1, nullptr, text); }, GL_INVALID_VALUE,
         std::string(es ? "glGetObjectLabelKHR" : "glGetObjectLabel") + "(bufSize = -1)"},
        {[&] { gl().ObjectPtrLabel(nullptr, -1, "x"); }, GL_INVALID_VALUE,
         std::string(es ? "glObjectPtrLabelKHR" : "glObjectPtrLabel") + " (not a valid sync object)"},
        {[&] { gl().GetObjectPtrLabel(sync, -2, nullptr, text); }, GL_INVALID_VALUE,
         std::string(es ? "glGetObjectPtrLabelKHR" : "glGetObjectPtrLabel") + "(bufSize = -2)"},
        {[&] { gl().LabelObjectEXT(GL_BUFFER_OBJECT_EXT, buffer, 0, long_text.c_str()); }, GL_INVALID_VALUE,
         "glLabelObjectEXT(label length=300, which is not less than GL_MAX_LABEL_LENGTH=256)"},
        {[&] { gl().LabelObjectEXT(GL_BUFFER_OBJECT_EXT, buffer + 5, 1, "x"); }, GL_INVALID_OPERATION,
         "glLabelObjectEXT(name = " + std::to_string(buffer + 5) + ")"},
    };
    // The rows are only refusals, so the label of the buffer does not change between them.
    for (const auto& row : rows) {
      SCOPED_TRACE(row.message);
      row.call();
      EXPECT_EQ(c.take_error(), row.error);
      EXPECT_TRUE(log.took(row.message)) << log.last();
    }
    // OpenGL ES 1.1 made none.
    if (sync) gl().DeleteSync(sync);
  }
}

// What a label call stores and what a query gives back: the whole text or a part of it, lengths, removal, and which
// objects may have a label at all.
TEST(labels, are_stored_cut_to_the_buffer_and_removed) {
  test_context c(gl_api::core);
  GLuint buffer, texture, list_like = 1;
  gl().CreateBuffers(1, &buffer);
  gl().GenTextures(1, &texture);
  // Fills the text with question marks first, so that the comparison shows which bytes were
  // written, terminator included. The whole buffer comes back with the length.
  const auto label_of = [&](GLsizei size) {
    std::string text(8, '?');
    GLsizei length = -1;
    gl().GetObjectLabel(GL_BUFFER, buffer, size, &length, text.data());
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    return std::pair(text, length);
  };
  // Four characters of a longer text are stored, and the rest of the string is not looked at.
  gl().ObjectLabel(GL_BUFFER, buffer, 4, "vertices");
  EXPECT_EQ(label_of(8), std::pair(std::string("vert\0???", 8), 4)) << "an explicit length takes that many";
  gl().ObjectLabel(GL_BUFFER, buffer, -1, "vertices");
  // Five bytes hold four characters and the terminator. The length returned is that of the part
  // written, 4, and not the 8 of the label.
  EXPECT_EQ(label_of(5), std::pair(std::string("vert\0???", 8), 4)) << "cut to the buffer, with its terminator";
  // With a size of 0 the length is that of the whole label, so an application can ask for it
  // before it makes room.
  EXPECT_EQ(label_of(0), std::pair(std::string(8, '?'), 8)) << "no room: the whole length, nothing written";
  gl().LabelObjectEXT(GL_BUFFER_OBJECT_EXT, buffer, 0, "ext");
  EXPECT_EQ(label_of(8).second, 3) << "a length of 0 is a terminated text";
  // A null text removes the label. Reading it then gives an empty string with its terminator, and
  // no error.
  gl().ObjectLabel(GL_BUFFER, buffer, 0, nullptr);
  EXPECT_EQ(label_of(8), std::pair(std::string("\0???????", 8), 0)) << "removed";

  // A texture has no label until it is bound, a display list none in the core profile.
  gl().ObjectLabel(GL_TEXTURE, texture, -1, "t");
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().LabelObjectEXT(GL_TEXTURE, texture, 1, "t");
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().ObjectLabel(GL_TEXTURE, texture, -1, "t");
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // Display lists do not exist in the core profile, so the identifier is refused before the name
  // matters.
  gl().ObjectLabel(GL_DISPLAY_LIST, list_like, -1, "l");
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
}

// A dispatch checks its program, then its counts (each axis's count before its size), then the kind of group size.
TEST(compute_dispatch, refusals_come_in_order_and_name_their_axis) {
  test_context c(gl_api::core);
  message_log log;
  // The layout text goes in front of " in;", which closes it. A program with two layouts passes
  // the first one already closed, for example "layout(local_size_variable) in;", followed by the
  // start of the second.
  const auto make = [](const char* layout) {
    const std::string source = std::string(
                                   "#version 450\n#extension GL_ARB_compute_variable_group_size : enable\n"
                                   "#extension GL_NV_compute_shader_derivatives : enable\n") +
                               layout + " in;\nvoid main() {}\n";
    // Points into source, which lives until the call has returned.
    const char* text = source.c_str();
    return gl().CreateShaderProgramv(GL_COMPUTE_SHADER, 1, &text);
  };
  const GLuint fixed = make("layout(local_size_x = 2)"), variable = make("layout(local_size_variable)"),
               quads = make("layout(local_size_variable) in;\nlayout(derivative_group_quadsNV)"),
               linear = make("layout(local_size_variable) in;\nlayout(derivative_group_linearNV)");
  // A shader that did not compile or link would make the later rows fail for the wrong reason, so
  // all four are checked here.
  for (const GLuint program : {fixed, variable, quads, linear}) {
    GLint linked = 0;
    gl().GetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked) << program;
  }
  const context_constants& k = c.ctx.consts;
  // One more than the number of groups allowed on an axis, and exactly the greatest variable group
  // size of an axis. A row adds 1 to the latter where it needs too large a size.
  const GLuint over_x = k.max_compute_work_group_count[0] + 1, over_y = k.max_compute_work_group_count[1] + 1,
               over_z = k.max_compute_work_group_count[2] + 1, size_x = k.max_compute_variable_group_size[0],
               size_y = k.max_compute_variable_group_size[1], size_z = k.max_compute_variable_group_size[2];
  GLuint indirect;
  gl().GenBuffers(1, &indirect);
  gl().BindBuffer(GL_DISPATCH_INDIRECT_BUFFER, indirect);
  // An indirect dispatch reads three 32-bit counts, 12 bytes. In 16 bytes, offset 4 ends at 16 and
  // fits, offset 8 ends at 20 and does not, and offset 2 is refused for its alignment.
  gl().BufferData(GL_DISPATCH_INDIRECT_BUFFER, 16, nullptr, GL_STATIC_DRAW);

  // Accepted rows have a group count of 0, so nothing needs to run. The order shows where two
  // things are wrong: group size 0 on x is named before a bad count on y, and on y the count is
  // named before the size. The sizes 2, 2 and 1 multiply to 4 and suit both derivative groups,
  // while 3 by 1 gives 3, which is not divisible by 4.
  const struct {
    GLuint program;
    std::function<void()> call;
    GLenum error;
    std::string message;
  } rows[] = {
      {0, [] { gl().DispatchCompute(1, 1, 1); }, GL_INVALID_OPERATION, "glDispatchCompute(no active compute shader)"},
      {fixed, [&] { gl().DispatchCompute(over_x, over_y, 1); }, GL_INVALID_VALUE, "glDispatchCompute(num_groups_x)"},
      {fixed, [&] { gl().DispatchCompute(1, 1, over_z); }, GL_INVALID_VALUE, "glDispatchCompute(num_groups_z)"},
      {fixed, [] { gl().DispatchCompute(0, 1, 1); }, GL_NO_ERROR, ""},
      {fixed, [] { gl().DispatchComputeGroupSizeARB(1, 1, 1, 1, 1, 1); }, GL_INVALID_OPERATION,
       "glDispatchComputeGroupSizeARB(fixed work group size forbidden)"},
      {variable, [] { gl().DispatchCompute(1, 1, 1); }, GL_INVALID_OPERATION,
       "glDispatchCompute(variable work group size forbidden)"},
      {variable, [&] { gl().DispatchCompute(over_x, 1, 1); }, GL_INVALID_VALUE, "glDispatchCompute(num_groups_x)"},
      {variable, [] { gl().DispatchComputeIndirect(2); }, GL_INVALID_VALUE,
       "glDispatchComputeIndirect(indirect is not aligned)"},
      {variable, [] { gl().DispatchComputeIndirect(8); }, GL_INVALID_OPERATION,
       "glDispatchComputeIndirect(DISPATCH_INDIRECT_BUFFER too small)"},
      {variable, [] { gl().DispatchComputeIndirect(4); }, GL_INVALID_OPERATION,
       "glDispatchComputeIndirect(variable work group size forbidden)"},
      {variable, [&] { gl().DispatchComputeGroupSizeARB(1, over_y, 1, 0, 1, 1); }, GL_INVALID_VALUE,
       "glDispatchComputeGroupSizeARB(group_size_x)"},
      {variable, [&] { gl().DispatchComputeGroupSizeARB(1, over_y, 1, 1, size_y + 1, 1); }, GL_INVALID_VALUE,
       "glDispatchComputeGroupSizeARB(num_groups_y)"},
      {variable, [&] { gl().DispatchComputeGroupSizeARB(1, 1, 1, 1, 1, size_z + 1); }, GL_INVALID_VALUE,
       "glDispatchComputeGroupSizeARB(group_size_z)"},
      {variable, [&] { gl().DispatchComputeGroupSizeARB(0, 1, 1, size_x, size_y, size_z); }, GL_INVALID_VALUE,
       "glDispatchComputeGroupSizeARB(product of local_sizes exceeds MAX_COMPUTE_VARIABLE_GROUP_INVOCATIONS_ARB (" +
           std::to_string(size_x) + " * " + std::to_string(size_y) + " * " + std::to_string(size_z) + " > " +
           std::to_string(k.max_compute_variable_group_invocations) + "))"},
      {variable, [] { gl().DispatchComputeGroupSizeARB(0, 1, 1, 2, 2, 1); }, GL_NO_ERROR, ""},
      {quads, [] { gl().DispatchComputeGroupSizeARB(1, 1, 1, 3, 2, 1); }, GL_INVALID_VALUE,
       "glDispatchComputeGroupSizeARB(derivative_group_quadsNV requires group_size_x (3) and group_size_y (2) to be "
       "divisble by 2)"},
      {quads, [] { gl().DispatchComputeGroupSizeARB(0, 1, 1, 2, 2, 1); }, GL_NO_ERROR, ""},
      {linear, [] { gl().DispatchComputeGroupSizeARB(1, 1, 1, 3, 1, 1); }, GL_INVALID_VALUE,
       "glDispatchComputeGroupSizeARB(derivative_group_linearNV requires product of group sizes (3) to be divisible "
       "by 4)"},
      {linear, [] { gl().DispatchComputeGroupSizeARB(0, 1, 1, 2, 2, 1); }, GL_NO_ERROR, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    log.clear();
    // Set for each row; 0 leaves no program for the first one.
    gl().UseProgram(row.program);
    row.call();
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_TRUE(log.took(row.message)) << log.last();
  }
  // A program in use would outlive its deletion, so it is taken out of use first.
  gl().UseProgram(0);
  for (const GLuint program : {fixed, variable, quads, linear}) gl().DeleteProgram(program);
}

// Coverage values are clamped to [0, 1], a repeated setting changes nothing, and bad indices and names are refused.
TEST(multisample, settings_are_clamped_and_refusals_named) {
  test_context c(gl_api::compat);
  message_log log;
  // A reference, so that each line below sees the current state.
  const multisample_state& state = c.ctx.multisample;
  // A NaN compares false with both ends of the range, so a plain clamp could let it through; it
  // has to become 0.
  gl().SampleCoverage(std::numeric_limits<float>::quiet_NaN(), GL_FALSE);
  EXPECT_EQ(state.sample_coverage_value, 0.0f);
  gl().SampleCoverage(2.0f, GL_TRUE);
  EXPECT_EQ(state.sample_coverage_value, 1.0f);
  EXPECT_TRUE(state.sample_coverage_invert);
  // Forgets the changes made so far. The next call asks for 3, which clamps to the stored 1. It
  // must be compared after clamping, or it would count as a change.
  c.forget_changes();
  gl().SampleCoverage(3.0f, GL_TRUE);
  EXPECT_EQ(c.ctx.changed_attrib_groups, 0u) << "the same clamped setting";
  gl().MinSampleShading(-1.0f);
  EXPECT_EQ(state.min_sample_shading_value, 0.0f);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);

  // Starts outside the range of sample positions, so that a write by a refused query shows.
  GLfloat position[2] = {-1, -1};
  // The mask has a single word, so index 1 is past its end. The last row passes an enum that is
  // valid elsewhere but is not a dither mode.
  const struct {
    std::function<void()> call;
    GLenum error;
    const char* message;
  } rows[] = {
      {[] { gl().SampleMaski(1, 0xF); }, GL_INVALID_VALUE, "glSampleMaski(index)"},
      {[&] { gl().GetMultisamplefv(GL_SAMPLE_POSITION, 0, position); }, GL_INVALID_VALUE, "glGetMultisamplefv(index)"},
      {[&] { gl().GetMultisamplefv(GL_SAMPLES, 0, position); }, GL_INVALID_ENUM, "glGetMultisamplefv(pname)"},
      {[] { gl().AlphaToCoverageDitherControlNV(GL_NONE); }, GL_INVALID_ENUM,
       "glAlphaToCoverageDitherControlNV(invalid parameter)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    row.call();
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_TRUE(log.took(row.message)) << log.last();
  }
  EXPECT_EQ(position[0], -1) << "a single-sampled window has no sample 0";
  // The refused calls left the mask and the dither mode at their defaults.
  EXPECT_EQ(state.sample_mask_value, ~0u);
  EXPECT_EQ(state.alpha_to_coverage_dither_mode, GLenum(GL_ALPHA_TO_COVERAGE_DITHER_DEFAULT_NV));
}

// Sample positions come from the driver for each sample of the draw framebuffer, mirrored in y on a flipped one.
TEST(multisample, sample_positions_follow_the_driver_and_the_flip) {
  test_context c(gl_api::core);
  // x depends on the sample's index and y on the number of samples, so a wrong value in either
  // argument shows. The values are exact in binary, which allows the comparison for equality.
  c.pipe.get_sample_position = [](pipe_context*, unsigned samples, unsigned index, float* position) {
    position[0] = 0.125f * float(index + 1);
    position[1] = 1.0f / float(samples);
  };
  // A driver that renders four samples without attachments.
  static decltype(pipe_screen::is_format_supported) driver_supports;
  // The driver's own answer is kept for all other questions, so the context works as usual apart
  // from this one case.
  driver_supports = std::exchange(c.screen.is_format_supported,
                                  [](pipe_screen* screen, pipe_format format, pipe_texture_target target,
                                     unsigned samples, unsigned storage_samples, unsigned bindings) {
                                    return (format == PIPE_FORMAT_NONE && samples == 4) ||
                                           driver_supports(screen, format, target, samples, storage_samples, bindings);
                                  });
  context_constants& limits = c.ctx.consts;
  // The defaults set below must lie within these limits; all of them are set to the 4 that is
  // used.
  limits.max_framebuffer_width = limits.max_framebuffer_height = limits.max_framebuffer_samples = 4;
  message_log log;
  GLuint framebuffer;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // A framebuffer without attachments takes its size and samples from these parameters. It is
  // complete once they are set, which the check after the loop makes sure of.
  for (GLenum pname : {GL_FRAMEBUFFER_DEFAULT_WIDTH, GL_FRAMEBUFFER_DEFAULT_HEIGHT, GL_FRAMEBUFFER_DEFAULT_SAMPLES}) {
    gl().FramebufferParameteri(GL_FRAMEBUFFER, pname, 4);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << gl_enum_name(pname);
  }
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << log.last();
  ASSERT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  constexpr GLuint samples = 4;

  // The -1 pair comes back when the query is refused and writes nothing.
  const auto position_of = [](GLuint index) {
    std::array<GLfloat, 2> position{-1, -1};
    gl().GetMultisamplefv(GL_SAMPLE_POSITION, index, position.data());
    return position;
  };
  const float y = 1.0f / float(samples);
  // For index 1 the driver gives x = 0.125 * 2 = 0.25 and y = 1/4. The flip below leaves x as it
  // is and turns y into 1 - 0.25 = 0.75.
  EXPECT_EQ(position_of(1), (std::array<GLfloat, 2>{0.25f, y}));
  gl().FramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_VORL, GL_TRUE);
  EXPECT_EQ(position_of(1), (std::array<GLfloat, 2>{0.25f, 1 - y}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // Index 4 is one past the last of four samples.
  EXPECT_EQ(position_of(samples), (std::array<GLfloat, 2>{-1, -1}));
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().DeleteFramebuffers(1, &framebuffer);
  // The wrapper is taken out before the screen goes.
  c.screen.is_format_supported = driver_supports;
}

// A sample count is checked against the first rule that applies: OpenGL ES 3.0's integer rule, the advanced
// renderbuffer rule, then the limits of multisample textures, then GL_MAX_SAMPLES.
TEST(multisample, sample_counts_meet_the_first_rule_that_applies) {
  using enum gl_extension;
  constexpr GLenum none = GL_NO_ERROR, operation = GL_INVALID_OPERATION, value = GL_INVALID_VALUE;
  constexpr GLenum renderbuffer = GL_RENDERBUFFER, texture = GL_TEXTURE_2D_MULTISAMPLE;
  // With the advanced rule on, 8 samples with 4 stored pass although GL_MAX_SAMPLES is 6: the rule
  // that applies decides alone. It takes colour buffers with unequal counts, while a depth buffer
  // with 2 and 4 is refused. With 7 samples and the texture rule off, the last limit answers with
  // a bad value instead of a wrong operation.
  const struct {
    bool advanced, texture_multisample;
    GLenum target, format;
    GLsizei samples, storage_samples;
    GLenum error;
  } rows[] = {
      {true, true, renderbuffer, GL_RGBA8, 8, 4, none},
      {true, true, renderbuffer, GL_RGBA8, 16, 4, operation},  // above GL_MAX_COLOR_FRAMEBUFFER_SAMPLES_AMD
      {true, true, renderbuffer, GL_RGBA8, 4, 8, operation},   // more stored samples than samples
      {true, true, renderbuffer, GL_RGBA8, 8, 8, operation},   // above GL_MAX_COLOR_FRAMEBUFFER_STORAGE_SAMPLES_AMD
      {true, true, renderbuffer, GL_DEPTH_COMPONENT24, 2, 4, operation},
      {true, false, renderbuffer, GL_DEPTH_COMPONENT24, 7, 7, value},  // then GL_MAX_SAMPLES
      {false, true, renderbuffer, GL_RGBA8I, 3, 3, operation},         // GL_MAX_INTEGER_SAMPLES
      {false, true, texture, GL_DEPTH_COMPONENT24, 3, 3, operation},   // GL_MAX_DEPTH_TEXTURE_SAMPLES
      {false, true, texture, GL_RGBA8, 3, 3, none},
      {false, true, texture, GL_RGBA8, 5, 5, operation},  // GL_MAX_COLOR_TEXTURE_SAMPLES
      {false, true, renderbuffer, GL_RGBA8, 5, 5, none},
      {false, true, renderbuffer, GL_RGBA8, 7, 7, value},
  };
  test_context c(gl_api::core);
  // The limits differ enough for each row to run into one of them: 6 in general, 8 and 4 for
  // colour renderbuffers, 2 for integer and depth, and 4 for colour textures.
  context_constants& limits = c.ctx.consts;
  limits.max_samples = 6;
  limits.max_color_framebuffer_samples = 8;
  limits.max_color_framebuffer_storage_samples = 4;
  limits.max_integer_samples = limits.max_depth_texture_samples = 2;
  limits.max_color_texture_samples = 4;
  // Switched off so that the outcome rests on the limits set above.
  c.ctx.extensions[ARB_internalformat_query] = false;
  for (const auto& row : rows) {
    // The rows have no names, so the trace gives the index, found from the row's address.
    SCOPED_TRACE(&row - rows);
    c.ctx.extensions[AMD_framebuffer_multisample_advanced] = row.advanced;
    c.ctx.extensions[ARB_texture_multisample] = row.texture_multisample;
    // The check is called directly, so no texture or renderbuffer has to exist.
    EXPECT_EQ(check_sample_count(c.ctx, row.target, row.format, row.samples, row.storage_samples), row.error);
  }
}

// A programmed sample location is one coordinate of the framebuffer's table, the centre while it has none.
TEST(multisample, programmed_locations_are_read_one_coordinate_at_a_time) {
  test_context c(gl_api::core);
  GLuint framebuffer;
  gl().CreateFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // The index counts coordinates and not locations: location i has x at 2i and y at 2i + 1.
  const auto coordinate = [](GLuint index) {
    GLfloat value = -1;
    gl().GetMultisamplefv(GL_PROGRAMMABLE_SAMPLE_LOCATION_ARB, index, &value);
    return value;
  };
  // The last coordinate of the table, read before any location has been programmed. It gives the
  // centre, 0.5.
  EXPECT_EQ(coordinate(1023), 0.5f);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  const GLfloat locations[4] = {0.25f, 0.75f, 0.125f, 1};
  // Two locations from location 1 on fill the indices 2 to 5: index 2 is the first value, 0.25,
  // and index 5 the last, 1. Location 0 was skipped and still gives the centre.
  gl().FramebufferSampleLocationsfvARB(GL_FRAMEBUFFER, 1, 2, locations);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(coordinate(2), 0.25f);
  EXPECT_EQ(coordinate(5), 1.0f);
  EXPECT_EQ(coordinate(0), 0.5f);
  EXPECT_EQ(coordinate(1024), -1.0f);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  // Without the extension the parameter itself is unknown, even for an index that was good before.
  c.ctx.extensions[gl_extension::ARB_sample_locations] = false;
  EXPECT_EQ(coordinate(2), -1.0f);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
}

// OpenGL ES 3.0 has no multisampled integer renderbuffers, whatever the limits say.
TEST(multisample, es30_refuses_integer_samples_first) {
  // The version is asked for explicitly, since the rule is that of version 3.0.
  test_context c(gl_api::es2, 30);
  GLuint renderbuffer;
  gl().GenRenderbuffers(1, &renderbuffer);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  gl().RenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8I, 4, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  // The same format without samples is accepted, so the refusal above was due to the samples and
  // not to the format.
  gl().RenderbufferStorageMultisample(GL_RENDERBUFFER, 0, GL_RGBA8I, 4, 4);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// What the driver was told, one entry for each call. Both barrier hooks write here, so each test
// that reads it clears it first.
std::vector<uint32_t> recorded_barriers;

// Each GL barrier bit reaches the driver as the kind of memory that it makes visible, once, and bits that name no
// kind make no call.
TEST(barriers, bits_become_driver_flags) {
  test_context c(gl_api::core);
  c.pipe.memory_barrier = [](pipe_context*, uint32_t flags) { recorded_barriers.push_back(flags); };
  // Shifted up so that a texture barrier cannot be taken for a memory barrier with the same
  // number.
  c.pipe.texture_barrier = [](pipe_context*, uint32_t flags) { recorded_barriers.push_back(flags << 16); };
  // An empty list means that the driver must not be called: no bits, or a bit without a meaning.
  // Two GL bits that name the same kind of memory give one flag in one call. GL_ALL_BARRIER_BITS
  // by region is narrower than the plain one, since it covers what a fragment shader can reach.
  const struct {
    std::function<void()> call;
    std::vector<uint32_t> flags;
  } cases[] = {
      {[] { gl().MemoryBarrier(0); }, {}},
      {[] { gl().MemoryBarrier(1u << 30); }, {}},
      {[] { gl().MemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT); },
       {PIPE_BARRIER_SHADER_BUFFER}},
      {[] { gl().MemoryBarrier(GL_PIXEL_BUFFER_BARRIER_BIT | GL_COMMAND_BARRIER_BIT); },
       {PIPE_BARRIER_TEXTURE | PIPE_BARRIER_INDIRECT_BUFFER}},
      {[] { gl().MemoryBarrier(GL_ALL_BARRIER_BITS); }, {PIPE_BARRIER_ALL & ~PIPE_BARRIER_GLOBAL_BUFFER}},
      {[] { gl().MemoryBarrierByRegion(GL_ALL_BARRIER_BITS); },
       {PIPE_BARRIER_FRAMEBUFFER | PIPE_BARRIER_IMAGE | PIPE_BARRIER_TEXTURE | PIPE_BARRIER_CONSTANT_BUFFER |
        PIPE_BARRIER_SHADER_BUFFER}},
      {[] { gl().MemoryBarrierByRegion(GL_UNIFORM_BARRIER_BIT); }, {PIPE_BARRIER_CONSTANT_BUFFER}},
      {[] { gl().TextureBarrier(); }, {PIPE_TEXTURE_BARRIER_SAMPLER << 16}},
      {[] { gl().BlendBarrier(); }, {PIPE_TEXTURE_BARRIER_FRAMEBUFFER << 16}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    // Emptied for each row, since the comparison is with the whole list.
    recorded_barriers.clear();
    row.call();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_EQ(recorded_barriers, row.flags);
  }
}

// Vertex fetch is not among what a barrier by region may name, so a checked context refuses the
// bit. GL_ALL_BARRIER_BITS contains the same bit but is accepted as a value of its own.
TEST(barriers, a_refused_barrier_by_region_is_an_error_alone) {
  test_context c(gl_api::es2);
  gl().MemoryBarrierByRegion(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().MemoryBarrierByRegion(GL_FRAMEBUFFER_BARRIER_BIT | GL_UNIFORM_BARRIER_BIT);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().MemoryBarrierByRegion(GL_ALL_BARRIER_BITS);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Without checks a barrier by region orders every kind of memory that it names, and GL_ALL_BARRIER_BITS still means
// what a fragment shader can see.
TEST(barriers, an_unchecked_barrier_by_region_keeps_every_bit) {
  test_context c({.api = gl_api::es2, .no_error = true});
  c.pipe.memory_barrier = [](pipe_context*, uint32_t flags) { recorded_barriers.push_back(flags); };
  // The list still holds what an earlier test recorded.
  recorded_barriers.clear();
  // The bit that a checked context refuses is passed on here together with the other one.
  gl().MemoryBarrierByRegion(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_UNIFORM_BARRIER_BIT);
  gl().MemoryBarrierByRegion(GL_ALL_BARRIER_BITS);
  // Two calls, in the order in which they were made. The second has no vertex buffer flag, so
  // GL_ALL_BARRIER_BITS is treated as a special value before the bits are translated.
  EXPECT_EQ(recorded_barriers,
            (std::vector<uint32_t>{PIPE_BARRIER_VERTEX_BUFFER | PIPE_BARRIER_CONSTANT_BUFFER,
                                   PIPE_BARRIER_FRAMEBUFFER | PIPE_BARRIER_IMAGE | PIPE_BARRIER_TEXTURE |
                                       PIPE_BARRIER_CONSTANT_BUFFER | PIPE_BARRIER_SHADER_BUFFER}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// 256 and 512 have a low byte of zero. Cutting them down to a GLboolean, which has eight bits,
// would turn them into false, so the value must be compared with 0 before it is stored.
TEST(pixel_store, any_non_zero_integer_is_true) {
  test_context c(gl_api::compat);
  gl().PixelStorei(GL_PACK_SWAP_BYTES, 256);
  gl().PixelStorei(GL_UNPACK_LSB_FIRST, 512);
  GLboolean swap = GL_FALSE, lsb = GL_FALSE;
  gl().GetBooleanv(GL_PACK_SWAP_BYTES, &swap);
  gl().GetBooleanv(GL_UNPACK_LSB_FIRST, &lsb);
  EXPECT_EQ(swap, GL_TRUE);
  EXPECT_EQ(lsb, GL_TRUE);

  GLuint framebuffer;
  gl().CreateFramebuffers(1, &framebuffer);
  // The same trap for a framebuffer parameter; it reads back as exactly GL_TRUE and not as 256.
  gl().NamedFramebufferParameteri(framebuffer, GL_FRAMEBUFFER_DEFAULT_FIXED_SAMPLE_LOCATIONS, 256);
  GLint fixed = 0;
  gl().GetNamedFramebufferParameteriv(framebuffer, GL_FRAMEBUFFER_DEFAULT_FIXED_SAMPLE_LOCATIONS, &fixed);
  EXPECT_EQ(fixed, GL_TRUE);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(samplers, bad_parameters_and_names_are_refused_in_every_api) {
  for (const gl_api api : {gl_api::core, gl_api::es2}) {
    test_context c(api);
    GLuint sampler;
    gl().GenSamplers(1, &sampler);
    // The second and fourth rows pass enums that exist but do not belong to the parameter. The
    // third names a parameter that textures have and samplers lack. An unknown sampler is a wrong
    // operation, not a bad value.
    const struct {
      const char* what;
      GLuint name;
      GLenum pname;
      GLint value;
      GLenum error;
    } rows[] = {
        {"a good filter", sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST, GL_NO_ERROR},
        {"a wrap mode for a filter", sampler, GL_TEXTURE_MIN_FILTER, GL_REPEAT, GL_INVALID_ENUM},
        {"a texture parameter", sampler, GL_TEXTURE_BASE_LEVEL, 0, GL_INVALID_ENUM},
        {"a bad compare function", sampler, GL_TEXTURE_COMPARE_FUNC, GL_ZERO, GL_INVALID_ENUM},
        {"an unknown sampler", sampler + 100, GL_TEXTURE_WRAP_S, GL_REPEAT, GL_INVALID_OPERATION},
    };
    for (const auto& row : rows) {
      gl().SamplerParameteri(row.name, row.pname, row.value);
      EXPECT_EQ(c.take_error(), row.error) << row.what;
    }
    // The smallest anisotropy is 1, so a half is out of range.
    gl().SamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, 0.5f);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
    // The filter is that of the accepted row and the wrap mode is the default, so the refused
    // calls stored nothing.
    GLint filter = 0, wrap = 0;
    gl().GetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &filter);
    gl().GetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(filter, GL_LINEAR_MIPMAP_NEAREST);
    EXPECT_EQ(wrap, GL_REPEAT);

    // Units count from 0, so the number of units is the first one that does not exist.
    gl().BindSampler(c.ctx.consts.max_combined_texture_image_units, sampler);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
    gl().BindSampler(0, sampler + 100);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    // Neither refused call left a sampler in unit 0.
    EXPECT_FALSE(c.ctx.texture.units[0].sampler);
  }
}

// A list of samplers is bound under one hold of the sampler names: a deletion in another context comes before the whole
// list or after it, so that a list of one name binds it to every unit or to none.
TEST(samplers, a_list_is_bound_whole_while_another_context_deletes) {
  // Races a list of bindings against a deletion over and over. It can show a broken order but not
  // force one, which is why there are several rounds.
  test_context first(gl_api::core);
  const unsigned units = first.ctx.consts.max_combined_texture_image_units;
  std::vector<GLuint> names(units);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    GLuint sampler;
    gl().GenSamplers(1, &sampler);
    // One name for all units: whatever is true of the name is then true of the whole list.
    std::ranges::fill(names, sampler);
    std::atomic<bool> started = false;
    // The thread makes its own context in the same share group, because a context is current in
    // one thread. The capture by reference is good until the join below.
    std::thread deleter([&] {
      test_context second({.api = gl_api::core, .share = &first.ctx});
      while (!started) std::this_thread::yield();
      gl().DeleteSamplers(1, &sampler);
    });
    started = true;
    // Ends when the name has gone. The deletion is certain to come, as the other thread waits for
    // nothing but the flag.
    for (GLenum error = GL_NO_ERROR; error == GL_NO_ERROR;) {
      // A null list unbinds all units, so samplers bound in the round before cannot be counted
      // again.
      gl().BindSamplers(0, GLsizei(units), nullptr);
      gl().BindSamplers(0, GLsizei(units), names.data());
      error = first.take_error();
      const auto bound = std::ranges::count_if(first.ctx.texture.units.begin(), first.ctx.texture.units.begin() + units,
                                               [](const auto& unit) { return unit.sampler != nullptr; });
      // Either the list succeeded and all units hold the sampler, or it was refused and none does.
      // Any number between them would mean that the deletion came in the middle of the list.
      ASSERT_EQ(bound, error == GL_NO_ERROR ? units : 0u);
    }
    // The sampler's name is a local that the thread refers to, so the thread must be done before
    // the round ends.
    deleter.join();
  }
}

// A list of samplers binds each name to its unit, 0 unbinding; binding what a unit holds already marks nothing, and a
// deleted sampler lives on while something still holds it.
TEST(samplers, lists_bind_and_unbind_and_deletion_ends_the_name) {
  test_context c(gl_api::core);
  auto& units = c.ctx.texture.units;
  GLuint samplers[2];
  gl().GenSamplers(2, samplers);
  // Unit 1 is filled first, so that the 0 in the list has something to unbind.
  gl().BindSampler(1, samplers[1]);
  const GLuint list[] = {samplers[0], 0};
  gl().BindSamplers(0, 2, list);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(units[0].sampler.get(), lookup_sampler(c.ctx, samplers[0]));
  EXPECT_FALSE(units[1].sampler);

  // Clears the change flags, so that the two repeated bindings have to show no change of their
  // own.
  c.forget_changes();
  gl().BindSampler(0, samplers[0]);
  gl().BindSamplers(0, 1, list);
  EXPECT_EQ(c.ctx.new_state, 0u) << "the unit holds that sampler already";
  gl().BindSampler(0, 0);
  EXPECT_FALSE(units[0].sampler);
  EXPECT_TRUE(c.ctx.new_state & STATE_TEXTURE_OBJECT);

  // Takes a reference of its own, which keeps the second sampler in existence through the
  // deletion. The first one has no holder left by then.
  const ref<gl_sampler_object> held(lookup_sampler(c.ctx, samplers[1]));
  gl().DeleteSamplers(2, samplers);
  EXPECT_FALSE(gl().IsSampler(samplers[0]));
  EXPECT_FALSE(gl().IsSampler(samplers[1]));
  EXPECT_TRUE(held->delete_pending);
  // A held object cannot be reached through its old name any more; the pointer still reads its
  // parameters.
  GLint filter = 0;
  gl().GetSamplerParameteriv(samplers[1], GL_TEXTURE_MIN_FILTER, &filter);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "the name is gone though the object is held";
  EXPECT_EQ(held->attrib.min_filter, GL_NEAREST_MIPMAP_LINEAR);
}

// Once a bindless handle uses a sampler, its parameters can be read but no longer set.
TEST(samplers, a_sampler_with_a_handle_is_immutable) {
  test_context c(gl_api::core);
  message_log log;
  GLuint sampler;
  gl().GenSamplers(1, &sampler);
  // Sets the flag that making a handle would set, so no texture or bindless support is needed.
  lookup_sampler(c.ctx, sampler)->handle_allocated = true;
  gl().SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glSamplerParameteri(immutable sampler)")) << log.last();
  GLint filter = 0;
  gl().GetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &filter);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(filter, GL_NEAREST_MIPMAP_LINEAR);
  GLfloat min_lod = 0;
  gl().GetSamplerParameterfv(sampler, GL_TEXTURE_MIN_LOD, &min_lod);
  // OpenGL's default for the smallest level of detail is -1000, and that is what an application
  // must read. The driver's template holds 0 for the same sampler, so the query cannot be answered
  // from the template.
  EXPECT_EQ(min_lod, -1000.0f) << "though the driver's template holds 0";
  EXPECT_EQ(lookup_sampler(c.ctx, sampler)->attrib.driver_template.min_lod, 0.0f);
}

// The first half makes calls that do not suit an object that is not recording; the second half
// binds buffers and shows which object the bindings belong to.
TEST(transform_feedback, state_changes_follow_the_object_state) {
  for (const gl_api api : {gl_api::core, gl_api::es2}) {
    test_context c(api);
    GLuint objects[2];
    gl().GenTransformFeedbacks(2, objects);
    gl().BindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects[0]);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    gl().BindTransformFeedback(GL_TRANSFORM_FEEDBACK, 1234);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    // Nothing has been begun, so pausing, resuming and ending are all refused in the same way.
    gl().PauseTransformFeedback();
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    gl().ResumeTransformFeedback();
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    gl().EndTransformFeedback();
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    gl().BeginTransformFeedback(GL_TRIANGLES);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "no program";
    // Quads are not a mode that transform feedback can record. Which error comes first is left
    // open, as a program is missing too.
    gl().BeginTransformFeedback(GL_QUADS);
    EXPECT_NE(c.take_error(), GL_NO_ERROR);

    GLuint buffer;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
    gl().BufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 64, nullptr, GL_STREAM_READ);
    // The two calls each break one rule, since offset 4 in the second is good by itself.
    gl().BindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, 2, 16);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << "an offset not a multiple of 4";
    gl().BindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, 4, 6);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << "a size not a multiple of 4";
    // Binding points count from 0, so this index is one past the last.
    gl().BindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, c.ctx.consts.max_transform_feedback_buffers, buffer);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
    gl().BindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    GLint bound = 0;
    gl().GetIntegeri_v(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 0, &bound);
    EXPECT_EQ(GLuint(bound), buffer);

    // The buffer was bound while the first object was current, so the second starts without one.
    gl().BindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects[1]);
    bound = -1;
    gl().GetIntegeri_v(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 0, &bound);
    EXPECT_EQ(bound, 0) << "the bindings belong to the object";
    // Deleting the current object brings back the default one, which has the name 0.
    gl().DeleteTransformFeedbacks(2, objects);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    GLint current = -1;
    gl().GetIntegerv(GL_TRANSFORM_FEEDBACK_BINDING, &current);
    EXPECT_EQ(current, 0);
  }
}

// What a binding records into: the bytes from its offset, no more than it asked for, in whole words; nothing when
// the offset lies past the buffer's end.
TEST(transform_feedback, a_binding_records_what_remains_of_its_buffer_in_words) {
  test_context c(gl_api::core);
  GLuint buffer;
  gl().CreateBuffers(1, &buffer);
  // 30 bytes are not a whole number of words, so the last two bytes cannot be recorded.
  gl().NamedBufferData(buffer, 30, nullptr, GL_STREAM_READ);
  // The result is the smaller of what remains and what was asked for, cut down to a multiple of 4.
  // From 0, 30 bytes remain and 28 count; from 16, 14 remain and 12 count; from 28, 2 remain and
  // none count. Offset 40 lies past the end and gives 0, not a negative size.
  const struct {
    GLintptr offset;
    GLsizeiptr size;  // 0 for the whole buffer
    GLsizeiptr recorded;
  } rows[] = {{0, 0, 28}, {16, 64, 12}, {4, 8, 8}, {40, 4, 0}, {28, 0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.offset << "+" << row.size);
    // glBindBufferRange takes no size of 0, so the rows without a size use the EXT command, which
    // has no size at all.
    if (row.size)
      gl().BindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, row.offset, row.size);
    else
      gl().BindBufferOffsetEXT(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, row.offset);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    // Read from the object's binding itself, since a GL query gives back the range as it was asked
    // for.
    EXPECT_EQ(c.ctx.transform_feedback.current->bindings[0].effective_size(), row.recorded);
  }
}

// The EXT form binds an offset without a size into the indexed slot and the generic binding alike.
TEST(transform_feedback, a_buffer_bound_at_an_offset_takes_both_bindings) {
  test_context c(gl_api::compat);
  message_log log;
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STREAM_READ);
  // The first index that has no binding point.
  const GLuint past = c.ctx.consts.max_transform_feedback_buffers;
  const struct {
    GLenum target;
    GLuint index, name;
    GLintptr offset;
    GLenum error;
    std::string message;
  } refused[] = {
      {GL_ARRAY_BUFFER, 0, buffer, 0, GL_INVALID_ENUM, "glBindBufferOffsetEXT(target)"},
      {GL_TRANSFORM_FEEDBACK_BUFFER, past, buffer, 0, GL_INVALID_VALUE,
       "glBindBufferOffsetEXT(index=" + std::to_string(past) + ")"},
      {GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, 6, GL_INVALID_VALUE, "glBindBufferOffsetEXT(offset=6)"},
      {GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, -4, GL_INVALID_VALUE, "glBindBufferOffsetEXT(offset=-4)"},
      {GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer + 9, 0, GL_INVALID_OPERATION,
       "glBindBufferOffsetEXT(invalid buffer=" + std::to_string(buffer + 9) + ")"},
  };
  for (const auto& row : refused) {
    // The generic binding is checked after each refusal, because the command also sets that one
    // and must not do so before all its checks have passed.
    gl().BindBufferOffsetEXT(row.target, row.index, row.name, row.offset);
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_TRUE(log.took(row.message)) << log.last();
    EXPECT_FALSE(c.ctx.buffers.transform_feedback);
  }

  // Slot 1 and offset 8 differ from the defaults, so a command that ignored either would fail
  // below.
  gl().BindBufferOffsetEXT(GL_TRANSFORM_FEEDBACK_BUFFER, 1, buffer, 8);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  GLint generic = 0, indexed = 0;
  GLint64 start = -1, size = -1;
  gl().GetIntegerv(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, &generic);
  gl().GetIntegeri_v(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 1, &indexed);
  gl().GetInteger64i_v(GL_TRANSFORM_FEEDBACK_BUFFER_START, 1, &start);
  gl().GetInteger64i_v(GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, 1, &size);
  EXPECT_EQ(GLuint(generic), buffer);
  EXPECT_EQ(GLuint(indexed), buffer);
  EXPECT_EQ(start, 8);
  EXPECT_EQ(size, 0) << "no size was asked for";

  // Buffer 0 clears the indexed slot and the generic binding together, just as a buffer fills
  // both.
  gl().BindBufferOffsetEXT(GL_TRANSFORM_FEEDBACK_BUFFER, 1, 0, 0);
  gl().GetIntegerv(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, &generic);
  gl().GetIntegeri_v(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 1, &indexed);
  EXPECT_EQ(generic, 0);
  EXPECT_EQ(indexed, 0);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A binding without a buffer has no range, whatever range it was given: the standard's queries of its start and size
// give zero there, through the context's indexed query and the object's alike.
TEST(transform_feedback, a_range_without_a_buffer_reads_as_zero) {
  test_context c(gl_api::core);
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
  gl().BufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  // Asks for the same range in two ways and compares the answers. The object 0 is the default one,
  // which is current here, so both queries look at the same binding. The -1 values show a query
  // that wrote nothing.
  const auto range = [](GLuint index) {
    GLint64 start = -1, size = -1, object_start = -1, object_size = -1;
    gl().GetInteger64i_v(GL_TRANSFORM_FEEDBACK_BUFFER_START, index, &start);
    gl().GetInteger64i_v(GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, index, &size);
    gl().GetTransformFeedbacki64_v(0, GL_TRANSFORM_FEEDBACK_BUFFER_START, index, &object_start);
    gl().GetTransformFeedbacki64_v(0, GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, index, &object_size);
    EXPECT_EQ(std::pair(start, size), std::pair(object_start, object_size)) << index;
    return std::pair{start, size};
  };
  using range_value = std::pair<GLint64, GLint64>;
  gl().BindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, 16, 32);
  EXPECT_EQ(range(0), (range_value{16, 32}));
  // The range is given together with buffer 0. It is accepted without an error and must not be
  // stored as a range without a buffer.
  gl().BindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0, 16, 32);
  EXPECT_EQ(range(0), (range_value{0, 0}));
  // The command for several bindings takes its offsets and sizes as arrays, and it is checked for
  // a name of 0 and for a null list of names.
  const GLuint none = 0;
  const GLintptr offsets[] = {8};
  const GLsizeiptr sizes[] = {4};
  gl().BindBuffersRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, 1, &buffer, offsets, sizes);
  EXPECT_EQ(range(1), (range_value{8, 4}));
  gl().BindBuffersRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, 1, &none, offsets, sizes);
  EXPECT_EQ(range(1), (range_value{0, 0}));
  // Binds a range again, so that the null list has something to clear and the zeros that follow
  // are not left from the line before.
  gl().BindBuffersRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, 1, &buffer, offsets, sizes);
  gl().BindBuffersRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, 1, nullptr, offsets, sizes);
  EXPECT_EQ(range(1), (range_value{0, 0}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().DeleteBuffers(1, &buffer);
}

// A request for outputs that cannot be stored leaves the program asking for none, not for the ones it had.
TEST(transform_feedback, varyings_without_memory_leave_none) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched here";
  test_context c(gl_api::core);
  message_log log;
  const GLuint name = gl().CreateProgram();
  // Held as a reference so that the list of names can be read directly after a failed call.
  const ref<shader_program> program = lookup_program_reference(c.ctx, name, nullptr);
  ASSERT_TRUE(program);
  const GLchar* before[] = {"position", "colour"};
  // Gives the program two names, so that a failure that merely kept the old state would be seen.
  gl().TransformFeedbackVaryings(name, 2, before, GL_INTERLEAVED_ATTRIBS);
  ASSERT_EQ(program->xfb_varying_names.size(), 2u);

  // Too long to be stored inside a string object, so that copying it needs an allocation that can
  // be refused.
  const GLchar* after[] = {"a_name_long_enough_to_need_its_own_memory"};
  {
    // Covers the single call; the checks after it need memory themselves.
    const scoped_failing_allocations failing;
    gl().TransformFeedbackVaryings(name, 1, after, GL_SEPARATE_ATTRIBS);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glTransformFeedbackVaryings()")) << log.last();
  EXPECT_TRUE(program->xfb_varying_names.empty());

  // The same call with memory succeeds, so the failure left the program usable.
  gl().TransformFeedbackVaryings(name, 1, after, GL_SEPARATE_ATTRIBS);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  ASSERT_EQ(program->xfb_varying_names.size(), 1u);
  EXPECT_EQ(program->xfb_varying_names[0], after[0]);
  EXPECT_EQ(program->xfb_buffer_mode, GLenum(GL_SEPARATE_ATTRIBS));
  gl().DeleteProgram(name);
}

// Which targets may be begun depends on the API, and GL_TIMESTAMP may not be begun at all. The
// rows that are accepted go on through the life of a query.
TEST(queries, targets_and_their_misuse_follow_the_api) {
  const struct {
    gl_api api;
    GLenum target;
    GLenum error;
  } rows[] = {
      {gl_api::core, GL_SAMPLES_PASSED, GL_NO_ERROR},
      {gl_api::core, GL_PRIMITIVES_GENERATED, GL_NO_ERROR},
      {gl_api::core, GL_TIMESTAMP, GL_INVALID_ENUM},
      {gl_api::core, GL_TEXTURE_2D, GL_INVALID_ENUM},
      {gl_api::es2, GL_ANY_SAMPLES_PASSED_CONSERVATIVE, GL_NO_ERROR},
      {gl_api::es2, GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, GL_NO_ERROR},
      {gl_api::es2, GL_SAMPLES_PASSED, GL_INVALID_ENUM},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(gl_enum_name(row.target));
    test_context c(row.api);
    GLuint queries[2];
    gl().GenQueries(2, queries);
    gl().BeginQuery(row.target, queries[0]);
    EXPECT_EQ(c.take_error(), row.error);
    // A refused target has no query to go on with.
    if (row.error) continue;
    gl().BeginQuery(row.target, queries[1]);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "a second query of the target";
    // Deleting the active query ends it and empties the target's slot, which the refused end after
    // it and the new begin both show.
    gl().DeleteQueries(1, &queries[0]);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << "an active query may be deleted";
    gl().EndQuery(row.target);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "ended by its deletion";
    gl().BeginQuery(row.target, queries[1]);
    gl().EndQuery(row.target);
    GLuint available = 0;
    // Only that the question is accepted matters here, since the driver may or may not have the
    // result yet.
    gl().GetQueryObjectuiv(queries[1], GL_QUERY_RESULT_AVAILABLE, &available);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    // Picks a target that differs from the row's own, so the refusal is due to the query's first
    // target.
    gl().BeginQuery(GL_TIME_ELAPSED == row.target ? GL_SAMPLES_PASSED : GL_TIME_ELAPSED, queries[1]);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "a query keeps its first target";
  }
}

// Ranges of table slots whose ends lie past the table, with or without wrapping, are refused.
TEST(slot_ranges, start_and_count_may_not_run_past_the_table) {
  test_context c(gl_api::core);
  GLuint framebuffer;
  gl().CreateFramebuffers(1, &framebuffer);
  const GLfloat locations[4] = {0.25f, 0.25f, 0.75f, 0.75f};
  const GLuint samplers[2] = {};
  const GLuint units = c.ctx.consts.max_combined_texture_image_units;
  // The calls get what they need as arguments, so they can be plain function pointers. Starting at
  // UINT_MAX with a count of 2, a 32-bit sum would wrap to 1 and look as if it lay within the
  // table.
  const struct {
    const char* what;
    void (*call)(GLuint framebuffer, const GLfloat* locations, const GLuint* samplers, GLuint units);
    GLenum error;
  } rows[] = {
      {"sample locations past the end",
       [](GLuint fb, const GLfloat* l, const GLuint*, GLuint) {
         gl().NamedFramebufferSampleLocationsfvARB(fb, MAX_SAMPLE_LOCATIONS - 1, 2, l);
       },
       GL_INVALID_VALUE},
      {"sample locations that wrap",
       [](GLuint fb, const GLfloat* l, const GLuint*, GLuint) {
         gl().NamedFramebufferSampleLocationsfvARB(fb, UINT_MAX, 2, l);
       },
       GL_INVALID_VALUE},
      {"a negative count of sample locations",
       [](GLuint fb, const GLfloat* l, const GLuint*, GLuint) {
         gl().NamedFramebufferSampleLocationsfvARB(fb, 0, -1, l);
       },
       GL_INVALID_VALUE},
      {"samplers past the last unit",
       [](GLuint, const GLfloat*, const GLuint* s, GLuint units) { gl().BindSamplers(units - 1, 2, s); },
       GL_INVALID_OPERATION},
      {"samplers that wrap", [](GLuint, const GLfloat*, const GLuint* s, GLuint) { gl().BindSamplers(UINT_MAX, 2, s); },
       GL_INVALID_OPERATION},
      {"a negative count of samplers",
       [](GLuint, const GLfloat*, const GLuint* s, GLuint) { gl().BindSamplers(0, -1, s); }, GL_INVALID_VALUE},
  };
  for (const auto& row : rows) {
    row.call(framebuffer, locations, samplers, units);
    EXPECT_EQ(c.take_error(), row.error) << row.what;
  }
  // The last two slots exactly fill the table and are accepted, so the limit is not one too
  // strict.
  gl().NamedFramebufferSampleLocationsfvARB(framebuffer, MAX_SAMPLE_LOCATIONS - 2, 2, locations);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Set to 0 for each command under test, and raised by the hook each time a draw reaches the
// driver's side.
unsigned queued_draws_seen = 0;

// Takes the place of the draw, so nothing is rendered.
void count_draw(gl_context&, const pipe_draw_info&, unsigned, const pipe_draw_indirect_info*,
                std::span<const pipe_draw_start_count_bias>) {
  ++queued_draws_seen;
}

// Immediate-mode vertices that are still queued were drawn before a fence, a timestamp or a condition begins.
TEST(ordering, queued_vertices_are_drawn_before_fences_timestamps_and_conditions) {
  // Immediate mode exists in the compatibility profile only.
  test_context c(gl_api::compat);
  c.ctx.draw.hook = count_draw;
  GLuint queries[2];
  gl().GenQueries(2, queries);
  // Ended before the rows, so that it can serve as a condition.
  gl().BeginQuery(GL_SAMPLES_PASSED, queries[0]);
  gl().EndQuery(GL_SAMPLES_PASSED);
  // The commands have no result to look at; what counts is that each causes the queued draw as a
  // side effect.
  const struct {
    const char* what;
    void (*call)(const GLuint* queries);
  } rows[] = {
      {"glFenceSync", [](const GLuint*) { gl().DeleteSync(gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)); }},
      {"glQueryCounter", [](const GLuint* queries) { gl().QueryCounter(queries[1], GL_TIMESTAMP); }},
      {"glBeginConditionalRender",
       [](const GLuint* queries) {
         gl().BeginConditionalRender(queries[0], GL_QUERY_NO_WAIT);
         gl().EndConditionalRender();
       }},
  };
  for (const auto& row : rows) {
    queued_draws_seen = 0;
    gl().Begin(GL_POINTS);
    gl().Vertex2f(0, 0);
    gl().End();
    // Read before the command runs. It must be 0, or the draw counted later would have happened at
    // glEnd and the row would prove nothing.
    const unsigned before = queued_draws_seen;
    row.call(queries);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << row.what;
    EXPECT_EQ(before, 0u) << row.what << ": the vertices were not queued";
    EXPECT_EQ(queued_draws_seen, 1u) << row.what;
  }
}

// A multiview attachment has a level, a first view and a number of views, and all three are read
// back.
TEST(framebuffer_attachments, views_of_later_levels_are_attached) {
  test_context c(gl_api::core);
  GLuint framebuffer, texture;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().CreateTextures(GL_TEXTURE_2D_ARRAY, 1, &texture);
  gl().TextureStorage3D(texture, 2, GL_RGBA8, 4, 4, 4);
  // Level 1 exists, as the storage has two levels, and views 1 and 2 lie within the four layers.
  // Level and first view are both 1 where a default would be 0.
  gl().FramebufferTextureMultiviewOVR(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 1, 1, 2);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << "a view of level 1";
  const auto parameter = [](GLenum pname) {
    GLint value = -1;
    gl().GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, pname, &value);
    return value;
  };
  EXPECT_EQ(parameter(GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL), 1);
  EXPECT_EQ(parameter(GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_BASE_VIEW_INDEX_OVR), 1);
  EXPECT_EQ(parameter(GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_NUM_VIEWS_OVR), 2);
  // Level 2 is one past the last. The refusal must leave the earlier attachment, which the final
  // check reads.
  gl().FramebufferTextureMultiviewOVR(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 2, 0, 2);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << "a level that the texture lacks";
  EXPECT_EQ(parameter(GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL), 1);
}

// A query that the driver cannot count gives 0 and is available at once, in client memory and in a buffer alike.
TEST(queries, one_that_the_driver_cannot_count_gives_zero_at_once) {
  test_context c(gl_api::core);
  // Set before the query is begun, so that no driver query is made for it.
  c.screen.caps.occlusion_query = false;
  GLuint query, buffer;
  gl().GenQueries(1, &query);
  gl().BeginQuery(GL_SAMPLES_PASSED, query);
  gl().EndQuery(GL_SAMPLES_PASSED);
  // Neither 7 could be the right answer, so both must be overwritten.
  GLuint result = 7, available = 7;
  gl().GetQueryObjectuiv(query, GL_QUERY_RESULT, &result);
  gl().GetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(available, GLuint(GL_TRUE));

  // Filled with 7, so that a write by either query below would show; both words are expected to
  // keep it.
  const GLuint filled[2] = {7, 7};
  gl().CreateBuffers(1, &buffer);
  gl().NamedBufferData(buffer, sizeof filled, filled, GL_STATIC_DRAW);
  // With a buffer bound here the last argument is an offset into it and not an address: null is
  // byte 0, and the size of a GLuint is the second word.
  gl().BindBuffer(GL_QUERY_BUFFER, buffer);
  gl().GetQueryObjectuiv(query, GL_QUERY_RESULT, nullptr);
  gl().GetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, reinterpret_cast<GLuint*>(sizeof(GLuint)));
  // With no driver query there is nothing for the driver to write.
  GLuint written[2] = {};
  gl().GetNamedBufferSubData(buffer, 0, sizeof written, written);
  EXPECT_EQ(written[0], 7u);
  EXPECT_EQ(written[1], 7u);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Driver queries that hold a value: each end stamps the next tick of a clock, and a result is what was stamped.
struct stamped_query {
  // The stamp of the last end. A test may also set it directly to choose a result.
  uint64_t value = 0;
};
// As many as a test may make; at() throws when more are asked for, so a surplus query does not go
// unnoticed.
std::array<stamped_query, 4> stamped_queries;
unsigned stamped_queries_made = 0;
constexpr uint64_t clock_tick = 250;
uint64_t stamp_clock = 0;

// The query_object pointers handed out by the fake driver are really addresses in stamped_queries,
// so the cast goes back to what create_query started from.
stamped_query& stamped(query_object* query) { return *reinterpret_cast<stamped_query*>(query); }

// Must be called before the first query is made, since a query of the real driver would be misread
// by these hooks. The clock itself is not reset, so tests should compare differences of stamps.
void use_stamped_queries(pipe_context& pipe) {
  stamped_queries = {};
  stamped_queries_made = 0;
  pipe.create_query = [](pipe_context*, pipe_query_type, unsigned) {
    return reinterpret_cast<query_object*>(&stamped_queries.at(stamped_queries_made++));
  };
  pipe.destroy_query = [](pipe_context*, query_object*) {};
  pipe.begin_query = [](pipe_context*, query_object*) { return true; };
  pipe.end_query = [](pipe_context*, query_object* query) {
    // The clock moves first and is then stored, so two ends in a row are exactly one tick apart.
    stamped(query).value = stamp_clock += clock_tick;
    return true;
  };
  // The result is ready at once, whether or not the caller is willing to wait.
  pipe.get_query_result = [](pipe_context*, query_object* query, bool, query_result* result) {
    result->u64 = stamped(query).value;
    return true;
  };
  pipe.get_query_result_resource = nullptr;
}

// A count too large for the type asked for reads as that type's largest value; a driver without a timer measures
// elapsed time as the difference of two timestamps, and such a query does not count as active for internal draws.
TEST(queries, results_fit_their_type_and_time_comes_from_two_stamps_without_a_timer) {
  test_context c(gl_api::core);
  use_stamped_queries(c.pipe);
  // Without this the driver would be asked to measure the time itself, with a single query.
  c.screen.caps.query_time_elapsed = false;
  GLuint queries[2];
  gl().GenQueries(2, queries);
  gl().BeginQuery(GL_SAMPLES_PASSED, queries[0]);
  gl().EndQuery(GL_SAMPLES_PASSED);
  // The first query made sits at index 0, which the next lines depend on.
  ASSERT_EQ(stamped_queries_made, 1u);
  // More than both 32-bit types can hold: they end at 2147483647 and 4294967295. Cut to its low 32
  // bits it would read as 705032704, so the narrow queries must give their maximum and the 64-bit
  // ones the value itself.
  constexpr uint64_t samples = 5'000'000'000;
  stamped_queries[0].value = samples;
  GLint as_int = 0;
  GLuint as_uint = 0;
  GLint64 as_int64 = 0;
  GLuint64 as_uint64 = 0;
  gl().GetQueryObjectiv(queries[0], GL_QUERY_RESULT, &as_int);
  gl().GetQueryObjectuiv(queries[0], GL_QUERY_RESULT, &as_uint);
  gl().GetQueryObjecti64v(queries[0], GL_QUERY_RESULT, &as_int64);
  gl().GetQueryObjectui64v(queries[0], GL_QUERY_RESULT, &as_uint64);
  EXPECT_EQ(as_int, std::numeric_limits<GLint>::max());
  EXPECT_EQ(as_uint, std::numeric_limits<GLuint>::max());
  EXPECT_EQ(as_int64, GLint64(samples));
  EXPECT_EQ(as_uint64, samples);

  // The count is compared across the begin and the end, since two timestamps have nothing running
  // between them.
  const unsigned active = c.ctx.query.active_count;
  gl().BeginQuery(GL_TIME_ELAPSED, queries[1]);
  EXPECT_EQ(c.ctx.query.active_count, active);
  gl().EndQuery(GL_TIME_ELAPSED);
  EXPECT_EQ(c.ctx.query.active_count, active);
  EXPECT_EQ(stamped_queries_made, 3u) << "a stamp for the begin and one for the end";
  gl().GetQueryObjectui64v(queries[1], GL_QUERY_RESULT, &as_uint64);
  // The begin's stamp and the end's stamp are neighbouring ticks. With the clock at 0 at the
  // start, the samples query took 250, and the time is 750 - 500 = 250.
  EXPECT_EQ(as_uint64, clock_tick);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A driver that counts no statistics still takes statistics queries, which then count nothing.
TEST(queries, statistics_that_the_driver_cannot_count_give_zero) {
  test_context c(gl_api::core);
  // Both ways of counting statistics are switched off, so that no driver query can stand behind
  // the target.
  c.screen.caps.pipeline_statistics_query = c.screen.caps.pipeline_statistics_query_2 = false;
  GLint bits = -1;
  gl().GetQueryiv(GL_VERTICES_SUBMITTED, GL_QUERY_COUNTER_BITS, &bits);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // The target is accepted and says with 0 bits that it has no counter.
  EXPECT_EQ(bits, 0);
  GLuint query;
  gl().GenQueries(1, &query);
  // In contrast to elapsed time, this query counts as active from its begin to its end, although
  // the driver measures nothing.
  const unsigned active = c.ctx.query.active_count;
  gl().BeginQuery(GL_VERTICES_SUBMITTED, query);
  EXPECT_EQ(c.ctx.query.active_count, active + 1) << "internal draws must still not be counted";
  gl().EndQuery(GL_VERTICES_SUBMITTED);
  EXPECT_EQ(c.ctx.query.active_count, active);
  // The 7 has to be replaced by a real 0.
  GLuint64 result = 7;
  gl().GetQueryObjectui64v(query, GL_QUERY_RESULT, &result);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A query that the driver could not begin is not active, but keeps its slot until glEndQuery empties it.
TEST(queries, a_failed_begin_keeps_the_slot_until_it_is_ended) {
  test_context c(gl_api::core);
  GLuint queries[2];
  gl().GenQueries(2, queries);
  // The driver gives no query for one begin, and its hook is put back right after the error has
  // been read. The later begins then meet a working driver, and what still fails is due to the
  // slot.
  const auto create_query = std::exchange(c.pipe.create_query, [](pipe_context*, pipe_query_type, unsigned) {
    return static_cast<query_object*>(nullptr);
  });
  gl().BeginQuery(GL_SAMPLES_PASSED, queries[0]);
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  c.pipe.create_query = create_query;
  GLint current = -1;
  // The failed query is reported as the current one, although it does not run.
  gl().GetQueryiv(GL_SAMPLES_PASSED, GL_CURRENT_QUERY, &current);
  EXPECT_EQ(current, GLint(queries[0]));
  gl().BeginQuery(GL_SAMPLES_PASSED, queries[1]);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "the slot is taken";
  // The end is refused because nothing was running, yet it empties the slot. Without that no query
  // of this target could be begun again.
  gl().EndQuery(GL_SAMPLES_PASSED);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "nothing to end";
  gl().GetQueryiv(GL_SAMPLES_PASSED, GL_CURRENT_QUERY, &current);
  EXPECT_EQ(current, 0);
  gl().BeginQuery(GL_SAMPLES_PASSED, queries[1]);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().EndQuery(GL_SAMPLES_PASSED);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Deleting a query that a failed begin left in its slot empties the slot; a timestamp that the driver cannot take
// fails as an end does.
TEST(queries, failed_driver_queries_leave_no_slot_taken) {
  test_context c(gl_api::core);
  message_log log;
  GLuint queries[2];
  gl().GenQueries(2, queries);
  // Stays in place for two commands here, a begin and a timestamp.
  const auto create_query = std::exchange(c.pipe.create_query, [](pipe_context*, pipe_query_type, unsigned) {
    return static_cast<query_object*>(nullptr);
  });
  gl().BeginQuery(GL_TIME_ELAPSED, queries[0]);
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glBeginQuery")) << log.last();
  // A timestamp is taken as the end of a query, so the message names glEndQuery and not the
  // command that was called.
  gl().QueryCounter(queries[1], GL_TIMESTAMP);
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glEndQuery")) << log.last();
  c.pipe.create_query = create_query;

  // The other way to empty the slot: no end was called, and the current query must still be 0
  // afterwards.
  gl().DeleteQueries(1, &queries[0]);
  GLint current = -1;
  gl().GetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &current);
  EXPECT_EQ(current, 0);
  // The target was fixed before the driver failed and stays, so this name cannot measure elapsed
  // time.
  gl().BeginQuery(GL_TIME_ELAPSED, queries[1]);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "a timestamp keeps its target";
  // The old name was deleted, so a new one is generated to show that the target works again.
  gl().GenQueries(1, &queries[0]);
  gl().BeginQuery(GL_TIME_ELAPSED, queries[0]);
  gl().EndQuery(GL_TIME_ELAPSED);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Storage that the driver cannot give is reported, and leaves the renderbuffer without any.
TEST(renderbuffers, storage_without_memory_is_an_error_and_leaves_none) {
  test_context c(gl_api::core);
  GLuint renderbuffer;
  gl().GenRenderbuffers(1, &renderbuffer);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // Replaced for the one storage call, since other objects need resources too.
  const auto resource_create = std::exchange(c.screen.resource_create, [](pipe_screen*, const pipe_resource&) {
    return static_cast<pipe_resource*>(nullptr);
  });
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 16, 16);
  c.screen.resource_create = resource_create;
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  // The -1 values would show a query that wrote nothing. A size of 0 says that the renderbuffer
  // did not keep the 16 by 16 of storage it does not have.
  GLint width = -1, height = -1;
  gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

// A memory object whose import failed has no memory: it stays mutable and may be imported again.
TEST(memory_objects, a_failed_import_leaves_the_object_mutable) {
  test_context c(gl_api::core);
  GLuint memory;
  gl().CreateMemoryObjectsEXT(1, &memory);
  // The driver refuses the import by giving no memory object.
  const auto create = std::exchange(c.screen.memobj_create_from_handle, [](pipe_screen*, const winsys_handle&, bool) {
    return static_cast<pipe_memory_object*>(nullptr);
  });
  // Any open descriptor will do, as the fake driver does not look at it.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  gl().ImportMemoryFdEXT(memory, 4096, GL_HANDLE_TYPE_OPAQUE_FD_EXT, fd);
  c.screen.memobj_create_from_handle = create;
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  // The import failed, so the descriptor still belongs to the caller.
  close(fd);
  // Non-zero with a low byte of zero, so it would be lost if it were cut down to a GLboolean.
  const GLint dedicated = 256;
  gl().MemoryObjectParameterivEXT(memory, GL_DEDICATED_MEMORY_OBJECT_EXT, &dedicated);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << "still mutable";
  GLint answer = -1;
  gl().GetMemoryObjectParameterivEXT(memory, GL_DEDICATED_MEMORY_OBJECT_EXT, &answer);
  EXPECT_EQ(answer, GL_TRUE) << "any non-zero value is true";
}

// Stand-ins for imported memory, which only count as handles here.
std::array<int, 2> fake_memory;

// Storage in a memory object needs one that holds imported memory, and an imported object takes no parameters.
TEST(memory_objects, storage_and_parameters_name_what_they_lack) {
  test_context c(gl_api::core);
  message_log log;
  GLuint memory[2], texture;
  gl().CreateMemoryObjectsEXT(2, memory);
  // The first object stays without an import, and the second gets a handle that nothing looks
  // into.
  c.screen.memobj_create_from_handle = [](pipe_screen*, const winsys_handle&, bool) {
    return reinterpret_cast<pipe_memory_object*>(&fake_memory[0]);
  };
  c.screen.memobj_destroy = [](pipe_screen*, pipe_memory_object*) {};
  // A successful import takes the descriptor over, so it is not closed here.
  gl().ImportMemoryFdEXT(memory[1], 4096, GL_HANDLE_TYPE_OPAQUE_FD_EXT, open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);

  // Name 0 is a bad value, while an existing object without memory is a wrong operation. The same
  // two refusals are asked of the command that takes a target and of the one that takes a texture.
  const struct {
    bool named;
    GLuint memory;
    GLenum error;
    const char* message;
  } rows[] = {
      {false, 0, GL_INVALID_VALUE, "glTexStorageMem2DEXT(memory=0)"},
      {false, memory[0], GL_INVALID_OPERATION, "glTexStorageMem2DEXT(no associated memory)"},
      {true, 0, GL_INVALID_VALUE, "glTexureStorageMem2DEXT(memory=0)"},
      {true, memory[0], GL_INVALID_OPERATION, "glTexureStorageMem2DEXT(no associated memory)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    if (row.named)
      gl().TextureStorageMem2DEXT(texture, 1, GL_RGBA8, 4, 4, row.memory, 0);
    else
      gl().TexStorageMem2DEXT(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4, row.memory, 0);
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_TRUE(log.took(row.message)) << log.last();
  }

  // A target that is given is an enum to check; a named texture's own target is a wrong use of that texture.
  GLuint volume;
  // Made with its target at once, so that the named command finds a three-dimensional texture
  // where it needs a two-dimensional kind.
  gl().CreateTextures(GL_TEXTURE_3D, 1, &volume);
  // The imported object is used from here on, so that the memory passes its checks and the later
  // ones are reached.
  gl().TexStorageMem2DEXT(GL_TEXTURE_3D, 1, GL_RGBA8, 4, 4, memory[1], 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glTexStorageMem2DEXT(illegal target=GL_TEXTURE_3D)")) << log.last();
  gl().TextureStorageMem2DEXT(volume, 1, GL_RGBA8, 4, 4, memory[1], 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glTexureStorageMem2DEXT(illegal target=GL_TEXTURE_3D)")) << log.last();
  gl().DeleteTextures(1, &volume);
  // The storage's own checks name the call as the application made it.
  gl().TexStorageMem2DEXT(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, memory[1], 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(log.took("glTexMemStorage2D(levels < 1)")) << log.last();
  gl().TextureStorageMem2DEXT(texture, 0, GL_RGBA8, 4, 4, memory[1], 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(log.took("glTextureMemStorage2D(levels < 1)")) << log.last();

  // The import made the object immutable, so even a good parameter is refused. The next call has a
  // bad parameter name as well and still reports the wrong operation.
  const GLint dedicated = 1;
  gl().MemoryObjectParameterivEXT(memory[1], GL_DEDICATED_MEMORY_OBJECT_EXT, &dedicated);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glMemoryObjectParameterivEXT(memoryObject is immutable")) << log.last();
  gl().MemoryObjectParameterivEXT(memory[1], GL_TEXTURE_2D, &dedicated);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "immutability is told before the parameter's name";
  // The refused calls stored nothing, so the flag still reads as 0.
  GLint answer = -1;
  gl().GetMemoryObjectParameterivEXT(memory[1], GL_DEDICATED_MEMORY_OBJECT_EXT, &answer);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << "an imported object's parameters can still be read";
  EXPECT_EQ(answer, 0);
  gl().DeleteMemoryObjectsEXT(2, memory);
}

// Imported memory goes back to the screen exactly once: when its object is deleted, or with the share group.
unsigned memory_made = 0;
// The handles in the order in which the screen got them back; a second return of the same one
// would appear twice. A global, because it is still written while the context is being destroyed.
std::vector<pipe_memory_object*> memory_destroyed;

TEST(memory_objects, imported_memory_is_destroyed_once) {
  memory_made = 0;
  memory_destroyed.clear();
  // The handle that the fake driver gave for import number i, counted from 0.
  const auto fake = [](unsigned i) { return reinterpret_cast<pipe_memory_object*>(&fake_memory[i]); };
  {
    test_context c(gl_api::core);
    c.screen.memobj_create_from_handle = [](pipe_screen*, const winsys_handle&, bool) {
      return reinterpret_cast<pipe_memory_object*>(&fake_memory.at(memory_made++));
    };
    // Not put back, since it has to be in place when the share group goes.
    c.screen.memobj_destroy = [](pipe_screen*, pipe_memory_object* memory) { memory_destroyed.push_back(memory); };
    GLuint memory[2];
    gl().CreateMemoryObjectsEXT(2, memory);
    for (GLuint name : memory)
      gl().ImportMemoryFdEXT(name, 4096, GL_HANDLE_TYPE_OPAQUE_FD_EXT, open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    // Deletes the first object only. The second is left to the end of the block, where the context
    // and its share group are destroyed.
    gl().DeleteMemoryObjectsEXT(1, &memory[0]);
    EXPECT_EQ(memory_destroyed, std::vector{fake(0)});
  }
  EXPECT_EQ(memory_destroyed, (std::vector{fake(0), fake(1)})) << "the second with the share group";
}

// Stand-ins for the driver's fences, which only count as handles here.
std::array<int, 2> fake_fences;
unsigned fences_made = 0;
std::vector<fence_handle*> fences_released;

// Importing into a semaphore that holds a fence lets go of the old one; deleting it lets go of the last.
TEST(semaphores, a_second_import_releases_the_first_fence) {
  test_context c(gl_api::core);
  fences_made = 0;
  fences_released.clear();
  // The new fence is put straight into the slot that the caller passes.
  const auto create = std::exchange(c.pipe.create_fence_fd, [](pipe_context*, fence_handle** fence, int, pipe_fd_type) {
    *fence = reinterpret_cast<fence_handle*>(&fake_fences.at(fences_made++));
  });
  // Notes the fence that was in the slot and puts the new one in. A null fence therefore counts as
  // a release of the old one, and a slot that was empty releases nothing.
  const auto reference =
      std::exchange(c.screen.fence_reference, [](pipe_screen*, fence_handle** slot, fence_handle* fence) {
        if (*slot) fences_released.push_back(*slot);
        *slot = fence;
      });
  GLuint semaphore;
  gl().GenSemaphoresEXT(1, &semaphore);
  // The first import finds no fence in the semaphore, and the second finds the first one.
  for (int import = 0; import < 2; ++import)
    gl().ImportSemaphoreFdEXT(semaphore, GL_HANDLE_TYPE_OPAQUE_FD_EXT, open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  const auto fake = [](unsigned i) { return reinterpret_cast<fence_handle*>(&fake_fences[i]); };
  // The second fence must not be in the list yet, as the semaphore still holds it.
  EXPECT_EQ(fences_released, std::vector{fake(0)});
  gl().DeleteSemaphoresEXT(1, &semaphore);
  EXPECT_EQ(fences_released, (std::vector{fake(0), fake(1)}));
  c.pipe.create_fence_fd = create;
  c.screen.fence_reference = reference;
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Every command that makes a named object reports running out of memory at whichever allocation fails, and neither
// waits for ever nor ends the program, though an object that its table had no room for is let go while the command
// holds the table's lock. A name from a block that the table does not have yet makes it grow.
TEST(object_names, making_an_object_without_memory_is_refused_at_every_allocation) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  // The compatibility profile, because display lists are among the objects.
  test_context c(gl_api::compat);
  // Taking these names fills the first block, so the next name is 1024 and needs a new one.
  constexpr GLsizei first_block = 1023;        // names 1 to 1023; the next one begins a block
  static constexpr GLuint later_block = 5000;  // for the commands that make an object of a name never generated
  // One row for each command. A command that makes its own names starts after a full first block.
  // One that is given a name uses later_block, takes nothing before, and writes the name out so
  // that the common code can ask for it.
  const struct {
    const char* name;
    void (*make)(GLsizei count, GLuint* names);  // the commands that name their object ignore the count
    GLboolean (*is)(GLuint name);
    GLsizei taken_before;  // names that `make` takes first, so that the next one begins a block
  } rows[] = {
      {"glCreateTextures", [](GLsizei n, GLuint* names) { gl().CreateTextures(GL_TEXTURE_2D, n, names); },
       gl().IsTexture, first_block},
      {"glBindTexture", [](GLsizei, GLuint* names) { gl().BindTexture(GL_TEXTURE_2D, *names = later_block); },
       gl().IsTexture, 0},
      {"glCreateBuffers", gl().CreateBuffers, gl().IsBuffer, first_block},
      {"glBindBuffer", [](GLsizei, GLuint* names) { gl().BindBuffer(GL_ARRAY_BUFFER, *names = later_block); },
       gl().IsBuffer, 0},
      {"glCreateSamplers", gl().CreateSamplers, gl().IsSampler, first_block},
      {"glCreateQueries", [](GLsizei n, GLuint* names) { gl().CreateQueries(GL_SAMPLES_PASSED, n, names); },
       gl().IsQuery, first_block},
      {"glQueryCounter", [](GLsizei, GLuint* names) { gl().QueryCounter(*names = later_block, GL_TIMESTAMP); },
       gl().IsQuery, 0},
      {"glCreateVertexArrays", gl().CreateVertexArrays, gl().IsVertexArray, first_block},
      {"glCreateFramebuffers", gl().CreateFramebuffers, gl().IsFramebuffer, first_block},
      {"glBindFramebuffer",
       [](GLsizei, GLuint* names) {
         // Goes back to the default framebuffer, so that later rows do not run with this one
         // bound.
         gl().BindFramebuffer(GL_FRAMEBUFFER, *names = later_block);
         gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
       },
       gl().IsFramebuffer, 0},
      {"glCreateRenderbuffers", gl().CreateRenderbuffers, gl().IsRenderbuffer, first_block},
      {"glBindRenderbuffer",
       [](GLsizei, GLuint* names) { gl().BindRenderbuffer(GL_RENDERBUFFER, *names = later_block); },
       gl().IsRenderbuffer, 0},
      {"glCreateProgramPipelines", gl().CreateProgramPipelines, gl().IsProgramPipeline, first_block},
      {"glGenLists", [](GLsizei n, GLuint* names) { *names = gl().GenLists(n); }, gl().IsList, first_block},
      {"glEndList",
       [](GLsizei, GLuint* names) {
         // Any of the three calls may meet the failing allocation. The error is recorded until it
         // is taken, so the last of them need not be the one that failed.
         gl().NewList(*names = later_block, GL_COMPILE);
         gl().Color3f(1, 0, 0);
         gl().EndList();
       },
       gl().IsList, 0},
      {"glCreateMemoryObjectsEXT", gl().CreateMemoryObjectsEXT, gl().IsMemoryObjectEXT, first_block},
      {"glGenSemaphoresEXT", gl().GenSemaphoresEXT, gl().IsSemaphoreEXT, first_block},
      {"glFenceSync",
       [](GLsizei, GLuint* names) { *names = gl().FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) != nullptr; },
       [](GLuint made) { return GLboolean(made); }, 0},
  };
  // Covers all rows. A command that waited for a lock it holds itself would hang, and the watchdog
  // turns that into a failure.
  const hang_watchdog watchdog(std::chrono::seconds(60));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<GLuint> taken(row.taken_before);
    // Done with all allocations working, so that the loop below is about the next object alone.
    if (row.taken_before) row.make(row.taken_before, taken.data());
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    unsigned refusals = 0;
    // Each round lets one more allocation succeed: with 0 the first one fails, with 1 the second,
    // and so on. The first round that succeeds had enough and ends the row, so each allocation of
    // the command has failed once.
    for (size_t allowed = 0;; ++allowed) {
      GLuint made = 0;
      {
        // The scope covers the command alone; taking the error and reporting need memory.
        const scoped_failing_allocations failing(allowed);
        row.make(1, &made);
      }
      const GLenum error = c.take_error();
      if (error == GL_NO_ERROR) {
        EXPECT_TRUE(row.is(made)) << "with " << allowed << " allocations";
        // The names that the refused calls handed out and made nothing of went back.
        GLuint lowest_free = 1;
        while (lowest_free < made && row.is(lowest_free)) ++lowest_free;
        if (row.taken_before) EXPECT_EQ(made, lowest_free) << "with " << allowed << " allocations";
        break;
      }
      ASSERT_EQ(error, GL_OUT_OF_MEMORY) << "with " << allowed << " allocations";
      // A refused round must not leave an object behind under the name it may have written.
      EXPECT_FALSE(row.is(made)) << "with " << allowed << " allocations";
      ++refusals;
    }
    // If no round was refused, the allocations of this command were not caught and the row has
    // shown nothing.
    EXPECT_GT(refusals, 0u);
  }
}

}  // namespace
}  // namespace brelind
