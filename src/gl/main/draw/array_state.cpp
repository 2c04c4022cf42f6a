#include "gl/records/draw/array_state.h"

#include "gl/main/context/state_groups.h"
#include "gl/main/draw/validation.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"

namespace brelind {
namespace {

void set_draw_vao(gl_context& ctx, gl_vertex_array_object& vao) {
  ctx.array.draw_vao = &vao;
  ctx.array.new_vertex_elements = true;
  ctx.new_driver_state |= DIRTY_VERTEX_ARRAYS;
  update_edgeflag_state(ctx);
}

}  // namespace

void init_array_state(gl_context& ctx) {
  array_state& array = ctx.array;
  array.vao_names.set_reuse_names(ctx.shared->reuse_gl_names);
  array.current_vao = array.default_vao = make_ref<gl_vertex_array_object>();
  set_draw_vao(ctx, *array.default_vao);
}

void free_array_state(gl_context& ctx) {
  array_state& array = ctx.array;
  array.draw_vao = nullptr;
  array.current_vao = array.default_vao = nullptr;
  array.array_buffer = nullptr;
  array.vao_names.clear_unlocked();
}

void set_draw_vertex_inputs(gl_context& ctx, uint32_t attribs) {
  if (ctx.program.constant_attribs_optimisable && std::exchange(ctx.program.varying_vertex_inputs, attribs) != attribs)
    ctx.new_state |= STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM;
}

void bind_vertex_array(gl_context& ctx, gl_vertex_array_object& vao) {
  array_state& array = ctx.array;
  if (array.current_vao == &vao) return;
  // The core profile cannot draw from the default object.
  if (ctx.is_core() && (array.current_vao == array.default_vao || array.default_vao == &vao))
    update_valid_to_render_state(ctx);
  vao.ever_bound = true;
  array.current_vao.reset(&vao);
  set_draw_vao(ctx, vao);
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
