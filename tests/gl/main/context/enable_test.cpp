/*
 * Checks how glEnable, glDisable and their indexed forms change context state and which errors
 * they raise. Each test creates a context, issues commands through gl(), and then reads either the
 * queries or the context's own fields. The cases cover which API knows a capability, what a change
 * announces, how plain and indexed forms meet, and what primitive restart derives from its index.
 * Errors are taken right after the commands that may raise them, so one case does not spoil the
 * next.
 */
#include "gl/main/state/enable.h"

#include <gtest/gtest.h>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(enable, a_capability_exists_only_in_its_apis) {
  // GL_LIGHT7 + 1 is just past the last light and GL_VERTEX_ARRAY_SIZE is a value to query, so
  // both must be refused everywhere.
  const struct {
    GLenum cap;
    bool compat, core, es;
  } cases[] = {{GL_DEPTH_TEST, true, true, true},          {GL_LIGHT7, true, false, false},
               {GL_LIGHT7 + 1, false, false, false},       {GL_MAP2_VERTEX_4, true, false, false},
               {GL_LINE_SMOOTH, true, true, false},        {GL_PRIMITIVE_RESTART, true, true, false},
               {GL_SAMPLE_MASK, true, true, true},         {GL_TEXTURE_EXTERNAL_OES, false, false, true},
               {GL_TEXTURE_GEN_R, true, false, false},     {GL_CLIP_DISTANCE7, true, true, true},
               {GL_VERTEX_ARRAY_SIZE, false, false, false}};
  for (gl_api api : {gl_api::compat, gl_api::core, gl_api::es2}) {
    test_context context(api);
    for (const auto& c : cases) {
      const bool exists = api == gl_api::compat ? c.compat : api == gl_api::core ? c.core : c.es;
      gl().Enable(c.cap);
      EXPECT_EQ(context.take_error(), exists ? GL_NO_ERROR : GL_INVALID_ENUM) << gl_enum_name(c.cap);
      EXPECT_EQ(gl().IsEnabled(c.cap), exists) << gl_enum_name(c.cap);
      // Asking about an unknown capability raises an error as well, which would otherwise be
      // blamed on the next case.
      context.take_error();
    }
  }
}

TEST(enable, only_a_real_change_is_announced) {
  test_context context;
  const auto announced = [&](GLenum cap) {
    // Forgetting first leaves only what this one call announces. The second call below finds the
    // test already on and must announce nothing.
    context.forget_changes();
    gl().Enable(cap);
    return std::pair(context.ctx.changed_attrib_groups, context.ctx.new_driver_state);
  };
  EXPECT_EQ(announced(GL_DEPTH_TEST), std::pair(GLbitfield{GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT}, DIRTY_DSA));
  EXPECT_EQ(announced(GL_DEPTH_TEST), std::pair(0u, dirty_flags{}));
}

TEST(enable, the_plain_form_reaches_every_index_even_when_the_first_agrees) {
  test_context context;
  gl().Enablei(GL_BLEND, 0);
  EXPECT_FALSE(gl().IsEnabledi(GL_BLEND, 7));
  gl().Enable(GL_BLEND);
  gl().Disablei(GL_BLEND, 3);
  // Enabling all eight buffers gives 0xff, and switching off buffer 3 takes away 0x08, leaving
  // 0xf7. Had the plain form stopped because buffer 0 was already on, buffers 1 to 7 would be
  // missing.
  EXPECT_EQ(context.ctx.color.blend_enabled, 0xf7u);
  // One half of the clamp is already on, so GL_DEPTH_CLAMP must still notice that the far half is
  // not.
  gl().Enable(GL_DEPTH_CLAMP_NEAR_AMD);
  gl().Enable(GL_DEPTH_CLAMP);
  EXPECT_TRUE(gl().IsEnabled(GL_DEPTH_CLAMP_FAR_AMD));
}

TEST(enable, texture_capabilities_follow_the_unit) {
  test_context context;
  gl().Enablei(GL_TEXTURE_2D, 2);
  EXPECT_TRUE(gl().IsEnabledi(GL_TEXTURE_2D, 2));
  // The plain form asks about the current unit, which is still unit 0, not the unit that was named
  // by index.
  EXPECT_FALSE(gl().IsEnabled(GL_TEXTURE_2D));
  gl().Enablei(GL_TEXTURE_2D, 9);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  gl().Enablei(GL_TEXTURE_GEN_S, 9);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
}

TEST(enable, restart_applies_to_the_index_sizes_that_can_hold_the_index) {
  test_context context;
  array_state& array = context.ctx.array;
  // An index of 300 does not fit in a byte but fits in 16 and 32 bits, hence false, true, true.
  // The fixed index is instead the largest value of each size, so it applies to all three.
  array.restart_index = 300;
  gl().Enable(GL_PRIMITIVE_RESTART);
  EXPECT_EQ(array.restart_applies, (std::array{false, true, true}));
  gl().Enable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  EXPECT_EQ(array.restart_applies, (std::array{true, true, true}));
  EXPECT_EQ(array.restart_value, (std::array{0xffu, 0xffffu, 0xffffffffu}));
}

// OpenGL ES 1 switches and asks for the point size array and for generating three coordinates at once as
// capabilities; other APIs have neither name.
TEST(enable, es1_switches_its_point_size_array_and_str_coordinate_generation) {
  {
    test_context es1(gl_api::es1, 11);
    EXPECT_FALSE(gl().IsEnabled(GL_POINT_SIZE_ARRAY_OES));
    gl().EnableClientState(GL_POINT_SIZE_ARRAY_OES);
    EXPECT_EQ(es1.take_error(), GL_NO_ERROR);
    EXPECT_TRUE(gl().IsEnabled(GL_POINT_SIZE_ARRAY_OES));
    gl().Disable(GL_POINT_SIZE_ARRAY_OES);
    EXPECT_FALSE(gl().IsEnabled(GL_POINT_SIZE_ARRAY_OES));
    EXPECT_EQ(es1.take_error(), GL_NO_ERROR);

    gl().Enable(GL_TEXTURE_GEN_STR_OES);
    EXPECT_EQ(es1.take_error(), GL_NO_ERROR);
    EXPECT_TRUE(gl().IsEnabled(GL_TEXTURE_GEN_STR_OES));
    // One bit per coordinate from s upwards; the fourth, for q, must stay clear.
    constexpr uint8_t s_t_and_r = 0b0111;
    EXPECT_EQ(es1.ctx.texture.fixed_function_units[0].texgen_enabled, s_t_and_r);
    gl().Disable(GL_TEXTURE_GEN_STR_OES);
    EXPECT_FALSE(gl().IsEnabled(GL_TEXTURE_GEN_STR_OES));
    EXPECT_EQ(es1.ctx.texture.fixed_function_units[0].texgen_enabled, 0);
    EXPECT_EQ(es1.take_error(), GL_NO_ERROR);
    // Coordinate generation has the units of texture coordinates alone.
    es1.ctx.texture.current_unit = es1.ctx.consts.max_texture_coord_units;
    gl().Enable(GL_TEXTURE_GEN_STR_OES);
    EXPECT_EQ(es1.take_error(), GL_INVALID_OPERATION);
  }
  test_context compat;
  gl().Enable(GL_TEXTURE_GEN_STR_OES);
  EXPECT_EQ(compat.take_error(), GL_INVALID_ENUM);
  EXPECT_FALSE(gl().IsEnabled(GL_POINT_SIZE_ARRAY_OES));
  EXPECT_EQ(compat.take_error(), GL_INVALID_ENUM);
}

}  // namespace
}  // namespace brelind
