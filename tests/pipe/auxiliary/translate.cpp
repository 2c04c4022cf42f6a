#include <gtest/gtest.h>

#include "pipe/auxiliary/translate/index_conversion.h"
#include "pipe/auxiliary/translate/vertex_translator.h"

namespace brelind {
namespace {

using indices = std::vector<uint16_t>;
constexpr index_provoking_vertex first = INDEX_PV_FIRST, last = INDEX_PV_LAST;

TEST(index_conversion, decomposes_with_the_provoking_vertex_in_place) {
  const struct {
    vorl_prim prim;
    uint32_t count;
    index_provoking_vertex in, out;
    indices expected;
  } cases[] = {
      {VORL_PRIM_TRIANGLE_STRIP, 5, first, first, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
      {VORL_PRIM_TRIANGLE_STRIP, 4, last, last, {0, 1, 2, 2, 1, 3}},
      {VORL_PRIM_TRIANGLE_STRIP, 2, last, last, {}},
      {VORL_PRIM_LINE_LOOP, 3, last, last, {0, 1, 1, 2, 2, 0}},
      {VORL_PRIM_LINES, 3, first, last, {1, 0}},
      {VORL_PRIM_TRIANGLE_FAN, 4, first, last, {2, 0, 1, 3, 0, 2}},
      {VORL_PRIM_QUADS, 7, last, first, {3, 0, 1, 3, 1, 2}},
      {VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, 6, last, last, {0, 1, 2, 5, 4, 3}},
      {VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, 8, last, last, {0, 1, 2, 6, 4, 3, 4, 0, 2, 5, 6, 7}},
      {VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, 8, first, first, {0, 1, 2, 6, 4, 3, 2, 5, 6, 7, 4, 0}},
  };
  for (const auto& each : cases) {
    const index_conversion conversion(0, each.prim, each.count, each.in, each.out);
    indices out(conversion.out_count());
    conversion.generate(0, out.data());
    EXPECT_EQ(out, each.expected) << prim_name(each.prim);
  }
}

TEST(index_conversion, a_restart_begins_a_new_fan_and_pads_the_output) {
  constexpr uint16_t r = 0xFF;
  const uint8_t in[] = {0, 1, 2, 3, r, 5, 6, 7};
  const index_conversion conversion(0, VORL_PRIM_TRIANGLE_FAN, std::size(in), first, first);
  indices out(conversion.out_count());
  conversion.translate_with_restart(in, r, out.data());
  EXPECT_EQ(out, (indices{1, 2, 0, 2, 3, 0, 6, 7, 5, r, r, r, r, r, r, r, r, r}));
}

TEST(index_conversion, generated_indices_never_wrap_into_sixteen_bits) {
  const index_conversion conversion(0, VORL_PRIM_POINTS, 4, first, first);
  EXPECT_EQ(conversion.generated_index_size(0xFFFA), 2);
  EXPECT_EQ(conversion.generated_index_size(0xFFFB), 4);
  EXPECT_EQ(conversion.generated_index_size(0xFFFFFFFE), 4);
}

TEST(vertex_translator, converts_and_never_reads_beyond_a_source) {
  const auto translator =
      vertex_translator::create({2 * sizeof(float),
                                 {{.in_format = PIPE_FORMAT_R8_UNORM, .out_format = PIPE_FORMAT_R32_FLOAT},
                                  {.in_format = PIPE_FORMAT_R8_USCALED,
                                   .out_format = PIPE_FORMAT_R32_FLOAT,
                                   .divisor = 3,
                                   .out_offset = sizeof(float)}}});
  const std::vector<uint8_t> source = {0, 51, 255};
  translator->bind_source(0, source.data(), source.size(), 1);
  std::array<float, 6> out;
  translator->run_linear(1, 3, 0, 4, out.data());
  EXPECT_FLOAT_EQ(out[0], 0.2f);
  EXPECT_EQ((std::array{out[1], out[2], out[4]}), (std::array{51.0f, 1.0f, 1.0f}));
  translator->run_indexed<uint32_t>(std::array{0u, ~0u}, ~0u, 7, out.data());
  EXPECT_EQ((std::array{out[0], out[1], out[2]}), (std::array{0.0f, 255.0f, 1.0f}));
}

TEST(vertex_translator, packs_by_truncation_and_refuses_what_it_cannot_write) {
  const auto between = [](pipe_format in, pipe_format out) {
    return vertex_translator::create({4, {{.in_format = in, .out_format = out}}});
  };
  const float source[] = {-1, 0, 0.5f, 1};
  for (const auto [format, expected] :
       {std::pair{PIPE_FORMAT_R10G10B10A2_SNORM, 0x4FF00201u}, {PIPE_FORMAT_B8G8R8A8_UNORM, 0xFF01007Fu}}) {
    const auto translator = between(PIPE_FORMAT_R32G32B32A32_FLOAT, format);
    translator->bind_source(0, source, sizeof source, 0);
    uint32_t word;
    translator->run_linear(0, 1, 0, 0, &word);
    EXPECT_EQ(word, expected);
  }
  EXPECT_FALSE(between(PIPE_FORMAT_R16G16_UINT, PIPE_FORMAT_R8G8_UINT));
  EXPECT_FALSE(between(PIPE_FORMAT_R16G16_UINT, PIPE_FORMAT_R16G16_SINT));
  EXPECT_FALSE(between(PIPE_FORMAT_R32_FLOAT, PIPE_FORMAT_R11G11B10_FLOAT));
}

}  // namespace
}  // namespace brelind
