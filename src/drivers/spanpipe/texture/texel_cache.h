// Textures are read through unpacked copies of 32 by 32 texels.
#pragma once

#include <array>

#include "drivers/spanpipe/float4.h"
#include "pipe/interface/context.h"

namespace brelind {

class spanpipe_tex_tile_cache {
 public:
  // The caller keeps the view alive until it sets another.
  void set_view(const pipe_sampler_view& view);
  // Drops the tiles if the texture has been written since they were read.
  void revalidate();

  // The coordinates lie inside the level; `layer` and `level` count from the start of the resource.
  float4 get(unsigned x, unsigned y, unsigned layer, unsigned level) {
    const tile_address address = {uint16_t(x / tile_size), uint16_t(y / tile_size), uint16_t(layer), uint16_t(level)};
    tile& entry = tiles_[(address.x + 9 * address.y + layer + 7 * level) % tiles_.size()];
    if (entry.address != address) load(entry, address);
    return entry.texels[y % tile_size][x % tile_size];
  }

 private:
  static constexpr unsigned tile_size = 32;

  struct tile_address {
    uint16_t x, y, layer, level = UINT16_MAX;
    bool operator==(const tile_address&) const = default;
  };

  struct tile {
    tile_address address{};
    float4 texels[tile_size][tile_size];
  };

  void load(tile& entry, tile_address address);
  void invalidate();

  const pipe_sampler_view* view_ = nullptr;
  uint32_t version_ = 0;
  std::array<tile, 16> tiles_;
};

}  // namespace brelind
