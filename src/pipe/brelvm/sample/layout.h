// Where the texels of one mip level or image lie, and how integer coordinates become addresses.
#pragma once

#include "pipe/brelvm/core/resources.h"
#include "pipe/brelvm/format/fetch.h"
#include "pipe/brelvm/sample/keys.h"

namespace brelind {

inline constexpr unsigned LAYER_AXIS = 2;

// How many coordinates are filtered and wrapped.
constexpr unsigned target_dimensions(pipe_texture_target target) {
  if (target == PIPE_BUFFER || target == PIPE_TEXTURE_1D || target == PIPE_TEXTURE_1D_ARRAY) return 1;
  return target == PIPE_TEXTURE_3D ? 3 : 2;
}
// Whether the third coordinate is a layer or a face.
constexpr bool target_is_layered(pipe_texture_target target) {
  return pipe_target_is_cube(target) || target == PIPE_TEXTURE_1D_ARRAY || target == PIPE_TEXTURE_2D_ARRAY;
}

// x, y, and z or the layer, as integer vectors. One that the target lacks does not exist.
using texel_coords = std::array<jit_value, 3>;

// A number for each lane that is the same within each run of `run` lanes, which saves loads when it is an index.
struct mip_level {
  jit_value number;
  unsigned run;
};

// The extents of a texture or image record at a level, in texels of the view: depth is minified, layers are not.
// They are scalars unless the level is a vector.
template <typename Record>
texel_coords level_extents(const static_texture_key& key, pipe_texture_target target, const jit_ptr<Record>& record,
                           const jit_value& level);

// The scalar range of levels of a view.
struct level_range {
  jit_value first, last;

  level_range(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture);
};

class texel_layout {
 public:
  texel_layout(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture, const mip_level& level);
  texel_layout(const static_texture_key& key, pipe_texture_target target, const jit_ptr<brelvm_jit_image>& image);

  const format_description& format() const { return pixel_format_description(key_.format); }
  const jit_value& extent(unsigned axis) const { return extents_[axis]; }

  // Where any coordinate lies outside the level; negative ones do.
  jit_value outside(const texel_coords& at) const;
  // The coordinates must lie inside, except where `outside` holds: there the address is that of some texel.
  brelvm_texel_address address(const texel_coords& at, const jit_value& outside = {},
                               const jit_value& sample_offset = {}) const;
  // Whether the tile of each address is backed by memory; only for tiled resources.
  jit_value resident(const brelvm_texel_address& address) const;

 private:
  jit_value tiled_offset(const texel_coords& blocks) const;
  // For keys that leave the layout to the record.
  brelvm_texel_address address_in_image(const texel_coords& at, const jit_value& outside,
                                        const jit_value& sample_offset) const;

  static_texture_key key_;
  pipe_texture_target target_;
  texel_coords extents_;
  jit_value base_, row_stride_, image_stride_;
  jit_value level_offset_;  // exists unless it is part of base_
  jit_value residency_, residency_offset_;
};

// The texels of a view at `at`, decoded in place or, where the key leaves that to the record, by the decoder of the
// format that the record holds.
jit_vec4 brelvm_read_texels(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture,
                            const brelvm_texel_address& at);

}  // namespace brelind
