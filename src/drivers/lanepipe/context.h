// lanepipe's context. A draw runs the draw module and setup on the calling thread, and leaves its primitives binned in
// a scene; the screen's workers draw the scene once it is flushed.
#pragma once

#include <atomic>
#include <optional>
#include <unordered_set>

#include "drivers/lanepipe/codegen/compute_variant.h"
#include "drivers/lanepipe/handles/sample_matrix.h"
#include "drivers/lanepipe/query.h"
#include "drivers/lanepipe/raster/scene_queue.h"
#include "drivers/lanepipe/screen.h"
#include "drivers/lanepipe/setup/vertex_sink.h"
#include "drivers/lanepipe/state/fragment_store.h"
#include "pipe/auxiliary/blit/blitter.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/draw/shaders.h"

namespace brelind {

// Two-sided colour and polygon offset are left to one of the two.
struct lp_raster_state_pair {
  pipe_rasterizer_state for_setup, for_draw;
};

// A shader of an optional stage of the draw module.
template <typename DrawShader>
struct lp_optional_shader {
  DrawShader* code;  // null: it only says what to capture of the vertex shader's outputs
  pipe_stream_output_info stream_output;
};

using lp_vertex_elements = std::vector<pipe_vertex_element>;

struct lanepipe_context_state : pipe_context {
  lanepipe_context_state(lanepipe_screen_state& screen, void* priv);
  ~lanepipe_context_state();

  // Comes before a change that primitives queued in the draw module must not see.
  void begin_state_change(lp_dirty what) {
    draw_flush(*draw_module);
    dirty |= what;
  }
  // Comes before the stages' tables are taken in.
  void notice_moved_storage();

  lp_worker_pool& workers;
  // Outlives the scenes, which may call its functions until they finish.
  lp_sample_fn_matrix sample_matrix;

  // What is bound.
  draw_vs_object* vs = nullptr;
  lp_optional_shader<draw_tcs_object>* tcs = nullptr;
  lp_optional_shader<draw_tes_object>* tes = nullptr;
  lp_optional_shader<draw_geometry_shader>* gs = nullptr;
  lp_fs_shader_state* fs = nullptr;
  lp_cs_shader_state* cs = nullptr;
  lp_cs_shader_state *ts = nullptr, *ms = nullptr;
  std::array<lp_stage, VORL_SHADER_MESH_STAGES> stages;
  std::vector<ref<pipe_resource>> global_buffers;
  // The draw module's shaders that read through handles. They run on the calling thread, at the draw.
  std::unordered_set<const void*> vertex_shaders_with_handles;
  pipe_blend_state* blend = nullptr;
  pipe_depth_stencil_alpha_state* depth_stencil = nullptr;
  lp_raster_state_pair* rasterizer = nullptr;
  lp_vertex_elements* vertex_elements = nullptr;
  pipe_blend_color blend_color = {};
  pipe_stencil_ref stencil_ref = {};
  uint32_t sample_mask = ~0u;
  unsigned min_samples = 1, patch_vertices = 0;
  std::array<pipe_scissor_state, PIPE_MAX_VIEWPORTS> scissors = {};
  std::array<pipe_viewport_state, PIPE_MAX_VIEWPORTS> viewports;
  held_framebuffer framebuffer;
  held_vertex_buffers vertex_buffers;
  held_stream_outputs stream_outputs;
  lp_query_state queries;

  // What follows from it.
  lp_dirty dirty = lp_dirty::all;
  lp_derived_state derived;
  lp_fs_variants fs_variants;
  lp_setup_variants setup_variants;
  lp_cs_variants cs_variants;
  uint32_t storage_epoch = 0;
  // By stage of the draw module: how many buffers it was last given.
  struct mapped_counts {
    size_t constants = 0, ssbos = 0;
  } draw_mappings[VORL_SHADER_FRAGMENT];

  unsigned mapped_sample = 0;  // the one that a mapping of a multisampled texture reaches

  // Set on any thread once work has been left out for want of memory, and cleared by take_out_of_memory: a draw or a
  // launch whose code could not be built, or a scene that ran a variant whose builders could not make its code.
  std::atomic<bool> ran_out_of_memory = false;
  // Constants bound straight into the open scene are kept by their stage once it is handed on.
  lp_scene_queue scenes{workers, *framebuffer, ran_out_of_memory,
                        [this] { stages[VORL_SHADER_FRAGMENT].keep_constants_past_scene(); }};
  lp_fragment_store fragment_store{*this};
  lp_vertex_sink sink{*this};

  // These call the context's operations when they are destroyed, so they go first.
  std::optional<upload_mgr> uploader;
  draw_context_ptr draw_module;
  std::optional<blitter_context> blitter;
};

inline lanepipe_context_state& lanepipe_context_of(pipe_context* pipe) {
  return *static_cast<lanepipe_context_state*>(pipe);
}

pipe_context* lanepipe_context_create(pipe_screen* screen, void* priv, uint32_t flags);

void lanepipe_install_state_operations(pipe_context& pipe);
// Of resources, to the stages and to the ends of the pipeline.
void lanepipe_install_binding_operations(pipe_context& pipe);
void lanepipe_install_shader_operations(pipe_context& pipe);
void lanepipe_install_compute_operations(pipe_context& pipe);
void lanepipe_install_mesh_operations(pipe_context& pipe);
// The workgroups of a launch, or of draw `draw` of an indirect mesh draw; zeros where the buffer does not hold them.
std::array<uint32_t, 3> lanepipe_read_grid_size(lanepipe_context_state& context, const pipe_grid_info& info,
                                                unsigned draw);
void lanepipe_install_transfer_operations(pipe_context& pipe);
void lanepipe_install_blit_operations(pipe_context& pipe);

void lanepipe_draw_vbo(pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
                       const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws);

}  // namespace brelind
