/*
 * Filters state on its way to the driver and remembers it for restoring. A bind method typically
 * compares the new value with bound_ and calls the pipe when they differ; for state templates it
 * first gets a driver object from a cache. cso_saved_state copies bound_ and chains the copies
 * through previously_saved, so that handles in open scopes still count as in use, and its
 * destructor hands the copy to restore(), which goes back through the same bind methods. When a
 * vertex_buffer_translator exists, vertex elements, vertex buffers and draws go to it instead of
 * the pipe.
 */
#include "pipe/auxiliary/cso/cso_context.h"

#include <algorithm>
#include <cstring>

#include "pipe/auxiliary/trace_hooks.h"
#include "pipe/auxiliary/vertex_buffers/vertex_buffer_translator.h"
#include "pipe/interface/screen.h"
#include "pipe/interface/stage_operations.h"

namespace brelind {
namespace {

// Stores the value and says whether it was new.
template <class Value>
bool update(Value& bound, const Value& value) {
  // A false result makes callers skip the driver, so bound_ has to match what the driver holds.
  // Tracked state that is changed on the pipe directly would go unnoticed here.
  if (bound == value) return false;
  bound = value;
  return true;
}

}  // namespace

// Each kind ties together the slot in bindings, the pipe function that binds it and its save flag,
// so that bind_object(), bind_cached() and restore() need no version per type.
const cso_binding_context::object_kind<blend_handle> cso_binding_context::blend_kind = {
    &bindings::blend, &pipe_context::bind_blend_state, CSO_BIT_BLEND};
const cso_binding_context::object_kind<depth_stencil_alpha_handle> cso_binding_context::depth_stencil_alpha_kind = {
    &bindings::depth_stencil_alpha, &pipe_context::bind_depth_stencil_alpha_state, CSO_BIT_DEPTH_STENCIL_ALPHA};
const cso_binding_context::object_kind<rasterizer_handle> cso_binding_context::rasterizer_kind = {
    &bindings::rasterizer, &pipe_context::bind_rasterizer_state, CSO_BIT_RASTERIZER};
const cso_binding_context::object_kind<vertex_elements_handle> cso_binding_context::vertex_elements_kind = {
    &bindings::vertex_elements, &pipe_context::bind_vertex_elements_state, CSO_BIT_VERTEX_ELEMENTS};

cso_binding_context::cso_binding_context(pipe_context& pipe, uint32_t flags)
    : pipe(pipe),
      blends_(pipe, &pipe_context::delete_blend_state),
      depth_stencil_alphas_(pipe, &pipe_context::delete_depth_stencil_alpha_state),
      rasterizers_(pipe, &pipe_context::delete_rasterizer_state),
      samplers_(pipe, &pipe_context::delete_sampler_state),
      vertex_elements_(pipe, &pipe_context::delete_vertex_elements_state) {
  // A stage counts as present when the driver allows it any instructions. bind_shader() and
  // unbind_all() skip the others.
  for (unsigned stage = 0; stage < stage_count; ++stage)
    if (stage_limit(gl_shader_stage(stage), PIPE_SHADER_CAP_MAX_INSTRUCTIONS) > 0) stages_ |= 1u << stage;
  if (flags & CSO_NO_VERTEX_TRANSLATOR) return;
  // Desktop GL binds 64-bit float attributes, which a driver that cannot fetch them gets as 32-bit floats.
  const vbuf_limits limits = vbuf_query_limits(*pipe.screen, !(flags & CSO_NO_64BIT_VERTEX_FORMATS));
  // A promise of no user vertex buffers cancels the second need but not the first. Without a
  // translator vbuf_ stays null, and the code that uses it tests for that.
  if (limits.always_needed || (limits.needed_for_user_memory && !(flags & CSO_NO_USER_VERTEX_BUFFERS))) {
    vbuf_ = vertex_buffer_translator::create(pipe, limits);
    pipe.vbuf = vbuf_.get();
  }
}

cso_binding_context::~cso_binding_context() {
  // Runs while the caches and the translator still exist. They are destroyed after this body, and
  // the driver must not have their objects bound by then.
  unbind_all();
  if (pipe.vbuf == vbuf_.get()) pipe.vbuf = nullptr;
}

int cso_binding_context::stage_limit(gl_shader_stage stage, pipe_shader_cap limit) const {
  return pipe.screen->get_shader_param(pipe.screen, stage, limit);
}

// Walks from the bound state through the copies held by open cso_saved_state scopes, innermost
// first.
template <class Test>
bool cso_binding_context::any_bindings(Test test) const {
  for (const bindings* each = &bound_; each; each = each->previously_saved)
    if (test(*each)) return true;
  return false;
}

template <class Handle>
void cso_binding_context::bind_object(const object_kind<Handle>& kind, Handle object) {
  if (update(bound_.*kind.slot, object)) (pipe.*kind.bind)(&pipe, object);
}

template <class Handle, class Create>
bool cso_binding_context::bind_cached(const object_kind<Handle>& kind, state_object_cache<Handle>& cache,
                                      const void* key, size_t size, Create create) {
  // The last argument tells the cache whether a handle is still bound or saved. Deleting such a
  // handle would leave the driver, or a later restore(), with a dead object.
  const Handle object = cache.find_or_create(key, size, create, [&](Handle candidate) {
    return any_bindings([&](const bindings& each) { return each.*kind.slot == candidate; });
  });
  if (object) bind_object(kind, object);
  return bool(object);
}

bool cso_binding_context::bind_blend(const pipe_blend_state& state) {
  // Without independent blending the targets after rt[0] do not count, so the key stops before
  // rt[1], and templates that differ only beyond it share one object.
  const size_t size = state.independent_blend_enable ? sizeof state : offsetof(pipe_blend_state, rt[1]);
  return bind_cached(blend_kind, blends_, &state, size, [&] {
    // The object will serve other templates with the same key, so the driver gets zeros past the
    // key instead of this caller's values.
    pipe_blend_state significant{};
    std::memcpy(&significant, &state, size);
    return pipe.create_blend_state(&pipe, significant);
  });
}

bool cso_binding_context::bind_depth_stencil_alpha(const pipe_depth_stencil_alpha_state& state) {
  return bind_cached(depth_stencil_alpha_kind, depth_stencil_alphas_, &state, sizeof state,
                     [&] { return pipe.create_depth_stencil_alpha_state(&pipe, state); });
}

bool cso_binding_context::bind_rasterizer(const pipe_rasterizer_state& state) {
  if (!bind_cached(rasterizer_kind, rasterizers_, &state, sizeof state,
                   [&] { return pipe.create_rasterizer_state(&pipe, state); }))
    return false;
  // Also needed when the object was bound already or came from the cache: the flag is kept beside
  // the handle, and the translator learns of it only here and in restore().
  set_flatshade_first(state.flatshade_first);
  return true;
}

void cso_binding_context::set_flatshade_first(bool first) {
  bound_.flatshade_first = first;
  if (vbuf_) vbuf_->set_first_vertex_flat(first);
}

bool cso_binding_context::bind_vertex_elements(std::span<const pipe_vertex_element> elements) {
  // bound_.vertex_elements stays untouched on this path, which is why saving and restoring go
  // through the translator as well.
  if (vbuf_) {
    vbuf_->bind_elements(elements);
    return true;
  }
  return bind_cached(vertex_elements_kind, vertex_elements_, elements.data(), elements.size_bytes(), [&] {
    // Leaves room for PIPE_MAX_ATTRIBS elements to become two each. The cache key is the unsplit
    // list, so the splitting is done just when an object has to be created.
    pipe_vertex_element scratch[2 * PIPE_MAX_ATTRIBS];
    return pipe.create_vertex_elements_state(&pipe, util_split_64bit_vertex_elements(elements, scratch));
  });
}

sampler_handle cso_binding_context::sampler_for(const pipe_sampler_state& state) {
  const auto in_use = [&](sampler_handle candidate) {
    // One sampler object may sit in several stages and slots, so the search covers them all, in
    // the bound state and in the saved ones.
    return any_bindings([&](const bindings& each) {
      return std::ranges::any_of(each.samplers,
                                 [&](const sampler_slots& slots) { return std::ranges::count(slots, candidate); });
    });
  };
  return samplers_.find_or_create(
      &state, sizeof state, [&] { return pipe.create_sampler_state(&pipe, state); }, in_use);
}

void cso_binding_context::bind_sampler_states(gl_shader_stage stage,
                                              std::span<const pipe_sampler_state* const> states) {
  sampler_slots& slots = bound_.samplers[stage];
  size_t changed_count = 0;
  // Slots are updated one at a time, so that the sampler found for slot 0 already counts as in use
  // while slot 1 is looked up. A single change sends slots 0 to states.size() - 1 again, and a
  // null template there passes on the handle bound earlier.
  for (size_t slot = 0; slot < states.size(); ++slot)
    if (states[slot] && update(slots[slot], sampler_for(*states[slot]))) changed_count = slot + 1;
  if (changed_count) pipe.bind_sampler_states(&pipe, stage, 0, std::span(slots).first(states.size()));
}

void cso_binding_context::restore_samplers(gl_shader_stage stage, const sampler_slots& saved) {
  // Compares and sends all PIPE_MAX_SAMPLERS slots, so a slot filled since the save is emptied
  // again.
  if (update(bound_.samplers[stage], saved)) pipe.bind_sampler_states(&pipe, stage, 0, saved);
}

void cso_binding_context::bind_shader(gl_shader_stage stage, shader_handle shader) {
  if (has_stage(stage) && update(bound_.shaders[stage], shader)) pipe_bind_shader(pipe, stage, shader);
}

void cso_binding_context::delete_shader(gl_shader_stage stage, shader_handle shader) {
  if (!shader) return;
  // The driver must let go of the shader before it is deleted. Just the current binding is
  // checked: a shader held by an open cso_saved_state must not be deleted, as the end of that
  // scope may bind it again.
  if (bound_.shaders[stage] == shader) bind_shader(stage, nullptr);
  pipe_delete_shader(pipe, stage, shader);
}

void cso_binding_context::bind_framebuffer(const pipe_framebuffer_state& state) {
  if (bound_.framebuffer == state) return;
  // Stored first, so that the driver is given the held copy and not the caller's.
  bound_.framebuffer = state;
  pipe.set_framebuffer_state(&pipe, *bound_.framebuffer);
}

void cso_binding_context::bind_viewport(const pipe_viewport_state& viewport) {
  if (update(bound_.viewport, viewport)) pipe.set_viewport_states(&pipe, 0, {&viewport, 1});
}

void cso_binding_context::bind_viewport_dims(float width, float height, bool invert_y) {
  bind_viewport(util_viewport_for_size(width, height, invert_y));
}

void cso_binding_context::bind_sample_mask(uint32_t mask) {
  if (update(bound_.sample_mask, mask)) pipe.set_sample_mask(&pipe, mask);
}

void cso_binding_context::bind_min_samples(unsigned count) {
  // The pointer is tested first, so with a driver that lacks the call bound_.min_samples keeps its
  // initial 0.
  if (pipe.set_min_samples && update(bound_.min_samples, count)) pipe.set_min_samples(&pipe, count);
}

void cso_binding_context::bind_stencil_ref(pipe_stencil_ref reference) {
  if (!std::ranges::equal(bound_.stencil_ref.ref_value, reference.ref_value))
    pipe.set_stencil_ref(&pipe, bound_.stencil_ref = reference);
}

void cso_binding_context::bind_render_condition(query_object* query, bool condition, pipe_render_cond_mode mode) {
  if (update(bound_.condition, {query, condition, mode})) pipe.render_condition(&pipe, query, condition, mode);
}

void cso_binding_context::bind_stream_outputs(std::span<stream_output_target* const> targets,
                                              std::span<const uint32_t> offsets, vorl_prim output_prim) {
  // Targets are not compared with the bound ones, because the same targets with other offsets are
  // a different request. Beyond drivers without stream output, the one case skipped is none
  // replacing none.
  if (!pipe.screen->caps.max_stream_output_buffers || (targets.empty() && (*bound_.outputs).empty())) return;
  pipe.set_stream_output_targets(&pipe, targets, offsets, output_prim);
  bound_.outputs.assign(targets, output_prim);
}

void cso_binding_context::bind_vertex_buffers(std::span<const pipe_vertex_buffer> buffers) {
  if (vbuf_) return vbuf_->bind_buffers(buffers);
  // Sent each time: bound_ keeps no vertex buffers, so there is nothing to compare with or to
  // restore from.
  pipe.set_vertex_buffers(&pipe, buffers);
}

void cso_binding_context::draw_vertices(vorl_prim mode, uint32_t start, uint32_t count, uint32_t start_instance,
                                        uint32_t instance_count) {
  // The vertices are consecutive, so the bounds are exact: start 4 with count 3 gives indices 4 to
  // 6.
  const pipe_draw_info info = {.mode = mode,
                               .index_bounds_valid = true,
                               .start_instance = start_instance,
                               .instance_count = instance_count,
                               .min_index = start,
                               .max_index = start + count - 1};
  const pipe_draw_start_count_bias range = {start, count};
  if (vbuf_)
    vbuf_->draw(info, 0, nullptr, {&range, 1});
  else
    pipe.draw_vbo(&pipe, info, 0, nullptr, {&range, 1});
}

// Using the bind methods keeps bound_ in step with the driver and saves the calls for objects that
// are still bound. The previously_saved link is left to the caller. unbind_all() uses this as a
// reset by passing default bindings.
void cso_binding_context::restore(const bindings& saved, uint32_t flags) {
  constexpr gl_shader_stage fragment = VORL_SHADER_FRAGMENT;
  const auto restore_object = [&](const auto& kind) {
    if (flags & kind.flag) bind_object(kind, saved.*kind.slot);
  };
  restore_object(blend_kind);
  restore_object(depth_stencil_alpha_kind);
  restore_object(rasterizer_kind);
  // bind_object() puts back the handle alone, so the translator's flag takes a step of its own.
  if (flags & CSO_BIT_RASTERIZER) set_flatshade_first(saved.flatshade_first);
  // The translator keeps the saved elements itself; outside a saved scope it has none and unbinds.
  if (!vbuf_)
    restore_object(vertex_elements_kind);
  else if (flags & CSO_BIT_VERTEX_ELEMENTS)
    vbuf_->restore_elements();
  // The flag of a stage is CSO_BIT_VERTEX_SHADER shifted by the stage number; << binds tighter
  // than &.
  for (unsigned stage = 0; stage < stage_count; ++stage)
    if (flags & CSO_BIT_VERTEX_SHADER << stage) bind_shader(gl_shader_stage(stage), saved.shaders[stage]);

  // From here to the constant buffers, nothing is held in bindings, so these slots are emptied
  // instead of restored. An empty span followed by a count clears that many slots.
  if (flags & CSO_UNBIND_FS_SAMPLER_VIEWS)
    pipe.set_sampler_views(&pipe, fragment, 0, {}, stage_limit(fragment, PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS));
  if (flags & CSO_UNBIND_FS_SAMPLER_VIEW0) pipe.set_sampler_views(&pipe, fragment, 0, {}, 1);
  if (flags & CSO_UNBIND_FS_IMAGE0) pipe.set_shader_images(&pipe, fragment, 0, {}, 1);
  if (flags & CSO_UNBIND_VS_CONSTANTS) pipe.set_constant_buffer(&pipe, VORL_SHADER_VERTEX, 0, {});
  if (flags & CSO_UNBIND_FS_CONSTANTS) pipe.set_constant_buffer(&pipe, fragment, 0, {});

  if (flags & CSO_BIT_FRAGMENT_SAMPLERS) restore_samplers(fragment, saved.samplers[fragment]);
  if (flags & CSO_BIT_COMPUTE_SAMPLERS) restore_samplers(VORL_SHADER_COMPUTE, saved.samplers[VORL_SHADER_COMPUTE]);
  if (flags & CSO_BIT_FRAMEBUFFER) bind_framebuffer(*saved.framebuffer);
  if (flags & CSO_BIT_VIEWPORT) bind_viewport(saved.viewport);
  if (flags & CSO_BIT_SAMPLE_MASK) bind_sample_mask(saved.sample_mask);
  if (flags & CSO_BIT_MIN_SAMPLES) bind_min_samples(saved.min_samples);
  if (flags & CSO_BIT_STENCIL_REF) bind_stencil_ref(saved.stencil_ref);
  if (flags & CSO_BIT_RENDER_CONDITION)
    bind_render_condition(saved.condition.query, saved.condition.condition, saved.condition.mode);
  if (flags & CSO_BIT_STREAM_OUTPUTS)
    bind_stream_outputs(*saved.outputs, saved.outputs.resume_offsets(), saved.outputs.prim());
}

void cso_binding_context::unbind_resources(gl_shader_stage stage) {
  // Samplers are the one tracked kind in this method, so they go through restore_samplers() to
  // keep bound_ right. The others go straight to the pipe, and a limit of 0 makes no call.
  restore_samplers(stage, {});
  if (const int count = stage_limit(stage, PIPE_SHADER_CAP_MAX_SAMPLER_VIEWS))
    pipe.set_sampler_views(&pipe, stage, 0, {}, count);
  if (const int count = stage_limit(stage, PIPE_SHADER_CAP_MAX_SHADER_BUFFERS))
    pipe.set_shader_buffers(&pipe, stage, 0, {}, count, 0);
  if (const int count = stage_limit(stage, PIPE_SHADER_CAP_MAX_SHADER_IMAGES))
    pipe.set_shader_images(&pipe, stage, 0, {}, count);
  // Counts down: a limit of 3 clears slots 2, 1 and 0.
  for (int slot = stage_limit(stage, PIPE_SHADER_CAP_MAX_CONST_BUFFERS); slot--;)
    pipe.set_constant_buffer(&pipe, stage, slot, {});
}

void cso_binding_context::unbind_all() {
  // The unbinding answers no call of the frontend's, so a trace does not show it.
  const trace_pause pause(pipe);
  for (unsigned stage = 0; stage < stage_count; ++stage)
    if (has_stage(stage)) unbind_resources(gl_shader_stage(stage));
  // Yields the bits below CSO_BIT_FRAGMENT_SAMPLERS, 0 to 10, from blend to stream outputs. The
  // sampler bits are left out because unbind_resources() has dealt with them. A new flag for
  // tracked state has to sit below that bit to be reset here.
  constexpr uint32_t tracked_state = CSO_BIT_FRAGMENT_SAMPLERS - 1;
  // The defaults mean null objects, a sample mask of all ones and min_samples 0.
  restore({}, tracked_state | CSO_BITS_GRAPHICS_SHADERS | CSO_BIT_COMPUTE_SHADER);
}

cso_saved_state::cso_saved_state(cso_binding_context& cso, uint32_t flags)
    : cso_(cso), flags_(flags), saved_(cso.bound_) {
  // saved_ took over the older link when it copied bound_, so this puts the new copy at the head
  // of the chain. Scopes must therefore end in the reverse order of their creation.
  cso_.bound_.previously_saved = &saved_;
  // With a translator the elements are not in the copy, so it has to save them itself.
  if (cso_.vbuf_ && (flags_ & CSO_BIT_VERTEX_ELEMENTS)) cso_.vbuf_->save_elements();
  if (flags_ & CSO_BIT_PAUSE_QUERIES) cso_.pipe.set_active_query_state(&cso_.pipe, false);
}

cso_saved_state::~cso_saved_state() {
  cso_.restore(saved_, flags_);
  // Takes the copy out of the chain before its storage goes, or any_bindings() would read a dead
  // object.
  cso_.bound_.previously_saved = saved_.previously_saved;
  if (flags_ & CSO_BIT_PAUSE_QUERIES) cso_.pipe.set_active_query_state(&cso_.pipe, true);
}

}  // namespace brelind
