#include <sys/wait.h>
#include <unistd.h>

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
  constexpr int warm_up = 10, cycles = 1000;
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

TEST_P(lives, may_end_in_exit_with_contexts_still_current) {
  session_.reset();
  const pid_t child = fork();
  if (child == 0) {
    // The contexts are left for the process to end, which is the point; held from here, whatever the library keeps
    // for them stays reachable, so that the leak check at exit sees only what the library itself has lost.
    static const egl_session* session_left;
    static const pbuffer_context* context_left;
    const egl_session& session = *(session_left = new egl_session(headless_display(environment_), GetParam()));
    const pbuffer_context& on_main = *(context_left = new pbuffer_context(session));
    bool drawn = on_main.make_current() && draws_the_triangle(triangle_scene(shading::glsl_es));
    // Another thread keeps its context current, drawing, while the process exits.
    std::atomic<bool> started = false;
    std::thread([&] {
      static const pbuffer_context* thread_context_left;
      const pbuffer_context& on_thread = *(thread_context_left = new pbuffer_context(session));
      on_thread.make_current();
      started = true;
      // One scene for every frame: one made per frame can be caught half built at exit, its text not yet on the
      // stack where the leak check finds it.
      const triangle_scene scene(shading::glsl_es);
      for (;;) draws_the_triangle(scene);
    }).detach();
    while (!started) std::this_thread::yield();
    std::exit(drawn ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(drivers, lives, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
