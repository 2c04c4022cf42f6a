/*
 * Turns what is bound to a vertex or geometry stage into plain records of addresses, sizes and
 * strides, and gives them to the draw module before a draw. As hand_over walks the units, three
 * lists collect the textures, mapped display targets and images that it meets. They grow over the
 * stages of one draw until release undoes the mappings and drops the references. Units that are
 * empty or have no memory get a block of zeros as their base, so that generated code has an
 * address to read from.
 */
#include "drivers/spanpipe/compiled_stage_resources.h"

#include <algorithm>
#include <functional>

#include "drivers/spanpipe/resource.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/draw/state.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned stand_in_size = 8, max_texel_bytes = 32;
// Stands in for missing memory: one row of the widest texels, which strides of zero repeat.
alignas(16) constexpr std::byte zeros[stand_in_size * max_texel_bytes] = {};

// The number of leading slots up to the last one that holds something.
template <typename Slots, typename Holds>
size_t bound_count(const Slots& slots, Holds holds) {
  // Holes are counted: for the slots A, empty, B, empty the scan from the end stops at B and gives
  // 3, so callers must cope with empty slots below the count. With nothing bound it gives 0.
  size_t count = std::size(slots);
  while (count && !std::invoke(holds, slots[count - 1])) --count;
  return count;
}

template <typename Record>
Record buffer_texels(pipe_resource* buffer, const pipe_buffer_range& range, pipe_format format) {
  const std::span<std::byte> bytes = spanpipe_buffer_range(buffer, range.offset, range.size);
  // The division drops a partial texel at the end: 50 bytes of a 16-byte format give 3 texels. A
  // range shorter than one texel gives a width of 0, with the zeros as its base.
  const uint32_t texels = bytes.size() / format_block_bytes(format);
  return {.base = texels ? bytes.data() : zeros, .width = texels, .height = 1, .depth = 1};
}

brelvm_jit_image image_record(const pipe_image_view& view) {
  if (!view.resource) return {.base = zeros};
  if (view.resource->target == PIPE_BUFFER)
    return buffer_texels<brelvm_jit_image>(view.resource.get(), view.u.buf, view.format);
  const spanpipe_resource& texture = spanpipe_resource_of(view.resource.get());
  const unsigned level = view.u.tex.level, first_layer = view.u.tex.first_layer;
  // A level past the last one gives an empty record here, whereas texture_record clamps to the
  // nearest level.
  if (!texture.data || level > texture.last_level) return {.base = zeros};
  const pipe_box size = util_level_box(texture, level);
  // Layers past the end of the level are cut off: layers 2 to 9 of a level that has 6 give an end
  // of 6 and a depth of 4.
  const unsigned end_layer = std::min(view.u.tex.last_layer + 1u, unsigned(size.depth));
  // This must come before the unsigned subtraction below, which would wrap if the first layer lay
  // past the end.
  if (first_layer >= end_layer) return {.base = zeros};
  const spanpipe_resource::level_layout& layout = texture.levels[level];
  return {.base = texture.data.get() + texture.offset_of(level, 0, 0, first_layer),
          .width = uint32_t(size.width),
          .height = uint16_t(size.height),
          .depth = uint16_t(end_layer - first_layer),
          .num_samples = 1,
          .row_stride = layout.stride,
          .img_stride = layout.image_stride};
}

}  // namespace

brelvm_jit_texture spanpipe_compiled_stage_resources::texture_record(spanpipe_context& context,
                                                                     const pipe_sampler_view* view) {
  if (!view || !view->texture) return {.base = zeros, .width = stand_in_size, .height = stand_in_size, .depth = 1};
  pipe_resource* resource = view->texture.get();
  if (resource->target == PIPE_BUFFER) return buffer_texels<brelvm_jit_texture>(resource, view->u.buf, view->format);

  spanpipe_resource& texture = spanpipe_resource_of(resource);
  // Pixels may still sit in the tile caches, so they are written out before the texture's memory
  // is read. A texture with none there is spared the flush.
  if (context.has_cached_rendering_to(texture)) context.flush_rendering();
  const std::byte* base = texture.data.get();
  if (display_target* target = texture.target_on_display.get()) {
    base = static_cast<const std::byte*>(target->map(PIPE_MAP_READ));
    if (base) mapped_targets_.push_back(target);
  }
  if (!base) return {.base = zeros, .width = stand_in_size, .height = stand_in_size, .depth = 1};
  // The record has a bare address, so this reference keeps the texture's memory alive until
  // release.
  textures_.emplace_back(resource);

  const auto& range = view->u.tex;
  const bool is_volume = view->target == PIPE_TEXTURE_3D;
  const unsigned layers = std::max<unsigned>(texture.array_size, 1);
  // Clamping the last layer first and the first layer to it keeps the depth at 1 or more: layers 4
  // to 9 of an array of 6 become 4 to 5, a depth of 2. A volume ignores the layer range and shows
  // its full depth.
  const unsigned last_layer = std::min<unsigned>(range.last_layer, layers - 1);
  const unsigned first_layer = is_volume ? 0 : std::min<unsigned>(range.first_layer, last_layer);
  // A display target holds one image.
  const unsigned last_level = texture.target_on_display ? 0 : std::min<unsigned>(range.last_level, texture.last_level);
  brelvm_jit_texture record = {.base = base,
                               .width = texture.width0,
                               .height = uint16_t(texture.height0),
                               .depth = uint16_t(is_volume ? texture.depth0 : last_layer - first_layer + 1)};
  record.last_level = last_level;
  // With the first level no higher than the last, the loop below fills at least one level.
  record.first_level = std::min<unsigned>(range.first_level, last_level);
  for (unsigned level = record.first_level; level <= record.last_level; ++level) {
    const spanpipe_resource::level_layout& layout = texture.levels[level];
    record.row_stride[level] = layout.stride;
    record.img_stride[level] = layout.image_stride;
    // The first layer is part of the offset, so the shader counts layers from 0: a first layer of
    // 2 with an image stride of 4096 adds 8192.
    record.mip_offsets[level] = uint32_t(layout.offset + size_t{first_layer} * layout.image_stride);
  }
  return record;
}

void spanpipe_compiled_stage_resources::hand_over(spanpipe_context& context, gl_shader_stage which) {
  draw_module_state& draw = *context.draw_module;
  spanpipe_stage& stage = context.stages[which];

  const auto& states = stage.samplers.states;
  draw_bind_sampler_states(draw, which, {states.data(), bound_count(states, std::identity())});

  std::array<pipe_sampler_view*, PIPE_MAX_SHADER_SAMPLER_VIEWS> views;
  std::ranges::transform(stage.samplers.views, views.begin(), &ref<pipe_sampler_view>::get);
  const size_t view_count = bound_count(views, std::identity());
  draw_set_sampler_views(draw, which, {views.data(), view_count});
  for (unsigned unit = 0; unit < view_count; ++unit)
    draw_set_texture_mapping(draw, which, unit, texture_record(context, views[unit]));

  const std::span<const pipe_image_view> images = stage.images.bound();
  const size_t image_count = bound_count(images, &pipe_image_view::resource);
  draw_set_shader_images(draw, which, images.first(image_count));
  for (unsigned unit = 0; unit < image_count; ++unit) {
    draw_set_image_mapping(draw, which, unit, image_record(images[unit]));
    if (images[unit].resource) images_.emplace_back(images[unit].resource);
  }

  // Unlike the units above, all slots are set, so that no mapping from an earlier draw stays in
  // one that is now empty.
  for (unsigned slot = 0; slot < PIPE_MAX_SHADER_BUFFERS; ++slot) {
    const std::span<std::byte> bytes = stage.buffers.buffer_lookup(slot);
    draw_set_shader_buffer_mapping(draw, which, slot, bytes.data(), bytes.size());
  }
}

void spanpipe_compiled_stage_resources::release() {
  // The targets are bare pointers that belong to the textures, so they are unmapped before the
  // references go. Clearing the lists makes a second call, such as the destructor's, do nothing.
  for (display_target* target : mapped_targets_) target->unmap();
  mapped_targets_.clear();
  textures_.clear();
  // The code may have stored to them, which texture caches must notice.
  for (const ref<pipe_resource>& image : images_) ++spanpipe_resource_of(image.get()).version;
  images_.clear();
}

}  // namespace brelind
