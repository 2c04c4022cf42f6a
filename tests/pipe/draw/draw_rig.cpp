/*
 * Puts the draw module on a driver and back end that are both the rig itself, so a test can read
 * back what the module emits. The constructor fills in the screen and the state hooks, then
 * creates the draw context on them. During a draw the module asks for a vertex layout and memory,
 * writes vertices into `store_`, and sends indices that are split into separate entries of
 * `prims`. Shaders and vertices have to be in place before a run, which binds the rasterizer,
 * draws and flushes. `reference_primitives` does the splitting without help from the draw module,
 * so it also serves as the expected result.
 */
#include "draw_rig.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "compiler/tgsi/text.h"
#include "pipe/brelvm/shader/prepare.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

// The cast holds because the constructor installs these hooks on the rig itself, and they capture
// nothing, so the `pipe` argument is their only way back to it.
draw_rig& rig_of(pipe_context* pipe) { return *static_cast<draw_rig*>(pipe); }

// Text that yields no tokens throws with the text as its message, so a mistyped shader ends the
// test instead of reaching the draw module.
tgsi_tokens assemble(const std::string& text) {
  tgsi_tokens tokens = tgsi_assembled(text);
  if (tokens.empty()) throw std::invalid_argument(text);
  return tokens;
}

}  // namespace

draw_rig::draw_rig(bool compiled) {
  screen_.caps.quads_follow_provoking_vertex = screen_.caps.texcoord_semantic = true;
  screen_.caps.min_point_size = screen_.caps.min_point_size_smooth = 1;
  screen_.caps.max_point_size = largest_point, screen_.caps.max_point_size_smooth = largest_smooth_point;
  screen_.get_shader_param = [](pipe_screen*, gl_shader_stage stage, pipe_shader_cap cap) {
    return draw_get_shader_param(stage, cap);
  };
  screen_.get_compiler_options = [](pipe_screen*, pipe_shader_ir, gl_shader_stage) { return &brelvm_nir_options(); };
  screen = &screen_;
  // The handle owns a heap copy of the state, which `delete_rasterizer_state` frees by wrapping it
  // in a `unique_ptr` that goes out of scope.
  create_rasterizer_state = [](pipe_context*, const pipe_rasterizer_state& state) {
    return rasterizer_handle::of(new auto(state));
  };
  bind_rasterizer_state = [](pipe_context* pipe, rasterizer_handle state) { rig_of(pipe).bound_rasterizer = state; };
  delete_rasterizer_state = [](pipe_context*, rasterizer_handle state) {
    const std::unique_ptr<pipe_rasterizer_state> destroyed(driver_cast<pipe_rasterizer_state>(state));
  };
  create_fs_state = [](pipe_context* pipe, pipe_shader_state state) {
    ++rig_of(pipe).live_fragment_shaders;
    // Dumping to text and assembling again gives the rig its own copy of the tokens. A deque does
    // not move its elements when it grows at the end, so earlier handles stay valid.
    return fs_handle::of(&rig_of(pipe).fragment_shaders_.emplace_back(assemble(tgsi_dump_to_string(state.tokens))));
  };
  bind_fs_state = [](pipe_context* pipe, fs_handle state) { rig_of(pipe).bound_fs = state; };
  // Only the count goes down. The tokens stay in `fragment_shaders_`, so handles kept in `prims`
  // can still be read after the shader is deleted.
  delete_fs_state = [](pipe_context* pipe, fs_handle) { --rig_of(pipe).live_fragment_shaders; };

  draw_ = draw_context_create(*this, compiled);
  draw_set_render_backend(*draw_, this);
  draw_set_final_stage(*draw_, draw_vbuf_stage_create(*draw_, *this));
  draw_install_aaline_stage(*draw_);
  draw_install_aapoint_stage(*draw_);
  // Scale and offset are both 50 for x and y, so clip -1 lands at 0 and clip 1 at 100. Depth goes
  // from -1..1 to 0..1.
  const pipe_viewport_state viewport = {{size / 2, size / 2, 0.5f}, {size / 2, size / 2, 0.5f}};
  draw_set_viewport_states(*draw_, 0, {&viewport, 1});
  // Both elements read buffer 0, so IN[0] is the position and IN[1] the value of a `test_vertex`.
  const pipe_vertex_element elements[] = {
      {offsetof(test_vertex, position), 0, false, PIPE_FORMAT_R32G32B32A32_FLOAT, sizeof(test_vertex)},
      {offsetof(test_vertex, value), 0, false, PIPE_FORMAT_R32G32B32A32_FLOAT, sizeof(test_vertex)}};
  draw_set_vertex_elements(*draw_, elements);
  // The default shader passes both inputs through. Its GENERIC[0] output is what
  // `recorded_semantic` and `recorded_index` select at first, so labels work without further
  // setup.
  use_vertex_shader(
      "DCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nMOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\n");
}

// The body runs before the members are destroyed, so `draw_` is still alive to take its shaders
// back.
draw_rig::~draw_rig() {
  draw_delete_vertex_shader(*draw_, vs_);
  draw_delete_geometry_shader(*draw_, gs_);
  draw_delete_tess_control_shader(*draw_, tcs_);
  draw_delete_tess_evaluation_shader(*draw_, tes_);
  draw_fs_delete(*draw_, fs_);
}

void draw_rig::use_vertex_shader(const std::string& body, const pipe_stream_output_info& capture) {
  draw_delete_vertex_shader(*draw_, vs_);
  // The assembled tokens are a temporary that lives to the end of this statement, long enough for
  // the create call that reads them.
  vs_ = draw_create_vertex_shader(*draw_,
                                  {PIPE_SHADER_IR_TGSI, assemble("VERT\n" + body + "END\n").data(), nullptr, capture});
  draw_bind_vertex_shader(*draw_, vs_);
}

void draw_rig::use_geometry_shader(const std::string& body, const pipe_stream_output_info& capture) {
  draw_delete_geometry_shader(*draw_, gs_);
  gs_ = draw_create_geometry_shader(
      *draw_, {PIPE_SHADER_IR_TGSI, assemble("GEOM\n" + body + "END\n").data(), nullptr, capture});
  draw_bind_geometry_shader(*draw_, gs_);
}

void draw_rig::use_geometry_shader(nir_shader* shader, const pipe_stream_output_info& capture) {
  draw_delete_geometry_shader(*draw_, gs_);
  gs_ = draw_create_geometry_shader(*draw_, {PIPE_SHADER_IR_NIR, nullptr, tree_ptr<nir_shader>(shader), capture});
  draw_bind_geometry_shader(*draw_, gs_);
}

void draw_rig::use_tessellation_shaders(nir_shader* control, nir_shader* evaluation,
                                        const pipe_stream_output_info& capture) {
  tcs_ = draw_create_tess_control_shader(*draw_, {PIPE_SHADER_IR_NIR, nullptr, tree_ptr<nir_shader>(control)});
  // Capture goes with the evaluation shader, because its outputs are the ones that leave
  // tessellation.
  tes_ = draw_create_tess_evaluation_shader(*draw_,
                                            {PIPE_SHADER_IR_NIR, nullptr, tree_ptr<nir_shader>(evaluation), capture});
  draw_bind_tess_control_shader(*draw_, tcs_);
  draw_bind_tess_evaluation_shader(*draw_, tes_);
}

void draw_rig::use_tessellation_shaders(const std::string& control, const std::string& evaluation,
                                        const pipe_stream_output_info& capture) {
  tcs_ = draw_create_tess_control_shader(*draw_,
                                         {PIPE_SHADER_IR_TGSI, assemble("TESS_CTRL\n" + control + "END\n").data()});
  tes_ = draw_create_tess_evaluation_shader(
      *draw_, {PIPE_SHADER_IR_TGSI, assemble("TESS_EVAL\n" + evaluation + "END\n").data(), nullptr, capture});
  draw_bind_tess_control_shader(*draw_, tcs_);
  draw_bind_tess_evaluation_shader(*draw_, tes_);
}

// Makes two objects from the same tokens, one for the draw module and one for the driver through
// the hooks. The returned handle is the driver's, to compare with `recorded_prim::fs`. Assembling
// comes first, so bad text throws while the previous shader is still in place.
fs_handle draw_rig::use_fragment_shader(const std::string& body) {
  const tgsi_tokens tokens = assemble("FRAG\n" + body + "END\n");
  draw_fs_delete(*draw_, fs_);
  draw_fs_bind(*draw_, fs_ = draw_fs_create(*draw_, {PIPE_SHADER_IR_TGSI, tokens.data()}));
  bind_fs_state(this, create_fs_state(this, {PIPE_SHADER_IR_TGSI, tokens.data()}));
  return bound_fs;
}

// The buffer and its mapping point into `vertices_`, so both are set again whenever the vector is
// replaced.
void draw_rig::set_vertices(std::vector<test_vertex> vertices) {
  vertices_ = std::move(vertices);
  const pipe_vertex_buffer buffer = {.is_user_buffer = true, .buffer = {.user = vertices_.data()}};
  draw_set_vertex_buffers(*draw_, {&buffer, 1});
  draw_set_vertex_buffer_mapping(*draw_, 0, vertices_.data(), vertices_.size() * sizeof(test_vertex));
}

// Undoes the viewport: pixel 25 becomes 2 * 25 / 100 - 1 = -0.5, which the viewport takes back to
// 50 * -0.5 + 50 = 25.
test_vertex draw_rig::at_pixel(float x, float y, float label) {
  return {{2 * x / size - 1, 2 * y / size - 1, 0, 1}, {label}};
}

void draw_rig::set_numbered_vertices(unsigned count) {
  std::vector<test_vertex> vertices;
  // The remainders keep x below 97 and y below 89, within the 100 pixels. Vertex 10 lies at (10,
  // 100 % 89) = (10, 11).
  for (unsigned i = 0; i < count; ++i) vertices.push_back(at_pixel(i % 97, i * i % 89, i));
  set_vertices(std::move(vertices));
}

void draw_rig::run(pipe_draw_info info, std::vector<pipe_draw_start_count_bias> ranges, unsigned patch_size,
                   const pipe_draw_indirect_info* indirect) {
  prims.clear();
  // The handle is the address of the rig's own `rasterizer`, so a test can edit that member
  // between runs and have it bound afresh here.
  draw_bind_rasterizer_state(*draw_, &rasterizer, bound_rasterizer = rasterizer_handle::of(&rasterizer));
  draw_prepare_shader_outputs(*draw_);
  draw_run_vbo(*draw_, info, 0, indirect, ranges, patch_size);
  // Primitives may still be queued in the draw module, and `prims` is complete only after the
  // flush.
  draw_flush(*draw_);
}

void draw_rig::run_indexed(pipe_draw_info info, const std::vector<uint32_t>& indices, int bias) {
  std::vector<uint8_t> bytes;
  // Writes each index low byte first, as a little-endian machine reads it: 0x0102 with a size of 2
  // becomes 02 01. Bytes above `index_size` are dropped.
  for (uint32_t index : indices)
    for (unsigned i = 0; i < info.index_size; ++i) bytes.push_back(index >> 8 * i);
  draw_set_index_buffer(*draw_, bytes.data(), info.index_size, bytes.size());
  info.instance_count = 1;
  run(info, {{0, uint32_t(indices.size()), bias}});
}

prim_labels draw_rig::labels() const {
  prim_labels result;
  for (const recorded_prim& prim : prims) {
    result.emplace_back();
    for (const test_vertex& vertex : prim.vertices) result.back().push_back(vertex.value[0]);
  }
  return result;
}

std::optional<bool> draw_rig::need_pipeline(const pipe_rasterizer_state&, vorl_prim) {
  return through_stages ? std::optional(true) : std::nullopt;
}

// The layout is rebuilt on each call because shaders or the recorded output may have changed. Its
// two attributes of four floats match the members of `test_vertex` in order.
const draw_vertex_layout& draw_rig::get_vertex_layout() {
  draw_prepare_shader_outputs(*draw_);
  layout_ = {};
  layout_.add(DRAW_EMIT_4F, draw_current_shader_position_output(*draw_));
  layout_.add(DRAW_EMIT_4F, draw_find_shader_output(*draw_, recorded_semantic, recorded_index));
  return layout_;
}

// `store_` is an array of `test_vertex`, so any other vertex size is refused.
bool draw_rig::allocate_vertices(unsigned vertex_size, unsigned count) {
  store_.assign(count, {});
  return vertex_size == sizeof(test_vertex);
}

void draw_rig::draw_elements(std::span<const uint16_t> indices) {
  // The reference gives places in the index list, and `indices` turns those into places in
  // `store_`. For a triangle with indices 4, 5, 6 the places 0, 1, 2 lead to vertices 4, 5, 6.
  for (const std::vector<int>& positions : reference_primitives(prim_, indices.size(), rasterizer.flatshade_first)) {
    prims.push_back({{}, bound_rasterizer, bound_fs});
    for (int position : positions) prims.back().vertices.push_back(store_.at(indices[position]));
  }
}

void draw_rig::draw_arrays(unsigned start, unsigned count) {
  std::vector<uint16_t> indices(count);
  std::iota(indices.begin(), indices.end(), start);
  draw_elements(indices);
}

// Adds up over draws, and `run` does not reset the totals.
void draw_rig::set_stream_output_info(unsigned stream, unsigned more_written, unsigned more_generated) {
  written[stream] += more_written;
  generated[stream] += more_generated;
}

prim_labels reference_primitives(vorl_prim prim, int count, bool first_provokes) {
  prim_labels result;
  // The corners come in winding order, and are turned until the provoking one is in its place.
  const auto triangle = [&](std::vector<int> corners, int first, int last) {
    // Turning keeps the winding. The fan triangle {0, 1, 2} becomes {1, 2, 0} when 1 must come
    // first. The wanted corner has to be among the three, or the loop would not end.
    while (first_provokes ? corners.front() != first : corners.back() != last)
      std::ranges::rotate(corners, corners.begin() + 1);
    result.push_back(corners);
  };
  // Leftover vertices are dropped: 7 vertices as triangles give i = 0 and 3, and vertex 6 is
  // unused.
  const auto each = [&](int needed, int step, auto add) {
    for (int i = 0; i + needed <= count; i += step) add(i);
  };
  // Every second triangle swaps its first two corners to keep the winding. With spacing 1, i = 1
  // gives {2, 1, 3}; with adjacency, spacing 2 and i = 2 give {4, 2, 6}.
  const auto strip = [&](int spacing, int i) {
    const int a = i, b = i + spacing, c = i + 2 * spacing;
    triangle(i / spacing % 2 ? std::vector{b, a, c} : std::vector{a, b, c}, a, c);
  };
  switch (prim) {
    case VORL_PRIM_POINTS: each(1, 1, [&](int i) { result.push_back({i}); }); break;
    case VORL_PRIM_LINES: each(2, 2, [&](int i) { result.push_back({i, i + 1}); }); break;
    case VORL_PRIM_LINE_LOOP:
    case VORL_PRIM_LINE_STRIP: each(2, 1, [&](int i) { result.push_back({i, i + 1}); }); break;
    case VORL_PRIM_LINES_ADJACENCY: each(4, 4, [&](int i) { result.push_back({i + 1, i + 2}); }); break;
    case VORL_PRIM_LINE_STRIP_ADJACENCY: each(4, 1, [&](int i) { result.push_back({i + 1, i + 2}); }); break;
    case VORL_PRIM_TRIANGLES: each(3, 3, [&](int i) { result.push_back({i, i + 1, i + 2}); }); break;
    case VORL_PRIM_TRIANGLES_ADJACENCY: each(6, 6, [&](int i) { result.push_back({i, i + 2, i + 4}); }); break;
    case VORL_PRIM_TRIANGLE_STRIP: each(3, 1, [&](int i) { strip(1, i); }); break;
    case VORL_PRIM_TRIANGLE_STRIP_ADJACENCY: each(6, 2, [&](int i) { strip(2, i); }); break;
    case VORL_PRIM_TRIANGLE_FAN: each(3, 1, [&](int i) { triangle({0, i + 1, i + 2}, i + 1, i + 2); }); break;
    // Vertex 0 provokes under both conventions, so the last-vertex order is {1, 2, 0}.
    case VORL_PRIM_POLYGON: each(3, 1, [&](int i) { triangle({0, i + 1, i + 2}, 0, 0); }); break;
    // The diagonal depends on the convention, so that both halves hold the provoking corner: {0,
    // 1, 2} and {0, 2, 3} for the first, {0, 1, 3} and {1, 2, 3} for the last.
    case VORL_PRIM_QUADS:
      each(4, 4, [&](int i) {
        triangle({i, i + 1, first_provokes ? i + 2 : i + 3}, i, i + 3);
        triangle({first_provokes ? i : i + 1, i + 2, i + 3}, i, i + 3);
      });
      break;
    case VORL_PRIM_QUAD_STRIP:
      // Both halves share the diagonal from i to i + 3, which are the provoking corners of the two
      // conventions.
      each(4, 2, [&](int i) { triangle({i, i + 3, i + 2}, i, i + 3), triangle({i, i + 1, i + 3}, i, i + 3); });
      break;
    default: ADD_FAILURE() << prim_name(prim);
  }
  // Closes the loop after the strip's segments. Two vertices give {0, 1} and {1, 0}, and a single
  // one gives nothing.
  if (prim == VORL_PRIM_LINE_LOOP && count > 1) result.push_back({count - 1, 0});
  return result;
}

}  // namespace brelind
