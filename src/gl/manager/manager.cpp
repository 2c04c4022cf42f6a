/*
 * Makes GL contexts for the window-system frontend, answers which version it can have, and passes
 * its state changes on to the state tracker. Both the version query and context creation first run
 * the process-wide setup with the screen's extension override. Creation builds a driver context,
 * wraps it in a GL context, checks the version reached against the one requested, and only then
 * applies the attributes; the frontend gets either a finished context or null with an error. The
 * remaining functions read a context's fields or mark its state as dirty.
 */
#include "gl/manager/manager.h"

#include "gl/main/context/extension_strings.h"
#include "gl/main/context/lifecycle.h"
#include "gl/main/context/version.h"
#include "gl/manager/context.h"
#include "gl/manager/drawable_framebuffer.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_output.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/extensions.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

gl_api api_of(st_profile profile) {
  switch (profile) {
    case st_profile::gles1: return gl_api::es1;
    case st_profile::gles2: return gl_api::es2;
    case st_profile::core: return gl_api::core;
    default: return gl_api::compat;
  }
}

// An empty override is handed on as null, so that the setup can tell "no override" from a string.
// Both entry points that depend on the setup call this before anything else.
void prepare_process(const frontend_screen& screen) {
  const std::string& extensions = screen.options.vorl_extension_override;
  one_time_init(extensions.empty() ? nullptr : extensions.c_str());
}

// False when memory has run out.
bool apply_attributes(st_context& st, const st_context_attribs& attribs) {
  gl_context& ctx = *st.ctx;
  context_constants& constants = ctx.consts;
  // Turning debug output on is the one step here that can fail, and it comes first, so a failure
  // leaves the other attributes untouched.
  if (attribs.debug) {
    if (!set_debug_output_flag(ctx, GL_DEBUG_OUTPUT, true)) return false;
    constants.context_flags |= GL_CONTEXT_FLAG_DEBUG_BIT;
  }
  // Tests the flag and not the attribute, so a debug bit that was already in the context's
  // constants installs the callback too.
  if (constants.context_flags & GL_CONTEXT_FLAG_DEBUG_BIT) update_driver_debug_callback(ctx);
  if (attribs.forward_compatible) constants.context_flags |= GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT;
  if (attribs.driver_flags & PIPE_CONTEXT_ROBUST_BUFFER_ACCESS) {
    constants.context_flags |= GL_CONTEXT_FLAG_ROBUST_ACCESS_BIT;
    constants.robust_access = true;
  }
  if (attribs.driver_flags & PIPE_CONTEXT_LOSE_CONTEXT_ON_RESET) {
    constants.reset_strategy = GL_LOSE_CONTEXT_ON_RESET;
    st_install_device_reset_callback(st);
  }
  if (!attribs.flush_on_release) constants.context_release_behavior = GL_NONE;
  ctx.revalidates_on_viewport = attribs.revalidate_on_viewport;
  if (ctx.rasterizer.blackhole && st.screen->caps.blackhole_render) st.pipe->set_frontend_noop(st.pipe, true);
  return true;
}

}  // namespace

// Works without a context: the limits and extensions are filled into local records from the screen
// alone. An overridden version is returned at once, before the screen is asked for anything.
unsigned st_query_max_version(frontend_screen& screen, st_profile profile) {
  prepare_process(screen);
  gl_api api = api_of(profile);
  context_constants constants;
  if (unsigned version = 0; apply_version_override_contextless(api, version, constants)) return version;

  context_extensions extensions;
  init_implementation_limits(constants, api);
  init_extension_flags(extensions);
  st_init_limits(*screen.screen, constants, extensions, api);
  st_init_extensions(*screen.screen, constants, extensions, screen.options, api);
  // Must follow the driver's extensions, which it amends, and precede the version, which is
  // computed from the amended set.
  apply_extension_overrides(extensions);
  return compute_api_version(extensions, constants, api);
}

st_context* st_api_create_context(frontend_screen& screen, const st_context_attribs& attribs, st_context* shared,
                                  void* frontend_context, st_context_error& error) {
  prepare_process(screen);
  // Set in advance, so that the early returns below and a failure in apply_attributes all report
  // it without further code.
  error = st_context_error::no_memory;
  const uint32_t flags = attribs.driver_flags | PIPE_CONTEXT_PREFER_THREADED |
                         (attribs.profile == st_profile::gles2 ? PIPE_CONTEXT_GLES : 0);
  pipe_context* pipe = screen.screen->context_create(screen.screen, nullptr, flags);
  if (!pipe) return nullptr;

  const framebuffer_visual config = st_visual_to_config(attribs.visual);
  const bool has_config = attribs.visual.color_format != PIPE_FORMAT_NONE;
  st_context* st = st_create_context(api_of(attribs.profile), *pipe, has_config ? &config : nullptr, shared,
                                     screen.options, attribs.no_error);
  if (!st) {
    // Until st_create_context succeeds, the driver context belongs to this function and has to be
    // destroyed here. Afterwards st_api_destroy_context takes down both.
    pipe->destroy(pipe);
    return nullptr;
  }
  st->frontend = &screen;
  st->frontend_context = frontend_context;

  // A request for 4.5 becomes 45, so a context that reached 43 is refused as bad_version. Its
  // attributes are then not applied at all.
  if (st->ctx->version < attribs.major * 10 + attribs.minor)
    error = st_context_error::bad_version;
  else if (apply_attributes(*st, attribs))
    error = st_context_error::none;
  if (error == st_context_error::none) return st;
  st_api_destroy_context(st);
  return nullptr;
}

st_context* st_api_get_current() {
  const gl_context* ctx = get_current_context();
  return ctx ? ctx->st : nullptr;
}

void* st_frontend_context(const st_context& st) { return st.frontend_context; }
pipe_context* st_pipe_context(const st_context& st) { return st.pipe; }

cso_binding_context& st_context_cso(st_context& st) { return *st.cso; }

// Each flag is tested on its own, so several can be given at once, and the atoms are added to
// whatever is already dirty.
void st_context_invalidate_state(st_context& st, uint32_t flags) {
  constexpr auto same = [](uint32_t flag, uint32_t binding) { return flag == binding; };
  // The first four flags have the same bits as the cso ones, so a mask of disturbed bindings can
  // be passed here without translation. Changing either enum alone stops the build.
  static_assert(same(ST_INVALIDATE_FS_SAMPLER_VIEWS, CSO_DISTURBED_FS_SAMPLER_VIEWS) &&
                same(ST_INVALIDATE_FS_CONSTANTS, CSO_DISTURBED_FS_CONSTANTS) &&
                same(ST_INVALIDATE_VS_CONSTANTS, CSO_DISTURBED_VS_CONSTANTS) &&
                same(ST_INVALIDATE_VERTEX_BUFFERS, CSO_DISTURBED_VERTEX_BUFFERS));
  constexpr struct {
    uint32_t flag;
    dirty_flags atoms;
  } atoms_by_flag[] = {
      {ST_INVALIDATE_FS_SAMPLER_VIEWS, DIRTY_SAMPLER_VIEWS[VORL_SHADER_FRAGMENT]},
      {ST_INVALIDATE_FS_CONSTANTS, DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT]},
      {ST_INVALIDATE_VS_CONSTANTS, DIRTY_CONSTANTS[VORL_SHADER_VERTEX]},
      {ST_INVALIDATE_VERTEX_BUFFERS, DIRTY_VERTEX_ARRAYS},
      {ST_INVALIDATE_FB_STATE, DIRTY_FRAMEBUFFER},
  };
  for (const auto& [flag, atoms] : atoms_by_flag)
    if (flags & flag) st.ctx->new_driver_state |= atoms;
  // The vertex elements are made again too, not only the buffers.
  if (flags & ST_INVALIDATE_VERTEX_BUFFERS) st.ctx->array.new_vertex_elements = true;
}

}  // namespace brelind
