// Vertex arrays whose stride is 64 KiB or more, which contexts without GL_MAX_VERTEX_ATTRIB_STRIDE allow (OpenGL
// before 4.4, OpenGL ES before 3.1): each vertex is read from its own place, a whole stride after the one before.
// Contexts with the limit refuse such strides; the ctest entry that asks for older versions draws them.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

constexpr int size = 16;

constexpr char vertex_shader[] = R"(
attribute vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";

constexpr char fragment_shader[] = R"(
void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }
)";

class vertex_strides : public each_driver {};

int version_of(std::string_view text) {
  const size_t digit = text.find_first_of("0123456789");
  return digit + 2 < text.size() ? 10 * (text[digit] - '0') + (text[digit + 2] - '0') : 0;
}

// One triangle over the whole target, its corners a stride apart in a buffer of zeros. Read at any other stride,
// the corners after the first are taken from the zeros or from within the first, and the triangle shrinks.
TEST_P(vertex_strides, of_64_kib_and_more_place_each_vertex_a_whole_stride_on) {
  for (const bool es : {false, true})
    for (const GLsizei stride : {65536, 65540, (1 << 20) + 8}) {
      SCOPED_TRACE(std::string(es ? "OpenGL ES" : "OpenGL") + ", stride " + std::to_string(stride));
      make_current_on_pbuffer(size, es ? context_api::es3 : context_api::desktop);
      ASSERT_FALSE(HasFatalFailure());
      const std::string_view version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
      const bool limited = version_of(version) >= (es ? 31 : 44);
      const float corners[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
      std::vector<std::byte> data(size_t(2 * stride) + sizeof corners[0]);
      for (size_t i = 0; i < 3; ++i) std::memcpy(data.data() + i * size_t(stride), corners[i], sizeof corners[i]);
      GLuint buffer = 0;
      glGenBuffers(1, &buffer);
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size()), data.data(), GL_STATIC_DRAW);
      const std::string prologue = es ? "#version 100\nprecision mediump float;\n" : "#version 110\n";
      const std::string vertex = prologue + vertex_shader, fragment = prologue + fragment_shader;
      const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
      glUseProgram(program);
      const GLuint position = GLuint(glGetAttribLocation(program, "position"));
      glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
      if (limited) {
        EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE)) << version;
      } else {
        glEnableVertexAttribArray(position);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        std::vector<rgba8> pixels(size * size);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        int red = 0;
        for (const rgba8& pixel : pixels) red += pixel == rgba8{255, 0, 0, 255};
        EXPECT_EQ(red, size * size) << version;
      }
      glDeleteProgram(program);
      glDeleteBuffers(1, &buffer);
      release_pbuffer_context();
    }
}

INSTANTIATE_TEST_SUITE_P(drivers, vertex_strides, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
