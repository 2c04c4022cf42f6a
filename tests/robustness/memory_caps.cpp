// An ordinary program that keeps everything it makes until memory runs out, in a process of its own under a cap on
// its address space: whatever it meets must come back as GL_OUT_OF_MEMORY or a refused compile or link, and the
// process must go on to exit as usual, never end by a signal.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

// Set in the process that `a_program_under_a_memory_cap` runs, which is this program again: the room, in MiB, that
// its address space may grow by once its context is current. A run under a cap that the caller set names none.
constexpr char headroom_variable[] = "BRELIND_TEST_MEMORY_HEADROOM";
// Or the room, in MiB, of its whole address space, set before its context is made, so that the threads that a
// context starts may find none.
constexpr char cap_variable[] = "BRELIND_TEST_MEMORY_CAP";
constexpr char api_variable[] = "BRELIND_TEST_MEMORY_API";
constexpr char child_filter[] = "--gtest_filter=*.keeps_everything_until_memory_runs_out/";
constexpr char ending_prefix[] = "memory cap: ";
constexpr int side = 64, texture_side = 512;
constexpr size_t buffer_bytes = size_t(1) << 20;
// Far more than any cap of the parent's allows; a run that gets there has been given too much room.
constexpr int max_rounds = 2000;

// Three corners, each with texture coordinates, at the start of the buffer that the round makes.
constexpr float triangle[] = {-0.8f, -0.6f, 0, 0, 0.7f, -0.9f, 1, 0, 0.1f, 0.8f, 0.5f, 1};

size_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * size_t(sysconf(_SC_PAGESIZE));
}

class memory_cap_program : public each_driver {
 protected:
  struct api_shading {
    const char* name;
    context_api api;
    const char* version;
    const char* in;   // of the vertex stage: "attribute" or "in"
    const char* out;  // of the vertex stage: "varying" or "out"
    bool has_vertex_arrays;
  };

  static const api_shading& shading_of(std::string_view name) {
    static const api_shading apis[] = {
        {"es2", context_api::es2, "#version 100\n", "attribute", "varying", false},
        {"es3", context_api::es3, "#version 300 es\n", "in", "out", true},
        {"core", context_api::core, "#version 330 core\n", "in", "out", true},
    };
    for (const api_shading& api : apis)
      if (name == api.name) return api;
    return apis[0];
  }

  // A program that no round before has made, as its constant changes its code; linked or not.
  static GLuint new_program(const api_shading& api, int round) {
    const bool legacy = !api.has_vertex_arrays;
    const std::string vertex = std::string(api.version) + api.in + " vec2 position;\n" + api.in + " vec2 corner;\n" +
                               api.out +
                               " vec2 uv;\nvoid main() {\n  uv = corner;\n  gl_Position = vec4(position, 0, 1);\n}\n";
    const std::string fragment = std::string(api.version) + "precision mediump float;\n" + (legacy ? "varying" : "in") +
                                 " vec2 uv;\nuniform sampler2D image;\n" + (legacy ? "" : "out vec4 result;\n") +
                                 "void main() {\n  " + (legacy ? "gl_FragColor" : "result") + " = " +
                                 (legacy ? "texture2D" : "texture") + "(image, uv) * " + std::to_string(round + 1) +
                                 ".0 / " + std::to_string(max_rounds) + ".0 + vec4(uv, 0.25, 1);\n}\n";
    const GLuint program = glCreateProgram();
    for (const shader_source source : {shader_source{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
      const GLuint shader = compile_shader(source);
      glAttachShader(program, shader);
      glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
  }
};

// The child's part. It prints how it ended, and exits as a program does.
TEST_P(memory_cap_program, keeps_everything_until_memory_runs_out) {
  const char* api_name = std::getenv(api_variable);
  if (!api_name) GTEST_SKIP() << "run by a_program_under_a_memory_cap";
  const api_shading& api = shading_of(api_name);
  // The program's own memory comes first, so that what runs out later is the library's.
  const std::vector<uint8_t> texels(size_t(texture_side) * texture_side * 4, 0x80);
  std::vector<uint8_t> vertices(buffer_bytes);
  std::memcpy(vertices.data(), triangle, sizeof triangle);
  std::vector<uint8_t> pixels(size_t(side) * side * 4);
  std::vector<GLuint> programs, textures, buffers, arrays;
  for (std::vector<GLuint>* names : {&programs, &textures, &buffers, &arrays}) names->reserve(max_rounds);

  const auto limit_address_space = [](rlim_t bytes) {
    const rlimit limit = {bytes, bytes};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  };
  const char* cap = std::getenv(cap_variable);
  if (cap) ASSERT_NO_FATAL_FAILURE(limit_address_space(rlim_t(std::atoi(cap)) << 20));
  make_current_on_pbuffer(side, api.api);
  if (HasFatalFailure()) {
    // A context refused for want of memory is an ending too.
    if (cap) {
      std::printf("%sno context\n", ending_prefix);
      std::fflush(stdout);
      std::_Exit(0);
    }
    return;
  }
  if (const char* headroom = std::getenv(headroom_variable))
    ASSERT_NO_FATAL_FAILURE(limit_address_space(address_space_bytes() + (rlim_t(std::atoi(headroom)) << 20)));

  const char* ending = "the rounds ran out";
  int round = 0;
  for (; round < max_rounds; ++round) {
    const GLuint program = new_program(api, round);
    if (!program || !is_linked(program)) {
      ending = "a refused compile or link";
      break;
    }
    programs.push_back(program);
    glUseProgram(program);

    GLuint texture = 0, buffer = 0, array = 0;
    glGenTextures(1, &texture);
    textures.push_back(texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture_side, texture_side, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);

    if (api.has_vertex_arrays) {
      glGenVertexArrays(1, &array);
      arrays.push_back(array);
      glBindVertexArray(array);
    }
    glGenBuffers(1, &buffer);
    buffers.push_back(buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size()), vertices.data(), GL_STATIC_DRAW);
    const GLint position = glGetAttribLocation(program, "position"), corner = glGetAttribLocation(program, "corner");
    constexpr GLsizei stride = 4 * sizeof(float);
    glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glVertexAttribPointer(GLuint(corner), 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(GLuint(position));
    glEnableVertexAttribArray(GLuint(corner));

    glClearColor(0.2f, 0.3f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
      // Out of memory is the only error that this program can meet.
      EXPECT_EQ(error, GLenum(GL_OUT_OF_MEMORY));
      ending = "GL_OUT_OF_MEMORY";
      break;
    }
  }
  std::printf("%s%s after %d rounds\n", ending_prefix, ending, round);
  std::fflush(stdout);
  // Going is part of the program too, with the memory still short.
  for (const GLuint program : programs) glDeleteProgram(program);
  glDeleteTextures(GLsizei(textures.size()), textures.data());
  glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
  if (api.has_vertex_arrays) glDeleteVertexArrays(GLsizei(arrays.size()), arrays.data());
  glFinish();
}

// Named for the driver, which the parent's filter picks.
const auto driver_name = [](const testing::TestParamInfo<std::string>& info) { return info.param; };
INSTANTIATE_TEST_SUITE_P(drivers, memory_cap_program, testing::Values("lanepipe", "spanpipe"), driver_name);

// How the driver runs beside the program. The software drivers start no GL thread unless told that any screen may.
struct thread_mode {
  const char* name;
  const char* environment;
};
constexpr thread_mode thread_modes[] = {
    {"plain", "vorl_glthread=false BRELIND_THREAD_SOFTWARE=false"},
    {"gl_thread", "vorl_glthread=true BRELIND_GLTHREAD_ANY_SCREEN=1 BRELIND_THREAD_SOFTWARE=false"},
    {"threaded_context", "vorl_glthread=false BRELIND_THREAD_SOFTWARE=true"},
};
constexpr const char* apis[] = {"es2", "es3", "core"};
// MiB beyond what the process holds once its context is current: little enough that the first draw's code cannot be
// built, enough for some rounds, and more.
constexpr int headrooms[] = {32, 96, 256};
// MiB for the whole process: on a machine of many processors, less than the threads of a context would take.
constexpr int whole_caps[] = {400};

class a_program_under_a_memory_cap : public testing::TestWithParam<std::string> {};

TEST_P(a_program_under_a_memory_cap, ends_with_out_of_memory_and_exits) {
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // The sanitisers reserve terabytes of shadow memory, which no cap on the address space leaves room for.
  GTEST_SKIP() << "a cap on the address space leaves a sanitiser no room";
#endif
  ASSERT_TRUE(is_our_egl());
  const std::string program = std::filesystem::canonical("/proc/self/exe").string();
  // Each mode with each API, under a cap that each mode and each API meets once.
  static_assert(std::size(thread_modes) == std::size(headrooms) && std::size(apis) == std::size(headrooms));
  const auto run_child = [&](const thread_mode& mode, const char* api, const char* variable, int mebibytes) {
    SCOPED_TRACE(testing::Message() << mode.name << ", " << api << ", " << variable << " " << mebibytes << " MiB");
    const std::string command = std::string("env ") + mode.environment + " " + api_variable + "=" + api + " " +
                                variable + "=" + std::to_string(mebibytes) + " " + program + " " + child_filter +
                                GetParam();
    const auto [status, output] = run(command);
    EXPECT_EQ(status, 0) << output;
    const size_t ending = output.find(ending_prefix);
    ASSERT_NE(ending, std::string::npos) << output;
    EXPECT_EQ(output.find("the rounds ran out", ending), std::string::npos) << output;
  };
  for (size_t mode_index = 0; mode_index < std::size(thread_modes); ++mode_index) {
    for (size_t api_index = 0; api_index < std::size(apis); ++api_index)
      run_child(thread_modes[mode_index], apis[api_index], headroom_variable,
                headrooms[(mode_index + api_index) % std::size(headrooms)]);
    for (const int cap : whole_caps) run_child(thread_modes[mode_index], apis[0], cap_variable, cap);
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, a_program_under_a_memory_cap, testing::Values("lanepipe", "spanpipe"), driver_name);

}  // namespace
}  // namespace brelind
