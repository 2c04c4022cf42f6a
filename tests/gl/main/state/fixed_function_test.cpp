/*
 * Drives the fixed-function commands of the GL API and checks the state they leave, the errors
 * they raise and the messages they log. A test makes a context, issues commands through gl(), and
 * looks at the result in the context's fields or through the matching query. Taking an error
 * clears it, so an expectation covers the commands since the last one taken. Tests of what counts
 * as a change first call forget_changes and then read the dirty flags. The attribute stack tests
 * build on the rest: they push, change state through the ordinary setters, pop, and expect the
 * earlier values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/textures/texture_object.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Compares by component with an absolute tolerance of 1e-5, for values that pass through matrices
// or integer conversion. The text tells apart several calls in one test.
void expect_near(const vec4f& actual, const vec4f& expected, const char* what) {
  for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " component " << i;
}

TEST(texture_environment, values_are_checked_stored_and_answered) {
  test_context context;
  gl_context& ctx = context.ctx;
  // The rows build on each other, because a refused value must leave the answer of the row before:
  // GL_LINE is refused and the mode is still GL_COMBINE, a scale of 3 is refused and still reads
  // 2. Where nothing was set before, the answer is the initial value, as GL_MODULATE is for
  // GL_COMBINE_ALPHA. The first row also shows that GL_REPLACE_EXT is answered as GL_REPLACE.
  const struct {
    GLenum pname;
    GLint value;
    GLenum error;
    GLint answer;
  } cases[] = {
      {GL_TEXTURE_ENV_MODE, GL_REPLACE_EXT, GL_NO_ERROR, GL_REPLACE},
      {GL_TEXTURE_ENV_MODE, GL_COMBINE, GL_NO_ERROR, GL_COMBINE},
      {GL_TEXTURE_ENV_MODE, GL_LINE, GL_INVALID_ENUM, GL_COMBINE},
      {GL_RGB_SCALE, 2, GL_NO_ERROR, 2},
      {GL_RGB_SCALE, 3, GL_INVALID_VALUE, 2},
      {GL_ALPHA_SCALE, 4, GL_NO_ERROR, 4},
      {GL_COMBINE_RGB, GL_DOT3_RGB, GL_NO_ERROR, GL_DOT3_RGB},
      {GL_COMBINE_ALPHA, GL_DOT3_RGB, GL_INVALID_ENUM, GL_MODULATE},
      {GL_SOURCE1_RGB, GL_TEXTURE3, GL_NO_ERROR, GL_TEXTURE3},
      {GL_SOURCE1_RGB, GL_TEXTURE0 + MAX_TEXTURE_COORD_UNITS, GL_INVALID_ENUM, GL_TEXTURE3},
      {GL_OPERAND0_ALPHA, GL_SRC_COLOR, GL_INVALID_ENUM, GL_SRC_ALPHA},
      {GL_OPERAND2_RGB, GL_ONE_MINUS_SRC_COLOR, GL_NO_ERROR, GL_ONE_MINUS_SRC_COLOR},
      {GL_SOURCE3_RGB_NV, GL_ZERO, GL_NO_ERROR, GL_ZERO},
  };
  for (const auto& c : cases) {
    gl().TexEnvi(GL_TEXTURE_ENV, c.pname, c.value);
    EXPECT_EQ(context.take_error(), c.error) << gl_enum_name(c.pname);
    // No valid answer is -1, so a query that writes nothing fails.
    GLint answer = -1;
    gl().GetTexEnviv(GL_TEXTURE_ENV, c.pname, &answer);
    EXPECT_EQ(answer, c.answer) << gl_enum_name(c.pname);
  }

  // Clamped to [0, 1] by component: 2 becomes 1, -1 becomes 0, and NaN becomes 0 as well.
  const GLfloat color[4] = {2, -1, NAN, 0.5f};
  gl().TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
  EXPECT_EQ(ctx.texture.fixed_function_units[0].env_color, (vec4f{1, 0, 0, 0.5f}));

  // Units beyond the fixed-function ones have no environment, but a level-of-detail bias.
  gl().ActiveTexture(GL_TEXTURE9);
  // Accepted without an error although unit 9 has no environment to store the mode in.
  gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  gl().TexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, 40);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // The bias is kept as given for queries, while the quantised copy beside it is limited to the
  // range that it can express, here 31.
  EXPECT_EQ(ctx.texture.units[9].lod_bias, 40);
  EXPECT_EQ(ctx.texture.units[9].lod_bias_quantized, 31);

  // The value 2 is invalid too, but the unit is checked first. On unit 1, which has coordinates,
  // the same call gets as far as the value and reports GL_INVALID_VALUE.
  gl().TexEnvf(GL_POINT_SPRITE, GL_COORD_REPLACE, 2);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);  // unit 9 has no coordinates
  gl().ActiveTexture(GL_TEXTURE1);
  gl().TexEnvf(GL_POINT_SPRITE, GL_COORD_REPLACE, 2);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  gl().TexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  // A mask with one bit for each unit: replacement on unit 1 sets 1 << 1 = 2.
  EXPECT_EQ(ctx.point.coord_replace, 2u);
}

// Setters report as glTexEnv, and queries under the name of their type, whichever form was called; a bad unit is
// reported before the target is looked at.
TEST(texture_environment, refusals_name_the_setter_or_the_query_of_their_type) {
  test_context context;
  // The first unit past the combined limit, which is too high for the setter and for the query
  // alike.
  const GLenum beyond = GL_TEXTURE0 + context.ctx.consts.max_combined_texture_image_units;
  GLfloat floats[4] = {};
  GLint ints[4] = {};
  const std::string unit = std::to_string(beyond - GL_TEXTURE0);
  // Named strings and not temporaries, so that the c_str() pointers in the rows stay valid
  // throughout the call. Both texts name the fv form, even where another form may be called.
  const std::string set_unit = "glTexEnvfv(texunit=" + unit + ")", get_unit = "glGetTexEnvfv(texunit=" + unit + ")";
  expect_refusals(
      context,
      {
          {"bad unit and target", [=] { gl().MultiTexEnvfEXT(beyond, GL_TEXTURE_2D, GL_TEXTURE_ENV_MODE, 0); },
           GL_INVALID_OPERATION, set_unit.c_str()},
          {"alpha scale", [] { gl().TexEnvf(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 3); }, GL_INVALID_VALUE,
           "glTexEnv(GL_RGB_SCALE not 1, 2 or 4)"},
          {"coordinate replacement", [] { gl().TexEnvf(GL_POINT_SPRITE, GL_COORD_REPLACE, 2); }, GL_INVALID_VALUE,
           "glTexEnv(param=0x2)"},
          {"unit query", [&] { gl().GetMultiTexEnvfvEXT(beyond, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, floats); },
           GL_INVALID_OPERATION, get_unit.c_str()},
          {"unit query of a target",
           [&] { gl().GetMultiTexEnvivEXT(GL_TEXTURE0, GL_TEXTURE_2D, GL_TEXTURE_ENV_MODE, ints); }, GL_INVALID_ENUM,
           "glGetTexEnviv(target)"},
          {"integer query of a name", [&] { gl().GetTexEnviv(GL_TEXTURE_ENV, GL_LINE_WIDTH, ints); }, GL_INVALID_ENUM,
           "glGetTexEnvfv(pname)"},
      });
}

TEST(texture_generation, modes_follow_their_coordinates_and_planes_their_space) {
  test_context context;
  // Sphere mapping yields only s and t, and normal mapping only s, t and r. So q refuses both
  // modes, while r accepts the second.
  gl().TexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  gl().TexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_NORMAL_MAP);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  gl().TexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_NORMAL_MAP);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  GLint mode = 0;
  gl().GetTexGeniv(GL_R, GL_TEXTURE_GEN_MODE, &mode);
  EXPECT_EQ(mode, GL_NORMAL_MAP);

  // An eye plane is multiplied by the inverse of the modelview in force when it's given. The
  // inverse moves z by +5, so the plane z = 0 becomes z + 5 = 0 and is stored as (0, 0, 1, 5).
  gl().Translatef(0, 0, -5);
  const GLfloat plane[4] = {0, 0, 1, 0};
  gl().TexGenfv(GL_S, GL_EYE_PLANE, plane);
  GLfloat stored[4];
  gl().GetTexGenfv(GL_S, GL_EYE_PLANE, stored);
  EXPECT_EQ(vec4f(std::to_array(stored)), (vec4f{0, 0, 1, 5}));

  // An object plane is stored as given, whatever the modelview. The integer query cuts the
  // fraction off towards zero, so 0.9 reads as 0 and -1.7 as -1.
  const GLfloat object[4] = {0.9f, -1.7f, 0, 1};
  gl().TexGenfv(GL_T, GL_OBJECT_PLANE, object);
  GLint truncated[4];
  gl().GetTexGeniv(GL_T, GL_OBJECT_PLANE, truncated);
  EXPECT_EQ(std::to_array(truncated), (std::array<GLint, 4>{0, -1, 0, 1}));

  // The unit just past those that have texture coordinates.
  gl().MultiTexGeniEXT(GL_TEXTURE0 + MAX_TEXTURE_COORD_UNITS, GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
}

TEST(texture_generation, the_integer_forms_report_under_the_names_of_their_vector_forms) {
  test_context context;
  message_log log;
  const GLenum beyond = GL_TEXTURE0 + MAX_TEXTURE_COORD_UNITS;
  // Passed to the refused queries and compared with zeros at the end, to show that they wrote
  // nothing.
  GLint values[4] = {};
  // Pairs a call with the message it must log. The coordinate names are consecutive, so GL_Q + 1
  // is the first value past them, and the unit in the messages is counted from 0, which makes 8
  // the first one beyond the limit.
  const std::pair<std::function<void()>, std::string_view> cases[] = {
      {[] { gl().TexGeni(GL_Q + 1, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR); }, "glTexGeniv(coord)"},
      // A refused mode is reported under the float form's name by every entry point.
      {[] { gl().TexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP); }, "glTexGenfv(param)"},
      {[&] { gl().MultiTexGeniEXT(beyond, GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR); }, "glMultiTexGenivEXT(unit=8)"},
      {[&] { gl().GetMultiTexGenivEXT(beyond, GL_S, GL_TEXTURE_GEN_MODE, values); }, "glGetTexGenivEXT(unit=8)"},
      {[&] { gl().GetMultiTexGenivEXT(GL_TEXTURE0, GL_S, GL_TEXTURE_ENV_MODE, values); }, "glGetTexGenivEXT(pname)"},
      {[&] { gl().GetMultiTexGenfvEXT(beyond, GL_S, GL_TEXTURE_GEN_MODE, nullptr); }, "glGetMultiTexGenfvEXT(unit=8)"},
  };
  for (const auto& [call, message] : cases) {
    call();
    EXPECT_NE(context.take_error(), GL_NO_ERROR) << message;
    EXPECT_TRUE(log.took(message)) << log.last();
  }
  EXPECT_EQ(std::to_array(values), (std::array<GLint, 4>{}));
}

TEST(lighting, parameters_are_checked_converted_and_answered) {
  test_context context;
  gl_context& ctx = context.ctx;
  // Plain function pointers are enough here, since none of the lambdas captures anything. The
  // first rows aim at light 1, whose cutoff is checked after the loop to be still at its initial
  // value.
  const std::pair<GLenum, void (*)()> refused[] = {
      {GL_INVALID_VALUE, [] { gl().Lightf(GL_LIGHT1, GL_SPOT_CUTOFF, 95); }},
      {GL_INVALID_VALUE, [] { gl().Lightf(GL_LIGHT1, GL_SPOT_EXPONENT, -1); }},
      {GL_INVALID_VALUE, [] { gl().Lightf(GL_LIGHT1, GL_LINEAR_ATTENUATION, -1); }},
      {GL_INVALID_ENUM, [] { gl().Lightf(GL_LIGHT0 + MAX_LIGHTS, GL_SPOT_EXPONENT, 1); }},
      {GL_INVALID_ENUM, [] { gl().Lightf(GL_LIGHT0, GL_SHININESS, 1); }},
      {GL_INVALID_ENUM, [] { gl().LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, 0x1234); }},
      {GL_INVALID_ENUM, [] { gl().ColorMaterial(GL_FRONT, GL_SHININESS); }},
      {GL_INVALID_ENUM, [] { gl().ShadeModel(GL_LINE); }},
      {GL_INVALID_ENUM, [] { gl().ProvokingVertex(GL_LINE); }},
  };
  for (const auto& [error, call] : refused) {
    call();
    EXPECT_EQ(context.take_error(), error);
  }
  EXPECT_EQ(ctx.light.sources[1].spot_cutoff, NO_SPOT_CUTOFF);

  // A cutoff of 60 degrees makes the light a spot and stores its cosine, 0.5, beside it. The value
  // 180 is the special one that turns the spot off again.
  gl().Lightf(GL_LIGHT1, GL_SPOT_CUTOFF, 60);
  EXPECT_TRUE(ctx.light.sources[1].is_spot());
  EXPECT_NEAR(ctx.light.sources[1].cos_cutoff, 0.5f, 1e-6f);
  gl().Lightf(GL_LIGHT1, GL_SPOT_CUTOFF, 180);
  EXPECT_FALSE(ctx.light.sources[1].is_spot());

  // The extremes map to 1 and -1. The integer 0 maps to a tiny positive number, not to 0 exactly,
  // which the tolerance of expect_near absorbs.
  const GLint extremes[4] = {INT_MAX, INT_MIN, 0, INT_MAX};
  gl().Lightiv(GL_LIGHT2, GL_AMBIENT, extremes);
  expect_near(ctx.light.sources[2].color[0], {1, -1, 0, 1}, "integer colour");
  // The scalar integer form is the vector form with zeros after its value.
  gl().Lighti(GL_LIGHT2, GL_AMBIENT, INT_MAX);
  expect_near(ctx.light.sources[2].color[0], {1, 0, 0, 0}, "integer colour of glLighti");
  GLint diffuse[4];
  // Light 0 starts with a white diffuse colour, and 1.0 is returned as the largest integer.
  gl().GetLightiv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  EXPECT_EQ(std::to_array(diffuse), (std::array<GLint, 4>{INT_MAX, INT_MAX, INT_MAX, INT_MAX}));

  gl().Materialf(GL_FRONT, GL_SHININESS, 12.5f);
  GLint shininess = 0;
  gl().GetMaterialiv(GL_FRONT, GL_SHININESS, &shininess);
  // The integer query rounds: 12.5 gives 13, where truncation would give 12.
  EXPECT_EQ(shininess, 13);
  // A query has to name a single face, though the setters take both at once.
  gl().GetMaterialiv(GL_FRONT_AND_BACK, GL_SHININESS, &shininess);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);

  // The half vector of a light straight ahead of the viewer points straight ahead too.
  const GLfloat ahead[4] = {0, 0, 1, 0};
  gl().Lightfv(GL_LIGHT0, GL_POSITION, ahead);
  // The direction to the light and the direction to the viewer are both (0, 0, 1), so their
  // normalised sum is the same vector. The w of 0 in the position makes the light directional.
  EXPECT_EQ(ctx.light.sources[0].half_vector, (vec4f{0, 0, 1, 1}));
  EXPECT_FALSE(ctx.light.sources[0].is_positional());
}

// The pattern is kept as 32 rows whose first byte is their most significant one, and the pixel-store states apply to
// it both ways: the bit order of each byte, and where the rows lie in client memory.
TEST(polygon_stipple, keeps_its_rows_through_the_pixel_store_states) {
  test_context context;
  std::array<GLubyte, 32 * 4> pattern, answer{};
  // The bytes begin 1, 8, 15, 22, which gives the first row 0x01080f16. Byte 124 is 124 * 7 + 1 =
  // 869, or 0x65 modulo 256, and starts the last row. The bytes vary enough that a swap of bytes
  // or rows would show.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = GLubyte(i * 7 + 1);
  // Moves bit i to bit 7 - i, so 0x01 becomes 0x80. This is what the LSB_FIRST states do to a byte
  // on its way in or out.
  const auto reversed = [](GLubyte byte) {
    GLubyte bits = 0;
    for (unsigned i = 0; i < CHAR_BIT; ++i) bits |= ((byte >> i) & 1) << (CHAR_BIT - 1 - i);
    return bits;
  };

  gl().PolygonStipple(pattern.data());
  EXPECT_EQ(context.ctx.polygon_stipple[0], 0x01080f16u);
  EXPECT_EQ(context.ctx.polygon_stipple[31], 0x656c737au);
  gl().GetPolygonStipple(answer.data());
  EXPECT_EQ(answer, pattern);

  gl().PixelStorei(GL_PACK_LSB_FIRST, GL_TRUE);
  gl().GetPolygonStipple(answer.data());
  for (size_t i = 0; i < pattern.size(); ++i) EXPECT_EQ(answer[i], reversed(pattern[i])) << "byte " << i;
  // Restored, so that the check after the next upload sees only the reversal made by the unpack
  // state. With both states set the two reversals would cancel out.
  gl().PixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);

  // Rows of 64 pixels, the stipple starting at the fifth byte of the second row.
  std::array<GLubyte, 33 * 8> wide{};
  // A row of 64 pixels takes 8 bytes. Skipping one row and 32 pixels skips 8 + 4 bytes, so row r
  // of the pattern belongs at 8 * (r + 1) + 4. The 33rd row makes room for the one skipped.
  for (size_t row = 0; row < 32; ++row) std::copy_n(&pattern[4 * row], 4, &wide[8 * (row + 1) + 4]);
  gl().PixelStorei(GL_UNPACK_ROW_LENGTH, 64);
  gl().PixelStorei(GL_UNPACK_SKIP_ROWS, 1);
  gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 32);
  gl().PixelStorei(GL_UNPACK_LSB_FIRST, GL_TRUE);
  gl().PolygonStipple(wide.data());
  gl().GetPolygonStipple(answer.data());
  for (size_t i = 0; i < pattern.size(); ++i) EXPECT_EQ(answer[i], reversed(pattern[i])) << "byte " << i;

  // One byte short of the 128 that the pattern needs. The second take_error shows that the refusal
  // left a single error.
  gl().GetnPolygonStippleARB(GLsizei(answer.size() - 1), answer.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  // A pattern that would be read beyond its unpack buffer is refused before anything is marked changed.
  const std::array<uint32_t, 32> rows = context.ctx.polygon_stipple;
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  // With an unpack buffer bound, the pointer given to glPolygonStipple is an offset into it, so
  // nullptr below means byte 0. The skips and the row length are still set, and the pattern alone
  // is 128 bytes, far more than the 16 there are.
  gl().BufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STATIC_DRAW);
  context.forget_changes();
  gl().PolygonStipple(nullptr);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  // The refusal has to come before the state is marked: neither the attribute groups nor the
  // driver flags may show a change, and the rows are the ones copied above.
  EXPECT_EQ(context.ctx.changed_attrib_groups, 0u);
  EXPECT_EQ(context.ctx.new_driver_state, dirty_flags{});
  EXPECT_EQ(context.ctx.polygon_stipple, rows);
  gl().DeleteBuffers(1, &buffer);
}

TEST(raster_position, follows_the_transform_the_viewport_and_the_clip_volume) {
  test_context context;
  gl_context& ctx = context.ctx;
  // Half of the size scales and centres the coordinates: x 0.5 gives (0.5 + 1) * 32 = 48, y -0.5
  // gives (-0.5 + 1) * 24 = 12, and z 0 lands in the middle of the depth range, at 0.5.
  gl().Viewport(0, 0, 64, 48);
  gl().Color4f(1.5f, 0.25f, 0, 1);
  gl().RasterPos2f(0.5f, -0.5f);
  // A reference into the context, so the checks after each later command read the updated record.
  const raster_position& raster = ctx.current.raster;
  EXPECT_TRUE(raster.valid);
  expect_near(raster.position, {48, 12, 0.5f, 1}, "position");
  expect_near(raster.color, {1.5f, 0.25f, 0, 1}, "unlit colour");  // unclamped

  // x = 2 lies outside the clip volume, which ends at w = 1. The position becomes invalid, but the
  // old coordinates stay.
  gl().RasterPos3f(2, 0, 0);
  EXPECT_FALSE(raster.valid);
  expect_near(raster.position, {48, 12, 0.5f, 1}, "position after clipping");

  // Window positions bypass the matrices and the clip tests, so this one is valid again. Its z of
  // 2 is clamped to the depth range, giving 1.
  gl().WindowPos3f(10, 20, 2);
  EXPECT_TRUE(raster.valid);
  expect_near(raster.position, {10, 20, 1, 1}, "window position");
  expect_near(raster.color, {1, 0.25f, 0, 1}, "window colour");  // clamped
  gl().WindowPos4fVORL(10, 20, 0.5f, 3);
  EXPECT_EQ(raster.position[3], 3);

  // The texture matrix applies to the raster texture coordinates.
  gl().MatrixMode(GL_TEXTURE);
  // The translation goes to the texture matrix and leaves the modelview alone: s is 0.5 + 0.25 =
  // 0.75, and the raster position itself isn't moved.
  gl().Translatef(0.25f, 0, 0);
  gl().TexCoord2f(0.5f, 0.5f);
  gl().RasterPos2f(0, 0);
  expect_near(raster.texcoords[0], {0.75f, 0.5f, 0, 1}, "texture coordinates");
}

// The clip tests that depth clamping, the unclipped-raster flag and user clip planes change, the fog coordinate as
// distance on both paths, and generated texture coordinates.
TEST(raster_position, clip_tests_depth_clamping_distance_and_generation_follow_their_state) {
  test_context context;
  const raster_position& raster = context.ctx.current.raster;
  gl().Viewport(0, 0, 100, 100);
  // A range other than [0, 1] shows that clamping goes to the ends of the depth range: z 3 gives
  // 0.75 and z -3 gives 0.25. The distance is that of the eye-space point and stays 3.
  gl().DepthRange(0.25, 0.75);
  gl().Enable(GL_DEPTH_CLAMP);
  gl().RasterPos3f(0, 0, 3);  // beyond the far plane
  EXPECT_TRUE(raster.valid);
  expect_near(raster.position, {50, 50, 0.75f, 1}, "clamped to far");
  EXPECT_FLOAT_EQ(raster.distance, 3);
  gl().RasterPos3f(0, 0, -3);
  expect_near(raster.position, {50, 50, 0.25f, 1}, "clamped to near");
  gl().Disable(GL_DEPTH_CLAMP);
  gl().DepthRange(0, 1);

  gl().Enable(GL_RASTER_POSITION_UNCLIPPED_IBM);
  // x = 3 is outside the clip volume but is kept while the flag is on, and maps to (3 + 1) * 50 =
  // 200.
  gl().RasterPos2f(3, 0);
  EXPECT_TRUE(raster.valid);
  expect_near(raster.position, {200, 50, 0.5f, 1}, "unclipped");
  gl().Disable(GL_RASTER_POSITION_UNCLIPPED_IBM);

  // Keeps the half space where x is at least 0. The point at -0.5 is rejected and the position
  // from the step before remains; the point at 0.5 passes.
  const GLdouble plane[4] = {1, 0, 0, 0};
  gl().ClipPlane(GL_CLIP_PLANE0, plane);
  gl().Enable(GL_CLIP_PLANE0);
  gl().RasterPos2f(-0.5f, 0);
  EXPECT_FALSE(raster.valid);
  expect_near(raster.position, {200, 50, 0.5f, 1}, "kept when clipped");
  gl().RasterPos2f(0.5f, 0);
  EXPECT_TRUE(raster.valid);
  gl().Disable(GL_CLIP_PLANE0);

  // With GL_FOG_COORD as the source, the distance is the current fog coordinate, for transformed
  // positions and window positions alike. With GL_FRAGMENT_DEPTH a window position has no
  // eye-space point to measure from, so its distance is 0.
  gl().FogCoordf(7);
  gl().Fogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
  gl().RasterPos2f(0.5f, 0);
  EXPECT_FLOAT_EQ(raster.distance, 7);
  gl().WindowPos2f(3, 4);
  EXPECT_FLOAT_EQ(raster.distance, 7);
  gl().Fogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
  gl().WindowPos2f(3, 4);
  EXPECT_FLOAT_EQ(raster.distance, 0);
  // Moves the point to (0.5, 0, -0.5) in eye space, so its distance is sqrt(0.25 + 0.25). The
  // matrix is reset afterwards, because the sphere map check below needs the point at the eye.
  gl().Translatef(0, 0, -0.5f);
  gl().RasterPos2f(0.5f, 0);
  EXPECT_FLOAT_EQ(raster.distance, std::sqrt(0.5f));
  gl().LoadIdentity();

  gl().TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  // Generated s is the dot product of the plane with the object coordinates (0, 0.5, 0, 1): 2 *
  // 0.5 + 0.25 = 1.25. Generation is enabled for s alone, so t, r and q keep the current
  // coordinate.
  const GLfloat object_plane[4] = {0, 2, 0, 0.25f};
  gl().TexGenfv(GL_S, GL_OBJECT_PLANE, object_plane);
  gl().Enable(GL_TEXTURE_GEN_S);
  gl().RasterPos2f(0, 0.5f);
  expect_near(raster.texcoords[0], {1.25f, 0, 0, 1}, "object linear");
  // At the eye the reflection vector is zero, which leaves just the 0.5 that the sphere map
  // formula adds.
  gl().TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  gl().RasterPos2f(0, 0);
  expect_near(raster.texcoords[0], {0.5f, 0, 0, 1}, "sphere map at the eye");
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// A plane is kept as the eye-space equation of the modelview in force when it was given.
TEST(clip_plane, equations_are_kept_in_eye_space_and_checked_by_plane) {
  test_context context;
  gl_context& ctx = context.ctx;
  // The plane x = 0. The rows below use it with one index past the last plane and one before the
  // first, and both must be refused as enumerants.
  const GLdouble plane[4] = {1, 0, 0, 0};
  expect_refusals(
      context,
      {
          {"beyond the planes", [&] { gl().ClipPlane(GL_CLIP_PLANE0 + ctx.consts.max_clip_planes, plane); },
           GL_INVALID_ENUM, "glClipPlane"},
          {"below the first", [&] { gl().ClipPlane(GL_CLIP_PLANE0 - 1, plane); }, GL_INVALID_ENUM, "glClipPlane"},
      });

  // After the move by 2 the plane lies at x = 2 in eye space, so its equation becomes x - 2 = 0.
  // The plane is enabled before it's given, so that its clip-space form is derived by the setter
  // itself.
  gl().Translatef(2, 0, 0);
  gl().Enable(GL_CLIP_PLANE0);
  gl().ClipPlane(GL_CLIP_PLANE0, plane);
  GLdouble eye[4] = {};
  gl().GetClipPlane(GL_CLIP_PLANE0, eye);
  EXPECT_EQ(std::vector<GLdouble>(eye, eye + 4), (std::vector<GLdouble>{1, 0, 0, -2}));
  // An enabled plane's clip-space equation follows at once; the projection is the identity.
  expect_near(ctx.transform.clip_planes[0], {1, 0, 0, -2}, "clip space");

  // The same plane under the same modelview gives the equation already stored, and that must count
  // as no change.
  context.forget_changes();
  gl().ClipPlane(GL_CLIP_PLANE0, plane);
  EXPECT_EQ(ctx.new_driver_state, 0u);
  EXPECT_EQ(ctx.changed_attrib_groups, 0u);
}

TEST(conservative_raster, parameters_are_clamped_to_the_range_and_checked) {
  test_context context;
  gl_context& ctx = context.ctx;
  // The extensions and the range are set in the context by hand, so the outcome doesn't depend on
  // what the driver of the test reports.
  ctx.extensions[gl_extension::NV_conservative_raster_dilate] = true;
  ctx.extensions[gl_extension::NV_conservative_raster_pre_snap_triangles] = true;
  ctx.consts.conservative_raster_dilate_range = {0.25f, 0.75f};
  const rasterizer_controls& rasterizer = ctx.rasterizer;

  // 100 is clamped to the upper end of the range and 0 to the lower end. Zero is below the range
  // yet allowed; only a negative value is refused, further down.
  gl().ConservativeRasterParameterfNV(GL_CONSERVATIVE_RASTER_DILATE_NV, 100);
  EXPECT_EQ(rasterizer.conservative_dilate, 0.75f);
  gl().ConservativeRasterParameteriNV(GL_CONSERVATIVE_RASTER_DILATE_NV, 0);
  EXPECT_EQ(rasterizer.conservative_dilate, 0.25f);
  gl().ConservativeRasterParameteriNV(GL_CONSERVATIVE_RASTER_MODE_NV,
                                      GL_CONSERVATIVE_RASTER_MODE_PRE_SNAP_TRIANGLES_NV);
  EXPECT_EQ(rasterizer.conservative_mode, GL_CONSERVATIVE_RASTER_MODE_PRE_SNAP_TRIANGLES_NV);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  expect_refusals(
      context,
      {
          {"negative dilation", [] { gl().ConservativeRasterParameterfNV(GL_CONSERVATIVE_RASTER_DILATE_NV, -1); },
           GL_INVALID_VALUE, "glConservativeRasterParameterfNV(param=-1)"},
          {"a mode that is no mode",
           [] {
             // A parameter name passed where a mode belongs. The message shows the value refused,
             // not the parameter being set, though its label is pname.
             gl().ConservativeRasterParameteriNV(GL_CONSERVATIVE_RASTER_MODE_NV, GL_CONSERVATIVE_RASTER_DILATE_NV);
           },
           GL_INVALID_ENUM, "glConservativeRasterParameteriNV(pname=GL_CONSERVATIVE_RASTER_DILATE_NV)"},
          {"another name", [] { gl().ConservativeRasterParameterfNV(GL_LINE_WIDTH, 1); }, GL_INVALID_ENUM,
           "glConservativeRasterParameterfNV(pname=GL_LINE_WIDTH)"},
      });
  // Both values are still those set before the refused calls.
  EXPECT_EQ(rasterizer.conservative_dilate, 0.25f);
  EXPECT_EQ(rasterizer.conservative_mode, GL_CONSERVATIVE_RASTER_MODE_PRE_SNAP_TRIANGLES_NV);

  // Each parameter needs its own extension, and one of them the call itself.
  ctx.extensions[gl_extension::NV_conservative_raster_pre_snap_triangles] = false;
  // The dilation extension is still on, so the call itself exists and only the mode parameter is
  // unknown: GL_INVALID_ENUM. Once both extensions are off, the whole call is refused with
  // GL_INVALID_OPERATION.
  gl().ConservativeRasterParameteriNV(GL_CONSERVATIVE_RASTER_MODE_NV, GL_CONSERVATIVE_RASTER_MODE_POST_SNAP_NV);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  ctx.extensions[gl_extension::NV_conservative_raster_dilate] = false;
  expect_refusals(context, {{"without the extensions",
                             [] { gl().ConservativeRasterParameterfNV(GL_CONSERVATIVE_RASTER_DILATE_NV, 0.5f); },
                             GL_INVALID_OPERATION, "glConservativeRasterParameterfNV not supported"}});
  EXPECT_EQ(rasterizer.conservative_mode, GL_CONSERVATIVE_RASTER_MODE_PRE_SNAP_TRIANGLES_NV);
}

TEST(raster_position, is_lit_where_the_lights_are) {
  test_context context;
  gl_context& ctx = context.ctx;
  gl().Enable(GL_LIGHTING);
  gl().Enable(GL_LIGHT0);
  // Black ambient light and material leave the diffuse term as the only source of colour, so the
  // expected values measure just that.
  const GLfloat white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
  gl().LightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  gl().Materialfv(GL_FRONT, GL_AMBIENT, black);
  gl().Materialfv(GL_FRONT, GL_DIFFUSE, white);
  // A positional light one unit in front of the point, after a modelview that moves both. The point is lit only
  // where lighting finds it, in eye space; its normal is scaled by the inverse, as the normal matrix scales it.
  gl().Translatef(0, 0, -0.5f);
  // The modelview applies when the position is given, so the light ends up at z = 0.5 in eye space
  // and the point at -0.5. The distance is 1, and with a constant factor of 0 and a linear one of
  // 1 the attenuation is 1 / (0 + 1 * 1) = 1.
  const GLfloat position[4] = {0, 0, 1, 1};
  gl().Lightfv(GL_LIGHT0, GL_POSITION, position);
  gl().Lightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 0);
  gl().Lightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 1);  // the distance tells the spaces apart
  gl().Normal3f(0, 0, 1);
  gl().Enable(GL_RESCALE_NORMAL);
  // Comes after the light's position, so the scale affects the point and its normal but not the
  // light.
  gl().Scalef(2, 2, 2);  // not length preserving: lighting is done in eye space
  gl().RasterPos3f(0, 0, 0);
  ASSERT_TRUE(ctx.current.raster.valid);
  ASSERT_TRUE(ctx.light.need_eye_coords);
  expect_near(ctx.current.raster.color, {0.5f, 0.5f, 0.5f, 1}, "lit colour");

  // Behind the surface the point gets only the ambient light.
  const GLfloat behind[4] = {0, 0, -1, 0};
  // Resets the translation and scale before the new direction is given. The light then shines
  // along the normal from behind, their dot product is -1, and the diffuse term drops out.
  gl().LoadIdentity();
  gl().Lightfv(GL_LIGHT0, GL_POSITION, behind);
  gl().RasterPos3f(0, 0, 0);
  expect_near(ctx.current.raster.color, {0, 0, 0, 1}, "unlit side");
}

TEST(attrib_stack, a_pop_restores_what_the_push_saved) {
  test_context context;
  gl_context& ctx = context.ctx;
  // Saves all groups while the context is still fresh, so the expectations after the pop are the
  // initial values. The commands in between touch many groups, some of them twice, such as the
  // hints and the fog source.
  gl().PushAttrib(GL_ALL_ATTRIB_BITS);
  gl().Enable(GL_LIGHT1);
  gl().DepthFunc(GL_GREATER);
  gl().Hint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
  gl().Fogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
  gl().ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  gl().StencilFunc(GL_NEVER, 3, 7);
  gl().Scissor(1, 2, 3, 4);
  gl().Viewport(5, 6, 7, 8);
  gl().MatrixMode(GL_PROJECTION);
  gl().LineWidth(4);
  gl().PointSize(3);
  gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  gl().ClearColor(1, 1, 0, 1);
  gl().PopAttrib();
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  EXPECT_FALSE(gl().IsEnabled(GL_LIGHT1));
  EXPECT_EQ(ctx.depth.func, GL_LESS);
  EXPECT_EQ(ctx.hint.generate_mipmap, GL_DONT_CARE);
  EXPECT_EQ(ctx.fog.coordinate_source, GL_FRAGMENT_DEPTH);
  EXPECT_EQ(ctx.light.provoking_vertex, GL_LAST_VERTEX_CONVENTION);
  EXPECT_EQ(ctx.stencil.faces[STENCIL_FRONT].func, GL_ALWAYS);
  // The initial scissor box and viewport cover the test's 64 by 48 drawing surface.
  EXPECT_EQ(ctx.scissor.rects[0], (scissor_rect{0, 0, 64, 48}));
  EXPECT_EQ(ctx.viewports[0].width, 64);
  EXPECT_EQ(ctx.transform.matrix_mode, GL_MODELVIEW);
  EXPECT_EQ(ctx.line.width, 1);
  EXPECT_EQ(ctx.point.size, 1);
  EXPECT_EQ(ctx.texture.fixed_function_units[0].env_mode, GL_MODULATE);
  EXPECT_EQ(ctx.color.clear_color, (vec4f{0, 0, 0, 0}));
}

// Every answer of glGetFloatv in the context, by name.
std::map<GLenum, std::vector<GLfloat>> dump_state(test_context& context) {
  std::map<GLenum, std::vector<GLfloat>> dump;
  // Tries the numbers one after another, not a list of names, so a query added to the context is
  // picked up by itself. Numbers that are no query raise an error, which is taken at once and
  // skipped.
  for (GLenum pname = 0; pname < 0xa000; ++pname) {
    // How many values a query returns isn't known here, so the buffer is filled with NaN and what
    // remains of it at the end is trimmed away. The 128 floats must be enough for the longest
    // answer.
    std::vector<GLfloat> values(128, NAN);
    gl().GetFloatv(pname, values.data());
    if (context.take_error() != GL_NO_ERROR) continue;
    while (!values.empty() && std::isnan(values.back())) values.pop_back();
    dump[pname] = values;
  }
  return dump;
}

TEST(attrib_stack, a_pop_of_every_group_undoes_a_change_of_every_state) {
  test_context context;
  gl_context& ctx = context.ctx;
  // The stand-in driver has no sample grid to report.
  ctx.extensions[gl_extension::ARB_sample_locations] = false;
  // Taken before the push and compared with a second dump after the pop, so the test needs no
  // expected value of its own for any state.
  const auto before = dump_state(context);
  gl().PushAttrib(GL_ALL_ATTRIB_BITS);
  gl().PushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  const GLfloat values[4] = {0.25f, 0.5f, 0.75f, 0.125f};
  gl().ClearAccum(0.5f, 0.5f, 0.5f, 0.5f);
  gl().ClearColor(0.5f, 0.25f, 1, 1);
  gl().ColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
  gl().AlphaFunc(GL_GREATER, 0.5f);
  gl().BlendFunc(GL_SRC_ALPHA, GL_ONE);
  gl().BlendColor(0.5f, 0.5f, 0.5f, 0.5f);
  gl().LogicOp(GL_XOR);
  gl().Color4f(0.5f, 0.25f, 0.125f, 1);
  gl().Normal3f(1, 0, 0);
  gl().RasterPos2f(0.5f, 0.5f);
  gl().ClearDepth(0.5);
  gl().DepthMask(GL_FALSE);
  // Capabilities of many attribute groups, all of them off at the start. The two that start
  // enabled are switched off below instead, so that they change too.
  for (GLenum cap : {GL_DEPTH_TEST, GL_CULL_FACE, GL_LIGHTING, GL_LIGHT2, GL_FOG, GL_BLEND, GL_SCISSOR_TEST,
                     GL_STENCIL_TEST, GL_TEXTURE_2D, GL_TEXTURE_GEN_S, GL_NORMALIZE, GL_CLIP_DISTANCE1, GL_LINE_STIPPLE,
                     GL_POLYGON_OFFSET_FILL, GL_MAP1_VERTEX_3, GL_AUTO_NORMAL, GL_COLOR_MATERIAL})
    gl().Enable(cap);
  gl().Disable(GL_DITHER);
  gl().Disable(GL_MULTISAMPLE);
  gl().MapGrid1f(7, 0, 2);
  gl().Fogf(GL_FOG_DENSITY, 0.5f);
  gl().Fogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
  gl().Hint(GL_FOG_HINT, GL_NICEST);
  gl().Hint(GL_GENERATE_MIPMAP_HINT, GL_FASTEST);
  gl().Lightfv(GL_LIGHT0, GL_DIFFUSE, values);
  gl().LightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  gl().Materialfv(GL_FRONT, GL_AMBIENT, values);
  gl().ColorMaterial(GL_BACK, GL_EMISSION);
  gl().ShadeModel(GL_FLAT);
  gl().ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  gl().LineWidth(3);
  gl().LineStipple(3, 0xf0f0);
  gl().ListBase(9);
  gl().PixelTransferf(GL_RED_SCALE, 2);
  gl().PixelZoom(2, 3);
  gl().PointSize(4);
  gl().PointParameterf(GL_POINT_SIZE_MIN, 2);
  gl().PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  gl().CullFace(GL_FRONT);
  gl().FrontFace(GL_CW);
  gl().PolygonOffset(1, 2);
  gl().Scissor(1, 2, 3, 4);
  gl().StencilFunc(GL_LESS, 1, 2);
  gl().StencilOp(GL_ZERO, GL_INCR, GL_DECR);
  gl().StencilMask(3);
  gl().ClearStencil(5);
  gl().MatrixMode(GL_TEXTURE);
  const GLdouble plane[4] = {1, 2, 3, 4};
  gl().ClipPlane(GL_CLIP_PLANE1, plane);
  gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
  gl().TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  // The commands before this one changed unit 0. Moving the active unit makes it a part of what
  // the pop has to restore, together with the environment of the unit left behind.
  gl().ActiveTexture(GL_TEXTURE1);
  gl().Viewport(1, 2, 3, 4);
  gl().DepthRange(0.25, 0.75);
  gl().SampleCoverage(0.5f, GL_TRUE);
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 8);
  gl().PixelStorei(GL_PACK_ROW_LENGTH, 3);
  gl().ClientActiveTexture(GL_TEXTURE2);
  gl().EnableClientState(GL_NORMAL_ARRAY);
  // The client and the server groups are kept on separate stacks, so the order of the two pops is
  // free.
  gl().PopClientAttrib();
  gl().PopAttrib();
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(ctx.server_attrib_stack.depth, 0u);

  const auto after = dump_state(context);
  // The loop below walks only the names in the first dump, so a name answered only after the pop
  // would go unseen without this comparison of the sizes.
  ASSERT_EQ(after.size(), before.size());
  // The clock and the free memory move on by themselves.
  const std::set<GLenum> live = {GL_TIMESTAMP,
                                 GL_VBO_FREE_MEMORY_ATI,
                                 GL_TEXTURE_FREE_MEMORY_ATI,
                                 GL_RENDERBUFFER_FREE_MEMORY_ATI,
                                 GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX,
                                 GL_GPU_MEMORY_INFO_EVICTED_MEMORY_NVX,
                                 GL_GPU_MEMORY_INFO_EVICTION_COUNT_NVX};
  for (const auto& [pname, values] : before)
    if (!live.contains(pname)) EXPECT_EQ(after.at(pname), values) << gl_enum_name(pname);
}

TEST(attrib_stack, groups_outside_an_inner_mask_are_restored_by_the_outer_pop) {
  test_context context;
  gl_context& ctx = context.ctx;
  gl().PushAttrib(GL_LINE_BIT);
  // The inner push saves the point state alone. The line width changed inside it survives the
  // first pop as 3 and returns to 1 only with the second, whose level holds the line group.
  gl().PushAttrib(GL_POINT_BIT);
  gl().LineWidth(3);
  gl().PopAttrib();
  EXPECT_EQ(ctx.line.width, 3);
  gl().PopAttrib();
  EXPECT_EQ(ctx.line.width, 1);

  // A push and pop with nothing changed in between announces nothing.
  gl().PushAttrib(GL_ALL_ATTRIB_BITS);
  // Called after the push, so the flags examined below can come from the pop alone. A pop has to
  // compare with the current values before it marks anything.
  context.forget_changes();
  gl().PopAttrib();
  EXPECT_EQ(ctx.new_state, 0u);
  EXPECT_EQ(ctx.new_driver_state, dirty_flags{0});
}

// A material or colour given after the push is still held by immediate mode when glPopAttrib comes.
TEST(attrib_stack, values_given_since_the_push_are_restored) {
  test_context context;
  const GLfloat red[] = {1, 0, 0, 1}, blue[] = {0, 0, 1, 1};
  // The state to return to is set with the same commands as the later change. Both the push and
  // the pop therefore have to deal with a value that immediate mode may still hold.
  gl().Materialfv(GL_FRONT, GL_DIFFUSE, red);
  gl().Color4fv(red);
  gl().PushAttrib(GL_LIGHTING_BIT | GL_CURRENT_BIT);
  gl().Materialfv(GL_FRONT, GL_DIFFUSE, blue);
  gl().Color4fv(blue);
  gl().PopAttrib();
  GLfloat diffuse[4], color[4];
  gl().GetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
  gl().GetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_EQ(std::vector(diffuse, diffuse + 4), std::vector(red, red + 4));
  EXPECT_EQ(std::vector(color, color + 4), std::vector(red, red + 4));
}

TEST(attrib_stack, a_level_without_memory_for_its_record_saves_nothing) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under this sanitiser";
  test_context context;
  message_log log;
  // Pairs each push with the query for its stack's depth, so one loop serves the server and the
  // client stack.
  const std::pair<void (*)(), GLenum> pushes[] = {
      {[] { gl().PushAttrib(GL_LINE_BIT); }, GL_ATTRIB_STACK_DEPTH},
      {[] { gl().PushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT); }, GL_CLIENT_ATTRIB_STACK_DEPTH}};
  for (const auto& [push, depth_name] : pushes) {
    {
      // The block around it ends the failure right after the push, since the checks that follow
      // may need to allocate.
      const scoped_failing_allocations failing;
      push();
    }
    EXPECT_EQ(context.take_error(), GL_OUT_OF_MEMORY) << gl_enum_name(depth_name);
    EXPECT_TRUE(log.took(depth_name == GL_ATTRIB_STACK_DEPTH ? "glPushAttrib" : "glPushClientAttrib")) << log.last();
    GLint depth = -1;
    gl().GetIntegerv(depth_name, &depth);
    // A refused push must not count as a level; otherwise a later pop would restore from a record
    // that was never filled.
    EXPECT_EQ(depth, 0) << gl_enum_name(depth_name);
  }

  // The level is made once memory is back.
  gl().PushAttrib(GL_LINE_BIT);
  // Changed and popped to show that the failed attempt left the stack usable and that this level
  // really saved the width.
  gl().LineWidth(3);
  gl().PopAttrib();
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(context.ctx.line.width, 1);
}

TEST(attrib_stack, depths_are_limited_and_pops_of_empty_stacks_refused) {
  test_context context;
  // Fills the stack exactly, without an error. The push after the loop is one too many, and the
  // depth then still reads as the maximum.
  for (unsigned i = 0; i < MAX_ATTRIB_STACK_DEPTH; ++i) gl().PushAttrib(GL_CURRENT_BIT);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  gl().PushAttrib(GL_CURRENT_BIT);
  EXPECT_EQ(context.take_error(), GL_STACK_OVERFLOW);
  GLint depth = 0;
  gl().GetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
  EXPECT_EQ(depth, GLint(MAX_ATTRIB_STACK_DEPTH));
  // Empties the stack again. The pop after the loop finds nothing to restore and reports an
  // underflow, as does one on the client stack, which was never pushed.
  for (unsigned i = 0; i < MAX_ATTRIB_STACK_DEPTH; ++i) gl().PopAttrib();
  gl().PopAttrib();
  EXPECT_EQ(context.take_error(), GL_STACK_UNDERFLOW);
  gl().PopClientAttrib();
  EXPECT_EQ(context.take_error(), GL_STACK_UNDERFLOW);

  // The client stack still works after its underflow, and the alignment returns to its initial 4.
  gl().PushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().PopClientAttrib();
  EXPECT_EQ(context.ctx.unpack.alignment, 4);
}

TEST(attrib_stack, pixel_buffer_bindings_come_back_with_their_counts) {
  test_context context;
  gl_context& ctx = context.ctx;
  GLuint names[2];
  gl().GenBuffers(2, names);
  // A generated name gets its buffer object when it's first bound, so the second buffer is bound
  // once to let the lookup below find it. The first one is then the binding that the push saves.
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, names[1]);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, names[0]);
  gl_buffer_object& saved = *ctx.unpack.buffer;
  gl_buffer_object& other = *lookup_buffer_object(ctx, names[1]);
  // Counted while the stack is empty. After a push and its pop the counts must be the same again:
  // a higher one would mean a reference that the stack still holds, a lower one a release too
  // many.
  const int64_t saved_count = saved.reference.owner_count(), other_count = other.reference.owner_count();

  for (int round = 0; round < 2; ++round) {  // the second reuses the stack's node
    gl().PushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Rebinding drops the context's own reference to the saved buffer, so during this stretch the
    // stack has to keep it alive.
    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, names[1]);
    gl().BindBuffer(GL_PIXEL_PACK_BUFFER, names[1]);
    gl().PopClientAttrib();
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(ctx.unpack.buffer, &saved);
    // No pack buffer was bound at the push, and the pop must restore that as well by unbinding the
    // other buffer.
    EXPECT_FALSE(ctx.pack.buffer);
    EXPECT_EQ(saved.reference.owner_count(), saved_count);
    EXPECT_EQ(other.reference.owner_count(), other_count);
  }
  gl().DeleteBuffers(2, names);
}

// A buffer deleted between push and pop is not bound again; the others come back all the same.
TEST(attrib_stack, buffers_deleted_since_the_push_are_not_bound_again) {
  test_context context;
  GLuint names[3];
  gl().GenBuffers(3, names);
  const auto [array, elements, pack] = names;
  gl().BindBuffer(GL_ARRAY_BUFFER, array);
  gl().BufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  // Makes the vertex array refer to the bound buffer. That binding is separate from
  // GL_ARRAY_BUFFER, so the deletion has to be noticed in both places.
  gl().VertexPointer(2, GL_FLOAT, 0, nullptr);
  gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
  gl().BindBuffer(GL_PIXEL_PACK_BUFFER, pack);
  gl().PushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  // The element buffer is only unbound, not deleted. It's the one binding that should come back.
  gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  gl().DeleteBuffers(1, &array);
  gl().DeleteBuffers(1, &pack);
  gl().PopClientAttrib();
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // The three bindings of deleted buffers are expected as 0, and the pop still succeeds without an
  // error.
  const std::pair<GLenum, GLint> bindings[] = {{GL_ELEMENT_ARRAY_BUFFER_BINDING, GLint(elements)},
                                               {GL_ARRAY_BUFFER_BINDING, 0},
                                               {GL_VERTEX_ARRAY_BUFFER_BINDING, 0},
                                               {GL_PIXEL_PACK_BUFFER_BINDING, 0}};
  for (const auto& [pname, expected] : bindings) {
    GLint bound = -1;
    gl().GetIntegerv(pname, &bound);
    EXPECT_EQ(bound, expected) << gl_enum_name(pname);
  }
  gl().DeleteBuffers(1, &elements);
}

// Whether polygons drawn as lines or points lose every edge depends on the modes and the current edge flag; a pop
// that restores either derives it again.
TEST(attrib_stack, a_pop_derives_again_what_the_polygon_modes_and_the_edge_flag_decide) {
  test_context context;
  const array_state& array = context.ctx.array;
  // A current value given outside glBegin/glEnd reaches the context when something reads it.
  const auto edge_flag = [](GLboolean flag) {
    gl().EdgeFlag(flag);
    GLboolean current;
    gl().GetBooleanv(GL_EDGE_FLAG, &current);
  };
  edge_flag(GL_FALSE);
  gl().PushAttrib(GL_POLYGON_BIT);
  // With the edge flag off and polygons drawn as lines, all their edges are hidden, so nothing of
  // them is drawn and the derived flag is set.
  gl().PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  EXPECT_TRUE(array.polygon_mode_always_culls);
  gl().PopAttrib();
  EXPECT_FALSE(array.polygon_mode_always_culls) << "filled polygons have no edges to hide";

  // The second half leaves the mode alone and varies the edge flag, so this time the current-value
  // group is the one whose pop must update the derived flag.
  gl().PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  edge_flag(GL_TRUE);
  gl().PushAttrib(GL_CURRENT_BIT);
  edge_flag(GL_FALSE);
  EXPECT_TRUE(array.polygon_mode_always_culls);
  gl().PopAttrib();
  EXPECT_FALSE(array.polygon_mode_always_culls) << "the restored edge flag shows the edges";
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST(attrib_stack, textures_get_their_bindings_and_parameters_back) {
  test_context context;
  gl_context& ctx = context.ctx;
  GLuint names[2];
  gl().GenTextures(2, names);
  gl().BindTexture(GL_TEXTURE_2D, names[0]);
  gl().PushAttrib(GL_TEXTURE_BIT);
  // Changes a parameter of the bound texture after the push. The object itself is shared, not
  // copied, by the binding, so restoring the binding isn't enough; the filter has to return to its
  // initial GL_NEAREST_MIPMAP_LINEAR too.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().ActiveTexture(GL_TEXTURE3);
  gl().BindTexture(GL_TEXTURE_2D, names[1]);
  gl().PopAttrib();
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(ctx.texture.current_unit, 0u);
  // Unit 3 had no named texture at the push, so it goes back to the default texture, whose name is
  // 0.
  EXPECT_EQ(ctx.texture.units[3].current_tex[TEXTURE_2D_INDEX]->name, 0u);
  const gl_texture_object& restored = *ctx.texture.units[0].current_tex[TEXTURE_2D_INDEX];
  EXPECT_EQ(restored.name, names[0]);
  EXPECT_EQ(restored.sampler.min_filter, GL_NEAREST_MIPMAP_LINEAR);
}

// The quantised bias is what samplers read, so it must come back quantised, not as the bias was given.
TEST(attrib_stack, a_level_of_detail_bias_comes_back_with_its_quantised_copy) {
  test_context context;
  const gl_texture_unit& unit = context.ctx.texture.units[0];
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);  // the biases of units that have held a texture are saved
  gl().TexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, 40);
  gl().PushAttrib(GL_TEXTURE_BIT);
  // The quantised copy has steps of 1/256: 0.0021 * 256 is about 0.54, which rounds to one step.
  // The pop must bring back 31, the limited form of 40, and not 40 itself.
  gl().TexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, 0.0021f);
  EXPECT_EQ(unit.lod_bias_quantized, 1.0f / 256);
  gl().PopAttrib();
  EXPECT_EQ(unit.lod_bias, 40);
  EXPECT_EQ(unit.lod_bias_quantized, 31);
}

// A level that exists still needs memory for the textures it saves; without it the push is refused as a whole.
TEST(attrib_stack, a_push_without_memory_for_its_textures_is_refused) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under this sanitiser";
  test_context context;
  message_log log;
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // A push and a pop up front leave the level's record allocated, so the failure below can only
  // come from the memory needed for the saved textures.
  gl().PushAttrib(GL_LINE_BIT);  // makes the level
  gl().PopAttrib();
  {
    const scoped_failing_allocations failing;
    gl().PushAttrib(GL_TEXTURE_BIT);
  }
  EXPECT_EQ(context.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glPushAttrib")) << log.last();
  GLint depth = -1;
  gl().GetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
  // The level that couldn't save its textures isn't counted, so no pop belongs to this push.
  EXPECT_EQ(depth, 0);
}

TEST(attrib_stack, client_arrays_come_back_unless_their_object_is_gone) {
  test_context context;
  gl_context& ctx = context.ctx;
  const GLfloat vertices[8] = {};
  gl().VertexPointer(2, GL_FLOAT, 8, vertices);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  // Saves the pointer, the enabled array and the active client unit. All three are changed before
  // the pop, and the checks look at each of them.
  gl().PushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  gl().VertexPointer(3, GL_FLOAT, 0, nullptr);
  gl().DisableClientState(GL_VERTEX_ARRAY);
  gl().ClientActiveTexture(GL_TEXTURE2);
  gl().PopClientAttrib();
  void* pointer = nullptr;
  gl().GetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
  EXPECT_EQ(pointer, vertices);
  EXPECT_TRUE(gl().IsEnabled(GL_VERTEX_ARRAY));
  EXPECT_EQ(ctx.array.client_active_texture, 0u);

  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  gl().PushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  // Unbound and deleted while the stack still remembers it as the current object. The pop can't
  // bind it again, so it leaves the default object in place and raises no error.
  gl().BindVertexArray(0);
  gl().DeleteVertexArrays(1, &vao);
  gl().PopClientAttrib();
  EXPECT_EQ(ctx.array.current_vao->name, 0u);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  // Pushes the pixel-store group and then sets it to its defaults, so it needs an ordinary pop
  // like any other push.
  gl().PushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
  EXPECT_EQ(ctx.unpack.alignment, 4);
  gl().PopClientAttrib();
}

// Colour index, fog coordinates and the fog distance mode belong to the compatibility profile alone.
TEST(fog, parameters_are_checked_by_api_and_by_value) {
  // A parameter, a value and the error expected from each of the two APIs. The rows run in order
  // on one context, and the fields checked after them show the last accepted value of each
  // parameter. NaN is refused as a density just as a negative number is, while a negative start is
  // allowed.
  const struct {
    GLenum pname;
    GLfloat value;
    GLenum compat, es1;
  } cases[] = {
      {GL_FOG_INDEX, 3, GL_NO_ERROR, GL_INVALID_ENUM},
      {GL_FOG_COORD_SRC, GL_FOG_COORD, GL_NO_ERROR, GL_INVALID_ENUM},
      {GL_FOG_DISTANCE_MODE_NV, GL_EYE_RADIAL_NV, GL_NO_ERROR, GL_INVALID_ENUM},
      {GL_FOG_COORD_SRC, GL_LINEAR, GL_INVALID_ENUM, GL_INVALID_ENUM},
      {GL_FOG_MODE, GL_EXP2, GL_NO_ERROR, GL_NO_ERROR},
      {GL_FOG_MODE, GL_FOG_COORD, GL_INVALID_ENUM, GL_INVALID_ENUM},
      {GL_FOG_DENSITY, -0.5f, GL_INVALID_VALUE, GL_INVALID_VALUE},
      {GL_FOG_DENSITY, NAN, GL_INVALID_VALUE, GL_INVALID_VALUE},
      {GL_FOG_START, -4, GL_NO_ERROR, GL_NO_ERROR},
  };
  for (const bool es1 : {false, true}) {
    // A new context for each API, so that the second pass starts from the initial fog state. The
    // version 11 stands for OpenGL ES 1.1.
    test_context context(es1 ? gl_api::es1 : gl_api::compat, es1 ? 11 : 0);
    for (const auto& c : cases) {
      gl().Fogf(c.pname, c.value);
      EXPECT_EQ(context.take_error(), es1 ? c.es1 : c.compat) << gl_enum_name(c.pname) << " " << c.value;
    }
    const fog_state& fog = context.ctx.fog;
    EXPECT_EQ(fog.density, 1);
    EXPECT_EQ(fog.mode, GL_EXP2);
    // Where the compatibility profile took the values, they are stored. OpenGL ES 1 refused the
    // same rows, so its fields still hold what the context started with.
    EXPECT_EQ(fog.index, es1 ? 0 : 3);
    EXPECT_EQ(fog.coordinate_source, es1 ? GL_FRAGMENT_DEPTH : GL_FOG_COORD);
    EXPECT_EQ(fog.distance_mode, es1 ? GL_EYE_PLANE_ABSOLUTE_NV : GL_EYE_RADIAL_NV);
  }
}

TEST(fog, the_mode_in_force_and_the_colours_follow_their_parameters) {
  test_context context;
  fog_state& fog = context.ctx.fog;
  // Enabled first, so that the mode given below is in force at once, and cleared of changes, so
  // that the mark on the fragment program comes from the mode.
  gl().Enable(GL_FOG);
  context.forget_changes();
  gl().Fogi(GL_FOG_MODE, GL_LINEAR);
  EXPECT_EQ(fog.mode_in_force, fog_mode::linear);
  EXPECT_TRUE(context.ctx.new_state & STATE_FF_FRAGMENT_PROGRAM);

  const GLfloat bright[] = {2, 0.5f, 0.5f, 1};
  gl().Fogfv(GL_FOG_COLOR, bright);
  EXPECT_EQ(fog.color, (vec4f{1, 0.5f, 0.5f, 1}));
  EXPECT_EQ(fog.color_unclamped, (vec4f{2, 0.5f, 0.5f, 1}));
  const GLint extremes[] = {INT_MAX, INT_MIN, 0, 0};
  gl().Fogiv(GL_FOG_COLOR, extremes);
  expect_near(fog.color_unclamped, {1, -1, 0, 0}, "integer fog colour");
  // Integer 0 becomes 1 / (2^32 - 1), slightly above zero. The tolerance of expect_near can't tell
  // that from 0, hence the separate check.
  EXPECT_GT(fog.color_unclamped[2], 0);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST(depth, values_are_checked_and_clamped) {
  test_context context;
  const depth_state& depth = context.ctx.depth;
  // The driver flags gather from here to the end of the test. The final comparison with a single
  // flag therefore also shows that the clear values and the refused calls marked nothing for the
  // driver.
  context.forget_changes();
  gl().DepthFunc(GL_LESS);
  EXPECT_EQ(context.ctx.new_driver_state, dirty_flags{});
  gl().DepthFunc(GL_ALWAYS + 1);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(depth.func, GL_LESS);
  gl().ClearDepth(2.5);
  EXPECT_EQ(depth.clear, 1);
  gl().ClearDepth(NAN);
  EXPECT_EQ(depth.clear, 0);

  // Clamps to [0, 1], the bounds already in force, and so isn't a change.
  gl().DepthBoundsEXT(-3, 7);
  EXPECT_EQ(context.ctx.new_driver_state, dirty_flags{});
  gl().DepthBoundsEXT(0.8, 0.2);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  gl().DepthBoundsEXT(-1, 0.5);
  EXPECT_EQ(std::pair(depth.bounds_min, depth.bounds_max), std::pair(0.0, 0.5));
  EXPECT_EQ(context.ctx.new_driver_state, DIRTY_DSA);
}

TEST(fixed_point, values_are_scaled_and_enumerants_are_not) {
  test_context context;
  gl_context& ctx = context.ctx;
  // Fixed-point values have 16 fraction bits: 0x18000 / 0x10000 = 1.5. Parameters that hold an
  // enumerant or a boolean are passed as they are, since GL_LINEAR divided by 65536 would name
  // nothing.
  gl().LineWidthx(0x18000);
  EXPECT_EQ(ctx.line.width, 1.5f);
  gl().Fogx(GL_FOG_MODE, GL_LINEAR);
  EXPECT_EQ(ctx.fog.mode, GL_LINEAR);
  gl().Fogx(GL_FOG_DENSITY, 0x20000);
  EXPECT_EQ(ctx.fog.density, 2);
  gl().LightModelx(GL_LIGHT_MODEL_TWO_SIDE, 1);
  EXPECT_TRUE(ctx.light.model.two_side);
  gl().Color4x(0x10000, 0x8000, 0, 0x10000);
  GLfloat color[4];
  gl().GetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_EQ(vec4f(std::to_array(color)), (vec4f{1, 0.5f, 0, 1}));

  GLfixed cutoff = 0;
  gl().GetLightxv(GL_LIGHT0, GL_SPOT_CUTOFF, &cutoff);
  EXPECT_EQ(cutoff, 180 * 0x10000);
  // 0.3 * 65536 is about 19660.8, and the query returns 19660: the conversion to fixed point
  // truncates.
  const GLfloat diffuse[4] = {0.3f, 0, 0, 1};
  gl().Lightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
  GLfixed fixed_diffuse[4];
  gl().GetLightxv(GL_LIGHT1, GL_DIFFUSE, fixed_diffuse);
  EXPECT_EQ(fixed_diffuse[0], 19660);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  // The starting value must survive, because a refused query writes nothing.
  GLfixed replace = 7;
  gl().GetTexEnvxv(GL_TEXTURE_ENV, GL_COORD_REPLACE, &replace);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(replace, 7);
  gl().Lightxv(GL_LIGHT0 + MAX_LIGHTS, GL_DIFFUSE, fixed_diffuse);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
}

// Values beyond the fixed-point range saturate, as the fixed-point state query does; NaN reads as 0.
TEST(fixed_point, queries_saturate_values_outside_the_fixed_point_range) {
  test_context context;
  // The largest fixed-point value is just below 32768, so a million saturates in either direction.
  // The values in range convert exactly, 0.5 to 0x8000 and 1 to 0x10000. The modelview is the
  // identity, so the position is stored as given.
  const GLfloat position[4] = {1e6f, -1e6f, 0.5f, 1};
  gl().Lightfv(GL_LIGHT0, GL_POSITION, position);
  GLfixed fixed[4] = {};
  gl().GetLightxv(GL_LIGHT0, GL_POSITION, fixed);
  EXPECT_EQ(std::vector<GLfixed>(fixed, fixed + 4), (std::vector<GLfixed>{INT32_MAX, INT32_MIN, 0x8000, 0x10000}));

  // 40000 is also beyond the range, though it would fit in a plain integer. The shininess of 100
  // is in range and is scaled like the rest.
  const GLfloat shininess = 100, emission[4] = {40000, std::nanf(""), 0, 1};
  gl().Materialf(GL_FRONT, GL_SHININESS, shininess);
  gl().Materialfv(GL_FRONT, GL_EMISSION, emission);
  gl().GetMaterialxv(GL_FRONT, GL_EMISSION, fixed);
  EXPECT_EQ(std::vector<GLfixed>(fixed, fixed + 4), (std::vector<GLfixed>{INT32_MAX, 0, 0, 0x10000}));
  gl().GetMaterialxv(GL_FRONT, GL_SHININESS, fixed);
  EXPECT_EQ(fixed[0], 100 * 0x10000);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // The fixed-point clip plane query is OpenGL ES 1's alone.
  gl().GetClipPlanex(GL_CLIP_PLANE0, fixed);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
}

TEST(fixed_point, the_es1_clip_plane_query_saturates) {
  test_context context(gl_api::es1);
  // The modelview is still the identity, so the plane isn't altered on its way in. -0.25 is a
  // quarter of 0x10000 with its sign, -0x4000.
  const GLfloat plane[4] = {1e9f, -1e9f, 0, -0.25f};
  gl().ClipPlanef(GL_CLIP_PLANE0, plane);
  GLfixed fixed[4] = {};
  gl().GetClipPlanex(GL_CLIP_PLANE0, fixed);
  EXPECT_EQ(std::vector<GLfixed>(fixed, fixed + 4), (std::vector<GLfixed>{INT32_MAX, INT32_MIN, 0, -0x4000}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// The unchecked glPointSize stores any size; vertex programs may leave the size out only when it is 1 both as given
// and as clamped to the range, or when the generated program attenuates it.
TEST(point_size, the_unchecked_form_stores_any_size_and_derives_whether_programs_need_one) {
  const float nan = std::nanf("");
  // Each row gives the size range, whether attenuation is on, the size, and the flag expected.
  // Size 1 counts with a range from 0 to 64, but not with a minimum of 2, which clamps it to 2.
  // Size 3 in a range from 1 to 1 is clamped to 1, yet was not given as 1. With attenuation the
  // flag is set whatever the size, even for -1.
  const struct {
    float min, max;
    bool attenuated;
    float size;
    bool size_is_set;
  } rows[] = {
      {0, 64, false, 1, true},  {2, 64, false, 1, false},  {1, 1, false, 3, false},
      {0, 64, false, 0, false}, {0, 64, false, -2, false}, {0, 64, false, nan, false},
      {0, 64, true, 5, true},   {0, 64, true, -1, true},   {0, 1, false, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    // A fresh context for each row, so that no range or attenuation carries over from the row
    // before.
    test_context c({.api = gl_api::compat, .no_error = true});
    gl().PointParameterf(GL_POINT_SIZE_MIN, row.min);
    gl().PointParameterf(GL_POINT_SIZE_MAX, row.max);
    if (row.attenuated) {
      const GLfloat attenuation[3] = {1, 0, 1};
      gl().PointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    }
    gl().PointSize(2);  // so that every row's size is a change
    c.forget_changes();
    gl().PointSize(row.size);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    // Compared by bits, because the NaN row would fail a float comparison even if it was stored
    // correctly.
    EXPECT_EQ(std::bit_cast<uint32_t>(c.ctx.point.size), std::bit_cast<uint32_t>(row.size)) << "stored as given";
    EXPECT_EQ(c.ctx.point.size_is_set, row.size_is_set);
    EXPECT_TRUE(c.ctx.new_state & STATE_POINT);
    EXPECT_EQ(c.ctx.changed_attrib_groups, GLbitfield(GL_POINT_BIT));
  }
}

// A size equal to the one stored changes nothing, -0 being equal to 0; a NaN is never equal, not even to a NaN.
TEST(point_size, only_a_size_that_differs_is_a_change) {
  test_context c({.api = gl_api::compat, .no_error = true});
  // Sets a size and tells whether any state was marked. The size stays set, so each call is
  // measured against the one before and the order of the expectations matters: the first compares
  // with the initial size 1, the third with the 0 just stored.
  const auto changes = [&](float size) {
    c.forget_changes();
    gl().PointSize(size);
    return c.ctx.new_state != 0 || c.ctx.changed_attrib_groups != 0;
  };
  EXPECT_FALSE(changes(1));
  EXPECT_TRUE(changes(0));
  EXPECT_FALSE(changes(-0.0f));
  EXPECT_TRUE(changes(std::nanf("")));
  EXPECT_TRUE(changes(std::nanf("")));

  // A context with error checking, unlike the one above. Here a size of 0 is refused and the
  // initial size is kept.
  test_context checked(gl_api::compat);
  message_log log;
  gl().PointSize(0);
  EXPECT_EQ(checked.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(log.took("glPointSize")) << log.last();
  EXPECT_EQ(checked.ctx.point.size, 1.0f);
}

// Each hint target lives only in the APIs that have it; the mode is checked first, and a value already held changes
// nothing.
TEST(hint, targets_follow_the_api_and_modes_are_checked_first) {
  constexpr GLenum targets[] = {GL_PERSPECTIVE_CORRECTION_HINT,
                                GL_POINT_SMOOTH_HINT,
                                GL_LINE_SMOOTH_HINT,
                                GL_POLYGON_SMOOTH_HINT,
                                GL_FOG_HINT,
                                GL_GENERATE_MIPMAP_HINT,
                                GL_TEXTURE_COMPRESSION_HINT,
                                GL_FRAGMENT_SHADER_DERIVATIVE_HINT};
  // The derivative hint is there wherever GL_ARB_fragment_shader is.
  const struct {
    gl_api api;
    std::set<GLenum> refused;
  } apis[] = {
      {gl_api::compat, {}},
      {gl_api::core, {GL_PERSPECTIVE_CORRECTION_HINT, GL_POINT_SMOOTH_HINT, GL_FOG_HINT, GL_GENERATE_MIPMAP_HINT}},
      {gl_api::es1, {GL_POLYGON_SMOOTH_HINT, GL_TEXTURE_COMPRESSION_HINT}},
      {gl_api::es2,
       {GL_PERSPECTIVE_CORRECTION_HINT, GL_POINT_SMOOTH_HINT, GL_LINE_SMOOTH_HINT, GL_POLYGON_SMOOTH_HINT, GL_FOG_HINT,
        GL_TEXTURE_COMPRESSION_HINT}},
  };
  for (const auto& [api, refused] : apis) {
    test_context c(api);
    for (GLenum target : targets) {
      SCOPED_TRACE(testing::Message() << int(api) << " " << std::hex << target);
      const bool has = !refused.contains(target) && (target != GL_FRAGMENT_SHADER_DERIVATIVE_HINT ||
                                                     c.ctx.extensions[gl_extension::ARB_fragment_shader]);
      // Zero is no hint mode, so this fails for the targets that the API has as well as for those
      // it lacks.
      gl().Hint(target, 0);
      EXPECT_EQ(c.take_error(), GL_INVALID_ENUM) << "a bad mode whatever the target";
      gl().Hint(target, GL_NICEST);
      EXPECT_EQ(c.take_error(), has ? GL_NO_ERROR : GL_INVALID_ENUM);
      // A target that the API lacks holds no value, so the checks of the query and of the change
      // don't apply to it.
      if (!has) continue;
      // OpenGL ES 1 takes the derivative hint but has no query of it.
      if (api != gl_api::es1 || target != GL_FRAGMENT_SHADER_DERIVATIVE_HINT) {
        GLint value = 0;
        gl().GetIntegerv(target, &value);
        EXPECT_EQ(value, GL_NICEST);
      }
      // Cleared while the hint already holds GL_NICEST, so the repeated call is measured alone.
      // GL_FASTEST then shows that a real change is still marked.
      c.ctx.new_state = 0;
      gl().Hint(target, GL_NICEST);
      EXPECT_EQ(c.ctx.new_state, 0u) << "the value it holds";
      gl().Hint(target, GL_FASTEST);
      EXPECT_NE(c.ctx.new_state, 0u);
    }
  }
}

}  // namespace
}  // namespace brelind
