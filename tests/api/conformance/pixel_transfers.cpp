// Pixel transfers between the application, textures and the framebuffer: unpack and pack parameters, copies from
// the framebuffer, and generated mipmaps.

#include <cstdint>
#include <ostream>
#include <vector>

#include "conformance_context.h"

namespace brelind {

namespace {

// Sends known colours into textures or out of the framebuffer and compares what comes back with
// them. Uploads, copies and generated levels end in a texture that texels_of reads through a
// temporary framebuffer, while the pack test reads the framebuffer straight into an array with
// margins. texture_2d leaves its new texture bound, and the calls that fill it rely on that
// binding. Pixel store parameters are state of the context, so a test sets them back to zero after
// its transfer. The OpenGL ES 2.0 suite at the end checks copies for errors alone.
class pixel_transfers : public on_each_context {
 protected:
  // The texture's RGBA8 texels, through a framebuffer that it is attached to.
  static std::vector<rgba8> texels_of(GLuint texture, int width, int height, int level = 0) {
    // Reading goes through a framebuffer because OpenGL ES has no glGetTexImage, so the same
    // helper serves desktop and ES contexts.
    GLuint framebuffer;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
    // A row of RGBA bytes is a multiple of four long, so the default pack alignment adds no
    // padding and the vector holds exactly what glReadPixels writes. The other pack parameters
    // must be zero here.
    std::vector<rgba8> texels(size_t(width) * height);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Framebuffer 0 is bound afterwards, whatever was bound before the call.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return texels;
  }

  static GLuint texture_2d(int width, int height) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The null pointer allocates level 0 without filling it: its texels are undefined until the
    // caller writes them. The caller also has to delete the texture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return texture;
  }
};

// Red and green both carry the index, so a misplaced texel tells where it came from: numbered(5)
// is {5, 105, 0, 255}. Green would wrap from index 156; the test here stops at 11.
rgba8 numbered(int i) { return {std::uint8_t(i), std::uint8_t(100 + i), 0, 255}; }

// A 4x3 picture numbered row by row, inside a larger one that unpack parameters skip into.
TEST_P(pixel_transfers, take_the_rows_and_pixels_that_unpack_parameters_select) {
  // The source is just large enough: 7 * (2 + 3) = 35 texels. Texel (0, 0) lies at 2 * 7 + 3 = 17,
  // and the last one, (3, 2), at 4 * 7 + 3 + 3 = 34.
  constexpr int row_length = 7, skip_rows = 2, skip_pixels = 3, width = 4, height = 3;
  // The filler has blue 9 and alpha 9, which numbered() never gives, so a texel taken from outside
  // the picture cannot pass for one of it.
  std::vector<rgba8> source(row_length * (skip_rows + height), rgba8{9, 9, 9, 9});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) source[(skip_rows + y) * row_length + skip_pixels + x] = numbered(y * width + x);
  const GLuint texture = texture_2d(width, height);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, source.data());
  // A row length of 0 means the width of the transfer again. Left as they were, these values would
  // shift the source of any later upload in this context.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  const std::vector<rgba8> texels = texels_of(texture, width, height);
  for (int i = 0; i < width * height; ++i) EXPECT_EQ(texels[i], numbered(i)) << "texel " << i;
  // The casts give both sides the same unsigned type, as GL_NO_ERROR itself is a plain int
  // constant.
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteTextures(1, &texture);
}

// Rows of three RGB bytes are padded to the unpack alignment.
TEST_P(pixel_transfers, pad_rows_to_the_unpack_alignment) {
  const std::uint8_t padded[] = {10, 20, 30, 0xAA, 40, 50, 60, 0xAA};  // two rows of one pixel, aligned to 4
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The unpack alignment is left at its initial value of 4, so the second row starts at byte 4.
  // Tightly packed rows would make the second texel {0xAA, 40, 50} instead.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 1, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, padded);
  const std::vector<rgba8> texels = texels_of(texture, 1, 2);
  // GL_RGB8 stores no alpha, so it reads back as 255.
  EXPECT_EQ(texels[0], (rgba8{10, 20, 30, 255}));
  EXPECT_EQ(texels[1], (rgba8{40, 50, 60, 255}));
  glDeleteTextures(1, &texture);
}

// Reads a red 2x2 square into a 5x3 array. One skipped row and one skipped pixel put its first
// texel at 1 * 5 + 1 = 6, so the indices 6, 7, 11 and 12 turn red and the other eleven must keep
// their filler.
TEST_P(pixel_transfers, pack_rows_with_the_pack_parameters) {
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  constexpr int row_length = 5;
  std::vector<rgba8> packed(row_length * 3, rgba8{9, 9, 9, 9});
  glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 1);
  glPixelStorei(GL_PACK_SKIP_ROWS, 1);
  glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, packed.data());
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < row_length; ++x) {
      // Row 0, column 0 and the columns from 3 on lie outside the square; checking them shows that
      // the read writes nothing around it.
      const bool written = y >= 1 && x >= 1 && x < 3;
      const rgba8 expected = written ? rgba8{255, 0, 0, 255} : rgba8{9, 9, 9, 9};
      EXPECT_EQ(packed[y * row_length + x], expected) << x << ", " << y;
    }
}

TEST_P(pixel_transfers, copy_from_the_framebuffer_into_a_texture) {
  glEnable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 1, 1);
  glScissor(0, 0, 32, 32);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 1, 0, 1);
  // One green pixel in a blue field fixes the position of the copy exactly: an offset wrong by one
  // would put the green elsewhere.
  glScissor(10, 10, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  const GLuint texture = texture_2d(4, 4);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 1, 1, 9, 9, 2, 2);  // (9, 9) to (10, 10): green at the texel (2, 2)
  const std::vector<rgba8> texels = texels_of(texture, 4, 4);
  // Only texels inside the copied square are compared, since the rest of the texture was never
  // given a value.
  EXPECT_EQ(texels[2 * 4 + 2], (rgba8{0, 255, 0, 255}));
  EXPECT_EQ(texels[1 * 4 + 1], (rgba8{0, 0, 255, 255}));
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteTextures(1, &texture);
}

TEST_P(pixel_transfers, generate_each_mipmap_level_as_the_mean_of_the_one_above) {
  // Each of red, green and blue is 255 in two of the four texels, so its mean is 127.5, which
  // eight bits cannot hold; near() leaves room for either rounding. Alpha is 255 throughout.
  const rgba8 texels[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  glGenerateMipmap(GL_TEXTURE_2D);
  GLint width = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 1);
  EXPECT_TRUE(near(texels_of(texture, 1, 1, 1)[0], {128, 128, 128, 255})) << texels_of(texture, 1, 1, 1)[0];
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteTextures(1, &texture);
}

INSTANTIATE_ON_EACH_CONTEXT(pixel_transfers);

// The formats of OpenGL ES 2.0 copies, from a framebuffer of eight bits for each of red, green, blue and alpha: the
// unsized ones, and with OES_required_internalformat the sized ones, whose luminance and alpha formats keep the
// rules of OpenGL ES 2.0 in a context of a later version.
using es2_pixel_transfers = on_each_context;

TEST_P(es2_pixel_transfers, copy_into_each_format_of_the_framebuffer_channels) {
  struct copy_format {
    GLenum internal_format;
    const char* what;
    bool sized;
  };
  // A row marked as sized is tried only where the extension is present; the unsized ones are tried
  // in any case.
  const copy_format formats[] = {{GL_ALPHA, "ALPHA", false},
                                 {GL_LUMINANCE, "LUMINANCE", false},
                                 {GL_LUMINANCE_ALPHA, "LUMINANCE_ALPHA", false},
                                 {GL_RGB, "RGB", false},
                                 {GL_RGBA, "RGBA", false},
                                 {GL_ALPHA8, "ALPHA8", true},
                                 {GL_LUMINANCE8, "LUMINANCE8", true},
                                 {GL_LUMINANCE4_ALPHA4, "LUMINANCE4_ALPHA4", true},
                                 {GL_LUMINANCE8_ALPHA8, "LUMINANCE8_ALPHA8", true},
                                 {GL_RGB8, "RGB8", true},
                                 {GL_RGBA8, "RGBA8", true}};
  const bool has_sized = has_extension("GL_OES_required_internalformat");
  // Empties the error flags, so that an earlier error is not blamed on the first format.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  for (const copy_format& format : formats) {
    if (format.sized && !has_sized) continue;
    // The same texture gets its level 0 defined anew in each turn, so no format depends on the
    // storage of the one before.
    glCopyTexImage2D(GL_TEXTURE_2D, 0, format.internal_format, 0, 0, 4, 4, 0);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << format.what;
  }
  glDeleteTextures(1, &texture);
}

// The contexts are listed by hand to keep this suite to OpenGL ES 2.0, written as version 20.
INSTANTIATE_TEST_SUITE_P(contexts, es2_pixel_transfers,
                         testing::Values(context_kind{"lanepipe", gl_profile::es, 20},
                                         context_kind{"spanpipe", gl_profile::es, 20}),
                         test_name);

}  // namespace
}  // namespace brelind
