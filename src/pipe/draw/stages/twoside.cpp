// Gives back-facing triangles their back colours.
#include "pipe/draw/stages/stages.h"

namespace brelind {
namespace {

class twoside_stage final : public draw_pipeline_stage {
 public:
  using draw_pipeline_stage::draw_pipeline_stage;

  // The slots belong to the last shader, so they are looked up again for each batch. A negative
  // slot means that the shader lacks that output.
  void begin_batch() override {
    for (unsigned i = 0; i < std::size(colors_); ++i)
      colors_[i] = {draw.last_shader->find_output({TGSI_SEMANTIC_COLOR, i}),
                    draw.last_shader->find_output({TGSI_SEMANTIC_BCOLOR, i})};
  }

  void tri(const draw_stage_prim& prim) override {
    // With front_ccw, a determinant of 12 is a back face and -12 a front one. Zero passes through
    // unchanged.
    if (!(draw.rasterizer->front_ccw ? prim.determinant > 0 : prim.determinant < 0)) return next->tri(prim);
    draw_stage_prim turned = prim;
    // Neighbouring triangles may share these vertices and face the other way, so the colours are
    // replaced in copies.
    for (unsigned i = 0; i < 3; ++i) {
      draw_vertex_header& vertex = *(turned.v[i] = temps_[i].copy_of(draw, prim.v[i]));
      for (const auto [front, back] : colors_)
        if (front >= 0 && back >= 0) vertex[front] = vertex[back];
    }
    next->tri(turned);
  }

 private:
  struct color_slots {
    int front, back;
  } colors_[2];
  draw_temp_vertex temps_[3];
};

}  // namespace

draw_stage_ptr draw_twoside_stage_create(draw_module_state& draw) { return std::make_unique<twoside_stage>(draw); }

}  // namespace brelind
