// The ends of a process that has drawn with zarn on the CPU Vulkan device: a child forked after the drawing that
// exits, or that terminates the display it inherited and draws on one of its own, and an exit on one thread while
// another draws. Each must end at once with the status it asked for. Every case runs in a process of its own, started
// anew from this program, so that what it forks holds that case's threads and devices alone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "contexts.h"
#include "examples/common/program.h"
#include "support/main/temporary_folder.h"
#include "support/vulkan/vulkan_device.h"

extern char** environ;

namespace brelind {
namespace {

using namespace std::chrono_literals;

// Set in the process that a case starts: the case's own part, and its argument.
constexpr char part_variable[] = "BRELIND_TEST_PROCESS_PART";
constexpr char argument_variable[] = "BRELIND_TEST_PROCESS_ARGUMENT";

// Status codes of a case's process, besides the child's own.
enum part_status : int {
  part_passed = 0,
  part_not_drawn = 90,
  part_fork_failed,
  part_child_signalled,
  part_child_hung,
  part_wrong_child_status,
};

// Longer than any of the cases takes on a loaded machine, far shorter than the test's time-out; a child forked by a
// case's process has less, so that the case's process can tell of it.
constexpr auto process_limit = 40s;
constexpr auto child_limit = 20s;

// How a process ended: its wait status, or nothing when it had not within the limit, in which case it is killed.
std::optional<int> wait_within(pid_t process, std::chrono::steady_clock::duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(process, &status, WNOHANG);
    if (ended == process) return status;
    if (ended < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() > end) {
      kill(process, SIGKILL);
      waitpid(process, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::string described(const std::optional<int>& status) {
  if (!status) return "did not end within " + std::to_string(process_limit.count()) + " s";
  if (WIFSIGNALED(*status)) return std::string("ended by signal ") + strsignal(WTERMSIG(*status));
  return "exited with " + std::to_string(WEXITSTATUS(*status));
}

// Runs the current test again in a process of its own, which sees `part` and `argument`; how it ended.
std::optional<int> run_part(scoped_environment& environment, const std::string& part, const std::string& argument) {
  // What a leak checker finds at an exit with threads still drawing depends on where they stand, and a forked child
  // holds its parent's memory without its threads: neither says anything of the library.
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  environment.set("ASAN_OPTIONS", std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0");
  environment.set(part_variable, part);
  environment.set(argument_variable, argument);
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  std::string program = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
  char* arguments[] = {program.data(), filter.data(), nullptr};
  pid_t process = 0;
  if (posix_spawn(&process, program.c_str(), nullptr, nullptr, arguments, environ) != 0) {
    ADD_FAILURE() << "the case's process could not start";
    return std::nullopt;
  }
  return wait_within(process, process_limit);
}

// Whether this process was started to play a case's part.
bool in_part() { return std::getenv(part_variable) != nullptr; }

int part_argument() {
  const char* argument = std::getenv(argument_variable);
  return argument ? std::atoi(argument) : 0;
}

// What the case's process reports of a child that it forked and that should exit with `expected`.
[[noreturn]] void report_child(pid_t child, int expected) {
  if (child < 0) std::_Exit(part_fork_failed);
  const std::optional<int> status = wait_within(child, child_limit);
  if (!status) std::_Exit(part_child_hung);
  if (WIFSIGNALED(*status)) std::_Exit(part_child_signalled);
  std::_Exit(WEXITSTATUS(*status) == expected ? part_passed : part_wrong_child_status);
}

const char* name_of_status(int status) {
  switch (status) {
    case part_passed: return "passed";
    case part_not_drawn: return "the triangle was not drawn";
    case part_fork_failed: return "fork failed";
    case part_child_signalled: return "the child was ended by a signal";
    case part_child_hung: return "the child did not end";
    case part_wrong_child_status: return "the child ended with another status";
    default: return "unknown";
  }
}

void expect_part_passes(const std::optional<int>& status) {
  ASSERT_TRUE(status && WIFEXITED(*status)) << described(status);
  EXPECT_EQ(WEXITSTATUS(*status), part_passed) << name_of_status(WEXITSTATUS(*status));
}

// The modes in which each case runs: the application's own calls, and the GL thread between it and the driver.
struct call_mode {
  const char* name;
  const char* gl_thread;
};
constexpr call_mode call_modes[] = {{"plain", "false"}, {"the GL thread", "true"}};

void use_call_mode(scoped_environment& environment, const call_mode& mode) {
  environment.set("vorl_glthread", mode.gl_thread);
  environment.set("BRELIND_GLTHREAD_ANY_SCREEN", "1");
}

class zarn_process_lives : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_our_egl());
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    // What the child of a fork can draw on depends on the device's library: these run on the CPU device alone.
    if (vulkan_device_returns_no_data()) GTEST_SKIP() << "the mock device";
    environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
  }

  // Runs the part a few times in each mode.
  void expect_passes_in_each_mode(const char* part) {
    for (const call_mode& mode : call_modes) {
      SCOPED_TRACE(mode.name);
      use_call_mode(environment_, mode);
      for (int run = 0; run < 3; ++run) expect_part_passes(run_part(environment_, part, ""));
    }
  }

  scoped_environment environment_;
};

// A triangle of interpolated colours on a grey background, in OpenGL ES 2.0, which the CPU device offers: its program
// is built from text, so that the first draw compiles or loads it from the shader cache.
class es2_triangle {
 public:
  es2_triangle() {
    program_ = build_program({{GL_VERTEX_SHADER, vertex_shader}, {GL_FRAGMENT_SHADER, fragment_shader}});
    glBindAttribLocation(program_, 0, "corner");
    glBindAttribLocation(program_, 1, "colour");
    glLinkProgram(program_);
    glGenBuffers(1, &vertices_);
    glBindBuffer(GL_ARRAY_BUFFER, vertices_);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners + sizeof colours, nullptr, GL_STATIC_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof corners, corners);
    glBufferSubData(GL_ARRAY_BUFFER, sizeof corners, sizeof colours, colours);
  }

  // Whether it came out: the background in a corner, a colour of the triangle inside it.
  bool draws() const {
    constexpr int width = pbuffer_context::width, height = pbuffer_context::height;
    glViewport(0, 0, width, height);
    glClearColor(0.25f, 0.25f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program_);
    glBindBuffer(GL_ARRAY_BUFFER, vertices_);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(sizeof corners));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    const rgba8 outside = read_pixel(width - 2, height - 2);
    const rgba8 inside = read_pixel(width * 2 / 5, height * 2 / 5);
    return glGetError() == GL_NO_ERROR && outside == rgba8{64, 64, 64, 255} && inside != outside && inside.a == 255;
  }

 private:
  static constexpr char vertex_shader[] = R"(
attribute vec2 corner;
attribute vec3 colour;
varying vec3 shade;
void main() {
  gl_Position = vec4(corner, 0.0, 1.0);
  shade = colour;
})";
  static constexpr char fragment_shader[] = R"(
precision mediump float;
varying vec3 shade;
void main() { gl_FragColor = vec4(shade, 1.0); })";
  static constexpr float corners[] = {-0.8f, -0.6f, 0.7f, -0.9f, 0.1f, 0.8f};
  static constexpr float colours[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  GLuint program_ = 0;
  GLuint vertices_ = 0;
};

// A context of that kind on a pbuffer of its own, current, which draws the triangle.
bool draws_on_new_context(const egl_session& session) {
  const pbuffer_context& target = *new pbuffer_context(session, EGL_NO_CONTEXT, context_kind::es2);
  return target.make_current() && es2_triangle().draws();
}

// A child's status that tells it apart from every other ending, and that of a child whose new display could not be
// initialised.
constexpr int child_status = 7;
constexpr int child_refused_status = 8;

TEST_F(zarn_process_lives, a_child_forked_after_drawing_exits_with_its_status) {
  if (in_part()) {
    scoped_environment environment;
    const egl_session& session = *new egl_session(headless_display(environment), "zarn");
    if (!draws_on_new_context(session)) std::_Exit(part_not_drawn);
    const pid_t child = fork();
    if (child == 0) std::exit(child_status);
    report_child(child, child_status);
  }
  expect_passes_in_each_mode("fork");
}

// The child lets go of the context that it inherited current, terminates the display and initialises it again, which
// makes a screen, an instance and a device of its own, and draws there. The CPU device's library runs draws on threads
// that its devices share, which the child lacks while the parent's device lives: there the new display is refused
// instead of making a device that would never finish a draw.
TEST_F(zarn_process_lives, a_forked_child_terminates_the_inherited_display_and_initialises_it_again) {
  if (in_part()) {
    scoped_environment environment;
    const EGLDisplay display = headless_display(environment);
    const egl_session& session = *new egl_session(display, "zarn");
    if (!draws_on_new_context(session)) std::_Exit(part_not_drawn);
    const pid_t child = fork();
    if (child == 0) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglTerminate(display);
      if (!eglInitialize(display, nullptr, nullptr))
        std::exit(eglGetError() == EGL_NOT_INITIALIZED ? child_refused_status : 1);
      const egl_session fresh(display, "zarn");
      std::exit(draws_on_new_context(fresh) ? child_status : 1);
    }
    report_child(child, child_refused_status);
  }
  expect_passes_in_each_mode("terminate");
}

// Exit comes on the main thread a few milliseconds after a second thread began its first draw, while that thread is
// still compiling or submitting; the exit's status must be the process's.
TEST_F(zarn_process_lives, an_exit_while_another_thread_draws_ends_with_its_status) {
  if (in_part()) {
    scoped_environment environment;
    const egl_session& session = *new egl_session(headless_display(environment), "zarn");
    std::atomic<bool> drawing = false;
    std::thread([&] {
      const pbuffer_context& target = *new pbuffer_context(session, EGL_NO_CONTEXT, context_kind::es2);
      if (!target.make_current()) std::_Exit(part_not_drawn);
      const es2_triangle scene;
      drawing = true;
      for (;;) scene.draws();
    }).detach();
    while (!drawing) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(part_argument()));
    std::exit(child_status);
  }
  const auto expect_exit_status = [&](const std::string& cache, int delay_ms) {
    environment_.set("VORL_SHADER_CACHE_DIR", cache);
    const std::optional<int> status = run_part(environment_, "exit", std::to_string(delay_ms));
    ASSERT_TRUE(status && WIFEXITED(*status)) << described(status);
    EXPECT_EQ(WEXITSTATUS(*status), child_status);
  };
  for (const call_mode& mode : call_modes) {
    SCOPED_TRACE(mode.name);
    use_call_mode(environment_, mode);
    const temporary_folder warm;
    // Long enough for the scene's shaders to be built and written.
    expect_exit_status(warm.path(), 1000);
    for (const bool cold : {true, false})
      for (int delay_ms = 1; delay_ms <= 10; ++delay_ms) {
        SCOPED_TRACE(testing::Message() << (cold ? "cold" : "warm") << " cache, exit after " << delay_ms << " ms");
        const temporary_folder fresh;
        expect_exit_status(cold ? fresh.path() : warm.path(), delay_ms);
      }
  }
}

}  // namespace
}  // namespace brelind
