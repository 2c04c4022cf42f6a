// What the no-op screen and its contexts share: resources held in heap memory, and fences that only count.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/owner_ptr.h"
#include "util/memory/ref.h"
#include "util/memory/slab_pool.h"

namespace brelind {

struct noop_screen : pipe_screen {
  pipe_screen_ptr wrapped;
  std::unique_ptr<slab_parent_pool> transfer_pool;
};

// The memory holds every level, layer and sample, with the strides that a mapping reports.
struct noop_resource : tc_resource {
  using tc_resource::tc_resource;

  struct level {
    uint64_t offset;
    uint32_t stride;        // bytes between rows of blocks
    uint64_t layer_stride;  // bytes between layers or slices
  };
  std::array<level, PIPE_MAX_TEXTURE_LEVELS> levels{};
  uint64_t size = 0;
  std::unique_ptr<std::byte[]> memory;
};

struct noop_fence : fence_handle, ref_counted<noop_fence> {};

inline noop_screen& noop_screen_of(pipe_screen* screen) { return *static_cast<noop_screen*>(screen); }

pipe_context* noop_context_create(pipe_screen* screen, void* priv, uint32_t flags);

}  // namespace brelind
