/*
 * Draws the same scenes in GL_SELECT mode twice, once with selection on the CPU and once on the
 * device, and compares the hit records, allowing a small difference in depth. The fixture's
 * select() drives one pass: it picks the path, enters selection, runs the scene as a callback and
 * parses the buffer that GL filled. Scenes in the table share one context, so a scene has to undo
 * the state that it sets. Further tests check exact results for edge cases and look into the
 * context's selection state to see when a result slot is taken.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "driver_context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// A hit record of GL_SELECT.
struct hit {
  // Window depths scaled to the whole range of GLuint: depth 0 is stored as 0 and depth 1 as
  // 4294967295.
  GLuint min_z, max_z;
  // The name stack at the time of the hit, bottom name first.
  std::vector<GLuint> names;
};

// Selection of the same scenes on the device, through the generated geometry shader, and on the CPU, through the
// draw module. The view volume is the unit cube, with depth range [0, 1].
class hw_select : public testing::TestWithParam<driver_kind> {
 protected:
  hw_select() : context(GetParam()) { context.bind_framebuffer(16, 16); }

  // Both capabilities must be nonzero for the geometry stage; the tests skip themselves otherwise,
  // since there would be no device path to compare.
  bool device_can_select() const {
    pipe_screen* screen = context.st().screen;
    return screen->get_shader_param(screen, VORL_SHADER_GEOMETRY, PIPE_SHADER_CAP_INDIRECT_TEMP_ADDR) &&
           screen->get_shader_param(screen, VORL_SHADER_GEOMETRY, PIPE_SHADER_CAP_MAX_SHADER_BUFFERS);
  }

  // Returns the hits in the order of the buffer. The stack already holds name 0 when the scene
  // starts, because glLoadName is an error on an empty stack.
  std::vector<hit> select(bool on_device, const std::function<void()>& scene) const {
    // Set before selection mode is entered and cleared after it is left, so that the path does not
    // change in the middle of a pass.
    context.ctx().consts.hw_accel_select = on_device;
    std::vector<GLuint> buffer(256, 0);
    gl().SelectBuffer(GLsizei(buffer.size()), buffer.data());
    gl().RenderMode(GL_SELECT);
    gl().InitNames();
    gl().PushName(0);
    scene();
    // Leaving GL_SELECT returns the number of records, or -1 if the 256 words were too few; the
    // loop below reads that as no hits.
    const GLint count = gl().RenderMode(GL_RENDER);
    context.ctx().consts.hw_accel_select = false;
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    std::vector<hit> hits;
    for (size_t at = 0; hits.size() < size_t(std::max(count, 0));) {
      // A record is the count of names, two depths and then the names, so its length varies: with
      // names {1, 2} it takes 3 + 2 = 5 words, and the next record starts five words on.
      const GLuint names = buffer[at];
      hits.push_back({buffer[at + 1], buffer[at + 2], {&buffer[at + 3], &buffer[at + 3 + names]}});
      at += 3 + names;
    }
    return hits;
  }

  driver_context context;
};

void triangle(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2) {
  gl().Begin(GL_TRIANGLES);
  gl().Vertex3f(x0, y0, z0);
  gl().Vertex3f(x1, y1, z1);
  gl().Vertex3f(x2, y2, z2);
  gl().End();
}

// Takes w as well, unlike triangle(), so that a scene can exercise the division by w.
void primitive(GLenum mode, std::initializer_list<std::array<float, 4>> vertices) {
  gl().Begin(mode);
  for (const auto& v : vertices) gl().Vertex4f(v[0], v[1], v[2], v[3]);
  gl().End();
}

// The draw callback runs once for each path, so it must leave GL state as it found it, or the
// second run would differ from the first.
struct scene_case {
  const char* what;
  std::function<void()> draw;
};

// Each scene loads name n before its n-th part, so that every hit says which part it is.
const scene_case scenes[] = {
    {"triangles inside, half inside, outside and through the near plane",
     [] {
       triangle(-0.5f, -0.5f, 0, 0.5f, -0.5f, 0.5f, 0, 0.5f, -0.5f);
       gl().LoadName(1);
       // Cut at x = 1, a third of the way to the vertex at x = 2. The greatest z left is 0.4 + 0.4
       // / 3, about 0.53, so the largest depth is about 0.77 and not the 0.9 of the vertex
       // outside.
       triangle(0.5f, 0, -0.2f, 2, 0, 0.8f, 0.5f, 0.5f, 0.4f);
       gl().LoadName(2);
       triangle(2, 2, 0, 3, 2, 0, 2, 3, 0);
       gl().LoadName(3);
       triangle(0, 0, -3, 0.5f, 0, 0.5f, 0, 0.5f, 0.25f);
     }},
    {"culling of back faces, with counter-clockwise and clockwise front faces",
     [] {
       gl().Enable(GL_CULL_FACE);
       triangle(-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0);  // counter-clockwise
       gl().LoadName(1);
       triangle(-0.5f, -0.5f, 0.1f, 0, 0.5f, 0.1f, 0.5f, -0.5f, 0.1f);  // clockwise
       gl().LoadName(2);
       triangle(-0.5f, -0.5f, 0, 0, 0, 0, 0.5f, 0.5f, 0);  // no area
       // Clockwise now faces front, so the verdicts swap: name 3's counter-clockwise triangle is
       // culled and name 4's clockwise one is kept. The differing z values tell their hits apart.
       gl().FrontFace(GL_CW);
       gl().LoadName(3);
       triangle(-0.5f, -0.5f, 0.2f, 0.5f, -0.5f, 0.2f, 0, 0.5f, 0.2f);
       gl().LoadName(4);
       triangle(-0.5f, -0.5f, 0.3f, 0, 0.5f, 0.3f, 0.5f, -0.5f, 0.3f);
       gl().FrontFace(GL_CCW);
       gl().Disable(GL_CULL_FACE);
       // The triangle without area once more, now with culling off, so that the two paths are
       // compared on it in both states.
       gl().LoadName(5);
       triangle(-0.5f, -0.5f, 0, 0, 0, 0, 0.5f, 0.5f, 0);
     }},
    {"culling of front faces, and of both",
     [] {
       gl().Enable(GL_CULL_FACE);
       gl().CullFace(GL_FRONT);
       triangle(-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0);
       gl().LoadName(1);
       triangle(-0.5f, -0.5f, 0.1f, 0, 0.5f, 0.1f, 0.5f, -0.5f, 0.1f);
       // From here neither winding survives, so names 2 and 3 must leave no hit.
       gl().CullFace(GL_FRONT_AND_BACK);
       gl().LoadName(2);
       triangle(-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0);
       gl().LoadName(3);
       triangle(-0.5f, -0.5f, 0.1f, 0, 0.5f, 0.1f, 0.5f, -0.5f, 0.1f);
       gl().LoadName(4);
       primitive(GL_POINTS, {{0, 0, 0.5f, 1}});  // points are never culled
       gl().CullFace(GL_BACK);
       gl().Disable(GL_CULL_FACE);
     }},
    {"points and lines against the view volume and a user clip plane",
     [] {
       // Keeps the points with x >= 0.
       const GLdouble right_half[4] = {1, 0, 0, 0};
       gl().ClipPlane(GL_CLIP_PLANE0, right_half);
       gl().Enable(GL_CLIP_PLANE0);
       primitive(GL_POINTS, {{0.5f, 0, 0.25f, 1}});
       gl().LoadName(1);
       primitive(GL_POINTS, {{-0.5f, 0, 0.25f, 1}});
       gl().LoadName(2);
       // Crosses the clip plane at z = 0, so the half that is kept has depths 0.5 to 0.75.
       primitive(GL_LINES, {{-0.5f, 0, -0.5f, 1}, {0.5f, 0, 0.5f, 1}});
       gl().Disable(GL_CLIP_PLANE0);
       gl().LoadName(3);
       // Enters the volume through the near plane at z = -1, which makes its depths 0 to 0.75.
       primitive(GL_LINES, {{0, 0, -2, 1}, {0, 0, 0.5f, 1}});
       gl().LoadName(4);
       primitive(GL_LINE_STRIP, {{2, 0, 0, 1}, {2, 1, 0, 1}});
     }},
    {"quads, strips and polygons, in part outside",
     [] {
       // The right edge lies outside. At x = 1 the upper side has reached z = 0.675, so the depths
       // run from 0.05 to about 0.84 instead of 0.95.
       primitive(GL_QUADS,
                 {{-0.5f, -0.5f, -0.9f, 1}, {1.5f, -0.5f, 0.9f, 1}, {1.5f, 0.5f, 0.9f, 1}, {-0.5f, 0.5f, 0, 1}});
       gl().LoadName(1);
       primitive(GL_QUAD_STRIP, {{-0.5f, -0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}, {0, -0.5f, 0.5f, 1}, {0, 0.5f, 0.5f, 1}});
       gl().LoadName(2);
       primitive(GL_POLYGON, {{0, -2, -0.5f, 1}, {2, 0, 0, 1}, {0, 2, 0.5f, 1}, {-0.5f, 0, 0.25f, 1}});
       gl().LoadName(3);
       // With w = 2 the z values halve: 0 to 1 becomes 0 to 0.5, and the depths 0.5 to 0.75.
       primitive(GL_TRIANGLE_FAN, {{0, 0, 0, 2}, {1, 0, 0.5f, 2}, {1, 1, 1, 2}, {0, 1, 0.5f, 2}});
     }},
    {"vertex arrays, with the depth range at both ends",
     [] {
       const float points[][3] = {{0, 0, 1}, {0.25f, 0, -1}, {-0.25f, 0, 0}};
       gl().VertexPointer(3, GL_FLOAT, 0, points);
       gl().EnableClientState(GL_VERTEX_ARRAY);
       gl().DrawArrays(GL_POINTS, 0, 1);
       gl().LoadName(1);
       gl().DrawArrays(GL_POINTS, 1, 1);
       gl().LoadName(2);
       // Starts at the second vertex: from z = -1 to z = 0, depths 0 to 0.5.
       gl().DrawArrays(GL_LINES, 1, 2);
       gl().DisableClientState(GL_VERTEX_ARRAY);
     }},
    {"triangles between glBegin and glEnd under three names, with a GLSL vertex program",
     [] {
       const GLuint program = link_program("#version 120\nvoid main() { gl_Position = gl_Vertex; }",
                                           "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }");
       gl().UseProgram(program);
       triangle(-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0, 0.5f, -0.5f);
       gl().LoadName(1);
       triangle(-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0);
       gl().LoadName(2);
       triangle(-0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0, 0.5f, 0.5f);
       gl().UseProgram(0);
       gl().DeleteProgram(program);
     }},
    {"points between glBegin and glEnd under three names, with an ARB vertex program",
     [] {
       constexpr std::string_view text = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND";
       GLuint program = 0;
       gl().GenProgramsARB(1, &program);
       gl().BindProgramARB(GL_VERTEX_PROGRAM_ARB, program);
       gl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.data());
       gl().Enable(GL_VERTEX_PROGRAM_ARB);
       primitive(GL_POINTS, {{0, 0, -0.5f, 1}});
       gl().LoadName(1);
       primitive(GL_POINTS, {{0, 0, 0, 1}});
       // Pushed on top of 1 rather than loaded in its place, so the last hit carries two names,
       // {1, 2}.
       gl().PushName(2);
       primitive(GL_POINTS, {{0, 0, 0.5f, 1}});
       gl().Disable(GL_VERTEX_PROGRAM_ARB);
       gl().DeleteProgramsARB(1, &program);
     }},
};

// Depths are computed in single precision on the device, in double on the CPU.
constexpr GLuint depth_tolerance = 1 << 10;

TEST_P(hw_select, records_the_hits_that_the_draw_module_records) {
  if (!device_can_select()) GTEST_SKIP() << "no storage buffers in geometry shaders";
  for (const scene_case& scene : scenes) {
    SCOPED_TRACE(scene.what);
    const std::vector<hit> cpu = select(false, scene.draw);
    const std::vector<hit> device = select(true, scene.draw);
    // Fatal, because the loop below indexes both lists with one counter.
    ASSERT_EQ(device.size(), cpu.size());
    for (size_t i = 0; i < cpu.size(); ++i) {
      EXPECT_EQ(device[i].names, cpu[i].names) << i;
      EXPECT_NEAR(double(device[i].min_z), double(cpu[i].min_z), depth_tolerance) << i;
      EXPECT_NEAR(double(device[i].max_z), double(cpu[i].max_z), depth_tolerance) << i;
    }
  }
  // Back in GL_RENDER the selection shader is gone, and draws are seen again.
  gl().Color4ub(255, 255, 255, 255);
  // Reaches to 3 on both axes, so that it covers the whole viewport and pixel 0 with it.
  triangle(-1, -1, 0, 3, -1, 0, -1, 3, 0);
  EXPECT_EQ(context.read_colors()[0], (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// Runs the device path alone against results written out by hand, and compares depths exactly,
// without the tolerance used above.
TEST_P(hw_select, sees_what_can_and_cannot_be_hit) {
  if (!device_can_select()) GTEST_SKIP() << "no storage buffers in geometry shaders";
  constexpr GLuint far = std::numeric_limits<GLuint>::max();
  const struct {
    const char* what;
    std::function<void()> draw;
    std::vector<hit> expected;
    const char* printed = "";  // on standard error, as it stands
  } cases[] = {
      {"depth 1 saturates and depth 0 stays 0",
       [] { primitive(GL_LINES, {{0, 0, -1, 1}, {0, 0.5f, 1, 1}}); },
       {{0, far, {0}}}},
      {"a NaN or an infinity leaves the primitive out",
       [] {
         // One bad coordinate is enough: the other vertices of both primitives are finite and
         // inside the volume.
         primitive(GL_TRIANGLES, {{0, 0, 0, 1}, {0.5f, 0, std::nanf(""), 1}, {0, 0.5f, 0, 1}});
         primitive(GL_LINES, {{0, 0, 0, 1}, {std::numeric_limits<float>::infinity(), 0, 0, 1}});
       },
       {}},
      {"culling both faces leaves polygons out",
       [] {
         gl().Enable(GL_CULL_FACE);
         gl().CullFace(GL_FRONT_AND_BACK);
         triangle(-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0);
         primitive(GL_QUADS, {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0.5f, 0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}});
         gl().CullFace(GL_BACK);
         gl().Disable(GL_CULL_FACE);
       },
       {}},
      {"a mode that the shader cannot take records nothing",
       [] { primitive(GL_LINES_ADJACENCY, {{0, 0, 0, 1}, {0.1f, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.3f, 0, 0, 1}}); },
       {},
       "HW GL_SELECT does not support draw mode GL_LINES_ADJACENCY\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    const std::vector<hit> device = select(true, c.draw);
    // Compared for each case, so a message that is not expected fails the test just as a missing
    // one does.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    ASSERT_EQ(device.size(), c.expected.size());
    for (size_t i = 0; i < device.size(); ++i) {
      EXPECT_EQ(device[i].min_z, c.expected[i].min_z);
      EXPECT_EQ(device[i].max_z, c.expected[i].max_z);
      EXPECT_EQ(device[i].names, c.expected[i].names);
    }
  }
}

// A result slot belongs to a name-stack state only once something was drawn into it, so that an empty glBegin/glEnd
// takes none of the buffer's slots.
TEST_P(hw_select, gives_a_result_slot_only_to_names_that_drew) {
  if (!device_can_select()) GTEST_SKIP() << "no storage buffers in geometry shaders";
  const select_state& state = context.ctx().select;
  const std::vector<hit> device = select(true, [&] {
    gl().Begin(GL_TRIANGLES);
    gl().End();
    gl().LoadName(1);
    // Changing the name is the moment at which a slot would be taken; after an empty glBegin/glEnd
    // it neither advances the offset nor saves a stack.
    EXPECT_EQ(state.result_offset, 0u);
    EXPECT_TRUE(state.saved_stacks.empty());
    triangle(-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0);
    gl().LoadName(2);
    // The triangle used the slot, so this change of name moves on by exactly one. Name 2 draws
    // nothing and therefore gives no hit.
    EXPECT_EQ(state.result_offset, sizeof(select_result_slot));
  });
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].names, std::vector<GLuint>{1});
}

// Points up to the one on which the full vertex store is drawn leave glEnd no vertex of its own; their slot is used
// all the same, and keeps their hit.
TEST_P(hw_select, keeps_the_hit_of_points_that_filled_the_vertex_store) {
  if (!device_can_select()) GTEST_SKIP() << "no storage buffers in geometry shaders";
  const select_state& state = context.ctx().select;
  const std::vector<hit> device = select(true, [&] {
    gl().Begin(GL_POINTS);
    // A bound for the loop: if the store were never drawn by then, the expectation below fails
    // instead of the test running on for ever.
    constexpr unsigned most_points = 1u << 20;
    for (unsigned n = 0; !state.result_used && n < most_points; ++n) gl().Vertex3f(0, 0, 0.5f);
    EXPECT_TRUE(state.result_used);
    gl().End();
  });
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].names, std::vector<GLuint>{0});
}

INSTANTIATE_TEST_SUITE_P(drivers, hw_select, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
