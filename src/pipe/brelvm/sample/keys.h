// Everything about a sampler, texture or image that shapes the generated code; the rest is read at run time.
// Keys go into variant keys and are hashed and compared as bytes, so they have no unnamed bits.
#pragma once

#include <type_traits>

#include "pipe/brelvm/core/jit_records.h"
#include "pipe/interface/enums.h"

namespace brelind {

struct pipe_image_view;
struct pipe_sampler_state;
struct pipe_sampler_view;

struct static_sampler_key {
  pipe_tex_wrap wrap_s : 4, wrap_t : 4, wrap_r : 4;
  pipe_tex_filter min_img_filter : 2, mag_img_filter : 2;
  pipe_tex_mipfilter min_mip_filter;
  pipe_tex_reduction_mode reduction_mode;
  pipe_compare_func compare_func;  // zero without compare_mode
  uint8_t aniso;                   // the maximum anisotropy, or 0 for none
  bool compare_mode : 1;
  bool normalized_coords : 1;
  bool seamless_cube_map : 1;
  bool min_max_lod_equal : 1;
  bool lod_bias_non_zero : 1;
  bool max_lod_pos : 1;
  bool apply_min_lod : 1;
  bool apply_max_lod : 1;
  bool half_level_switch_over : 1;  // magnified up to a level of detail of pipe_half_level_switch_over, not 0
  uint8_t unused : 7;

  bool operator==(const static_sampler_key&) const = default;
};

// With PIPE_FORMAT_NONE, nothing is bound and every result is zero.
struct static_texture_key {
  pipe_format format, res_format;  // of the view, and of the resource under it
  swizzle4 swizzle;
  pipe_texture_target target, res_target;
  uint8_t tiled_samples;
  bool pot_width : 1, pot_height : 1, pot_depth : 1;
  bool level_zero_only : 1;
  bool tiled : 1;  // sparse, and so stored in tiles of 64 KiB
  // The formats are those that stand in for the view's (brelvm_decoder_stand_in), whose texels are decoded through
  // the format that the texture's record holds.
  bool decode_from_record : 1;
  // With decode_from_record: the blocks, and the size of texels, are those of the record's format too. The format is
  // then the one that stands for every format whose texels decode to the same type (brelvm_decoder_layout_stand_in),
  // or for every format that the byte filter reads (brelvm_decoder_byte_stand_in).
  bool layout_from_record : 1;
  uint8_t unused : 1;

  bool operator==(const static_texture_key&) const = default;
};

struct static_sampler_unit {
  static_sampler_key sampler;
  static_texture_key texture;

  bool operator==(const static_sampler_unit&) const = default;
};

static_assert(std::has_unique_object_representations_v<static_sampler_unit> && sizeof(static_sampler_unit) == 20);

// In place of a view's swizzle: the texture's record holds it, so that views that differ only in their swizzles share
// code, at the cost of a choice among the channels for each component of each lookup.
inline constexpr swizzle4 swizzle_from_record = {FORMAT_SWIZZLE_NONE, FORMAT_SWIZZLE_NONE, FORMAT_SWIZZLE_NONE,
                                                 FORMAT_SWIZZLE_NONE};

// A view's swizzle as brelvm_jit_texture::swizzle holds it.
constexpr uint16_t pack_record_swizzle(const swizzle4& swizzle) {
  static_assert(FORMAT_SWIZZLE_NONE < 1u << BRELVM_SWIZZLE_BITS);
  uint16_t packed = 0;
  for (unsigned c = 0; c < swizzle.size(); ++c) packed |= swizzle[c] << BRELVM_SWIZZLE_BITS * c;
  return packed;
}

// Null, or a view without a resource, gives a key of zeros.
void fill_static_sampler_key(static_sampler_key& key, const pipe_sampler_state* sampler);
void fill_static_texture_key(static_texture_key& key, const pipe_sampler_view* view);
void fill_static_image_key(static_texture_key& key, const pipe_image_view* view);
// Leaves the swizzle of a bound texture view to its record if it moves channels. One that only puts constants in
// place of components stays in the key: base formats give those (an RGB texture reads 1 for alpha), and they cost
// nothing in the code.
void defer_view_swizzle(static_texture_key& key);

// Leaves the decoding of a bound texture view's texels to the format in its record, where the view's format has a
// stand-in, the byte filter cannot read it with the unit's sampler and nothing reads the border colour, whose clamping
// depends on the format. The packed and shared-exponent floats and the formats of 16-bit channels keep their code,
// which decodes them much faster than the host does.
void defer_texel_decoding(static_sampler_unit& unit);

// Leaves the layout of the texels of a view whose decoding is left to its record to the record as well, so that one
// code reads every format whose texels decode to the same type, at the cost of finding the blocks on the host; and so
// for a view that the byte filter reads, whose texels then come from the decoder as bytes for all such formats. Not for
// a unit that texels are fetched from by integer coordinates, which read the format's constant components outside
// the level, nor for one that compares with a depth reference, which is clamped as the format requires.
void defer_texel_layout(static_sampler_unit& unit);

bool wrap_mode_uses_border_color(pipe_tex_wrap wrap, pipe_tex_filter min_filter, pipe_tex_filter mag_filter);

}  // namespace brelind
