#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "driver_context.h"
#include "gl/formats/format_info.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/textures/astc_transcode.h"
#include "pipe/auxiliary/mapping.h"
#include "util/format/compressed.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

using texel = std::array<uint8_t, 4>;
using block_bytes = std::array<uint8_t, 16>;

decltype(pipe_screen::is_format_supported) driver_answer = nullptr;

bool without_astc(pipe_screen* screen, pipe_format format, pipe_texture_target target, unsigned samples,
                  unsigned storage_samples, uint32_t bind) {
  return format_get_layout(format) != gl_format_layout::astc &&
         driver_answer(screen, format, target, samples, storage_samples, bind);
}

// lanepipe with the ASTC formats hidden and the option that keeps them as DXT5.
const driver_setup astc_as_dxt5 = {
    .adjust_options = [](frontend_options& options) { options.transcode_astc = true; },
    .adjust_screen =
        [](pipe_screen& screen) {
          driver_answer = screen.is_format_supported;
          screen.is_format_supported = without_astc;
        },
};

class astc_transcode : public testing::Test {
 protected:
  astc_transcode() : context_(driver_kind::lanepipe, gl_api::es2, astc_as_dxt5) {}

  st_context& st() const { return context_.st(); }

  // The texels of an R8G8B8A8 or DXT5 level, decoded on the CPU.
  std::vector<texel> read_back(pipe_resource& resource, unsigned level, unsigned width, unsigned height) const {
    const scoped_mapping mapped(*st().pipe, resource, level, PIPE_MAP_READ, box_2d(0, 0, int(width), int(height)));
    std::vector<texel> texels(size_t(width) * height);
    EXPECT_TRUE(bool(mapped));
    if (!mapped) return texels;
    const ptrdiff_t stride = ptrdiff_t(width * sizeof(texel));
    if (format_is_compressed(resource.format))
      EXPECT_TRUE(format_decompress_rect(resource.format, texels.data(), stride, mapped.data(),
                                         mapped.transfer().stride, width, height));
    else
      for (unsigned y = 0; y < height; ++y)
        std::memcpy(&texels[size_t(y) * width],
                    reinterpret_cast<const uint8_t*>(mapped.data()) + y * mapped.transfer().stride, size_t(stride));
    return texels;
  }

  driver_context context_;
};

std::vector<texel> decode_on_cpu(pipe_format format, const std::vector<block_bytes>& blocks, unsigned width,
                                 unsigned height) {
  std::vector<texel> texels(size_t(width) * height);
  const unsigned across = format_blocks_x(format, width);
  EXPECT_TRUE(format_decompress_rect(format_to_linear(format), texels.data(), ptrdiff_t(width * sizeof(texel)),
                                     blocks.data(), ptrdiff_t(across * sizeof(block_bytes)), width, height));
  return texels;
}

class block_writer {
 public:
  void put(unsigned first, unsigned count, uint64_t value) {
    for (unsigned i = 0; i < count; ++i)
      if (value >> i & 1) bytes[(first + i) / 8] |= uint8_t(1u << ((first + i) % 8));
  }
  block_bytes bytes{};
};

// A block of one colour.
block_bytes void_extent_block(const texel& color) {
  constexpr unsigned void_extent_mode = 0x1fc, reserved_bits = 10, extents = 12, extent_bits = 52;
  block_writer block;
  block.put(0, 9, void_extent_mode);
  block.put(reserved_bits, 2, 3);
  block.put(extents, extent_bits, ~uint64_t{0});
  for (unsigned c = 0; c < 4; ++c) block.put(64 + 16 * c, 16, color[c] * 0x101u);
  return block.bytes;
}

// One partition, direct RGBA endpoints in 8 bits, and a 4 x 4 grid of 2-bit weights: every texel lies on the line
// between the two endpoints.
block_bytes line_block(std::mt19937& random, const std::array<uint8_t, 8>& endpoint_values) {
  constexpr unsigned grid_4x4_two_bit_weights = 0x42, rgba_direct = 12, weight_bits = 32;
  block_writer block;
  block.put(0, 11, grid_4x4_two_bit_weights);
  block.put(13, 4, rgba_direct);
  for (unsigned i = 0; i < endpoint_values.size(); ++i) block.put(17 + 8 * i, 8, endpoint_values[i]);
  block.put(128 - weight_bits, weight_bits, random());
  return block.bytes;
}

std::array<uint8_t, 8> random_endpoints(std::mt19937& random) {
  std::array<uint8_t, 8> values;
  for (uint8_t& value : values) value = uint8_t(random());
  return values;
}

struct block_size_case {
  pipe_format format;
  unsigned width, height;  // of the image, in texels
};

// The device decoder gives the CPU decoder's texels exactly, for blocks of every kind: random bits (most of them
// malformed, the rest with any partition count, endpoint mode and plane), blocks of one colour, and lines.
TEST_F(astc_transcode, device_decoder_matches_the_cpu_decoder_exactly) {
  ASSERT_NE(st().astc_transcoder, nullptr);
  const block_size_case cases[] = {{PIPE_FORMAT_ASTC_4x4, 37, 21},
                                   {PIPE_FORMAT_ASTC_5x4, 24, 17},
                                   {PIPE_FORMAT_ASTC_8x8, 40, 30},
                                   {PIPE_FORMAT_ASTC_12x12, 50, 26},
                                   {PIPE_FORMAT_ASTC_6x5, 13, 11}};
  std::mt19937 random(48);
  for (const auto& c : cases) {
    const unsigned across = format_blocks_x(c.format, c.width), down = format_blocks_y(c.format, c.height);
    std::vector<block_bytes> blocks(size_t(across) * down);
    for (size_t i = 0; i < blocks.size(); ++i) {
      switch (i % 4) {
        case 0: blocks[i] = void_extent_block({uint8_t(random()), uint8_t(random()), uint8_t(random()), 255}); break;
        case 1: blocks[i] = line_block(random, random_endpoints(random)); break;
        default:
          for (uint8_t& byte : blocks[i]) byte = uint8_t(random());
      }
    }
    const std::vector<texel> expected = decode_on_cpu(c.format, blocks, c.width, c.height);
    const size_t magenta = std::ranges::count(expected, texel{255, 0, 255, 255});
    ASSERT_LT(magenta, expected.size() * 3 / 4) << format_short_name(c.format);

    const ref<pipe_resource> decoded = st_decode_astc_on_device(
        st(), {reinterpret_cast<const uint8_t*>(blocks.data()), ptrdiff_t(across * sizeof(block_bytes))}, c.format,
        c.width, c.height);
    ASSERT_TRUE(decoded) << format_short_name(c.format);
    const std::vector<texel> texels = read_back(*decoded, 0, c.width, c.height);
    size_t differing = 0;
    for (size_t i = 0; i < texels.size(); ++i)
      if (texels[i] != expected[i] && differing++ < 4)
        ADD_FAILURE() << format_short_name(c.format) << " texel " << i % c.width << "," << i / c.width << " block "
                      << (i % c.width) / format_block_width(c.format) << ","
                      << (i / c.width) / format_block_height(c.format);
    EXPECT_EQ(differing, 0u) << format_short_name(c.format);
  }
}

// The bound on a texel of the transcoded image, for a 4 x 4 block whose reference texels lie on one line: BC1's four
// colours leave a texel at most a sixth of the block's range of a channel from one of them, the 5:6:5 endpoints move
// it by at most half a step of five bits (4 of 255) and the decoder's rounding by one more; BC4's eight levels leave
// at most a fourteenth of the alpha range, and one for rounding.
unsigned color_bound(unsigned range) { return range / 6 + 5; }
unsigned alpha_bound(unsigned range) { return range / 14 + 1; }

struct transcode_case {
  GLenum internal_format;
  pipe_format format;
  unsigned width, height;
  bool shared_endpoints;  // all blocks on one line, where 4 x 4 blocks straddle them
  bool error_blocks;      // some blocks malformed, which must come out magenta
};

// ASTC uploads are kept as DXT5 and sample within BC3's error of the CPU's decoding; malformed blocks are magenta.
TEST_F(astc_transcode, uploads_sample_within_the_error_of_bc3) {
  const transcode_case cases[] = {
      {GL_COMPRESSED_RGBA_ASTC_4x4_KHR, PIPE_FORMAT_ASTC_4x4, 36, 20, false, true},
      {GL_COMPRESSED_RGBA_ASTC_5x4_KHR, PIPE_FORMAT_ASTC_5x4, 25, 16, true, false},
      {GL_COMPRESSED_RGBA_ASTC_8x8_KHR, PIPE_FORMAT_ASTC_8x8, 40, 24, false, true},
      {GL_COMPRESSED_RGBA_ASTC_12x12_KHR, PIPE_FORMAT_ASTC_12x12, 48, 36, false, true},
      {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x8_KHR, PIPE_FORMAT_ASTC_8x8_SRGB, 16, 16, false, false},
      // A 1 x 1 image is still one whole block.
      {GL_COMPRESSED_RGBA_ASTC_4x4_KHR, PIPE_FORMAT_ASTC_4x4, 1, 1, false, false},
  };
  std::mt19937 random(118);
  for (const auto& c : cases) {
    const unsigned across = format_blocks_x(c.format, c.width), down = format_blocks_y(c.format, c.height);
    std::vector<block_bytes> blocks(size_t(across) * down);
    const std::array<uint8_t, 8> shared = random_endpoints(random);
    for (size_t i = 0; i < blocks.size(); ++i)
      blocks[i] = c.error_blocks && i % 5 == 3
                      ? block_bytes{}
                      : line_block(random, c.shared_endpoints ? shared : random_endpoints(random));
    const std::vector<texel> expected = decode_on_cpu(c.format, blocks, c.width, c.height);

    GLuint name = 0;
    gl().GenTextures(1, &name);
    gl().BindTexture(GL_TEXTURE_2D, name);
    gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, c.internal_format, GLsizei(c.width), GLsizei(c.height), 0,
                              GLsizei(blocks.size() * sizeof(block_bytes)), blocks.data());
    ASSERT_EQ(context_.take_error(), GL_NO_ERROR) << format_short_name(c.format);
    gl_texture_image* image = lookup_texture(context_.ctx(), name)->image(0, 0);
    ASSERT_TRUE(image && image->resource);
    const pipe_format kept = format_is_srgb(c.format) ? PIPE_FORMAT_DXT5_SRGBA : PIPE_FORMAT_DXT5_RGBA;
    ASSERT_EQ(image->resource->format, kept) << format_short_name(c.format);
    // The device did it: the CPU path makes no program.
    EXPECT_NE(st().astc_transcoder->programs[st_astc_transcoder::bc3_stitcher].compute, nullptr);
    const std::vector<texel> texels = read_back(*image->resource, 0, c.width, c.height);

    unsigned failures = 0;
    for (unsigned by = 0; by < c.height; by += 4)
      for (unsigned bx = 0; bx < c.width; bx += 4) {
        texel low{255, 255, 255, 255}, high{};
        const auto each = [&](auto&& visit) {
          for (unsigned y = by; y < std::min(by + 4, c.height); ++y)
            for (unsigned x = bx; x < std::min(bx + 4, c.width); ++x) visit(size_t(y) * c.width + x);
        };
        each([&](size_t i) {
          for (unsigned ch = 0; ch < 4; ++ch) {
            low[ch] = std::min(low[ch], expected[i][ch]);
            high[ch] = std::max(high[ch], expected[i][ch]);
          }
        });
        each([&](size_t i) {
          for (unsigned ch = 0; ch < 4; ++ch) {
            const unsigned range = high[ch] - low[ch];
            const unsigned bound = ch == 3 ? alpha_bound(range) : color_bound(range);
            const unsigned error = unsigned(std::abs(int(texels[i][ch]) - int(expected[i][ch])));
            if (error > bound && failures++ < 4)
              ADD_FAILURE() << format_short_name(c.format) << " texel " << i % c.width << "," << i / c.width
                            << " channel " << ch << ": " << unsigned(texels[i][ch]) << " for "
                            << unsigned(expected[i][ch]) << ", bound " << bound;
          }
        });
      }
    EXPECT_EQ(failures, 0u) << format_short_name(c.format);
    if (c.error_blocks) {
      // The whole of a malformed block, which covers whole 4 x 4 blocks, is magenta.
      const unsigned block_width = format_block_width(c.format), block_height = format_block_height(c.format);
      const size_t block = 3;
      const unsigned x0 = unsigned(block % across) * block_width, y0 = unsigned(block / across) * block_height;
      for (unsigned y = y0; y < std::min(y0 + block_height, c.height); ++y)
        for (unsigned x = x0; x < std::min(x0 + block_width, c.width); ++x)
          EXPECT_EQ(texels[size_t(y) * c.width + x], (texel{255, 0, 255, 255})) << format_short_name(c.format);
    }
    gl().DeleteTextures(1, &name);
  }
}

// Every 8-bit value has the endpoints whose index-2 colour comes closest to it, the smaller second endpoint first.
TEST(bc1_single_color_tables, hold_the_closest_pairs) {
  const struct {
    unsigned table, value;
    bc1_endpoint_pair pair;
  } cases[] = {{0, 0, {0, 0}},     {0, 2, {0, 1}},     {0, 4, {1, 0}},     {0, 7, {1, 1}},    {0, 252, {31, 30}},
               {0, 254, {31, 31}}, {1, 1, {0, 1}},     {1, 3, {1, 0}},     {1, 5, {2, 0}},    {1, 6, {2, 1}},
               {1, 7, {3, 0}},     {1, 252, {63, 61}}, {1, 253, {63, 62}}, {1, 255, {63, 63}}};
  const auto& tables = bc1_single_color_tables();
  for (const auto& c : cases) {
    const bc1_endpoint_pair found = tables[c.table][c.value];
    EXPECT_EQ(found.first, c.pair.first) << c.table << " " << c.value;
    EXPECT_EQ(found.second, c.pair.second) << c.table << " " << c.value;
  }
}

}  // namespace
}  // namespace brelind
