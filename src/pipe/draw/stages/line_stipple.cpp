// Cuts lines into the dashes of the stipple pattern.
#include <cmath>

#include "pipe/draw/stages/stages.h"

namespace brelind {
namespace {

constexpr unsigned pattern_bits = 16;
constexpr float max_length = 1 << 24;  // beyond it a float cannot count pixels

class stipple_stage final : public draw_pipeline_stage {
 public:
  using draw_pipeline_stage::draw_pipeline_stage;

  void begin_batch() override { classes_.classify(draw); }
  // A point or triangle between lines restarts the pattern.
  void point(const draw_stage_prim& prim) override { counter_ = 0, next->point(prim); }
  void tri(const draw_stage_prim& prim) override { counter_ = 0, next->tri(prim); }
  void reset_stipple() override { counter_ = 0, next->reset_stipple(); }

  void line(const draw_stage_prim& prim) override {
    const pipe_rasterizer_state& rast = *draw.rasterizer;
    if (prim.flags & DRAW_PRIM_RESET_STIPPLE) counter_ = 0;
    const int slot = draw.last_shader->slots.position;
    const float dx = (*prim.v[1])[slot][0] - (*prim.v[0])[slot][0], dy = (*prim.v[1])[slot][1] - (*prim.v[0])[slot][1];
    // For dx = 3 and dy = 4 the length is 5 if rectangular, otherwise 4, the steps along the
    // longer axis.
    const float length = rast.line_rectangular ? std::hypot(dx, dy) : std::max(std::abs(dx), std::abs(dy));
    // Written as a negation so that a NaN length is dropped too.
    if (!(length < max_length)) return;

    // The state holds the factor less one, so the divisor is not 0. A line of length 0 has no
    // pixels and draws nothing.
    const unsigned pixels = std::ceil(length), factor = rast.line_stipple_factor + 1;
    unsigned start = 0;
    bool drawing = false;
    for (unsigned i = 0; i < pixels; ++i) {
      // Bit 0 comes first and each bit lasts `factor` pixels. With pattern 0b0101, factor 2,
      // counter 0 and length 6, the dashes run from 0 to 2 and from 4 to 6.
      const bool on = rast.line_stipple_pattern >> (counter_ + i) / factor % pattern_bits & 1;
      if (on && !drawing) start = i;
      if (!on && drawing) emit_dash(prim, start / length, i / length);
      drawing = on;
    }
    // Ends at exactly 1, because the pixel count is rounded up and could pass the end.
    if (drawing) emit_dash(prim, start / length, 1);
    // Carries the pattern on into the next line unless something resets it.
    counter_ += pixels;
  }

 private:
  draw_vertex_header* vertex_at(const draw_stage_prim& prim, float t, unsigned end) {
    const draw_vertex_header &a = *prim.v[0], &b = *prim.v[1];
    const int position = draw.last_shader->slots.position;
    // Each end has its own temporary, as a dash may need both at once. The copy supplies the flat
    // attributes, which interpolate does not write.
    draw_vertex_header& vertex = *temps_[end].copy_of(draw, prim.v[end]);
    classes_.interpolate(vertex, t, a, b, position);
    return &vertex;
  }

  void emit_dash(const draw_stage_prim& prim, float from, float to) {
    draw_stage_prim dash = prim;
    if (from > 0) dash.v[0] = vertex_at(prim, from, 0);
    if (to < 1) dash.v[1] = vertex_at(prim, to, 1);
    next->line(dash);
  }

  unsigned counter_ = 0;  // pixels since the pattern last restarted
  draw_attribute_classes classes_;
  draw_temp_vertex temps_[2];
};

}  // namespace

draw_stage_ptr draw_stipple_stage_create(draw_module_state& draw) { return std::make_unique<stipple_stage>(draw); }

}  // namespace brelind
