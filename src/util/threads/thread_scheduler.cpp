#include "util/threads/thread_scheduler.h"

#include "util/enum_flags.h"
#include "util/os/env_options.h"
#include "util/threads/thread.h"

namespace brelind {
namespace {

// False when the state says so already.
bool update(thread_placement* state, uint32_t L3_index) {
  return !state || std::exchange(state->L3_index, L3_index) != L3_index;
}

// The CPU of its kind's number among those of the process, counted round them: the CPU of that number itself when the
// process may run anywhere.
bool pin_to_own_cpu(pthread_t thread, thread_kind kind) {
  const cpu_mask& process = cpu_caps_get().process_cpus;
  unsigned rank = to_underlying(kind) % process.count();
  for (const unsigned cpu : process)
    if (rank-- == 0) return thread_pin_to_cpu(thread, cpu);
  return false;
}

}  // namespace

bool thread_pinning_option() {
  static const bool pin = parse_bool_option_string(util_getenv_cached("vorl_pin_threads"), false);
  return pin;
}

bool thread_scheduler_enabled() { return cpu_caps_get().num_L3_caches > 1 || thread_pinning_option(); }

void thread_scheduler_init_state(thread_placement& state) {
  state = {};
  if (thread_pinning_option()) pin_to_own_cpu(pthread_self(), thread_kind::application);
}

bool thread_scheduler_apply_policy(pthread_t thread, thread_kind kind, int application_cpu, thread_placement* state) {
  if (thread_pinning_option()) return update(state, thread_placement::pinned) && pin_to_own_cpu(thread, kind);
  if (kind == thread_kind::application || unsigned(application_cpu) >= max_cpu_count) return false;

  const util_cpu_caps& cpu = cpu_caps_get();
  const uint16_t cache = cpu.cpu_to_L3[unsigned(application_cpu)];
  return cache != unknown_L3 && update(state, cache) && thread_set_affinity(thread, cpu.L3_affinity_mask[cache]);
}

}  // namespace brelind
