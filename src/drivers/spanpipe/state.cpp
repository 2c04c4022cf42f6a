// The operations that create and bind state. Each records it in the context, and tells the draw module its share.

#include <algorithm>
#include <memory>

#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/resource.h"
#include "pipe/draw/state.h"

namespace brelind {
namespace {

// Announces a change before the caller writes anything, so begin_state_change runs while the
// context still holds the old state. An operation that overwrites context state should take its
// context from here and not from spanpipe_context_of, or its write would come first.
spanpipe_context& changing(pipe_context* pipe) {
  spanpipe_context& context = spanpipe_context_of(pipe);
  context.begin_state_change();
  return context;
}

// A state object is a copy of its template.
template <class Handle, class State>
Handle create_state(pipe_context*, const State& templ) {
  // The copy lives on the heap and belongs to whoever holds the handle, until delete_state for the
  // same State frees it.
  return Handle::of(new State(templ));
}

// State comes first in the template list so that a caller can name it and let Handle be deduced
// from the function pointer assigned to. The context is not told of the deletion, so an object
// must be unbound first: the context keeps plain pointers to what is bound.
template <class State, class Handle>
void delete_state(pipe_context*, Handle state) {
  std::unique_ptr<State>(driver_cast<State>(state)).reset();
}

// The object holds the template twice, as the driver's own state and as the version shown to the
// draw module. When setup_offsets_polygons accepts the template, the draw module's version loses
// its polygon offset, so that the offset is not applied a second time.
rasterizer_handle create_rasterizer(pipe_context*, const pipe_rasterizer_state& templ) {
  auto* object = new spanpipe_rasterizer{templ, templ};
  if (setup_offsets_polygons(templ)) {
    pipe_rasterizer_state& for_draw = object->for_draw;
    // The enable flags and the amounts are cleared together. The driver's state keeps the values
    // of the template.
    for_draw.offset_point = for_draw.offset_line = for_draw.offset_tri = false;
    for_draw.offset_units = for_draw.offset_scale = for_draw.offset_clamp = 0;
  }
  return rasterizer_handle::of(object);
}

// Binding the object that is already bound returns before the draw module is called. The context
// then keeps two pointers into one object: the whole, for this comparison and for rebuilding the
// handle around a blit, and the driver's own state. Both become null together.
void bind_rasterizer(pipe_context* pipe, rasterizer_handle state) {
  spanpipe_context& context = spanpipe_context_of(pipe);
  auto* rasterizer = driver_cast<spanpipe_rasterizer>(state);
  if (rasterizer == context.rasterizer_object) return;
  draw_bind_rasterizer_state(*context.draw_module, rasterizer ? &rasterizer->for_draw : nullptr, state);
  context.rasterizer_object = rasterizer;
  context.rasterizer = rasterizer ? &rasterizer->state : nullptr;
}

void bind_vertex_elements(pipe_context* pipe, vertex_elements_handle state) {
  spanpipe_context& context = changing(pipe);
  context.vertex_elements = driver_cast<spanpipe_vertex_elements>(state);
  // Null has no elements to dereference, so an unbinding is recorded in the context and the draw
  // module is not called.
  if (state) draw_set_vertex_elements(*context.draw_module, *context.vertex_elements);
}

void set_vertex_buffers(pipe_context* pipe, std::span<const pipe_vertex_buffer> buffers) {
  spanpipe_context& context = changing(pipe);
  // The record kept here is what bound_state later hands to the blitter.
  context.vertex_buffers.assign(buffers);
  draw_set_vertex_buffers(*context.draw_module, buffers);
}

void set_framebuffer(pipe_context* pipe, const pipe_framebuffer_state& state) {
  spanpipe_context& context = changing(pipe);
  // The loop runs over every slot, not just the bound ones. Going from three colour buffers to one
  // thus gives null to slots 1 and 2, whose caches would otherwise keep the surfaces of the
  // previous framebuffer.
  for (unsigned i = 0; i < PIPE_MAX_COLOR_BUFS; ++i)
    context.color_tiles[i].set_surface(context, i < state.nr_cbufs ? state.cbufs[i].get() : nullptr);
  context.depth_tiles.set_surface(context, state.zsbuf.get());
  // The old record may hold the last references to the old surfaces, so it is replaced after the
  // tile caches have moved to the new ones.
  context.framebuffer = state;
  draw_set_zs_format(*context.draw_module, state.zsbuf ? state.zsbuf->format : PIPE_FORMAT_NONE);
}

// Constants come from a resource or from the caller's memory, and stage.constants[index] ends up
// as the range to read in either case. The binding is taken by value so that its reference can be
// moved into the stage.
void set_constant_buffer(pipe_context* pipe, gl_shader_stage shader, unsigned index, pipe_constant_buffer binding) {
  spanpipe_context& context = changing(pipe);
  spanpipe_stage& stage = context.stages[shader];
  stage.constants[index] = spanpipe_buffer_range(binding.buffer.get(), binding.buffer_offset, binding.buffer_size);
  // The caller's memory is used only when there is no resource. Its bytes are copied, so the
  // caller may reuse them after the call: offset 64 and size 256 copy bytes 64 to 319.
  if (!binding.buffer && binding.user_buffer) {
    const std::byte* first = static_cast<const std::byte*>(binding.user_buffer) + binding.buffer_offset;
    stage.constant_copies[index].assign(first, first + binding.buffer_size);
    // The range is taken after the copy, since assign may move the storage.
    stage.constants[index] = stage.constant_copies[index];
  }
  // This reference keeps the resource alive while the range above points into it. The move comes
  // last because the lines above still read binding.buffer.
  stage.constant_buffers[index] = std::move(binding.buffer);
  // The draw module gets the range for these two stages. It must be told after the range has its
  // final value, be that the resource or the copy.
  if (shader == VORL_SHADER_VERTEX || shader == VORL_SHADER_GEOMETRY)
    draw_set_constant_buffer_mapping(*context.draw_module, shader, index, stage.constants[index].data(),
                                     stage.constants[index].size());
}

void bind_samplers(pipe_context* pipe, gl_shader_stage shader, unsigned slot, std::span<const sampler_handle> states) {
  spanpipe_sampler_interface& samplers = changing(pipe).stages[shader].samplers;
  // Slots outside the given run keep their samplers: slot 2 with three handles sets 2, 3 and 4.
  for (sampler_handle state : states) samplers.states[slot++] = driver_cast<const pipe_sampler_state>(state);
}

void set_sampler_views(pipe_context* pipe, gl_shader_stage shader, unsigned slot,
                       std::span<pipe_sampler_view* const> views, unsigned unbind_trailing) {
  spanpipe_sampler_interface& samplers = changing(pipe).stages[shader].samplers;
  // Unbinding goes on from where the views stop. Slot 1 with two views and an unbind_trailing of 3
  // sets slots 1 and 2, then empties 3, 4 and 5.
  for (pipe_sampler_view* view : views) samplers.set_view(slot++, ref(view));
  while (unbind_trailing--) samplers.set_view(slot++, nullptr);
}

void set_images(pipe_context* pipe, gl_shader_stage shader, unsigned slot, std::span<const pipe_image_view> views,
                unsigned unbind_trailing) {
  spanpipe_image_interface& images = changing(pipe).stages[shader].images;
  // As with sampler views, slot runs on into the second loop, where an empty view stands for no
  // image.
  for (const pipe_image_view& view : views) images.set_image(slot++, view);
  while (unbind_trailing--) images.set_image(slot++, {});
}

// The unnamed last argument is ignored, so the bindings are all recorded alike.
void set_shader_buffers(pipe_context* pipe, gl_shader_stage shader, unsigned slot,
                        std::span<const pipe_shader_buffer> bindings, unsigned unbind_trailing, uint32_t) {
  spanpipe_buffer_interface& buffers = changing(pipe).stages[shader].buffers;
  for (const pipe_shader_buffer& binding : bindings) buffers.set_buffer(slot++, binding);
  while (unbind_trailing--) buffers.set_buffer(slot++, {});
}

void set_stream_outputs(pipe_context* pipe, std::span<stream_output_target* const> targets,
                        std::span<const uint32_t> offsets, vorl_prim prim) {
  spanpipe_context& context = changing(pipe);
  // The mapping has to be in place before the targets are bound below. A null target is skipped
  // here but stays in the span, so that the targets and offsets still match by index.
  for (stream_output_target* target : targets)
    if (target) static_cast<draw_so_target*>(target)->mapping = spanpipe_resource_of(target->buffer.get()).data.get();
  draw_bind_stream_outputs(*context.draw_module, targets, offsets);
  context.stream_outputs.assign(targets, prim);
}

void install_state_objects(pipe_context& pipe) {
  // Naming the handle type is enough: the template's type is deduced from the pointer assigned to.
  pipe.create_blend_state = create_state<blend_handle>;
  pipe.bind_blend_state = [](pipe_context* pipe, blend_handle state) {
    changing(pipe).blend = driver_cast<pipe_blend_state>(state);
  };
  pipe.delete_blend_state = delete_state<pipe_blend_state>;

  pipe.create_depth_stencil_alpha_state = create_state<depth_stencil_alpha_handle>;
  pipe.bind_depth_stencil_alpha_state = [](pipe_context* pipe, depth_stencil_alpha_handle state) {
    changing(pipe).depth_stencil = driver_cast<pipe_depth_stencil_alpha_state>(state);
  };
  pipe.delete_depth_stencil_alpha_state = delete_state<pipe_depth_stencil_alpha_state>;

  pipe.create_rasterizer_state = create_rasterizer;
  pipe.bind_rasterizer_state = bind_rasterizer;
  // This names spanpipe_rasterizer because create_rasterizer allocates that larger object, not a
  // pipe_rasterizer_state.
  pipe.delete_rasterizer_state = delete_state<spanpipe_rasterizer>;

  pipe.create_sampler_state = create_state<sampler_handle>;
  pipe.bind_sampler_states = bind_samplers;
  pipe.delete_sampler_state = delete_state<pipe_sampler_state>;

  // The elements arrive as a span over the caller's memory, so they are copied into a container of
  // their own. This is why create_state does not serve here.
  pipe.create_vertex_elements_state = [](pipe_context*, std::span<const pipe_vertex_element> elements) {
    return vertex_elements_handle::of(new spanpipe_vertex_elements(elements.begin(), elements.end()));
  };
  pipe.bind_vertex_elements_state = bind_vertex_elements;
  pipe.delete_vertex_elements_state = delete_state<spanpipe_vertex_elements>;
}

void install_parameters(pipe_context& pipe) {
  pipe.set_blend_color = [](pipe_context* pipe, const pipe_blend_color& color) { changing(pipe).blend_color = color; };
  pipe.set_stencil_ref = [](pipe_context* pipe, pipe_stencil_ref reference) { changing(pipe).stencil_ref = reference; };
  pipe.set_clip_state = [](pipe_context* pipe, const pipe_clip_state& clip) {
    // Clip state goes to the draw module alone, and the context keeps no copy.
    draw_set_clip_state(*changing(pipe).draw_module, clip);
  };
  pipe.set_scissor_states = [](pipe_context* pipe, unsigned start, std::span<const pipe_scissor_state> scissors) {
    // There is no range check: start plus the number of scissors must fit the context's array. The
    // same holds for the viewports below.
    std::ranges::copy(scissors, changing(pipe).scissors + start);
  };
  pipe.set_viewport_states = [](pipe_context* pipe, unsigned start, std::span<const pipe_viewport_state> viewports) {
    spanpipe_context& context = changing(pipe);
    // The viewports are kept here as well as in the draw module, because bound_state reads the
    // first of them for a blit.
    std::ranges::copy(viewports, context.viewports + start);
    draw_set_viewport_states(*context.draw_module, start, viewports);
  };
  // There is one sample, and the draw module's stipple stage keeps the pattern.
  pipe.set_sample_mask = [](pipe_context*, uint32_t) {};
  pipe.set_polygon_stipple = [](pipe_context* pipe, const pipe_poly_stipple&) { changing(pipe); };
}

}  // namespace

void spanpipe_install_state_operations(pipe_context& pipe) {
  install_state_objects(pipe);
  install_parameters(pipe);
  pipe.set_framebuffer_state = set_framebuffer;
  pipe.set_vertex_buffers = set_vertex_buffers;
  pipe.set_constant_buffer = set_constant_buffer;
  pipe.set_sampler_views = set_sampler_views;
  pipe.set_shader_images = set_images;
  pipe.set_shader_buffers = set_shader_buffers;
  // Targets are created by the draw module, which is what lets set_stream_outputs cast them to
  // draw_so_target.
  pipe.create_stream_output_target = draw_create_stream_output;
  pipe.stream_output_target_destroy = draw_destroy_stream_output;
  pipe.set_stream_output_targets = set_stream_outputs;
}

}  // namespace brelind
