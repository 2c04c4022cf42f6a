// Points, lines and polygons as a driver draws them after the draw module's primitive stages: line stipple along
// strips, outlines with hidden edges and their facing, two-sided colour from shaders and the sizes of points that a
// shader gives.
#include <string>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

// Each test draws with immediate-mode GL into a 32 by 32 pbuffer, reads pixels back and compares
// colour channels. The fixture makes one unit equal one pixel, so coordinates ending in .5 are
// pixel centres, and expected positions can be read straight from the vertices. The whole suite
// runs once for each driver name listed at the end.
constexpr int SIZE = 32;

const std::string plain_vertex_shader = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";

class primitive_stages : public each_driver {
 protected:
  void SetUp() override {
    each_driver::SetUp();
    // A failure here leaves SetUp at once, so none of the GL calls below run without a current
    // context.
    ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(SIZE));
    glViewport(0, 0, SIZE, SIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, SIZE, 0, SIZE, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // The error check also catches errors left by the drawing before it, since GL keeps an error
  // until it is asked for.
  static rgba8 pixel(int x, int y) {
    rgba8 result{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &result);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return result;
  }

  // A triangle of the lower left half, wound counter-clockwise unless `clockwise`.
  static void half_triangle(bool clockwise) {
    // Swapping the last two vertices reverses the winding but covers the same area. The first
    // vertex stays at (4.5, 4.5), so pixel (4, 4) is a corner either way.
    glBegin(GL_TRIANGLES);
    glVertex2f(4.5f, 4.5f);
    glVertex2f(clockwise ? 4.5f : 26.5f, clockwise ? 26.5f : 4.5f);
    glVertex2f(clockwise ? 26.5f : 4.5f, clockwise ? 4.5f : 26.5f);
    glEnd();
  }
};

TEST_P(primitive_stages, the_stipple_pattern_runs_on_along_a_strip) {
  glEnable(GL_LINE_STIPPLE);
  // The pattern is used from its lowest bit, one bit a pixel: 0 to 7 lit, 8 to 15 dark, then again
  // from 16.
  glLineStipple(1, 0x00ff);
  glColor3f(1, 1, 1);
  glBegin(GL_LINE_STRIP);
  glVertex2f(0, 4.5f);
  // The joint at 12 is no multiple of 16. A pattern restarted there would light pixels 12 to 15,
  // which must be dark.
  glVertex2f(12, 4.5f);
  glVertex2f(32, 4.5f);
  glEnd();
  std::vector<rgba8> row(SIZE);
  glReadPixels(0, 4, SIZE, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
  for (int x = 0; x < SIZE; ++x) EXPECT_EQ(row[x].r, x % 16 < 8 ? 255 : 0) << x;
}

TEST_P(primitive_stages, an_outline_leaves_out_the_edges_flagged_off) {
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glColor3f(1, 1, 1);
  glBegin(GL_POLYGON);
  glVertex2f(4.5f, 4.5f);
  // The flag is stored with each vertex and governs the edge that starts there, so this hides only
  // the right edge, from (26.5, 4.5) to (26.5, 26.5).
  glEdgeFlag(GL_FALSE);
  glVertex2f(26.5f, 4.5f);
  glEdgeFlag(GL_TRUE);
  glVertex2f(26.5f, 26.5f);
  glVertex2f(4.5f, 26.5f);
  glEnd();
  // The middle of each edge, then the centre, which would be lit if the polygon were filled.
  const struct {
    int x, y;
    bool drawn;
  } points[] = {{15, 4, true}, {26, 15, false}, {15, 26, true}, {4, 15, true}, {15, 15, false}};
  for (const auto [x, y, drawn] : points) EXPECT_EQ(pixel(x, y).r, drawn ? 255 : 0) << x << ", " << y;
}

TEST_P(primitive_stages, outlines_and_corners_tell_the_fragment_shader_their_face) {
  const GLuint program = build_program(
      {{GL_VERTEX_SHADER, plain_vertex_shader},
       {GL_FRAGMENT_SHADER,
        "#version 120\nvoid main() { gl_FragColor = gl_FrontFacing ? vec4(1, 0, 0, 1) : vec4(0, 1, 0, 1); }\n"}});
  glUseProgram(program);
  glPointSize(3);
  // Facing belongs to the polygon, so its lines and points must carry it although they have no
  // winding themselves.
  for (const GLenum mode : {GL_LINE, GL_POINT}) {
    glPolygonMode(GL_FRONT_AND_BACK, mode);
    for (const bool clockwise : {false, true}) {
      SCOPED_TRACE(testing::Message() << (mode == GL_LINE ? "lines" : "points") << (clockwise ? ", clockwise" : ""));
      glClear(GL_COLOR_BUFFER_BIT);
      half_triangle(clockwise);
      const rgba8 corner = pixel(4, 4);
      EXPECT_EQ(corner.r, clockwise ? 0 : 255);
      EXPECT_EQ(corner.g, clockwise ? 255 : 0);
    }
  }
  glUseProgram(0);
  glDeleteProgram(program);
}

TEST_P(primitive_stages, a_vertex_shader_gives_back_faces_their_back_colour) {
  const GLuint program =
      build_program({{GL_VERTEX_SHADER,
                      "#version 120\nvoid main() { gl_Position = ftransform(); gl_FrontColor = vec4(1, 0, 0, 1);"
                      " gl_BackColor = vec4(0, 1, 0, 1); }\n"},
                     {GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = gl_Color; }\n"}});
  glUseProgram(program);
  // Without this, gl_Color takes the front colour whichever way the triangle faces.
  glEnable(GL_VERTEX_PROGRAM_TWO_SIDE);
  for (const bool clockwise : {false, true}) {
    SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
    glClear(GL_COLOR_BUFFER_BIT);
    half_triangle(clockwise);
    const rgba8 inside = pixel(8, 8);
    EXPECT_EQ(inside.r, clockwise ? 0 : 255);
    EXPECT_EQ(inside.g, clockwise ? 255 : 0);
  }
  glDisable(GL_VERTEX_PROGRAM_TWO_SIDE);
  glUseProgram(0);
  glDeleteProgram(program);
}

// Also of sprites, which the draw module turns into squares for some drivers. The largest point is wider than the
// surface, so it is drawn with its centre far to the left, where a wide viewport keeps it from being clipped: the
// right half of the row stays clear unless the size goes beyond the range.
TEST_P(primitive_stages, a_shaders_point_size_is_held_to_the_drivers_range) {
  GLfloat range[2] = {};
  glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
  constexpr int margin = 1024;
  // Viewport and projection grow together, from -1024 to 1056, so a unit is still a pixel and the
  // surface still shows 0 to 32.
  glViewport(-margin, 0, 2 * margin + SIZE, SIZE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-margin, margin + SIZE, 0, SIZE, -1, 1);
  glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  for (const bool sprite : {false, true}) {
    sprite ? glEnable(GL_POINT_SPRITE) : glDisable(GL_POINT_SPRITE);
    // With a largest size of 256, the centre is 16 - 128 = -112 and the right edge falls at 16,
    // lighting pixels 0 to 15. An unclamped 1000 would reach 388 and light all 32. This relies on
    // the range ending no higher than about 1000.
    for (const auto [wanted, centre, lit] :
         {std::tuple{1000.0f, SIZE / 2 - range[1] / 2, SIZE / 2}, {0.1f, 16.5f, 1}}) {
      SCOPED_TRACE(testing::Message() << wanted << (sprite ? " sprite" : ""));
      const GLuint program =
          build_program({{GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = ftransform(); gl_PointSize = " +
                                                std::to_string(wanted) + "; }\n"},
                         {GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = vec4(1); }\n"}});
      glUseProgram(program);
      glClear(GL_COLOR_BUFFER_BIT);
      glBegin(GL_POINTS);
      glVertex2f(centre, SIZE / 2 + 0.5f);
      glEnd();
      std::vector<rgba8> row(SIZE);
      glReadPixels(0, SIZE / 2, SIZE, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
      int drawn = 0;
      for (const rgba8& p : row) drawn += p.r != 0;
      // For the large point, 15 to 17 lit pixels pass.
      EXPECT_NEAR(drawn, lit, 1);
      glUseProgram(0);
      glDeleteProgram(program);
    }
  }
  glDisable(GL_POINT_SPRITE);
  glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
}

INSTANTIATE_TEST_SUITE_P(drivers, primitive_stages, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
