// Vertex formats read by generated code and by the interpreter, from buffers that end where memory does.
#include <cstring>
#include <random>

#include "draw_rig.h"
#include "support/jit/guarded_memory.h"
#include "util/format/description.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned vertex_count = 9;

bool is_vertex_format(const format_description& format) {
  if (format.format == PIPE_FORMAT_R11G11B10_FLOAT) return true;  // the one packed format that GL fetches
  if (!format.name || !format.format || format.layout != FORMAT_LAYOUT_PLAIN ||
      format.colorspace != FORMAT_COLORSPACE_RGB || format.block_width != 1 || format.block_height != 1 ||
      format.block_bits % 8 || format.block_bits > 128)
    return false;
  for (const format_channel& channel : std::span(format.channel).first(format.channel_count))
    if (channel.size == 64) return false;
  return true;
}

// Bit for bit, but that a normalised 32-bit channel, which a float cannot hold, may differ in its last place.
bool alike(const format_description& format, const draw_vec4& a, const draw_vec4& b) {
  const bool wide_fraction = format.first_real().normalized && format.first_real().size == 32;
  for (unsigned c = 0; c < a.size(); ++c)
    if (std::memcmp(&a[c], &b[c], sizeof(float)) && !(wide_fraction && std::abs(a[c] - b[c]) <= 0x1p-23f)) return false;
  return true;
}

// The three ways in which an attribute advances: with each vertex, not at all, and with every second instance.
struct fetch_case {
  unsigned stride, divisor;
};
constexpr unsigned instance_count = 5, divisor = 2;

// One draw that reads the attribute in each way, from memory of its own; the values that the vertex shader saw, by
// case, or nothing if the draw was skipped.
std::vector<std::vector<draw_vec4>> fetch(draw_rig& rig, const format_description& format, std::mt19937 random) {
  const unsigned size = format.block_bytes();
  const fetch_case cases[] = {{size, 0}, {0, 0}, {size, divisor}};
  std::vector<test_vertex> positions;
  for (unsigned i = 0; i < vertex_count; ++i) positions.push_back(draw_rig::at_pixel(i, i));
  std::vector<std::unique_ptr<guarded_memory>> memory;
  std::vector<pipe_vertex_buffer> buffers = {{true, 0, {.user = positions.data()}}};
  std::vector<pipe_vertex_element> elements = {
      {offsetof(test_vertex, position), 0, false, PIPE_FORMAT_R32G32B32A32_FLOAT, sizeof(test_vertex)}};
  for (const fetch_case& each : cases) {
    const unsigned elements_needed = each.divisor  ? div_round_up(instance_count, each.divisor)
                                     : each.stride ? vertex_count
                                                   : 1;
    const guarded_memory& data = *memory.emplace_back(std::make_unique<guarded_memory>(elements_needed * size));
    for (uint8_t& byte : data.bytes()) byte = random();
    buffers.push_back({true, 0, {.user = data.data()}});
    elements.push_back({0, uint8_t(elements.size()), false, format.format, uint16_t(each.stride), each.divisor});
  }
  draw_module_state& draw = rig.module();
  draw_set_vertex_buffers(draw, buffers);
  draw_set_vertex_elements(draw, elements);
  draw_set_vertex_buffer_mapping(draw, 0, positions.data(), positions.size() * sizeof(test_vertex));
  for (unsigned i = 0; i < memory.size(); ++i)
    draw_set_vertex_buffer_mapping(draw, i + 1, memory[i]->data(), memory[i]->bytes().size());

  std::vector<std::vector<draw_vec4>> values(std::size(cases));
  for (unsigned i = 0; i < values.size(); ++i) {
    rig.recorded_index = i;
    rig.run({.mode = VORL_PRIM_POINTS, .instance_count = instance_count}, {{0, vertex_count, 0}});
    for (const recorded_prim& prim : rig.prims) values[i].push_back(prim.vertices.at(0).value);
    if (values[i].empty()) return {};
  }
  return values;
}

TEST(vertex_fetch, generated_code_reads_every_format_as_the_interpreter_does) {
  draw_rig interpreted(false), generated(true);
  const std::string shader =
      "DCL IN[0..3]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\nDCL OUT[3], GENERIC[2]\n"
      "MOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\nMOV OUT[2], IN[2]\nMOV OUT[3], IN[3]\n";
  interpreted.use_vertex_shader(shader);
  generated.use_vertex_shader(shader);
  unsigned formats = 0;
  for (const format_description& format : format_description_table) {
    if (!is_vertex_format(format)) continue;
    SCOPED_TRACE(format.name);
    const std::mt19937 random(formats);
    const std::vector<std::vector<draw_vec4>> expected = fetch(interpreted, format, random);
    // The interpreter may have no translator for it, but for a format that GL names.
    if (expected.empty() && format.format != PIPE_FORMAT_R11G11B10_FLOAT) continue;
    const std::vector<std::vector<draw_vec4>> values = fetch(generated, format, random);
    ASSERT_EQ(values.size(), expected.size());
    for (size_t c = 0; c < values.size(); ++c) {
      ASSERT_EQ(values[c].size(), expected[c].size());
      for (size_t i = 0; i < values[c].size(); ++i)
        ASSERT_TRUE(alike(format, values[c][i], expected[c][i]))
            << "case " << c << " vertex " << i << ": " << values[c][i][0] << " " << values[c][i][1] << " "
            << values[c][i][2] << " " << values[c][i][3] << " for " << expected[c][i][0] << " " << expected[c][i][1]
            << " " << expected[c][i][2] << " " << expected[c][i][3];
    }
    ++formats;
  }
  EXPECT_GT(formats, 60);
}

}  // namespace
}  // namespace brelind
