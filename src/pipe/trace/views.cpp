// The caller's surfaces and sampler views: copies of the driver's that name the trace context, so that their last
// release comes back through it, and that hold the driver's objects.
#include <memory>
#include <new>
#include <utility>

#include "pipe/trace/trace_objects.h"

namespace brelind {
namespace {

template <class Wrapper, class Record>
Wrapper* wrap(trace_context& context, pipe_resource* resource, Record* driver_object) {
  std::unique_ptr<Wrapper> wrapper(new (std::nothrow) Wrapper);
  if (!wrapper) return nullptr;
  static_cast<Record&>(*wrapper) = *driver_object;
  wrapper->reference.reset(1);
  wrapper->texture.reset(resource);
  wrapper->context = &context;
  return wrapper.release();
}

}  // namespace

// The driver's object comes with its reference, which the wrapper takes, or which goes here without one.
pipe_surface* trace_surface_create(trace_context& context, pipe_resource* resource, pipe_surface* surface) {
  ref<pipe_surface> driver_surface = ref<pipe_surface>::adopt(surface);
  if (!surface) return nullptr;
  trace_surface* wrapper = wrap<trace_surface>(context, resource, surface);
  if (!wrapper) return nullptr;
  wrapper->surface = std::move(driver_surface);
  return wrapper;
}

void trace_surface_destroy(pipe_surface* surface) {
  const std::unique_ptr<trace_surface> wrapper(static_cast<trace_surface*>(surface));
}

pipe_sampler_view* trace_sampler_view_create(trace_context& context, pipe_resource* resource, pipe_sampler_view* view) {
  ref<pipe_sampler_view> driver_view = ref<pipe_sampler_view>::adopt(view);
  if (!view) return nullptr;
  trace_sampler_view* wrapper = wrap<trace_sampler_view>(context, resource, view);
  if (!wrapper) return nullptr;
  wrapper->sampler_view = std::move(driver_view);
  return wrapper;
}

void trace_sampler_view_destroy(pipe_sampler_view* view) {
  const std::unique_ptr<trace_sampler_view> wrapper(static_cast<trace_sampler_view*>(view));
}

pipe_surface* trace_surface_unwrap(pipe_surface* surface) {
  return surface ? static_cast<trace_surface*>(surface)->surface.get() : nullptr;
}

pipe_sampler_view* trace_sampler_view_unwrap(pipe_sampler_view* view) {
  return view ? static_cast<trace_sampler_view*>(view)->sampler_view.get() : nullptr;
}

}  // namespace brelind
