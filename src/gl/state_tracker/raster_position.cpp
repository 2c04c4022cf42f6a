// glRasterPos with a vertex program of the application: the position is drawn as one point through the state
// tracker's draw module, whose final stage takes the transformed and clipped vertex as the raster position. A point
// that is clipped never reaches the stage, which leaves the raster position invalid.

#include "compiler/program/gl_program.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/array_state.h"
#include "gl/records/draw/feedback.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/draw.h"
#include "gl/state_tracker/draw_module.h"

namespace brelind {
namespace {

class raster_position_stage final : public draw_pipeline_stage {
 public:
  raster_position_stage(st_context& st, draw_module_state& draw) : draw_pipeline_stage(draw), st_(st) {}

  void point(const draw_stage_prim& prim) override {
    gl_context& ctx = *st_.ctx;
    const draw_vertex_header& vertex = *prim.v[0];
    raster_position& raster = ctx.current.raster;
    raster.valid = true;
    ctx.changed_attrib_groups |= GL_CURRENT_BIT;

    // The draw module keeps 1 / w in the fourth component of the window position.
    const draw_vec4& window = vertex[unsigned(draw_current_shader_position_output(draw))];
    const gl_framebuffer& framebuffer = *ctx.draw_buffer;
    raster.position = {window[0], framebuffer.flip_y ? float(framebuffer.height) - window[1] : window[1], window[2],
                       window[3] != 0 ? 1 / window[3] : 1};

    const auto& current = ctx.current.attrib;
    raster.color = st_vertex_output_or(vertex, draw_find_shader_output(draw, TGSI_SEMANTIC_COLOR, 0),
                                       current[VERT_ATTRIB_COLOR0].value);
    raster.secondary_color = st_vertex_output_or(vertex, draw_find_shader_output(draw, TGSI_SEMANTIC_COLOR, 1),
                                                 current[VERT_ATTRIB_COLOR1].value);
    // The draw module names texture coordinates by their own semantic, whatever the driver does.
    for (unsigned unit = 0; unit < ctx.consts.max_texture_coord_units; ++unit)
      raster.texcoords[unit] = st_vertex_output_or(vertex, draw_find_shader_output(draw, TGSI_SEMANTIC_TEXCOORD, unit),
                                                   current[VERT_ATTRIB_TEX0 + unit].value);
    if (ctx.render_mode == GL_SELECT) update_hw_select_depth_range(ctx, raster.position[2]);
  }

  void line(const draw_stage_prim&) override {}
  void tri(const draw_stage_prim&) override {}
  void flush() override {}
  void reset_stipple() override {}

 private:
  st_context& st_;
};

// Attribute 0, four floats from binding 0, which points at the position of each computation.
gl_vertex_array_object& raster_vao(gl_context& ctx, st_feedback_draw& feedback) {
  if (!feedback.raster_vao) {
    feedback.raster_vao = make_ref<gl_vertex_array_object>(GLuint(-1));
    vao_update_array(ctx, *feedback.raster_vao, nullptr, VERT_ATTRIB_POS, vertex_format{}, 0, nullptr);
    vao_enable_arrays(ctx, *feedback.raster_vao, vert_bit(VERT_ATTRIB_POS));
  }
  return *feedback.raster_vao;
}

// The final stage that the render mode needs. In GL_RENDER, and in selection on the device, which draws without the
// draw module, the raster-position stage stays.
void restore_final_stage(gl_context& ctx) {
  if (ctx.render_mode == GL_FEEDBACK) st_install_final_stage(*ctx.st, st_final_stage::feedback);
  if (ctx.render_mode == GL_SELECT && !ctx.consts.hw_accel_select)
    st_install_final_stage(*ctx.st, st_final_stage::selection);
}

}  // namespace

draw_stage_ptr st_create_raster_position_stage(st_context& st, draw_module_state& draw) {
  return std::make_unique<raster_position_stage>(st, draw);
}

void st_compute_raster_pos(gl_context& ctx, const vec4f& object) {
  st_context& st = *ctx.st;
  if (!st_get_feedback_draw(st)) return;
  st_install_final_stage(st, st_final_stage::raster_position);

  // State that was changed before this call is brought to the driver first, with the application's arrays.
  st_validate_state(ctx, ATOMS_FOR_DRAW);
  ctx.current.raster.valid = false;
  ctx.changed_attrib_groups |= GL_CURRENT_BIT;
  {
    gl_vertex_array_object& vao = raster_vao(ctx, *st.feedback);
    vao_update_array(ctx, vao, nullptr, VERT_ATTRIB_POS, vertex_format{}, 0, object.data());
    const draw_vao_override override(ctx, vao, vert_bit(VERT_ATTRIB_POS) | vert_bit(VERT_ATTRIB_GENERIC0));
    st_validate_state(ctx, ATOMS_FOR_DRAW);
    const pipe_draw_info info{.mode = VORL_PRIM_POINTS, .instance_count = 1, .max_index = ~0u};
    const pipe_draw_start_count_bias point{.start = 0, .count = 1};
    st_draw_through_draw_module(ctx, info, 0, nullptr, {&point, 1});
  }
  restore_final_stage(ctx);
}

}  // namespace brelind
