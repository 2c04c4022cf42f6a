/*
 * Gives a test the GL context of the kind it is parametrised on, along with shared helpers for
 * shaders, draws and readback. SetUp opens the session, then makes a pbuffer and a context and
 * makes them current, and only then issues GL calls; TearDown undoes those steps in reverse. The
 * helpers work on whatever is current: covering_program builds what cover draws, and
 * capturing_program builds what capture_points records, so the caller puts the program in use
 * between the two.
 */
#include "conformance_context.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "examples/common/program.h"

namespace brelind {

// Indexes `profiles` by the enumerator's value, so the array must keep the order of gl_profile.
// The core 4.5 context of lanepipe gives "lanepipe_core45", which has only the letters, digits and
// underscores that GoogleTest accepts in a test name.
std::string context_kind::name() const {
  constexpr const char* profiles[] = {"compatibility", "core", "es"};
  return std::string(driver) + "_" + profiles[int(profile)] + std::to_string(version);
}

std::string test_name(const testing::TestParamInfo<context_kind>& info) { return info.param.name(); }

// A failed assertion returns from this function only, so a derived SetUp must ask HasFatalFailure
// before it makes GL calls. TearDown still runs after such a failure.
void on_each_context::SetUp() {
  ASSERT_TRUE(is_our_egl());
  session_.emplace(headless_display(environment_), kind().driver);
  const EGLDisplay display = session_->display();
  const EGLConfig config = session_->config(EGL_PBUFFER_BIT, kind().is_es() ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT);
  ASSERT_TRUE(config);
  const EGLint size[] = {EGL_WIDTH, surface_size, EGL_HEIGHT, surface_size, EGL_NONE};
  surface_ = eglCreatePbufferSurface(display, config, size);
  ASSERT_NE(surface_, EGL_NO_SURFACE) << std::hex << eglGetError();

  // A version of 45 is split into major 4 and minor 5.
  std::vector<EGLint> attributes = {EGL_CONTEXT_MAJOR_VERSION, kind().version / 10, EGL_CONTEXT_MINOR_VERSION,
                                    kind().version % 10};
  // The profile mask is defined for desktop OpenGL contexts only, so OpenGL ES leaves it out.
  if (!kind().is_es()) {
    attributes.push_back(EGL_CONTEXT_OPENGL_PROFILE_MASK);
    attributes.push_back(kind().profile == gl_profile::core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT
                                                            : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT);
  }
  attributes.push_back(EGL_NONE);
  // eglCreateContext makes a context of the API that is bound at the time, so the binding has to
  // come first.
  ASSERT_TRUE(eglBindAPI(kind().is_es() ? EGL_OPENGL_ES_API : EGL_OPENGL_API));
  context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes.data());
  ASSERT_NE(context_, EGL_NO_CONTEXT) << kind().name() << ": " << std::hex << eglGetError();
  ASSERT_TRUE(eglMakeCurrent(display, surface_, surface_, context_));
  ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  // A core profile refuses to draw without a bound vertex array, even when the shader reads no
  // attributes, as with cover.
  glGenVertexArrays(1, &vertex_array_);
  glBindVertexArray(vertex_array_);
  glViewport(0, 0, surface_size, surface_size);
}

std::string on_each_context::shader_header(int desktop_version, std::string_view extension) const {
  // A desktop version of 33 becomes "#version 330 core"; OpenGL ES ignores the argument. The
  // extension line goes ahead of the precision statements, since GLSL wants such directives before
  // any other code.
  std::string header =
      kind().is_es() ? "#version 310 es\n" : "#version " + std::to_string(desktop_version * 10) + " core\n";
  if (!extension.empty()) header += "#extension " + std::string(extension) + " : require\n";
  return kind().is_es() ? header + "precision highp float;\nprecision highp int;\n" : header;
}

GLuint on_each_context::covering_program(std::string_view fragment, int desktop_version,
                                         std::string_view extension) const {
  // Vertices 0, 1 and 2 land on (-1, -1), (3, -1) and (-1, 3). The long side passes through (1,
  // 1), so the one triangle covers the whole clip square without an inner edge.
  const std::string vertex = shader_header(desktop_version, extension) + R"(
uniform float cover_depth;
void main() {
  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(corner, cover_depth, 1.0);
})";
  const std::string whole_fragment = shader_header(desktop_version, extension) + std::string(fragment);
  return build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, whole_fragment}});
}

bool on_each_context::near(rgba8 a, rgba8 b, int tolerance) {
  const auto close = [tolerance](int x, int y) { return std::abs(x - y) <= tolerance; };
  return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

bool on_each_context::has_extension(std::string_view name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i)
    if (reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))) == name) return true;
  return false;
}

void on_each_context::cover() const { glDrawArrays(GL_TRIANGLES, 0, 3); }

GLuint on_each_context::capturing_program(const std::string& header, const std::string& vertex_body,
                                          const char* varying) const {
  const GLuint program = glCreateProgram();
  const GLuint vertex = compile_shader({GL_VERTEX_SHADER, header + vertex_body});
  const GLuint fragment =
      compile_shader({GL_FRAGMENT_SHADER, header + "out vec4 result;\nvoid main() { result = vec4(1.0); }\n"});
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  // The choice of varyings takes effect at the next link, so it must come before glLinkProgram.
  glTransformFeedbackVaryings(program, 1, &varying, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(program);
  // The shaders are still attached, so this only marks them; they go when the program does.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return program;
}

std::vector<std::uint8_t> on_each_context::capture_points(GLsizei count, size_t size) const {
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
  glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_READ);
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glEnable(GL_RASTERIZER_DISCARD);
  glBeginTransformFeedback(GL_POINTS);
  glDrawArrays(GL_POINTS, 0, count);
  glEndTransformFeedback();
  glDisable(GL_RASTERIZER_DISCARD);
  std::vector<std::uint8_t> captured(size);
  // If the mapping fails, the caller gets the zeros that the vector started with.
  if (const void* mapped = glMapBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(size), GL_MAP_READ_BIT)) {
    std::memcpy(captured.data(), mapped, size);
    glUnmapBuffer(GL_TRANSFORM_FEEDBACK_BUFFER);
  }
  glDeleteBuffers(1, &buffer);
  return captured;
}

rgba8 on_each_context::centre() const {
  rgba8 pixel{};
  glReadPixels(surface_size / 2, surface_size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
  return pixel;
}

float_colour_buffer::float_colour_buffer(int size) {
  glGenRenderbuffers(1, &renderbuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, size, size);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
  EXPECT_EQ(GLenum(glCheckFramebufferStatus(GL_FRAMEBUFFER)), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, size, size);
}

float_colour_buffer::~float_colour_buffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteRenderbuffers(1, &renderbuffer_);
}

void on_each_context::TearDown() {
  // An assertion may have ended SetUp before there was a session, and then there is nothing to
  // undo.
  if (!session_) return;
  const EGLDisplay display = session_->display();
  if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
  // The context is released first, because EGL puts off destroying one that is still current.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display, context_);
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display, surface_);
  // The session goes last, since the calls above use its display.
  session_.reset();
}

}  // namespace brelind
