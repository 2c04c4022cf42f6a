// Immediate mode in one context of a share group while another replaces the stores of the buffer and the texture that
// its draws read. The vertices that it holds back are drawn at the next state change, at a full batch and by display
// lists: each such draw must hold the locks that the group's other draws hold, and the process must hold.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "contexts.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

// Runs two contexts of one share group on a thread each until a common deadline: one keeps giving
// a buffer and a texture new stores, the other draws triangles whose fragment shader reads both.
// The main thread first creates the two objects and lets go of the context, so that the drawing
// thread can take it, and deletes them after both threads have ended. No pixels are compared; the
// test passes if both threads got their contexts and the process survives.
constexpr const char* vertex_shader =
    "#version 140\n"
    "#extension GL_ARB_compatibility : require\n"
    "void main() { gl_Position = gl_Vertex; }\n";
constexpr const char* fragment_shader =
    "#version 140\n"
    "uniform sampler2D image;\n"
    "uniform tints { vec4 tint; };\n"
    "out vec4 colour;\n"
    "void main() { colour = texture(image, vec2(0.5)) * tint; }\n";

void triangle() {
  glBegin(GL_TRIANGLES);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(-1, 1);
  glEnd();
}

using shared_immediate_mode = testing::TestWithParam<const char*>;

TEST_P(shared_immediate_mode, draws_under_the_locks_of_the_stores_that_another_context_replaces) {
  ASSERT_TRUE(is_our_egl());
  scoped_environment environment;
  const egl_session session(headless_display(environment), GetParam());
  const pbuffer_context drawing(session, EGL_NO_CONTEXT, context_kind::compatibility);
  const pbuffer_context replacing(session, drawing.context, context_kind::compatibility);
  ASSERT_TRUE(drawing.is_valid() && replacing.is_valid());

  ASSERT_TRUE(drawing.make_current());
  GLuint buffer = 0, texture = 0;
  glGenBuffers(1, &buffer);
  glGenTextures(1, &texture);
  glBindBuffer(GL_UNIFORM_BUFFER, buffer);
  const std::vector<GLfloat> ones(4, 1);
  glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(ones.size() * sizeof(GLfloat)), ones.data(), GL_DYNAMIC_DRAW);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter needs mipmaps; with level 0 alone the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glFinish();
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // A context can be current on only one thread at a time, so this one must be released before the
  // drawing thread claims it.
  eglMakeCurrent(drawing.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);

  constexpr auto duration = std::chrono::milliseconds(500);
  const auto deadline = std::chrono::steady_clock::now() + duration;
  std::atomic<bool> current[2] = {false, false};
  std::thread replacer([&] {
    if (!(current[1] = replacing.make_current())) return;
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<GLubyte> texels(16 * 16 * 4, 0xff);
    // Sizes run from 1 to 16 and start over (16 % 16 + 1 = 1), so successive stores differ in
    // size. The texels suffice for the largest, and even size 1 gives the four floats that the
    // uniform block needs.
    for (GLsizei size = 1; std::chrono::steady_clock::now() < deadline; size = size % 16 + 1) {
      const std::vector<GLfloat> tint(4 * size, 1);
      glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(tint.size() * sizeof(GLfloat)), tint.data(), GL_DYNAMIC_DRAW);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    glFinish();
    eglReleaseThread();
  });
  std::thread drawer([&] {
    if (!(current[0] = drawing.make_current())) return;
    const GLuint program = build_program({{GL_VERTEX_SHADER, vertex_shader}, {GL_FRAGMENT_SHADER, fragment_shader}});
    glUseProgram(program);
    // The shader's block and sampler are never assigned, so both keep their default of 0, which
    // matches this binding point and the active texture unit.
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    triangle();
    glEndList();
    for (unsigned round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
      // Alternate rounds enable and disable blending, so from round 1 on each call really changes
      // the state.
      triangle();
      // A state change draws what is held back.
      if (round % 2)
        glEnable(GL_BLEND);
      else
        glDisable(GL_BLEND);
      glCallList(list);
    }
    glFinish();
    glDeleteLists(list, 1);
    glUseProgram(0);
    glDeleteProgram(program);
    while (glGetError() != GL_NO_ERROR) {
    }
    eglReleaseThread();
  });
  // The threads use this function's locals by reference, so both must end before it goes on.
  replacer.join();
  drawer.join();
  EXPECT_TRUE(current[0] && current[1]);

  ASSERT_TRUE(drawing.make_current());
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(1, &texture);
  eglMakeCurrent(drawing.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

INSTANTIATE_TEST_SUITE_P(drivers, shared_immediate_mode, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
