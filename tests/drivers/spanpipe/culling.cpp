// Facing culls polygons only: the triangles into which the draw module widens points and lines, and the outlines of
// unfilled polygons, are never culled by their winding.
#include <vector>

#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

constexpr unsigned size = 16;
constexpr vec4 white = {1, 1, 1, 1};

struct culled_case {
  const char* name;
  vorl_prim mode;
  float line_width, point_size;
  pipe_polygon_mode fill;
  bool drawn;
};

TEST(spanpipe_culling, only_polygons_are_culled_by_their_facing) {
  const culled_case cases[] = {
      {"a wide point", VORL_PRIM_POINTS, 1, 6, PIPE_POLYGON_MODE_FILL, true},
      {"a wide line", VORL_PRIM_LINES, 6, 1, PIPE_POLYGON_MODE_FILL, true},
      {"a thin line", VORL_PRIM_LINES, 1, 1, PIPE_POLYGON_MODE_FILL, true},
      {"a filled triangle", VORL_PRIM_TRIANGLES, 1, 1, PIPE_POLYGON_MODE_FILL, false},
      {"an outlined triangle with wide lines", VORL_PRIM_TRIANGLES, 6, 1, PIPE_POLYGON_MODE_LINE, false},
  };
  // The point and the line lie in the middle row; the triangle covers it.
  const std::vector<rig_vertex> points = {{{8.5f, 8.5f, 0.5f, 1}, white}};
  const std::vector<rig_vertex> lines = {{{2, 8.5f, 0.5f, 1}, white}, {{14, 8.5f, 0.5f, 1}, white}};
  const std::vector<rig_vertex> triangles = {
      {{1, 1, 0.5f, 1}, white}, {{15, 1, 0.5f, 1}, white}, {{8, 15, 0.5f, 1}, white}};
  for (const culled_case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_rig rig(create_tested_screen, size, size);
    rig.rasterizer.cull_face = PIPE_FACE_FRONT_AND_BACK;
    rig.rasterizer.line_width = c.line_width;
    rig.rasterizer.point_size = c.point_size;
    rig.rasterizer.fill_front = rig.rasterizer.fill_back = c.fill;
    rig.draw(c.mode, c.mode == VORL_PRIM_POINTS ? points : c.mode == VORL_PRIM_LINES ? lines : triangles);
    EXPECT_EQ(rig.pixel(8, 8)[0], c.drawn ? 1.0f : 0.0f);
  }
}

}  // namespace
}  // namespace brelind
