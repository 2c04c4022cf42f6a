#include "pipe/auxiliary/plain_views.h"

#include <memory>

#include "pipe/auxiliary/state_records.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// A pipe_surface or a pipe_sampler_view, which references its texture until it is destroyed.
template <class View>
View* create_view(pipe_context* pipe, pipe_resource* resource, const View& templ) {
  auto view = std::make_unique<View>(templ);
  view->reference.reset();
  view->context = pipe;
  view->texture.reset(resource);
  return view.release();
}

template <class View>
void destroy_view(pipe_context*, View* view) {
  const std::unique_ptr<View> owned(view);
}

// A surface in a format of other blocks than the resource's, such as texels the size of compressed blocks, measures
// the level in its own blocks, so that nothing drawn reaches past the level's memory.
pipe_surface* create_surface(pipe_context* pipe, pipe_resource* resource, const pipe_surface& templ) {
  pipe_surface* surface = create_view(pipe, resource, templ);
  const bool is_buffer = resource->target == PIPE_BUFFER;
  const pipe_box level = util_level_box(*resource, is_buffer ? 0 : templ.u.tex.level);
  const pipe_format stored = resource->format, viewed = templ.format;
  const bool same_blocks = format_block_width(stored) == format_block_width(viewed) &&
                           format_block_height(stored) == format_block_height(viewed);
  surface->width = is_buffer     ? templ.u.buf.last_element - templ.u.buf.first_element + 1
                   : same_blocks ? level.width
                                 : format_blocks_x(stored, level.width) * format_block_width(viewed);
  surface->height =
      same_blocks || is_buffer ? level.height : format_blocks_y(stored, level.height) * format_block_height(viewed);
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
