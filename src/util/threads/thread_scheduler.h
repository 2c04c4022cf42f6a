// Keeps the library's worker threads on the L3 cache of the application's thread, with which they share their data.
// With the option "vorl_pin_threads", each kind of thread is pinned to a CPU of its own instead. Either way a thread
// stays on the CPUs that the process was given.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace brelind {

// The value is also the CPU that the thread is pinned to, counted among those of the process.
enum class thread_kind : unsigned { application, gl_worker, driver, driver_submit };

// What was last applied to a thread, so that it is not applied again.
struct thread_placement {
  static constexpr uint32_t none = UINT32_MAX;
  static constexpr uint32_t pinned = 0;

  uint32_t L3_index = none;
};

bool thread_pinning_option();

// Whether applying the policy can have any effect.
bool thread_scheduler_enabled();

// Called on the application's thread, which it pins when pinning is on.
void thread_scheduler_init_state(thread_placement& state);

// Whether an affinity was applied. `state` may be null.
bool thread_scheduler_apply_policy(pthread_t thread, thread_kind kind, int application_cpu, thread_placement* state);

}  // namespace brelind
