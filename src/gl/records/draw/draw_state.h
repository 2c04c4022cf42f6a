// What the draw commands keep in the context: where a checked draw goes,
// and the summary of which draws the state allows.
#pragma once

#include <span>
#include <vector>

#include "khronos/gl.h"
#include "pipe/interface/draw.h"

namespace brelind {

struct gl_context;

using draw_hook = void (*)(gl_context& ctx, const pipe_draw_info& info, unsigned draw_id_offset,
                           const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> ranges);

struct draw_state {
  // Set by the state tracker.
  draw_hook hook = nullptr;         // called after st_validate_state
  bool needs_index_bounds = false;  // indexed draws must come with min_index and max_index
  unsigned draw_id_offset = 0;      // 0, except while the GL thread replays a part of a multi-draw

  // Read these through validation.h. Masks have bit n for GL mode n, and are 0 while the summary is stale.
  uint32_t drawable_modes = 0, drawable_modes_indexed = 0;
  GLenum16 mode_error = GL_INVALID_OPERATION;  // for a mode that exists, but cannot be drawn now
  bool pixel_rects_drawable = false;
  bool summary_stale = true;

  std::vector<pipe_draw_start_count_bias> range_scratch;  // for multi-draws; it only grows
};

// The record of a draw without indices, which the draw hook takes.
inline pipe_draw_info array_draw_info(GLenum mode, uint32_t instances = 1, uint32_t base_instance = 0) {
  return {.mode = vorl_prim(mode), .start_instance = base_instance, .instance_count = instances, .max_index = ~0u};
}

}  // namespace brelind
