// The current group: the value of each vertex attribute that no enabled array supplies.
// Call flush_current before reading one, since immediate mode may hold a newer value.
#pragma once

#include <array>

#include "compiler/types/shader_slots.h"
#include "gl/records/state/matrix.h"
#include "gl/records/vbo/attrib.h"

namespace brelind {

// Four floats or integers in `value`; four 64-bit components run on into `high`.
struct current_attrib {
  vec4f value{0, 0, 0, 1};
  vec4f high{};
};

struct raster_position {
  constexpr raster_position() { texcoords.fill({0, 0, 0, 1}); }

  vec4f position{0, 0, 0, 1};  // in window coordinates, with the clip w
  float distance = 0;
  vec4f color{1, 1, 1, 1}, secondary_color{0, 0, 0, 1};
  std::array<vec4f, VERT_ATTRIB_TEX_MAX> texcoords;
  bool valid = true;
};

struct current_state {
  constexpr current_state() {
    formats.fill(attrib_format_of<float, 4>);
    attrib[VERT_ATTRIB_NORMAL].value = {0, 0, 1, 1};
    attrib[VERT_ATTRIB_COLOR0].value = {1, 1, 1, 1};
    attrib[VERT_ATTRIB_COLOR_INDEX].value = attrib[VERT_ATTRIB_EDGEFLAG].value = {1, 0, 0, 1};
  }

  std::array<current_attrib, VERT_ATTRIB_MAX> attrib;
  std::array<attrib_format, VERT_ATTRIB_MAX> formats;  // in which they were last given
  raster_position raster;
};

}  // namespace brelind
