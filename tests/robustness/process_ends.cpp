// Whole processes that end as real programs do: a child forked after drawing that exits, or terminates the display
// that it inherited and draws on a new one; exit() on one thread while another draws; a draw in an exit handler
// registered before the context; many processes over one fresh shader cache returning from main with their
// contexts current. Each runs as a copy of this program in the role that an environment variable names, with a
// deadline that ends it by a signal where it hangs, and reports a failure in its exit status.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contexts.h"
#include "support/main/temporary_folder.h"

extern char** environ;

namespace brelind {
namespace {

constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
// The thread sanitiser ends a forked child of a threaded process that starts a thread.
constexpr bool forked_children_may_start_threads = !__has_feature(thread_sanitizer);

constexpr char role_variable[] = "BRELIND_TEST_PROCESS_ROLE";
constexpr char run_variable[] = "BRELIND_TEST_PROCESS_RUN";
constexpr unsigned deadline_seconds = 30;
constexpr int at_once = 6;

// What a process in a role ends with. Where it is ended by a signal instead, it crashed or, at the deadline, hung.
enum status : int {
  ended_well = 0,
  no_context = 3,
  drew_wrong,
  child_crashed_or_hung,
  child_failed,
  exit_handler_lost_the_draw,
};

struct variant {
  const char* driver;
  bool gl_thread;
};

void PrintTo(const variant& param, std::ostream* out) {
  *out << param.driver << (param.gl_thread ? " with the GL thread" : "");
}

std::string name_of(const testing::TestParamInfo<variant>& info) {
  return std::string(info.param.driver) + (info.param.gl_thread ? "_gl_thread" : "");
}

// A program of its own for each `shade`, so that each needs new code: a triangle over the whole target in one colour.
GLuint make_program(float shade) {
  const std::string vertex = R"(#version 300 es
    void main() {
      vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
      gl_Position = vec4(corner, 0.0, 1.0);
    })";
  const std::string fragment =
      "#version 300 es\nprecision mediump float;\nout vec4 colour;\nvoid main() { colour = "
      "vec4(" +
      std::to_string(shade) + ", 0.25, 0.75, 1.0); }";
  const GLuint program = glCreateProgram();
  for (const auto& [type, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = compiled_shader(type, source);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  return program;
}

void draw_with(GLuint program) {
  glViewport(0, 0, pbuffer_context::width, pbuffer_context::height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

bool reads_back(float shade) {
  uint8_t pixel[4] = {};
  glReadPixels(pbuffer_context::width / 2, pbuffer_context::height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  const auto near = [](uint8_t value, float wanted) { return std::abs(value - wanted * 255) <= 2; };
  return near(pixel[0], shade) && near(pixel[1], 0.25f) && near(pixel[2], 0.75f) && pixel[3] == 255;
}

// A new program drawn and read back.
bool draws_anew(float shade) {
  const GLuint program = make_program(shade);
  draw_with(program);
  const bool right = reads_back(shade) && glGetError() == GL_NO_ERROR;
  glDeleteProgram(program);
  return right;
}

float shade_of(int index) { return float(index % 251 + 2) / 255; }

// The display, and a context current on this thread, left for the process to end with.
struct lasting_context {
  explicit lasting_context(scoped_environment& environment, const variant& param, context_kind kind = context_kind::es3)
      : session(*new egl_session(headless_display(environment), param.driver)),
        target(*new pbuffer_context(session, EGL_NO_CONTEXT, kind)) {}
  bool is_current() const { return target.is_valid() && target.make_current(); }

  egl_session& session;
  pbuffer_context& target;
};

int run_index() { return std::atoi(std::getenv(run_variable)); }

// After a draw, and with the code of another still being built, the process forks. The child ends at once, or
// terminates the display that it inherited and draws on it anew; meanwhile the parent draws on.
[[noreturn]] void fork_after_drawing(scoped_environment& environment, const variant& param, bool child_draws) {
  const lasting_context drawing(environment, param);
  if (!drawing.is_current()) std::exit(no_context);
  if (!draws_anew(shade_of(0))) std::exit(drew_wrong);
  const GLuint in_flight = make_program(shade_of(1));
  draw_with(in_flight);
  glFlush();
  const pid_t child = fork();
  if (child == 0) {
    alarm(deadline_seconds);
    if (!child_draws) std::exit(ended_well);
    eglTerminate(drawing.session.display());
    const egl_session again(drawing.session.display(), param.driver);
    const pbuffer_context target(again);
    if (!target.is_valid() || !target.make_current()) std::exit(no_context);
    std::exit(draws_anew(shade_of(2)) && draws_anew(shade_of(3)) ? ended_well : drew_wrong);
  }
  const bool parent_drew = reads_back(shade_of(1)) && draws_anew(shade_of(4));
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) std::exit(child_crashed_or_hung);
  if (WEXITSTATUS(status) != ended_well) std::exit(child_failed);
  std::exit(parent_drew ? ended_well : drew_wrong);
}

// One thread draws new programs without end while another calls exit() 1 to 10 ms after the first draw began: the
// main thread with a context of its own current, as a program returns from main, or a thread beside the drawing one.
[[noreturn]] void exit_while_drawing(scoped_environment& environment, const variant& param, bool main_draws) {
  const auto delay = std::chrono::milliseconds(1 + run_index() % 10);
  std::atomic<bool> drawing = false;
  const auto draw_on = [&] {
    const lasting_context context(environment, param);
    if (!context.is_current()) std::exit(no_context);
    drawing = true;
    for (int index = 0;; ++index) draws_anew(shade_of(index));
  };
  const auto exit_soon = [&] {
    while (!drawing) std::this_thread::yield();
    std::this_thread::sleep_for(delay);
    std::exit(ended_well);
  };
  if (main_draws) {
    std::thread(exit_soon).detach();
    draw_on();
  }
  const lasting_context own(environment, param);
  if (!own.is_current() || !draws_anew(shade_of(0))) std::exit(no_context);
  std::thread(draw_on).detach();
  exit_soon();
  std::abort();
}

// Registered before the context is made, as toolkits and test harnesses register their clean-up, so that it runs
// after the library's own handlers. A draw there with a program never drawn before must draw, or be refused as out
// of memory: never lost in silence.
[[noreturn]] void draw_in_exit_handler(scoped_environment& environment, const variant& param) {
  std::atexit([] {
    const float shade = shade_of(7);
    const GLuint program = make_program(shade);
    draw_with(program);
    const bool drawn = reads_back(shade);
    const GLenum error = glGetError();
    if (!(drawn && error == GL_NO_ERROR) && error != GL_OUT_OF_MEMORY) _exit(exit_handler_lost_the_draw);
  });
  const lasting_context context(environment, param);
  if (!context.is_current()) std::exit(no_context);
  std::exit(draws_anew(shade_of(0)) ? ended_well : drew_wrong);
}

// A compatibility program drawing bitmaps, calling lists and pushing matrices, which returns from main with its
// context current. What it draws first every process draws alike, so that once one of them has built that code the
// others take it from the cache and build nothing; then it draws programs of its own, whose code no other process
// builds, and returns while the builders compile them: at once, after a flush, or after a finish, when only their
// optimised code is left to build.
[[noreturn]] void return_with_compatibility_drawing(scoped_environment& environment, const variant& param) {
  const lasting_context context(environment, param, context_kind::compatibility);
  if (!context.is_current()) std::exit(no_context);
  glViewport(0, 0, pbuffer_context::width, pbuffer_context::height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, pbuffer_context::width, 0, pbuffer_context::height, -1, 1);
  // One byte a row, so rows are not padded to the default four.
  constexpr GLubyte pattern[8] = {0xff, 0x81, 0xbd, 0xa5, 0xa5, 0xbd, 0x81, 0xff};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glPushMatrix();
  glTranslatef(1, 1, 0);
  glColor3f(0.5f, 0.25f, 0.75f);
  glBegin(GL_TRIANGLES);
  glVertex2f(0, 0);
  glVertex2f(20, 0);
  glVertex2f(0, 20);
  glEnd();
  glPopMatrix();
  glEndList();
  for (int frame = 0; frame < 4; ++frame) {
    glClear(GL_COLOR_BUFFER_BIT);
    glPushMatrix();
    glRotatef(float(frame), 0, 0, 1);
    glCallList(list);
    glPopMatrix();
    glColor3f(1, 1, 0);
    glRasterPos2i(2 + frame, 2);
    glBitmap(8, 8, 0, 0, 8, 0, pattern);
    glFlush();
  }
  // The program that the others differ from in their colour alone, so that their vertex code comes from the cache.
  if (!draws_anew(shade_of(0))) std::exit(drew_wrong);
  constexpr int own_programs = 3;
  const int run = run_index();
  for (int program = 1; program <= own_programs; ++program)
    draw_with(make_program(shade_of(run * own_programs + program)));
  enum { at_once, after_a_flush, after_a_finish, ways_to_return };
  switch (run % ways_to_return) {
    case after_a_flush: glFlush(); break;
    case after_a_finish: glFinish(); break;
  }
  std::exit(glGetError() == GL_NO_ERROR ? ended_well : drew_wrong);
}

[[noreturn]] void play(const std::string& role, scoped_environment& environment, const variant& param) {
  alarm(deadline_seconds);
  if (role == "fork_and_exit") fork_after_drawing(environment, param, false);
  if (role == "fork_and_draw_anew") fork_after_drawing(environment, param, true);
  if (role == "exit_beside_main_drawing") exit_while_drawing(environment, param, true);
  if (role == "return_while_a_thread_draws") exit_while_drawing(environment, param, false);
  if (role == "draw_in_exit_handler") draw_in_exit_handler(environment, param);
  if (role == "return_with_compatibility_drawing") return_with_compatibility_drawing(environment, param);
  std::abort();
}

class process_ends : public testing::TestWithParam<variant> {
 protected:
  void SetUp() override {
    if (GetParam().gl_thread) {
      environment_.set("vorl_glthread", "true");
      environment_.set("BRELIND_GLTHREAD_ANY_SCREEN", "1");
    }
    if (const char* role = std::getenv(role_variable)) play(role, environment_, GetParam());
  }

  // Runs the role `runs` times, `at_once` processes at a time, all over one fresh shader cache, and tells how each
  // run that failed ended.
  void expect_runs_end_well(const char* role, int runs) {
    const temporary_folder cache;
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    std::string program = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    std::string brief = "--gtest_brief=1";
    char* arguments[] = {program.data(), filter.data(), brief.data(), nullptr};
    environment_.set("VORL_SHADER_CACHE_DIR", cache.path());
    environment_.set(role_variable, role);
    // What a leak checker finds at exit on the stacks of threads still drawing says nothing of the library.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    environment_.set("ASAN_OPTIONS", std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0");
    std::vector<std::pair<pid_t, int>> running;
    const auto wait_for_one = [&] {
      int status = 0;
      const pid_t ended = wait(&status);
      ASSERT_GT(ended, 0);
      const auto run = std::ranges::find(running, ended, &std::pair<pid_t, int>::first);
      ASSERT_NE(run, running.end());
      if (WIFSIGNALED(status))
        ADD_FAILURE() << role << " run " << run->second << " ended by signal " << WTERMSIG(status);
      else
        EXPECT_EQ(WEXITSTATUS(status), ended_well) << role << " run " << run->second;
      running.erase(run);
    };
    for (int run = 0; run < runs; ++run) {
      if (running.size() == at_once) ASSERT_NO_FATAL_FAILURE(wait_for_one());
      environment_.set(run_variable, std::to_string(run));
      pid_t child = 0;
      ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ), 0);
      running.emplace_back(child, run);
    }
    while (!running.empty()) ASSERT_NO_FATAL_FAILURE(wait_for_one());
  }

  scoped_environment environment_;
};

TEST_P(process_ends, in_a_forked_child_that_exits) { expect_runs_end_well("fork_and_exit", 6); }

TEST_P(process_ends, in_a_forked_child_that_terminates_the_display_and_draws_anew) {
  if (!forked_children_may_start_threads) GTEST_SKIP() << "the sanitiser ends the child as it makes its display";
  expect_runs_end_well("fork_and_draw_anew", 6);
}

// What a sanitiser finds as exit tears the process down under a thread that is still drawing depends on where that
// thread stands, not on the library; lives.may_end_in_exit_with_contexts_still_current exits so once under them.
TEST_P(process_ends, in_exit_from_a_thread_while_the_main_thread_draws) {
  if (sanitized) GTEST_SKIP() << "exits under a drawing thread, run without the sanitisers";
  expect_runs_end_well("exit_beside_main_drawing", 20);
}

TEST_P(process_ends, in_a_return_from_main_while_a_thread_draws) {
  if (sanitized) GTEST_SKIP() << "exits under a drawing thread, run without the sanitisers";
  expect_runs_end_well("return_while_a_thread_draws", 20);
}

TEST_P(process_ends, after_an_exit_handler_that_draws_with_a_new_program) {
  expect_runs_end_well("draw_in_exit_handler", 6);
}

TEST_P(process_ends, in_returns_from_main_of_many_compatibility_programs_over_one_cache) {
  expect_runs_end_well("return_with_compatibility_drawing", sanitized ? 12 : 36);
}

INSTANTIATE_TEST_SUITE_P(drivers, process_ends,
                         testing::Values(variant{"lanepipe", false}, variant{"lanepipe", true},
                                         variant{"spanpipe", false}, variant{"spanpipe", true}),
                         name_of);

}  // namespace
}  // namespace brelind
