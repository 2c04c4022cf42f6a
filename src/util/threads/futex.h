// The kernel's sleep and wake operations on a 32-bit word, under `simple_mutex` and `queue_fence`.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace brelind {

using futex_word = std::atomic<uint32_t>;

inline constexpr int futex_wake_all = INT32_MAX;

void futex_wake(const futex_word& word, int count);

// Sleeps while the word holds `expected`, until an absolute deadline in nanoseconds on the monotonic clock.
// False when the deadline has passed. It can return early, so callers read the word again.
bool futex_wait(const futex_word& word, uint32_t expected, std::optional<int64_t> deadline = std::nullopt);

}  // namespace brelind
