/*
 * Creates and destroys contexts, fills in their table of operations, and runs draws through the
 * draw module. A draw maps its vertex and index memory, hands over the bound resources if vertex
 * code is compiled, then runs and flushes the module, whose primitives go to the context's sink.
 * Pixels can stay in the colour and depth tile caches after that, until flush_rendering writes
 * them out; flushes, barriers, compute launches and reads of a rendered texture depend on it.
 */
#include "drivers/spanpipe/context.h"

#include <algorithm>
#include <memory>
#include <new>

#include "drivers/spanpipe/compiled_stage_resources.h"
#include "drivers/spanpipe/resource.h"
#include "pipe/auxiliary/draw_forms.h"
#include "pipe/draw/decompose.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/stage.h"
#include "pipe/draw/state.h"

namespace brelind {
namespace {

// Every fence is this one, since all work is done by the time that a flush returns.
constinit fence_handle signalled_fence;

void map_vertex_input(spanpipe_context& context, const pipe_draw_info& info) {
  draw_module_state& draw = *context.draw_module;
  for (unsigned slot = 0; const pipe_vertex_buffer& buffer : *context.vertex_buffers) {
    // Asks for as much as there can be from the start of the buffer; the size that comes back is
    // the limit given to the draw module. User memory comes with no known size, so it is mapped as
    // unbounded instead.
    const auto bytes =
        spanpipe_buffer_range(buffer.is_user_buffer ? nullptr : buffer.buffer.resource.get(), 0, UINT32_MAX);
    if (buffer.is_user_buffer)
      draw_set_vertex_buffer_mapping(draw, slot++, buffer.buffer.user, DRAW_UNBOUNDED_SIZE);
    else
      draw_set_vertex_buffer_mapping(draw, slot++, bytes.data(), bytes.size());
  }
  // A draw without indices clears the index buffer, so that one from an earlier draw is not left
  // in place.
  if (!info.index_size) return draw_set_index_buffer(draw, nullptr, 0, 0);
  if (info.has_user_indices) return draw_set_index_buffer(draw, info.index.user, info.index_size, DRAW_UNBOUNDED_SIZE);
  const auto indices = spanpipe_buffer_range(info.index.resource.get(), 0, UINT32_MAX);
  draw_set_index_buffer(draw, indices.data(), info.index_size, indices.size());
}

void draw_vbo(pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
              const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
  spanpipe_context& context = spanpipe_context_of(pipe);
  const spanpipe_shader* vertex_shader = context.stages[VORL_SHADER_VERTEX].shader;
  if (!vertex_shader || !context.queries.condition_allows_rendering()) return;
  // Parameters that lie in a buffer are left to the readback helper. An indirect record without a
  // buffer carries on to draw_run_vbo.
  if (indirect && indirect->buffer) return util_draw_indirect_readback(context, info, drawid_offset, *indirect);

  draw_module_state& draw = *context.draw_module;
  map_vertex_input(context, info);
  // Lives until the function returns, so its destructor unmaps and releases the resources only
  // after draw_flush below has finished with them.
  spanpipe_compiled_stage_resources compiled_resources;
  for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_GEOMETRY}) {
    context.stages[stage].samplers.revalidate();
    if (context.compiles_vertex_code) compiled_resources.hand_over(context, stage);
  }
  draw_collect_pipeline_statistics(draw, context.queries.running_count > 0);
  draw_collect_primitives_generated(draw, context.queries.running_count > 0);
  draw_prepare_shader_outputs(draw);
  context.drawn_class = reduced_prim(draw.output_prim(info.mode));

  const spanpipe_shader* geometry_shader = context.stages[VORL_SHADER_GEOMETRY].shader;
  // A geometry shader without tokens has no code to run and serves just for its stream output. The
  // vertex shader takes that over for this draw, and gives it back after the flush, since later
  // draws may use the same vertex shader without it.
  const bool borrows_capture = geometry_shader && geometry_shader->tokens.empty();
  if (borrows_capture) draw_vs_attach_stream_output(*vertex_shader->draw_vertex, geometry_shader->stream_output);
  // The draw call has no result to return, so a failure is kept in a flag until take_out_of_memory
  // asks for it.
  if (!draw_run_vbo(draw, info, drawid_offset, indirect, draws, 0))
    context.ran_out_of_memory.store(true, std::memory_order_relaxed);
  draw_flush(draw);
  if (borrows_capture) draw_vs_detach_stream_output(*vertex_shader->draw_vertex);
}

void install_operations(pipe_context& pipe) {
  spanpipe_install_state_operations(pipe);
  spanpipe_install_shader_operations(pipe);
  spanpipe_install_query_operations(pipe);
  spanpipe_install_resource_operations(pipe);
  spanpipe_install_surface_operations(pipe);
  // The unique_ptr is made just to delete the context, which runs the destructor below.
  pipe.destroy = [](pipe_context* pipe) { std::unique_ptr<spanpipe_context>(&spanpipe_context_of(pipe)).reset(); };
  pipe.draw_vbo = draw_vbo;
  pipe.launch_grid = spanpipe_launch_grid;
  pipe.take_out_of_memory = [](pipe_context* pipe) {
    // Reading also clears the flag, so each failure is reported once.
    return spanpipe_context_of(pipe).ran_out_of_memory.exchange(false, std::memory_order_relaxed);
  };
  pipe.set_debug_callback = util_default_set_debug_callback;
  pipe.flush = [](pipe_context* pipe, fence_handle** fence, uint32_t) {
    spanpipe_context_of(pipe).flush_rendering();
    // The fence is a static object that all contexts share, so callers must not free it.
    if (fence) *fence = &signalled_fence;
  };
  pipe.texture_barrier = [](pipe_context* pipe, uint32_t) { spanpipe_context_of(pipe).flush_rendering(); };
  pipe.memory_barrier = [](pipe_context* pipe, uint32_t flags) {
    // A barrier for nothing but updates flushes nothing; any other flag, alone or beside it, does.
    if (flags & ~PIPE_BARRIER_UPDATE) spanpipe_context_of(pipe).flush_rendering();
  };
  pipe.flush_resource = [](pipe_context*, pipe_resource*) {};
}

// Gives false if the draw module or its last stage cannot be made; the caller then destroys the
// context, with or without a draw module.
bool set_up_draw_module(spanpipe_context& context) {
  context.compiles_vertex_code = static_cast<spanpipe_screen*>(context.screen)->use_llvm;
  context.draw_module = draw_context_create(context, context.compiles_vertex_code);
  if (!context.draw_module) return false;
  draw_module_state& draw = *context.draw_module;
  for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_GEOMETRY}) {
    // The draw module gets addresses inside the context, so the context must not move while the
    // module lives.
    draw_set_exec_sampler(draw, stage, &context.stages[stage].samplers);
    draw_set_exec_image(draw, stage, &context.stages[stage].images);
    draw_set_exec_buffer(draw, stage, &context.stages[stage].buffers);
  }
  // The sink is both where the last stage sends its vertices and the module's render backend.
  draw_set_final_stage(draw, draw_vbuf_stage_create(draw, context.sink));
  draw_set_render_backend(draw, &context.sink);
  draw_set_wide_point_sprites(draw, true);
  // Where points and lines are clipped as the squares and rectangles they cover, setup clips them to the viewport.
  draw_set_driver_clipping(draw, {.bypass_clip_points_lines = true});

  // The blitter takes the shader operations before these stages put their own in front.
  context.blitter.emplace(context);
  context.blitter->precompile_shaders();
  draw_install_aaline_stage(draw);
  draw_install_aapoint_stage(draw);
  return draw_pstip_stage_install(draw);
}

}  // namespace

// The order must follow the values of gl_shader_stage, because the array is indexed by them.
spanpipe_context::spanpipe_context()
    : stages{spanpipe_stage(VORL_SHADER_VERTEX),    spanpipe_stage(VORL_SHADER_TESS_CTRL),
             spanpipe_stage(VORL_SHADER_TESS_EVAL), spanpipe_stage(VORL_SHADER_GEOMETRY),
             spanpipe_stage(VORL_SHADER_FRAGMENT),  spanpipe_stage(VORL_SHADER_COMPUTE)} {}

spanpipe_context::~spanpipe_context() {
  // Undoes the count made in spanpipe_context_create, which sets the screen before anything there
  // can fail.
  screen->num_contexts.fetch_sub(1, std::memory_order_relaxed);
  // A context whose set-up failed may have no draw module, and flush_rendering uses it unchecked.
  if (draw_module) flush_rendering();
  blitter.reset();
  // Its stages delete their shaders through the context, which must still find it.
  if (draw_module) draw_context_destroy(draw_module.get());
  (void)draw_module.release();
}

void spanpipe_context::flush_rendering() {
  // Goes first, because primitives still queued in the draw module may yet draw into the tiles.
  // Flushing the caches before it would leave those pixels behind.
  draw_flush(*draw_module);
  for (spanpipe_tile_cache& tiles : color_tiles) tiles.flush();
  depth_tiles.flush();
}

// Looks at the tile caches alone, not at primitives still queued; draw_vbo ends with a flush of
// the draw module, so its own are already in the tiles.
bool spanpipe_context::has_cached_rendering_to(const pipe_resource& resource) const {
  const auto holds = [&](const spanpipe_tile_cache& tiles) { return tiles.holds_rendering_to(resource); };
  return holds(depth_tiles) || std::ranges::any_of(color_tiles, holds);
}

// Running out of memory at any step gives null. The unique_ptr has destroyed the unfinished
// context, and so lowered the count again, before the handler runs.
pipe_context* spanpipe_context_create(pipe_screen* screen, void* priv, uint32_t) try {
  auto context = std::make_unique<spanpipe_context>();
  context->screen = screen;
  context->priv = priv;
  screen->num_contexts.fetch_add(1, std::memory_order_relaxed);
  // The operations must be in place before the draw module is set up, as the blitter and the line
  // and point stages take them from the context.
  install_operations(*context);
  // Both uploaders are the same object, which the context itself owns.
  context->stream_uploader = context->const_uploader = &context->uploader.emplace(*context);
  return set_up_draw_module(*context) ? context.release() : nullptr;
} catch (const std::bad_alloc&) {
  return nullptr;
}

}  // namespace brelind
