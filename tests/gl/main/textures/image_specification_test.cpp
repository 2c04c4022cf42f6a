// Texture image specification: the first refusal of each command with its text, and what copies and multisample
// storage leave in the image.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_storage.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_target.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

using texel = std::array<uint8_t, 4>;

// Makes one name and binds it to `target` on the active unit, which also gives the new texture its
// target. The binding outlives the call and the tests rely on it: later commands that name only a
// target reach this texture until another call for the same target replaces it. The name is not
// deleted here.
GLuint bound_texture(GLenum target) {
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(target, texture);
  return texture;
}

// The rows run against shared state: one context, the textures bound above the table, and what
// accepted rows leave behind. Each call is built so that the checks ahead of the expected one
// pass, so the text shows which check spoke. `GL_NO_ERROR` with `nullptr` marks a call that must
// be accepted.
TEST(image_specification, tex_image_refusals_come_in_their_order) {
  test_context c(gl_api::compat);
  const GLuint plain = bound_texture(GL_TEXTURE_2D);
  // The 3-D texture goes to a binding point of its own, so `plain` stays bound to `GL_TEXTURE_2D`
  // for the rows below.
  bound_texture(GL_TEXTURE_3D);
  GLuint immutable;
  gl().GenTextures(1, &immutable);
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, immutable);
  // Storage for a cube map covers its six faces at once, so the row that redefines only
  // `GL_TEXTURE_CUBE_MAP_POSITIVE_X` already meets an immutable texture. The size asked for there
  // is the stored one, 4 by 4, which leaves immutability as the only ground for refusal.
  gl().TexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA8, 4, 4);
  // Returns the call instead of making it, so that a table can hold it. The inner lambda copies
  // its arguments because the parameters are gone by the time the row runs. The height is fixed at
  // 4 and there is no client data, so a row varies just what its check looks at.
  const auto image_2d = [](GLenum target, GLint level, GLenum internal_format, GLsizei width, GLint border,
                           GLenum format, GLenum type) {
    return [=] { gl().TexImage2D(target, level, internal_format, width, 4, border, format, type, nullptr); };
  };
  expect_refusals(
      c,
      {
          {"level", image_2d(GL_TEXTURE_2D, 15, GL_RGBA8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_VALUE,
           "glTexImage2D(level=15)"},
          {"border 2", image_2d(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_VALUE,
           "glTexImage2D(border=2)"},
          {"border on a rectangle", image_2d(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE),
           GL_INVALID_VALUE, "glTexImage2D(border=1)"},
          {"negative width", image_2d(GL_TEXTURE_2D, 0, GL_RGBA8, -1, 0, GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_VALUE,
           "glTexImage2D(width, height or depth < 0)"},
          {"format and type", image_2d(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 0, GL_RGBA, GL_UNSIGNED_SHORT_5_6_5),
           GL_INVALID_OPERATION, "glTexImage2D(incompatible format = GL_RGBA, type = GL_UNSIGNED_SHORT_5_6_5)"},
          {"internal format", image_2d(GL_TEXTURE_2D, 0, GL_RGBA, 4, 0, GL_RED, GL_FLOAT), GL_NO_ERROR, nullptr},
          {"no base format", image_2d(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE),
           GL_INVALID_VALUE, "glTexImage2D(internalFormat=GL_RGBA_INTEGER)"},
          {"depth data for colour", image_2d(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 0, GL_DEPTH_COMPONENT, GL_FLOAT),
           GL_INVALID_OPERATION, "glTexImage2D(incompatible internalFormat = GL_RGBA8, format = GL_DEPTH_COMPONENT)"},
          {"depth on a 3-D texture",
           [] {
             // Format, type and internal format agree with one another here, which leaves the 3-D
             // target as the only thing to object to: depth images have no such target. The call
             // is spelled out because `image_2d` makes two-dimensional calls only.
             gl().TexImage3D(GL_TEXTURE_3D, 0, GL_DEPTH_COMPONENT, 2, 2, 2, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
           },
           GL_INVALID_OPERATION, "glTexImage3D(bad target for texture)"},
          {"a format without an encoder",
           image_2d(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA8_ETC2_EAC, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE),
           GL_INVALID_OPERATION, "glTexImage2D(no compression for format)"},
          {"compressed with a border",
           image_2d(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 6, 1, GL_RGBA, GL_UNSIGNED_BYTE),
           GL_INVALID_OPERATION, "glTexImage2D(border!=0)"},
          {"integer data for a normalised format",
           image_2d(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 0, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE), GL_INVALID_OPERATION,
           "glTexImage2D(integer/non-integer format mismatch)"},
          {"immutable", image_2d(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE),
           GL_INVALID_OPERATION, "glTexImage2D(immutable texture)"},
          {"too wide", image_2d(GL_TEXTURE_2D, 0, GL_RGBA8, 1 << 20, 0, GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_VALUE,
           "glTexImage2D(invalid width=1048576 or height=4 or depth=1)"},
          {"a proxy never refuses a size",
           image_2d(GL_PROXY_TEXTURE_2D, 0, GL_RGBA8, 1 << 20, 0, GL_RGBA, GL_UNSIGNED_BYTE), GL_NO_ERROR, nullptr},
          {"no proxy takes a sub-image",
           [] {
             // A proxy holds no texels that could be updated, so the target itself is the wrong
             // enum. That differs from the row before it, where a proxy target is legal for
             // defining an image and even an impossible size raises no error.
             gl().TexSubImage3D(GL_PROXY_TEXTURE_CUBE_MAP_ARRAY, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                nullptr);
           },
           GL_INVALID_ENUM, "glTexSubImage3D(target=GL_PROXY_TEXTURE_CUBE_MAP_ARRAY)"},
      });
  // Starts at -1 so that a query which writes nothing cannot pass for the expected 0. The zero is
  // the proxy's way of saying no: the last definition it was given was 1048576 texels wide.
  GLint width = -1;
  gl().GetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 0);

  // A proxy reads no pixels, but an unpack buffer too small for its image is refused as for the texture itself, and
  // the proxy then reports no image.
  GLuint unpack;
  gl().GenBuffers(1, &unpack);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
  // With a buffer bound for unpacking, the null pointer in `image_2d` means offset 0 in that
  // buffer instead of no data. A 4 by 4 image of four-byte texels needs 64 bytes and the buffer
  // has 16, so the read would run past its end.
  gl().BufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STATIC_DRAW);
  gl().BindTexture(GL_TEXTURE_2D, plain);
  expect_refusals(
      c,
      {{"an unpack buffer too small", image_2d(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE),
        GL_INVALID_OPERATION, "glTexImage(out of bounds PBO access)"},
       {"a proxy past its unpack buffer", image_2d(GL_PROXY_TEXTURE_2D, 0, GL_RGBA8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE),
        GL_INVALID_OPERATION, "glTexImage(out of bounds PBO access)"}});
  gl().GetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 0);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl().DeleteBuffers(1, &unpack);

  // Width 6 and height 4 with a border of 1 leave 4 by 2 texels inside, a legal size under the
  // strictest rules, so it is the border alone that a core context turns down. The texture is made
  // anew because the commands now go to this context.
  test_context core(gl_api::core);
  bound_texture(GL_TEXTURE_2D);
  expect_refusals(core,
                  {{"a border in a core context", image_2d(GL_TEXTURE_2D, 0, GL_RGBA8, 6, 1, GL_RGBA, GL_UNSIGNED_BYTE),
                    GL_INVALID_VALUE, "glTexImage2D(border=1)"}});
  (void)plain;
}

// Level 0 is plain and level 1 compressed, so both kinds of update can be tried on one texture.
// The sizes, 4 by 4 and 6 by 6, do not form a mipmap chain, which does not matter: an update looks
// only at the level it names.
TEST(image_specification, sub_image_refusals_come_in_their_order) {
  test_context c(gl_api::compat);
  bound_texture(GL_TEXTURE_2D);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Six texels are one and a half blocks of 4. The last block in each direction is therefore cut
  // by the edge, which is what the row with offset (4, 4) and size 2 by 2 needs: 4 + 2 = 6 ends
  // exactly on the edge, so the partial block is accepted.
  gl().TexImage2D(GL_TEXTURE_2D, 1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 6, 6, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const std::vector<uint8_t> blocks(64);
  // The format has several names.
  const std::string other_format =
      std::string("glCompressedTexSubImage2D(format=") + gl_enum_name(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT) + ")";
  const auto sub_image = [](GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type) {
    // Static, so the returned closure can use the array after this lambda has returned; a local
    // array would be gone by then.
    static const texel pixels[64] = {};
    return [=] { gl().TexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, format, type, pixels); };
  };
  // Updates level 1 with DXT1 data, where a block of 4 by 4 texels takes 8 bytes. `blocks` is
  // captured by reference and must outlive the closures, which it does as a local of the test. The
  // row with offset 2 and width 4 ends at 6, inside the image, so only the alignment of the offset
  // is wrong.
  const auto compressed = [&](GLint x, GLint y, GLsizei width, GLsizei height, GLsizei size) {
    return [=, &blocks] {
      gl().CompressedTexSubImage2D(GL_TEXTURE_2D, 1, x, y, width, height, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, size,
                                   blocks.data());
    };
  };
  expect_refusals(
      c, {
             {"level", sub_image(16, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_VALUE,
              "glTexSubImage2D(level=16)"},
             {"negative height", sub_image(0, 0, 0, 1, -1, GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_VALUE,
              "glTexSubImage2D(height=-1)"},
             {"missing level", sub_image(3, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_OPERATION,
              "glTexSubImage2D(invalid texture level 3)"},
             {"x below the image", sub_image(0, -1, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_VALUE,
              "glTexSubImage2D(xoffset)"},
             {"past the top", sub_image(0, 0, 2, 1, 3, GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_VALUE,
              "glTexSubImage2D(yoffset 2 + height 3 > 4)"},
             {"integer data", sub_image(0, 0, 0, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE), GL_INVALID_OPERATION,
              "glTexSubImage2D(integer/non-integer format mismatch)"},
             {"a block at the edge", compressed(4, 4, 2, 2, 8), GL_NO_ERROR, nullptr},
             {"a part of a block inside", compressed(0, 0, 2, 2, 8), GL_INVALID_OPERATION,
              "glCompressedTexSubImage2D(width = 2)"},
             {"an offset inside a block", compressed(2, 0, 4, 4, 8), GL_INVALID_OPERATION,
              "glCompressedTexSubImage2D(xoffset = 2, yoffset = 0, zoffset = 0)"},
             {"a wrong size", compressed(0, 0, 4, 4, 9), GL_INVALID_VALUE, "glCompressedTexSubImage2D(size=9)"},
             {"another format",
              [&] {
                // A DXT5 block takes 16 bytes, so the size is right for the format that is named.
                // What remains to refuse is that the level was made with DXT1.
                gl().CompressedTexSubImage2D(GL_TEXTURE_2D, 1, 0, 0, 4, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16,
                                             blocks.data());
              },
              GL_INVALID_OPERATION, other_format.c_str()},
             {"no one-dimensional compressed format",
              [&] {
                // The error is about the target and not about a missing image or a size: S3TC
                // blocks are two-dimensional, so the one-dimensional command has no format that it
                // could accept.
                gl().CompressedTexSubImage1D(GL_TEXTURE_1D, 0, 0, 4, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 8,
                                             blocks.data());
              },
              GL_INVALID_ENUM, "glCompressedTexSubImage1D(invalid target GL_TEXTURE_1D)"},
         });
}

// The rows go from the target through format, level, border and size to an accepted definition.
// The later tables build on that: first on unpack state that splits a block, then on a texture
// whose storage is fixed.
TEST(image_specification, compressed_image_refusals_come_in_their_order) {
  test_context c(gl_api::compat);
  bound_texture(GL_TEXTURE_1D);
  bound_texture(GL_TEXTURE_3D);
  const GLuint texture = bound_texture(GL_TEXTURE_2D);
  const std::vector<uint8_t> blocks(64);
  // The target chooses the command, so one table covers the three entry points. The image is 4
  // texels wide, 4 by 4, or 4 by 4 by 1, which makes 8 bytes the right size for one DXT1 block;
  // the size row passes 16 to break that rule alone.
  const auto image = [&](GLenum target, GLint level, GLenum format, GLint border, GLsizei size) {
    return [=, &blocks] {
      if (target == GL_TEXTURE_1D)
        gl().CompressedTexImage1D(target, level, format, 4, border, size, blocks.data());
      else if (target == GL_TEXTURE_3D)
        gl().CompressedTexImage3D(target, level, format, 4, 4, 1, border, size, blocks.data());
      else
        gl().CompressedTexImage2D(target, level, format, 4, 4, border, size, blocks.data());
    };
  };
  constexpr GLenum dxt1 = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
  expect_refusals(
      c,
      {
          {"one dimension", image(GL_TEXTURE_1D, 0, dxt1, 0, 8), GL_INVALID_ENUM, "glCompressedTexImage1D(target)"},
          {"no 3-D layout", image(GL_TEXTURE_3D, 0, GL_COMPRESSED_RED_RGTC1, 0, 8), GL_INVALID_OPERATION,
           "glCompressedTexImage3D(target)"},
          {"not compressed", image(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 8), GL_INVALID_ENUM,
           "glCompressedTexImage2D(internalFormat=GL_RGBA8)"},
          {"level", image(GL_TEXTURE_2D, -1, dxt1, 0, 8), GL_INVALID_VALUE, "glCompressedTexImage2D(level)"},
          {"border", image(GL_TEXTURE_2D, 0, dxt1, 1, 8), GL_INVALID_OPERATION, "glCompressedTexImage2D(border != 0)"},
          {"size", image(GL_TEXTURE_2D, 0, dxt1, 0, 16), GL_INVALID_VALUE,
           "glCompressedTexImage2D(imageSize inconsistent with width/height/format)"},
          {"defined", image(GL_TEXTURE_2D, 0, dxt1, 0, 8), GL_NO_ERROR, nullptr},
      });
  // The skip counts only once the block width and block size are set as well, as the unpack state
  // must know what a block is. With blocks 4 texels wide, a skip of 2 would start in the middle of
  // one, and 2 % 4 is not 0.
  gl().PixelStorei(GL_UNPACK_COMPRESSED_BLOCK_WIDTH, 4);
  gl().PixelStorei(GL_UNPACK_COMPRESSED_BLOCK_SIZE, 8);
  gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 2);
  expect_refusals(c, {{"skip inside a block", image(GL_TEXTURE_2D, 0, dxt1, 0, 8), GL_INVALID_OPERATION,
                       "glCompressedTexImage(skip-pixels % block-width)"}});
  // Without this the next table would still stop at the skip and never come to the immutable
  // texture. The block width and size may stay, since they are those of a DXT1 block.
  gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // `bound_texture` both supplies the name for the storage call and leaves that texture on
  // `GL_TEXTURE_2D`, where `image` then finds it. The earlier texture, whose image could still be
  // redefined, loses its binding here.
  gl().TextureStorage2D(bound_texture(GL_TEXTURE_2D), 1, dxt1, 4, 4);
  expect_refusals(c, {{"immutable", image(GL_TEXTURE_2D, 0, dxt1, 0, 8), GL_INVALID_OPERATION,
                       "glCompressedTexImage2D(immutable texture)"}});
  (void)texture;
}

// The EXT forms report a target that does not suit them under the names of the commands they stand for, and
// glTextureSubImage1DEXT finds its texture by name alone.
TEST(image_specification, direct_state_access_forms_report_targets_under_the_plain_names) {
  test_context c(gl_api::compat);
  GLuint textures[2];
  gl().GenTextures(2, textures);
  const GLuint line = textures[0], square = textures[1];
  const texel pixels[4] = {};
  // `GenTextures` only reserves names. These two calls give them a target, one-dimensional for
  // `line` and two-dimensional for `square`, and an image each; the four texels of `pixels` fill 4
  // by 1 and 2 by 2 alike. The rows below set these targets against others.
  gl().TextureImage1DEXT(line, GL_TEXTURE_1D, 0, GL_RGBA8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  gl().TextureImage2DEXT(square, GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // A compatibility context lets a name be used that `GenTextures` never returned. The order of
  // the last rows depends on it: the one-dimensional update must come while 77 has no object,
  // because the two-dimensional form creates one.
  constexpr GLuint unknown = 77;
  expect_refusals(
      c,
      {
          {"image",
           [&] {
             // One-dimensional is no target for a two-dimensional command, whatever the texture
             // is, so this is `GL_INVALID_ENUM` under the plain name. Where the target suits the
             // command but not the texture, as in the rows with `!=` in their text, the error is
             // `GL_INVALID_OPERATION` under the EXT name.
             gl().TextureImage2DEXT(line, GL_TEXTURE_1D, 0, GL_RGBA8, 4, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
           },
           GL_INVALID_ENUM, "glTexImage2D(target=GL_TEXTURE_1D)"},
          {"compressed image by unit",
           [&] {
             gl().CompressedMultiTexImage3DEXT(GL_TEXTURE1, GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 1,
                                               0, 8, pixels);
           },
           GL_INVALID_ENUM, "glCompressedTexImage3D(target=GL_TEXTURE_2D)"},
          {"copy", [&] { gl().CopyTextureImage1DEXT(square, GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 2, 0); }, GL_INVALID_ENUM,
           "glCopyTexImage1D(target=GL_TEXTURE_2D)"},
          {"another target",
           [&] {
             gl().TextureImage2DEXT(line, GL_TEXTURE_2D, 0, GL_RGBA8, 4, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
           },
           GL_INVALID_OPERATION, "glTextureImage2DEXT(GL_TEXTURE_1D != GL_TEXTURE_2D)"},
          {"a face of another target",
           [&] {
             gl().TextureImage2DEXT(square, GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA8, 2, 2, 0, GL_RGBA,
                                    GL_UNSIGNED_BYTE, pixels);
           },
           GL_INVALID_OPERATION, "glTextureImage2DEXT(GL_TEXTURE_2D != GL_TEXTURE_CUBE_MAP_POSITIVE_X)"},
          {"sub-image of a name never made",
           [&] { gl().TextureSubImage1DEXT(unknown, GL_TEXTURE_1D, 0, 0, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels); },
           GL_INVALID_OPERATION, "glTextureSubImage1DEXT(texture)"},
          {"whatever target is given",
           [&] { gl().TextureSubImage1DEXT(line, GL_TEXTURE_2D, 0, 0, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels); },
           GL_NO_ERROR, nullptr},
          {"the two-dimensional form makes the name",
           [&] { gl().TextureSubImage2DEXT(unknown, GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels); },
           GL_INVALID_OPERATION, "glTextureSubImage2DEXT(invalid texture level 0)"},
      });
  // The call that named 77 failed for want of a level 0, but by then the texture had been created,
  // and the failure does not take it back.
  EXPECT_TRUE(gl().IsTexture(unknown));
}

// Red and green carry the coordinates, so a wrong texel tells where it came from. Within the 16 by
// 8 source the largest sum is 15 + 7 = 22, so nothing wraps in eight bits. Alpha 255 keeps even
// (0, 0) apart from a blank texel, whose four channels are 0.
texel at(GLint x, GLint y) { return {uint8_t(x), uint8_t(y), uint8_t(x + y), 255}; }

// A texture whose texel (x, y) is at(x, y), attached to the read framebuffer.
struct patterned_read_framebuffer {
  // The tests' expected values assume these sizes. Rectangles that are not meant to be clipped
  // must keep their stored part below column 16 and row 8.
  static constexpr GLsizei width = 16, height = 8;

  // Leaves two bindings changed: `source` on `GL_TEXTURE_2D` and the framebuffer on
  // `GL_READ_FRAMEBUFFER`. A test that copies into a two-dimensional texture has to bind its own
  // texture afterwards, or the copy would land in the source. The draw framebuffer is left as it
  // was.
  patterned_read_framebuffer() {
    std::vector<texel> pixels;
    // Rows are the outer loop, so texel (x, y) lies at index y * 16 + x, the order in which
    // `TexImage2D` reads tightly packed data.
    for (GLsizei y = 0; y < height; ++y)
      for (GLsizei x = 0; x < width; ++x) pixels.push_back(at(x, y));
    gl().GenTextures(1, &source);
    gl().BindTexture(GL_TEXTURE_2D, source);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl().GenFramebuffers(1, &framebuffer);
    gl().BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl().FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
  }

  GLuint source, framebuffer;
};

// Reads level 0 back as RGBA bytes. `texels` must cover the whole level, layers included, because
// `GetTexImage` takes no size and writes all of it. The filler of nines has alpha 9, which matches
// neither the pattern nor a blank texel, so a read that writes nothing shows up.
std::vector<texel> image_of(GLenum target, GLsizei texels) {
  std::vector<texel> image(texels, texel{9, 9, 9, 9});
  gl().GetTexImage(target, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
  return image;
}

// Works for proxies too. The -1 stands until the query writes, so a refused query is not mistaken
// for a size of 0.
GLint level_size(GLenum target, GLenum pname) {
  GLint value = -1;
  gl().GetTexLevelParameteriv(target, 0, pname, &value);
  return value;
}

// Level 0 of `target` is `width` by `height` with no border, and holds the pattern from (first_x, first_y) on.
void expect_stored_pattern(GLenum target, GLsizei width, GLsizei height, GLint first_x, GLint first_y) {
  EXPECT_EQ(level_size(target, GL_TEXTURE_WIDTH), width);
  EXPECT_EQ(level_size(target, GL_TEXTURE_HEIGHT), height);
  EXPECT_EQ(level_size(target, GL_TEXTURE_BORDER), 0);
  const std::vector<texel> image = image_of(target, width * height);
  for (GLint y = 0; y < height; ++y)
    for (GLint x = 0; x < width; ++x) EXPECT_EQ(image[y * width + x], at(first_x + x, first_y + y)) << x << ", " << y;
}

// A border is not stored: the image is the inside of the rectangle, taken one pixel in from each edge that has one.
// The layers of a one-dimensional array have no border.
TEST(image_specification, a_copy_with_a_border_keeps_the_inside_of_its_rectangle) {
  test_context c(gl_api::compat);
  const patterned_read_framebuffer source;
  // The two-dimensional row copies 10 by 6 from (2, 3): one pixel in from each edge gives 8 by 4
  // from (3, 4). Its topmost border row is row 8, already outside the source of 8 rows, but
  // nothing stored comes from there. For the array only x is narrowed, so 6 by 3 becomes 4 by 3
  // and y stays 3.
  const struct {
    GLenum target;
    GLint x, y;
    GLsizei width, height;
    GLint first_x, first_y;  // where the stored image begins in the source
    GLsizei stored_width, stored_height;
  } rows[] = {
      {GL_TEXTURE_1D, 2, 3, 10, 1, 3, 3, 8, 1},
      {GL_TEXTURE_2D, 2, 3, 10, 6, 3, 4, 8, 4},
      {GL_TEXTURE_1D_ARRAY, 2, 3, 6, 3, 3, 3, 4, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    // A fresh texture for each row, so that no size or border from the row before can satisfy the
    // checks.
    bound_texture(row.target);
    if (row.target == GL_TEXTURE_1D)
      gl().CopyTexImage1D(row.target, 0, GL_RGBA8, row.x, row.y, row.width, 1);
    else
      gl().CopyTexImage2D(row.target, 0, GL_RGBA8, row.x, row.y, row.width, row.height, 1);
    // Stops the test before the readback, whose buffer is sized for the image that a successful
    // copy would have made.
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    expect_stored_pattern(row.target, row.stored_width, row.stored_height, row.first_x, row.first_y);
  }
}

// An image given with a border is stored without it: the client's outer texels are skipped on each axis that has a
// border, which a one-dimensional array's layers do not, whatever the row length of the unpack state.
TEST(image_specification, an_image_with_a_border_keeps_its_inside) {
  test_context c(gl_api::compat);
  // The row with length 8 is 6 wide and 4 high: its inside is 4 by 2, and stored texel (x, y)
  // comes from client index (y + 1) * 8 + x + 1. The array loses a texel at both ends of each
  // layer but keeps its 3 layers, so its first_y is 0.
  const struct {
    GLenum target;
    GLsizei width, height;
    GLint first_x, first_y;  // where the stored image begins in the client's
    GLsizei stored_width, stored_height;
    GLint row_length;
  } rows[] = {
      {GL_TEXTURE_1D, 6, 1, 1, 0, 4, 1, 0},
      {GL_TEXTURE_2D, 6, 6, 1, 1, 4, 4, 0},
      {GL_TEXTURE_2D, 6, 4, 1, 1, 4, 2, 8},
      {GL_TEXTURE_1D_ARRAY, 6, 3, 1, 0, 4, 3, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    // A row length of 0 means that rows are as long as the image is wide.
    const GLsizei stride = row.row_length ? row.row_length : row.width;
    std::vector<texel> client(size_t(stride) * row.height);
    // The texels beyond the image's width are patterned as well, so a wrong stride gives wrong
    // values instead of blanks. With stride 6 in place of 8, stored texel (0, 1) would come from
    // index 13, which is (5, 1), and not from (1, 2).
    for (GLint y = 0; y < row.height; ++y)
      for (GLint x = 0; x < stride; ++x) client[y * stride + x] = at(x, y);
    bound_texture(row.target);
    gl().PixelStorei(GL_UNPACK_ROW_LENGTH, row.row_length);
    if (row.target == GL_TEXTURE_1D)
      gl().TexImage1D(row.target, 0, GL_RGBA8, row.width, 1, GL_RGBA, GL_UNSIGNED_BYTE, client.data());
    else
      gl().TexImage2D(row.target, 0, GL_RGBA8, row.width, row.height, 1, GL_RGBA, GL_UNSIGNED_BYTE, client.data());
    gl().PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    expect_stored_pattern(row.target, row.stored_width, row.stored_height, row.first_x, row.first_y);
  }
}

// Row i of the source goes into layer yoffset + i; what lies outside the framebuffer is skipped, and the
// destination moves with the clipped rectangle.
TEST(image_specification, copies_into_one_dimensional_arrays_go_row_by_row_into_layers) {
  test_context c(gl_api::compat);
  const patterned_read_framebuffer source;
  bound_texture(GL_TEXTURE_1D_ARRAY);
  constexpr GLsizei width = 8, layers = 5;
  const std::vector<texel> blank(width * layers, texel{});
  gl().TexImage2D(GL_TEXTURE_1D_ARRAY, 0, GL_RGBA8, width, layers, 0, GL_RGBA, GL_UNSIGNED_BYTE, blank.data());
  // Takes 4 by 2 pixels from (2, 3) into texels 1 to 4 of layers 1 and 2, wholly inside the
  // source.
  gl().CopyTexSubImage2D(GL_TEXTURE_1D_ARRAY, 0, 1, 1, 2, 3, 4, 2);
  // Two columns and one row of this rectangle lie below and left of the framebuffer.
  gl().CopyTexSubImage2D(GL_TEXTURE_1D_ARRAY, 0, 4, 2, -2, -1, 4, 3);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);

  std::vector<texel> expected = blank;
  // Expected values of the first copy: for row 1 and i 0, the target is layer 2, texel 1, and the
  // source pixel is (2, 4).
  for (GLint row = 0; row < 2; ++row)
    for (GLint i = 0; i < 4; ++i) expected[(1 + row) * width + 1 + i] = at(2 + i, 3 + row);
  // Expected values of the second copy. Its source starts at (-2, -1), so columns 0 and 1 and row
  // 0 are skipped. What is left, i from 2 and row from 1, lands in texels 6 and 7 of layers 3 and
  // 4: i 2 in row 1 brings source pixel (0, 0) to layer 3, texel 6.
  for (GLint row = 1; row < 3; ++row)
    for (GLint i = 2; i < 4; ++i) expected[(2 + row) * width + 4 + i] = at(i - 2, row - 1);
  const std::vector<texel> image = image_of(GL_TEXTURE_1D_ARRAY, width * layers);
  for (GLint i = 0; i < width * layers; ++i)
    EXPECT_EQ(image[i], expected[i]) << "layer " << i / width << ", texel " << i % width;
}

TEST(image_specification, copies_into_a_whole_cube_map_go_into_the_face_of_their_layer) {
  test_context c(gl_api::compat);
  const patterned_read_framebuffer source;
  const GLuint cube = bound_texture(GL_TEXTURE_CUBE_MAP);
  const std::vector<texel> blank(4, texel{});
  // The faces are each defined with the same size, since a cube map addressed as a whole must have
  // its full set of them. Blank texels then show which face the copy touched.
  for (unsigned face = 0; face < 6; ++face)
    gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    blank.data());
  // The layer argument z picks the face. The copy is 2 by 1 pixels from (5, 6) to offset (0, 1),
  // so on the chosen face only the upper row changes, texels 2 and 3 in memory order. Layers run
  // from 0 to 5, hence the refusals of -1 and of 6 + 1 > 6.
  const auto copy = [&](GLint z) { return [=] { gl().CopyTextureSubImage3D(cube, 0, 0, 1, z, 5, 6, 2, 1); }; };
  expect_refusals(c, {{"below the faces", copy(-1), GL_INVALID_VALUE, "glCopyTextureSubImage3D(zoffset)"},
                      {"past the faces", copy(6), GL_INVALID_VALUE, "glCopyTextureSubImage3D(zoffset 6 + depth 1 > 6)"},
                      {"face 3", copy(3), GL_NO_ERROR, nullptr}});
  for (unsigned face = 0; face < 6; ++face) {
    std::vector<texel> image(4);
    gl().GetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    const std::vector<texel> expected =
        face == 3 ? std::vector<texel>{{}, {}, at(5, 6), at(6, 6)} : std::vector<texel>(4, texel{});
    EXPECT_EQ(image, expected) << "face " << face;
  }
}

// OpenGL ES 3 copies keep the sizes of the channels of the read buffer.
TEST(image_specification, opengl_es_3_copies_refuse_changes_of_precision_and_kind) {
  test_context c(gl_api::es2, 30);
  const GLuint texture = bound_texture(GL_TEXTURE_2D);
  // Each call replaces what the read framebuffer holds, so the tables after it are judged against
  // that format until the next call.
  const auto read_from = [](GLenum format, GLenum attachment = GL_COLOR_ATTACHMENT0) {
    bind_renderbuffer_framebuffer(GL_READ_FRAMEBUFFER, format, attachment);
  };
  const auto copy = [](GLenum format) { return [=] { gl().CopyTexImage2D(GL_TEXTURE_2D, 0, format, 0, 0, 4, 4, 0); }; };
  read_from(GL_RGBA8);
  expect_refusals(
      c, {{"float from normalised", copy(GL_RGBA16F), GL_INVALID_OPERATION, "glCopyTexImage2D(unorm vs non-unorm)"},
          {"the same kind", copy(GL_RGBA8), GL_NO_ERROR, nullptr},
          {"unsized", copy(GL_RGBA), GL_NO_ERROR, nullptr}});
  // Green has 6 bits and red and blue 5 in the source, where `GL_RGB8` has 8 for each. The same
  // destination kind with equal sizes is accepted in the next row.
  read_from(GL_RGB565);
  expect_refusals(c, {{"wider channels", copy(GL_RGB8), GL_INVALID_OPERATION,
                       "glCopyTexImage2D(component size changed in internal format)"},
                      {"equal channels", copy(GL_RGB565), GL_NO_ERROR, nullptr}});
  read_from(GL_RGB10_A2);
  expect_refusals(c, {{"unsized from ten bits", copy(GL_RGBA), GL_INVALID_OPERATION,
                       "glCopyTexImage2D(Reading from GL_RGB10_A2 buffer and writing to unsized internal format)"}});
  // The rule works in both directions: an sRGB buffer may not feed a linear image here, and after
  // the next `read_from` a linear buffer may not feed an sRGB one.
  read_from(GL_SRGB8_ALPHA8);
  expect_refusals(c,
                  {{"linear from sRGB", copy(GL_RGBA8), GL_INVALID_OPERATION, "glCopyTexImage2D(srgb usage mismatch)"},
                   {"sRGB from sRGB", copy(GL_SRGB8_ALPHA8), GL_NO_ERROR, nullptr}});
  read_from(GL_RGBA8);
  expect_refusals(
      c, {{"sRGB from linear", copy(GL_SRGB8_ALPHA8), GL_INVALID_OPERATION, "glCopyTexImage2D(srgb usage mismatch)"}});
  read_from(GL_RGBA8UI);
  expect_refusals(
      c,
      {{"signed from unsigned", copy(GL_RGBA8I), GL_INVALID_OPERATION, "glCopyTexImage2D(signed vs unsigned integer)"},
       {"normalised from integer", copy(GL_RGBA8), GL_INVALID_OPERATION, "glCopyTexImage2D(integer vs non-integer)"},
       {"unsigned from unsigned", copy(GL_RGBA8UI), GL_NO_ERROR, nullptr}});

  // A shared exponent cannot be copied into, whatever the read framebuffer holds.
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGB9_E5, 4, 4, 0, GL_RGB, GL_FLOAT, nullptr);
  // With depth alone attached there is no colour to read either, so two refusals are possible at
  // once. The expected text shows that the destination's format is looked at first. Once the image
  // becomes `GL_RGBA8` below, the same copy fails for the missing buffer instead.
  read_from(GL_DEPTH_COMPONENT24, GL_DEPTH_ATTACHMENT);
  const auto copy_into_part = [] { gl().CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 2, 2); };
  expect_refusals(c, {{"shared exponent", copy_into_part, GL_INVALID_OPERATION,
                       "glCopyTexSubImage2D(invalid internal format GL_RGB9_E5)"}});
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  expect_refusals(c, {{"no colour buffer", copy_into_part, GL_INVALID_OPERATION,
                       "glCopyTexSubImage2D(missing readbuffer, format=GL_RGBA)"}});
  (void)texture;
}

TEST(image_specification, multisample_images_refuse_in_their_order) {
  test_context c(gl_api::compat);
  // Sample counts as the limits give them, not as the driver would answer for each format.
  c.ctx.extensions[gl_extension::ARB_internalformat_query] = false;
  // Both limits are set to 4, so the rows that ask for 4 samples pass the sample check and the one
  // that asks for 64 does not.
  c.ctx.consts.max_color_texture_samples = c.ctx.consts.max_depth_texture_samples = 4;
  GLuint plain, multisample;
  gl().CreateTextures(GL_TEXTURE_2D, 1, &plain);
  gl().CreateTextures(GL_TEXTURE_2D_MULTISAMPLE, 1, &multisample);
  // As storage would leave it: the driver here has no multisample textures.
  lookup_texture(c.ctx, multisample)->immutable = true;
  // These two textures are separate from `multisample` and `plain`, which are reached by name
  // only. The one bound here is still mutable, so rows that go through the target are not stopped
  // by immutability.
  bound_texture(GL_TEXTURE_2D_MULTISAMPLE);
  bound_texture(GL_TEXTURE_2D);
  // Varies the target, samples, format and width, and keeps the height at 4. The row for the
  // immutable texture calls the named form with a single sample instead, so that neither samples
  // nor size can refuse it first.
  const auto storage = [](GLenum target, GLsizei samples, GLenum format, GLsizei width) {
    return [=] { gl().TexStorage2DMultisample(target, samples, format, width, 4, GL_TRUE); };
  };
  expect_refusals(
      c,
      {
          {"no width", storage(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, 0), GL_INVALID_VALUE,
           "glTexStorage2DMultisample(width=0,height=4,depth=1)"},
          {"no samples", storage(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_RGBA8, 4), GL_INVALID_VALUE,
           "glTexStorage2DMultisample(samples < 1)"},
          {"bound target", storage(GL_TEXTURE_2D, 4, GL_RGBA8, 4), GL_INVALID_ENUM,
           "glTexStorage2DMultisample(target=GL_TEXTURE_2D)"},
          {"texture's own target", [&] { gl().TextureStorage2DMultisample(plain, 4, GL_RGBA8, 4, 4, GL_TRUE); },
           GL_INVALID_OPERATION, "glTextureStorage2DMultisample(target=GL_TEXTURE_2D)"},
          {"named with a target",
           [&] { gl().TextureStorage2DMultisampleEXT(plain, GL_TEXTURE_2D, 4, GL_RGBA8, 4, 4, GL_TRUE); },
           GL_INVALID_OPERATION, "glTextureStorage2DMultisampleEXT(target=GL_TEXTURE_2D)"},
          {"no proxy by name",
           [&] { gl().TextureStorage2DMultisampleEXT(0, GL_PROXY_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, 4, 4, GL_TRUE); },
           GL_INVALID_OPERATION, nullptr},
          {"unsized", storage(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA, 4), GL_INVALID_ENUM,
           "glTexStorage2DMultisample(internalformat=GL_RGBA not legal for immutable-format)"},
          {"too many samples", storage(GL_TEXTURE_2D_MULTISAMPLE, 64, GL_RGBA8, 4), GL_INVALID_OPERATION,
           "glTexStorage2DMultisample(samples=64)"},
          {"immutable", [&] { gl().TextureStorage2DMultisample(multisample, 1, GL_RGBA8, 4, 4, GL_TRUE); },
           GL_INVALID_OPERATION, "glTextureStorage2DMultisample(immutable)"},
          {"a proxy with too many samples",
           [] { gl().TexImage2DMultisample(GL_PROXY_TEXTURE_2D_MULTISAMPLE, 64, GL_RGBA8, 4, 4, GL_TRUE); },
           GL_NO_ERROR, nullptr},
      });
  // For a proxy, too many samples are an answer and not an error: the width reads 0. The same size
  // with one sample is then accepted and reported in full, which shows that the earlier refusal
  // came from the 64 samples.
  EXPECT_EQ(level_size(GL_PROXY_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_WIDTH), 0);
  gl().TexImage2DMultisample(GL_PROXY_TEXTURE_2D_MULTISAMPLE, 1, GL_RGBA8, 4, 4, GL_TRUE);
  EXPECT_EQ(level_size(GL_PROXY_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_WIDTH), 4);
  EXPECT_EQ(level_size(GL_PROXY_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_SAMPLES), 1);

  // Without this extension stencil by itself is not a texture format, so the internal format is
  // refused as an enum although 4 samples are within the limit.
  c.ctx.extensions[gl_extension::ARB_texture_stencil8] = false;
  expect_refusals(c, {{"stencil alone",
                       [] { gl().TexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_STENCIL_INDEX8, 4, 4, 1); },
                       GL_INVALID_ENUM, "glTexImage2DMultisample(internalformat=GL_STENCIL_INDEX8)"}});
}

// A cube map named by itself is six layers: face f takes image f − zoffset of the client data, and every face of the
// level must be there.
TEST(image_specification, whole_cube_maps_take_one_client_image_per_face) {
  test_context c(gl_api::core);
  constexpr GLsizei size = 4, block_bytes = 8;
  // Defines the first `faces` faces of a new cube map, so 5 leaves out
  // `GL_TEXTURE_CUBE_MAP_NEGATIVE_Z`. The 64 zero bytes cover a face of 4 by 4 four-byte texels,
  // and a compressed face takes only the first 8. The cube stays bound, which the readback through
  // the face targets relies on.
  const auto make_cube = [](bool compressed, unsigned faces) {
    GLuint cube;
    gl().GenTextures(1, &cube);
    gl().BindTexture(GL_TEXTURE_CUBE_MAP, cube);
    const std::vector<uint8_t> zeros(size * size * 4);
    for (unsigned face = 0; face < faces; ++face)
      if (compressed)
        gl().CompressedTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, size, size,
                                  0, block_bytes, zeros.data());
      else
        gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        zeros.data());
    return cube;
  };

  const GLuint cube = make_cube(false, 6);
  std::vector<texel> images;
  // Three images in a row, each of a single colour with red 1, 2 or 3. Written from layer 2 on
  // with depth 3, they belong on faces 2, 3 and 4.
  for (uint8_t image = 1; image <= 3; ++image) images.insert(images.end(), size * size, texel{image, 0, 0, 255});
  gl().TextureSubImage3D(cube, 0, 0, 0, 2, size, size, 3, GL_RGBA, GL_UNSIGNED_BYTE, images.data());
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  for (unsigned face = 0; face < 6; ++face) {
    std::vector<texel> stored(size * size);
    gl().GetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, stored.data());
    // Face 2 has image 1 and face 4 has image 3, so red is the face number less one. The other
    // faces keep their zeros, alpha included, which is why the expected alpha depends on red.
    const uint8_t expected = face >= 2 && face <= 4 ? uint8_t(face - 1) : 0;
    EXPECT_EQ(stored.front(), (texel{expected, 0, 0, uint8_t(expected ? 255 : 0)})) << "face " << face;
    // As an image has one colour throughout, its first and last texels are enough to see that the
    // face was written to the end.
    EXPECT_EQ(stored.back(), stored.front()) << "face " << face;
  }

  const GLuint compressed = make_cube(true, 6);
  std::vector<uint8_t> blocks(6 * block_bytes);
  // The 48 bytes count from 1 to 48 without a repeat, so a block on the wrong face, or one shifted
  // by a few bytes, cannot match. Face 2, for example, must hold 17 to 24.
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i + 1);
  gl().CompressedTextureSubImage3D(compressed, 0, 0, 0, 0, size, size, 6, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                                   GLsizei(blocks.size()), blocks.data());
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  for (unsigned face = 0; face < 6; ++face) {
    std::vector<uint8_t> stored(block_bytes);
    gl().GetCompressedTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, stored.data());
    EXPECT_EQ(stored,
              std::vector<uint8_t>(blocks.begin() + face * block_bytes, blocks.begin() + (face + 1) * block_bytes))
        << "face " << face;
  }

  // The updates below touch face 0 only, and that face exists. They are refused all the same,
  // because the sixth face of the level is missing.
  const GLuint incomplete = make_cube(false, 5), incomplete_compressed = make_cube(true, 5);
  expect_refusals(
      c, {{"a face missing",
           [&] { gl().TextureSubImage3D(incomplete, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, images.data()); },
           GL_INVALID_OPERATION, "glTextureSubImage3D(cube map incomplete)"},
          {"a compressed face missing",
           [&] {
             gl().CompressedTextureSubImage3D(incomplete_compressed, 0, 0, 0, 0, size, size, 1,
                                              GL_COMPRESSED_RGB_S3TC_DXT1_EXT, block_bytes, blocks.data());
           },
           GL_INVALID_OPERATION, "glCompressedTextureSubImage3D(cube map incomplete)"}});
}

// The EXT forms of compressed updates keep to the targets of glCompressedTexSubImage3D, which has no cube map.
TEST(image_specification, compressed_ext_updates_take_no_whole_cube_map) {
  test_context c(gl_api::compat);
  constexpr GLsizei size = 4, block_bytes = 8;
  GLuint cube;
  gl().GenTextures(1, &cube);
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, cube);
  const std::vector<uint8_t> blocks(NUM_CUBE_FACES * block_bytes);
  // The level is complete and the update is well formed, so a target is the only thing that can be
  // refused. The last row confirms it: the same blocks, size and format are taken when the texture
  // is given by name alone.
  for (unsigned face = 0; face < NUM_CUBE_FACES; ++face)
    gl().CompressedTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, size, size, 0,
                              block_bytes, blocks.data());
  expect_refusals(
      c,
      {{"by name and target",
        [&] {
          gl().CompressedTextureSubImage3DEXT(cube, GL_TEXTURE_CUBE_MAP, 0, 0, 0, 0, size, size, 6,
                                              GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GLsizei(blocks.size()), blocks.data());
        },
        GL_INVALID_ENUM, "glCompressedTextureSubImage3DEXT(invalid target GL_TEXTURE_CUBE_MAP)"},
       {"by unit and target",
        [&] {
          gl().CompressedMultiTexSubImage3DEXT(GL_TEXTURE0, GL_TEXTURE_CUBE_MAP, 0, 0, 0, 0, size, size, 6,
                                               GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GLsizei(blocks.size()), blocks.data());
        },
        GL_INVALID_ENUM, "glCompressedMultiTexSubImage3DEXT(invalid target GL_TEXTURE_CUBE_MAP)"},
       {"by name alone",
        [&] {
          gl().CompressedTextureSubImage3D(cube, 0, 0, 0, 0, size, size, 6, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                                           GLsizei(blocks.size()), blocks.data());
        },
        GL_NO_ERROR, nullptr}});
}

// ETC1 has no encoder: uncompressed data for it is refused as for the other such formats, never taken for a failed
// allocation. Only OpenGL ES 1 lets it get this far, since there the base format of the image is that of the data.
TEST(image_specification, etc1_takes_only_compressed_data) {
  test_context c(gl_api::es1);
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  constexpr GLsizei size = 4;
  // Three bytes for each of 16 texels, 48 in all. The 2 by 2 image fits in it too, even though its
  // 6-byte rows are padded to 8 under the default alignment.
  const std::vector<uint8_t> pixels(size * size * 3);
  const uint8_t block[8] = {};
  // The compressed definition must succeed first. It gives level 0 the ETC1 format that the later
  // `TexSubImage2D` comes up against, while the `TexImage2D` call asks for the format itself on a
  // level not yet defined.
  gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_ETC1_RGB8_OES, size, size, 0, sizeof block, block);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // OpenGL ES 1 has no debug output, so only the errors are watched.
  gl().TexImage2D(GL_TEXTURE_2D, 1, GL_ETC1_RGB8_OES, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
}

// The driver's answers for a sparse texture: pages of 4 × 4, and commitments that succeed until told otherwise.
struct sparse_driver {
  // Offers one page size, at offset 0. A caller that passes no room for sizes, or a null x, gets
  // only the count of 1 and nothing is written.
  static int page_size(pipe_screen*, pipe_texture_target, bool, pipe_format, unsigned offset, unsigned size, int* x,
                       int* y, int* z) {
    if (offset == 0 && size > 0 && x) *x = *y = 4, *z = 1;
    return 1;
  }
  // Records the box before it answers, so a commitment that is told to fail is recorded too.
  static bool commit(pipe_context*, pipe_resource*, unsigned, const pipe_box& box, bool) {
    committed.push_back(box);
    return !fail;
  }

  // Keeps the two callbacks that were installed and puts its own in their place. The recorded
  // boxes and the failure switch are static and would carry over from an earlier test, so they are
  // reset here.
  explicit sparse_driver(test_context& c)
      : screen(c.screen),
        pipe(c.pipe),
        saved_page_size(screen.get_sparse_texture_virtual_page_size),
        saved_commit(pipe.resource_commit) {
    screen.get_sparse_texture_virtual_page_size = page_size;
    pipe.resource_commit = commit;
    committed.clear();
    fail = false;
  }
  // Puts the callbacks back into the context's screen and pipe, which must still exist. The tests
  // ensure this by declaring the driver after the `test_context`, as locals are destroyed in
  // reverse order.
  ~sparse_driver() {
    screen.get_sparse_texture_virtual_page_size = saved_page_size;
    pipe.resource_commit = saved_commit;
  }

  // Static because the callbacks are plain functions with no pointer to this object. For the same
  // reason two of these objects alive at once would share their records.
  static inline std::vector<pipe_box> committed;
  static inline bool fail;
  // The references stand before the saved callbacks because members are initialised in the order
  // of declaration, and the saved values are read through them.
  pipe_screen& screen;
  pipe_context& pipe;
  decltype(pipe_screen::get_sparse_texture_virtual_page_size) saved_page_size;
  decltype(pipe_context::resource_commit) saved_commit;
};

// Offsets fall on pages; a size may end inside a page only at the edge of the image.
TEST(image_specification, page_commitments_keep_to_whole_pages_inside_the_image) {
  test_context c(gl_api::core);
  const sparse_driver driver(c);
  GLuint plain, sparse;
  gl().CreateTextures(GL_TEXTURE_2D, 1, &plain);
  // With pages of 4 by 4, a width of 10 is two pages and a half, so the right edge cuts a page.
  // Level 1 is 5 by 4, where a width of 5 ends inside a page and is still accepted, since that is
  // the edge.
  gl().TextureStorage2D(plain, 2, GL_RGBA8, 10, 8);
  gl().CreateTextures(GL_TEXTURE_2D, 1, &sparse);
  gl().TextureStorage2D(sparse, 2, GL_RGBA8, 10, 8);
  // As sparse storage would leave it: the driver here has none.
  lookup_texture(c.ctx, sparse)->is_sparse = true;
  // One layer at z 0, always committing. In the table 8 + 4 = 12 passes the width of 10, a y
  // offset of 2 is no multiple of 4, and a width of 3 ends inside a page without reaching the
  // edge, while 8 + 2 = 10 does reach it.
  const auto commit = [](GLuint texture, GLint level, GLint x, GLint y, GLsizei width, GLsizei height) {
    return [=] { gl().TexturePageCommitmentEXT(texture, level, x, y, 0, width, height, 1, GL_TRUE); };
  };
  expect_refusals(c,
                  {
                      {"not sparse", commit(plain, 0, 0, 0, 4, 4), GL_INVALID_OPERATION,
                       "glTexturePageCommitmentEXT(immutable sparse texture)"},
                      {"level", commit(sparse, 2, 0, 0, 4, 4), GL_INVALID_VALUE, "glTexturePageCommitmentEXT(level 2)"},
                      {"past the edge", commit(sparse, 0, 8, 0, 4, 4), GL_INVALID_OPERATION,
                       "glTexturePageCommitmentEXT(exceed max size)"},
                      {"inside a page", commit(sparse, 0, 0, 2, 4, 4), GL_INVALID_VALUE,
                       "glTexturePageCommitmentEXT(offset multiple of page size)"},
                      {"ending inside a page", commit(sparse, 0, 0, 0, 3, 4), GL_INVALID_OPERATION,
                       "glTexturePageCommitmentEXT(alignment)"},
                      {"ending at the edge", commit(sparse, 0, 8, 4, 2, 4), GL_NO_ERROR, nullptr},
                      {"the smaller level", commit(sparse, 1, 0, 0, 5, 4), GL_NO_ERROR, nullptr},
                  });
  // Two rows were accepted, so two boxes must have come to the driver: a refused commitment may
  // not get that far. The first box keeps the caller's offset, and its width stays 2 and is not
  // rounded up to a page.
  ASSERT_EQ(sparse_driver::committed.size(), 2u);
  EXPECT_EQ(sparse_driver::committed[0].x, 8);
  EXPECT_EQ(sparse_driver::committed[0].y, 4);
  EXPECT_EQ(sparse_driver::committed[0].width, 2);

  // From here the driver turns commitments down. The request itself is legal, so the failure is
  // reported as lack of memory.
  sparse_driver::fail = true;
  expect_refusals(
      c, {{"no memory", commit(sparse, 0, 0, 0, 4, 4), GL_OUT_OF_MEMORY, "glTexPageCommitmentARB(out of memory)"}});
}

// Sparse storage keeps to the layer limit in the dimension that holds the layers: the height of a 1D array, the depth
// of a 2D one.
TEST(image_specification, sparse_layers_are_counted_where_the_target_keeps_them) {
  test_context c(gl_api::core);
  const sparse_driver driver(c);
  c.ctx.consts.max_sparse_texture_size = 64;
  c.ctx.consts.max_sparse_array_texture_layers = 8;
  // The limits tell the two roles of height apart. For a 1D array a height of 12 is too many
  // layers for the limit of 8, although it is below the size limit of 64. For a 2D array a height
  // of 16 is fine, and it is the depth of 12 that goes too far.
  const struct {
    GLenum target;
    texture_size size;
    bool fits;
  } rows[] = {
      {GL_TEXTURE_1D_ARRAY, {16, 8, 1}, true},
      {GL_TEXTURE_1D_ARRAY, {16, 12, 1}, false},
      {GL_TEXTURE_2D_ARRAY, {16, 16, 8}, true},
      {GL_TEXTURE_2D_ARRAY, {16, 16, 12}, false},
  };
  message_log log;
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << gl_enum_name(row.target) << " " << row.size.height << "x" << row.size.depth);
    GLuint name;
    gl().CreateTextures(row.target, 1, &name);
    gl_texture_object& texture = *lookup_texture(c.ctx, name);
    // Marked by hand, and the check is called directly instead of through a storage command, so
    // the row depends on the limits and on the page size that `sparse_driver` gives.
    texture.is_sparse = true;
    log.clear();
    // The check reports in two ways that must agree: its result says whether the size fits, and a
    // size that does not fit also leaves an error with a text in the context.
    EXPECT_EQ(texture_storage_sparse_check(c.ctx, texture, PIPE_FORMAT_R8G8B8A8_UNORM, 1, row.size, "glTexStorage"),
              row.fits);
    EXPECT_EQ(c.take_error(), row.fits ? GL_NO_ERROR : GL_INVALID_VALUE);
    if (!row.fits) EXPECT_TRUE(log.took("glTexStorage(exceed max sparse size)")) << log.last();
  }
}

// The attribute list is read before the target is looked at, and the target before the image.
TEST(image_specification, egl_image_storage_reads_its_attributes_then_its_target) {
  test_context c(gl_api::compat);
  // Its address stands in the calls where an EGL image belongs. It is a valid pointer that belongs
  // to no image, so a call that passes the attribute and target checks must still be refused.
  int not_an_image = 0;
  const auto storage = [&](GLenum target, const GLint* attribs) {
    return [=, &not_an_image] { gl().EGLImageTargetTexStorageEXT(target, &not_an_image, attribs); };
  };
  // Lists are pairs ended by `GL_NONE`. The key here is a known one and its value is not. Given
  // together with a rectangle target, it yields `GL_INVALID_VALUE` with the image text, where the
  // well-formed list yields the error for the target.
  const GLint unknown[] = {GL_SURFACE_COMPRESSION_EXT, GL_NONE + 1, GL_NONE};
  const GLint fixed_rate[] = {GL_SURFACE_COMPRESSION_EXT, GL_SURFACE_COMPRESSION_FIXED_RATE_DEFAULT_EXT, GL_NONE};
  char image_text[64];
  // The text contains an address, which is known only at run time. The same text serves a bad
  // attribute and a bad image, so the two rows that use it differ in which argument is wrong.
  std::snprintf(image_text, sizeof image_text, "glEGLImageTargetTexStorageEXT(image=%p)", &not_an_image);
  expect_refusals(c, {
                         {"unknown attribute", storage(GL_TEXTURE_RECTANGLE, unknown), GL_INVALID_VALUE, image_text},
                         {"rectangle", storage(GL_TEXTURE_RECTANGLE, fixed_rate), GL_INVALID_OPERATION,
                          "glEGLImageTargetTexStorageEXT(target=34037)"},
                         {"cube face", storage(GL_TEXTURE_CUBE_MAP_POSITIVE_X, nullptr), GL_INVALID_OPERATION,
                          "glEGLImageTargetTexStorageEXT(target=34069)"},
                         {"not an image", storage(GL_TEXTURE_2D, fixed_rate), GL_INVALID_VALUE, image_text},
                         {"three dimensions for the older command",
                          [&] { gl().EGLImageTargetTexture2DOES(GL_TEXTURE_3D, &not_an_image); }, GL_INVALID_ENUM,
                          "glEGLImageTargetTexture2D(target=32879)"},
                     });
}

// A clear value that cannot be converted clears nothing, and says so. A colour index goes through the pixel maps,
// for which working memory is needed.
TEST(image_specification, a_clear_value_that_cannot_be_converted_clears_nothing) {
  test_context c(gl_api::compat);
  GLuint texture;
  gl().CreateTextures(GL_TEXTURE_2D, 1, &texture);
  const std::vector<texel> before(4, texel{1, 2, 3, 4});
  gl().TextureStorage2D(texture, 1, GL_RGBA8, 2, 2);
  gl().TextureSubImage2D(texture, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, before.data());
  // One colour index, which has to be turned into RGBA before it can be stored in this texture.
  const uint8_t index = 3;
  message_log log;
  {
    // Allocations fail only inside this block. It ends before the checks and the readback, which
    // need memory of their own.
    const scoped_failing_allocations no_memory;
    gl().ClearTexImage(texture, 0, GL_COLOR_INDEX, GL_UNSIGNED_BYTE, &index);
  }
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glClearTexImage(invalid format)")) << log.last();
  std::vector<texel> after(4);
  gl().GetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof(texel) * after.size(), after.data());
  // `after` begins as zeros, so equality with {1, 2, 3, 4} means that the texels were read back
  // and had survived the failed clear.
  EXPECT_EQ(after, before);
}

// YCbCr images take only their own packed data, in two dimensions and without a border, and cannot be copied into.
TEST(image_specification, ycbcr_images_refuse_in_their_order) {
  test_context c(gl_api::compat);
  // Switched on by hand, since the internal format used throughout this test belongs to this
  // extension.
  c.ctx.extensions[gl_extension::VORL_ycbcr_texture] = true;
  bound_texture(GL_TEXTURE_CUBE_MAP);
  bound_texture(GL_TEXTURE_2D);
  static const uint16_t pixels[64] = {};
  // The width serves as the height as well, which keeps the cube face square, so that its size is
  // no reason for refusal. The largest image, 6 by 6 with two bytes a texel, takes 72 of the 128
  // bytes in `pixels`.
  const auto image = [](GLenum target, GLsizei width, GLint border, GLenum format, GLenum type) {
    return [=] { gl().TexImage2D(target, 0, GL_YCBCR_VORL, width, width, border, format, type, pixels); };
  };
  constexpr GLenum packed = GL_UNSIGNED_SHORT_8_8_APPLE;
  // The order matters towards the end: the accepted row gives level 0 its YCbCr image, and the row
  // that copies into part of it is refused for that image. Before it the level would have been
  // missing altogether.
  expect_refusals(c, {
                         {"bytes", image(GL_TEXTURE_2D, 4, 0, GL_YCBCR_VORL, GL_UNSIGNED_BYTE), GL_INVALID_OPERATION,
                          "glTexImage2D(incompatible format = GL_YCBCR_VORL, type = GL_UNSIGNED_BYTE)"},
                         {"RGB data", image(GL_TEXTURE_2D, 4, 0, GL_RGB, GL_UNSIGNED_BYTE), GL_INVALID_OPERATION,
                          "glTexImage2D(incompatible internalFormat = GL_YCBCR_VORL, format = GL_RGB)"},
                         {"a cube face", image(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 4, 0, GL_YCBCR_VORL, packed),
                          GL_INVALID_ENUM, "glTexImage2D(bad target for YCbCr texture)"},
                         {"a border", image(GL_TEXTURE_2D, 6, 1, GL_YCBCR_VORL, packed), GL_INVALID_VALUE,
                          "glTexImage2D(format=GL_YCBCR_VORL and border=1)"},
                         {"defined", image(GL_TEXTURE_2D, 4, 0, GL_YCBCR_VORL, packed), GL_NO_ERROR, nullptr},
                         {"copied into", [] { gl().CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 1, 1); },
                          GL_INVALID_OPERATION, "glCopyTexSubImage2D()"},
                         {"copied as", [] { gl().CopyTexImage2D(GL_TEXTURE_2D, 0, GL_YCBCR_VORL, 0, 0, 4, 4, 0); },
                          GL_INVALID_OPERATION, "glCopyTexImage2D(read buffer)"},
                     });
}

// A clear needs every image of the level, uncompressed, and a region inside them; an empty region is no error.
TEST(image_specification, clears_refuse_levels_they_cannot_clear_whole) {
  test_context c(gl_api::compat);
  const texel red{255, 0, 0, 255};
  const GLuint cube = bound_texture(GL_TEXTURE_CUBE_MAP);
  const std::vector<texel> before(4, texel{1, 2, 3, 4});
  // The loop stops short of `GL_TEXTURE_CUBE_MAP_NEGATIVE_Z`, so five faces exist and the sixth
  // does not. That makes the level impossible to clear as a whole.
  for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face < GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
    gl().TexImage2D(face, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, before.data());
  const GLuint compressed = bound_texture(GL_TEXTURE_2D);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const GLuint plain = bound_texture(GL_TEXTURE_2D);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, before.data());
  // Clears from column x at y 0. The rows turn on the order of the checks: width 0 with height -1
  // is already empty and gives no error, width 1 with height -1 is negative, and 1 + 2 = 3 runs
  // past the width of 2.
  const auto clear_sub = [&](GLuint texture, GLint x, GLsizei width, GLsizei height) {
    return [=] { gl().ClearTexSubImage(texture, 0, x, 0, 0, width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE, red.data()); };
  };
  expect_refusals(
      c,
      {
          {"a face missing", [&] { gl().ClearTexImage(cube, 0, GL_RGBA, GL_UNSIGNED_BYTE, red.data()); },
           GL_INVALID_OPERATION, "glClearTexImage(invalid level)"},
          {"past the levels", [&] { gl().ClearTexImage(plain, 15, GL_RGBA, GL_UNSIGNED_BYTE, red.data()); },
           GL_INVALID_OPERATION, "glClearTexImage(invalid level)"},
          {"compressed", [&] { gl().ClearTexImage(compressed, 0, GL_RGBA, GL_UNSIGNED_BYTE, red.data()); },
           GL_INVALID_OPERATION, "glClearTexImage(compressed texture)"},
          {"empty before negative", clear_sub(plain, 0, 0, -1), GL_NO_ERROR, nullptr},
          {"negative", clear_sub(plain, 0, 1, -1), GL_INVALID_VALUE, "glClearSubTexImage(invalid dimensions)"},
          {"past the edge", clear_sub(plain, 1, 2, 1), GL_INVALID_OPERATION, "glClearSubTexImage(invalid dimensions)"},
      });
  // A refused clear must not have started. The cube is looked at on a face that does exist, where
  // a clear going face by face would have left red before it came to the missing one.
  std::vector<texel> after(4);
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, cube);
  gl().GetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA, GL_UNSIGNED_BYTE, after.data());
  EXPECT_EQ(after, before);
  gl().GetTextureImage(plain, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof(texel) * after.size(), after.data());
  EXPECT_EQ(after, before);
}

// OpenGL ES 2.0 names float textures by their unsized format and the type of their data; updates keep that form.
TEST(image_specification, opengl_es_2_float_data_makes_float_images) {
  test_context c(gl_api::es2, 20);
  // `stored` is the sized format the image must end up with: `GL_RGBA` with `GL_FLOAT` data
  // becomes `GL_RGBA32F`, while bytes leave the unsized name as it is. The two flags record which
  // kind of float came in, and at most one is set.
  const struct {
    GLenum format, type, stored;
    bool is_float, is_half_float;
  } rows[] = {
      {GL_RGBA, GL_FLOAT, GL_RGBA32F, true, false},
      {GL_LUMINANCE_ALPHA, GL_HALF_FLOAT_OES, GL_LUMINANCE_ALPHA16F_ARB, false, true},
      {GL_RGB, GL_UNSIGNED_BYTE, GL_RGB, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(gl_enum_name(row.stored));
    const GLuint name = bound_texture(GL_TEXTURE_2D);
    // Sixteen floats, 64 bytes, which is what the largest case, 2 by 2 RGBA floats, reads. The
    // other rows use less of it.
    const std::vector<float> data(2 * 2 * 4);
    gl().TexImage2D(GL_TEXTURE_2D, 0, row.format, 2, 2, 0, row.format, row.type, data.data());
    // Repeats the unsized format and type of the definition although the image now has a sized
    // float format, and this must be accepted.
    gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, row.format, row.type, data.data());
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    // OpenGL ES 2.0 has no query for the format of a level, so the stored image and the flags are
    // read from the texture object itself.
    const gl_texture_object& texture = *lookup_texture(c.ctx, name);
    EXPECT_EQ(texture.image(0, 0)->internal_format, row.stored);
    EXPECT_EQ(texture.is_float, row.is_float);
    EXPECT_EQ(texture.is_half_float, row.is_half_float);
  }
}

// A framebuffer that renders into an image learns of each new definition of it.
TEST(image_specification, redefining_an_attached_image_reaches_its_framebuffer) {
  test_context c(gl_api::core);
  const GLuint texture = bound_texture(GL_TEXTURE_2D);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLuint framebuffer;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(gl().CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  // The rows build on one another. The attachment is not renewed between them, so a change of
  // status can only come from the new definition: depth breaks the colour attachment, colour mends
  // it, an image of size 0 breaks it again, and the copy mends it.
  const struct {
    const char* what;
    std::function<void()> define;
    GLenum status;
  } rows[] = {
      {"depth",
       [] { gl().TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 4, 4, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr); },
       GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT},
      {"colour again", [] { gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
       GL_FRAMEBUFFER_COMPLETE},
      {"empty", [] { gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
       GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT},
      {"copied", [] { gl().CopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 4, 4, 0); }, GL_FRAMEBUFFER_COMPLETE},
  };
  const patterned_read_framebuffer source;
  // `source` has just bound its own texture to `GL_TEXTURE_2D`. Without this the rows would
  // redefine that one and the attached texture would stay as it was. The constructor changed only
  // the read framebuffer, so `framebuffer` is still the one drawn to and checked.
  gl().BindTexture(GL_TEXTURE_2D, texture);
  message_log log;
  for (const auto& row : rows) {
    row.define();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << row.what << ": " << log.last();
    EXPECT_EQ(gl().CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), row.status) << row.what;
  }
}

// A depth image is copied from the depth buffer, whichever colour buffer is read.
TEST(image_specification, depth_copies_read_the_depth_buffer) {
  test_context c(gl_api::compat);
  const patterned_read_framebuffer source;
  GLuint depth;
  gl().GenRenderbuffers(1, &depth);
  gl().BindRenderbuffer(GL_RENDERBUFFER, depth);
  // The same size as the colour texture, so that both attachments cover the copied rectangle.
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, source.width, source.height);
  // Bound for drawing as well as reading, because the clear goes to the draw framebuffer and the
  // copy reads from the read framebuffer. The colour texture stays attached beside the depth
  // buffer.
  gl().BindFramebuffer(GL_FRAMEBUFFER, source.framebuffer);
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  gl().ClearDepth(0.25);
  gl().Clear(GL_DEPTH_BUFFER_BIT);
  bound_texture(GL_TEXTURE_2D);
  gl().CopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 1, 1, 2, 2, 0);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  float values[4] = {};
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, values);
  // A quarter is not exact in 24 bits, since 0.25 * 16777215 is 4194303.75. The rounding is far
  // below the tolerance of one millionth.
  for (const float value : values) EXPECT_NEAR(value, 0.25f, 1e-6f);
}

// A proxy answers whether a size is legal by the width it then reports, without an error.
TEST(image_specification, proxies_answer_the_size_rules_of_each_target) {
  test_context c(gl_api::compat);
  // With this extension off, widths, heights and depths must be powers of two unless the target is
  // exempt, which is what several rows test.
  c.ctx.extensions[gl_extension::ARB_texture_non_power_of_two] = false;
  c.ctx.consts.max_texture_size = 1 << 14;
  // Each width and height is judged without its border: 6 by 4 is 4 by 2 inside and passes, 6 by 5
  // is 4 by 3 and fails. Rectangles are exempt, and layers need not be powers of two. A cube map
  // must be square, and a cube map array needs a depth in sixes: 12 passes, 8 does not.
  const struct {
    GLenum proxy;
    GLint level;
    GLsizei width, height, depth;
    GLint border;
    GLint answered_width;
  } rows[] = {
      {GL_PROXY_TEXTURE_2D, 0, 3, 4, 1, 0, 0},
      // The border counts in the answer, not in the power of two.
      {GL_PROXY_TEXTURE_2D, 0, 6, 5, 1, 1, 0},
      {GL_PROXY_TEXTURE_2D, 0, 6, 4, 1, 1, 6},
      {GL_PROXY_TEXTURE_RECTANGLE, 0, 3, 5, 1, 0, 3},
      {GL_PROXY_TEXTURE_CUBE_MAP, 0, 4, 8, 1, 0, 0},
      {GL_PROXY_TEXTURE_CUBE_MAP_ARRAY, 0, 4, 4, 12, 0, 4},
      {GL_PROXY_TEXTURE_CUBE_MAP_ARRAY, 0, 4, 4, 8, 0, 0},
      {GL_PROXY_TEXTURE_1D_ARRAY, 0, 4, 3, 1, 0, 4},
      {GL_PROXY_TEXTURE_2D_ARRAY, 0, 4, 4, 3, 0, 4},
      {GL_PROXY_TEXTURE_3D, 0, 4, 4, 3, 0, 0},
      {GL_PROXY_TEXTURE_2D, 12, 4, 4, 1, 0, 4},
      {GL_PROXY_TEXTURE_2D, 13, 4, 4, 1, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    // The number of dimensions picks the command, so a row may fill in sizes that its command does
    // not take: depth is not passed in the two-dimensional case, nor height in the one-dimensional
    // one.
    switch (get_texture_dimensions(row.proxy)) {
      case 1:
        gl().TexImage1D(row.proxy, row.level, GL_RGBA8, row.width, row.border, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        break;
      case 2:
        gl().TexImage2D(row.proxy, row.level, GL_RGBA8, row.width, row.height, row.border, GL_RGBA, GL_UNSIGNED_BYTE,
                        nullptr);
        break;
      default:
        gl().TexImage3D(row.proxy, row.level, GL_RGBA8, row.width, row.height, row.depth, row.border, GL_RGBA,
                        GL_UNSIGNED_BYTE, nullptr);
    }
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    GLint width = -1;
    // Asked at the row's own level, since a proxy answers for the level at which it was defined.
    gl().GetTexLevelParameteriv(row.proxy, row.level, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, row.answered_width);
  }
}

// An image that cannot be allocated is named in the error, and the texture stays without one; the next call that can
// have memory makes it.
TEST(image_specification, an_image_without_memory_is_named_and_not_made) {
  // The test has to make allocations fail, which works only where the allocator is under its
  // control; elsewhere it is skipped.
  if (!allocations_are_watched) GTEST_SKIP() << "the allocator is the sanitiser's";
  test_context c(gl_api::compat);
  const struct {
    GLenum target;
    std::string_view text;
  } rows[] = {{GL_TEXTURE_2D, "texture image allocation"}, {GL_PROXY_TEXTURE_2D, "proxy texture allocation"}};
  for (const auto& [target, text] : rows) {
    SCOPED_TRACE(gl_enum_name(target));
    const GLuint texture = bound_texture(GL_TEXTURE_2D);
    message_log log;
    {
      // Covers the one definition and nothing else, so that the log, the queries and the later
      // retry can allocate as usual.
      const scoped_failing_allocations no_memory;
      gl().TexImage2D(target, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
    // Looks at the first message and compares only its end, so the check does not depend on what
    // precedes the name of the allocation.
    EXPECT_TRUE(log.first().ends_with(text)) << log.first();
    GLint width = -1;
    gl().GetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 0);
    // The identical call now succeeds, so the failed attempt left nothing that stands in its way,
    // neither for the texture nor for the proxy.
    gl().TexImage2D(target, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl().GetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    gl().DeleteTextures(1, &texture);
  }
}

}  // namespace
}  // namespace brelind
