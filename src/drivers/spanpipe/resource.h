// spanpipe's textures and buffers: tightly packed levels in ordinary memory, or one image in a display target.
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>

#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/screen.h"
#include "pipe/interface/soft_winsys.h"

namespace brelind {

inline constexpr unsigned SPANPIPE_MAX_LEVELS = 15;

struct spanpipe_screen : pipe_screen {
  soft_winsys* winsys = nullptr;
  // Vertex and geometry shaders are compiled by the draw module rather than interpreted. Read when a context is made.
  bool use_llvm = false;
};

struct spanpipe_resource : tc_resource {
  explicit spanpipe_resource(const pipe_resource& templ) : tc_resource(templ) {}

  struct level_layout {
    size_t offset;
    uint32_t stride, image_stride;
  };

  // The offset of the block that holds a texel.
  size_t offset_of(unsigned level, unsigned x, unsigned y, unsigned layer) const;

  level_layout levels[SPANPIPE_MAX_LEVELS] = {};
  std::unique_ptr<display_target> target_on_display;
  std::unique_ptr<std::byte, decltype(&std::free)> data{nullptr, std::free};  // Null with a display target.
  std::atomic<uint32_t> version = 0;  // Moves with every write, so that texture caches notice.
};

inline spanpipe_resource& spanpipe_resource_of(pipe_resource* resource) {
  return *static_cast<spanpipe_resource*>(resource);
}

// The part of a buffer that a binding names, cut to the buffer's size. Empty without a buffer.
std::span<std::byte> spanpipe_buffer_range(pipe_resource* buffer, uint32_t offset, uint32_t size);

void spanpipe_install_resource_operations(pipe_screen& screen);
// Surfaces, views and transfers.
void spanpipe_install_resource_operations(pipe_context& pipe);

}  // namespace brelind
