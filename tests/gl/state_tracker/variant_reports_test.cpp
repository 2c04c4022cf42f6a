/*
 * Counts the performance messages that a debug context receives while shaders are compiled. The
 * fixture marks the context as a debug one and collects the messages in a static list. The test
 * expects none from linking and a plain draw, then exactly one from two equal glDrawPixels calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_context.h"

namespace brelind {
namespace {

// A debug context is told of each shader variant compiled after a program's first, and of nothing else.
class variant_reports : public testing::TestWithParam<driver_kind> {
 protected:
  variant_reports() : context(GetParam(), gl_api::compat) {
    // Set before the test links its program, so that the link already runs in a debug context.
    context.ctx().consts.context_flags |= GL_CONTEXT_FLAG_DEBUG_BIT;
    context.bind_framebuffer(side, side);
    reports().clear();
    gl().Enable(GL_DEBUG_OUTPUT);
    gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    gl().DebugMessageCallback(
        [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* text, const void*) {
          if (type == GL_DEBUG_TYPE_PERFORMANCE) reports().emplace_back(text);
        },
        nullptr);
    // Messages of low severity start disabled in OpenGL, so everything is enabled here.
    gl().DebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  }
  // This runs before the context member is destroyed, so nothing that its destruction reports
  // reaches the list.
  ~variant_reports() override { gl().DebugMessageCallback(nullptr, nullptr); }

  // Shared by all instances of the fixture because the callback captures nothing; the constructor
  // empties it.
  static std::vector<std::string>& reports() {
    static std::vector<std::string> texts;
    return texts;
  }

  static constexpr unsigned side = 4;
  driver_context context;
};

TEST_P(variant_reports, name_what_each_later_variant_compiles_in) {
  const GLuint program = link_program(
      "#version 120\nattribute vec4 position;\n"
      "void main() { gl_Position = position; }\n",
      "#version 120\nvoid main() { gl_FragColor = gl_Color; }\n", {{0, "position"}});
  gl().UseProgram(program);
  // The corners (-1, -1), (3, -1) and (-1, 3) cover the viewport. The array is client memory read
  // by the draw, so it has to live until then.
  const float triangle[] = {-1, -1, 3, -1, -1, 3};
  gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, triangle);
  gl().EnableVertexAttribArray(0);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  // GoogleTest evaluates the streamed text only on failure, so front() is not called on an empty
  // list.
  EXPECT_TRUE(reports().empty()) << "the variants that the link compiled: " << reports().front();

  // glDrawPixels replaces the fragment colour in a variant of its own, once for as many draws as keep the state.
  const uint8_t pixel[4] = {1, 2, 3, 4};
  for (int draw = 0; draw < 2; ++draw) {
    gl().WindowPos2i(0, 0);
    gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  }
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  ASSERT_EQ(reports().size(), 1u);
  // rfind with position 0 can match only at the start, so this asks for a prefix.
  EXPECT_EQ(reports()[0].rfind("Compiling fragment shader variant (drawpixels,", 0), 0u) << reports()[0];
  EXPECT_NE(reports()[0].find("depth_textures=0)"), std::string::npos) << reports()[0];
}

INSTANTIATE_TEST_SUITE_P(drivers, variant_reports, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
