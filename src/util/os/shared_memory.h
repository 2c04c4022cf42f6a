// Memory that can be handed to another process as a file descriptor. The file is sealed against resizing and starts
// with a header that names its maker, so that a driver only imports what its own kind has exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "util/os/os_file.h"

namespace brelind {

// Owns a shared mapping of the start of a file, writable unless it is asked to be read-only.
class file_mapping {
 public:
  enum class access { read_write, read_only };

  file_mapping() = default;
  // Empty on failure.
  file_mapping(int fd, size_t size, access mode = access::read_write);
  file_mapping(file_mapping&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
  file_mapping& operator=(file_mapping other) noexcept {
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~file_mapping();

  std::span<uint8_t> bytes() const { return bytes_; }
  explicit operator bool() const { return !bytes_.empty(); }

 private:
  std::span<uint8_t> bytes_;
};

// Released when destroyed.
struct shared_memory {
  file_mapping mapping;
  std::span<uint8_t> data;  // at least as large as was asked for
  unique_fd fd;             // only the maker has one
};

// `alignment` is a power of two, and holds for the address up to the page size.
std::optional<shared_memory> shared_memory_create(size_t size, size_t alignment, const char* name,
                                                  std::string_view identity);

// Does not take the descriptor over. Fails for another identity, and for a header that does not fit the file.
std::optional<shared_memory> shared_memory_import(int fd, std::string_view identity);

}  // namespace brelind
