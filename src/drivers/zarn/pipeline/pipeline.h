// Graphics and compute pipelines: full pipelines made from a program and the pipeline state, the library parts a
// pipeline can be fast-linked from (vertex input, shaders, fragment output), the background jobs that replace a
// fast-linked pipeline by an optimised one, and the draw-time lookup in a program's pipeline tables.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>

#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/pipeline/pipeline_state.h"
#include "drivers/zarn/program/program.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct debug_callback;

struct zarn_context;
struct zarn_screen;
struct zarn_shader;

// Pipeline creation flags that this driver uses.
inline constexpr VkPipelineCreateFlags zarn_pipeline_create_library = VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
inline constexpr VkPipelineCreateFlags zarn_pipeline_create_retain_lto =
    VK_PIPELINE_CREATE_RETAIN_LINK_TIME_OPTIMIZATION_INFO_BIT_EXT;

// Which Vulkan states a pipeline leaves to commands, by device level and state: one builder for full pipelines and
// every kind of library.
enum class zarn_pipeline_part : uint8_t { full, vertex_input, shaders, fragment_output };
struct zarn_dynamic_states {
  VkDynamicState states[64];
  uint32_t count = 0;
  void add(VkDynamicState state) { states[count++] = state; }
  // Points into this record, which must outlive the pipeline's creation.
  VkPipelineDynamicStateCreateInfo info() const {
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
            .dynamicStateCount = count,
            .pDynamicStates = states};
  }
};
void zarn_pipeline_dynamic_states(const zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                                  zarn_pipeline_part part, zarn_dynamic_states& out);
// Whether pipelines that rasterise leave the line stipple dynamic, so that draws set it: wherever the device stipples
// some kind of line itself, whether or not a pipeline's lines are stippled.
bool zarn_line_stipple_is_dynamic(const zarn_screen* screen);

// The VkPrimitiveTopology of a GL primitive mode, and its table index at the screen's level.
VkPrimitiveTopology zarn_primitive_topology(uint8_t gl_prim_mode);
zarn_topology_class zarn_topology_class_of(VkPrimitiveTopology topology);

// The missing-feature warning (zarn_log_missing_feature) once per process for each feature and pipeline creation
// path.
enum class zarn_warning_path : uint8_t { full, fragment_output, separate, count };
void zarn_warn_missing_feature(zarn_warning_path path, const char* feature);

// A full graphics pipeline. A stage object without a handle but with SPIR-V is passed inline; the binding map may be
// null with dynamic vertex input.
VkPipeline zarn_create_gfx_pipeline(zarn_screen* screen, zarn_gfx_program* prog,
                                    const zarn_shader_object* objs /*[ZARN_GFX_STAGES]*/,
                                    const zarn_gfx_pipeline_state& state, const uint8_t* binding_map,
                                    VkPrimitiveTopology topology, bool optimize);

// Library parts, and the link of parts into a pipeline.
VkPipeline zarn_create_gfx_pipeline_input(zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                                          const uint8_t* binding_map, VkPrimitiveTopology topology);
// Alpha to coverage, where the part fixes it, only for a fragment shader that writes the first colour.
VkPipeline zarn_create_gfx_pipeline_output(zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                                           bool writes_color0);
VkPipeline zarn_create_gfx_pipeline_separate(zarn_screen* screen, const zarn_shader_object* objs, uint32_t stage_mask,
                                             VkPipelineLayout layout, VkPipelineCache cache);
VkPipeline zarn_create_gfx_pipeline_combined(zarn_screen* screen, zarn_gfx_program* prog, VkPipeline input,
                                             std::span<const VkPipeline> libraries, VkPipeline output, bool optimized,
                                             bool fail_on_compile_required);

// Compute pipelines: made, and found for a dispatch (the state's cached pipeline when nothing changed).
VkPipeline zarn_create_compute_pipeline(zarn_screen* screen, zarn_compute_program* comp,
                                        const zarn_compute_pipeline_state* state);
VkPipeline zarn_get_compute_pipeline(zarn_screen* screen, zarn_compute_program* comp,
                                     zarn_compute_pipeline_state* state);

// The statistics that the device captured for each of the pipeline's executables (at most ten), one shader
// information message each through `callback`.
void zarn_print_pipeline_stats(zarn_screen* screen, VkPipeline pipeline, const debug_callback* callback);

// A program's pipeline layout: one push-constant range for graphics, none for compute. Null on failure, logged.
VkPipelineLayout zarn_pipeline_layout_create(zarn_screen* screen, const VkDescriptorSetLayout* dsl, unsigned num_dsl,
                                             bool is_compute, VkPipelineLayoutCreateFlags flags);

// Library entries of the context, and a program's library per optimal key.
struct zarn_gfx_input_key {
  uint32_t input = 0;  // zarn_gfx_pipeline_state::input
  uint32_t vertex_buffers_enabled_mask = 0;
  uint32_t vertex_strides[zarn_max_vertex_buffers] = {};
  ref<const zarn_vertex_elements_vk> element_state;
  VkPipeline pipeline = VK_NULL_HANDLE;
};
struct zarn_gfx_output_key {
  // The state's packed word, sample mask, blend id and hash, and whether the fragment shader writes the first colour;
  // only the first with full ds3.
  uint32_t words[5] = {};
  ref<const zarn_blend_state_vk> blend_state;
  VkPipeline pipeline = VK_NULL_HANDLE;
};
struct zarn_gfx_library_key {
  zarn_shader_key_optimal optimal_key{};
  VkShaderModule modules[ZARN_GFX_STAGES] = {};
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// The libraries of one set of graphics shaders, shared by the programs made of them and held by those shaders
// until they go; the last reference destroys the libraries' pipelines.
struct zarn_gfx_lib_cache {
  reference_count reference;
  zarn_screen* screen = nullptr;
  zarn_shader* shaders[ZARN_GFX_STAGES] = {};
  bool removed = false;
  bool has_generated_tcs = false;  // then the whole optimal key matters
  uint8_t stages_present = 0;
  simple_mutex lock;
  std::unordered_multimap<uint32_t, std::unique_ptr<zarn_gfx_library_key>> libraries;
};

// The context's vertex-input and fragment-output libraries, which live as long as it.
struct zarn_context_libraries {
  std::unordered_multimap<uint32_t, std::unique_ptr<zarn_gfx_input_key>> inputs;
  std::unordered_multimap<uint32_t, std::unique_ptr<zarn_gfx_output_key>> outputs;
};
void zarn_destroy_context_libraries(zarn_context* ctx);

zarn_gfx_input_key* zarn_find_or_create_input(zarn_context* ctx, VkPrimitiveTopology topology);
zarn_gfx_output_key* zarn_find_or_create_output(zarn_context* ctx);
zarn_gfx_library_key* zarn_find_or_create_program_library(zarn_screen* screen, zarn_gfx_program* prog,
                                                          const zarn_gfx_pipeline_state& state);
zarn_gfx_library_key* create_gfx_lib_key(zarn_screen* screen, zarn_gfx_program* prog,
                                         const zarn_gfx_pipeline_state& state);
ref<zarn_gfx_lib_cache> zarn_gfx_lib_cache_create(zarn_screen* screen, zarn_gfx_program* prog, bool has_generated_tcs);

// Pipeline keys: the hash of the key fields that the screen's level bakes into pipelines, and their equality.
uint32_t zarn_gfx_pipeline_state_hash(const zarn_screen* screen, const zarn_gfx_pipeline_state& state);
uint32_t zarn_gfx_vertex_state_hash(const zarn_screen* screen, const zarn_gfx_pipeline_state& state);
bool zarn_gfx_pipeline_key_equal(const zarn_screen* screen, const zarn_gfx_pipeline_state& a,
                                 const zarn_gfx_pipeline_state& b);

// Whether the current state can be drawn with a program's libraries (and with a separable program): no render-pass
// object, no shader swizzle or multisampled framebuffer fetch, no sample shading, no multiview and no generated
// geometry shader.
bool zarn_library_conditions_hold(const zarn_context* ctx);

// The draw-time lookup: brings the hashes up to date, finds the program's pipeline for the state, or makes one (a
// fast link of libraries that is optimised in the background, or a full pipeline). Null when none can be made: the
// draw is then dropped.
VkPipeline zarn_get_gfx_pipeline(zarn_context* ctx, zarn_gfx_program* prog, uint8_t gl_prim_mode);

// Binds what the program draws with for the state and primitive mode: its pipeline, or its shader objects while a
// program that uses them has none (a separable one never looks, a linked one until the pipeline that its first draw
// of the state asked for is made in the background). With `batch_changed` it binds whatever was bound before.
// False when there is nothing to draw with.
bool zarn_bind_program_pipeline(zarn_context* ctx, VkCommandBuffer cmdbuf, zarn_gfx_program* prog, uint8_t gl_prim_mode,
                                bool batch_changed);

// Binds the five stages of a program that draws with shader objects, and sets what shader objects leave open that
// the pipeline state does not: depth bias on, the lower-left tessellation origin, sample locations, stream 0.
void zarn_bind_shader_objects(zarn_context* ctx, VkCommandBuffer cmdbuf, const zarn_gfx_program* prog);

// Destroys every pipeline of a program's tables, waiting for their background jobs.
void zarn_destroy_gfx_pipelines(zarn_screen* screen, zarn_gfx_program* prog);

// Schedules the optimisation of a fast-linked or unoptimised entry (at once under "nobgc").
void zarn_gfx_program_compile_queue(zarn_context* ctx, zarn_gfx_pipeline_cache_entry* entry);

}  // namespace brelind
