// GL_FEEDBACK and GL_SELECT without a rasteriser: draws run through the state tracker's draw module, whose final stage
// writes feedback tokens or selection hits. The render-mode hook switches the draw hook and that stage.

#include <cmath>
#include <utility>

#include "gl/records/context/context.h"
#include "gl/records/draw/feedback.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/draw.h"
#include "gl/state_tracker/draw_module.h"
#include "gl/state_tracker/hw_select.h"

namespace brelind {
namespace {

// The slots of the outputs that a feedback vertex reports; -1 for those that the vertex program does not write.
// The draw module names texture coordinates by their own semantic, whatever the driver does.
struct reported_outputs {
  explicit reported_outputs(const draw_module_state& draw)
      : position(draw_current_shader_position_output(draw)),
        color(draw_find_shader_output(draw, TGSI_SEMANTIC_COLOR, 0)),
        texcoord(draw_find_shader_output(draw, TGSI_SEMANTIC_TEXCOORD, 0)) {}

  int position, color, texcoord;
};

class feedback_stage final : public draw_pipeline_stage {
 public:
  feedback_stage(st_context& st, draw_module_state& draw) : draw_pipeline_stage(draw), st_(st) {}

  void point(const draw_stage_prim& prim) override {
    feedback_token(*st_.ctx, GL_POINT_TOKEN);
    emit(*prim.v[0]);
  }

  // The first segment of each independent line, strip, loop and outlined polygon restarts the stipple pattern, which
  // feedback reports as a reset token. Outlines announce the restart through reset_stipple().
  void line(const draw_stage_prim& prim) override {
    const bool reset = std::exchange(reset_, false) || (prim.flags & DRAW_PRIM_RESET_STIPPLE);
    feedback_token(*st_.ctx, reset ? GL_LINE_RESET_TOKEN : GL_LINE_TOKEN);
    emit(*prim.v[0]);
    emit(*prim.v[1]);
  }

  // Polygons arrive as triangles, so each is reported as a polygon of three vertices.
  void tri(const draw_stage_prim& prim) override {
    feedback_token(*st_.ctx, GL_POLYGON_TOKEN);
    feedback_token(*st_.ctx, 3);
    for (const draw_vertex_header* vertex : prim.v) emit(*vertex);
  }

  void flush() override {}
  void reset_stipple() override { reset_ = true; }

 private:
  void emit(const draw_vertex_header& vertex) {
    gl_context& ctx = *st_.ctx;
    const reported_outputs slots(draw);
    const draw_vec4& position = vertex[unsigned(slots.position)];
    const gl_framebuffer& framebuffer = *ctx.draw_buffer;
    const vec4f window = {position[0], framebuffer.flip_y ? float(framebuffer.height) - position[1] : position[1],
                          position[2], 1.0f / position[3]};
    const auto& current = ctx.current.attrib;
    feedback_vertex(ctx, window, st_vertex_output_or(vertex, slots.color, current[VERT_ATTRIB_COLOR0].value),
                    st_vertex_output_or(vertex, slots.texcoord, current[VERT_ATTRIB_TEX0].value));
  }

  st_context& st_;
  bool reset_ = false;
};

class selection_stage final : public draw_pipeline_stage {
 public:
  selection_stage(st_context& st, draw_module_state& draw) : draw_pipeline_stage(draw), st_(st) {}

  void point(const draw_stage_prim& prim) override { hit(prim, 1); }
  void line(const draw_stage_prim& prim) override { hit(prim, 2); }
  void tri(const draw_stage_prim& prim) override { hit(prim, 3); }
  void flush() override {}
  void reset_stipple() override {}

 private:
  void hit(const draw_stage_prim& prim, unsigned vertices) {
    const int position = draw_current_shader_position_output(draw);
    for (unsigned i = 0; i < vertices; ++i) update_hw_select_depth_range(*st_.ctx, (*prim.v[i])[unsigned(position)][2]);
  }

  st_context& st_;
};

draw_stage_ptr make_stage(st_context& st, draw_module_state& draw, st_final_stage kind) {
  switch (kind) {
    case st_final_stage::feedback: return std::make_unique<feedback_stage>(st, draw);
    case st_final_stage::raster_position: return st_create_raster_position_stage(st, draw);
    default: return std::make_unique<selection_stage>(st, draw);
  }
}

}  // namespace

void st_install_final_stage(st_context& st, st_final_stage kind) {
  st_feedback_draw& feedback = *st.feedback;
  if (feedback.installed == kind) return;
  draw_stage_ptr& stage = feedback.idle_stages[size_t(kind)];
  if (!stage) stage = make_stage(st, *feedback.draw, kind);
  draw_stage_ptr previous = draw_set_final_stage(*feedback.draw, std::move(stage));
  if (feedback.installed != st_final_stage::none)
    feedback.idle_stages[size_t(feedback.installed)] = std::move(previous);
  feedback.installed = kind;
}

void st_render_mode(gl_context& ctx, GLenum new_mode) {
  st_context& st = *ctx.st;
  // The geometry stage had the selection shader and its buffers; the application's come back.
  if (ctx.render_mode == GL_SELECT && ctx.consts.hw_accel_select)
    ctx.new_driver_state |= DIRTY_GS | DIRTY_CONSTANTS[VORL_SHADER_GEOMETRY] | DIRTY_SSBOS[VORL_SHADER_GEOMETRY];
  if (new_mode == GL_RENDER) {
    ctx.draw.hook = st_draw_through_cso;
    return;
  }
  if (new_mode == GL_SELECT && ctx.consts.hw_accel_select) return st_install_hw_select_draw_hooks(ctx);
  if (!st_get_feedback_draw(st)) return;
  st_install_final_stage(st, new_mode == GL_FEEDBACK ? st_final_stage::feedback : st_final_stage::selection);
  ctx.draw.hook = st_draw_through_draw_module;
  if (new_mode == GL_FEEDBACK && ctx.program.drawing_program[VORL_SHADER_VERTEX]) {
    // The variant for the draw module is another shader, with its own constants.
    ctx.new_driver_state |= DIRTY_VS | DIRTY_CONSTANTS[VORL_SHADER_VERTEX] | DIRTY_VERTEX_ARRAYS;
    if (ctx.has_fixed_function() && ctx.transform.clip_planes_enabled) ctx.new_driver_state |= DIRTY_CLIP;
  }
}

}  // namespace brelind
