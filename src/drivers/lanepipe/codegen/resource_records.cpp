/*
 * Each function reads one kind of bound state and returns by value the record that generated code
 * uses. Textures, images and constant buffers without memory behind them point at a shared block
 * of zeros instead. Layer and level ranges are settled here against what the resource has: a
 * texture view's are clamped, while an image view that misses its resource gets an empty record.
 * Levels and layers become byte offsets in one helper, which serves textures and images alike.
 */
#include "drivers/lanepipe/codegen/resource_records.h"

#include <algorithm>

#include "drivers/lanepipe/debug.h"
#include "drivers/lanepipe/resource/resource.h"
#include "pipe/brelvm/sample/keys.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned stand_in_size = 8, max_texel_bytes = 32, word_bytes = 4;
// Stands in for missing memory: one row of the widest texels, which strides of zero repeat.
alignas(16) constexpr uint8_t zeros[stand_in_size * max_texel_bytes] = {};

template <typename Record>
Record buffer_texels(pipe_resource* buffer, const pipe_buffer_range& range, pipe_format format) {
  // The division drops a partial texel at the end: 100 bytes of 16-byte texels give a width of 6.
  // A range too short for one texel gives width 0 and the zeros as its base.
  const std::span<uint8_t> bytes = lanepipe_buffer_range(buffer, range.offset, range.size);
  const uint32_t texels = bytes.size() / format_block_bytes(format);
  return {.base = texels ? bytes.data() : zeros, .width = texels, .height = 1, .depth = 1};
}

// In bytes from the start of the texture's data. Sparse textures work out their own placement; the
// others step by the level's image stride.
uint64_t layer_offset(const lanepipe_resource& texture, unsigned level, unsigned layer) {
  if (texture.is_sparse()) return texture.sparse_texel_offset(level, 0, 0, layer);
  return texture.mip_offsets[level] + layer * texture.img_stride[level];
}

brelvm_jit_texture texels_of_view(const pipe_sampler_view* view) {
  // LP_PERF_TEXMEM sends every view here, bound or not. The strides left out are zero, so all
  // eight rows read the same 256 bytes.
  if (!view || !view->texture || !lanepipe_resource_of(view->texture.get()).data || lp_perf(LP_PERF_TEXMEM))
    return {.base = zeros, .width = stand_in_size, .height = stand_in_size, .depth = 1};
  const lanepipe_resource& texture = lanepipe_resource_of(view->texture.get());
  if (!texture.is_texture()) return buffer_texels<brelvm_jit_texture>(view->texture.get(), view->u.buf, view->format);

  const auto& range = view->u.tex;
  const bool is_volume = view->target == PIPE_TEXTURE_3D;
  // The last layer is clamped first and the first layer to it, so the depth is at least 1. Layers
  // 2 to 9 of an array of 6 become 2 to 5, a depth of 4. A volume ignores the view's layers and
  // takes its full depth.
  const unsigned last_layer = std::min<unsigned>(range.last_layer, std::max(texture.array_size, texture.depth0) - 1);
  const unsigned first_layer = is_volume ? 0 : std::min<unsigned>(range.first_layer, last_layer);
  brelvm_jit_texture record = {.base = texture.data,
                               .width = texture.width0,
                               .height = texture.height0,
                               .depth = uint16_t(is_volume ? texture.depth0 : last_layer - first_layer + 1)};
  // The same order as for layers keeps first_level <= last_level, so the loop below fills at least
  // one level. Entries outside the range stay zero.
  record.last_level = std::min<unsigned>(range.last_level, texture.last_level);
  record.first_level = std::min<unsigned>(range.first_level, record.last_level);
  for (unsigned level = record.first_level; level <= record.last_level; ++level) {
    record.row_stride[level] = texture.row_stride[level];
    record.img_stride[level] = texture.img_stride[level];
    // The first layer is folded into the offset, so layer 0 of the record is the first layer of
    // the view, while the base stays the start of the texture.
    record.mip_offsets[level] = layer_offset(texture, level, first_layer);
  }
  brelvm_jit_texture_set_samples(record, texture.nr_samples, uint32_t(texture.sample_stride));
  if (texture.is_sparse()) record.residency = texture.residency.data();
  return record;
}

}  // namespace

brelvm_jit_texture lp_jit_texture_from_view(const pipe_sampler_view* view) {
  brelvm_jit_texture record = texels_of_view(view);
  const swizzle4 swizzle =
      view ? swizzle4{view->swizzle_r, view->swizzle_g, view->swizzle_b, view->swizzle_a} : identity_swizzle;
  record.swizzle = pack_record_swizzle(swizzle);
  record.format = view ? view->format : PIPE_FORMAT_NONE;
  return record;
}

brelvm_jit_sampler lp_jit_sampler_from_pipe(const pipe_sampler_state& sampler) {
  brelvm_jit_sampler record = {sampler.min_lod, sampler.max_lod, sampler.lod_bias};
  std::ranges::copy(sampler.border_color.f, record.border_color);
  return record;
}

brelvm_jit_image lp_jit_image_from_pipe(const pipe_image_view& view) {
  if (!view.resource || !lanepipe_resource_of(view.resource.get()).data) return {.base = zeros};
  const lanepipe_resource& texture = lanepipe_resource_of(view.resource.get());
  if (!texture.is_texture()) return buffer_texels<brelvm_jit_image>(view.resource.get(), view.u.buf, view.format);

  const unsigned level = view.u.tex.level, first_layer = view.u.tex.first_layer;
  // A volume loses layers with each level and an array does not: depth 16 at level 2 leaves 4
  // layers.
  const unsigned layers = std::max<unsigned>(texture.array_size, minify(texture.depth0, level));
  const unsigned end_layer = std::min(view.u.tex.last_layer + 1u, layers);
  // Has to come before the strides and offsets are indexed by level. An end layer past the
  // resource was cut above, but a first layer past it leaves nothing to show.
  if (level > texture.last_level || first_layer >= end_layer) return {.base = zeros};
  const uint64_t offset = layer_offset(texture, level, first_layer);
  // Unlike a texture's, this base is already moved to the level and first layer. base_offset holds
  // the distance moved, since the residency data still begins at the start of the texture.
  return {.base = texture.data + offset,
          .width = minify(texture.width0, level),
          .height = uint16_t(minify(texture.height0, level)),
          .depth = uint16_t(end_layer - first_layer),
          .num_samples = uint8_t(texture.sample_count()),
          .sample_stride = uint32_t(texture.sample_stride),
          .row_stride = texture.row_stride[level],
          .img_stride = uint32_t(texture.img_stride[level]),
          .residency = texture.residency.data(),
          .base_offset = uint32_t(offset)};
}

brelvm_jit_buffer lp_jit_buffer_from_pipe(const pipe_shader_buffer& buffer) {
  const std::span<uint8_t> bytes = lanepipe_buffer_range(buffer.buffer.get(), buffer.buffer_offset, buffer.buffer_size);
  return {bytes.data(), uint32_t(bytes.size())};
}

brelvm_jit_buffer lp_jit_buffer_from_pipe_const(const pipe_constant_buffer& buffer) {
  std::span<const uint8_t> bytes = lanepipe_buffer_range(buffer.buffer.get(), buffer.buffer_offset, buffer.buffer_size);
  // User memory counts only when no buffer object is bound.
  if (!buffer.buffer && buffer.user_buffer)
    bytes = {static_cast<const uint8_t*>(buffer.user_buffer) + buffer.buffer_offset, buffer.buffer_size};
  if (bytes.size() < word_bytes) return {zeros, 0};
  // A partial word counts as a whole one: 10 bytes give 3 words.
  return {bytes.data(), uint32_t(div_round_up(bytes.size(), word_bytes))};
}

}  // namespace brelind
