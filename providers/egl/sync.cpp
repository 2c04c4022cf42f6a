// EGL fence sync objects.

#include "brelind/fence.h"
#include "providers/egl/objects.h"

namespace brelind {

// Makes fence syncs and waits for them, on the calling thread or in its current context.
// create_sync puts a fence into the thread's current context and adds the sync to the session's
// table. The wait calls copy the shared pointer under the lock and wait without it, so another
// thread may destroy the handle meanwhile and the fence still lives until the wait ends. Each sync
// also shares the screen, whose handle is needed to destroy the fence.
struct egl_sync {
  std::shared_ptr<software_screen> screen;
  dri_fence* fence = nullptr;

  ~egl_sync() {
    if (fence) dri_destroy_fence(screen->handle(), fence);
  }
  // True once the fence has signalled, false if the timeout runs out first. A timeout of 0 only
  // polls, which is how query_sync reads the status.
  bool wait(EGLTime timeout) const { return dri_client_wait_sync(nullptr, fence, 0, timeout); }
};

namespace {

dri_context* current_context_on(EGLDisplay display) {
  const egl_context* context = this_egl_thread().context.get();
  // A display's handle is the address of its egl_display, so the two compare directly. Having no
  // current context gives the same error as having one of another display.
  require(context && context->display == display, EGL_BAD_MATCH);
  return context->context->handle();
}

// The core call and the KHR call share this body; they differ in the width of their attributes and
// in the error for an unknown type, which bad_type carries.
template <class Word>
EGLSync create_sync(EGLDisplay display, EGLenum type, const Word* attributes, EGLint bad_type) {
  return egl_call([&] {
    egl_session& session = session_of(display);
    require(type == EGL_SYNC_FENCE, bad_type);
    require(read_attributes(attributes).empty(), EGL_BAD_ATTRIBUTE);
    auto sync = std::make_shared<egl_sync>(session.screen);
    // If this fails, the sync is dropped with a null fence, which its destructor skips.
    sync->fence = dri_create_fence(current_context_on(display));
    require(sync->fence != nullptr, EGL_BAD_ALLOC);
    return session.syncs.add(std::move(sync));
  });
}

template <class Word>
EGLBoolean query_sync(EGLDisplay display, EGLSync handle, EGLint attribute, Word* value) {
  return egl_call([&] {
    const auto sync = session_of(display).syncs.at(handle);
    require(value != nullptr, EGL_BAD_PARAMETER);
    switch (attribute) {
      case EGL_SYNC_TYPE: *value = EGL_SYNC_FENCE; break;
      // A constant, because create_sync lets no other type through.
      case EGL_SYNC_CONDITION: *value = EGL_SYNC_PRIOR_COMMANDS_COMPLETE; break;
      case EGL_SYNC_STATUS: *value = sync->wait(0) ? EGL_SIGNALED : EGL_UNSIGNALED; break;
      default: fail(EGL_BAD_ATTRIBUTE);
    }
  });
}

}  // namespace
}  // namespace brelind

using namespace brelind;

EGLSync eglCreateSync(EGLDisplay display, EGLenum type, const EGLAttrib* attributes) {
  return create_sync(display, type, attributes, EGL_BAD_PARAMETER);
}

EGLSyncKHR eglCreateSyncKHR(EGLDisplay display, EGLenum type, const EGLint* attributes) {
  return create_sync(display, type, attributes, EGL_BAD_ATTRIBUTE);
}

EGLBoolean eglDestroySync(EGLDisplay display, EGLSync sync) {
  return egl_call([&] { session_of(display).syncs.remove(sync); });
}

// Creating the fence flushed its context, so the flush flag has nothing left to do.
EGLint eglClientWaitSync(EGLDisplay display, EGLSync handle, EGLint, EGLTime timeout) {
  return egl_call_unlocked<EGLint>(EGL_FALSE, [&] {
    const auto sync = locked([&] { return session_of(display).syncs.at(handle); });
    return sync->wait(timeout) ? EGL_CONDITION_SATISFIED : EGL_TIMEOUT_EXPIRED;
  });
}

EGLBoolean eglWaitSync(EGLDisplay display, EGLSync handle, EGLint flags) {
  return egl_call_unlocked<EGLBoolean>(EGL_FALSE, [&] {
    const auto sync = locked([&] { return session_of(display).syncs.at(handle); });
    // The flags are tested after the lookup, so a bad handle is the error reported first.
    require(flags == 0, EGL_BAD_PARAMETER);
    // The wait is placed on the current context, which need not be the one that made the fence but
    // must belong to the same display.
    dri_server_wait_sync(current_context_on(display), sync->fence, 0);
    return EGL_TRUE;
  });
}

EGLBoolean eglGetSyncAttrib(EGLDisplay display, EGLSync sync, EGLint attribute, EGLAttrib* value) {
  return query_sync(display, sync, attribute, value);
}

EGLBoolean eglGetSyncAttribKHR(EGLDisplay display, EGLSyncKHR sync, EGLint attribute, EGLint* value) {
  return query_sync(display, sync, attribute, value);
}

EGLBoolean eglDestroySyncKHR(EGLDisplay display, EGLSyncKHR sync) { return eglDestroySync(display, sync); }

EGLint eglClientWaitSyncKHR(EGLDisplay display, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout) {
  return eglClientWaitSync(display, sync, flags, timeout);
}

EGLint eglWaitSyncKHR(EGLDisplay display, EGLSyncKHR sync, EGLint flags) { return eglWaitSync(display, sync, flags); }
