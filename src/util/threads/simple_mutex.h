// A one-word mutex for short critical sections: `std::lock_guard guard(cache.mutex);`. Uncontended, locking and
// unlocking are one inline instruction each. It is not recursive, and is free when zero-filled.
// Waiting on a condition, recursion and one-time setup use the standard library (<mutex>, function-local statics).
#pragma once

#include <cstdint>
#include <mutex>

#include "util/threads/futex.h"

namespace brelind {

class simple_mutex {
 public:
  constexpr simple_mutex() = default;

  void lock() {
    uint32_t seen = unlocked;
    if (!word_.compare_exchange_strong(seen, locked, std::memory_order_acquire)) [[unlikely]]
      lock_contended(seen);
  }

  bool try_lock() {
    uint32_t seen = unlocked;
    return word_.compare_exchange_strong(seen, locked, std::memory_order_acquire);
  }

  void unlock() {
    if (word_.exchange(unlocked, std::memory_order_release) != locked) [[unlikely]]
      futex_wake(word_, 1);
  }

  // For assertions: some thread, not necessarily this one, holds the lock.
  bool is_locked() const { return word_.load(std::memory_order_relaxed) != unlocked; }

 private:
  enum state : uint32_t { unlocked, locked, locked_with_sleepers };

  void lock_contended(uint32_t seen);

  futex_word word_{unlocked};
};

}  // namespace brelind
