/*
 * Checks texture and sampler state by issuing commands through gl() and then reading the context's
 * own records, or by calling the internal functions directly. A test first makes a test_context,
 * since gl() acts on whichever context is current. GL keeps an error until it is read, so the
 * tests take it soon after the command that should raise it, before a later one can be mistaken
 * for it. The checks run from completeness, refused calls, binding, sharing and deletion to
 * fallback textures, the fixed-function environment and multisample storage. Several clear the
 * recorded changes first, so that what is flagged afterwards comes from the step under test.
 */
#include "gl/records/textures/texture_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "gl/main/textures/fixed_function_unit_commands.h"
#include "gl/main/textures/sampler_object_commands.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/main/textures/texture_state_commands.h"
#include "gl/records/textures/sampler_object.h"
#include "gl/records/textures/texture_state.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Holds a core profile context and the name that was generated last. A test that needs two
// textures saves the first name before it calls make again, because make overwrites it.
struct texture_object : testing::Test {
  // Binding the fresh name gives the object its target, which is why the lookup comes after it.
  // The levels are then set up directly by init_mipmap_chain instead of by upload commands. The
  // texture stays bound to the target on the active unit, so later TexParameter calls reach it.
  gl_texture_object& make(GLenum target, int levels, texture_size size, GLenum format = GL_RGBA8,
                          pipe_format pixel_format = PIPE_FORMAT_R8G8B8A8_UNORM) {
    gl().GenTextures(1, &name);
    gl().BindTexture(target, name);
    gl_texture_object& texture = *lookup_texture(ctx, name);
    init_mipmap_chain(ctx, texture, levels, {size, format, pixel_format});
    return texture;
  }
  // Judges the texture by its own sampler state, the one TexParameter changes, and not by a
  // sampler object bound to a unit.
  bool complete(gl_texture_object& texture) { return is_texture_complete(ctx, texture, texture.sampler); }

  // Must stay declared before ctx: members are initialised in order of declaration, and ctx refers
  // to the context that is current once this one exists.
  test_context context{gl_api::core};
  gl_context& ctx = current_context();
  GLuint name = 0;
};

TEST_F(texture_object, completeness_follows_the_levels_and_the_filters) {
  // A full chain from 8x2 has four levels: 8x2, 4x1, 2x1 and 1x1. Only three exist and the default
  // minifying filter uses mipmaps, so the texture is incomplete until the maximum level is lowered
  // to 2.
  gl_texture_object& texture = make(GL_TEXTURE_2D, 3, {8, 2, 1});
  EXPECT_FALSE(complete(texture));
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 2);
  EXPECT_TRUE(complete(texture));

  // GL_LINEAR samples the base level alone, so the missing 1x1 level no longer matters and the
  // failure below can only come from the base level.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 3);
  EXPECT_FALSE(complete(texture)) << "the base level is beyond the maximum, and has no image";

  // Two levels are the whole chain of a 2x2 cube, so only the default filters, which interpolate,
  // can make it incomplete.
  gl_texture_object& cube = make(GL_TEXTURE_CUBE_MAP, 2, {2, 2, 1}, GL_R8UI, PIPE_FORMAT_R8_UINT);
  EXPECT_FALSE(complete(cube)) << "integers cannot be filtered";
  // This filter still uses mipmaps but blends neither texels nor levels. Both levels are therefore
  // required, and an integer format is allowed.
  gl().TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  gl().TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  EXPECT_TRUE(complete(cube));
  // Face 4 loses its 1x1 level through the record and not through a command, so the texture is
  // marked by hand before completeness is asked for again.
  clear_teximage_fields(ctx, *cube.image(4, 1));
  mark_texture_incomplete(ctx, cube);
  EXPECT_FALSE(complete(cube));
}

// Base completeness and mipmap completeness apart: arrays keep their layers down the chain, a chain ends at
// 1x1x1 whatever the maximum level, cube faces must agree in their pixel format, and immutable storage counts its
// own levels.
TEST_F(texture_object, completeness_has_two_grades) {
  // 192 bytes cover the largest upload below: 4x4 texels of four bytes in three layers.
  const uint8_t texels[4 * 4 * 4 * 3] = {};
  // A depth of 0 selects the two-dimensional upload. The 1-D array needs it, as its height is the
  // number of layers.
  const auto image = [&](GLenum target, int level, GLsizei width, GLsizei height, GLsizei depth) {
    if (depth)
      return gl().TexImage3D(target, level, GL_RGBA8, width, height, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    gl().TexImage2D(target, level, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  };
  // Runs the completeness test on whatever is bound to the target now, then reads both results.
  // Asking anew each time matters because some images below are changed directly in their records.
  const auto grades = [&](GLenum target) {
    gl_texture_object& texture = *_vorl_get_current_tex_object(ctx, target);
    _vorl_test_texobj_completeness(ctx, texture);
    return std::pair{texture.base_complete, texture.mipmap_complete};
  };
  gl().GenTextures(1, &name);

  gl().BindTexture(GL_TEXTURE_2D_ARRAY, name);
  // The levels are 4x4, 2x2 and 1x1 with three layers each: the shift halves width and height but
  // leaves the layers alone.
  for (int level = 0; level < 3; ++level) image(GL_TEXTURE_2D_ARRAY, level, 4 >> level, 4 >> level, 3);
  EXPECT_EQ(grades(GL_TEXTURE_2D_ARRAY), std::pair(true, true));
  // Level 2 now has one layer where three are expected. The base level is untouched, so only the
  // mipmap grade falls.
  image(GL_TEXTURE_2D_ARRAY, 2, 1, 1, 1);
  EXPECT_EQ(grades(GL_TEXTURE_2D_ARRAY), std::pair(true, false)) << "a level lost layers";
  gl().TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 1);
  EXPECT_EQ(grades(GL_TEXTURE_2D_ARRAY), std::pair(true, true)) << "the level is beyond the maximum";
  // Level 2 has a 1x1x1 image and is a valid base on its own. The maximum level is still 1, so
  // there is no valid range of levels for mipmaps.
  gl().TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, 2);
  EXPECT_EQ(grades(GL_TEXTURE_2D_ARRAY), std::pair(true, false)) << "the maximum is below the base";

  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_1D_ARRAY, name);
  // Widths go 4, 2, 1 while the height stays 3, since it counts layers and does not shrink.
  for (int level = 0; level < 3; ++level) image(GL_TEXTURE_1D_ARRAY, level, 4 >> level, 3, 0);
  EXPECT_EQ(grades(GL_TEXTURE_1D_ARRAY), std::pair(true, true));

  gl_texture_object& cube = make(GL_TEXTURE_CUBE_MAP, 3, {4, 4, 1});
  EXPECT_EQ(grades(GL_TEXTURE_CUBE_MAP), std::pair(true, true));
  // The base grade looks at level 0 only, so losing the 1x1 image of face 5 costs just the mipmap
  // grade.
  clear_teximage_fields(ctx, *cube.image(5, 2));
  EXPECT_EQ(grades(GL_TEXTURE_CUBE_MAP), std::pair(true, false)) << "a face lacks its last level";
  // Size and internal format stay the same, so the pixel format is the only difference from the
  // other faces. It lies in the base level, and without a complete base the mipmap grade fails
  // too.
  init_teximage_fields(ctx, *cube.image(3, 0), {{4, 4, 1}, GL_RGBA8, PIPE_FORMAT_B8G8R8A8_UNORM});
  EXPECT_EQ(grades(GL_TEXTURE_CUBE_MAP), std::pair(false, false)) << "a face differs in its pixel format";

  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  // A mutable 16x16 texture would need five levels. Immutable storage of three is complete as it
  // stands, and its last level is 3 - 1 = 2.
  gl().TexStorage2D(GL_TEXTURE_2D, 3, GL_RGBA8, 16, 16);
  EXPECT_EQ(grades(GL_TEXTURE_2D), std::pair(true, true));
  EXPECT_EQ(_vorl_get_current_tex_object(ctx, GL_TEXTURE_2D)->derived_max_level, 2);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// The cube map has one level of 4x4 faces and the 2-D texture one level of 6x6. The second make
// leaves name on the 2-D texture, so the cube's name is kept apart.
TEST_F(texture_object, a_bad_call_reports_its_error_before_it_reaches_the_driver) {
  make(GL_TEXTURE_CUBE_MAP, 1, {4, 4, 1});
  const GLuint cube = name;
  make(GL_TEXTURE_2D, 1, {6, 6, 1});
  uint8_t data[256];
  // Takes the error straight after the command, so each line below starts with none pending and is
  // judged by its own call.
  const auto error_of = [&](auto command, auto... arguments) {
    command(arguments...);
    return context.take_error();
  };
  const auto& api = gl();
  constexpr GLenum tex = GL_TEXTURE_2D, ubyte = GL_UNSIGNED_BYTE;
  EXPECT_EQ(error_of(api.BindTexture, tex, cube), GL_INVALID_OPERATION);
  // A cube map is uploaded face by face, so the target of the whole cube is not accepted for a
  // two-dimensional image.
  EXPECT_EQ(error_of(api.TexImage2D, GL_TEXTURE_CUBE_MAP, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, ubyte, data), GL_INVALID_ENUM);
  EXPECT_EQ(error_of(api.TexImage2D, tex, 15, GL_RGBA8, 1, 1, 0, GL_RGBA, ubyte, data), GL_INVALID_VALUE);
  // The size is fine. It is the border of 1 that the core profile refuses.
  EXPECT_EQ(error_of(api.TexImage2D, tex, 0, GL_RGBA8, 3, 3, 1, GL_RGBA, ubyte, data), GL_INVALID_VALUE);
  EXPECT_EQ(error_of(api.TexImage2D, tex, 0, GL_RGBA8, 1, 1, 0, GL_DEPTH_COMPONENT, ubyte, data), GL_INVALID_OPERATION);
  // The texture was made with level 0 only, so level 1 has no image that could be updated.
  EXPECT_EQ(error_of(api.TexSubImage2D, tex, 1, 0, 0, 1, 1, GL_RGBA, ubyte, data), GL_INVALID_OPERATION);
  // 4 + INT32_MAX does not fit a signed 32-bit integer. The check must not let the sum wrap to a
  // negative number, which would seem to lie within the width of 6.
  EXPECT_EQ(error_of(api.TexSubImage2D, tex, 0, 4, 0, INT32_MAX, 1, GL_RGBA, ubyte, data), GL_INVALID_VALUE);
  EXPECT_EQ(error_of(api.TextureSubImage2D, cube, 0, 0, 0, 1, 1, GL_RGBA, ubyte, data), GL_INVALID_OPERATION);
  // By name, a cube's faces are addressed as layers: starting at 5 with a depth of 2 ends at 7,
  // beyond the six faces.
  EXPECT_EQ(error_of(api.TextureSubImage3D, cube, 0, 0, 0, 5, 1, 1, 2, GL_RGBA, ubyte, data), GL_INVALID_VALUE);
  // Faces are numbered 0 to 5, so an offset of 6 is the first one that does not exist.
  EXPECT_EQ(error_of(api.CopyTextureSubImage3D, cube, 0, 0, 0, 6, 0, 0, 1, 1), GL_INVALID_VALUE);
  // Storage needs a sized format, and GL_RGBA has no size.
  EXPECT_EQ(error_of(api.TexStorage2D, tex, 1, GL_RGBA, 8, 8), GL_INVALID_ENUM);
  // An 8x8 texture has at most four levels: 8, 4, 2 and 1.
  EXPECT_EQ(error_of(api.TexStorage2D, tex, 5, GL_RGBA8, 8, 8), GL_INVALID_OPERATION);
  // A face takes 4 * 4 * 4 = 64 bytes and the whole cube 384. The buffer is declared one byte
  // short, at 383.
  EXPECT_EQ(error_of(api.GetTextureImage, cube, 0, GL_RGBA, ubyte, 6 * 64 - 1, data), GL_INVALID_OPERATION);
  EXPECT_EQ(error_of(api.GetTextureSubImage, name, 0, 0, 0, 0, 1, 1, 2, GL_RGBA, ubyte, 256, data), GL_INVALID_VALUE);
  EXPECT_EQ(error_of(api.GetCompressedTexImage, tex, 0, data), GL_INVALID_OPERATION);
  // The same range of faces as in the upload above, 5 + 2 = 7, but a clear reports it as
  // GL_INVALID_OPERATION.
  EXPECT_EQ(error_of(api.ClearTexSubImage, cube, 0, 0, 0, 5, 1, 1, 2, GL_RGBA, ubyte, data), GL_INVALID_OPERATION);
  // The accepted counterpart: 4x4 over six faces is exactly the whole level, so the upper bounds
  // are inclusive.
  EXPECT_EQ(error_of(api.InvalidateTexSubImage, cube, 0, 0, 0, 0, 4, 4, 6), GL_NO_ERROR);
}

TEST_F(texture_object, a_parameter_that_is_refused_or_unchanged_has_no_effect) {
  gl_texture_object& texture = make(GL_TEXTURE_2D, 1, {1, 1, 1}, GL_RGB8);
  // The third value of the refused list is invalid and comes after two valid ones. All four must
  // be checked before any is stored, or the swizzle would be left half changed.
  const GLint good[] = {GL_ALPHA, GL_BLUE, GL_ZERO, GL_RED}, bad[] = {GL_GREEN, GL_RED, 7, GL_ONE};
  gl().TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, good);
  // Cleared after the accepted change, so that any bit found at the end was set by a call that
  // should have done nothing.
  ctx.new_state = 0;
  gl().TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, bad);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  // GL_CLAMP belongs to the compatibility profile, and this fixture's context is core.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  // GL_REPEAT is the wrap mode the texture already has, here given as a float, and the bind that
  // follows names the texture already bound. Neither may flag a change.
  gl().TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl().BindTexture(GL_TEXTURE_2D, name);
  EXPECT_EQ(ctx.new_state, 0);
  // The combined swizzle also accounts for the format. GL_RGB8 has no alpha, so GL_ALPHA reads as
  // 1, GL_BLUE is z, GL_ZERO is 0 and GL_RED is x.
  EXPECT_EQ(texture.combined_swizzle, make_swizzle("1z0x"));
}

// The texture is bound to unit 0 by make and to unit 5 by name, and the sampler to unit 5 only.
// Both units must end with the default texture, whose name is 0, and with no sampler.
TEST_F(texture_object, deleting_a_texture_or_a_sampler_unbinds_it_from_every_unit) {
  make(GL_TEXTURE_2D, 1, {1, 1, 1});
  GLuint sampler;
  gl().GenSamplers(1, &sampler);
  gl().BindSampler(5, sampler);
  gl().BindTextureUnit(5, name);
  gl().DeleteTextures(1, &name);
  gl().DeleteSamplers(1, &sampler);
  EXPECT_FALSE(gl().IsTexture(name));
  for (const unsigned unit : {0, 5}) {
    EXPECT_EQ(ctx.texture.units[unit].current_tex[TEXTURE_2D_INDEX]->name, 0);
    EXPECT_FALSE(ctx.texture.units[unit].sampler);
  }
}

// A range that leaves the units binds nothing, however its sum wraps; a bad name skips only its own unit.
TEST_F(texture_object, binding_many_units_checks_the_range_first) {
  make(GL_TEXTURE_2D, 1, {1, 1, 1});
  GLuint sampler;
  gl().GenSamplers(1, &sampler);
  const unsigned units = ctx.consts.max_combined_texture_image_units;
  const GLuint textures[] = {name, name}, samplers[] = {sampler, sampler};
  // Each range is refused as a whole. The second covers the last unit and one past it; the third
  // starts at UINT32_MAX, where adding 2 in 32 bits gives 1 and would pass a check on the sum
  // alone.
  const struct {
    GLuint first;
    GLsizei count;
    GLenum error;
  } ranges[] = {{0, -1, GL_INVALID_VALUE}, {units - 1, 2, GL_INVALID_OPERATION}, {UINT32_MAX, 2, GL_INVALID_OPERATION}};
  for (const auto& [first, count, error] : ranges) {
    gl().BindTextures(first, count, textures);
    EXPECT_EQ(context.take_error(), error) << "textures from " << first << ", " << count;
    gl().BindSamplers(first, count, samplers);
    EXPECT_EQ(context.take_error(), error) << "samplers from " << first << ", " << count;
  }
  // The last unit was valid in the second range, so a sampler here would mean that binding began
  // before the range was checked.
  EXPECT_FALSE(ctx.texture.units[units - 1].sampler);

  // The unknown name comes first, so the valid one is bound only if the loop goes on after
  // reporting the error.
  const GLuint unknown[] = {999, name}, unknown_samplers[] = {999, sampler};
  gl().BindTextures(units - 2, 2, unknown);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  gl().BindSamplers(units - 2, 2, unknown_samplers);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(ctx.texture.units[units - 1].current_tex[TEXTURE_2D_INDEX]->name, name);
  EXPECT_EQ(ctx.texture.units[units - 1].sampler.get(), lookup_sampler(ctx, sampler));
}

// A name or an object that cannot be had is GL_OUT_OF_MEMORY under the command's name, and binds nothing.
TEST(texture_names, commands_without_memory_say_so) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched";
  // In the compatibility profile a name that was never generated may be bound, which makes its
  // object on the spot. So the binds of 77 and 78 need memory.
  test_context c(gl_api::compat);
  message_log log;
  const auto& api = gl();
  GLuint names[2] = {};
  const struct {
    std::function<void()> command;
    const char* caller;
  } cases[] = {{[&] { api.GenTextures(2, names); }, "glGenTextures"},
               {[&] { api.CreateTextures(GL_TEXTURE_2D, 2, names); }, "glCreateTextures"},
               {[&] { api.BindTexture(GL_TEXTURE_2D, 77); }, "glBindTexture"},
               {[&] { api.BindMultiTextureEXT(GL_TEXTURE1, GL_TEXTURE_2D, 78); }, "glBindMultiTextureEXT"}};
  for (const auto& command : cases) {
    {
      // The inner scope ends the failures before the error and the log are read, so only the
      // command itself runs without memory.
      const scoped_failing_allocations failing;
      command.command();
    }
    EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY) << command.caller;
    EXPECT_TRUE(log.took(command.caller)) << log.last();
  }
  // Unit 0 was the target of the plain bind and unit 1 that of GL_TEXTURE1. Both must still hold
  // the default texture.
  for (const unsigned unit : {0, 1}) EXPECT_EQ(c.ctx.texture.units[unit].current_tex[TEXTURE_2D_INDEX]->name, 0);
  EXPECT_FALSE(api.IsTexture(77));
  // The same name is tried again, so a half-made entry left behind by the failed bind would show
  // up here.
  api.BindTexture(GL_TEXTURE_2D, 77);
  EXPECT_TRUE(api.IsTexture(77)) << "memory is back";
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Each object command refuses under its own name, and says which argument it refused.
TEST(texture_names, each_refusal_names_the_command_and_the_argument) {
  test_context c(gl_api::core);
  // The names stand for different stages: bound has an object with a target, reserved has only
  // been generated, and immutable has storage of one 4x4 level.
  GLuint bound, reserved, immutable, spare;
  gl().GenTextures(1, &bound);
  gl().BindTexture(GL_TEXTURE_2D, bound);
  gl().GenTextures(1, &reserved);
  gl().CreateTextures(GL_TEXTURE_2D, 1, &immutable);
  gl().TextureStorage2D(immutable, 1, GL_RGBA8, 4, 4);
  // Zero is allowed in a list and means unbind, so the first entry refused is 777, at index 2.
  const GLuint list[] = {bound, 0, 777};
  // The returned command runs later, after these parameters are gone, so it holds copies. Against
  // the 4x4 image, an offset of 2 with a width of 3 ends at 5 and is refused, while 0 with 4 just
  // fits.
  const auto invalidate = [&](GLint x, GLsizei width, GLsizei depth) {
    return [=] { gl().InvalidateTexSubImage(immutable, 0, x, 0, 0, width, 1, depth); };
  };
  // Each row gives a description, the command, its error and the expected text. A row that expects
  // GL_NO_ERROR has no text.
  expect_refusals(
      c,
      {
          {"another target", [&] { gl().BindTexture(GL_TEXTURE_3D, bound); }, GL_INVALID_OPERATION,
           "glBindTexture(target mismatch)"},
          {"a name never made", [] { gl().BindTexture(GL_TEXTURE_2D, 555); }, GL_INVALID_OPERATION,
           "glBindTexture(non-gen name)"},
          {"a face", [&] { gl().BindTexture(GL_TEXTURE_CUBE_MAP_POSITIVE_X, bound); }, GL_INVALID_ENUM,
           "glBindTexture(target = GL_TEXTURE_CUBE_MAP_POSITIVE_X)"},
          {"a list with a bad name", [&] { gl().BindTextures(0, 3, list); }, GL_INVALID_OPERATION,
           "glBindTextures(textures[2]=777 is not zero or the name of an existing texture object)"},
          {"a unit past the last", [&] { gl().BindTextureUnit(100000, bound); }, GL_INVALID_VALUE,
           "glBindTextureUnit(unit=100000)"},
          {"a unit, a name never made", [] { gl().BindTextureUnit(1, 999); }, GL_INVALID_OPERATION,
           "glBindTextureUnit(non-gen name)"},
          {"a unit, a name never bound", [&] { gl().BindTextureUnit(1, reserved); }, GL_INVALID_OPERATION,
           "glBindTextureUnit(target)"},
          {"a negative count", [&] { gl().GenTextures(-1, &spare); }, GL_INVALID_VALUE, "glGenTextures(n < 0)"},
          {"a face to create", [&] { gl().CreateTextures(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 1, &spare); }, GL_INVALID_ENUM,
           "glCreateTextures(target)"},
          {"a negative count to create", [&] { gl().CreateTextures(GL_TEXTURE_2D, -1, &spare); }, GL_INVALID_VALUE,
           "glCreateTextures(n < 0)"},
          {"a negative count to delete", [&] { gl().DeleteTextures(-1, &spare); }, GL_INVALID_VALUE,
           "glDeleteTextures(n < 0)"},
          {"no texture to invalidate", [] { gl().InvalidateTexImage(999, 0); }, GL_INVALID_VALUE,
           "glInvalidateTexImage(texture)"},
          {"a level past the last", [&] { gl().InvalidateTexImage(bound, 20); }, GL_INVALID_VALUE,
           "glInvalidateTexImage(level)"},
          {"a region past the right edge", invalidate(2, 3, 1), GL_INVALID_VALUE,
           "glInvalidateSubTexImage(xoffset+width)"},
          {"a region left of the image", invalidate(-1, 1, 1), GL_INVALID_VALUE, "glInvalidateSubTexImage(xoffset)"},
          {"a region two layers deep", invalidate(0, 1, 2), GL_INVALID_VALUE, "glInvalidateSubTexImage(zoffset+depth)"},
          {"the whole image", invalidate(0, 4, 1), GL_NO_ERROR, nullptr},
          {"no texture on the target",
           [] { gl().TexPageCommitmentARB(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, 0, 0, 0, 1, 1, 1, GL_TRUE); },
           GL_INVALID_ENUM, "glTexPageCommitmentARB(target)"},
          {"no texture by name", [] { gl().TexturePageCommitmentEXT(0, 0, 0, 0, 0, 1, 1, 1, GL_TRUE); },
           GL_INVALID_OPERATION, "glTexturePageCommitmentEXT(texture)"},
      });
}

// A texture deleted by one context lives on where another has it bound, under no name; the other context notices at
// its next draw that the shared textures have changed.
TEST(texture_names, a_deletion_is_seen_by_the_contexts_that_share_the_texture) {
  // The second context is made last and is the current one, so the name is generated and bound
  // there, on unit 3.
  test_context first(gl_api::core);
  test_context second({.api = gl_api::core, .share = &first.ctx});
  GLuint name;
  gl().GenTextures(1, &name);
  gl().ActiveTexture(GL_TEXTURE3);
  gl().BindTexture(GL_TEXTURE_2D, name);
  // This reference of the test's own keeps the object readable after its name has been deleted.
  const ref<gl_texture_object> texture = lookup_texture(second.ctx, name);
  // A lock and unlock lets this context notice earlier changes to the shared textures, and the
  // record of them is then cleared. What it reports after the switch must come from the deletion.
  lock_context_textures(second.ctx);
  unlock_context_textures(second.ctx);
  second.forget_changes();

  ASSERT_TRUE(make_current(&first.ctx, first.window.get(), first.window.get()));
  gl().DeleteTextures(1, &name);
  EXPECT_FALSE(gl().IsTexture(name));
  ASSERT_EQ(first.take_error(), GL_NO_ERROR);

  ASSERT_TRUE(make_current(&second.ctx, second.window.get(), second.window.get()));
  const gl_texture_unit& unit = second.ctx.texture.units[3];
  EXPECT_EQ(unit.current_tex[TEXTURE_2D_INDEX].get(), texture) << "still bound here";
  EXPECT_TRUE(texture->delete_pending);
  lock_context_textures(second.ctx);
  unlock_context_textures(second.ctx);
  EXPECT_TRUE(second.ctx.new_state & STATE_TEXTURE_OBJECT) << "the bindings are validated again";
  // The same lock and unlock without a deletion in between must find nothing new; otherwise every
  // draw would validate the bindings again.
  second.forget_changes();
  lock_context_textures(second.ctx);
  unlock_context_textures(second.ctx);
  EXPECT_FALSE(second.ctx.new_state & STATE_TEXTURE_OBJECT) << "once";
  // The core profile binds only generated names, so the refusal shows that the name was freed
  // although the object is still alive.
  gl().BindTexture(GL_TEXTURE_2D, name);
  EXPECT_EQ(second.take_error(), GL_INVALID_OPERATION) << "the name is free";
}

// Without a current context the driver's views of a texture cannot be freed, so a last release leaves the texture
// allocated and says so.
TEST(texture_names, a_texture_let_go_without_a_context_stays_allocated) {
  test_context context;
  ref<gl_texture_object> texture = new_texture_object(context.ctx, 0, GL_TEXTURE_2D);
  // A plain pointer does not count as a reference, so clearing texture below really is the last
  // release. Reading through it afterwards relies on the object staying allocated.
  gl_texture_object* const kept = texture.get();
  ASSERT_TRUE(make_current(nullptr, nullptr, nullptr));
  // The message goes to stderr, so the capture has to enclose the assignment that lets the texture
  // go.
  testing::internal::CaptureStderr();
  texture = nullptr;
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Unable to delete texture, no context"), printed.npos) << printed;
  EXPECT_EQ(kept->target, GL_TEXTURE_2D);
  // With a context current again, the object that was kept back can be released.
  ASSERT_TRUE(make_current(&context.ctx, context.window.get(), context.window.get()));
  release(context.ctx, ref(kept));
}

// The commands of the compatibility profile: residence and priority, and a unit named by its enum.
TEST(texture_names, residence_and_priority_take_only_existing_names) {
  test_context c(gl_api::compat);
  GLuint bound, reserved;
  gl().GenTextures(1, &bound);
  gl().BindTexture(GL_TEXTURE_2D, bound);
  gl().GenTextures(1, &reserved);
  const GLuint with_zero[] = {bound, 0}, only_reserved[] = {reserved};
  // Starts as GL_FALSE so that an array left alone can be told from one filled with GL_TRUE.
  GLboolean residences[2] = {GL_FALSE, GL_FALSE};
  // Builds a command to run later: the arguments are copied, while the array is captured by
  // reference so that the test can look at it afterwards.
  const auto resident = [&](GLsizei n, const GLuint* names, GLboolean result) {
    return [=, &residences] { EXPECT_EQ(gl().AreTexturesResident(n, names, residences), result) << n; };
  };
  // The last row passes 0x84bf, which is GL_TEXTURE0 - 1 and so lies just below the enum of the
  // first unit.
  expect_refusals(
      c, {
             {"a zero name", resident(2, with_zero, GL_FALSE), GL_INVALID_VALUE, "glAreTexturesResident"},
             {"a negative count", resident(-1, with_zero, GL_FALSE), GL_INVALID_VALUE, "glAreTexturesResident(n)"},
             {"a reserved name", resident(1, only_reserved, GL_TRUE), GL_NO_ERROR, nullptr},
             {"no names", resident(0, only_reserved, GL_TRUE), GL_NO_ERROR, nullptr},
             {"a negative count of priorities", [&] { gl().PrioritizeTextures(-1, with_zero, nullptr); },
              GL_INVALID_VALUE, "glPrioritizeTextures"},
             {"a unit past the last", [&] { gl().BindMultiTextureEXT(GL_TEXTURE0 - 1, GL_TEXTURE_2D, bound); },
              GL_INVALID_ENUM, "glBindMultiTextureEXT(texunit=0x84bf)"},
         });
  EXPECT_EQ(residences[0], GL_FALSE) << "every texture is resident, and the array is not written";
  EXPECT_FALSE(gl().IsTexture(reserved)) << "a reserved name is no texture until it is bound";

  // Priorities are kept within 0 to 1, so 2.0 becomes 1. NaN fails every comparison and could slip
  // through a plain clamp; it has to end as 0. The reserved name takes a priority before it is
  // ever bound.
  const GLfloat priorities[] = {std::nanf(""), 2.0f};
  const GLuint both[] = {bound, reserved};
  gl().PrioritizeTextures(2, both, priorities);
  EXPECT_EQ(lookup_texture(c.ctx, bound)->priority, 0.0f);
  EXPECT_EQ(lookup_texture(c.ctx, reserved)->priority, 1.0f);
}

// Stand-ins for incomplete textures: one black, opaque texel (or depth 0) in every face and layer of the target,
// sampled nearest, in a format of the numeric type of the sampler that reads it.
TEST(texture_state, every_fallback_is_one_complete_texel) {
  test_context c(gl_api::compat);
  struct kind_case {
    fallback_kind kind;
    const char* name;
    GLenum internal_format;
  };
  const kind_case kinds[] = {{fallback_kind::colour, " colour", GL_RGBA},
                             {fallback_kind::depth, " depth", GL_DEPTH_COMPONENT},
                             {fallback_kind::integer, " integer", GL_RGBA8I},
                             {fallback_kind::unsigned_integer, " unsigned", GL_RGBA8UI}};
  // Covers each pair of target and kind, because a fallback is looked up by both.
  for (unsigned index = 0; index < NUM_TEXTURE_TARGETS; ++index)
    for (const kind_case& kind : kinds) {
      gl_texture_object& texture = get_fallback_texture(c.ctx, gl_texture_index(index), kind.kind);
      const std::string what = std::to_string(index) + kind.name;
      EXPECT_EQ(texture.target_index, index) << what;
      EXPECT_TRUE(texture.base_complete) << what;
      EXPECT_EQ(texture.sampler.min_filter, GL_NEAREST) << what;
      EXPECT_EQ(texture.sampler.mag_filter, GL_NEAREST) << what;
      // A buffer texture has no images to inspect, so its checks end here.
      if (index == TEXTURE_BUFFER_INDEX) continue;
      // The layers of a cube map array count faces, and the smallest one has six: 1x1x6 in a
      // single image. A plain cube map has six separate images of one layer each.
      const int layers = index == TEXTURE_CUBE_ARRAY_INDEX ? int(NUM_CUBE_FACES) : 1;
      for (unsigned face = 0; face < texture_face_count(texture.target); ++face) {
        const gl_texture_image* image = texture.image(face, 0);
        ASSERT_TRUE(image) << what << ", face " << face;
        EXPECT_EQ(image->size(), (texture_size{1, 1, layers})) << what << ", face " << face;
        EXPECT_EQ(image->internal_format, kind.internal_format) << what;
      }
    }
  // Makes sure the loop above really visited six faces of the cube; with a wrong count of one it
  // would still have passed.
  EXPECT_EQ(texture_face_count(get_fallback_texture(c.ctx, TEXTURE_CUBE_INDEX, fallback_kind::colour).target),
            NUM_CUBE_FACES);
  // Compares addresses: a second request must return the same object.
  EXPECT_EQ(&get_fallback_texture(c.ctx, TEXTURE_2D_INDEX, fallback_kind::colour),
            &get_fallback_texture(c.ctx, TEXTURE_2D_INDEX, fallback_kind::colour))
      << "made once";
}

// In OpenGL ES an unsized float image filters linearly only with the extension that allows it.
TEST(texture_state, unsized_float_images_of_opengl_es_are_sampled_nearest_without_the_extension) {
  test_context c(gl_api::es2, 30);
  // Set by hand, so that the result does not depend on what the driver offers.
  c.ctx.extensions[gl_extension::OES_texture_float_linear] = false;
  GLuint name;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  const float texel[4] = {};
  // The internal format GL_RGBA has no size and the data are floats, which is the combination the
  // rule is about.
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_FLOAT, texel);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  gl_texture_object& texture = *lookup_texture(c.ctx, name);
  ASSERT_TRUE(texture.is_float);
  // A 1x1 image is its own full chain, so no row can fail for missing levels.
  // GL_NEAREST_MIPMAP_LINEAR fails although it picks the nearest texel, because it blends two
  // levels.
  const struct {
    GLenum min_filter, mag_filter;
    bool complete;
  } rows[] = {{GL_NEAREST, GL_LINEAR, false},
              {GL_NEAREST, GL_NEAREST, true},
              {GL_LINEAR, GL_NEAREST, false},
              {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, true},
              {GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, false}};
  for (const auto& [min_filter, mag_filter, complete] : rows) {
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    EXPECT_EQ(is_texture_complete(c.ctx, texture, texture.sampler), complete)
        << gl_enum_name(min_filter) << ", " << gl_enum_name(mag_filter);
  }
  // The filters of the last row are still set and were just found incomplete. Only the extension
  // changes, so it must be consulted at each check and not just when the image is specified.
  c.ctx.extensions[gl_extension::OES_texture_float_linear] = true;
  EXPECT_TRUE(is_texture_complete(c.ctx, texture, texture.sampler));
}

// Each row gives the mode and first argument expected for colour and for alpha. GL_ALPHA has no
// colour, so modulation passes the previous colour on. GL_RGB has no alpha, so replacement keeps
// the previous alpha. Intensity serves as alpha too, so blending interpolates both from the
// constant.
TEST(texture_environment, classic_modes_pass_on_what_the_base_format_lacks) {
  using enum combine_mode;
  constexpr combine_source texture = combine_source::texture, previous = combine_source::previous,
                           constant = combine_source::constant;
  const struct {
    GLenum16 env_mode, base;
    combine_mode rgb;
    combine_source first_rgb;
    combine_mode alpha;
    combine_source first_alpha;
  } cases[] = {
      {GL_MODULATE, GL_ALPHA, replace, previous, modulate, texture},
      {GL_REPLACE, GL_RGB, replace, texture, replace, previous},
      {GL_DECAL, GL_RGBA, interpolate, texture, replace, previous},
      {GL_DECAL, GL_LUMINANCE, replace, previous, replace, previous},
      {GL_BLEND, GL_INTENSITY, interpolate, constant, interpolate, constant},
      {GL_ADD, GL_LUMINANCE_ALPHA, add, texture, modulate, texture},
  };
  for (const auto& c : cases) {
    // Only the first argument is compared, since it is enough to tell whether the texture, the
    // constant or the previous result leads the operation.
    const auto [rgb, alpha] = pack_texture_environment({.env_mode = c.env_mode}, c.base);
    EXPECT_EQ(std::tuple(rgb.mode, rgb.args[0].source, alpha.mode, alpha.args[0].source),
              std::tuple(c.rgb, c.first_rgb, c.alpha, c.first_alpha))
        << gl_enum_name(c.env_mode);
  }
}

// What the unit cannot combine is reported, and packs as the defaults or with no arguments.
TEST(texture_environment, inconsistent_state_is_reported_and_packs_no_arguments) {
  using enum combine_mode;
  // Makes a unit in GL_COMBINE with the two modes given. Sources and operands keep their defaults,
  // so a row differs only in its modes.
  const auto combining = [](GLenum rgb, GLenum alpha) {
    fixed_function_texture_unit unit{.env_mode = GL_COMBINE};
    unit.combine.rgb.mode = GLenum16(rgb);
    unit.combine.alpha.mode = GLenum16(alpha);
    return unit;
  };
  // A null report means that nothing may be printed. An unknown RGB mode also leaves the valid
  // alpha mode unpacked, as replace with no arguments, whereas a bad alpha mode leaves RGB with
  // its two.
  const struct {
    const char* what;
    fixed_function_texture_unit unit;
    GLenum base;
    combine_mode rgb;
    unsigned rgb_args;
    combine_mode alpha;
    unsigned alpha_args;
    const char* report;
  } cases[] = {
      {"a base format of no colour",
       {.env_mode = GL_MODULATE},
       GL_DEPTH_COMPONENT,
       modulate,
       2,
       modulate,
       2,
       "Invalid texBaseFormat 0x1902 in calculate_derived_texenv"},
      {"an unknown environment mode",
       {.env_mode = GL_NONE},
       GL_RGBA,
       modulate,
       2,
       modulate,
       2,
       "Invalid texture env mode 0x0 in calculate_derived_texenv"},
      {"GL_REPLACE_EXT", {.env_mode = GL_REPLACE_EXT}, GL_RGBA, replace, 1, replace, 1, nullptr},
      {"the ATI subtraction", combining(GL_MODULATE_SUBTRACT_ATI, GL_MODULATE_SUBTRACT_ATI), GL_RGBA, modulate_subtract,
       3, modulate_subtract, 3, nullptr},
      {"an unknown RGB mode", combining(GL_NONE, GL_MODULATE), GL_RGBA, modulate_subtract, 0, replace, 0,
       "invalid RGB combine mode in update_texture_state"},
      {"a dot product for alpha", combining(GL_MODULATE, GL_DOT3_RGB), GL_RGBA, modulate, 2, dot3_rgb, 0,
       "invalid Alpha combine mode in update_texture_state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture starts anew for each case, so a message from one row cannot satisfy the next.
    testing::internal::CaptureStderr();
    const auto [rgb, alpha] = pack_texture_environment(c.unit, c.base);
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::tuple(rgb.mode, unsigned(rgb.num_args), alpha.mode, unsigned(alpha.num_args)),
              std::tuple(c.rgb, c.rgb_args, c.alpha, c.alpha_args));
    if (c.report)
      EXPECT_NE(reported.find(c.report), std::string::npos) << reported;
    else
      EXPECT_EQ(reported, "");
  }
}

// Of the sources whose enum lies below GL_TEXTURE0, GL_ONE packs as one and GL_TEXTURE as the
// unit's own texture, while GL_ZERO and the unsuitable GL_SRC_COLOR both pack as zero. A numbered
// unit packs as its number: GL_TEXTURE0 + 3 gives code 3.
TEST(texture_environment, sources_below_the_texture_units_are_zero_or_one) {
  const struct {
    GLenum source;
    combine_source code;
  } cases[] = {
      {GL_ZERO, combine_source::zero},         {GL_ONE, combine_source::one},
      {GL_SRC_COLOR, combine_source::zero},    {GL_TEXTURE, combine_source::texture},
      {GL_TEXTURE0 + 3, combine_source(3)},    {GL_TEXTURE8, combine_source::constant},
      {GL_CONSTANT, combine_source::constant}, {GL_PRIMARY_COLOR, combine_source::primary_color},
  };
  for (const auto& c : cases) {
    fixed_function_texture_unit unit{.env_mode = GL_COMBINE};
    unit.combine.rgb.mode = GL_REPLACE;
    unit.combine.rgb.source[0] = GLenum16(c.source);
    EXPECT_EQ(pack_texture_environment(unit, GL_RGBA).rgb.args[0].source, c.code) << gl_enum_name(c.source);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A change to one unit's texture matrix keeps the matrices of the others in use.
// Without programs each enabled unit samples its first complete texture, or nothing: no fallback stands in. What
// the generated shaders depend on is reported apart from what only the eye-space setup depends on.
TEST(texture_state, fixed_function_units_take_only_complete_textures) {
  test_context c(gl_api::compat);
  const texture_state& state = c.ctx.texture;
  constexpr uint32_t programs = STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM;
  const uint8_t texel[4] = {};
  GLuint names[2];
  gl().GenTextures(2, names);
  // Unit 0 gets a 1x1 texture with a filter that needs no mipmaps, and also an enabled cube map
  // without images. Unit 1 gets a texture that has no image at all.
  const auto [complete, incomplete] = names;
  gl().BindTexture(GL_TEXTURE_2D, complete);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().Enable(GL_TEXTURE_2D);
  gl().Enable(GL_TEXTURE_CUBE_MAP);
  gl().ActiveTexture(GL_TEXTURE1);
  gl().BindTexture(GL_TEXTURE_2D, incomplete);
  gl().Enable(GL_TEXTURE_2D);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);

  EXPECT_EQ(update_texture_state(c.ctx), programs);
  EXPECT_EQ(state.units[0].current->name, complete) << "the incomplete cube map gives way to the 2-D texture";
  EXPECT_FALSE(state.units[1].current) << "a unit without a complete texture is off";
  EXPECT_EQ(state.enabled_coord_units, 0b01);
  // A second call with nothing changed in between reports nothing, so the first one has recorded
  // what it derived.
  EXPECT_EQ(update_texture_state(c.ctx), 0u);

  gl().ActiveTexture(GL_TEXTURE0);
  // The default generation mode is GL_EYE_LINEAR, so enabling it changes the shaders and also
  // calls for eye-space coordinates.
  gl().Enable(GL_TEXTURE_GEN_S);
  EXPECT_EQ(update_texture_state(c.ctx), programs | STATE_EYE_SPACE);
  EXPECT_EQ(state.texgen_enabled, 0b01);
  // Object-linear coordinates do without eye space, so the eye-space setup changes while the
  // programs are not reported.
  gl().TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  EXPECT_EQ(update_texture_state(c.ctx), STATE_EYE_SPACE) << "only the generation mode changed";

  // Only the incomplete cube map is still enabled on unit 0. Generation is switched on there too,
  // but it no longer counts, and a highest unit of -1 means that none is in use.
  gl().Disable(GL_TEXTURE_2D);
  EXPECT_EQ(update_texture_state(c.ctx), programs | STATE_EYE_SPACE) << "an unused unit generates nothing";
  EXPECT_FALSE(state.units[0].current) << "a unit that nothing samples lets go of its texture";
  EXPECT_EQ(state.max_enabled_unit, -1);
}

// The mask should name the units in use whose matrix is not the identity. Refreshing it reports a
// change only when the mask itself changes, not when a matrix gets other values.
TEST(texture_state, the_texture_matrix_mask_keeps_the_units_whose_matrix_did_not_change) {
  test_context c(gl_api::compat);
  // Set directly, so that both units count as in use without textures being bound to them.
  c.ctx.texture.enabled_coord_units = 0b11;
  gl().MatrixMode(GL_TEXTURE);
  for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) {
    gl().ActiveTexture(unit);
    gl().Scalef(2, 2, 2);
  }
  refresh_texture_matrix_mask(c.ctx);
  EXPECT_EQ(c.ctx.texture.texmat_enabled, 0b11);
  // GL_TEXTURE1 is still active after the loop. Its matrix changes but is no more the identity
  // than before, so its bit stays.
  gl().Translatef(1, 0, 0);
  EXPECT_EQ(refresh_texture_matrix_mask(c.ctx), 0u) << "no unit's use changed";
  EXPECT_EQ(c.ctx.texture.texmat_enabled, 0b11);
  // The identity on unit 1 clears bit 1, and unit 0 keeps its scale, which gives 0b01.
  gl().LoadIdentity();
  EXPECT_NE(refresh_texture_matrix_mask(c.ctx), 0u);
  EXPECT_EQ(c.ctx.texture.texmat_enabled, 0b01);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Storage that the driver cannot give is an error, and leaves the texture mutable and without images. The
// interpreting driver has no multisample textures, so here the storage always fails.
TEST(texture_storage, multisample_storage_that_fails_leaves_the_texture_mutable) {
  test_context c(gl_api::core);
  // Each refused call posts one error message, whatever the reason.
  int error_messages = 0;
  gl().Enable(GL_DEBUG_OUTPUT);
  // The callback captures nothing, so it can be passed as a C function pointer. The counter
  // travels as the user pointer, which arrives const and is cast back to the int it points to.
  gl().DebugMessageCallback(
      [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar*, const void* count) {
        if (type == GL_DEBUG_TYPE_ERROR) ++*static_cast<int*>(const_cast<void*>(count));
      },
      &error_messages);
  for (const GLenum target : {GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_2D_MULTISAMPLE_ARRAY}) {
    SCOPED_TRACE(gl_enum_name(target));
    error_messages = 0;
    GLuint texture;
    gl().CreateTextures(target, 1, &texture);
    if (target == GL_TEXTURE_2D_MULTISAMPLE)
      gl().TextureStorage2DMultisample(texture, 1, GL_RGBA8, 4, 4, GL_TRUE);
    else
      gl().TextureStorage3DMultisample(texture, 1, GL_RGBA8, 4, 4, 2, GL_TRUE);
    // Taken before the queries, so that it is the result of the storage command alone.
    const GLenum error = c.take_error();
    // Both start at -1, a value neither query should give, so a query that writes nothing cannot
    // pass for GL_FALSE or a width of 0.
    GLint immutable = -1, width = -1;
    gl().GetTextureParameteriv(texture, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    gl().GetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &width);
    // Accepts a driver that does provide the storage; then the texture must be immutable and 4
    // wide.
    if (error == GL_NO_ERROR) {
      EXPECT_EQ(immutable, GL_TRUE);
      EXPECT_EQ(width, 4);
    } else {
      // The driver refuses the sample count, or has no memory.
      EXPECT_TRUE(error == GL_INVALID_OPERATION || error == GL_OUT_OF_MEMORY) << error;
      // One message per refusal, so the failure is not reported a second time on its way out. A
      // width of 0 shows that no image of level 0 was left behind.
      EXPECT_EQ(error_messages, 1);
      EXPECT_EQ(immutable, GL_FALSE);
      EXPECT_EQ(width, 0);
    }
  }
}

}  // namespace
}  // namespace brelind
