// The state from which graphics and compute pipelines are made and looked up. Every field up to and including
// `gfx_prim_mode` is copied into each cache entry and, with the hash, is the pipeline key.
#pragma once

#include <cstdint>

#include "drivers/zarn/shader/shader_key.h"
#include "drivers/zarn/vulkan/vk_declarations.h"
#include "util/memory/ref.h"
#include "util/threads/queue_fence.h"

namespace brelind {

struct zarn_blend_state_vk;
struct zarn_depth_stencil_alpha_vk;
struct zarn_gfx_library_key;
struct zarn_gfx_output_key;
struct zarn_gfx_input_key;
struct zarn_gfx_program;
struct zarn_compute_program;
struct zarn_render_pass;
struct zarn_vertex_elements_vk;
// The Vulkan halves of the state objects are counted, so that pipeline-cache entries may hold them.
void ref_acquire(const zarn_blend_state_vk* state);
void ref_release(const zarn_blend_state_vk* state);
void ref_acquire(const zarn_depth_stencil_alpha_vk* state);
void ref_release(const zarn_depth_stencil_alpha_vk* state);
void ref_acquire(const zarn_vertex_elements_vk* state);
void ref_release(const zarn_vertex_elements_vk* state);

inline constexpr unsigned zarn_max_vertex_buffers = 32;
inline constexpr unsigned zarn_max_color_attachments = 8;
inline constexpr unsigned zarn_topology_tables = 11;  // one per VkPrimitiveTopology; classes use 0-3

// GL primitive kinds of the rasterised primitive.
enum zarn_raster_prim : uint8_t {
  ZARN_PRIM_POINTS = 0,
  ZARN_PRIM_LINES = 1,
  ZARN_PRIM_TRIANGLES = 4,
  ZARN_PRIM_UNKNOWN = 15,
};

// Topology classes, the table index with extended dynamic state.
enum zarn_topology_class : uint8_t {
  ZARN_TOPOLOGY_CLASS_POINTS = 0,
  ZARN_TOPOLOGY_CLASS_LINES = 1,  // quads too, drawn as line lists with adjacency
  ZARN_TOPOLOGY_CLASS_TRIANGLES = 2,
  ZARN_TOPOLOGY_CLASS_PATCHES = 3,
};

struct zarn_pipeline_dynamic_state1 {
  uint8_t front_face;  // VkFrontFace
  uint8_t cull_mode;   // VkCullModeFlags
  uint16_t num_viewports;
  const zarn_depth_stencil_alpha_vk* depth_stencil_alpha_state;
};

struct zarn_pipeline_dynamic_state2 {
  bool primitive_restart;
  bool rasterizer_discard;
  uint16_t vertices_per_patch;
};

struct zarn_pipeline_dynamic_state3 {
  uint32_t polygon_mode : 2;  // VkPolygonMode
  uint32_t line_mode : 2;     // 0 default, 1 rectangular, 2 Bresenham, 3 rectangular smooth
  uint32_t depth_clip : 1;
  uint32_t depth_clamp : 1;
  uint32_t pv_last : 1;
  uint32_t line_stipple_enable : 1;
  uint32_t clip_halfz : 1;  // depth range 0..1
  uint32_t padding : 23;
};

struct zarn_gfx_pipeline_state {
  // bit 0 force per-sample interpolation; 1-6 rasterization samples - 1; 7-12 min samples - 1 (0: no sample
  // shading); 13 colour feedback loop; 14 depth/stencil feedback loop; 15 rasterization-order access; 16-31 the
  // render-pass state.
  uint32_t force_persample_interp : 1;
  uint32_t rast_samples : 6;
  uint32_t min_samples : 6;
  uint32_t feedback_loop : 1;
  uint32_t feedback_loop_zs : 1;
  uint32_t rast_attachment_order : 1;
  uint32_t rp_state : 16;
  VkSampleMask sample_mask;
  uint32_t blend_id;  // only without full extended dynamic state 3

  uint32_t hash;  // of the key fields, by the draw path while `dirty`
  bool dirty;

  zarn_pipeline_dynamic_state1 dyn_state1;
  zarn_pipeline_dynamic_state2 dyn_state2;
  zarn_pipeline_dynamic_state3 dyn_state3;

  union {
    VkShaderModule modules[ZARN_GFX_STAGES];  // the stages' current variants
    zarn_shader_key_optimal optimal_key;      // in optimal-keys mode
  };
  bool modules_changed;

  uint32_t vertex_hash;
  uint32_t final_hash;  // hash ^ vertex_hash ^ the program's last variant hash

  union {
    struct {
      uint8_t topology;  // a VkPrimitiveTopology, a zarn_topology_class, or 0 with unrestricted topology
      bool uses_dynamic_stride;
      uint16_t padding;
    };
    uint32_t input;
  };
  uint32_t vertex_buffers_enabled_mask;
  uint32_t vertex_strides[zarn_max_vertex_buffers];
  const zarn_vertex_elements_vk* element_state;

  const zarn_zs_swizzle_key* zs_swizzle_ref;  // identifies the fragment variant's data
  bool sample_locations_enabled;
  uint8_t shader_rast_prim;  // zarn_raster_prim
  uint8_t rast_prim;

  union {
    struct {
      zarn_shader_key key[ZARN_GFX_STAGES];
      zarn_shader_key last_vertex;
    } shader_keys;
    zarn_shader_key_optimal shader_keys_optimal;
  };

  const zarn_blend_state_vk* blend_state;
  zarn_render_pass* render_pass;  // null under dynamic rendering
  zarn_render_pass* next_render_pass;
  VkFormat rendering_formats[zarn_max_color_attachments];
  VkPipelineRenderingCreateInfo rendering_info;  // its colour formats point at rendering_formats

  VkPipeline pipeline;
  uint8_t gfx_prim_mode;  // of the draw

  // Not part of the key: the program whose table `pipeline` came from.
  const zarn_gfx_program* pipeline_program;
};

// What a pipeline table keeps for each pipeline. The state objects that its key points at are held here, so that the
// key never names freed memory and the entry's background job reads what the draw saw.
struct zarn_gfx_pipeline_cache_entry {
  zarn_gfx_pipeline_state state;  // its rendering formats and state pointers re-pointed at what this entry holds
  ref<const zarn_blend_state_vk> blend_state;
  ref<const zarn_depth_stencil_alpha_vk> dsa_state;
  ref<const zarn_vertex_elements_vk> element_state;
  // Replaced once by its background job, or for a shader-object program first made by it; read and written
  // atomically.
  VkPipeline pipeline = VK_NULL_HANDLE;
  zarn_gfx_program* prog = nullptr;
  VkShaderModule modules[ZARN_GFX_STAGES] = {};  // the stages' variants when it was made, for its background job
  queue_fence fence;                             // of its background job
  // The libraries it was linked from, and the pipeline it started with once an optimised one took its place.
  zarn_gfx_input_key* ikey = nullptr;
  zarn_gfx_library_key* gkey = nullptr;
  zarn_gfx_output_key* okey = nullptr;
  VkPipeline unoptimized_pipeline = VK_NULL_HANDLE;
  // A shader-object program's stages as SPIR-V without handles, which its background job makes the pipeline from
  // and then lets go.
  zarn_shader_object shobjs[ZARN_GFX_STAGES];
};

struct zarn_compute_pipeline_state {
  uint32_t hash;
  uint32_t final_hash;  // hash ^ module_hash
  bool dirty;
  uint32_t local_size[3];
  uint32_t variable_shared_mem;
  uint32_t module_hash;
  VkShaderModule module;
  bool module_changed;
  zarn_shader_key key;
  VkPipeline pipeline;
  zarn_compute_program* program;
};

}  // namespace brelind
