// Depth and stencil packing, masked depth/stencil fills, copies between block sizes and the test that turns a blit
// into a copy.
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/blit/cpu_clear.h"
#include "pipe/auxiliary/blit/cpu_copy.h"
#include "pipe/auxiliary/mapping.h"
#include "support/pipe/driver_rig.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

TEST(cpu_formats, depth_and_stencil_pack_by_format) {
  struct row {
    pipe_format format;
    double depth;
    uint8_t stencil;
    // Formats of up to 32 bits use the low bits. Float depth with stencil needs more: depth fills
    // the low 32 bits and stencil starts at bit 32.
    uint64_t packed;
  };
  // 0.5 in Z16 is 0.5 * 65535 = 32767.5, rounded to 0x8000. Normalised depth is clamped to 0..1,
  // which turns -1.0 into 0 and 2.0 into 0xFFFF. Format names list fields from the lowest bits up,
  // so stencil 0x5A is the top byte in Z24_UNORM_S8_UINT and the bottom byte in S8_UINT_Z24_UNORM.
  // An X8 field packs as zero, and so does a colour format as a whole.
  const row rows[] = {
      {PIPE_FORMAT_Z16_UNORM, 0.5, 0, 0x8000},
      {PIPE_FORMAT_Z16_UNORM, -1.0, 0, 0},
      {PIPE_FORMAT_Z16_UNORM, 2.0, 0, 0xFFFF},
      {PIPE_FORMAT_Z32_UNORM, 1.0, 0, 0xFFFFFFFF},
      {PIPE_FORMAT_Z32_UNORM, -0.5, 0, 0},
      {PIPE_FORMAT_Z32_FLOAT, -0.5, 0, 0xBF000000},  // no clamping
      {PIPE_FORMAT_Z32_FLOAT, -0.0, 0, 0x80000000},  // the sign of zero kept
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, 1.0, 0x5A, 0x5AFFFFFF},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, 0.0, 0xFF, 0xFF000000},
      {PIPE_FORMAT_Z24X8_UNORM, 1.0, 0x5A, 0x00FFFFFF},
      {PIPE_FORMAT_S8_UINT_Z24_UNORM, 1.0, 0x5A, 0xFFFFFF5A},
      {PIPE_FORMAT_X8Z24_UNORM, 1.0, 0x5A, 0xFFFFFF00},
      {PIPE_FORMAT_S8_UINT, 0.7, 0x5A, 0x5A},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 0.25, 0x5A, 0x5A'3E800000},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, -0.0, 0x01, 0x01'00000000},  // negative zero packs as zero here
      {PIPE_FORMAT_R8G8B8A8_UNORM, 1.0, 0xFF, 0},
  };
  for (const row& each : rows)
    EXPECT_EQ(util_pack_depth_stencil(each.format, each.depth, each.stencil), each.packed)
        << format_name(each.format) << " " << each.depth;
}

// Clearing one aspect of a combined format keeps the other; clearing both, or a format of one aspect, writes whole
// words.
TEST(cpu_formats, masked_depth_stencil_fills_keep_the_other_aspect) {
  struct row {
    pipe_format format;
    uint32_t flags;
    // The result is the old word with the bits under the mask taken from packed. For stencil in
    // the top byte, 0xAB123456 and 0x5AFFFFFF under the mask 0xFF000000 give 0x5A123456.
    uint64_t old_word, packed, result;
    bool whole;
  };
  // Z24X8 counts as a format of one aspect: nobody needs its spare byte, so a depth clear may turn
  // 0xAB into 0x00 and write whole words.
  const row rows[] = {
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_CLEAR_STENCIL, 0xAB123456, 0x5AFFFFFF, 0x5A123456, false},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_CLEAR_DEPTH, 0xAB123456, 0x5AFFFFFF, 0xABFFFFFF, false},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_CLEAR_DEPTH | PIPE_CLEAR_STENCIL, 0xAB123456, 0x5AFFFFFF, 0x5AFFFFFF, true},
      {PIPE_FORMAT_S8_UINT_Z24_UNORM, PIPE_CLEAR_STENCIL, 0x123456AB, 0xFFFFFF5A, 0x1234565A, false},
      {PIPE_FORMAT_Z24X8_UNORM, PIPE_CLEAR_DEPTH, 0xAB123456, 0x00FFFFFF, 0x00FFFFFF, true},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, PIPE_CLEAR_DEPTH, 0x77'12345678, 0x5A'3F800000, 0x77'3F800000, false},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, PIPE_CLEAR_STENCIL, 0x77'12345678, 0x5A'3F800000, 0x5A'12345678, false},
  };
  for (const row& each : rows) {
    const uint64_t mask = util_depth_stencil_clear_mask(each.format, each.flags);
    // A whole-word fill is marked by all 64 bits being set, also when the format has only 32.
    EXPECT_EQ(mask == ~uint64_t{0}, each.whole) << format_name(each.format);
    const unsigned size = format_block_bytes(each.format);
    // Three pixels of 8 bytes take 24 of the 32 bytes in a row, so there is padding behind the
    // pixels at either block size.
    constexpr unsigned width = 3, height = 2, stride = 32;
    std::array<std::byte, stride * height> image{};
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) std::memcpy(&image[y * stride + x * size], &each.old_word, size);
    // A fill that ran to the stride instead of the width would overwrite this last byte of the
    // first row.
    image[stride - 1] = std::byte{0xEE};  // past the row
    util_fill_depth_stencil_rect(image.data(), stride, width, height, each.packed, mask, size);
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        // Zeroed first because a 4-byte format fills only half of it, and the comparison takes in
        // all 64 bits.
        uint64_t word = 0;
        std::memcpy(&word, &image[y * stride + x * size], size);
        EXPECT_EQ(word, each.result) << format_name(each.format) << " flags " << each.flags << " at " << x << ", " << y;
      }
    EXPECT_EQ(image[stride - 1], std::byte{0xEE});
  }
}

// A copy between a compressed format and an uncompressed one of the same block size moves whole blocks, one texel of
// the uncompressed side standing for a block of the other; a copy between block sizes that differ does nothing.
TEST(cpu_formats, copies_between_block_sizes_move_whole_blocks) {
  driver_rig rig(spanpipe_create_screen);
  const ref<pipe_resource> blocks = rig.texture(PIPE_FORMAT_DXT5_RGBA, 8, 8),
                           texels = rig.texture(PIPE_FORMAT_R32G32B32A32_UINT, 2, 2),
                           back = rig.texture(PIPE_FORMAT_DXT5_RGBA, 8, 8),
                           narrow = rig.texture(PIPE_FORMAT_R32G32_UINT, 2, 2);
  std::array<uint32_t, 4 * 4> pattern;
  // Word i repeats the byte i + 1, so pattern[12] is 0x0D0D0D0D. No word is zero and no two are
  // alike, which tells a misplaced block from the right one and from untouched memory.
  for (unsigned i = 0; i < pattern.size(); ++i) pattern[i] = 0x01010101u * (i + 1);
  rig.write(*blocks, pattern.data());

  // Takes the 4x4 block at (4, 4) into the single texel (0, 0), both 16 bytes.
  util_resource_copy_region(rig.pipe, texels.get(), 0, 0, 0, 0, blocks.get(), 0, box_2d(4, 4, 4, 4));
  // The way back: a box of one texel fills a whole 4x4 block, and the destination (0, 4) is given
  // in texels of the compressed side.
  util_resource_copy_region(rig.pipe, back.get(), 0, 0, 4, 0, texels.get(), 0, box_2d(0, 0, 1, 1));
  // The blocks have 16 bytes and these texels 8, so the call must leave narrow as it was.
  util_resource_copy_region(rig.pipe, narrow.get(), 0, 0, 0, 0, blocks.get(), 0, box_2d(0, 0, 4, 4));

  const auto block = [&](pipe_resource& resource, unsigned x, unsigned y) {
    std::array<uint32_t, 4> words{};
    const scoped_mapping map(*rig.pipe, resource, 0, PIPE_MAP_READ, box_2d(x, y, 4, 4));
    std::memcpy(words.data(), map.data(), sizeof words);
    return words;
  };
  // Blocks are stored row by row, two to a row, so the one at (4, 4) is number 3 and starts at
  // word 3 * 4 = 12.
  const std::array<uint32_t, 4> last_block = {pattern[12], pattern[13], pattern[14], pattern[15]};
  EXPECT_EQ(block(*texels, 0, 0), last_block);
  EXPECT_EQ(block(*back, 0, 4), last_block);
  // The block beside the destination must not be touched. This check and the next count on a new
  // texture reading as zero.
  EXPECT_EQ(block(*back, 4, 4), (std::array<uint32_t, 4>{}));
  EXPECT_EQ(block(*narrow, 0, 0), (std::array<uint32_t, 4>{}));
}

// A blit becomes a copy only when it moves the same texels unchanged, inside both resources.
TEST(cpu_formats, only_unscaled_unflipped_blits_inside_their_resources_are_copies) {
  pipe_resource color{}, other{}, depth{};
  for (auto [resource, format] : {std::pair{&color, PIPE_FORMAT_R8G8B8A8_UNORM},
                                  {&other, PIPE_FORMAT_R8G8B8A8_UNORM},
                                  {&depth, PIPE_FORMAT_Z24_UNORM_S8_UINT}}) {
    *resource = {};
    resource->target = PIPE_TEXTURE_2D;
    resource->format = format;
    resource->width0 = 16, resource->height0 = 16, resource->depth0 = 1, resource->array_size = 1;
  }
  // A blit that passes as a copy: 8x8 on both sides, within 16x16, same format and all channels.
  // It reads the resources anew at each call, so later changes to their sample counts take effect.
  const auto plain = [&](pipe_resource& dst, pipe_resource& src) {
    return pipe_blit_info{.dst = {ref(&dst), 0, box_2d(2, 2, 8, 8), dst.format},
                          .src = {ref(&src), 0, box_2d(0, 0, 8, 8), src.format},
                          .mask = PIPE_MASK_RGBA,
                          .filter = PIPE_TEX_FILTER_NEAREST};
  };
  struct row {
    const char* what;
    void (*change)(pipe_blit_info&);
    bool copy;
  };
  // Below the first row, each change breaks one condition. Flipping covers the same rows 0 to 7
  // from the far end, scaling stretches 4 columns to 8, and the outside source ends at 10 + 8 =
  // 18, past the width of 16.
  const row rows[] = {
      {"plain", [](pipe_blit_info&) {}, true},
      {"flipped", [](pipe_blit_info& b) { b.src.box.y += 8, b.src.box.height = -8; }, false},
      {"scaled", [](pipe_blit_info& b) { b.src.box.width = 4; }, false},
      {"source outside", [](pipe_blit_info& b) { b.src.box.x = 10; }, false},
      {"destination outside", [](pipe_blit_info& b) { b.dst.box.y = -1; }, false},
      {"linear", [](pipe_blit_info& b) { b.filter = PIPE_TEX_FILTER_LINEAR; }, false},
      {"some channels", [](pipe_blit_info& b) { b.mask = PIPE_MASK_RGB; }, false},
      {"scissored", [](pipe_blit_info& b) { b.scissor_enable = true; }, false},
      {"blended", [](pipe_blit_info& b) { b.alpha_blend = true; }, false},
      {"other view", [](pipe_blit_info& b) { b.dst.format = PIPE_FORMAT_B8G8R8A8_UNORM; }, false},
  };
  for (const row& each : rows) {
    // Built afresh for each row so that one change does not carry over into the next.
    pipe_blit_info blit = plain(other, color);
    each.change(blit);
    EXPECT_EQ(util_blit_is_plain_copy(blit, false, false), each.copy) << each.what;
  }

  pipe_blit_info conditional = plain(other, color);
  conditional.render_condition_enable = true;
  EXPECT_TRUE(util_blit_is_plain_copy(conditional, false, false));
  // With the render condition enabled, the last argument decides: a plain copy does not stand in
  // for the blit once it is true.
  EXPECT_FALSE(util_blit_is_plain_copy(conditional, false, true));

  pipe_blit_info zs = plain(depth, depth);
  // Depth and stencil share a 32-bit word that a copy moves as one, so a blit of depth alone would
  // take the stencil along. With both aspects in the mask, the two agree.
  zs.mask = PIPE_MASK_Z;
  EXPECT_FALSE(util_blit_is_plain_copy(zs, false, false));
  zs.mask = PIPE_MASK_ZS;
  EXPECT_TRUE(util_blit_is_plain_copy(zs, true, false));

  // Four samples against none is no copy, four against four is. These checks come last because the
  // changed counts stay in the resources that the blits above share.
  other.nr_samples = 4;
  EXPECT_FALSE(util_blit_is_plain_copy(plain(other, color), false, false));
  color.nr_samples = 4;
  EXPECT_TRUE(util_blit_is_plain_copy(plain(other, color), false, false));
}

}  // namespace
}  // namespace brelind
