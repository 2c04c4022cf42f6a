// Rendering goes to copies of 64 by 64 pixels of a surface, which are written back when evicted or flushed.
// A clear only flags the tiles; each is filled when it is next needed. Where memory for a tile runs out, a spare
// block made with the cache stands in, and then the block of another slot.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "drivers/spanpipe/float4.h"
#include "pipe/auxiliary/blit/cpu_clear.h"
#include "pipe/auxiliary/mapping.h"

namespace brelind {

class spanpipe_tile_cache {
 public:
  static constexpr unsigned tile_size = 64;
  static constexpr unsigned slot_count = 50;  // tiles held at once; a tile's address picks its slot

  // Colours are unpacked; depth and stencil keep the format's bits, with rows of tile_size texels.
  union tile {
    float4 color[tile_size][tile_size];
    std::byte packed[sizeof color];
  };

  spanpipe_tile_cache();

  // Flushes the old surface. The caller keeps the new one alive, which may be null.
  void set_surface(pipe_context& pipe, const pipe_surface* surface);

  // The tile that holds a pixel.
  tile& get(unsigned x, unsigned y, unsigned layer) {
    const unsigned address = (layer * rows_ + y / tile_size) * columns_ + x / tile_size;
    slot& entry = slots_[address % slots_.size()];
    return entry.address == address ? *entry.pixels : load(entry, address);
  }

  void clear(const packed_texel& value);
  void flush();

  // Whether the surface's memory lags behind what has been rendered.
  bool holds_rendering_to(const pipe_resource& resource) const { return mapping_ && surface_->texture == &resource; }

 private:
  static constexpr unsigned no_address = ~0u;

  struct slot {
    unsigned address = no_address;
    std::unique_ptr<tile> pixels;
  };

  // Where a tile lies in the surface.
  struct placement {
    std::byte* first_pixel;
    unsigned width, height;
  };

  bool map_surface();
  std::unique_ptr<tile> new_tile();
  placement place(unsigned address) const;
  tile& load(slot& entry, unsigned address);
  void apply_pending_clear(unsigned address);
  void write_back(slot& entry);

  pipe_context* pipe_ = nullptr;
  const pipe_surface* surface_ = nullptr;
  unsigned columns_ = 0, rows_ = 0, layers_ = 0;
  std::optional<scoped_mapping> mapping_;  // From the first access until the next flush.

  std::array<slot, slot_count> slots_;
  std::unique_ptr<tile> spare_;     // until a tile cannot be allocated
  std::vector<bool> awaits_clear_;  // By address.
  packed_texel clear_value_{};
};

}  // namespace brelind
