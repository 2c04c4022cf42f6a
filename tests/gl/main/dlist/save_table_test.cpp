/*
 * Checks which GL commands get an entry of their own in the save table, and how display lists
 * behave once made: shared, replaced, deleted and labelled. The table tests turn a command name
 * into a slot and compare the save and exec entries there. The sharing tests build a second
 * context on the first one's lists, then either destroy the first or run both on two threads. A
 * context's error is read with take_error after the calls under test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "gl/records/context/shared_state.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// The position of a name in gl_commands() serves as its index into slots() of both tables, so the
// two must keep the same order. A misspelt name fails the test but does not stop it: the caller
// goes on with slot 0, and a further failure for that name may be mere noise.
unsigned slot_of(std::string_view name) {
  const auto commands = gl_commands();
  for (unsigned slot = 0; slot < commands.size(); ++slot)
    if (commands[slot].name == name) return slot;
  ADD_FAILURE() << name << " has no slot";
  return 0;
}

// The standard lists these among the commands that are executed at once, never compiled into a list.
constexpr std::string_view run_at_once[] = {
    "glGenLists",
    "glDeleteLists",
    "glIsList",
    "glEndList",
    "glFeedbackBuffer",
    "glSelectBuffer",
    "glRenderMode",
    "glClientActiveTexture",
    "glColorPointer",
    "glEdgeFlagPointer",
    "glFogCoordPointer",
    "glIndexPointer",
    "glInterleavedArrays",
    "glNormalPointer",
    "glVertexPointer",
    "glTexCoordPointer",
    "glSecondaryColorPointer",
    "glVertexAttribPointer",
    "glEnableClientState",
    "glDisableClientState",
    "glEnableVertexAttribArray",
    "glDisableVertexAttribArray",
    "glPushClientAttrib",
    "glPopClientAttrib",
    "glPixelStorei",
    "glPixelStoref",
    "glReadPixels",
    "glGenTextures",
    "glDeleteTextures",
    "glAreTexturesResident",
    "glGenBuffers",
    "glDeleteBuffers",
    "glBindBuffer",
    "glBufferData",
    "glBufferSubData",
    "glMapBuffer",
    "glUnmapBuffer",
    "glFlush",
    "glFinish",
    "glGetError",
    "glGetIntegerv",
    "glIsEnabled",
    "glCreateShader",
    "glShaderSource",
    "glCompileShader",
    "glLinkProgram",
    "glGenQueries",
    "glFenceSync",
    "glClientWaitSync",
    "glGenFramebuffers",
    "glBindFramebuffer",
    "glGenVertexArrays",
    "glBindVertexArray",
    "glTexStorage2D",
    "glGenerateMipmap",
    "glDebugMessageInsert",
};

// Names whose save entry must differ from the exec entry. glWaitSync belongs here although
// glClientWaitSync runs at once.
constexpr std::string_view recorded[] = {
    "glAccum",
    "glEnable",
    "glTexImage2D",
    "glClearColor",
    "glLoadMatrixd",
    "glCallList",
    "glBegin",
    "glColor3f",
    "glVertexAttrib4Nub",
    "glMultiTexCoord2s",
    "glDrawArrays",
    "glRectf",
    "glMaterialiv",
    "glEvalPoint2",
    "glWaitSync",
    "glBlitFramebuffer",
    "glCompressedTexSubImage3D",
    "glMatrixFrustumEXT",
    "glStencilFuncSeparate",
};

TEST(save_table, commands_that_lists_never_hold_run_at_once) {
  test_context c;
  for (std::string_view name : run_at_once) {
    const unsigned slot = slot_of(name);
    // Equal entries mean that either table reaches the same function, so an open list cannot
    // change what the command does.
    EXPECT_EQ(c.ctx.dispatch.save->slots()[slot], c.ctx.dispatch.exec->slots()[slot]) << name;
  }
  for (std::string_view name : recorded) {
    const unsigned slot = slot_of(name);
    EXPECT_NE(c.ctx.dispatch.save->slots()[slot], c.ctx.dispatch.exec->slots()[slot]) << name;
  }
}

TEST(save_table, refused_commands_say_why) {
  test_context c;
  gl().NewList(1, GL_COMPILE_AND_EXECUTE);
  for (std::string_view name : {"glDrawArraysInstanced", "glDrawElementsIndirect", "glDispatchComputeIndirect"}) {
    EXPECT_NE(c.ctx.dispatch.save->slots()[slot_of(name)], c.ctx.dispatch.exec->slots()[slot_of(name)]) << name;
  }
  // Called while the list is open, and the error is read before EndList, so it is the refused draw
  // that is measured and not the closing of the list.
  gl().MultiDrawArraysIndirect(GL_POINTS, nullptr, 1, 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().EndList();
}

TEST(shared_lists, outlive_the_context_that_made_them) {
  auto first = std::make_unique<test_context>();
  gl().NewList(3, GL_COMPILE);
  gl().Enable(GL_BLEND);
  gl().EndList();
  test_context second({.share = &first->ctx});
  // GL_COMPILE records Enable without running it, so the blend bit tested below can come from
  // CallList alone, after the maker of the list is gone.
  first.reset();
  make_current(&second.ctx, second.window.get(), second.window.get());
  EXPECT_TRUE(gl().IsList(3));
  gl().CallList(3);
  EXPECT_EQ(second.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(second.ctx.color.blend_enabled & 1);
}

// One context keeps replacing a list that another keeps calling.
TEST(shared_lists, may_be_replaced_while_another_context_calls_them) {
  test_context first;
  // List 1 exists before the thread starts. Later the caller may find it missing between
  // DeleteLists and the next EndList, which is no error: GL ignores a call to an undefined list.
  gl().NewList(1, GL_COMPILE);
  gl().EndList();
  std::atomic<bool> done = false;
  std::thread caller([&] {
    test_context second({.share = &first.ctx});
    while (!done) gl().CallList(1);
    EXPECT_EQ(second.take_error(), GL_NO_ERROR);
  });
  for (int i = 0; i < 200; ++i) {
    gl().NewList(1, GL_COMPILE);
    for (int j = 0; j < 100; ++j) gl().Enable(GL_BLEND);
    gl().EndList();
    gl().DeleteLists(1, 1);
  }
  done = true;
  // Joining first matters: the second context lives on the thread and shares with `first`, which
  // must outlast it.
  caller.join();
  EXPECT_EQ(first.take_error(), GL_NO_ERROR);
}

TEST(list_labels, belong_to_the_list_that_they_were_given) {
  test_context c;
  gl().NewList(3, GL_COMPILE);
  gl().EndList();
  gl().ObjectLabel(GL_DISPLAY_LIST, 3, -1, "glyphs");
  char label[16] = {};
  gl().GetObjectLabel(GL_DISPLAY_LIST, 3, sizeof label, nullptr, label);
  EXPECT_STREQ(label, "glyphs");
  // Compiling list 3 again makes a new list under the old name, and the label must not pass to it.
  // The buffer still holds "glyphs", so the query has to write an empty string for the last
  // comparison to hold.
  gl().NewList(3, GL_COMPILE);
  gl().EndList();
  gl().GetObjectLabel(GL_DISPLAY_LIST, 3, sizeof label, nullptr, label);
  EXPECT_STREQ(label, "");
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
