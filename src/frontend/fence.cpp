// The exported fences: a driver's fence, or an event of an OpenCL implementation in the same process.

#include "brelind/fence.h"

#include <dlfcn.h>

#include <memory>

#include "frontend/context.h"
#include "frontend/exported.h"
#include "pipe/interface/fence.h"

namespace brelind {

// Exactly one of `fence` and `event` is set.
struct dri_fence {
  // A reference, so the screen must outlive its fences; waiting on an event goes through the
  // screen's OpenCL functions.
  dri_screen& screen;
  pipe_fence fence;
  intptr_t event = 0;
};

namespace {

// Lets `create` fill in the driver's fence and hands the object over only if one arrived. If there
// is none, or memory runs out, the half-made object is freed and the caller gets null.
template <class Create>
dri_fence* make_fence(dri_context* context, Create create) {
  return unless_out_of_memory([&] {
    auto made = std::make_unique<dri_fence>(context->screen, pipe_fence(context->screen.screen));
    create(made->fence.receive());
    return made->fence ? made.release() : nullptr;
  });
}

template <class Function>
bool look_up(Function*& function, const char* name) {
  function = reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
  return function != nullptr;
}

// The implementation may be loaded at any time, so a failure is not remembered.
bool find_opencl(dri_screen& screen) {
  // The functions are gathered in a local and stored only when all four are found, so the screen
  // has either the complete set or none. Once stored, they are not looked up again.
  const std::scoped_lock lock(screen.opencl_mutex);
  opencl_event_functions found;
  if (!screen.opencl && look_up(found.add_ref, "opencl_dri_event_add_ref") &&
      look_up(found.release, "opencl_dri_event_release") && look_up(found.wait, "opencl_dri_event_wait") &&
      look_up(found.get_fence, "opencl_dri_event_get_fence"))
    screen.opencl = found;
  return screen.opencl.has_value();
}

}  // namespace

unsigned dri_fence_get_caps(dri_screen* screen) {
  return screen->screen->caps.native_fence_fd ? DRI_FENCE_CAP_NATIVE_FD : 0;
}

dri_fence* dri_create_fence(dri_context* context) {
  return make_fence(context, [&](fence_handle** fence) { st_context_flush(context->state_tracker(), 0, fence); });
}

dri_fence* dri_create_fence_fd(dri_context* context, int fd) {
  if (!(dri_fence_get_caps(&context->screen) & DRI_FENCE_CAP_NATIVE_FD)) return nullptr;
  return make_fence(context, [&](fence_handle** fence) {
    // An fd of -1 asks for a new fence that can be exported as a file; any other is a sync file to
    // be wrapped.
    if (fd == -1)
      st_context_flush(context->state_tracker(), ST_FLUSH_FENCE_FD, fence);
    else
      context->pipe()->create_fence_fd(context->pipe(), fence, fd, PIPE_FD_TYPE_NATIVE_SYNC);
  });
}

// The fence holds a reference to the event until `dri_destroy_fence`. If taking it fails, only the
// object is freed, since deleting a `dri_fence` does not itself release the event.
dri_fence* dri_get_fence_from_cl_event(dri_screen* screen, intptr_t event) {
  if (!find_opencl(*screen)) return nullptr;
  std::unique_ptr<dri_fence> fence(new (std::nothrow) dri_fence{*screen, pipe_fence(), event});
  return fence && screen->opencl->add_ref(event) ? fence.release() : nullptr;
}

void dri_destroy_fence(dri_screen* screen, dri_fence* fence) {
  const std::unique_ptr<dri_fence> destroyed(fence);
  if (!fence->fence) screen->opencl->release(fence->event);
}

// Gives -1 for an event, and for a driver that cannot export its fences.
int dri_get_fence_fd(dri_screen* screen, dri_fence* fence) {
  pipe_screen* driver = screen->screen;
  return fence->fence && driver->fence_get_fd ? driver->fence_get_fd(driver, fence->fence.get()) : -1;
}

// An event may have a driver's fence behind it, which is then waited for like our own; otherwise
// the OpenCL implementation does the waiting.
bool dri_client_wait_sync(dri_context*, dri_fence* fence, unsigned, uint64_t timeout) {
  const dri_screen& screen = fence->screen;
  fence_handle* handle = fence->fence ? fence->fence.get() : screen.opencl->get_fence(fence->event);
  return handle ? screen.screen->fence_finish(screen.screen, nullptr, handle, timeout)
                : screen.opencl->wait(fence->event, timeout);
}

// Makes the GPU wait where the driver can do so. For an event, or without driver support, the
// calling thread blocks instead, with no time limit.
void dri_server_wait_sync(dri_context* context, dri_fence* fence, unsigned flags) {
  if (!fence) return;
  pipe_context* pipe = context->pipe();
  if (fence->fence && pipe->fence_server_sync)
    pipe->fence_server_sync(pipe, fence->fence.get());
  else
    dri_client_wait_sync(context, fence, flags, PIPE_TIMEOUT_INFINITE);
}

}  // namespace brelind
