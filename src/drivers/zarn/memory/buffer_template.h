// The template of a buffer: `size` bytes in one row of one layer.
#pragma once

#include <cstdint>

#include "pipe/interface/resource.h"

namespace brelind {

inline pipe_resource zarn_buffer_template(uint32_t size, pipe_format format, pipe_resource_usage usage, uint32_t bind) {
  pipe_resource templ{};
  templ.target = PIPE_BUFFER;
  templ.format = format;
  templ.width0 = size;
  templ.height0 = templ.depth0 = templ.array_size = 1;
  templ.usage = usage;
  templ.bind = bind;
  return templ;
}

}  // namespace brelind
