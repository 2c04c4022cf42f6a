// The draw context as the module's own files see it. Drivers go through context.h, state.h and shaders.h.
#pragma once

#include <optional>
#include <vector>

#include "pipe/auxiliary/state_records.h"
#include "pipe/draw/render_backend.h"
#include "pipe/draw/shaders/shader.h"
#include "pipe/draw/stages/pipeline.h"
#include "pipe/draw/state.h"

namespace brelind {

class draw_middle_end;
class draw_split_front_end;
struct draw_jit_state;
struct tgsi_interpreter_state;

inline constexpr unsigned DRAW_SHADER_STAGES = VORL_SHADER_GEOMETRY + 1;
inline constexpr unsigned DRAW_MAX_EXTRA_OUTPUTS = 32;

struct draw_vertex_input {
  std::span<const pipe_vertex_element> elements() const { return {element_storage, element_count}; }
  // From the element's first byte to the end of its buffer; empty if that is not bound, not mapped or too short.
  std::span<const std::byte> bytes_of(const pipe_vertex_element& element) const;

  pipe_vertex_element element_storage[PIPE_MAX_ATTRIBS] = {};
  unsigned element_count = 0;
  held_vertex_buffers buffers;
  std::span<const std::byte> mappings[PIPE_MAX_ATTRIBS];

  const void* indices = nullptr;
  unsigned index_size = 0;
  uint32_t index_count = 0;  // a position at or beyond it reads as 0
};

// Where the draw in progress has got to.
struct draw_progress {
  unsigned index_size = 0;  // 0: not indexed
  int32_t index_bias = 0;
  uint32_t min_index = 0, max_index = ~0u;  // as the caller claims
  uint32_t first_vertex = 0;                // the bias of an indexed range, or the start of another
  uint32_t instance_id = 0, start_instance = 0;
  uint32_t drawid = 0, viewid = 0;
  uint32_t primitive_id = 0;  // of the next patch or primitive; advanced by the first stage that takes them apart
  unsigned vertices_per_patch = 0;
};

// What is clipped and transformed here, as follows from the driver, the rasterizer state and the shaders.
struct draw_clip_flags {
  bool xy = true, z = true;
  uint8_t user_planes = 0;
  bool guard_band_xy = false, guard_band_points_lines_xy = false;
  bool bypass_viewport = false;

  bool any() const { return xy || z || user_planes; }
};

struct draw_interpreter {
  std::unique_ptr<tgsi_interpreter_state> machine;  // made on first use
  tgsi_sampler_interface* sampler = nullptr;
  tgsi_image_interface* image = nullptr;
  tgsi_buffer_interface* buffer = nullptr;
};

struct draw_module_state {
  draw_module_state(pipe_context& pipe, bool use_llvm);
  ~draw_module_state();

  // For a change of constants, planes or viewports, and for a driver that needs what is queued.
  void flush() {
    if (pipeline.batch_is_open() && !suspend_flushing) pipeline.end_batch();
  }
  // For a change after which the stages, the middle end and the variants must be chosen again.
  void flush_for_state_change();
  // After a change of the shaders, the rasterizer state, the driver's clipping or the identity of the viewport.
  void update_derived_state();

  // The vertices of a shader have room for the extra outputs.
  unsigned vertex_size_of(const draw_shader& shader) const {
    return draw_vertex_size(shader.info.output_count + extra_outputs.size());
  }
  // The slot of that output, which is added if the last shader lacks it. -1 if there is no room.
  int alloc_extra_output(tgsi_semantic semantic, unsigned index = 0);
  // The type of the primitives that reach the clipper.
  vorl_prim output_prim(vorl_prim input) const;

  pipe_context& pipe;
  std::unique_ptr<draw_jit_state> jit;  // null: shaders are interpreted
  draw_render_backend* render = nullptr;
  bool suspend_flushing = false;  // while the stages run, since they and the back end call the driver

  draw_vertex_input input;
  draw_progress progress;
  uint8_t view_mask = 0;

  draw_vs_object* vs = nullptr;
  draw_tcs_object* tcs = nullptr;
  draw_tes_object* tes = nullptr;
  draw_geometry_shader* gs = nullptr;
  draw_mesh_object* mesh_shader = nullptr;
  const draw_fs_object* fs = nullptr;
  const draw_shader* last_shader = nullptr;  // before rasterisation
  std::vector<tgsi_semantic_slot> extra_outputs;

  std::array<std::span<const std::byte>, PIPE_MAX_CONSTANT_BUFFERS> constants[DRAW_SHADER_STAGES];
  draw_interpreter interpreters[DRAW_SHADER_STAGES];
  float default_outer_level[4] = {}, default_inner_level[2] = {};
  draw_so_target* so_targets[PIPE_MAX_SO_BUFFERS] = {};

  const pipe_rasterizer_state* rasterizer = nullptr;
  rasterizer_handle rast_handle;
  draw_driver_clipping driver_clipping;
  draw_clip_flags clip;
  draw_vec4 planes[DRAW_PLANE_COUNT] = {{-1, 0, 0, 1}, {1, 0, 0, 1}, {0, -1, 0, 1},
                                        {0, 1, 0, 1},  {0, 0, 1, 1}, {0, 0, -1, 1}};
  pipe_viewport_state viewports[PIPE_MAX_VIEWPORTS];
  bool identity_viewport = false;
  bool floating_point_depth = false;
  double mrd = 0;  // the smallest step of an integer depth buffer
  const bool quads_always_flatshade_last;

  bool collect_statistics = false, collect_primgen = false;
  pipe_query_data_pipeline_statistics statistics = {};

  draw_pipeline pipeline;
  std::unique_ptr<draw_split_front_end> front_end;
  std::unique_ptr<draw_middle_end> middle_end, fetch_shade_emit;  // the second only without generated code
  // DRAW_FSE takes the shortest road also where clipping is on, without it; DRAW_NO_FSE never takes it.
  bool test_fse, no_fse;
  draw_middle_end* chosen = nullptr;  // for `prim`
  draw_middle_end* prepared =
      nullptr;  // that one, or the general one where it cannot run; null after a change of state
  vorl_prim prim = VORL_PRIM_POINTS;
};

}  // namespace brelind
