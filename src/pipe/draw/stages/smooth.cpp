// Anti-aliased lines and points: slightly larger quads with one more attribute, from which a rewritten fragment shader
// works out the coverage and scales alpha.
#include <cmath>

#include "pipe/draw/fragment/hooks.h"
#include "pipe/draw/stages/overriding_stage.h"

namespace brelind {
namespace {

class coverage_stage : public draw_quad_stage {
 public:
  coverage_stage(draw_module_state& draw, vorl_prim kind)
      : draw_quad_stage(draw, kind, true), kind_(kind), hooks_(draw.pipeline.fragment_hooks()) {}

 protected:
  void set_coverage(unsigned index, const draw_vec4& value) {
    if (coverage_slot_ >= 0) corner(index)[coverage_slot_] = value;
  }

 private:
  bool bind_state() final {
    const draw_fragment_variant* variant =
        hooks_.variant(kind_ == VORL_PRIM_LINES ? DRAW_REWRITE_AALINE : DRAW_REWRITE_AAPOINT);
    if (!variant || !draw_quad_stage::bind_state()) return false;
    coverage_index_ = variant->index;
    hooks_.bind(*variant);
    return true;
  }

  void restore_state() final {
    hooks_.restore();
    draw_quad_stage::restore_state();
  }

  void add_outputs() final { coverage_slot_ = draw.alloc_extra_output(TGSI_SEMANTIC_GENERIC, coverage_index_); }

  const vorl_prim kind_;
  draw_fragment_hooks& hooks_;
  unsigned coverage_index_ = 0;
  int coverage_slot_ = -1;
};

class aaline_stage final : public coverage_stage {
 public:
  explicit aaline_stage(draw_module_state& draw) : coverage_stage(draw, VORL_PRIM_LINES) {}

 private:
  void convert(const draw_stage_prim& prim) override {
    const int slot = draw.last_shader->slots.position;
    const float dx = (*prim.v[1])[slot][0] - (*prim.v[0])[slot][0], dy = (*prim.v[1])[slot][1] - (*prim.v[0])[slot][1];
    const float length = std::hypot(dx, dy);
    if (!(length > 0)) return;
    // Half a pixel more on every side.
    const float half_width = (std::max(draw.rasterizer->line_width, 1.0f) + 1) / 2, half_length = (length + 1) / 2;
    const auto at = [ux = dx / length, uy = dy / length](float along, float across) {
      return shift{along * ux - across * uy, along * uy + across * ux};
    };
    make_quad(prim.v[0], prim.v[1],
              {at(-0.5f, half_width), at(-0.5f, -half_width), at(0.5f, half_width), at(0.5f, -half_width)});
    for (unsigned i = 0; i < 4; ++i)
      set_coverage(i, {i % 2 ? half_width : -half_width, half_width, i / 2 ? half_length : -half_length, half_length});
    emit_quad(prim.determinant);
  }
};

class aapoint_stage final : public coverage_stage {
 public:
  explicit aapoint_stage(draw_module_state& draw) : coverage_stage(draw, VORL_PRIM_POINTS) {}

 private:
  void convert(const draw_stage_prim& prim) override {
    // The state's small sizes take a radius of one pixel, so that the rim fades over it; a vertex's own size is drawn
    // as it is, and one of a pixel or less is a fully covered disc.
    const float state_size = draw.rasterizer->point_size;
    const float radius = point_size_slot_ >= 0 ? point_size(*prim.v[0]) / 2 : state_size <= 2 ? 1 : state_size / 2;
    const float inner = 1 - 1 / radius;
    make_quad(prim.v[0], prim.v[0], {{{-radius, -radius}, {-radius, radius}, {radius, -radius}, {radius, radius}}});
    for (unsigned i = 0; i < 4; ++i) set_coverage(i, {i / 2 ? 1.0f : -1.0f, i % 2 ? 1.0f : -1.0f, inner * inner, 1});
    emit_quad(prim.determinant);
  }
};

}  // namespace

void draw_install_aaline_stage(draw_module_state& draw) {
  draw.flush_for_state_change();
  draw.pipeline.stages[DRAW_STAGE_AALINE] = std::make_unique<aaline_stage>(draw);
}

void draw_install_aapoint_stage(draw_module_state& draw) {
  draw.flush_for_state_change();
  draw.pipeline.stages[DRAW_STAGE_AAPOINT] = std::make_unique<aapoint_stage>(draw);
}

}  // namespace brelind
