/*
 * Checks the conversions between stored texels and floats, integers, bytes, depth and stencil. A
 * slow decoder driven by the format description acts as the reference: a test unpacks texels with
 * the library, decodes the same bits with the reference, and packs the result again to see that
 * the values or bits survive. Width rescaling, sRGB and packed floats are checked against
 * formulas. Tables of worked texels then fix rounding, clamping and NaN handling where the
 * formulas leave a choice.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "util/format/access.h"
#include "util/format/depth_stencil.h"
#include "util/format/packed_float.h"
#include "util/format/queries.h"
#include "util/format/rect.h"
#include "util/format/scalar.h"
#include "util/format/srgb.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

using float4 = std::array<float, 4>;
using byte4 = std::array<uint8_t, 4>;

// Collects the channel bit by bit, with bit 0 as the lowest bit of the first byte, so a channel
// may cross byte borders: 10 bits at shift 10 come from bytes 1 and 2. A channel of size 0 gives
// 0, which lets callers loop over unused channel entries.
uint64_t channel_code(const format_channel& channel, const uint8_t* texel) {
  uint64_t code = 0;
  for (unsigned i = 0; i < channel.size; ++i)
    code |= uint64_t((texel[(channel.shift + i) / 8] >> (channel.shift + i) % 8) & 1) << i;
  return code;
}

// The slow reference: the conversion formulas of OpenGL, driven by the description.
double component_value(const format_description& desc, const uint8_t* texel, unsigned component) {
  const uint8_t selector = desc.swizzle[component];
  // Selectors past W name no channel. The comparison yields 1 for the constant one and 0 for the
  // others.
  if (selector > FORMAT_SWIZZLE_W) return selector == FORMAT_SWIZZLE_1;
  const format_channel& channel = desc.channel[selector];
  uint64_t code = channel_code(channel, texel);
  // Doubles are narrowed to float because the unpacked result is a float as well. Without that the
  // reference would be more exact than the routine can be.
  if (channel.type == FORMAT_TYPE_FLOAT)
    return channel.size == 16   ? half_to_float(code)
           : channel.size == 32 ? std::bit_cast<float>(uint32_t(code))
                                : float(std::bit_cast<double>(code));
  // Alpha, component 3, is stored linearly in sRGB formats and falls through to the ordinary rule.
  if (desc.colorspace == FORMAT_COLORSPACE_SRGB && component < 3) {
    // Widens the code to 8 bits by repeating its top bits: the 5-bit code 16 becomes 128 | 4 =
    // 132. An 8-bit code is unchanged. The second shift needs channels of at least 4 bits.
    code = code << (8 - channel.size) | code >> (2 * channel.size - 8);
    return srgb_to_linear_float(code / 255.0f);
  }
  // Codes of 64-bit channels are capped at UINT32_MAX, since an unpacked integer has only 32 bits.
  if (channel.type == FORMAT_TYPE_UNSIGNED)
    return channel.normalized ? double(code) / uint_max_of_width(channel.size) : std::min<double>(code, UINT32_MAX);
  const double value = sign_extend(code, channel.size);
  if (channel.type == FORMAT_TYPE_FIXED) return value / 65536;
  // The lower bound handles the one code below -1: for 8 bits, -128 / 127 would give about -1.008.
  // Plain integers saturate to the signed 32-bit range.
  return channel.normalized ? std::max(value / int_max_of_width(channel.size), -1.0)
                            : std::clamp<double>(value, INT32_MIN, INT32_MAX);
}

// An unpacked component is a 32-bit word whose meaning depends on the format: unsigned, signed or
// the bits of a float.
double unpacked_value(pipe_format format, uint32_t word) {
  return format_is_pure_uint(format)   ? double(word)
         : format_is_pure_sint(format) ? double(int32_t(word))
                                       : std::bit_cast<float>(word);
}

TEST(plain_formats, agree_with_the_reference_and_survive_a_round_trip) {
  // 515 is 512 + 3, so a loop that handles 4, 8 or 16 texels at once also has to deal with a
  // remainder.
  constexpr unsigned width = 515;
  std::mt19937 random(1);
  for (const format_description& desc : format_description_table) {
    if (!desc.name || desc.layout != FORMAT_LAYOUT_PLAIN || !desc.is_color()) continue;
    SCOPED_TRACE(desc.name);
    const unsigned bytes = desc.block_bytes();
    std::vector<uint8_t> storage(1 + width * bytes), repacked(width * bytes);
    // The generator is passed by reference so its state moves on. A copy would give each format
    // the same bytes again.
    std::ranges::generate(storage, std::ref(random));
    const uint8_t* row = storage.data() + 1;  // misaligned
    std::vector<std::array<uint32_t, 4>> unpacked(width);
    std::vector<byte4> as_bytes(width);
    ASSERT_TRUE(format_unpack_rgba(desc.format, unpacked.data(), row, width));
    ASSERT_TRUE(format_pack_rgba(desc.format, repacked.data(), unpacked.data(), width));
    const bool has_bytes = format_unpack_rect_rgba_8unorm(desc.format, as_bytes.data(), 0, row, 0, width, 1);
    // Exactly one of the two must hold: a plain colour format either converts to bytes or is pure
    // integer.
    ASSERT_NE(has_bytes, format_is_pure_integer(desc.format));

    for (unsigned x = 0; x < width; ++x) {
      std::array<uint32_t, 4> fetched;
      // Fetching a single texel must agree with the row conversion bit for bit. Comparing words
      // and not floats makes equal NaNs compare equal.
      pixel_format_fetch_function(desc.format)(&fetched, row + x * bytes, 0, 0);
      ASSERT_EQ(fetched, unpacked[x]);
      for (unsigned c = 0; c < 4; ++c) {
        const double expected = component_value(desc, row + x * bytes, c);
        if (!std::isfinite(expected)) continue;
        // The relative part allows a few units in the last place of a float. The absolute part
        // covers normalized values close to zero, where a relative bound vanishes.
        const double tolerance = std::abs(expected) * 4e-7 + (desc.first_real().normalized ? 1e-9 : 0);
        ASSERT_NEAR(unpacked_value(desc.format, fetched[c]), expected, tolerance);
        // Repacked texels are compared by value and not by bits, since padding may differ, wide
        // codes lose low bits in a float, and two snorm codes both mean -1.
        ASSERT_NEAR(component_value(desc, &repacked[x * bytes], c), expected, tolerance);
        if (has_bytes) ASSERT_NEAR(as_bytes[x][c], std::clamp(expected, 0.0, 1.0) * 255, 1.0);
      }
    }
  }
}

// Every texel of every plain format of up to 16 bits unpacks as the reference says (to bytes within one), and packing
// what was unpacked gives back the bits of the channels that reach the output, but for NaNs and the most negative
// snorm code, which stands for -1 as the next one does. Bytes round-trip too for linear formats of 8-bit unorm
// channels.
TEST(plain_formats, every_small_texel_survives_a_round_trip) {
  for (const format_description& desc : format_description_table) {
    if (!desc.name || desc.layout != FORMAT_LAYOUT_PLAIN || !desc.is_color() || desc.block_bits > 16) continue;
    SCOPED_TRACE(desc.name);
    const unsigned count = 1u << desc.block_bits, bytes = desc.block_bytes();
    // kept masks the bits that must come back through floats or integers, and exact_in_bytes those
    // that must come back through bytes. The latter stays 0 when a channel that counts is not
    // 8-bit unorm, which switches the byte round trip off.
    uint32_t kept = 0, exact_in_bytes = 0;
    bool bytes_exact = true;
    for (unsigned i = 0; i < desc.channel_count; ++i) {
      const format_channel& channel = desc.channel[i];
      // A channel that feeds no output component is padding, so nothing can restore its bits.
      if (desc.component_of_channel(i) < 0) continue;
      kept |= uint32_t(uint_max_of_width(channel.size)) << channel.shift;
      bytes_exact &= channel.type == FORMAT_TYPE_UNSIGNED && channel.normalized && channel.size == 8;
    }
    // sRGB is decoded to linear bytes, which cannot hold every code.
    if (bytes_exact && desc.colorspace != FORMAT_COLORSPACE_SRGB) exact_in_bytes = kept;

    std::vector<uint8_t> texels(count * bytes), repacked(texels.size()), rebytes(texels.size());
    // Texel number v holds the value v in its low bytes, so the index itself is the expected code
    // further down.
    for (unsigned v = 0; v < count; ++v) std::memcpy(&texels[v * bytes], &v, bytes);
    std::vector<std::array<uint32_t, 4>> unpacked(count);
    std::vector<byte4> as_bytes(count);
    ASSERT_TRUE(format_unpack_rgba(desc.format, unpacked.data(), texels.data(), count));
    ASSERT_TRUE(format_pack_rgba(desc.format, repacked.data(), unpacked.data(), count));
    const pixel_format_pack_record& pack = pixel_format_pack_description(desc.format);
    const bool has_bytes = format_unpack_rect_rgba_8unorm(desc.format, as_bytes.data(), 0, texels.data(), 0, count, 1);
    if (exact_in_bytes) pack.pack_rgba_8unorm(rebytes.data(), 0, as_bytes.data(), 0, count, 1);
    for (unsigned v = 0; v < count; ++v) {
      bool exempt = false;
      for (unsigned i = 0; i < desc.channel_count; ++i) {
        const format_channel& channel = desc.channel[i];
        const uint64_t code = channel_code(channel, &texels[v * bytes]);
        // For 8 bits this is code 0x80, which decodes to -1 and packs as 0x81.
        exempt |= channel.type == FORMAT_TYPE_SIGNED && channel.normalized && code == uint64_t{1} << (channel.size - 1);
        // Blocks here have at most 16 bits, so a float channel can be read as a half.
        exempt |= channel.type == FORMAT_TYPE_FLOAT && std::isnan(half_to_float(code));
      }
      for (unsigned c = 0; c < 4; ++c) {
        const double expected = component_value(desc, &texels[v * bytes], c);
        if (!std::isfinite(expected)) continue;
        ASSERT_NEAR(unpacked_value(desc.format, unpacked[v][c]), expected, std::abs(expected) * 4e-7 + 1e-9)
            << "texel " << v << ", component " << c;
        if (has_bytes) ASSERT_NEAR(as_bytes[v][c], std::clamp(expected, 0.0, 1.0) * 255, 1.0) << "texel " << v;
      }
      // Skips just the bit comparison. The values of exempt texels have already been checked
      // above.
      if (exempt) continue;
      uint32_t back = 0, back_from_bytes = 0;
      // Both words start at 0, so the bytes that a one-byte texel does not fill compare equal
      // under the mask.
      std::memcpy(&back, &repacked[v * bytes], bytes);
      std::memcpy(&back_from_bytes, &rebytes[v * bytes], bytes);
      ASSERT_EQ(back & kept, v & kept) << "texel " << v;
      if (exact_in_bytes) ASSERT_EQ(back_from_bytes & kept, v & kept) << "texel " << v << ", through bytes";
    }
  }
}

// Between widths of normalized integers, as through a float: the nearest value to v * max_to / max_from. Every value
// of the narrower widths, and a stride through the wider ones.
template <unsigned From, unsigned To>
void expect_rescaled_to_nearest() {
  SCOPED_TRACE(testing::Message() << From << " bits to " << To);
  const uint64_t max_from = uint_max_of_width(From), max_to = uint_max_of_width(To);
  const auto expect = [&](uint64_t v) {
    // Adding half the divisor before dividing rounds to nearest. For 60 from 8 to 10 bits: (2 * 60
    // * 1023 + 255) / 510 = 241. There are no ties, because max_from is odd while the doubled
    // product is even. Between two 32-bit widths the doubled product would need 65 bits, hence the
    // wide type.
    const unsigned __int128 twice = 2 * static_cast<unsigned __int128>(v) * max_to;
    ASSERT_EQ((rescale_unorm<From, To>(uint32_t(v))), uint64_t((twice + max_from) / (2 * max_from))) << v;
  };
  // A failed assertion inside the lambda leaves only the lambda, so the macro is needed to stop
  // the loop. The stride may step over the maximum, which is checked separately afterwards.
  for (uint64_t v = 0; v < max_from; v += From > 16 ? 65521 : 1) ASSERT_NO_FATAL_FAILURE(expect(v));
  expect(max_from);
}

TEST(unorm_widths, rescale_to_the_nearest_value) {
  // At these two codes repeating the bits would miss by one: 60 would become 240 and 193 would
  // become 775.
  EXPECT_EQ((rescale_unorm<8, 10>(60)), 241u);
  EXPECT_EQ((rescale_unorm<8, 10>(193)), 774u);
  expect_rescaled_to_nearest<8, 10>();
  expect_rescaled_to_nearest<8, 2>();
  expect_rescaled_to_nearest<8, 16>();
  expect_rescaled_to_nearest<10, 8>();
  expect_rescaled_to_nearest<2, 8>();
  expect_rescaled_to_nearest<5, 8>();
  expect_rescaled_to_nearest<6, 8>();
  expect_rescaled_to_nearest<7, 8>();
  expect_rescaled_to_nearest<8, 7>();
  expect_rescaled_to_nearest<8, 12>();
  expect_rescaled_to_nearest<16, 8>();
  expect_rescaled_to_nearest<15, 16>();
  expect_rescaled_to_nearest<24, 32>();
  expect_rescaled_to_nearest<32, 24>();
  expect_rescaled_to_nearest<8, 32>();
}

// The block formats' own expansion repeats the bits, which is one off the nearest value for some codes.
TEST(unorm_widths, block_formats_replicate_bits) {
  // The 5-bit code 3 becomes 24 here, while 3 * 255 / 31 = 24.7 would round to 25. rescale_unorm
  // therefore cannot stand in for this function.
  for (uint32_t v = 0; v < 32; ++v) ASSERT_EQ((replicate_unorm_bits<5, 8>(v)), v << 3 | v >> 2) << v;
  for (uint32_t v = 0; v < 2048; ++v) ASSERT_EQ((replicate_unorm_bits<11, 16>(v)), v << 5 | v >> 6) << v;
  EXPECT_EQ((replicate_unorm_bits<6, 8>(33)), 134u);
}

// Bytes packed into wider channels give the codes that floats of the same values give.
TEST(plain_formats, pack_bytes_like_floats) {
  for (const format_description& desc : format_description_table) {
    const pixel_format_pack_record& pack = pixel_format_pack_description(desc.format);
    // Scaled and float channels are left out: their codes follow other rounding rules, which have
    // their own cases below.
    if (desc.layout != FORMAT_LAYOUT_PLAIN || !pack.pack_rgba_8unorm || !desc.first_real().normalized) continue;
    for (uint8_t v : {0, 1, 60, 77, 128, 254, 255}) {
      // The four components differ for most values, so a swapped channel shows up too.
      const byte4 bytes = {v, uint8_t(255 - v), uint8_t(v / 2), uint8_t(v / 3)};
      const float4 floats = {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
      uint8_t a[16], b[16];
      pack.pack_rgba_8unorm(a, 0, &bytes, 0, 1, 1);
      pack.pack_rgba_float(b, 0, &floats, 0, 1, 1);
      // A float carries 24 significant bits, so the low 8 bits of a 32-bit code are not determined
      // by it. That allows a difference of up to 256, while channels of 16 bits or fewer must
      // match exactly.
      for (const format_channel& channel : desc.channel)
        ASSERT_NEAR(channel_code(channel, a), channel_code(channel, b), channel.size > 16 ? 256 : 0) << desc.name;
    }
  }
}

TEST(plain_formats, packing_clamps_and_rounds) {
  // For 32-bit scaled channels the limit is the largest float below the range: 5e9 gives
  // 0xffffff00 and not 0xffffffff. R5G6B5_SRGB first forms the 8-bit code 188 and then drops low
  // bits: 188 >> 3 = 23 and 188 >> 2 = 47. The lone YUYV texel gets Y = 235 and neutral chroma
  // 128, and leaves the second Y at 0.
  const std::tuple<pipe_format, float, uint32_t> floats[] = {{PIPE_FORMAT_R8_UNORM, NAN, 0},
                                                             {PIPE_FORMAT_R8_UNORM, 0.5f, 128},
                                                             {PIPE_FORMAT_R8_SNORM, -2, 0x81},
                                                             {PIPE_FORMAT_R32_UNORM, 1, 0xffffffff},
                                                             {PIPE_FORMAT_R8_USCALED, 2.5f, 2},
                                                             {PIPE_FORMAT_R32_USCALED, 5e9f, 0xffffff00},
                                                             {PIPE_FORMAT_R32_SSCALED, 3e9f, 0x7fffff80},
                                                             {PIPE_FORMAT_R32_FIXED, -40000, 0x80000000},
                                                             {PIPE_FORMAT_R16_FLOAT, 1e9f, half_max},
                                                             {PIPE_FORMAT_R8_SRGB, 0.5f, 188},
                                                             {PIPE_FORMAT_R5G6B5_SRGB, 0.5f, 0xbdf7},
                                                             {PIPE_FORMAT_YUYV, 1, 0x800080eb}};
  for (const auto& [format, value, expected] : floats) {
    const float4 color = {value, value, value, value};
    // Starts at 0 because a narrow format writes only the low bytes of the word that is compared.
    uint32_t texel = 0;
    format_pack_rgba(format, &texel, &color, 1);
    EXPECT_EQ(texel, expected) << format_name(format);
  }
  // Read as signed, these clamp to -128, 127, -128 and 1.
  const int32_t integers[4] = {-200, 300, INT32_MIN, 1};
  uint32_t texel;
  pixel_format_pack_description(PIPE_FORMAT_R8G8B8A8_SINT).pack_rgba_sint(&texel, 0, integers, 0, 1, 1);
  EXPECT_EQ(texel, 0x01807f80);
  // The same words read as unsigned turn the negative numbers into very large ones, so the first
  // three components all saturate at 127.
  pixel_format_pack_description(PIPE_FORMAT_R8G8B8A8_SINT).pack_rgba_uint(&texel, 0, integers, 0, 1, 1);
  EXPECT_EQ(texel, 0x017f7f7f);
  // Signed input to an unsigned format clamps from below as well: -200 and INT32_MIN become 0, and
  // 300 becomes 255.
  pixel_format_pack_description(PIPE_FORMAT_R8G8B8A8_UINT).pack_rgba_sint(&texel, 0, integers, 0, 1, 1);
  EXPECT_EQ(texel, 0x0100ff00);
}

// The conversion rules at their edges, one texel of one format at a time: the rules of OpenGL for normalized and
// scaled values, the clamps of 32-bit and fixed channels, rounding toward zero for halves, and the sRGB table.
// The 8-bit paths: one texel in, the first channel's byte (or the texel) out.
TEST(plain_formats, bytes_at_their_edges) {
  // Rounding happens after scaling to 255. R32_UNORM turns at the middle: code 2147483647 is just
  // under 127.5 and gives 127, and the next code gives 128. Scaled formats saturate at one, so
  // 65535 becomes 255. In the two-bit snorm alpha, code 1 is the maximum and gives 255, while code
  // 2 is negative and gives 0. The sRGB row decodes its colours and leaves alpha at 77.
  const std::tuple<pipe_format, uint64_t, byte4> unpacked[] = {
      {PIPE_FORMAT_R32_FLOAT, std::bit_cast<uint32_t>(1.0000001f), {255, 0, 0, 255}},
      {PIPE_FORMAT_R32_FLOAT, std::bit_cast<uint32_t>(-0.0f), {0, 0, 0, 255}},
      {PIPE_FORMAT_R32_FLOAT, std::bit_cast<uint32_t>(1 / 510.0f), {0, 0, 0, 255}},
      {PIPE_FORMAT_R64_FLOAT, std::bit_cast<uint64_t>(0.5), {128, 0, 0, 255}},
      {PIPE_FORMAT_R64_FLOAT, std::bit_cast<uint64_t>(double(NAN)), {0, 0, 0, 255}},
      {PIPE_FORMAT_R32_FIXED, 129, {1, 0, 0, 255}},
      {PIPE_FORMAT_R32_FIXED, 65537, {255, 0, 0, 255}},
      {PIPE_FORMAT_R32_FIXED, 0xffff0000, {0, 0, 0, 255}},
      {PIPE_FORMAT_R5G6B5_UNORM, 16 | 33 << 5 | 31 << 11, {132, 134, 255, 255}},
      {PIPE_FORMAT_R3G3B2_UNORM, 5 | 2 << 6, {182, 0, 170, 255}},
      {PIPE_FORMAT_R32_UNORM, 2147483647, {127, 0, 0, 255}},
      {PIPE_FORMAT_R32_UNORM, 2147483648, {128, 0, 0, 255}},
      {PIPE_FORMAT_R10G10B10A2_UNORM, 512 | 2u << 30, {128, 0, 0, 170}},
      {PIPE_FORMAT_R8_SNORM, 64, {129, 0, 0, 255}},
      {PIPE_FORMAT_R8_SNORM, 0xff, {0, 0, 0, 255}},
      {PIPE_FORMAT_R16_SNORM, 16384, {128, 0, 0, 255}},
      {PIPE_FORMAT_R10G10B10A2_SNORM, 1u << 30, {0, 0, 0, 255}},
      {PIPE_FORMAT_R10G10B10A2_SNORM, 2u << 30, {0, 0, 0, 0}},
      {PIPE_FORMAT_R16_USCALED, 65535, {255, 0, 0, 255}},
      {PIPE_FORMAT_R16_SSCALED, 0xfffb, {0, 0, 0, 255}},
      {PIPE_FORMAT_R8G8B8A8_SRGB, 128 | 188 << 8 | 77u << 24, {55, 128, 0, 77}},
      {PIPE_FORMAT_A8_UNORM, 9, {0, 0, 0, 9}},
      {PIPE_FORMAT_I8_UNORM, 9, {9, 9, 9, 9}}};
  for (const auto& [format, texel, expected] : unpacked) {
    byte4 bytes;
    format_unpack_rect_rgba_8unorm(format, &bytes, 0, &texel, 0, 1, 1);
    EXPECT_EQ(bytes, expected) << format_name(format) << " from " << texel;
  }

  // Fixed, half and scaled channels truncate: 128 / 255 in R32_FIXED is 32896.5 and gives 32896,
  // and 254 in R8_USCALED is just below 1 and gives 0. Unorm channels round: 128 * 31 / 255 = 15.6
  // gives 16. For sRGB, linear 128 becomes code 188 first and is then shifted down to 23 and 47.
  const std::tuple<pipe_format, byte4, uint64_t> packed[] = {
      {PIPE_FORMAT_R5G6B5_UNORM, {128, 128, 128, 9}, 16 | 32 << 5 | 16 << 11},
      {PIPE_FORMAT_R5G6B5_SRGB, {128, 128, 128, 9}, 23 | 47 << 5 | 23 << 11},
      {PIPE_FORMAT_R10G10B10A2_UNORM, {128, 128, 128, 128}, 514 | 514 << 10 | 514 << 20 | 2ull << 30},
      {PIPE_FORMAT_R8_SNORM, {128, 0, 0, 0}, 64},
      {PIPE_FORMAT_R8_SNORM, {1, 0, 0, 0}, 0},
      {PIPE_FORMAT_R16_SNORM, {1, 0, 0, 0}, 128},
      {PIPE_FORMAT_R16_SNORM, {255, 0, 0, 0}, 32767},
      {PIPE_FORMAT_R8_USCALED, {254, 0, 0, 0}, 0},
      {PIPE_FORMAT_R8_SSCALED, {255, 0, 0, 0}, 1},
      {PIPE_FORMAT_R32_FLOAT, {255, 0, 0, 0}, 0x3f800000},
      {PIPE_FORMAT_R32_FLOAT, {1, 0, 0, 0}, 0x3b808081},
      {PIPE_FORMAT_R64_FLOAT, {1, 0, 0, 0}, std::bit_cast<uint64_t>(double(std::bit_cast<float>(0x3b808081)))},
      {PIPE_FORMAT_R16_FLOAT, {127, 0, 0, 0}, 0x37f7},
      {PIPE_FORMAT_R16_FLOAT, {128, 0, 0, 0}, 0x3804},
      {PIPE_FORMAT_R32_FIXED, {128, 0, 0, 0}, 32896},
      {PIPE_FORMAT_A8R8_UNORM, {10, 20, 30, 40}, 40 | 10 << 8},
      {PIPE_FORMAT_X8R8G8B8_UNORM, {10, 20, 30, 40}, 10u << 8 | 20u << 16 | 30u << 24}};
  for (const auto& [format, bytes, expected] : packed) {
    // Wide enough for an R64 texel, and zeroed so that narrower ones can be compared as whole
    // words.
    uint64_t texel = 0;
    pixel_format_pack_description(format).pack_rgba_8unorm(&texel, 0, &bytes, 0, 1, 1);
    EXPECT_EQ(texel, expected) << format_name(format);
  }
}

TEST(plain_formats, pack_edge_values) {
  // Channels of 8 bits round halves to even, so 3.5 gives 4 where 2.5 gave 2, while 32-bit ones
  // truncate: 1000.75 gives 1000 and unorm 0.5 gives 0x7fffffff. NaN becomes the low end of the
  // range: 0 for unsigned, the code of -1 for snorm and the minimum for scaled and fixed. Halves
  // truncate too, so 65520 stays at the finite maximum 0x7bff, whereas a true infinity is kept.
  const std::tuple<pipe_format, float, uint64_t> cases[] = {
      {PIPE_FORMAT_R8_UNORM, -0.0f, 0},
      {PIPE_FORMAT_B5G5R5A1_UNORM, 0.5f, 16 | 16 << 5 | 16 << 10},
      {PIPE_FORMAT_R4G4B4A4_UNORM, 0.5f, 0x8888},
      {PIPE_FORMAT_R8_SNORM, 0.5f, 64},
      {PIPE_FORMAT_R8_SNORM, NAN, 0x81},
      {PIPE_FORMAT_R8_SNORM, -1, 0x81},
      {PIPE_FORMAT_R8_SNORM, 1, 0x7f},
      {PIPE_FORMAT_R16_SNORM, NAN, 0x8001},
      {PIPE_FORMAT_R32_UNORM, 0.5f, 0x7fffffff},
      {PIPE_FORMAT_R32_UNORM, 7, 0xffffffff},
      {PIPE_FORMAT_R32_SNORM, -1, 0x80000001},
      {PIPE_FORMAT_R32_SNORM, NAN, 0x80000001},
      {PIPE_FORMAT_R8_USCALED, 3.5f, 4},
      {PIPE_FORMAT_R8_USCALED, 300, 255},
      {PIPE_FORMAT_R8_USCALED, -3, 0},
      {PIPE_FORMAT_R8_USCALED, NAN, 0},
      {PIPE_FORMAT_R8_SSCALED, NAN, 0x80},
      {PIPE_FORMAT_R16_SSCALED, -1e6f, 0x8000},
      {PIPE_FORMAT_R32_SSCALED, -3e9f, 0x80000000},
      {PIPE_FORMAT_R32_SSCALED, NAN, 0x80000000},
      {PIPE_FORMAT_R32_USCALED, 1e3f + 0.75f, 1000},
      {PIPE_FORMAT_R32_FIXED, 1.5f, 0x00018000},
      {PIPE_FORMAT_R32_FIXED, -1.5f, 0xfffe8000},
      {PIPE_FORMAT_R32_FIXED, 40000, 0x7fffffff},
      {PIPE_FORMAT_R32_FIXED, 32767.5f, 0x7fff8000},
      {PIPE_FORMAT_R32_FIXED, NAN, 0x80000000},
      {PIPE_FORMAT_R16_FLOAT, 1.000732421875f, 0x3c00},
      {PIPE_FORMAT_R16_FLOAT, 65520, 0x7bff},
      {PIPE_FORMAT_R16_FLOAT, INFINITY, 0x7c00},
      {PIPE_FORMAT_R16_FLOAT, -INFINITY, 0xfc00},
      {PIPE_FORMAT_R32_FLOAT, -0.0f, 0x80000000},
      {PIPE_FORMAT_R64_FLOAT, 0.1f, std::bit_cast<uint64_t>(double(0.1f))},
      {PIPE_FORMAT_R8_SRGB, 1.5f, 255},
      {PIPE_FORMAT_R8_SRGB, 0.0031308f, 10},
      {PIPE_FORMAT_R8_SRGB, 0x1p-13f, 0},
      {PIPE_FORMAT_R8_SRGB, NAN, 0},
      {PIPE_FORMAT_R10G10B10A2_SNORM, -1, 0xc0000000u | 0x201u << 20 | 0x201u << 10 | 0x201u},
      {PIPE_FORMAT_B8G8R8X8_UNORM, 1, 0x00ffffff},
      {PIPE_FORMAT_NONE, 2.5f, 2}};
  for (const auto& [format, value, expected] : cases) {
    const float4 color = {value, value, value, value};
    uint64_t texel = 0;
    EXPECT_TRUE(format_pack_rgba(format, &texel, &color, 1)) << format_name(format);
    EXPECT_EQ(texel, expected) << format_name(format) << " from " << value;
  }

  // The alpha of 7 must not reach the padding word.
  const float4 opaque = {1, 1, 1, 7};
  uint32_t words[4] = {};
  format_pack_rgba(PIPE_FORMAT_R32G32B32X32_FLOAT, words, &opaque, 1);
  EXPECT_EQ(words[3], 0u);

  // Luminance is taken from red alone, 0.2 * 255 = 51. The differing green and blue would show up
  // if they were mixed in.
  const float4 luminance = {0.2f, 0.9f, 0.9f, 1.0f};
  uint16_t texel;
  format_pack_rgba(PIPE_FORMAT_L8A8_UNORM, &texel, &luminance, 1);
  EXPECT_EQ(texel, 51 | 255 << 8);

  // The flag chooses the packer and with it how the source word is read: 0xffffffff is -1 to the
  // signed one and 4294967295 to the unsigned one. So R64_SINT receives 64 one bits in one case
  // and 0xffffffff in the other, and R64_UINT clamps the signed -1 to 0.
  const std::tuple<pipe_format, int64_t, bool, uint64_t> integers[] = {
      {PIPE_FORMAT_R8_UINT, 300, false, 255},
      {PIPE_FORMAT_R8_SINT, 300, false, 127},
      {PIPE_FORMAT_R32_SINT, 0x80000000, false, 0x7fffffff},
      {PIPE_FORMAT_R64_SINT, 0xffffffff, false, 0xffffffff},
      {PIPE_FORMAT_R64_UINT, 0xffffffff, false, 0xffffffff},
      {PIPE_FORMAT_R8_UINT, -5, true, 0},
      {PIPE_FORMAT_R8_SINT, -200, true, 0x80},
      {PIPE_FORMAT_R64_UINT, -1, true, 0},
      {PIPE_FORMAT_R64_SINT, -1, true, ~uint64_t{0}},
      {PIPE_FORMAT_R32_UINT, -1, true, 0},
      {PIPE_FORMAT_R32_UINT, 0xffffffff, false, 0xffffffff},
      {PIPE_FORMAT_R16_SINT, 40000, false, 0x7fff}};
  for (const auto& [format, value, is_signed, expected] : integers) {
    const uint32_t color[4] = {uint32_t(value), uint32_t(value), uint32_t(value), uint32_t(value)};
    const pixel_format_pack_record& pack = pixel_format_pack_description(format);
    uint64_t out = 0;
    (is_signed ? pack.pack_rgba_sint : pack.pack_rgba_uint)(&out, 0, color, 0, 1, 1);
    EXPECT_EQ(out, expected) << format_name(format) << " from " << value;
  }
  // Clamping follows each channel's own width. In the first row, red 40 is limited to 31 and
  // placed at bit 1, and alpha -3 becomes 0. In the second, blue 1000 and green 600 are limited to
  // 511, and the two-bit alpha to 1.
  const struct {
    pipe_format format;
    bool is_signed;
    std::array<int64_t, 4> color;
    uint32_t expected;
  } packed[] = {{PIPE_FORMAT_A1R5G5B5_UINT, true, {40, 3, 31, -3}, 31u << 1 | 3u << 6 | 31u << 11},
                {PIPE_FORMAT_B10G10R10A2_SINT, false, {7, 600, 1000, 2}, 511u | 511u << 10 | 7u << 20 | 1u << 30},
                {PIPE_FORMAT_X8R8G8B8_SINT, true, {1, 2, 3, 4}, 1u << 8 | 2u << 16 | 3u << 24}};
  for (const auto& c : packed) {
    uint32_t color[4];
    for (unsigned k = 0; k < 4; ++k) color[k] = uint32_t(c.color[k]);
    const pixel_format_pack_record& pack = pixel_format_pack_description(c.format);
    uint32_t out = 0;
    (c.is_signed ? pack.pack_rgba_sint : pack.pack_rgba_uint)(&out, 0, color, 0, 1, 1);
    EXPECT_EQ(out, c.expected) << format_name(c.format);
  }
}

// A source stride that is not a multiple of four steps back to one, and an empty rectangle writes nothing.
// Rows of floats, 32-bit integers and 32-bit texels are stepped in whole 4-byte elements: a stride two bytes past a
// multiple of 4 walks the same rows as the multiple, in every family of routines. Rows of bytes take the stride as it
// is. Width or height 0 writes nothing.
TEST(plain_formats, strides_step_rows_of_words_in_whole_elements) {
  // The source stride of 18 has to act as 16. Stepping a full 18 bytes would read the second row
  // from the middle of a float.
  const pixel_rect_function pack_r8 = pixel_format_pack_description(PIPE_FORMAT_R8_UNORM).pack_rgba_float;
  const float source[3][4] = {{1, 0, 0, 0}, {0.5f, 1, 0, 0}};
  uint8_t texels[2] = {7, 7};
  pack_r8(texels, 1, source, 18, 1, 2);
  EXPECT_EQ(texels[0], 255);
  EXPECT_EQ(texels[1], 128);
  pack_r8(texels, 1, source, 16, 0, 2);
  pack_r8(texels, 1, source, 16, 2, 0);
  EXPECT_EQ(texels[0], 255);

  // Picks a routine by pointer to member, so the table below can name a format and a slot side by
  // side.
  const auto pack = [](pipe_format format, pixel_rect_function pixel_format_pack_record::* slot) {
    return pixel_format_pack_description(format).*slot;
  };
  const auto unpack = [](pipe_format format, pixel_rect_function pixel_format_unpack_record::* slot) {
    return pixel_format_unpack_description(format).*slot;
  };
  using pack_record = pixel_format_pack_record;
  using unpack_record = pixel_format_unpack_record;
  // width and height are in texels, also for block formats: 4 by 8 in DXT5 is two rows of one
  // block, hence the destination stride of 16.
  const struct {
    pixel_rect_function routine;
    unsigned width, height;
    ptrdiff_t dst_stride, src_stride;  // the whole strides; the odd ones are two bytes longer where the side is words
    bool dst_words, src_words;
  } cases[] = {
      {pack(PIPE_FORMAT_R8G8B8A8_UNORM, &pack_record::pack_rgba_float), 2, 3, 8, 32, false, true},
      {pack(PIPE_FORMAT_R32_UINT, &pack_record::pack_rgba_uint), 2, 3, 8, 32, false, true},
      {pack(PIPE_FORMAT_R16_SINT, &pack_record::pack_rgba_sint), 2, 3, 4, 32, false, true},
      {pack(PIPE_FORMAT_R11G11B10_FLOAT, &pack_record::pack_rgba_float), 2, 3, 8, 32, false, true},
      {pack(PIPE_FORMAT_YUYV, &pack_record::pack_rgba_float), 2, 3, 4, 32, false, true},
      {pack(PIPE_FORMAT_DXT5_RGBA, &pack_record::pack_rgba_float), 4, 8, 16, 64, false, true},
      {pack(PIPE_FORMAT_RGTC1_SNORM, &pack_record::pack_rgba_float), 4, 8, 8, 64, false, true},
      {pack(PIPE_FORMAT_R8G8B8A8_UNORM, &pack_record::pack_rgba_8unorm), 2, 3, 8, 10, false, false},
      {pack(PIPE_FORMAT_Z24_UNORM_S8_UINT, &pack_record::pack_z_float), 2, 3, 8, 8, true, true},
      {pack(PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, &pack_record::pack_z_32unorm), 2, 3, 16, 8, true, true},
      {pack(PIPE_FORMAT_X24S8_UINT, &pack_record::pack_s_8uint), 2, 3, 8, 2, true, false},
      {unpack(PIPE_FORMAT_Z24_UNORM_S8_UINT, &unpack_record::unpack_z_32unorm), 2, 3, 8, 8, true, true},
      {unpack(PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, &unpack_record::unpack_z_float), 2, 3, 8, 16, true, true},
      {unpack(PIPE_FORMAT_Z16_UNORM, &unpack_record::unpack_z_float), 2, 3, 8, 6, true, false},
      {unpack(PIPE_FORMAT_S8X24_UINT, &unpack_record::unpack_s_8uint), 2, 3, 2, 8, false, true},
  };
  std::mt19937 random(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    // Calling a missing routine would crash, so a null slot has to end the test here.
    ASSERT_TRUE(c.routine);
    // Source words are floats in [0, 1): read two bytes off, they are other values.
    std::vector<float> source(160);
    std::ranges::generate(source, [&] { return float(random() % 4096) / 4096; });
    // Each run starts from a freshly filled buffer, so the comparison also covers bytes that were
    // left untouched.
    const auto run = [&](ptrdiff_t dst_stride, ptrdiff_t src_stride) {
      std::vector<uint8_t> dst(256, 0x5a);
      c.routine(dst.data(), dst_stride, source.data(), src_stride, c.width, c.height);
      return dst;
    };
    const auto whole = run(c.dst_stride, c.src_stride);
    // The flags are used as 0 or 1, which lengthens a stride by two bytes only on a side made of
    // words.
    EXPECT_EQ(run(c.dst_stride + 2 * c.dst_words, c.src_stride + 2 * c.src_words), whole);
    // On a side made of bytes the extra two bytes must be honoured, so the result has to differ.
    if (!c.dst_words) EXPECT_NE(run(c.dst_stride + 2, c.src_stride), whole);
    if (!c.src_words) EXPECT_NE(run(c.dst_stride, c.src_stride + 2), whole);
  }
}

TEST(srgb, tables_follow_the_curve) {
  for (unsigned i = 0; i < 256; ++i) {
    EXPECT_EQ(srgb8_to_linear8_table[i], std::lround(255 * srgb_to_linear_float(i / 255.0f)));
    EXPECT_EQ(linear8_to_srgb8_table[i], std::lround(255 * linear_to_srgb_float(i / 255.0f)));
  }
  // The tolerance is a little over the 0.5 of perfect rounding. The sweep runs past 1, so both
  // functions have to clamp at the top for the difference to stay this small.
  for (float x = 1e-5f; x < 1.1f; x *= 1.001f)
    ASSERT_NEAR(linear_float_to_srgb8(x), 255 * linear_to_srgb_float(x), 0.6);
}

TEST(packed_floats, round_to_nearest_and_keep_special_values) {
  for (float x = 1e-7f; x < 64000; x *= 1.003f) {
    const auto small = r11g11b10f_to_float3(float3_to_r11g11b10f(x, 0, x));
    // Red has 6 mantissa bits, so rounding to nearest is off by at most x / 128. Below the normal
    // range the step is fixed at 2^-20, which makes the error at most 2^-21. Blue has one bit
    // less, which doubles both bounds.
    ASSERT_NEAR(small[0], x, std::max(x / 128, 0x1p-21f));
    ASSERT_NEAR(small[2], x, std::max(x / 64, 0x1p-20f));
    const auto shared = rgb9e5_to_float3(float3_to_rgb9e5(x / 3, x, 0));
    // The exponent is shared and set by the largest component, so the error of x / 3 is bounded
    // relative to x and not to itself.
    ASSERT_NEAR(shared[0], x / 3, std::max(x / 511, 0x1p-25f));
    ASSERT_NEAR(shared[1], x, std::max(x / 511, 0x1p-25f));
  }
  // A finite value beyond the range becomes the largest finite code, here 65504 to 0x7bf. Negative
  // input becomes 0 and NaN stays NaN.
  EXPECT_EQ(float3_to_r11g11b10f(65504, -1, NAN), 0x7bfu | 0x3e1u << 22);
  EXPECT_EQ(r11g11b10f_to_float3(float3_to_r11g11b10f(INFINITY, 0, 0))[0], INFINITY);
  // This layout has no code for infinity, so it becomes the maximum, 511 * 128 = 65408, and NaN
  // becomes 0.
  EXPECT_EQ(rgb9e5_to_float3(float3_to_rgb9e5(INFINITY, NAN, -1)), (std::array<float, 3>{65408, 0, 0}));
}

TEST(packed_floats, worked_texels) {
  // Mantissas count in steps of 2^(16 - 24), so 256 stands for 1 and 128 for 0.5.
  EXPECT_EQ(float3_to_rgb9e5(1, 0.5f, 0), 256u | 128u << 9 | 16u << 27);
  EXPECT_EQ(float3_to_rgb9e5(INFINITY, -0.0f, -2), 511u | 31u << 27);
  EXPECT_EQ(r11g11b10f_to_float3(0x7c0)[0], INFINITY);
  EXPECT_EQ(r11g11b10f_to_float3(0x001)[0], 0x1p-20f);
  EXPECT_EQ(r11g11b10f_to_float3(0x001u << 22)[2], 0x1p-19f);
  EXPECT_TRUE(std::isnan(r11g11b10f_to_float3(0x7c1)[0]));
  EXPECT_EQ(float3_to_r11g11b10f(-1, 1e9f, -INFINITY), 0x7bfu << 11);
  EXPECT_EQ(float3_to_r11g11b10f(NAN, NAN, 0), 0x7c1u | 0x7c1u << 11);
  // A denormal that rounds up becomes the smallest normal value.
  EXPECT_EQ(float3_to_r11g11b10f(0x1p-14f - 0x1p-22f, 0, 0), 0x40u);

  const int8_t normals[][2] = {{0, 0}, {127, 0}, {-128, 0}};
  float4 unpacked[3];
  format_unpack_rgba(PIPE_FORMAT_R8G8Bx_SNORM, unpacked, normals, 3);
  EXPECT_EQ(unpacked[0][2], 1.0f);
  EXPECT_EQ(unpacked[1][2], 0.0f);
  // This format does not clamp its most negative code: -128 / 127 stays below -1, unlike the plain
  // snorm formats.
  EXPECT_LT(unpacked[2][0], -1.0f);
  const byte4 bytes = {255, 1, 9, 9};
  int8_t stored[2];
  pixel_format_pack_description(PIPE_FORMAT_R8G8Bx_SNORM).pack_rgba_8unorm(stored, 0, &bytes, 0, 1, 1);
  EXPECT_EQ(stored[0], 127);
  EXPECT_EQ(stored[1], 0);
  // Floats truncate here: 0.999 * 127 = 126.9 is stored as 126. NaN is stored as -127.
  const float4 floats = {0.999f, NAN, 0, 0};
  pixel_format_pack_description(PIPE_FORMAT_R8G8Bx_SNORM).pack_rgba_float(stored, 0, &floats, 0, 1, 1);
  EXPECT_EQ(stored[0], 126);
  EXPECT_EQ(stored[1], -127);
}

TEST(irregular_formats, derived_blue_and_shared_chroma) {
  // The squares of the second pair add up to more than 1, so the derived blue has to stop at 0
  // instead of becoming the root of a negative number.
  const int8_t normals[] = {0, 0, -128, -128};
  float4 colors[2];
  format_unpack_rgba(PIPE_FORMAT_R8G8Bx_SNORM, colors, normals, 2);
  EXPECT_EQ(colors[0][2], 1);
  EXPECT_EQ(colors[1][2], 0);

  // The first two texels are equal and the third has a block to itself, so averaging within a pair
  // changes nothing. The tolerance of 2.5 covers the rounding to 8-bit YUV and back.
  const byte4 row[3] = {{200, 40, 90, 255}, {200, 40, 90, 255}, {10, 220, 30, 255}};
  for (pipe_format format :
       {PIPE_FORMAT_UYVY, PIPE_FORMAT_VYUY, PIPE_FORMAT_YUYV, PIPE_FORMAT_YVYU, PIPE_FORMAT_R8G8_B8G8_UNORM}) {
    uint8_t blocks[8];
    float4 back[3];
    pixel_format_pack_description(format).pack_rgba_8unorm(blocks, 0, row, 0, 3, 1);
    format_unpack_rgba(format, back, blocks, 3);
    for (unsigned i = 0; i < 12; ++i)
      EXPECT_NEAR(back[i / 4][i % 4] * 255, row[i / 4][i % 4], 2.5) << format_name(format);
  }
}

// A pair of texels keeps its own Y or G bytes and shares the mean of the others, rounded up; the 8-bit conversion
// shifts toward minus infinity and the float one truncates toward zero. A lone last texel leaves the other byte 0.
TEST(irregular_formats, pairs_share_the_rounded_mean_of_their_other_channels) {
  using block = std::array<uint8_t, 4>;
  // For R8G8_B8G8 the shared red is (200 + 10 + 1) / 2 = 105 and the shared blue (90 + 31 + 1) / 2
  // = 61, with greens 40 and 220 kept. UYVY and YVYU store the same four values in different
  // order. The lone texel keeps its own chroma unaveraged.
  const struct {
    pipe_format format;
    std::vector<byte4> texels;
    block expected;
  } bytes[] = {
      {PIPE_FORMAT_UYVY, {{200, 40, 90, 255}, {10, 220, 31, 255}}, {101, 97, 122, 132}},
      {PIPE_FORMAT_YVYU, {{200, 40, 90, 255}, {10, 220, 31, 255}}, {97, 122, 132, 101}},
      {PIPE_FORMAT_UYVY, {{200, 40, 90, 255}}, {126, 97, 194, 0}},
      {PIPE_FORMAT_R8G8_B8G8_UNORM, {{200, 40, 90, 255}, {10, 220, 31, 255}}, {105, 40, 61, 220}},
  };
  for (const auto& c : bytes) {
    block packed{};
    pixel_format_pack_description(c.format).pack_rgba_8unorm(packed.data(), 0, c.texels.data(), 0,
                                                             unsigned(c.texels.size()), 1);
    EXPECT_EQ(packed, c.expected) << format_name(c.format) << ", " << c.texels.size() << " texels";
  }

  // For R8G8_B8G8 the mean red of 0.45 scales to 114.75 and is stored as 115, and the mean blue of
  // 0.35 scales to 89.25 and is stored as 89.
  const struct {
    pipe_format format;
    float4 texels[2];
    block expected;
  } floats[] = {
      {PIPE_FORMAT_VYUY, {{0.8f, 0.2f, 0.4f, 1}, {0.1f, 0.9f, 0.3f, 1}}, {121, 104, 110, 145}},
      {PIPE_FORMAT_R8G8_B8G8_UNORM, {{0.8f, 0.2f, 0.4f, 1}, {0.1f, 0.6f, 0.3f, 1}}, {115, 51, 89, 153}},
  };
  for (const auto& c : floats) {
    block packed{};
    format_pack_rgba(c.format, packed.data(), c.texels, 2);
    EXPECT_EQ(packed, c.expected) << format_name(c.format);
  }
}

// Studio-range YUV: black and white at 16 and 235, chroma centred on 128, and no clamp on the way to floats.
TEST(irregular_formats, studio_range_yuv) {
  const uint8_t block[4] = {128, 16, 128, 235};
  std::array<byte4, 2> bytes;
  std::array<float4, 2> floats;
  format_unpack_rect_rgba_8unorm(PIPE_FORMAT_UYVY, bytes.data(), 0, block, 0, 2, 1);
  format_unpack_rgba(PIPE_FORMAT_UYVY, floats.data(), block, 2);
  EXPECT_EQ(bytes, (std::array<byte4, 2>{byte4{0, 0, 0, 255}, byte4{255, 255, 255, 255}}));
  EXPECT_EQ(floats, (std::array<float4, 2>{float4{0, 0, 0, 1}, float4{1, 1, 1, 1}}));

  // Luma 255 gives (255 - 16) / 219 = 1.0913, which the float path keeps and the byte path cuts to
  // 255.
  const uint8_t bright[4] = {128, 255, 128, 255};
  format_unpack_rgba(PIPE_FORMAT_UYVY, floats.data(), bright, 2);
  EXPECT_FLOAT_EQ(floats[0][0], 1.0913242f);
  format_unpack_rect_rgba_8unorm(PIPE_FORMAT_UYVY, bytes.data(), 0, bright, 0, 2, 1);
  EXPECT_EQ(bytes[0][0], 255);

  // Packing does clamp: colours outside the range must give the same bytes as their clamped twins,
  // with NaN taken as 0.
  const float4 outside[3] = {{2, 2, 2, 1}, {-1, -1, -1, 1}, {NAN, NAN, NAN, 1}};
  const float4 inside[3] = {{1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
  uint8_t packed[8] = {}, expected[8] = {};
  format_pack_rgba(PIPE_FORMAT_YUYV, packed, outside, 3);
  format_pack_rgba(PIPE_FORMAT_YUYV, expected, inside, 3);
  EXPECT_EQ(std::to_array(packed), std::to_array(expected));
  EXPECT_EQ(packed[0], 235);
  // Byte 6 is the second luma of the second block, which has no texel because three were packed.
  EXPECT_EQ(packed[6], 0);
}

TEST(depth_stencil, each_aspect_leaves_the_other_alone) {
  const std::tuple<pipe_format, float, uint64_t, uint64_t> cases[] = {
      // The texel after packing depth into all ones, and then after packing stencil 0x12.
      {PIPE_FORMAT_Z16_UNORM, 0.5f, 0x8000, 0x8000},
      {PIPE_FORMAT_Z32_UNORM, 2, 0xffffffff, 0xffffffff},
      {PIPE_FORMAT_X8Z24_UNORM, NAN, 0, 0},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, 0.5f, 0xff7fffff, 0x127fffff},
      {PIPE_FORMAT_S8_UINT_Z24_UNORM, -1, 0xff, 0x12},
      {PIPE_FORMAT_X24S8_UINT, 0, 0xffffffff, 0x12ffffff},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 1, 0xffffffff3f800000, 0x123f800000}};
  for (const auto& [format, depth, with_depth, with_stencil] : cases) {
    // Starting from all ones shows which bits a packer touches. Z24_UNORM_S8_UINT keeps 0xff in
    // its stencil byte after depth is packed, while padding may be cleared: X8Z24 ends as 0, and
    // packing stencil zeroes the 24 unused bits of Z32_FLOAT_S8X24.
    uint64_t texel = bit_mask64(format_block_bits(format));
    uint8_t stencil = 0x12;
    // The result tells whether the format has that aspect. Where it does not, the texel has to
    // stay as it was, as X24S8_UINT shows for depth.
    EXPECT_EQ(format_pack_z_float(format, &texel, &depth, 1), format_has_depth(format));
    EXPECT_EQ(texel, with_depth) << format_name(format);
    EXPECT_EQ(format_pack_s_8uint(format, &texel, &stencil, 1), format_has_stencil(format));
    EXPECT_EQ(texel, with_stencil) << format_name(format);
    // A format without stencil must leave the variable at 0x12.
    format_unpack_s_8uint(format, &stencil, &texel, 1);
    EXPECT_EQ(stencil, 0x12);
  }
  // The depth bits 0x800000 widen to 0x80000080, with the top byte repeated at the bottom. The
  // stencil byte 0xab must not leak into the result.
  const uint32_t texel = 0xab800000;
  uint32_t wide;
  format_unpack_z_32unorm(PIPE_FORMAT_Z24_UNORM_S8_UINT, &wide, &texel, 1);
  EXPECT_EQ(wide, 0x80000080);
}

TEST(depth_stencil, conversions_at_the_ends_of_the_range) {
  // 0.5 in 24 bits is 8388607.5, truncated to 0x7fffff, whereas Z16 in the test above rounds up to
  // 0x8000. S8_UINT_Z24 keeps its depth in the upper 24 bits.
  const std::tuple<pipe_format, float, uint32_t> packed[] = {{PIPE_FORMAT_Z16_UNORM, 1, 0xffff},
                                                             {PIPE_FORMAT_Z24_UNORM_S8_UINT, 0.5f, 0x7fffff},
                                                             {PIPE_FORMAT_Z24X8_UNORM, 1, 0xffffff},
                                                             {PIPE_FORMAT_S8_UINT_Z24_UNORM, 1, 0xffffff00}};
  for (const auto& [format, depth, expected] : packed) {
    uint32_t texel = 0;
    format_pack_z_float(format, &texel, &depth, 1);
    EXPECT_EQ(texel, expected) << format_name(format);
  }

  const uint16_t z16 = 0xffff;
  float depth;
  uint32_t wide;
  format_unpack_z_float(PIPE_FORMAT_Z16_UNORM, &depth, &z16, 1);
  format_unpack_z_32unorm(PIPE_FORMAT_Z16_UNORM, &wide, &z16, 1);
  EXPECT_EQ(depth, 1.0f);
  EXPECT_EQ(wide, 0xffffffffu);

  // Float depth is clamped on its way to 32-bit unsigned normalized values.
  const std::pair<float, uint32_t> floats[] = {{1.5f, 0xffffffff}, {-0.25f, 0}, {NAN, 0}, {0.5f, 0x7fffffff}};
  for (const auto& [value, expected] : floats) {
    format_unpack_z_32unorm(PIPE_FORMAT_Z32_FLOAT, &wide, &value, 1);
    EXPECT_EQ(wide, expected) << value;
  }

  // The top byte of a depth word is ignored: 0xab is replaced by the stencil 0x01, which gives
  // 0x01123456.
  const uint32_t depths[2] = {0xab123456, 0x00ffffff};
  const uint8_t stencils[2] = {0x01, 0xfe};
  uint32_t joined[2];
  pack_z24s8_from_separate(joined, 8, depths, 8, stencils, 2, 2, 1);
  EXPECT_EQ(joined[0], 0x01123456u);
  EXPECT_EQ(joined[1], 0xfeffffffu);
  // Rows of words are stepped in whole words: strides of 10 bytes walk them as 8 do.
  const uint32_t two_rows[2][2] = {{0x00000001, 0}, {0x00000002, 0}};
  const uint8_t two_stencils[2][2] = {{0x10, 0}, {0x20, 0}};
  uint32_t joined_rows[2][2] = {};
  // The first word of the second row shows whether the stride was rounded down. Ten bytes taken
  // literally would read from the middle of a word.
  pack_z24s8_from_separate(joined_rows, 10, two_rows, 10, two_stencils, 2, 1, 2);
  EXPECT_EQ(joined_rows[1][0], 0x20000002u);
  const float float_depths[2] = {0.5f, 1};
  // The float variant converts depth as format_pack_z_float does, so 0.5 becomes 0x7fffff below
  // the stencil byte.
  pack_z24s8_from_separate_float(joined, 8, float_depths, 8, stencils, 2, 2, 1);
  EXPECT_EQ(joined[0], 0x017fffffu);
  EXPECT_EQ(joined[1], 0xfeffffffu);
}

}  // namespace
}  // namespace brelind
