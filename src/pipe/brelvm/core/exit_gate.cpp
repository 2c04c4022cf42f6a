#include "pipe/brelvm/core/exit_gate.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <utility>

#include "util/debug/log.h"
#include "util/threads/process_life.h"

namespace brelind {
namespace {

// How long a fork waits for the builds in flight. One that takes longer, or that waits for a thread that the fork
// holds up, leaves the child without a code generator rather than the parent without its fork.
constexpr auto fork_settle_limit = std::chrono::seconds(5);

// Passes that the calling thread holds: it never waits for itself, nor for a fork while it is inside.
thread_local unsigned passes_held = 0;

}  // namespace

exit_gate& exit_gate::get() {
  alignas(exit_gate) static unsigned char storage[sizeof(exit_gate)];
  static exit_gate& gate = *::new (storage) exit_gate;
  return gate;
}

exit_gate::exit_gate() {
  process_on_fork(fork_step::settle, {.prepare = [] { get().settle_for_fork(); },
                                      .in_parent = [] { get().resume_after_fork(false); },
                                      .in_child = [] { get().resume_after_fork(true); }});
  // At the least, exit waits for a build that began before anything else registered the handler.
  std::atexit([] { get().close(); });
}

bool exit_gate::enter() {
  std::unique_lock lock(mutex_);
  if (passes_held == 0) forked_.wait(lock, [&] { return !forking_; });
  if (exiting_ || builds_crossed_fork_) return false;
  ++running_;
  ++passes_held;
  return true;
}

void exit_gate::leave(bool quick, bool compiled) {
  bool first_of_kind = false;
  {
    const std::lock_guard lock(mutex_);
    --running_;
    --passes_held;
    first_of_kind = compiled && !std::exchange(registered_[quick], true);
  }
  left_.notify_all();
  if (first_of_kind) close_before_statics_made_so_far();
}

bool exit_gate::lost_builds_in_fork() {
  const std::lock_guard lock(mutex_);
  return builds_crossed_fork_;
}

void exit_gate::close_before_statics_made_so_far() {
  std::atexit([] { get().close(); });
}

void exit_gate::note_refusal() {
  static std::atomic<bool> told = false;
  if (told.exchange(true)) return;
  exit_gate& gate = get();
  const std::lock_guard lock(gate.mutex_);
  debug_log_printf(gate.exiting_ ? "no machine code is built once the process has begun to exit: the draws and "
                                   "dispatches that need new code are refused as out of memory\n"
                                 : "no machine code is built in a child forked while a build was under way: the draws "
                                   "and dispatches that need new code are refused as out of memory\n");
}

void exit_gate::close() {
  process_begin_exit();
  std::unique_lock lock(mutex_);
  exiting_ = true;
  // An exit handler may run on a thread that is itself building, from a signal handler.
  left_.wait(lock, [&] { return running_ == passes_held; });
}

void exit_gate::settle_for_fork() {
  std::unique_lock lock(mutex_);
  forking_ = true;
  const bool settled = left_.wait_for(lock, fork_settle_limit, [&] { return running_ == passes_held; });
  // Held until the fork is over, in both processes.
  lock.release();
  builds_left_behind_ = !settled;
}

void exit_gate::resume_after_fork(bool in_child) {
  forking_ = false;
  if (!in_child) {
    builds_left_behind_ = false;
    mutex_.unlock();
    forked_.notify_all();
    return;
  }
  // The threads that held or waited for these are the parent's.
  new (&mutex_) std::mutex;
  new (&left_) std::condition_variable;
  new (&forked_) std::condition_variable;
  builds_crossed_fork_ = builds_crossed_fork_ || builds_left_behind_;
  builds_left_behind_ = false;
  running_ = passes_held;
}

}  // namespace brelind
