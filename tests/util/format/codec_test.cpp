// The block codecs against independent decoders (libsquish, Pillow and astcenc), on random blocks.
#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "support/main/temporary_folder.h"
#include "util/format/access.h"
#include "util/format/astc_tables.h"
#include "util/format/compressed.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

using bytes = std::vector<uint8_t>;
using byte4 = std::array<uint8_t, 4>;

bytes random_bytes(size_t count) {
  bytes result(count);
  std::ranges::generate(result, std::mt19937(count));
  return result;
}

// One row of blocks. The formats that decode only as whole images decode to bytes, sRGB ones still encoded.
bytes decode_to_rgba8(pipe_format format, const bytes& blocks) {
  const unsigned width = blocks.size() / format_block_bytes(format) * format_block_width(format);
  const unsigned height = format_block_height(format);
  bytes texels(4 * width * height);
  if (!format_unpack_rect_rgba_8unorm(format, texels.data(), 4 * width, blocks.data(), 0, width, height))
    EXPECT_TRUE(format_decompress_rect(format, texels.data(), 4 * width, blocks.data(), 0, width, height));
  return texels;
}

// Texel (x, y) of one block, through the format's fetch or, where it decodes only as whole images, through its
// decoder and the plain format that holds a decoded texel.
std::array<float, 4> texel_of_block(pipe_format format, const void* block, unsigned x, unsigned y) {
  std::array<float, 4> texel{};
  if (const pixel_fetch_function fetch = pixel_format_fetch_function(format)) {
    fetch(&texel, block, x, y);
    return texel;
  }
  const pipe_format decoded = format_decoded_format(format);
  alignas(16) uint8_t texels[12 * 12 * 16];
  const ptrdiff_t stride = format_block_width(format) * format_block_bytes(decoded);
  EXPECT_TRUE(format_decompress_rect(format, texels, stride, block, 0, format_block_width(format),
                                     format_block_height(format)));
  EXPECT_TRUE(format_read_rect_rgba(decoded, &texel, 0, texels, stride, x, y, 1, 1));
  return texel;
}

byte4 texel8_of_block(pipe_format format, const void* block, unsigned x, unsigned y) {
  const std::array<float, 4> texel = texel_of_block(format, block, x, y);
  byte4 bytes;
  std::ranges::transform(texel, bytes.begin(), [](float c) { return uint8_t(std::lround(c * 255)); });
  return bytes;
}

// Runs `command <input> <output>`, and returns the last `size` bytes of the output.
bytes run_oracle(const std::string& command, const bytes& input, const char* input_name, const char* output_name,
                 size_t size) {
  const temporary_folder folder;
  const std::string in = folder.path() + '/' + input_name, out = folder.path() + '/' + output_name;
  std::ofstream(in).write(reinterpret_cast<const char*>(input.data()), input.size());
  EXPECT_EQ(std::system((command + ' ' + in + ' ' + out + " >/dev/null").c_str()), 0) << command;
  bytes result(size);
  std::ifstream(out).seekg(-ptrdiff_t(size), std::ios::end).read(reinterpret_cast<char*>(result.data()), size);
  return result;
}

void expect_near(pipe_format format, const bytes& ours, const bytes& theirs, int tolerance) {
  const size_t row_bytes = ours.size() / format_block_height(format);
  for (size_t i = 0; i < ours.size(); ++i)
    ASSERT_NEAR(ours[i], theirs[i], tolerance)
        << format_name(format) << ", block " << i % row_bytes / 4 / format_block_width(format);
}

TEST(s3tc, decodes_like_squish) {
  for (auto [format, flags] : {std::pair{PIPE_FORMAT_DXT1_RGBA, squish::kDxt1},
                               {PIPE_FORMAT_DXT3_RGBA, squish::kDxt3},
                               {PIPE_FORMAT_DXT5_RGBA, squish::kDxt5}}) {
    const bytes blocks = random_bytes(500 * format_block_bytes(format)), ours = decode_to_rgba8(format, blocks);
    bytes theirs(ours.size());
    squish::DecompressImage(theirs.data(), 2000, 4, blocks.data(), flags);
    expect_near(format, ours, theirs, 0);
  }
}

void expect_like_pillow(pipe_format format, const std::string& arguments, const bytes& blocks, int tolerance) {
  const bytes ours = decode_to_rgba8(format, blocks);
  const std::string command =
      "/usr/bin/python3 tests/util/format/decode_bcn.py " + arguments + ' ' + std::to_string(ours.size() / 16);
  expect_near(format, ours, run_oracle(command, blocks, "in", "out", ours.size()), tolerance);
}

TEST(rgtc, decodes_like_pillow) {
  expect_like_pillow(PIPE_FORMAT_LATC1_UNORM, "4 BC4 L", random_bytes(8 * 500), 0);
  expect_like_pillow(PIPE_FORMAT_RGTC2_UNORM, "5 BC5 RGB", random_bytes(16 * 500), 0);
}

TEST(bptc, decodes_like_pillow) {
  bytes blocks = random_bytes(16 * 8 * 1000);
  for (size_t i = 0; i < blocks.size() / 16; ++i) blocks[16 * i] = (blocks[16 * i] | 1) << i % 8;
  expect_like_pillow(PIPE_FORMAT_BPTC_RGBA_UNORM, "7 BC7 RGBA", blocks, 0);
  expect_like_pillow(PIPE_FORMAT_BPTC_RGB_UFLOAT, "6 BC6H RGB", random_bytes(16 * 30000), 1);
}

TEST(astc, decodes_like_astcenc) {
  constexpr byte4 magenta = {255, 0, 255, 255};
  std::mt19937_64 random(1);
  std::vector<pipe_format> formats;
  for (unsigned f = PIPE_FORMAT_ASTC_4x4; f <= PIPE_FORMAT_ASTC_12x12; ++f) formats.push_back(pipe_format(f));
  // sRGB interpolates the top bytes of the endpoints and must match exactly; its decoded texels stay encoded. A linear
  // texel keeps the top byte of its 16-bit value, where astcenc rounds it.
  formats.insert(formats.end(), {PIPE_FORMAT_ASTC_4x4_SRGB, PIPE_FORMAT_ASTC_8x6_SRGB, PIPE_FORMAT_ASTC_12x12_SRGB});
  for (const pipe_format format : formats) {
    const bool is_srgb = format_is_srgb(format);
    const uint8_t block_width = format_block_width(format), block_height = format_block_height(format);
    // Few random blocks are valid, so most that are kept have been seen to decode. The rest test the error rules.
    bytes blocks;
    while (blocks.size() < 16 * 1200) {
      bytes block(16);
      std::ranges::generate(block, std::ref(random));
      // We ignore the two reserved bits of a void-extent block, which astcenc wants set.
      if (block[0] == 0xfc && block[1] % 2) block[1] |= 0x0c;
      const bytes texels = decode_to_rgba8(format, block);
      const auto errors = std::count(reinterpret_cast<const byte4*>(texels.data()),
                                     reinterpret_cast<const byte4*>(texels.data() + texels.size()), magenta);
      if (errors == 0 || (errors == block_width * block_height && random() % 32 == 0))
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    const unsigned width = 1200 * block_width;
    bytes file = {
        0x13, 0xab, 0xa1, 0x5c, block_width, block_height, 1, uint8_t(width), uint8_t(width >> 8), 0, block_height, 0,
        0,    1,    0,    0};
    file.insert(file.end(), blocks.begin(), blocks.end());
    const bytes ours = decode_to_rgba8(format, blocks);
    expect_near(format, ours,
                run_oracle(is_srgb ? "astcenc -ds" : "astcenc -dl", file, "in.astc", "out.dds", ours.size()),
                is_srgb ? 0 : 1);
  }
}

TEST(astc, tables_are_packed_for_shaders) {
  const auto views = astc_lut_views();
  EXPECT_EQ((std::array{views[0].size, views[1].size, views[2].size, views[3].size, views[4].size}),
            (std::array<size_t, 5>{9216, 1186, 64, 142, 768}));
  EXPECT_EQ(astc_tables_get().color_range_selection[3][40].offset, 1064);
  EXPECT_EQ(astc_tables_get().color_range_selection[8][40].value_count(), 1);
  const astc_partition_table table = astc_partition_table_get(6, 5);
  EXPECT_EQ(table.bytes[(3 * 5 + 4) * table.width + 7 * 6 + 2] >> 4, astc_partition_index(3 * 32 + 7, 2, 4, 4, true));
}

TEST(astc, tables_hold_the_unquantised_values) {
  const astc_tables& tables = astc_tables_get();
  for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(tables.color_values[i], i);
  EXPECT_EQ((std::array{tables.color_values[912], tables.color_values[913], tables.color_values[914],
                        tables.color_values[915], tables.color_values[912 + 63]}),
            (std::array<uint8_t, 5>{0, 4, 8, 12, 255}));
  const struct {
    unsigned pairs, bits;
    astc_range<uint16_t> expected;
  } selections[] = {{1, 16, {8, 0, 0, 0}}, {1, 127, {8, 0, 0, 0}}, {4, 40, {5, 0, 0, 1064}},
                    {9, 16, {0, 0, 0, 0}}, {9, 40, {0, 0, 0, 0}},  {9, 64, {1, 0, 1, 1168}}};
  for (const auto& c : selections) {
    const astc_range<uint16_t>& got = tables.color_range_selection[c.pairs - 1][c.bits];
    EXPECT_EQ((std::array{got.bits, got.trit, got.quint, got.offset}),
              (std::array{c.expected.bits, c.expected.trit, c.expected.quint, c.expected.offset}))
        << c.pairs << " pairs in " << c.bits << " bits";
  }
  EXPECT_EQ((std::vector<uint8_t>(tables.weight_values.begin(), tables.weight_values.begin() + 9)),
            (std::vector<uint8_t>{0, 64, 0, 32, 64, 0, 21, 43, 64}));

  // Small blocks double their coordinates: a 6x5 table agrees with the rule, and a 6x6 one with the other.
  for (auto [width, height, small] : {std::tuple{4u, 4u, true}, {6u, 5u, true}, {6u, 6u, false}}) {
    const astc_partition_table table = astc_partition_table_get(width, height);
    EXPECT_EQ(table.width, 32 * width);
    EXPECT_EQ(table.height, 32 * height);
    for (unsigned seed : {0u, 77u, 1023u})
      for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
          const uint8_t byte = table.bytes[(seed / 32 * height + y) * table.width + seed % 32 * width + x];
          ASSERT_EQ(byte, astc_partition_index(seed, x, y, 2, small) | astc_partition_index(seed, x, y, 3, small) << 2 |
                              astc_partition_index(seed, x, y, 4, small) << 4)
              << width << 'x' << height << " seed " << seed;
        }
  }

  astc_partition_table tables_of_threads[2];
  std::thread first([&] { tables_of_threads[0] = astc_partition_table_get(10, 8); });
  tables_of_threads[1] = astc_partition_table_get(10, 8);
  first.join();
  EXPECT_EQ(tables_of_threads[0].bytes.data(), tables_of_threads[1].bytes.data());
}

// Every block format with rectangle routines: the texel fetches agree with them, for blocks of any content, and a
// rectangle that ends inside a block writes nothing beyond it.
TEST(block_codecs, fetches_agree_with_rectangles) {
  constexpr unsigned blocks_across = 3, blocks_down = 2, guard = 0xa5;
  for (const format_description& desc : format_description_table) {
    const pixel_format_unpack_record& unpack = pixel_format_unpack_description(desc.format);
    if (!desc.name || !format_is_block_compressed(desc.format) || !unpack.unpack_rgba_rect) continue;
    SCOPED_TRACE(desc.name);
    ASSERT_TRUE(unpack.unpack_rgba_8unorm_rect);
    ASSERT_TRUE(pixel_format_fetch_function(desc.format));

    const unsigned width = blocks_across * desc.block_width - 1, height = blocks_down * desc.block_height - 1;
    const size_t block_stride = blocks_across * desc.block_bytes();
    const bytes blocks = random_bytes(blocks_down * block_stride);
    std::vector<std::array<float, 4>> floats(width * height + 1);
    std::vector<byte4> texels(width * height + 1);
    std::memset(floats.data(), guard, floats.size() * sizeof floats[0]);
    std::memset(texels.data(), guard, texels.size() * sizeof texels[0]);
    unpack.unpack_rgba_rect(floats.data(), 16 * width, blocks.data(), block_stride, width, height);
    unpack.unpack_rgba_8unorm_rect(texels.data(), 4 * width, blocks.data(), block_stride, width, height);
    EXPECT_EQ(texels.back(), (byte4{guard, guard, guard, guard}));
    EXPECT_EQ(std::bit_cast<uint32_t>(floats.back()[0]), guard * 0x01010101u);

    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        const uint8_t* block =
            blocks.data() + y / desc.block_height * block_stride + x / desc.block_width * desc.block_bytes();
        std::array<float, 4> fetched;
        pixel_format_fetch_function(desc.format)(&fetched, block, x % desc.block_width, y % desc.block_height);
        ASSERT_EQ(std::memcmp(&fetched, &floats[y * width + x], sizeof fetched), 0) << x << ", " << y;
        if (!unpack.fetch_rgba_8unorm) continue;
        byte4 fetched8;
        unpack.fetch_rgba_8unorm(&fetched8, block, x % desc.block_width, y % desc.block_height);
        ASSERT_EQ(fetched8, texels[y * width + x]) << x << ", " << y;
      }
  }
}

// A BPTC block stride shorter than the image's width at four bytes a texel means packed rows of blocks, both ways.
TEST(block_codecs, bptc_short_strides_mean_packed_rows) {
  constexpr unsigned width = 5, height = 8, packed = 2 * 16;
  for (pipe_format format :
       {PIPE_FORMAT_BPTC_RGBA_UNORM, PIPE_FORMAT_BPTC_SRGBA, PIPE_FORMAT_BPTC_RGB_FLOAT, PIPE_FORMAT_BPTC_RGB_UFLOAT}) {
    const bytes blocks = random_bytes(2 * packed);
    std::vector<byte4> expected(width * height);
    format_unpack_rect_rgba_8unorm(format, expected.data(), 4 * width, blocks.data(), packed, width, height);
    for (unsigned short_stride : {0u, 16u}) {
      std::vector<byte4> texels(width * height);
      format_unpack_rect_rgba_8unorm(format, texels.data(), 4 * width, blocks.data(), short_stride, width, height);
      EXPECT_EQ(texels, expected) << format_name(format) << " stride " << short_stride;
      bytes packed_blocks(blocks.size()), short_blocks(blocks.size());
      const pixel_format_pack_record& pack = pixel_format_pack_description(format);
      pack.pack_rgba_8unorm(packed_blocks.data(), packed, expected.data(), 4 * width, width, height);
      pack.pack_rgba_8unorm(short_blocks.data(), short_stride, expected.data(), 4 * width, width, height);
      EXPECT_EQ(short_blocks, packed_blocks) << format_name(format) << " stride " << short_stride;
    }
  }
}

// Worked by hand from the standards, for the codecs that have no oracle here.
TEST(block_codecs, decode_worked_blocks) {
  struct worked_texel {
    pipe_format format;
    std::array<uint8_t, 16> block;
    unsigned x, y;
    byte4 expected;
  };
  const worked_texel cases[] = {
      // Individual and differential sub-blocks, the second flipped.
      {PIPE_FORMAT_ETC1_RGB8, {0xf0, 0x84, 0x21, 0x04, 0x01, 0, 0x01, 0}, 2, 0, {0, 51, 0, 255}},
      {PIPE_FORMAT_ETC2_RGB8, {0x87, 0x41, 0x20, 0x03, 0, 0, 0, 0}, 0, 2, {125, 76, 35, 255}},
      // Red overflows: ETC1 wraps, and ETC2 is in T mode.
      {PIPE_FORMAT_ETC1_RGB8, {0xfb, 0, 0, 0x02}, 3, 0, {26, 2, 2, 255}},
      {PIPE_FORMAT_ETC2_RGB8, {0xfb, 0x12, 0x34, 0x57, 0, 0, 0, 1}, 0, 0, {67, 84, 101, 255}},
      // H mode, then planar with a red that rises to the right.
      {PIPE_FORMAT_ETC2_RGB8, {0x40, 0x04, 0x11, 0x1e, 0, 0, 0, 0}, 1, 1, {168, 32, 32, 255}},
      {PIPE_FORMAT_ETC2_RGB8, {0, 0, 0x04, 0x7f, 0, 0, 0, 0}, 2, 3, {128, 0, 0, 255}},
      {PIPE_FORMAT_ETC2_RGB8A1, {0x80, 0x80, 0x80, 0, 0, 1, 0, 0}, 0, 0, {0, 0, 0, 0}},
      {PIPE_FORMAT_ETC2_RGB8A1, {0x80, 0x80, 0x80, 0, 0, 1, 0, 0}, 0, 1, {132, 132, 132, 255}},
      {PIPE_FORMAT_ETC2_RGBA8, {100, 0x2d, 0x1c}, 0, 1, {2, 2, 2, 118}},
      // Index 3 of 6 between black and white; a palette of four; and the void extent of ASTC.
      {PIPE_FORMAT_FXT1_RGBA, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0x3f}, 0, 0, {128, 128, 128, 255}},
      {PIPE_FORMAT_FXT1_RGBA, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0x80, 0x0f, 0, 0, 0, 0, 0x40}, 4, 0, {0, 0, 255, 255}},
      {PIPE_FORMAT_ASTC_5x4, {0xfc, 0xfd, 255, 255, 255, 255, 255, 255, 0, 1, 0, 2, 0, 3, 0, 4}, 4, 3, {1, 2, 3, 4}},
      // BC7 without a mode bit is black and clear; mode 6 with every endpoint bit and both low bits set is white.
      {PIPE_FORMAT_BPTC_RGBA_UNORM, {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 2, 1, {0, 0, 0, 0}},
      {PIPE_FORMAT_BPTC_RGBA_UNORM,
       {0xc0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x5a},
       3,
       2,
       {255, 255, 255, 255}}};
  for (const worked_texel& c : cases)
    EXPECT_EQ(texel8_of_block(c.format, &c.block, c.x, c.y), c.expected) << "case " << &c - cases;

  // BC6H mode 1, whose red base is ten ones: -1 when signed, so that it unquantizes to -96 and ends as the half
  // 0x805d; when unsigned, the largest value. A block of the reserved mode 10011 is black.
  const struct {
    pipe_format format;
    std::array<uint8_t, 16> block;
    std::array<float, 4> expected;
  } bc6h[] = {{PIPE_FORMAT_BPTC_RGB_FLOAT, {0xe0, 0x7f}, {-0x5dp-24f, 0, 0, 1}},
              {PIPE_FORMAT_BPTC_RGB_UFLOAT, {0xe0, 0x7f}, {65504, 0, 0, 1}},
              {PIPE_FORMAT_BPTC_RGB_UFLOAT, {0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 1}},
              {PIPE_FORMAT_BPTC_RGB_FLOAT, {0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 1}}};
  for (const auto& c : bc6h) {
    std::array<float, 4> texel;
    pixel_format_fetch_function(c.format)(&texel, c.block.data(), 3, 3);
    EXPECT_EQ(texel, c.expected) << format_name(c.format) << " case " << &c - bc6h;
  }

  const uint8_t eac[] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x0d, 0x80, 0, 0, 0, 0, 0};
  std::array<int16_t, 2> texel;
  format_decompress_rect(PIPE_FORMAT_ETC2_RG11_SNORM, &texel, 0, eac, 0, 1, 1);
  EXPECT_EQ(texel, (std::array<int16_t, 2>{-32639, 0}));
}

// Signed channel blocks read their codes as code / maximum, limited to -1: code 0 is 0 exactly, and the extremes
// are -1 and 1. An EAC block always adds a modifier, so its extremes come from clamping.
TEST(block_codecs, signed_channels_read_zero_as_zero) {
  const struct {
    pipe_format format;
    std::array<uint8_t, 8> block;
    float expected;
  } cases[] = {
      {PIPE_FORMAT_RGTC1_SNORM, {}, 0.0f},
      {PIPE_FORMAT_LATC1_SNORM, {}, 0.0f},
      {PIPE_FORMAT_LATC1_SNORM, {0x81, 0x81}, -1.0f},
      {PIPE_FORMAT_LATC1_SNORM, {0x80, 0x80}, -1.0f},
      {PIPE_FORMAT_ETC2_R11_SNORM, {0x80, 0x10}, -1.0f},
      {PIPE_FORMAT_ETC2_R11_SNORM, {0x7f, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1.0f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texel_of_block(c.format, c.block.data(), 1, 2)[0], c.expected)
        << format_name(c.format) << " case " << &c - cases;
  // Each code is the float nearest code / 127, which a multiplication by the reciprocal misses for some.
  for (pipe_format format : {PIPE_FORMAT_RGTC1_SNORM, PIPE_FORMAT_RGTC2_SNORM, PIPE_FORMAT_LATC2_SNORM}) {
    const bool two = format != PIPE_FORMAT_RGTC1_SNORM;
    for (int code = -127; code <= 127; ++code) {
      uint8_t block[16] = {uint8_t(code), uint8_t(code), 0, 0, 0, 0, 0, 0, uint8_t(-code), uint8_t(-code)};
      std::array<float, 4> texel;
      pixel_format_fetch_function(format)(&texel, block, 3, 3);
      ASSERT_EQ(texel[0], float(code) / 127) << format_name(format) << ' ' << code;
      if (two) ASSERT_EQ(texel[format == PIPE_FORMAT_LATC2_SNORM ? 3 : 1], float(-code) / 127) << format_name(format);
    }
  }
}

// Floats packed into signed channel blocks are truncated toward zero, and NaN is 0. The second channel comes from
// green in RGTC2 and from alpha in LATC2. A tile of one value is that value's code in the first byte.
TEST(block_codecs, signed_channel_blocks_pack_floats_by_truncation) {
  const struct {
    float value;
    int8_t code;
  } cases[] = {{0.999f, 126}, {-0.5f, -63}, {1.5f, 127}, {-1.0f, -127}, {0.3f, 38}, {NAN, 0}};
  for (pipe_format format :
       {PIPE_FORMAT_RGTC1_SNORM, PIPE_FORMAT_RGTC2_SNORM, PIPE_FORMAT_LATC1_SNORM, PIPE_FORMAT_LATC2_SNORM}) {
    const unsigned second = format == PIPE_FORMAT_RGTC2_SNORM ? 1 : 3;
    for (const auto& c : cases) {
      std::array<std::array<float, 4>, 16> image;
      image.fill({});
      for (auto& texel : image) texel[0] = c.value, texel[second] = -c.value;
      uint8_t block[16] = {};
      pixel_format_pack_description(format).pack_rgba_float(block, 0, image.data(), 64, 4, 4);
      EXPECT_EQ(int8_t(block[0]), c.code) << format_name(format) << ' ' << c.value;
      if (format_block_bytes(format) == sizeof block)
        EXPECT_EQ(int8_t(block[8]), std::isnan(c.value) ? 0 : -c.code) << format_name(format) << ' ' << c.value;
    }
  }
}

// Channel blocks interpolate with integer quotients that truncate toward zero, in both modes and both signs.
TEST(block_codecs, channel_blocks_interpolate_by_truncation) {
  // Texels 0, 1 and 2 take indices 2, 7 and 6.
  constexpr uint8_t index_low = 2 | 7 << 3 | (6 << 6 & 0xff), index_high = 6 >> 2;
  const struct {
    pipe_format format;
    uint8_t first, second;
    std::array<int, 3> expected;
  } cases[] = {{PIPE_FORMAT_RGTC1_UNORM, 200, 100, {185, 114, (200 * 2 + 100 * 5) / 7}},
               {PIPE_FORMAT_RGTC1_UNORM, 100, 200, {120, 255, 0}},
               {PIPE_FORMAT_RGTC1_SNORM, uint8_t(-10), uint8_t(-20), {-11, -18, -17}},
               {PIPE_FORMAT_RGTC1_SNORM, uint8_t(-20), uint8_t(-10), {-18, 127, -128}}};
  for (const auto& c : cases) {
    const uint8_t block[8] = {c.first, c.second, index_low, index_high};
    uint8_t decoded[16];
    ASSERT_TRUE(format_decompress_rect(c.format, decoded, 4, block, 0, 4, 4));
    for (unsigned t = 0; t < 3; ++t)
      EXPECT_EQ(c.format == PIPE_FORMAT_RGTC1_SNORM ? int(int8_t(decoded[t])) : int(decoded[t]), c.expected[t])
          << format_name(c.format) << " case " << &c - cases << ", texel " << t;
  }
  const uint8_t lowest[8] = {uint8_t(-20), uint8_t(-10), index_low, index_high};
  std::array<float, 4> texel;
  pixel_format_fetch_function(PIPE_FORMAT_RGTC1_SNORM)(&texel, lowest, 2, 0);
  EXPECT_EQ(texel, (std::array<float, 4>{-1, 0, 0, 1}));

  const uint8_t two_channels[16] = {40, 40, 0, 0, 0, 0, 0, 0, 200, 200};
  byte4 latc, rgtc;
  pixel_format_unpack_description(PIPE_FORMAT_LATC2_UNORM).fetch_rgba_8unorm(&latc, two_channels, 3, 3);
  pixel_format_unpack_description(PIPE_FORMAT_RGTC2_UNORM).fetch_rgba_8unorm(&rgtc, two_channels, 3, 3);
  EXPECT_EQ(latc, (byte4{40, 40, 40, 200}));
  EXPECT_EQ(rgtc, (byte4{40, 200, 0, 255}));
}

// Mode 3 of BC6H holds its endpoints unchanged: red from 0 to the largest code spans 0 to the largest half.
TEST(block_codecs, bc6h_endpoints_span_the_halves) {
  constexpr unsigned mode_bits = 5, endpoint_bits = 10, first_index = mode_bits + 6 * endpoint_bits;
  unsigned __int128 bits = 0x03;
  bits |= static_cast<unsigned __int128>(1023) << (mode_bits + 3 * endpoint_bits);  // the second red
  bits |= static_cast<unsigned __int128>(15) << (first_index + 4 * 15 - 1);         // texel 15, after the anchor
  uint8_t block[16];
  std::memcpy(block, &bits, sizeof block);
  std::array<float, 4> first, last;
  pixel_format_fetch_function(PIPE_FORMAT_BPTC_RGB_UFLOAT)(&first, block, 0, 0);
  pixel_format_fetch_function(PIPE_FORMAT_BPTC_RGB_UFLOAT)(&last, block, 3, 3);
  EXPECT_EQ(first, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(last, (std::array<float, 4>{65504, 0, 0, 1}));
}

// Blocks whose bytes the encoder fixes although several would decode alike: a texel as near to both ends takes the
// first (greater) one, and a DXT5 alpha of one value between the extremes goes through the eight-value form.
TEST(block_codecs, s3tc_encoder_breaks_ties_as_documented) {
  constexpr uint16_t color_565 = 25 << 11 | 25 << 5 | 6;  // 200, 100, 48 after truncation
  const auto color_bytes = [](uint16_t first, uint16_t second, uint32_t indices) {
    bytes block(8);
    store_unaligned(block.data(), first);
    store_unaligned(block.data() + 2, second);
    store_unaligned(block.data() + 4, indices);
    return block;
  };
  const struct {
    pipe_format format;
    uint8_t alpha, texel0_alpha;
    bytes alpha_block, color_block;
  } cases[] = {
      // Uniform and opaque: four colours with equal ends, every index 0.
      {PIPE_FORMAT_DXT1_RGBA, 255, 255, {}, color_bytes(color_565, color_565, 0)},
      // One clear texel: three colours, the clear texel at index 3 and the others at the first end, index 1.
      {PIPE_FORMAT_DXT1_RGBA, 255, 0, {}, color_bytes(color_565, color_565, 0x55555557)},
      {PIPE_FORMAT_DXT5_RGBA,
       77,
       77,
       {77, 77, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24},
       color_bytes(color_565, color_565, 0)},
      {PIPE_FORMAT_DXT5_RGBA, 255, 255, {255, 255, 0, 0, 0, 0, 0, 0}, color_bytes(color_565, color_565, 0)},
  };
  for (const auto& c : cases) {
    std::array<byte4, 16> image;
    image.fill({200, 100, 50, c.alpha});
    image[0][3] = c.texel0_alpha;
    bytes block(format_block_bytes(c.format));
    pixel_format_pack_description(c.format).pack_rgba_8unorm(block.data(), 0, image.data(), 16, 4, 4);
    bytes expected = c.alpha_block;
    expected.insert(expected.end(), c.color_block.begin(), c.color_block.end());
    EXPECT_EQ(block, expected) << format_name(c.format) << " alpha " << int(c.alpha);
  }
}

// Only red, green and blue of the sRGB forms are decoded from sRGB; alpha stays linear, and DXT1 RGB has none.
TEST(block_codecs, s3tc_srgb_forms_decode_colour_but_not_alpha) {
  // Ends of (8, 4, 8) and (189, 190, 189) after expansion; (C0 + 2 C1) / 3 is 128 in every channel.
  constexpr uint16_t dark = 1 << 11 | 1 << 5 | 1, light = 23 << 11 | 47 << 5 | 23;
  const auto color_block = [](uint16_t first, uint16_t second, uint32_t indices) {
    bytes block(8);
    store_unaligned(block.data(), first);
    store_unaligned(block.data() + 2, second);
    store_unaligned(block.data() + 4, indices);
    return block;
  };
  constexpr uint32_t all_index_2 = 0xAAAAAAAA, all_index_3 = 0xFFFFFFFF;
  // DXT1 needs the greater end first for four colours, which turns the index of the same colour into 2.
  const bytes dxt1 = color_block(light, dark, all_index_2), colour = color_block(dark, light, all_index_3);
  bytes dxt3(8, 0x88), dxt5 = {128, 0, 0, 0, 0, 0, 0, 0};
  dxt3.insert(dxt3.end(), colour.begin(), colour.end());
  dxt5.insert(dxt5.end(), colour.begin(), colour.end());
  const struct {
    pipe_format format;
    const bytes& block;
    uint8_t alpha;
  } cases[] = {{PIPE_FORMAT_DXT1_SRGB, dxt1, 255},
               {PIPE_FORMAT_DXT1_SRGBA, dxt1, 255},
               {PIPE_FORMAT_DXT3_SRGBA, dxt3, 0x88},
               {PIPE_FORMAT_DXT5_SRGBA, dxt5, 128}};
  // The sRGB code 128 is 0.2158605 of linear light, 55 in eight bits.
  constexpr float linear = 0.2158605f;
  for (const auto& c : cases) {
    SCOPED_TRACE(format_name(c.format));
    byte4 texel8;
    std::array<float, 4> texel;
    pixel_format_unpack_description(c.format).fetch_rgba_8unorm(&texel8, c.block.data(), 1, 2);
    pixel_format_fetch_function(c.format)(&texel, c.block.data(), 1, 2);
    EXPECT_EQ(texel8, (byte4{55, 55, 55, c.alpha}));
    for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(texel[k], linear, 1e-6) << k;
    EXPECT_FLOAT_EQ(texel[3], c.alpha / 255.0f);
    byte4 linear8;
    pixel_format_unpack_description(format_to_linear(c.format)).fetch_rgba_8unorm(&linear8, c.block.data(), 1, 2);
    EXPECT_EQ(linear8, (byte4{128, 128, 128, c.alpha}));
  }
}

// The colour blocks that the encoder's rules give, worked through by hand: a gradient, whose ends the mean errors move;
// colours so close that their ends are pushed apart; two colours, whose two forms err alike, so that four colours are
// kept; and two colours with their midpoint, which three colours fit better.
TEST(block_codecs, s3tc_encoder_chooses_the_documented_ends) {
  std::array<byte4, 16> gradient, close, two, midpoint;
  constexpr byte4 thirds[] = {{248, 0, 0, 255}, {0, 0, 248, 255}, {124, 0, 124, 255}};
  for (unsigned t = 0; t < 16; ++t) {
    gradient[t] = {uint8_t(40 + 16 * (t % 4)), uint8_t(100 + 10 * (t / 4)), uint8_t(200 - 12 * t), 255};
    close[t] = {uint8_t(100 + t % 2), uint8_t(60 + t % 3), uint8_t(30 + t / 8), 255};
    two[t] = t % 3 ? byte4{250, 10, 10, 255} : byte4{10, 10, 250, 255};
    midpoint[t] = thirds[t % 3];
  }
  const struct {
    const char* what;
    const std::array<byte4, 16>& image;
    uint16_t first, second;
    uint32_t indices;
  } cases[] = {{"gradient", gradient, 0x5402, 0x2b39, 0x02aabff5},
               {"close", close, 0x6a44, 0x61e3, 0x75d75d75},
               {"two", two, 0xf841, 0x085f, 0x41041041},
               {"midpoint", midpoint, 0x001f, 0xe801, 0x61861861}};
  for (const auto& c : cases)
    for (pipe_format format : {PIPE_FORMAT_DXT1_RGB, PIPE_FORMAT_DXT1_RGBA}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << format_name(format));
      uint8_t block[8];
      pixel_format_pack_description(format).pack_rgba_8unorm(block, 0, c.image.data(), 16, 4, 4);
      EXPECT_EQ(load_unaligned<uint16_t>(block), c.first);
      EXPECT_EQ(load_unaligned<uint16_t>(block + 2), c.second);
      EXPECT_EQ(load_unaligned<uint32_t>(block + 4), c.indices);
    }
}

TEST(block_codecs, s3tc_and_fxt1_special_blocks) {
  // Both colours red, texel 0 at index 2 and texel 1 at index 3.
  const uint8_t color[8] = {0x00, 0xf8, 0x00, 0xf8, 2 | 3 << 2};
  uint8_t dxt3[16] = {};
  std::memcpy(dxt3 + 8, color, sizeof color);
  const struct {
    pipe_format format;
    const uint8_t* block;
    byte4 second;
  } cases[] = {{PIPE_FORMAT_DXT1_RGB, color, {0, 0, 0, 255}},
               {PIPE_FORMAT_DXT1_RGBA, color, {0, 0, 0, 0}},
               {PIPE_FORMAT_DXT3_RGBA, dxt3, {255, 0, 0, 0}}};
  for (const auto& c : cases) {
    byte4 first, second;
    pixel_format_unpack_description(c.format).fetch_rgba_8unorm(&first, c.block, 0, 0);
    pixel_format_unpack_description(c.format).fetch_rgba_8unorm(&second, c.block, 1, 0);
    EXPECT_EQ(first, (byte4{255, 0, 0, c.format == PIPE_FORMAT_DXT3_RGBA ? uint8_t(0) : uint8_t(255)}))
        << format_name(c.format);
    EXPECT_EQ(second, c.second) << format_name(c.format);
  }

  // A DXT3 alpha keeps its top four bits; a DXT1 block with clear texels is in three-colour order.
  std::array<byte4, 16> image;
  image.fill({200, 100, 50, 0x1f});
  uint8_t block[16];
  pixel_format_pack_description(PIPE_FORMAT_DXT3_RGBA).pack_rgba_8unorm(block, 0, image.data(), 16, 4, 4);
  std::array<byte4, 16> back;
  pixel_format_unpack_description(PIPE_FORMAT_DXT3_RGBA).unpack_rgba_8unorm_rect(back.data(), 16, block, 0, 4, 4);
  EXPECT_EQ(block[0], 0x11);
  EXPECT_EQ(back[7][3], 17);
  for (unsigned t = 0; t < 16; ++t) image[t] = {uint8_t(16 * t), uint8_t(255 - 16 * t), 90, uint8_t(t % 5 ? 255 : 127)};
  pixel_format_pack_description(PIPE_FORMAT_DXT1_RGBA).pack_rgba_8unorm(block, 0, image.data(), 16, 4, 4);
  EXPECT_LE(load_unaligned<uint16_t>(block), load_unaligned<uint16_t>(block + 2));
  for (unsigned t = 0; t < 16; t += 5) EXPECT_EQ(load_unaligned<uint32_t>(block + 4) >> 2 * t & 3, 3u) << t;

  // FXT1: an alpha block of transparent black everywhere; fetched as RGB its alpha is one.
  const uint32_t words[4] = {0xffffffff, 0xffffffff, 0xffffffff, 0};
  EXPECT_EQ(texel8_of_block(PIPE_FORMAT_FXT1_RGBA, words, 5, 2), (byte4{0, 0, 0, 0}));
  EXPECT_EQ(texel_of_block(PIPE_FORMAT_FXT1_RGB, words, 5, 2), (std::array<float, 4>{0, 0, 0, 1}));

  // ETC1: the left half's 15 saturates, the right half's 0 moves up by the table's smallest step.
  const uint8_t etc1[8] = {0xf0, 0xf0, 0xf0};
  EXPECT_EQ(texel8_of_block(PIPE_FORMAT_ETC1_RGB8, etc1, 1, 3), (byte4{255, 255, 255, 255}));
  EXPECT_EQ(texel8_of_block(PIPE_FORMAT_ETC1_RGB8, etc1, 2, 0), (byte4{2, 2, 2, 255}));

  // ETC1 differential sums past 0..31 (red 31 + 2, green 0 - 1) expand on eight bits as v * 8 + v / 4: 33 gives 16
  // and -1, as the byte 255, gives 55, each raised by the smallest step of 2.
  const uint8_t wrapped[8] = {0xfa, 0x07, 0x00, 0x02};
  EXPECT_EQ(texel8_of_block(PIPE_FORMAT_ETC1_RGB8, wrapped, 2, 0), (byte4{18, 57, 2, 255}));
  EXPECT_EQ(texel8_of_block(PIPE_FORMAT_ETC1_RGB8, wrapped, 0, 0), (byte4{255, 2, 2, 255}));
}

// The BPTC encoders: a uniform BC7 tile keeps each channel at its endpoint precision with all-zero indices, and an
// 8-bit tile whose channels rise together, packed into BC6H, comes back near v / 255.
TEST(block_codecs, bptc_encoders_keep_uniform_tiles) {
  std::array<byte4, 16> image;
  image.fill({100, 200, 50, 78});
  uint8_t block[16];
  pixel_format_pack_description(PIPE_FORMAT_BPTC_RGBA_UNORM).pack_rgba_8unorm(block, 0, image.data(), 16, 4, 4);
  EXPECT_EQ(block[0], 0x10);
  const auto index_bits = load_unaligned<unsigned __int128>(block) >> 50;
  EXPECT_EQ(uint64_t(index_bits), 0u);
  EXPECT_EQ(uint64_t(index_bits >> 64), 0u);
  std::array<byte4, 16> back;
  pixel_format_unpack_description(PIPE_FORMAT_BPTC_RGBA_UNORM).unpack_rgba_8unorm_rect(back.data(), 16, block, 0, 4, 4);
  // 100, 200 and 50 keep their top five bits, 78 its top six, each widened by repeating its top bits.
  for (const byte4& texel : back) EXPECT_EQ(texel, (byte4{99, 206, 49, 77}));

  for (unsigned t = 0; t < 16; ++t) image[t] = {uint8_t(100 + 2 * t), uint8_t(80 + 2 * t), uint8_t(60 + t), 255};
  for (pipe_format format : {PIPE_FORMAT_BPTC_RGB_FLOAT, PIPE_FORMAT_BPTC_RGB_UFLOAT}) {
    pixel_format_pack_description(format).pack_rgba_8unorm(block, 0, image.data(), 16, 4, 4);
    std::array<std::array<float, 4>, 16> floats;
    pixel_format_unpack_description(format).unpack_rgba_rect(floats.data(), 64, block, 0, 4, 4);
    for (unsigned t = 0; t < 16; ++t)
      for (unsigned c = 0; c < 3; ++c)
        EXPECT_NEAR(floats[t][c], image[t][c] / 255.0f, 0.04) << format_name(format) << t;
  }
}

TEST(block_codecs, encode_gradients_closely_at_any_size) {
  for (const format_description& desc : format_description_table) {
    if (!format_is_block_compressed(desc.format) || !pixel_format_pack_description(desc.format).pack_rgba_float)
      continue;
    for (auto [width, height] : {std::pair{1u, 1u}, {5u, 5u}, {19u, 6u}}) {
      SCOPED_TRACE(testing::Message() << desc.name << ' ' << width << 'x' << height);
      const float sign = desc.is_snorm || desc.format == PIPE_FORMAT_BPTC_RGB_FLOAT ? -1 : 1;
      std::vector<std::array<float, 4>> image(width * height), back(image.size());
      for (unsigned i = 0; i < image.size(); ++i) {
        const float t = 0.3f + 0.015f * (i % width + i / width);
        image[i] = {
            sign * t, sign * 0.8f * t, sign * 0.5f * t,
            desc.format == format_to_srgb(PIPE_FORMAT_DXT1_RGBA) || desc.format == PIPE_FORMAT_DXT1_RGBA ? 1 : 1 - t};
      }
      const size_t stride = format_stride(desc.format, width);
      bytes blocks(format_2d_size(desc.format, stride, height));
      format_pack_rect_rgba(desc.format, blocks.data(), stride, image.data(), 16 * width, width, height);
      format_unpack_rect_rgba(desc.format, back.data(), 16 * width, blocks.data(), stride, width, height);
      for (unsigned i = 0; i < image.size(); ++i)
        for (unsigned k = 0; k < 4; ++k)
          if (const int c = desc.component_of_channel(k); c >= 0) ASSERT_NEAR(back[i][c], image[i][c], 0.07) << i;
    }
  }
}

TEST(block_codecs, encoders_keep_holes_and_extremes) {
  std::array<byte4, 16> image{}, back;
  image[5] = {255, 0, 0, 255};
  uint8_t block[16];
  for (pipe_format format : {PIPE_FORMAT_DXT1_RGBA, PIPE_FORMAT_FXT1_RGBA}) {
    format_compress_rect(format, block, 0, &image, 16, 4, 4);
    format_decompress_rect(format, &back, 16, block, 0, 4, 4);
    for (unsigned t = 0; t < 16; ++t) EXPECT_EQ(back[t][3], image[t][3]) << format_name(format);
    EXPECT_GT(back[5][0], 240);
  }

  const bytes values = {0, 255, 3, 252, 100, 104, 108, 112, 116, 120, 101, 119, 0, 255, 110, 111};
  bytes decoded(16);
  format_compress_rect(PIPE_FORMAT_RGTC1_UNORM, block, 0, values.data(), 4, 4, 4);
  format_decompress_rect(PIPE_FORMAT_RGTC1_UNORM, decoded.data(), 4, block, 0, 4, 4);
  expect_near(PIPE_FORMAT_RGTC1_UNORM, decoded, values, 3);
}

// FXT1 fills a block that the image does not cover by repeating the image: a 4 × 4 image is encoded as two copies
// side by side, and the last block of a 12-wide image holds the image's first columns again.
TEST(block_codecs, fxt1_repeats_an_image_smaller_than_its_blocks) {
  const auto gradient = [](unsigned width) {
    std::vector<byte4> image(width * 4);
    for (unsigned y = 0; y < 4; ++y)
      for (unsigned x = 0; x < width; ++x) image[y * width + x] = {uint8_t(x * 255 / (width - 1)), 0, 64, 255};
    return image;
  };
  for (const unsigned width : {4u, 12u}) {
    const std::vector<byte4> image = gradient(width);
    const unsigned padded = (width + 7) / 8 * 8;
    std::vector<uint8_t> blocks(padded / 8 * 16);
    format_compress_rect(PIPE_FORMAT_FXT1_RGBA, blocks.data(), 0, image.data(), 4 * width, width, 4);
    std::vector<byte4> back(padded * 4);
    format_decompress_rect(PIPE_FORMAT_FXT1_RGBA, back.data(), 4 * padded, blocks.data(), 0, padded, 4);
    for (unsigned y = 0; y < 4; ++y)
      for (unsigned x = width; x < padded; ++x)
        EXPECT_NEAR(back[y * padded + x][0], image[y * width + x % width][0], 24) << width << ": " << x << ", " << y;
  }
}

// FXT1 picks its mode by what the block holds: one opaque colour gives an opaque mixed block that decodes to that
// colour at five bits (six for green), a translucent texel gives the alpha mode; unpacking a 5 × 3 image writes only
// its own texels.
TEST(block_codecs, fxt1_chooses_its_mode_by_the_block) {
  constexpr unsigned mode_shift = 5, alpha_mode = 3, first_mixed_mode = 4;
  const byte4 colour = {165, 162, 82, 255};
  std::array<byte4, 16> opaque, translucent;
  opaque.fill(colour);
  translucent.fill(colour);
  translucent[6][3] = 100;
  uint8_t block[16];
  format_compress_rect(PIPE_FORMAT_FXT1_RGBA, block, 0, opaque.data(), 16, 4, 4);
  EXPECT_GE(block[15] >> mode_shift, first_mixed_mode);
  std::array<byte4, 32> back;
  format_decompress_rect(PIPE_FORMAT_FXT1_RGBA, back.data(), 32, block, 0, 8, 4);
  for (const byte4& texel : back) EXPECT_EQ(texel, (byte4{165, 162, 82, 255}));
  format_compress_rect(PIPE_FORMAT_FXT1_RGBA, block, 0, translucent.data(), 16, 4, 4);
  EXPECT_EQ(block[15] >> mode_shift, alpha_mode);

  std::array<byte4, 8 * 4> written;
  written.fill({1, 2, 3, 4});
  format_decompress_rect(PIPE_FORMAT_FXT1_RGBA, written.data(), 32, block, 0, 5, 3);
  for (unsigned y = 0; y < 4; ++y)
    for (unsigned x = 0; x < 8; ++x)
      EXPECT_EQ(written[y * 8 + x] == (byte4{1, 2, 3, 4}), x >= 5 || y >= 3) << x << ", " << y;
}

// Tiles that the block formats can hold exactly come back exactly: one colour of 5:6:5 values, alphas all alike or
// only the two extremes, and a tile that is transparent throughout.
TEST(block_codecs, encoders_keep_what_the_blocks_can_hold) {
  std::array<byte4, 16> alike, extremes, clear;
  alike.fill({165, 162, 82, 77});
  clear.fill({165, 162, 82, 0});
  for (unsigned t = 0; t < 16; ++t) extremes[t] = {165, 162, 82, uint8_t(t % 3 ? 255 : 0)};
  const struct {
    pipe_format format;
    const std::array<byte4, 16>& image;
    byte4 keep;  // the channels that must come back
  } cases[] = {{PIPE_FORMAT_DXT1_RGB, alike, {1, 1, 1, 0}},     {PIPE_FORMAT_DXT1_RGBA, clear, {0, 0, 0, 1}},
               {PIPE_FORMAT_DXT3_RGBA, extremes, {1, 1, 1, 1}}, {PIPE_FORMAT_DXT5_RGBA, alike, {1, 1, 1, 1}},
               {PIPE_FORMAT_DXT5_RGBA, extremes, {1, 1, 1, 1}}, {PIPE_FORMAT_RGTC1_UNORM, alike, {1, 0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << format_name(c.format) << " case " << &c - cases);
    const pixel_format_pack_record& pack = pixel_format_pack_description(c.format);
    ASSERT_TRUE(pack.pack_rgba_8unorm);
    uint8_t block[16];
    pack.pack_rgba_8unorm(block, 0, c.image.data(), 16, 4, 4);
    std::array<byte4, 16> back;
    pixel_format_unpack_description(c.format).unpack_rgba_8unorm_rect(back.data(), 16, block, 0, 4, 4);
    for (unsigned t = 0; t < 16; ++t)
      for (unsigned k = 0; k < 4; ++k)
        if (c.keep[k]) ASSERT_EQ(back[t][k], c.image[t][k]) << "texel " << t << ", channel " << k;
  }
}

}  // namespace
}  // namespace brelind
