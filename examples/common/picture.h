// RGBA8 pictures: read from the current framebuffer, and saved as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brelind {

struct rgba8 {
  uint8_t r, g, b, a;
  bool operator==(const rgba8&) const = default;
};

struct picture {
  int width, height;
  std::vector<rgba8> pixels;  // Rows run bottom-up, as in GL.

  rgba8 at(int x, int y) const { return pixels[size_t(y) * width + x]; }
  bool operator==(const picture&) const = default;
};

picture read_picture(int width, int height);
// One pixel of the current read buffer.
rgba8 read_pixel(int x, int y);
// Throws std::runtime_error when the file cannot be written.
void write_png(const picture& picture, const std::string& path);

}  // namespace brelind
