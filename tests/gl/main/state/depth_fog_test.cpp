// The depth and fog commands: what each stores, what it refuses, and that a value already stored marks nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Kept as a double; the float entry point gets it through a conversion, which preserves NaN.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(depth_state, unchanged_values_mark_nothing_and_refused_ones_keep_the_state) {
  test_context c(gl_api::compat);
  c.forget_changes();
  // GL_LESS is the initial function, so this call and the next one both give values already in
  // force.
  gl().DepthFunc(GL_LESS);
  gl().DepthBoundsEXT(-3, 7);  // clamped to the initial bounds
  EXPECT_EQ(c.ctx.changed_attrib_groups, 0u);
  EXPECT_EQ(c.ctx.new_driver_state, dirty_flags{0});

  message_log log;
  // The comparison functions have consecutive values that end at GL_ALWAYS, so this is the first
  // one past them.
  gl().DepthFunc(GL_ALWAYS + 1);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glDepth.Func")) << log.last();
  EXPECT_EQ(c.ctx.depth.func, GL_LESS);

  // Both values are within [0, 1]; only their order is wrong. The bounds checked afterwards are
  // still the initial pair.
  gl().DepthBoundsEXT(0.8, 0.2);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(log.took("glDepthBoundsEXT(zmin > zmax)")) << log.last();
  EXPECT_EQ(c.ctx.depth.bounds_min, 0.0);
  EXPECT_EQ(c.ctx.depth.bounds_max, 1.0);

  // The lower bound clamps to the 0 already stored, so the change comes from the upper bound
  // alone.
  gl().DepthBoundsEXT(-1, 0.5);
  EXPECT_EQ(c.ctx.depth.bounds_min, 0.0);
  EXPECT_EQ(c.ctx.depth.bounds_max, 0.5);
  EXPECT_NE(c.ctx.changed_attrib_groups & GL_DEPTH_BUFFER_BIT, 0u);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(depth_state, clear_values_are_clamped_and_nan_clears_to_zero) {
  test_context c(gl_api::compat);
  // A clear value and what it's stored as. All the finite values are exact in single precision, so
  // the double and the float entry point can be held to the same result.
  const struct {
    double given, stored;
  } cases[] = {{2.5, 1.0}, {-1.0, 0.0}, {0.25, 0.25}, {nan, 0.0}};
  for (const auto& row : cases) {
    gl().ClearDepth(row.given);
    EXPECT_EQ(c.ctx.depth.clear, row.stored) << row.given;
    gl().ClearDepthf(float(row.given));
    EXPECT_EQ(c.ctx.depth.clear, row.stored) << row.given;
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(fog_state, refused_parameters_are_reported_as_glFog_and_keep_the_state) {
  test_context compat(gl_api::compat);
  // A number that is no fog mode, passed through the vector form as a float; 0x1234 is small
  // enough to be exact in one.
  const GLfloat far_mode = 0x1234;
  const std::vector<expected_error> rows = {
      {"negative density", [] { gl().Fogf(GL_FOG_DENSITY, -0.5f); }, GL_INVALID_VALUE, "glFog"},
      {"unknown mode", [&] { gl().Fogfv(GL_FOG_MODE, &far_mode); }, GL_INVALID_ENUM, "glFog"},
      {"unknown source", [] { gl().Fogi(GL_FOG_COORD_SRC, GL_LINEAR); }, GL_INVALID_ENUM, "glFog"},
      {"unknown pname", [] { gl().Fogi(GL_FOG_BIT, 0); }, GL_INVALID_ENUM, "glFog"},
  };
  expect_refusals(compat, rows);
  // The expected values are the initial ones, since none of the refused calls may have stored
  // anything.
  EXPECT_EQ(compat.ctx.fog.density, 1.0f);
  EXPECT_EQ(compat.ctx.fog.mode, GL_EXP);
  EXPECT_EQ(compat.ctx.fog.coordinate_source, GL_FRAGMENT_DEPTH);

  // Fog coordinates and colour index fog are of the compatibility profile alone.
  test_context es1(gl_api::es1);
  expect_refusals(es1,
                  {{"fog coordinates", [] { gl().Fogf(GL_FOG_COORD_SRC, GL_FOG_COORD); }, GL_INVALID_ENUM, "glFog"},
                   {"fog index", [] { gl().Fogf(GL_FOG_INDEX, 1); }, GL_INVALID_ENUM, "glFog"}});
  EXPECT_EQ(es1.ctx.fog.coordinate_source, GL_FRAGMENT_DEPTH);
}

TEST(fog_state, the_mode_is_in_force_only_while_fog_is_enabled) {
  test_context c(gl_api::compat);
  // Fog is still disabled, so the mode is only remembered. Enabling fog puts it in force, and a
  // mode given while fog is on takes effect at once.
  gl().Fogi(GL_FOG_MODE, GL_LINEAR);
  EXPECT_EQ(c.ctx.fog.mode_index, fog_mode::linear);
  EXPECT_EQ(c.ctx.fog.mode_in_force, fog_mode::none);
  gl().Enable(GL_FOG);
  EXPECT_EQ(c.ctx.fog.mode_in_force, fog_mode::linear);
  c.forget_changes();
  gl().Fogi(GL_FOG_MODE, GL_EXP2);
  EXPECT_EQ(c.ctx.fog.mode_in_force, fog_mode::exp2);
  EXPECT_NE(c.ctx.new_state & STATE_FF_FRAGMENT_PROGRAM, 0u);
  gl().Disable(GL_FOG);
  EXPECT_EQ(c.ctx.fog.mode_in_force, fog_mode::none);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Integers map their whole range onto [-1, 1]; the colour in use is clamped to [0, 1].
TEST(fog_state, integer_colours_span_the_signed_range) {
  test_context c(gl_api::compat);
  // The smallest integer is written as a subtraction because 2147483648 isn't an int literal. An
  // integer c maps to (2c + 1) / (2^32 - 1): the largest gives 1, the smallest -1, 0 gives about
  // 2.3e-10, and 2^30 about 0.5.
  const GLint integers[4] = {2147483647, -2147483647 - 1, 0, 1 << 30};
  gl().Fogiv(GL_FOG_COLOR, integers);
  const vec4f& given = c.ctx.fog.color_unclamped;
  EXPECT_EQ(given[0], 1.0f);
  EXPECT_EQ(given[1], -1.0f);
  EXPECT_NEAR(given[2], 2.3e-10, 1e-11);
  EXPECT_NEAR(given[3], 0.5, 1e-6);
  // Only the -1 lies outside [0, 1] and becomes 0. The other components are the same in both
  // colours.
  EXPECT_EQ(c.ctx.fog.color, (vec4f{1, 0, given[2], given[3]}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
