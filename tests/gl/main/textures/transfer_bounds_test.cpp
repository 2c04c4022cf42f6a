// Transfers that would reach outside the caller's memory are refused whole, and the texture calls of the
// direct-state extension check what the core ones check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Calls GL entry points with arguments at their limits and just beyond them, and compares the
// error each call leaves and the bytes that reach the caller's memory. Memory for a checked read
// is filled with `untouched` first, so a refused call must leave the fill whole and an accepted
// one must leave it intact past the end of its data. Each test has its own context, made before
// its first GL call. Errors are taken right after the call under test, because GL holds an error
// until it is read and it would otherwise be blamed on a later call.
constexpr GLubyte untouched = 0xcd;

// Draws and reads go to a framebuffer of one colour renderbuffer, as the test window has no storage.
void bind_colour_framebuffer(GLsizei width, GLsizei height) {
  // GL_FRAMEBUFFER covers both the draw and the read binding, so a test that reads from another
  // framebuffer has to bind it after this call.
  bind_renderbuffer_framebuffer(GL_FRAMEBUFFER, GL_RGBA8, GL_COLOR_ATTACHMENT0, width, height);
}

TEST(read_pixels, a_partly_hidden_rectangle_is_measured_as_requested) {
  test_context c(gl_api::core);
  bind_colour_framebuffer(64, 48);
  // The last 4 bytes lie past the 64 that the full rectangle needs and serve as a guard.
  std::vector<GLubyte> memory(16 * 4 + 4, untouched);
  // 16 pixels are asked for, and only 8 lie in the window; a buffer of 8 is too small.
  gl().ReadnPixels(-8, 0, 16, 1, GL_RGBA, GL_UNSIGNED_BYTE, 8 * 4, memory.data());
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  // The refusal has to come before any write: not even the 8 visible pixels, which would fit, may
  // arrive.
  EXPECT_TRUE(std::ranges::all_of(memory, [](GLubyte b) { return b == untouched; }));

  // Pixels outside the framebuffer have undefined values, so only the guard byte is compared and
  // not the colours.
  gl().ReadnPixels(-8, 0, 16, 1, GL_RGBA, GL_UNSIGNED_BYTE, 16 * 4, memory.data());
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(memory[16 * 4], untouched) << "written past the rectangle";

  gl().ReadnPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, -1, memory.data());
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "a negative size is too small, not unlimited";
}

TEST(texture_readback, a_negative_size_is_too_small) {
  test_context c(gl_api::core);
  GLuint texture;
  gl().CreateTextures(GL_TEXTURE_2D, 1, &texture);
  gl().TextureStorage2D(texture, 1, GL_RGBA8, 2, 2);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  std::vector<GLubyte> memory(16, untouched);
  gl().GetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, -1, memory.data());
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  // The 2 by 2 image needs exactly 16 bytes. Taken as unsigned, -16 would become a huge size and
  // pass a plain "large enough" comparison.
  gl().GetnTexImageARB(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, -16, memory.data());
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(std::ranges::all_of(memory, [](GLubyte b) { return b == untouched; }));
}

// Fixture with a 4 by 4 texture in names[0] and a cube of 2 by 2 faces in names[1], both with
// level 0 only. They are bound to unit 3 while unit 0 is left active, so a call that names unit 3
// but works on the active unit would miss them.
struct direct_state : testing::Test {
  direct_state() {
    gl().ActiveTexture(GL_TEXTURE3);
    gl().GenTextures(2, names);
    gl().BindTexture(GL_TEXTURE_2D, names[0]);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl().BindTexture(GL_TEXTURE_CUBE_MAP, names[1]);
    // The six face enums are consecutive, from positive X to negative Z, so the loop gives every
    // face an image.
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
      gl().TexImage2D(face, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl().ActiveTexture(GL_TEXTURE0);
    // A fatal ASSERT returns from its function and cannot be used in a constructor, hence EXPECT.
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  }

  // As a member, the context exists before the constructor body makes its first GL call.
  test_context c{gl_api::compat};
  GLuint names[2];
  // Holds 4 by 4 RGBA texels, the largest transfer in these tests, and also receives the face that
  // is read back.
  GLubyte texels[4 * 4 * 4] = {};
};

TEST_F(direct_state, sub_images_through_a_unit_are_checked_like_the_core_calls) {
  // "Past the width" starts inside the image but ends at 2 + 4 = 6 of 4. Level 1 is a valid level
  // number that was never given an image, so it is an invalid operation and not an invalid value.
  const struct {
    const char* what;
    GLint level, x, y;
    GLsizei width, height;
    GLenum format;
    GLenum error;
  } rows[] = {
      {"inside", 0, 0, 0, 4, 4, GL_RGBA, GL_NO_ERROR},
      {"past the width", 0, 2, 0, 4, 1, GL_RGBA, GL_INVALID_VALUE},
      {"a negative offset", 0, -1, 0, 1, 1, GL_RGBA, GL_INVALID_VALUE},
      {"a level without an image", 1, 0, 0, 1, 1, GL_RGBA, GL_INVALID_OPERATION},
      {"a bad format", 0, 0, 0, 1, 1, GL_TEXTURE_2D, GL_INVALID_ENUM},
  };
  for (const auto& row : rows) {
    gl().MultiTexSubImage2DEXT(GL_TEXTURE3, GL_TEXTURE_2D, row.level, row.x, row.y, row.width, row.height, row.format,
                               GL_UNSIGNED_BYTE, texels);
    EXPECT_EQ(c.take_error(), row.error) << row.what;
  }
}

TEST_F(direct_state, cube_faces_are_targets_of_the_named_calls) {
  gl().TextureSubImage2DEXT(names[1], GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().GetTextureImageEXT(names[1], GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // The cube as a whole is not an image target: a two-dimensional call must name one face.
  gl().TextureSubImage2DEXT(names[1], GL_TEXTURE_CUBE_MAP, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
}

TEST_F(direct_state, copies_into_a_cube_check_the_face) {
  bind_colour_framebuffer(4, 4);
  // For a cube the z offset picks the face, 0 to 5, so 6 is the first value out of range and 5,
  // below, the last one accepted.
  gl().CopyTextureSubImage3D(names[1], 0, 0, 0, 6, 0, 0, 1, 1);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().CopyTextureSubImage3D(names[1], 0, 0, 0, 5, 0, 0, 1, 1);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(texture_parameters, every_bad_anisotropy_is_reported) {
  test_context c(gl_api::core);
  GLuint texture;
  gl().CreateTextures(GL_TEXTURE_2D, 1, &texture);
  // Repeating the call catches an error that is raised only the first few times, as can happen
  // when reporting is tied to a limited warning.
  for (int call = 0; call < 20; ++call) {
    gl().TextureParameterf(texture, GL_TEXTURE_MAX_ANISOTROPY, 0.5f);
    ASSERT_EQ(c.take_error(), GL_INVALID_VALUE) << "call " << call;
  }
  GLfloat anisotropy = 0;
  gl().GetTextureParameterfv(texture, GL_TEXTURE_MAX_ANISOTROPY, &anisotropy);
  // The least legal value is 1, so 0.5 is refused, and the texture still has its initial 1.
  EXPECT_EQ(anisotropy, 1.0f);
}

TEST(clear, a_named_framebuffer_that_does_not_exist_clears_nothing) {
  test_context c(gl_api::core);
  const GLfloat red[4] = {1, 0, 0, 1};
  // No framebuffer name was generated in this context, so 77 has no object behind it.
  gl().ClearNamedFramebufferfv(77, GL_COLOR, 0, red);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  // The failed clear must not create an object under the name as a side effect.
  EXPECT_FALSE(gl().IsFramebuffer(77));
  gl().ClearNamedFramebufferfi(77, GL_DEPTH_STENCIL, 0, 1.0f, 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_FALSE(gl().IsFramebuffer(77));
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A level smaller than a block still holds a whole block, and an edge block is copied whole.
TEST(image_copy, compressed_regions_are_compared_in_blocks_rounded_up) {
  test_context c(gl_api::core);
  GLuint textures[2];
  gl().CreateTextures(GL_TEXTURE_2D, 2, textures);
  for (GLuint texture : textures) gl().TextureStorage2D(texture, 3, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 6, 6);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // Blocks are 4 by 4 texels and the levels measure 6, 3 and 1. A region must start on a block
  // boundary and end on one or at the edge of the level: 4 + 2 = 6 reaches the edge, 4 + 4 = 8
  // passes it, and a width of 3 from 0 stops inside a block that level 0 fills.
  const struct {
    const char* what;
    GLint level, x, y;
    GLsizei width, height;
    GLenum error;
  } rows[] = {
      {"an edge block", 0, 4, 4, 2, 2, GL_NO_ERROR},
      {"the whole of a 3 by 3 level", 1, 0, 0, 3, 3, GL_NO_ERROR},
      {"the whole of a 1 by 1 level", 2, 0, 0, 1, 1, GL_NO_ERROR},
      {"past the edge", 0, 4, 4, 4, 4, GL_INVALID_VALUE},
      {"a misaligned start", 0, 2, 0, 4, 4, GL_INVALID_VALUE},
      {"part of an inner block", 0, 0, 0, 3, 4, GL_INVALID_VALUE},
  };
  for (const auto& row : rows) {
    // Both textures have the same shape and the same region is used on each side, so a bad row is
    // bad for source and destination alike.
    gl().CopyImageSubData(textures[0], GL_TEXTURE_2D, row.level, row.x, row.y, 0, textures[1], GL_TEXTURE_2D, row.level,
                          row.x, row.y, 0, row.width, row.height, 1);
    EXPECT_EQ(c.take_error(), row.error) << row.what;
  }
}

// One ASTC block of constant colour: the void-extent marker, no extent, then red, green, blue and alpha as 16 bits.
TEST(texture_readback, astc_images_read_back_decoded) {
  test_context c(gl_api::core);
  const GLubyte block[16] = {0xfc, 0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                             0xff, 0xff, 0x00, 0x00, 0x00, 0x80, 0xff, 0xff};
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // A 4 by 4 image in this format is exactly one block, so the data size is that of `block` and
  // all 16 texels must decode to one colour.
  gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_ASTC_4x4_KHR, 4, 4, 0, sizeof block, block);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  std::vector<GLubyte> texels(4 * 4 * 4, untouched);
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  for (size_t texel = 0; texel < 16; ++texel)
    EXPECT_EQ(std::vector(texels.begin() + 4 * texel, texels.begin() + 4 * texel + 4),
              (std::vector<GLubyte>{0xff, 0x00, 0x80, 0xff}))
        << "texel " << texel;
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A row_length of 0 means the width of the transfer. The alignment must be 1, 2, 4 or 8 as GL
// demands, and bytes_reached divides by it.
struct pack_layout {
  GLint row_length, skip_pixels, skip_rows, alignment;
};

// The bytes that a packed rectangle reaches, by the formula of the standard.
size_t bytes_reached(const pack_layout& layout, GLsizei width, GLsizei height, size_t pixel_bytes) {
  const size_t row = size_t(layout.row_length ? layout.row_length : width) * pixel_bytes;
  const size_t stride = (row + layout.alignment - 1) / layout.alignment * layout.alignment;
  return (layout.skip_rows + height - 1) * stride + (layout.skip_pixels + width) * pixel_bytes;
}

// Sets all four values each time, so that nothing carries over from the layout tried before.
void set_pack(const pack_layout& layout) {
  gl().PixelStorei(GL_PACK_ROW_LENGTH, layout.row_length);
  gl().PixelStorei(GL_PACK_SKIP_PIXELS, layout.skip_pixels);
  gl().PixelStorei(GL_PACK_SKIP_ROWS, layout.skip_rows);
  gl().PixelStorei(GL_PACK_ALIGNMENT, layout.alignment);
}

// With the size that the layout reaches the read succeeds and writes nothing past it; one byte less is refused.
TEST(pack_layouts, reads_stop_at_the_last_byte_that_the_layout_reaches) {
  test_context c(gl_api::core);
  bind_colour_framebuffer(16, 16);
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // The texture has the 5 by 3 size of the rectangle read from the framebuffer, so one computed
  // size serves both kinds of read.
  gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 5, 3);
  // The second layout matters for GL_RGB: 15 bytes a row become a stride of 16, yet the read ends
  // at 2 * 16 + 15 = 47, without the padding of the last row.
  const pack_layout layouts[] = {{0, 0, 0, 1}, {0, 0, 0, 8}, {7, 2, 1, 4}, {9, 3, 2, 8}, {5, 0, 4, 2}};
  const struct {
    GLenum format, type;
    size_t bytes;
  } pairs[] = {{GL_RGBA, GL_UNSIGNED_BYTE, 4},
               {GL_RGB, GL_UNSIGNED_BYTE, 3},
               {GL_RED, GL_FLOAT, 4},
               {GL_RG, GL_UNSIGNED_SHORT, 4}};
  for (const pack_layout& layout : layouts) {
    for (const auto& pair : pairs) {
      SCOPED_TRACE(testing::Message() << "row " << layout.row_length << " skip " << layout.skip_pixels << ","
                                      << layout.skip_rows << " align " << layout.alignment << " "
                                      << gl_enum_name(pair.format));
      set_pack(layout);
      const size_t reached = bytes_reached(layout, 5, 3, pair.bytes);
      // The 64 spare bytes keep a modest overrun inside the vector, where the check below can see
      // it.
      std::vector<GLubyte> memory(reached + 64, untouched);
      const auto read = [&](GLsizei size) {
        gl().ReadnPixels(1, 1, 5, 3, pair.format, pair.type, size, memory.data());
        return c.take_error();
      };
      const auto get = [&](GLsizei size) {
        gl().GetnTexImageARB(GL_TEXTURE_2D, 0, pair.format, pair.type, size, memory.data());
        return c.take_error();
      };
      // The two lambdas have different types; wrapping them in std::function lets one list hold
      // both.
      for (const auto& transfer : {std::function<GLenum(GLsizei)>(read), std::function<GLenum(GLsizei)>(get)}) {
        EXPECT_EQ(transfer(GLsizei(reached - 1)), GL_INVALID_OPERATION);
        EXPECT_TRUE(std::ranges::all_of(memory, [](GLubyte b) { return b == untouched; }));
        EXPECT_EQ(transfer(GLsizei(reached)), GL_NO_ERROR);
        // Only the bytes past the end are compared. Gaps left by skips and padding inside the
        // reached range are not looked at.
        EXPECT_TRUE(std::all_of(memory.begin() + reached, memory.end(), [](GLubyte b) { return b == untouched; }));
        // The accepted transfer has overwritten the fill, which the next refusal check relies on.
        std::ranges::fill(memory, untouched);
      }
    }
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// The layers of a 1-D array read back as the rows of one image, whatever the image height; stencil values take
// the type asked for.
TEST(texture_readback, one_dimensional_layers_are_rows_and_stencil_takes_the_type_asked_for) {
  test_context c(gl_api::core);
  const GLubyte texels[3][2][4] = {
      {{1, 2, 3, 4}, {5, 6, 7, 8}}, {{9, 10, 11, 12}, {13, 14, 15, 16}}, {{17, 18, 19, 20}, {21, 22, 23, 24}}};
  GLuint textures[2];
  gl().GenTextures(2, textures);
  gl().BindTexture(GL_TEXTURE_1D_ARRAY, textures[0]);
  gl().TexImage2D(GL_TEXTURE_1D_ARRAY, 0, GL_RGBA8, 2, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  // If layers were treated as separate images, this would put the second layer at byte 5 * 8 = 40
  // instead of 8.
  gl().PixelStorei(GL_PACK_IMAGE_HEIGHT, 5);
  // That mistaken layout of 3 images with 5 rows of 8 bytes takes 120 bytes, exactly this size, so
  // it would fail the comparison without leaving the vector.
  std::vector<GLubyte> memory(5 * sizeof texels, untouched);
  gl().GetTexImage(GL_TEXTURE_1D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, memory.data());
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + sizeof texels, &texels[0][0][0]));
  EXPECT_EQ(memory[sizeof texels], untouched);
  gl().PixelStorei(GL_PACK_IMAGE_HEIGHT, 0);

  const GLubyte stencil[2] = {3, 200};
  gl().BindTexture(GL_TEXTURE_2D, textures[1]);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_STENCIL_INDEX8, 2, 1, 0, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // The third element is a guard. Stencil values are indices, so 200 must arrive as 200 in the
  // wider type and not be scaled to its range.
  GLushort wide[3] = {0xcdcd, 0xcdcd, 0xcdcd};
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_STENCIL_INDEX, GL_UNSIGNED_SHORT, wide);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(std::vector<GLushort>(wide, wide + 3), (std::vector<GLushort>{3, 200, 0xcdcd}));
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST(image_handles, a_single_layer_lies_below_the_layer_count) {
  test_context c(gl_api::core);
  // Valid layers run from 0 to layers - 1, and a 2D texture counts as having one. The row with -1
  // covers the lower bound.
  const struct {
    GLenum target;
    GLint layers, layer;
    bool refused;
  } rows[] = {
      {GL_TEXTURE_2D, 1, 0, false},      {GL_TEXTURE_2D, 1, 1, true},        {GL_TEXTURE_2D_ARRAY, 3, 2, false},
      {GL_TEXTURE_2D_ARRAY, 3, 3, true}, {GL_TEXTURE_2D_ARRAY, 3, -1, true},
  };
  for (const auto& row : rows) {
    GLuint texture;
    gl().CreateTextures(row.target, 1, &texture);
    if (row.target == GL_TEXTURE_2D)
      gl().TextureStorage2D(texture, 1, GL_RGBA8, 4, 4);
    else
      gl().TextureStorage3D(texture, 1, GL_RGBA8, 4, 4, row.layers);
    // GL_FALSE asks for a single layer instead of the whole array, which is what makes the layer
    // argument count.
    const GLuint64 handle = gl().GetImageHandleARB(texture, 0, GL_FALSE, row.layer, GL_RGBA8);
    // The layer is checked before the driver, which may have no handles to give.
    const GLenum error = c.take_error();
    if (row.refused) {
      EXPECT_EQ(error, GL_INVALID_VALUE) << gl_enum_name(row.target) << " layer " << row.layer;
      EXPECT_EQ(handle, 0u);
    } else {
      EXPECT_TRUE(error == GL_NO_ERROR || error == GL_OUT_OF_MEMORY)
          << gl_enum_name(row.target) << " layer " << row.layer;
    }
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST(texture_buffers, ranges_whose_sum_wraps_are_refused) {
  test_context c(gl_api::core);
  GLuint buffer, texture;
  gl().CreateBuffers(1, &buffer);
  gl().NamedBufferData(buffer, 256, nullptr, GL_STATIC_DRAW);
  gl().CreateTextures(GL_TEXTURE_BUFFER, 1, &texture);
  // The largest multiple of 256 that fits is INTPTR_MAX - 255, so adding 256 overflows by one.
  // Being a multiple keeps the offset aligned, so that the refusal tests the range and not the
  // alignment.
  const GLintptr aligned_huge = INTPTR_MAX / 256 * 256;
  // A check of the sum alone would miss some of these: -256 + 256 is 0, which lies within the
  // buffer, and 256 + (INTPTR_MAX - 200) exceeds the largest value by 56 and can wrap to a
  // negative one.
  const struct {
    GLintptr offset;
    GLsizeiptr size;
    GLenum error;
  } rows[] = {
      {0, 256, GL_NO_ERROR},
      {-256, 256, GL_INVALID_VALUE},
      {aligned_huge, 256, GL_INVALID_VALUE},
      {256, INTPTR_MAX - 200, GL_INVALID_VALUE},
      {0, -1, GL_INVALID_VALUE},
  };
  for (const auto& row : rows) {
    gl().TextureBufferRange(texture, GL_R8, buffer, row.offset, row.size);
    EXPECT_EQ(c.take_error(), row.error) << row.offset << " + " << row.size;
  }
  GLint size = -1;
  gl().GetTextureLevelParameteriv(texture, 0, GL_TEXTURE_BUFFER_SIZE, &size);
  // The refused calls must leave the range attached by the first row in place.
  EXPECT_EQ(size, 256);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A blit reads the format of the image that is attached, which need not be level 0: here level 0 does not exist.
TEST(framebuffer_blit, the_source_is_the_attached_level) {
  test_context c(gl_api::core);
  const GLubyte red[2 * 2 * 3] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
  GLuint texture, framebuffers[2];
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // Rows are 6 bytes long. With the default alignment of 4 the second would be read from byte 8
  // and run to byte 14 of a 12-byte array.
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().TexImage2D(GL_TEXTURE_2D, 1, GL_RGB8, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, red);
  // A level of a mutable texture can be attached only within the range that starts at the base
  // level, and with base 0 the missing image would make the texture incomplete. Making level 1 the
  // base satisfies both.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
  gl().GenFramebuffers(2, framebuffers);
  gl().BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
  gl().FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 1);
  ASSERT_EQ(gl().CheckFramebufferStatus(GL_READ_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  bind_colour_framebuffer(4, 4);
  // The helper has just taken over the read binding as well, so the source is bound again before
  // the blit.
  gl().BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
  // Keeps the name of the framebuffer that the helper bound, to read the result from it after the
  // blit.
  GLint draw = 0;
  gl().GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  // Blue with alpha 0 differs from the source in red, blue and alpha, so an alpha of 255 can only
  // come from the blit.
  gl().ClearColor(0, 0, 1, 0);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  gl().BlitFramebuffer(0, 0, 2, 2, 0, 0, 2, 2, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().BindFramebuffer(GL_READ_FRAMEBUFFER, draw);
  GLubyte pixels[2][4] = {};
  // The two pixels straddle the edge of the blit: x = 1 lies in the copied 2 by 2 square, and x =
  // 2 still shows the clear colour.
  gl().ReadPixels(1, 1, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  EXPECT_EQ(std::vector<GLubyte>(pixels[0], pixels[0] + 4), (std::vector<GLubyte>{255, 0, 0, 255}))
      << "alpha comes from the attached image's base format";
  EXPECT_EQ(std::vector<GLubyte>(pixels[1], pixels[1] + 4), (std::vector<GLubyte>{0, 0, 255, 0})) << "outside";
}

}  // namespace
}  // namespace brelind
