// EGL contexts, and the state of each thread: its error, its API and its current context.

#include "providers/common/per_thread.h"
#include "providers/egl/objects.h"

namespace brelind {
namespace {

// Creates contexts, and keeps track of which context, error code and API each thread has.
// eglCreateContext has parse_request turn the attribute list into a context_request, from which
// the driver's context is made; eglMakeCurrent then binds it through make_current. A binding is
// recorded in the thread's `context`, in the context's `draw`, `read` and `is_current`, and in
// each surface's `bound_to`. make_current sets these together and release_context clears them
// together, both under the EGL lock, because other threads test them before binding.
void set_flag(context_request& request, dri_context_flag flag, bool on) {
  request.flags = on ? request.flags | flag : request.flags & ~flag;
}

// Pairs are applied in order. EGL_CONTEXT_FLAGS_KHR only adds bits, while the boolean attributes
// set or clear one, so a debug flag followed by EGL_CONTEXT_OPENGL_DEBUG with EGL_FALSE ends up
// off. Checks that involve several attributes wait until the loop is done, since the list may come
// in any order.
context_request parse_request(EGLenum api, const attribute_list& attributes) {
  const bool is_es = api == EGL_OPENGL_ES_API;
  context_request request;
  // Held aside until the version is known, because the profile counts only for versions that have
  // profiles.
  EGLAttrib profiles = EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT;
  for (const auto [name, value] : attributes) {
    switch (name) {
      case EGL_CONTEXT_MAJOR_VERSION: request.major_version = value; break;
      case EGL_CONTEXT_MINOR_VERSION: request.minor_version = value; break;
      case EGL_CONTEXT_FLAGS_KHR:
        // Equal values let the EGL bits go into the request's flags without translation.
        static_assert(EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR == DRI_CONTEXT_FLAG_DEBUG &&
                      EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR == DRI_CONTEXT_FLAG_FORWARD_COMPATIBLE &&
                      EGL_CONTEXT_OPENGL_ROBUST_ACCESS_BIT_KHR == DRI_CONTEXT_FLAG_ROBUST_BUFFER_ACCESS);
        request.flags |= value;
        break;
      case EGL_CONTEXT_OPENGL_PROFILE_MASK:
        require(!is_es, EGL_BAD_ATTRIBUTE);
        profiles = value;
        break;
      case EGL_CONTEXT_OPENGL_DEBUG: set_flag(request, DRI_CONTEXT_FLAG_DEBUG, boolean_attribute(value)); break;
      case EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE:
        set_flag(request, DRI_CONTEXT_FLAG_FORWARD_COMPATIBLE, boolean_attribute(value));
        break;
      case EGL_CONTEXT_OPENGL_ROBUST_ACCESS:
      case EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT:
        set_flag(request, DRI_CONTEXT_FLAG_ROBUST_BUFFER_ACCESS, boolean_attribute(value));
        break;
      case EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY:
      case EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT:
        require(value == EGL_NO_RESET_NOTIFICATION || value == EGL_LOSE_CONTEXT_ON_RESET, EGL_BAD_ATTRIBUTE);
        request.lose_on_reset = value == EGL_LOSE_CONTEXT_ON_RESET;
        break;
      case EGL_CONTEXT_RELEASE_BEHAVIOR_KHR:
        require(value == EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR || value == EGL_CONTEXT_RELEASE_BEHAVIOR_FLUSH_KHR,
                EGL_BAD_ATTRIBUTE);
        request.flush_on_release = value == EGL_CONTEXT_RELEASE_BEHAVIOR_FLUSH_KHR;
        break;
      case EGL_CONTEXT_OPENGL_NO_ERROR_KHR: request.no_error = boolean_attribute(value); break;
      default: fail(EGL_BAD_ATTRIBUTE);
    }
  }
  // A context that reports no errors cannot also promise debug output or robust access.
  require(!request.no_error || !(request.flags & (DRI_CONTEXT_FLAG_DEBUG | DRI_CONTEXT_FLAG_ROBUST_BUFFER_ACCESS)),
          EGL_BAD_MATCH);

  // Major version 1 selects the GLES1 API. Every other ES version, 3 included, goes through GLES2,
  // and the version numbers in the request tell them apart.
  if (is_es) {
    request.api = request.major_version == 1 ? DRI_API_GLES1 : DRI_API_GLES2;
  } else if (request.has_profiles()) {
    // Exactly one profile bit must be set, so a mask of 0 or of both bits fails. The compatibility
    // profile leaves `request.api` at its initial value.
    require(profiles == EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT || profiles == EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
            EGL_BAD_MATCH);
    if (profiles == EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT) request.api = DRI_API_OPENGL_CORE;
  }
  return request;
}

// Codes not listed here are reported as a failed allocation.
EGLint egl_error_of(dri_context_error error) {
  switch (error) {
    case DRI_CONTEXT_BAD_API:
    case DRI_CONTEXT_BAD_VERSION: return EGL_BAD_MATCH;
    case DRI_CONTEXT_BAD_FLAG:
    case DRI_CONTEXT_UNKNOWN_ATTRIBUTE:
    case DRI_CONTEXT_UNKNOWN_FLAG: return EGL_BAD_ATTRIBUTE;
    default: return EGL_BAD_ALLOC;
  }
}

// Gives null for EGL_NO_SURFACE and throws for an unknown handle.
std::shared_ptr<egl_surface> bindable_surface(const egl_session& session, const egl_context& context,
                                              EGLSurface handle) {
  if (handle == EGL_NO_SURFACE) return nullptr;
  auto surface = session.surfaces.at(handle);
  // A surface held by this thread's current context is allowed, because make_current releases that
  // context before binding. This lets a thread switch contexts on the same window.
  require(!surface->bound_to || surface->bound_to == this_egl_thread().context.get(), EGL_BAD_ACCESS);
  // A context made without a config has nothing to compare, and takes any surface.
  require(!context.config || context.config->linear.is_compatible(surface->config.linear), EGL_BAD_MATCH);
  return surface;
}

// All checks come before release_context, so a call that fails one leaves the old binding in
// place. If the bind itself fails, the thread has no current context afterwards.
void make_current(const egl_session& session, EGLSurface draw_handle, EGLSurface read_handle, EGLContext handle) {
  egl_thread& thread = this_egl_thread();
  auto context = session.contexts.at(handle);
  auto draw = bindable_surface(session, *context, draw_handle);
  auto read = bindable_surface(session, *context, read_handle);
  // Either both surfaces are given or neither; release_context relies on this.
  require(!draw == !read, EGL_BAD_MATCH);
  require(!context->is_current || context == thread.context, EGL_BAD_ACCESS);
  if (context == thread.context && draw == context->draw && read == context->read) return;

  // This has to precede the new records. The old and new binding may share a context or surfaces,
  // and releasing later would wipe what was just set.
  thread.release_context();
  require(context->context->bind(draw ? &*draw->drawable : nullptr, read ? &*read->drawable : nullptr), EGL_BAD_ALLOC);
  // `bound_to` does not own the context; the thread's shared pointer keeps it alive until
  // release_context clears the field. This must also run before the moves below empty `draw` and
  // `read`.
  if (draw) draw->bound_to = read->bound_to = context.get();
  context->draw = std::move(draw);
  context->read = std::move(read);
  context->is_current = true;
  thread.context = std::move(context);
}

// OpenGL and OpenGL ES share one current context, whichever of them is bound. Asking for it cannot fail.
egl_context* query_current_context() {
  egl_thread& thread = this_egl_thread();
  thread.error = EGL_SUCCESS;
  return thread.context.get();
}

}  // namespace

egl_thread& this_egl_thread() { return per_thread<egl_thread>(); }

void set_egl_error(EGLint code) { this_egl_thread().error = code; }

// Takes the lock itself, because a thread's exit does not pass through egl_call.
egl_thread::~egl_thread() {
  locked([&] { release_context(); });
}

// The caller must hold the EGL lock. Does nothing when no context is current.
void egl_thread::release_context() {
  if (!context) return;
  // Unbinding comes first: clearing the pointers below may free surfaces and, at the end, a
  // context whose handles are already destroyed.
  context->context->unbind();
  // Testing `draw` is enough, as make_current sets both surfaces or neither.
  if (context->draw) context->draw->bound_to = context->read->bound_to = nullptr;
  context->draw = context->read = nullptr;
  context->is_current = false;
  context = nullptr;
}

}  // namespace brelind

using namespace brelind;

// Stays outside egl_call, which would reset the error before it could be read.
EGLint eglGetError() { return std::exchange(this_egl_thread().error, EGL_SUCCESS); }

EGLBoolean eglBindAPI(EGLenum api) {
  return egl_call([&] {
    require(api == EGL_OPENGL_API || api == EGL_OPENGL_ES_API, EGL_BAD_PARAMETER);
    // Affects contexts created later on this thread; existing ones keep the API they were made
    // with.
    this_egl_thread().api = api;
  });
}

EGLenum eglQueryAPI() {
  set_egl_error(EGL_SUCCESS);
  return this_egl_thread().api;
}

EGLBoolean eglReleaseThread() {
  return egl_call([] {
    this_egl_thread().release_context();
    // Returns the thread to OpenGL ES. egl_call has already reset the error.
    this_egl_thread().api = EGL_OPENGL_ES_API;
  });
}

// The context enters the handle table as the last step, so any failure before that frees it and
// leaves no handle behind.
EGLContext eglCreateContext(EGLDisplay display, EGLConfig config, EGLContext shared_handle, const EGLint* attributes) {
  return egl_call([&] {
    egl_session& session = session_of(display);
    auto context = std::make_shared<egl_context>(&display_of(display));
    if (config != EGL_NO_CONFIG_KHR) context->config = session.config(config);
    const auto shared = shared_handle ? session.contexts.at(shared_handle) : nullptr;
    context->api = this_egl_thread().api;
    context->request = parse_request(context->api, read_attributes(attributes));
    // Only ES 1 requests are checked against the config here, and only when there is a config.
    require(context->request.api != DRI_API_GLES1 || !context->config ||
                context->config->get(EGL_RENDERABLE_TYPE) & EGL_OPENGL_ES_BIT,
            EGL_BAD_CONFIG);
    // Contexts that share objects must agree on reset notification and on error checking.
    require(!shared || (shared->request.lose_on_reset == context->request.lose_on_reset &&
                        shared->request.no_error == context->request.no_error),
            EGL_BAD_MATCH);

    context->context.emplace(session.screen, context->request, context->config ? &context->config->linear : nullptr,
                             shared ? &*shared->context : nullptr);
    // A creation failure shows as a null handle, with the reason in error().
    require(context->context->handle() != nullptr, egl_error_of(context->context->error()));
    return session.contexts.add(std::move(context));
  });
}

EGLBoolean eglDestroyContext(EGLDisplay display, EGLContext context) {
  // Drops the table's reference only. A context that is current somewhere stays usable there until
  // its thread releases it.
  return egl_call([&] { session_of(display).contexts.remove(context); });
}

EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
  return egl_call([&] {
    // Releasing works on a terminated display too.
    display_of(display);
    if (!context && !draw && !read) return this_egl_thread().release_context();
    const egl_session& session = session_of(display);
    // Reached without a context only when a surface was given, which is a mismatch and not a
    // release.
    require(context != EGL_NO_CONTEXT, EGL_BAD_MATCH);
    make_current(session, draw, read, context);
  });
}

EGLContext eglGetCurrentContext() { return query_current_context(); }

EGLDisplay eglGetCurrentDisplay() {
  const egl_context* context = query_current_context();
  return context ? context->display : EGL_NO_DISPLAY;
}

EGLSurface eglGetCurrentSurface(EGLint which) {
  return egl_call([&]() -> EGLSurface {
    require(which == EGL_DRAW || which == EGL_READ, EGL_BAD_PARAMETER);
    const egl_context* context = query_current_context();
    // Null without an error, both when no context is current and when the current one has no
    // surfaces.
    return context ? (which == EGL_DRAW ? context->draw : context->read).get() : EGL_NO_SURFACE;
  });
}

EGLBoolean eglQueryContext(EGLDisplay display, EGLContext handle, EGLint attribute, EGLint* value) {
  return egl_call([&] {
    const egl_context& context = *session_of(display).contexts.at(handle);
    require(value != nullptr, EGL_BAD_PARAMETER);
    switch (attribute) {
      // A context made without a config reports ID 0.
      case EGL_CONFIG_ID: *value = context.config ? context.config->get(EGL_CONFIG_ID) : 0; break;
      case EGL_CONTEXT_CLIENT_TYPE: *value = context.api; break;
      // The major version that was requested, which the driver's actual version need not equal.
      case EGL_CONTEXT_CLIENT_VERSION: *value = context.request.major_version; break;
      case EGL_RENDER_BUFFER: *value = context.draw ? EGL_BACK_BUFFER : EGL_NONE; break;
      default: fail(EGL_BAD_ATTRIBUTE);
    }
  });
}

EGLBoolean eglWaitClient() {
  // Runs outside the lock, so other threads can use EGL while this one waits for rendering.
  if (query_current_context()) call_gl("glFinish");
  return EGL_TRUE;
}

EGLBoolean eglWaitGL() { return eglWaitClient(); }

EGLBoolean eglWaitNative(EGLint engine) {
  return egl_call([&] {
    const egl_context* context = this_egl_thread().context.get();
    // Without a current context the call succeeds, whatever the engine.
    if (!context) return;
    require(engine == EGL_CORE_NATIVE_ENGINE, EGL_BAD_PARAMETER);
    // The session may be gone while the context is still current, and a session may have no X11
    // screen; the server round trip is then skipped.
    if (const auto& session = context->display->session; session && session->x11) session->x11->synchronize();
    if (context->draw) context->draw->drawable->surface().wait_x();
  });
}
