// Fixed-function texturing, colour sum, fog and texture-coordinate generation of one vertex, drawn as a point that
// covers the surface, against a model of the GL 2.1 equations on each driver.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "egl_fixture.h"

namespace brelind {
namespace {

using colour = std::array<double, 4>;

constexpr int SIZE = 8;
constexpr double TOLERANCE = 2.5;  // in steps of 1/255

// draw_point gives this colour to its vertex and the models take it as the incoming fragment
// colour, so the two sides stay in step.
const colour PRIMARY{0.8, 0.6, 0.4, 0.6};
// The constant colour of the texture environment. Its alpha of 0.3 is also the weight in the
// interpolating combiner case.
const colour ENV_COLOUR{0.2, 0.9, 0.5, 0.3};

// Sets up an 8x8 surface and offers helpers that draw once and return the centre pixel in the
// range 0 to 1, for comparison with a colour computed in double. The helpers leave behind most of
// the state that they set, so a test has to set what its next draw depends on.
class fixed_function_pictures : public each_driver {
 protected:
  void SetUp() override {
    each_driver::SetUp();
    ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(SIZE));
    glViewport(0, 0, SIZE, SIZE);
    // A point 16 pixels wide at the centre covers the 8x8 surface, so the pixel read back does not
    // depend on how its edge is rasterized.
    glPointSize(SIZE * 2);
  }

  // One point at the centre, in eye coordinates (0, 0, z) under an orthographic projection of depth 0 to 10.
  colour draw_point(float eye_z = -1) {
    // Both matrices are replaced on each draw, and the modelview matrix is left selected. A test
    // cannot pass a transformation of its own through here; one that changes the texture matrix
    // has to select it again afterwards.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The depth range admits eye z from 0 to -10, which bounds the distances that tests can ask
    // for; the fog test goes to 7.
    glOrtho(-1, 1, -1, 1, 0, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_POINTS);
    // The colour has to come before the vertex that takes it. With lighting enabled the material's
    // colours take its place.
    glColor4d(PRIMARY[0], PRIMARY[1], PRIMARY[2], PRIMARY[3]);
    glVertex3f(0, 0, eye_z);
    glEnd();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    rgba8 pixel{};
    glReadPixels(SIZE / 2, SIZE / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    return {pixel.r / 255.0, pixel.g / 255.0, pixel.b / 255.0, pixel.a / 255.0};
  }

  // A bound and enabled texture of two texels, red for s below 0.5 and green above, that replaces the colour.
  static GLuint replace_with_red_then_green() {
    // The caller owns the texture returned and deletes it. Texturing stays enabled with GL_REPLACE
    // on the active unit.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Full red and full green keep the answer clear: a coordinate on the wrong side of 0.5 changes
    // two channels by 255 steps.
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    return texture;
  }

  // Light 0 alone, white and directional along the eye's z axis, with no ambient light anywhere.
  void light_along_the_eye_axis(bool specular) {
    // The position has w = 0 and is transformed by the modelview matrix current at the call, so
    // callers need one without rotation for the light to stay on the z axis.
    const float black[] = {0, 0, 0, 1}, white[] = {1, 1, 1, 1}, position[] = {0, 0, 1, 0};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular ? white : black);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
  }

  // A rectangle over the surface drawn with an assembly program of the target, which must load; the centre pixel.
  colour draw_with_program(GLenum target, const std::string& text) {
    GLuint program = 0;
    glGenProgramsARB(1, &program);
    glBindProgramARB(target, program);
    // The length is passed explicitly, so the text needs no terminating zero. A refused string
    // sets an error, and the message below then carries the parser's own report.
    glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << glGetString(GL_PROGRAM_ERROR_STRING_ARB);
    glEnable(target);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // A rectangle rather than a point, since the point size is among the values programs read.
    glRectf(-1, -1, 1, 1);
    rgba8 pixel{};
    glReadPixels(SIZE / 2, SIZE / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    // The target is disabled before the program goes, so later draws return to fixed function
    // until a program is enabled again.
    glDisable(target);
    glDeleteProgramsARB(1, &program);
    return {pixel.r / 255.0, pixel.g / 255.0, pixel.b / 255.0, pixel.a / 255.0};
  }

  // A 1x1 texture on the active unit, with the texel given as GL stores it for the base format.
  GLuint texture_of(GLenum format, const std::array<uint8_t, 4>& texel) {
    // Intensity is an internal format only; its texels come in as luminance.
    const GLenum given = format == GL_INTENSITY ? GL_LUMINANCE : format;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The format decides how many of the four bytes are read: one for luminance, two for luminance
    // with alpha, four for RGBA. The texture stays bound and enabled on the active unit, and the
    // caller deletes it.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), 1, 1, 0, given, GL_UNSIGNED_BYTE, texel.data());
    glEnable(GL_TEXTURE_2D);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return name;
  }
};

// Works in steps of 1/255, the unit of TOLERANCE. The wanted value is clamped as the framebuffer
// clamps it, so a formula may run outside 0 to 1; the value read back is within the range already.
void expect_near(const colour& got, const colour& want) {
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_NEAR(got[i] * 255, std::clamp(want[i], 0.0, 1.0) * 255, TOLERANCE) << "component " << i;
}

// The flags drive texture_function: colour and alpha tell which channels the texture changes, and
// intensity that alpha follows the colour rule in GL_BLEND and GL_ADD.
struct base_format {
  GLenum format;
  unsigned channels;
  bool colour, alpha, intensity;
};

const base_format formats[] = {
    {GL_ALPHA, 1, false, true, false},
    {GL_LUMINANCE, 1, true, false, false},
    {GL_LUMINANCE_ALPHA, 2, true, true, false},
    {GL_INTENSITY, 1, true, true, true},
    {GL_RGB, 3, true, false, false},
    {GL_RGBA, 4, true, true, false},
};

// The texel values, and what a fetch returns for them: colour Ct and alpha At as the GL tables name them.
constexpr std::array<uint8_t, 4> TEXEL_BYTES{64, 191, 128, 96};

// Expands the stored bytes to four channels: absent colour reads as 0 and absent alpha as 1.
// Luminance with alpha takes its alpha from the second byte, so the texel is (0.251, 0.251, 0.251,
// 0.749), while intensity repeats the first byte in all four.
colour sampled(const base_format& f) {
  const colour v{TEXEL_BYTES[0] / 255.0, TEXEL_BYTES[1] / 255.0, TEXEL_BYTES[2] / 255.0, TEXEL_BYTES[3] / 255.0};
  switch (f.format) {
    case GL_ALPHA: return {0, 0, 0, v[0]};
    case GL_LUMINANCE: return {v[0], v[0], v[0], 1};
    case GL_LUMINANCE_ALPHA: return {v[0], v[0], v[0], v[1]};
    case GL_INTENSITY: return {v[0], v[0], v[0], v[0]};
    case GL_RGB: return {v[0], v[1], v[2], 1};
    default: return v;
  }
}

// The texture functions of the GL 2.1 tables for REPLACE, MODULATE, DECAL, BLEND and ADD.
colour texture_function(GLenum mode, const base_format& f, const colour& cf, const colour& t, const colour& cc) {
  // Starting from the fragment's colour lets the channels that the format lacks pass through:
  // GL_ALPHA keeps RGB and GL_LUMINANCE keeps alpha, in each mode.
  colour v = cf;
  for (unsigned i = 0; i < 3 && f.colour; ++i) {
    switch (mode) {
      case GL_REPLACE: v[i] = t[i]; break;
      case GL_MODULATE: v[i] = cf[i] * t[i]; break;
      // For GL_RGB the sampled alpha is 1, so DECAL gives the same as REPLACE.
      case GL_DECAL: v[i] = cf[i] * (1 - t[3]) + t[i] * t[3]; break;
      // Red for GL_RGBA: 0.8 x (1 - 0.251) + 0.2 x 0.251 = 0.649.
      case GL_BLEND: v[i] = cf[i] * (1 - t[i]) + cc[i] * t[i]; break;
      case GL_ADD: v[i] = std::min(1.0, cf[i] + t[i]); break;
    }
  }
  // DECAL uses the texture's alpha as a weight and keeps the fragment's own alpha. Outside
  // intensity, BLEND and ADD multiply alpha as MODULATE does: 0.6 x 96 / 255 = 0.226.
  if (f.alpha && mode != GL_DECAL) {
    if (f.intensity && mode == GL_BLEND)
      v[3] = cf[3] * (1 - t[3]) + cc[3] * t[3];
    else if (f.intensity && mode == GL_ADD)
      v[3] = std::min(1.0, cf[3] + t[3]);
    else
      v[3] = mode == GL_REPLACE ? t[3] : cf[3] * t[3];
  }
  return v;
}

TEST_P(fixed_function_pictures, texture_functions_follow_the_tables_for_each_base_format) {
  const float env[] = {float(ENV_COLOUR[0]), float(ENV_COLOUR[1]), float(ENV_COLOUR[2]), float(ENV_COLOUR[3])};
  // The environment colour belongs to the texture unit and not to the texture, so setting it once
  // serves the textures made in the loop.
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
  for (const base_format& f : formats) {
    const GLuint texture = texture_of(f.format, TEXEL_BYTES);
    for (const GLenum mode : {GL_REPLACE, GL_MODULATE, GL_DECAL, GL_BLEND, GL_ADD}) {
      // DECAL is undefined for the formats without colour channels of their own.
      if (mode == GL_DECAL && f.format != GL_RGB && f.format != GL_RGBA) continue;
      SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << f.format << ", mode 0x" << mode);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLint(mode));
      expect_near(draw_point(), texture_function(mode, f, PRIMARY, sampled(f), ENV_COLOUR));
    }
    glDeleteTextures(1, &texture);
  }
}

// GL_COMBINE on unit 1, over unit 0 in GL_MODULATE; the RGB and alpha sides are set apart.
struct combine_case {
  const char* what;
  GLenum rgb_mode, alpha_mode;
  // Arguments 0 to 2 in order. Only GL_INTERPOLATE reads the third here, yet the test sets the
  // three of them in each case, so the unused entries have to be valid enums too.
  std::array<GLenum, 3> rgb_sources, alpha_sources;
  std::array<GLenum, 3> rgb_operands, alpha_operands;
  // OpenGL accepts 1, 2 and 4 and no other scale.
  int rgb_scale, alpha_scale;
  // Called with unit 0's output and the two sampled texels; the primary and constant colours come
  // from PRIMARY and ENV_COLOUR.
  std::function<colour(const colour& previous, const colour& t0, const colour& t1)> expected;
};

// The texels of units 0 and 1. They differ in each channel, so a source taken from the wrong unit
// shows.
constexpr std::array<uint8_t, 4> TEXEL0{200, 100, 50, 150}, TEXEL1{40, 160, 240, 80};

colour unit_colour(const std::array<uint8_t, 4>& bytes) {
  return {bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes[3] / 255.0};
}

// Builds a colour from a function of the channel index, where 3 is alpha.
colour each(const std::function<double(unsigned)>& f) { return {f(0), f(1), f(2), f(3)}; }

TEST_P(fixed_function_pictures, combiners_fetch_their_sources_and_operands_and_scale) {
  const auto sat = [](double x) { return std::clamp(x, 0.0, 1.0); };
  const combine_case cases[] = {
      {"modulate texture and previous",
       GL_MODULATE,
       GL_MODULATE,
       {GL_TEXTURE, GL_PREVIOUS, GL_CONSTANT},
       {GL_TEXTURE, GL_PREVIOUS, GL_CONSTANT},
       {GL_SRC_COLOR, GL_SRC_COLOR, GL_SRC_ALPHA},
       {GL_SRC_ALPHA, GL_SRC_ALPHA, GL_SRC_ALPHA},
       1,
       1,
       [](const colour& p, const colour&, const colour& t1) { return each([&](unsigned i) { return p[i] * t1[i]; }); }},
      {"unit 0's texture by name, one minus its alpha, scaled by 2",
       GL_MODULATE,
       GL_REPLACE,
       {GL_TEXTURE0, GL_TEXTURE1, GL_CONSTANT},
       {GL_TEXTURE0, GL_PREVIOUS, GL_CONSTANT},
       {GL_ONE_MINUS_SRC_ALPHA, GL_SRC_COLOR, GL_SRC_ALPHA},
       {GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_SRC_ALPHA},
       2,
       1,
       [&](const colour&, const colour& t0, const colour& t1) {
         // The texel of unit 0 has alpha 150 / 255 = 0.588, so red is 2 x 0.412 x 0.157 = 0.129.
         // The scale of 2 is for RGB alone, and alpha stays at 0.412.
         return colour{sat(2 * (1 - t0[3]) * t1[0]), sat(2 * (1 - t0[3]) * t1[1]), sat(2 * (1 - t0[3]) * t1[2]),
                       1 - t0[3]};
       }},
      {"interpolate by the constant's alpha",
       GL_INTERPOLATE,
       GL_INTERPOLATE,
       {GL_TEXTURE, GL_PRIMARY_COLOR, GL_CONSTANT},
       {GL_TEXTURE, GL_PRIMARY_COLOR, GL_CONSTANT},
       {GL_SRC_COLOR, GL_SRC_COLOR, GL_SRC_ALPHA},
       {GL_SRC_ALPHA, GL_SRC_ALPHA, GL_SRC_ALPHA},
       1,
       1,
       [](const colour&, const colour&, const colour& t1) {
         // Argument 2 weighs argument 0 against argument 1: red is 0.157 x 0.3 + 0.8 x 0.7 =
         // 0.607.
         return each([&](unsigned i) { return t1[i] * ENV_COLOUR[3] + PRIMARY[i] * (1 - ENV_COLOUR[3]); });
       }},
      {"add signed and subtract, alpha scaled by 4",
       GL_ADD_SIGNED,
       GL_SUBTRACT,
       {GL_TEXTURE, GL_PREVIOUS, GL_CONSTANT},
       {GL_TEXTURE, GL_TEXTURE0, GL_CONSTANT},
       {GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA},
       {GL_SRC_ALPHA, GL_SRC_ALPHA, GL_SRC_ALPHA},
       1,
       4,
       [&](const colour& p, const colour& t0, const colour& t1) {
         // The previous red is 0.8 x 0.784 = 0.627, and its complement 0.373, so red is 0.157 +
         // 0.373 - 0.5 = 0.029. Alpha is 4 x (0.314 - 0.588), which is negative and clamps to 0.
         return colour{sat(t1[0] + (1 - p[0]) - 0.5), sat(t1[1] + (1 - p[1]) - 0.5), sat(t1[2] + (1 - p[2]) - 0.5),
                       sat(4 * (t1[3] - t0[3]))};
       }},
      {"dot3 of the two textures into all four",
       GL_DOT3_RGBA,
       GL_REPLACE,
       {GL_TEXTURE0, GL_TEXTURE1, GL_CONSTANT},
       {GL_TEXTURE, GL_PREVIOUS, GL_CONSTANT},
       {GL_SRC_COLOR, GL_SRC_COLOR, GL_SRC_ALPHA},
       {GL_SRC_ALPHA, GL_SRC_ALPHA, GL_SRC_ALPHA},
       1,
       1,
       [&](const colour&, const colour& t0, const colour& t1) {
         // GL_DOT3_RGBA writes its result to alpha as well, so the alpha side's GL_REPLACE has no
         // effect. The halves are taken off to make the channels signed; for these texels the sum
         // is about -0.98 and clamps to 0.
         double d = 0;
         for (unsigned i = 0; i < 3; ++i) d += 4 * (t0[i] - 0.5) * (t1[i] - 0.5);
         return colour{sat(d), sat(d), sat(d), sat(d)};
       }},
  };
  glActiveTexture(GL_TEXTURE0);
  const GLuint first = texture_of(GL_RGBA, TEXEL0);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // Unit 1 stays active from here on, so the environment calls in the loop set the combiner of
  // that unit and leave unit 0 in GL_MODULATE.
  glActiveTexture(GL_TEXTURE1);
  const GLuint second = texture_of(GL_RGBA, TEXEL1);
  const float env[] = {float(ENV_COLOUR[0]), float(ENV_COLOUR[1]), float(ENV_COLOUR[2]), float(ENV_COLOUR[3])};
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  const colour t0 = unit_colour(TEXEL0), t1 = unit_colour(TEXEL1);
  // What GL_PREVIOUS means on unit 1: the primary colour modulated by unit 0's texel, with red 0.8
  // x 0.784 = 0.627.
  const colour previous = each([&](unsigned i) { return PRIMARY[i] * t0[i]; });
  for (const combine_case& c : cases) {
    SCOPED_TRACE(c.what);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GLint(c.rgb_mode));
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GLint(c.alpha_mode));
    // The enums of the three sources, and of the three operands, are consecutive in OpenGL, so
    // adding i selects the argument.
    for (unsigned i = 0; i < 3; ++i) {
      glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB + i, GLint(c.rgb_sources[i]));
      glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA + i, GLint(c.alpha_sources[i]));
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB + i, GLint(c.rgb_operands[i]));
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA + i, GLint(c.alpha_operands[i]));
    }
    // Both scales are set even when they are 1, or the factor of an earlier case would carry over.
    glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, c.rgb_scale);
    glTexEnvi(GL_TEXTURE_ENV, GL_ALPHA_SCALE, c.alpha_scale);
    expect_near(draw_point(), c.expected(previous, t0, t1));
  }
  glDeleteTextures(1, &first);
  glDeleteTextures(1, &second);
}

// Separate specular colour is added after texturing; with GL_SINGLE_COLOR it is modulated with the rest.
TEST_P(fixed_function_pictures, the_specular_colour_is_summed_after_texturing_when_separate) {
  // The half in both material colours makes diffuse and specular contribute equally, so their sum
  // is exactly 1 before texturing.
  const float black[] = {0, 0, 0, 1}, half[] = {0.5f, 0.5f, 0.5f, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, half);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, half);
  // The exponent does not matter to the result: the cosine it is applied to is 1.
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 8);
  light_along_the_eye_axis(true);
  // The blue texel of 0 tells the two modes apart best: modulating removes the highlight there,
  // and adding it afterwards leaves 0.5.
  const GLuint texture = texture_of(GL_RGBA, {128, 255, 0, 255});
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glNormal3f(0, 0, 1);
  // The normal faces the light and the half vector, so diffuse and specular are full: 0.5 each.
  const double t[] = {128 / 255.0, 1, 0};
  glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
  // The sum of 1 is multiplied by the texel, so red is 0.502.
  expect_near(draw_point(), {t[0] * 1.0, t[1] * 1.0, t[2] * 1.0, 1});
  glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
  // Only the diffuse half is multiplied by the texel: red is 0.502 x 0.5 + 0.5 = 0.751.
  expect_near(draw_point(), {t[0] * 0.5 + 0.5, t[1] * 0.5 + 0.5, t[2] * 0.5 + 0.5, 1});
  glDeleteTextures(1, &texture);
}

// Two-sided lighting lights a back face with the back material and the reversed normal; one-sided, the front
// material and the normal as given.
TEST_P(fixed_function_pictures, two_sided_lighting_uses_the_back_material_on_back_faces) {
  const float black[] = {0, 0, 0, 1}, red[] = {0.75f, 0, 0, 1}, green[] = {0, 0.5f, 0, 0.25f};
  // With both matrices at the identity, a rectangle from -1 to 1 covers the viewport, and the
  // light set below keeps its direction.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, red);
  glMaterialfv(GL_BACK, GL_DIFFUSE, green);
  light_along_the_eye_axis(false);
  // Draws one rectangle over a blue background with alpha 0, so a face that was not drawn matches
  // no expected colour. The normal goes first because the vertices of glRectf take the current
  // one.
  const auto draw = [](float x0, float x1, float normal_z) {
    glClearColor(0, 0, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glNormal3f(0, 0, normal_z);
    glRectf(x0, -1, x1, 1);
    rgba8 pixel{};
    glReadPixels(SIZE / 2, SIZE / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    return colour{pixel.r / 255.0, pixel.g / 255.0, pixel.b / 255.0, pixel.a / 255.0};
  };
  struct side_case {
    bool two_sided;
    float x0, x1, normal_z;  // x0 > x1 winds the rectangle clockwise: a back face
    colour expected;
  };
  // Alpha comes from the diffuse material whatever the light does, so 0.25 shows that the back
  // material was used even where the face is black. In the fourth case the normal of -1 is
  // reversed to face the light and gives green 0.5; in the fifth +1 is reversed away from it and
  // gives 0.
  const side_case cases[] = {
      {false, -1, 1, 1, {0.75, 0, 0, 1}},   {false, 1, -1, -1, {0, 0, 0, 1}},  {true, -1, 1, 1, {0.75, 0, 0, 1}},
      {true, 1, -1, -1, {0, 0.5, 0, 0.25}}, {true, 1, -1, 1, {0, 0, 0, 0.25}},
  };
  for (const side_case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.two_sided ? "two-sided" : "one-sided") << ", x from " << c.x0 << ", normal z "
                                    << c.normal_z);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, c.two_sided);
    expect_near(draw(c.x0, c.x1, c.normal_z), c.expected);
  }
}

// Fog by the eye-space distance |z|, blending the fragment's colour toward the fog colour.
TEST_P(fixed_function_pictures, fog_follows_its_mode_and_the_eye_distance) {
  // The fog colour's alpha of 0.5 differs from the 0.6 of PRIMARY, so fog applied to alpha would
  // show.
  const float fog_colour[] = {0.1f, 0.2f, 0.9f, 0.5f};
  glFogfv(GL_FOG_COLOR, fog_colour);
  glFogf(GL_FOG_START, 1);
  glFogf(GL_FOG_END, 5);
  glFogf(GL_FOG_DENSITY, 0.35f);
  glEnable(GL_FOG);
  struct fog_case {
    GLenum mode;
    float distance;
    double factor;
  };
  // The factor is the share of the fragment's own colour. At distance 2 linear fog gives 0.75, so
  // red is 0.75 x 0.8 + 0.25 x 0.1 = 0.625. Distances 0.5 and 7 lie outside start and end and
  // clamp to 1 and 0. At distance 3 the exponentials give 0.350 and 0.332.
  const fog_case cases[] = {
      {GL_LINEAR, 2, (5 - 2) / 4.0},
      {GL_LINEAR, 0.5, 1},
      {GL_LINEAR, 7, 0},
      {GL_EXP, 3, std::exp(-0.35 * 3)},
      {GL_EXP2, 3, std::exp(-std::pow(0.35 * 3, 2))},
  };
  for (const fog_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << std::dec << ", distance " << c.distance);
    glFogi(GL_FOG_MODE, GLint(c.mode));
    // The point lies on the eye's z axis, where |z| and the distance to the eye are equal, so
    // either way of measuring meets the expectation.
    const colour got = draw_point(-c.distance);
    colour want = PRIMARY;
    // Fog leaves the alpha as it is.
    for (unsigned i = 0; i < 3; ++i) want[i] = c.factor * PRIMARY[i] + (1 - c.factor) * fog_colour[i];
    expect_near(got, want);
  }
  // A fog coordinate given with the vertex takes the place of the distance.
  glFogi(GL_FOG_MODE, GL_LINEAR);
  glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
  // Coordinate 4 gives (5 - 4) / 4 = 0.25, where the point's distance of 2 would give 0.75, so the
  // two sources cannot be confused. The coordinate is current state and has to be set before the
  // vertex.
  glFogCoordf(4);
  const colour got = draw_point(-2);
  colour want = PRIMARY;
  for (unsigned i = 0; i < 3; ++i) want[i] = 0.25 * PRIMARY[i] + 0.75 * fog_colour[i];
  expect_near(got, want);
}

// Object-linear and eye-linear generation pick the left or right texel of a 2x1 texture.
TEST_P(fixed_function_pictures, generated_coordinates_choose_the_texel) {
  const GLuint texture = replace_with_red_then_green();
  // With generation still off, the given s of 0.25 picks red. After it is enabled s comes from the
  // plane, and t remains the 0.5 given here.
  glTexCoord2f(0.25f, 0.5f);
  expect_near(draw_point(), {1, 0, 0, 1});
  glEnable(GL_TEXTURE_GEN_S);
  struct gen_case {
    GLenum mode, plane;
    float s_plane[4];
    colour texel;
  };
  // At object and eye position (0, 0, -2, 1): s = plane · position.
  const gen_case cases[] = {
      {GL_OBJECT_LINEAR, GL_OBJECT_PLANE, {0, 0, -0.25f, 0.25f}, {0, 1, 0, 1}},  // s = 0.75
      {GL_OBJECT_LINEAR, GL_OBJECT_PLANE, {0, 0, 0, 0.1f}, {1, 0, 0, 1}},        // s = 0.1
      {GL_EYE_LINEAR, GL_EYE_PLANE, {0, 0, -0.4f, 0}, {0, 1, 0, 1}},             // s = 0.8
      {GL_EYE_LINEAR, GL_EYE_PLANE, {0, 0, 0.1f, 0.6f}, {1, 0, 0, 1}},           // s = 0.4
  };
  for (const gen_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << ", plane w " << c.s_plane[3]);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GLint(c.mode));
    // The eye plane is taken through the inverse of the modelview matrix in force: identity here.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTexGenfv(GL_S, c.plane, c.s_plane);
    expect_near(draw_point(-2), c.texel);
  }
  // The texture matrix applies to generated coordinates too: s' = s + 0.5 moves s = 0.4 to the right texel.
  glMatrixMode(GL_TEXTURE);
  glTranslatef(0.5f, 0, 0);
  // Uses the mode and plane of the last case above, whose s is 0.4, so the order of the cases
  // matters here.
  expect_near(draw_point(-2), {0, 1, 0, 1});
  // draw_point left the modelview matrix selected. Without selecting the texture matrix again the
  // reset would miss it, and the offset of 0.5 would stay for the maps below.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  // Sphere and normal maps from the eye-space normal, with the eye looking down -z at the vertex: a normal turned
  // toward +x reflects the view to (1, 0, 0), s = 1 / (2 sqrt 2) + 0.5; the normal map gives s = n.x.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  // Makes (x, 0, tilt) a unit normal at 45 degrees to the z axis.
  const float tilt = std::sqrt(0.5f);
  // The sign of x decides the side: the sphere map gives s = 0.854 or 0.146, and the normal map
  // 0.707 or -0.707, which clamps to the left texel.
  for (const GLenum mode : {GL_SPHERE_MAP, GL_NORMAL_MAP})
    for (const float x : {tilt, -tilt}) {
      SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << mode << ", normal x " << x);
      glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GLint(mode));
      glNormal3f(x, 0, tilt);
      expect_near(draw_point(-2), x > 0 ? colour{0, 1, 0, 1} : colour{1, 0, 0, 1});
    }
  glDeleteTextures(1, &texture);
}

// Coordinate replacement is for points alone: other primitives drawn while it is on keep their coordinates.
TEST_P(fixed_function_pictures, coordinate_replacement_leaves_other_primitives_their_coordinates) {
  const GLuint texture = replace_with_red_then_green();
  glEnable(GL_POINT_SPRITE);
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glBegin(GL_QUADS);
  // The corners share s = 0.75, so the whole quad has to be green if its own coordinates are kept.
  for (const auto [x, y] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
    glTexCoord2f(0.75f, 0.5f);
    glVertex2i(x, y);
  }
  glEnd();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  rgba8 pixel{};
  glReadPixels(SIZE / 2, SIZE / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
  expect_near({pixel.r / 255.0, pixel.g / 255.0, pixel.b / 255.0, pixel.a / 255.0}, {0, 1, 0, 1});
  // Point sprites are switched off again on the way out, since the setting belongs to the context
  // and not to the texture.
  glDisable(GL_POINT_SPRITE);
  glDeleteTextures(1, &texture);
}

// What an assembly program reads through each state binding, set through the GL commands of that state.
struct state_binding_case {
  const char* binding;
  // Compared after clamping to 0 to 1, as a colour result is on its way to the framebuffer.
  colour expected;
  // Whether the binding is read by a fragment program rather than a vertex program.
  bool fragment = false;
};

// State is set once and then read back through one small program for each binding, drawn as a
// colour. A colour holds 0 to 1, so the values are mostly picked inside that range. Lighting and
// fog stay disabled: programs read their state regardless.
TEST_P(fixed_function_pictures, assembly_programs_read_each_state_binding) {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const float ambient[] = {0.1f, 0.2f, 0.3f, 0.4f}, diffuse[] = {0.5f, 0.6f, 0.7f, 0.8f};
  const float emission[] = {0.05f, 0.1f, 0.15f, 0.2f}, model_ambient[] = {0.5f, 0.5f, 0.25f, 1};
  // Front and back get different diffuse colours, so a binding that reads the wrong side shows.
  glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT, GL_EMISSION, emission);
  glMaterialf(GL_FRONT, GL_SHININESS, 0.5f);
  glMaterialfv(GL_BACK, GL_DIFFUSE, ambient);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model_ambient);
  const float light_diffuse[] = {0.5f, 0.25f, 1, 1}, light_position[] = {0.3f, 0.4f, 0, 1};
  glLightfv(GL_LIGHT1, GL_DIFFUSE, light_diffuse);
  // Taken through the modelview matrix, which is still the identity. The spot direction below is
  // set under the same matrix and has unit length.
  glLightfv(GL_LIGHT1, GL_POSITION, light_position);
  glLightf(GL_LIGHT1, GL_CONSTANT_ATTENUATION, 0.75f);
  glLightf(GL_LIGHT1, GL_LINEAR_ATTENUATION, 0.5f);
  glLightf(GL_LIGHT1, GL_QUADRATIC_ATTENUATION, 0.25f);
  glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 0);
  // Programs read the cosine of the cutoff in the w of the spot direction, not the angle: 0.5 for
  // 60 degrees.
  glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, 60);
  const float spot_direction[] = {0, 0.6f, 0.8f};
  glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, spot_direction);
  const float fog_colour[] = {0.9f, 0.8f, 0.7f, 0.6f};
  glFogfv(GL_FOG_COLOR, fog_colour);
  glFogf(GL_FOG_DENSITY, 0.5f);
  glFogf(GL_FOG_START, 0.25f);
  // The last component of state.fog.params is 1 / (end - start), here 1 / (1.25 - 0.25) = 1.
  glFogf(GL_FOG_END, 1.25f);
  const double plane_s[] = {0.1, 0.2, 0.3, 0.4}, plane_t[] = {0.4, 0.3, 0.2, 0.1};
  glTexGendv(GL_S, GL_EYE_PLANE, plane_s);
  glTexGendv(GL_T, GL_OBJECT_PLANE, plane_t);
  const double clip[] = {0.25, 0.5, 0.75, 1};
  glClipPlane(GL_CLIP_PLANE0, clip);
  glPointSize(0.5f);
  glPointParameterf(GL_POINT_SIZE_MIN, 0.25f);
  glPointParameterf(GL_POINT_SIZE_MAX, 0.75f);
  glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, 0.125f);
  const float distance[] = {0.5f, 0.25f, 0.125f};
  glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, distance);
  // A program reads near, far and far - near, so 0.25, 0.75 and 0.5, with 1 in w.
  glDepthRange(0.25, 0.75);
  const float texenv[] = {0.3f, 0.6f, 0.9f, 0.2f};
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, texenv);
  // A modelview matrix of translation and scale by 2, set after the light, clip plane and eye plane, so those stay
  // as they were given.
  glTranslatef(0.125f, 0.25f, 0.375f);
  // The first row becomes (2, 0, 0, 0.125), whose 2 is read as 1. The inverse has scale 0.5 and x
  // offset -0.125 / 2 = -0.0625.
  glScalef(2, 2, 2);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Halves x, so the first row of the combined matrix is 0.5 x (2, 0, 0, 0.125) = (1, 0, 0,
  // 0.0625).
  glScalef(0.5f, 0.25f, 1);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glTranslatef(0.5f, 0.75f, 0);
  glMatrixMode(GL_MATRIX0_ARB);
  glLoadIdentity();
  glTranslatef(0.25f, 0, 0);
  glMatrixMode(GL_MODELVIEW);
  glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, 3, 0.1f, 0.3f, 0.5f, 0.7f);

  const double cosine_60 = 0.5;
  // Some bindings are derived. The scene colour is emission + ambient x model ambient, with red
  // 0.05 + 0.1 x 0.5 = 0.1 and the diffuse alpha. A light product multiplies light and material:
  // green 0.25 x 0.6 = 0.15. The half vector is that of the light direction (0.6, 0.8, 0) and the
  // eye direction (0, 0, 1): (0.424, 0.566, 0.707).
  const state_binding_case cases[] = {
      {"state.material.ambient", {0.1, 0.2, 0.3, 0.4}},
      {"state.material.front.diffuse", {0.5, 0.6, 0.7, 0.8}},
      {"state.material.back.diffuse", {0.1, 0.2, 0.3, 0.4}},
      {"state.material.emission", {0.05, 0.1, 0.15, 0.2}},
      {"state.material.shininess", {0.5, 0, 0, 1}},
      {"state.light[1].diffuse", {0.5, 0.25, 1, 1}},
      {"state.light[1].position", {0.3, 0.4, 0, 1}},
      {"state.light[1].attenuation", {0.75, 0.5, 0.25, 0}},
      {"state.light[1].spot.direction", {0, 0.6, 0.8, cosine_60}},
      {"state.light[1].half", {0.3 / 0.5 / std::sqrt(2.0), 0.4 / 0.5 / std::sqrt(2.0), 1 / std::sqrt(2.0), 1}},
      {"state.lightmodel.ambient", {0.5, 0.5, 0.25, 1}},
      {"state.lightmodel.scenecolor", {0.05 + 0.05, 0.1 + 0.1, 0.15 + 0.075, 0.8}},
      {"state.lightprod[1].diffuse", {0.25, 0.15, 0.7, 0.8}},
      {"state.lightprod[1].back.diffuse", {0.05, 0.05, 0.3, 0.4}},
      {"state.texgen[0].eye.s", {0.1, 0.2, 0.3, 0.4}},
      {"state.texgen[0].object.t", {0.4, 0.3, 0.2, 0.1}},
      {"state.fog.color", {0.9, 0.8, 0.7, 0.6}},
      {"state.fog.params", {0.5, 0.25, 1, 1}},
      {"state.clip[0].plane", {0.25, 0.5, 0.75, 1}},
      {"state.point.size", {0.5, 0.25, 0.75, 0.125}},
      {"state.point.attenuation", {0.5, 0.25, 0.125, 1}},
      {"state.matrix.modelview.row[0]", {1, 0, 0, 0.125}},
      {"state.matrix.modelview.row[2]", {0, 0, 1, 0.375}},
      {"state.matrix.modelview.transpose.row[3]", {0.125, 0.25, 0.375, 1}},
      {"state.matrix.modelview.inverse.row[0]", {0.5, 0, 0, 0}},  // x: 0.5, w: -0.0625 clamps to 0
      {"state.matrix.modelview.invtrans.row[1]", {0, 0.5, 0, 0}},
      {"state.matrix.projection.row[1]", {0, 0.25, 0, 0}},
      {"state.matrix.mvp.row[0]", {1, 0, 0, 0.0625}},
      {"state.matrix.texture[0].row[1]", {0, 1, 0, 0.75}},
      {"state.matrix.program[0].row[0]", {1, 0, 0, 0.25}},
      {"program.env[3]", {0.1, 0.3, 0.5, 0.7}},
      {"state.texenv[0].color", {0.3, 0.6, 0.9, 0.2}, true},
      {"state.fog.color", {0.9, 0.8, 0.7, 0.6}, true},
      {"state.depth.range", {0.25, 0.75, 0.5, 1}, true},
      {"state.depth.range", {0.25, 0.75, 0.5, 1}},
  };
  for (const state_binding_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.binding << (c.fragment ? " in a fragment program" : ""));
    const GLenum target = c.fragment ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB;
    // The vertex program passes the rectangle's position straight through, so the matrices set
    // above cannot move it.
    const std::string text = c.fragment ? std::string("!!ARBfp1.0\nMOV result.color, ") + c.binding + ";\nEND\n"
                                        : std::string(
                                              "!!ARBvp1.0\nMOV result.position, vertex.position;\n"
                                              "MOV result.color, ") +
                                              c.binding + ";\nEND\n";
    // With a fragment program the matrices do apply: x runs from -0.9375 to 1.0625 and y from
    // -0.4375 to 0.5625. The centre pixel, at 0.125 in both, is still covered. New matrix values
    // have to keep it so.
    expect_near(draw_with_program(target, text), c.expected);
  }
}

// The instructions of assembly programs against their definitions, each writing one colour.
struct instruction_case {
  GLenum target;
  // Statements placed between the declaration of r and the move of r to the colour. They may
  // declare names of their own, as the address cases do.
  const char* body;  // sets the temporary r
  colour expected;
};

TEST_P(fixed_function_pictures, assembly_instructions_compute_their_definitions) {
  constexpr GLenum VP = GL_VERTEX_PROGRAM_ARB, FP = GL_FRAGMENT_PROGRAM_ARB;
  // LIT raises its y to the power of its w, here 0.5 squared, or 0.25.
  const double lit_specular = std::pow(0.5, 2.0);
  // The 9s stand in components that an instruction has to ignore, where a leak would spoil the
  // sum. DPH adds the second w as it is: 0.25 + 0.25 + 0.0625 + 0.125 = 0.6875. LOG of -6 takes 6
  // = 1.5 x 4 and gives exponent 2, mantissa 1.5 and 2.585, scaled down to fit a colour. ARL
  // rounds down: 1.75 becomes 1, and p[1 + 1] is 0.75.
  const instruction_case cases[] = {
      {FP, "ABS r, -{0.25, 0.5, 0.75, 1};", {0.25, 0.5, 0.75, 1}},
      {FP, "ADD r, {0.25, 0.5, 0.125, 0.5}, {0.25, 0.25, 0.125, 0.25};", {0.5, 0.75, 0.25, 0.75}},
      {FP, "CMP r, {-1, 0, 1, -0.5}, {0.25, 0.25, 0.25, 0.25}, {0.75, 0.75, 0.75, 0.75};", {0.25, 0.75, 0.75, 0.25}},
      {FP, "COS r, {0}.x;", {1, 1, 1, 1}},
      {FP, "DP3 r, {0.5, 0.25, 1, 9}, {0.5, 1, 0.25, 9};", {0.75, 0.75, 0.75, 0.75}},
      {FP, "DP4 r, {0.5, 0.25, 1, 0.5}, {0.5, 1, 0.25, -0.5};", {0.5, 0.5, 0.5, 0.5}},
      {FP, "DPH r, {0.5, 0.25, 0.25, 9}, {0.5, 1, 0.25, 0.125};", {0.6875, 0.6875, 0.6875, 0.6875}},
      {FP, "DST r, {9, 0.5, 0.25, 9}, {9, 0.5, 9, 0.75};", {1, 0.25, 0.25, 0.75}},
      {FP, "EX2 r, -{1}.x;", {0.5, 0.5, 0.5, 0.5}},
      {FP, "FLR r, {1.5, 0.75, -0.25, 2};", {1, 0, 0, 1}},
      {FP, "FRC r, {1.5, 0.75, -0.25, 2};", {0.5, 0.75, 0.75, 0}},
      {FP, "LG2 r, {0.5}.x;", {0, 0, 0, 0}},  // -1, clamped
      {FP, "LG2 r, {1.4142135}.x;", {0.5, 0.5, 0.5, 0.5}},
      {FP, "LIT r, {0.5, 0.5, 0, 2};", {1, 0.5, lit_specular, 1}},
      {FP, "LIT r, {-0.5, 0.5, 0, 2};", {1, 0, 0, 1}},
      {FP, "LRP r, {0.25, 0.5, 0.75, 1}, {1, 1, 1, 1}, {0, 0, 0, 0};", {0.25, 0.5, 0.75, 1}},
      {FP, "MAD r, {0.5, 0.5, 0.5, 0.5}, {0.5, 1, 0.25, 0}, {0.25, 0, 0.5, 0.75};", {0.5, 0.5, 0.625, 0.75}},
      {FP, "MAX r, {0.5, 0.25, 0, 1}, {0.25, 0.5, 0.75, 0};", {0.5, 0.5, 0.75, 1}},
      {FP, "MIN r, {0.5, 0.25, 0, 1}, {0.25, 0.5, 0.75, 0};", {0.25, 0.25, 0, 0}},
      {FP, "MUL r, {0.5, 0.25, 1, 1}, {0.5, 1, 0.75, 0};", {0.25, 0.25, 0.75, 0}},
      {FP, "POW r, {0.25}.x, {0.5}.x;", {0.5, 0.5, 0.5, 0.5}},
      {FP, "RCP r, {4}.x;", {0.25, 0.25, 0.25, 0.25}},
      {FP, "RSQ r, {-4}.x;", {0.5, 0.5, 0.5, 0.5}},  // of the absolute value
      {FP, "SCS r.xy, {0}.x;\nMOV r.zw, {0, 0, 0.5, 0.25};", {1, 0, 0.5, 0.25}},
      {FP, "SGE r, {0.5, 0.25, 0, 1}, {0.5, 0.5, -1, 2};", {1, 0, 1, 0}},
      {FP, "SIN r, {0}.x;", {0, 0, 0, 0}},
      {FP, "SLT r, {0.5, 0.25, 0, 1}, {0.5, 0.5, -1, 2};", {0, 1, 0, 1}},
      {FP, "SUB r, {0.75, 0.5, 1, 1}, {0.25, 0.5, 0.25, 0};", {0.5, 0, 0.75, 1}},
      {FP, "MOV r, {0.25, 0.5, 0.75, 1};\nSWZ r, r, -x, 0, 1, w;\nADD r, r, {0.5, 0, 0, 0};", {0.25, 0, 1, 1}},
      {FP, "XPD r, {1, 0, 0, 9}, {0, 1, 0, 9};\nMUL r.w, r.w, 0.5;", {0, 0, 1, 0.5}},
      {FP, "MOV_SAT r, {2, -1, 0.5, 1.5};\nMUL r, r, 0.5;", {0.5, 0, 0.25, 0.5}},
      {FP, "MOV r, {0.25, 0.5, 0.75, 1}.wzyx;", {1, 0.75, 0.5, 0.25}},
      {FP, "MOV r, -{-0.25, 0.5, 0.75, 1}.x;", {0.25, 0.25, 0.25, 0.25}},
      {VP, "EXP r, {1.5}.x;\nMUL r, r, {0.25, 1, 0.25, 1};", {0.5, 0.5, 2.8284271 * 0.25, 1}},
      {VP, "LOG r, {-6}.x;\nMUL r, r, {0.25, 0.5, 0.25, 1};", {0.5, 0.75, std::log2(6.0) * 0.25, 1}},
      {VP,
       "ADDRESS a;\nPARAM p[] = { {0.25, 0, 0, 1}, {0.5, 0, 0, 1}, {0.75, 0, 0, 1} };\n"
       "ARL a.x, {1.75}.x;\nMOV r, p[a.x+1];",
       {0.75, 0, 0, 1}},
      {VP,
       "ADDRESS a;\nPARAM p[] = { {0.25, 0, 0, 1}, {0.5, 0, 0, 1}, {0.75, 0, 0, 1} };\n"
       "ARL a.x, {2.5}.x;\nMOV r, p[a.x-2];",
       {0.25, 0, 0, 1}},
  };
  for (const instruction_case& c : cases) {
    SCOPED_TRACE(c.body);
    const bool vertex = c.target == VP;
    // The vertex form also has to write a position, or nothing would be drawn.
    const std::string text =
        std::string(vertex ? "!!ARBvp1.0\nTEMP r;\nMOV result.position, vertex.position;\n" : "!!ARBfp1.0\nTEMP r;\n") +
        c.body + "\nMOV result.color, r;\nEND\n";
    expect_near(draw_with_program(c.target, text), c.expected);
  }
}

// KIL discards the fragment where any component is negative, and not for a NaN.
TEST_P(fixed_function_pictures, kil_discards_only_for_a_negative_component) {
  // The third program makes its NaN at run time as the reciprocal of 0 times 0. A NaN is not less
  // than 0, so the fragment stays.
  const char* kills[] = {"KIL {0, 0.5, -0.25, 1};", "KIL {0, 0.5, 0.25, 1};",
                         "TEMP n;\nRCP n, {0}.x;\nMUL n, n, 0;\nKIL n;"};
  // Matched to kills by index, so the two arrays have to change together.
  const bool discarded[] = {true, false, false};
  for (unsigned i = 0; i < std::size(kills); ++i) {
    SCOPED_TRACE(kills[i]);
    const std::string text =
        std::string("!!ARBfp1.0\n") + kills[i] + "\nMOV result.color, {0.5, 0.5, 0.5, 0.5};\nEND\n";
    // A discarded fragment leaves the clear colour, which is 0 in each channel, alpha included.
    expect_near(draw_with_program(GL_FRAGMENT_PROGRAM_ARB, text),
                discarded[i] ? colour{0, 0, 0, 0} : colour{0.5, 0.5, 0.5, 0.5});
  }
}

// A program string that fails to parse is refused with the error and its place in the queries, and the program
// draws as its last good string says.
TEST_P(fixed_function_pictures, a_refused_program_string_is_reported_and_the_old_program_kept) {
  GLuint program = 0;
  glGenProgramsARB(1, &program);
  glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
  const std::string good = "!!ARBfp1.0\nMOV result.color, {0.25, 0.5, 0.75, 1};\nEND\n";
  glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(good.size()), good.data());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  GLint position = 0;
  glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
  // After a string that loads, the position is -1 and the error string is empty.
  EXPECT_EQ(position, -1);
  EXPECT_STREQ(reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB)), "");

  // A statement that begins with a declared name: the report names it as the grammar does, where it stands.
  const std::string bad = "!!ARBfp1.0\nTEMP r;\nr;\nEND\n";
  // Goes to the program object that holds the good string, which is still bound; that is what
  // makes keeping the old program observable.
  glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(bad.size()), bad.data());
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION));
  glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
  EXPECT_EQ(position, 19);  // the byte offset of the offending name
  EXPECT_STREQ(reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB)),
               "line 3, char 1: error: syntax error, unexpected USED_IDENTIFIER\n");

  // The picture has to show the good string's constant: fixed function would draw the current
  // colour, and a rectangle that was not drawn would leave 0.
  glEnable(GL_FRAGMENT_PROGRAM_ARB);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glRectf(-1, -1, 1, 1);
  rgba8 pixel{};
  glReadPixels(SIZE / 2, SIZE / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
  expect_near({pixel.r / 255.0, pixel.g / 255.0, pixel.b / 255.0, pixel.a / 255.0}, {0.25, 0.5, 0.75, 1});
  glDisable(GL_FRAGMENT_PROGRAM_ARB);
  glDeleteProgramsARB(1, &program);
}

// ATI fragment shaders: a sample of the bound 2D texture, arithmetic with modifiers, and constants from inside and
// outside the shader.
TEST_P(fixed_function_pictures, ati_fragment_shaders_sample_and_combine) {
  // The unit samples the target enabled on it.
  const GLuint texture = texture_of(GL_RGBA, TEXEL0);
  const colour t = unit_colour(TEXEL0);
  // Set before a shader is begun, so it is global and serves the shaders of all the cases.
  const float outside[] = {0.25f, 0.5f, 0.75f, 1};
  // Repeats the constant that the lerp case sets within its shader, for use in the expected
  // values; the two have to be kept equal.
  const float inside[] = {0.5f, 0.5f, 0.5f, 0.5f};
  struct ati_case {
    const char* what;
    // Issues the arithmetic between the begin and end of a shader definition. Register 0 holds the
    // texture sample when it starts and the fragment's colour when it ends.
    std::function<void()> ops;
    colour expected;
  };
  const ati_case cases[] = {
      {"texture times primary",
       [] {
         // Colour and alpha are separate instructions: this one writes RGB, and the next keeps the
         // texture's alpha. A destination mask of GL_NONE writes all three channels. Red is 0.784
         // x 0.8 = 0.627.
         glColorFragmentOp2ATI(GL_MUL_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_REG_0_ATI, GL_NONE, GL_NONE,
                               GL_PRIMARY_COLOR_ARB, GL_NONE, GL_NONE);
         glAlphaFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_REG_0_ATI, GL_NONE, GL_NONE);
       },
       each([&](unsigned i) { return i < 3 ? t[i] * PRIMARY[i] : t[3]; })},
      {"complemented and biased texture, doubled and saturated",
       [] {
         // The argument is complemented first and then biased by -0.5, and the result is doubled
         // and saturated. Red is 1 - 0.784 - 0.5, below 0 and so 0; blue is 2 x (1 - 0.196 - 0.5)
         // = 0.608.
         glColorFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_2X_BIT_ATI | GL_SATURATE_BIT_ATI, GL_REG_0_ATI,
                               GL_NONE, GL_COMP_BIT_ATI | GL_BIAS_BIT_ATI);
         glAlphaFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_ONE, GL_NONE, GL_NONE);
       },
       each([&](unsigned i) { return i < 3 ? std::clamp(2 * (1 - t[i] - 0.5), 0.0, 1.0) : 1.0; })},
      {"red only from the outside constant, the rest kept",
       [] { glColorFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_RED_BIT_ATI, GL_NONE, GL_CON_0_ATI, GL_NONE, GL_NONE); },
       {0.25, t[1], t[2], t[3]}},
      {"lerp by the inside constant, alpha from both constants",
       [] {
         // Set between begin and end, the constant belongs to this shader alone.
         glSetFragmentShaderConstantATI(GL_CON_1_ATI, std::array{0.5f, 0.5f, 0.5f, 0.5f}.data());
         // The first argument weighs the second against the third: red is 0.5 x 0.784 + 0.5 x 0.8
         // = 0.792.
         glColorFragmentOp3ATI(GL_LERP_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_CON_1_ATI, GL_NONE, GL_NONE,
                               GL_REG_0_ATI, GL_NONE, GL_NONE, GL_PRIMARY_COLOR_ARB, GL_NONE, GL_NONE);
         glAlphaFragmentOp2ATI(GL_MUL_ATI, GL_REG_0_ATI, GL_NONE, GL_CON_0_ATI, GL_NONE, GL_NONE, GL_CON_1_ATI, GL_NONE,
                               GL_NONE);
       },
       each([&](unsigned i) {
         return i < 3 ? inside[i] * t[i] + (1 - inside[i]) * PRIMARY[i] : outside[3] * inside[3];
       })},
      {"dot3 of the texture and the outside constant, and of the primary colour in alpha",
       [] {
         // 0.784 x 0.25 + 0.392 x 0.5 + 0.196 x 0.75 = 0.539, written to the three colour
         // channels.
         glColorFragmentOp2ATI(GL_DOT3_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_REG_0_ATI, GL_NONE, GL_NONE,
                               GL_CON_0_ATI, GL_NONE, GL_NONE);
         // The alpha instruction takes a dot product of its own arguments over RGB: 0.8 x 0.25 +
         // 0.6 x 0.5 + 0.4 x 0.75 = 0.8.
         glAlphaFragmentOp2ATI(GL_DOT3_ATI, GL_REG_0_ATI, GL_NONE, GL_PRIMARY_COLOR_ARB, GL_NONE, GL_NONE, GL_CON_0_ATI,
                               GL_NONE, GL_NONE);
       },
       each([&](unsigned i) {
         const colour& a = i < 3 ? t : PRIMARY;
         return std::min(1.0, a[0] * outside[0] + a[1] * outside[1] + a[2] * outside[2]);
       })},
      {"cnd on the texture's blue",
       [] {
         // Chooses the first argument where the third is above 0.5 and the second elsewhere.
         // GL_BLUE repeats the texture's blue in the three channels; it is 0.196, so they become
         // 0. Without an alpha instruction the sampled alpha stays.
         glColorFragmentOp3ATI(GL_CND_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_ONE, GL_NONE, GL_NONE, GL_ZERO, GL_NONE,
                               GL_NONE, GL_REG_0_ATI, GL_BLUE, GL_NONE);
       },
       {t[2] > 0.5 ? 1.0 : 0.0, t[2] > 0.5 ? 1.0 : 0.0, t[2] > 0.5 ? 1.0 : 0.0, t[3]}},
  };
  glSetFragmentShaderConstantATI(GL_CON_0_ATI, outside);
  for (const ati_case& c : cases) {
    SCOPED_TRACE(c.what);
    const GLuint shader = glGenFragmentShadersATI(1);
    glBindFragmentShaderATI(shader);
    glBeginFragmentShaderATI();
    // The register's number also names the texture unit that is sampled, while the second argument
    // names the coordinates to use.
    glSampleMapATI(GL_REG_0_ATI, GL_TEXTURE0, GL_SWIZZLE_STR_ATI);
    c.ops();
    glEndFragmentShaderATI();
    // A mistake in the definition shows as an error by the end of it, and the test stops before it
    // draws with such a shader.
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glEnable(GL_FRAGMENT_SHADER_ATI);
    glTexCoord2f(0.5f, 0.5f);
    expect_near(draw_point(), c.expected);
    glDisable(GL_FRAGMENT_SHADER_ATI);
    glDeleteFragmentShaderATI(shader);
  }
  glDeleteTextures(1, &texture);
}

// Window row y takes row y mod 32 of the pattern, counted from the bottom, and the top bit of a row's first byte is
// its leftmost column: in the window and in a framebuffer object of another height, one after the other.
TEST_P(fixed_function_pictures, polygon_stipple_counts_rows_from_the_bottom) {
  GLubyte pattern[32 * 4];
  // Bytes that vary along a row and from row to row, so a pattern shifted by rows or columns gives
  // a different picture. The sum is cut to its low 8 bits: byte 4 is 4 x 157 + 49 = 677, which
  // leaves 165.
  for (unsigned i = 0; i < std::size(pattern); ++i) pattern[i] = GLubyte(i * 0x9d + (i >> 2) * 0x31);
  glPolygonStipple(pattern);
  // Both sizes pass 32, so the pattern has to repeat. The height is no multiple of 32, so counting
  // rows from the top would shift it by 45 mod 32 = 13.
  constexpr int fbo_width = 40, fbo_height = 45;
  const texture_framebuffer target = bind_texture_framebuffer(fbo_width, fbo_height);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

  // The window comes a second time to catch a height or orientation left over from the framebuffer
  // object.
  for (const bool in_window : {true, false, true}) {
    SCOPED_TRACE(in_window ? "window" : "framebuffer object");
    const int width = in_window ? SIZE : fbo_width, height = in_window ? SIZE : fbo_height;
    glBindFramebuffer(GL_FRAMEBUFFER, in_window ? 0 : target.framebuffer);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_POLYGON_STIPPLE);
    glColor4f(1, 1, 1, 1);
    glRectf(-1, -1, 1, 1);
    glDisable(GL_POLYGON_STIPPLE);
    std::vector<rgba8> pixels(width * height);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // At x = 10, y = 1 this reads byte 1 x 4 + 10 / 8 = 5 of the pattern and its bit 7 - 2 =
        // 5.
        const bool kept = pattern[y % 32 * 4 + x % 32 / 8] >> (7 - x % 8) & 1;
        // The count goes up only at a wrong pixel, since the right side of the || is skipped for a
        // good one. The first five are reported one by one, and later ones are just counted for
        // the check after the loop.
        if (pixels[y * width + x].r == (kept ? 255 : 0) || wrong++ >= 5) continue;
        ADD_FAILURE() << "pixel " << x << ", " << y << " is " << (kept ? "missing" : "drawn");
      }
    EXPECT_EQ(wrong, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, SIZE, SIZE);
  glDeleteFramebuffers(1, &target.framebuffer);
  glDeleteTextures(1, &target.texture);
}

INSTANTIATE_TEST_SUITE_P(drivers, fixed_function_pictures, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
