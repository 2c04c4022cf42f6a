// The errors of the commands that clear textures, generate mipmaps and take their storage from EGL images, with their
// texts.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/textures/texture_object.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Runs GL texture and sampler commands in contexts of chosen APIs and versions, then compares the
// error flag, and where debug output is watched the message text, with what is expected. Each test
// builds its own contexts, and the calls made through gl() reach the context that is current. Many
// tests are tables of one call per row, with the error read after the row so that it cannot hide
// that of the next. Some change the extension flags or limits of the context first, so that one
// machine covers drivers with and without a feature. The later tests also read stored state or
// texels back, to show what accepted and refused calls left behind.
TEST(image_messages, a_texture_that_was_never_bound_cannot_be_cleared) {
  test_context c(gl_api::core);
  message_log log;
  GLuint generated;
  // Generating only reserves the name: the texture has no target until it is first bound, which is
  // why the two clears below speak of an unbound texture.
  gl().GenTextures(1, &generated);
  const GLubyte texel[4] = {};
  gl().ClearTexImage(generated, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glClearTexImage(unbound tex)")) << log.last();
  gl().ClearTexSubImage(generated, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glClearTexSubImage(unbound tex)")) << log.last();
  // The next name was never generated, so the lookup itself fails and the text names the texture
  // argument instead of its unbound state.
  gl().ClearTexImage(generated + 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glClearTexImage(texture)")) << log.last();

  // Binding gives the name a target and TexImage2D gives it a level 0, after which the very call
  // refused above goes through. This shows that the missing target was the fault, not the format
  // or the texel.
  gl().BindTexture(GL_TEXTURE_2D, generated);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl().ClearTexImage(generated, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// An empty region is no error whatever else is wrong with it; a cube map's depth counts its faces.
TEST(image_messages, clear_regions_are_checked_only_when_not_empty) {
  test_context c(gl_api::core);
  GLuint square, cube;
  // CreateTextures makes the object with its target at once, so neither texture has to be bound
  // before it is given storage and cleared.
  gl().CreateTextures(GL_TEXTURE_2D, 1, &square);
  gl().TextureStorage2D(square, 1, GL_RGBA8, 2, 2);
  gl().CreateTextures(GL_TEXTURE_CUBE_MAP, 1, &cube);
  gl().TextureStorage2D(cube, 1, GL_RGBA8, 2, 2);
  const GLubyte texel[4] = {};
  // The first row has width 0, so its height of -1 goes unreported, while in the second the -1
  // counts because no dimension is 0. Width 3 exceeds the 2 texels of the square. On the cube, z 5
  // with depth 2 would end at 7, past the 6 faces, while z 4 with depth 2 ends exactly at 6. Depth
  // 0 makes even z 9 acceptable.
  const struct {
    GLuint texture;
    GLint z;
    GLsizei width, height, depth;
    GLenum error;
  } rows[] = {
      {square, 0, 0, -1, 1, GL_NO_ERROR},
      {square, 0, -1, 1, 1, GL_INVALID_VALUE},
      {square, 0, 3, 1, 1, GL_INVALID_OPERATION},
      {cube, 5, 1, 1, 2, GL_INVALID_OPERATION},
      {cube, 4, 1, 1, 2, GL_NO_ERROR},
      {cube, 9, 1, 1, 0, GL_NO_ERROR},
  };
  for (const auto& row : rows) {
    gl().ClearTexSubImage(row.texture, 0, 0, 0, row.z, row.width, row.height, row.depth, GL_RGBA, GL_UNSIGNED_BYTE,
                          texel);
    // The pointer difference is the index of the row, which tells failures of the loop apart.
    EXPECT_EQ(c.take_error(), row.error) << &row - rows;
  }
}

// Both need immutable storage, the by-name form also direct state access, each checked before the texture. The
// extensions that stand for these share the flag of those that are always on.
TEST(image_messages, egl_image_storage_asks_for_texture_storage_and_direct_state_access) {
  constexpr char storage_required[] = "OpenGL 4.2, OpenGL ES 3.0 or ARB_texture_storage required";
  // Compatibility 4.1 without the flag fails both support checks. Version 4.2 brings texture
  // storage but not direct state access, so only the by-target form gets as far as its image. With
  // the flag set, 4.1 passes both checks and the two forms fail on their arguments instead.
  const struct {
    gl_api api;
    unsigned version;
    bool always_on;
    // These are the texts expected of the two forms. A null by_name means that the by-name form is
    // not called for that row.
    const char *by_target, *by_name;
  } rows[] = {
      {gl_api::compat, 41, false, storage_required, "direct access not supported"},
      {gl_api::compat, 42, false, "glEGLImageTargetTexStorageEXT(image=(nil))", "direct access not supported"},
      {gl_api::compat, 41, true, "glEGLImageTargetTexStorageEXT(image=(nil))",
       "glEGLImageTargetTextureStorageEXT(texture)"},
      {gl_api::es2, 30, true, "glEGLImageTargetTexStorageEXT(image=(nil))", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    test_context c(row.api, row.version);
    // The version that the extensions would give is not what a driver without them offers.
    c.ctx.version = c.ctx.extensions.version = row.version;
    // This is set after the context is built and before the first command, so that both calls of
    // the row see the same support.
    c.ctx.extensions[gl_extension::ARB_texture_storage] = row.always_on;
    message_log log;
    // The null image is the fault that remains once the support check has passed. Every row
    // therefore ends in an error, and the text tells which check gave it.
    gl().EGLImageTargetTexStorageEXT(GL_TEXTURE_2D, nullptr, nullptr);
    EXPECT_NE(c.take_error(), GL_NO_ERROR);
    EXPECT_TRUE(log.took(row.by_target)) << log.last();
    if (!row.by_name) continue;
    // No texture is created in this context, so 7 names none. Where direct state access is
    // supported the text complains of the texture and not of the null image, which shows that the
    // name is looked up first.
    gl().EGLImageTargetTextureStorageEXT(7, nullptr, nullptr);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    EXPECT_TRUE(log.took(row.by_name)) << log.last();
  }
}

// OpenGL ES 2.0 takes a list of its own, before it looks at the numbers that stand for unsized formats.
TEST(image_messages, an_opengl_es_2_copy_refuses_what_is_not_on_its_list_by_name) {
  test_context c(gl_api::es2, 20);
  message_log log;
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // The first is a sized format and the second a bare number. Both must end in the same error,
  // with the value written as gl_enum_name gives it.
  for (const GLenum format : {GLenum(GL_RGBA16F), GLenum(3)}) {
    gl().CopyTexImage2D(GL_TEXTURE_2D, 0, format, 0, 0, 4, 4, 0);
    EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
    EXPECT_TRUE(log.took(std::string("glCopyTexImage2D(internalFormat=") + gl_enum_name(format) + ")")) << log.last();
  }
}

// OpenGL ES copies only the channels that the framebuffer has: from one without alpha, no image with alpha.
TEST(image_messages, an_opengl_es_copy_takes_only_the_channels_of_the_framebuffer) {
  const struct {
    gl_api api;
    unsigned version;
    // This is the error for the three formats with alpha in the loop below, and for the copy into
    // an existing RGBA image. Desktop GL accepts them because it reads a missing alpha as 1.
    GLenum with_alpha_error;
  } rows[] = {
      {gl_api::es1, 0, GL_INVALID_OPERATION},
      {gl_api::es2, 20, GL_INVALID_OPERATION},
      {gl_api::compat, 0, GL_NO_ERROR},
  };
  const uint8_t texels[4 * 4 * 4] = {};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.api) << " " << row.version);
    test_context c(row.api, row.version);
    // RGB565 stores red, green and blue and no alpha. That is enough for GL_RGB, and for
    // GL_LUMINANCE, which a copy takes from red.
    bind_renderbuffer_framebuffer(GL_FRAMEBUFFER, GL_RGB565);
    GLuint texture;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    // Only the first element is written out as a pair: it fixes the element type of the list, to
    // which the bare braces after it are converted. The copies all redefine level 0 of the same
    // texture, which is allowed because its storage is not immutable.
    for (const auto [format, error] : {std::pair{GL_RGB, GLenum(GL_NO_ERROR)},
                                       {GL_LUMINANCE, GL_NO_ERROR},
                                       {GL_RGBA, row.with_alpha_error},
                                       {GL_ALPHA, row.with_alpha_error},
                                       {GL_LUMINANCE_ALPHA, row.with_alpha_error}}) {
      gl().CopyTexImage2D(GL_TEXTURE_2D, 0, format, 0, 0, 4, 4, 0);
      EXPECT_EQ(c.take_error(), error) << gl_enum_name(format);
    }
    // The loop leaves level 0 in a format that depends on the API, since refused copies change
    // nothing. A fresh RGBA image gives the partial copy the same destination in every row.
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    // A partial copy has no format argument, so the channels it needs come from the image. This
    // one has alpha, and the outcome must be that of copying to GL_RGBA.
    gl().CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 4, 4);
    EXPECT_EQ(c.take_error(), row.with_alpha_error);
  }
}

// The checks of mipmap generation, in their order: target, levels, cube completeness, base image, format.
TEST(image_messages, mipmap_generation_refuses_what_it_cannot_filter) {
  test_context c(gl_api::core);
  // The size is that of the largest upload below, 4x4 texels of GL_RGBA32UI at 16 bytes each, or
  // 256 bytes. The other uploads read only the start of it.
  const GLubyte texels[4 * 4 * 16] = {};
  // Leaves a new texture bound to the target. The rows share one context, so without this a row
  // would inherit the images and level limits of the row before.
  const auto bind_new = [](GLenum target) {
    GLuint texture;
    gl().GenTextures(1, &texture);
    gl().BindTexture(target, texture);
  };
  // Defines level 0 of the first faces, counted from positive X, since the face targets are
  // consecutive values. With 5 the negative Z face stays undefined and the cube is incomplete;
  // with 6 all faces match in size and format.
  const auto cube_faces = [&](unsigned faces) {
    bind_new(GL_TEXTURE_CUBE_MAP);
    for (unsigned face = 0; face < faces; ++face)
      gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  };
  // Each row gives a label, the call, its error and its text. The text is null in the rows that
  // expect no error.
  expect_refusals(c, {
                         {"rectangle", [] { gl().GenerateMipmap(GL_TEXTURE_RECTANGLE); }, GL_INVALID_ENUM,
                          "glGenerateMipmap(target=GL_TEXTURE_RECTANGLE)"},
                         {"no levels to make",
                          [&] {
                            // The texture has no image at all, yet the call succeeds: base and
                            // maximum level are both 3, so no level lies above the base and the
                            // command ends before it looks for a base image. The row without a
                            // base image differs only in keeping the default levels.
                            bind_new(GL_TEXTURE_2D);
                            gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 3);
                            gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 3);
                            gl().GenerateMipmap(GL_TEXTURE_2D);
                          },
                          GL_NO_ERROR, nullptr},
                         {"five faces",
                          [&] {
                            cube_faces(5);
                            gl().GenerateMipmap(GL_TEXTURE_CUBE_MAP);
                          },
                          GL_INVALID_OPERATION, "glGenerateMipmap(incomplete cube map)"},
                         {"six faces",
                          [&] {
                            cube_faces(6);
                            gl().GenerateMipmap(GL_TEXTURE_CUBE_MAP);
                          },
                          GL_NO_ERROR, nullptr},
                         {"no base image",
                          [&] {
                            // With the default level range there are levels to make, so the
                            // command goes on to the base image and finds none.
                            bind_new(GL_TEXTURE_2D);
                            gl().GenerateMipmap(GL_TEXTURE_2D);
                          },
                          GL_INVALID_OPERATION, "glGenerateMipmap(zero size base image)"},
                         {"integer texels",
                          [&] {
                            bind_new(GL_TEXTURE_2D);
                            // The image is complete and of full size, which leaves only its format
                            // to refuse: integer texels cannot be filtered.
                            gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 4, 4, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                                            texels);
                            gl().GenerateMipmap(GL_TEXTURE_2D);
                          },
                          GL_INVALID_OPERATION, "glGenerateMipmap(invalid internal format GL_RGBA32UI)"},
                         // The filtered levels are encoded again, which ETC and ASTC cannot be.
                         {"blocks that can be encoded",
                          [&] {
                            bind_new(GL_TEXTURE_2D);
                            // An 8x8 image is 2x2 blocks of 4x4 texels, and at 8 bytes a block
                            // that makes the 32 bytes passed here.
                            gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RED_RGTC1, 8, 8, 0, 32, texels);
                            gl().GenerateMipmap(GL_TEXTURE_2D);
                          },
                          GL_NO_ERROR, nullptr},
                         {"blocks that cannot be encoded",
                          [&] {
                            bind_new(GL_TEXTURE_2D);
                            // Size and byte count are those of the RGTC row, so the two rows
                            // differ only in whether the format can be encoded.
                            gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 8, 8, 0, 32, texels);
                            gl().GenerateMipmap(GL_TEXTURE_2D);
                          },
                          GL_INVALID_OPERATION, "glGenerateMipmap(invalid internal format GL_COMPRESSED_RGB8_ETC2)"},
                         {"a name that is no texture", [] { gl().GenerateTextureMipmap(1234); }, GL_INVALID_OPERATION,
                          "glGenerateTextureMipmap(texture)"},
                     });
}

// GL_GENERATE_MIPMAP leaves alone the levels of an image that could not be encoded again once filtered, and makes
// those of one that can.
TEST(image_messages, automatic_mipmaps_are_made_only_where_the_levels_can_be_encoded) {
  test_context c(gl_api::compat);
  // The uploads below take 32 bytes of this, four blocks of 8 bytes for 8x8 texels.
  const GLubyte blocks[8 * 8] = {};
  for (const GLenum format : {GLenum(GL_COMPRESSED_RGB8_ETC2), GLenum(GL_COMPRESSED_RED_RGTC1)}) {
    SCOPED_TRACE(gl_enum_name(format));
    GLuint texture;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    // The parameter must be set before the upload, because it is the change of the base level that
    // sets off the generation.
    gl().TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    // The upload must succeed for both formats. A format that cannot be encoded again is passed
    // over silently, unlike with an explicit glGenerateMipmap, which raises an error for it.
    expect_refusals(c, {{"upload", [&] { gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, format, 8, 8, 0, 32, blocks); },
                         GL_NO_ERROR, nullptr}});
    GLint width = 0;
    // Level 3 is the last of an 8x8 image, by way of widths 8, 4, 2 and 1. A width of 1 shows that
    // the chain was made to its end, and 0 that the level does not exist.
    gl().GetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, format == GL_COMPRESSED_RED_RGTC1 ? 1 : 0);
  }
}

// OpenGL ES 2 refuses compressed base images by themselves, after the formats that no context generates mipmaps of;
// OpenGL ES 3 refuses them all as formats it cannot render to.
TEST(image_messages, opengl_es_refuses_mipmaps_of_compressed_images) {
  // Pairs a format with the bytes of one block. The images are 4x4, exactly one block, so this is
  // also the size that the upload has to state.
  struct compressed_image {
    GLenum format;
    GLsizei block_bytes;
  };
  for (const unsigned version : {20u, 30u})
    for (const compressed_image image :
         {compressed_image{GL_ETC1_RGB8_OES, 8}, compressed_image{GL_COMPRESSED_RGBA_ASTC_4x4_KHR, 16}}) {
      SCOPED_TRACE(testing::Message() << version << " " << gl_enum_name(image.format));
      test_context c(gl_api::es2, version);
      // Sixteen bytes hold the larger of the two blocks; the ETC1 upload reads only the first 8.
      const GLubyte block[16] = {};
      GLuint texture;
      gl().GenTextures(1, &texture);
      gl().BindTexture(GL_TEXTURE_2D, texture);
      gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, image.format, 4, 4, 0, image.block_bytes, block);
      ASSERT_EQ(c.take_error(), GL_NO_ERROR);
      // The text is kept in a named string because the row below takes a pointer into it, which
      // has to stay valid throughout the call.
      const std::string refused =
          "glGenerateMipmap(invalid internal format " + std::string(gl_enum_name(image.format)) + ")";
      // Of the four combinations only ETC1 on version 2.0 reaches the check for compressed images.
      // ASTC is already refused there by its format, and on 3.0 both are.
      expect_refusals(c, {{"compressed", [] { gl().GenerateMipmap(GL_TEXTURE_2D); }, GL_INVALID_OPERATION,
                           version == 20 && image.format == GL_ETC1_RGB8_OES ? "generate mipmaps on compressed texture"
                                                                             : refused.c_str()}});
    }
}

// Some commands of EXT_direct_state_access report under the name of a kindred command.
TEST(image_messages, some_direct_state_access_commands_report_under_kindred_names) {
  test_context c(gl_api::compat);
  message_log log;
  GLuint texture;
  gl().CreateTextures(GL_TEXTURE_2D, 1, &texture);
  // Unit 1000 is beyond the units of the context. The message gives the index counted from
  // GL_TEXTURE0, not the enum value passed.
  const GLenum far_unit = GL_TEXTURE0 + 1000;
  const GLubyte texel[4] = {};
  // The text lacks the Sub of the command that was called.
  gl().MultiTexSubImage2DEXT(far_unit, GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  EXPECT_TRUE(log.took("glMultiTexImage2DEXT(texunit=1000)")) << log.last();
  // Here the text keeps the rest of the name but drops the EXT suffix, as it does for the next
  // command.
  gl().CopyMultiTexSubImage3DEXT(far_unit, GL_TEXTURE_3D, 0, 0, 0, 0, 0, 0, 1, 1);
  EXPECT_TRUE(log.took("glCopyMultiTexSubImage3D(texunit=1000)")) << log.last();
  // The texture exists and matches the target given, but a 2D target has no third dimension to
  // copy into, so the target is what gets reported.
  gl().CopyTextureSubImage3DEXT(texture, GL_TEXTURE_2D, 0, 0, 0, 0, 0, 0, 1, 1);
  EXPECT_TRUE(log.took("glCopyTextureSubImage3D(invalid target GL_TEXTURE_2D)")) << log.last();
  // The flag is read once for all three calls, as GL keeps an error until it is asked for. The
  // texts above are what tell the calls apart.
  EXPECT_NE(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Images of OES_compressed_paletted_texture are expanded level by level; a desktop context that shares the texture
// reads them back.
// Each texture-buffer command reports the first of several faults in its own order: the commands that name a
// target check it before the buffer, those of OpenGL 4.5 look up the buffer before the texture, and the support,
// handle and format checks come last.
TEST(image_messages, texture_buffer_commands_report_in_their_own_order) {
  test_context c(gl_api::compat);
  message_log log;
  GLuint buffer, square, buffer_texture;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_TEXTURE_BUFFER, buffer);
  gl().BufferData(GL_TEXTURE_BUFFER, 256, nullptr, GL_STATIC_DRAW);
  gl().GenTextures(1, &square);
  // The bind gives this name a 2D target, which makes it a real texture of the wrong kind for the
  // by-name commands below.
  gl().BindTexture(GL_TEXTURE_2D, square);
  gl().GenTextures(1, &buffer_texture);
  gl().BindTexture(GL_TEXTURE_BUFFER, buffer_texture);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // Only one buffer has been generated in this context, so a name 100 above it belongs to no
  // buffer.
  const GLuint missing = buffer + 100;
  // GL_RGB8 is no format for buffer textures. In the rows that have another fault as well, it
  // shows that the other one is reported first.
  const GLenum bad_format = GL_RGB8;
  const std::string no_buffer = "(non-existent buffer object " + std::to_string(missing) + ")";
  // Most of what the rows prove lies in their pairs. TexBuffer with a bad target and a missing
  // buffer reports the target, while MultiTexBufferEXT with the same two faults reports the
  // buffer. A row with a single fault then shows that the check passed over before does exist.
  const struct {
    const char* what;
    std::function<void()> call;
    GLenum error;
    // A string and not a pointer, because several texts are put together with the name of the
    // missing buffer.
    std::string text;
  } rows[] = {
      {"target before buffer", [&] { gl().TexBuffer(GL_TEXTURE_2D, bad_format, missing); }, GL_INVALID_ENUM,
       "glTexBuffer(texture target is not GL_TEXTURE_BUFFER)"},
      {"buffer before format", [&] { gl().TexBuffer(GL_TEXTURE_BUFFER, bad_format, missing); }, GL_INVALID_OPERATION,
       "glTexBuffer" + no_buffer},
      {"range before format", [&] { gl().TexBufferRange(GL_TEXTURE_BUFFER, bad_format, buffer, -4, 4); },
       GL_INVALID_VALUE, "glTexBufferRange(offset=-4 < 0)"},
      {"format last", [&] { gl().TexBuffer(GL_TEXTURE_BUFFER, bad_format, buffer); }, GL_INVALID_ENUM,
       "glTexBuffer(internalFormat GL_RGB8)"},
      {"named: buffer before texture", [&] { gl().TextureBuffer(square, GL_R8, missing); }, GL_INVALID_OPERATION,
       "glTextureBuffer" + no_buffer},
      {"named: texture target", [&] { gl().TextureBuffer(square, GL_R8, buffer); }, GL_INVALID_OPERATION,
       "glTextureBuffer(texture target is not GL_TEXTURE_BUFFER)"},
      {"named: range before texture", [&] { gl().TextureBufferRange(square, GL_R8, buffer, 0, 0); }, GL_INVALID_VALUE,
       "glTextureBufferRange(size=0 <= 0)"},
      {"EXT: buffer first, under the 4.5 name", [&] { gl().TextureBufferEXT(square, GL_TEXTURE_2D, GL_R8, missing); },
       GL_INVALID_OPERATION, "glTextureBuffer" + no_buffer},
      {"EXT: target", [&] { gl().TextureBufferEXT(square, GL_TEXTURE_2D, GL_R8, buffer); }, GL_INVALID_OPERATION,
       "glTextureBufferEXT(texture target is not GL_TEXTURE_BUFFER)"},
      {"EXT range: target before range",
       [&] { gl().TextureBufferRangeEXT(square, GL_TEXTURE_2D, GL_R8, buffer, -4, 4); }, GL_INVALID_OPERATION,
       "glTextureBufferRangeEXT(texture target is not GL_TEXTURE_BUFFER)"},
      {"unit: buffer before target", [&] { gl().MultiTexBufferEXT(GL_TEXTURE0, GL_TEXTURE_2D, GL_R8, missing); },
       GL_INVALID_OPERATION, "glMultiTexBufferEXT" + no_buffer},
      {"unit: target", [&] { gl().MultiTexBufferEXT(GL_TEXTURE0, GL_TEXTURE_2D, GL_R8, buffer); }, GL_INVALID_ENUM,
       "glMultiTexBufferEXT(texture target is not GL_TEXTURE_BUFFER)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.call();
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_TRUE(log.took(row.text)) << log.last();
  }
  // The same target and buffer with a valid format and range are accepted, so the refusals above
  // came from the faults of their rows and not from the setup.
  gl().TexBufferRange(GL_TEXTURE_BUFFER, GL_R8, buffer, 0, 16);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);

  // Without buffer textures the target and the buffer are still checked first.
  c.ctx.extensions[gl_extension::ARB_texture_buffer_object] = false;
  gl().TexBuffer(GL_TEXTURE_2D, GL_R8, buffer);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  gl().TexBuffer(GL_TEXTURE_BUFFER, GL_R8, missing);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glTexBuffer" + no_buffer)) << log.last();
  // Target, buffer and format are now all valid, so the missing support is the only thing left to
  // report.
  gl().TexBuffer(GL_TEXTURE_BUFFER, GL_R8, buffer);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("(ARB_texture_buffer_object is not implemented for the compatibility profile)")) << log.last();
}

// A buffer texture takes the whole buffer, a range at the aligned offsets, or nothing; formats need their features.
TEST(image_messages, texture_buffers_attach_ranges_and_detach) {
  test_context c(gl_api::core);
  message_log log;
  // With 16, the offset 32 used below is a multiple and is accepted, while 8 is refused.
  c.ctx.consts.texture_buffer_offset_alignment = 16;
  GLuint buffer, name;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_TEXTURE_BUFFER, buffer);
  gl().BufferData(GL_TEXTURE_BUFFER, 256, nullptr, GL_STATIC_DRAW);
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_BUFFER, name);
  // The reference stays on the one object while the commands change it, so the fields read below
  // are its current state.
  const gl_texture_object& texture = *lookup_texture(c.ctx, name);

  gl().TexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, buffer);
  EXPECT_EQ(texture.buffer_object.get(), lookup_buffer_object(c.ctx, buffer));
  // Attaching a whole buffer stores a marker and not the 256 bytes that the buffer has at the
  // moment.
  EXPECT_EQ(texture.buffer_size, WHOLE_BUFFER);
  gl().TexBufferRange(GL_TEXTURE_BUFFER, GL_R32F, buffer, 32, 64);
  // The range is stored as given. It is valid because 32 is twice the alignment and 32 + 64 = 96
  // lies within the 256 bytes.
  EXPECT_EQ(std::pair(texture.buffer_offset, texture.buffer_size), std::pair(GLintptr{32}, GLsizeiptr{64}));
  EXPECT_EQ(texture.buffer_pixel_format, PIPE_FORMAT_R32_FLOAT);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << log.last();
  // Buffer 0 detaches. The offset and size must go back to 0 too, or the range of 32 and 64 would
  // outlive its buffer.
  gl().TexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, 0);
  EXPECT_EQ(texture.buffer_object, nullptr);
  EXPECT_EQ(std::pair(texture.buffer_offset, texture.buffer_size), std::pair(GLintptr{0}, GLsizeiptr{0}));

  // Both features are turned off only now, as the accepted GL_R32F above is itself a one-channel
  // format that needs ARB_texture_rg.
  c.ctx.extensions[gl_extension::ARB_texture_buffer_object_rgb32] = false;
  c.ctx.extensions[gl_extension::ARB_texture_rg] = false;
  // The two range rows have one fault each: 8 + 64 = 72 fits the buffer but 8 is no multiple of
  // 16, while 224 is 14 times 16 but 224 + 64 = 288 passes the end at 256.
  expect_refusals(c, {
                         {"misaligned", [&] { gl().TexBufferRange(GL_TEXTURE_BUFFER, GL_RGBA8, buffer, 8, 64); },
                          GL_INVALID_VALUE, "glTexBufferRange(invalid offset alignment)"},
                         {"beyond the end", [&] { gl().TexBufferRange(GL_TEXTURE_BUFFER, GL_RGBA8, buffer, 224, 64); },
                          GL_INVALID_VALUE, "glTexBufferRange(offset=224 + size=64 > buffer_size=256)"},
                         {"no rgb32", [&] { gl().TexBuffer(GL_TEXTURE_BUFFER, GL_RGB32F, buffer); }, GL_INVALID_ENUM,
                          "glTexBuffer(internalFormat GL_RGB32F)"},
                         {"no rg", [&] { gl().TexBuffer(GL_TEXTURE_BUFFER, GL_R8, buffer); }, GL_INVALID_ENUM,
                          "glTexBuffer(internalFormat GL_R8)"},
                         {"no luminance in core", [&] { gl().TexBuffer(GL_TEXTURE_BUFFER, GL_LUMINANCE8, buffer); },
                          GL_INVALID_ENUM, "glTexBuffer(internalFormat GL_LUMINANCE8)"},
                     });
  // This proves something only because the texture was detached before the refusals: a buffer
  // attached by any of them would show here.
  EXPECT_EQ(texture.buffer_object, nullptr) << "the refused calls attached nothing";

  // A driver whose views cover whole buffers gives no alignment, which takes any offset.
  c.ctx.consts.texture_buffer_offset_alignment = 0;
  // Offset 4 would be refused under the alignment of 16 set earlier.
  gl().TexBufferRange(GL_TEXTURE_BUFFER, GL_RGBA8, buffer, 4, 64);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << log.last();
  EXPECT_EQ(texture.buffer_offset, 4);
}

// OpenGL ES 1 images take the bytes and 16-bit packings of its table, and no float or depth pixels.
TEST(image_messages, an_opengl_es_1_image_takes_the_pixels_of_its_table) {
  test_context c(gl_api::es1);
  // Enough for 2x2 texels of 4 bytes, the most that an accepted row reads.
  const uint8_t texels[16] = {};
  // Two kinds of refusal are told apart. A format or type that the API does not take at all is
  // GL_INVALID_ENUM. Values that are each known but do not go together are GL_INVALID_OPERATION,
  // such as GL_RGB with the four-channel packing 4_4_4_4.
  const struct {
    GLenum internal_format, format, type, error;
  } cases[] = {
      {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_NO_ERROR},
      {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, GL_NO_ERROR},
      {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_NO_ERROR},
      {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, GL_NO_ERROR},
      {GL_RGBA, GL_RGBA, GL_FLOAT, GL_INVALID_ENUM},
      {GL_RGBA, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, GL_INVALID_ENUM},
      {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_4_4_4_4, GL_INVALID_OPERATION},
      {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_INVALID_ENUM},
      // The internal format is that of the data, or a size of it: nothing is converted.
      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NO_ERROR},
      {GL_RGBA8, GL_RGB, GL_UNSIGNED_BYTE, GL_INVALID_OPERATION},
      {GL_RGBA, GL_RGB, GL_UNSIGNED_BYTE, GL_INVALID_OPERATION},
      {GL_RGB, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, GL_INVALID_OPERATION},
      {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, GL_INVALID_OPERATION},
      {GL_ALPHA, GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_INVALID_OPERATION},
  };
  for (const auto& t : cases) {
    // No texture is bound, so the rows redefine level 0 of the default texture one after another.
    // The cast is there because the command takes its internal format as a signed integer.
    gl().TexImage2D(GL_TEXTURE_2D, 0, GLint(t.internal_format), 2, 2, 0, t.format, t.type, texels);
    EXPECT_EQ(c.take_error(), t.error) << gl_enum_name(t.internal_format) << " from " << gl_enum_name(t.format)
                                       << " with " << gl_enum_name(t.type);
  }
}

// An update converts no more than an image does: OpenGL ES 1.1 and 2.0 take the format of the image, or the base
// format of a sized one, where desktop GL converts.
TEST(image_messages, an_opengl_es_update_takes_the_format_of_its_image) {
  const uint8_t texels[4 * 4 * 4] = {};
  // The first three members define the image and the next two the update. The first row changes
  // only the type, which is allowed because the format stays GL_RGBA. GL_LUMINANCE8 takes
  // GL_LUMINANCE, its base format, but not GL_ALPHA, although both have one channel of one byte.
  const struct {
    GLenum internal_format, format, type, update_format, update_type;
    GLenum es_error;
  } cases[] = {
      {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, GL_NO_ERROR},
      {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGB, GL_UNSIGNED_BYTE, GL_INVALID_OPERATION},
      {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_INVALID_OPERATION},
      {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_NO_ERROR},
      {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_ALPHA, GL_UNSIGNED_BYTE, GL_INVALID_OPERATION},
  };
  for (const auto& [api, version] : {std::pair{gl_api::es1, 0u}, {gl_api::es2, 20u}, {gl_api::compat, 0u}}) {
    test_context c(api, version);
    for (const auto& t : cases) {
      if (api == gl_api::es2 && t.internal_format == GL_LUMINANCE8) continue;  // not an OpenGL ES 2.0 format
      SCOPED_TRACE(testing::Message() << int(api) << " " << &t - cases);
      gl().TexImage2D(GL_TEXTURE_2D, 0, GLint(t.internal_format), 4, 4, 0, t.format, t.type, texels);
      // An update of an image that was never defined would fail for another reason, so the test
      // stops here if the definition is refused.
      ASSERT_EQ(c.take_error(), GL_NO_ERROR);
      gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, t.update_format, t.update_type, texels);
      // Desktop GL converts in all of the rows, so es_error applies to the two OpenGL ES contexts
      // alone.
      EXPECT_EQ(c.take_error(), api == gl_api::compat ? GL_NO_ERROR : t.es_error);
    }
  }
}

// The upload is made in an OpenGL ES 1 context and read back in a desktop one that shares its
// textures, since OpenGL ES 1 has no glGetTexImage. Whatever is to be read must be uploaded before
// the switch of contexts.
TEST(paletted_textures, each_level_is_expanded_through_its_palette) {
  test_context desktop(gl_api::compat);
  // Sharing makes the texture name and its images visible in both contexts. This one is made last
  // and is the current one for the commands that follow.
  test_context es1({.api = gl_api::es1, .share = &desktop.ctx});
  GLint count = 0;
  gl().GetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
  // The paletted extension defines ten formats, five with 4-bit and five with 8-bit indices;
  // others may be listed besides them.
  EXPECT_GE(count, 10);
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);

  // Sixteen RGB entries, entry i = (i, 2i, 3i); a 3x2 level 0 and its 1x1 level 1 (the rounding of 1.5 rows down).
  std::vector<uint8_t> data;
  // The palette takes 16 * 3 = 48 bytes, and its largest value, 3 * 15 = 45, fits a byte.
  for (uint8_t i = 0; i < 16; ++i) data.insert(data.end(), {i, uint8_t(2 * i), uint8_t(3 * i)});
  // Two indices share a byte, the high half first, and rows follow each other without padding:
  // 0x12, 0x34 and 0x5f hold rows 1 2 3 and 4 5 15. Level 1 starts at a new byte and uses only the
  // high half of 0x70. With the palette that makes 52 bytes.
  data.insert(data.end(), {0x12, 0x34, 0x5f, 0x70});  // level 0: 1 2 3 4 5 15; level 1: 7
  const std::vector<uint8_t> level0 = {1, 2, 3, 4, 5, 15}, level1 = {7};
  // For paletted formats the level is 0 or negative and counts the further levels in the data, so
  // -1 uploads levels 0 and 1 from one palette in one call.
  gl().CompressedTexImage2D(GL_TEXTURE_2D, -1, GL_PALETTE4_RGB8_OES, 3, 2, 0, GLsizei(data.size()), data.data());
  ASSERT_EQ(es1.take_error(), GL_NO_ERROR);

  // OpenGL ES 1 has no debug output, so only the errors are watched.
  const struct {
    GLint level;
    GLsizei size;
  } refused[] = {{1, GLsizei(data.size())}, {-1, GLsizei(data.size()) - 1}, {-2, GLsizei(data.size())}};
  // A positive level is refused, as is data of 51 bytes where 52 are needed. Level -2 asks for a
  // third level, but a 3x2 image ends with its 1x1 level 1. The refused calls leave the image
  // uploaded above in place, which the read at the end relies on.
  for (const auto& row : refused) {
    gl().CompressedTexImage2D(GL_TEXTURE_2D, row.level, GL_PALETTE4_RGB8_OES, 3, 2, 0, row.size, data.data());
    EXPECT_EQ(es1.take_error(), GL_INVALID_VALUE) << row.level << ", " << row.size;
  }
  // A paletted image cannot be updated, but the level is checked first.
  gl().CompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_PALETTE4_RGB8_OES, 1, data.data());
  EXPECT_EQ(es1.take_error(), GL_INVALID_OPERATION);
  // The call has both faults, the paletted format and the negative level, and the error is that of
  // the level.
  gl().CompressedTexSubImage2D(GL_TEXTURE_2D, -1, 0, 0, 1, 1, GL_PALETTE4_RGB8_OES, 1, data.data());
  EXPECT_EQ(es1.take_error(), GL_INVALID_VALUE);

  // From here on gl() works on the desktop context.
  ASSERT_TRUE(make_current(&desktop.ctx, desktop.window.get(), desktop.window.get()));
  // Bindings belong to a context and are not shared, so the texture has to be bound here again.
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // The default alignment of 4 would pad the 9-byte rows of level 0 to 12 bytes, and the second
  // row would then run past the 18 bytes of the vector.
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  for (const auto& [level, indices] : {std::pair{0, level0}, std::pair{1, level1}}) {
    std::vector<uint8_t> texels(indices.size() * 3);
    gl().GetTexImage(GL_TEXTURE_2D, level, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    std::vector<uint8_t> expected;
    // Index 15, for example, must have become the texel (15, 30, 45).
    for (uint8_t i : indices) expected.insert(expected.end(), {i, uint8_t(2 * i), uint8_t(3 * i)});
    EXPECT_EQ(texels, expected) << "level " << level;
  }
  EXPECT_EQ(desktop.take_error(), GL_NO_ERROR);
  // Returns to the context that was current before the read. Being declared last, it is also the
  // first to be destroyed.
  ASSERT_TRUE(make_current(&es1.ctx, es1.window.get(), es1.window.get()));
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST(sampler_parameters, refusals_end_in_a_newline_and_values_keep_their_gl_form) {
  test_context c(gl_api::core);
  message_log log;
  GLuint sampler;
  gl().GenSamplers(1, &sampler);
  // The core profile has no GL_CLAMP. The message gives a refused value in decimal, here 10496,
  // while a refused parameter name is written as an enum.
  gl().SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  // The whole text is compared, and not just looked for, so that the newline at its end is part of
  // the test.
  EXPECT_EQ(log.last(), "GL_INVALID_ENUM in glSamplerParameteri(param=10496)\n");
  // A border color has four components, so the commands that set a single value refuse the
  // parameter name itself.
  gl().SamplerParameterf(sampler, GL_TEXTURE_BORDER_COLOR, 1.0f);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(log.last(), "GL_INVALID_ENUM in glSamplerParameterf(pname=GL_TEXTURE_BORDER_COLOR)\n");
  // Anisotropy starts at 1, so 0.5 is a bad value for a valid parameter, and the 1.0 set next is
  // the smallest accepted.
  gl().SamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, 0.5f);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().SamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, 1.0f);
  gl().SamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, 40.0f);
  gl().SamplerParameteri(sampler, GL_TEXTURE_CUBE_MAP_SEAMLESS, 1);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  GLfloat bias = 0;
  gl().GetSamplerParameterfv(sampler, GL_TEXTURE_LOD_BIAS, &bias);
  // The bias comes back as it was set, without being clamped to a range.
  EXPECT_EQ(bias, 40.0f);
  // Starting from -1 shows that the query wrote the value.
  GLint seamless = -1;
  gl().GetSamplerParameteriv(sampler, GL_TEXTURE_CUBE_MAP_SEAMLESS, &seamless);
  EXPECT_EQ(seamless, 1);
  const GLfloat border[4] = {0.25f, 0, 0, 1};
  gl().SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
  GLint words[4] = {};
  // An integer query scales color components so that 1.0 becomes the largest 32-bit integer,
  // 2147483647, and 0 stays 0. A plain conversion would have given 1 for the last component.
  gl().GetSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, words);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(words[3], 2147483647);
  GLfloat min_lod = 0;
  gl().GetSamplerParameterfv(sampler, GL_TEXTURE_MIN_LOD, &min_lod);
  // The minimum level was never set, so this is the initial value that GL gives it.
  EXPECT_EQ(min_lod, -1000.0f);
  gl().GetSamplerParameteriv(sampler, GL_TEXTURE_2D, &seamless);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  // The text of the query ends without a newline, unlike those of the two setters above.
  EXPECT_EQ(log.last(), "GL_INVALID_ENUM in glGetSamplerParameteriv(pname=GL_TEXTURE_2D)");
  // Name 0 stands for no sampler object, so there is nothing to set a parameter on, valid as the
  // parameter and its value are.
  gl().SamplerParameteri(0, GL_TEXTURE_WRAP_S, GL_REPEAT);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glSamplerParameteri(invalid sampler)")) << log.last();
}

}  // namespace
}  // namespace brelind
