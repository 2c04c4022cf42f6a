// The refusals of framebuffer blits, image copies, texture views and the clear commands, in the order in which
// their checks run, with their texts.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Through the binding commands, which OpenGL ES has as well.
GLuint make_renderbuffer(GLenum format, GLsizei size = 4) {
  // Binding matters beyond selecting the buffer: glGenRenderbuffers only reserves the name, and
  // the first bind makes the object that the storage call then fills. The renderbuffer is still
  // bound on return. The default size of 4 matches the 4 by 4 rectangles of the named blits below.
  GLuint name;
  gl().GenRenderbuffers(1, &name);
  gl().BindRenderbuffer(GL_RENDERBUFFER, name);
  gl().RenderbufferStorage(GL_RENDERBUFFER, format, size, size);
  return name;
}

// A framebuffer of the colour buffer and of a depth, stencil or depth-stencil buffer, either of which may be 0.
GLuint make_framebuffer(GLuint color, GLuint depth_stencil = 0, GLenum attachment = GL_DEPTH_STENCIL_ATTACHMENT) {
  GLuint name;
  gl().GenFramebuffers(1, &name);
  // GL_FRAMEBUFFER sets the draw and the read binding together, so the unbinding at the end puts
  // both back to the default framebuffer. A caller that wants the new framebuffer bound must bind
  // it itself.
  gl().BindFramebuffer(GL_FRAMEBUFFER, name);
  if (color) gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  // The default attachment point takes a packed depth-stencil format. A format without stencil
  // bits has to be passed with GL_DEPTH_ATTACHMENT, or the framebuffer would be incomplete.
  if (depth_stencil) gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, depth_stencil);
  gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
  return name;
}

// Makes immutable storage through the direct state access commands, so no texture binding changes,
// but the context must be OpenGL and not OpenGL ES. Immutability is also what lets these textures
// be the source of a view. For an array, depth is the number of layers; for a cube map, the 2D
// storage call allocates all six faces.
GLuint make_texture(GLenum target, GLenum format, GLsizei levels, GLsizei width, GLsizei height = 1,
                    GLsizei depth = 1) {
  GLuint name;
  gl().CreateTextures(target, 1, &name);
  if (target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_3D)
    gl().TextureStorage3D(name, levels, format, width, height, depth);
  else
    gl().TextureStorage2D(name, levels, format, width, height);
  return name;
}

TEST(transfer_messages, blits_check_framebuffers_filter_mask_and_buffers_in_order) {
  test_context c(gl_api::core);
  message_log setup;
  // The two framebuffers have equal formats but separate buffers, so a blit between them breaks no
  // rule on formats, and each refusal comes from the filter or the mask alone.
  const GLuint rgba = make_framebuffer(make_renderbuffer(GL_RGBA8), make_renderbuffer(GL_DEPTH24_STENCIL8));
  const GLuint rgba_again = make_framebuffer(make_renderbuffer(GL_RGBA8), make_renderbuffer(GL_DEPTH24_STENCIL8));
  // Differs from the others in its depth format only: both packed formats have 8 stencil bits. A
  // blit of stencil alone can therefore be refused for nothing but the depth format beside it.
  const GLuint float_depth = make_framebuffer(make_renderbuffer(GL_RGBA8), make_renderbuffer(GL_DEPTH32F_STENCIL8));
  // Has depth but no stencil. A stencil blit that involves it has a buffer on one side only, which
  // is no error; the bit is ignored.
  const GLuint plain_depth =
      make_framebuffer(make_renderbuffer(GL_RGBA8), make_renderbuffer(GL_DEPTH_COMPONENT32F), GL_DEPTH_ATTACHMENT);
  const GLuint integer = make_framebuffer(make_renderbuffer(GL_RGBA8UI));
  const GLuint integer_again = make_framebuffer(make_renderbuffer(GL_RGBA8UI));
  // Without a colour buffer but with the same depth format as the first framebuffer, so a blit of
  // colour and depth together skips the colour and still passes the depth check.
  const GLuint depth_only = make_framebuffer(0, make_renderbuffer(GL_DEPTH24_STENCIL8));
  // No attachment at all, which makes it incomplete; it is used to get the framebuffer error.
  const GLuint empty = make_framebuffer(0);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << setup.first();

  constexpr GLbitfield color = GL_COLOR_BUFFER_BIT, depth = GL_DEPTH_BUFFER_BIT, stencil = GL_STENCIL_BUFFER_BIT;
  // Returns the call instead of making it, so the table can hold it and run it later. The inner
  // capture must be by value, because the parameters are gone once the outer lambda returns.
  const auto blit = [](GLuint read, GLuint draw, GLbitfield mask, GLenum filter, GLint size = 4) {
    return [=] { gl().BlitNamedFramebuffer(read, draw, 0, 0, 4, 4, 0, 0, size, size, mask, filter); };
  };
  // Some cases break two rules at once, and the expected text shows which check runs first.
  // GL_RGBA is no filter, yet the incomplete draw framebuffer is reported; mask 0x1 is invalid,
  // yet the filter is reported. Changing such a case to break one rule only would lose the test of
  // the order. Where no error is expected, the text is nullptr.
  expect_refusals(
      c, {
             {"incomplete before the filter", blit(rgba, empty, color, GL_RGBA), GL_INVALID_FRAMEBUFFER_OPERATION,
              "glBlitNamedFramebuffer(incomplete draw/read buffers)"},
             {"filter", blit(rgba, rgba_again, 0x1, GL_LINEAR_MIPMAP_LINEAR), GL_INVALID_ENUM,
              "glBlitNamedFramebuffer(invalid filter GL_LINEAR_MIPMAP_LINEAR)"},
             {"scaled resolve, one sample", blit(rgba, rgba_again, color, GL_SCALED_RESOLVE_NICEST_EXT),
              GL_INVALID_OPERATION, "glBlitNamedFramebuffer(GL_SCALED_RESOLVE_NICEST_EXT: invalid samples)"},
             {"mask", blit(rgba, rgba_again, color | 0x1, GL_NEAREST), GL_INVALID_VALUE,
              "glBlitNamedFramebuffer(invalid mask bits set)"},
             {"depth, linear", blit(rgba, rgba_again, depth, GL_LINEAR), GL_INVALID_OPERATION,
              "glBlitNamedFramebuffer(depth/stencil requires GL_NEAREST filter)"},
             {"integer into normalized", blit(integer, rgba, color, GL_NEAREST), GL_INVALID_OPERATION,
              "glBlitNamedFramebuffer(color buffer datatypes mismatch)"},
             {"integer, linear", blit(integer, integer_again, color, GL_LINEAR), GL_INVALID_OPERATION,
              "glBlitNamedFramebuffer(integer color type)"},
             {"integer, nearest", blit(integer, integer_again, color, GL_NEAREST), GL_NO_ERROR, nullptr},
             {"depth formats", blit(rgba, float_depth, depth, GL_NEAREST), GL_INVALID_OPERATION,
              "glBlitNamedFramebuffer(depth attachment format mismatch)"},
             {"stencil beside other depth", blit(rgba, float_depth, stencil, GL_NEAREST), GL_INVALID_OPERATION,
              "glBlitNamedFramebuffer(stencil attachment depth format mismatch)"},
             {"stencil missing on one side", blit(rgba, plain_depth, stencil, GL_NEAREST), GL_NO_ERROR, nullptr},
             {"colour missing on one side", blit(rgba, depth_only, color | depth, GL_NEAREST), GL_NO_ERROR, nullptr},
             {"depth and stencil", blit(rgba, rgba_again, depth | stencil, GL_NEAREST), GL_NO_ERROR, nullptr},
             {"no such read framebuffer", blit(999, rgba, color, GL_NEAREST), GL_INVALID_OPERATION,
              "glBlitNamedFramebuffer(non-existent framebuffer 999)"},
         });
}

// The blocks of ETC2 and EAC match texels of a plain format of their size in every context, as the standard's table of
// compressed copies has it, and a block never matches a texel of another size.
TEST(transfer_messages, blocks_copy_as_texels_of_their_size_and_only_opengl_es_copies_its_external_textures) {
  for (const gl_api api : {gl_api::es2, gl_api::core}) {
    // Each round has its own context, so the textures must be made again inside the loop.
    test_context c(api, api == gl_api::es2 ? 32 : 0);
    SCOPED_TRACE(api == gl_api::es2 ? "OpenGL ES" : "OpenGL");
    // Generates, binds and allocates step by step rather than calling make_texture, since
    // glCreateTextures and glTextureStorage2D do not exist in OpenGL ES.
    const auto texture = [](GLenum format) {
      GLuint name;
      gl().GenTextures(1, &name);
      gl().BindTexture(GL_TEXTURE_2D, name);
      gl().TexStorage2D(GL_TEXTURE_2D, 1, format, 8, 8);
      return name;
    };
    // A 4 by 4 block takes 128 bits in the ETC2 format with alpha and 64 bits in the one-channel
    // EAC format. GL_RGBA32UI and GL_RG32UI have texels of just those sizes, which gives one
    // matching partner for each.
    const GLuint etc2 = texture(GL_COMPRESSED_RGBA8_ETC2_EAC), eac = texture(GL_COMPRESSED_R11_EAC);
    const GLuint rgba32ui = texture(GL_RGBA32UI), rg32ui = texture(GL_RG32UI);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    // A region of whole blocks, or of as many texels as the destination has blocks.
    const struct {
      GLuint src, dst;
      // Counted in texels of the source. From a compressed source, 4 by 4 texels are one block and
      // fill one destination texel. From a plain source, 2 by 2 texels become 2 by 2 blocks, which
      // is the whole 8 by 8 destination.
      GLsizei size;
    } pairs[] = {{etc2, rgba32ui, 4}, {eac, rg32ui, 4}, {rg32ui, eac, 2}};
    for (const auto& [src, dst, size] : pairs) {
      gl().CopyImageSubData(src, GL_TEXTURE_2D, 0, 0, 0, 0, dst, GL_TEXTURE_2D, 0, 0, 0, 0, size, size, 1);
      EXPECT_EQ(c.take_error(), GL_NO_ERROR) << src << " into " << dst;
    }
    // The region is one whole block and lies inside both textures, so only the sizes of block and
    // texel are left to object to.
    gl().CopyImageSubData(etc2, GL_TEXTURE_2D, 0, 0, 0, 0, rg32ui, GL_TEXTURE_2D, 0, 0, 0, 0, 4, 4, 1);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION) << "a 128-bit block into a 64-bit texel";

    // An external texture is a side of a copy only in OpenGL ES; this one has no image yet.
    GLuint external = rg32ui;
    // In OpenGL the name stays that of an ordinary texture, so that the refusal there is about the
    // target and not about a missing object.
    if (api == gl_api::es2) {
      gl().GenTextures(1, &external);
      gl().BindTexture(GL_TEXTURE_EXTERNAL_OES, external);
    }
    // The two errors come from different checks. OpenGL refuses the target as an enum, while
    // OpenGL ES accepts the target and then refuses the texture, which has no image.
    gl().CopyImageSubData(external, GL_TEXTURE_EXTERNAL_OES, 0, 0, 0, 0, rg32ui, GL_TEXTURE_2D, 0, 0, 0, 0, 1, 1, 1);
    EXPECT_EQ(c.take_error(), api == gl_api::es2 ? GL_INVALID_OPERATION : GL_INVALID_ENUM) << "external texture";
  }
}

// The unchecked form finds no framebuffer behind an unknown name, and says nothing of it.
TEST(transfer_messages, unchecked_blits_skip_unknown_framebuffers_silently) {
  // With no_error set, the context may skip the checks that the first test relies on, where the
  // same unknown name 999 gives GL_INVALID_OPERATION.
  test_context c({.api = gl_api::core, .no_error = true});
  const GLuint rgba = make_framebuffer(make_renderbuffer(GL_RGBA8));
  // Tries the unknown name on each side in turn, since the read and the draw framebuffer are
  // looked up separately.
  for (const auto& [read, draw] : {std::pair<GLuint, GLuint>{999, rgba}, {rgba, 999}}) {
    gl().BlitNamedFramebuffer(read, draw, 0, 0, 4, 4, 0, 0, 4, 4, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << read << " into " << draw;
  }
}

// OpenGL ES 3 refuses a buffer blitted onto itself, whatever the rectangles.
TEST(transfer_messages, es_blits_follow_the_stricter_rules) {
  test_context c(gl_api::es2);
  message_log setup;
  // A packed format gives the one framebuffer depth and stencil as well as colour, so all three
  // refusals can be had by changing the mask alone.
  const GLuint depth_stencil = make_renderbuffer(GL_DEPTH24_STENCIL8);
  const GLuint shared = make_framebuffer(make_renderbuffer(GL_RGBA8), depth_stencil);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << setup.first();
  // The source covers x from 0 to 2 and the destination x to x + 2. With x = 2 the two lie side by
  // side in the 4 by 4 buffer without overlapping, so the refusal can only be about the buffer
  // being the same.
  const auto blit = [](GLuint read, GLuint draw, GLint x, GLbitfield mask) {
    return [=] {
      // glBlitFramebuffer takes no names but works on the current bindings, so both are set inside
      // the deferred call, just before the blit.
      gl().BindFramebuffer(GL_READ_FRAMEBUFFER, read);
      gl().BindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
      gl().BlitFramebuffer(0, 0, 2, 2, x, 0, x + 2, 2, mask, GL_NEAREST);
    };
  };
  expect_refusals(c, {
                         {"same colour buffer", blit(shared, shared, 2, GL_COLOR_BUFFER_BIT), GL_INVALID_OPERATION,
                          "glBlitFramebuffer(source and destination color buffer cannot be the same)"},
                         {"same depth buffer", blit(shared, shared, 2, GL_DEPTH_BUFFER_BIT), GL_INVALID_OPERATION,
                          "glBlitFramebuffer(source and destination depth buffer cannot be the same)"},
                         {"same stencil buffer", blit(shared, shared, 2, GL_STENCIL_BUFFER_BIT), GL_INVALID_OPERATION,
                          "glBlitFramebuffer(source and destination stencil buffer cannot be the same)"},
                     });
}

TEST(transfer_messages, image_copies_check_each_side_then_formats) {
  test_context c(gl_api::core);
  message_log setup;
  // The formats are chosen by texel size: GL_RGBA8 and GL_R32F have 32 bits and copy into each
  // other, GL_RGBA16 has 64 and GL_RGBA32UI has 128.
  const GLuint rgba8 = make_texture(GL_TEXTURE_2D, GL_RGBA8, 1, 8, 8);
  const GLuint rgba16 = make_texture(GL_TEXTURE_2D, GL_RGBA16, 1, 8, 8);
  const GLuint r32f = make_texture(GL_TEXTURE_2D, GL_R32F, 1, 8, 8);
  const GLuint rgba32ui = make_texture(GL_TEXTURE_2D, GL_RGBA32UI, 1, 8, 8);
  // A DXT5 block is 4 by 4 texels in 128 bits, the size of one GL_RGBA32UI texel. Offsets into it
  // must be multiples of 4: x = 2 is refused as unaligned, while one texel copied to (4, 4) fills
  // the last block of the 8 by 8 image.
  const GLuint dxt5 = make_texture(GL_TEXTURE_2D, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 1, 8, 8);
  // The z offset picks the face, 0 to 5. Face 6 is refused outright, and 3 faces from face 4 would
  // need faces 4, 5 and 6, which runs past the end.
  const GLuint cube = make_texture(GL_TEXTURE_CUBE_MAP, GL_RGBA8, 1, 4, 4);
  // At 4 by 4 it is smaller than the 2D textures, so 4 rows from y = 2 would end at 6 and exceed
  // it, though they would fit a texture.
  const GLuint renderbuffer = make_renderbuffer(GL_RGBA8);
  GLuint reserved;
  // Reserved but deliberately not bound, so it has no storage. This gives a different error from
  // 999, a name that was never generated.
  gl().GenRenderbuffers(1, &reserved);
  // Complete at its base level, with only the first face at level 1.
  GLuint sparse_cube;
  gl().GenTextures(1, &sparse_cube);
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, sparse_cube);
  // The default minification filter uses mipmaps and would make the cube incomplete, because level
  // 1 lacks five faces. GL_LINEAR makes completeness depend on the base level alone, so the copy
  // gets as far as the check for missing faces.
  gl().TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // The six face targets have consecutive values, so the loop covers them all.
  for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
    gl().TexImage2D(face, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Level 1 exists for face 0 only. A copy of 2 faces from z = 0 finds the first and fails at the
  // second; a copy from z = 2 fails at once. With a depth of 0 there is no face to miss, and the
  // level is reported instead.
  gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 1, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << setup.first();

  // The members follow the argument order of the copy commands, and the defaults let {rgba8} stand
  // for the corner of level 0 of a 2D texture.
  struct side {
    GLuint name;
    GLenum target = GL_TEXTURE_2D;
    GLint level = 0, x = 0, y = 0, z = 0;
  };
  // The size is that of the source region; the extent in the destination follows from the two
  // formats. The default of 4 by 4 is also one whole compressed block.
  const auto copy = [](side src, side dst, GLsizei width = 4, GLsizei height = 4, GLsizei depth = 1) {
    return [=] {
      gl().CopyImageSubData(src.name, src.target, src.level, src.x, src.y, src.z, dst.name, dst.target, dst.level,
                            dst.x, dst.y, dst.z, width, height, depth);
    };
  };
  // The NV command is stricter and comes to the format sooner. It refuses GL_RGBA8 into GL_R32F,
  // which the core command copies, and it reports the format mismatch for an unaligned source
  // where the core command reports the alignment.
  const auto copy_nv = [](side src, side dst) {
    return [=] {
      gl().CopyImageSubDataNV(src.name, src.target, src.level, src.x, src.y, src.z, dst.name, dst.target, dst.level,
                              dst.x, dst.y, dst.z, 4, 4, 1);
    };
  };
  const side rb{renderbuffer, GL_RENDERBUFFER};
  // The cases go from names and targets over levels, faces and bounds to formats. The same level
  // of -1 reads differently in the texts: 4294967295 for a renderbuffer, which prints it unsigned,
  // and -1 for a texture. Destination errors carry the dst names: x = 6 plus a width of 4 ends at
  // 10 in an image 8 wide.
  expect_refusals(
      c, {
             {"name 0", copy({0}, {rgba8}), GL_INVALID_VALUE, "glCopyImageSubData(srcName = 0)"},
             {"face target", copy({cube, GL_TEXTURE_CUBE_MAP_POSITIVE_X}, {rgba8}), GL_INVALID_ENUM,
              "glCopyImageSubData(srcTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X)"},
             {"renderbuffer never made", copy({999, GL_RENDERBUFFER}, {rgba8}), GL_INVALID_VALUE,
              "glCopyImageSubData(srcName = 999)"},
             {"renderbuffer never bound", copy({reserved, GL_RENDERBUFFER}, {rgba8}), GL_INVALID_OPERATION,
              "glCopyImageSubData(srcName incomplete)"},
             {"renderbuffer level", copy({renderbuffer, GL_RENDERBUFFER, -1}, {rgba8}), GL_INVALID_VALUE,
              "glCopyImageSubData(srcLevel = 4294967295)"},
             {"texture level out of range", copy({rgba8}, {r32f, GL_TEXTURE_2D, -1}), GL_INVALID_VALUE,
              "glCopyImageSubData(dstLevel = -1)"},
             {"texture level without image", copy({rgba8}, {r32f, GL_TEXTURE_2D, 3}), GL_INVALID_VALUE,
              "glCopyImageSubData(dstLevel = 3)"},
             {"wrong target", copy({rgba8, GL_TEXTURE_3D}, {r32f}), GL_INVALID_ENUM,
              "glCopyImageSubData(srcTarget = GL_TEXTURE_3D)"},
             {"cube face", copy({cube, GL_TEXTURE_CUBE_MAP, 0, 0, 0, 6}, {rgba8}), GL_INVALID_VALUE,
              "glCopyImageSubData(cube face (srcZ = 6)"},
             {"cube faces past the last", copy({cube, GL_TEXTURE_CUBE_MAP, 0, 0, 0, 4}, {rgba8}, 4, 4, 3),
              GL_INVALID_VALUE, "glCopyImageSubData(srcZ or srcDepth exceeds image bounds)"},
             {"first cube face without the level", copy({sparse_cube, GL_TEXTURE_CUBE_MAP, 1, 0, 0, 2}, {rgba8}, 2, 2),
              GL_INVALID_VALUE, "glCopyImageSubData(missing cube face)"},
             {"a later cube face without the level", copy({sparse_cube, GL_TEXTURE_CUBE_MAP, 1}, {rgba8}, 2, 2, 2),
              GL_INVALID_VALUE, "glCopyImageSubData(missing cube face)"},
             {"no cube face copied, the level missing",
              copy({sparse_cube, GL_TEXTURE_CUBE_MAP, 1, 0, 0, 2}, {rgba8}, 2, 2, 0), GL_INVALID_VALUE,
              "glCopyImageSubData(srcLevel = 1)"},
             {"negative size", copy({rgba8}, {r32f}, 4, -1), GL_INVALID_VALUE,
              "glCopyImageSubData(srcWidth, srcHeight, or srcDepth is negative)"},
             {"negative place", copy({rgba8, GL_TEXTURE_2D, 0, -1}, {r32f}), GL_INVALID_VALUE,
              "glCopyImageSubData(srcX, srcY, or srcZ is negative)"},
             {"past the destination", copy({rgba8}, {r32f, GL_TEXTURE_2D, 0, 6}), GL_INVALID_VALUE,
              "glCopyImageSubData(dstX or dstWidth exceeds image bounds)"},
             {"past a renderbuffer", copy({rgba8}, {renderbuffer, GL_RENDERBUFFER, 0, 0, 2}), GL_INVALID_VALUE,
              "glCopyImageSubData(dstY or dstHeight exceeds image bounds)"},
             {"different class", copy({rgba8}, {rgba16}), GL_INVALID_OPERATION,
              "glCopyImageSubData(internalFormat mismatch)"},
             {"same class", copy({rgba8}, {r32f}), GL_NO_ERROR, nullptr},
             {"same class, NV", copy_nv({rgba8}, {r32f}), GL_INVALID_OPERATION,
              "glCopyImageSubDataNV(internalFormat mismatch)"},
             {"a block for a texel", copy({dxt5}, {rgba32ui}), GL_NO_ERROR, nullptr},
             {"a block for a smaller texel", copy({dxt5}, {rgba16}), GL_INVALID_OPERATION,
              "glCopyImageSubData(internalFormat mismatch)"},
             {"texels for a block", copy({rgba32ui}, {dxt5, GL_TEXTURE_2D, 0, 4, 4}, 1, 1), GL_NO_ERROR, nullptr},
             {"inside a block", copy({dxt5, GL_TEXTURE_2D, 0, 2}, {rgba32ui}), GL_INVALID_VALUE,
              "glCopyImageSubData(unaligned src rectangle)"},
             {"destination inside a block", copy({rgba32ui}, {dxt5, GL_TEXTURE_2D, 0, 0, 1}, 1, 1), GL_INVALID_VALUE,
              "glCopyImageSubData(unaligned dst rectangle)"},
             {"NV names the format first", copy_nv({dxt5, GL_TEXTURE_2D, 0, 2}, {rgba32ui}), GL_INVALID_OPERATION,
              "glCopyImageSubDataNV(internalFormat mismatch)"},
             {"texture into renderbuffer", copy({rgba8}, rb), GL_NO_ERROR, nullptr},
             {"no depth", copy({rgba8}, {r32f}, 4, 4, 0), GL_NO_ERROR, nullptr},
         });
}

TEST(transfer_messages, texture_views_check_objects_ranges_formats_and_shapes_in_order) {
  test_context c(gl_api::core);
  message_log setup;
  // Five levels are the full chain of a 16 by 16 image, 16 down to 1, so level 4 is the last and
  // level 5 is the first refused.
  const GLuint levels = make_texture(GL_TEXTURE_2D, GL_RGBA8, 5, 16, 16);
  // Twelve layers make two cubes. A view from layer 8 has only 4 layers left, whatever count it
  // asks for, which is too few for a cube; from layer 6 the 6 that remain are enough.
  const GLuint layers = make_texture(GL_TEXTURE_2D_ARRAY, GL_RGBA8, 1, 4, 4, 12);
  // Has the right number of layers for a cube, but they are 8 by 4. The count passes, and the
  // refusal is left to the shape of the faces.
  const GLuint wide_layers = make_texture(GL_TEXTURE_2D_ARRAY, GL_RGBA8, 1, 8, 4, 6);
  GLuint mutable_texture, bound, fresh[8];
  gl().GenTextures(1, &mutable_texture);
  gl().BindTexture(GL_TEXTURE_2D, mutable_texture);
  // glTexImage2D gives storage that can be redefined, so this texture exists and has an image but
  // still cannot be the source of a view.
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Bound once and given no image. The bind alone fixes its target, and a view needs a name that
  // has none yet.
  gl().GenTextures(1, &bound);
  gl().BindTexture(GL_TEXTURE_2D, bound);
  // These names must not be bound before their view is made. A successful view uses its name up,
  // so each of the successful cases takes another one.
  gl().GenTextures(8, fresh);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << setup.first();

  const auto view = [](GLuint name, GLenum target, GLuint source, GLenum format, GLuint min_level, GLuint num_levels,
                       GLuint min_layer, GLuint num_layers) {
    return [=] { gl().TextureView(name, target, source, format, min_level, num_levels, min_layer, num_layers); };
  };
  // Shared by the refused cases, since a refused call leaves the name as fresh as it was.
  const GLuint name = fresh[0];
  // The text holds a generated name and is put together at run time. The table keeps only a
  // pointer into the string, so the string must live until the table has been run.
  const std::string bound_text = "glTextureView(texture = " + std::to_string(bound) + " already bound)";
  // The order of the cases matters at the end: the view of a view needs fresh[2] to be a view
  // already, and the last case needs that name to be taken. Counts are clamped before they are
  // judged, so asking for 100 layers fails with 4 in the text, not 100.
  expect_refusals(
      c,
      {
          {"no source", view(name, GL_TEXTURE_2D, 0, GL_RGBA8, 0, 1, 0, 1), GL_INVALID_VALUE,
           "glTextureView(origtexture = 0)"},
          {"unknown source", view(name, GL_TEXTURE_2D, 999, GL_RGBA8, 0, 1, 0, 1), GL_INVALID_VALUE,
           "glTextureView(origtexture = 999)"},
          {"mutable source", view(name, GL_TEXTURE_2D, mutable_texture, GL_RGBA8, 0, 1, 0, 1), GL_INVALID_OPERATION,
           "glTextureView(origtexture not immutable)"},
          {"no view", view(0, GL_TEXTURE_2D, levels, GL_RGBA8, 0, 1, 0, 1), GL_INVALID_VALUE,
           "glTextureView(texture = 0)"},
          {"view never made", view(999, GL_TEXTURE_2D, levels, GL_RGBA8, 0, 1, 0, 1), GL_INVALID_OPERATION,
           "glTextureView(texture = 999 non-gen name)"},
          {"view bound before", view(bound, GL_TEXTURE_2D, levels, GL_RGBA8, 0, 1, 0, 1), GL_INVALID_OPERATION,
           bound_text.c_str()},
          {"target", view(name, GL_TEXTURE_3D, levels, GL_RGBA8, 0, 1, 0, 1), GL_INVALID_OPERATION,
           "glTextureView(illegal target=GL_TEXTURE_3D)"},
          {"level equal to the count", view(name, GL_TEXTURE_2D, levels, GL_RGBA8, 5, 1, 0, 1), GL_INVALID_VALUE,
           "glTextureView(new minlevel (5) > orig minlevel (0) + orig numlevels (5))"},
          {"layer equal to the count", view(name, GL_TEXTURE_2D, layers, GL_RGBA8, 0, 1, 12, 1), GL_INVALID_VALUE,
           "glTextureView(new minlayer (12) > orig minlayer (0) + orig numlayers (12))"},
          {"format of another class", view(name, GL_TEXTURE_2D, levels, GL_RGB8, 0, 1, 0, 1), GL_INVALID_OPERATION,
           "glTextureView(internalformat GL_RGB8 not compatible with origtexture GL_RGBA8)"},
          {"cube of four layers", view(name, GL_TEXTURE_CUBE_MAP, layers, GL_RGBA8, 0, 1, 8, 100), GL_INVALID_VALUE,
           "glTextureView(clamped numlayers 4 != 6)"},
          {"cube array of four layers", view(name, GL_TEXTURE_CUBE_MAP_ARRAY, layers, GL_RGBA8, 0, 1, 8, 100),
           GL_INVALID_VALUE, "glTextureView(clamped numlayers 4 is not a multiple of 6)"},
          {"no levels", view(name, GL_TEXTURE_2D, levels, GL_RGBA8, 0, 0, 0, 1), GL_INVALID_OPERATION,
           "glTextureView(invalid minlevels or numlevels)"},
          {"no layers", view(name, GL_TEXTURE_2D_ARRAY, layers, GL_RGBA8, 0, 1, 0, 0), GL_INVALID_OPERATION,
           "glTextureView(invalid minlayers or numlayers)"},
          {"cube of oblong faces", view(name, GL_TEXTURE_CUBE_MAP, wide_layers, GL_RGBA8, 0, 1, 0, 6),
           GL_INVALID_OPERATION, "glTextureView(invalid width or height or depth)"},
          {"two layers of a 2D view", view(name, GL_TEXTURE_2D, layers, GL_RGBA8, 0, 1, 10, 2), GL_INVALID_VALUE,
           "glTextureView(numlayers 2 != 1)"},
          {"cube from layer 6", view(fresh[1], GL_TEXTURE_CUBE_MAP, layers, GL_RGBA8, 0, 1, 6, 100), GL_NO_ERROR,
           nullptr},
          {"levels 1 to 3 as floats", view(fresh[2], GL_TEXTURE_2D, levels, GL_R32F, 1, 3, 0, 1), GL_NO_ERROR, nullptr},
          {"a view of that view", view(fresh[3], GL_TEXTURE_2D, fresh[2], GL_RGBA8, 1, 10, 0, 1), GL_NO_ERROR, nullptr},
          {"the name is taken now", view(fresh[2], GL_TEXTURE_2D, levels, GL_RGBA8, 0, 1, 0, 1), GL_INVALID_OPERATION,
           nullptr},
      });
  const auto parameter = [](GLuint texture, GLenum pname) {
    // No expected value is negative, so a query that writes nothing cannot pass for a right
    // answer.
    GLint value = -1;
    gl().GetTextureParameteriv(texture, pname, &value);
    return value;
  };
  EXPECT_EQ(parameter(fresh[2], GL_TEXTURE_VIEW_MIN_LEVEL), 1);
  EXPECT_EQ(parameter(fresh[2], GL_TEXTURE_VIEW_NUM_LEVELS), 3);
  // Levels of a view of a view are counted from the original texture: level 1 of a view that
  // starts at level 1 is level 2. That view has 3 levels, so of the 10 asked for, 3 - 1 = 2
  // remain.
  EXPECT_EQ(parameter(fresh[3], GL_TEXTURE_VIEW_MIN_LEVEL), 2);
  EXPECT_EQ(parameter(fresh[3], GL_TEXTURE_VIEW_NUM_LEVELS), 2);
  EXPECT_EQ(parameter(fresh[1], GL_TEXTURE_VIEW_MIN_LAYER), 6);
  // The view asked for 100 layers and reports the clamped count, 12 - 6 = 6.
  EXPECT_EQ(parameter(fresh[1], GL_TEXTURE_VIEW_NUM_LAYERS), 6);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// glClearBufferfi looks at its arguments, and at rasterizer discard, before the framebuffer; the other forms look
// at the framebuffer first.
TEST(transfer_messages, clears_check_the_framebuffer_first_except_for_depth_and_stencil_together) {
  test_context c(gl_api::core);
  GLuint empty;
  // glCreateFramebuffers makes the object at once, and without attachments it is incomplete, which
  // is the state that the first two tables need.
  gl().CreateFramebuffers(1, &empty);
  gl().BindFramebuffer(GL_DRAW_FRAMEBUFFER, empty);
  const GLint ints[4] = {};
  const GLfloat floats[4] = {};
  // The first two calls also have a bad argument, GL_DEPTH for the integer form and draw buffer
  // 99, but only the framebuffer is reported. For glClearBufferfi it is the other way round, and
  // the framebuffer error appears only once both arguments are right.
  expect_refusals(c, {
                         {"iv, bad buffer", [&] { gl().ClearBufferiv(GL_DEPTH, 0, ints); },
                          GL_INVALID_FRAMEBUFFER_OPERATION, "glClearBufferiv(incomplete framebuffer)"},
                         {"fv, bad draw buffer", [&] { gl().ClearBufferfv(GL_COLOR, 99, floats); },
                          GL_INVALID_FRAMEBUFFER_OPERATION, "glClearBufferfv(incomplete framebuffer)"},
                         {"fi, bad buffer", [&] { gl().ClearBufferfi(GL_COLOR, 0, 1, 0); }, GL_INVALID_ENUM,
                          "glClearBufferfi(buffer=GL_COLOR)"},
                         {"fi, bad draw buffer", [&] { gl().ClearBufferfi(GL_DEPTH_STENCIL, 1, 1, 0); },
                          GL_INVALID_VALUE, "glClearBufferfi(drawbuffer=1)"},
                         {"fi", [&] { gl().ClearBufferfi(GL_DEPTH_STENCIL, 0, 1, 0); },
                          GL_INVALID_FRAMEBUFFER_OPERATION, "glClearBufferfi(incomplete framebuffer)"},
                     });
  // Has to come after the first table, whose last case expects the framebuffer error from the very
  // call that now returns without one.
  gl().Enable(GL_RASTERIZER_DISCARD);
  expect_refusals(
      c, {
             {"fi, discarding", [&] { gl().ClearBufferfi(GL_DEPTH_STENCIL, 0, 1, 0); }, GL_NO_ERROR, nullptr},
             {"fv, discarding", [&] { gl().ClearBufferfv(GL_DEPTH, 0, floats); }, GL_INVALID_FRAMEBUFFER_OPERATION,
              "glClearBufferfv(incomplete framebuffer)"},
         });
  // With the default framebuffer bound, the framebuffer check no longer hides the bad buffer, and
  // the same call as in the first table now reports GL_DEPTH. Rasterizer discard is still on and
  // does not suppress this.
  gl().BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  expect_refusals(c, {{"iv, bad buffer", [&] { gl().ClearBufferiv(GL_DEPTH, 0, ints); }, GL_INVALID_ENUM,
                       "glClearBufferiv(buffer=GL_DEPTH)"}});
}

// glClearBuffer clears with its own value for the one call, to the buffers that its draw buffer names (none for
// GL_NONE), and a fixed-point depth buffer takes its value clamped; no clear writes depth while the depth mask is off.
TEST(clears, clear_buffer_takes_its_value_for_one_call) {
  test_context c(gl_api::core);
  message_log log;
  GLuint framebuffer;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // The nested call changes the renderbuffer binding only, so the framebuffer bound above is still
  // the one attached to.
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, make_renderbuffer(GL_RGBA8));
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_RENDERBUFFER, make_renderbuffer(GL_RGBA8));
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                               make_renderbuffer(GL_DEPTH_COMPONENT24));
  // In the second list, draw buffer 0 leads nowhere and draw buffer 1 to the second attachment.
  // The index given to glClearBuffer is a place in this list, not the number of an attachment.
  const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1}, second[2] = {GL_NONE, GL_COLOR_ATTACHMENT1};
  gl().DrawBuffers(2, both);
  // Gives both colour buffers and the depth buffer known contents, zero and 0.5, against which the
  // later clears are judged.
  gl().ClearColor(0, 0, 0, 0);
  gl().ClearDepth(0.5);
  gl().Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Set after the clear, so no buffer holds this colour. It serves only to show that glClearBuffer
  // leaves the stored value alone.
  gl().ClearColor(0.25f, 0.5f, 0.75f, 1);
  gl().DrawBuffers(2, second);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << log.last();

  // Reads one corner texel, which is enough because a clear covers the whole buffer. The read
  // buffer stays at the attachment asked for last.
  const auto colour = [](GLenum attachment) {
    std::array<GLubyte, 4> texel{};
    gl().ReadBuffer(attachment);
    gl().ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
    return texel;
  };
  const auto depth = [] {
    // No depth buffer here can hold -1, so a failed read shows up as a wrong value.
    GLfloat value = -1;
    gl().ReadPixels(0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &value);
    return value;
  };
  const GLfloat red[4] = {1, 0, 0, 1};
  gl().ClearBufferfv(GL_COLOR, 0, red);
  gl().ClearBufferfv(GL_COLOR, 1, red);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(colour(GL_COLOR_ATTACHMENT0), (std::array<GLubyte, 4>{0, 0, 0, 0})) << "draw buffer 0 is GL_NONE";
  EXPECT_EQ(colour(GL_COLOR_ATTACHMENT1), (std::array<GLubyte, 4>{255, 0, 0, 255}));
  std::array<GLfloat, 4> clear_colour{};
  // Still the value from glClearColor, although red was written to a buffer in between.
  gl().GetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour.data());
  EXPECT_EQ(clear_colour, (std::array<GLfloat, 4>{0.25f, 0.5f, 0.75f, 1}));

  const GLfloat far[1] = {1.5f}, near[1] = {0};
  gl().ClearBufferfv(GL_DEPTH, 0, far);
  EXPECT_FLOAT_EQ(depth(), 1.0f) << "clamped for a fixed-point buffer";
  GLfloat clear_depth = -1;
  gl().GetFloatv(GL_DEPTH_CLEAR_VALUE, &clear_depth);
  // 0.5 was set by glClearDepth at the start; neither the 1.5 that was passed nor the 1.0 that was
  // stored has replaced it.
  EXPECT_EQ(clear_depth, 0.5f);
  gl().DepthMask(GL_FALSE);
  // The buffer holds 1.0 here. This call would write 0 and the next one 0.5, so finding 1.0
  // afterwards proves that neither wrote anything.
  gl().ClearBufferfv(GL_DEPTH, 0, near);
  gl().Clear(GL_DEPTH_BUFFER_BIT);
  EXPECT_FLOAT_EQ(depth(), 1.0f) << "the depth mask is off";
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);

  GLint draw_buffers = 0;
  gl().GetIntegerv(GL_MAX_DRAW_BUFFERS, &draw_buffers);
  // Draw buffers are numbered from 0, so the maximum count is itself the first index out of range.
  // It depends on the implementation, which is why the expected text is built from the queried
  // number.
  gl().ClearBufferfv(GL_COLOR, draw_buffers, red);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(log.took("glClearBufferfv(drawbuffer=" + std::to_string(draw_buffers) + ")")) << log.last();
}

}  // namespace
}  // namespace brelind
