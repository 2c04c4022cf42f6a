// Every internal format that a context offers, specified, read back and mipmapped through the calls that an
// application makes, with the format and type that the context itself prefers for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/main/context/errors.h"
#include "gl/main/formats/internal_formats.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

constexpr GLsizei side = 4;

// The sized colour, depth and stencil formats that are not compressed; the unsized ones come back through them.
std::vector<GLenum> sized_formats(const gl_context& ctx) {
  std::vector<GLenum> formats;
  for (GLenum value = 0x1900; value < 0xa000; ++value) {
    GLint compressed = GL_FALSE;
    if (texture_base_format_enum(ctx, value) < 0 || is_unsized_format_enum(value) || is_ycbcr_format_enum(value))
      continue;
    gl().GetInternalformativ(GL_TEXTURE_2D, value, GL_TEXTURE_COMPRESSED, 1, &compressed);
    if (!compressed) formats.push_back(value);
  }
  return formats;
}

struct pixel_pair {
  GLenum format, type;
};

pixel_pair preferred_pair(GLenum internal_format) {
  GLint format = 0, type = 0;
  gl().GetInternalformativ(GL_TEXTURE_2D, internal_format, GL_TEXTURE_IMAGE_FORMAT, 1, &format);
  gl().GetInternalformativ(GL_TEXTURE_2D, internal_format, GL_TEXTURE_IMAGE_TYPE, 1, &type);
  return {GLenum(format), GLenum(type)};
}

std::vector<GLubyte> read_level(GLint level, pixel_pair pair, size_t size) {
  std::vector<GLubyte> texels(size, 0xcd);
  gl().GetTexImage(GL_TEXTURE_2D, level, pair.format, pair.type, texels.data());
  return texels;
}

TEST(format_round_trip, every_sized_format_reads_back_what_it_was_given) {
  test_context c(gl_api::compat);
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  const std::vector<GLenum> formats = sized_formats(c.ctx);
  ASSERT_GT(formats.size(), 60u);
  for (GLenum internal_format : formats) {
    SCOPED_TRACE(gl_enum_name(internal_format));
    const pixel_pair pair = preferred_pair(internal_format);
    ASSERT_NE(pair.format, GLenum(GL_NONE));
    ASSERT_NE(pair.type, GLenum(GL_NONE));

    // Generous: no pixel of the preferred pairs takes more than 16 bytes.
    const size_t size = side * side * 16;
    std::vector<GLubyte> given(size);
    for (size_t i = 0; i < size; ++i) given[i] = GLubyte(i * 37 % 101);

    GLuint texture;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    gl().TexImage2D(GL_TEXTURE_2D, 0, internal_format, side, side, 0, pair.format, pair.type, given.data());
    if (GLenum error = c.take_error()) {
      ADD_FAILURE() << gl_enum_name(error) << " " << gl_enum_name(pair.format) << " " << gl_enum_name(pair.type);
      continue;
    }
    GLint width = 0;
    gl().GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, side);

    // A second trip through what came back changes nothing, whatever the first rounded; but a float cannot carry
    // 32 bits of fixed-point depth.
    const std::vector<GLubyte> first = read_level(0, pair, size);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, pair.format, pair.type, first.data());
    if (internal_format != GL_DEPTH_COMPONENT32) EXPECT_EQ(read_level(0, pair, size), first);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);

    GLint mipmaps = GL_FALSE;
    gl().GetInternalformativ(GL_TEXTURE_2D, internal_format, GL_MIPMAP, 1, &mipmaps);
    if (mipmaps) {
      gl().GenerateMipmap(GL_TEXTURE_2D);
      EXPECT_EQ(c.take_error(), GL_NO_ERROR);
      GLint level_width = 0;
      gl().GetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &level_width);
      EXPECT_EQ(level_width, 1);
    }
    gl().DeleteTextures(1, &texture);
  }
}

}  // namespace
}  // namespace brelind
