/*
 * Reduces sampler, texture and image state to the static keys that generated code is specialized
 * on. The fill functions start from an empty key and record only what changes the code, so states
 * that differ elsewhere share a key. The defer functions then make keys coarser, moving swizzle,
 * decoder or layout into the record that is read at run time. defer_texel_decoding() has to run
 * before defer_texel_layout(), which goes by the flag it sets.
 */
#include "pipe/brelvm/sample/keys.h"

#include <bit>

#include "pipe/brelvm/format/decoder.h"
#include "pipe/brelvm/sample/filter.h"
#include "pipe/brelvm/sample/layout.h"

#include "pipe/interface/flags.h"
#include "pipe/interface/limits.h"
#include "pipe/interface/lod_switch_over.h"
#include "pipe/interface/resource.h"
#include "pipe/interface/state.h"
#include "util/format/description.h"

namespace brelind {
namespace {

void describe_resource(static_texture_key& key, const pipe_resource& resource) {
  key.res_format = resource.format;
  key.res_target = resource.target;
  // A power of two has one bit set: 256 passes and 300, with four, does not. An extent of 0 passes
  // too.
  key.pot_width = std::popcount(resource.width0) <= 1;
  key.pot_height = std::popcount(resource.height0) <= 1;
  key.pot_depth = std::popcount(resource.depth0) <= 1;
  key.tiled = resource.flags & PIPE_RESOURCE_FLAG_SPARSE;
  // Stored for tiled resources only; elsewhere the count would split keys for no gain.
  if (key.tiled) key.tiled_samples = resource.nr_samples;
}

// Formats that generated code decodes in a few operations a lane, and that programs sample by the billion texels (sky
// and radiance maps, render targets of half floats): a call of the host decoder costs each texel many times that.
bool decodes_cheaply_in_code(pipe_format format) {
  if (format == PIPE_FORMAT_R9G9B9E5_FLOAT || format == PIPE_FORMAT_R11G11B10_FLOAT) return true;
  const format_description& description = pixel_format_description(format);
  constexpr unsigned half_bits = 16;
  // The channels of an array format are alike, so the size of the first real one holds for the
  // rest. Only the size is tested, so 16-bit channels that are not floats pass as well.
  return description.layout == FORMAT_LAYOUT_PLAIN && description.is_array && description.is_color() &&
         description.colorspace == FORMAT_COLORSPACE_RGB && description.first_real().size == half_bits;
}

}  // namespace

void fill_static_sampler_key(static_sampler_key& key, const pipe_sampler_state* sampler) {
  key = {};
  if (!sampler) return;
  key.wrap_s = sampler->wrap_s;
  key.wrap_t = sampler->wrap_t;
  key.wrap_r = sampler->wrap_r;
  key.min_img_filter = sampler->min_img_filter;
  key.mag_img_filter = sampler->mag_img_filter;
  key.min_mip_filter = sampler->min_mip_filter;
  key.reduction_mode = sampler->reduction_mode;
  // A limit of 0 or 1 means no anisotropic filtering, and both give the same key.
  key.aniso = sampler->max_anisotropy > 1 ? sampler->max_anisotropy : 0;
  key.compare_mode = sampler->compare_mode;
  // Without comparison the function has no effect and stays at its default, so that it does not
  // split keys.
  if (key.compare_mode) key.compare_func = sampler->compare_func;
  key.normalized_coords = !sampler->unnormalized_coords;
  key.seamless_cube_map = sampler->seamless_cube_map;
  key.max_lod_pos = sampler->max_lod > 0;
  key.lod_bias_non_zero = sampler->lod_bias != 0;
  key.half_level_switch_over = pipe_lod_switch_over(*sampler) == pipe_half_level_switch_over;

  // Here the level of detail picks neither a level nor a filter, so the flags for limiting it stay
  // unset.
  if (key.min_mip_filter == PIPE_TEX_MIPFILTER_NONE && key.min_img_filter == key.mag_img_filter) return;
  // Equal limits fix the level of detail, and no clamp is needed. Otherwise a clamp is recorded
  // only if it can matter: a minimum of 0 or less, or a maximum at or past the last possible
  // level, changes nothing.
  key.min_max_lod_equal = sampler->min_lod == sampler->max_lod;
  key.apply_min_lod = !key.min_max_lod_equal && sampler->min_lod > 0;
  key.apply_max_lod = !key.min_max_lod_equal && sampler->max_lod < PIPE_MAX_TEXTURE_LEVELS - 1;
}

void fill_static_texture_key(static_texture_key& key, const pipe_sampler_view* view) {
  key = {};
  if (!view || !view->texture) return;
  describe_resource(key, *view->texture);
  key.format = view->format;
  key.swizzle = {view->swizzle_r, view->swizzle_g, view->swizzle_b, view->swizzle_a};
  key.target = view->target;
  // A buffer view does not use the `tex` member of the union, so the target has to be tested
  // first.
  key.level_zero_only = view->target == PIPE_BUFFER || view->u.tex.last_level == 0;
}

void defer_view_swizzle(static_texture_key& key) {
  bool moves_channels = false;
  for (unsigned c = 0; c < key.swizzle.size(); ++c)
    moves_channels |= key.swizzle[c] <= FORMAT_SWIZZLE_W && key.swizzle[c] != c;
  if (key.format != PIPE_FORMAT_NONE && key.target != PIPE_BUFFER && moves_channels) key.swizzle = swizzle_from_record;
}

void defer_texel_decoding(static_sampler_unit& unit) {
  static_texture_key& key = unit.texture;
  const pipe_format stand_in = brelvm_decoder_stand_in(key.format);
  // A view that reinterprets its resource, a buffer or a tiled resource keeps its own decoding in
  // the key.
  if (!stand_in || key.res_format != key.format || key.target == PIPE_BUFFER || key.tiled) return;
  if (decodes_cheaply_in_code(key.format)) return;
  const static_sampler_key& sampler = unit.sampler;
  // The byte filter reads its formats faster than a decoder gives them.
  if (brelvm_byte_filter_fits(sampler, key)) return;
  const pipe_tex_wrap wraps[] = {sampler.wrap_s, sampler.wrap_t, sampler.wrap_r};
  // Only the axes that the target has are tested; a border mode on an unused one does not prevent
  // deferral.
  for (unsigned axis = 0; axis < target_dimensions(key.target); ++axis)
    if (wrap_mode_uses_border_color(wraps[axis], sampler.min_img_filter, sampler.mag_img_filter)) return;
  // Both formats change together, so that the key still reads as a view in the resource's own
  // format. Formats that map to the same replacement now share generated code.
  key.format = key.res_format = stand_in;
  key.decode_from_record = true;
}

void defer_texel_layout(static_sampler_unit& unit) {
  static_texture_key& key = unit.texture;
  if (unit.sampler.compare_mode) return;
  // The format here is already the one that defer_texel_decoding() put in, and it is mapped once
  // more.
  if (key.decode_from_record) {
    key.format = key.res_format = brelvm_decoder_layout_stand_in(key.format);
    key.layout_from_record = true;
    return;
  }
  // What defer_texel_decoding() leaves to the byte filter, which reads the bytes that the decoder gives.
  const pipe_format bytes = brelvm_decoder_byte_stand_in(key.format);
  if (!bytes || key.res_format != key.format || key.target == PIPE_BUFFER || key.tiled ||
      !brelvm_byte_filter_fits(unit.sampler, key))
    return;
  // Comes after the test of the byte filter, which has to judge the format that the texture really
  // has.
  key.format = key.res_format = bytes;
  key.decode_from_record = key.layout_from_record = true;
}

void fill_static_image_key(static_texture_key& key, const pipe_image_view* view) {
  key = {};
  if (!view || !view->resource) return;
  describe_resource(key, *view->resource);
  key.format = view->format;
  key.swizzle = identity_swizzle;
  // A single layer of a tiled 3D image is addressed as a 2D image; an image that is not tiled
  // keeps the target of its resource.
  const bool is_slice = key.tiled && key.res_target == PIPE_TEXTURE_3D && view->u.tex.single_layer_view;
  key.target = is_slice ? PIPE_TEXTURE_2D : key.res_target;
  key.level_zero_only = key.target == PIPE_BUFFER || view->u.tex.level == 0;
}

bool wrap_mode_uses_border_color(pipe_tex_wrap wrap, pipe_tex_filter min_filter, pipe_tex_filter mag_filter) {
  // These modes clamp the coordinate to the edge itself. The nearest texel there is still inside,
  // but a linear pair straddles the edge: with 4 texels, 1.0 lands at 4 - 0.5 = 3.5, between texel
  // 3 and the border. One linear filter is enough, since the choice between the two is made at run
  // time.
  if (wrap == PIPE_TEX_WRAP_CLAMP || wrap == PIPE_TEX_WRAP_MIRROR_CLAMP)
    return min_filter == PIPE_TEX_FILTER_LINEAR || mag_filter == PIPE_TEX_FILTER_LINEAR;
  return wrap == PIPE_TEX_WRAP_CLAMP_TO_BORDER || wrap == PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER;
}

}  // namespace brelind
