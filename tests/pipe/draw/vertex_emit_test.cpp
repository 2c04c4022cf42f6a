// Finished vertices in the layout that a back end asks for.
#include <array>
#include <cmath>
#include <cstring>

#include "draw_rig.h"
#include "pipe/draw/middle/emit.h"
#include "pipe/draw/vertex_store.h"

namespace brelind {
namespace {

// Supplies a layout and nothing more: allocation fails and mapping gives null, so no draw can get
// through it, and the tests call the emitter on it directly.
class layout_backend final : public draw_render_backend {
 public:
  explicit layout_backend(std::initializer_list<draw_vertex_layout::attribute> attributes) {
    // The unsigned no_source marker in a test's list is handed to add as -1.
    for (const auto [emit, source] : attributes) layout_.add(emit, source == layout_.no_source ? -1 : source);
  }

 private:
  void set_primitive(vorl_prim) override {}
  const draw_vertex_layout& get_vertex_layout() override { return layout_; }
  bool allocate_vertices(unsigned, unsigned) override { return false; }
  void* map_vertices() override { return nullptr; }
  void draw_elements(std::span<const uint16_t>) override {}
  void draw_arrays(unsigned, unsigned) override {}
  void set_stream_output_info(unsigned, unsigned, unsigned) override {}
  void pipeline_statistics(const pipe_query_data_pipeline_statistics&) override {}

  draw_vertex_layout layout_;
};

TEST(vertex_emit, every_kind_is_converted_with_rounding_and_absent_outputs_are_zero) {
  // The vertex below carries no size of its own, so this value is what DRAW_EMIT_1F_PSIZE has to
  // write.
  const pipe_rasterizer_state rasterizer = {.point_size = 7.5f};
  draw_rig rig;
  draw_bind_rasterizer_state(rig.module(), &rasterizer, rasterizer_handle::of(&rasterizer));

  draw_vertex_store vertices;
  // Room for one vertex with two outputs, which are filled in next.
  vertices.reset(draw_vertex_size(2), 1);
  vertices[0].reset();
  // Scaled by 255: 127.5, 254.7, above one, below zero; NaN, 0.51, 63.75, one.
  vertices[0][0] = {0.5f, 0.999f, 2.0f, -1.0f};
  vertices[0][1] = {NAN, 0.002f, 0.25f, 1.0f};

  constexpr uint8_t none = draw_vertex_layout::no_source;
  layout_backend backend({{DRAW_EMIT_4UB, 0},
                          {DRAW_EMIT_4UB_BGRA, 1},
                          {DRAW_EMIT_1F_PSIZE, 0},
                          {DRAW_EMIT_2F, 0},
                          {DRAW_EMIT_1F, 1},
                          {DRAW_EMIT_3F, none},
                          {DRAW_EMIT_4F, none}});
  const draw_vertex_emitter emitter(rig.module(), backend, VORL_PRIM_POINTS);
  // The sizes follow the order of the attributes above and come to 52 bytes.
  ASSERT_EQ(emitter.vertex_size(), 4 + 4 + 4 + 8 + 4 + 12 + 16);

  std::array<std::byte, 64> out;
  // A filler other than zero shows that the emitter really writes the zeros of absent outputs, and
  // does not merely leave the memory alone.
  out.fill(std::byte{0xcd});
  ASSERT_EQ(emitter.write(vertices[0], out.data()), out.data() + emitter.vertex_size());

  uint8_t bytes[8];
  std::memcpy(bytes, out.data(), sizeof bytes);
  // The second group is in BGRA order, so the third component, 63.75, leads as 64, then 0.51 as 1,
  // the NaN as 0 and one as 255.
  EXPECT_EQ(std::vector(bytes, bytes + 8), (std::vector<uint8_t>{128, 255, 255, 0, 64, 1, 0, 255}));
  float floats[(64 - 8) / 4];
  // Copies the 44 bytes after the two colours, which fill the first 11 of the 14 floats.
  std::memcpy(floats, out.data() + 8, emitter.vertex_size() - 8);
  EXPECT_EQ(floats[0], 7.5f);
  EXPECT_EQ(floats[1], 0.5f);
  EXPECT_EQ(floats[2], 0.999f);
  // A NaN passes through a float attribute, though the byte conversion above turns it into 0.
  EXPECT_TRUE(std::isnan(floats[3]));
  // The three floats and four floats without a source are compared by their bits, so a negative
  // zero would fail too.
  for (unsigned i = 4; i < 4 + 3 + 4; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(floats[i]), 0u) << i;
}

// Only then may a back end read the draw module's own vertices in place of a copy.
TEST(vertex_emit, a_layout_of_the_first_outputs_in_order_keeps_them) {
  const pipe_rasterizer_state rasterizer = {};
  draw_rig rig;
  draw_bind_rasterizer_state(rig.module(), &rasterizer, rasterizer_handle::of(&rasterizer));
  constexpr uint8_t none = draw_vertex_layout::no_source;
  const struct {
    std::initializer_list<draw_vertex_layout::attribute> layout;
    bool keeps;
  } cases[] = {
      {{{DRAW_EMIT_4F, 0}, {DRAW_EMIT_4F, 1}, {DRAW_EMIT_4F, 2}}, true},
      {{{DRAW_EMIT_4F, 0}}, true},
      {{{DRAW_EMIT_4F, 0}, {DRAW_EMIT_4F, 2}}, false},
      {{{DRAW_EMIT_4F, 1}, {DRAW_EMIT_4F, 0}}, false},
      {{{DRAW_EMIT_4F, 0}, {DRAW_EMIT_4F, none}}, false},
      {{{DRAW_EMIT_4F, 0}, {DRAW_EMIT_3F, 1}}, false},
      {{{DRAW_EMIT_4F, 0}, {DRAW_EMIT_4UB, 1}}, false},
  };
  for (const auto& c : cases) {
    layout_backend backend(c.layout);
    // Each case is a reference into the array, so the subtraction gives its index.
    EXPECT_EQ(draw_vertex_emitter(rig.module(), backend, VORL_PRIM_TRIANGLES).keeps_outputs(), c.keeps)
        << "case " << &c - cases;
  }
}

}  // namespace
}  // namespace brelind
