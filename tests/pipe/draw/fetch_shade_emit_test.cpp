// The shortest road: a vertex-shader variant that writes the back end's own layout straight into its memory.
#include <cstring>
#include <numeric>
#include <string>

#include "draw_rig.h"
#include "pipe/draw/middle/fetch_shade_emit.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/vertex_shader.h"

namespace brelind {
namespace {

using vertex_bytes = std::vector<std::byte>;

// A back end with a layout of the test's choice. It keeps each primitive drawn as the bytes of its vertices, and the
// order of its calls.
class recording_backend final : public draw_render_backend {
 public:
  // Attributes are packed in list order, each pair naming how a value is written and which shader
  // output it comes from.
  explicit recording_backend(std::initializer_list<std::pair<draw_emit_kind, int>> attributes) {
    for (const auto [emit, source] : attributes) layout.add(emit, source);
  }

  draw_vertex_layout layout;
  // Makes the next allocations fail, though each is still logged in `calls`.
  bool refuses_memory = false;
  std::vector<std::string> calls;
  std::vector<std::vector<vertex_bytes>> prims;

 private:
  void set_primitive(vorl_prim prim) override { prim_ = prim; }
  const draw_vertex_layout& get_vertex_layout() override { return layout; }
  bool allocate_vertices(unsigned vertex_size, unsigned count) override {
    calls.push_back("allocate " + std::to_string(vertex_size) + " " + std::to_string(count));
    if (refuses_memory) return false;
    vertex_size_ = vertex_size;
    // The filler 0xee makes bytes that nobody writes stand out, where zeros could pass for a real
    // value.
    store_.assign(size_t{vertex_size} * count, std::byte{0xee});
    return true;
  }
  void* map_vertices() override {
    calls.push_back("map");
    return store_.data();
  }
  void unmap_vertices(unsigned low, unsigned high) override {
    calls.push_back("unmap " + std::to_string(low) + " " + std::to_string(high));
  }
  void draw_elements(std::span<const uint16_t> indices) override {
    calls.push_back("draw_elements " + std::to_string(indices.size()));
    record(indices);
  }
  // Expands the range itself and goes straight to `record`, so `calls` shows only the call that
  // the middle end made.
  void draw_arrays(unsigned start, unsigned count) override {
    calls.push_back("draw_arrays " + std::to_string(start) + " " + std::to_string(count));
    std::vector<uint16_t> indices(count);
    std::iota(indices.begin(), indices.end(), start);
    record(indices);
  }
  void release_vertices() override { calls.push_back("release"); }
  void set_stream_output_info(unsigned, unsigned, unsigned) override {}
  void pipeline_statistics(const pipe_query_data_pipeline_statistics&) override {}

  // Copies the bytes out at once, because the next allocation overwrites `store_`. Corners are
  // places in the index list, so they go through `indices` before they select a vertex. The
  // `false` puts the provoking corner last. Entries pile up in `prims` over several draws until a
  // test clears them.
  void record(std::span<const uint16_t> indices) {
    for (const std::vector<int>& corners : reference_primitives(prim_, indices.size(), false)) {
      std::vector<vertex_bytes>& prim = prims.emplace_back();
      for (int corner : corners) {
        const std::byte* vertex = store_.data() + size_t{indices[corner]} * vertex_size_;
        prim.emplace_back(vertex, vertex + vertex_size_);
      }
    }
  }

  vorl_prim prim_ = VORL_PRIM_POINTS;
  unsigned vertex_size_ = 0;
  std::vector<std::byte> store_;
};

// The output numbers of the rig's default vertex shader: OUT[0] is the position and OUT[1] is
// GENERIC[0], which carries the label.
constexpr int position_slot = 0, value_slot = 1;

// The rig's draw context, interpreted, drawing through `backend`.
struct fse_fixture {
  explicit fse_fixture(recording_backend& backend) : backend(backend), fse(draw_fse_create(rig.module())) {
    // Takes the place of the rig as back end, so the results land in the test's `backend` and not
    // in `rig.prims`.
    draw_set_render_backend(rig.module(), &backend);
    // `draw_rig::run` would bind the rasterizer, but these tests call the middle end or
    // `draw_run_vbo` directly, so it is bound here.
    draw_bind_rasterizer_state(rig.module(), &rig.rasterizer, rasterizer_handle::of(&rig.rasterizer));
    rig.set_numbered_vertices(300);
  }
  // Detaches the test's back end before the rig goes away. The back end is declared ahead of the
  // fixture in each test, so it outlives it.
  ~fse_fixture() { draw_set_render_backend(rig.module(), nullptr); }

  // The rig has to stay ahead of `fse`: members are initialised in this order, and `fse` is made
  // from the rig's module. On destruction `fse` goes first.
  draw_rig rig;
  recording_backend& backend;
  std::unique_ptr<draw_fse_middle_end> fse;
};

// Four floats take 16 bytes and four unsigned bytes take 4, hence the stride of 20 and the
// colour's offset of 16. The division gives 204.8 and is rounded down to whole vertices.
TEST(fetch_shade_emit, the_key_follows_the_layout_and_runs_fill_the_back_ends_buffer) {
  recording_backend backend({{DRAW_EMIT_4F, position_slot}, {DRAW_EMIT_4UB, value_slot}});
  fse_fixture fixture(backend);
  EXPECT_EQ(fixture.fse->prepare(VORL_PRIM_TRIANGLES), 204u);  // 4096 / 20
  const draw_fse_key& key = fixture.fse->key();
  EXPECT_EQ(key.output_stride, 20u);
  EXPECT_EQ(key.nr_inputs, 2);
  EXPECT_EQ(key.nr_outputs, 2);
  EXPECT_EQ(key.nr_elements, 2);
  EXPECT_EQ(key.element[1].in.format, PIPE_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(key.element[1].in.offset, offsetof(test_vertex, value));
  EXPECT_EQ(key.element[1].out.format, DRAW_EMIT_4UB);
  EXPECT_EQ(key.element[1].out.source, unsigned(value_slot));
  EXPECT_EQ(key.element[1].out.vertex_offset, 16u);
  EXPECT_TRUE(key.viewport);

  // The run starts at vertex 0 and covers three. The unmapped range 0 to 2 includes its upper end,
  // and the buffer is released only after the draw.
  fixture.fse->run_linear(0, 3);
  EXPECT_EQ(backend.calls,
            (std::vector<std::string>{"allocate 20 3", "map", "unmap 0 2", "draw_arrays 0 3", "release"}));
  ASSERT_EQ(backend.prims.size(), 1u);
  // Vertex 2 lies at pixel (2, 4 % 89) with label 2, which the colour saturates to 255.
  const vertex_bytes& third = backend.prims[0][2];
  float window[4];
  // The record is plain bytes, so its floats are copied out instead of being read through a cast
  // pointer.
  std::memcpy(window, third.data(), sizeof(window));
  EXPECT_FLOAT_EQ(window[0], 2);
  EXPECT_FLOAT_EQ(window[1], 4);
  EXPECT_FLOAT_EQ(window[3], 1);
  EXPECT_EQ(vertex_bytes(third.begin() + 16, third.end()),
            (vertex_bytes{std::byte{255}, std::byte{0}, std::byte{0}, std::byte{0}}));
}

// A shader keeps 16 variants: the 17th key takes slot 0, the next slot 1, and those in the other slots stay.
TEST(fetch_shade_emit, a_shader_keeps_sixteen_variants_and_replaces_them_in_turn) {
  recording_backend backend({{DRAW_EMIT_4F, position_slot}});
  fse_fixture fixture(backend);
  // Preparing yields a valid key, from which the test derives its other keys.
  ASSERT_TRUE(fixture.fse->prepare(VORL_PRIM_POINTS));
  draw_vs_object& shader = *fixture.rig.module().vs;
  // The keys differ only in their stride, which grows by 4 for each number. That is enough to make
  // them distinct, and no vertices are run with them.
  const auto key_of = [&](unsigned which) {
    draw_fse_key key = fixture.fse->key();
    key.output_stride += 4 * which;
    return key;
  };
  constexpr unsigned slots = draw_vs_object::max_variants;
  std::vector<draw_vs_variant*> made;
  // Makes 17 keys, numbered 0 to 16. Keys 0 to 15 fill the slots of the same number, then key 16
  // takes slot 0 from key 0.
  for (unsigned which = 0; which <= slots; ++which) made.push_back(shader.create_variant(key_of(which)));
  EXPECT_EQ(shader.variants_in_use(), slots);
  // Keys 1 to 16 are the ones still held. Getting the same pointer back shows that each was found
  // and not built again.
  for (unsigned which = 1; which <= slots; ++which)
    EXPECT_EQ(shader.create_variant(key_of(which)), made[which]) << which;

  // The first key comes back in slot 1, in place of the second.
  ASSERT_NE(shader.create_variant(key_of(0)), nullptr);
  EXPECT_EQ(shader.variants_in_use(), slots);
  // Key 0 has just pushed out key 1, so the check starts at key 2.
  for (unsigned which = 2; which <= slots; ++which)
    EXPECT_EQ(shader.create_variant(key_of(which)), made[which]) << which;
  // Key 1 is gone and has to be made anew, in slot 2 in place of key 2. Its contents are compared
  // and not its address. Key 3 in the next slot must survive.
  EXPECT_EQ(shader.create_variant(key_of(1))->key, key_of(1));
  EXPECT_EQ(shader.create_variant(key_of(3)), made[3]);
}

TEST(fetch_shade_emit, a_stride_of_0_marks_only_the_first_five_buffers) {
  struct stride_case {
    // The expected mask has one bit for each buffer number: buffer 2 gives 4 and buffer 4 gives
    // 16. Buffer 6 lies beyond the five, and the last case has a real stride, so both leave the
    // mask at 0.
    unsigned buffer, stride, const_vbuffers;
  } cases[] = {{2, 0, 1u << 2}, {4, 0, 1u << 4}, {6, 0, 0}, {2, sizeof(test_vertex), 0}};
  for (const auto [buffer, stride, expected] : cases) {
    recording_backend backend({{DRAW_EMIT_4F, position_slot}});
    fse_fixture fixture(backend);
    // Only the second element moves to the buffer under test. The test stops at the key and draws
    // nothing, so no data is needed behind that buffer.
    const pipe_vertex_element elements[] = {
        {offsetof(test_vertex, position), 0, false, PIPE_FORMAT_R32G32B32A32_FLOAT, sizeof(test_vertex)},
        {offsetof(test_vertex, value), uint8_t(buffer), false, PIPE_FORMAT_R32G32B32A32_FLOAT, stride}};
    draw_set_vertex_elements(fixture.rig.module(), elements);
    ASSERT_TRUE(fixture.fse->prepare(VORL_PRIM_POINTS)) << buffer;
    EXPECT_EQ(fixture.fse->key().const_vbuffers, expected) << buffer << " " << stride;
    EXPECT_EQ(fixture.fse->key().element[1].in.buffer, buffer);
  }
}

TEST(fetch_shade_emit, an_identity_viewport_leaves_the_position_as_the_shader_wrote_it) {
  recording_backend backend({{DRAW_EMIT_4F, position_slot}});
  fse_fixture fixture(backend);
  // A scale of 1 and an offset of 0 change nothing, so the module marks the viewport as bypassed
  // and the key must drop the step.
  const pipe_viewport_state identity = {{1, 1, 1}, {0, 0, 0}};
  draw_set_viewport_states(fixture.rig.module(), 0, {&identity, 1});
  ASSERT_TRUE(fixture.rig.module().clip.bypass_viewport);
  ASSERT_TRUE(fixture.fse->prepare(VORL_PRIM_POINTS));
  EXPECT_FALSE(fixture.fse->key().viewport);
  fixture.fse->run_linear(7, 1);
  ASSERT_EQ(backend.prims.size(), 1u);
  // Vertex 7 of the numbered set, at pixel (7, 49), has clip position (-0.86, -0.02, 0, 1). The
  // comparison is byte for byte, so even a rounding difference would show. The label plays no
  // part, as the layout holds only the position.
  const test_vertex seventh = draw_rig::at_pixel(7, 49 % 89);
  EXPECT_EQ(backend.prims[0][0], vertex_bytes(reinterpret_cast<const std::byte*>(&seventh.position),
                                              reinterpret_cast<const std::byte*>(&seventh.position + 1)));
}

TEST(fetch_shade_emit, a_run_without_memory_draws_nothing) {
  recording_backend backend({{DRAW_EMIT_4F, position_slot}, {DRAW_EMIT_4F, value_slot}});
  fse_fixture fixture(backend);
  ASSERT_TRUE(fixture.fse->prepare(VORL_PRIM_TRIANGLES));
  // Refusal begins after `prepare`, so it is the run itself that fails. The log must stop at the
  // allocation, with no map, draw or release after it. The same prepared middle end then has to
  // work once memory is available.
  backend.refuses_memory = true;
  const uint16_t indices[] = {0, 1, 2};
  EXPECT_FALSE(fixture.fse->run_linear_elts(0, 3, indices));
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"allocate 32 3"}));
  backend.refuses_memory = false;
  EXPECT_TRUE(fixture.fse->run_linear_elts(0, 3, indices));
  EXPECT_EQ(backend.prims.size(), 1u);
}

// Without clipping the shortest road is taken unless DRAW_NO_FSE forbids it; with clipping only DRAW_FSE takes it,
// and then nothing is clipped.
TEST(fetch_shade_emit, is_chosen_without_clipping_or_when_forced) {
  struct choice_case {
    // The last field is the expected choice. The final row sets both flags, and there the one that
    // forbids wins.
    bool clips, forced, forbidden, shortest;
  } cases[] = {{false, false, false, true},
               {false, false, true, false},
               {true, false, false, false},
               {true, true, false, true},
               {true, true, true, false}};
  for (const auto [clips, forced, forbidden, shortest] : cases) {
    recording_backend backend({{DRAW_EMIT_4F, position_slot}, {DRAW_EMIT_4F, value_slot}});
    fse_fixture fixture(backend);
    draw_module_state& draw = fixture.rig.module();
    draw_set_driver_clipping(draw, {.bypass_clip_xy = !clips, .bypass_clip_z = !clips});
    draw_bind_rasterizer_state(draw, &fixture.rig.rasterizer, rasterizer_handle::of(&fixture.rig.rasterizer));
    // Makes sure the module really is in the clipping state that the case calls for, without which
    // the choice below would prove nothing.
    ASSERT_EQ(draw.clip.any(), clips);
    draw.test_fse = forced, draw.no_fse = forbidden;
    const pipe_draw_info info = {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1};
    const pipe_draw_start_count_bias range = {0, 3, 0};
    draw_run_vbo(draw, info, 0, nullptr, {&range, 1}, 0);
    draw_flush(draw);
    // `prepared` is the middle end that the draw used, so comparing addresses tells which road was
    // taken. One triangle has to arrive by either road.
    EXPECT_EQ(draw.prepared == draw.fetch_shade_emit.get(), shortest) << clips << forced << forbidden;
    EXPECT_EQ(backend.prims.size(), 1u) << clips << forced << forbidden;
  }
}

// Every attribute kind, inputs of several formats and a constant one, system values and clamped colours: what the
// variant writes must be what the general road writes after its vertex records, the clip test and the emitter.
TEST(fetch_shade_emit, draws_what_the_general_road_draws) {
  // Outputs 1 and 2 are each written in more than one form. The two attributes with source -1 have
  // no shader output behind them. The sizes add up to 84 bytes a vertex.
  recording_backend backend({{DRAW_EMIT_4F, 0},
                             {DRAW_EMIT_4UB, 1},
                             {DRAW_EMIT_4UB_BGRA, 1},
                             {DRAW_EMIT_2F, 2},
                             {DRAW_EMIT_1F_PSIZE, -1},
                             {DRAW_EMIT_1F, 3},
                             {DRAW_EMIT_3F, -1},
                             {DRAW_EMIT_4F, 2},
                             {DRAW_EMIT_4F, 1}});
  fse_fixture fixture(backend);
  draw_rig& rig = fixture.rig;
  draw_module_state& draw = rig.module();
  struct input_vertex {
    float position[4];
    uint8_t color[4];
    int16_t pair[2];
  };
  std::vector<input_vertex> vertices;
  // x stays within 0.9 of the centre, y within 0.85, z runs from 0 to 0.8 and w from 1 to 3. Every
  // vertex is therefore inside the view volume, and the general road's clip test has nothing to
  // cut. The changing w makes the perspective division matter. The colour casts wrap, so i = 37
  // gives a red of 259 - 256 = 3.
  for (int i = 0; i < 600; ++i)
    vertices.push_back({{(i % 37) / 20.0f - 0.9f, (i % 23) / 13.0f - 0.85f, (i % 5) / 5.0f, 1.0f + (i % 3)},
                        {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13), 200},
                        {int16_t(i - 300), int16_t(i * 3)}});
  // The single value in buffer 1, read with a stride of 0, so each vertex gets the same two
  // floats.
  const float constant[2] = {0.25f, -4.0f};
  const pipe_vertex_buffer buffers[] = {{.is_user_buffer = true, .buffer = {.user = vertices.data()}},
                                        {.is_user_buffer = true, .buffer = {.user = constant}}};
  draw_set_vertex_buffers(draw, buffers);
  draw_set_vertex_buffer_mapping(draw, 0, vertices.data(), vertices.size() * sizeof(input_vertex));
  draw_set_vertex_buffer_mapping(draw, 1, constant, sizeof(constant));
  const pipe_vertex_element elements[] = {
      {offsetof(input_vertex, position), 0, false, PIPE_FORMAT_R32G32B32A32_FLOAT, sizeof(input_vertex)},
      {offsetof(input_vertex, color), 0, false, PIPE_FORMAT_R8G8B8A8_UNORM, sizeof(input_vertex)},
      {offsetof(input_vertex, pair), 0, false, PIPE_FORMAT_R16G16_SSCALED, sizeof(input_vertex)},
      {0, 1, false, PIPE_FORMAT_R32G32_FLOAT, 0}};
  draw_set_vertex_elements(draw, elements);
  // Doubling the colour takes many channels above 1: a byte of 200 becomes 1.57, which gives the
  // clamp below something to do. OUT[2] mixes the integer pair with the constant, so vertex 300
  // with pair (0, 900) gets x = 0.25 and y = 900 * 0.25 - 4 = 221. OUT[3] is the vertex number as
  // a float.
  rig.use_vertex_shader(
      "DCL IN[0..3]\nDCL SV[0], VERTEXID\nDCL OUT[0], POSITION\nDCL OUT[1], COLOR\nDCL OUT[2], GENERIC[0]\n"
      "DCL OUT[3], GENERIC[1]\nDCL TEMP[0]\nIMM[0] FLT32 { 2.0, 0.5, 0.0, 0.0 }\n"
      "MOV OUT[0], IN[0]\nMUL OUT[1], IN[1], IMM[0].xxxy\nMAD OUT[2], IN[2], IN[3].xxyy, IN[3]\n"
      "U2F TEMP[0], SV[0].xxxx\nMOV OUT[3], TEMP[0]\n");
  rig.rasterizer.clamp_vertex_color = true;
  rig.rasterizer.point_size = 3.5f;
  // Both fields changed after the fixture's bind, so the state is bound again.
  draw_bind_rasterizer_state(draw, &rig.rasterizer, rasterizer_handle::of(&rig.rasterizer));

  std::vector<uint16_t> index_data;
  // 599 is prime, so the first 599 indices are all different and then the sequence repeats from 0.
  // The largest is 598, within the 600 vertices. Neighbouring indices lie 7 apart, so vertices are
  // not fetched in order.
  for (int i = 0; i < 900; ++i) index_data.push_back((i * 7) % 599);
  draw_set_index_buffer(draw, index_data.data(), sizeof(uint16_t), index_data.size() * sizeof(uint16_t));

  // The 4096 bytes behind the limit in the first test hold 48 vertices of 84 bytes. Counts 30 and
  // 40 fit in that and the other six do not, so strips, loops and fans also have to survive being
  // split.
  struct draw_case {
    vorl_prim prim;
    unsigned count;
    bool indexed;
  } cases[] = {{VORL_PRIM_TRIANGLES, 30, false},  {VORL_PRIM_TRIANGLE_STRIP, 500, false},
               {VORL_PRIM_LINE_LOOP, 300, false}, {VORL_PRIM_TRIANGLE_FAN, 250, false},
               {VORL_PRIM_POINTS, 600, false},    {VORL_PRIM_TRIANGLES, 900, true},
               {VORL_PRIM_LINE_STRIP, 400, true}, {VORL_PRIM_QUADS, 40, false}};
  for (const auto [prim, count, indexed] : cases) {
    const pipe_draw_info info = {.mode = prim, .index_size = uint8_t(indexed ? 2 : 0), .instance_count = 1};
    // Indexed by `shortest`: entry 1 holds the shortest road's primitives and entry 0 the general
    // road's.
    std::vector<std::vector<vertex_bytes>> drawn[2];
    for (const bool shortest : {true, false}) {
      // Exactly one flag is set each time. The check on `prepared` then makes sure that two
      // different roads are compared.
      draw.test_fse = shortest, draw.no_fse = !shortest;
      backend.prims.clear();
      const pipe_draw_start_count_bias range = {0, count, 0};
      draw_run_vbo(draw, info, 0, nullptr, {&range, 1}, 0);
      draw_flush(draw);
      EXPECT_EQ(draw.prepared == draw.fetch_shade_emit.get(), shortest) << prim_name(prim);
      drawn[shortest] = std::move(backend.prims);
    }
    // Two empty results would be equal too, so this rules out a match in which nothing was drawn.
    EXPECT_FALSE(drawn[1].empty()) << prim_name(prim);
    EXPECT_EQ(drawn[1], drawn[0]) << prim_name(prim) << " " << count << (indexed ? " indexed" : "");
  }
}

}  // namespace
}  // namespace brelind
