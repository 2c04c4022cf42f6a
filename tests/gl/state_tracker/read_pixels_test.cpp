#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "driver_context.h"

namespace brelind {
namespace {

using rgba = std::array<uint8_t, 4>;

// Reads by blit, which the drivers leave to the CPU unless asked.
void prefer_blit_transfers(pipe_screen& screen) { screen.caps.texture_transfer_modes |= PIPE_TEXTURE_TRANSFER_BLIT; }

// Reads of a few pixels at a time, once they add up to part of the framebuffer, are served from a converted copy of the
// whole of it until the next draw; each returns what one read of the whole framebuffer returns.
class piecemeal_reads : public testing::TestWithParam<driver_kind> {
 protected:
  piecemeal_reads() : context(GetParam(), gl_api::compat, {.adjust_screen = prefer_blit_transfers}) {
    context.bind_framebuffer(width, height);
  }

  static rgba bgra(const rgba& color) { return {color[2], color[1], color[0], color[3]}; }

  static constexpr unsigned width = 12, height = 8;
  driver_context context;
};

TEST_P(piecemeal_reads, see_what_one_whole_read_sees) {
  std::vector<rgba> image;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) image.push_back({uint8_t(20 * x), uint8_t(30 * y), uint8_t(x + y), 255});
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl().WindowPos2i(0, 0);
  gl().DrawPixels(GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, image.data());
  ASSERT_EQ(context.read_colors(), image);

  // In another order of the channels, so that each read converts: the first reads one pixel each, the later ones read
  // the copy.
  for (unsigned pass = 0; pass < 2; ++pass)
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        rgba pixel{};
        gl().ReadPixels(GLint(x), GLint(y), 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel.data());
        ASSERT_EQ(pixel, bgra(image[y * width + x])) << x << ", " << y << ", pass " << pass;
      }
  std::array<std::array<rgba, 3>, 2> part{};
  gl().ReadPixels(4, 5, 3, 2, GL_BGRA, GL_UNSIGNED_BYTE, part.data());
  for (unsigned y = 0; y < 2; ++y)
    for (unsigned x = 0; x < 3; ++x) EXPECT_EQ(part[y][x], bgra(image[(5 + y) * width + 4 + x])) << x << ", " << y;

  // A draw in between is seen.
  gl().ClearColor(0, 0, 1, 1);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  rgba cleared{};
  gl().ReadPixels(6, 1, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, cleared.data());
  EXPECT_EQ(cleared, (rgba{255, 0, 0, 255}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// The size of each source box that the driver was asked to blit.
std::vector<std::pair<int, int>> blitted;
decltype(pipe_context::blit) driver_blit = nullptr;

// Converting the whole framebuffer pays only once reads have asked for an eighth of it; until then each read blits
// its own pixels, and once it has paid, the next reads of a frame are served by one whole copy.
TEST_P(piecemeal_reads, blit_only_their_own_pixels_until_an_eighth_of_the_framebuffer_was_read) {
  pipe_context& pipe = *context.st().pipe;
  driver_blit = std::exchange(pipe.blit, [](pipe_context* to, const pipe_blit_info& info) {
    blitted.emplace_back(info.src.box.width, std::abs(info.src.box.height));
    driver_blit(to, info);
  });
  blitted.clear();
  rgba pixel{};
  // The framebuffer's own layout is copied without a blit. Reads in another format start counting again.
  gl().ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_TRUE(blitted.empty());
  constexpr unsigned eighth = width * height / 8;
  for (unsigned i = 1; i < eighth + 4; ++i)
    gl().ReadPixels(GLint(i % width), GLint(i / width), 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel.data());
  std::vector<std::pair<int, int>> expected(eighth, {1, 1});
  expected.emplace_back(int(width), int(height));
  EXPECT_EQ(blitted, expected);

  // After a draw, the framebuffer that was read piecemeal is copied whole at its first read.
  gl().Clear(GL_COLOR_BUFFER_BIT);
  blitted.clear();
  gl().ReadPixels(3, 2, 2, 1, GL_BGRA, GL_UNSIGNED_BYTE, std::array<rgba, 2>{}.data());
  gl().ReadPixels(5, 5, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_EQ(blitted, (std::vector<std::pair<int, int>>{{int(width), int(height)}}));
  pipe.blit = driver_blit;
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(drivers, piecemeal_reads, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
