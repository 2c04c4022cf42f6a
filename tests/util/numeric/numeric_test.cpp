/*
 * Compares numeric, hashing and copying helpers with an independent reference: the processor's own
 * conversions, the C library under a changed rounding mode, known digests or a plain copy. The
 * half-float part walks its input range systematically, while the round-toward-zero part draws its
 * operands from one seeded generator shaped to hit edge cases. Floating-point results are mostly
 * compared as bit patterns, so signed zeros count, and NaNs are treated apart. The F16C routine
 * may run only after the CPU check in its test, and the rounding mode must be back to nearest
 * before the next operands are drawn.
 */
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cfenv>
#include <cmath>
#include <numeric>
#include <random>

#include "util/containers/hash_set.h"
#include "util/hash/digest.h"
#include "util/memory/streaming_copy.h"
#include "util/numeric/clear_value.h"
#include "util/numeric/float_rtz.h"
#include "util/numeric/half_float.h"
#include "util/numeric/log2_table.h"
#include "util/numeric/matrix_invert.h"
#include "util/os/cpu_caps.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

[[gnu::target("f16c")]] void compare_halves_with_the_processor() {
  // The counter is wider than a half because a uint16_t would wrap from 65535 to 0 and never end
  // the loop. The round trip covers NaNs too, but the processor turns signalling NaNs into quiet
  // ones, so NaNs are left out of the comparison with it.
  for (uint32_t half = 0; half <= UINT16_MAX; ++half) {
    const float value = half_to_float(uint16_t(half));
    ASSERT_EQ(float_to_half(value), half);
    if (std::isnan(value)) continue;
    ASSERT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(_cvtsh_ss(uint16_t(half))));
  }
  // Steps of half a unit in the last place of a half meet every tie, and its two neighbours.
  for (uint64_t tie = 0; tie <= UINT32_MAX; tie += 0x1000)
    for (uint64_t bits : {tie - 1, tie, tie + 1}) {
      // For the first tie, 0 - 1 wraps and is cut to 0xFFFFFFFF, which is a NaN and is skipped.
      // The 64-bit counter lets the outer loop pass UINT32_MAX and stop.
      const auto value = std::bit_cast<float>(uint32_t(bits));
      if (std::isnan(value)) continue;
      ASSERT_EQ(float_to_half(value), _cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT)) << value;
      ASSERT_EQ(float_to_half_rtz(value), _cvtss_sh(value, _MM_FROUND_TO_ZERO)) << value;
    }
}

TEST(half_float, agrees_with_the_processor) {
  if (!cpu_caps_get().has_f16c) GTEST_SKIP() << "no F16C";
  compare_halves_with_the_processor();
}

TEST(half_float, nans_and_unorm16) {
  // Dropping the low 13 bits of this NaN would leave an empty mantissa, 0xFC00, which is minus
  // infinity; the lowest bit is set to keep it a NaN.
  EXPECT_EQ(float_to_half(std::bit_cast<float>(0xFF800001)), 0xFC01);
  // 1/65535 is about 2^-16, or 256 steps of the smallest half, 2^-24, hence 0x0100.
  EXPECT_EQ(unorm16_to_half(1), 0x0100);
  EXPECT_EQ(unorm16_to_half(0x8000), 0x3800);
  // 65534/65535 lies nearer to 1 than to 0x3BFF, the largest half below 1, so this result shows
  // rounding toward zero.
  EXPECT_EQ(unorm16_to_half(0xFFFE), 0x3BFF);
}

// Mostly of similar size and with few bits set, so that cancellation, zeros and the ends of the range are common.
template <typename Float>
Float awkward_number(std::mt19937_64& random) {
  using limits = std::numeric_limits<Float>;
  const Float special[] = {0, limits::infinity(), limits::max(), limits::denorm_min(), limits::min(), 1};
  // Half of the numbers stay within 2^-4 to 2^4, a quarter spread over twice the precision, and a
  // quarter reach past both ends of the exponent range. For double the three spreads are 4, 106
  // and 1077.
  const int spread = random() % 2 ? 4 : random() % 2 ? 2 * limits::digits : limits::max_exponent + limits::digits;
  // The random shift varies how many leading zeros follow the 1. A shift by 60 leaves at most 15 *
  // 2^-64, which is lost against the 1 and gives an exact power of two.
  const Float fraction = 1 + Float(random() >> random() % 64) * Float(0x1p-64);
  const Float magnitude = random() % 8 == 0 ? special[random() % std::size(special)]
                                            : std::ldexp(fraction, int(random() % (2 * spread)) - spread);
  return random() % 2 ? magnitude : -magnitude;
}

// A NaN matches whatever its payload; other values must agree in each bit, so -0 differs from +0.
// Float results pass through here unchanged, since widening them to double is exact.
bool same_result(double ours, double expected) {
  return std::isnan(expected) ? std::isnan(ours) : std::bit_cast<uint64_t>(ours) == std::bit_cast<uint64_t>(expected);
}

TEST(float_rtz, agrees_with_the_processor) {
#pragma STDC FENV_ACCESS ON
  std::mt19937_64 random(5);
  for (int step = 0; step < 200'000; ++step) {
    const double a = awkward_number<double>(random), b = awkward_number<double>(random);
    // Every fourth step subtracts the rounded product again, so the exact answer is only the
    // rounding error of a * b. Where the product is NaN, as for 0 times infinity, c is 0 instead.
    const double c = step % 4 ? awkward_number<double>(random) : std::isnan(a * b) ? 0 : -(a * b);
    const float x = awkward_number<float>(random), y = awkward_number<float>(random), z = awkward_number<float>(random);
    // Computed before the mode changes, because the functions must round toward zero while the
    // processor is set to nearest.
    const double ours[] = {double_add_rtz(a, b),    double_sub_rtz(a, b),   double_mul_rtz(a, b),
                           double_fma_rtz(a, b, c), float_fma_rtz(x, y, z), double_to_float_rtz(a)};
    std::fesetround(FE_TOWARDZERO);
    const double expected[] = {a + b, a - b, a * b, std::fma(a, b, c), std::fma(x, y, z), float(a)};
    std::fesetround(FE_TONEAREST);
    for (size_t i = 0; i < std::size(ours); ++i)
      ASSERT_TRUE(same_result(ours[i], expected[i])) << "operation " << i << ", step " << step;
  }
  // same_result accepts any NaN, so the exact payload for an invalid product is pinned here.
  EXPECT_EQ(std::bit_cast<uint64_t>(double_mul_rtz(INFINITY, 0)), 0x7FF0000000000001u);
}

TEST(digest, published_vectors) {
  // SHA-1 adds nine bytes, a marker and the bit count: 55 + 9 fills one block of 64 and 119 + 9
  // fills two, while 120 needs a third.
  const std::pair<std::string, const char*> sha1_vectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // Around the lengths at which the padding and the bit count take one more block.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
  };
  for (const auto& [text, hex] : sha1_vectors) {
    EXPECT_EQ(sha1_format_hex(sha1_compute(text.data(), text.size())), hex);
    sha1_context pieces;
    // 149 is no multiple of the 64-byte block, so pieces begin at shifting offsets within a block.
    // The million bytes end with a piece of 61, and the empty text goes to sha1_final without an
    // update.
    for (size_t at = 0; at < text.size(); at += 149)
      sha1_update(pieces, &text[at], std::min<size_t>(149, text.size() - at));
    EXPECT_EQ(sha1_final(pieces), sha1_parse_hex(hex));
  }
  // The length is right, so it is the upper case that gets refused.
  EXPECT_FALSE(sha1_parse_hex(std::string(40, 'A')));

  EXPECT_EQ(blake3_format_hex(blake3_compute("", 0)),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  const blake3_digest empty = blake3_compute("", 0);
  blake3_words words = blake3_to_words(empty);
  EXPECT_TRUE(blake3_equals_words(empty, words));
  // One bit in the last of the eight words shows that the comparison reaches the end.
  words[7] ^= 1;
  EXPECT_FALSE(blake3_equals_words(empty, words));
  EXPECT_EQ(memstream_capture([&](FILE* stream) { blake3_print_words(stream, empty); }),
            "0xb94913af, 0xa6a1f9f5, 0xea4d40a0, 0x49c9dc36, 0xc925cb9b, 0xb712c1ad, 0xca939acc, 0x62321fe4");
  // The usual CRC-32 of these digits is 0xCBF43926. This is its complement: the final inversion is
  // left out, and empty input returns the starting value.
  EXPECT_EQ(crc32_checksum("123456789", 9), 0x340BC6D9u);
  EXPECT_EQ(crc32_checksum("", 0), 0xFFFFFFFFu);
  EXPECT_EQ(hash_data("", 0), 0x02CC5D05u);
  EXPECT_EQ(hash_string(""), 0x51D8E999u);
}

// Applications see this order as the indices of their uniform blocks.
TEST(hash_set, string_keys_keep_their_slot_order) {
  hash_set<std::string> set;
  for (char name = 'a'; name <= 'l'; ++name) set.add({name});
  EXPECT_EQ(std::accumulate(set.begin(), set.end(), std::string()), "bakgfedchlji");
}

TEST(matrix_invert, needs_pivoting_and_detects_singular_matrices) {
  // Stored by columns. The leading 0 forces a row exchange, since elimination would otherwise
  // divide by it.
  std::array<float, 16> matrix = {0, 2, 0, 1, 3, 0, 1, 0, 1, 1, 0, 4, 0, 5, 2, 1}, inverse;
  ASSERT_TRUE(matrix_invert_general(inverse, matrix));
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      float product = 0;
      for (int k = 0; k < 4; ++k) product += matrix[k * 4 + row] * inverse[column * 4 + k];
      EXPECT_NEAR(product, row == column, 1e-5);
    }
  // Elements 2 and 10 are 0 already, so this empties the whole third row.
  matrix[6] = matrix[14] = 0;
  EXPECT_FALSE(matrix_invert_general(inverse, matrix));
}

TEST(log2_table, matches_the_library) {
  for (unsigned i = 0; i < log2_table.size(); ++i) ASSERT_EQ(log2_table[i], float(std::log2(1 + i / 256.0)));
  // The tolerance is slightly over half the widest gap between table entries, log2(257/256) =
  // 0.0056.
  for (float value : {0.01f, 1.9999f, 300.7f}) EXPECT_NEAR(fast_log2(value), std::log2(value), 0.003);
}

TEST(streaming_copy, copies_exactly_at_every_alignment) {
  alignas(16) std::array<uint8_t, 256> source;
  std::iota(source.begin(), source.end(), 0);
  for (size_t from = 0; from < 17; ++from)
    for (size_t to : {size_t{0}, from})
      for (size_t size : {0, 5, 64, 79, 200}) {
        alignas(16) std::array<uint8_t, 256> copy{}, expected{};
        memcpy_streaming_load(&copy[to], &source[from], size);
        std::copy_n(&source[from], size, &expected[to]);
        // Whole arrays are compared, so a byte written outside the range shows up as well as a
        // wrong one inside it.
        ASSERT_EQ(copy, expected);
      }
}

// Whole lines go past the caches and the ragged ends through ordinary stores; nothing beyond the range is touched.
TEST(streaming_copy, stores_exactly_at_every_alignment) {
  alignas(64) std::array<uint8_t, 512> source;
  std::iota(source.begin(), source.end(), 0);
  for (size_t from : {0, 3, 16})
    for (size_t to = 0; to < 70; ++to)
      for (size_t size : {0, 5, 63, 64, 65, 128, 200, 300}) {
        alignas(64) std::array<uint8_t, 512> copy, expected;
        copy.fill(0xee), expected.fill(0xee);
        memcpy_streaming_store(&copy[to], &source[from], size);
        // Streaming stores are weakly ordered, so a fence belongs between the copy and handing its
        // bytes to another thread.
        streaming_store_fence();
        std::copy_n(&source[from], size, &expected[to]);
        ASSERT_EQ(copy, expected) << from << " " << to << " " << size;
      }
}

TEST(clear_value, becomes_a_word_when_it_repeats) {
  // The value is repeated to four bytes and read with the lowest byte first: 1, 2 becomes 1, 2, 1,
  // 2, or 0x02010201. Three bytes do not divide a word, so they give none even when equal; longer
  // values must repeat every four bytes.
  const std::pair<std::vector<uint8_t>, std::optional<uint32_t>> cases[] = {
      {{0x7F}, 0x7F7F7F7F},           {{1, 2}, 0x02010201}, {{1, 1, 1}, {}}, {{1, 2, 3, 4, 1, 2, 3, 4}, 0x04030201},
      {{1, 2, 3, 4, 1, 2, 3, 5}, {}},
  };
  for (const auto& [value, word] : cases) EXPECT_EQ(clear_value_to_dword(value), word);
}

}  // namespace
}  // namespace brelind
