// Fixed-function lighting of one vertex, drawn as a point that covers the surface, against the lighting equation of
// the GL standard: colour = sum over lights of attenuation × spot × (ambient + max(n · VP, 0) × diffuse).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "egl_fixture.h"

namespace brelind {
namespace {

// One light and one normal. A position with w = 0 is a direction. The normal has to be of unit
// length, since neither the test nor expected_colour normalises it.
struct light_setup {
  const char* what;
  float position[4];
  float spot_cutoff;  // degrees, 180 for none
  float spot_exponent;
  float attenuation[3];  // constant, linear, quadratic
  float normal[3];
};

// The vertex is at the eye-space origin; the spot always points down the z axis.
const light_setup setups[] = {
    {"directional, facing", {0, 0, 1, 0}, 180, 0, {1, 0, 0}, {0, 0, 1}},
    {"directional, turned away", {0, 0, 1, 0}, 180, 0, {1, 0, 0}, {0, 0, -1}},
    {"positional, turned away", {0, 0, 2, 1}, 180, 0, {1, 0, 0}, {0, 0, -1}},
    {"distance attenuated, facing", {0, 0, 2, 1}, 180, 0, {1, 0.5f, 0}, {0, 0, 1}},
    {"distance attenuated, turned away", {0, 0, 2, 1}, 180, 0, {1, 0.5f, 0}, {0, 0, -1}},
    {"spot of 90 degrees, turned away", {0, 0, 2, 1}, 90, 0, {1, 0, 0}, {0, 0, -1}},
    {"spot of 90 degrees, facing", {0, 0, 2, 1}, 90, 0, {1, 0, 0}, {0, 0, 1}},
    {"spot at 45 degrees off its axis, exponent 2, turned away", {1, 0, 1, 1}, 60, 2, {1, 0, 0}, {0, 0, -1}},
    {"spot at 45 degrees off its axis, exponent 2, half facing", {1, 0, 1, 1}, 60, 2, {1, 0, 0}, {0, 0, 1}},
    {"spot and distance, turned away", {1, 0, 1, 1}, 60, 1, {0.5f, 0, 0.25f}, {0, 0, -1}},
    {"outside the spot cone", {1, 0, 1, 1}, 30, 0, {1, 0, 0}, {0, 0, -1}},
    {"directional spot, turned away", {0, 0, 1, 0}, 90, 0, {1, 0.5f, 0}, {0, 0, -1}},
};

// Red from the light's ambient term (material ambient red), green from its diffuse term (material diffuse green).
struct lit_colour {
  double red, green;
};

// For "distance attenuated, facing" d is 2, so the attenuation is 1 / (1 + 0.5 x 2) = 0.5 and both
// channels are 0.5. For the half-facing spot the cosine is 0.707, above cos 60 = 0.5, and squared
// gives 0.5: red is 0.5 and green 0.5 x 0.707 = 0.354.
lit_colour expected_colour(const light_setup& setup) {
  double vp[3] = {setup.position[0], setup.position[1], setup.position[2]};
  const double d = std::sqrt(vp[0] * vp[0] + vp[1] * vp[1] + vp[2] * vp[2]);
  // With the vertex at the origin this turns the position into the unit vector from vertex to
  // light. A light at the origin would divide by zero.
  for (double& c : vp) c /= d;
  // A directional light has no distance, so its attenuation factors are ignored, as the last setup
  // checks with a linear factor of 0.5.
  const double attenuation =
      setup.position[3] == 0 ? 1 : 1 / (setup.attenuation[0] + setup.attenuation[1] * d + setup.attenuation[2] * d * d);
  double spot = 1;
  if (setup.spot_cutoff != 180) {
    const double cosine = vp[2];  // -VP · (0, 0, -1)
    // At 45 degrees off the axis a cutoff of 30 fails, since 0.707 is below cos 30 = 0.866, and
    // takes the ambient term away too.
    spot = cosine >= std::cos(setup.spot_cutoff * std::numbers::pi / 180) ? std::pow(cosine, setup.spot_exponent) : 0;
  }
  // The clamp touches the diffuse term alone: a vertex turned away loses its green and keeps its
  // red.
  const double facing = std::max(0.0, vp[0] * setup.normal[0] + vp[1] * setup.normal[1] + vp[2] * setup.normal[2]);
  return {std::min(1.0, attenuation * spot), std::min(1.0, attenuation * spot * facing)};
}

using fixed_function_lighting = each_driver;

TEST_P(fixed_function_lighting, follows_the_lighting_equation_for_each_light_and_shininess) {
  constexpr int size = 8;
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  glViewport(0, 0, size, size);
  // The vertex falls on the centre of the viewport, and a point 16 pixels wide reaches past the
  // edges of the 8x8 surface.
  glPointSize(size * 2);

  const float black[] = {0, 0, 0, 1};
  const float white[] = {1, 1, 1, 1};
  const float red[] = {1, 0, 0, 1};
  const float green[] = {0, 1, 0, 1};
  // The light model's default ambient of 0.2 would otherwise add red to the result.
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, red);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, green);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
  glLightfv(GL_LIGHT0, GL_AMBIENT, white);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_SPECULAR, black);
  const float down[] = {0, 0, -1};
  // Spot direction and light position are transformed by the modelview matrix in force when they
  // are set. It is left at the identity, so the setups are in eye space as written.
  glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, down);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);

  // Both specular colours are black, so shininess must not change the picture, and one expectation
  // serves both values.
  for (const float shininess : {0.0f, 10.0f}) {
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
    for (const light_setup& setup : setups) {
      SCOPED_TRACE(testing::Message() << setup.what << ", shininess " << shininess);
      glLightfv(GL_LIGHT0, GL_POSITION, setup.position);
      glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, setup.spot_cutoff);
      glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, setup.spot_exponent);
      glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, setup.attenuation[0]);
      glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, setup.attenuation[1]);
      glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, setup.attenuation[2]);
      // Blue with alpha 0 is a colour that no setup produces, so a point that was not drawn fails
      // the last two checks.
      glClearColor(0, 0, 1, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glBegin(GL_POINTS);
      // glVertex takes the current normal, so the normal has to be set first.
      glNormal3fv(setup.normal);
      glVertex3f(0, 0, 0);
      glEnd();
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      rgba8 pixel{};
      glReadPixels(size / 2, size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
      const lit_colour colour = expected_colour(setup);
      EXPECT_NEAR(pixel.r, colour.red * 255, 2);
      EXPECT_NEAR(pixel.g, colour.green * 255, 2);
      EXPECT_EQ(pixel.b, 0);
      EXPECT_EQ(pixel.a, 255);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, fixed_function_lighting, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
