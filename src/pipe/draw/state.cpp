/*
 * Copies what a driver supplies into the draw_module_state and, for generated code, into its
 * binding tables. Where waiting primitives depend on the old value, a setter flushes first and
 * stores afterwards, mostly through change_state; those whose value feeds derived state finish
 * with update_derived_state. Vertex, index and constant mappings are merely recorded, without a
 * flush. Setters for generated code alone go through jit_bindings and do nothing when it yields
 * null.
 */
#include "pipe/draw/state.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "pipe/draw/jit/state.h"
#include "pipe/draw/module_state.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// The flush has to come first, so that primitives still queued are drawn with the old value. The
// identity type leaves T to be deduced from the field alone, so a value such as a size_t count
// converts to the field's type.
template <typename T>
void change_state(draw_module_state& draw, T& field, const std::type_identity_t<T>& value) {
  draw.flush_for_state_change();
  field = value;
}

// Null data gives an empty span whatever size comes with it, so later bounds checks need only look
// at the span.
std::span<const std::byte> mapped_bytes(const void* data, uint32_t size) {
  return {static_cast<const std::byte*>(data), data ? size : 0};
}

// Null where there is no generated code to read the binding.
draw_jit_bindings* jit_bindings(draw_module_state& draw, gl_shader_stage stage) {
  // The cast turns a negative stage into a huge number, so one comparison rejects both ends of the
  // range.
  return draw.jit && unsigned(stage) < DRAW_SHADER_STAGES ? &draw.jit->bindings[stage] : nullptr;
}

// The comparison is exact: all three scales must equal 1 and all three translations 0.
bool is_identity(const pipe_viewport_state& viewport) {
  return std::ranges::count(viewport.scale, 1.0f) == 3 && std::ranges::count(viewport.translate, 0.0f) == 3;
}

}  // namespace

void draw_set_driver_clipping(draw_module_state& draw, const draw_driver_clipping& clipping) {
  change_state(draw, draw.driver_clipping, clipping);
  draw.update_derived_state();
}

void draw_set_wide_point_threshold(draw_module_state& draw, float size) {
  change_state(draw, draw.pipeline.wide_point_threshold, size);
}

void draw_set_wide_line_threshold(draw_module_state& draw, float width) {
  // Rounded as the wide-line stage rounds the width of plain lines: 1.4 becomes 1, and 1.5 becomes
  // 2.
  change_state(draw, draw.pipeline.wide_line_threshold, std::round(width));
}

void draw_set_wide_point_sprites(draw_module_state& draw, bool enable) {
  change_state(draw, draw.pipeline.wide_point_sprites, enable);
}

void draw_set_point_sprites(draw_module_state& draw, bool enable) {
  change_state(draw, draw.pipeline.point_sprite, enable);
}

void draw_set_line_stipple(draw_module_state& draw, bool enable) {
  change_state(draw, draw.pipeline.line_stipple, enable);
}

void draw_set_render_backend(draw_module_state& draw, draw_render_backend* backend) {
  change_state(draw, draw.render, backend);
}

// Queued primitives still pass through the old stage, whose ownership then goes to the caller.
draw_stage_ptr draw_set_final_stage(draw_module_state& draw, draw_stage_ptr stage) {
  draw.flush_for_state_change();
  return std::exchange(draw.pipeline.stages[DRAW_STAGE_FINAL], std::move(stage));
}

void draw_set_constant_buffer_stride(draw_module_state& draw, unsigned bytes) {
  if (!draw.jit || draw.jit->constant_buffer_stride == bytes) return;
  draw.jit->constant_buffer_stride = bytes;
  // The constants already bound were handed over with the old stride, so they are bound again from
  // the spans kept in draw.constants.
  for (unsigned stage = 0; stage < DRAW_SHADER_STAGES; ++stage)
    for (unsigned slot = 0; slot < BRELVM_MAX_CONST_BUFFERS; ++slot)
      draw.jit->bindings[stage].set_constants(slot, draw.constants[stage][slot], bytes);
}

void draw_set_disk_cache_callbacks(draw_module_state& draw, const draw_disk_cache& cache) {
  if (draw.jit) draw.jit->disk_cache = cache;
}

void draw_set_exec_sampler(draw_module_state& draw, gl_shader_stage stage, tgsi_sampler_interface* sampler) {
  if (unsigned(stage) < DRAW_SHADER_STAGES) draw.interpreters[stage].sampler = sampler;
}

void draw_set_exec_image(draw_module_state& draw, gl_shader_stage stage, tgsi_image_interface* image) {
  if (unsigned(stage) < DRAW_SHADER_STAGES) draw.interpreters[stage].image = image;
}

void draw_set_exec_buffer(draw_module_state& draw, gl_shader_stage stage, tgsi_buffer_interface* buffer) {
  if (unsigned(stage) < DRAW_SHADER_STAGES) draw.interpreters[stage].buffer = buffer;
}

void draw_bind_rasterizer_state(draw_module_state& draw, const pipe_rasterizer_state* rasterizer,
                                rasterizer_handle handle) {
  if (draw.suspend_flushing) return;
  // The flush runs while the old state and the old handle are both still in place, so a stage that
  // binds the handle again during it gets the matching one.
  change_state(draw, draw.rasterizer, rasterizer);
  draw.rast_handle = handle;
  draw.update_derived_state();
}

void draw_set_clip_state(draw_module_state& draw, const pipe_clip_state& clip) {
  draw.flush();
  // The user's planes follow the six of the view volume, so ucp[0] lands in planes[6].
  for (unsigned i = 0; i < PIPE_MAX_CLIP_PLANES; ++i) draw.planes[DRAW_PLANE_USER0 + i] = std::to_array(clip.ucp[i]);
}

void draw_set_viewport_states(draw_module_state& draw, unsigned start, std::span<const pipe_viewport_state> viewports) {
  draw.flush();
  std::ranges::copy(viewports, draw.viewports + start);
  // Only viewport 0 decides whether the transform is the identity. Most updates leave that answer
  // as it was and end here; otherwise the flag flips and the state derived from it is worked out
  // again.
  if (is_identity(draw.viewports[0]) == draw.identity_viewport) return;
  change_state(draw, draw.identity_viewport, !draw.identity_viewport);
  draw.update_derived_state();
}

void draw_set_zs_format(draw_module_state& draw, pipe_format format) {
  const format_description& description = pixel_format_description(format);
  draw.flush();
  // has_depth is tested first, so the channel is looked up only for formats with depth; swizzle[0]
  // names the channel that holds it.
  draw.floating_point_depth =
      description.has_depth() && description.channel[description.swizzle[0]].type == FORMAT_TYPE_FLOAT;
  draw.mrd = format_min_resolvable_depth(description);
}

void draw_set_view_mask(draw_module_state& draw, uint8_t mask) { draw.view_mask = mask; }

void draw_set_tess_state(draw_module_state& draw, const float outer[4], const float inner[2]) {
  std::copy_n(outer, std::size(draw.default_outer_level), draw.default_outer_level);
  std::copy_n(inner, std::size(draw.default_inner_level), draw.default_inner_level);
}

void draw_collect_pipeline_statistics(draw_module_state& draw, bool enable) { draw.collect_statistics = enable; }

void draw_collect_primitives_generated(draw_module_state& draw, bool enable) { draw.collect_primgen = enable; }

std::span<const std::byte> draw_vertex_input::bytes_of(const pipe_vertex_element& element) const {
  const unsigned slot = element.vertex_buffer_index;
  if (slot >= (*buffers).size()) return {};
  // The mapping covers the whole buffer, so both offsets count from its start; the sum is taken in
  // size_t because two 32-bit offsets could wrap. With offsets 64 and 12, a mapping of 100 bytes
  // leaves 24, and one of 60 gives an empty span.
  const size_t offset = size_t{(*buffers)[slot].buffer_offset} + element.src_offset;
  return offset < mappings[slot].size() ? mappings[slot].subspan(offset) : std::span<const std::byte>();
}

void draw_set_vertex_elements(draw_module_state& draw, std::span<const pipe_vertex_element> elements) {
  // Binding equal elements again costs no flush. Otherwise change_state flushes before the copy
  // below overwrites the elements that queued work may still use.
  if (std::ranges::equal(elements, draw.input.elements())) return;
  change_state(draw, draw.input.element_count, elements.size());
  std::ranges::copy(elements, draw.input.element_storage);
}

void draw_set_vertex_buffers(draw_module_state& draw, std::span<const pipe_vertex_buffer> buffers) {
  draw.input.buffers.assign(buffers);
}

void draw_set_vertex_buffer_mapping(draw_module_state& draw, unsigned slot, const void* data, uint32_t size) {
  draw.input.mappings[slot] = mapped_bytes(data, size);
}

void draw_set_index_buffer(draw_module_state& draw, const void* data, unsigned index_size, uint32_t size) {
  draw.input.indices = data;
  draw.input.index_size = index_size;
  // The shift divides by the index size, which must be a power of two: 7 bytes of 2-byte indices
  // hold 3 whole ones. Size 0 is caught first, as its 32 trailing zeros would make the shift
  // undefined.
  draw.input.index_count = data && index_size ? size >> std::countr_zero(index_size) : 0;
}

stream_output_target* draw_create_stream_output(pipe_context* pipe, pipe_resource* buffer, uint32_t offset,
                                                uint32_t size) {
  // Taking the smaller value keeps the subtraction from wrapping. In a buffer of 1000 bytes,
  // offset 800 leaves room for 200, so a size of 400 is cut to 200; offset 1200 leaves 0.
  const uint32_t room = buffer->width0 - std::min(offset, buffer->width0);
  return new draw_so_target{
      {.buffer = ref(buffer), .context = pipe, .buffer_offset = offset, .buffer_size = std::min(size, room)}};
}

void draw_destroy_stream_output(pipe_context*, stream_output_target* target) {
  // The cast restores the type that draw_create_stream_output allocated, so the delete matches the
  // new. A null target is harmless.
  std::unique_ptr<draw_so_target>(static_cast<draw_so_target*>(target)).reset();
}

void draw_bind_stream_outputs(draw_module_state& draw, std::span<stream_output_target* const> targets,
                              std::span<const uint32_t> offsets) {
  draw_so_target* bound[PIPE_MAX_SO_BUFFERS];
  for (size_t i = 0; i < targets.size(); ++i) {
    bound[i] = static_cast<draw_so_target*>(targets[i]);
    // An appending target keeps its internal_offset and goes on writing where it stopped.
    // `offsets` needs an entry for every target that is not null.
    if (bound[i] && offsets[i] != PIPE_STREAM_OUTPUT_APPEND) bound[i]->internal_offset = offsets[i];
  }
  draw_set_stream_output_targets(draw, {bound, targets.size()});
}

void draw_set_stream_output_targets(draw_module_state& draw, std::span<draw_so_target* const> targets) {
  // The copy returns the position behind the last target, and the slots from there on are set to
  // null, so a shorter list unbinds the rest.
  std::fill(std::ranges::copy(targets, draw.so_targets).out, std::end(draw.so_targets), nullptr);
}

void draw_set_constant_buffer_mapping(draw_module_state& draw, gl_shader_stage stage, unsigned slot, const void* data,
                                      uint32_t size) {
  if (unsigned(stage) >= DRAW_SHADER_STAGES) return;
  // The span is kept for every slot, even those generated code cannot reach, and lets
  // draw_set_constant_buffer_stride bind the constants again later.
  draw.constants[stage][slot] = mapped_bytes(data, size);
  if (draw.jit && slot < BRELVM_MAX_CONST_BUFFERS)
    draw.jit->bindings[stage].set_constants(slot, draw.constants[stage][slot], draw.jit->constant_buffer_stride);
}

void draw_set_shader_buffer_mapping(draw_module_state& draw, gl_shader_stage stage, unsigned slot, const void* data,
                                    uint32_t size) {
  if (draw_jit_bindings* bindings = jit_bindings(draw, stage)) bindings->set_storage(slot, mapped_bytes(data, size));
}

void draw_bind_sampler_states(draw_module_state& draw, gl_shader_stage stage,
                              std::span<const pipe_sampler_state* const> samplers) {
  draw_jit_bindings* bindings = jit_bindings(draw, stage);
  // The flush depends on what set_samplers returns, so it is called first; views and images below
  // follow the same order.
  if (bindings && bindings->set_samplers(samplers)) draw.flush_for_state_change();
}

void draw_set_sampler_views(draw_module_state& draw, gl_shader_stage stage, std::span<pipe_sampler_view* const> views) {
  draw_jit_bindings* bindings = jit_bindings(draw, stage);
  if (bindings && bindings->set_views(views)) draw.flush_for_state_change();
}

void draw_set_shader_images(draw_module_state& draw, gl_shader_stage stage, std::span<const pipe_image_view> images) {
  draw_jit_bindings* bindings = jit_bindings(draw, stage);
  if (bindings && bindings->set_images(images)) draw.flush_for_state_change();
}

void draw_set_texture_mapping(draw_module_state& draw, gl_shader_stage stage, unsigned unit,
                              const brelvm_jit_texture& texture) {
  if (draw_jit_bindings* bindings = jit_bindings(draw, stage)) bindings->resources.textures[unit] = texture;
}

void draw_set_image_mapping(draw_module_state& draw, gl_shader_stage stage, unsigned unit,
                            const brelvm_jit_image& image) {
  if (draw_jit_bindings* bindings = jit_bindings(draw, stage)) bindings->resources.images[unit] = image;
}

}  // namespace brelind
