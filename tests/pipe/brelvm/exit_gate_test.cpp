// A fork while a build is in flight waits for it for as long as it goes on, however slowly, so that the child can
// build; one that makes no progress at all leaves the child unable to build rather than the parent without its fork.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pipe/brelvm/core/exit_gate.h"

namespace brelind {
namespace {

using namespace std::chrono_literals;

// Longer than a fork waits for a build that makes no progress.
constexpr auto past_the_wait = 6s;

// What the child can build, in its exit status.
enum child_status : int { builds = 0, builds_nothing, did_not_end };

int fork_and_try_to_build() {
  const pid_t child = fork();
  if (child == 0) {
    const exit_gate_pass pass;
    _exit(pass ? builds : builds_nothing);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return did_not_end;
  return WEXITSTATUS(status);
}

// As a builder thread runs on a busy machine, where other programs leave it a little of the processor now and then.
TEST(exit_gate, a_fork_waits_for_a_build_that_goes_on_slowly_past_the_wait) {
  std::atomic<bool> inside = false;
  std::thread builder([&] {
    const exit_gate_pass pass;
    inside = true;
    for (const auto end = std::chrono::steady_clock::now() + past_the_wait; std::chrono::steady_clock::now() < end;) {
      for (const auto busy = std::chrono::steady_clock::now() + 2ms; std::chrono::steady_clock::now() < busy;) {
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  while (!inside) std::this_thread::yield();
  EXPECT_EQ(fork_and_try_to_build(), builds);
  builder.join();
}

// As a build waits for what the forking thread holds: the fork ends all the same, and the child builds nothing.
TEST(exit_gate, a_fork_leaves_a_build_that_makes_no_progress) {
  std::mutex mutex;
  std::condition_variable told;
  bool forked = false;
  std::atomic<bool> inside = false;
  std::thread builder([&] {
    const exit_gate_pass pass;
    inside = true;
    std::unique_lock lock(mutex);
    told.wait(lock, [&] { return forked; });
  });
  while (!inside) std::this_thread::yield();
  EXPECT_EQ(fork_and_try_to_build(), builds_nothing);
  {
    const std::lock_guard lock(mutex);
    forked = true;
  }
  told.notify_all();
  builder.join();
  // The parent builds on.
  const exit_gate_pass pass;
  EXPECT_TRUE(pass);
}

}  // namespace
}  // namespace brelind
