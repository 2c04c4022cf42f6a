// Draws triangles as the edges or corners that lie on the outline of their polygon.
#include "pipe/draw/stages/stages.h"

namespace brelind {
namespace {

// The edge runs from this corner to the next, so corner 2 stands for the edge from 2 to 0. Both
// the primitive's flag and the vertex's own must allow it.
bool starts_outline_edge(const draw_stage_prim& prim, unsigned corner) {
  return (prim.flags & DRAW_PRIM_EDGE_0 << corner) && prim.v[corner]->edgeflag;
}

class unfilled_stage final : public draw_pipeline_stage {
 public:
  using draw_pipeline_stage::draw_pipeline_stage;

  // Lines and points have no facing of their own, so a fragment shader that reads it gets the
  // triangle's through an extra output.
  void prepare_outputs() override {
    if (draw.rasterizer && draw_has_unfilled_faces(*draw.rasterizer) && draw.fs && draw.fs->info.uses_front_face)
      draw.alloc_extra_output(TGSI_SEMANTIC_FACE);
  }

  void begin_batch() override { face_slot_ = draw_find_shader_output(draw, TGSI_SEMANTIC_FACE); }

  void tri(const draw_stage_prim& prim) override {
    const pipe_rasterizer_state& rast = *draw.rasterizer;
    store_facing(prim);
    // A negative determinant is counter-clockwise; zero counts as clockwise here.
    switch (!(prim.determinant >= 0) == rast.front_ccw ? rast.fill_front : rast.fill_back) {
      case PIPE_POLYGON_MODE_FILL: return next->tri(prim);
      case PIPE_POLYGON_MODE_LINE:
        if (prim.flags & DRAW_PRIM_RESET_STIPPLE) next->reset_stipple();
        // The edges go out as 2-0, 0-1, 1-2. Order matters to a stipple pattern that runs on from
        // line to line.
        for (unsigned i : {2, 0, 1})
          if (starts_outline_edge(prim, i)) next->line({prim.determinant, 0, {prim.v[i], prim.v[(i + 1) % 3]}});
        return;
      case PIPE_POLYGON_MODE_POINT:
        for (unsigned i : {0, 1, 2})
          if (starts_outline_edge(prim, i)) next->point({prim.determinant, 0, {prim.v[i]}});
        return;
      default: return;
    }
  }

 private:
  // In place: the slot is this stage's alone.
  void store_facing(const draw_stage_prim& prim) const {
    if (face_slot_ < 0) return;
    for (draw_vertex_header* vertex : prim.v) {
      (*vertex)[face_slot_].fill(draw_is_front_facing(*draw.rasterizer, prim.determinant));
      // The contents have changed, so the vertex must not pass for one already sent on under its
      // old id.
      vertex->vertex_id = DRAW_UNDEFINED_VERTEX_ID;
    }
  }

  int face_slot_ = -1;
};

}  // namespace

draw_stage_ptr draw_unfilled_stage_create(draw_module_state& draw) { return std::make_unique<unfilled_stage>(draw); }

}  // namespace brelind
