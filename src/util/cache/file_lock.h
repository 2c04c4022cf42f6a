// An exclusive advisory lock on an open file. It keeps other processes out, but not threads that share the descriptor.
#pragma once

#include <optional>

namespace brelind {

class file_lock {
 public:
  // Waits for as long as it takes, or else tries `attempts` times, a millisecond apart.
  explicit file_lock(int fd, std::optional<int> attempts = std::nullopt);
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;
  ~file_lock();

  explicit operator bool() const { return held_; }

 private:
  int fd_;
  bool held_;
};

}  // namespace brelind
