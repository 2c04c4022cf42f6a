// The operations that bind resources: to the shader stages, as vertex input, as stream output and as the framebuffer.

#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/debug.h"

namespace brelind {
namespace {

// One of lp_stage's setters as an operation of the context.
template <auto Setter, lp_table Table, typename... Arguments>
void bind_to_stage(pipe_context* pipe, gl_shader_stage which, Arguments... arguments) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  const bool is_fragment = which == VORL_SHADER_FRAGMENT;
  constexpr bool shapes_code = has_any(Table, lp_table::views | lp_table::samplers | lp_table::images);
  // Views, samplers and images are part of what a fragment variant is chosen by, so changing them
  // raises a flag that leads to select_variant(). Constants and shader buffers only change the
  // tables stored in a scene, and raise none.
  context.begin_state_change(flag_if(is_fragment && shapes_code, lp_dirty::fragment_textures));
  (context.stages[which].*Setter)(static_cast<Arguments&&>(arguments)...);

  // A newly bound resource may be one that earlier primitives have yet to write, or to read, in other tiles.
  if (is_fragment && has_any(Table, lp_table::views | lp_table::ssbos | lp_table::images))
    context.stages[which].for_each_resource(Table, [&](lanepipe_resource& resource, lp_access access) {
      context.scenes.order_before_later_scenes(resource, access);
    });
}

// Small constants given by value to the fragment stage, the common change between draws, reach the scene with one copy.
void set_constant_buffer(pipe_context* pipe, gl_shader_stage which, unsigned slot, pipe_constant_buffer given) {
  constexpr auto bind =
      bind_to_stage<&lp_stage::set_constant_buffer, lp_table::constants, unsigned, pipe_constant_buffer>;
  // Other stages, real buffers and unbinding, where both pointers are null, take the general path.
  if (which != VORL_SHADER_FRAGMENT || given.buffer || !given.user_buffer)
    return bind(pipe, which, slot, std::move(given));
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  // No flag is needed, as the values of constants affect neither the choice of variant nor the
  // vertex layout.
  context.begin_state_change(lp_dirty::none);
  const std::span bytes(static_cast<const uint8_t*>(given.user_buffer) + given.buffer_offset, given.buffer_size);
  // This fails when the fragment store has nothing in the open scene, or when the range is empty
  // or too large to copy. Nothing has been bound then, so the general path can still take the
  // untouched argument.
  if (!context.fragment_store.bind_constants_in_scene(slot, bytes)) bind(pipe, which, slot, std::move(given));
}

void set_framebuffer(pipe_context* pipe, const pipe_framebuffer_state& given) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  pipe_framebuffer_state state = given;
  // Dropped before the comparison below, so that binding the same framebuffer again is still
  // recognised as no change when depth is disabled for debugging.
  if (lp_perf(LP_PERF_NO_DEPTH)) state.zsbuf = nullptr;
  if (context.framebuffer == state) return;
  context.begin_state_change(lp_dirty::framebuffer);
  // The primitives binned so far belong to the old framebuffer, so their scene is flushed before
  // the new one is recorded.
  context.scenes.flush();
  context.framebuffer = state;
  draw_set_zs_format(*context.draw_module, state.zsbuf ? state.zsbuf->format : PIPE_FORMAT_NONE);
  draw_set_view_mask(*context.draw_module, state.view_mask);
}

// Nothing in the derived state depends on the vertex buffers, so no dirty flag is raised. They are
// handed to the draw module and also recorded in the context.
void set_vertex_buffers(pipe_context* pipe, std::span<const pipe_vertex_buffer> buffers) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  draw_set_vertex_buffers(*context.draw_module, buffers);
  context.vertex_buffers.assign(buffers);
}

void set_stream_outputs(pipe_context* pipe, std::span<stream_output_target* const> targets,
                        std::span<const uint32_t> offsets, vorl_prim prim) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  draw_bind_stream_outputs(*context.draw_module, targets, offsets);
  // The sink looks at this record to tell whether any target is bound when it counts stream
  // output.
  context.stream_outputs.assign(targets, prim);
}

}  // namespace

void lanepipe_install_binding_operations(pipe_context& pipe) {
  pipe.set_constant_buffer = set_constant_buffer;
  pipe.set_shader_buffers = bind_to_stage<&lp_stage::set_shader_buffers, lp_table::ssbos>;
  pipe.set_sampler_views = bind_to_stage<&lp_stage::set_sampler_views, lp_table::views>;
  pipe.bind_sampler_states = bind_to_stage<&lp_stage::bind_sampler_states, lp_table::samplers>;
  pipe.set_shader_images = bind_to_stage<&lp_stage::set_shader_images, lp_table::images>;
  pipe.set_framebuffer_state = set_framebuffer;
  pipe.set_vertex_buffers = set_vertex_buffers;

  pipe.create_stream_output_target = draw_create_stream_output;
  pipe.stream_output_target_destroy = draw_destroy_stream_output;
  pipe.set_stream_output_targets = set_stream_outputs;
  pipe.stream_output_target_offset = [](pipe_context*, stream_output_target* target) {
    // The downcast relies on targets being made by draw_create_stream_output(), which is installed
    // above as the only way to create them here.
    return static_cast<draw_so_target*>(target)->internal_offset;
  };
}

}  // namespace brelind
