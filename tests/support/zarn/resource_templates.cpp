/*
 * Fills in plain templates and returns them by value, creating nothing on a device. Image and
 * surface templates start zeroed, so a field not set here stays zero, such as the surface's level.
 */
#include "support/zarn/resource_templates.h"

#include "drivers/zarn/memory/buffer_template.h"

namespace brelind {

pipe_resource buffer_template(uint32_t size, pipe_resource_usage usage, uint32_t bind) {
  return zarn_buffer_template(size, PIPE_FORMAT_R8_UNORM, usage, bind);
}

pipe_resource image_template(pipe_format format, uint32_t width, uint16_t height, uint32_t bind, uint16_t layers) {
  pipe_resource templ{};
  // Four layers give a 2D array with `array_size` 4; one gives a plain 2D target.
  templ.target = layers > 1 ? PIPE_TEXTURE_2D_ARRAY : PIPE_TEXTURE_2D;
  templ.format = format;
  templ.width0 = width;
  templ.height0 = height;
  templ.depth0 = 1;
  templ.array_size = layers;
  templ.bind = bind;
  return templ;
}
pipe_surface surface_template(pipe_format format, uint16_t first_layer, uint16_t last_layer) {
  pipe_surface templ{};
  templ.format = format;
  templ.u.tex.first_layer = first_layer;
  templ.u.tex.last_layer = last_layer;
  return templ;
}

}  // namespace brelind
