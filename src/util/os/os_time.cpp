/*
 * Reads the system clocks and derives sleeps and deadlines from them; deadlines use the monotonic
 * clock, so setting the wall time does not move them.
 */
#include "util/os/os_time.h"

#include <cerrno>

#include "util/enum_flags.h"

namespace brelind {

std::optional<timespec> timespec_now(time_base base) {
  // Indexed by `time_base`, so the order must follow its enumerators.
  static constexpr clockid_t clocks[] = {CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID,
                                         CLOCK_THREAD_CPUTIME_ID, CLOCK_MONOTONIC_RAW};
  timespec time;
  if (clock_gettime(clocks[to_underlying(base)], &time) != 0) return std::nullopt;
  return time;
}

int64_t os_time_get_nano() { return timespec_to_nano(timespec_now(time_base::monotonic).value_or(timespec{})); }

void os_time_sleep(int64_t microseconds) {
  constexpr int64_t microseconds_per_second = 1'000'000;
  constexpr int64_t nanoseconds_per_microsecond = nanoseconds_per_second / microseconds_per_second;
  // 1,500,000 microseconds become 1 s and 500,000,000 ns. An interrupted sleep writes the time
  // left back here, and the loop sleeps only that.
  timespec left{microseconds / microseconds_per_second,
                microseconds % microseconds_per_second * nanoseconds_per_microsecond};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) continue;
}

int64_t os_time_get_absolute_timeout(int64_t timeout) {
  int64_t deadline;
  if (timeout < 0 || __builtin_add_overflow(os_time_get_nano(), timeout, &deadline)) return os_timeout_infinite;
  return deadline;
}

}  // namespace brelind
