// Tells waiting threads that a piece of work is done. It is one word, embedded in the caller's own record, signalled
// when new or zero-filled, and enters the kernel only when somebody really has to sleep.
#pragma once

#include <cstdint>
#include <optional>

#include "util/threads/futex.h"

namespace brelind {

class queue_fence {
 public:
  constexpr queue_fence() = default;

  bool is_signalled() const { return word_.load(std::memory_order_acquire) == signalled; }

  // Only for a fence that is signalled.
  void reset() { word_.store(unsignalled, std::memory_order_relaxed); }

  void signal() {
    if (word_.exchange(signalled, std::memory_order_release) == unsignalled_with_sleepers)
      futex_wake(word_, futex_wake_all);
  }

  void wait() {
    if (!is_signalled()) sleep(std::nullopt);
  }

  // False when the deadline (see `os_time_get_absolute_timeout`) passes first.
  bool wait_timeout(int64_t deadline);

 private:
  enum state : uint32_t { signalled, unsignalled, unsignalled_with_sleepers };

  bool sleep(std::optional<int64_t> deadline);

  futex_word word_{signalled};
};

}  // namespace brelind
