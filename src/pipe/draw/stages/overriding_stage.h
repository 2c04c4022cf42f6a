// The stages that bind state of their own in the driver for one kind of primitive. The application's comes back at the
// end of the batch, and before a primitive of another kind, as unfilled polygons mix them.
#pragma once

#include "pipe/draw/stages/stages.h"

namespace brelind {

class draw_overriding_stage : public draw_pipeline_stage {
 public:
  draw_overriding_stage(draw_module_state& draw, vorl_prim kind) : draw_pipeline_stage(draw), kind_(kind) {}

  void point(const draw_stage_prim& prim) final { takes(VORL_PRIM_POINTS) ? convert(prim) : next->point(prim); }
  void line(const draw_stage_prim& prim) final { takes(VORL_PRIM_LINES) ? convert(prim) : next->line(prim); }
  void tri(const draw_stage_prim& prim) final { takes(VORL_PRIM_TRIANGLES) ? convert(prim) : next->tri(prim); }
  void flush() final;
  void prepare_outputs() final {
    if (phase_ == phase::overriding) add_outputs();
  }

 protected:
  // False, with nothing bound, lets the primitives of this batch through unchanged.
  virtual bool bind_state() { return true; }
  virtual void restore_state() {}
  virtual void add_outputs() {}
  virtual void convert(const draw_stage_prim& prim) = 0;

 private:
  enum class phase { idle, overriding, declined };

  bool takes(vorl_prim kind);
  void begin_override();

  const vorl_prim kind_;
  phase phase_ = phase::idle;
  size_t other_extra_outputs_ = 0;
};

// Turns a point or a line into two triangles, which the driver must not cull, offset or stipple.
class draw_quad_stage : public draw_overriding_stage {
 public:
  using draw_overriding_stage::draw_overriding_stage;

 protected:
  struct shift {
    float x, y;
  };

  bool bind_state() override;
  void restore_state() override;

  // Corners 0 and 1 are copies of `first`, 2 and 3 of `second`, each moved in the window; 0 and 3 lie opposite.
  void make_quad(const draw_vertex_header* first, const draw_vertex_header* second, const std::array<shift, 4>& shifts);
  draw_vertex_header& corner(unsigned index) { return *corners_[index].get(); }
  void emit_quad(float determinant);

  // Of the point: its own, or the rasterizer state's.
  float point_size(const draw_vertex_header& vertex) const {
    return point_size_slot_ < 0 ? draw.rasterizer->point_size : vertex[point_size_slot_][0];
  }

  int point_size_slot_ = -1;

 private:
  draw_temp_vertex corners_[4];
};

}  // namespace brelind
