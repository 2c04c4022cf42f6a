/*
 * Checks what glRasterPos leaves in the context's current raster state when a vertex shader or an
 * assembly vertex program decides the position and colour. Each test sets up GL state, usually
 * links and binds a program through the fixture, calls glRasterPos and reads the result straight
 * from the context. The fixed-function result serves as the reference for one test, and worked
 * window coordinates for the others. Further tests cover clipping, selection mode and a flipped
 * framebuffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_context.h"
#include "gl/state_tracker/draw_module.h"

namespace brelind {
namespace {

// glRasterPos with a GLSL vertex shader bound, in a 16 x 16 framebuffer whose window coordinates are (clip + 1) * 8.
class raster_positions : public testing::TestWithParam<driver_kind> {
 protected:
  raster_positions() : context(GetParam()) { context.bind_framebuffer(16, 16); }

  // A program of the vertex shader `main` and a fragment shader that adds up `reads`, so that the linker keeps them.
  GLuint use_program(const std::string& main, const std::string& reads = "gl_Color") const {
    // The program stays bound on return, so later RasterPos calls run it until another is bound.
    const GLuint program = gl().CreateProgram();
    const auto attach = [&](GLenum stage, const std::string& text) {
      const GLuint shader = gl().CreateShader(stage);
      const char* source = text.c_str();
      gl().ShaderSource(shader, 1, &source, nullptr);
      gl().CompileShader(shader);
      GLint compiled = 0;
      gl().GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
      EXPECT_TRUE(compiled) << text;
      gl().AttachShader(program, shader);
    };
    attach(GL_VERTEX_SHADER, "#version 120\nvoid main() {\n" + main + "\n}\n");
    attach(GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = " + reads + "; }\n");
    gl().LinkProgram(program);
    GLint linked = 0;
    gl().GetProgramiv(program, GL_LINK_STATUS, &linked);
    // EXPECT, as gtest's ASSERT macros return without a value and so cannot stand in a function
    // that returns one.
    EXPECT_TRUE(linked) << main;
    gl().UseProgram(program);
    return program;
  }

  // A reference to live state, which the next RasterPos overwrites; tests that compare across
  // calls copy it first.
  const raster_position& raster() const { return context.ctx().current.raster; }

  // A null feedback object counts as not installed.
  bool raster_stage_installed() const {
    const st_feedback_draw* feedback = context.st().feedback.get();
    return feedback && feedback->installed == st_final_stage::raster_position;
  }

  driver_context context;
};

void expect_near(const vec4f& actual, const vec4f& expected, const char* what) {
  for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << "[" << i << "]";
}

// A shader that does what the fixed-function vertex stage does without lighting gives the same raster position.
TEST_P(raster_positions, a_shader_like_the_fixed_function_one_gives_the_same_result) {
  gl().MatrixMode(GL_PROJECTION);
  gl().Frustum(-1, 1, -1, 1, 1, 10);
  gl().MatrixMode(GL_MODELVIEW);
  gl().Translatef(0.25f, -0.5f, -2);
  gl().Rotatef(30, 0, 0, 1);
  gl().Color4f(0.25f, 0.5f, 0.75f, 1);
  gl().SecondaryColor3f(0.125f, 0.375f, 0.625f);
  gl().MultiTexCoord4f(GL_TEXTURE0, 0.1f, 0.2f, 0.3f, 0.4f);
  gl().MultiTexCoord4f(GL_TEXTURE1, 0.5f, 0.6f, 0.7f, 0.8f);
  // The active texture unit is still 0, so only its matrix is scaled: (0.1, 0.2, 0.3, 0.4) becomes
  // (0.2, 0.6, 1.2, 0.4). That is why the shader below multiplies coordinate 0 by its matrix and
  // passes coordinate 1 on as it is.
  gl().MatrixMode(GL_TEXTURE);
  gl().Scalef(2, 3, 4);
  gl().MatrixMode(GL_MODELVIEW);
  const struct {
    float x, y, z, w;
  } positions[] = {{0, 0, 0, 1}, {0.3f, -0.4f, 0.5f, 1}, {0.5f, 0.5f, -1, 2}};

  // Asked before any program has been used, so the stage cannot be left over from an earlier
  // shader: the fixed-function path has to manage without it.
  gl().RasterPos4f(0, 0, 0, 1);
  EXPECT_FALSE(raster_stage_installed());

  // The origin, for example, has eye position (0.25, -0.5, -2) and clip w 2, hence window x (0.125
  // + 1) * 8 = 9 and y (-0.25 + 1) * 8 = 6.
  for (const auto& p : positions) {
    // The previous round left its shader bound.
    gl().UseProgram(0);
    gl().RasterPos4f(p.x, p.y, p.z, p.w);
    ASSERT_TRUE(raster().valid);
    const raster_position fixed_function = raster();

    use_program(
        "gl_Position = ftransform(); gl_FrontColor = gl_Color; gl_FrontSecondaryColor = gl_SecondaryColor;"
        "gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0; gl_TexCoord[1] = gl_MultiTexCoord1;",
        "gl_Color + gl_SecondaryColor + gl_TexCoord[0] + gl_TexCoord[1]");
    // Wiped so that the values of the fixed-function call cannot pass for the shader's.
    context.ctx().current.raster = {};
    context.ctx().current.raster.valid = false;
    gl().RasterPos4f(p.x, p.y, p.z, p.w);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    ASSERT_TRUE(raster().valid) << p.x << ", " << p.y;
    EXPECT_TRUE(raster_stage_installed());
    expect_near(raster().position, fixed_function.position, "position");
    expect_near(raster().color, fixed_function.color, "color");
    expect_near(raster().secondary_color, fixed_function.secondary_color, "secondary color");
    expect_near(raster().texcoords[0], fixed_function.texcoords[0], "texcoord 0");
    expect_near(raster().texcoords[1], fixed_function.texcoords[1], "texcoord 1");
  }
}

TEST_P(raster_positions, the_shader_moves_the_point_and_its_colour_falls_back_to_the_current_one) {
  gl().Color4f(0.25f, 0.5f, 0.75f, 1);
  gl().MultiTexCoord4f(GL_TEXTURE0, 0.1f, 0.2f, 0.3f, 0.4f);
  use_program("gl_Position = gl_Vertex + vec4(0.5, -0.25, 0.0, 0.0);");
  gl().RasterPos2f(0, 0);
  ASSERT_TRUE(raster().valid);
  // Clip (0.5, -0.25) gives (1.5 * 8, 0.75 * 8); depth 0 maps to 0.5. The shader writes neither
  // colour nor texture coordinate, so the current ones are expected.
  expect_near(raster().position, {12, 6, 0.5f, 1}, "position");
  expect_near(raster().color, {0.25f, 0.5f, 0.75f, 1}, "color");
  expect_near(raster().texcoords[0], {0.1f, 0.2f, 0.3f, 0.4f}, "texcoord");

  // A constant colour would be moved into the fragment shader when linking.
  use_program("gl_Position = gl_Vertex; gl_FrontColor = gl_Vertex * 0.5 + 0.5;");
  gl().RasterPos2f(-0.5f, 0.5f);
  ASSERT_TRUE(raster().valid);
  expect_near(raster().position, {4, 12, 0.5f, 1}, "position");
  // From the vertex (-0.5, 0.5, 0, 1), halved and raised by 0.5.
  expect_near(raster().color, {0.25f, 0.75f, 0.5f, 1}, "color");
}

TEST_P(raster_positions, an_assembly_vertex_program_runs_too) {
  const std::string text =
      "!!ARBvp1.0\n"
      "PARAM shift = {0.25, 0.5, 0, 0};\n"
      "ADD result.position, vertex.position, shift;\n"
      "MAD result.color, vertex.position, 0.5, 0.5;\n"
      "END\n";
  GLuint program = 0;
  gl().GenProgramsARB(1, &program);
  gl().BindProgramARB(GL_VERTEX_PROGRAM_ARB, program);
  gl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.data());
  gl().Enable(GL_VERTEX_PROGRAM_ARB);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  gl().RasterPos2f(0, 0);
  ASSERT_TRUE(raster().valid);
  // The shift alone places the point: (1.25 * 8, 1.5 * 8). The colour comes from the unshifted
  // position, (0, 0, 0, 1).
  expect_near(raster().position, {10, 12, 0.5f, 1}, "position");
  expect_near(raster().color, {0.5f, 0.5f, 0.5f, 1}, "color");
  gl().Disable(GL_VERTEX_PROGRAM_ARB);
}

TEST_P(raster_positions, a_point_that_the_shader_moves_out_of_view_leaves_it_invalid) {
  use_program("gl_Position = gl_Vertex; gl_FrontColor = gl_Vertex * 0.5 + 0.5;");
  gl().RasterPos4f(0.5f, 0.25f, 0, 1);
  ASSERT_TRUE(raster().valid);
  const raster_position before = raster();

  // Clip x 2 exceeds w 1, so the point is clipped.
  gl().RasterPos4f(2, 0, 0, 1);
  EXPECT_FALSE(raster().valid);
  // The colour stays that of the last valid position, red 0.75; this vertex would have given 0.5 *
  // 2 + 0.5 = 1.5.
  expect_near(raster().color, before.color, "color");
  // A pixel rectangle at an invalid raster position draws nothing.
  const uint8_t white[4] = {255, 255, 255, 255};
  gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
  for (const auto& pixel : context.read_colors()) ASSERT_EQ(pixel, (std::array<uint8_t, 4>{}));

  // Being invalid does not stick: the next point in view restores it.
  gl().RasterPos4f(0, 0, 0, 1);
  EXPECT_TRUE(raster().valid);
}

TEST_P(raster_positions, in_selection_mode_a_valid_position_is_a_hit_and_selection_resumes) {
  use_program("gl_Position = gl_Vertex;");
  std::vector<GLuint> hits(16, 0);
  gl().SelectBuffer(GLsizei(hits.size()), hits.data());
  gl().RenderMode(GL_SELECT);
  gl().InitNames();
  // LoadName replaces the top of the name stack, so there must be a name on it first.
  gl().PushName(7);
  gl().RasterPos3f(0, 0, 0.5f);
  gl().LoadName(8);
  gl().RasterPos3f(3, 0, 0);  // outside
  gl().LoadName(9);
  // An ordinary primitive after the raster positions shows that selection works again once the
  // raster stage has run.
  gl().Begin(GL_TRIANGLES);
  gl().Vertex3f(-0.5f, -0.5f, -0.5f);
  gl().Vertex3f(0.5f, -0.5f, -0.5f);
  gl().Vertex3f(0, 0.5f, -0.5f);
  gl().End();
  const GLint count = gl().RenderMode(GL_RENDER);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  // Hit records: names, lowest depth, highest depth, the names.
  ASSERT_EQ(count, 2);
  // With one name each, records take four words, so the second starts at hits[4]. Depths are
  // scaled to the full 32-bit range: z 0.5 gives (0.5 + 1) / 2 = 0.75, and the triangle's -0.5
  // gives 0.25. Name 8 has no record, its point being outside.
  EXPECT_EQ(hits[0], 1u);
  EXPECT_NEAR(hits[1] / 4294967295.0, 0.75, 1e-6);
  EXPECT_EQ(hits[3], 7u);
  EXPECT_EQ(hits[4], 1u);
  EXPECT_NEAR(hits[5] / 4294967295.0, 0.25, 1e-6);
  EXPECT_EQ(hits[7], 9u);
}

// The driver is given a framebuffer stored top row first with its rows turned round, and the raster position comes
// back in GL's window coordinates all the same.
TEST_P(raster_positions, a_framebuffer_stored_upside_down_gives_the_same_position) {
  // Set by hand, so that the flip parameter does not depend on what the driver offers.
  context.ctx().extensions[gl_extension::VORL_framebuffer_flip_y] = true;
  use_program("gl_Position = gl_Vertex;");
  for (const bool flipped : {false, true}) {
    gl().FramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_VORL, flipped);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    gl().RasterPos2f(0.5f, -0.25f);
    ASSERT_TRUE(raster().valid);
    // A y left in the driver's row order would be 16 - 6 = 10; a point at clip y 0 would give 8
    // both ways and show nothing.
    expect_near(raster().position, {12, 6, 0.5f, 1}, flipped ? "flipped" : "upright");
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, raster_positions, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
