// A shared mapping of a buffer that is reached through a file descriptor.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "pipe/interface/external.h"
#include "pipe/interface/resource.h"
#include "util/format/queries.h"

namespace brelind {

struct unmapper {
  size_t size;
  void operator()(std::byte* address) const { munmap(address, size); }
};
using file_mapping = std::unique_ptr<std::byte, unmapper>;

inline file_mapping map_file(int fd, uint64_t offset, size_t size, bool writable) {
  void* address = mmap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, offset);
  return file_mapping(address == MAP_FAILED ? nullptr : static_cast<std::byte*>(address), {size});
}

// Seeking is the only way to learn the size of a dma-buf. 0 on failure.
inline uint64_t dma_buf_size(int fd) {
  const off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  return std::max<off_t>(size, 0);
}

// Whether the image that a handle describes lies within a buffer of `size` bytes.
inline bool image_fits(const pipe_resource& templ, const winsys_handle& handle, uint64_t size) {
  return handle.stride >= format_stride(templ.format, templ.width0) &&
         handle.offset + format_2d_size(templ.format, handle.stride, templ.height0) <= size;
}

}  // namespace brelind
