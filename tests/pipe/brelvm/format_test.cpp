/*
 * Checks generated code that fetches, packs, stores and gathers texels, and the host decoding
 * routine, against the format library or against values worked out by hand. Most tests fill
 * guarded memory with blocks, describe a small program inside run(), let it write into local
 * arrays through host pointers, and compare those arrays once run() has returned. address() and
 * reference_texel() pick the same texel for a lane, so results pair up by lane index, and
 * same_component() decides how far two values may lie apart. Arrays with eight places per channel
 * rely on lanes() being at most eight; tests of longer vectors bring larger ones.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include "pipe/brelvm/format/channels.h"
#include "pipe/brelvm/format/decoder.h"
#include "pipe/brelvm/format/fetch.h"
#include "pipe/brelvm/format/gather.h"
#include "support/jit/guarded_memory.h"
#include "support/jit/jit_fixture.h"
#include "util/format/access.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// A vector's worth of random blocks that end at a guard page; lane k reads texel (k, 3k) of block k, modulo its size.
class formats : public jit_fixture {
 protected:
  // A length of 0 stands for lanes(). Each lane gets its own block, and the remainders keep the
  // texel inside it: with 4x4 blocks, lane 5 reads block 5 at column 5 % 4 = 1 and row 15 % 4 = 3.
  // Multiplying the row by 3 makes column and row differ in most lanes, so that code which swaps
  // them is noticed. reference_texel() repeats this arithmetic and has to change with it.
  brelvm_texel_address address(jit_module_state& state, const format_description& format, const guarded_memory& data,
                               unsigned length = 0) {
    const jit_value lane = state.lane_indices(jit_i32.lanes(length ? length : lanes()));
    return {state.host_pointer(data.data()), lane * format.block_bytes(), lane % format.block_width,
            lane * 3 % format.block_height};
  }
  // Each byte keeps the low eight bits of one draw. The draws run on from call to call within a
  // test, so adding a call changes the data of the later ones.
  void randomize(const guarded_memory& data) {
    for (uint8_t& byte : data.bytes()) byte = random_();
  }
  // Stores each channel's vector at the start of its row. Length comes from the array and is not
  // compared with the vector, so a row must have at least as many places as the vector has lanes.
  // The vector keeps its own type: integer channels arrive as their bits in float storage, which
  // is why same_component() compares bits first.
  template <size_t Length>
  static void store_channels(float (&out)[4][Length], const jit_vec4& color) {
    for (unsigned c = 0; c < 4; ++c) color[c].state().host_pointer(out[c]).store(color[c]);
  }

 private:
  // The fixed seed makes failures repeatable. Since googletest builds a new fixture for each test,
  // a test's data does not depend on which tests ran before it.
  std::mt19937 random_{7};
};
// Each TEST_P below runs twice, once with code for plain SSE2 and once with code for what the host
// processor offers.
INSTANTIATE_TEST_SUITE_P(cpu, formats, testing::Values(jit_cpu_level::sse2, jit_cpu_level::host));

// The colour formats that the format library can fetch a texel of, but for 64-bit integers, which come as 32 bits.
std::vector<const format_description*> fetchable_colour_formats() {
  // The list holds pointers into the global table, not copies. Entries without a name, a format id
  // or a block size are skipped, as are those for which the library returns no fetch function,
  // because reference_texel() calls that function without checking it.
  std::vector<const format_description*> formats;
  for (const format_description& format : format_description_table)
    if (format.name && format.format && format.block_bits && format.colorspace != FORMAT_COLORSPACE_ZS &&
        pixel_format_fetch_function(format.format) &&
        !(format.first_real().pure_integer && format.first_real().size == 64))
      formats.push_back(&format);
  return formats;
}

// The texel that lane k of formats::address() reads.
std::array<float, 4> reference_texel(const format_description& format, const guarded_memory& data, unsigned k) {
  // Block k starts at k times the block size, and the column and row follow address(). For integer
  // formats the four floats hold the bits of 32-bit integers, not numbers to calculate with.
  std::array<float, 4> texel;
  pixel_format_fetch_function(format.format)(texel.data(), data.data() + k * format.block_bytes(),
                                             k % format.block_width, k * 3 % format.block_height);
  return texel;
}

// Accepts identical bits at once, then adjusts the expected value for ranges that the two decoders
// treat differently, and lastly allows a tolerance. The order matters: integer formats can pass by
// the first step alone, since a tolerance on integer bits read as floats would mean nothing.
testing::AssertionResult same_component(const format_description& format, float actual, float expected) {
  const bool approximate = format.layout == FORMAT_LAYOUT_S3TC || format.layout == FORMAT_LAYOUT_RGTC ||
                           format.layout == FORMAT_LAYOUT_SUBSAMPLED;
  const bool srgb = format.colorspace == FORMAT_COLORSPACE_SRGB;
  // Approximate layouts may be about two steps of 255 off, or five when sRGB or signed. For the
  // rest the limit is absolute up to 1 and relative above it: an expected 1000 allows 2e-4, an
  // expected 0.25 allows 2e-7.
  const double tolerance = approximate ? (srgb || format.is_snorm ? 5.1 : 2.1) / 255
                           : srgb      ? 0.008
                                       : 2e-7 * std::max(1.0f, std::abs(expected));
  // Comparing bytes rather than floats lets integer bits that happen to form a NaN match
  // themselves, and handles equal infinities, whose difference would be NaN.
  if (std::memcmp(&actual, &expected, sizeof actual) == 0) return testing::AssertionSuccess();
  // A result of exactly 0 or 1 may come from saturation, so the reference is clamped too: 1 agrees
  // with a reference of 1.09. A result strictly between them is compared with the unclamped
  // reference.
  if (format.layout == FORMAT_LAYOUT_SUBSAMPLED && (actual == 0 || actual == 1))
    expected = std::clamp(expected, 0.0f, 1.0f);
  // The most negative code reads as -1, like its neighbour.
  if (format.first_real().normalized || format.is_snorm) expected = std::max(expected, -1.0f);
  // Two NaNs agree here even if their payloads differ.
  if (!format.first_real().pure_integer &&
      (std::abs(actual - expected) <= tolerance || (std::isnan(actual) && std::isnan(expected))))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << format.name << ": " << actual << " for " << expected;
}

// Fetches the same random texels in three ways: as separate channels, as packed bytes where the
// format fits them, and as one texel in a single vector. The first and last are held against the
// library, the bytes against the separate channels.
TEST_P(formats, every_fetch_agrees_with_the_format_library) {
  for (const format_description* described : fetchable_colour_formats()) {
    const format_description& format = *described;
    const guarded_memory data(lanes() * format.block_bytes());
    randomize(data);
    float soa[4][8], last[4];
    uint8_t bytes[8][4];
    const bool fits_bytes = format_fits_8unorm(format);
    run([&](jit_module_state& state) {
      const brelvm_texel_address at = address(state, format, data);
      store_channels(soa, brelvm_fetch_texels_soa(format, at));
      if (fits_bytes) state.host_pointer(bytes).store(brelvm_fetch_rgba8(format, at));
      // The single fetch takes the last lane, whose block touches the guard page, so a load wider
      // than the block would fault.
      const unsigned k = lanes() - 1;
      state.host_pointer(last).store(
          brelvm_fetch_rgba_aos(format, jit_f32, {at.base, at.offsets.lane(k), at.i.lane(k), at.j.lane(k)}));
    });
    for (unsigned k = 0; k < lanes(); ++k) {
      const std::array<float, 4> expected = reference_texel(format, data, k);
      for (unsigned c = 0; c < 4; ++c) {
        EXPECT_TRUE(same_component(format, soa[c][k], expected[c]));
        if (k == lanes() - 1) EXPECT_TRUE(same_component(format, last[c], expected[c]));
        // Less than one whole step is allowed, which leaves room for widening by repeated bits: a
        // 5-bit 16 is 131.6 as a fraction of 255 but 132 with its bits repeated.
        if (fits_bytes) EXPECT_NEAR(bytes[k][c], soa[c][k] * 255, 0.9) << format.name;
      }
    }
  }
}

// The host routine that code reaching the format through a texture's record calls, for every colour format that it
// takes, on texels of random bits that end at a guard page: as the format library reads them, and nothing for a format
// that does not belong to the kind that the caller's code was made for, whether it is given the blocks or finds them.
TEST(host_decoding, every_format_that_it_takes_agrees_with_the_format_library) {
  // The routine works on a fixed number of lanes, so all its index and result arrays have this
  // size whatever the processor.
  constexpr unsigned lanes = brelvm_decoder_lanes;
  std::mt19937 random(11);
  std::map<format_layout, int> tested;
  for (const format_description* described : fetchable_colour_formats()) {
    const format_description& format = *described;
    // Zero means that the routine does not take the format. Such formats are skipped, and the
    // counts in tested show at the end that no expected layout was skipped altogether.
    const pipe_format stand_in = brelvm_decoder_stand_in(format.format);
    if (!stand_in) continue;
    ++tested[format.layout];
    const guarded_memory data(lanes * format.block_bytes());
    for (uint8_t& byte : data.bytes()) byte = random();
    std::array<int32_t, lanes> offsets, i, j;
    for (unsigned k = 0; k < lanes; ++k)
      offsets[k] = int32_t(k * format.block_bytes()), i[k] = int32_t(k % format.block_width),
      j[k] = int32_t(k * 3 % format.block_height);
    float texels[4][lanes];
    // The routine writes raw 32-bit words, channel by channel, into what is read afterwards as
    // floats.
    brelvm_host_decode_texels(format.format, stand_in, data.data(), offsets.data(), i.data(), j.data(),
                              reinterpret_cast<uint32_t*>(texels));
    for (unsigned k = 0; k < lanes; ++k) {
      const std::array<float, 4> expected = reference_texel(format, data, k);
      for (unsigned c = 0; c < 4; ++c) EXPECT_TRUE(same_component(format, texels[c][k], expected[c])) << " lane " << k;
    }

    // The same texels where the routine finds the blocks, which lie in one row of an image here.
    const pipe_format layout_stand_in = brelvm_decoder_layout_stand_in(format.format);
    // All images entries stay zero, as the lanes share the image that starts at data. In x, whole
    // blocks come before the column: with blocks 4 wide, lane 5 has x = 5 * 4 + 1 = 21, which
    // leads back to block 5, column 1. y stays below the block height, so all lanes lie in the
    // first row of blocks.
    std::array<int32_t, lanes> images{}, x, y, row_strides;
    for (unsigned k = 0; k < lanes; ++k)
      x[k] = int32_t(k * format.block_width) + i[k], y[k] = j[k], row_strides[k] = int32_t(data.bytes().size());
    float found[4][lanes];
    brelvm_host_decode_texels_at(format.format, layout_stand_in, data.data(), images.data(), x.data(), y.data(),
                                 row_strides.data(), reinterpret_cast<uint32_t*>(found));
    // Both routes decode the same blocks, so the results must match bit for bit, with no
    // tolerance.
    EXPECT_EQ(std::memcmp(found, texels, sizeof texels), 0) << format.name << " with the blocks found by the routine";
    const pipe_format other_type = layout_stand_in == PIPE_FORMAT_R32G32B32A32_UINT ? PIPE_FORMAT_R32G32B32A32_FLOAT
                                                                                    : PIPE_FORMAT_R32G32B32A32_UINT;
    // found still holds the texels of the call before, so the zeros expected next show that the
    // routine cleared the result and did not merely return.
    brelvm_host_decode_texels_at(format.format, other_type, data.data(), images.data(), x.data(), y.data(),
                                 row_strides.data(), reinterpret_cast<uint32_t*>(found));
    EXPECT_TRUE(std::ranges::all_of(std::span(&found[0][0], 4 * lanes), [](float v) { return v == 0; }))
        << format.name << " read with the code of another type";

    const pipe_format other =
        brelvm_decoder_stand_in(format.block_bits == 32 ? PIPE_FORMAT_R16_UNORM : PIPE_FORMAT_R32_FLOAT);
    // Filled with ones first, so that an array left untouched fails the check for zeros.
    std::ranges::fill(std::span(&texels[0][0], 4 * lanes), 1.0f);
    brelvm_host_decode_texels(format.format, other, data.data(), offsets.data(), i.data(), j.data(),
                              reinterpret_cast<uint32_t*>(texels));
    EXPECT_TRUE(std::ranges::all_of(std::span(&texels[0][0], 4 * lanes), [](float v) { return v == 0; }))
        << format.name << " read with the code of another kind";
  }
  // Plain texels, packed floats, S3TC, RGTC and LATC, 4:2:2 pairs, and the blocks that the library fetches.
  for (const format_layout layout : {FORMAT_LAYOUT_PLAIN, FORMAT_LAYOUT_OTHER, FORMAT_LAYOUT_S3TC, FORMAT_LAYOUT_RGTC,
                                     FORMAT_LAYOUT_SUBSAMPLED, FORMAT_LAYOUT_BPTC, FORMAT_LAYOUT_ETC})
    EXPECT_GT(tested[layout], 0) << "layout " << int(layout);
}

// Blocks whose texels the block formats fix exactly: the three-colour mode of DXT1, the nibbles of DXT3, the end
// values of the six-value ramp, and the limits of the studio-range YUV conversion.
TEST_P(formats, block_and_pair_decoders_give_the_exact_texels_of_their_modes) {
  // words holds the block from its lowest bits up; words that a case leaves out are zero. i and j
  // are the column and row within the block.
  struct texel_case {
    pipe_format format;
    std::array<uint32_t, 4> words;
    unsigned i, j;
    std::array<float, 4> expected;
  };
  // The first end colour is 0 and the second is red 2 of 31. A first colour not greater than the
  // second selects the three-colour mode, where code 2 is the average: red 2 widens to 16, and
  // half of that is the expected 8 / 255. Code 3 is black, transparent with alpha and opaque
  // without.
  constexpr uint32_t red_2 = 2u << 11, dxt1_codes = 2 | 3 << 2;     // texel 0 takes code 2, texel 1 code 3
  // End values 0 and 16 are in ascending order, which selects the six-value ramp. There codes 6
  // and 7 give the ends of the format's range instead of steps between the two values, hence -1
  // and 1 when signed, 0 and 1 when unsigned.
  constexpr uint32_t ramp_low = 0x10u << 8 | (6u | 7u << 3) << 16;  // 0 then 16: six values; texel 0 code 6, 1 code 7
  // The bytes are luma, chroma, luma, chroma. Chroma 128 is neutral, luma 235 is white and 16 is
  // black. Luma 255 would come to (255 - 16) / 219 = 1.09 and has to be clamped to 1.
  constexpr uint32_t white_black = 235 | 128 << 8 | 16 << 16 | 128u << 24, over_white = 255 | 128 << 8 | 128u << 24;
  const texel_case cases[] = {
      {PIPE_FORMAT_DXT1_RGBA, {red_2 << 16, dxt1_codes}, 0, 0, {8 / 255.0f, 0, 0, 1}},
      {PIPE_FORMAT_DXT1_RGBA, {red_2 << 16, dxt1_codes}, 1, 0, {0, 0, 0, 0}},
      {PIPE_FORMAT_DXT1_RGB, {red_2 << 16, dxt1_codes}, 1, 0, {0, 0, 0, 1}},
      {PIPE_FORMAT_DXT3_RGBA, {15 | 1 << 4}, 0, 0, {0, 0, 0, 1}},
      {PIPE_FORMAT_DXT3_RGBA, {15 | 1 << 4}, 1, 0, {0, 0, 0, 17 / 255.0f}},
      {PIPE_FORMAT_DXT3_RGBA, {0, 15u << 28}, 3, 3, {0, 0, 0, 1}},
      {PIPE_FORMAT_RGTC1_SNORM, {ramp_low}, 0, 0, {-1, 0, 0, 1}},
      {PIPE_FORMAT_RGTC1_SNORM, {ramp_low}, 1, 0, {1, 0, 0, 1}},
      {PIPE_FORMAT_RGTC1_UNORM, {ramp_low}, 0, 0, {0, 0, 0, 1}},
      {PIPE_FORMAT_RGTC1_UNORM, {ramp_low}, 1, 0, {1, 0, 0, 1}},
      {PIPE_FORMAT_YUYV, {white_black}, 0, 0, {1, 1, 1, 1}},
      {PIPE_FORMAT_YUYV, {white_black}, 1, 0, {0, 0, 0, 1}},
      {PIPE_FORMAT_YUYV, {over_white}, 0, 0, {1, 1, 1, 1}},
  };
  for (const texel_case& test : cases) {
    const format_description& format = pixel_format_description(test.format);
    float soa[4][8];
    run([&](jit_module_state& state) {
      // Multiplying by zero gives vectors of the right length with the same value in each lane, so
      // all lanes decode the one block and must agree.
      const jit_value lane = state.lane_indices(jit_i32.lanes(lanes()));
      const brelvm_texel_address at{state.host_pointer(test.words.data()), lane * 0, lane * 0 + int(test.i),
                                    lane * 0 + int(test.j)};
      store_channels(soa, brelvm_fetch_texels_soa(format, at));
    });
    for (unsigned k = 0; k < lanes(); ++k)
      for (unsigned c = 0; c < 4; ++c)
        EXPECT_NEAR(soa[c][k], test.expected[c], 1e-6)
            << format.name << " texel (" << test.i << ", " << test.j << ") channel " << c << " lane " << k;
  }
}

// Each texel sets bits outside the wanted part to catch a wrong shift or mask. In the second case
// the low stencil byte is full while depth is 0; in the fourth, 0x12 must come out of the upper
// word without the ones above it or the float below it.
TEST_P(formats, depth_and_stencil_come_in_the_first_three_components) {
  struct {
    pipe_format format;
    uint64_t texel;
    float expected;
  } const cases[] = {
      {PIPE_FORMAT_Z16_UNORM, 0xffff, 1},
      {PIPE_FORMAT_S8_UINT_Z24_UNORM, 0x000000ff, 0},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 0x12'3f000000, 0.5},
      {PIPE_FORMAT_X32_S8X24_UINT, 0xffffff12'3f000000, 0x12},
      {PIPE_FORMAT_X24S8_UINT, 0x34ffffff, 0x34},
  };
  for (const auto& test : cases) {
    float out[4][8];
    run([&](jit_module_state& state) {
      // Zero offsets make all lanes read the same texel. Stencil arrives as an integer, so it is
      // converted before it is stored in the float array.
      const jit_vec4 texel = brelvm_fetch_texels_soa(
          pixel_format_description(test.format), {state.host_pointer(&test.texel), state.zero(jit_i32.lanes(lanes()))});
      store_channels(out, jit_vec4_of([&](unsigned c) { return texel[c].to_float(); }));
    });
    // One lane is enough since all read the same texel. The fourth component is 1 for depth and
    // stencil alike.
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(out[c][1], c < 3 ? test.expected : 1) << test.format;
  }
}

// Every depth and stencil format, in vectors of one lane to twice the widest register.
TEST_P(formats, every_depth_and_stencil_format_agrees_with_the_format_library) {
  for (const format_description& format : format_description_table) {
    if (!format.name || !format.format || format.colorspace != FORMAT_COLORSPACE_ZS) continue;
    const pixel_format_unpack_record& unpack = pixel_format_unpack_description(format.format);
    // Formats with both parts are compared by their depth. A format is left out where the library
    // has no function to unpack the part that would be compared.
    if (format.has_depth() ? !unpack.unpack_z_float : !unpack.unpack_s_8uint) continue;
    // A length of 1 covers the scalar case, and 16 is the most that out has room for.
    for (unsigned length : {1u, 2u, lanes(), 16u}) {
      const guarded_memory data(length * format.block_bytes());
      randomize(data);
      float out[4][16];
      run([&](jit_module_state& state) {
        const jit_value lane = state.lane_indices(jit_i32.lanes(length));
        const jit_vec4 texel =
            brelvm_fetch_texels_soa(format, {state.host_pointer(data.data()), lane * format.block_bytes()});
        for (unsigned c = 0; c < 4; ++c) state.host_pointer(out[c]).store(texel[c].to_float());
      });
      for (unsigned k = 0; k < length; ++k) {
        const uint8_t* block = data.data() + k * format.block_bytes();
        float expected;
        if (format.has_depth()) {
          // Unpacks a single texel, one wide and one high, so the zero source stride is not used
          // to reach another row.
          unpack.unpack_z_float(&expected, sizeof expected, block, 0, 1, 1);
        } else {
          uint8_t stencil;
          unpack.unpack_s_8uint(&stencil, 1, block, 0, 1, 1);
          expected = stencil;
        }
        // Depth is a division, which may round either way; 32-bit depth keeps the bits that a float holds.
        for (unsigned c = 0; c < 4; ++c)
          EXPECT_NEAR(out[c][k], c < 3 ? expected : 1, 0x1p-23) << format.name << " length " << length << " lane " << k;
      }
    }
  }
}

// Vectors narrower and wider than a register take the same paths through shuffles and gathers of other shapes.
TEST_P(formats, fetches_of_other_lengths_agree_with_the_format_library) {
  if (GetParam() != jit_cpu_level::host) GTEST_SKIP() << "the lengths do not depend on the processor";
  // The length goes to address() explicitly, since its default would give the fixture's own lane
  // count again.
  for (const format_description* format : fetchable_colour_formats())
    for (unsigned length : {2u, 16u}) {
      const guarded_memory data(length * format->block_bytes());
      randomize(data);
      float soa[4][16];
      run([&](jit_module_state& state) {
        store_channels(soa, brelvm_fetch_texels_soa(*format, address(state, *format, data, length)));
      });
      for (unsigned k = 0; k < length; ++k) {
        const std::array<float, 4> expected = reference_texel(*format, data, k);
        for (unsigned c = 0; c < 4; ++c)
          EXPECT_TRUE(same_component(*format, soa[c][k], expected[c])) << "length " << length << " lane " << k;
      }
    }
}

// Texels fetched as bytes: the format's value clamped to [0, 1] and rounded to the nearest 255th. Channels of fewer
// bits repeat their bits instead, which can be one step away; sRGB and block formats decode approximately.
TEST_P(formats, fetches_to_bytes_round_the_format_library_values) {
  // Fetches four bytes for each lane directly, then compares them with the library's floats scaled
  // to 255.
  for (const format_description* format : fetchable_colour_formats()) {
    if (format->first_real().pure_integer) continue;
    // Exact cases are plain linear formats with some channel that does not fit a byte. They may be
    // off by half a step, which is rounding itself; 2.6 covers the approximate decoders.
    const bool exact = format->layout == FORMAT_LAYOUT_PLAIN && format->colorspace == FORMAT_COLORSPACE_RGB &&
                       !format_fits_8unorm(*format);
    const guarded_memory data(lanes() * format->block_bytes());
    randomize(data);
    uint8_t bytes[8][4];
    run([&](jit_module_state& state) {
      state.host_pointer(bytes).store(brelvm_fetch_rgba_aos(*format, jit_unorm(8), address(state, *format, data)));
    });
    for (unsigned k = 0; k < lanes(); ++k) {
      const std::array<float, 4> expected = reference_texel(*format, data, k);
      for (unsigned c = 0; c < 4; ++c) {
        // NaN is handled before clamping, because std::clamp would hand it through, and the byte
        // expected for it is 0.
        const float scaled = std::isnan(expected[c]) ? 0 : std::clamp(expected[c], 0.0f, 1.0f) * 255;
        EXPECT_NEAR(bytes[k][c], scaled, exact ? 0.5001 : 2.6) << format->name << " lane " << k << " channel " << c;
      }
    }
  }
}

// Channels wider than a byte narrow to the nearest byte, as the format library's bytes do, whichever way they are
// fetched: one texel as a vector, or each texel of a word as four bytes.
TEST_P(formats, wide_channels_narrow_to_the_nearest_byte) {
  // Values close to where rounding changes the byte. Dividing by 257 gives the nearest byte:
  // 0x0080 is 0.498 and becomes 0, while 0x0081 is 0.502 and becomes 1. Keeping just the high byte
  // would turn 0x00ff into 0 instead of 1.
  const uint16_t shorts[] = {0x7f7f, 0x8080, 0x807f, 0x7f80, 0x00ff, 0x0081, 0x12ff, 0xff7f,
                             0x007f, 0x0080, 0x80ff, 0xfe80, 0xff80, 0x1280, 0xfffe, 0xffff};
  for (const pipe_format name :
       {PIPE_FORMAT_R16G16B16A16_UNORM, PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_R10G10B10A2_UNORM}) {
    const format_description& format = pixel_format_description(name);
    // The packed fetch is tried for blocks of at most 32 bits; the 64-bit format is tested through
    // the single fetch alone.
    const bool in_a_word = format.block_bits <= 32;
    const guarded_memory data(lanes() * format.block_bytes());
    // Writes each short low byte first: i / 2 picks the short and i % 2 * 8 the shift. Bytes 4 and
    // 5 come from 0x807f and are 0x7f and 0x80.
    for (size_t i = 0; i < data.bytes().size(); ++i) data.bytes()[i] = shorts[i / 2 % std::size(shorts)] >> i % 2 * 8;
    uint8_t single[4], bytes[8][4];
    run([&](jit_module_state& state) {
      const brelvm_texel_address at = address(state, format, data);
      // Reads lane 1, a block that does not start at the base, so a dropped offset shows up. It is
      // compared with expected[1] below.
      state.host_pointer(single).store(brelvm_fetch_rgba_aos(format, jit_unorm(8), {at.base, at.offsets.lane(1)}));
      if (in_a_word) state.host_pointer(bytes).store(brelvm_fetch_rgba8(format, at));
    });
    uint8_t expected[8][4];
    pixel_format_unpack_description(name).unpack_rgba_8unorm(expected, data.data(), lanes());
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(single[c], expected[1][c]) << format.name << " channel " << c;
    for (unsigned k = 0; k < lanes() && in_a_word; ++k)
      for (unsigned c = 0; c < 4; ++c)
        EXPECT_EQ(bytes[k][c], expected[k][c]) << format.name << " lane " << k << " channel " << c;
  }
}

// Fetched 8-bit texels, one packed word to a lane as the sampler keeps them, split into four unit channels.
TEST_P(formats, packed_bytes_split_into_unit_channels) {
  // Runs the fetch and the split one after the other, so the expected channel is simply the source
  // byte over 255.
  const format_description& format = pixel_format_description(PIPE_FORMAT_R8G8B8A8_UNORM);
  const guarded_memory data(lanes() * format.block_bytes());
  randomize(data);
  // These replace the first random texel, so that 0 and 255 are sure to occur. They are checked
  // below for exactly 0 and 1, more strictly than the other bytes.
  const uint8_t edges[] = {0, 255, 128, 1};
  std::ranges::copy(edges, data.bytes().begin());
  float soa[4][8];
  run([&](jit_module_state& state) {
    store_channels(soa, brelvm_rgba8_to_soa(brelvm_fetch_rgba8(format, address(state, format, data))));
  });
  EXPECT_EQ(soa[0][0], 0.0f);
  EXPECT_EQ(soa[1][0], 1.0f);
  for (unsigned k = 0; k < lanes(); ++k)
    for (unsigned c = 0; c < 4; ++c)
      EXPECT_FLOAT_EQ(soa[c][k], data.bytes()[k * format.block_bytes() + c] / 255.0f)
          << "lane " << k << " channel " << c;
}

// Loads random texels, stores them to a second buffer in all lanes but lane 1, and loads them
// again from there. Values are compared instead of bytes, because different codes can mean the
// same value: -128 and -127 in a signed byte both read as -1.
TEST_P(formats, stores_write_the_chosen_lanes_and_read_back_the_same) {
  for (pipe_format id : {PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_A8_UNORM, PIPE_FORMAT_R8G8_SNORM, PIPE_FORMAT_B8G8R8A8_UNORM,
                         PIPE_FORMAT_A8R8G8B8_SRGB, PIPE_FORMAT_R10G10B10A2_UINT, PIPE_FORMAT_R11G11B10_FLOAT,
                         PIPE_FORMAT_R16G16B16A16_FLOAT, PIPE_FORMAT_R16G16B16A16_SINT, PIPE_FORMAT_R16G16_UNORM,
                         PIPE_FORMAT_R32G32B32_UINT, PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_FORMAT_B5G6R5_UNORM}) {
    const format_description& format = pixel_format_description(id);
    const guarded_memory source(lanes() * format.block_bytes()), copy(lanes() * format.block_bytes());
    randomize(source);
    float before[4][8], after[4][8];
    run([&](jit_module_state& state) {
      const jit_vec4 color = brelvm_fetch_texels_soa(format, address(state, format, source));
      store_channels(before, color);
      brelvm_store_rgba_soa(format, address(state, format, copy), color,
                            state.lane_indices(jit_i32.lanes(lanes())) != 1);
      store_channels(after, brelvm_fetch_texels_soa(format, address(state, format, copy)));
    });
    // This range is the block of lane 1, which the mask excluded. The check relies on copy being
    // zero before the store.
    for (uint8_t byte : copy.bytes().subspan(format.block_bytes(), format.block_bytes()))
      EXPECT_EQ(byte, 0) << format.name;
    for (unsigned k = 2; k < lanes(); ++k)
      for (unsigned c = 0; c < 4; ++c) EXPECT_TRUE(same_component(format, after[c][k], before[c][k]));
  }
}

// A NaN stored into a normalised channel becomes 0, signed or not; infinities become the ends of the range.
TEST_P(formats, stores_of_nan_and_infinities_to_normalised_channels_saturate) {
  // The order matches expected below. Only the first lanes() inputs are loaded, so the NaNs and
  // infinities come first to be covered by short vectors too.
  const float inputs[] = {NAN, -NAN, INFINITY, -INFINITY, 2, -2, 0.5, -0.5};
  for (pipe_format id : {PIPE_FORMAT_R8_SNORM, PIPE_FORMAT_R16_SNORM, PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R16_UNORM}) {
    const format_description& format = pixel_format_description(id);
    const guarded_memory stored(lanes() * format.block_bytes());
    float back[4][8];
    run([&](jit_module_state& state) {
      const jit_value lane = state.lane_indices(jit_i32.lanes(lanes()));
      const jit_value red = state.host_pointer(inputs).load(jit_f32.lanes(lanes()));
      // Comparing lane with itself gives a mask of the right shape that is true in all lanes.
      brelvm_store_rgba_soa(format, address(state, format, stored), {red, red, red, red}, lane == lane);
      store_channels(back, brelvm_fetch_texels_soa(format, address(state, format, stored)));
    });
    // Unsigned channels have no negative values, so -infinity, -2 and -0.5 all end at 0. The
    // tolerance covers 8-bit rounding: 0.5 is stored as 64 of 127 and reads back as 0.504.
    const float low = format.is_snorm ? -1 : 0;
    const float expected[] = {0, 0, 1, low, 1, low, 0.5, format.is_snorm ? -0.5f : 0};
    for (unsigned k = 0; k < lanes(); ++k)
      EXPECT_NEAR(back[0][k], expected[k], 1.0 / 127) << format.name << " storing " << inputs[k];
  }
}

// Each byte of a four-byte unorm word is the channel clamped to [0, 1] and times 255, in floats, rounded to the
// nearest even integer, with NaN at 0: at every vector length, and with wide vectors, whose conversion differs.
TEST_P(formats, unorm_bytes_are_the_clamped_channel_times_255_rounded) {
  // Besides special values, these hold products at and just beside a half, where rounding decides
  // the byte, and 3e9, which overflows a 32-bit integer if it is converted before it is clamped.
  std::vector<float> inputs = {NAN,
                               -NAN,
                               INFINITY,
                               -INFINITY,
                               0.0f,
                               -0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(),
                               0.5f / 255,
                               std::nextafter(0.5f / 255, 0.0f),
                               std::nextafter(0.5f / 255, 1.0f),
                               1.5f / 255,
                               2.5f / 255,
                               254.5f / 255,
                               std::nextafter(254.5f / 255, 0.0f),
                               std::nextafter(1.0f, 0.0f),
                               1.0f,
                               std::nextafter(1.0f, 2.0f),
                               2.0f,
                               -2.0f,
                               -0.5f / 255,
                               3e9f,
                               -3e9f,
                               std::numeric_limits<float>::max()};
  std::mt19937 random(11);
  // Filling up to 64 makes the count a multiple of each length tested, so the last load and store
  // end exactly at the end of the arrays.
  std::uniform_real_distribution<float> around_range(-0.25f, 1.25f);
  while (inputs.size() < 64) inputs.push_back(around_range(random));
  // NaN must be caught first: it would pass through max and min, and converting it to unsigned is
  // undefined. nearbyint follows the default rounding mode, which takes a tie to the even
  // neighbour, so 1.5 and 2.5 both give 2.
  const auto expected_byte = [](float x) {
    return std::isnan(x) ? 0 : unsigned(std::nearbyint(std::min(std::max(x, 0.0f), 1.0f) * 255.0f));
  };

  // Component c of lane k is input k + 5c, so that each word mixes values.
  const auto input = [&](unsigned k, unsigned c) { return inputs[(k + 5 * c) % inputs.size()]; };
  std::array<std::vector<float>, 4> components;
  for (unsigned c = 0; c < 4; ++c)
    for (unsigned k = 0; k < inputs.size(); ++k) components[c].push_back(input(k, c));

  for (pipe_format id : {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_FORMAT_A8B8G8R8_UNORM})
    for (const unsigned length : {lanes(), 16u, 32u})
      for (const bool wide : {false, true}) {
        const format_description& format = pixel_format_description(id);
        std::vector<uint32_t> words(inputs.size());
        run([&](jit_module_state& state) {
          // Set before any packing code is built, since it affects how the conversion is
          // generated.
          state.wide_vectors = wide;
          // This loop runs while the code is being built, so the program contains one load, pack
          // and store for each group of length inputs.
          for (unsigned first = 0; first < inputs.size(); first += length) {
            const jit_vec4 color = jit_vec4_of([&](unsigned c) {
              return state.host_pointer(components[c].data() + first).load(jit_f32.lanes(length));
            });
            state.host_pointer(words.data() + first).store(brelvm_pack_rgba_soa(format, color)[0]);
          }
        });
        for (unsigned k = 0; k < inputs.size(); ++k)
          for (unsigned i = 0; i < 4; ++i) {
            // Channels are counted from the low byte of the word, components as red, green, blue,
            // alpha. In B8G8R8A8 channel 0 is blue, component 2, so lane 0 expects input 0 + 5 * 2
            // = 10 in its lowest byte.
            const float channel = input(k, format.component_of_channel(i));
            EXPECT_EQ(words[k] >> 8 * i & 0xff, expected_byte(channel))
                << format.name << ", " << length << " lanes" << (wide ? " wide" : "") << ", channel " << i << " of "
                << channel;
          }
      }
}

TEST_P(formats, unsigned_offsets_reach_beyond_two_gigabytes) {
  // The base is moved back by far and the offset adds far + 4, which lands on words[1], the 22.
  // Taken as signed, the offset would be negative and the address 4 GiB too low. The base needs
  // the 64-bit conversion before the minus sign, as negating the 32-bit value would wrap to
  // 0x10000000.
  const uint32_t words[] = {11, 22}, far = 0xf0000000;
  const auto gather = [&](const jit_value& offsets) {
    return brelvm_gather(jit_u32, offsets.state().host_pointer(words) + -int64_t{far}, offsets);
  };
  EXPECT_EQ(map<uint32_t>(gather, std::vector<uint32_t>(8, far + 4)), std::vector<uint32_t>(8, 22));
}

// Indices 2 and 1 are active; the other two lie 2^30 bytes away on either side, where an access
// would be likely to fault. Inactive lanes come back as 0. The scatter then adds 10 to the loaded
// 7 and 6, giving 17 and 16 in place, while words[0] keeps its 5.
TEST_P(formats, masked_lanes_touch_no_memory) {
  int words[] = {5, 6, 7};
  const auto increment = [&](const jit_value& index) {
    const jit_value pointers = index.state().host_pointer(words) + index * sizeof(int),
                    active = (index > 0) & (index < 3);
    const jit_value values = brelvm_masked_gather(jit_i32, pointers, active);
    brelvm_masked_scatter(values + 10, pointers, active);
    return values;
  };
  EXPECT_EQ(map<int>(increment, std::vector{2, 1 << 28, 1, -(1 << 28)}), (std::vector{7, 0, 6, 0}));
  EXPECT_EQ(std::vector(words, words + 3), (std::vector{5, 16, 17}));
}

}  // namespace
}  // namespace brelind
