// Clocks, sleeping and deadlines. Times are signed nanoseconds on the monotonic clock unless said otherwise.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace brelind {

inline constexpr int64_t nanoseconds_per_second = 1'000'000'000;

// The deadline, or timeout, that never expires.
inline constexpr int64_t os_timeout_infinite = -1;

enum class time_base { real, monotonic, process_cpu, thread_cpu, monotonic_raw };

std::optional<timespec> timespec_now(time_base base);

constexpr int64_t timespec_to_nano(const timespec& time) { return time.tv_sec * nanoseconds_per_second + time.tv_nsec; }

int64_t os_time_get_nano();

// Sleeps for the whole time, even when signals arrive.
void os_time_sleep(int64_t microseconds);

// Now plus `timeout`; `os_timeout_infinite` when the timeout is negative or the sum overflows.
int64_t os_time_get_absolute_timeout(int64_t timeout);

}  // namespace brelind
