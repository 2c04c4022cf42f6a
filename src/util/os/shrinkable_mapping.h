// A shared mapping of the start of a file that another process may shorten. A touch past the file's end would raise
// SIGBUS; here it replaces the whole mapping with zeroed memory of this process's own and marks the mapping lost, so
// that its user goes on with an empty copy, which it can tell from `lost()`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/os/shared_memory.h"

namespace brelind {

class shrinkable_file_mapping {
 public:
  shrinkable_file_mapping() = default;
  // Empty on failure, and when too many such mappings are alive at once.
  shrinkable_file_mapping(int fd, size_t size, file_mapping::access mode);
  shrinkable_file_mapping(shrinkable_file_mapping&& other) noexcept;
  shrinkable_file_mapping& operator=(shrinkable_file_mapping&& other) noexcept;
  ~shrinkable_file_mapping();

  std::span<uint8_t> bytes() const { return bytes_; }
  explicit operator bool() const { return !bytes_.empty(); }
  // Whether the file was found shorter than the mapping, which then holds zeros of its own.
  bool lost() const;

 private:
  void release();

  std::span<uint8_t> bytes_;
  int guard_ = -1;  // the slot that the fault handler looks the mapping up in
};

}  // namespace brelind
