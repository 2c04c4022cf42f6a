#include "util/threads/simple_mutex.h"

namespace brelind {

// A thread that gets the lock here cannot know whether others still sleep, so it leaves the word saying that they do.
void simple_mutex::lock_contended(uint32_t seen) {
  if (seen != locked_with_sleepers) seen = word_.exchange(locked_with_sleepers, std::memory_order_acquire);
  while (seen != unlocked) {
    futex_wait(word_, locked_with_sleepers);
    seen = word_.exchange(locked_with_sleepers, std::memory_order_acquire);
  }
}

}  // namespace brelind
