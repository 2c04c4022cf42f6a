// Points as lanepipe's setup makes them, drawn through the whole driver.

#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// A sprite's coordinate runs from 0 at one edge of the point to 1 at the other, with t downwards from the upper-left
// origin, or upwards from the lower-left one; the point's other values stay as its vertex gave them.
TEST(points, sprite_coordinates_run_across_the_point) {
  constexpr float size = 8, center = 8;
  // Without slots of their own, the coordinates replace the generic input of their index.
  const bool has_texcoords = driver_rig(create_tested_screen).screen->caps.texcoord_semantic;
  const char* replaced = has_texcoords ? "TEXCOORD[1], PERSPECTIVE" : "GENERIC[1], PERSPECTIVE";
  for (const char* input : {replaced, "PCOORD, LINEAR"})
    for (const pipe_sprite_coord_mode origin : {PIPE_SPRITE_COORD_UPPER_LEFT, PIPE_SPRITE_COORD_LOWER_LEFT}) {
      if (input != replaced && !has_texcoords) continue;  // such a screen is given no PCOORD input
      driver_rig rig(create_tested_screen);
      rig.use_fragment_shader(std::string("FRAG\nDCL IN[0], ") + input +
                              "\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                              "MOV OUT[0].xy, IN[0]\nMOV OUT[0].zw, IN[1]\nEND\n");
      rig.rasterizer.point_size = size;
      rig.rasterizer.point_quad_rasterization = true;
      rig.rasterizer.sprite_coord_enable = 1 << 1;
      rig.rasterizer.sprite_coord_mode = origin;
      rig.draw(VORL_PRIM_POINTS, std::array{rig_vertex{{center, center, 0, 1}, {0, 0, 0.25f, 0.75f}}});
      for (const auto [x, y] : {std::pair{4, 4}, {11, 4}, {4, 11}, {7, 9}, {11, 11}}) {
        const float s = 0.5f + (x + 0.5f - center) / size, down = (y + 0.5f - center) / size;
        const float t = origin == PIPE_SPRITE_COORD_UPPER_LEFT ? 0.5f + down : 0.5f - down;
        EXPECT_TRUE(is_near(rig.pixel(x, y), {s, t, 0.25f, 0.75f}))
            << input << ", origin " << int(origin) << ", pixel " << x << ", " << y;
      }
      EXPECT_TRUE(is_near(rig.pixel(3, 8), {})) << input;
      EXPECT_TRUE(is_near(rig.pixel(12, 8), {})) << input;
    }
}

}  // namespace
}  // namespace brelind
