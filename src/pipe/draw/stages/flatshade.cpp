// Copies flat attributes from the provoking vertex to the others, ahead of the stages that take primitives apart.
#include "pipe/draw/stages/stages.h"

namespace brelind {
namespace {

class flatshade_stage final : public draw_pipeline_stage {
 public:
  using draw_pipeline_stage::draw_pipeline_stage;

  // The groups hold for the batch, since state cannot change before the next flush.
  void begin_batch() override { classes_.classify(draw); }
  void line(const draw_stage_prim& prim) override { next->line(flattened(prim, 2)); }
  void tri(const draw_stage_prim& prim) override { next->tri(flattened(prim, 3)); }

 private:
  // The provoking vertex goes on uncopied; the others become copies in temps_, which the next
  // primitive overwrites. For a triangle provoked by its last vertex, 0 and 1 are copied. Without
  // flat attributes nothing is copied.
  draw_stage_prim flattened(draw_stage_prim prim, unsigned vertices) {
    if (classes_.flat.empty()) return prim;
    const unsigned provoking = draw.rasterizer->flatshade_first ? 0 : vertices - 1;
    for (unsigned i = 0; i < vertices; ++i) {
      if (i == provoking) continue;
      prim.v[i] = temps_[i].copy_of(draw, prim.v[i]);
      classes_.flat.copy(*prim.v[i], *prim.v[provoking]);
    }
    return prim;
  }

  draw_attribute_classes classes_;
  draw_temp_vertex temps_[3];
};

}  // namespace

draw_stage_ptr draw_flatshade_stage_create(draw_module_state& draw) { return std::make_unique<flatshade_stage>(draw); }

}  // namespace brelind
