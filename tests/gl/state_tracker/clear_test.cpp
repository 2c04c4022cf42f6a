#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver_context.h"

namespace brelind {
namespace {

using rgba = std::array<uint8_t, 4>;
constexpr rgba cleared{40, 80, 120, 160}, untouched{0, 0, 0, 0};

// Clears of a 16 x 16 framebuffer object whose box reaches far beyond it.
class wide_boxes : public testing::TestWithParam<driver_kind> {
 protected:
  wide_boxes() : context(GetParam()) { context.bind_framebuffer(size, size); }

  static void clear_to(const rgba& color) {
    gl().ClearColor(color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f, color[3] / 255.0f);
    gl().Clear(GL_COLOR_BUFFER_BIT);
  }

  // Every pixel from (first, first) up has the colour, and none below or left of it is touched.
  void expect_cleared_from(unsigned first, const rgba& color = cleared) const {
    const std::vector<rgba> pixels = context.read_colors();
    for (unsigned y = 0; y < size; ++y)
      for (unsigned x = 0; x < size; ++x)
        ASSERT_EQ(pixels[y * size + x], x >= first && y >= first ? color : untouched) << x << ", " << y;
  }

  static constexpr unsigned size = 16;
  driver_context context;
};

// A box edge of 65536 and more must not wrap to a small number on the way to the driver.
constexpr GLsizei wide_extents[] = {65536, 65536 + 12, 1 << 30};

TEST_P(wide_boxes, a_scissor_wider_than_16_bits_clears_to_the_framebuffer_edge) {
  // With every channel writable the driver clears directly; without alpha the clear is drawn.
  for (const bool masked : {false, true})
    for (const GLsizei extent : wide_extents) {
      gl().Disable(GL_SCISSOR_TEST);
      gl().ColorMask(true, true, true, true);
      clear_to(untouched);
      gl().Enable(GL_SCISSOR_TEST);
      gl().Scissor(10, 10, extent, extent);
      gl().ColorMask(true, true, true, !masked);
      clear_to(cleared);
      ASSERT_EQ(context.take_error(), GL_NO_ERROR);
      SCOPED_TRACE(testing::Message() << "extent " << extent << (masked ? ", alpha masked" : ""));
      expect_cleared_from(10, masked ? rgba{cleared[0], cleared[1], cleared[2], 0} : cleared);
    }
}

INSTANTIATE_TEST_SUITE_P(drivers, wide_boxes, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
