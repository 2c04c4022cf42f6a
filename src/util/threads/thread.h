// What std::thread lacks: starting with signals blocked, names, CPU affinity and per-thread CPU time.
#pragma once

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "util/os/cpu_caps.h"

namespace brelind {

// Blocks, for its lifetime and on the calling thread, every signal but SIGSYS and SIGSEGV.
class scoped_signal_block {
 public:
  scoped_signal_block();
  scoped_signal_block(const scoped_signal_block&) = delete;
  ~scoped_signal_block();

 private:
  sigset_t previous_;
};

// Starts a thread of the library's own, which must never receive the application's signals.
// The result is not joinable when the thread could not be started.
template <typename Function>
std::thread thread_create_signals_blocked(Function&& function) {
  const scoped_signal_block inherited;
  try {
    return std::thread(std::forward<Function>(function));
  } catch (const std::exception&) {
    return {};
  }
}

// Names the calling thread with as much of `name` as the system keeps (15 bytes).
void thread_set_name(const char* name);

std::optional<cpu_mask> thread_get_affinity(pthread_t thread);
bool thread_set_affinity(pthread_t thread, const cpu_mask& mask);
bool thread_pin_to_cpu(pthread_t thread, unsigned cpu);

// Negative when unknown.
int thread_current_cpu();

// 0 when the thread's clock cannot be read.
int64_t thread_cpu_time_ns(pthread_t thread);

}  // namespace brelind
