/*
 * Wraps POSIX descriptor and stream calls so that owners close what they hold and a failure comes
 * back as an empty result or false. Opening by path goes through `os_open`; `os_open_regular` adds
 * the file type check, and `os_read_file` builds on that. The positional reads and writes share
 * one retry loop, and waiting counts down to a monotonic deadline.
 */
#include "util/os/os_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "util/os/os_time.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// Repeats pread or pwrite until everything has been transferred.
template <typename Byte>
bool transfer_all(auto transfer, int fd, uint64_t offset, Byte* data, size_t size) {
  // After a short transfer the rest follows: with 60 of 100 bytes moved, the next call asks for 40
  // at `offset` + 60.
  for (size_t done = 0; done < size;) {
    const ssize_t count = TEMP_FAILURE_RETRY(transfer(fd, data + done, size - done, off_t(offset + done)));
    if (count <= 0) return false;
    done += size_t(count);
  }
  return true;
}

}  // namespace

unique_fd::~unique_fd() {
  if (fd_ >= 0) close(fd_);
}

unique_fd os_open(const char* path, int flags, mode_t mode) { return unique_fd(open(path, flags | O_CLOEXEC, mode)); }

unique_fd os_open_regular(const char* path, int flags, mode_t mode) {
  // The type is known only after the open, so the open itself must not wait for a pipe's peer or
  // make a terminal the controlling one.
  unique_fd file = os_open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  struct stat status;
  if (file && (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
    errno = ENXIO;
    return {};
  }
  // It changes nothing for a regular file, but the descriptor is handed on as the caller asked for it.
  if (file && !(flags & O_NONBLOCK)) fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

unique_fd os_dupfd_cloexec(int fd) {
  constexpr int lowest = STDERR_FILENO + 1;
  unique_fd duplicate(fcntl(fd, F_DUPFD_CLOEXEC, lowest));
  if (duplicate || errno != EINVAL) return duplicate;

  // A kernel without the atomic form.
  duplicate = unique_fd(fcntl(fd, F_DUPFD, lowest));
  if (!duplicate || fcntl(duplicate.get(), F_SETFD, FD_CLOEXEC) != 0) return {};
  return duplicate;
}

unique_fd anonymous_file_create(uint64_t size, const char* name) {
  unique_fd file(memfd_create(name ? name : "vorl-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // The file starts empty; extending it fills it with zeros.
  if (!file || ftruncate(file.get(), off_t(size)) != 0) return {};
  return file;
}

unique_stream os_file_create_unique(const char* path, mode_t mode) {
  unique_fd file = os_open(path, O_CREAT | O_EXCL | O_WRONLY, mode);
  unique_stream stream(file ? fdopen(file.get(), "w") : nullptr);
  // The stream closes the descriptor from here on; keeping it in `file` too would close it twice.
  if (stream) static_cast<void>(file.release());
  return stream;
}

std::optional<std::string> os_read_file(const char* path) {
  const unique_fd file = os_open_regular(path, O_RDONLY);
  if (!file) return std::nullopt;

  // With some slack, the read that finds the end needs no larger buffer.
  constexpr size_t slack = 64;
  std::string content(os_file_size(file.get()).value_or(0) + slack, '\0');
  size_t length = 0;
  while (const ssize_t count = TEMP_FAILURE_RETRY(read(file.get(), &content[length], content.size() - length))) {
    if (count < 0) return std::nullopt;
    length += size_t(count);
    // Growing as soon as the buffer is full keeps the next request above 0 bytes, whose result of
    // 0 would pass for the end. A file that reports no size goes from 64 to 128 to 256.
    if (length == content.size()) content.resize(length * 2);
  }
  content.resize(length);
  return content;
}

std::optional<uint64_t> os_file_size(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 ? std::optional(uint64_t(status.st_size)) : std::nullopt;
}

bool os_read_at(int fd, uint64_t offset, void* data, size_t size) {
  return transfer_all(pread, fd, offset, static_cast<char*>(data), size);
}

bool os_write_at(int fd, uint64_t offset, const void* data, size_t size) {
  return transfer_all(pwrite, fd, offset, static_cast<const char*>(data), size);
}

std::string memstream_capture(function_ref<void(FILE*)> print) {
  char* text = nullptr;
  size_t size = 0;
  const scope_exit free_text([&] { std::free(text); });
  // The stream is closed when this statement ends, which brings `text` and `size` up to date
  // before they are read.
  if (const unique_stream stream{open_memstream(&text, &size)}) print(stream.get());
  return text ? std::string(text, size) : std::string();
}

bool os_wait_readable(int fd, int64_t timeout) {
  const int64_t deadline = os_time_get_absolute_timeout(timeout);
  for (pollfd request = {fd, POLLIN};;) {
    // Worked out anew each round, so that signals do not lengthen the wait, and held at 0 because
    // ppoll rejects a negative limit.
    const int64_t left = std::max<int64_t>(deadline - os_time_get_nano(), 0);
    const timespec limit = {left / nanoseconds_per_second, left % nanoseconds_per_second};
    const int ready = ppoll(&request, 1, deadline == os_timeout_infinite ? nullptr : &limit, nullptr);
    if (ready >= 0 || (errno != EINTR && errno != EAGAIN))
      return ready > 0 && !(request.revents & (POLLERR | POLLNVAL));
  }
}

}  // namespace brelind
