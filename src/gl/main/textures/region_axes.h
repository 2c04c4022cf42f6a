// A region of a texture image taken one axis at a time,
// which is how the commands check it against the image and its blocks or pages.
#pragma once

#include <array>

#include "gl/formats/format_info.h"
#include "gl/records/textures/texture_target.h"
#include "pipe/interface/resource.h"

namespace brelind {

struct region_axis {
  // These take it that the offset is not negative.
  bool exceeds_image() const { return size > limit - offset; }
  bool starts_inside_block() const { return offset % block != 0; }
  bool ends_inside_block() const { return size % block != 0 && offset + size != limit; }

  char name;  // for messages, as is `extent`
  const char* extent;
  GLint offset, size, limit;
  unsigned block;
};

inline std::array<region_axis, 3> region_axes(const pipe_box& region, texture_size image, block_size block) {
  return {{{'x', "width", region.x, region.width, image.width, block.width},
           {'y', "height", region.y, region.height, image.height, block.height},
           {'z', "depth", region.z, region.depth, image.depth, block.depth}}};
}

}  // namespace brelind
