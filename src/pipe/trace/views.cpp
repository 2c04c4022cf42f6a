// The caller's surfaces and sampler views: copies of the driver's that name the trace context, so that their last
// release comes back through it, and that hold the driver's objects.
#include <new>

#include "pipe/trace/trace_objects.h"

namespace brelind {
namespace {

template <class Wrapper, class Record>
Wrapper* wrap(trace_context& context, pipe_resource* resource, Record* driver_object) {
  auto* wrapper = new (std::nothrow) Wrapper;
  if (!wrapper) return nullptr;
  static_cast<Record&>(*wrapper) = *driver_object;
  wrapper->reference.reset(1);
  wrapper->texture = nullptr;
  pipe_reference_set(wrapper->texture, resource);
  wrapper->context = &context;
  return wrapper;
}

}  // namespace

pipe_surface* trace_surface_create(trace_context& context, pipe_resource* resource, pipe_surface* surface) {
  if (!surface) return nullptr;
  trace_surface* wrapper = wrap<trace_surface>(context, resource, surface);
  if (!wrapper) {
    ref_release(surface);
    return nullptr;
  }
  wrapper->surface = surface;
  return wrapper;
}

void trace_surface_destroy(pipe_surface* surface) {
  auto* wrapper = static_cast<trace_surface*>(surface);
  pipe_reference_set(wrapper->texture, nullptr);
  ref_release(wrapper->surface);
  delete wrapper;
}

pipe_sampler_view* trace_sampler_view_create(trace_context& context, pipe_resource* resource, pipe_sampler_view* view) {
  if (!view) return nullptr;
  trace_sampler_view* wrapper = wrap<trace_sampler_view>(context, resource, view);
  if (!wrapper) {
    ref_release(view);
    return nullptr;
  }
  wrapper->sampler_view = view;
  wrapper->budget = trace_sampler_view::budget_refill;
  view->reference.acquire(trace_sampler_view::budget_refill);
  return wrapper;
}

void trace_sampler_view_destroy(pipe_sampler_view* view) {
  auto* wrapper = static_cast<trace_sampler_view*>(view);
  pipe_sampler_view* driver_view = wrapper->sampler_view;
  // The remaining budget and the driver's first reference; those paid out are the driver's to release.
  if (driver_view->reference.release(wrapper->budget + 1)) pipe_destroy(driver_view);
  pipe_reference_set(wrapper->texture, nullptr);
  delete wrapper;
}

pipe_surface* trace_surface_unwrap(pipe_surface* surface) {
  return surface ? static_cast<trace_surface*>(surface)->surface : nullptr;
}

pipe_sampler_view* trace_sampler_view_unwrap(pipe_sampler_view* view, bool pays) {
  if (!view) return nullptr;
  auto* wrapper = static_cast<trace_sampler_view*>(view);
  if (pays && --wrapper->budget == 0) {
    wrapper->budget = trace_sampler_view::budget_refill;
    wrapper->sampler_view->reference.acquire(trace_sampler_view::budget_refill);
  }
  return wrapper->sampler_view;
}

}  // namespace brelind
