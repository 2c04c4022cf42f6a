// Fixed-function state: the constant objects and the small parameters.

#include <cstring>
#include <memory>

#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/debug.h"

namespace brelind {
namespace {

template <auto Member, lp_dirty Dirty, typename Value>
void set(pipe_context* pipe, Value value) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  auto& current = context.*Member;
  static_assert(sizeof current == sizeof value);
  if (std::memcmp(&current, &value, sizeof current) == 0) return;
  context.begin_state_change(Dirty);
  std::memcpy(&current, &value, sizeof current);
}

// The record that the context keeps bound as `Member`.
template <auto Member>
using record_of =
    std::remove_pointer_t<std::remove_reference_t<decltype(std::declval<lanepipe_context_state>().*Member)>>;

template <auto Member, lp_dirty Dirty, class Handle>
void bind_object(pipe_context* pipe, Handle handle) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  record_of<Member>* const object = driver_cast<record_of<Member>>(handle);
  if (context.*Member == object) return;
  context.begin_state_change(Dirty);
  context.*Member = object;
}

blend_handle create_blend(pipe_context*, const pipe_blend_state& templ) {
  auto* state = new pipe_blend_state(templ);
  if (lp_perf(LP_PERF_NO_BLEND)) {
    state->independent_blend_enable = false;
    for (pipe_rt_blend_state& target : state->rt) target.blend_enable = false;
  }
  return blend_handle::of(state);
}

depth_stencil_alpha_handle create_depth_stencil_alpha(pipe_context*, const pipe_depth_stencil_alpha_state& templ) {
  auto* state = new pipe_depth_stencil_alpha_state(templ);
  if (lp_perf(LP_PERF_NO_DEPTH))
    state->depth_enabled = state->depth_writemask = state->stencil[0].enabled = state->stencil[1].enabled = false;
  if (lp_perf(LP_PERF_NO_ALPHATEST)) state->alpha_enabled = false;
  return depth_stencil_alpha_handle::of(state);
}

sampler_handle create_sampler(pipe_context*, const pipe_sampler_state& templ) {
  auto* state = new pipe_sampler_state(templ);
  if (lp_perf(LP_PERF_NO_MIP_LINEAR) && state->min_mip_filter == PIPE_TEX_MIPFILTER_LINEAR)
    state->min_mip_filter = PIPE_TEX_MIPFILTER_NEAREST;
  if (lp_perf(LP_PERF_NO_MIPMAP)) state->min_mip_filter = PIPE_TEX_MIPFILTER_NONE;
  if (lp_perf(LP_PERF_NO_LINEAR)) state->min_img_filter = state->mag_img_filter = PIPE_TEX_FILTER_NEAREST;
  return sampler_handle::of(state);
}

// A sampler may be deleted while a stage that no draw has run since still has it bound.
void delete_sampler(pipe_context* pipe, sampler_handle state) {
  const std::unique_ptr<pipe_sampler_state> sampler(driver_cast<pipe_sampler_state>(state));
  for (lp_stage& stage : lanepipe_context_of(pipe).stages)
    for (unsigned slot = 0; slot < stage.samplers.size(); ++slot)
      if (stage.samplers[slot] == sampler.get()) stage.bind_sampler_states(slot, std::array<sampler_handle, 1>{});
}

// Once the draw module's stages have taken a polygon apart, setup no longer knows its facing or its slope.
rasterizer_handle create_rasterizer(pipe_context*, const pipe_rasterizer_state& templ) {
  const bool needs_stages = templ.fill_front != PIPE_POLYGON_MODE_FILL || templ.fill_back != PIPE_POLYGON_MODE_FILL ||
                            templ.poly_stipple_enable || templ.point_smooth || templ.line_smooth ||
                            templ.line_stipple_enable;
  auto* pair = new lp_raster_state_pair{templ, templ};
  pipe_rasterizer_state& relieved = needs_stages ? pair->for_setup : pair->for_draw;
  relieved.light_twoside = relieved.offset_point = relieved.offset_line = relieved.offset_tri = false;
  relieved.offset_units = relieved.offset_scale = 0;
  return rasterizer_handle::of(pair);
}

void bind_rasterizer(pipe_context* pipe, rasterizer_handle state) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  auto* pair = driver_cast<lp_raster_state_pair>(state);
  if (pair == context.rasterizer) return;
  draw_bind_rasterizer_state(*context.draw_module, pair ? &pair->for_draw : nullptr, state);
  context.rasterizer = pair;
  context.dirty |= lp_dirty::rasterizer;
}

void bind_vertex_elements(pipe_context* pipe, vertex_elements_handle state) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  context.vertex_elements = driver_cast<lp_vertex_elements>(state);
  if (state) draw_set_vertex_elements(*context.draw_module, *context.vertex_elements);
}

// Another object may come to lie at the same address, and must not pass for bound.
template <auto Member, class Handle>
void delete_object(pipe_context* pipe, Handle state) {
  auto& bound = lanepipe_context_of(pipe).*Member;
  const std::unique_ptr<record_of<Member>> object(driver_cast<record_of<Member>>(state));
  if (bound == object.get()) bound = nullptr;
}

void set_scissors(pipe_context* pipe, unsigned start, std::span<const pipe_scissor_state> scissors) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  context.begin_state_change(lp_dirty::scissors);
  std::ranges::copy(scissors, context.scissors.begin() + start);
}

void set_viewports(pipe_context* pipe, unsigned start, std::span<const pipe_viewport_state> viewports) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  context.begin_state_change(lp_dirty::viewports);
  std::ranges::copy(viewports, context.viewports.begin() + start);
  draw_set_viewport_states(*context.draw_module, start, viewports);
}

void install_objects(pipe_context& pipe) {
  using context = lanepipe_context_state;
  pipe.create_blend_state = create_blend;
  pipe.bind_blend_state = bind_object<&context::blend, lp_dirty::blend>;
  pipe.delete_blend_state = delete_object<&context::blend>;

  pipe.create_depth_stencil_alpha_state = create_depth_stencil_alpha;
  pipe.bind_depth_stencil_alpha_state = bind_object<&context::depth_stencil, lp_dirty::depth_stencil_alpha>;
  pipe.delete_depth_stencil_alpha_state = delete_object<&context::depth_stencil>;

  pipe.create_rasterizer_state = create_rasterizer;
  pipe.bind_rasterizer_state = bind_rasterizer;
  pipe.delete_rasterizer_state = delete_object<&context::rasterizer>;

  pipe.create_sampler_state = create_sampler;
  pipe.delete_sampler_state = delete_sampler;

  pipe.create_vertex_elements_state = [](pipe_context*, std::span<const pipe_vertex_element> elements) {
    return vertex_elements_handle::of(new lp_vertex_elements(elements.begin(), elements.end()));
  };
  pipe.bind_vertex_elements_state = bind_vertex_elements;
  pipe.delete_vertex_elements_state = delete_object<&context::vertex_elements>;
}

void install_parameters(pipe_context& pipe) {
  using context = lanepipe_context_state;
  pipe.set_blend_color = set<&context::blend_color, lp_dirty::fragment_parameters>;
  pipe.set_stencil_ref = set<&context::stencil_ref, lp_dirty::fragment_parameters>;
  pipe.set_sample_mask = set<&context::sample_mask, lp_dirty::fragment_parameters>;
  pipe.set_min_samples = set<&context::min_samples, lp_dirty::min_samples>;
  pipe.set_patch_vertices = set<&context::patch_vertices, lp_dirty::none>;
  pipe.set_scissor_states = set_scissors;
  pipe.set_viewport_states = set_viewports;
  pipe.set_clip_state = [](pipe_context* pipe, const pipe_clip_state& clip) {
    draw_set_clip_state(*lanepipe_context_of(pipe).draw_module, clip);
  };
  pipe.set_tess_state = [](pipe_context* pipe, std::span<const float, 4> outer, std::span<const float, 2> inner) {
    draw_set_tess_state(*lanepipe_context_of(pipe).draw_module, outer.data(), inner.data());
  };
  // The draw module's stipple stage keeps the pattern.
  pipe.set_polygon_stipple = [](pipe_context*, const pipe_poly_stipple&) {};
}

}  // namespace

void lanepipe_install_state_operations(pipe_context& pipe) {
  install_objects(pipe);
  install_parameters(pipe);
}

}  // namespace brelind
