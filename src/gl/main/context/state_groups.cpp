/*
 * Runs the set-up and the release of a context's state groups in a fixed order. The implementation
 * limits and the API must be known beforehand, since the point state is derived from them. An
 * exception during set-up leaves the later groups untouched, and the release still goes through
 * the whole list.
 */
#include "gl/main/context/state_groups.h"

#include "gl/records/context/context.h"
#include "gl/vbo/immediate.h"

namespace brelind {

void init_state_groups(gl_context& ctx) {
  // The larger of the two limits: 64 and 256 would give 256.
  ctx.point.max_size = std::max(ctx.consts.max_point_size, ctx.consts.max_point_size_smooth);
  ctx.point.sprite = !ctx.has_fixed_function();  // points are always sprites without the fixed-function pipeline
  // All bits set lets every fragment through until the application gives a pattern.
  ctx.polygon_stipple.fill(~0u);
  vbo_init_context(ctx);
  init_color_state(ctx);
  init_eval_state(ctx);
  init_image_units(ctx);
  init_lighting_state(ctx);
  init_matrix_stacks(ctx);
  init_pipeline_state(ctx);
  init_pixel_state(ctx);
  init_array_state(ctx);
  init_program_state(ctx);
  init_query_state(ctx);
  init_perf_monitor_state(ctx);
  init_perf_query_state(ctx);
  init_shader_state(ctx);
  init_transform_feedback_state(ctx);
  init_texture_state(ctx);
}

// Buffers come last, since most of the others refer to some.
void free_state_groups(gl_context& ctx) {
  free_vdpau_state(ctx);
  free_attrib_stacks(ctx);
  free_feedback_state(ctx);
  free_texture_state(ctx);
  free_image_units(ctx);
  free_pipeline_state(ctx);
  free_program_state(ctx);
  free_shader_state(ctx);
  free_query_state(ctx);
  free_perf_monitor_state(ctx);
  free_perf_query_state(ctx);
  free_array_state(ctx);
  free_transform_feedback_state(ctx);
  free_pixel_store_state(ctx);
  free_buffer_object_state(ctx);
}

}  // namespace brelind
