#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "contexts.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRELIND_SANITIZED 1
#endif
#endif

extern char** environ;

namespace brelind {
namespace {

struct process_usage {
  long descriptors, threads, resident_kib;
};

long entries_in(const char* folder) {
  const std::filesystem::directory_iterator entries(folder);
  return std::distance(begin(entries), end(entries));
}

process_usage usage_now() {
  process_usage usage{entries_in("/proc/self/fd"), entries_in("/proc/self/task"), 0};
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) usage.resident_kib = std::stol(line.substr(6));
  return usage;
}

bool initialise_draw_terminate(scoped_environment& environment, const std::string& driver) {
  const egl_session session(headless_display(environment), driver);
  const pbuffer_context target(session);
  return target.is_valid() && target.make_current() && draws_the_triangle(triangle_scene(shading::glsl_es));
}

using lives = each_driver;

TEST_P(lives, of_initialise_draw_and_terminate_leave_descriptors_threads_and_memory_level) {
  constexpr int warm_up = 10;
#ifdef BRELIND_SANITIZED
  // Each life makes a context, whose blit shaders are compiled as it is made, and the thread sanitiser makes that many
  // times slower; a descriptor or a thread that a life keeps shows after a few, and the sanitisers check the memory.
  constexpr int cycles = 100;
#else
  constexpr int cycles = 1000;
#endif
  session_.reset();
  for (int cycle = 0; cycle < warm_up; ++cycle) ASSERT_TRUE(initialise_draw_terminate(environment_, GetParam()));
  const process_usage before = usage_now();
  for (int cycle = 0; cycle < cycles; ++cycle) ASSERT_TRUE(initialise_draw_terminate(environment_, GetParam()));
  const process_usage after = usage_now();
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
#ifndef BRELIND_SANITIZED
  // The sanitisers keep freed memory aside; their leak check stands in for this one.
  EXPECT_LT(after.resident_kib - before.resident_kib, 8 * 1024);
#endif
}

// Set in the process that the test below starts, which ends in exit with its contexts current.
constexpr char exiting_variable[] = "BRELIND_TEST_EXIT_WITH_CONTEXTS";

// The contexts are left for the process to end, which is the point, while another thread keeps its own current,
// drawing. Never returns.
[[noreturn]] void exit_with_contexts_current(scoped_environment& environment, const std::string& driver) {
  const egl_session& session = *new egl_session(headless_display(environment), driver);
  const pbuffer_context& on_main = *new pbuffer_context(session);
  const bool drawn = on_main.make_current() && draws_the_triangle(triangle_scene(shading::glsl_es));
  std::atomic<bool> started = false;
  std::thread([&] {
    const pbuffer_context& on_thread = *new pbuffer_context(session);
    on_thread.make_current();
    started = true;
    const triangle_scene scene(shading::glsl_es);
    for (;;) draws_the_triangle(scene);
  }).detach();
  while (!started) std::this_thread::yield();
  std::exit(drawn ? 0 : 2);
}

// The exit runs in a process of its own whose leak check is off: what a checker finds at exit on the stacks and in
// the registers of threads that are still drawing depends on where they stand, so it would say nothing of the
// library. The leaks of a whole life are checked where every context is destroyed.
TEST_P(lives, may_end_in_exit_with_contexts_still_current) {
  session_.reset();
  if (std::getenv(exiting_variable)) exit_with_contexts_current(environment_, GetParam());
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  environment_.set("ASAN_OPTIONS", std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0");
  environment_.set(exiting_variable, "1");
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  std::string program = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
  char* arguments[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(drivers, lives, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
