// Framebuffer configs: the combinations of buffers that a screen offers to contexts and drawables.
#pragma once

#include "brelind/screen.h"
#include "gl/manager/manager.h"

namespace brelind {

// Every attribute that a client can ask for follows from these.
struct dri_config {
  pipe_format color_format;
  pipe_format depth_stencil_format;
  pipe_format accum_format;
  bool double_buffered;
  unsigned samples;  // 0 when single-sampled.
};

// Null-terminated, and like its configs allocated with malloc for the client to free. Null when there is no config.
dri_config** create_config_list(const dri_screen& screen);

// A null config gives an empty visual.
st_visual visual_from_config(const dri_config* config);

}  // namespace brelind
