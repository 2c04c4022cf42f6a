// Streams short-lived data to the driver: pieces of a large mapped buffer, handed out front to back and never reused.
// A manager belongs to one context, and so to one thread at a time.
#pragma once

#include <cstddef>

#include "pipe/interface/context.h"
#include "util/memory/prepaid_ref.h"

namespace brelind {

// False, with no buffer, when the allocation failed.
struct upload_piece {
  ref<pipe_resource> buffer;
  uint32_t offset = 0;
  std::byte* pointer = nullptr;

  explicit operator bool() const { return pointer != nullptr; }
};

struct upload_mgr {
  explicit upload_mgr(pipe_context& pipe);
  upload_mgr(const upload_mgr&) = delete;
  ~upload_mgr() { drop_buffer(); }

  // The piece's offset is at least `min_offset` and a multiple of `alignment`, a power of two.
  upload_piece alloc(uint32_t size, uint32_t alignment, uint32_t min_offset = 0);
  upload_piece upload(const void* data, uint32_t size, uint32_t alignment, uint32_t min_offset = 0);

  // Comes between writing pieces and any use of them by the driver.
  void unmap() {
    if (!is_persistent_) end_mapping();
  }

 private:
  bool replace_buffer(uint64_t least_size);
  bool map_from(uint32_t offset);
  void end_mapping();
  void drop_buffer();

  pipe_context& pipe_;
  const bool is_persistent_;

  prepaid_ref<pipe_resource> buffer_;
  uint32_t size_ = 0, next_offset_ = 0;
  pipe_transfer* transfer_ = nullptr;
  std::byte* mapped_ = nullptr;  // The byte at `mapped_offset_`.
  uint32_t mapped_offset_ = 0;
};

// Uploads the indices that a draw reads from user memory. The offset is that of index 0, not of the first one read.
upload_piece util_upload_user_index_buffer(pipe_context& pipe, const pipe_draw_info& info,
                                           const pipe_draw_start_count_bias& draw, uint32_t alignment);

}  // namespace brelind
