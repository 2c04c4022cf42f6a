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
  // Smooth points are held to the driver's range of sizes for smooth points.
  draw_quad_stage(draw_module_state& draw, vorl_prim kind, bool smooth = false)
      : draw_overriding_stage(draw, kind), smooth_(smooth) {}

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

  // Of the point: the rasterizer state's, or its own within the sizes that the driver draws (the state's has been
  // held to them already). A size that is not a number is the smallest.
  float point_size(const draw_vertex_header& vertex) const {
    if (point_size_slot_ < 0) return draw.rasterizer->point_size;
    const float size = vertex[point_size_slot_][0];
    return size >= largest_point_ ? largest_point_ : size > smallest_point_ ? size : smallest_point_;
  }

  int point_size_slot_ = -1;

 private:
  const bool smooth_;
  float smallest_point_ = 0, largest_point_ = 0;
  draw_temp_vertex corners_[4];
};

}  // namespace brelind
