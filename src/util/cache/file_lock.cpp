#include "util/cache/file_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "util/os/os_time.h"

namespace brelind {
namespace {

bool lock_within(int fd, int attempts) {
  constexpr int64_t pause_microseconds = 1000;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || --attempts <= 0) return false;
    os_time_sleep(pause_microseconds);
  }
  return true;
}

}  // namespace

file_lock::file_lock(int fd, std::optional<int> attempts)
    : fd_(fd), held_(attempts ? lock_within(fd, *attempts) : TEMP_FAILURE_RETRY(flock(fd, LOCK_EX)) == 0) {}

// Closing the file would not be enough if the application has forked meanwhile.
file_lock::~file_lock() {
  if (held_) TEMP_FAILURE_RETRY(flock(fd_, LOCK_UN));
}

}  // namespace brelind
