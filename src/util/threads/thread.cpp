#include "util/threads/thread.h"

#include <sched.h>

#include <bit>
#include <string_view>

#include "util/os/os_time.h"

namespace brelind {

scoped_signal_block::scoped_signal_block() {
  // These two are raised by the thread's own actions, and sandboxes and tracing tools depend on handling them.
  sigset_t blocked;
  sigfillset(&blocked);
  sigdelset(&blocked, SIGSYS);
  sigdelset(&blocked, SIGSEGV);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

scoped_signal_block::~scoped_signal_block() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void thread_set_name(const char* name) {
  char kept[16] = {};
  std::string_view(name).copy(kept, sizeof kept - 1);
  pthread_setname_np(pthread_self(), kept);
}

// On a little-endian machine the system's CPU set has the layout of `cpu_mask`.
std::optional<cpu_mask> thread_get_affinity(pthread_t thread) {
  cpu_set_t set;
  if (pthread_getaffinity_np(thread, sizeof set, &set) != 0) return std::nullopt;
  return std::bit_cast<cpu_mask>(set);
}

bool thread_set_affinity(pthread_t thread, const cpu_mask& mask) {
  const auto set = std::bit_cast<cpu_set_t>(mask);
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

bool thread_pin_to_cpu(pthread_t thread, unsigned cpu) {
  cpu_mask mask;
  mask.set(cpu);
  return thread_set_affinity(thread, mask);
}

int thread_current_cpu() { return sched_getcpu(); }

int64_t thread_cpu_time_ns(pthread_t thread) {
  clockid_t clock;
  timespec time;
  return pthread_getcpuclockid(thread, &clock) == 0 && clock_gettime(clock, &time) == 0 ? timespec_to_nano(time) : 0;
}

}  // namespace brelind
