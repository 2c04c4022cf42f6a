#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cstddef>
#include <functional>
#include <string>
#include <tuple>

#include "gl/records/context/dispatch_tables.h"
#include "gl/records/pixels/pixel_transfer.h"
#include "recording_table.h"
#include "support/gl/test_context.h"
#include "support/jit/guarded_memory.h"

namespace brelind {
namespace {

struct list_names : testing::Test {
  bool is_list(GLuint name) { return gl().IsList(name); }

  test_context c;
};

TEST_F(list_names, gen_lists_makes_empty_lists) {
  const GLuint base = gl().GenLists(3);
  ASSERT_NE(base, 0u);
  for (GLuint name = base; name < base + 3; ++name) EXPECT_TRUE(is_list(name));
  EXPECT_FALSE(is_list(base + 3));
  gl().CallList(base);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(gl().GenLists(0), 0u);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(gl().GenLists(-1), 0u);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
}

TEST_F(list_names, delete_lists_takes_a_range) {
  const GLuint base = gl().GenLists(4);
  gl().DeleteLists(base + 1, 2);
  EXPECT_TRUE(is_list(base));
  EXPECT_FALSE(is_list(base + 1));
  EXPECT_FALSE(is_list(base + 2));
  EXPECT_TRUE(is_list(base + 3));
  gl().DeleteLists(base, 0);
  EXPECT_TRUE(is_list(base));
  gl().DeleteLists(base, -1);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(is_list(base));
  // Name 0 is passed over.
  gl().DeleteLists(0, base + 4);
  EXPECT_FALSE(is_list(base));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST_F(list_names, a_range_past_the_last_name_ends_there) {
  for (GLuint name : {UINT_MAX - 1, UINT_MAX}) {
    gl().NewList(name, GL_COMPILE);
    gl().EndList();
  }
  ASSERT_TRUE(is_list(UINT_MAX));
  gl().DeleteLists(UINT_MAX - 1, 16);
  EXPECT_FALSE(is_list(UINT_MAX - 1));
  EXPECT_FALSE(is_list(UINT_MAX));
  // A range so large that it cannot be tried name by name.
  gl().NewList(7, GL_COMPILE);
  gl().EndList();
  gl().DeleteLists(1, INT_MAX);
  EXPECT_FALSE(is_list(7));
}

TEST_F(list_names, new_list_checks_its_arguments) {
  gl().NewList(0, GL_COMPILE);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().NewList(5, GL_RENDER);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  gl().EndList();
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);

  gl().NewList(5, GL_COMPILE);
  gl().NewList(6, GL_COMPILE);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().EndList();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(is_list(5));
  EXPECT_FALSE(is_list(6));
}

TEST_F(list_names, list_commands_are_refused_inside_begin_end) {
  c.ctx.open_prim = GL_POINTS;  // as glBegin leaves it
  EXPECT_EQ(gl().GenLists(1), 0u);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().NewList(1, GL_COMPILE);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().ListBase(3);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_FALSE(gl().IsList(1));
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(c.ctx.list.base, 0u);
  c.ctx.open_prim = PRIM_NONE;
}

TEST_F(list_names, a_list_is_named_at_end_list) {
  gl().NewList(5, GL_COMPILE);
  EXPECT_FALSE(is_list(5));
  // The name being compiled has no list to delete yet.
  gl().DeleteLists(5, 1);
  gl().EndList();
  EXPECT_TRUE(is_list(5));
  // While it is compiled again, the name still denotes the old list, which alone is deleted.
  gl().NewList(5, GL_COMPILE);
  EXPECT_TRUE(is_list(5));
  gl().DeleteLists(5, 1);
  EXPECT_FALSE(is_list(5));
  gl().EndList();
  EXPECT_TRUE(is_list(5));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST_F(list_names, list_base_is_in_the_list_group) {
  c.forget_changes();
  gl().ListBase(12);
  EXPECT_EQ(c.ctx.list.base, 12u);
  EXPECT_TRUE(c.ctx.changed_attrib_groups & GL_LIST_BIT);
}

TEST_F(list_names, call_list_refuses_name_zero) {
  gl().CallList(0);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().CallList(1234);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().CallLists(1, GL_DOUBLE, nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  gl().CallLists(-1, GL_BYTE, nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
}

// A recorded bitmap called inside glBegin/glEnd is refused under the name of the call; an empty one still moves the
// raster position.
TEST(list_contexts, a_recorded_bitmap_inside_begin_end_names_the_call) {
  test_context c;
  message_log log;
  gl().NewList(1, GL_COMPILE);
  gl().Bitmap(0, 0, 0, 0, 5, 5, nullptr);
  gl().EndList();
  gl().Begin(GL_POINTS);
  gl().CallList(1);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glCallList -> glBitmap inside Begin/End")) << log.last();
  gl().End();
  gl().RasterPos2i(0, 0);
  gl().CallList(1);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  GLfloat moved[4], start[4];
  gl().GetFloatv(GL_CURRENT_RASTER_POSITION, moved);
  gl().RasterPos2i(0, 0);
  gl().GetFloatv(GL_CURRENT_RASTER_POSITION, start);
  EXPECT_EQ(moved[0] - start[0], 5);
  EXPECT_EQ(moved[1] - start[1], 5);
}

// A bad glMaterial is refused when the list is called, between glBegin and glEnd as outside them.
TEST(list_contexts, a_bad_material_is_named_when_called) {
  test_context c;
  message_log log;
  const GLfloat k[] = {1, 1, 1, 1}, too_shiny[] = {128.5f}, negative[] = {-1};
  for (const bool in_primitive : {true, false})
    for (const auto [face, pname, params, error, text] :
         {std::tuple{GL_FRONT_LEFT, GL_AMBIENT, k, GL_INVALID_ENUM, "glMaterial(face)"},
          {GL_FRONT, GL_POSITION, k, GL_INVALID_ENUM, "glMaterial(pname)"},
          {GL_FRONT_AND_BACK, GL_SHININESS, too_shiny, GL_INVALID_VALUE, "glMaterial(shininess)"},
          {GL_BACK, GL_SHININESS, negative, GL_INVALID_VALUE, "glMaterial(shininess)"}}) {
      SCOPED_TRACE(in_primitive ? "inside glBegin" : "outside glBegin");
      gl().NewList(1, GL_COMPILE);
      if (in_primitive) gl().Begin(GL_POINTS);
      gl().Materialfv(face, pname, params);
      if (in_primitive) gl().End();
      gl().EndList();
      EXPECT_EQ(c.take_error(), GL_NO_ERROR);
      log.clear();
      gl().CallList(1);
      EXPECT_EQ(c.take_error(), error);
      EXPECT_TRUE(log.took(text)) << log.last();
    }
}

// An attribute command whose index is refused or ignored does not read its components, in a list or at once.
TEST(list_contexts, a_refused_attribute_index_leaves_the_components_unread) {
  test_context c;
  message_log log;
  struct refused {
    void (*command)();
    GLenum error;
    const char* text;
  };
  const refused commands[] = {
      {[] { gl().VertexAttrib4fv(16, nullptr); }, GL_INVALID_VALUE, "save_VertexAttrib4fvARB"},
      {[] { gl().VertexAttribI2uiv(99, nullptr); }, GL_INVALID_VALUE, "save_VertexAttribI2uivEXT"},
      {[] { gl().VertexAttribL3dv(16, nullptr); }, GL_INVALID_VALUE, "save_VertexAttribL3dv"},
      {[] { gl().VertexAttrib4hvNV(16, nullptr); }, GL_INVALID_VALUE, "save_VertexAttrib4hvNV"},
      {[] { gl().VertexAttribP2uiv(16, GL_INT_2_10_10_10_REV, GL_FALSE, nullptr); }, GL_INVALID_VALUE,
       "save_VertexAttribP2uiv"},
      {[] { gl().VertexAttribP4uiv(2, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_FALSE, nullptr); }, GL_INVALID_ENUM,
       "glVertexAttribP4uiv(type)"},
      {[] { gl().VertexAttrib1fvNV(0xFFFFFFFF, nullptr); }, GL_NO_ERROR, ""},
      {[] { gl().VertexAttrib4ubvNV(VBO_ATTRIB_MAX, nullptr); }, GL_NO_ERROR, ""},
  };
  for (const refused& r : commands) {
    gl().NewList(1, GL_COMPILE_AND_EXECUTE);
    log.clear();
    r.command();
    EXPECT_EQ(c.take_error(), r.error) << r.text;
    EXPECT_TRUE(log.took(r.text)) << log.last();
    gl().EndList();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    r.command();
    EXPECT_EQ(c.take_error(), r.error) << r.text;
  }
}

// Between a compiled glBegin and glEnd a refused index is an error of the list, raised when it is called.
TEST(list_contexts, a_refused_attribute_index_inside_begin_end_is_an_error_of_the_list) {
  test_context c;
  c.ctx.draw.hook = note_draw;
  message_log log;
  for (const GLenum mode : {GL_COMPILE, GL_COMPILE_AND_EXECUTE}) {
    gl().NewList(1, mode);
    gl().Begin(GL_POINTS);
    log.clear();
    gl().VertexAttrib4f(16, 1, 2, 3, 4);
    EXPECT_EQ(c.take_error(), mode == GL_COMPILE ? GL_NO_ERROR : GL_INVALID_VALUE) << mode;
    gl().Vertex2f(1, 1);
    gl().End();
    gl().EndList();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    log.clear();
    gl().CallList(1);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << mode;
    EXPECT_TRUE(log.took("_save_VertexAttrib4fARB")) << log.last();
  }
}

// A draw that a list refuses is named when the list is called, by the first check that it fails.
TEST(list_contexts, a_refused_draw_is_named_when_called) {
  test_context c;
  message_log log;
  static const GLubyte indices[] = {0};
  static const GLint firsts[] = {0, 0};
  static const GLsizei counts[] = {1, -1};
  static const void* const index_lists[] = {indices, indices};
  const struct {
    void (*draw)();
    GLenum error;
    const char* text;
  } draws[] = {
      {[] { gl().DrawArrays(GL_PATCHES + 1, 0, -1); }, GL_INVALID_ENUM, "glDrawArrays(mode)"},
      {[] { gl().DrawArrays(GL_POINTS, 0, -1); }, GL_INVALID_VALUE, "glDrawArrays(count<0)"},
      {[] { gl().MultiDrawArrays(GL_PATCHES + 1, firsts, counts, 2); }, GL_INVALID_ENUM, "glMultiDrawArrays(mode)"},
      {[] { gl().MultiDrawArrays(GL_POINTS, firsts, counts, 2); }, GL_INVALID_VALUE, "glMultiDrawArrays(count[i]<0)"},
      {[] { gl().DrawElements(GL_PATCHES + 1, -1, GL_FLOAT, indices); }, GL_INVALID_ENUM, "glDrawElements(mode)"},
      {[] { gl().DrawElements(GL_POINTS, 1, GL_FLOAT, indices); }, GL_INVALID_ENUM, "glDrawElements(type)"},
      {[] { gl().DrawRangeElements(GL_POINTS, 2, 1, 1, GL_FLOAT, indices); }, GL_INVALID_ENUM,
       "glDrawRangeElements(type)"},
      {[] { gl().DrawRangeElements(GL_POINTS, 2, 1, 1, GL_UNSIGNED_BYTE, indices); }, GL_INVALID_VALUE,
       "glDrawRangeElements(end < start)"},
      {[] { gl().DrawRangeElementsBaseVertex(GL_PATCHES + 1, 0, 1, 1, GL_UNSIGNED_BYTE, indices, 0); }, GL_INVALID_ENUM,
       "glDrawElements(mode)"},
      {[] { gl().DrawRangeElementsBaseVertex(GL_POINTS, 2, 1, 1, GL_UNSIGNED_BYTE, indices, 0); }, GL_INVALID_VALUE,
       "glDrawRangeElementsBaseVertex(end < start)"},
      // The base-vertex form checks its range before the checks of glDrawElements.
      {[] { gl().DrawRangeElementsBaseVertex(GL_PATCHES + 1, 2, 1, 1, GL_UNSIGNED_BYTE, indices, 0); },
       GL_INVALID_VALUE, "glDrawRangeElementsBaseVertex(end < start)"},
      // A second glBegin inside a recorded one is recursive, whatever its mode.
      {[] {
         gl().Begin(GL_POINTS);
         gl().Begin(GL_PATCHES + 1);
         gl().End();
       },
       GL_INVALID_OPERATION, "Recursive glBegin"},
      // A multi-draw's draws are refused one by one, as glDrawElements, and a negative count is left out.
      {[] { gl().MultiDrawElements(GL_PATCHES + 1, counts, GL_UNSIGNED_BYTE, index_lists, 2); }, GL_INVALID_ENUM,
       "glDrawElements(mode)"},
  };
  for (const auto& [draw, error, text] : draws) {
    gl().NewList(1, GL_COMPILE);
    draw();
    gl().EndList();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << text;
    log.clear();
    gl().CallList(1);
    EXPECT_EQ(c.take_error(), error) << text;
    EXPECT_TRUE(log.took(text)) << log.last();
  }
}

// A call that fails at once is compiled without an error, and fails with the same error and message when the list is
// called.
void expect_the_same_failure_when_called(const std::function<void()>& call) {
  test_context c;
  message_log log;
  call();
  const GLenum error = c.take_error();
  const std::string message(log.last());
  ASSERT_NE(error, GL_NO_ERROR);
  gl().NewList(1, GL_COMPILE);
  call();
  gl().EndList();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  log.clear();
  gl().CallList(1);
  EXPECT_EQ(c.take_error(), error);
  EXPECT_EQ(log.last(), message);
}

// A map call that fails reads no points, yet the list keeps some, so that the call fails at replay as it did at once,
// not for a lack of points. A pixel map larger than any, or more draw buffers, viewports, window rectangles or program
// parameters than there can be, keep as many values as there can be, and no more.
TEST(list_contexts, a_failing_map_fails_for_the_same_reason_when_called) {
  static constexpr GLfloat floats[MAX_PIXEL_MAP_TABLE] = {};
  static constexpr GLdouble doubles[2 * MAX_VIEWPORTS] = {};
  static constexpr GLuint uints[MAX_SUBROUTINE_UNIFORM_LOCATIONS] = {};
  static constexpr GLushort ushorts[MAX_PIXEL_MAP_TABLE] = {};
  static constexpr GLfloat parameters[4 * MAX_PROGRAM_LOCAL_PARAMS] = {};
  constexpr GLsizei too_many = 1 << 30;
  const std::pair<const char*, void (*)()> maps[] = {
      {"glMap1f target", [] { gl().Map1f(GL_TEXTURE_2D, 0, 1, 3, 2, floats); }},
      {"glMap1d target", [] { gl().Map1d(GL_TEXTURE_2D, 0, 1, 3, 2, doubles); }},
      {"glMap1f stride", [] { gl().Map1f(GL_MAP1_VERTEX_3, 0, 1, 2, 2, floats); }},
      {"glMap2f target", [] { gl().Map2f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, 0, 1, 6, 2, floats); }},
      {"glPixelMapfv size", [] { gl().PixelMapfv(GL_PIXEL_MAP_I_TO_R, too_many, floats); }},
      {"glPixelMapuiv size", [] { gl().PixelMapuiv(GL_PIXEL_MAP_I_TO_I, too_many, uints); }},
      {"glPixelMapusv size", [] { gl().PixelMapusv(GL_PIXEL_MAP_R_TO_R, too_many, ushorts); }},
      {"glDrawBuffers count", [] { gl().DrawBuffers(too_many, uints); }},
      {"glViewportArrayv count", [] { gl().ViewportArrayv(0, too_many, floats); }},
      {"glScissorArrayv count", [] { gl().ScissorArrayv(0, too_many, reinterpret_cast<const GLint*>(uints)); }},
      {"glDepthRangeArrayv count", [] { gl().DepthRangeArrayv(0, too_many, doubles); }},
      {"glWindowRectanglesEXT count",
       [] { gl().WindowRectanglesEXT(GL_EXCLUSIVE_EXT, too_many, reinterpret_cast<const GLint*>(uints)); }},
      {"glUniformSubroutinesuiv count", [] { gl().UniformSubroutinesuiv(GL_VERTEX_SHADER, too_many, uints); }},
      {"glProgramEnvParameters4fvEXT count",
       [] { gl().ProgramEnvParameters4fvEXT(GL_VERTEX_PROGRAM_ARB, 0, too_many, parameters); }},
      {"glProgramLocalParameters4fvEXT count",
       [] { gl().ProgramLocalParameters4fvEXT(GL_VERTEX_PROGRAM_ARB, 0, too_many, parameters); }},
  };
  for (const auto& [what, map] : maps) {
    SCOPED_TRACE(what);
    expect_the_same_failure_when_called(map);
  }
}

// A compressed image of a size that its command refuses keeps no more bytes than an image of its format and dimensions
// holds, and none where there is no such image, so that compiling it reads no further than a valid call would, and the
// replayed call fails as the call did at once.
TEST(list_contexts, a_refused_compressed_image_keeps_no_more_than_a_valid_one_reads) {
  constexpr GLenum dxt1 = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
  constexpr GLsizei block_bytes = 8, past = 2 * block_bytes;
  // One 4x4 block, followed by an unreadable page.
  const guarded_memory block(block_bytes);
  const GLubyte* const data = block.data();
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"glCompressedTexImage2D", [&] { gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, dxt1, 4, 4, 0, past, data); }},
      {"glCompressedTexImage3D",
       [&] { gl().CompressedTexImage3D(GL_TEXTURE_2D_ARRAY, 0, dxt1, 4, 4, 1, 0, past, data); }},
      {"glCompressedTexSubImage2D",
       [&] { gl().CompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, dxt1, past, data); }},
      {"glCompressedMultiTexImage2DEXT",
       [&] { gl().CompressedMultiTexImage2DEXT(GL_TEXTURE1, GL_TEXTURE_2D, 0, dxt1, 4, 4, 0, past, data); }},
      {"an uncompressed format", [&] { gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, past, data); }},
      {"a negative width", [&] { gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, dxt1, -4, 4, 0, past, data); }},
      {"a negative size", [&] { gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, dxt1, 4, 4, 0, -1, data); }},
      {"a paletted format",
       [&] { gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_PALETTE4_RGB8_OES, 1, 1, 0, 1 << 20, data); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    expect_the_same_failure_when_called(call);
  }

  test_context c;
  gl().NewList(1, GL_COMPILE);
  gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, dxt1, 4, 4, 0, block_bytes, data);
  gl().EndList();
  gl().CallList(1);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << "the size that the image holds is kept whole";
}

// An image that cannot be read from the unpack buffer is refused when it is compiled, and its node replays as nothing.
TEST(list_contexts, an_image_that_could_not_be_read_replays_as_nothing) {
  const auto* past_the_end = reinterpret_cast<const GLubyte*>(uintptr_t{8});
  const std::pair<const char*, std::function<void()>> images[] = {
      {"glDrawPixels", [=] { gl().DrawPixels(4, 4, GL_RGBA, GL_UNSIGNED_BYTE, past_the_end); }},
      {"glPolygonStipple", [=] { gl().PolygonStipple(past_the_end); }},
      {"glTexImage2D",
       [=] { gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, past_the_end); }},
      {"glPixelMapfv",
       [=] { gl().PixelMapfv(GL_PIXEL_MAP_I_TO_R, 4, reinterpret_cast<const GLfloat*>(past_the_end)); }},
  };
  for (const auto& [what, image] : images) {
    SCOPED_TRACE(what);
    test_context c;
    GLuint buffer = 0;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    gl().BufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    gl().NewList(1, GL_COMPILE);
    image();
    gl().EndList();
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    gl().CallList(1);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  }
}

TEST(list_contexts, core_contexts_have_no_lists) {
  test_context c(gl_api::core);
  EXPECT_EQ(c.ctx.dispatch.save, nullptr);
  const auto unsupported = alloc_dispatch_table();
  EXPECT_EQ(c.ctx.dispatch.exec->NewList, unsupported->NewList);
  EXPECT_EQ(c.ctx.dispatch.exec->CallList, unsupported->CallList);
}

// A list of a thousand nodes, compiled and abandoned with its context many times over, leaves the heap as it was.
TEST(list_contexts, a_context_destroyed_while_compiling_frees_its_list) {
  constexpr int rounds = 20, nodes = 1000;
  const auto compile_and_abandon = [] {
    test_context c;
    gl().NewList(1, GL_COMPILE);
    for (int i = 0; i < nodes; ++i) gl().Enable(GL_BLEND);
  };
  const auto heap_in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return ptrdiff_t(info.uordblks + info.hblkhd);
  };
  compile_and_abandon();  // what lives as long as the process is made here
  const ptrdiff_t before = heap_in_use();
  for (int round = 0; round < rounds; ++round) compile_and_abandon();
  // Each lost list would hold at least a unit for each node.
  EXPECT_LT(heap_in_use() - before, ptrdiff_t(nodes * sizeof(uint32_t)));
}

// glEndList in GL_COMPILE_AND_EXECUTE mode is refused, though the list is still made, while an executed primitive is
// open: one that the list began, or its caller's, which a called list may have ended or not.
TEST(list_contexts, end_list_inside_an_executed_begin_is_an_error) {
  test_context c;
  c.ctx.draw.hook = note_draw;
  gl().NewList(8, GL_COMPILE);
  gl().End();
  gl().EndList();
  gl().NewList(9, GL_COMPILE);
  gl().Vertex2f(1, 1);
  gl().EndList();
  const struct {
    GLuint called;  // by the list after its glBegin, or 0
    GLenum error;
  } cases[] = {{0, GL_INVALID_OPERATION}, {9, GL_INVALID_OPERATION}, {8, GL_NO_ERROR}};
  for (const auto& [called, error] : cases) {
    for (const GLenum mode : {GL_COMPILE, GL_COMPILE_AND_EXECUTE}) {
      gl().NewList(1, mode);
      gl().Begin(GL_POINTS);
      if (called) gl().CallList(called);
      gl().EndList();
      EXPECT_EQ(c.take_error(), mode == GL_COMPILE ? GL_NO_ERROR : error) << "calling " << called << ", " << mode;
      if (mode == GL_COMPILE_AND_EXECUTE && called != 8) gl().End();
      EXPECT_TRUE(gl().IsList(1));
      EXPECT_EQ(c.take_error(), GL_NO_ERROR);
      gl().DeleteLists(1, 1);
    }
  }
}

}  // namespace
}  // namespace brelind
