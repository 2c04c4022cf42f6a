// Points are squares whose attributes are constant, but for the sprite coordinates.

#include "drivers/lanepipe/setup/setup.h"

namespace brelind {

void lp_setup::point(lp_vertex vertex) {
  const pipe_rasterizer_state& rasterizer = state_.rasterizer;
  const auto [x, y, z, w] = *vertex;
  // The sum is NaN if either coordinate is, so one test covers both.
  if (std::isnan(x + y)) return;
  const bool has_own_size = rasterizer.point_size_per_vertex && state_.point_size_slot;
  const float wanted = has_own_size ? vertex[state_.point_size_slot][0] : rasterizer.point_size;
  // At least one pixel. A NaN size ends there too, as to_fixed() turns it into its lowest value.
  int32_t size = std::max(to_fixed(std::min(wanted, LP_MAX_POINT_SIZE)), LP_FIXED_ONE);
  const bool front_facing = facing_of(vertex);
  const regions& regions = state_.point_and_line_regions;

  lp_primitive* primitive;
  if (!rasterizer.point_quad_rasterization && !rasterizer.multisample) {
    // A whole number of pixels, around the nearest centre or corner of a pixel (OpenGL 2.1, section 3.3.1).
    const int32_t pixels = (size + LP_FIXED_ONE / 2 - 1) >> LP_SUBPIXEL_BITS;
    // An odd size centres on the pixel that holds the point, an even one on the nearest corner. At
    // 10.3, 3 pixels start at 10 - 1 = 9 and cover 9 to 11; 2 pixels start at floor(10.8) - 1 = 9
    // and cover 9 and 10.
    const auto first_pixel = [&](int32_t center) {
      return ((center + (pixels % 2 ? 0 : LP_FIXED_ONE / 2)) >> LP_SUBPIXEL_BITS) - pixels / 2;
    };
    // Under the bottom edge rule, a tie in y goes to the smaller row.
    const int32_t left = first_pixel(to_fixed(x)), top = first_pixel(to_fixed(y) - rasterizer.bottom_edge_rule);
    // Sprite coordinates must span the square as drawn, not the size asked for.
    size = pixels * LP_FIXED_ONE;
    primitive = begin_primitive({left, top, left + pixels - 1, top + pixels - 1}, 0, vertex, front_facing, regions);
  } else {
    const lp_fixed_point center = snap(vertex);
    // Adding the size to `low` keeps an odd size whole: 5 subpixels go from -2 to +3.
    const lp_fixed_point low = {center.x - size / 2, center.y - size / 2}, high = {low.x + size, low.y + size};
    primitive = rasterizer.multisample
                    ? begin_polygon<4>({low, {low.x, high.y}, high, {high.x, low.y}}, vertex, front_facing, regions)
                    : begin_primitive(pixels_between(low, high), 0, vertex, front_facing, regions);
  }
  if (primitive) bin_point(*primitive, vertex, size);
}

void lp_setup::bin_point(lp_primitive& primitive, lp_vertex vertex, int32_t size) {
  const auto [x, y, z, w] = *vertex;
  lp_vec4 *a0 = primitive.a0(), *dadx = primitive.dadx(), *dady = primitive.dady();
  // Slot 0 evaluates to the pixel's own x and y, with constant z and w.
  a0[0] = {0, 0, z, w};
  dadx[0] = {1, 0, 0, 0};
  dady[0] = {0, 1, 0, 0};

  for (unsigned slot = 1; const lp_shader_input& input : state_.setup_key.inputs()) {
    const float scale = input.interp == lp_interp::perspective ? w : 1;
    dadx[slot] = dady[slot] = {};
    if (state_.sprite_inputs[slot - 1]) {
      // The change over one pixel: a point 4 pixels wide gives 0.25, so the coordinate is 0.5 at
      // the centre and 0 two pixels to its left.
      const float across = float(LP_FIXED_ONE) / size;
      const float down = state_.rasterizer.sprite_coord_mode == PIPE_SPRITE_COORD_LOWER_LEFT ? -across : across;
      a0[slot] = {(0.5f - across * (x - pixel_offset_)) * scale, (0.5f - down * (y - pixel_offset_)) * scale, 0, scale};
      dadx[slot][0] = across * scale;
      dady[slot][1] = down * scale;
    } else if (input.interp == lp_interp::facing) {
      a0[slot].fill(primitive.front_facing ? 1 : -1);
    } else {
      // A flat input may hold an integer, which arithmetic would spoil.
      a0[slot] = vertex[input.src_index];
      if (input.interp == lp_interp::perspective)
        for (float& channel : a0[slot]) channel *= w;
    }
    ++slot;
  }
  scene_.bin(primitive, state_.opaque);
}

}  // namespace brelind
