// The draw module takes its shortest road, in which a vertex-shader variant writes spanpipe's own vertex layout, only
// where nothing but the vertex shader is needed; forced onto draws inside the view volume, it must leave the pixels of
// the general road.
#include <vector>

#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/draw/module_state.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

TEST(spanpipe_vertex_paths, the_shortest_road_leaves_the_pixels_of_the_general_one) {
  std::vector<rig_vertex> strip, points;
  for (int i = 0; i < 300; ++i)
    strip.push_back({{float(i % 2 ? 28 : 3) + float(i % 7) / 3, float(i % 29) + 1.5f, float(i % 5) / 5, 1},
                     {float(i % 11) / 10, float(i % 3) / 2, 0.25f, 1}});
  for (int i = 0; i < 64; ++i)
    points.push_back({{i % 8 * 4 + 1.5f, i / 8 * 4 + 0.5f, 0.5f, 1}, {0, 1, float(i) / 64, 1}});

  std::vector<vec4> pixels[2];
  for (const bool shortest : {false, true}) {
    driver_rig rig(spanpipe_create_screen, 32, 32);
    draw_module_state& draw = *static_cast<spanpipe_context*>(rig.pipe)->draw_module;
    draw.test_fse = shortest, draw.no_fse = !shortest;
    rig.draw(VORL_PRIM_TRIANGLE_STRIP, strip);
    EXPECT_EQ(draw.prepared == draw.fetch_shade_emit.get(), shortest);
    rig.draw(VORL_PRIM_POINTS, points);
    EXPECT_EQ(draw.prepared == draw.fetch_shade_emit.get(), shortest);
    pixels[shortest] = rig.read(*rig.color);
  }
  EXPECT_NE(pixels[0], std::vector<vec4>(pixels[0].size()));
  EXPECT_EQ(pixels[0], pixels[1]);
}

}  // namespace
}  // namespace brelind
