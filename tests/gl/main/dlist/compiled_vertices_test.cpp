/*
 * Records vertices, draws, images and pixel maps into display lists and checks what comes out when
 * the lists are called. The executing table is filled with functions that note their arguments,
 * and a hook notes the draws that the list makes of its own vertices. A test compiles commands
 * through the save functions, calls the list and compares the notes with the expected ones, then
 * takes the error of the context. Data must be copied while the list is compiled, so several tests
 * overwrite the source before the list is called.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gl/records/context/dispatch_tables.h"
#include "replay_fixture.h"

namespace brelind {
namespace {

// What reaches the executing table of the vertices of a list, and of the images that it captured.
void install_noters(gl_context& ctx) {
  // Entries replaced here are reached when a list is called, or at once when it is compiled with
  // GL_COMPILE_AND_EXECUTE.
  gl_dispatch_table& exec = *ctx.dispatch.exec;
  exec.Begin = [](GLenum mode) { note("Begin", {double(mode)}); };
  exec.End = [] { note("End", {}); };
  exec.PrimitiveRestartNV = [] { note("PrimitiveRestartNV", {}); };
  exec.VertexAttrib2fvNV = [](GLuint index, const GLfloat* v) {
    note("VertexAttrib2fvNV", {double(index), v[0], v[1]});
  };
  exec.Materialfv = [](GLenum face, GLenum pname, const GLfloat* params) {
    note("Materialfv", {double(face), double(pname), params[0]});
  };
  exec.EvalCoord2f = [](GLfloat u, GLfloat v) { note("EvalCoord2f", {u, v}); };
  exec.BindFragmentShaderATI = [](GLuint id) { note("BindFragmentShaderATI", {double(id)}); };
  exec.SetFragmentShaderConstantATI = [](GLuint dst, const GLfloat* value) {
    note("SetFragmentShaderConstantATI", {double(dst), value[0], value[1], value[2], value[3]});
  };
  exec.DrawPixels = [](GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels) {
    // The unpack state is read during the call, so the note shows the state that the list set up
    // for the replay and not the one the application left.
    const pixelstore_attrib& unpack = current_context().unpack;
    std::vector<double> values{double(unpack.alignment), double(unpack.row_length), double(unpack.skip_pixels)};
    // This holds for one component per pixel and rows without padding, which is how the tests use
    // it. A null image adds no bytes, so its note has the three state values alone.
    const size_t bytes = size_t(width) * height * (type == GL_UNSIGNED_SHORT ? 2 : 1);
    for (size_t i = 0; pixels && i < bytes; ++i) values.push_back(static_cast<const uint8_t*>(pixels)[i]);
    note("DrawPixels", values);
  };
  ctx.draw.hook = note_draw;
  // Comes after the entries above are in place. A test that replaces a further entry calls it
  // again.
  install_save_functions(ctx);
}

// The helpers build the expected notes. Vertices that a list can draw by itself arrive as one draw
// note; what it cannot settle alone arrives as single Begin, attribute and End calls.
struct compiled_vertices : replay_fixture<install_noters> {
  static noted_call vertex(float x, float y) { return {"VertexAttrib2fvNV", {VERT_ATTRIB_POS, x, y}}; }
  // The note of a draw with one range: the mode, the number of vertices, then two coordinates for
  // each. Four coordinates with GL_LINES give the mode, 2 and the four values. Draws of several
  // ranges repeat the count and coordinates, and are written out in the tests.
  static noted_call draw(GLenum mode, std::vector<double> positions) {
    std::vector<double> values{double(mode), double(positions.size() / 2)};
    values.insert(values.end(), positions.begin(), positions.end());
    return {"draw", values};
  }
  static noted_call begin(GLenum mode) { return {"Begin", {double(mode)}}; }
  static inline const noted_call end{"End", {}};
};

TEST_F(compiled_vertices, a_rectangle_is_a_quad) {
  // The two opposite corners become four vertices, going round from (1, 2) by way of (3, 2) and
  // (3, 4) to (1, 4).
  EXPECT_EQ(replayed([] { gl().Rectf(1, 2, 3, 4); }), std::vector{draw(GL_QUADS, {1, 2, 3, 2, 3, 4, 1, 4})});
}

TEST_F(compiled_vertices, array_draws_keep_the_arrays_as_they_were) {
  GLfloat positions[] = {0, 0, 1, 1, 2, 2, 3, 3};
  gl().VertexPointer(2, GL_FLOAT, 0, positions);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  GLushort indices[] = {3, 0, 1};
  const std::vector<noted_call> calls = replayed([&] {
    // Starts at vertex 1 and takes two, hence (1, 1) and (2, 2). The indices 3, 0 and 1 of the
    // next draw give those points in that order, and the last draw reads index 1 and adds its base
    // 1, which gives point 2.
    gl().DrawArrays(GL_LINES, 1, 2);
    gl().DrawElements(GL_POINTS, 3, GL_UNSIGNED_SHORT, indices);
    gl().DrawElementsBaseVertex(GL_POINTS, 1, GL_UNSIGNED_SHORT, indices + 2, 1);
    // Both arrays are overwritten before the list is even ended, so the expected points can only
    // come from copies made at each draw.
    std::ranges::fill(positions, -1);
    std::ranges::fill(indices, 0);
  });
  // The points of the two draws are one primitive, drawn in one range.
  EXPECT_EQ(calls, (std::vector{draw(GL_LINES, {1, 1, 2, 2}), draw(GL_POINTS, {3, 3, 0, 0, 1, 1, 2, 2})}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST_F(compiled_vertices, neighbours_are_drawn_together_unless_something_comes_between) {
  const auto point = [](float x) {
    gl().Begin(GL_POINTS);
    gl().Vertex2f(x, 0);
    gl().End();
  };
  EXPECT_EQ(replayed([&] {
              point(1);
              point(2);
              // The attribute is set between two primitives and has to be replayed between them,
              // so the third point cannot join the first two. The lines follow it with nothing
              // between, but their mode differs and needs a draw of its own.
              gl().TexCoord2f(5, 6);
              point(3);
              gl().Begin(GL_LINES);
              gl().Vertex2f(4, 0);
              gl().Vertex2f(5, 0);
              gl().End();
            }),
            (std::vector<noted_call>{draw(GL_POINTS, {1, 0, 2, 0}),
                                     {"VertexAttrib2fvNV", {VERT_ATTRIB_TEX0, 5, 6}},
                                     draw(GL_POINTS, {3, 0}),
                                     draw(GL_LINES, {4, 0, 5, 0})}));
}

// Restarts, from indices or given between glBegin and glEnd, end one primitive and begin the next in the list's
// vertices, which are still drawn, in one draw of two ranges; a restart outside glBegin/glEnd is kept for a list
// called inside one.
TEST_F(compiled_vertices, restarts_restart_the_primitive) {
  const GLfloat positions[] = {0, 0, 1, 1, 2, 2, 3, 3};
  gl().VertexPointer(2, GL_FLOAT, 0, positions);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  // With the fixed index enabled, the largest value of the index type restarts the primitive,
  // which is 0xFF for bytes. The seven indices below so make two strips, of points 0, 1, 2 and of
  // points 1, 2, 3.
  gl().Enable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  const GLubyte indices[] = {0, 1, 2, 0xFF, 1, 2, 3};
  EXPECT_EQ(replayed([&] { gl().DrawElements(GL_LINE_STRIP, 7, GL_UNSIGNED_BYTE, indices); }),
            (std::vector<noted_call>{{"draw", {GL_LINE_STRIP, 3, 0, 0, 1, 1, 2, 2, 3, 1, 1, 2, 2, 3, 3}}}));
  EXPECT_EQ(replayed([] {
              // A loop closes on its own first vertex. The two halves must therefore stay separate
              // ranges, or one would be joined to the other.
              gl().Begin(GL_LINE_LOOP);
              for (float x : {0, 1, 2}) gl().Vertex2f(x, 0);
              gl().PrimitiveRestartNV();
              for (float x : {3, 4, 5}) gl().Vertex2f(x, 1);
              gl().End();
            }),
            (std::vector<noted_call>{{"draw", {GL_LINE_LOOP, 3, 0, 0, 1, 0, 2, 0, 3, 3, 1, 4, 1, 5, 1}}}));
  EXPECT_EQ(replayed([] {
              // Nothing earlier in this list tells whether a primitive is open, so neither the
              // restart nor the vertex can be settled now. Both are passed on to the executing
              // table in their order.
              gl().PrimitiveRestartNV();
              gl().Vertex2f(1, 1);
            }),
            (std::vector{{"PrimitiveRestartNV", {}}, vertex(1, 1)}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A glBegin inside a compiled glBegin is an error of the list, and the vertices go on into the open primitive; a
// restart where the list knows that no primitive is open is one too.
TEST_F(compiled_vertices, misplaced_begins_and_restarts_are_errors_of_the_list) {
  message_log log;
  EXPECT_EQ(replayed([] {
              gl().Begin(GL_POINTS);
              gl().Vertex2f(1, 0);
              // This call is dropped together with its mode: the second vertex still belongs to
              // the points, and the one glEnd closes the outer glBegin.
              gl().Begin(GL_LINES);
              gl().Vertex2f(2, 0);
              gl().End();
            }),
            std::vector{draw(GL_POINTS, {1, 0, 2, 0})});
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("Recursive glBegin")) << log.last();
  // Cleared so that the message of the first half cannot satisfy the check of the second.
  log.clear();
  EXPECT_EQ(replayed([] {
              // The rectangle is a whole primitive, so after it the list knows that none is open.
              // That turns the restart into an error, whereas a list that starts with one keeps
              // it.
              gl().Rectf(1, 2, 3, 4);
              gl().PrimitiveRestartNV();
            }),
            std::vector{draw(GL_QUADS, {1, 2, 3, 2, 3, 4, 1, 4})});
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glPrimitiveRestartNV called outside glBegin/End")) << log.last();
}

TEST_F(compiled_vertices, bad_draws_are_errors_of_the_list) {
  const GLubyte indices[] = {0};
  EXPECT_TRUE(replayed([&] {
                gl().DrawArrays(GL_POINTS, -1, 1);
                gl().DrawArrays(GL_POINTS, 0, -1);
                gl().DrawElements(GL_POINTS, 1, GL_FLOAT, indices);
                gl().DrawRangeElements(GL_POINTS, 2, 1, 1, GL_UNSIGNED_BYTE, indices);
              }).empty());
  // The context holds its first error until it is taken, so this is the one for the negative first
  // vertex. The bad index type further on, a GL_INVALID_ENUM in itself, does not show.
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
}

// Each refused draw names its own check, and leaves nothing of itself in the list: a multi-draw with one bad count
// compiles none of its draws.
TEST_F(compiled_vertices, bad_draws_name_the_check_that_refused_them) {
  const GLfloat positions[] = {0, 0, 1, 1, 2, 2};
  gl().VertexPointer(2, GL_FLOAT, 0, positions);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  const GLubyte indices[] = {0, 1, 2};
  const GLint firsts[] = {0, 0};
  // The first count is good and the second is not. With two draws asked for, the good one must not
  // be compiled either.
  const GLsizei counts[] = {3, -1};
  constexpr GLenum no_mode = 0x7FFF;
  struct refused_draw {
    const char* text;
    std::function<void()> draw;
  };
  // The texts tell which check came first. In the last row the bad mode is reported under
  // glDrawElements although another function was called, while a bad range is reported under the
  // name of the function called.
  const refused_draw cases[] = {
      {"glDrawArrays(mode)", [] { gl().DrawArrays(no_mode, 0, 3); }},
      {"glDrawArrays(count<0)", [] { gl().DrawArrays(GL_POINTS, 0, -1); }},
      {"glMultiDrawArrays(primcount<0)", [&] { gl().MultiDrawArrays(GL_POINTS, firsts, counts, -1); }},
      {"glMultiDrawArrays(count[i]<0)", [&] { gl().MultiDrawArrays(GL_POINTS, firsts, counts, 2); }},
      {"glDrawElements(count<0)", [&] { gl().DrawElements(GL_POINTS, -1, GL_UNSIGNED_BYTE, indices); }},
      {"glDrawElements(type)", [&] { gl().DrawElements(GL_POINTS, 3, GL_FLOAT, indices); }},
      {"glDrawRangeElements(type)", [&] { gl().DrawRangeElements(GL_POINTS, 0, 2, 3, GL_FLOAT, indices); }},
      {"glDrawRangeElements(end < start)",
       [&] { gl().DrawRangeElements(GL_POINTS, 5, 2, 3, GL_UNSIGNED_BYTE, indices); }},
      {"glDrawRangeElementsBaseVertex(end < start)",
       [&] { gl().DrawRangeElementsBaseVertex(GL_POINTS, 5, 2, 3, GL_UNSIGNED_BYTE, indices, 0); }},
      {"glDrawElements(mode)",
       [&] { gl().DrawRangeElementsBaseVertex(no_mode, 0, 2, 3, GL_UNSIGNED_BYTE, indices, 0); }},
  };
  for (const refused_draw& test : cases) {
    // A log for each case, so that a message left from an earlier one cannot match.
    message_log log;
    EXPECT_TRUE(replayed(test.draw).empty()) << test.text;
    EXPECT_TRUE(log.took(test.text)) << test.text << ": " << log.last();
    // Taking the error also clears it, so each case has to raise its own.
    EXPECT_NE(c.take_error(), GLenum(GL_NO_ERROR)) << test.text;
  }
}

// A multi-draw of elements compiles each draw that has elements as a glDrawElements of its own: a negative count is
// left out, and each draw that is refused is reported under glDrawElements.
TEST_F(compiled_vertices, multi_draws_of_elements_compile_each_draw_alone) {
  const GLfloat positions[] = {0, 0, 1, 1, 2, 2};
  gl().VertexPointer(2, GL_FLOAT, 0, positions);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  const GLubyte indices[] = {2, 0, 1};
  // The first draw reads index 2. The next two have no elements to draw and raise nothing, and the
  // last starts one index further on and reads 0 and 1, so the points 2, 0 and 1 are drawn
  // together.
  const GLsizei counts[] = {1, -1, 0, 2};
  const void* const lists[] = {indices, indices, indices, indices + 1};
  EXPECT_EQ(replayed([&] { gl().MultiDrawElements(GL_POINTS, counts, GL_UNSIGNED_BYTE, lists, 4); }),
            std::vector{draw(GL_POINTS, {2, 2, 0, 0, 1, 1})});
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);

  std::vector<std::string> refusals;
  gl().Enable(GL_DEBUG_OUTPUT);
  gl().DebugMessageCallback(
      [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* text, const void* seen) {
        // Other kinds of message may come through the same callback, and counting them would upset
        // the exact comparison below.
        if (type == GL_DEBUG_TYPE_ERROR)
          static_cast<std::vector<std::string>*>(const_cast<void*>(seen))->push_back(text);
      },
      &refusals);
  constexpr GLenum no_mode = 0x7FFF;
  EXPECT_TRUE(replayed([&] { gl().MultiDrawElements(no_mode, counts, GL_UNSIGNED_BYTE, lists, 4); }).empty());
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  // Two of the four draws have elements, those with the counts 1 and 2, and each is refused for
  // itself. The counts -1 and 0 are passed over before the mode is looked at.
  EXPECT_EQ(refusals, std::vector<std::string>(2, "GL_INVALID_ENUM in glDrawElements(mode)"));
  // The callback writes to a local vector, so it is removed before the vector goes while the
  // context lives on.
  gl().DebugMessageCallback(nullptr, nullptr);
}

TEST_F(compiled_vertices, materials_and_evaluators_may_come_inside_begin) {
  const GLfloat diffuse[] = {0.5f, 0.5f, 0.5f, 1};
  EXPECT_EQ(replayed([&] {
              gl().Begin(GL_POINTS);
              gl().Materialfv(GL_FRONT, GL_DIFFUSE, diffuse);
              // One value is too few for this name: the list holds the error instead.
              gl().Materialf(GL_FRONT, GL_AMBIENT, 1);
              // The double form is replayed through the float one. Both values are exact in
              // binary, so the notes can be compared for equality.
              gl().EvalCoord2d(0.25, 0.5);
              gl().End();
            }),
            (std::vector<noted_call>{
                begin(GL_POINTS), {"Materialfv", {GL_FRONT, GL_DIFFUSE, 0.5}}, {"EvalCoord2f", {0.25, 0.5}}, end}));
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
}

// The fragment shader commands are recorded inside glBegin too, and go ahead of the vertices before them, which stay
// one primitive.
TEST_F(compiled_vertices, fragment_shader_commands_go_ahead_of_the_waiting_vertices) {
  const GLfloat constant[] = {0.25f, 0.5f, 0.75f, 1};
  EXPECT_EQ(replayed([&] {
              gl().Begin(GL_POINTS);
              gl().Vertex2f(1, 0);
              gl().BindFragmentShaderATI(5);
              // Recorded between two vertices but replayed before both. Had it kept its place, it
              // would have split the points into two draws.
              gl().SetFragmentShaderConstantATI(GL_CON_0_ATI, constant);
              gl().Vertex2f(2, 0);
              gl().End();
            }),
            (std::vector<noted_call>{{"BindFragmentShaderATI", {5}},
                                     {"SetFragmentShaderConstantATI", {GL_CON_0_ATI, 0.25, 0.5, 0.75, 1}},
                                     draw(GL_POINTS, {1, 0, 2, 0})}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// glEvalMesh makes its vertices through the current table, which is the save table while a list is compiled.
TEST_F(compiled_vertices, what_executed_commands_call_is_not_recorded) {
  c.ctx.dispatch.exec->EvalMesh1 = [](GLenum mode, GLint, GLint) {
    note("EvalMesh1", {double(mode)});
    // Goes through the save table, which passes the call on to be executed. Were it recorded as
    // well, the list would hold both the mesh and its vertices, and calling it would give the
    // vertices twice.
    current_context().dispatch.current->Begin(mode);
    const GLfloat position[] = {1, 2};
    current_context().dispatch.current->VertexAttrib2fvNV(VERT_ATTRIB_POS, position);
    current_context().dispatch.current->End();
  };
  install_save_functions(c.ctx);
  // One evaluation of the mesh: the command itself, then the three calls that it makes. Each step
  // below must give exactly these four notes.
  const std::vector mesh{noted_call{"EvalMesh1", {GL_POINT}}, begin(GL_POINT), vertex(1, 2), end};
  gl().NewList(1, GL_COMPILE_AND_EXECUTE);
  gl().EvalMesh1(GL_POINT, 0, 1);
  // The list is executed while it is compiled, so the notes are there before glEndList. Taking
  // them out keeps them from being counted again later.
  EXPECT_EQ(std::exchange(noted, {}), mesh);
  gl().EndList();
  gl().NewList(2, GL_COMPILE_AND_EXECUTE);
  // The same rule one level down: the second list records the call of the first one, and not what
  // the first one executes.
  gl().CallList(1);
  EXPECT_EQ(std::exchange(noted, {}), mesh);
  gl().EndList();
  for (GLuint list : {1, 2}) {
    gl().CallList(list);
    EXPECT_EQ(std::exchange(noted, {}), mesh) << list;
  }
}

TEST_F(compiled_vertices, images_replay_tightly_packed_under_the_default_unpack_state) {
  const GLubyte pixels[] = {0, 1, 2, 3, 4, 5, 6, 7};
  // With four pixels to a row and one skipped, the 2 by 2 image takes bytes 1 and 2 of the first
  // row and, from byte 4 on, bytes 5 and 6 of the second. The list keeps these four alone.
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().PixelStorei(GL_UNPACK_ROW_LENGTH, 4);
  gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
  EXPECT_EQ(replayed([&] { gl().DrawPixels(2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels); }),
            (std::vector<noted_call>{{"DrawPixels", {1, 0, 0, 1, 2, 5, 6}}}));
  // The replay used a row length of 0, and calling the list must give the application its own
  // value back.
  EXPECT_EQ(c.ctx.unpack.row_length, 4);

  gl().PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // The swap is done when the image is captured. On a little-endian machine the bytes 02 01 of the
  // short are kept as 01 02, and the replay hands them over in that order.
  gl().PixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
  const GLushort shorts[] = {0x0102};
  EXPECT_EQ(replayed([&] { gl().DrawPixels(1, 1, GL_LUMINANCE, GL_UNSIGNED_SHORT, shorts); }),
            (std::vector<noted_call>{{"DrawPixels", {1, 0, 0, 0x01, 0x02}}}));
  // An empty image is recorded without one.
  EXPECT_EQ(replayed([&] { gl().DrawPixels(0, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels); }),
            (std::vector<noted_call>{{"DrawPixels", {1, 0, 0}}}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST_F(compiled_vertices, images_from_an_unpack_buffer_are_copied_at_once) {
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  const GLubyte pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  gl().BufferData(GL_PIXEL_UNPACK_BUFFER, sizeof pixels, pixels, GL_STATIC_DRAW);
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const auto offset = [](uintptr_t bytes) { return reinterpret_cast<const void*>(bytes); };
  // Compiled step by step and not through replayed, because errors are taken during the
  // compilation and the buffer is changed before the call.
  gl().NewList(1, GL_COMPILE);
  // Four bytes from offset 4 are the values 5 to 8 and end exactly at the end of the buffer.
  gl().DrawPixels(2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, offset(4));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // Past the end of the buffer: an error now, and no image later.
  gl().DrawPixels(2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, offset(6));
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().EndList();
  const GLubyte zeros[8] = {};
  // New contents for the same buffer. A list that kept only the offset would now replay zeros.
  gl().BufferData(GL_PIXEL_UNPACK_BUFFER, sizeof zeros, zeros, GL_STATIC_DRAW);
  noted.clear();
  gl().CallList(1);
  EXPECT_EQ(noted, (std::vector<noted_call>{{"DrawPixels", {1, 0, 0, 5, 6, 7, 8}}, {"DrawPixels", {1, 0, 0}}}));
  // The images are replayed from the list's own memory, yet the application's buffer must still be
  // bound afterwards.
  EXPECT_NE(c.ctx.unpack.buffer, nullptr);
}

TEST_F(compiled_vertices, arrays_from_an_unpack_buffer_are_copied_at_once) {
  c.ctx.dispatch.exec->PixelMapfv = [](GLenum, GLsizei size, const GLfloat* values) {
    // Notes whether an unpack buffer is bound during the call. It has to be unbound for the
    // replay, or the pointer to the list's copy would be taken for an offset.
    note("PixelMapfv", {double(current_context().unpack.buffer != nullptr), values_of(values, size)[0]});
  };
  install_save_functions(c.ctx);
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  const GLfloat values[2] = {0.25f, 0.5f};
  gl().BufferData(GL_PIXEL_UNPACK_BUFFER, sizeof values, values, GL_STATIC_DRAW);
  gl().NewList(1, GL_COMPILE);
  // The offset of one float skips 0.25, so the map is the second value, 0.5.
  gl().PixelMapfv(GL_PIXEL_MAP_I_TO_R, 1, reinterpret_cast<const GLfloat*>(sizeof(GLfloat)));
  gl().EndList();
  // Gives the buffer a new store without contents, so 0.5 can only come from the copy made while
  // compiling.
  gl().BufferData(GL_PIXEL_UNPACK_BUFFER, sizeof values, nullptr, GL_STATIC_DRAW);
  noted.clear();
  gl().CallList(1);
  EXPECT_EQ(noted, (std::vector<noted_call>{{"PixelMapfv", {0, 0.5}}}));
}

}  // namespace
}  // namespace brelind
