// The state tracker's own draw module, which runs the vertex stages on the CPU in feedback and selection mode. Its
// final stage reports primitives to GL instead of handing them to a rasteriser.
#pragma once

#include <array>
#include <span>

#include "gl/records/draw/vertex_array_object.h"
#include "gl/records/state/matrix.h"
#include "pipe/draw/context.h"
#include "pipe/draw/stage.h"

namespace brelind {

struct gl_context;
struct st_context;

enum class st_final_stage : uint8_t { none, feedback, selection, raster_position, count };

// Owned by the state-tracker context, and destroyed before its driver context.
struct st_feedback_draw {
  draw_context_ptr draw;
  // The final stages that are not installed; the installed one belongs to `draw`.
  std::array<draw_stage_ptr, size_t(st_final_stage::count)> idle_stages;
  st_final_stage installed = st_final_stage::none;
  // Feeds the one vertex of a raster position; made with the raster-position stage.
  ref<gl_vertex_array_object> raster_vao;
};

// Made on first use; null after recording GL_OUT_OF_MEMORY. Points and lines reach the final stage as they are.
draw_module_state* st_get_feedback_draw(st_context& st);

// Makes one of the final stages the draw module's, creating it the first time.
void st_install_final_stage(st_context& st, st_final_stage kind);
// The one that takes a point as the raster position.
draw_stage_ptr st_create_raster_position_stage(st_context& st, draw_module_state& draw);

// glRasterPos with the current vertex program run on the CPU; compute_raster_pos gives the fixed-function rules
// otherwise. Derived state must be up to date.
void st_compute_raster_pos(gl_context& ctx, const vec4f& object);

// The output of a vertex that reaches a final stage, or `otherwise` for an output that is not written (slot -1).
inline vec4f st_vertex_output_or(const draw_vertex_header& vertex, int slot, const vec4f& otherwise) {
  if (slot < 0) return otherwise;
  const draw_vec4& value = vertex[unsigned(slot)];
  return {value[0], value[1], value[2], value[3]};
}

// The draw hook in GL_FEEDBACK and GL_SELECT mode: the bound vertex program on the CPU, with every resource that it
// reads mapped for the length of the draw.
void st_draw_through_draw_module(gl_context& ctx, const pipe_draw_info& info, unsigned draw_id_offset,
                                 const pipe_draw_indirect_info* indirect,
                                 std::span<const pipe_draw_start_count_bias> ranges);

}  // namespace brelind
