// Owned descriptors and streams, and whole-buffer reads and writes. Every descriptor made here is close-on-exec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "util/function_ref.h"

namespace brelind {

class unique_fd {
 public:
  unique_fd() = default;
  // A negative descriptor, the result of a failed call, makes an empty owner.
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~unique_fd();

  int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct stream_closer {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using unique_stream = std::unique_ptr<FILE, stream_closer>;

// `flags` and `mode` are those of open(2).
unique_fd os_open(const char* path, int flags, mode_t mode = 0644);

// As `os_open`, for files that others can replace: only a regular file is opened, and the open never waits, as that of
// a named pipe waits for its other end. Anything else found there (a pipe, socket or device) fails with errno ENXIO.
unique_fd os_open_regular(const char* path, int flags, mode_t mode = 0644);

// A duplicate numbered 3 or higher, so that it is never taken for a standard stream.
unique_fd os_dupfd_cloexec(int fd);

// A memory-backed file that may be sealed. `name` may be null.
unique_fd anonymous_file_create(uint64_t size, const char* name);

// A new file open for writing; null when it exists already or cannot be made.
unique_stream os_file_create_unique(const char* path, mode_t mode);

// The whole content of a regular file, also of one that reports no size (/proc, /sys). A read error is a failure.
std::optional<std::string> os_read_file(const char* path);

std::optional<uint64_t> os_file_size(int fd);

// Waits until the descriptor can be read, as a sync file can once it has signalled, for at most `timeout`
// nanoseconds (a negative timeout waits without end). False on a timeout or an error of the descriptor.
bool os_wait_readable(int fd, int64_t timeout);

// Transfer exactly `size` bytes, or fail. The descriptor's own position is not used.
bool os_read_at(int fd, uint64_t offset, void* data, size_t size);
bool os_write_at(int fd, uint64_t offset, const void* data, size_t size);

// What `print` writes to the in-memory stream that it is given; empty when no stream can be made.
std::string memstream_capture(function_ref<void(FILE*)> print);

}  // namespace brelind
