/*
 * Holds the generated vertex translator to the generic one's output byte for byte, and to fixed
 * values where the two may differ. A test builds a vertex_translator_key, makes one or both
 * translators, binds sources where needed and runs them; is_generated() tells whether generated
 * code is in use. The sweep fills guarded_bytes with fill_vertices(), runs both translators
 * through expect_same_output() and lets copy_source_channels() correct the generic result where
 * exact copies are expected. Later tests fix rounding, clamping, instance numbers and the
 * conversions left to the generic translator.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "pipe/auxiliary/translate/codegen_translator.h"
#include "pipe/auxiliary/translate/vertex_translator.h"
#include "util/format/description.h"

namespace brelind {
namespace {

// Bytes that end where an inaccessible page begins, so that reading one byte too far faults.
class guarded_bytes {
 public:
  explicit guarded_bytes(size_t size) : page_(size_t(sysconf(_SC_PAGESIZE))) {
    // Rounds the size up to whole pages and adds one page as the barrier. With 4096-byte pages,
    // 1280 bytes map 8192, and the data begins at 8192 - 4096 - 1280 = 2816. The slack below the
    // data stays accessible, so a read before the start is not caught.
    mapped_ = (size + page_ - 1) / page_ * page_ + page_;
    auto* pages =
        static_cast<std::byte*>(mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(pages, MAP_FAILED);
    mprotect(pages + mapped_ - page_, page_, PROT_NONE);
    base_ = pages;
    data_ = pages + mapped_ - page_ - size;
    size_ = size;
  }
  // Unmaps from base_, because munmap needs a page-aligned address and data_ need not be one.
  // Pointers from data() end with the object.
  ~guarded_bytes() { munmap(base_, mapped_); }

  std::byte* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t page_, mapped_;
  std::byte *base_, *data_;
  size_t size_;
};

// Every byte value at every place for the first 256 vertices, every 16-bit value for the first 65536 when asked,
// then random bytes.
void fill_vertices(std::span<std::byte> bytes, unsigned stride, bool every_16_bit_value) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const size_t patterned = every_16_bit_value ? 65536 : 256;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t vertex = i / stride, place = i % stride;
    uint8_t byte = uint8_t(random());
    // In the 16-bit pattern even places take the low byte of the vertex number and odd places the
    // high one: vertex 0x1234 is filled with 34 12 34 12, so its 16-bit channels read 0x1234 on a
    // little-endian machine.
    if (vertex < patterned) byte = every_16_bit_value ? uint8_t(place % 2 ? vertex >> 8 : vertex) : uint8_t(vertex);
    bytes[i] = std::byte(byte);
  }
}

// Admits color formats of whole bytes whose block is a single pixel, so that block_bytes() can
// serve as the size of one vertex.
bool is_vertex_format(const format_description& format) {
  return format.name && format.layout == FORMAT_LAYOUT_PLAIN && format.block_width == 1 && format.block_height == 1 &&
         format.block_bits % 8 == 0 && format.block_bits > 0 && format.is_color();
}

struct both_translators {
  std::unique_ptr<vertex_translator> generic, fastest;
};

// The second call names no kind and may still return a translator without generated code, so
// callers ask is_generated(). They also test for null, which create() gives for formats it cannot
// convert.
both_translators make_both(const vertex_translator_key& key) {
  return {vertex_translator::create(key, vertex_translator_kind::generic), vertex_translator::create(key)};
}

// Whether both formats hold channels of one description, which the fast translator copies bit for bit. The generic
// one takes them through single-precision floats, which rounds 32- and 64-bit channels, moves the most negative
// signed normalized code to the next and quiets NaNs.
bool copies_channels(const format_description& in, const format_description& out) {
  const auto is_uniform = [](const format_description& format) {
    return format.is_array && !format.is_mixed && format.colorspace == FORMAT_COLORSPACE_RGB &&
           format.channel[0].type != FORMAT_TYPE_VOID;
  };
  // Channel 0 speaks for the others, because is_uniform() admits only unmixed arrays. Two equal
  // formats are compared without any correction.
  return in.format != out.format && is_uniform(in) && is_uniform(out) && in.channel[0] == out.channel[0];
}

// Overwrites each output channel that comes from an input channel with that channel's bits: vertex i of the output
// from vertex vertex_of(i) of the input, at out_offset in vertices of `stride` bytes.
void copy_source_channels(const format_description& in, const format_description& out, const std::byte* source,
                          std::span<std::byte> output, unsigned stride, unsigned out_offset, auto vertex_of) {
  const unsigned bytes = in.channel[0].size / 8;
  for (size_t i = 0; i < output.size() / stride; ++i)
    for (unsigned j = 0; j < out.channel_count; ++j) {
      // A negative component or a swizzle beyond W means that no source channel feeds this one,
      // and its bytes stay as the generic translator wrote them. From R16G16 to G16R16, output
      // channel 0 holds green, whose input swizzle is 1, so bytes 2 and 3 of the source vertex are
      // copied.
      const int component = out.component_of_channel(j);
      if (component < 0 || in.swizzle[component] > FORMAT_SWIZZLE_W) continue;
      std::memcpy(&output[i * stride + out_offset + j * bytes],
                  source + vertex_of(i) * in.block_bytes() + in.swizzle[component] * bytes, bytes);
    }
}

// Runs both translators the same way and compares every output byte, the padding between vertices included.
// `adjust` may change the generic translator's bytes first.
template <class Run>
void expect_same_output(const both_translators& pair, size_t output_size, Run run, const std::string& what,
                        auto adjust) {
  // Both buffers start with the same filler, so a byte that one translator writes and the other
  // leaves alone shows up, unless the written value happens to be 0xCD.
  std::vector<std::byte> expected(output_size, std::byte{0xCD}), actual(output_size, std::byte{0xCD});
  run(*pair.generic, expected.data());
  // Has to come before the comparison and changes the generic bytes alone; the fast translator's
  // output is judged as it was written.
  adjust(std::span(expected));
  run(*pair.fastest, actual.data());
  const auto differs = std::mismatch(expected.begin(), expected.end(), actual.begin());
  EXPECT_TRUE(differs.first == expected.end())
      << what << ": first difference at byte " << (differs.first - expected.begin());
}

template <class Run>
void expect_same_output(const both_translators& pair, size_t output_size, Run run, const std::string& what) {
  expect_same_output(pair, output_size, run, what, [](std::span<std::byte>) {});
}

TEST(codegen_translator, gives_the_generic_bytes_for_every_pair_it_takes) {
  unsigned taken = 0;
  for (const format_description& in : format_description_table) {
    if (!is_vertex_format(in)) continue;
    const unsigned in_bytes = in.block_bytes();
    // The first channel decides. The count goes 64 beyond the pattern, so random bytes are read
    // too: 320 vertices in all, or 65600.
    const bool wide_channels = in.channel[0].size == 16;
    const size_t count = (wide_channels ? 65536 : 256) + 64;
    guarded_bytes source(count * in_bytes);
    fill_vertices({source.data(), source.size()}, in_bytes, wide_channels);
    for (const format_description& out : format_description_table) {
      if (!is_vertex_format(out)) continue;
      // Four bytes before and after the attribute belong to no element and must keep their filler.
      const uint32_t out_offset = 4, stride = out_offset + out.block_bytes() + 4;
      const vertex_translator_key key = {
          stride, {{.in_format = in.format, .out_format = out.format, .out_offset = out_offset}}};
      const both_translators pair = make_both(key);
      if (!pair.generic || !pair.fastest->is_generated()) continue;
      ++taken;
      for (vertex_translator* each : {pair.generic.get(), pair.fastest.get()})
        each->bind_source(0, source.data(), source.size(), in_bytes);
      const std::string what = std::string(in.short_name) + " to " + out.short_name;
      const auto copied_from = [&](auto vertex_of) {
        // vertex_of is captured by value, since it is a parameter of the outer lambda and gone
        // once that returns; the other captures outlive the calls below.
        return [&, vertex_of](std::span<std::byte> output) {
          if (copies_channels(in, out))
            copy_source_channels(in, out, source.data(), output, stride, out_offset, vertex_of);
        };
      };
      // Within the buffer, and past its end, where the last vertex is read again.
      expect_same_output(
          pair, (count - 1) * stride,
          [&](const vertex_translator& t, std::byte* o) { t.run_linear(1, uint32_t(count - 1), 0, 0, o); }, what,
          copied_from([&](size_t i) { return i + 1; }));
      expect_same_output(
          pair, (count + 8) * stride,
          [&](const vertex_translator& t, std::byte* o) { t.run_linear(0, uint32_t(count + 8), 0, 0, o); }, what,
          copied_from([&](size_t i) { return std::min(i, count - 1); }));
      // The casts make these indices mean different things. For 320 vertices, 319 is the last, and
      // 320 and 65535 are clamped to it. For 65600 vertices, count - 1 and count are cut to 63 and
      // 64, and 65535 lies inside the buffer.
      const std::vector<uint16_t> indices = {3, 0, 65535, uint16_t(count - 1), 200, uint16_t(count), 1};
      expect_same_output(
          pair, indices.size() * stride,
          [&](const vertex_translator& t, std::byte* o) { t.run_indexed(std::span(indices), 0, 0, o); }, what,
          copied_from([&](size_t i) { return std::min<size_t>(indices[i], count - 1); }));
    }
  }
  // Plain copies, conversions to floats, reordered and added channels of every kind and widened bytes are all
  // generated.
  EXPECT_GT(taken, 1000u);
}

TEST(codegen_translator, runs_several_buffers_instances_and_index_sizes_as_the_generic_one) {
  // A vertex of 52 bytes holds floats at 0, 16 and 32, the instance number as a float at 40, one
  // byte at 44 and the instance number as an integer at 45, which is thus unaligned. Bytes 49 to
  // 51 belong to no element. Position and color share the 16-byte vertices of buffer 0.
  const vertex_translator_key key = {
      52,
      {
          {.in_format = PIPE_FORMAT_R32G32B32_FLOAT, .out_format = PIPE_FORMAT_R32G32B32A32_FLOAT, .in_buffer = 0},
          {.in_format = PIPE_FORMAT_B8G8R8A8_UNORM,
           .out_format = PIPE_FORMAT_R32G32B32A32_FLOAT,
           .in_buffer = 0,
           .in_offset = 12,
           .out_offset = 16},
          {.in_format = PIPE_FORMAT_R16G16_SNORM,
           .out_format = PIPE_FORMAT_R32G32_FLOAT,
           .in_buffer = 1,
           .divisor = 3,
           .out_offset = 32},
          {.is_instance_id = true, .out_format = PIPE_FORMAT_R32_FLOAT, .out_offset = 40},
          {.in_format = PIPE_FORMAT_R8_UINT, .out_format = PIPE_FORMAT_R8_UINT, .in_buffer = 2, .out_offset = 44},
          {.is_instance_id = true, .out_format = PIPE_FORMAT_R32_USCALED, .out_offset = 45},
      }};
  const both_translators pair = make_both(key);
  ASSERT_TRUE(pair.generic && pair.fastest);
  ASSERT_TRUE(pair.fastest->is_generated());

  constexpr unsigned vertex_bytes = 16, vertices = 300;
  guarded_bytes positions(vertices * vertex_bytes), per_instance(7 * 4);
  fill_vertices({positions.data(), positions.size()}, vertex_bytes, false);
  fill_vertices({per_instance.data(), per_instance.size()}, 4, false);
  // Buffer 2 stays unbound and reads zeros. Buffer 1 holds seven elements.
  for (vertex_translator* each : {pair.generic.get(), pair.fastest.get()}) {
    each->bind_source(0, positions.data(), positions.size(), vertex_bytes);
    each->bind_source(1, per_instance.data(), per_instance.size(), 4);
  }
  // Room for 400 vertices, though no run writes more than 40, so the rest must still hold the
  // filler.
  const size_t output_size = 400 * 52;
  // With a first instance of 2 and a divisor of 3, instance 5 reads element 3, while 20 asks for
  // element 8, past the seven that exist. Start 290 leaves the 300 vertices after ten, and
  // 4294967290 passes the 32-bit limit within the run.
  for (const uint32_t instance : {0u, 5u, 20u, 4000000000u})
    for (const uint32_t start : {0u, 290u, 4294967290u}) {
      const std::string what = "start " + std::to_string(start) + ", instance " + std::to_string(instance);
      expect_same_output(
          pair, output_size, [&](const vertex_translator& t, std::byte* o) { t.run_linear(start, 40, 2, instance, o); },
          what);
    }
  // 299 is the last vertex, 300 the first beyond it and 4294967295 the largest index. The 8-bit
  // indices below cannot leave this buffer.
  const std::vector<uint32_t> indices32 = {7, 299, 300, 4294967295u, 0, 12};
  const std::vector<uint8_t> indices8 = {255, 1, 2, 3};
  expect_same_output(
      pair, output_size,
      [&](const vertex_translator& t, std::byte* o) { t.run_indexed(std::span(indices32), 1, 9, o); }, "32-bit");
  expect_same_output(
      pair, output_size, [&](const vertex_translator& t, std::byte* o) { t.run_indexed(std::span(indices8), 1, 9, o); },
      "8-bit");
  // Nothing is written for no vertices, and nothing is read.
  expect_same_output(
      pair, output_size, [&](const vertex_translator& t, std::byte* o) { t.run_linear(0, 0, 0, 0, o); }, "empty");
  // Rebinding to a buffer too small for one element reads zeros.
  for (vertex_translator* each : {pair.generic.get(), pair.fastest.get()})
    each->bind_source(0, positions.data(), 8, vertex_bytes);
  // The position alone takes 12 bytes, so 8 hold no whole element. The translators are the ones
  // already run, so the new binding must fully replace the earlier one.
  expect_same_output(
      pair, output_size, [&](const vertex_translator& t, std::byte* o) { t.run_linear(0, 3, 0, 0, o); }, "rebound");
}

TEST(codegen_translator, reads_the_most_negative_signed_normalized_code_as_minus_one) {
  const vertex_translator_key key = {
      16, {{.in_format = PIPE_FORMAT_R8G8B8A8_SNORM, .out_format = PIPE_FORMAT_R32G32B32A32_FLOAT}}};
  const auto translator = vertex_translator::create(key);
  ASSERT_TRUE(translator->is_generated());
  // -128 / 127 would be about -1.008, so it has to be clamped to the -1 that -127 gives.
  const int8_t codes[4] = {-128, -127, 127, 0};
  translator->bind_source(0, codes, sizeof codes, 4);
  float values[4];
  translator->run_linear(0, 1, 0, 0, values);
  EXPECT_EQ(values[0], -1.0f);
  EXPECT_EQ(values[1], -1.0f);
  EXPECT_EQ(values[2], 1.0f);
  EXPECT_EQ(values[3], 0.0f);
}

// Floats into bytes round to nearest and saturate, in both orders of the channels, on both translators.
TEST(codegen_translator, rounds_and_saturates_floats_into_bytes) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // 0.25 * 255 = 63.75 gives 64, 0.75 * 255 = 191.25 gives 191, and 0.002 * 255 = 0.51 gives 1,
  // where truncation would give 0. NaN has to become 0, and infinities go to the limit on their
  // side.
  const struct {
    std::array<float, 4> in;
    std::array<uint8_t, 4> rgba;
  } cases[] = {
      {{inf, -inf, nan, 1e10f}, {255, 0, 0, 255}},
      {{0.25f, 0.75f, 0.002f, 0.998f}, {64, 191, 1, 254}},
      {{0.5f, 1.5f, -1.0f, 1.0f}, {128, 255, 0, 255}},
  };
  for (const pipe_format out : {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_B8G8R8A8_UNORM}) {
    const vertex_translator_key key = {4, {{.in_format = PIPE_FORMAT_R32G32B32A32_FLOAT, .out_format = out}}};
    const both_translators pair = make_both(key);
    ASSERT_TRUE(pair.generic && pair.fastest);
    EXPECT_TRUE(pair.fastest->is_generated());
    for (const auto& each : cases)
      for (vertex_translator* translator : {pair.generic.get(), pair.fastest.get()}) {
        translator->bind_source(0, each.in.data(), sizeof each.in, sizeof each.in);
        std::array<uint8_t, 4> bytes{};
        translator->run_linear(0, 1, 0, 0, bytes.data());
        // Swaps red and blue back, so that one expected order serves both formats.
        if (out == PIPE_FORMAT_B8G8R8A8_UNORM) std::swap(bytes[0], bytes[2]);
        EXPECT_EQ(bytes, each.rgba) << each.in[0] << " " << pixel_format_description(out).short_name
                                    << (translator->is_generated() ? " generated" : " generic");
      }
  }
}

// Pure integers become the nearest float of their value, unsigned ones never negative.
TEST(codegen_translator, turns_pure_integers_into_floats) {
  // A float has 24 significant bits, so 0xFFFFFFFF rounds up to 4294967296 and 0x80000001 down to
  // 2147483648. Both have the top bit set and would come out negative if converted as signed
  // numbers.
  const struct {
    pipe_format in;
    uint32_t value;
    float expected;
  } cases[] = {
      {PIPE_FORMAT_R32_UINT, 0xFFFFFFFF, 4294967296.0f},
      {PIPE_FORMAT_R32_UINT, 0x80000001, 2147483648.0f},
      {PIPE_FORMAT_R32_SINT, 0xFFFFFFFF, -1.0f},
      {PIPE_FORMAT_R16_UINT, 0xFFFF, 65535.0f},
      {PIPE_FORMAT_R8_SINT, 0x80, -128.0f},
  };
  for (const auto& each : cases) {
    const both_translators pair = make_both({4, {{.in_format = each.in, .out_format = PIPE_FORMAT_R32_FLOAT}}});
    ASSERT_TRUE(pair.generic && pair.fastest) << pixel_format_description(each.in).short_name;
    EXPECT_TRUE(pair.fastest->is_generated()) << pixel_format_description(each.in).short_name;
    for (vertex_translator* translator : {pair.generic.get(), pair.fastest.get()}) {
      // Narrow formats read the first bytes of the 32-bit value, which are its low ones on a
      // little-endian machine.
      translator->bind_source(0, &each.value, sizeof each.value, 4);
      float value = 0;
      translator->run_linear(0, 1, 0, 0, &value);
      EXPECT_EQ(value, each.expected) << pixel_format_description(each.in).short_name;
    }
  }
}

// The instance number reaches an instance-ID element in every run, also where no element is instanced.
TEST(codegen_translator, writes_the_instance_number_without_instanced_elements) {
  // Neither element reads a buffer, which is why no source is bound before the runs.
  const vertex_translator_key key = {
      8,
      {{.is_instance_id = true, .out_format = PIPE_FORMAT_R32_FLOAT},
       {.is_instance_id = true, .out_format = PIPE_FORMAT_R32_USCALED, .out_offset = 4}}};
  const auto translator = vertex_translator::create(key);
  ASSERT_TRUE(translator->is_generated());
  const uint32_t indices[] = {5, 0};
  for (const uint32_t instance : {7u, 4000000000u}) {
    struct {
      float id;
      uint32_t number;
    } out[3] = {};
    translator->run_linear(0, 3, 2, instance, out);
    for (const auto& each : out) EXPECT_EQ(std::pair(each.id, each.number), std::pair(float(instance), instance));
    translator->run_indexed(std::span<const uint32_t>(indices), 2, instance + 1, out);
    // Checks the integer alone: 4000000001 has no exact single-precision form, while 4000000000
    // above does. The indices 5 and 0 have no bearing on the instance number.
    EXPECT_EQ(out[1].number, instance + 1);
  }
}

// Conversions that the generated code takes, with values that tell its arithmetic apart: signed normalized bytes
// widened through floats, the largest 32-bit unsigned normalized code, and channel copies that keep every bit of a
// double where the generic translator rounds it through a float.
TEST(codegen_translator, generates_widened_normalized_values_and_exact_copies) {
  // The fold over the comma operator runs from left to right, so the bytes follow the order of the
  // arguments.
  const auto bytes_of = [](const auto&... values) {
    std::vector<std::byte> bytes;
    (..., [&](const auto& value) {
      const auto* first = reinterpret_cast<const std::byte*>(&value);
      bytes.insert(bytes.end(), first, first + sizeof value);
    }(values));
    return bytes;
  };
  // Widening the signed byte -1 gives -32767 / 127 = -258.01, so -258, and 64 gives 16512.504, so
  // 16513. The unsigned 3 gives 3 / 255 * 32767 = 385.49, so 385. The copies keep 0xFFFFFFFE,
  // which a float would round to 4294967296. Missing channels are filled with 0 for blue and with
  // 1.0 or the full code for alpha.
  const struct {
    pipe_format in, out;
    std::vector<std::byte> source, expected;
  } cases[] = {
      {PIPE_FORMAT_R8G8B8A8_SNORM, PIPE_FORMAT_R16G16B16A16_SNORM,
       bytes_of(int8_t{-128}, int8_t{-1}, int8_t{64}, int8_t{127}),
       bytes_of(int16_t{-32767}, int16_t{-258}, int16_t{16513}, int16_t{32767})},
      {PIPE_FORMAT_R8G8_UNORM, PIPE_FORMAT_R16G16_SNORM, bytes_of(uint8_t{255}, uint8_t{3}),
       bytes_of(int16_t{32767}, int16_t{385})},
      {PIPE_FORMAT_R32_UNORM, PIPE_FORMAT_R32_FLOAT, bytes_of(UINT32_MAX), bytes_of(1.0f)},
      {PIPE_FORMAT_R32_SNORM, PIPE_FORMAT_R32_FLOAT, bytes_of(INT32_MIN), bytes_of(-1.0f)},
      {PIPE_FORMAT_R64G64B64_FLOAT, PIPE_FORMAT_R64G64B64A64_FLOAT, bytes_of(0.1, -2.5, 1e300),
       bytes_of(0.1, -2.5, 1e300, 1.0)},
      {PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_G16R16_UNORM, bytes_of(uint16_t{1}, uint16_t{65534}),
       bytes_of(uint16_t{65534}, uint16_t{1})},
      {PIPE_FORMAT_R32G32_UNORM, PIPE_FORMAT_R32G32B32A32_UNORM, bytes_of(uint32_t{1}, uint32_t{0xFFFFFFFE}),
       bytes_of(uint32_t{1}, uint32_t{0xFFFFFFFE}, uint32_t{0}, UINT32_MAX)},
  };
  for (const auto& each : cases) {
    const std::string what = std::string(pixel_format_description(each.in).short_name) + " to " +
                             pixel_format_description(each.out).short_name;
    const auto translator =
        vertex_translator::create({uint32_t(each.expected.size()), {{.in_format = each.in, .out_format = each.out}}});
    ASSERT_TRUE(translator) << what;
    EXPECT_TRUE(translator->is_generated()) << what;
    translator->bind_source(0, each.source.data(), each.source.size(), uint32_t(each.source.size()));
    std::vector<std::byte> output(each.expected.size());
    translator->run_linear(0, 1, 0, 0, output.data());
    EXPECT_EQ(output, each.expected) << what;
  }
}

TEST(codegen_translator, leaves_conversions_it_cannot_reproduce_to_the_generic_translator) {
  const struct {
    pipe_format in, out;
  } cases[] = {
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_FORMAT_R16G16B16A16_FLOAT},
      {PIPE_FORMAT_R10G10B10A2_UNORM, PIPE_FORMAT_R32G32B32A32_FLOAT},
      {PIPE_FORMAT_R16G16_FLOAT, PIPE_FORMAT_R16G16_UNORM},
  };
  for (const auto& each : cases) {
    // create() must still succeed for these pairs, and is_generated() is what tells them apart.
    // The 16-byte vertex has room for the widest of the outputs, four floats.
    const auto translator = vertex_translator::create({16, {{.in_format = each.in, .out_format = each.out}}});
    ASSERT_TRUE(translator) << pixel_format_description(each.in).short_name;
    EXPECT_FALSE(translator->is_generated()) << pixel_format_description(each.in).short_name;
  }
}

}  // namespace
}  // namespace brelind
