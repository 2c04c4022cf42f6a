// A draw context on a driver that only records: the primitives that reach it, and the state that was bound for each.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "compiler/tgsi/tokens.h"
#include "pipe/draw/render_backend.h"
#include "pipe/draw/shaders.h"
#include "pipe/draw/stage.h"
#include "pipe/draw/state.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

struct test_vertex {
  draw_vec4 position;
  draw_vec4 value;  // GENERIC[0], unless the rig is told otherwise
};

struct recorded_prim {
  std::vector<test_vertex> vertices;
  rasterizer_handle rasterizer;
  fs_handle fs;  // made of its tokens
};

// Each primitive by the first component of its vertices' values.
using prim_labels = std::vector<std::vector<int>>;

class draw_rig final : public pipe_context, draw_render_backend {
 public:
  // Clip coordinates from -1 to 1 become window coordinates from 0 to `size`.
  static constexpr float size = 100;
  // The driver's largest points, of each kind; the smallest are 1.
  static constexpr float largest_point = 64, largest_smooth_point = 32;

  explicit draw_rig(bool compiled = false);
  ~draw_rig();

  draw_module_state& module() { return *draw_; }
  // `body` is TGSI text without its first line.
  void use_vertex_shader(const std::string& body, const pipe_stream_output_info& capture = {});
  void use_geometry_shader(const std::string& body, const pipe_stream_output_info& capture = {});
  // The rig takes over the shader.
  void use_geometry_shader(nir_shader* shader, const pipe_stream_output_info& capture = {});
  fs_handle use_fragment_shader(const std::string& body);
  // Generated code only. The rig takes over the shaders.
  void use_tessellation_shaders(nir_shader* control, nir_shader* evaluation,
                                const pipe_stream_output_info& capture = {});
  // As TGSI text without its first lines.
  void use_tessellation_shaders(const std::string& control, const std::string& evaluation,
                                const pipe_stream_output_info& capture = {});
  void set_vertices(std::vector<test_vertex> vertices);
  // Inside the view volume, labelled 0, 1, 2...
  void set_numbered_vertices(unsigned count);
  static test_vertex at_pixel(float x, float y, float label = 0);

  // These bind `rasterizer`, and leave only this draw in `prims`.
  void run(pipe_draw_info info, std::vector<pipe_draw_start_count_bias> ranges, unsigned patch_size = 0,
           const pipe_draw_indirect_info* indirect = nullptr);
  void run(vorl_prim prim, unsigned count) { run({.mode = prim, .instance_count = 1}, {{0, count, 0}}); }
  void run_indexed(pipe_draw_info info, const std::vector<uint32_t>& indices, int bias = 0);
  prim_labels labels() const;

  pipe_rasterizer_state rasterizer = {
      .half_pixel_center = true, .depth_clip_near = true, .line_width = 1, .point_size = 1};
  bool through_stages = false;
  tgsi_semantic recorded_semantic = TGSI_SEMANTIC_GENERIC;
  unsigned recorded_index = 0;

  std::vector<recorded_prim> prims;
  unsigned written[PIPE_MAX_VERTEX_STREAMS] = {}, generated[PIPE_MAX_VERTEX_STREAMS] = {};
  pipe_query_data_pipeline_statistics statistics = {};
  rasterizer_handle bound_rasterizer;
  fs_handle bound_fs;
  int live_fragment_shaders = 0;

 private:
  std::optional<bool> need_pipeline(const pipe_rasterizer_state&, vorl_prim) override;
  void set_primitive(vorl_prim prim) override { prim_ = prim; }
  const draw_vertex_layout& get_vertex_layout() override;
  bool allocate_vertices(unsigned vertex_size, unsigned count) override;
  void* map_vertices() override { return store_.data(); }
  void draw_elements(std::span<const uint16_t> indices) override;
  void draw_arrays(unsigned start, unsigned count) override;
  void set_stream_output_info(unsigned stream, unsigned written, unsigned generated) override;
  void pipeline_statistics(const pipe_query_data_pipeline_statistics& counts) override { statistics = counts; }

  pipe_screen screen_;
  draw_context_ptr draw_;
  draw_vs_object* vs_ = nullptr;
  draw_geometry_shader* gs_ = nullptr;
  draw_tcs_object* tcs_ = nullptr;
  draw_tes_object* tes_ = nullptr;
  draw_fs_object* fs_ = nullptr;
  std::deque<tgsi_tokens> fragment_shaders_;
  std::vector<test_vertex> vertices_, store_;
  draw_vertex_layout layout_;
  vorl_prim prim_ = VORL_PRIM_POINTS;
};

// The primitives of OpenGL 4.5, section 10.1, over `count` vertices; only lists, strips and fans of basic primitives.
prim_labels reference_primitives(vorl_prim prim, int count, bool first_provokes);

}  // namespace brelind
