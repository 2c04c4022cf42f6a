// Wide lines, large points and point sprites as quads, for back ends that only rasterise thin ones.
#include <algorithm>
#include <array>
#include <cmath>

#include "pipe/draw/stages/overriding_stage.h"
#include "pipe/interface/screen.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Keeps a wide line's edges off the pixel centres, where the triangles' fill rule would decide.
float edge_bias(const pipe_rasterizer_state& rast) { return rast.half_pixel_center ? 0.125f : 0; }

class wide_line_stage final : public draw_quad_stage {
 public:
  explicit wide_line_stage(draw_module_state& draw) : draw_quad_stage(draw, VORL_PRIM_LINES) {}

 private:
  void convert(const draw_stage_prim& prim) override {
    const pipe_rasterizer_state& rast = *draw.rasterizer;
    const int slot = draw.last_shader->slots.position;
    const float dx = (*prim.v[1])[slot][0] - (*prim.v[0])[slot][0], dy = (*prim.v[1])[slot][1] - (*prim.v[0])[slot][1];
    const float length_squared = dx * dx + dy * dy;
    // An antialiased or multisampled line is the rectangle of its width whose short sides pass through the ends; a
    // zero-length one covers nothing.
    if (rast.line_rectangular && !std::isnormal(length_squared)) return;
    const std::array<shift, 4> shifts =
        rast.line_rectangular ? rectangle_sides(dx, dy, length_squared, rast.line_width) : column_sides(dx, dy, rast);
    make_quad(prim.v[0], prim.v[1], shifts);
    // A corner of the rectangle, or of a line a pixel wide, takes the values of the point of the segment nearest it.
    // One of a wider line takes those of the thin line where it crosses the corner's column, or row: the values
    // change along the major axis only, so that the fragments that repeat one fragment of the thin line have its
    // values (OpenGL 4.6, section 14.5.2.1).
    const bool repeats = !rast.line_rectangular && std::round(rast.line_width) > 1;
    if (std::isnormal(length_squared))
      for (unsigned i = 0; i < shifts.size(); ++i) {
        draw_vec4& position = corner(i)[slot];
        const float x = position[0], y = position[1];
        const float along = !repeats                      ? (shifts[i].x * dx + shifts[i].y * dy) / length_squared
                            : std::abs(dx) > std::abs(dy) ? shifts[i].x / dx
                                                          : shifts[i].y / dy;
        classes_.interpolate(corner(i), (i < 2 ? 0.0f : 1.0f) + along, *prim.v[0], *prim.v[1], slot);
        position[0] = x, position[1] = y;
      }
    emit_quad(prim.determinant);
  }

  // The sides of a line without antialiasing or multisampling: the one-pixel line repeated across its minor axis as
  // many times as the nearest whole number to its width.
  static std::array<shift, 4> column_sides(float dx, float dy, const pipe_rasterizer_state& rast) {
    const bool x_major = std::abs(dx) > std::abs(dy);
    // Half a pixel back, so that the first pixel is drawn and the last is not.
    const float along = !rast.half_pixel_center ? 0 : (x_major ? dx : dy) > 0 ? -0.5f : 0.5f;
    const auto side = [&](float across) {
      return x_major ? shift{along, across - edge_bias(rast)} : shift{across + edge_bias(rast), along};
    };
    const float width = std::max(std::round(rast.line_width), 1.0f);
    const shift low = side(-width / 2), high = side(width / 2);
    return {low, high, low, high};
  }

  // The sides of the rectangle of `width` centred on the segment, at right angles to it.
  static std::array<shift, 4> rectangle_sides(float dx, float dy, float length_squared, float width) {
    const float scale = width / 2 / std::sqrt(length_squared);
    const shift low = {dy * scale, -dx * scale}, high = {-dy * scale, dx * scale};
    return {low, high, low, high};
  }

  bool bind_state() override {
    classes_.classify(draw);
    return draw_quad_stage::bind_state();
  }

  draw_attribute_classes classes_;
};

class wide_point_stage final : public draw_quad_stage {
 public:
  explicit wide_point_stage(draw_module_state& draw) : draw_quad_stage(draw, VORL_PRIM_POINTS) {}

 private:
  bool bind_state() override {
    const pipe_rasterizer_state& rast = *draw.rasterizer;
    const bool expands = rast.point_size > draw.pipeline.wide_point_threshold ||
                         (rast.point_quad_rasterization && draw.pipeline.point_sprite);
    return expands && draw_quad_stage::bind_state();
  }

  void add_outputs() override {
    sprite_slots_.clear();
    if (!draw.rasterizer->point_quad_rasterization || !draw.fs) return;
    const tgsi_semantic replaceable =
        draw.pipe.screen->caps.texcoord_semantic ? TGSI_SEMANTIC_TEXCOORD : TGSI_SEMANTIC_GENERIC;
    const tgsi_scan_result& info = draw.fs->info;
    for (unsigned input = 0; input < info.input_count; ++input) {
      const tgsi_semantic name = info.input_semantic[input];
      const unsigned index = info.input_semantic_index[input];
      const bool replaced =
          name == replaceable && index < bits_in<uint32_t> && draw.rasterizer->sprite_coord_enable & bit(index);
      if (!replaced && name != TGSI_SEMANTIC_PCOORD) continue;
      if (const int slot = draw.alloc_extra_output(name, index); slot >= 0) sprite_slots_.add(slot);
    }
  }

  void convert(const draw_stage_prim& prim) override {
    // The square lies centred on the point, unshifted: a pixel is covered where the rasteriser finds its centre
    // inside, so that a point near a square's edge keeps the pixel whose centre it holds.
    const float half = point_size(*prim.v[0]) / 2;
    make_quad(prim.v[0], prim.v[0], {{{-half, -half}, {-half, half}, {half, -half}, {half, half}}});
    const bool flipped = draw.rasterizer->sprite_coord_mode == PIPE_SPRITE_COORD_LOWER_LEFT;
    for (unsigned i = 0; i < 4; ++i) {
      const float s = float(i / 2), t = float(i % 2);
      for (unsigned slot : sprite_slots_) corner(i)[slot] = {s, flipped ? 1 - t : t, 0, 1};
    }
    emit_quad(prim.determinant);
  }

  draw_slot_list sprite_slots_;
};

}  // namespace

draw_stage_ptr draw_wide_line_stage_create(draw_module_state& draw) { return std::make_unique<wide_line_stage>(draw); }
draw_stage_ptr draw_wide_point_stage_create(draw_module_state& draw) {
  return std::make_unique<wide_point_stage>(draw);
}

}  // namespace brelind
