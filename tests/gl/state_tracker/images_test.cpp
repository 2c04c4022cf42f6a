#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver_context.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object.h"
#include "gl/state_tracker/manager.h"

namespace brelind {
namespace {

class images : public testing::TestWithParam<driver_kind> {
 protected:
  static GLuint texture_with(GLenum internal_format, GLenum format, GLenum type, const void* texels, GLsizei width) {
    GLuint name = 0;
    gl().GenTextures(1, &name);
    gl().BindTexture(GL_TEXTURE_2D, name);
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), width, 1, 0, format, type, texels);
    return name;
  }
};

// glCopyImageSubData moves bits between formats of one size: the destination reads back the source's bytes.
struct bit_copy {
  GLenum src_internal, src_format, src_type;
  GLenum dst_internal, dst_format, dst_type;
};

TEST_P(images, copy_image_sub_data_keeps_the_bits_across_formats) {
  const driver_context context(GetParam(), gl_api::core);
  const std::array<uint8_t, 16> bytes = {0x01, 0x80, 0xff, 0x7f, 0x00, 0x3f, 0xc0, 0x10,
                                         0x22, 0x44, 0x66, 0x88, 0xaa, 0xcc, 0xee, 0x3c};
  const bit_copy cases[] = {
      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
      {GL_R32F, GL_RED, GL_FLOAT, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
      {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
      {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
  };
  // Float bits that are numbers, so that no upload changes them.
  std::array<uint8_t, 16> source = bytes;
  for (unsigned i = 3; i < source.size(); i += 4) source[i] = 0x3c;
  for (const bit_copy& c : cases) {
    const GLuint from = texture_with(c.src_internal, c.src_format, c.src_type, source.data(), 4);
    const std::array<uint8_t, 16> zero{};
    const GLuint to = texture_with(c.dst_internal, c.dst_format, c.dst_type, zero.data(), 4);
    gl().CopyImageSubData(from, GL_TEXTURE_2D, 0, 0, 0, 0, to, GL_TEXTURE_2D, 0, 0, 0, 0, 4, 1, 1);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);

    std::array<uint8_t, 16> copied{};
    gl().BindTexture(GL_TEXTURE_2D, to);
    gl().GetTexImage(GL_TEXTURE_2D, 0, c.dst_format, c.dst_type, copied.data());
    EXPECT_EQ(copied, source) << std::hex << c.src_internal << " to " << c.dst_internal;
  }
}

// A frontend that knows one image: a texture of the driver's own.
class one_image_frontend final : public frontend_screen {
 public:
  bool validate_egl_image(void* handle) override { return handle == this; }
  bool get_egl_image(void* handle, st_egl_image& image) override {
    if (handle != this) return false;
    image = shared;
    return true;
  }

  st_egl_image shared;
};

constexpr unsigned EGL_YUV_FULL_RANGE = 0x3282, EGL_YUV_NARROW_RANGE = 0x3283;

TEST_P(images, each_egl_image_bound_sets_its_own_range) {
  const driver_context context(GetParam(), gl_api::es2);
  if (!context.ctx().has(gl_extension::OES_EGL_image)) GTEST_SKIP() << "no GL_OES_EGL_image";
  pipe_screen& screen = *context.st().screen;
  one_image_frontend frontend;
  frontend.shared.texture = ref<pipe_resource>::adopt(
      screen.resource_create(&screen, {.target = PIPE_TEXTURE_2D,
                                       .format = PIPE_FORMAT_R8G8B8A8_UNORM,
                                       .width0 = 8,
                                       .height0 = 4,
                                       .depth0 = 1,
                                       .array_size = 1,
                                       .bind = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET}));
  frontend.shared.format = PIPE_FORMAT_R8G8B8A8_UNORM;
  frontend_screen* const saved = std::exchange(context.st().frontend, &frontend);

  GLuint name = 0;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  const gl_texture_object& texture = *lookup_texture(context.ctx(), name);
  frontend.shared.yuv_range = EGL_YUV_FULL_RANGE;
  gl().EGLImageTargetTexture2DOES(GL_TEXTURE_2D, &frontend);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(texture.yuv_full_range);
  EXPECT_EQ(texture.driver_resource.get(), frontend.shared.texture.get());
  const gl_texture_image& image = *texture.image(0, 0);
  EXPECT_EQ(image.width, 8);
  EXPECT_EQ(image.height, 4);

  frontend.shared.yuv_range = EGL_YUV_NARROW_RANGE;
  gl().EGLImageTargetTexture2DOES(GL_TEXTURE_2D, &frontend);
  EXPECT_FALSE(texture.yuv_full_range);

  int unknown = 0;
  gl().EGLImageTargetTexture2DOES(GL_TEXTURE_2D, &unknown);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  context.st().frontend = saved;
}

INSTANTIATE_TEST_SUITE_P(drivers, images, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
