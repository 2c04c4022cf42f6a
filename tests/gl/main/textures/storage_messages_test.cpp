// The errors of immutable storage, with their texts: the checks of the target and the format name the command that
// was called, the later checks name the storage command of the dimension, and the attribute list its own form.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_storage.h"
#include "gl/records/textures/texture_object.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Storage commands are called with one or two faults each, and the error and text they give show
// which check came first and which command name it reports. The tables run in order on shared
// textures, so a row that succeeds changes what later rows would meet. Further tests look at the
// images that storage made and call the target check directly.
TEST(storage_messages, each_check_reports_under_its_name_in_order) {
  test_context c(gl_api::core);
  GLuint names[4];
  gl().CreateTextures(GL_TEXTURE_2D, 1, &names[0]);
  gl().CreateTextures(GL_TEXTURE_3D, 1, &names[1]);
  gl().CreateTextures(GL_TEXTURE_2D, 1, &names[2]);
  gl().TextureStorage2D(names[2], 1, GL_RGBA8, 4, 4);
  gl().GenTextures(1, &names[3]);
  gl().BindTexture(GL_TEXTURE_2D, names[3]);
  // An attribute list is pairs of name and value ended by GL_NONE. This value is one past the
  // highest fixed rate, the nearest one that must be refused.
  const GLint bad_rate[] = {GL_SURFACE_COMPRESSION_EXT, GL_SURFACE_COMPRESSION_FIXED_RATE_12BPC_EXT + 1, GL_NONE};
  const GLint no_attributes[] = {GL_NONE};
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // A width of 0 is reported even with 0 levels, so sizes are checked before levels. A side of 8
  // allows 4 levels (8, 4, 2, 1), so 5 is too many. The name 12345 was never made, yet the format
  // is what gets reported. The last row gives the bound texture its storage, so a row added after
  // it would find that texture immutable.
  const struct {
    const char* what;
    std::function<void()> call;
    GLenum error;
    const char* message;
  } rows[] = {
      {"no levels", [] { gl().TexStorage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4); }, GL_INVALID_VALUE,
       "glTexStorage2D(levels < 1)"},
      {"no levels and no width", [] { gl().TexStorage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 4); }, GL_INVALID_VALUE,
       "glTexStorage2D(width, height or depth < 1)"},
      {"too many levels", [] { gl().TexStorage2D(GL_TEXTURE_2D, 5, GL_RGBA8, 8, 8); }, GL_INVALID_OPERATION,
       "glTexStorage2D(too many levels for max texture dimension)"},
      {"bound 3-D target", [] { gl().TexStorage2D(GL_TEXTURE_3D, 1, GL_RGBA8, 4, 4); }, GL_INVALID_ENUM,
       "glTexStorage2D(illegal target=GL_TEXTURE_3D)"},
      {"named 3-D texture", [&] { gl().TextureStorage2D(names[1], 1, GL_RGBA8, 4, 4); }, GL_INVALID_OPERATION,
       "glTextureStorage2D(illegal target=GL_TEXTURE_3D)"},
      {"unsized format before the name", [] { gl().TextureStorage2D(12345, 1, GL_RGBA, 4, 4); }, GL_INVALID_ENUM,
       "glTextureStorage2D(internalformat = GL_RGBA)"},
      {"named, no levels", [&] { gl().TextureStorage2D(names[0], 0, GL_RGBA8, 4, 4); }, GL_INVALID_VALUE,
       "glTexStorage2D(levels < 1)"},
      {"named, twice", [&] { gl().TextureStorage2D(names[2], 1, GL_RGBA8, 4, 4); }, GL_INVALID_OPERATION,
       "glTexStorage2D(immutable)"},
      {"attribute out of range", [&] { gl().TexStorageAttribs2DEXT(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4, bad_rate); },
       GL_INVALID_VALUE, "glTexStorageAttribs2D(invalid attrib value)"},
      {"no attributes", [&] { gl().TexStorageAttribs2DEXT(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4, no_attributes); },
       GL_NO_ERROR, nullptr},
  };
  message_log log;
  for (const auto& row : rows) {
    // Without this, the text of an earlier row could satisfy a later one that logged nothing.
    log.clear();
    row.call();
    EXPECT_EQ(c.take_error(), row.error) << row.what << ": " << log.last();
    if (row.message) EXPECT_TRUE(log.took(row.message)) << row.what << ": " << log.last();
  }
  // Binding 0 selects the default texture, which cannot be given immutable storage.
  gl().BindTexture(GL_TEXTURE_2D, 0);
  gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glTexStorage2D(texture object 0)")) << log.last();
}

// The form that names a texture and its target makes the texture for the target, checks the format, and then refuses
// a target without storage of its dimension as a wrong use of that texture.
TEST(storage_messages, the_form_with_a_name_and_a_target_checks_the_format_first) {
  test_context c(gl_api::compat);
  GLuint name;
  gl().GenTextures(1, &name);
  message_log log;
  // Both the format and the target are wrong here, and the format is reported. The next call mends
  // the format alone, which brings the target's error out.
  gl().TextureStorage2DEXT(name, GL_TEXTURE_3D, 1, GL_RGBA, 4, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glTextureStorage2DEXT(internalformat = GL_RGBA)")) << log.last();
  gl().TextureStorage2DEXT(name, GL_TEXTURE_3D, 1, GL_RGBA8, 4, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glTextureStorage2DEXT(illegal target=GL_TEXTURE_3D)")) << log.last();
  // The same name works once the dimension fits, so the two refusals left the texture as a 3-D one
  // without storage.
  gl().TextureStorage3DEXT(name, GL_TEXTURE_3D, 1, GL_RGBA8, 4, 4, 4);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The later checks in their order, what a proxy answers without an error, and what storage makes.
TEST(storage_messages, later_checks_and_the_images_made) {
  test_context c(gl_api::core);
  const GLenum targets[] = {GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_1D_ARRAY, GL_TEXTURE_2D};
  GLuint names[std::size(targets)];
  gl().GenTextures(std::size(names), names);
  for (size_t i = 0; i < std::size(targets); ++i) gl().BindTexture(targets[i], names[i]);
  // The names are unpacked by position, so this list must keep the order of targets above.
  const auto [volume, cube, layers, rated] = names;
  // The same attribute is given twice with different rates. The rate read back below must be the
  // second, the default one.
  const GLint last_rate_counts[] = {GL_SURFACE_COMPRESSION_EXT, GL_SURFACE_COMPRESSION_FIXED_RATE_2BPC_EXT,
                                    GL_SURFACE_COMPRESSION_EXT, GL_SURFACE_COMPRESSION_FIXED_RATE_DEFAULT_EXT, GL_NONE};
  const GLsizei too_wide = c.ctx.consts.max_texture_size * 2;
  // The row that is too wide must stand before the one with rates, which gives the bound 2-D
  // texture its storage; after that the texture would be immutable. A proxy answers the same
  // excessive width without an error, by having its image cleared.
  expect_refusals(
      c, {
             {"more levels than any texture has", [] { gl().TexStorage3D(GL_TEXTURE_3D, 20, GL_RGBA8, 1, 1, 1); },
              GL_INVALID_OPERATION, "glTexStorage3D(levels too large)"},
             {"a compressed format that has no volumes",
              [] { gl().TexStorage3D(GL_TEXTURE_3D, 1, GL_COMPRESSED_RED_RGTC1, 4, 4, 4); }, GL_INVALID_OPERATION,
              "glTexStorage3D(internalformat = GL_COMPRESSED_RED_RGTC1)"},
             {"depth in a volume", [] { gl().TexStorage3D(GL_TEXTURE_3D, 1, GL_DEPTH_COMPONENT24, 4, 4, 4); },
              GL_INVALID_OPERATION, "glTexStorage3D(bad target for texture)"},
             {"wider than the limit", [=] { gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, too_wide, 1); },
              GL_INVALID_VALUE, "glTexStorage2D(invalid width, height or depth)"},
             {"a proxy wider than the limit", [=] { gl().TexStorage2D(GL_PROXY_TEXTURE_2D, 1, GL_RGBA8, too_wide, 1); },
              GL_NO_ERROR, nullptr},
             {"the last rate counts",
              [&] { gl().TexStorageAttribs2DEXT(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4, last_rate_counts); }, GL_NO_ERROR,
              nullptr},
             {"a cube", [] { gl().TexStorage2D(GL_TEXTURE_CUBE_MAP, 2, GL_RGBA8, 4, 4); }, GL_NO_ERROR, nullptr},
             {"layers", [] { gl().TexStorage2D(GL_TEXTURE_1D_ARRAY, 3, GL_RGBA8, 4, 4); }, GL_NO_ERROR, nullptr},
         });
  GLint width = -1;
  gl().GetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 0) << "the proxy has been cleared";
  // Level 1 of an 8 x 4 image is 4 wide, so the query shows that the proxy recorded the levels
  // below the base as well.
  gl().TexStorage2D(GL_PROXY_TEXTURE_2D, 2, GL_RGBA8, 8, 4);
  gl().GetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 4) << "the proxy holds the chain";
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);

  EXPECT_EQ(lookup_texture(c.ctx, rated)->compression_rate, GL_SURFACE_COMPRESSION_FIXED_RATE_DEFAULT_EXT);
  const gl_texture_object& faces = *lookup_texture(c.ctx, cube);
  // Two levels from a side of 4 give 4 and 2, and each face must have its own second level.
  for (unsigned face = 0; face < NUM_CUBE_FACES; ++face) {
    ASSERT_TRUE(faces.image(face, 1)) << face;
    EXPECT_EQ(faces.image(face, 1)->size(), (texture_size{2, 2, 1})) << face;
  }
  const gl_texture_object& array = *lookup_texture(c.ctx, layers);
  // In a 1-D array the height counts layers, so over three levels the width goes 4, 2, 1 while the
  // height stays 4.
  EXPECT_EQ(array.image(0, 2)->size(), (texture_size{1, 4, 1})) << "the layers are kept down the chain";
}

// A dimension count that no storage command has is a caller's mistake: said as one, and refused.
TEST(storage_messages, a_dimension_count_outside_one_to_three_is_an_implementation_problem) {
  test_context c(gl_api::core);
  for (const unsigned dims : {0u, 4u}) {
    // The problem is reported on the standard error stream and not as a GL error, so the stream is
    // captured around the call, and the last line of the test finds no error in the context.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(_vorl_is_legal_tex_storage_target(current_context(), dims, GL_TEXTURE_2D)) << dims;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid dims=" + std::to_string(dims) +
                                                          " in _vorl_is_legal_tex_storage_target()"),
              std::string::npos)
        << dims;
  }
  EXPECT_TRUE(_vorl_is_legal_tex_storage_target(current_context(), 2, GL_TEXTURE_2D));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
