/*
 * Binds textures to image units through the GL entry points, then reads the outcome straight from
 * the context's image_units array. The fixture makes immutable textures by target and format; the
 * tests bind them singly or several at once and look at the stored fields, the recorded error and
 * whether the unit is usable. Binding and usability are separate steps: a unit can hold a level or
 * format that a later validity check turns down. GL keeps an error until it is read, so the tests
 * take it before they provoke the next one. The OpenGL ES case builds its own context, since its
 * rules differ.
 */
#include <gtest/gtest.h>

#include "gl/formats/image_formats.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

struct image_units : testing::Test {
  // Leaves the new texture bound to target with a single 4 x 4 level. The layers argument counts
  // for GL_TEXTURE_2D_ARRAY and is ignored otherwise.
  GLuint texture(GLenum target, GLenum format, GLsizei layers = 1) {
    GLuint name = 0;
    gl().GenTextures(1, &name);
    gl().BindTexture(target, name);
    if (target == GL_TEXTURE_2D_ARRAY)
      gl().TexStorage3D(target, 1, format, 4, 4, layers);
    else
      gl().TexStorage2D(target, 1, format, 4, 4);
    return name;
  }
  // Refers into the live array, so it shows whatever the latest bind stored.
  const gl_image_unit& unit(unsigned index) { return ctx.image_units[index]; }

  test_context context{gl_api::core};
  // Members are initialised in the order of their declaration, so the context above exists by the
  // time this asks for the current one.
  gl_context& ctx = current_context();
};

TEST_F(image_units, the_format_table_answers_for_every_query) {
  EXPECT_EQ(image_format_code(GL_RGBA32F), PIPE_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(image_format_class(GL_R11F_G11F_B10F), GLenum(GL_IMAGE_CLASS_11_11_10));
  EXPECT_EQ(image_format_datatype(GL_RGB10_A2UI), GLenum(GL_UNSIGNED_INT_2_10_10_10_REV));
  EXPECT_EQ(image_format_code(GL_RGB8), PIPE_FORMAT_NONE);
  EXPECT_FALSE(is_image_format_supported(ctx, GL_RGB8_SNORM));
  EXPECT_TRUE(is_image_format_supported(ctx, GL_R16_SNORM));
}

TEST_F(image_units, binding_stores_what_the_target_allows) {
  const GLuint flat = texture(GL_TEXTURE_2D, GL_RGBA8);
  const GLuint array = texture(GL_TEXTURE_2D_ARRAY, GL_RGBA8, 6);
  // A 2D texture has no layers to choose from, so the layered flag and layer 5 are dropped without
  // an error.
  gl().BindImageTexture(0, flat, 0, GL_TRUE, 5, GL_READ_WRITE, GL_RGBA8);
  EXPECT_FALSE(unit(0).layered);
  EXPECT_EQ(unit(0).layer, 0);
  // The requested layer 3 is kept as given, while a layered binding starts from effective layer 0.
  gl().BindImageTexture(1, array, 0, GL_TRUE, 3, GL_WRITE_ONLY, GL_R32UI);
  EXPECT_TRUE(unit(1).layered);
  EXPECT_EQ(unit(1).layer, 3);
  EXPECT_EQ(unit(1).effective_layer, 0);
  // Level 300 does not fit in eight bits; cut to a byte it would read 44.
  gl().BindImageTexture(2, flat, 300, GL_FALSE, 70000, GL_READ_ONLY, GL_RGBA8);
  EXPECT_EQ(unit(2).level, 300) << "levels and layers keep their whole width";
  EXPECT_FALSE(is_image_unit_valid(ctx, unit(2))) << "no such level, which is found at draw time";
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  const auto error_of = [&](GLuint index, GLint level, GLint layer, GLenum access, GLenum format) {
    gl().BindImageTexture(index, flat, level, GL_FALSE, layer, access, format);
    return context.take_error();
  };
  // Units run from 0 to max_image_units - 1, so the limit itself is the first index refused.
  EXPECT_EQ(error_of(ctx.consts.max_image_units, 0, 0, GL_READ_ONLY, GL_RGBA8), GL_INVALID_VALUE);
  EXPECT_EQ(error_of(0, -1, 0, GL_READ_ONLY, GL_RGBA8), GL_INVALID_VALUE);
  EXPECT_EQ(error_of(0, 0, -1, GL_READ_ONLY, GL_RGBA8), GL_INVALID_VALUE);
  EXPECT_EQ(error_of(0, 0, 0, GL_RGBA, GL_RGBA8), GL_INVALID_VALUE);
  EXPECT_EQ(error_of(0, 0, 0, GL_READ_ONLY, GL_RGB8), GL_INVALID_VALUE);
}

TEST_F(image_units, usability_follows_the_compatibility_type) {
  const GLuint name = texture(GL_TEXTURE_2D, GL_RGBA8);
  // GL_RGBA8 and GL_R32UI both take 32 bits a texel, so they match by size.
  gl().BindImageTexture(0, name, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  EXPECT_TRUE(is_image_unit_valid(ctx, unit(0))) << "four bytes each";
  // The driver decides the rule; GL only reports it.
  lookup_texture(ctx, name)->image_format_compatibility_type = GL_IMAGE_FORMAT_COMPATIBILITY_BY_CLASS;
  // Nothing was bound again: the check reads the texture's present rule, so the same binding
  // changes its answer.
  EXPECT_FALSE(is_image_unit_valid(ctx, unit(0))) << "4 x 8 is not 1 x 32";
}

TEST_F(image_units, several_bind_at_once_and_checks_cover_the_whole_range) {
  const GLuint name = texture(GL_TEXTURE_2D, GL_RGBA8);
  // Unit 1 gets a texture first, so that the zero in the list below has something to clear.
  gl().BindImageTexture(1, name, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  const GLuint names[] = {name, 0};
  gl().BindImageTextures(0, 2, names);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(unit(0).texture.get(), lookup_texture(ctx, name));
  // The call passes no access or format: the unit takes read-write and the format of the texture's
  // level, and a zero name resets it to GL_R8.
  EXPECT_EQ(unit(0).access, GL_READ_WRITE);
  EXPECT_EQ(unit(0).format, GL_RGBA8);
  EXPECT_FALSE(unit(1).texture);
  EXPECT_EQ(unit(1).format, GL_R8);

  // In 32 bits 0xffffffff + 2 is 1, which would pass a plain comparison with the number of units.
  gl().BindImageTextures(0xffffffffu, 2, names);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION) << "first + count would wrap";
  gl().BindImageTextures(0, -1, names);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE) << "a negative count, like every negative size";
  const GLuint unknown[] = {999, name};
  gl().BindImageTextures(2, 2, unknown);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(unit(3).texture.get(), lookup_texture(ctx, name)) << "one bad entry leaves the others";

  GLuint doomed = name;
  gl().DeleteTextures(1, &doomed);
  EXPECT_FALSE(unit(0).texture) << "a deleted texture leaves its units";
}

TEST_F(image_units, a_texture_without_a_usable_level_zero_binds_nowhere) {
  GLuint empty = 0;
  gl().GenTextures(1, &empty);
  gl().BindTexture(GL_TEXTURE_2D, empty);
  const GLuint good = texture(GL_TEXTURE_2D, GL_RGBA8), rgb = texture(GL_TEXTURE_2D, GL_RGB8);
  const GLuint names[] = {empty, rgb, good};
  gl().BindImageTextures(0, 3, names);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_FALSE(unit(0).texture) << "no level 0";
  EXPECT_FALSE(unit(1).texture) << "a format that image units do not take";
  EXPECT_EQ(unit(2).texture.get(), lookup_texture(ctx, good));
}

TEST(image_units_es, only_immutable_textures_bind) {
  test_context context{gl_api::es2, 31};
  gl_context& ctx = context.ctx;
  EXPECT_EQ(ctx.image_units[0].format, GL_R32UI) << "the default format of OpenGL ES";
  GLuint names[2] = {};
  gl().GenTextures(2, names);
  gl().BindTexture(GL_TEXTURE_2D, names[0]);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl().BindImageTexture(0, names[0], 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_FALSE(ctx.image_units[0].texture);
  gl().BindTexture(GL_TEXTURE_2D, names[1]);
  // Size and format equal those of the refused texture; just the immutable storage differs.
  gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
  gl().BindImageTexture(0, names[1], 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(ctx.image_units[0].texture.get(), lookup_texture(ctx, names[1]));
}

}  // namespace
}  // namespace brelind
