#include "util/threads/process_life.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cassert>
#include <mutex>
#include <new>

#include "util/threads/simple_mutex.h"

namespace brelind {
namespace {

struct step_handlers {
  fork_step step;
  fork_handlers handlers;
};

constexpr std::array steps = {fork_step::drain, fork_step::settle, fork_step::lock};

// Guards registration; never held across a fork, so that a handler may register others while it waits.
constinit simple_mutex registry_mutex;
constinit std::array<step_handlers, max_fork_handlers> registry{};
constinit std::atomic<unsigned> registered_count = 0;
// Those registered when the fork began, to which the handlers after it are called too.
constinit unsigned forking_count = 0;

constinit std::atomic<uint64_t> fork_generation = 0;
constinit std::atomic<bool> exiting = false;

template <class Member>
void call_before(Member member) {
  for (const fork_step step : steps)
    for (unsigned i = 0; i < forking_count; ++i)
      if (registry[i].step == step && registry[i].handlers.*member) (registry[i].handlers.*member)();
}

template <class Member>
void call_after(Member member) {
  for (auto step = steps.rbegin(); step != steps.rend(); ++step)
    for (unsigned i = forking_count; i-- > 0;)
      if (registry[i].step == *step && registry[i].handlers.*member) (registry[i].handlers.*member)();
}

void prepare_fork() {
  forking_count = registered_count.load(std::memory_order_acquire);
  call_before(&fork_handlers::prepare);
}

void resume_parent() { call_after(&fork_handlers::in_parent); }

void start_child() {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
  // Another thread may have been registering.
  new (&registry_mutex) simple_mutex;
  call_after(&fork_handlers::in_child);
}

void watch_forks() {
  [[maybe_unused]] static const int watching = pthread_atfork(prepare_fork, resume_parent, start_child);
}

}  // namespace

process_stamp::process_stamp() {
  watch_forks();
  generation_ = fork_generation.load(std::memory_order_relaxed);
}

bool process_stamp::is_forked_child() const { return fork_generation.load(std::memory_order_relaxed) != generation_; }

void process_on_fork(fork_step step, const fork_handlers& handlers) {
  watch_forks();
  const std::lock_guard guard(registry_mutex);
  const unsigned count = registered_count.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < count; ++i)
    if (registry[i].step == step && registry[i].handlers == handlers) return;
  assert(count < max_fork_handlers);
  if (count == max_fork_handlers) return;
  registry[count] = {step, handlers};
  registered_count.store(count + 1, std::memory_order_release);
}

void process_begin_exit() { exiting.store(true, std::memory_order_release); }

bool process_is_exiting() { return exiting.load(std::memory_order_acquire); }

void forget_thread(std::thread& thread) {
  // Its destructor would end the process for a thread that was never joined.
  new (&thread) std::thread();
}

}  // namespace brelind
