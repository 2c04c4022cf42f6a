// Memory for the vertices of one run at a time. It only grows, so a steady stream of draws allocates nothing.
#pragma once

#include <algorithm>
#include <memory>

#include "pipe/draw/vertex.h"

namespace brelind {

class draw_vertex_store : public draw_vertex_info {
 public:
  // Generated code writes whole vectors of vertices.
  static constexpr unsigned spare_vertices = 8;

  // The contents are left undefined.
  void reset(unsigned vertex_size, unsigned vertex_count = 0) {
    stride = vertex_size, count = 0;
    make_room(vertex_count);
    count = vertex_count;
  }

  // The first of `more` vertices behind those that count. Earlier pointers into the store become invalid.
  draw_vertex_header& make_room(unsigned more) {
    const size_t needed = (size_t{count} + more + spare_vertices) * stride + DRAW_VERTEX_SLACK;
    if (needed > capacity_) [[unlikely]]
      grow(std::max(needed, 2 * capacity_));
    return (*this)[count];
  }

 private:
  void grow(size_t capacity) {
    auto memory = std::make_unique_for_overwrite<std::byte[]>(capacity);
    std::copy_n(verts, size_t{count} * stride, memory.get());
    memory_ = std::move(memory);
    verts = memory_.get(), capacity_ = capacity;
  }

  std::unique_ptr<std::byte[]> memory_;
  size_t capacity_ = 0;
};

}  // namespace brelind
