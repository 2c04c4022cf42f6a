// One draw, up to where the draw module takes over. That runs on the calling thread, so whatever it reads or writes
// must first be free of the scenes.

#include "drivers/lanepipe/codegen/resource_records.h"
#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/state/derived.h"
#include "pipe/auxiliary/draw_forms.h"

namespace brelind {
namespace {

std::span<uint8_t> claim_buffer(lanepipe_context_state& context, pipe_resource* buffer, lp_access access) {
  if (buffer) context.scenes.synchronise(lanepipe_resource_of(buffer), access);
  return lanepipe_buffer_range(buffer);
}

void map_vertex_input(lanepipe_context_state& context, const pipe_draw_info& info) {
  draw_module_state& draw = *context.draw_module;
  const auto locate = [&](bool is_user, const auto& source) -> std::pair<const void*, uint32_t> {
    if (is_user) return {source.user, DRAW_UNBOUNDED_SIZE};
    const std::span<uint8_t> bytes = claim_buffer(context, source.resource.get(), lp_access::read);
    return {bytes.data(), bytes.size()};
  };
  for (unsigned slot = 0; const pipe_vertex_buffer& buffer : *context.vertex_buffers) {
    const auto [data, size] = locate(buffer.is_user_buffer, buffer.buffer);
    draw_set_vertex_buffer_mapping(draw, slot++, data, size);
  }
  if (!info.index_size) return draw_set_index_buffer(draw, nullptr, 0, 0);
  const auto [data, size] = locate(info.has_user_indices, info.index);
  draw_set_index_buffer(draw, data, info.index_size, size);
}

void map_stream_outputs(lanepipe_context_state& context) {
  for (stream_output_target* target : *context.stream_outputs)
    if (target)
      static_cast<draw_so_target*>(target)->mapping =
          claim_buffer(context, target->buffer.get(), lp_access::write).data();
}

void map_buffers(lanepipe_context_state& context, gl_shader_stage which, const lp_stage& stage) {
  draw_module_state& draw = *context.draw_module;
  // The slots that have fallen out of use are mapped once more, as empty.
  const auto slots_to_map = [](size_t& mapped, size_t bound) { return std::max(std::exchange(mapped, bound), bound); };
  if (has_any(stage.changed, lp_table::constants))
    for (unsigned slot = slots_to_map(context.draw_mappings[which].constants, stage.constants.size()); slot--;) {
      const std::span<const uint8_t> bytes = stage.constants[slot].bytes();
      draw_set_constant_buffer_mapping(draw, which, slot, bytes.data(), bytes.size());
    }
  if (has_any(stage.changed, lp_table::ssbos))
    for (unsigned slot = slots_to_map(context.draw_mappings[which].ssbos, stage.ssbos.size()); slot--;) {
      const auto [buffer, offset, size] = stage.ssbos[slot];
      const std::span<uint8_t> bytes = lanepipe_buffer_range(buffer.get(), offset, size);
      draw_set_shader_buffer_mapping(draw, which, slot, bytes.data(), bytes.size());
    }
}

void map_textures(draw_module_state& draw, gl_shader_stage which, const lp_stage& stage) {
  if (has_any(stage.changed, lp_table::samplers)) draw_bind_sampler_states(draw, which, stage.samplers);
  if (has_any(stage.changed, lp_table::views)) {
    draw_set_sampler_views(draw, which, stage.views);
    for (unsigned unit = 0; const pipe_sampler_view* view : stage.views)
      draw_set_texture_mapping(draw, which, unit++, lp_jit_texture_from_view(view));
  }
  if (has_any(stage.changed, lp_table::images)) {
    draw_set_shader_images(draw, which, stage.images);
    for (unsigned unit = 0; const pipe_image_view& image : stage.images)
      draw_set_image_mapping(draw, which, unit++, lp_jit_image_from_pipe(image));
  }
}

void map_stage(lanepipe_context_state& context, gl_shader_stage which) {
  lp_stage& stage = context.stages[which];
  stage.for_each_resource(lp_table::all, [&](lanepipe_resource& resource, lp_access access) {
    context.scenes.synchronise(resource, access);
  });
  if (!stage.changed) return;
  map_buffers(context, which, stage);
  map_textures(*context.draw_module, which, stage);
  stage.changed = lp_table::none;
}

// Whether a shader of the draw module reads through handles, whose resources earlier scenes may still be writing.
bool reads_through_handles(const lanepipe_context_state& context) {
  const auto& shaders = context.vertex_shaders_with_handles;
  if (shaders.empty()) return false;
  const auto code = [](const auto* stage) { return stage ? static_cast<const void*>(stage->code) : nullptr; };
  return shaders.contains(context.vs) || shaders.contains(code(context.tcs)) || shaders.contains(code(context.tes)) ||
         shaders.contains(code(context.gs));
}

bool is_empty(const pipe_draw_info& info, std::span<const pipe_draw_start_count_bias> draws) {
  return info.instance_count == 0 || std::ranges::none_of(draws, &pipe_draw_start_count_bias::count);
}

}  // namespace

void lanepipe_draw_vbo(pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
                       const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) try {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  if (!context.vs || !context.rasterizer || (!indirect && is_empty(info, draws)) ||
      !lanepipe_check_render_cond(context))
    return;
  if (indirect && indirect->buffer) return util_draw_indirect_readback(context, info, drawid_offset, *indirect);

  context.notice_moved_storage();
  map_vertex_input(context, info);
  map_stream_outputs(context);
  map_stage(context, VORL_SHADER_VERTEX);
  if (context.tcs) map_stage(context, VORL_SHADER_TESS_CTRL);
  if (context.tes) map_stage(context, VORL_SHADER_TESS_EVAL);
  if (context.gs) map_stage(context, VORL_SHADER_GEOMETRY);
  if (reads_through_handles(context)) context.scenes.wait_for_submitted();
  context.fragment_store.check_copied_buffers();

  draw_module_state& draw = *context.draw_module;
  draw_collect_pipeline_statistics(draw, context.queries.counts_statistics());
  draw_collect_primitives_generated(draw, context.queries.counts_generated_primitives());
  if (has_any(context.dirty, lp_dirty::rasterizer | lp_dirty::fragment_shader | lp_dirty::vertex_outputs))
    draw_prepare_shader_outputs(draw);
  // Before the draw module makes the code of its shaders, so that the builders make that of a new fragment variant
  // meanwhile. The draw module's own stages for smooth lines and points and for polygon stipples bind fragment
  // shaders of theirs while it runs, so with those the state is left to the run, which would drop this variant.
  if (const pipe_rasterizer_state& rasterizer = context.rasterizer->for_draw;
      !rasterizer.line_smooth && !rasterizer.point_smooth && !rasterizer.poly_stipple_enable)
    lp_update_derived_state(context);

  const bool borrows_capture = context.gs && !context.gs->code;
  if (borrows_capture) draw_vs_attach_stream_output(*context.vs, context.gs->stream_output);
  if (!draw_run_vbo(draw, info, drawid_offset, indirect, draws, context.patch_vertices))
    context.ran_out_of_memory = true;
  draw_flush(draw);
  if (borrows_capture) draw_vs_detach_stream_output(*context.vs);
} catch (const std::bad_alloc&) {
  // Dropped, as the draw module drops what it has no memory for; a threaded context's driver thread would not know
  // to report it.
  lanepipe_context_of(pipe).ran_out_of_memory = true;
}

}  // namespace brelind
