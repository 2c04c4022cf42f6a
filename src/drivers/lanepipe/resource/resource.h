// lanepipe's textures and buffers: linear levels in ordinary memory, one whole chain of levels for each sample.
// Rows and columns are padded to whole blocks of pixels, so fragment code may work across the edge of a level.
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "drivers/lanepipe/resource/memory.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/screen.h"
#include "pipe/interface/soft_winsys.h"
#include "util/memory/image_pages.h"

namespace brelind {

inline constexpr unsigned LP_MAX_TEXTURE_LEVELS = 15;
inline constexpr uint64_t LP_MAX_TEXTURE_BYTES = uint64_t{1} << 31;
inline constexpr unsigned LP_SPARSE_TILE_BYTES = 64 * 1024;

struct lanepipe_resource : tc_resource {
  lanepipe_resource(pipe_screen& screen, const pipe_resource& templ);
  lanepipe_resource(const lanepipe_resource&) = delete;
  ~lanepipe_resource();
  // A record without storage, or null where there is no memory for it, so that resource creation then returns no
  // resource, as it does without memory for the storage.
  static std::unique_ptr<lanepipe_resource> make(pipe_screen& screen, const pipe_resource& templ);

  // Fills in the strides, the offsets and the size. False if there are too many levels, or for a buffer larger than a
  // box can reach.
  bool lay_out();
  void lay_out_single_image(uint32_t stride);
  // Takes the layout and the memory of `display`, mapped with `flags`. False if that is null or cannot be mapped.
  bool map_display_target(uint32_t flags = PIPE_MAP_READ_WRITE);

  bool is_texture() const { return target != PIPE_BUFFER; }
  bool is_sparse() const { return flags & PIPE_RESOURCE_FLAG_SPARSE; }
  unsigned sample_count() const { return nr_samples > 1 ? nr_samples : 1; }
  uint8_t* image_address(unsigned level, unsigned layer) const {
    return data + mip_offsets[level] + layer * img_stride[level];
  }
  // Of a sparse texture, whose levels consist of tiles. `x` and `y` count blocks.
  uint64_t sparse_texel_offset(unsigned level, unsigned x, unsigned y, unsigned z_or_layer) const;

  // Of textures and buffers alike; a display target stays mapped. Null until an unbacked resource gets its memory.
  uint8_t* data = nullptr;
  uint32_t row_stride[LP_MAX_TEXTURE_LEVELS] = {};
  uint64_t img_stride[LP_MAX_TEXTURE_LEVELS] = {};
  uint64_t mip_offsets[LP_MAX_TEXTURE_LEVELS] = {};
  uint64_t sample_stride = 0;
  uint64_t size_required = 0;
  std::vector<uint32_t> residency;  // of a sparse texture: a bit for each tile
  bool backable = false;            // resource_bind_backing may give it memory

  // The last jobs of the screen's workers that use it, and that write it.
  std::atomic<uint64_t> last_use = 0, last_write = 0;
  // Of texture and image handles, through which any job may use it unseen.
  std::atomic<uint32_t> handles = 0;

  // Whatever keeps `data` alive, unless the caller does.
  std::unique_ptr<void, decltype(&std::free)> heap_block{nullptr, std::free};
  image_pages pages;
  ref<lanepipe_shared_memory> shared_memory;
  std::unique_ptr<display_target> display;
  pipe_format dmabuf_format = PIPE_FORMAT_NONE;
};

inline lanepipe_resource& lanepipe_resource_of(pipe_resource* resource) {
  return *static_cast<lanepipe_resource*>(resource);
}

// The part of a buffer that a binding names, cut to the buffer's size. Empty without a buffer or its memory.
std::span<uint8_t> lanepipe_buffer_range(pipe_resource* buffer, uint32_t offset = 0, uint32_t size = UINT32_MAX);

void lanepipe_install_resource_operations(pipe_screen& screen);
// Resources in memory that is imported, exported or bound afterwards.
void lanepipe_install_sharing_operations(pipe_screen& screen);

}  // namespace brelind
