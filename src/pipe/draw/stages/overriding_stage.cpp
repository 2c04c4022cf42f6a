/*
 * Swaps in driver state for one kind of primitive and puts the application's back afterwards. The
 * first primitive of that kind in a batch flushes the stages behind, binds the override and adds
 * its outputs; a flush or a primitive of another kind undoes both. The quad stage builds on this
 * with a rasterizer state that does not cull, and helps its subclasses send points and lines on as
 * two triangles.
 */
#include "pipe/draw/stages/overriding_stage.h"

#include "pipe/interface/screen.h"

namespace brelind {

bool draw_overriding_stage::takes(vorl_prim kind) {
  if (kind != kind_) {
    if (phase_ == phase::overriding) flush();
    return false;
  }
  if (phase_ == phase::idle) begin_override();
  return phase_ == phase::overriding;
}

void draw_overriding_stage::begin_override() {
  // What is queued behind this stage is drawn with the state that it came with.
  next->flush();
  other_extra_outputs_ = draw.extra_outputs.size();
  // The phase is set first because prepare_outputs adds nothing unless it is overriding. A
  // declined batch stays declined until the next flush, without asking bind_state again.
  phase_ = bind_state() ? phase::overriding : phase::declined;
  prepare_outputs();
}

void draw_overriding_stage::flush() {
  // Primitives queued under the override must be drawn before it is undone.
  next->flush();
  if (std::exchange(phase_, phase::idle) != phase::overriding) return;
  draw.extra_outputs.resize(std::min(other_extra_outputs_, draw.extra_outputs.size()));
  restore_state();
}

bool draw_quad_stage::bind_state() {
  const rasterizer_handle no_cull = draw.pipeline.rasterizer_no_cull();
  if (!no_cull) return false;
  draw.pipe.bind_rasterizer_state(&draw.pipe, no_cull);
  point_size_slot_ = draw.rasterizer->point_size_per_vertex ? draw_find_shader_output(draw, TGSI_SEMANTIC_PSIZE) : -1;
  const screen_caps& caps = draw.pipe.screen->caps;
  smallest_point_ = smooth_ ? caps.min_point_size_smooth : caps.min_point_size;
  largest_point_ = smooth_ ? caps.max_point_size_smooth : caps.max_point_size;
  return true;
}

void draw_quad_stage::restore_state() {
  if (draw.rast_handle) draw.pipe.bind_rasterizer_state(&draw.pipe, draw.rast_handle);
}

void draw_quad_stage::make_quad(const draw_vertex_header* first, const draw_vertex_header* second,
                                const std::array<shift, 4>& shifts) {
  for (unsigned i = 0; i < shifts.size(); ++i) {
    draw_vec4& position = (*corners_[i].copy_of(draw, i < 2 ? first : second))[draw.last_shader->slots.position];
    position[0] += shifts[i].x;
    position[1] += shifts[i].y;
  }
}

void draw_quad_stage::emit_quad(float determinant) {
  // Fragments of points and lines face the front whichever way the line runs, so the triangles wind counter-clockwise,
  // the front of the state that bind_state binds.
  const int slot = draw.last_shader->slots.position;
  // Point corners (-1,-1), (-1,1), (1,-1), (1,1) give 4 for 0, 2, 3, so the other branch sends 0,
  // 3, 2, which gives -4.
  if (draw_determinant(corner(0)[slot], corner(2)[slot], corner(3)[slot]) < 0) {
    next->tri({determinant, 0, {&corner(0), &corner(2), &corner(3)}});
    next->tri({determinant, 0, {&corner(0), &corner(3), &corner(1)}});
  } else {
    next->tri({determinant, 0, {&corner(0), &corner(3), &corner(2)}});
    next->tri({determinant, 0, {&corner(0), &corner(1), &corner(3)}});
  }
}

}  // namespace brelind
