// A mapping of a buffer range or a texture box that ends with its scope.
#pragma once

#include <cstddef>

#include "pipe/interface/context.h"

namespace brelind {

class scoped_mapping {
 public:
  // `usage` is a set of pipe_map_flags. The result is false when the map failed.
  scoped_mapping(pipe_context& pipe, pipe_resource& resource, unsigned level, uint32_t usage, const pipe_box& box)
      : pipe_(pipe), is_buffer_(resource.target == PIPE_BUFFER) {
    const auto map = is_buffer_ ? pipe.buffer_map : pipe.texture_map;
    data_ = static_cast<std::byte*>(map(&pipe, &resource, level, usage, box, &transfer_));
  }
  scoped_mapping(const scoped_mapping&) = delete;
  ~scoped_mapping() {
    if (data_) (is_buffer_ ? pipe_.buffer_unmap : pipe_.texture_unmap)(&pipe_, transfer_);
  }

  explicit operator bool() const { return data_ != nullptr; }
  const pipe_transfer& transfer() const { return *transfer_; }
  // The first byte of a row of blocks, counted from the corner of the box.
  std::byte* data(size_t row = 0, size_t layer = 0) const {
    return data_ + row * transfer_->stride + layer * transfer_->layer_stride;
  }

 private:
  pipe_context& pipe_;
  const bool is_buffer_;
  pipe_transfer* transfer_ = nullptr;
  std::byte* data_;
};

}  // namespace brelind
