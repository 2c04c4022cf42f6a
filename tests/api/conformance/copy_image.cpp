// glCopyImageSubData between every pair of formats of one texel size: the copy moves each texel's bits unchanged,
// whatever the two formats make of them, in every kind of image.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "conformance_context.h"

namespace brelind {
namespace {

// A format as the application uploads and reads it texel for texel, without conversion.
struct raw_format {
  // Names the format in messages and is the key that format_named looks up.
  const char* what;
  GLenum internal_format, format, type;
  // Read only by the renderbuffer tests, which walk the 4-byte class; the formats of the other
  // classes leave it false.
  bool renderable = false;  // a colour attachment of an OpenGL ES 3.2 framebuffer as well
};

// Formats whose texels have the same number of bytes, and which can therefore be copied to one
// another. The buffer sizes in this file derive from `texel_bytes`, so a format put in the wrong
// class would be uploaded and read with the wrong length.
struct size_class {
  unsigned texel_bytes;
  std::vector<raw_format> formats;
};

// The format and type of each entry describe exactly one texel of the class: RGBA16F is four
// halves of 2 bytes, 8 in all, and RGB10_A2 is one packed word of 4. Each internal format appears
// once, as texel_bytes finds the class by it.
const size_class size_classes[] = {
    {1,
     {{"R8", GL_R8, GL_RED, GL_UNSIGNED_BYTE},
      {"R8_SNORM", GL_R8_SNORM, GL_RED, GL_BYTE},
      {"R8UI", GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE},
      {"R8I", GL_R8I, GL_RED_INTEGER, GL_BYTE}}},
    {2,
     {{"R16", GL_R16, GL_RED, GL_UNSIGNED_SHORT},
      {"R16_SNORM", GL_R16_SNORM, GL_RED, GL_SHORT},
      {"R16UI", GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},
      {"R16I", GL_R16I, GL_RED_INTEGER, GL_SHORT},
      {"R16F", GL_R16F, GL_RED, GL_HALF_FLOAT},
      {"RG8", GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
      {"RG8_SNORM", GL_RG8_SNORM, GL_RG, GL_BYTE},
      {"RG8UI", GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE},
      {"RG8I", GL_RG8I, GL_RG_INTEGER, GL_BYTE}}},
    {3,
     {{"RGB8", GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
      {"RGB8_SNORM", GL_RGB8_SNORM, GL_RGB, GL_BYTE},
      {"RGB8UI", GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE},
      {"RGB8I", GL_RGB8I, GL_RGB_INTEGER, GL_BYTE},
      {"SRGB8", GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE}}},
    {4,
     {{"RGBA8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true},
      {"RGBA8_SNORM", GL_RGBA8_SNORM, GL_RGBA, GL_BYTE},
      {"RGBA8UI", GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, true},
      {"RGBA8I", GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, true},
      {"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, true},
      {"RGB10_A2", GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, true},
      {"RGB10_A2UI", GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, true},
      {"R11F_G11F_B10F", GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, true},
      {"RGB9_E5", GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV},
      {"R32F", GL_R32F, GL_RED, GL_FLOAT, true},
      {"R32UI", GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, true},
      {"R32I", GL_R32I, GL_RED_INTEGER, GL_INT, true},
      {"RG16", GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
      {"RG16_SNORM", GL_RG16_SNORM, GL_RG, GL_SHORT},
      {"RG16UI", GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, true},
      {"RG16I", GL_RG16I, GL_RG_INTEGER, GL_SHORT, true},
      {"RG16F", GL_RG16F, GL_RG, GL_HALF_FLOAT, true}}},
    {6,
     {{"RGB16", GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},
      {"RGB16_SNORM", GL_RGB16_SNORM, GL_RGB, GL_SHORT},
      {"RGB16UI", GL_RGB16UI, GL_RGB_INTEGER, GL_UNSIGNED_SHORT},
      {"RGB16I", GL_RGB16I, GL_RGB_INTEGER, GL_SHORT},
      {"RGB16F", GL_RGB16F, GL_RGB, GL_HALF_FLOAT}}},
    {8,
     {{"RGBA16", GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
      {"RGBA16_SNORM", GL_RGBA16_SNORM, GL_RGBA, GL_SHORT},
      {"RGBA16UI", GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT},
      {"RGBA16I", GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT},
      {"RGBA16F", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
      {"RG32F", GL_RG32F, GL_RG, GL_FLOAT},
      {"RG32UI", GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
      {"RG32I", GL_RG32I, GL_RG_INTEGER, GL_INT}}},
    {12,
     {{"RGB32F", GL_RGB32F, GL_RGB, GL_FLOAT},
      {"RGB32UI", GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT},
      {"RGB32I", GL_RGB32I, GL_RGB_INTEGER, GL_INT}}},
    {16,
     {{"RGBA32F", GL_RGBA32F, GL_RGBA, GL_FLOAT},
      {"RGBA32UI", GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
      {"RGBA32I", GL_RGBA32I, GL_RGBA_INTEGER, GL_INT}}},
};

// Width and height of the images in texels, so that one layer holds 16.
constexpr int side = 4;

// Compares the characters of the name, not the pointers. An unknown name throws, so a misspelt one
// fails the test instead of picking another format.
const raw_format& format_named(std::string_view what) {
  for (const size_class& group : size_classes)
    for (const raw_format& format : group.formats)
      if (format.what == what) return format;
  throw std::out_of_range(std::string(what));
}

// The class of 32-bit texels, which holds the packed formats.
const size_class& class_of_words() {
  // Searches by size rather than by position, so classes can be added or moved in the table.
  for (const size_class& group : size_classes)
    if (group.texel_bytes == 4) return group;
  throw std::out_of_range("32-bit texels");
}

// Bytes that every format of the class keeps as they are: no sign bit, so no snorm minimum and no negative float,
// and bit 3 clear, so that no small float's exponent is all ones.
std::vector<std::uint8_t> pattern(unsigned bytes, unsigned seed) {
  std::vector<std::uint8_t> out(bytes);
  // The mask 0x77 clears bits 7 and 3, and 0x10 sets bit 4, so each byte lies between 0x10 and
  // 0x77 and none is zero: storage that reads as zeros cannot pass for a copy. With seed 0, byte 0
  // is 0x10, and byte 1 is 37 = 0x25, which becomes 0x35. The largest half float is then 0x7777,
  // whose exponent 11101 is still finite.
  for (unsigned i = 0; i < bytes; ++i) out[i] = std::uint8_t(((i * 37 + seed * 11) & 0x77) | 0x10);
  return out;
}

// The images of a target, `layers` deep, each read back by one call.
struct target_case {
  const char* what;
  GLenum target;
  // The depth of the copied region and a factor of the buffer sizes; a cube map counts its six
  // faces here.
  int layers;
};

// The first entry must stay the single 2-D image, because several tests take target_cases[0] as
// their flat texture. An array or 3-D entry needs more than one layer, since make_texture chooses
// the 3-D upload by that count.
const target_case target_cases[] = {
    {"2-D", GL_TEXTURE_2D, 1},
    {"2-D array", GL_TEXTURE_2D_ARRAY, 3},
    {"3-D", GL_TEXTURE_3D, 2},
    {"cube map", GL_TEXTURE_CUBE_MAP, 6},
};

// Where two byte strings first differ, for the messages of failed expectations; empty when they match.
std::string difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& wanted) {
  // The length of `wanted` decides how far to compare. A `got` that ends early differs at its end,
  // with 0 printed for the absent byte: {0x10} against {0x10, 0x35} gives "byte 1 is 0, not 0x35".
  for (size_t i = 0; i < wanted.size(); ++i)
    if (i >= got.size() || got[i] != wanted[i]) {
      char text[64];
      std::snprintf(text, sizeof text, "byte %zu is %#x, not %#x", i, i < got.size() ? got[i] : 0u, wanted[i]);
      return text;
    }
  return {};
}

// Fixture for copies checked byte for byte. make_texture uploads known bytes, a test copies them,
// and read fetches them again in the format of the destination; check_copy joins these steps for a
// pair of textures.
class copying_images : public on_each_context {
 protected:
  void SetUp() override {
    on_each_context::SetUp();
    // The assertions of the base class return from its SetUp only, so without this test the GL
    // calls below could run with no current context.
    if (HasFatalFailure()) return;
    // The raw bytes of a texture are read back only by glGetTexImage.
    if (kind().is_es()) GTEST_SKIP() << "no glGetTexImage";
    // Image copies are core from OpenGL 4.3, so an older context such as the 3.3 one needs the
    // extension. A skip in SetUp also keeps the test body from running.
    if (kind().version < 43 && !has_extension("GL_ARB_copy_image")) GTEST_SKIP() << "no image copies";
    // Rows then follow one another without padding in client memory, as the size calculations in
    // make_texture and read assume for any `side`.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }

  // Returns a new texture with one level, which is left bound to its target and belongs to the
  // caller. With null `data` the storage is allocated but its contents are undefined.
  GLuint make_texture(const target_case& where, const raw_format& format, const std::uint8_t* data) const {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(where.target, texture);
    // The default maximum level would call for a mipmap chain of 4, 2 and 1 texels. Limiting it to
    // level 0 makes the texture complete with the one image it gets, and glCopyImageSubData
    // rejects incomplete textures.
    glTexParameteri(where.target, GL_TEXTURE_MAX_LEVEL, 0);
    if (where.target == GL_TEXTURE_CUBE_MAP) {
      // The faces lie one after another in `data`: for RGBA8 each takes 16 * 4 = 64 bytes, so face
      // 5 starts at byte 320 of 384. The face enumerators are consecutive, in the order in which
      // the copy counts faces as layers.
      const size_t face_bytes = size_t(side * side) * texel_bytes(format);
      for (int face = 0; face < 6; ++face)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, format.internal_format, side, side, 0, format.format,
                     format.type, data ? data + face * face_bytes : nullptr);
    } else if (where.layers > 1) {
      glTexImage3D(where.target, 0, format.internal_format, side, side, where.layers, 0, format.format, format.type,
                   data);
    } else {
      glTexImage2D(where.target, 0, format.internal_format, side, side, 0, format.format, format.type, data);
    }
    return texture;
  }

  // Returns the layers packed in the order that make_texture takes them, so the result compares
  // directly with the uploaded bytes. `format` should be the one the texture was made with, or GL
  // would convert the texels on the way out.
  std::vector<std::uint8_t> read(const target_case& where, GLuint texture, const raw_format& format) const {
    const size_t image_bytes = size_t(side * side) * texel_bytes(format);
    std::vector<std::uint8_t> out(image_bytes * where.layers);
    glBindTexture(where.target, texture);
    // glGetTexImage does not accept the cube map target itself, only one face at a time.
    if (where.target == GL_TEXTURE_CUBE_MAP)
      for (int face = 0; face < 6; ++face)
        glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, format.format, format.type,
                      out.data() + face * image_bytes);
    else
      glGetTexImage(where.target, 0, format.format, format.type, out.data());
    return out;
  }

  // Looks the format up in size_classes by its internal format. One that is not in the table gives
  // 0, and so buffers of no size, which is why callers pass formats of the table only.
  static unsigned texel_bytes(const raw_format& format) {
    for (const size_class& group : size_classes)
      for (const raw_format& member : group.formats)
        if (member.internal_format == format.internal_format) return group.texel_bytes;
    return 0;
  }

  // Copies a texture of `from` with known bytes into one of `to`, and checks that the bytes arrived unchanged.
  void check_copy(const target_case& where, const raw_format& from, const raw_format& to) const {
    // The seed depends on both formats, so the pattern varies with the pair. A cube map of RGBA8
    // needs 4 * 4 * 6 * 4 = 384 bytes.
    const std::vector<std::uint8_t> texels =
        pattern(side * side * where.layers * texel_bytes(from), from.internal_format + to.internal_format);
    const GLuint source = make_texture(where, from, texels.data());
    const GLuint destination = make_texture(where, to, nullptr);
    // Checks the upload and readback of the source alone first, so that a later difference points
    // to the copy. A failure ends this pair, and the loops of the calling test go on with the
    // next.
    ASSERT_EQ(difference(read(where, source, from), texels), "") << from.what << " does not keep its own bytes";
    // The zeros are the level and the x, y and z of each side. For arrays and cube maps z counts
    // layers or faces, so one call copies them all.
    glCopyImageSubData(source, where.target, 0, 0, 0, 0, destination, where.target, 0, 0, 0, 0, side, side,
                       where.layers);
    // The error flag keeps what was recorded since the last query, so a failed allocation of
    // either texture shows here too.
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << from.what << " to " << to.what;
    // The destination is read in its own format but compared with the source's bytes, since the
    // copy must not convert.
    EXPECT_EQ(difference(read(where, destination, to), texels), "")
        << where.what << ": " << from.what << " to " << to.what;
    glDeleteTextures(1, &source);
    glDeleteTextures(1, &destination);
  }
};

TEST_P(copying_images, moves_the_bits_between_every_pair_of_formats_of_one_texel_size) {
  // Pairs are ordered and include a format with itself: the 17 formats of the 4-byte class make
  // 289 copies.
  for (const size_class& group : size_classes)
    for (const raw_format& from : group.formats)
      for (const raw_format& to : group.formats) check_copy(target_cases[0], from, to);
}

TEST_P(copying_images, moves_the_bits_of_every_layer_and_face_of_each_target) {
  // Two pairs of 4-byte formats, each copied both ways, stand for the class here, as the previous
  // test covers all pairs on the 2-D target.
  const raw_format &packed = format_named("RGB10_A2"), &plain = format_named("RGBA8");
  const raw_format &shared_exponent = format_named("RGB9_E5"), &word = format_named("R32UI");
  for (const target_case& where : target_cases) {
    check_copy(where, packed, plain);
    check_copy(where, plain, packed);
    check_copy(where, shared_exponent, word);
    check_copy(where, word, shared_exponent);
  }
}

// A renderbuffer on either side: the bytes go into one and come back out into a texture of the source's format.
TEST_P(copying_images, moves_the_bits_through_renderbuffers) {
  const target_case& flat = target_cases[0];
  for (const raw_format& inner : class_of_words().formats) {
    // Only the format of the renderbuffer has to be renderable. The outer textures may have any
    // format of the class, RGB9_E5 included.
    if (!inner.renderable) continue;
    for (const raw_format& outer : class_of_words().formats) {
      const std::vector<std::uint8_t> texels = pattern(side * side * texel_bytes(outer), outer.internal_format);
      const GLuint source = make_texture(flat, outer, texels.data());
      const GLuint back = make_texture(flat, outer, nullptr);
      GLuint renderbuffer = 0;
      glGenRenderbuffers(1, &renderbuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
      glRenderbufferStorage(GL_RENDERBUFFER, inner.internal_format, side, side);
      // Two copies make a round trip, from `outer` to `inner` and back, so the result can be read
      // in the format of the upload. A renderbuffer has one level and one layer, hence level 0 and
      // depth 1.
      glCopyImageSubData(source, GL_TEXTURE_2D, 0, 0, 0, 0, renderbuffer, GL_RENDERBUFFER, 0, 0, 0, 0, side, side, 1);
      glCopyImageSubData(renderbuffer, GL_RENDERBUFFER, 0, 0, 0, 0, back, GL_TEXTURE_2D, 0, 0, 0, 0, side, side, 1);
      EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << outer.what << " through " << inner.what;
      EXPECT_EQ(difference(read(flat, back, outer), texels), "") << outer.what << " through " << inner.what;
      glDeleteRenderbuffers(1, &renderbuffer);
      glDeleteTextures(1, &source);
      glDeleteTextures(1, &back);
    }
  }
}

// Between multisampled renderbuffers, whose samples are all cleared to one texel: the copy is resolved into one of
// its own format, whose bytes come back through a texture.
TEST_P(copying_images, moves_the_bits_between_multisampled_renderbuffers) {
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  // The sources and destinations below are made with 4 samples.
  if (max_samples < 4) GTEST_SKIP() << "no multisampling";
  const target_case& flat = target_cases[0];
  // A count of 0 gives ordinary single-sampled storage, which the resolve target uses.
  const auto make_renderbuffer = [](GLenum internal_format, GLsizei samples) {
    GLuint renderbuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internal_format, side, side);
    return renderbuffer;
  };
  // The resolve needs two, one to read from and one to draw to.
  GLuint framebuffers[2];
  glGenFramebuffers(2, framebuffers);
  for (const raw_format& from : class_of_words().formats) {
    // Leaves RGBA8, SRGB8_ALPHA8 and RGB10_A2 as sources. The integer formats have GL_RGBA_INTEGER
    // instead, and glClearBufferfv is not defined for them.
    if (!from.renderable || from.format != GL_RGBA) continue;
    for (const raw_format& to : class_of_words().formats) {
      if (!to.renderable) continue;
      const GLuint source = make_renderbuffer(from.internal_format, 4);
      const GLuint destination = make_renderbuffer(to.internal_format, 4);
      const GLuint resolved = make_renderbuffer(to.internal_format, 0);
      const GLuint expected_texture = make_texture(flat, from, nullptr);
      const GLuint result_texture = make_texture(flat, to, nullptr);
      // The source's texel, cleared into every sample, and the same clear into a texture to read it raw. Its bytes
      // make no float of the other formats infinite or not a number, which a resolve may change.
      const float colour[] = {0.25f, 0.5f, 0.5f, 0.25f};
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, source);
      glClearBufferfv(GL_COLOR, 0, colour);
      // Takes the place of `source` at the attachment, which keeps its cleared samples. The
      // expected bytes come from GL's own clear because rounding is its choice: 0.5 in 8 bits is
      // 127.5, between two values.
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, expected_texture, 0);
      glClearBufferfv(GL_COLOR, 0, colour);
      // The copy needs the same number of samples on both sides, so both were requested with 4.
      glCopyImageSubData(source, GL_RENDERBUFFER, 0, 0, 0, 0, destination, GL_RENDERBUFFER, 0, 0, 0, 0, side, side, 1);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
      glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, destination);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
      glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolved);
      // A multisample resolve requires matching formats and equal rectangles, so `resolved` has
      // the format of `destination`. All samples of a texel should be equal by now, so it does not
      // matter whether GL averages them or picks one.
      glBlitFramebuffer(0, 0, side, side, 0, 0, side, side, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      // Both sides have the format `to`, so this step brings no reinterpretation of its own to the
      // result.
      glCopyImageSubData(resolved, GL_RENDERBUFFER, 0, 0, 0, 0, result_texture, GL_TEXTURE_2D, 0, 0, 0, 0, side, side,
                         1);
      EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << from.what << " to " << to.what;
      // Each texture is read in its own format, and only the raw bytes are compared.
      EXPECT_EQ(difference(read(flat, result_texture, to), read(flat, expected_texture, from)), "")
          << "multisampled " << from.what << " to " << to.what;
      const GLuint renderbuffers[] = {source, destination, resolved}, textures[] = {expected_texture, result_texture};
      glDeleteRenderbuffers(3, renderbuffers);
      glDeleteTextures(2, textures);
    }
  }
  glDeleteFramebuffers(2, framebuffers);
}

// The ETC2 and EAC blocks, which the standard's table of compressed copies pairs with texels of their size in every
// context that has them: a block goes into one texel and comes back out into a block, its bytes unchanged.
TEST_P(copying_images, moves_etc2_and_eac_blocks_to_and_from_texels_of_their_size) {
  if (kind().version < 43 && !has_extension("GL_ARB_ES3_compatibility")) GTEST_SKIP() << "no ETC2";
  const struct {
    const char* what;
    GLenum compressed;
    unsigned bytes;  // of a block, and so of the texel that takes it
  } formats[] = {
      {"RGB8_ETC2", GL_COMPRESSED_RGB8_ETC2, 8},
      {"SRGB8_ETC2", GL_COMPRESSED_SRGB8_ETC2, 8},
      {"RGB8_PUNCHTHROUGH_ALPHA1_ETC2", GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 8},
      {"SRGB8_PUNCHTHROUGH_ALPHA1_ETC2", GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, 8},
      {"R11_EAC", GL_COMPRESSED_R11_EAC, 8},
      {"SIGNED_R11_EAC", GL_COMPRESSED_SIGNED_R11_EAC, 8},
      {"RGBA8_ETC2_EAC", GL_COMPRESSED_RGBA8_ETC2_EAC, 16},
      {"SRGB8_ALPHA8_ETC2_EAC", GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, 16},
      {"RG11_EAC", GL_COMPRESSED_RG11_EAC, 16},
      {"SIGNED_RG11_EAC", GL_COMPRESSED_SIGNED_RG11_EAC, 16},
  };
  // A block of these formats covers 4 by 4 texels, so each compressed image below is exactly one
  // block.
  constexpr int block_side = 4;
  for (const auto& format : formats) {
    SCOPED_TRACE(format.what);
    const unsigned bytes = format.bytes;
    const bool wide = bytes == 16;
    // The texel has as many bytes as the block: four 32-bit channels for 16, two for 8. Unsigned
    // integers are uploaded and read without conversion.
    const GLenum texel_format = wide ? GL_RGBA_INTEGER : GL_RG_INTEGER;
    const std::vector<std::uint8_t> block = pattern(bytes, format.compressed);
    GLuint textures[3];
    glGenTextures(3, textures);
    // This copies the names out of the array, so it must follow glGenTextures.
    const auto [blocks, texels, back] = textures;
    for (const GLuint texture : textures) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glBindTexture(GL_TEXTURE_2D, blocks);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format.compressed, block_side, block_side, 0, GLsizei(bytes),
                           block.data());
    glBindTexture(GL_TEXTURE_2D, texels);
    glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_RGBA32UI : GL_RG32UI, 1, 1, 0, texel_format, GL_UNSIGNED_INT, nullptr);
    glBindTexture(GL_TEXTURE_2D, back);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format.compressed, block_side, block_side, 0, GLsizei(bytes), nullptr);
    // Stops the whole test if a texture could not be made, as the copies would then say nothing
    // about the blocks.
    ASSERT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));

    // The region is measured in texels of the source: 4 by 4 here, for one block that fills one
    // texel, and 1 by 1 on the way back, where one texel fills a whole block.
    glCopyImageSubData(blocks, GL_TEXTURE_2D, 0, 0, 0, 0, texels, GL_TEXTURE_2D, 0, 0, 0, 0, block_side, block_side, 1);
    glCopyImageSubData(texels, GL_TEXTURE_2D, 0, 0, 0, 0, back, GL_TEXTURE_2D, 0, 0, 0, 0, 1, 1, 1);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    std::vector<std::uint8_t> texel(bytes), returned(bytes);
    glBindTexture(GL_TEXTURE_2D, texels);
    glGetTexImage(GL_TEXTURE_2D, 0, texel_format, GL_UNSIGNED_INT, texel.data());
    glBindTexture(GL_TEXTURE_2D, back);
    glGetCompressedTexImage(GL_TEXTURE_2D, 0, returned.data());
    // The texel is checked apart from the returned block, so that a failure shows which of the two
    // copies changed the bytes.
    EXPECT_EQ(difference(texel, block), "") << "into a texel";
    EXPECT_EQ(difference(returned, block), "") << "back into a block";
    glDeleteTextures(3, textures);
  }
}

// Of the five kinds of context, the two of OpenGL ES are skipped in SetUp.
INSTANTIATE_ON_EACH_CONTEXT(copying_images);

}  // namespace
}  // namespace brelind
