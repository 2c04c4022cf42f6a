// Between glBegin and glEnd only vertex commands are allowed: every other command records GL_INVALID_OPERATION,
// changes nothing and returns a zero of its own result type.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(refused_inside_begin_end, each_command_is_refused_in_the_same_words_and_changes_nothing) {
  test_context c;
  gl().Enable(GL_DEBUG_OUTPUT);
  gl().Enable(GL_DITHER);
  const GLuint list = gl().GenLists(1);
  std::vector<std::string> messages;
  gl().DebugMessageCallback(
      [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* text, const void* seen) {
        if (type == GL_DEBUG_TYPE_ERROR)
          static_cast<std::vector<std::string>*>(const_cast<void*>(seen))->push_back(text);
      },
      &messages);

  gl().Begin(GL_TRIANGLES);
  gl().Vertex2f(0, 0);
  gl().Enable(GL_BLEND);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(gl().IsEnabled(GL_DITHER), GL_FALSE);
  EXPECT_EQ(gl().GenLists(4), 0u);
  EXPECT_EQ(gl().GetString(GL_VENDOR), nullptr);
  EXPECT_EQ(gl().MapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY), nullptr);
  gl().NewList(list, GL_COMPILE);
  gl().Flush();
  gl().Finish();
  gl().Rectf(0, 0, 1, 1);
  EXPECT_EQ(gl().IsEnabledi(GL_BLEND, 0), GL_FALSE);
  EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR)) << "the pending error stays";
  EXPECT_EQ(gl().GetStringi(GL_EXTENSIONS, 0), nullptr);
  gl().DeleteLists(list, 1);
  EXPECT_EQ(gl().IsList(list), GL_FALSE);
  gl().ListBase(3);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(c.ctx.inside_begin_end());
  gl().Vertex2f(1, 0);
  gl().Vertex2f(0, 1);
  gl().End();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);

  EXPECT_EQ(gl().IsEnabled(GL_BLEND), GL_FALSE);
  EXPECT_EQ(gl().IsEnabled(GL_DITHER), GL_TRUE);
  GLint compiling = -1;
  gl().GetIntegerv(GL_LIST_INDEX, &compiling);
  EXPECT_EQ(compiling, 0);
  GLint base = -1;
  gl().GetIntegerv(GL_LIST_BASE, &base);
  EXPECT_EQ(base, 0);
  // Each of the fifteen refusals in the words that the commands' own checks use.
  EXPECT_EQ(messages, std::vector<std::string>(15, "GL_INVALID_OPERATION in Inside glBegin/glEnd"));
}

}  // namespace
}  // namespace brelind
