// Programs: the shaders bound together, with their pipeline layout, pipeline cache, variants and pipelines.
// Graphics programs are cached per context by the stages present; compute programs by their shader.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "drivers/zarn/pipeline_state.h"
#include "drivers/zarn/shader_key.h"
#include "util/threads/queue_fence.h"

namespace brelind {

struct nir_shader;
struct zarn_batch_usage;
struct zarn_context;
struct zarn_gfx_lib_cache;
struct zarn_program_descriptor_data;

inline constexpr unsigned zarn_program_caches = 8;  // by (stage mask >> 1) & 7
inline constexpr unsigned zarn_max_descriptor_sets = 6;

struct zarn_program {
  std::atomic<uint32_t> reference = 0;
  zarn_context* ctx = nullptr;
  uint8_t blake3[32] = {};                // names the program's pipeline cache on disk
  queue_fence cache_fence;                // compile, cache-load and cache-save jobs
  std::shared_mutex pipeline_cache_lock;  // written around each creation that passes pipeline_cache
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  uint64_t pipeline_cache_size = 0;  // of the data last stored on disk or loaded from it
  bool is_compute = false;
  bool can_precompile = false;  // compute: the base pipeline may be built before the first dispatch
  bool uses_shobj = false;      // graphics: shader objects instead of pipeline libraries
  bool bindless = false;
  uint8_t dsl_mask = 0;  // which descriptor sets have a layout
  zarn_program_descriptor_data* dd = nullptr;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout dsl[zarn_max_descriptor_sets] = {};
  uint8_t num_dsl = 0;
  bool removed = true;                     // in no program cache
  zarn_batch_usage* batch_uses = nullptr;  // of the last batch that used it; matched without a submit count
};

struct zarn_gfx_program : zarn_program {
  bool is_separable = false;
  uint32_t stages_present = 0;  // a generated tessellation-control shader included
  uint32_t stages_remapped = 0;
  uint32_t gfx_hash = 0;  // the context's at creation; the program-cache hash
  zarn_shader* shaders[ZARN_GFX_STAGES] = {};
  zarn_shader* last_vertex_stage = nullptr;
  zarn_shader_object objs[ZARN_GFX_STAGES];
  uint64_t objects[ZARN_GFX_STAGES] = {};  // VkShaderEXT or the current module
  uint32_t module_hash[ZARN_GFX_STAGES] = {};
  // [has cube-as-array mask][has inlined uniforms]; only [0][0] in optimal-keys mode.
  std::vector<zarn_shader_module*> shader_cache[ZARN_GFX_STAGES][2][2];
  uint32_t inline_variants[ZARN_GFX_STAGES] = {};
  uint32_t default_variant_hash = 0;
  uint8_t inline_stage_mask = 0;
  bool needs_inlining = false;
  bool has_edgeflags = false;
  bool optimal_keys = false;
  zarn_gfx_program* full_prog = nullptr;  // of a separable program, built in the background
  // [render-pass object in use][topology class or table]
  std::unordered_multimap<uint32_t, zarn_gfx_pipeline_cache_entry*> pipelines[2][zarn_topology_tables];
  uint32_t last_variant_hash = 0;
  zarn_gfx_lib_cache* libs = nullptr;
};

struct zarn_compute_pipeline_entry {
  zarn_compute_pipeline_state state;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

struct zarn_compute_program : zarn_program {
  bool use_local_size = false;  // the workgroup size comes with the dispatch
  bool has_variable_shared_mem = false;
  uint32_t scratch_size = 0;
  uint8_t num_inlinable_uniforms = 0;
  nir_shader* nir = nullptr;  // until the precompile job has taken it
  zarn_shader_module* curr = nullptr;
  zarn_shader_module* module = nullptr;              // the default
  std::vector<zarn_shader_module*> shader_cache[2];  // by has cube-as-array mask
  uint32_t inlined_variant_count = 0;
  zarn_shader* shader = nullptr;
  std::unordered_multimap<uint32_t, zarn_compute_pipeline_entry*> pipelines;  // by final hash
  std::mutex cache_lock;
  VkPipeline base_pipeline = VK_NULL_HANDLE;
};

}  // namespace brelind
