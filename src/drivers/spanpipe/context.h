// spanpipe's context. A draw goes through the draw module, setup and the quad pipeline, all on the calling thread;
// when it returns, its pixels are in the tile caches.
#pragma once

#include <atomic>
#include <optional>

#include "drivers/spanpipe/query.h"
#include "drivers/spanpipe/raster/quad_pipeline.h"
#include "drivers/spanpipe/raster/tile_cache.h"
#include "drivers/spanpipe/raster/vertex_sink.h"
#include "drivers/spanpipe/shader.h"
#include "drivers/spanpipe/texture/sampler.h"
#include "drivers/spanpipe/texture/storage.h"
#include "pipe/auxiliary/blit/blitter.h"
#include "pipe/auxiliary/upload_manager.h"

namespace brelind {

// What is bound to one shader stage.
struct spanpipe_stage {
  explicit spanpipe_stage(gl_shader_stage stage) : samplers(stage == VORL_SHADER_FRAGMENT) {}

  spanpipe_shader* shader = nullptr;
  spanpipe_sampler_interface samplers;
  spanpipe_image_interface images;
  spanpipe_buffer_interface buffers;

  std::array<std::span<const std::byte>, PIPE_MAX_CONSTANT_BUFFERS> constants;
  // What keeps each of those alive: a buffer, or a copy of user memory.
  std::array<ref<pipe_resource>, PIPE_MAX_CONSTANT_BUFFERS> constant_buffers;
  std::array<std::vector<std::byte>, PIPE_MAX_CONSTANT_BUFFERS> constant_copies;
};

using spanpipe_vertex_elements = std::vector<pipe_vertex_element>;

// A rasterizer state, and the copy of it that the draw module is given: where setup moves triangles by their polygon
// offset itself, that copy moves nothing.
struct spanpipe_rasterizer {
  pipe_rasterizer_state state, for_draw;
};

struct spanpipe_context : pipe_context {
  spanpipe_context();
  ~spanpipe_context();

  // Comes before a change that primitives queued in the draw module must not see.
  void begin_state_change() { draw_flush(*draw_module); }
  // Brings the memory of the bound surfaces up to date.
  void flush_rendering();
  bool has_cached_rendering_to(const pipe_resource& resource) const;

  std::array<spanpipe_stage, VORL_SHADER_COMPUTE + 1> stages;
  pipe_blend_state* blend = nullptr;
  pipe_depth_stencil_alpha_state* depth_stencil = nullptr;
  spanpipe_rasterizer* rasterizer_object = nullptr;
  pipe_rasterizer_state* rasterizer = nullptr;  // the state of `rasterizer_object`
  spanpipe_vertex_elements* vertex_elements = nullptr;
  pipe_blend_color blend_color{};
  pipe_stencil_ref stencil_ref{};
  pipe_scissor_state scissors[PIPE_MAX_VIEWPORTS] = {};
  pipe_viewport_state viewports[PIPE_MAX_VIEWPORTS];
  held_framebuffer framebuffer;
  held_vertex_buffers vertex_buffers;
  held_stream_outputs stream_outputs;
  spanpipe_query_state queries;
  // The draw module compiles vertex and geometry shaders, which read their resources from records handed over at
  // each draw.
  bool compiles_vertex_code = false;
  // Points, lines or triangles: what the current draw makes before the draw module widens any of them.
  vorl_prim drawn_class = VORL_PRIM_TRIANGLES;
  // Set once a draw has been left out for want of memory, and cleared by take_out_of_memory, which a threaded
  // context calls from the application's thread.
  std::atomic<bool> ran_out_of_memory = false;

  spanpipe_tile_cache color_tiles[PIPE_MAX_COLOR_BUFS], depth_tiles;
  quad_pipeline quads{*this};
  vertex_sink sink{*this};

  // These call the context's operations when they are destroyed, so they go first.
  std::optional<upload_mgr> uploader;
  draw_context_ptr draw_module;
  std::optional<blitter_context> blitter;
};

inline spanpipe_context& spanpipe_context_of(pipe_context* pipe) { return *static_cast<spanpipe_context*>(pipe); }

pipe_context* spanpipe_context_create(pipe_screen* screen, void* priv, uint32_t flags);

void spanpipe_install_state_operations(pipe_context& pipe);
// Clears, copies and blits.
void spanpipe_install_surface_operations(pipe_context& pipe);
void spanpipe_launch_grid(pipe_context* pipe, const pipe_grid_info& info);

}  // namespace brelind
