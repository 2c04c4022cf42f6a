/*
 * Emits the code that turns integer coordinates into addresses of texels in one mip level or
 * image. Building a texel_layout loads the extents, strides and offsets from the record; outside()
 * and address() then work on those values, and resident() takes what address() returned. The key's
 * choices are settled while code is generated, so the emitted code has no branches for them.
 * brelvm_read_texels finally fetches and decodes at such an address.
 */
#include "pipe/brelvm/sample/layout.h"

#include <algorithm>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/format/decoder.h"
#include "pipe/brelvm/format/gather.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// tiled_offset places tiles this far apart, and resident() shifts by the same amount to find the
// tile again, so the two must agree.
constexpr unsigned tile_size_log2 = 16;

// Adding divisor - 1 makes a partial block count as a whole one: 10 texels in blocks of 4 give 13
// / 4 = 3.
jit_value divide_rounding_up(const jit_value& value, unsigned divisor) {
  return ((value.as_uint() + (divisor - 1)) / divisor).as_int();
}

jit_value minify(const jit_value& extent, const jit_value& level) {
  if (level.is_zero()) return extent;
  // The maximum keeps small extents at 1: 5 at level 3 shifts to 0 and becomes 1.
  if (level.length() == 1 || level.state().cpu.has_avx2) return brelvm_vec_max(extent >> level, 1);
  // Without a shift by lane, multiply by the float 2^-level.
  constexpr int one = 0x3f800000, exponent_shift = 23;
  // 0x3f800000 is 1.0f, and subtracting the level from its exponent field halves it that many
  // times. Level 2 gives 0.25, so 13 becomes 3.25 and then 3, as 13 >> 2 does.
  return brelvm_vec_max(extent.to_float() * (one - (level << exponent_shift)).as_float(), 1).to_int();
}

// One element of a per-level array for each lane, or a scalar if the level is one.
jit_value element_at(const jit_ptr<uint32_t[PIPE_MAX_TEXTURE_LEVELS]>& array, const mip_level& level) {
  if (level.number.length() == 1) return array[level.number].get();
  if (level.run == 1) return brelvm_gather(jit_u32, array.address(), level.number * sizeof(uint32_t));
  // The lanes of a run share a level, so one load for its first lane serves them all: 8 lanes in
  // runs of 4 load for lanes 0 and 4. If lanes within a run differed, they would still get the
  // first lane's element.
  std::vector<jit_value> runs;
  for (unsigned lane = 0; lane < level.number.length(); lane += level.run)
    runs.push_back(array[level.number.lane(lane).as_uint()].get().broadcast(level.run));
  return brelvm_concat_vectors(runs);
}

unsigned tile_dimensions(pipe_texture_target resource_target) {
  return resource_target == PIPE_TEXTURE_CUBE_ARRAY ? 2 : target_dimensions(resource_target);
}

}  // namespace

template <typename Record>
texel_coords level_extents(const static_texture_key& key, pipe_texture_target target, const jit_ptr<Record>& record,
                           const jit_value& level) {
  const format_description &view = pixel_format_description(key.format),
                           &stored = pixel_format_description(key.res_format);
  // A view may have other blocks than its resource, as when 4x4 blocks are viewed as single
  // texels. Minifying must come before the division: a width of 10 at level 1 is 5 texels, so 2
  // blocks, while dividing first would give 3 >> 1 = 1.
  const auto extent = [&](auto member, unsigned stored_block, unsigned view_block) {
    const jit_value texels = minify(record.get(member).to(jit_i32), level);
    return stored_block == view_block ? texels : divide_rounding_up(texels, stored_block) * view_block;
  };
  texel_coords extents = {extent(&Record::width, stored.block_width, view.block_width)};
  if (target_dimensions(target) > 1) extents[1] = extent(&Record::height, stored.block_height, view.block_height);
  if (target_dimensions(target) > 2) extents[2] = extent(&Record::depth, 1, 1);
  // Layers take the third slot even for 1D arrays, whose second slot stays empty.
  if (target_is_layered(target)) extents[LAYER_AXIS] = record.get(&Record::depth).to(jit_i32);
  return extents;
}

// The template's body is in this file, so a record type used elsewhere needs its instantiation
// here.
template texel_coords level_extents(const static_texture_key&, pipe_texture_target, const jit_ptr<brelvm_jit_texture>&,
                                    const jit_value&);
template texel_coords level_extents(const static_texture_key&, pipe_texture_target, const jit_ptr<brelvm_jit_image>&,
                                    const jit_value&);

level_range::level_range(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture) {
  // With level_zero_only, constant zeros save the loads and let minify return the extents
  // unshifted.
  const jit_value zero = texture.address().state().i32(0);
  first = key.level_zero_only ? zero : texture.get(&brelvm_jit_texture::first_level).to(jit_i32);
  last = key.level_zero_only ? zero : texture.get(&brelvm_jit_texture::last_level).to(jit_i32);
}

texel_layout::texel_layout(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture,
                           const mip_level& level)
    : key_(key),
      target_(key.target),
      extents_(level_extents(key, key.target, texture, level.number)),
      base_(texture.get(&brelvm_jit_texture::base)) {
  if (key.tiled) residency_ = texture.get(&brelvm_jit_texture::residency);
  // Buffers have no strides or level offsets to load, so level_offset_ stays nonexistent.
  if (target_ == PIPE_BUFFER) return;
  // Tiled resources need no row stride, because tiled_offset finds rows from the extents in tiles.
  if (extents_[1].exists() && !key.tiled) row_stride_ = element_at(texture.at(&brelvm_jit_texture::row_stride), level);
  if (extents_[2].exists()) image_stride_ = element_at(texture.at(&brelvm_jit_texture::img_stride), level);
  // A scalar offset is the same for all lanes and can move the base itself. For tiled resources it
  // must stay in the offsets, from which resident() derives the tile.
  const jit_value offset = element_at(texture.at(&brelvm_jit_texture::mip_offsets), level);
  (offset.length() == 1 && !key.tiled ? base_ : level_offset_) += offset;
}

texel_layout::texel_layout(const static_texture_key& key, pipe_texture_target target,
                           const jit_ptr<brelvm_jit_image>& image)
    : key_(key),
      target_(target),
      extents_(level_extents(key, target, image, image.address().state().i32(0))),
      base_(image.get(&brelvm_jit_image::base)),
      row_stride_(image.get(&brelvm_jit_image::row_stride)),
      image_stride_(image.get(&brelvm_jit_image::img_stride)) {
  if (!key.tiled) return;
  residency_ = image.get(&brelvm_jit_image::residency);
  // Offsets from address() count from base_, so resident() adds this before it looks up the tile.
  residency_offset_ = image.get(&brelvm_jit_image::base_offset);
}

jit_value texel_layout::outside(const texel_coords& at) const {
  jit_value beyond;
  // As unsigned numbers, negative coordinates are huge: -1 becomes 0xffffffff, so one comparison
  // checks both ends.
  for (size_t axis = 0; axis < at.size(); ++axis)
    if (at[axis].exists() && extents_[axis].exists()) beyond |= at[axis].as_uint() >= extents_[axis];
  return beyond;
}

// Tiles lie in rows and slices like texels do, and so do the blocks within a tile.
jit_value texel_layout::tiled_offset(const texel_coords& blocks) const {
  const unsigned block_extents[] = {format().block_width, format().block_height, 1};
  jit_value tile = blocks[0].like(0), within = tile;
  // Runs from the outermost axis to x, scaling the sums so far by the size of the next axis. With
  // tiles of 128x128 blocks of 4 bytes and a level 300 blocks wide, a row has 3 tiles. Block (130,
  // 129) gives tile 1 and within 1 after y, then tile 1 * 3 + 1 = 4 and within 1 * 128 + 2 = 130,
  // so the offset is 4 * 65536 + 520 = 262664.
  for (unsigned axis = target_dimensions(target_); axis--;) {
    // The tile's shape follows the resource's target, which may differ from the view's. The
    // maximum keeps a size of 0 from becoming a divisor.
    const unsigned size =
        std::max(format_sparse_tile_size(key_.format, tile_dimensions(key_.res_target), key_.tiled_samples, axis), 1u);
    tile = tile * divide_rounding_up(extents_[axis], size * block_extents[axis]) + blocks[axis] / size;
    within = within * size + blocks[axis] % size;
  }
  return (tile << tile_size_log2) + within * format().block_bytes();
}

brelvm_texel_address texel_layout::address(const texel_coords& at, const jit_value& outside,
                                           const jit_value& sample_offset) const {
  brelvm_texel_address address{.base = base_};
  const jit_value x = at[0].as_uint(), y = extents_[1].exists() ? at[1].as_uint() : x.like(0);
  const jit_value z = extents_[2].exists() ? at[2].as_uint() : x.like(0);
  // The block size is then unknown while code is generated, so nothing below that divides by it
  // can be used.
  if (key_.layout_from_record) return address_in_image({x, y, z}, outside, sample_offset);
  const texel_coords blocks = {x / format().block_width, y / format().block_height, z};
  // Block and remainder split a column: with blocks 4 wide, x = 10 is block 2, i = 2. Remainders
  // stay within the block even for lanes outside, so they need no select.
  if (format().block_width > 1) {
    address.i = x % format().block_width;
    address.j = y % format().block_height;
  }

  // The terms that a filter's neighbours share come first, so that their sums are shared too.
  jit_value offset = level_offset_;
  if (sample_offset.exists()) offset += sample_offset;
  // The slices of a tiled 3D texture are part of tiled_offset, so adding the image stride too
  // would count z twice. Layers lie outside the tiling and still need it.
  if (extents_[2].exists() && (!key_.tiled || target_is_layered(target_))) offset += z * image_stride_;
  if (extents_[1].exists() && !key_.tiled) offset += blocks[1] * row_stride_;
  offset += key_.tiled ? tiled_offset(blocks) : blocks[0] * format().block_bytes();
  // Lanes outside read at offset 0 from the base, whatever their coordinates were.
  address.offsets = (outside.exists() ? brelvm_vec_select(outside, 0, offset) : offset).as_uint();
  return address;
}

// The decoder finds the block from the texel's column and row, which lanes outside keep inside the image too.
brelvm_texel_address texel_layout::address_in_image(const texel_coords& at, const jit_value& outside,
                                                    const jit_value& sample_offset) const {
  const auto inside = [&](const jit_value& value) {
    return (outside.exists() ? brelvm_vec_select(outside, 0, value) : value).as_uint();
  };
  const jit_value& x = at[0];
  jit_value offset = x.like(0);
  if (level_offset_.exists()) offset += level_offset_;
  if (sample_offset.exists()) offset += sample_offset;
  if (extents_[2].exists()) offset += at[2] * image_stride_;
  // Here i and j are the column and row in the whole image, not within a block, and the row is
  // left out of the offset. The decoder applies the row stride itself; without one, it gets 0.
  return {.base = base_,
          .offsets = inside(offset),
          .i = inside(x),
          .j = inside(at[1]),
          .block_row_stride = row_stride_.exists() ? row_stride_ : x.like(0)};
}

jit_value texel_layout::resident(const brelvm_texel_address& address) const {
  // The residency map holds one bit per tile in words of 32. Offset 0x250000 is tile 37, so word 1
  // at byte 4, and bit 5.
  const jit_value tile =
      (residency_offset_.exists() ? address.offsets + residency_offset_ : address.offsets) >> tile_size_log2;
  const jit_value words = brelvm_gather(jit_u32, residency_, tile / 32 * sizeof(uint32_t));
  return ((words >> tile % 32 & 1) != 0).to_mask();
}

jit_vec4 brelvm_read_texels(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture,
                            const brelvm_texel_address& at) {
  if (!key.decode_from_record) return brelvm_fetch_texels_soa(pixel_format_description(key.format), at);
  return brelvm_decode_texels(texture.get(&brelvm_jit_texture::format), key.format, at);
}

}  // namespace brelind
