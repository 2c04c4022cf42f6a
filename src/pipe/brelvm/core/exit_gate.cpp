#include "pipe/brelvm/core/exit_gate.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <utility>

#include "util/debug/log.h"
#include "util/threads/process_life.h"

namespace brelind {
namespace {

// How long a fork waits for builds in flight that make no progress: none ends, and the threads that run them use no
// processor time. One that waits so, as for a thread that the fork holds up, leaves the child without a code
// generator rather than the parent without its fork.
constexpr auto fork_settle_limit = std::chrono::seconds(5);

// Passes that the calling thread holds: it never waits for itself, nor for a fork while it is inside.
thread_local unsigned passes_held = 0;

}  // namespace

// A thread inside the gate, listed from its first pass to its last so that a fork can tell whether it goes on.
struct exit_gate::builder {
  clockid_t clock{};
  bool clock_known = false;
  builder* previous = nullptr;
  builder* next = nullptr;
};

thread_local exit_gate::builder exit_gate::own_builder_;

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
  if (passes_held++ == 0) add_builder();
  return true;
}

void exit_gate::leave(bool quick, bool compiled) {
  bool first_of_kind = false;
  {
    const std::lock_guard lock(mutex_);
    --running_;
    if (--passes_held == 0) remove_builder();
    first_of_kind = compiled && !std::exchange(registered_[quick], true);
  }
  left_.notify_all();
  if (first_of_kind) close_before_statics_made_so_far();
}

void exit_gate::add_builder() {
  builder& self = own_builder_;
  self.clock_known = pthread_getcpuclockid(pthread_self(), &self.clock) == 0;
  self.previous = nullptr;
  self.next = builders_;
  if (builders_) builders_->previous = &self;
  builders_ = &self;
}

void exit_gate::remove_builder() {
  builder& self = own_builder_;
  (self.previous ? self.previous->next : builders_) = self.next;
  if (self.next) self.next->previous = self.previous;
  self.previous = self.next = nullptr;
}

// In nanoseconds, summed over the threads inside, which stay alive while they are listed: each takes the lock to go.
long long exit_gate::processor_time_of_builders() const {
  long long total = 0;
  for (const builder* thread = builders_; thread; thread = thread->next) {
    timespec used{};
    if (thread->clock_known && clock_gettime(thread->clock, &used) == 0)
      total += used.tv_sec * 1'000'000'000LL + used.tv_nsec;
  }
  return total;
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
  // No thread comes inside meanwhile, so while none leaves the sums are over the same threads.
  const auto settled_now = [&] { return running_ == passes_held; };
  bool settled = settled_now();
  unsigned running = running_;
  long long used = processor_time_of_builders();
  while (!settled) {
    settled = left_.wait_for(lock, fork_settle_limit, settled_now);
    const long long used_now = processor_time_of_builders();
    if (running_ == running && used_now == used) break;
    running = running_;
    used = used_now;
  }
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
  builders_ = nullptr;
  if (passes_held > 0) add_builder();
}

}  // namespace brelind
