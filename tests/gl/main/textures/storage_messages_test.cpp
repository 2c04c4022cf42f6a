// The errors of immutable storage, with their texts: the checks of the target and the format name the command that
// was called, the later checks name the storage command of the dimension, and the attribute list its own form.

#include <gtest/gtest.h>

#include <functional>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(storage_messages, each_check_reports_under_its_name_in_order) {
  test_context c(gl_api::core);
  GLuint names[4];
  gl().CreateTextures(GL_TEXTURE_2D, 1, &names[0]);
  gl().CreateTextures(GL_TEXTURE_3D, 1, &names[1]);
  gl().CreateTextures(GL_TEXTURE_2D, 1, &names[2]);
  gl().TextureStorage2D(names[2], 1, GL_RGBA8, 4, 4);
  gl().GenTextures(1, &names[3]);
  gl().BindTexture(GL_TEXTURE_2D, names[3]);
  const GLint bad_rate[] = {GL_SURFACE_COMPRESSION_EXT, GL_SURFACE_COMPRESSION_FIXED_RATE_12BPC_EXT + 1, GL_NONE};
  const GLint no_attributes[] = {GL_NONE};
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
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
    log.clear();
    row.call();
    EXPECT_EQ(c.take_error(), row.error) << row.what << ": " << log.last();
    if (row.message) EXPECT_TRUE(log.took(row.message)) << row.what << ": " << log.last();
  }
  gl().BindTexture(GL_TEXTURE_2D, 0);
  gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glTexStorage2D(texture object 0)")) << log.last();
}

}  // namespace
}  // namespace brelind
