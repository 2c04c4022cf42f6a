/*
 * Makes the raw futex system calls on the address of an atomic, which must therefore be nothing
 * but its 32-bit value.
 */
#include "util/threads/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "util/os/os_time.h"

namespace brelind {

static_assert(sizeof(futex_word) == sizeof(uint32_t) && futex_word::is_always_lock_free);

void futex_wake(const futex_word& word, int count) {
  syscall(SYS_futex, &word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

bool futex_wait(const futex_word& word, uint32_t expected, std::optional<int64_t> deadline) {
  timespec time{};
  // 1,500,000,000 becomes 1 s and 500,000,000 ns; a deadline of zero or less stays at time zero,
  // already past.
  if (deadline && *deadline > 0) time = {*deadline / nanoseconds_per_second, *deadline % nanoseconds_per_second};
  // Only the bit-set form of the wait takes an absolute time.
  const long result = syscall(SYS_futex, &word, FUTEX_WAIT_BITSET, expected, deadline ? &time : nullptr, nullptr,
                              FUTEX_BITSET_MATCH_ANY);
  // A changed word or an interrupting signal also ends the call, and counts as true.
  return result == 0 || errno != ETIMEDOUT;
}

}  // namespace brelind
