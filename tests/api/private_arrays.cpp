// Private arrays larger than a thread's stack can hold for a vector of invocations: a driver runs the shader right or
// refuses it at link with a message, never draws without it.
#include <string>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

constexpr char full_screen[] = R"(#version 330
void main() {
  gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, 0, 1);
})";

// Two arrays of `length` elements, in which each invocation writes and reads its own part from `at`, so that lanes
// that share the code keep apart (two, so that they must not overlap either). `shade` is then (1, 0.5, 0.5, 1).
std::string arrays_code(int length, const std::string& at) {
  const std::string size = std::to_string(length);
  return "  float a[" + size + "];\n  int b[" + size + "];\n  int at = " + at + R"(;
  for (int i = 0; i < 4; ++i) {
    a[at + i] = float(i + 1) * 0.25;
    b[at + i] = 10 * i;
  }
  vec4 shade = vec4(a[at + 3], a[at + 1], float(b[at + 2] + b[at]) / 40.0, 1.0);
)";
}

std::string arrays_shader(int length) {
  return "#version 330\nuniform int base;\nout vec4 color;\nvoid main() {\n" +
         arrays_code(length, "base + int(gl_FragCoord.x) * 7 + int(gl_FragCoord.y) * 131") + "  color = shade;\n}\n";
}

using private_arrays = each_driver;

TEST_P(private_arrays, larger_than_the_stack_draw_right_or_fail_the_link) {
  constexpr int size = 8;
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  // 500,000 floats and as many integers take 4 MB for each invocation.
  const std::string fragment = arrays_shader(500000);
  const GLuint program = glCreateProgram();
  for (const shader_source source : {shader_source{GL_VERTEX_SHADER, full_screen}, {GL_FRAGMENT_SHADER, fragment}})
    glAttachShader(program, compile_shader(source));
  glLinkProgram(program);
  if (!is_linked(program)) {
    EXPECT_NE(GetParam(), "lanepipe") << info_log(program);
    EXPECT_NE(info_log(program), "");
    return;
  }
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "base"), 300000);
  GLuint vertex_array = 0;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  rgba8 pixels[size * size] = {};
  glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (const rgba8& pixel : pixels) EXPECT_EQ(pixel, (rgba8{255, 128, 128, 255}));
}

INSTANTIATE_TEST_SUITE_P(drivers, private_arrays, testing::Values("lanepipe", "spanpipe"));

// Each array takes more than a thread's 8 MiB stack for a vector of eight vertices or invocations, or of the draw
// module's four primitives.
constexpr int vertex_length = 150000, geometry_length = 300000, compute_length = 150000, other_stage_base = 30000;

constexpr char passed_colour[] = R"(#version 330
in vec4 color;
out vec4 frag;
void main() { frag = color; })";

std::string vertex_arrays_shader() {
  return "#version 330\nuniform int base;\nout vec4 color;\nvoid main() {\n" +
         arrays_code(vertex_length, "base + gl_VertexID * 7") +
         "  color = shade;\n"
         "  gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, 0, 1);\n}\n";
}

std::string geometry_arrays_shader() {
  return "#version 330\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\nuniform int base;\n"
         "out vec4 color;\nvoid main() {\n" +
         arrays_code(geometry_length, "base + gl_PrimitiveIDIn * 7") +
         "  for (int i = 0; i < 3; ++i) {\n    gl_Position = gl_in[i].gl_Position;\n    color = shade;\n"
         "    EmitVertex();\n  }\n}\n";
}

// The barrier makes the subgroups of a workgroup run interleaved, so that each needs arrays of its own: every
// subgroup writes the same places with values of its own invocations, and reads them after the barrier.
std::string compute_arrays_shader() {
  const std::string size = std::to_string(compute_length);
  return "#version 430\nlayout(local_size_x = 32) in;\nlayout(std430, binding = 0) buffer results { vec4 values[]; };\n"
         "uniform int base;\nvoid main() {\n  float a[" +
         size + "];\n  int b[" + size + R"(];
  int own = int(gl_LocalInvocationIndex), at = base + own % 8 * 7;
  for (int i = 0; i < 4; ++i) {
    a[at + i] = float(i + 1) * 0.25 + float(own);
    b[at + i] = 10 * i + own;
  }
  barrier();
  values[gl_GlobalInvocationID.x] =
      vec4(a[at + 3] - float(own), a[at + 1] - float(own), float(b[at + 2] + b[at] - 2 * own) / 40.0, 1.0);
}
)";
}

// A context on a pbuffer of its own, with lanepipe's threads as given.
class private_arrays_context {
 public:
  private_arrays_context(const std::string& driver, const char* threads, int size) {
    environment_.set("LP_NUM_THREADS", threads);
    session_.emplace(headless_display(environment_), driver);
    const EGLDisplay display = session_->display();
    const EGLConfig config = session_->config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT);
    const EGLint extent[] = {EGL_WIDTH, size, EGL_HEIGHT, size, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display, config, extent);
    eglBindAPI(EGL_OPENGL_API);
    context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    current_ = surface_ != EGL_NO_SURFACE && context_ != EGL_NO_CONTEXT &&
               eglMakeCurrent(display, surface_, surface_, context_);
  }
  ~private_arrays_context() {
    const EGLDisplay display = session_->display();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display, surface_);
  }
  private_arrays_context(const private_arrays_context&) = delete;

  bool is_current() const { return current_; }

 private:
  scoped_environment environment_;
  std::optional<egl_session> session_;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool current_ = false;
};

// Links, or checks that the driver may refuse and says why. Zero if refused.
GLuint link_or_refuse(const std::string& driver, const std::vector<shader_source>& sources) {
  const GLuint program = glCreateProgram();
  for (const shader_source& source : sources) glAttachShader(program, compile_shader(source));
  glLinkProgram(program);
  if (is_linked(program)) return program;
  EXPECT_NE(driver, "lanepipe") << info_log(program);
  EXPECT_NE(info_log(program), "");
  return 0;
}

// Compute shaders come with OpenGL 4.3 or, from 4.2, with their extension.
bool offers_compute_shaders() {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  return major * 10 + minor >= 43 || has_extension("GL_ARB_compute_shader");
}

// Vertex, geometry and compute shaders with arrays too large for the stack run right on lanepipe, whether the
// rasteriser and compute work run on the drawing thread or on others; spanpipe may refuse them at link, and offers
// compute shaders on no OpenGL context.
TEST(private_arrays_of_other_stages, larger_than_the_stack_run_right_or_fail_the_link) {
  constexpr int size = 8;
  const std::string vertex = vertex_arrays_shader(), geometry = geometry_arrays_shader(),
                    compute = compute_arrays_shader();
  const std::vector<std::pair<std::string, const char*>> runs = {
      {"lanepipe", "0"}, {"lanepipe", "1"}, {"lanepipe", "8"}, {"spanpipe", "0"}};
  for (const auto& [driver, threads] : runs) {
    SCOPED_TRACE(driver + " with LP_NUM_THREADS=" + threads);
    const private_arrays_context context(driver, threads, size);
    ASSERT_TRUE(context.is_current());
    GLuint vertex_array = 0;
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);

    const std::pair<const char*, std::vector<shader_source>> draws[] = {
        {"vertex", {{GL_VERTEX_SHADER, vertex.c_str()}, {GL_FRAGMENT_SHADER, passed_colour}}},
        {"geometry",
         {{GL_VERTEX_SHADER, full_screen},
          {GL_GEOMETRY_SHADER, geometry.c_str()},
          {GL_FRAGMENT_SHADER, passed_colour}}},
    };
    for (const auto& [stage, sources] : draws) {
      SCOPED_TRACE(stage);
      const GLuint program = link_or_refuse(driver, sources);
      if (!program) continue;
      glUseProgram(program);
      glUniform1i(glGetUniformLocation(program, "base"), other_stage_base);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      rgba8 pixels[size * size] = {};
      glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      for (const rgba8& pixel : pixels) EXPECT_EQ(pixel, (rgba8{255, 128, 128, 255}));
    }

    SCOPED_TRACE("compute");
    if (!offers_compute_shaders()) continue;
    const GLuint program = link_or_refuse(driver, {{GL_COMPUTE_SHADER, compute.c_str()}});
    if (!program) continue;
    constexpr int groups = 4, invocations = groups * 32;
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, invocations * sizeof(float[4]), nullptr, GL_STATIC_READ);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "base"), other_stage_base);
    glDispatchCompute(groups, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<std::array<float, 4>> values(invocations);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, invocations * sizeof(float[4]), values.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (const auto& value : values) EXPECT_EQ(value, (std::array<float, 4>{1, 0.5f, 0.5f, 1}));
  }
}

}  // namespace
}  // namespace brelind
