// Every internal format that a context offers, specified, read back and mipmapped through the calls that an
// application makes, with the format and type that the context itself prefers for it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gl/formats/internal_formats.h"
#include "gl/records/context/errors.h"
#include "support/gl/test_context.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// Halving gives levels of 4, 2 and 1 texels, so level 2 is the last of a full mipmap chain.
constexpr GLsizei side = 4;

// The sized colour, depth and stencil formats that are not compressed; the unsized ones come back through them.
std::vector<GLenum> sized_formats(const gl_context& ctx) {
  std::vector<GLenum> formats;
  // Walking a range of enum values, rather than a list, lets the context decide what is tested.
  // The base format is asked of ctx but the compression query goes through gl(), so ctx must be
  // the context that those calls reach.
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

// Both answers start at zero, which is GL_NONE, so a query that writes nothing comes back as a
// pair that the caller's assertions refuse.
pixel_pair preferred_pair(GLenum internal_format) {
  GLint format = 0, type = 0;
  gl().GetInternalformativ(GL_TEXTURE_2D, internal_format, GL_TEXTURE_IMAGE_FORMAT, 1, &format);
  gl().GetInternalformativ(GL_TEXTURE_2D, internal_format, GL_TEXTURE_IMAGE_TYPE, 1, &type);
  return {GLenum(format), GLenum(type)};
}

// The size is in bytes and must hold the whole level. Bytes that the read does not reach keep the
// 0xcd filler, so two reads of the same level can be compared as whole vectors.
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
  // Without a lower bound, an empty or short list would let the loop pass while testing next to
  // nothing.
  ASSERT_GT(formats.size(), 60u);
  for (GLenum internal_format : formats) {
    SCOPED_TRACE(gl_enum_name(internal_format));
    const pixel_pair pair = preferred_pair(internal_format);
    ASSERT_NE(pair.format, GLenum(GL_NONE));
    ASSERT_NE(pair.type, GLenum(GL_NONE));

    // Generous: no pixel of the preferred pairs takes more than 16 bytes.
    const size_t size = side * side * 16;
    std::vector<GLubyte> given(size);
    // The bytes run 0, 37, 74, 10 and so on, and none exceeds 100. Their top bit is therefore
    // clear, and a float or half float made of them is never negative, infinite or NaN.
    for (size_t i = 0; i < size; ++i) given[i] = GLubyte(i * 37 % 101);

    GLuint texture;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    gl().TexImage2D(GL_TEXTURE_2D, 0, internal_format, side, side, 0, pair.format, pair.type, given.data());
    // GL_NO_ERROR is zero, so the branch is taken only for a real error. It records a failure and
    // goes on to the next format, where an assertion would end the whole test.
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
    // This writes into the image that already exists, so the second read goes through the same
    // storage as the first.
    gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, pair.format, pair.type, first.data());
    if (internal_format != GL_DEPTH_COMPONENT32) EXPECT_EQ(read_level(0, pair, size), first);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);

    GLint mipmaps = GL_FALSE;
    // Mipmaps are generated only where the context says that the format supports them.
    gl().GetInternalformativ(GL_TEXTURE_2D, internal_format, GL_MIPMAP, 1, &mipmaps);
    if (mipmaps) {
      gl().GenerateMipmap(GL_TEXTURE_2D);
      EXPECT_EQ(c.take_error(), GL_NO_ERROR);
      GLint level_width = 0;
      // Level 2 exists only if the whole chain was made: 4 texels, then 2, then 1.
      gl().GetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &level_width);
      EXPECT_EQ(level_width, 1);
    }
    gl().DeleteTextures(1, &texture);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Keeps the formats whose answer for pname is exactly the wanted one. Unlike sized_formats it lets
// compressed formats through, which one caller asks for. The answer starts at 0, so a wanted value
// of 0 would also match formats for which the query writes nothing.
std::vector<GLenum> formats_where(const gl_context& ctx, GLenum pname, GLint wanted) {
  std::vector<GLenum> formats;
  for (GLenum value = 0x1900; value < 0xa000; ++value) {
    if (texture_base_format_enum(ctx, value) < 0 || is_unsized_format_enum(value)) continue;
    GLint answer = 0;
    gl().GetInternalformativ(GL_TEXTURE_2D, value, pname, 1, &answer);
    if (answer == wanted) formats.push_back(value);
  }
  return formats;
}

// Each renderable colour format is cleared, read with the pair that the framebuffer offers, and copied to a texture.
// Luminance and intensity read back as red alone, with alpha one or their own; sRGB values come back as stored;
// a float image is held to [0, 1] only for a normalized type.
TEST(format_round_trip, readback_rebases_and_clamps_by_the_read_type) {
  test_context c(gl_api::compat);
  // Each row uploads a single texel as floats, of which the upload format uses as many as it has
  // channels. The expected values stand in the order of the read format, so the luminance and
  // alpha row has only two. Its luminance is red alone, 0.8, and not the sum of the three colours,
  // 1.4. Values left out are zero.
  const struct {
    GLenum internal_format, upload_format;
    std::array<GLfloat, 4> data;
    GLenum read_format, read_type;
    std::array<GLfloat, 4> expected;
  } rows[] = {
      {GL_LUMINANCE8, GL_LUMINANCE, {0.8f}, GL_RGBA, GL_FLOAT, {0.8f, 0, 0, 1}},
      {GL_INTENSITY8, GL_RED, {0.4f}, GL_RGBA, GL_UNSIGNED_BYTE, {0.4f, 0, 0, 1}},
      {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, {0.8f, 0.2f}, GL_RGBA, GL_FLOAT, {0.8f, 0, 0, 0.2f}},
      {GL_LUMINANCE16F_ARB, GL_LUMINANCE, {2.5f}, GL_RGBA, GL_FLOAT, {2.5f, 0, 0, 1}},
      {GL_RGB8, GL_RGB, {0.2f, 0.4f, 0.6f}, GL_RGBA, GL_UNSIGNED_BYTE, {0.2f, 0.4f, 0.6f, 1}},
      {GL_RGBA8, GL_RGBA, {0.8f, 0.4f, 0.2f, 1}, GL_LUMINANCE_ALPHA, GL_FLOAT, {0.8f, 1}},
      {GL_SRGB8_ALPHA8, GL_RGBA, {0.2f, 0.4f, 0.6f, 0.8f}, GL_RGBA, GL_FLOAT, {0.2f, 0.4f, 0.6f, 0.8f}},
      {GL_RGBA32F, GL_RGBA, {-0.5f, 0.5f, 2, 1}, GL_RGBA, GL_UNSIGNED_BYTE, {0, 0.5f, 1, 1}},
      {GL_RGBA32F, GL_RGBA, {-0.5f, 0.5f, 2, 1}, GL_RGBA, GL_FLOAT, {-0.5f, 0.5f, 2, 1}},
      {GL_RGBA32F, GL_RGBA, {-0.5f, 0.5f, 2, 1}, GL_RGBA, GL_HALF_FLOAT, {-0.5f, 0.5f, 2, 1}},
  };
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(gl_enum_name(row.internal_format)) + " as " + gl_enum_name(row.read_format) + ", " +
                 gl_enum_name(row.read_type));
    GLuint name;
    gl().GenTextures(1, &name);
    gl().BindTexture(GL_TEXTURE_2D, name);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GLint(row.internal_format), 1, 1, 0, row.upload_format, GL_FLOAT,
                    row.data.data());
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    // Only the channels that the read format returns are compared: two for luminance with alpha,
    // four for RGBA.
    const size_t count = row.read_format == GL_LUMINANCE_ALPHA ? 2 : 4;
    std::array<GLfloat, 4> read{};
    // Each read type is turned into floats so that one comparison serves all rows. As bytes, the
    // float image's -0.5 comes back as 0 and its 2 as 255, which is 1 after the division; as
    // floats or half floats both keep their values.
    if (row.read_type == GL_FLOAT) {
      gl().GetTexImage(GL_TEXTURE_2D, 0, row.read_format, GL_FLOAT, read.data());
    } else if (row.read_type == GL_HALF_FLOAT) {
      std::array<GLhalf, 4> halves{};
      gl().GetTexImage(GL_TEXTURE_2D, 0, row.read_format, GL_HALF_FLOAT, halves.data());
      for (size_t i = 0; i < count; ++i) read[i] = half_to_float(halves[i]);
    } else {
      std::array<GLubyte, 4> bytes{};
      gl().GetTexImage(GL_TEXTURE_2D, 0, row.read_format, GL_UNSIGNED_BYTE, bytes.data());
      for (size_t i = 0; i < count; ++i) read[i] = bytes[i] / 255.0f;
    }
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    // The tolerance is one step of an 8-bit channel, about 0.0039, with a little more for the
    // rounding of floats.
    for (size_t i = 0; i < count; ++i) EXPECT_NEAR(read[i], row.expected[i], 1 / 255.0 + 1e-6) << "channel " << i;
    gl().DeleteTextures(1, &name);
  }
}

TEST(format_round_trip, every_renderable_colour_format_reads_and_copies) {
  test_context c(gl_api::core);
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  // Asking for full support leaves out the formats that the context calls renderable only with
  // caveats.
  const std::vector<GLenum> formats = formats_where(c.ctx, GL_FRAMEBUFFER_RENDERABLE, GL_FULL_SUPPORT);
  ASSERT_GT(formats.size(), 30u);
  for (GLenum internal_format : formats) {
    // The texture is attached as a colour buffer and cleared as one, which a depth or stencil
    // format cannot be.
    if (is_depth_or_stencil_format_enum(internal_format)) continue;
    SCOPED_TRACE(gl_enum_name(internal_format));
    GLuint texture, framebuffer;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    // Immutable storage with one level makes the texture complete without any upload, so the clear
    // below is what gives it its contents.
    gl().TexStorage2D(GL_TEXTURE_2D, 1, internal_format, side, side);
    gl().GenFramebuffers(1, &framebuffer);
    gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

    const GLint ones[4] = {1, 1, 1, 1};
    const GLfloat halves[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The clear call has to match the kind of the buffer: unsigned, signed, or fixed and floating
    // point. Unsigned formats are picked out first, so the second test decides only among the
    // rest. The integer 1 has the same bits signed and unsigned, so one array serves both calls.
    if (is_unsigned_integer_format_enum(internal_format))
      gl().ClearBufferuiv(GL_COLOR, 0, reinterpret_cast<const GLuint*>(ones));
    else if (is_integer_format_enum(internal_format))
      gl().ClearBufferiv(GL_COLOR, 0, ones);
    else
      gl().ClearBufferfv(GL_COLOR, 0, halves);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);

    GLint format = 0, type = 0;
    // The preferred pair depends on the framebuffer bound for reading, so it is asked anew for
    // each format while that framebuffer is bound.
    gl().GetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    gl().GetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
    // 16 bytes a pixel is enough for four 32-bit channels, which makes 4 * 4 * 16 = 256 bytes.
    std::vector<GLubyte> pixels(side * side * 16, 0xcd);
    gl().ReadPixels(0, 0, side, side, format, type, pixels.data());
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << gl_enum_name(format) << " " << gl_enum_name(type);
    // A first byte that is no longer the filler shows that the read stored something.
    EXPECT_NE(pixels[0], 0xcd);

    GLuint copy;
    gl().GenTextures(1, &copy);
    gl().BindTexture(GL_TEXTURE_2D, copy);
    // The source is the framebuffer that is still bound, and the copy asks for the same internal
    // format as its texture.
    gl().CopyTexImage2D(GL_TEXTURE_2D, 0, internal_format, 0, 0, side, side, 0);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    // Both buffers start with the same filler, so the bytes beyond the image agree and the vectors
    // can be compared whole.
    std::vector<GLubyte> copied(pixels.size(), 0xcd), read(pixels.size(), 0xcd);
    // GL_TEXTURE_2D now names the copy, while ReadPixels still reads the original through the
    // framebuffer. Both use the same format and type, so equal bytes mean that the copy kept the
    // texels.
    gl().GetTexImage(GL_TEXTURE_2D, 0, format, type, copied.data());
    gl().ReadPixels(0, 0, side, side, format, type, read.data());
    EXPECT_EQ(copied, read);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);

    // The default framebuffer is bound again before the deletes, so the next format starts without
    // this attachment.
    gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl().DeleteFramebuffers(1, &framebuffer);
    const GLuint textures[2] = {texture, copy};
    gl().DeleteTextures(2, textures);
  }
}

// A block of zeros is a valid block in every compressed format, and every one decodes on the way back.
TEST(format_round_trip, every_compressed_format_is_specified_and_decoded) {
  test_context c(gl_api::compat);
  const std::vector<GLenum> formats = formats_where(c.ctx, GL_TEXTURE_COMPRESSED, GL_TRUE);
  ASSERT_GT(formats.size(), 40u);
  for (GLenum internal_format : formats) {
    SCOPED_TRACE(gl_enum_name(internal_format));
    GLint width = 0, height = 0, bytes = 0;
    // The image will be exactly one block, so these three answers give its size in texels and its
    // data in bytes; a DXT1 block, for example, is 4 by 4 texels in 8 bytes.
    gl().GetInternalformativ(GL_TEXTURE_2D, internal_format, GL_TEXTURE_COMPRESSED_BLOCK_WIDTH, 1, &width);
    gl().GetInternalformativ(GL_TEXTURE_2D, internal_format, GL_TEXTURE_COMPRESSED_BLOCK_HEIGHT, 1, &height);
    gl().GetInternalformativ(GL_TEXTURE_2D, internal_format, GL_TEXTURE_COMPRESSED_BLOCK_SIZE, 1, &bytes);
    if (width == 0) continue;  // a generic compressed format, stored as the driver likes
    const std::vector<GLubyte> block(bytes, 0);
    GLuint texture;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    // GL refuses a data size that does not fit the format and dimensions, so this call also checks
    // that the three answers agree with each other.
    gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, bytes, block.data());
    if (GLenum error = c.take_error()) {
      ADD_FAILURE() << gl_enum_name(error);
      continue;
    }
    GLint size = 0;
    gl().GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    EXPECT_EQ(size, bytes);
    // Four floats for each texel of the block, 64 for a 4 by 4 one. A block of zeros does not
    // decode to -7, so a changed first value shows that the decoder wrote its result.
    std::vector<GLfloat> texels(width * height * 4, -7.0f);
    gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_NE(texels[0], -7.0f);
    std::vector<GLubyte> back(bytes, 0xcd);
    gl().GetCompressedTexImage(GL_TEXTURE_2D, 0, back.data());
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    gl().DeleteTextures(1, &texture);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST(level_parameters, sizes_and_types_are_those_of_the_internal_format) {
  test_context c(gl_api::core);
  // The sizes are in bits. A channel that the format lacks has size 0, and a format without red or
  // without depth answers GL_NONE for that type.
  const struct {
    GLenum internal_format;
    GLint red, green, blue, alpha, depth, stencil;
    GLenum red_type, depth_type;
  } rows[] = {
      {GL_RGBA8, 8, 8, 8, 8, 0, 0, GL_UNSIGNED_NORMALIZED, GL_NONE},
      {GL_RGB10_A2, 10, 10, 10, 2, 0, 0, GL_UNSIGNED_NORMALIZED, GL_NONE},
      {GL_R11F_G11F_B10F, 11, 11, 10, 0, 0, 0, GL_FLOAT, GL_NONE},
      {GL_RG16I, 16, 16, 0, 0, 0, 0, GL_INT, GL_NONE},
      {GL_R8_SNORM, 8, 0, 0, 0, 0, 0, GL_SIGNED_NORMALIZED, GL_NONE},
      {GL_RGBA32UI, 32, 32, 32, 32, 0, 0, GL_UNSIGNED_INT, GL_NONE},
      {GL_DEPTH24_STENCIL8, 0, 0, 0, 0, 24, 8, GL_NONE, GL_UNSIGNED_NORMALIZED},
      {GL_DEPTH_COMPONENT32F, 0, 0, 0, 0, 32, 0, GL_NONE, GL_FLOAT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(gl_enum_name(row.internal_format));
    GLuint texture;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    gl().TexStorage2D(GL_TEXTURE_2D, 1, row.internal_format, 2, 2);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    const auto level = [](GLenum pname) {
      // No row expects -1, so a query that stores nothing fails the comparison.
      GLint value = -1;
      gl().GetTexLevelParameteriv(GL_TEXTURE_2D, 0, pname, &value);
      return value;
    };
    EXPECT_EQ(level(GL_TEXTURE_INTERNAL_FORMAT), GLint(row.internal_format));
    EXPECT_EQ(level(GL_TEXTURE_RED_SIZE), row.red);
    EXPECT_EQ(level(GL_TEXTURE_GREEN_SIZE), row.green);
    EXPECT_EQ(level(GL_TEXTURE_BLUE_SIZE), row.blue);
    EXPECT_EQ(level(GL_TEXTURE_ALPHA_SIZE), row.alpha);
    EXPECT_EQ(level(GL_TEXTURE_DEPTH_SIZE), row.depth);
    EXPECT_EQ(level(GL_TEXTURE_STENCIL_SIZE), row.stencil);
    EXPECT_EQ(level(GL_TEXTURE_RED_TYPE), GLint(row.red_type));
    EXPECT_EQ(level(GL_TEXTURE_DEPTH_TYPE), GLint(row.depth_type));
    EXPECT_EQ(level(GL_TEXTURE_COMPRESSED), GL_FALSE);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    gl().DeleteTextures(1, &texture);
  }
}

// A buffer texture is one row of the texels that its range holds; a level without an image is an empty RGBA one; a
// cube map named as a texture answers for its first face.
TEST(level_parameters, buffer_ranges_missing_levels_and_cube_maps_answer_as_images) {
  test_context c(gl_api::core);
  GLuint buffer, unfilled, whole, part, empty, cube, shared;
  // The Create and Named calls make and fill objects by name, without binding them. The loop below
  // also queries by name, so what is bound at that point does not matter.
  gl().CreateBuffers(1, &buffer);
  gl().NamedBufferData(buffer, 1000, nullptr, GL_STATIC_DRAW);
  // This one is never given a buffer, so its rows show the answers of a buffer texture with
  // nothing behind it.
  gl().CreateTextures(GL_TEXTURE_BUFFER, 1, &unfilled);
  gl().CreateTextures(GL_TEXTURE_BUFFER, 1, &whole);
  // An RGBA8 texel takes 4 bytes, so the whole buffer is 1000 / 4 = 250 texels wide, and the range
  // of 100 bytes below is 25.
  gl().TextureBuffer(whole, GL_RGBA8, buffer);
  gl().CreateTextures(GL_TEXTURE_BUFFER, 1, &part);
  gl().TextureBufferRange(part, GL_RGBA8, buffer, 0, 100);
  gl().CreateTextures(GL_TEXTURE_2D, 1, &empty);
  gl().CreateTextures(GL_TEXTURE_CUBE_MAP, 1, &cube);
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, cube);
  // Only the positive X face gets an image, and it is the one that a query on the cube map by name
  // reads.
  gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl().CreateTextures(GL_TEXTURE_2D, 1, &shared);
  // GL_RGB9_E5 keeps one 5-bit exponent for all three colours, which is the shared size expected
  // below.
  gl().TextureStorage2D(shared, 1, GL_RGB9_E5, 2, 2);
  GLuint generic;
  gl().GenTextures(1, &generic);
  gl().BindTexture(GL_TEXTURE_2D, generic);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  GLint generic_stored_compressed = -1;
  // Whether a generic compressed format is really compressed is up to the driver, so the test asks
  // here and picks its last expectation by the answer.
  gl().GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &generic_stored_compressed);
  // GL keeps an error until it is taken, so this one check covers all the calls above.
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);

  const GLint buffer_name = GLint(buffer);
  const struct {
    const char* what;
    GLuint texture;
    GLenum pname;
    GLint expected;
  } rows[] = {
      {"no buffer: width", unfilled, GL_TEXTURE_WIDTH, 0},
      {"no buffer: binding", unfilled, GL_TEXTURE_BUFFER_DATA_STORE_BINDING, 0},
      {"whole buffer: width", whole, GL_TEXTURE_WIDTH, 250},
      {"whole buffer: height", whole, GL_TEXTURE_HEIGHT, 1},
      {"whole buffer: depth", whole, GL_TEXTURE_DEPTH, 1},
      {"whole buffer: size", whole, GL_TEXTURE_BUFFER_SIZE, 1000},
      {"whole buffer: binding", whole, GL_TEXTURE_BUFFER_DATA_STORE_BINDING, buffer_name},
      {"whole buffer: format", whole, GL_TEXTURE_INTERNAL_FORMAT, GL_RGBA8},
      {"whole buffer: red bits", whole, GL_TEXTURE_RED_SIZE, 8},
      {"whole buffer: samples", whole, GL_TEXTURE_SAMPLES, 0},
      {"whole buffer: fixed samples", whole, GL_TEXTURE_FIXED_SAMPLE_LOCATIONS, GL_TRUE},
      {"range: width", part, GL_TEXTURE_WIDTH, 25},
      {"range: size", part, GL_TEXTURE_BUFFER_SIZE, 100},
      {"range: offset", part, GL_TEXTURE_BUFFER_OFFSET, 0},
      {"no image: width", empty, GL_TEXTURE_WIDTH, 0},
      {"no image: format", empty, GL_TEXTURE_INTERNAL_FORMAT, GL_RGBA},
      {"cube map: first face", cube, GL_TEXTURE_WIDTH, 8},
      {"shared exponent", shared, GL_TEXTURE_SHARED_SIZE, 5},
      {"no shared exponent", whole, GL_TEXTURE_SHARED_SIZE, 0},
  };
  for (const auto& row : rows) {
    // As in the test before, -1 is a value that no row expects.
    GLint value = -1;
    gl().GetTextureLevelParameteriv(row.texture, 0, row.pname, &value);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << row.what;
    EXPECT_EQ(value, row.expected) << row.what;
  }

  // A generic compressed format answers the format that it was stored in, or its base format when it was not
  // compressed.
  GLint generic_format = 0;
  gl().GetTextureLevelParameteriv(generic, 0, GL_TEXTURE_INTERNAL_FORMAT, &generic_format);
  if (generic_stored_compressed)
    EXPECT_NE(generic_format, GL_COMPRESSED_RGB);
  else
    EXPECT_EQ(generic_format, GL_RGB);
}

}  // namespace
}  // namespace brelind
