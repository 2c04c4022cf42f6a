#include "util/threads/queue_fence.h"

#include "util/os/os_time.h"

namespace brelind {

bool queue_fence::wait_timeout(int64_t deadline) {
  return sleep(deadline == os_timeout_infinite ? std::nullopt : std::optional(deadline));
}

bool queue_fence::sleep(std::optional<int64_t> deadline) {
  while (!is_signalled()) {
    // If the fence has been signalled meanwhile, the exchange fails and the wait returns at once.
    uint32_t expected = unsignalled;
    word_.compare_exchange_strong(expected, unsignalled_with_sleepers, std::memory_order_relaxed);
    if (!futex_wait(word_, unsignalled_with_sleepers, deadline)) return is_signalled();
  }
  return true;
}

}  // namespace brelind
