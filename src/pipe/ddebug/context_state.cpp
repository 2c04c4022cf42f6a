// The ddebug context's record of bound state: the handles that stand for the driver's state objects and queries, the
// setters that note what they bind before they pass it on, and the operations that are only passed on.
#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "compiler/nir/core/print.h"
#include "compiler/tgsi/stream.h"
#include "pipe/ddebug/ddebug_objects.h"
#include "pipe/interface/forwarding.h"

namespace brelind {

// Both copies are made from the caller's template while it still has its IR: the driver takes the
// NIR afterwards, so its text must be printed now. A template with null tokens or null IR leaves
// the matching member empty.
kept_shader::kept_shader(const pipe_shader_state& templ) {
  if (templ.type == PIPE_SHADER_IR_TGSI && templ.tokens) tokens = tgsi_tokens_duplicate(templ.tokens);
  if (templ.type == PIPE_SHADER_IR_NIR && templ.ir) nir_text = nir_shader_to_string(templ.ir.get());
  // Has to come after the tokens are duplicated, since copy_from points state.tokens at this
  // object's own copy and would store null while that copy is still empty.
  copy_from(templ);
}

// A compute template is a different type, so its representation is carried over in a fresh
// pipe_shader_state for copy_from. That one has no tokens set, which does no harm: copy_from takes
// the pointer from the tokens member, filled just above.
kept_shader::kept_shader(const pipe_compute_state& templ) {
  if (templ.ir_type == PIPE_SHADER_IR_TGSI && templ.tokens) tokens = tgsi_tokens_duplicate(templ.tokens);
  if (templ.ir_type == PIPE_SHADER_IR_NIR && templ.ir) nir_text = nir_shader_to_string(templ.ir.get());
  pipe_shader_state shader;
  shader.type = templ.ir_type;
  copy_from(shader);
}

namespace {

// The draw state records the stages that OpenGL has; the setters of any other stage only reach the driver.
constexpr bool recorded_stage(gl_shader_stage stage) { return unsigned(stage) < VORL_SHADER_STAGES; }

// What each kind of handle keeps.
template <class Handle>
struct kept_by;
template <>
struct kept_by<blend_handle> {
  using type = pipe_blend_state;
};
template <>
struct kept_by<rasterizer_handle> {
  using type = pipe_rasterizer_state;
};
template <>
struct kept_by<depth_stencil_alpha_handle> {
  using type = pipe_depth_stencil_alpha_state;
};
template <>
struct kept_by<sampler_handle> {
  using type = pipe_sampler_state;
};
template <>
struct kept_by<vertex_elements_handle> {
  using type = kept_vertex_elements;
};
// Every stage keeps the same type, compute included, so that one array in the draw state can point
// to the shaders of all stages.
template <gl_shader_stage Stage>
struct kept_by<shader_stage_handle<Stage>> {
  using type = kept_shader;
};

// The one place that ties a handle type to the object behind it. Creation allocates this type and
// state_cast casts back to it, so the two must not name it separately.
template <class Handle>
using state_of = ddebug_state<Handle, typename kept_by<Handle>::type>;

// Valid just for handles that state_creation gave out. A handle that comes straight from the
// driver points to some other object, and reading it as a ddebug_state would be undefined.
template <class Handle>
state_of<Handle>* state_cast(Handle handle) {
  return driver_cast<state_of<Handle>>(handle);
}

// Turns the caller's handle into the one the driver knows. A null handle becomes an empty one, so
// an unbind reaches the driver as an unbind.
template <class Handle>
Handle driver_handle(Handle handle) {
  const state_of<Handle>* state = state_cast(handle);
  return state ? state->driver : Handle{};
}

// Gives a pointer into the handle's object, not a copy, so what bind_state and bind_shader store
// in the draw state is good only until delete_state frees that object. Null stands for nothing
// bound.
template <class Handle>
const typename kept_by<Handle>::type* kept_template(Handle handle) {
  const state_of<Handle>* state = state_cast(handle);
  return state ? &state->kept : nullptr;
}

// The plain templates need no conversion: this passes the reference through, and the copy is made
// when create initialises the kept member. Vertex elements and shaders pick the non-template
// overloads below, which win when both match equally well.
template <class Template>
const Template& keep(const Template& templ) {
  return templ;
}
// Elements beyond PIPE_MAX_ATTRIBS are left out of the record, because the array has a fixed size;
// the driver is still given the whole span by create.
kept_vertex_elements keep(std::span<const pipe_vertex_element> elements) {
  kept_vertex_elements kept;
  kept.count = unsigned(std::min<size_t>(elements.size(), kept.elements.size()));
  std::copy_n(elements.begin(), kept.count, kept.elements.begin());
  return kept;
}
kept_shader keep(const pipe_shader_state& templ) { return kept_shader(templ); }
kept_shader keep(const pipe_compute_state& templ) { return kept_shader(templ); }

// Creation with the deletion that belongs with it.
template <auto Operation, auto Deletion, class Signature = decltype(Operation)>
struct state_creation;
template <auto Operation, auto Deletion, class Handle, class Argument>
struct state_creation<Operation, Deletion, Handle (*pipe_context::*)(pipe_context*, Argument)> {
  // A shader's template comes by value, and goes on to the driver with its NIR; a failure here frees that.
  static Handle create(pipe_context* pipe, Argument templ) {
    pipe_context* driver = ddebug_context_of(pipe).driver.get();
    state_of<Handle>* state = nullptr;
    try {
      // keep may allocate too, for a shader's tokens or its printed text, so it belongs inside the
      // try. The driver handle starts empty because the driver has not been asked yet.
      state = new state_of<Handle>{Handle{}, keep(templ)};
    } catch (const std::bad_alloc&) {
      return {};
    }
    // Forwarding moves a template that was taken by value, so keep must have read it by now; one
    // taken by reference is passed on as it is.
    state->driver = (driver->*Operation)(driver, std::forward<Argument>(templ));
    return Handle::of(state);
  }
};

// The driver's handle is read out of the wrapper for the driver's own deletion, and only then is
// the wrapper freed. The reverse order would read freed memory.
template <auto Operation, class Handle>
void delete_state(pipe_context* pipe, Handle handle) {
  pipe_context* driver = ddebug_context_of(pipe).driver.get();
  (driver->*Operation)(driver, driver_handle(handle));
  std::unique_ptr<state_of<Handle>>(state_cast(handle)).reset();
}

// Binding notes the template in the draw state, under the member given.
template <auto Operation, auto Member, class Handle>
void bind_state(pipe_context* pipe, Handle handle) {
  ddebug_context& context = ddebug_context_of(pipe);
  // A null handle stores null here, which is how the draw state shows that the object is unbound.
  context.state.*Member = kept_template(handle);
  (context.driver.get()->*Operation)(context.driver.get(), driver_handle(handle));
}

// Separate from bind_state because the shaders share one array, indexed by stage, where the other
// objects have a member each.
template <auto Operation, gl_shader_stage Stage>
void bind_shader(pipe_context* pipe, shader_stage_handle<Stage> handle) {
  ddebug_context& context = ddebug_context_of(pipe);
  context.state.shaders[Stage] = kept_template(handle);
  (context.driver.get()->*Operation)(context.driver.get(), driver_handle(handle));
}

// An operation that the driver lacks is not installed, so a caller that tests the context's
// pointers learns the same as it would from the driver. It also means that the installed function
// can call the driver's without a test.
template <auto Operation>
void install_if_present(ddebug_context& context, auto function) {
  if (context.driver.get()->*Operation) context.*Operation = function;
}

// Each of the three is tested by itself, so a driver may offer part of a trio. Assigning to the
// typed member is what lets the compiler work out the Handle of bind_state and delete_state.
template <auto Create, auto Bind, auto Delete, auto Member>
void install_state_trio(ddebug_context& context) {
  const pipe_context& driver = *context.driver;
  if (driver.*Create) context.*Create = state_creation<Create, Delete>::create;
  if (driver.*Bind) context.*Bind = bind_state<Bind, Member>;
  if (driver.*Delete) context.*Delete = delete_state<Delete>;
}

// Creation and deletion are the same as for the other state objects; only binding differs, since
// it needs the stage as the index into the draw state's shaders.
template <auto Create, auto Bind, auto Delete, gl_shader_stage Stage>
void install_shader_trio(ddebug_context& context) {
  const pipe_context& driver = *context.driver;
  if (driver.*Create) context.*Create = state_creation<Create, Delete>::create;
  if (driver.*Bind) context.*Bind = bind_shader<Bind, Stage>;
  if (driver.*Delete) context.*Delete = delete_state<Delete>;
}

// The driver sees its own queries; the objects that it makes for the context name the ddebug context.
struct context_wrapping {
  // The driver's functions must be called with the driver's own context: they would otherwise take
  // the ddebug context for one of theirs.
  static pipe_context* wrapped(pipe_context* pipe) { return ddebug_context_of(pipe).driver.get(); }

  // Queries are the arguments that need translating, because the caller holds a ddebug_query in
  // place of the driver's. Other values pass through unchanged.
  template <class T>
  static T argument(pipe_context*, T value) {
    if constexpr (std::is_same_v<T, query_object*>)
      return ddebug_driver_query(value);
    else
      return value;
  }

  template <class T>
  static T result(pipe_context* pipe, T value) {
    // The driver fills in its own context when it makes one of these. Code that later calls
    // through the object's context would then bypass the ddebug context and go unrecorded, so the
    // field is overwritten.
    if constexpr (std::is_same_v<T, pipe_surface*> || std::is_same_v<T, pipe_sampler_view*> ||
                  std::is_same_v<T, stream_output_target*>) {
      if (value) value->context = pipe;
    }
    return value;
  }
};

// These strings are compared with the names that for_each_context_operation reports, so a misspelt
// one matches nothing and compiles without complaint. Operations that record something, or that
// take or return ddebug handles for state objects, do not belong here; they have installers of
// their own.
constexpr std::string_view forwarded_operations[] = {
    "begin_query",
    "end_query",
    "get_query_result",
    "set_active_query_state",
    "create_surface",
    "surface_destroy",
    "create_sampler_view",
    "sampler_view_destroy",
    "create_stream_output_target",
    "stream_output_target_destroy",
    "set_patch_vertices",
    "set_window_rectangles",
    "set_inlinable_constants",
    "create_fence_fd",
    "fence_server_sync",
    "texture_barrier",
    "memory_barrier",
    "resource_commit",
    "set_compute_resources",
    "set_global_binding",
    "get_sample_position",
    "invalidate_resource",
    "get_device_reset_status",
    "set_device_reset_callback",
    "take_out_of_memory",
    "dump_debug_state",
    "create_texture_handle",
    "delete_texture_handle",
    "make_texture_handle_resident",
    "create_image_handle",
    "delete_image_handle",
    "make_image_handle_resident",
    "set_context_param",
};

// Shared by single and batch queries, which differ only in the driver call that `make` performs.
// The driver's query is made first and held by an owning pointer, so that when the wrapper cannot
// be allocated the early return destroys it; on success the ownership moves into the wrapper.
template <class Make>
query_object* make_query(pipe_context* pipe, pipe_query_type type, Make make) {
  pipe_context* driver = ddebug_context_of(pipe).driver.get();
  pipe_query_ptr made(make(driver), {driver});
  if (!made) return nullptr;
  auto* query = new (std::nothrow) ddebug_query;
  if (!query) return nullptr;
  query->type = type;
  query->driver = std::move(made);
  return query;
}

void install_queries(ddebug_context& context) {
  install_if_present<&pipe_context::create_query>(
      context, [](pipe_context* pipe, pipe_query_type type, unsigned index) {
        return make_query(pipe, type, [&](pipe_context* driver) { return driver->create_query(driver, type, index); });
      });
  install_if_present<&pipe_context::create_batch_query>(
      context, [](pipe_context* pipe, std::span<const pipe_query_type> types) {
        // A batch query is noted under the type of its first member, and an empty span under the
        // enum's zero value, since front() on an empty span is undefined.
        return make_query(pipe, types.empty() ? pipe_query_type{} : types.front(),
                          [&](pipe_context* driver) { return driver->create_batch_query(driver, types); });
      });
  // The context is not needed: the wrapper's pipe_query_ptr carries the driver's context and
  // destroys the driver's query with it. The cast makes the deletion run the destructor of
  // ddebug_query, which owns that pointer.
  install_if_present<&pipe_context::destroy_query>(context, [](pipe_context*, query_object* handle) {
    std::unique_ptr<ddebug_query>(static_cast<ddebug_query*>(handle)).reset();
  });
  install_if_present<&pipe_context::render_condition>(
      context, [](pipe_context* pipe, query_object* handle, bool condition, pipe_render_cond_mode mode) {
        ddebug_context& context = ddebug_context_of(pipe);
        // A null query, which lifts the condition, stays null through the cast and through
        // ddebug_driver_query. The draw state notes the caller's query, since its type is read
        // from there, while the driver gets its own.
        const auto* query = static_cast<const ddebug_query*>(handle);
        context.driver->render_condition(context.driver.get(), ddebug_driver_query(query), condition, mode);
        context.state.render_cond = {query, condition, mode};
      });
}

// Within each trio the draw state member must match the handle type: the bind function stores a
// pointer to the kept type, so a wrong pairing of types fails to compile. Samplers are installed
// separately, as they are bound several at a time, by stage and slot.
void install_state_objects(ddebug_context& context) {
  using C = pipe_context;
  using S = draw_state;
  install_state_trio<&C::create_blend_state, &C::bind_blend_state, &C::delete_blend_state, &S::blend>(context);
  install_state_trio<&C::create_rasterizer_state, &C::bind_rasterizer_state, &C::delete_rasterizer_state, &S::rs>(
      context);
  install_state_trio<&C::create_depth_stencil_alpha_state, &C::bind_depth_stencil_alpha_state,
                     &C::delete_depth_stencil_alpha_state, &S::dsa>(context);
  install_state_trio<&C::create_vertex_elements_state, &C::bind_vertex_elements_state, &C::delete_vertex_elements_state,
                     &S::velems>(context);
  install_shader_trio<&C::create_vs_state, &C::bind_vs_state, &C::delete_vs_state, VORL_SHADER_VERTEX>(context);
  install_shader_trio<&C::create_tcs_state, &C::bind_tcs_state, &C::delete_tcs_state, VORL_SHADER_TESS_CTRL>(context);
  install_shader_trio<&C::create_tes_state, &C::bind_tes_state, &C::delete_tes_state, VORL_SHADER_TESS_EVAL>(context);
  install_shader_trio<&C::create_gs_state, &C::bind_gs_state, &C::delete_gs_state, VORL_SHADER_GEOMETRY>(context);
  install_shader_trio<&C::create_fs_state, &C::bind_fs_state, &C::delete_fs_state, VORL_SHADER_FRAGMENT>(context);
  install_shader_trio<&C::create_compute_state, &C::bind_compute_state, &C::delete_compute_state, VORL_SHADER_COMPUTE>(
      context);

  install_if_present<&C::create_sampler_state>(
      context, state_creation<&C::create_sampler_state, &C::delete_sampler_state>::create);
  // The handle type is spelt out because install_if_present takes its function as `auto`, which
  // gives the compiler no target type to work it out from.
  install_if_present<&C::delete_sampler_state>(context, &delete_state<&C::delete_sampler_state, sampler_handle>);
  install_if_present<&C::bind_sampler_states>(context, [](pipe_context* pipe, gl_shader_stage stage, unsigned start,
                                                          std::span<const sampler_handle> states) {
    ddebug_context& context = ddebug_context_of(pipe);
    // The driver cannot use the caller's handles, so its own are gathered in a local array. The
    // span passed on points into that array and lasts only for the call.
    std::array<sampler_handle, PIPE_MAX_SAMPLERS> driver_states{};
    // Keeps start + count within the slots. With 32 slots, start 30 and 5 states give min(5, 32 -
    // 30) = 2. With start 40 the inner min turns 32 - 40, which would wrap around, into 32 - 32 =
    // 0, and nothing is bound.
    const size_t count = std::min(states.size(), driver_states.size() - std::min<size_t>(start, driver_states.size()));
    for (size_t i = 0; i < count; ++i) {
      // The record goes to slot start + i, while driver_states is filled from 0, because the
      // driver is told `start` separately. A null handle clears its slot in both.
      if (recorded_stage(stage)) context.state.sampler_states[stage][start + i] = kept_template(states[i]);
      driver_states[i] = driver_handle(states[i]);
    }
    context.driver->bind_sampler_states(context.driver.get(), stage, start, std::span(driver_states).first(count));
  });
}

// Copies what a setter is given into its slots from `start` on, and clears `trailing` more.

template <class T, size_t N>
void note_slots(std::array<T, N>& slots, unsigned start, std::span<const T> values, unsigned trailing = 0) {
  // With start 2, three values and trailing 2, slots 2 to 4 take the values and slots 5 and 6 are
  // reset to T{}. Slots at N or beyond are skipped, so a range that runs past the end is cut off
  // in the record only.
  for (size_t i = 0; i < values.size() + trailing; ++i)
    if (start + i < N) slots[start + i] = i < values.size() ? values[i] : T{};
}

// Each setter copies its argument into the draw state by value, since the caller's object need not
// outlive the call, and then hands the driver the arguments as they came. Pointers inside the
// copied structures are copied plainly, with no reference taken.
void install_plain_state(ddebug_context& context) {
  using C = pipe_context;
  install_if_present<&C::set_blend_color>(context, [](pipe_context* pipe, const pipe_blend_color& color) {
    ddebug_context& context = ddebug_context_of(pipe);
    context.state.blend_color = color;
    context.driver->set_blend_color(context.driver.get(), color);
  });
  install_if_present<&C::set_stencil_ref>(context, [](pipe_context* pipe, pipe_stencil_ref ref) {
    ddebug_context& context = ddebug_context_of(pipe);
    context.state.stencil_ref = ref;
    context.driver->set_stencil_ref(context.driver.get(), ref);
  });
  install_if_present<&C::set_sample_mask>(context, [](pipe_context* pipe, uint32_t mask) {
    ddebug_context& context = ddebug_context_of(pipe);
    context.state.sample_mask = mask;
    context.driver->set_sample_mask(context.driver.get(), mask);
  });
  install_if_present<&C::set_min_samples>(context, [](pipe_context* pipe, unsigned samples) {
    ddebug_context& context = ddebug_context_of(pipe);
    context.state.min_samples = samples;
    context.driver->set_min_samples(context.driver.get(), samples);
  });
  install_if_present<&C::set_clip_state>(context, [](pipe_context* pipe, const pipe_clip_state& clip) {
    ddebug_context& context = ddebug_context_of(pipe);
    context.state.clip_state = clip;
    context.driver->set_clip_state(context.driver.get(), clip);
  });
  install_if_present<&C::set_framebuffer_state>(context, [](pipe_context* pipe, const pipe_framebuffer_state& fb) {
    ddebug_context& context = ddebug_context_of(pipe);
    context.state.framebuffer_state = fb;
    context.driver->set_framebuffer_state(context.driver.get(), fb);
  });
  install_if_present<&C::set_polygon_stipple>(context, [](pipe_context* pipe, const pipe_poly_stipple& stipple) {
    ddebug_context& context = ddebug_context_of(pipe);
    context.state.polygon_stipple = stipple;
    context.driver->set_polygon_stipple(context.driver.get(), stipple);
  });
  // The spans have fixed lengths, 4 and 2, equal to those of the arrays they are copied into, so
  // no bounds test is needed.
  install_if_present<&C::set_tess_state>(
      context, [](pipe_context* pipe, std::span<const float, 4> outer, std::span<const float, 2> inner) {
        ddebug_context& context = ddebug_context_of(pipe);
        std::ranges::copy(outer, context.state.tess_default_outer.begin());
        std::ranges::copy(inner, context.state.tess_default_inner.begin());
        context.driver->set_tess_state(context.driver.get(), outer, inner);
      });
  install_if_present<&C::emit_string_marker>(context, [](pipe_context* pipe, std::string_view marker) {
    ddebug_context& context = ddebug_context_of(pipe);
    context.driver->emit_string_marker(context.driver.get(), marker);
    // The number is passed by reference and so lands directly in the draw state, where the records
    // made later can find which call of the trace they belong to.
    ddebug_parse_call_number(marker, context.state.apitrace_call_number);
  });

  install_if_present<&C::set_viewport_states>(
      context, [](pipe_context* pipe, unsigned start, std::span<const pipe_viewport_state> states) {
        ddebug_context& context = ddebug_context_of(pipe);
        note_slots(context.state.viewports, start, states);
        context.driver->set_viewport_states(context.driver.get(), start, states);
      });
  install_if_present<&C::set_scissor_states>(
      context, [](pipe_context* pipe, unsigned start, std::span<const pipe_scissor_state> states) {
        ddebug_context& context = ddebug_context_of(pipe);
        note_slots(context.state.scissors, start, states);
        context.driver->set_scissor_states(context.driver.get(), start, states);
      });
  install_if_present<&C::set_constant_buffer>(
      context, [](pipe_context* pipe, gl_shader_stage stage, unsigned index, pipe_constant_buffer buffer) {
        ddebug_context& context = ddebug_context_of(pipe);
        // The copy must be made before the call below, which moves the buffer into the driver. The
        // test on index guards the fixed array; the driver is called whatever the stage or index.
        if (recorded_stage(stage) && index < PIPE_MAX_CONSTANT_BUFFERS)
          context.state.constant_buffers[stage][index] = buffer;
        context.driver->set_constant_buffer(context.driver.get(), stage, index, std::move(buffer));
      });
  install_if_present<&C::set_shader_buffers>(context, [](pipe_context* pipe, gl_shader_stage stage, unsigned start,
                                                         std::span<const pipe_shader_buffer> buffers,
                                                         unsigned unbind_trailing, uint32_t writable_bitmask) {
    ddebug_context& context = ddebug_context_of(pipe);
    // The bitmask of writable buffers goes to the driver but is not kept, so a record cannot tell
    // which of these buffers the shader may write.
    if (recorded_stage(stage)) note_slots(context.state.shader_buffers[stage], start, buffers, unbind_trailing);
    context.driver->set_shader_buffers(context.driver.get(), stage, start, buffers, unbind_trailing, writable_bitmask);
  });
  install_if_present<&C::set_shader_images>(
      context, [](pipe_context* pipe, gl_shader_stage stage, unsigned start, std::span<const pipe_image_view> images,
                  unsigned unbind_trailing) {
        ddebug_context& context = ddebug_context_of(pipe);
        if (recorded_stage(stage)) note_slots(context.state.shader_images[stage], start, images, unbind_trailing);
        context.driver->set_shader_images(context.driver.get(), stage, start, images, unbind_trailing);
      });
  install_if_present<&C::set_sampler_views>(
      context, [](pipe_context* pipe, gl_shader_stage stage, unsigned start, std::span<pipe_sampler_view* const> views,
                  unsigned unbind_trailing) {
        ddebug_context& context = ddebug_context_of(pipe);
        // Stores the views as plain pointers. A record that outlives the binding takes references
        // of its own through held_objects.
        if (recorded_stage(stage))
          note_slots<pipe_sampler_view*>(context.state.sampler_views[stage], start, views, unbind_trailing);
        context.driver->set_sampler_views(context.driver.get(), stage, start, views, unbind_trailing);
      });
  // Binds from slot 0 on and unbinds the slots that the last call bound beyond these.
  install_if_present<&C::set_vertex_buffers>(
      context, [](pipe_context* pipe, std::span<const pipe_vertex_buffer> buffers) {
        ddebug_context& context = ddebug_context_of(pipe);
        const unsigned count = unsigned(std::min<size_t>(buffers.size(), PIPE_MAX_ATTRIBS));
        // If the last call bound 5 buffers and this one binds 3, unbound is 2 and slots 3 and 4
        // are cleared. The comparison comes first because the subtraction is unsigned and would
        // wrap when the count has grown.
        const unsigned unbound = context.vertex_buffer_count > count ? context.vertex_buffer_count - count : 0;
        note_slots(context.state.vertex_buffers, 0, buffers.first(count), unbound);
        context.driver->set_vertex_buffers(context.driver.get(), buffers);
        // Must follow the computation of `unbound`, which needs the previous count. It holds the
        // clamped count, so the slots cleared next time stay within the array.
        context.vertex_buffer_count = count;
      });
  install_if_present<&C::set_stream_output_targets>(
      context, [](pipe_context* pipe, std::span<stream_output_target* const> targets, std::span<const uint32_t> offsets,
                  vorl_prim prim) {
        ddebug_context& context = ddebug_context_of(pipe);
        draw_state& state = context.state;
        // The arrays are cleared in full before copying, so targets of an earlier, longer call do
        // not linger beyond num_so_targets. Offsets are limited by their own length, as the two
        // spans may differ; a target without one is recorded with offset 0. The primitive type is
        // passed on unrecorded.
        state.num_so_targets = unsigned(std::min<size_t>(targets.size(), PIPE_MAX_SO_BUFFERS));
        state.so_targets = {};
        state.so_offsets = {};
        std::copy_n(targets.begin(), state.num_so_targets, state.so_targets.begin());
        std::copy_n(offsets.begin(), std::min<size_t>(offsets.size(), PIPE_MAX_SO_BUFFERS), state.so_offsets.begin());
        context.driver->set_stream_output_targets(context.driver.get(), targets, offsets, prim);
      });
}

}  // namespace

// context.driver must be set before this runs, since its operations decide what is installed. The
// functions installed here cast the pipe_context they are given to a ddebug_context, so they may
// be put into no other kind of context.
void ddebug_install_state_functions(ddebug_context& context) {
  const pipe_context& driver = *context.driver;
  // Runs the lambda for each context operation, with the member pointer as a template argument, so
  // that the forwarding function for it is generated at compile time. Only the choice by name is
  // made at run time.
  for_each_context_operation([&]<auto Operation, operation_presence>(std::string_view name) {
    if (std::ranges::find(forwarded_operations, name) != std::end(forwarded_operations))
      forward_if_present<Operation, context_wrapping>(context, driver);
  });
  install_queries(context);
  install_state_objects(context);
  install_plain_state(context);
}

}  // namespace brelind
