/*
 * Takes shaded vertices on to the stages or the back end. prepare settles, from the type that will
 * reach the clipper, whether the stages are needed in any case and how the clip test treats the
 * guard band, so it has to come before run. run lets a geometry shader or the assembler replace
 * the primitives where one applies. Stream output comes before rasterize, which may drop the
 * primitives, so that they are captured even if the shader writes no position.
 */
#include "pipe/draw/middle/primitive_path.h"

#include "pipe/draw/decompose.h"
#include "pipe/draw/middle/emit.h"
#include "pipe/draw/middle/stream_output.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/geometry_shader.h"
#include "pipe/draw/shaders/vertex_shader.h"

namespace brelind {

void draw_primitive_path::prepare(vorl_prim input_prim) {
  const vorl_prim prim = draw_.output_prim(input_prim);
  always_needs_pipeline_ = !draw_.render || draw_.pipeline.is_needed(prim);
  // Triangles whose front faces are drawn as lines or points count as thin too.
  const bool thin = reduced_prim(prim) != VORL_PRIM_TRIANGLES || draw_.rasterizer->fill_front != PIPE_POLYGON_MODE_FILL;
  clip_test_.prepare(thin ? draw_.clip.guard_band_points_lines_xy : draw_.clip.guard_band_xy);
}

void draw_primitive_path::run(const draw_shader& producer, const draw_vertex_info& vertices,
                              const draw_prim_info& prims, draw_clip_result clip, std::optional<uint32_t> patch_id) {
  if (draw_.gs) {
    const std::span<const draw_gs_stream> streams = draw_.gs->run(producer, vertices, prims, patch_id);
    // Each stream is captured, but only stream 0 goes on to be rasterized.
    for (unsigned stream = 0; stream < streams.size(); ++stream)
      draw_stream_output(draw_, stream, streams[stream].vertices, streams[stream].prims, false);
    rasterize(streams[0].vertices, streams[0].prims, clip);
  } else if (&producer == draw_.vs && draw_prim_assembler::is_required(draw_, prims.prim) &&
             assembler_.run(vertices, prims)) {
    // If the assembler's run gives false, the branch below goes on with the vertices as they came.
    capture_and_rasterize(assembler_.vertices(), assembler_.prims(), clip);
  } else {
    capture_and_rasterize(vertices, prims, clip);
  }
}

void draw_primitive_path::run_meshlet(const draw_vertex_info& vertices, const draw_prim_info& prims) {
  // Stays set until the next prepare works it out again.
  always_needs_pipeline_ = true;
  capture_and_rasterize(vertices, prims, draw_clip_result::untested);
}

void draw_primitive_path::capture_and_rasterize(const draw_vertex_info& vertices, const draw_prim_info& prims,
                                                draw_clip_result clip) {
  // Also needed when nothing is captured but generated primitives are to be counted. Any result
  // but `untested` means that positions are already projected, which the capture has to know.
  if (draw_.collect_primgen || draw_.last_shader->stream_output.num_outputs)
    draw_stream_output(draw_, 0, vertices, prims, clip != draw_clip_result::untested);
  rasterize(vertices, prims, clip);
}

void draw_primitive_path::rasterize(const draw_vertex_info& vertices, const draw_prim_info& prims,
                                    draw_clip_result clip) {
  if (draw_.collect_statistics) draw_.statistics.c_invocations += decomposed_prim_count(prims);
  if (!prims.count || draw_.last_shader->slots.position < 0) return;
  // Worked out before the condition below, so that untested vertices go through the clip test even
  // when the stages are needed anyway.
  const bool clipped =
      clip == draw_clip_result::untested ? clip_test_.run(vertices, prims) : clip == draw_clip_result::needs_pipeline;
  // 65535 vertices can still go directly, 65536 take the stages.
  if (clipped || always_needs_pipeline_ || vertices.count > DRAW_MAX_EMITTED_VERTICES)
    draw_.pipeline.run(vertices, prims);
  else
    draw_emit(draw_, vertices, prims);
}

// Rules out what draw_primitive_path would do between the shader and draw_emit. Statistics are
// among it because rasterize does the counting.
bool draw_only_needs_vertex_shader(const draw_module_state& draw, vorl_prim prim) {
  return draw.render && draw.last_shader == draw.vs && prim != VORL_PRIM_PATCHES && draw.vs->slots.position >= 0 &&
         !draw.vs->stream_output.num_outputs && !draw.collect_primgen && !draw.collect_statistics &&
         !draw_prim_assembler::is_required(draw, prim) && !draw.pipeline.is_needed(prim);
}

}  // namespace brelind
