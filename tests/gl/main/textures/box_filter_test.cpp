/*
 * Runs box_filter_slice on small images and compares the halved result with averages worked out by
 * hand. The filter helper cuts a flat list of texels into slices of width * height, so a list
 * longer than one image stands for several slices merged into one.
 */
#include "gl/main/textures/box_filter.h"

#include <gtest/gtest.h>

#include <numeric>

#include "util/format/queries.h"

namespace brelind {
namespace {

template <class T>
std::vector<T> filter(pipe_format format, unsigned width, unsigned height, const std::vector<T>& texels) {
  const unsigned dst_width = std::max(width / 2, 1u);
  std::vector<const_pixel_rows> slices;
  for (size_t first = 0; first < texels.size(); first += width * height)
    slices.push_back({reinterpret_cast<const uint8_t*>(&texels[first]), ptrdiff_t(width * sizeof(T))});
  std::vector<T> result(dst_width * std::max(height / 2, 1u));
  box_filter_slice(format, slices, width, height,
                   {reinterpret_cast<uint8_t*>(result.data()), ptrdiff_t(dst_width * sizeof(T))});
  return result;
}

TEST(box_filter, averages_what_there_is_along_each_axis) {
  using floats = std::vector<float>;
  // The odd last column and row, all 99, are dropped: (1 + 2 + 3 + 4) / 4 = 2.5.
  EXPECT_EQ(filter<float>(PIPE_FORMAT_R32_FLOAT, 3, 3, {1, 2, 99, 3, 4, 99, 99, 99, 99}), floats{2.5});
  EXPECT_EQ(filter<float>(PIPE_FORMAT_R32_FLOAT, 1, 4, {1, 3, 5, 9}), (floats{2, 7}));
  EXPECT_EQ(filter<float>(PIPE_FORMAT_Z32_FLOAT, 2, 1, {0, 0.5, 0.5, 1}), floats{0.5});

  floats ramp(200);
  std::iota(ramp.begin(), ramp.end(), 0);
  const floats halved = filter(PIPE_FORMAT_R32_FLOAT, 200, 1, ramp);
  for (size_t x = 0; x < halved.size(); ++x) ASSERT_EQ(halved[x], 2 * x + 0.5f);
}

TEST(box_filter, each_kind_of_texel_is_averaged_in_its_own_terms) {
  // 8-bit channels truncate; two slices are averaged each on its own, then together.
  EXPECT_EQ(filter<uint8_t>(PIPE_FORMAT_R8_UNORM, 2, 2, {255, 255, 255, 254})[0], 254);
  EXPECT_EQ(filter<uint8_t>(PIPE_FORMAT_R8_UNORM, 2, 1, {1, 2})[0], 1);
  // The slices give 7 / 4 = 1 and 9 / 4 = 2, then 3 / 2 = 1; one sum over all eight texels would
  // give 16 / 8 = 2.
  EXPECT_EQ(filter<uint8_t>(PIPE_FORMAT_R8_UNORM, 2, 2, {2, 2, 2, 1, 3, 2, 2, 2})[0], 1);
  EXPECT_NEAR(filter<uint8_t>(PIPE_FORMAT_R8_SRGB, 2, 1, {0, 255})[0], 188, 1);
  EXPECT_EQ(filter<uint32_t>(PIPE_FORMAT_R32_UINT, 2, 1, {0xffffffff, 0xfffffffd})[0], 0xfffffffe);
  EXPECT_EQ(filter<int8_t>(PIPE_FORMAT_R8_SINT, 2, 1, {-100, -50})[0], -75);
}

}  // namespace
}  // namespace brelind
