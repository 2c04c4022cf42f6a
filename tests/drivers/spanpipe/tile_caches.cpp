#include <algorithm>

#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// A clear of stencil alone in a buffer of depth and stencil writes the buffer itself, beside the tile cache: the
// depths drawn into cached tiles, and those of an earlier clear that no tile has taken yet, stay as they were.
TEST(spanpipe_tile_caches, a_stencil_clear_keeps_the_depths_drawn_and_cleared_before_it) {
  // Three tiles across and two down, the last of each partly outside the buffer.
  constexpr unsigned width = 150, height = 70, drawn_width = 50;
  constexpr float cleared_depth = 0.25f, drawn_depth = 0.75f;
  constexpr uint8_t stencil = 5;
  constexpr vec4 red = {1, 0, 0, 1}, green = {0, 1, 0, 1};
  driver_rig rig(create_tested_screen, width, height);
  ASSERT_EQ(rig.depth_stencil->format, PIPE_FORMAT_Z24_UNORM_S8_UINT);
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_DEPTH | PIPE_CLEAR_STENCIL, nullptr, {}, cleared_depth, 0);
  rig.tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_ALWAYS};
  const rig_vertex left[] = {{{0, 0, drawn_depth, 1}, red},
                             {{drawn_width, 0, drawn_depth, 1}, red},
                             {{0, height, drawn_depth, 1}, red},
                             {{drawn_width, height, drawn_depth, 1}, red}};
  rig.draw(VORL_PRIM_TRIANGLE_STRIP, left);
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_STENCIL, nullptr, {}, 0, stencil);

  const std::vector<vec4> depths = rig.read(*rig.depth_stencil);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      ASSERT_NEAR(depths[y * width + x][0], x < drawn_width ? drawn_depth : cleared_depth, 1e-6) << x << ", " << y;

  // Only where the stencil clear reached does the green pass.
  rig.tests = {};
  rig.tests.stencil[0] = {true, PIPE_FUNC_EQUAL, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, 0xFF,
                          0};
  rig.cso->bind_stencil_ref({{stencil, stencil}});
  rig.fill(green);
  const std::vector<vec4> colours = rig.read(*rig.color);
  EXPECT_EQ(std::ranges::count_if(colours, [&](const vec4& pixel) { return !is_near(pixel, green, 0.01f); }), 0);
}

}  // namespace
}  // namespace brelind
