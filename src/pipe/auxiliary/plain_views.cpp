#include "pipe/auxiliary/plain_views.h"

#include "pipe/auxiliary/state_records.h"

namespace brelind {
namespace {

// A pipe_surface or a pipe_sampler_view.
template <class View>
View* create_view(pipe_context* pipe, pipe_resource* resource, const View& templ) {
  auto* view = new View(templ);
  view->reference.reset();
  view->context = pipe;
  ref_acquire(view->texture = resource);
  return view;
}

template <class View>
void destroy_view(pipe_context*, View* view) {
  ref_release(view->texture);
  delete view;
}

pipe_surface* create_surface(pipe_context* pipe, pipe_resource* resource, const pipe_surface& templ) {
  pipe_surface* surface = create_view(pipe, resource, templ);
  const bool is_buffer = resource->target == PIPE_BUFFER;
  const pipe_box level = util_level_box(*resource, is_buffer ? 0 : templ.u.tex.level);
  surface->width = is_buffer ? templ.u.buf.last_element - templ.u.buf.first_element + 1 : level.width;
  surface->height = level.height;
  return surface;
}

}  // namespace

void util_install_plain_views(pipe_context& pipe) {
  pipe.create_surface = create_surface;
  pipe.surface_destroy = destroy_view;
  pipe.create_sampler_view = create_view;
  pipe.sampler_view_destroy = destroy_view;
}

}  // namespace brelind
