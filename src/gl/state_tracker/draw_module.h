// The state tracker's own draw module, which runs the vertex stages on the CPU in feedback and selection mode. Its
// final stage reports primitives to GL instead of handing them to a rasteriser.
#pragma once

#include <array>
#include <span>

#include "pipe/draw/context.h"
#include "pipe/draw/stage.h"

namespace brelind {

struct gl_context;
struct st_context;

enum class st_final_stage : uint8_t { none, feedback, selection, count };

// Owned by the state-tracker context, and destroyed before its driver context.
struct st_feedback_draw {
  draw_context_ptr draw;
  // The final stages that are not installed; the installed one belongs to `draw`.
  std::array<draw_stage_ptr, size_t(st_final_stage::count)> idle_stages;
  st_final_stage installed = st_final_stage::none;
};

// Made on first use; null after recording GL_OUT_OF_MEMORY. Points and lines reach the final stage as they are.
draw_module_state* st_get_feedback_draw(st_context& st);

// Makes one of the final stages the draw module's, creating it the first time.
void st_install_final_stage(st_context& st, st_final_stage kind);

// The draw hook in GL_FEEDBACK and GL_SELECT mode: the bound vertex program on the CPU, with every resource that it
// reads mapped for the length of the draw.
void st_draw_through_draw_module(gl_context& ctx, const pipe_draw_info& info, unsigned draw_id_offset,
                                 const pipe_draw_indirect_info* indirect,
                                 std::span<const pipe_draw_start_count_bias> ranges);

}  // namespace brelind
