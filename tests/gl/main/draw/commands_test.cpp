/*
 * Sends draw, buffer and selection commands to a test context and checks the errors they record
 * and the state they leave. For draws, a hook in the context notes what gets through validation in
 * a list shared by the file, so a test that reads such a list has to clear it and install the hook
 * first. Tests that replace a function of the driver put it back when they leave the scope. The
 * index-bounds tests compare scans with known contents and look into the cache that keeps the
 * results. What happens once in a process is tested in a child process of its own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gl/main/draw/index_bounds.h"
#include "gl/main/draw/validation.h"
#include "gl/main/objects/object_names.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/shared_state.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// What reaches the draw hook: the draw id, then the start and count of each range.
std::vector<std::vector<unsigned>> draws;

// Flattens one call of the hook into one list of numbers, so that whole sequences of draws can be
// compared at once. Draw id 0 with the ranges (start 2, count 1) and (start 0, count 2) becomes
// {0, 2, 1, 0, 2}.
void record_draw(gl_context&, const pipe_draw_info&, unsigned draw_id, const pipe_draw_indirect_info*,
                 std::span<const pipe_draw_start_count_bias> ranges) {
  // The arguments are a length and a value: the new list starts with one element, the draw id, and
  // not with the two numbers 1 and draw_id.
  std::vector<unsigned>& draw = draws.emplace_back(1, draw_id);
  for (const pipe_draw_start_count_bias& range : ranges) draw.insert(draw.end(), {range.start, range.count});
}

// Gives each test an ES context whose draws end in record_draw. The list outlives the fixture, so
// it is emptied here, or a test would see the draws of the one before it.
struct drawing : testing::Test {
  drawing() {
    draws.clear();
    c.ctx.draw.hook = record_draw;
    c.forget_changes();
  }

  // Members are initialised before the body of the constructor runs, so the constructor may use
  // the context although it is declared below it.
  test_context c{gl_api::es2};
};

// Each command is refused for its own reason, and none may reach the hook. The error is taken
// after every call, because GL would otherwise keep the first one and hide those that follow.
TEST_F(drawing, bad_arguments_draw_nothing) {
  const GLushort indices[3] = {};
  gl().DrawArrays(GL_TRIANGLES, -1, 3);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  // ES has no quads, so the mode is refused as an enum. GL_PATCHES below is a mode that it knows
  // but cannot draw without tessellation, which makes it an invalid operation.
  gl().DrawArrays(GL_QUADS, 0, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  gl().DrawArrays(GL_PATCHES, 0, 3);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().DrawElements(GL_TRIANGLES, 3, GL_SHORT, indices);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  // The range starts at 2 and ends at 1. The type, the count and the indices are good, so the
  // reversed range is the fault.
  gl().DrawRangeElements(GL_TRIANGLES, 2, 1, 0, GL_UNSIGNED_SHORT, indices);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().DrawArraysIndirect(GL_TRIANGLES, nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(draws.empty());
}

TEST_F(drawing, follows_the_completeness_of_the_bound_framebuffer) {
  // The framebuffer used below has no attachments, so its size comes from its default width and
  // height. The limits are set to 64 to leave room for the 8 by 8 asked for later.
  c.ctx.consts.max_framebuffer_width = c.ctx.consts.max_framebuffer_height = 64;
  const auto draw_error = [&] {
    gl().DrawArrays(GL_POINTS, 0, 1);
    return c.take_error();
  };
  EXPECT_EQ(draw_error(), GL_NO_ERROR);
  // Name 7 was never generated, and binding it creates the framebuffer. Without attachments and
  // without a default size it is incomplete.
  gl().BindFramebuffer(GL_FRAMEBUFFER, 7);
  EXPECT_EQ(draw_error(), GL_INVALID_FRAMEBUFFER_OPERATION);
  gl().FramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, 8);
  gl().FramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 8);
  // Only the default width and height changed since the refused draw, so the draw check has to
  // notice that completeness has changed.
  EXPECT_EQ(draw_error(), GL_NO_ERROR);
  // The first and the last draw got through, the one to the incomplete framebuffer did not.
  EXPECT_EQ(draws.size(), 2u);
}

// Only a buffer that is drawn to blends, so only there does the equation need the shader's declaration.
TEST_F(drawing, advanced_blending_needs_a_shader_that_declares_it) {
  // Without the extension the equation itself would be refused, and the draws below would test
  // nothing.
  ASSERT_TRUE(c.ctx.has(gl_extension::KHR_blend_equation_advanced));
  gl().Enable(GL_BLEND);
  gl().BlendEquation(GL_MULTIPLY_KHR);
  // The same draw is made twice with the advanced equation in force. It is refused while the back
  // buffer is drawn to, and passes once GL_NONE leaves no buffer to blend into.
  for (const auto& [buffer, error] :
       {std::pair<GLenum, GLenum>{GL_BACK, GL_INVALID_OPERATION}, {GL_NONE, GL_NO_ERROR}}) {
    gl().DrawBuffers(1, &buffer);
    gl().DrawArrays(GL_POINTS, 0, 1);
    EXPECT_EQ(c.take_error(), error) << gl_enum_name(buffer);
  }
  // Draws to the back buffer again, now with an ordinary equation, which needs no declaration.
  // This shows that the first refusal came from the equation and not from the buffer.
  const GLenum back = GL_BACK;
  gl().DrawBuffers(1, &back);
  gl().BlendEquation(GL_FUNC_ADD);
  gl().DrawArrays(GL_POINTS, 0, 1);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(draws.size(), 2u);
}

// Fixed-function fragments are not integers, nor are those of an assembly program, which then needs instructions.
TEST(draw_validation, fixed_function_fragments_need_a_normalized_or_float_buffer) {
  test_context c(gl_api::compat);
  draws.clear();
  c.ctx.draw.hook = record_draw;
  bind_renderbuffer_framebuffer(GL_FRAMEBUFFER, GL_RGBA8UI);
  // An incomplete framebuffer would also refuse the draw. Asserting completeness leaves the
  // integer format as the cause of the error below.
  ASSERT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  gl().DrawArrays(GL_POINTS, 0, 1);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "integer buffer";
  // Gives new storage to the renderbuffer that is attached already. The draw check therefore has
  // to follow a change of format that comes without a new attachment or binding.
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  gl().DrawArrays(GL_POINTS, 0, 1);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << "normalized buffer";

  GLuint program;
  gl().GenProgramsARB(1, &program);
  // The program is bound and enabled but never given a string, so there are no instructions to
  // run. The buffer is normalized by now and cannot be what refuses the draw.
  gl().BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
  gl().Enable(GL_FRAGMENT_PROGRAM_ARB);
  gl().DrawArrays(GL_POINTS, 0, 1);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "assembly program without instructions";
  EXPECT_EQ(draws.size(), 1u);
}

// Lists in client memory can share one draw if their distances from the lowest of them are whole
// indices. Then each distance becomes a start. Otherwise each list needs a draw of its own, with
// start 0.
TEST_F(drawing, client_multi_draws_are_split_only_when_misaligned) {
  const char memory[16] = {};
  const GLsizei counts[] = {1, 2};
  // With 2-byte indices, memory + 4 lies two indices after memory, so the ranges are (2, 1) and
  // (0, 2) under draw id 0. A distance of 3 bytes is one index and a half, so the second call is
  // split into draws 0 and 1.
  const void* aligned[] = {memory + 4, memory};
  const void* misaligned[] = {memory, memory + 3};
  gl().MultiDrawElements(GL_POINTS, counts, GL_UNSIGNED_SHORT, aligned, 2);
  gl().MultiDrawElements(GL_POINTS, counts, GL_UNSIGNED_SHORT, misaligned, 2);
  EXPECT_EQ(draws, (decltype(draws){{0, 2, 1, 0, 2}, {0, 0, 1}, {1, 0, 2}}));
}

// Commands in client memory: one is checked as the instanced draw that it stands for, a list only by its mode, and
// an indexed one first needs its element array buffer, with or without error checks.
TEST(client_indirect_draws, check_as_the_draws_that_they_stand_for) {
  // The element array buffer is required in both kinds of context, so its two rows are run in
  // both. The other refusals are expected only where errors are checked.
  for (const bool no_error : {false, true}) {
    SCOPED_TRACE(no_error ? "no-error context" : "checked context");
    test_context c({.api = gl_api::compat, .no_error = no_error});
    draws.clear();
    c.ctx.draw.hook = record_draw;
    constexpr GLenum no_mode = 0x20;
    // The top bit alone is a large count when read as unsigned, and negative when read as the
    // signed count that the direct draw command takes.
    constexpr GLuint negative = 0x80000000;
    // An arrays command holds the count, the instances, the first vertex and the base instance. An
    // elements command has the base vertex before the base instance, hence the fifth word. Here
    // the first vertex is 2 and the first index 1, so the recorded starts tell the two kinds
    // apart.
    const GLuint arrays[4] = {3, 1, 2, 0}, too_many_instances[4] = {3, negative, 0, 0};
    const GLuint elements[5] = {3, 1, 1, 0, 0}, negative_count[5] = {negative, 1, 0, 0, 0};
    const char* no_element_buffer = "(no buffer bound to GL_ELEMENT_ARRAY_BUFFER)";
    // The rows keep bare pointers into these two strings, which is why the strings are named
    // variables that live longer than the rows.
    const std::string single_missing = std::string("glDrawElementsIndirect") + no_element_buffer;
    const std::string multi_missing = std::string("glMultiDrawElementsIndirect") + no_element_buffer;
    // The first row has two faults, the missing element buffer and a count of -1. The expected
    // text names the buffer, which fixes the order of the checks.
    std::vector<expected_error> rows = {
        {"element buffer before the list",
         [&] { gl().MultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, elements, -1, 0); },
         GL_INVALID_OPERATION, multi_missing.c_str()},
        {"element buffer of one command", [&] { gl().DrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, elements); },
         GL_INVALID_OPERATION, single_missing.c_str()},
    };
    // These texts show which command's check is used: one command is reported under the name of
    // the instanced draw, a list's mode under the plain draw. The last stride, 2, is no multiple
    // of 4.
    if (!no_error)
      rows.insert(rows.end(),
                  {
                      {"one command's instances", [&] { gl().DrawArraysIndirect(GL_TRIANGLES, too_many_instances); },
                       GL_INVALID_VALUE, "glDrawArraysInstanced"},
                      {"one command's mode", [&] { gl().DrawArraysIndirect(no_mode, arrays); }, GL_INVALID_ENUM,
                       "glDrawArraysInstanced"},
                      {"a list's mode", [&] { gl().MultiDrawArraysIndirect(no_mode, arrays, 1, 0); }, GL_INVALID_ENUM,
                       "glDrawArrays"},
                      {"a list's stride", [&] { gl().MultiDrawArraysIndirect(GL_TRIANGLES, arrays, 1, 2); },
                       GL_INVALID_VALUE, "glMultiDrawArraysIndirect(stride % 4)"},
                  });
    expect_refusals(c, rows);

    // From here on an element buffer is bound, so the indexed commands get past that check to
    // their own arguments. Its 16 bytes are 8 short indices, enough for the 3 that start at index
    // 1.
    GLuint buffer;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    if (!no_error)
      expect_refusals(
          c, {
                 {"one command's count",
                  [&] { gl().DrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, negative_count); }, GL_INVALID_VALUE,
                  "glDrawElementsInstanced"},
                 {"one command's type", [&] { gl().DrawElementsIndirect(GL_TRIANGLES, GL_SHORT, elements); },
                  GL_INVALID_ENUM, "glDrawElementsInstanced"},
                 {"a list's type", [&] { gl().MultiDrawElementsIndirect(GL_TRIANGLES, GL_SHORT, elements, 1, 0); },
                  GL_INVALID_ENUM, "glDrawElements"},
             });
    EXPECT_TRUE(draws.empty());

    gl().DrawArraysIndirect(GL_TRIANGLES, arrays);
    gl().DrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, elements);
    gl().MultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, elements, 1, 0);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    // The first draw starts at vertex 2 and the two indexed ones at index 1. Each has draw id 0,
    // as each is the first of its command.
    EXPECT_EQ(draws, (decltype(draws){{0, 2, 3}, {0, 1, 3}, {0, 1, 3}}));

    // A list skips its empty commands, and keeps their draw ids.
    draws.clear();
    // Three commands of four words each, the second with a count of 0. They lie without gaps,
    // which the stride of 0 below stands for.
    const GLuint packed_arrays[12] = {3, 1, 0, 0, 0, 1, 0, 0, 3, 1, 4, 0};
    // A command of five words takes 20 bytes, so a stride of 24 leaves one unused word after each.
    // Reading them as packed would take that word for the next count.
    constexpr GLsizei element_stride = 24;
    const GLuint spaced_elements[18] = {3, 1, 0, 0, 0, 0, 3, 1, 1, 0, 0, 0, 3, 1, 2, 0, 0, 0};
    gl().MultiDrawArraysIndirect(GL_TRIANGLES, packed_arrays, 3, 0);
    gl().MultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, spaced_elements, 3, element_stride);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    // In the arrays list command 1 is empty, so the ids go from 0 to 2 while the starts are 0 and
    // 4. The spaced list has no empty command and yields ids 0, 1 and 2.
    EXPECT_EQ(draws, (decltype(draws){{0, 0, 3}, {2, 4, 3}, {0, 0, 3}, {1, 1, 3}, {2, 2, 3}}));
  }
}

// OpenGL ES 3.0 records only the primitives its transform feedback mode names, from arrays, and while they fit the
// buffers; a refused draw costs nothing.
TEST(draw_validation, es_3_0_transform_feedback_has_a_budget_of_primitives) {
  test_context c(gl_api::es2, 30);
  draws.clear();
  c.ctx.draw.hook = record_draw;
  // The test writes the feedback object's fields directly, with no glBeginTransformFeedback, so it
  // also has to do the updates that GL calls would bring about.
  gl_transform_feedback_object& feedback = *c.ctx.transform_feedback.current;
  feedback.active = true;
  // Returns a function that puts one row's state in place. The update comes last, because it works
  // out from the mode and the budget which draws may pass. Without it the next draw would be
  // judged by the state of the row before.
  const auto record = [&](GLenum mode, uint64_t budget) {
    return [&feedback, &c, mode, budget] {
      feedback.mode = mode;
      feedback.gles_remaining_prims = budget;
      update_valid_to_render_state(c.ctx);
    };
  };
  const GLushort indices[3] = {};
  const GLint firsts[2] = {};
  const GLsizei counts[2] = {3, 3};
  // The budget is counted in primitives, not vertices: 6 vertices are 2 triangles, 3 vertices in 2
  // instances are 2, a strip of 4 is 2, and a loop of 1 vertex is none. A budget of 1 therefore
  // refuses the first, while the strip leaves 1 of its 3.
  const struct {
    const char* what;
    std::function<void()> setup, draw;
    GLenum error;
    uint64_t budget_left;
  } rows[] = {
      {"over the budget", record(GL_TRIANGLES, 1), [] { gl().DrawArrays(GL_TRIANGLES, 0, 6); }, GL_INVALID_OPERATION,
       1},
      {"within it", record(GL_TRIANGLES, 2), [] { gl().DrawArrays(GL_TRIANGLES, 0, 6); }, GL_NO_ERROR, 0},
      {"by instances", record(GL_TRIANGLES, 1), [] { gl().DrawArraysInstanced(GL_TRIANGLES, 0, 3, 2); },
       GL_INVALID_OPERATION, 1},
      {"a strip", record(GL_TRIANGLES, 3), [] { gl().DrawArrays(GL_TRIANGLE_STRIP, 0, 4); }, GL_NO_ERROR, 1},
      {"a multi-draw's sum", record(GL_TRIANGLES, 1), [&] { gl().MultiDrawArrays(GL_TRIANGLES, firsts, counts, 2); },
       GL_INVALID_OPERATION, 1},
      {"another kind", record(GL_TRIANGLES, 9), [] { gl().DrawArrays(GL_POINTS, 0, 1); }, GL_INVALID_OPERATION, 9},
      {"a loop of one vertex", record(GL_LINES, 0), [] { gl().DrawArrays(GL_LINE_LOOP, 0, 1); }, GL_NO_ERROR, 0},
      {"indices", record(GL_TRIANGLES, 9), [&] { gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices); },
       GL_INVALID_OPERATION, 9},
  };
  for (const auto& row : rows) {
    row.setup();
    row.draw();
    EXPECT_EQ(c.take_error(), row.error) << row.what;
    // An accepted draw takes its primitives off the budget and a refused one takes nothing, so
    // both halves of the rule are read from this one number.
    EXPECT_EQ(feedback.gles_remaining_prims, row.budget_left) << row.what;
  }
  // The three are the one that fits exactly, the strip and the loop of one vertex. The loop counts
  // because a draw without primitives still goes through.
  EXPECT_EQ(draws.size(), 3u) << "the draws within the budget";

  // Pausing lifts the ban on indexed draws. The state is updated by hand again, as the flag was
  // set directly.
  feedback.paused = true;
  update_valid_to_render_state(c.ctx);
  gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Without geometry stages, recording lets through the modes whose primitives are of its kind, adjacency included,
// as the standard's table of transform feedback modes has them.
TEST(draw_validation, transform_feedback_passes_the_modes_of_its_kind) {
  test_context c(gl_api::compat);
  gl_transform_feedback_object& feedback = *c.ctx.transform_feedback.current;
  feedback.active = true;
  // Each row gives a recorded kind with modes that pass and modes that do not. Quads and polygons
  // pass as triangles, since they are taken apart into them.
  const struct {
    GLenum recorded;
    std::vector<GLenum> passed, refused;
  } rows[] = {
      {GL_POINTS, {GL_POINTS}, {GL_LINES, GL_TRIANGLES, GL_LINES_ADJACENCY}},
      {GL_LINES,
       {GL_LINES, GL_LINE_LOOP, GL_LINE_STRIP, GL_LINES_ADJACENCY, GL_LINE_STRIP_ADJACENCY},
       {GL_POINTS, GL_TRIANGLES, GL_TRIANGLES_ADJACENCY}},
      {GL_TRIANGLES,
       {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN, GL_QUADS, GL_QUAD_STRIP, GL_POLYGON, GL_TRIANGLES_ADJACENCY,
        GL_TRIANGLE_STRIP_ADJACENCY},
       {GL_POINTS, GL_LINES, GL_LINE_LOOP, GL_LINE_STRIP, GL_LINES_ADJACENCY, GL_LINE_STRIP_ADJACENCY, GL_PATCHES}},
  };
  for (const auto& row : rows) {
    feedback.mode = row.recorded;
    // Has to follow each change of the recorded mode. The answers below come from what this call
    // works out.
    update_valid_to_render_state(c.ctx);
    for (GLenum mode : row.passed)
      EXPECT_EQ(diagnose_draw_mode(c.ctx, mode, draw_kind::arrays), GLenum(GL_NO_ERROR))
          << gl_enum_name(row.recorded) << " " << gl_enum_name(mode);
    for (GLenum mode : row.refused)
      EXPECT_EQ(diagnose_draw_mode(c.ctx, mode, draw_kind::arrays), GLenum(GL_INVALID_OPERATION))
          << gl_enum_name(row.recorded) << " " << gl_enum_name(mode);
  }
}

// The rows step through the order of the checks. The object that never ended a recording also
// serves the stream, instance and mode rows, which report their own errors, so those checks come
// before the question whether it has recorded.
TEST(draw_validation, transform_feedback_draws_need_an_object_that_has_recorded) {
  test_context c(gl_api::compat);
  GLuint names[2];
  gl().GenTransformFeedbacks(2, names);
  gl().BindTransformFeedback(GL_TRANSFORM_FEEDBACK, names[1]);
  // Both names are generated, but only the second was bound, and binding is what makes the object.
  // The first is therefore refused like the unknown name 77.
  const GLuint never_bound = names[0], never_ended = names[1];
  // The stream and the instance count default to good values, so each row writes out only what it
  // gets wrong. The returned function holds copies of its arguments and can be run later.
  const auto draw = [](GLenum mode, GLuint name, GLuint stream = 0, GLsizei instances = 1) {
    return [=] { gl().DrawTransformFeedbackStreamInstanced(mode, name, stream, instances); };
  };
  expect_refusals(c,
                  {
                      {"no such object", draw(GL_POINTS, 77), GL_INVALID_VALUE, "glDrawTransformFeedback*"},
                      {"never bound", draw(GL_POINTS, never_bound), GL_INVALID_VALUE, "glDrawTransformFeedback*"},
                      {"stream", draw(GL_POINTS, never_ended, c.ctx.consts.max_vertex_streams), GL_INVALID_VALUE,
                       "glDrawTransformFeedback*"},
                      {"instances", draw(GL_POINTS, never_ended, 0, -1), GL_INVALID_VALUE, "glDrawTransformFeedback*"},
                      {"mode", draw(0x20, never_ended), GL_INVALID_ENUM, "glDrawTransformFeedback*"},
                      {"never ended", draw(GL_POINTS, never_ended), GL_INVALID_OPERATION, "glDrawTransformFeedback*"},
                  });
}

// Commands in a buffer: the vertex array, the mode, then the offset, then the buffers that hold the commands and
// the count.
TEST(buffer_indirect_draws, check_the_arrays_mode_and_buffers_in_turn) {
  test_context c(gl_api::core);
  draws.clear();
  c.ctx.draw.hook = record_draw;
  // 20 bytes hold exactly one indexed command of five words, and one arrays command of four with a
  // word to spare. The rows about the end of the buffer are built on this.
  constexpr GLsizeiptr command_bytes = 20;
  constexpr GLenum no_mode = 0x20;
  // While a buffer is bound, the pointer argument of an indirect draw is a byte offset into it.
  // This puts an offset in that form.
  const auto at = [](GLintptr offset) { return reinterpret_cast<const void*>(offset); };
  GLuint vao, buffers[3];
  gl().GenVertexArrays(1, &vao);
  gl().GenBuffers(3, buffers);
  const GLuint commands = buffers[0], elements = buffers[1], parameters = buffers[2];
  expect_refusals(c, {{"default vertex array", [&] { gl().DrawArraysIndirect(GL_TRIANGLES, at(0)); },
                       GL_INVALID_OPERATION, "glDrawArraysIndirect"}});
  // The next two calls differ only in the vertex array. With it bound the refusal is for the
  // missing command buffer, so the object has to stay bound for the rest of the test.
  gl().BindVertexArray(vao);
  expect_refusals(c, {{"no command buffer", [&] { gl().DrawArraysIndirect(GL_TRIANGLES, at(0)); }, GL_INVALID_OPERATION,
                       "glDrawArraysIndirect"}});
  gl().BindBuffer(GL_DRAW_INDIRECT_BUFFER, commands);
  // The store allows persistent reading, because the end of the test maps it that way while
  // drawing.
  gl().BufferStorage(GL_DRAW_INDIRECT_BUFFER, command_bytes, nullptr, GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT);
  // An arrays command takes 16 bytes, so offset 8 ends at 24 and is refused, while offset 4 ends
  // at 20 and fits. Two packed commands need 32 bytes. A list of none at offset 20 reads nothing
  // and passes. The count's offset has to be a multiple of 4, which is checked before its buffer
  // is missed.
  expect_refusals(
      c,
      {
          {"mode", [&] { gl().DrawArraysIndirect(no_mode, at(0)); }, GL_INVALID_ENUM, "glDrawArraysIndirect"},
          {"offset", [&] { gl().DrawArraysIndirect(GL_TRIANGLES, at(2)); }, GL_INVALID_VALUE, "glDrawArraysIndirect"},
          {"past the buffer", [&] { gl().DrawArraysIndirect(GL_TRIANGLES, at(8)); }, GL_INVALID_OPERATION,
           "glDrawArraysIndirect"},
          {"in the buffer", [&] { gl().DrawArraysIndirect(GL_TRIANGLES, at(4)); }, GL_NO_ERROR, nullptr},
          {"negative count", [&] { gl().MultiDrawArraysIndirect(GL_TRIANGLES, at(0), -1, 0); }, GL_INVALID_VALUE,
           "glMultiDrawArraysIndirect(primcount < 0)"},
          {"stride", [&] { gl().MultiDrawArraysIndirect(GL_TRIANGLES, at(0), 1, 6); }, GL_INVALID_VALUE,
           "glMultiDrawArraysIndirect(stride % 4)"},
          {"two past the buffer", [&] { gl().MultiDrawArraysIndirect(GL_TRIANGLES, at(0), 2, 0); },
           GL_INVALID_OPERATION, "glMultiDrawArraysIndirect"},
          {"none at the end", [&] { gl().MultiDrawArraysIndirect(GL_TRIANGLES, at(command_bytes), 0, 0); }, GL_NO_ERROR,
           nullptr},
          {"index type", [&] { gl().DrawElementsIndirect(GL_TRIANGLES, GL_SHORT, at(0)); }, GL_INVALID_ENUM,
           "glDrawElementsIndirect"},
          {"no element buffer", [&] { gl().DrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, at(0)); },
           GL_INVALID_OPERATION, "glDrawElementsIndirect"},
          {"count offset", [&] { gl().MultiDrawArraysIndirectCount(GL_TRIANGLES, at(0), 2, 1, 0); }, GL_INVALID_VALUE,
           "glMultiDrawArraysIndirectCountARB"},
          {"no parameter buffer", [&] { gl().MultiDrawArraysIndirectCount(GL_TRIANGLES, at(0), 0, 1, 0); },
           GL_INVALID_OPERATION, "glMultiDrawArraysIndirectCountARB"},
      });
  gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
  gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, command_bytes, nullptr, GL_STATIC_DRAW);
  gl().BindBuffer(GL_PARAMETER_BUFFER, parameters);
  // Room for a single count. Reading one at offset 4, as a row below asks, would end at byte 8 of
  // 4.
  gl().BufferData(GL_PARAMETER_BUFFER, sizeof(GLuint), nullptr, GL_STATIC_DRAW);
  // An ordinary mapping bars the draws from the command buffer, even though the store would allow
  // a persistent one. What matters is how it was mapped, as the last draw of the test shows.
  gl().MapBufferRange(GL_DRAW_INDIRECT_BUFFER, 0, command_bytes, GL_MAP_READ_BIT);
  expect_refusals(c, {
                         {"commands mapped", [&] { gl().DrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, at(0)); },
                          GL_INVALID_OPERATION, "glDrawElementsIndirect"},
                         {"count past its buffer",
                          [&] { gl().MultiDrawElementsIndirectCount(GL_TRIANGLES, GL_UNSIGNED_SHORT, at(0), 4, 1, 0); },
                          GL_INVALID_OPERATION, "glMultiDrawElementsIndirectCountARB"},
                     });
  gl().UnmapBuffer(GL_DRAW_INDIRECT_BUFFER);
  // The same bytes are mapped again, now persistently. The draw that follows passes every check
  // while the mapping stays in place.
  gl().MapBufferRange(GL_DRAW_INDIRECT_BUFFER, 0, command_bytes, GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT);
  gl().MultiDrawElementsIndirectCount(GL_TRIANGLES, GL_UNSIGNED_SHORT, at(0), 0, 1, 0);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << "a persistent mapping may stay";
}

TEST(buffer_indirect_draws, es_needs_a_buffer_for_every_enabled_attribute) {
  test_context c(gl_api::es2, 31);
  draws.clear();
  c.ctx.draw.hook = record_draw;
  GLuint vao, buffers[2];
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  gl().GenBuffers(2, buffers);
  gl().BindBuffer(GL_DRAW_INDIRECT_BUFFER, buffers[0]);
  gl().BufferData(GL_DRAW_INDIRECT_BUFFER, sizeof(pipe_draw_arrays_command), nullptr, GL_STATIC_DRAW);
  // Attribute 1 is enabled but has no buffer yet, and that alone refuses the first draw. The
  // command buffer is large enough for the one command.
  gl().EnableVertexAttribArray(1);
  gl().DrawArraysIndirect(GL_POINTS, nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  // Binding the array buffer does not attach it to the attribute; this call does, taking the
  // buffer bound at that moment. The null is then an offset of 0 into it.
  gl().VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl().DrawArraysIndirect(GL_POINTS, nullptr);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(draws.size(), 1u);
}

// Batched from one element buffer, a draw whose offset is misaligned or past the end draws nothing.
TEST_F(drawing, buffer_multi_draws_skip_the_draws_that_they_cannot_read) {
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
  // The counts differ, so their sum tells which draws took place: 2 can only be the second alone.
  // Offset 1 is half an index, offset 4 leaves room for two indices in the 16 bytes, and 64 is
  // past the end.
  const GLsizei counts[] = {1, 2, 3};
  const void* offsets[] = {reinterpret_cast<const void*>(1), reinterpret_cast<const void*>(4),
                           reinterpret_cast<const void*>(64)};
  gl().MultiDrawElements(GL_POINTS, counts, GL_UNSIGNED_SHORT, offsets, 3);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  ASSERT_FALSE(draws.empty());
  // Adds up the indices drawn instead of comparing the list itself, so a skipped draw may reach
  // the hook as an empty range or not at all. Element 0 of each entry is the draw id, so the pairs
  // start at 1.
  unsigned drawn = 0;
  for (const std::vector<unsigned>& draw : draws)
    for (size_t range = 1; range + 1 < draw.size(); range += 2) drawn += draw[range + 1];
  EXPECT_EQ(drawn, 2u) << "only the aligned draw inside the buffer";
}

// A multi-draw whose ranges find no memory draws nothing, says so and gives the memory back; the next one draws.
TEST_F(drawing, multi_draw_ranges_without_memory_are_out_of_memory) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched";
  GLuint indices = 0;
  gl().GenBuffers(1, &indices);
  gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  // The arrays have to be as long as the largest call made. The count starts at 1024 and doubles
  // once for each command, which gives 2048 and then 4096.
  const std::vector<GLint> firsts(4096, 0);
  const std::vector<GLsizei> counts(4096, 3);
  const std::vector<const void*> offsets(4096, nullptr);
  const std::function<void(GLsizei)> multi_draws[] = {
      [&](GLsizei n) { gl().MultiDrawArrays(GL_TRIANGLES, firsts.data(), counts.data(), n); },
      [&](GLsizei n) { gl().MultiDrawElements(GL_TRIANGLES, counts.data(), GL_UNSIGNED_SHORT, offsets.data(), n); },
  };
  for (GLsizei n = 1024; const auto& draw : multi_draws) {
    SCOPED_TRACE(n);
    draw(n);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    // Makes sure that the scratch array has grown to this count. Doubling it next then needs a new
    // allocation, which is what the failure below acts on.
    ASSERT_GE(c.ctx.draw.range_scratch.size(), size_t(n));
    n *= 2;  // beyond what the scratch array holds
    {
      // The failure lasts only for this block. The checks after it may allocate memory themselves
      // and must not be hit by it.
      const scoped_failing_allocations failing;
      draw(n);
    }
    EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
    // After a failure the scratch array gives back even the memory that it held before. The draw
    // below has to start from nothing.
    EXPECT_EQ(c.ctx.draw.range_scratch.capacity(), 0u);
    draws.clear();
    draw(n);
    EXPECT_EQ(draws.size(), 1u);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  }
}

// A buffer made in one context is deleted by another that shares its objects. The test follows who
// still holds it: the bindings of the owner, the list of zombies, and the reference kept here.
TEST(buffers, a_buffer_outlives_its_name_and_its_owner) {
  test_context second(gl_api::compat);
  ref<gl_buffer_object> held;
  {
    // The inner context is destroyed at the end of this block, while the one outside, with which
    // it shares its objects, lives on.
    test_context owner({.share = &second.ctx});
    gl().BindBuffer(GL_ARRAY_BUFFER, 5);
    held = owner.ctx.array.array_buffer;
    // The two are the array buffer binding of the context and the reference taken on the line
    // before.
    EXPECT_EQ(held->reference.owner_count(), 2);

    // The deletion has to come from the context that does not own the buffer. The name goes at
    // once, but the object waits in the shared list of zombies until its owner is gone.
    make_current(&second.ctx, nullptr, nullptr);
    const GLuint name = 5;
    gl().DeleteBuffers(1, &name);
    EXPECT_FALSE(gl().IsBuffer(name));
    EXPECT_EQ(second.ctx.shared->zombie_buffer_objects.size(), 1u);
  }
  EXPECT_TRUE(second.ctx.shared->zombie_buffer_objects.empty());
  // The owner has gone and the list is empty, so the one reference left is the one held here, now
  // counted as shared.
  EXPECT_EQ(held->reference.shared_count(), 1);
}

TEST(buffers, indexed_bindings_check_their_ranges) {
  test_context c(gl_api::core);
  c.ctx.consts.uniform_buffer_offset_alignment = 16;
  GLuint names[2];
  gl().CreateBuffers(2, names);
  // -16 is a multiple of the alignment, so only its sign can be the reason for refusing it.
  gl().BindBufferRange(GL_UNIFORM_BUFFER, 0, names[0], -16, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().BindBufferBase(GL_UNIFORM_BUFFER, 0, 99);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  // Index UINT_MAX plus 2 wraps to 1 in 32 bits and would look like a range within the limit. The
  // sum has to be checked in a way that does not wrap.
  gl().BindBuffersBase(GL_UNIFORM_BUFFER, UINT_MAX, 2, names);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_FALSE(c.ctx.buffers.uniform);

  // The list is judged entry by entry: 8 is no multiple of 16 and leaves slot 0 empty, while 32 is
  // one and is bound to slot 1. An error in the call thus does not undo its good entries.
  const GLintptr offsets[] = {8, 32};
  const GLsizeiptr sizes[] = {4, 4};
  gl().BindBuffersRange(GL_UNIFORM_BUFFER, 0, 2, names, offsets, sizes);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_FALSE(c.ctx.buffers.uniform_bindings[0].buffer);
  EXPECT_EQ(c.ctx.buffers.uniform_bindings[1].offset, 32);
  gl().DeleteBuffers(2, names);
  EXPECT_FALSE(c.ctx.buffers.uniform_bindings[1].buffer);
}

// An unbound slot has no buffer, offset -1 and size -1; whether it covers a whole buffer follows the form that
// emptied it. Binding what a slot already holds announces nothing.
TEST(buffers, indexed_slots_say_how_they_were_bound) {
  test_context c(gl_api::core);
  // Points into the context's own slots, so each check below sees the state as the latest command
  // left it.
  const buffer_binding* slots = c.ctx.buffers.uniform_bindings.data();
  GLuint names[2];
  gl().CreateBuffers(2, names);
  gl().NamedBufferData(names[0], 256, nullptr, GL_STATIC_DRAW);

  gl().BindBufferRange(GL_UNIFORM_BUFFER, 0, names[0], 0, 64);
  // Drops the changes that the first binding announced, so that the zero below speaks of the
  // repeated one alone.
  c.forget_changes();
  gl().BindBufferRange(GL_UNIFORM_BUFFER, 0, names[0], 0, 64);
  EXPECT_EQ(c.ctx.new_driver_state, 0u);
  // The buffer and the offset stay the same, but the slot now covers the whole buffer, however
  // large it becomes. That is a change, so it is announced, and the slot keeps a size of 0 with
  // the automatic flag set.
  gl().BindBufferBase(GL_UNIFORM_BUFFER, 0, names[0]);
  EXPECT_NE(c.ctx.new_driver_state, 0u);
  EXPECT_TRUE(slots[0].automatic_size);
  EXPECT_EQ(slots[0].offset, 0);
  EXPECT_EQ(slots[0].size, 0);

  gl().BindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
  EXPECT_FALSE(slots[0].buffer);
  EXPECT_EQ(slots[0].offset, -1);
  EXPECT_EQ(slots[0].size, -1);
  EXPECT_TRUE(slots[0].automatic_size);

  // A list without names empties its whole range, and leaves the generic binding alone.
  gl().BindBuffersBase(GL_UNIFORM_BUFFER, 1, 2, names);
  // The list form does not touch the generic binding, so it is set here to a known buffer. The
  // last check needs something that emptying the slots could have disturbed.
  gl().BindBuffer(GL_UNIFORM_BUFFER, names[1]);
  gl().BindBuffersRange(GL_UNIFORM_BUFFER, 1, 2, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  for (unsigned slot : {1, 2}) {
    EXPECT_FALSE(slots[slot].buffer) << slot;
    EXPECT_EQ(slots[slot].offset, -1) << slot;
    EXPECT_TRUE(slots[slot].automatic_size) << slot;
  }
  EXPECT_EQ(c.ctx.buffers.uniform->name, names[1]);
}

TEST(selection, records_hits_with_the_names_they_had) {
  test_context c;
  // The result is 0, as render mode, which is being left, has no hits to report. The error
  // concerns the mode being entered, which has no buffer yet.
  EXPECT_EQ(gl().RenderMode(GL_SELECT), 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(c.ctx.render_mode, GL_SELECT) << "entered without a buffer all the same";
  EXPECT_EQ(gl().RenderMode(GL_RENDER), 0);

  // Room for exactly one record with one name: the number of names, the smallest depth, the
  // largest depth and the name itself.
  std::array<GLuint, 4> records{};
  gl().SelectBuffer(records.size(), records.data());
  gl().RenderMode(GL_SELECT);
  gl().PushName(9);
  // Two depths are noted under the same name and become one hit with a range. Changing the name
  // stack, as glLoadName does next, closes the hit with the names from before, so the record holds
  // 9 and not 10.
  update_hw_select_depth_range(c.ctx, 1);
  update_hw_select_depth_range(c.ctx, 0.25f);
  gl().LoadName(10);
  EXPECT_EQ(gl().RenderMode(GL_SELECT), 1);
  // Depths are scaled to the whole 32-bit range: 0.25 becomes 2^30 and 1 becomes the largest
  // value, UINT_MAX.
  EXPECT_EQ(records, (std::array<GLuint, 4>{1, 1u << 30, UINT_MAX, 9}));

  // Entering selection again empties the name stack, so it now holds just these two. A record with
  // two names needs five words and there is room for four, which glRenderMode reports as -1.
  gl().PushName(1);
  gl().PushName(2);
  update_hw_select_depth_range(c.ctx, 0);
  EXPECT_EQ(gl().RenderMode(GL_RENDER), -1);
}

// A mode is refused for a buffer of no room, whatever its pointer; a buffer that has room but no pointer stores
// nothing.
TEST(selection, render_modes_need_a_buffer_with_room) {
  test_context c;
  GLuint records[4] = {};
  GLfloat values[10] = {};
  // The setup, the mode and the expected error vary by row, and the loop makes a hit or a token to
  // suit the mode. A select buffer of 4 words holds one hit with one name, so it counts 1 even
  // without a pointer to store to.
  const struct {
    const char* what;
    std::function<void()> set_buffer;
    GLenum mode, expected;
    GLint result = -1;  // one hit, or one pass-through token, that does not fit
  } cases[] = {
      {"select buffer of size 0", [&] { gl().SelectBuffer(0, records); }, GL_SELECT, GL_INVALID_OPERATION},
      {"select buffer of size 4 without a pointer", [] { gl().SelectBuffer(4, nullptr); }, GL_SELECT, GL_NO_ERROR, 1},
      {"feedback buffer of size 0", [&] { gl().FeedbackBuffer(0, GL_2D, values); }, GL_FEEDBACK, GL_INVALID_OPERATION},
      {"feedback buffer refused for its null pointer",
       [&] {
         // A good buffer of 10 is set first. The size of 0 read below then shows that the refused
         // call took the old buffer away and did not merely fail.
         gl().FeedbackBuffer(10, GL_2D, values);
         gl().FeedbackBuffer(5, GL_2D, nullptr);
         EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
         GLint size = -1;
         gl().GetIntegerv(GL_FEEDBACK_BUFFER_SIZE, &size);
         EXPECT_EQ(size, 0);
       },
       GL_FEEDBACK, GL_INVALID_OPERATION},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    cs.set_buffer();
    // A setter that expects an error has taken it already, so any error found here is one too
    // many.
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    gl().RenderMode(cs.mode);
    EXPECT_EQ(c.take_error(), cs.expected);
    EXPECT_EQ(c.ctx.render_mode, cs.mode) << "entered all the same";
    // One name and one depth make a hit of four words, and a pass-through token takes two values.
    // Neither fits into a buffer of size 0, which gives the -1 on leaving.
    if (cs.mode == GL_SELECT) {
      gl().PushName(7);
      update_hw_select_depth_range(c.ctx, 0.5f);
    } else {
      gl().PassThrough(1);
    }
    EXPECT_EQ(gl().RenderMode(GL_RENDER), cs.result);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A draw may name more indices than its buffer holds: the scan stops at the buffer's end.
TEST(index_bounds, a_scan_reads_only_what_lies_in_the_buffer) {
  test_context c(gl_api::core);
  const GLushort indices[] = {5, 6, 7, 8};
  GLuint name;
  gl().CreateBuffers(1, &name);
  gl().NamedBufferData(name, sizeof indices, indices, GL_STATIC_DRAW);
  gl_buffer_object& buffer = *lookup_buffer_object(c.ctx, name);
  // The scan starts at byte 2 and is asked for 1000 indices, but the store ends at byte 8. It
  // reads 6, 7 and 8.
  EXPECT_EQ(get_index_min_max(c.ctx, buffer, {2, 1000, 2, std::nullopt}), (index_bounds{6, 8}));
  EXPECT_TRUE(get_index_min_max(c.ctx, buffer, {8, 3, 2, std::nullopt}).empty());
  // The offset plus 6 bytes would wrap round to 4, which lies inside the buffer. The scan has to
  // find that the start is past the end without forming that sum.
  EXPECT_TRUE(get_index_min_max(c.ctx, buffer, {UINT64_MAX - 1, 3, 2, std::nullopt}).empty());
}

// The runs of a buffer's indices that a draw's ranges make, end to end, and the cache that keeps their bounds.
struct index_bounds_cache_test : testing::Test {
  // A buffer of 16 short indices 10 to 25, with the storage flags given, or made by glNamedBufferData.
  gl_buffer_object& make_buffer(GLbitfield storage_flags = 0) {
    std::vector<GLushort> indices(16);
    // Index i holds 10 + i, so the bounds a scan returns tell which part of the buffer it read:
    // the first 6 give 10 to 15.
    for (unsigned i = 0; i < indices.size(); ++i) indices[i] = GLushort(10 + i);
    GLuint name;
    gl().CreateBuffers(1, &name);
    const GLsizeiptr size = GLsizeiptr(indices.size() * sizeof(GLushort));
    // Storage flags make an immutable store, which a persistent mapping needs. Without them the
    // buffer gets an ordinary one.
    if (storage_flags)
      gl().NamedBufferStorage(name, size, indices.data(), storage_flags);
    else
      gl().NamedBufferData(name, size, indices.data(), GL_STATIC_DRAW);
    return *lookup_buffer_object(c.ctx, name);
  }

  // Runs the bounds computation of a real draw, which puts its result into the draw info, and
  // returns that as a pair that can be compared.
  index_bounds bounds(gl_buffer_object& buffer, std::vector<pipe_draw_start_count_bias> ranges) {
    pipe_draw_info info{.index_size = sizeof(GLushort)};
    get_minmax_indices(c.ctx, &buffer, info, ranges);
    return {info.min_index, info.max_index};
  }

  // The cached runs, as byte offset and count.
  static std::set<std::pair<uint64_t, uint32_t>> cached_runs(const gl_buffer_object& buffer) {
    std::set<std::pair<uint64_t, uint32_t>> runs;
    // A buffer that has no cache reads as one without entries, so tests need not tell the two
    // apart.
    if (buffer.minmax_cache)
      for (const auto& [run, bounds] : buffer.minmax_cache->entries) runs.insert({run.offset, run.count});
    return runs;
  }

  // Changes an index behind the GL's back, as only a stale cache would not see.
  void write_unseen(gl_buffer_object& buffer, unsigned index, GLushort value) {
    // Writes through the driver's own function. The GL commands would clear the cache, and this
    // path leaves it as it is.
    c.pipe.buffer_subdata(&c.pipe, buffer.resource.get(), PIPE_MAP_NONE, index * sizeof value, sizeof value, &value);
  }

  test_context c{gl_api::core};
};

TEST_F(index_bounds_cache_test, joins_adjoining_ranges_and_answers_until_the_contents_change) {
  gl_buffer_object& buffer = make_buffer();
  // Indices 0 to 5 and 6 to 11 touch, so they are scanned and cached as one run of 12 from byte 0.
  // Their values go from 10 to 21.
  EXPECT_EQ(bounds(buffer, {{0, 6, 0}, {6, 6, 0}}), (index_bounds{10, 21}));
  EXPECT_EQ(cached_runs(buffer), (std::set<std::pair<uint64_t, uint32_t>>{{0, 12}})) << "one run of 12";
  // Now index 6 is left out, so the ranges stay apart. The second begins at index 7, which is byte
  // 14, and ends with the value 22.
  EXPECT_EQ(bounds(buffer, {{0, 6, 0}, {7, 6, 0}}), (index_bounds{10, 22}));
  EXPECT_EQ(cached_runs(buffer), (std::set<std::pair<uint64_t, uint32_t>>{{0, 12}, {0, 6}, {14, 6}}));

  // The value 100 at index 0 ought to change both bounds. That the old ones come back shows the
  // cache answering.
  write_unseen(buffer, 0, 100);
  EXPECT_EQ(bounds(buffer, {{0, 12, 0}}), (index_bounds{10, 21})) << "answered by the cache";
  const GLushort five = 5;
  // Writes index 1 through the GL, which clears the cache. The next scan finds this 5 and also the
  // 100 written unseen, and the earlier runs are gone from the cache.
  gl().NamedBufferSubData(buffer.name, sizeof five, sizeof five, &five);
  EXPECT_EQ(bounds(buffer, {{0, 12, 0}}), (index_bounds{5, 100})) << "scanned again";
  EXPECT_EQ(cached_runs(buffer), (std::set<std::pair<uint64_t, uint32_t>>{{0, 12}}));
}

// Transform feedback and a persistent mapping write to the buffer without a call that would clear the cache.
TEST_F(index_bounds_cache_test, buffers_written_unseen_are_scanned_each_time) {
  gl_buffer_object& captured = make_buffer();
  // Being bound for transform feedback is enough to keep the buffer out of the cache. No recording
  // takes place.
  gl().BindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, captured.name);
  EXPECT_EQ(bounds(captured, {{0, 4, 0}}), (index_bounds{10, 13}));
  write_unseen(captured, 1, 2);
  EXPECT_EQ(bounds(captured, {{0, 4, 0}}), (index_bounds{2, 13}));

  gl_buffer_object& mapped = make_buffer(GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT);
  // Maps the first 8 bytes, which are the four indices scanned below. The mapping stays open, so
  // the program may write at any time.
  auto* indices = static_cast<GLushort*>(
      gl().MapNamedBufferRange(mapped.name, 0, 8, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT));
  ASSERT_TRUE(indices);
  EXPECT_EQ(bounds(mapped, {{0, 4, 0}}), (index_bounds{10, 13}));
  indices[2] = 99;
  EXPECT_EQ(bounds(mapped, {{0, 4, 0}}), (index_bounds{10, 99}));
  EXPECT_TRUE(cached_runs(captured).empty() && cached_runs(mapped).empty());
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A buffer that misses more indices than it has bytes, with fewer hits than that excess, is streamed through: after
// its next change it keeps no cache for good.
TEST_F(index_bounds_cache_test, a_buffer_that_keeps_missing_gives_up_its_cache) {
  gl_buffer_object& buffer = make_buffer();  // 32 bytes
  const GLushort index = 10;
  // Each round clears the cache with an update and then misses all 16 indices, which makes 48
  // misses after three rounds. Set against 32 bytes and no hits, that is 16 too many.
  for (unsigned i = 0; i < 3; ++i) {
    gl().NamedBufferSubData(buffer.name, 0, sizeof index, &index);
    bounds(buffer, {{0, 16, 0}});
  }
  EXPECT_FALSE(buffer.usage_history & USAGE_NO_MINMAX_CACHE) << "48 misses are 16 beyond its size, but no change since";
  EXPECT_FALSE(cached_runs(buffer).empty());
  // The count is judged when the contents change, so it is this update that gives the cache up.
  gl().NamedBufferSubData(buffer.name, 0, sizeof index, &index);
  EXPECT_EQ(bounds(buffer, {{0, 16, 0}}), (index_bounds{10, 25}));
  EXPECT_TRUE(buffer.usage_history & USAGE_NO_MINMAX_CACHE);
  EXPECT_TRUE(cached_runs(buffer).empty());
  // With no cache left, even a write that the GL does not see is found by the next scan.
  write_unseen(buffer, 3, 1);
  EXPECT_EQ(bounds(buffer, {{0, 16, 0}}), (index_bounds{1, 25}));
}

// The processor's capabilities, which choose the scan, are surveyed once in a process however many threads draw: the
// survey moves its thread across every CPU. Asked to, each survey prints them, so a child process counts the prints.
TEST(index_bounds, scans_survey_the_processor_once) {
  // In this style the child starts the test program afresh. A fork of the running process could
  // inherit a survey that an earlier test had caused already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto draw_from_threads = [] {
    // Must be set before the first scan, as the survey prints only if it finds the variable when
    // it runs.
    setenv("BRELIND_DUMP_CPU", "1", true);
    std::FILE* printed = std::tmpfile();
    // Sends standard output to a temporary file that the child can read back. Exit codes 2 and 3
    // tell a failed setup and a wrong scan apart from success.
    if (!printed || dup2(fileno(printed), STDOUT_FILENO) < 0) std::exit(2);

    // These names hide the file's list of draws and, below, the fixture. Nothing in this function
    // goes through the hook.
    constexpr int threads = 4, draws = 50;
    const GLushort indices[] = {5, 2, 7, 3};
    std::vector<std::thread> drawing;
    for (int thread = 0; thread < threads; ++thread)
      drawing.emplace_back([&] {
        for (int draw = 0; draw < draws; ++draw)
          if (scan_index_min_max(indices, {0, 4, sizeof(GLushort), std::nullopt}) != index_bounds{2, 7}) std::exit(3);
      });
    // All threads have to be done before the prints are counted, or a late survey could be missed.
    for (std::thread& thread : drawing) thread.join();

    // The prints may still sit in the buffer of stdout, so it is flushed first. Both descriptors
    // share one file position, which the writing left at the end, so the file is then rewound for
    // reading.
    std::fflush(stdout);
    std::rewind(printed);
    std::string text;
    for (int c; (c = std::fgetc(printed)) != EOF;) text += char(c);
    // Looks for one line of the survey's report, so its occurrences count the surveys.
    constexpr std::string_view first_line = "util_cpu_caps.nr_cpus =";
    int surveys = 0;
    for (size_t at = text.find(first_line); at != text.npos; at = text.find(first_line, at + 1)) ++surveys;
    // The result goes to standard error, because that is the stream a death test matches against
    // its pattern.
    std::fprintf(stderr, "surveys: %d\n", surveys);
    std::exit(0);
  };
  EXPECT_EXIT(draw_from_threads(), testing::ExitedWithCode(0), "surveys: 1\n$");
}

// Respecifying a store of the same size, usage and flags keeps the driver's resource; a store past 4 GiB - 1 fails
// and leaves the buffer empty.
TEST(buffers, an_equal_store_keeps_its_resource_and_a_huge_one_fails) {
  test_context c(gl_api::compat);
  GLuint name;
  gl().CreateBuffers(1, &name);
  gl().NamedBufferData(name, 64, nullptr, GL_STATIC_DRAW);
  const gl_buffer_object& buffer = *lookup_buffer_object(c.ctx, name);
  // Kept only to be compared: the same address after the second call means that the contents were
  // replaced in place.
  const pipe_resource* resource = buffer.resource.get();
  const std::vector<uint8_t> data(64, 7);
  gl().NamedBufferData(name, 64, data.data(), GL_STATIC_DRAW);
  EXPECT_EQ(buffer.resource.get(), resource);
  std::vector<uint8_t> read(64);
  gl().GetNamedBufferSubData(name, 0, 64, read.data());
  EXPECT_EQ(read, data);
  gl().NamedBufferData(name, 64, nullptr, GL_DYNAMIC_DRAW);
  EXPECT_NE(buffer.usage, GL_STATIC_DRAW);

  // 2^32 is one byte past the limit of 4 GiB - 1. The buffer still had its store of 64 bytes,
  // which the failed call takes away along with the resource.
  gl().NamedBufferData(name, GLsizeiptr{1} << 32, nullptr, GL_STATIC_DRAW);
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  GLint64 size = -1;
  gl().GetNamedBufferParameteri64v(name, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(buffer.resource);
}

// Flushed ranges are relative to the mapping, and an empty one never reaches the driver.
TEST(buffers, flushes_count_from_the_start_of_the_mapping) {
  test_context c(gl_api::compat);
  // Static, because the function put into the driver captures nothing. It therefore outlives the
  // test and is emptied before use, in case the test is run again.
  static std::vector<pipe_box> flushed;
  flushed.clear();
  // The capture takes the driver's own function before the next statement replaces it. Declared
  // after the context, the guard also runs before the context is destroyed.
  const scope_exit restore([&, flush = c.pipe.transfer_flush_region] { c.pipe.transfer_flush_region = flush; });
  c.pipe.transfer_flush_region = [](pipe_context*, pipe_transfer* transfer, const pipe_box& box) {
    flushed.push_back(box);
    // The box counts from the start of the mapping, so adding the start of the transfer gives the
    // position in the buffer.
    flushed.back().x += transfer->box.x;
  };
  GLuint name;
  gl().CreateBuffers(1, &name);
  gl().NamedBufferData(name, 256, nullptr, GL_DYNAMIC_DRAW);
  ASSERT_TRUE(gl().MapNamedBufferRange(name, 64, 64, GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT));
  gl().FlushMappedNamedBufferRange(name, 0, 0);
  EXPECT_TRUE(flushed.empty());
  // The mapping starts at byte 64, so a flush at 8 reaches the driver as byte 72 of the buffer.
  gl().FlushMappedNamedBufferRange(name, 8, 4);
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].x, 72);
  EXPECT_EQ(flushed[0].width, 4);
  message_log log;
  // 60 + 8 is 68, past the 64 bytes mapped, although the buffer itself is 256 bytes long. The
  // limit is the mapping, not the store.
  gl().FlushMappedNamedBufferRange(name, 60, 8);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(log.took("glFlushMappedNamedBufferRange(offset 60 + length 8 > mapped length 64)")) << log.last();
  EXPECT_EQ(gl().UnmapNamedBuffer(name), GL_TRUE);
  // Mapped once more, without the flag for explicit flushes. The range flushed is good, so the
  // missing flag is what refuses it.
  ASSERT_TRUE(gl().MapNamedBufferRange(name, 0, 64, GL_MAP_WRITE_BIT));
  gl().FlushMappedNamedBufferRange(name, 0, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glFlushMappedNamedBufferRange(GL_MAP_FLUSH_EXPLICIT_BIT not set)")) << log.last();
}

// Deleting a buffer unbinds it from the bound array object's bindings, which keep their offset and stride.
TEST(buffers, deleting_a_vertex_buffer_keeps_its_binding_s_offset_and_stride) {
  test_context c(gl_api::compat);
  GLuint vao, name;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  gl().CreateBuffers(1, &name);
  gl().BindVertexBuffer(2, name, 8, 20);
  gl().DeleteBuffers(1, &name);
  // Binding 2 of the command is a generic one, and these are kept from VERT_ATTRIB_GENERIC0 on.
  const vao_binding_record& binding = c.ctx.array.current_vao->bindings[VERT_ATTRIB_GENERIC0 + 2];
  EXPECT_FALSE(binding.buffer);
  EXPECT_EQ(binding.offset, 8);
  EXPECT_EQ(binding.stride, 20);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Pages are committed by whole pages, except that the last range may end at the end of the buffer.
TEST(buffers, page_commitments_align_to_pages_or_the_end) {
  test_context c(gl_api::compat);
  // With pages of 64 bytes, the 200 bytes of the buffer are three whole pages and a last piece of
  // 8 bytes from 192 on.
  c.ctx.consts.sparse_buffer_page_size = 64;
  static std::vector<pipe_box> committed;
  committed.clear();
  const scope_exit restore([&, commit = c.pipe.resource_commit] { c.pipe.resource_commit = commit; });
  // Notes the box and reports success, so each row can tell whether its request got as far as the
  // driver.
  c.pipe.resource_commit = [](pipe_context*, pipe_resource*, unsigned, const pipe_box& box, bool) {
    committed.push_back(box);
    return true;
  };
  GLuint name;
  gl().CreateBuffers(1, &name);
  gl().NamedBufferStorage(name, 200, nullptr, GL_SPARSE_STORAGE_BIT_ARB);
  // 128 + 72 is 200, the end of the buffer, so a size that is no multiple of 64 passes. 64 + 72 is
  // 136, neither a page boundary nor the end. An offset of 32 starts inside a page, and 128 + 128
  // runs past the end.
  const struct {
    GLintptr offset;
    GLsizeiptr size;
    GLenum error;
  } rows[] = {
      {128, 72, GL_NO_ERROR},
      {64, 72, GL_INVALID_VALUE},
      {32, 64, GL_INVALID_VALUE},
      {128, 128, GL_INVALID_VALUE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.offset);
    committed.clear();
    gl().NamedBufferPageCommitmentARB(name, row.offset, row.size, GL_TRUE);
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_EQ(committed.size(), row.error ? 0u : 1u);
  }
  gl().NamedBufferPageCommitmentARB(12345, 0, 64, GL_TRUE);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
}

// Invalidating half a buffer is allowed and asks nothing of the driver; invalidating all of it does.
TEST(buffers, only_a_whole_buffer_is_invalidated) {
  test_context c(gl_api::compat);
  static int invalidations = 0;
  invalidations = 0;
  // Both the function and the capabilities are changed below, so both are saved here and put back
  // together.
  const scope_exit restore([&, invalidate = c.pipe.invalidate_resource, caps = c.screen.caps] {
    c.pipe.invalidate_resource = invalidate;
    c.screen.caps = caps;
  });
  // Tells the GL that the driver can invalidate buffers, so that the count below depends on the
  // range alone.
  c.screen.caps.invalidate_buffer = true;
  c.pipe.invalidate_resource = [](pipe_context*, pipe_resource*) { ++invalidations; };
  GLuint name;
  gl().CreateBuffers(1, &name);
  gl().NamedBufferData(name, 64, nullptr, GL_STATIC_DRAW);
  gl().InvalidateBufferSubData(name, 0, 32);
  EXPECT_EQ(invalidations, 0);
  gl().InvalidateBufferData(name);
  EXPECT_EQ(invalidations, 1);
  ASSERT_TRUE(gl().MapNamedBufferRange(name, 0, 16, GL_MAP_WRITE_BIT));
  // Bytes 32 to 63 do not touch the mapped bytes 0 to 15, so this is allowed. The whole buffer,
  // asked for next, does touch them and is refused before the driver hears of it.
  gl().InvalidateBufferSubData(name, 32, 32);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  message_log log;
  gl().InvalidateBufferData(name);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glInvalidateBufferData(intersection with mapped range)")) << log.last();
  EXPECT_EQ(invalidations, 1);
}

// A name that was generated and never bound has no object: deleting it touches only the name table.
TEST(buffers, deleting_a_name_that_has_no_object_frees_only_the_name) {
  test_context c(gl_api::compat);
  GLuint names[2];
  gl().GenBuffers(2, names);
  gl().DeleteBuffers(1, &names[0]);
  EXPECT_FALSE(gl().IsBuffer(names[0]));
  // The name table also holds names without an object, which is why the second name is found in it
  // although glIsBuffer denies it. Only binding makes it a buffer.
  EXPECT_FALSE(c.ctx.shared->buffer_objects.contains(names[0]));
  EXPECT_TRUE(c.ctx.shared->buffer_objects.contains(names[1]));
  EXPECT_FALSE(gl().IsBuffer(names[1]));
  gl().BindBuffer(GL_ARRAY_BUFFER, names[1]);
  EXPECT_TRUE(gl().IsBuffer(names[1]));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// The mode and the index bounds of each draw that reaches the hook; bounds that are not known read as 0 to ~0.
struct bounded_draw {
  // The fields are left unsigned and compared as a whole, so the expected draws can be written as
  // one list.
  unsigned mode, min, max;
  bool operator==(const bounded_draw&) const = default;
};
std::vector<bounded_draw> bounded_draws;

void record_bounded_draw(gl_context&, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                         std::span<const pipe_draw_start_count_bias>) {
  // The bounds in the info mean something only when the flag says so. Otherwise they are replaced
  // by the widest range, which gives draws without bounds one form to compare with.
  bounded_draws.push_back(
      {info.mode, info.index_bounds_valid ? info.min_index : 0, info.index_bounds_valid ? info.max_index : ~0u});
}

// Like the fixture for ES above, but on a compatibility context and with the hook that notes
// bounds. The list is shared, so it is emptied for each test.
struct compatibility_drawing : testing::Test {
  compatibility_drawing() {
    bounded_draws.clear();
    c.ctx.draw.hook = record_bounded_draw;
  }

  test_context c{gl_api::compat};
};

// A range is clamped to what the index type holds, and one that the base vertex takes out of reach is not trusted.
TEST_F(compatibility_drawing, ranges_keep_to_their_index_type_and_their_reach) {
  const GLushort indices[1] = {};
  // A byte holds at most 255 and a short 65535, so the ends 1000 and 100000 come down to these.
  // The starts stay at 10.
  gl().DrawRangeElements(GL_POINTS, 10, 1000, 1, GL_UNSIGNED_BYTE, indices);
  gl().DrawRangeElements(GL_POINTS, 10, 100000, 1, GL_UNSIGNED_SHORT, indices);
  // The base vertex moves the range from 0 to 10 down to -20 to -10, which no vertex can have. The
  // draw is still made, with its bounds marked as unknown.
  gl().DrawRangeElementsBaseVertex(GL_POINTS, 0, 10, 1, GL_UNSIGNED_SHORT, indices, -20);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(bounded_draws,
            (std::vector<bounded_draw>{{GL_POINTS, 10, 255}, {GL_POINTS, 10, 65535}, {GL_POINTS, 0, ~0u}}));
}

// A range out of reach is told in the log (which VORL_DEBUG, read once a process, opens) with its sums wrapping as
// 32-bit values do: a start that the base vertex takes below zero and an end of 2^31 or more are told, a sound range
// is not, and all three are drawn.
TEST(range_warnings, tell_the_ranges_that_wrap_out_of_reach) {
  // The variable is read once in a process, and an earlier test may have caused that. A child that
  // starts afresh reads it as set below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto draw_ranges = [] {
    setenv("VORL_DEBUG", "1", true);
    test_context c(gl_api::compat);
    bounded_draws.clear();
    c.ctx.draw.hook = record_bounded_draw;
    const GLuint indices[1] = {};
    // 5 - 10 wraps to 4294967291 and the next end is 4294967280, both at 2^31 or above, so both
    // are told. The third range ends at 10 and gives no message.
    gl().DrawRangeElementsBaseVertex(GL_POINTS, 5, 30, 1, GL_UNSIGNED_INT, indices, -10);
    gl().DrawRangeElements(GL_POINTS, 0, 0xfffffff0, 1, GL_UNSIGNED_INT, indices);
    gl().DrawRangeElements(GL_POINTS, 0, 10, 1, GL_UNSIGNED_INT, indices);
    // The number of draws is handed to the parent as the exit code, so 3 means that the warnings
    // held none of them back.
    std::exit(int(bounded_draws.size()));
  };
  // The pattern asks for the two warnings in order and ends with $, so a message about the third
  // range would make it fail.
  EXPECT_EXIT(
      draw_ranges(), testing::ExitedWithCode(3),
      "glDrawRangeElements\\(start 5, end 30, basevertex -10, [^\n]*\n\trange is outside VBO bounds "
      "\\(max=1999999999\\); ignoring\\.\n[^\n]*application\\.\n"
      "[^\n]*glDrawRangeElements\\(start 0, end 4294967280, basevertex 0, [^\n]*\n[^\n]*\n[^\n]*application\\.\n$");
}

// Each draw of a list takes its mode from the stride given, and the empty ones are passed over.
TEST_F(compatibility_drawing, multi_mode_draws_take_each_mode_at_its_stride) {
  const GLenum modes[] = {GL_LINES, GL_POINTS, GL_TRIANGLES};
  const GLint firsts[] = {0, 0, 0};
  const GLsizei counts[] = {2, 0, 3};
  // A stride of 0 reads the first mode again for every draw, so both draws that are not empty are
  // lines. With the size of one mode as the stride, the third draw takes the third mode,
  // triangles.
  gl().MultiModeDrawArraysIBM(modes, firsts, counts, 3, 0);
  gl().MultiModeDrawArraysIBM(modes, firsts, counts, 3, sizeof(GLenum));
  const GLushort indices[3] = {};
  const void* lists[] = {indices, indices, indices};
  gl().MultiModeDrawElementsIBM(modes, counts, GL_UNSIGNED_SHORT, lists, 3, sizeof(GLenum));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // Keeps just the modes, since the bounds do not matter here. No points appear, because the draw
  // that asks for them has a count of 0.
  std::vector<unsigned> drawn;
  for (const bounded_draw& draw : bounded_draws) drawn.push_back(draw.mode);
  EXPECT_EQ(drawn, (std::vector<unsigned>{GL_LINES, GL_LINES, GL_LINES, GL_TRIANGLES, GL_LINES, GL_TRIANGLES}));
}

TEST_F(compatibility_drawing, a_rectangle_inside_begin_end_is_refused) {
  message_log log;
  gl().Begin(GL_POINTS);
  gl().Rectf(0, 0, 1, 1);
  EXPECT_TRUE(log.took("Inside glBegin/glEnd")) << log.last();
  // The refused rectangle must not end the primitive that the program has open. The error is read
  // only after glEnd has closed it.
  EXPECT_TRUE(c.ctx.inside_begin_end());
  gl().End();
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
}

}  // namespace
}  // namespace brelind
