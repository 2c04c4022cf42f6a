/*
 * Builds a state tracker context and its GL context on a driver context, and takes both apart
 * again. Creation links the records, reduces the driver's capabilities to flags, initialises the
 * GL context, and then derives extensions, variant rules, dirty sets and the version in that
 * order, since later steps read what earlier ones settled. A context that fails after init_context
 * goes through the same teardown as one destroyed normally. Teardown runs with the dying context
 * current and ends with the records themselves. Only st_api_destroy_context destroys the driver
 * context, so a failed creation leaves it with the caller.
 */
#include "gl/manager/context.h"

#include "compiler/program/gl_program.h"
#include "gl/main/context/dispatch_table_setup.h"
#include "gl/main/context/extension_strings.h"
#include "gl/main/context/lifecycle.h"
#include "gl/main/context/version.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/main/objects/object_names.h"
#include "gl/manager/manager.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/clear_state.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/draw.h"
#include "gl/state_tracker/draw_module.h"
#include "gl/state_tracker/extensions.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/hw_select.h"
#include "gl/state_tracker/pixels/pixel_path.h"
#include "gl/state_tracker/sampler_view.h"
#include "gl/state_tracker/shaders/variant.h"
#include "gl/state_tracker/textures/astc_transcode.h"
#include "gl/state_tracker/textures/pbo.h"
#include "gl/state_tracker/window_framebuffer.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/upload_throttle.h"
#include "pipe/interface/screen.h"
#include "util/os/env_options.h"
#include "util/threads/thread_scheduler.h"

namespace brelind {
namespace {

// Deleter of owned_ctx. It frees the record alone, so destroy_gl_context calls free_context_data
// before the state tracker context goes.
void destroy_context_record(gl_context* ctx) { std::default_delete<gl_context>()(ctx); }

// Needs only the screen and the driver context, so it can run before init_context. A lower_ flag
// is set where the driver lacks the feature, and the shaders then have to do the work.
void read_driver_traits(st_context& st) {
  const screen_caps& caps = st.screen->caps;
  st.force_persample_in_shader = caps.sample_shading && !caps.force_persample_interp;
  st.lower_flatshade = !caps.flatshade;
  st.lower_alpha_test = !caps.alpha_test;
  st.lower_two_sided_color = !caps.two_sided_color;
  st.lower_point_size = caps.point_size != PIPE_POINT_SIZE_RASTERIZER;
  st.lower_ucp = caps.max_clip_distances == 0;
  st.lower_rect_tex = !caps.texture_rect;
  st.needs_gl_clamp_emulation = !caps.gl_clamp;
  st.has_shareable_shaders = caps.shareable_shaders;
  st.has_hw_atomics =
      st.screen->get_shader_param(st.screen, VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_HW_ATOMIC_COUNTERS) != 0;
  st.has_texcoord_semantics = caps.texcoord_semantic;
  st.needs_rgb_dst_alpha_override = true;
  st.internal_target = caps.texture_non_power_of_two ? PIPE_TEXTURE_2D : PIPE_TEXTURE_RECT;
  // The whole && chain is the condition: the counter starts at 0 only if the driver has
  // set_context_param and the thread scheduler is enabled, and is -1 otherwise.
  st.pin_counter = st.pipe->set_context_param && thread_scheduler_enabled() ? 0 : -1;
}

// The core profile has no clamping to control, and would rather do without the extension than have variants for it.
void choose_color_clamping(st_context& st) {
  const screen_caps& caps = st.screen->caps;
  // Nothing is left to do without the extension, or if the driver clamps both colours itself. If
  // it clamps only vertex colours, the code below leaves those alone and sets just
  // clamp_frag_color_in_shader.
  if (!caps.color_buffer_float || (caps.vertex_color_clamped && caps.fragment_color_clamped)) return;
  if (st.ctx->is_core()) {
    st.ctx->extensions[gl_extension::ARB_color_buffer_float] = false;
    return;
  }
  st.clamp_vert_color_in_shader = !caps.vertex_color_clamped;
  st.clamp_frag_color_in_shader = !caps.fragment_color_clamped;
}

// A stage has one variant if no state has to be compiled into its shaders. With lower_alpha_test
// as the only lowering, the fragment stage is false and the others stay true. It reads the clamp
// flags, so choose_color_clamping has to come first.
void find_stages_with_one_variant(st_context& st) {
  if (!st.has_shareable_shaders || st.needs_gl_clamp_emulation) return;
  st.shader_has_one_variant.fill(true);
  if (st.clamp_vert_color_in_shader || st.lower_point_size || st.lower_ucp)
    for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_TESS_EVAL, VORL_SHADER_GEOMETRY})
      st.shader_has_one_variant[stage] = false;
  if (st.lower_flatshade || st.lower_alpha_test || st.clamp_frag_color_in_shader || st.force_persample_in_shader ||
      st.lower_two_sided_color)
    st.shader_has_one_variant[VORL_SHADER_FRAGMENT] = false;
}

// Picks what a change of each GL state marks for update. State that the driver handles marks a
// driver state object, while state compiled into shaders marks the shaders: an alpha test change
// marks DIRTY_DSA normally, but DIRTY_FS and the fragment constants under lower_alpha_test.
driver_dirty_sets choose_dirty_sets(const st_context& st) {
  const auto only_if = [](bool condition, dirty_flags flags) { return condition ? flags : 0; };
  // A misaligned counter buffer is bound from further back, and the shader is told the difference.
  const bool counters_have_offsets = st.ctx->consts.shader_storage_buffer_offset_alignment > ATOMIC_COUNTER_SIZE;
  return {
      .atomic_buffers = st.has_hw_atomics ? DIRTY_HW_ATOMICS | DIRTY_ATOMICS[VORL_SHADER_COMPUTE]
                                          : DIRTY_ATOMICS.all() | only_if(counters_have_offsets, DIRTY_CONSTANTS.all()),
      .alpha_test = st.lower_alpha_test ? DIRTY_FS | DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT] : DIRTY_DSA,
      .multisample = DIRTY_BLEND | DIRTY_RASTERIZER | DIRTY_SAMPLE_MASK | DIRTY_SAMPLE_SHADING |
                     only_if(st.force_persample_in_shader, DIRTY_FS),
      .sample_shading = DIRTY_SAMPLE_SHADING | (st.force_persample_in_shader ? DIRTY_FS : DIRTY_RASTERIZER),
      .clip_plane_enable = DIRTY_RASTERIZER | only_if(st.lower_ucp, DIRTY_VS | DIRTY_TES | DIRTY_GS),
      .fragment_clamp = DIRTY_DSA | (st.clamp_frag_color_in_shader ? DIRTY_FS : DIRTY_RASTERIZER),
      .sampler_wrap = only_if(st.needs_gl_clamp_emulation, DIRTY_SHADERS.all() | DIRTY_SAMPLERS.all()),
  };
}

// The order matters: choose_color_clamping may withdraw an extension that st_init_extensions has
// set, and the overrides come after all the driver's answers so that they have the last word.
void read_limits_and_extensions(st_context& st) {
  gl_context& ctx = *st.ctx;
  st_init_limits(*st.screen, ctx.consts, ctx.extensions, ctx.api);
  st_init_extensions(*st.screen, ctx.consts, ctx.extensions, *st.options, ctx.api);
  choose_color_clamping(st);
  ctx.extensions[gl_extension::INTEL_performance_query] =
      st.pipe->init_perf_query_info && st.pipe->init_perf_query_info(st.pipe) > 0;
  apply_extension_overrides(ctx.extensions);

  // Being static, the option is read once, when the first context gets here, and holds for all
  // later contexts of the process.
  static const bool prefer_dot_products = debug_get_bool_option("VORL_MVP_DP4", false);
  auto& compilers = ctx.consts.compiler_options;
  compilers[VORL_SHADER_VERTEX].prefer_dot_products = prefer_dot_products;
  compilers[VORL_SHADER_VERTEX].position_always_invariant = st.options->vs_position_always_invariant;
  compilers[VORL_SHADER_TESS_EVAL].position_always_precise = st.options->vs_position_always_precise;

  ctx.string_marker_supported = st.screen->caps.string_marker;
  // Starts at the larger limit so that neither kind of point is cut short: limits of 64 and 255
  // give 255.
  ctx.point.max_size = std::max(ctx.consts.max_point_size, ctx.consts.max_point_size_smooth);
}

// The target format must be sampleable in both its linear and its sRGB form, or the transcoder is
// not used at all.
bool transcodes_astc_by_compute(const st_context& st) {
  return st.ctx->has_compute_shaders() && st.options->transcode_astc &&
         st_supports_format(st, PIPE_FORMAT_DXT5_RGBA, {PIPE_BIND_SAMPLER_VIEW}) &&
         st_supports_format(st, PIPE_FORMAT_DXT5_SRGBA, {PIPE_BIND_SAMPLER_VIEW});
}

// On false the GL context is already initialised, so the caller has to pass it to
// destroy_gl_context. Running out of memory is turned into false here because an exception
// reaching st_create_context would skip that teardown.
bool finish_context(st_context& st) try {
  gl_context& ctx = *st.ctx;
  read_limits_and_extensions(st);
  find_stages_with_one_variant(st);
  ctx.dirty_on = choose_dirty_sets(st);
  ctx.draw.hook = st_draw_through_cso;
  // The version depends on the limits and extensions settled above, and a version of 0 means that
  // no context of this API can be offered.
  compute_context_version(ctx);
  if (!ctx.version || !init_dispatch_tables(ctx)) return false;
  return !transcodes_astc_by_compute(st) || st_init_astc_transcoder(st);
} catch (const std::bad_alloc&) {
  return false;
}

// Textures that have lost their name can still be bound or attached, and outlive this context in another.
void release_context_sampler_views(st_context& st) {
  // The same texture can turn up in several of these walks, for instance when it has a name and is
  // also bound and attached.
  shared_state& shared = *st.ctx->shared;
  const auto release = [&](gl_texture_object* texture) {
    // Attachments without a texture arrive here as null.
    if (texture) st_texture_release_context_sampler_views(st, *texture);
  };
  shared.tex_objects.walk(release);
  for (const ref<gl_texture_object>& texture : shared.default_tex) release(texture.get());
  for (const auto& fallbacks : shared.fallback_tex)
    for (const ref<gl_texture_object>& texture : fallbacks) release(texture.get());
  for (const gl_texture_unit& unit : st.ctx->texture.units)
    for (const ref<gl_texture_object>& texture : unit.current_tex) release(texture.get());
  shared.framebuffer_table.walk([&](gl_framebuffer* framebuffer) {
    for (const framebuffer_attachment& attachment : framebuffer->attachments) release(attachment.texture.get());
  });
}

// Objects find the driver through the current context as they go, so the context is current meanwhile.
void destroy_gl_context(std::unique_ptr<st_context> st) {
  gl_context* const ctx = st->ctx;
  gl_context* const previous = get_current_context();
  make_current(ctx, nullptr, nullptr);
  // st_finish on the next line completes all the work, so giving up the context later need not
  // flush again.
  ctx->consts.context_release_behavior = GL_NONE;
  st_finish(*ctx);
  st->astc_transcoder.reset();

  // The driver must let go of its bound state before the views and shader variants behind it are
  // released.
  st->cso->unbind_all();
  release_context_sampler_views(*st);
  st_release_context_variants(*st);
  st->bound = {};
  st->window_framebuffers.clear();
  free_context_data(*ctx);
  // Renderbuffers that other contexts share stay, without the surfaces that this one made.
  release_surfaces_made_by(*st->pipe);
  st_free_zombie_objects(*st);
  st.reset();  // and the GL context after it
  // If the dying context was the current one, `previous` now points at freed memory, so no context
  // is made current instead.
  make_current(previous == ctx ? nullptr : previous, nullptr, nullptr);
}

// What a context of the API never binds: no profile but compatibility reads vertices from client memory, and only
// desktop GL has 64-bit attributes.
uint32_t cso_flags_for(gl_api api) {
  switch (api) {
    case gl_api::compat: return 0;
    case gl_api::core: return CSO_NO_USER_VERTEX_BUFFERS;
    case gl_api::es1:
    case gl_api::es2: return CSO_NO_64BIT_VERTEX_FORMATS;
  }
  return 0;
}

}  // namespace

st_context* st_create_context(gl_api api, pipe_context& pipe, const framebuffer_visual* visual, st_context* share,
                              const frontend_options& options, bool no_error) try {
  auto st = std::make_unique<st_context>();
  // From here on owned_ctx owns the GL context, while st->ctx and ctx->st are plain links. If a
  // later allocation throws, both records go with `st`.
  st->owned_ctx = {std::make_unique<gl_context>().release(), destroy_context_record};
  gl_context* const ctx = st->ctx = st->owned_ctx.get();
  ctx->st = st.get();
  st->screen = ctx->screen = pipe.screen;
  st->pipe = ctx->pipe = &pipe;
  st->options = &options;
  // The clear state is built on this object, so it has to exist first.
  st->cso = std::make_unique<cso_binding_context>(pipe, cso_flags_for(api));
  st->clear = std::make_unique<st_clear_state>(*st->cso);
  st->throttle = std::make_unique<upload_throttle>(pipe, pipe.screen->caps.texture_upload_memory_budget);
  read_driver_traits(*st);
  // Passing the context of `share` makes the new one use its shared objects; null starts a fresh
  // set.
  if (!init_context(*ctx, {api, no_error, visual, share ? share->ctx : nullptr, options.reuse_gl_names}))
    return nullptr;

  if (finish_context(*st)) return st.release();
  destroy_gl_context(std::move(st));
  return nullptr;
} catch (const std::bad_alloc&) {
  return nullptr;
}

void st_api_destroy_context(st_context* st) {
  // The pointer is copied out because `st` is gone after the next line. The driver context goes
  // last, as the teardown still works through it.
  pipe_context* const pipe = st->pipe;
  destroy_gl_context(std::unique_ptr<st_context>(st));
  pipe->destroy(pipe);
}

}  // namespace brelind
