/*
 * Chooses the vertex array object that draws read and keeps the edge flag state in step with it.
 * Switching the object marks the arrays dirty and recomputes the edge flags, which depend on its
 * enabled mask. Nested overrides must end in reverse order, since each restores what it found.
 */
#include "gl/records/draw/array_state.h"

#include "gl/records/context/context.h"

namespace brelind {

void set_draw_vao(gl_context& ctx, gl_vertex_array_object& vao) {
  ctx.array.draw_vao = &vao;
  ctx.array.new_vertex_elements = true;
  ctx.new_driver_state |= DIRTY_VERTEX_ARRAYS;
  update_edgeflag_state(ctx);
}

void set_draw_vertex_inputs(gl_context& ctx, uint32_t attribs) {
  // While constant attributes are not optimisable, the test stops early and the stored mask keeps
  // its old value.
  if (ctx.program.constant_attribs_optimisable && std::exchange(ctx.program.varying_vertex_inputs, attribs) != attribs)
    ctx.new_state |= STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM;
}

void update_edgeflag_state(gl_context& ctx) {
  if (ctx.is_compat())
    update_edgeflag_state_explicit(ctx, ctx.array.draw_vao->enabled & vert_bit(VERT_ATTRIB_EDGEFLAG));
}

void update_edgeflag_state_explicit(gl_context& ctx, bool per_vertex) {
  if (!ctx.is_compat()) return;
  array_state& array = ctx.array;
  const bool edges_are_drawn = ctx.polygon.front_mode != GL_FILL || ctx.polygon.back_mode != GL_FILL;
  per_vertex &= edges_are_drawn;
  if (std::exchange(array.per_vertex_edge_flags, per_vertex) != per_vertex &&
      ctx.program.drawing_program[VORL_SHADER_VERTEX]) {
    ctx.new_driver_state |= DIRTY_VERTEX_ARRAYS | DIRTY_VS;
    array.new_vertex_elements = true;
  }
  // With both modes GL_LINE, no edge flag array and a current flag of 0, no edge would show, so
  // this is true; with both GL_FILL it is false.
  const bool culls = edges_are_drawn && !per_vertex && ctx.current.attrib[VERT_ATTRIB_EDGEFLAG].value[0] == 0;
  if (std::exchange(array.polygon_mode_always_culls, culls) != culls) ctx.new_driver_state |= DIRTY_RASTERIZER;
}

draw_vao_override::draw_vao_override(gl_context& ctx, gl_vertex_array_object& vao, uint32_t input_filter)
    : ctx_(ctx),
      old_vao_(ctx.array.draw_vao),
      old_filter_(std::exchange(ctx.program.vertex_input_filter, input_filter)) {
  set_draw_vao(ctx, vao);
}

draw_vao_override::~draw_vao_override() {
  ctx_.program.vertex_input_filter = old_filter_;
  set_draw_vao(ctx_, *old_vao_);
}

}  // namespace brelind
