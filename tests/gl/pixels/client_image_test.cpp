/*
 * Checks the arithmetic that finds client pixels in memory: how many bytes a transfer reaches, how
 * rows are copied between strides, and where compressed blocks lie. The clipping tests then check
 * that trimming a rectangle or a blit to its bounds keeps each remaining pixel tied to its source.
 * Expected values stand in tables beside the inputs, and the tests share no state.
 */
#include "gl/pixels/client_image.h"

#include <gtest/gtest.h>

#include "gl/pixels/clipping.h"
#include "gl/pixels/pixel_buffer.h"
#include "util/memory/streaming_copy.h"

namespace brelind {
namespace {

TEST(client_image, a_transfer_needs_exactly_the_bytes_up_to_its_last_pixel) {
  // Rows are padded to the alignment, but the last one counts just to its last pixel. Three GL_RGB
  // pixels take 9 bytes, padded to 12, so two rows need 12 + 9. In the fifth case a short is
  // padded to 8 bytes and an image has 3 such rows: one skipped image, one whole image, one row
  // and 2 bytes. The fourth case is two-dimensional, so its skip_images has no effect. Bitmaps
  // count bits: 7 skipped and 10 used end in the third byte.
  const struct {
    unsigned dims;
    pixelstore_attrib store;
    texture_size size;
    GLenum format, type;
    GLsizei bytes;
  } cases[] = {
      {2, {}, {3, 2, 1}, GL_RGB, GL_UNSIGNED_BYTE, 12 + 9},
      {2, {.invert = true}, {3, 2, 1}, GL_RGB, GL_UNSIGNED_BYTE, 12 + 9},
      {2, {.skip_rows = 2, .invert = true}, {3, 2, 1}, GL_RGB, GL_UNSIGNED_BYTE, 3 * 12 + 9},
      {2, {.row_length = 5, .skip_pixels = 1, .skip_images = 9}, {2, 2, 1}, GL_RG, GL_FLOAT, 40 + 24},
      {3, {.alignment = 8, .image_height = 3, .skip_images = 1}, {1, 2, 2}, GL_RED, GL_SHORT, 2 * 24 + 8 + 2},
      {2, {.alignment = 1, .skip_pixels = 7}, {10, 2, 1}, GL_COLOR_INDEX, GL_BITMAP, 2 + 3},
      // Inverted bitmap rows are turned over as other rows are, so that none lies before the first byte.
      {2, {.invert = true}, {10, 3, 1}, GL_COLOR_INDEX, GL_BITMAP, 2 * 4 + 2},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(validate_pbo_access(c.dims, c.store, c.size, c.format, c.type, c.bytes, nullptr)) << c.bytes;
    EXPECT_FALSE(validate_pbo_access(c.dims, c.store, c.size, c.format, c.type, c.bytes - 1, nullptr)) << c.bytes;
    // A negative size must be refused, not taken for a very large unsigned one.
    EXPECT_FALSE(validate_pbo_access(c.dims, c.store, c.size, c.format, c.type, -1, nullptr));
  }
}

// Small copies and those large enough to be stored past the caches, whole or row by row at ragged row sizes and
// starts, give every byte and write nothing between the rows.
TEST(client_image, rows_are_copied_whatever_their_size_and_stride) {
  // One row more than the threshold divides into, so that 4096-byte rows add up to more than
  // streaming_copy_threshold.
  const size_t large_rows = streaming_copy_threshold / 4096 + 1;
  const struct {
    size_t row_bytes, height;
    ptrdiff_t dst_stride, src_stride;
    size_t offset;  // of the first row from an aligned start
  } cases[] = {
      {12, 5, 12, 12, 0},
      {13, 5, 16, 13, 3},
      {4096, large_rows, 4096, 4096, 0},
      {4099, large_rows, 4160, 4099, 5},
      {4096, large_rows, 4096, 4160, 64},
  };
  for (const auto& c : cases) {
    // The destination starts as zeros, which is what the gaps between rows must still hold after
    // the copy.
    std::vector<uint8_t> source(c.src_stride * c.height + c.offset), destination(c.dst_stride * c.height + c.offset);
    // Bits 24 to 31 of the product vary irregularly from byte to byte, so a row that lands in the
    // wrong place shows up as differences.
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 2654435761u >> 24);
    copy_rows({destination.data() + c.offset, c.dst_stride}, {source.data() + c.offset, c.src_stride}, c.row_bytes,
              unsigned(c.height));
    // Mismatches are counted and checked once, so that a broken large copy gives one failure and
    // not thousands.
    size_t wrong = 0;
    for (size_t y = 0; y < c.height; ++y)
      for (size_t x = 0; x < size_t(c.dst_stride); ++x) {
        const uint8_t expected = x < c.row_bytes ? source[c.offset + y * c.src_stride + x] : 0;
        wrong += destination[c.offset + y * c.dst_stride + x] != expected;
      }
    EXPECT_EQ(wrong, 0u) << c.row_bytes << " by " << c.height;
  }
}

TEST(client_image, huge_parameters_do_not_wrap_into_the_bounds) {
  const auto fits = [](const pixelstore_attrib& store) {
    return validate_pbo_access(3, store, {2, 2, 2}, GL_RGBA, GL_FLOAT, 1024, nullptr);
  };
  EXPECT_TRUE(fits({}));
  // A row of 2^28 pixels of 16 bytes is 2^32 bytes. In 32 bits that stride would wrap to 0 and the
  // transfer would seem to fit in 1024 bytes; the next case overflows 64 bits as well, with 2^34 *
  // 2^30 bytes to an image.
  EXPECT_FALSE(fits({.row_length = 1 << 28}));
  EXPECT_FALSE(fits({.row_length = 1 << 30, .image_height = 1 << 30, .skip_images = 1 << 30}));
}

TEST(client_image, compressed_blocks_are_placed_by_the_block_parameters) {
  const pixelstore_attrib store{.row_length = 20,
                                .image_height = 12,
                                .skip_pixels = 8,
                                .skip_rows = 4,
                                .skip_images = 1,
                                .compressed_block_width = 4,
                                .compressed_block_height = 4,
                                .compressed_block_depth = 1,
                                .compressed_block_size = 16};
  // Blocks are 4 by 4 texels and 16 bytes. A row of 20 texels is 5 blocks or 80 bytes, and 12 rows
  // of texels are 3 block rows or 240 bytes. The skips are thus 2 blocks, 1 block row and 1 image.
  // The 6 by 5 size rounds up to 2 by 2 blocks, so the last row ends after 32 bytes.
  const compressed_pixelstore layout = compute_compressed_pixelstore(3, PIPE_FORMAT_DXT5_RGBA, {6, 5, 2}, store);
  EXPECT_EQ(layout.skip_bytes, 32 + 80 + 240);
  EXPECT_EQ(layout.total_size(), layout.skip_bytes + 240 + 80 + 32);
}

TEST(clipping, the_pixels_that_remain_keep_their_addresses) {
  for (const bool invert : {false, true}) {
    const pixelstore_attrib whole{.skip_pixels = 1, .skip_rows = 2, .invert = invert};
    pixelstore_attrib clipped = whole;
    // The rectangle loses 2 columns and 3 rows before the origin, so pixel (1, 1) of the clipped
    // image was column 3, row 4 of the whole one. Its width falls from 9 to 4 while the rows in
    // memory keep their length, which the clipped store has to record.
    pixel_rect rect{-2, -3, 9, 12};
    ASSERT_TRUE(clip_to_bounds({0, 0, 4, 4}, rect, clipped));
    ASSERT_EQ(rect, (pixel_rect{0, 0, 4, 4}));
    EXPECT_EQ(image_offset(2, clipped, 4, 4, GL_RGB, GL_BYTE, 0, 1, 1),
              image_offset(2, whole, 9, 12, GL_RGB, GL_BYTE, 0, 1 + 3, 1 + 2));
  }
  pixelstore_attrib store;
  // Here x plus width does not fit in 32 bits, and the answer must still be that nothing is left.
  pixel_rect beyond{INT32_MAX, 0, INT32_MAX, 1};
  EXPECT_FALSE(clip_to_bounds({0, 0, 4, 4}, beyond, store));
}

TEST(clipping, a_blit_keeps_the_destination_pixels_that_have_a_source) {
  // In the first case the source is doubled in size and its left half lies outside, so the
  // destination starts at 10. The second mirrors x, so the missing source is on the right instead.
  // In the sixth, one source column of 991 covers about 0.002 of a destination pixel, which leaves
  // nothing to draw.
  const struct {
    blit_rect src, dst;
    std::optional<blit_rect> visible;
  } cases[] = {
      {{-5, 0, 5, 10}, {0, 0, 20, 20}, {{10, 0, 20, 20}}},
      {{5, 0, -5, 10}, {0, 20, 20, 0}, {{0, 20, 10, 0}}},
      {{0, 0, 1, 1}, {-1000, 0, 1000, 5}, {{0, 0, 20, 5}}},
      {{0, 0, INT32_MAX, 10}, {0, 0, INT32_MAX, 10}, {{0, 0, 10, 10}}},
      {{0, 0, 30, 10}, {-20, 0, 10, 10}, {}},
      {{9, 0, 1000, 10}, {0, 0, 2, 10}, {}},
      {{3, 0, 3, 10}, {0, 0, 10, 10}, {}},
  };
  // The case is taken by copy because clip_blit changes both rectangles in place; dst is read
  // after the call.
  for (auto [src, dst, visible] : cases)
    EXPECT_EQ(clip_blit({0, 0, 10, 10}, {0, 0, 20, 20}, src, dst) ? std::optional(dst) : std::nullopt, visible);
}

// Rectangles are the half-open spans of their corners, in either order, so touching edges do not overlap.
TEST(clipping, blit_regions_overlap_only_where_they_share_pixels) {
  // The span from 20 down to 9 covers columns 9 to 19 and so shares column 9 with the first
  // rectangle, while one that starts at 10 shares none.
  const struct {
    blit_rect a, b;
    bool overlap;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, true},   {{0, 0, 10, 10}, {10, 0, 20, 10}, false},
      {{0, 0, 10, 10}, {0, 10, 10, 20}, false}, {{10, 10, 0, 0}, {9, 9, 12, 12}, true},
      {{0, 0, 10, 10}, {20, 5, 9, 6}, true},    {{0, 0, 10, 10}, {2, 2, 3, 3}, true},
      {{-5, -5, 0, 0}, {-1, -1, 4, 4}, true},
  };
  for (const auto& [a, b, overlap] : cases) {
    EXPECT_EQ(blit_regions_overlap(a, b), overlap) << a.x0 << ',' << a.y0 << ' ' << b.x0 << ',' << b.y0;
    EXPECT_EQ(blit_regions_overlap(b, a), overlap);
  }
}

}  // namespace
}  // namespace brelind
