/*
 * Holds tiles of one mapped surface in slots, colours unpacked to RGBA and depth or stencil in the
 * surface's own format. `load` writes a slot's old tile back before it reads the new one, and
 * `flush` writes back all slots, carries out the remaining clears and drops the mapping. A clear
 * only marks the tiles in `awaits_clear_`; each is filled when it is loaded or at the flush. A
 * slot with an address holds pixels that are owed to the surface, and so needs the mapping to be
 * there still.
 */
#include "drivers/spanpipe/raster/tile_cache.h"

#include <algorithm>
#include <new>

#include "pipe/auxiliary/blit/cpu_copy.h"
#include "util/format/queries.h"
#include "util/format/rect.h"
#include "util/numeric/bits.h"

namespace brelind {

// The spare is not written until it is needed, so it costs address space rather than memory.
spanpipe_tile_cache::spanpipe_tile_cache() : spare_(std::make_unique_for_overwrite<tile>()) {}

void spanpipe_tile_cache::set_surface(pipe_context& pipe, const pipe_surface* surface) {
  if (surface == surface_) return;
  // Comes before the members change, since writing back uses the old surface and its tile counts.
  flush();
  pipe_ = &pipe;
  surface_ = surface;
  if (!surface) return;
  columns_ = div_round_up<unsigned>(surface->width, tile_size);
  rows_ = div_round_up<unsigned>(surface->height, tile_size);
  layers_ = surface->u.tex.last_layer - surface->u.tex.first_layer + 1;
  awaits_clear_.assign(columns_ * rows_ * layers_, false);
}

// The context orders its own accesses by flushing, so the mapping waits for nothing.
bool spanpipe_tile_cache::map_surface() {
  // A failed mapping is kept too, so it is not tried again until a flush.
  if (!mapping_)
    mapping_.emplace(*pipe_, *surface_->texture, surface_->u.tex.level, PIPE_MAP_READ_WRITE | PIPE_MAP_UNSYNCHRONIZED,
                     box_3d(0, 0, surface_->u.tex.first_layer, surface_->width, surface_->height, layers_));
  return bool(*mapping_);
}

spanpipe_tile_cache::placement spanpipe_tile_cache::place(unsigned address) const {
  // Addresses run along a row of tiles, then down the rows, then through the layers. With 3
  // columns and 2 rows, address 10 is column 1, row 1 of layer 1.
  const unsigned x = address % columns_ * tile_size, y = address / columns_ % rows_ * tile_size;
  return {mapping_->data(y, address / (columns_ * rows_)) + format_stride(surface_->format, x),
          std::min(tile_size, surface_->width - x), std::min(tile_size, surface_->height - y)};
}

void spanpipe_tile_cache::apply_pending_clear(unsigned address) {
  if (!awaits_clear_[address]) return;
  awaits_clear_[address] = false;
  const placement where = place(address);
  util_rect_fill(where.first_pixel, mapping_->transfer().stride, where.width, where.height, &clear_value_,
                 format_block_bytes(surface_->format));
}

// A slot whose block is taken keeps no address, so its tile is written back first. Slots keep their blocks once they
// have them, so after the spare has gone some slot always has one to give.
std::unique_ptr<spanpipe_tile_cache::tile> spanpipe_tile_cache::new_tile() try {
  return std::make_unique<tile>();
} catch (const std::bad_alloc&) {
  if (spare_) return std::move(spare_);
  const auto holder = std::ranges::find_if(slots_, [](const slot& entry) { return bool(entry.pixels); });
  if (holder == slots_.end()) throw;
  write_back(*holder);
  return std::move(holder->pixels);
}

spanpipe_tile_cache::tile& spanpipe_tile_cache::load(slot& entry, unsigned address) {
  if (!entry.pixels) entry.pixels = new_tile();
  // The caller still gets a block to draw in, but the slot has no address, so those pixels are not
  // written back.
  if (!map_surface()) return *entry.pixels;
  write_back(entry);
  // Must precede the read below, which would otherwise fetch the pixels from before the clear.
  apply_pending_clear(address);
  entry.address = address;

  const pipe_format format = surface_->format;
  const auto [pixels, width, height] = place(address);
  const size_t stride = mapping_->transfer().stride;
  if (format_is_depth_or_stencil(format))
    util_copy_image_box(format, width, height, 1, entry.pixels->packed, format_stride(format, tile_size), 0, pixels,
                        stride, 0);
  else
    format_unpack_rect_rgba(format, entry.pixels->color, sizeof tile::color[0], pixels, stride, width, height);
  return *entry.pixels;
}

void spanpipe_tile_cache::write_back(slot& entry) {
  if (entry.address == no_address) return;
  const pipe_format format = surface_->format;
  const auto [pixels, width, height] = place(std::exchange(entry.address, no_address));
  const size_t stride = mapping_->transfer().stride;
  if (format_is_depth_or_stencil(format))
    util_copy_image_box(format, width, height, 1, pixels, stride, 0, entry.pixels->packed,
                        format_stride(format, tile_size), 0);
  else
    format_pack_rect_rgba(format, pixels, stride, entry.pixels->color, sizeof tile::color[0], width, height);
}

void spanpipe_tile_cache::clear(const packed_texel& value) {
  // Mapped even though nothing is filled yet, because `flush` returns at once without a mapping
  // and would leave the clear pending.
  if (!surface_ || !map_surface()) return;
  clear_value_ = value;
  awaits_clear_.assign(awaits_clear_.size(), true);
  for (slot& entry : slots_) entry.address = no_address;
}

void spanpipe_tile_cache::flush() {
  if (!mapping_) return;
  for (slot& entry : slots_) write_back(entry);
  // Reaches the tiles that were not loaded since the clear; loaded ones have lost their mark, so
  // what was just written back stays.
  for (unsigned address = 0; address < awaits_clear_.size(); ++address) apply_pending_clear(address);
  mapping_.reset();
}

}  // namespace brelind
