/*
 * Copies pixels from the current framebuffer into memory and writes them as PNG, keeping GL's
 * bottom-up rows until the file is written.
 */
#include "examples/common/picture.h"

#include <png.h>

#include <stdexcept>

#include "khronos/gl_commands.h"

namespace brelind {

picture read_picture(int width, int height) {
  // Widening before the multiplication keeps a large picture's size from overflowing int.
  picture result = {width, height, std::vector<rgba8>(size_t(width) * height)};
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, result.pixels.data());
  return result;
}

rgba8 read_pixel(int x, int y) {
  rgba8 pixel{};
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
  return pixel;
}

void write_png(const picture& picture, const std::string& path) {
  png_image image = {.version = PNG_IMAGE_VERSION,
                     .width = png_uint_32(picture.width),
                     .height = png_uint_32(picture.height),
                     .format = PNG_FORMAT_RGBA};
  // A negative stride tells libpng that the bottom row comes first in memory. It counts
  // components, so a width of 64 gives -256.
  const int bottom_up_stride = -picture.width * int(sizeof(rgba8));
  if (!png_image_write_to_file(&image, path.c_str(), false, picture.pixels.data(), bottom_up_stride, nullptr))
    throw std::runtime_error(path + ": " + image.message);
}

}  // namespace brelind
