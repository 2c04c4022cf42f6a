#include "pipe/interface/resource.h"

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

void pipe_destroy(pipe_resource* resource) {
  // The next plane loses this one's reference after the driver is done with this one.
  const ref<pipe_resource> next = std::move(resource->next);
  resource->screen->resource_destroy(resource->screen, resource);
}

void pipe_destroy(pipe_surface* surface) { surface->context->surface_destroy(surface->context, surface); }

void pipe_destroy(pipe_sampler_view* view) { view->context->sampler_view_destroy(view->context, view); }

void pipe_destroy(stream_output_target* target) {
  target->context->stream_output_target_destroy(target->context, target);
}

void pipe_destroy(pipe_vertex_state* state) { state->screen->vertex_state_destroy(state->screen, state); }

}  // namespace brelind
