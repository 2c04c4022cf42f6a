// Programs: the shaders bound together, with their pipeline layout, pipeline cache, variants and pipelines.
// Graphics programs are cached per context by the stages present; compute programs by their shader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "compiler/types/shader_slots.h"
#include "drivers/zarn/pipeline/pipeline_state.h"
#include "drivers/zarn/shader/shader_key.h"
#include "pipe/interface/context.h"
#include "util/byte_stream.h"
#include "util/memory/ref.h"
#include "util/threads/queue_fence.h"

namespace brelind {

struct nir_shader;
struct zarn_batch_usage;
struct zarn_context;
struct zarn_screen;
struct zarn_gfx_lib_cache;
void ref_acquire(const zarn_gfx_lib_cache* cache);
void ref_release(const zarn_gfx_lib_cache* cache);
struct zarn_program_descriptor_data;

inline constexpr unsigned zarn_program_caches = 8;  // by (stage mask >> 1) & 7
inline constexpr unsigned zarn_max_descriptor_sets = 6;

// Counted by the shaders that list it, the batches that drew with it and, for a compute program, the frontend; the
// last reference destroys it through its screen.
struct zarn_program {
  // Made and destroyed where the descriptor data is known.
  zarn_program();
  zarn_program(const zarn_program&) = delete;
  ~zarn_program();

  reference_count reference;
  zarn_screen* screen = nullptr;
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
  std::unique_ptr<zarn_program_descriptor_data> dd;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout dsl[zarn_max_descriptor_sets] = {};
  uint8_t num_dsl = 0;
  std::atomic<bool> removed = true;        // in no program cache; read by background jobs
  std::atomic<bool> evicted = false;       // taken out of its cache for good: its context may have gone
  zarn_batch_usage* batch_uses = nullptr;  // of the last batch that used it; matched without a submit count
};

struct zarn_gfx_program : zarn_program {
  bool is_separable = false;
  bool link_failed = false;     // made by zarn_link_shader, whose background link failed
  uint32_t stages_present = 0;  // a generated tessellation-control shader included
  uint32_t stages_remapped = 0;
  uint32_t gfx_hash = 0;  // the context's at creation; the program-cache hash
  zarn_shader* shaders[ZARN_GFX_STAGES] = {};
  zarn_shader* last_vertex_stage = nullptr;
  zarn_shader_object objs[ZARN_GFX_STAGES];
  uint64_t objects[ZARN_GFX_STAGES] = {};  // VkShaderEXT or the current module
  uint32_t module_hash[ZARN_GFX_STAGES] = {};
  // [has sampler masks][has inlined uniforms]; only [0][0] in optimal-keys mode.
  std::vector<zarn_shader_module_ptr> shader_cache[ZARN_GFX_STAGES][2][2];
  uint32_t inline_variants[ZARN_GFX_STAGES] = {};
  uint32_t default_variant_hash = 0;
  uint8_t inline_stage_mask = 0;
  bool needs_inlining = false;
  bool has_edgeflags = false;
  bool optimal_keys = false;
  ref<zarn_gfx_program> full_prog;  // of a separable program, built in the background
  // What a separable program draws with (its shaders' modules and libraries, or shader objects of its own), held
  // for as long as a batch that recorded it may run: its shaders may go first.
  ref<zarn_precompiled_objects> precompiled[ZARN_GFX_STAGES];
  // [render-pass object in use][topology class or table]
  std::unordered_multimap<uint32_t, std::unique_ptr<zarn_gfx_pipeline_cache_entry>> pipelines[2][zarn_topology_tables];
  uint32_t last_variant_hash = 0;
  ref<zarn_gfx_lib_cache> libs;
  byte_writer nir[ZARN_GFX_STAGES];  // each stage's linked NIR, which every variant starts from
  // The attribute locations that the linked vertex shader still declares; its variants declare no others but the
  // further channels of split attributes, and the draws' attributes elsewhere are read by nothing. All until linked.
  uint32_t vertex_inputs = ~0u;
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
  nir_shader* nir = nullptr;                            // until the precompile job has taken it
  zarn_shader_module* curr = nullptr;                   // the default or one of the cached variants
  zarn_shader_module_ptr module;                        // the default
  std::vector<zarn_shader_module_ptr> shader_cache[2];  // by whether the sampler masks take part
  uint32_t inlined_variant_count = 0;
  zarn_shader* shader = nullptr;
  std::unordered_multimap<uint32_t, std::unique_ptr<zarn_compute_pipeline_entry>> pipelines;  // by final hash
  std::mutex cache_lock;
  VkPipeline base_pipeline = VK_NULL_HANDLE;
};

}  // namespace brelind

namespace brelind {

struct pipe_grid_info;
struct zarn_screen;
struct zarn_shader;

// Graphics programs: the allocating half (the program holds one reference per shader), the linking half (which
// destroys the program and returns null on failure), and both.
zarn_gfx_program* gfx_program_create(zarn_context* ctx, zarn_shader** stages, unsigned vertices_per_patch,
                                     uint32_t gfx_hash);
zarn_gfx_program* gfx_program_init(zarn_context* ctx, zarn_gfx_program* prog);
// The linking half alone, which leaves a program that it could not link to its caller.
bool gfx_program_link(zarn_context* ctx, zarn_gfx_program* prog);
zarn_gfx_program* gfx_program_create_full(zarn_context* ctx, zarn_shader** stages, unsigned vertices_per_patch,
                                          uint32_t gfx_hash);
// A separable program when the bound shaders can be drawn from their separately compiled objects at once (its full
// program then follows on the compile queue), else a full program.
zarn_gfx_program* zarn_create_gfx_program(zarn_context* ctx, zarn_shader** stages, unsigned vertices_per_patch);
// The background half of a full program: its link, its variants for the default key, its pipeline cache and its
// library. A link that fails leaves the program marked for the draw that finds it to replace.
void finish_full_program(zarn_gfx_program* prog, zarn_screen* screen);
// The compile-queue job of a separable program: its full program, which it holds one reference on.
void create_full_program_job(void* data, void* global_data, int thread);

// Shader objects can stand in for pipelines: the device has them, the vertex shader renders no views and the
// fragment shader reads no sample mask.
bool zarn_can_draw_with_shader_objects(const zarn_screen* screen, zarn_shader* const* stages);

// The default optimal key: the vertex stage as the last one, and no fragment bits. The tessellation-control byte
// does not count.
inline constexpr uint8_t zarn_default_vs_key = 1;
bool zarn_optimal_key_is_default(zarn_shader_key_optimal key);
void zarn_destroy_gfx_program(zarn_screen* screen, zarn_gfx_program* prog);

// When a shader goes: its programs leave their caches and give up the reference it held, once their jobs have
// finished, and its library caches leave the screen's sets.
void zarn_shader_detach_programs(zarn_screen* screen, zarn_shader* zs, zarn_context* releaser);

// When the context goes: its cached programs leave their caches and their shaders, once their jobs have finished.
void zarn_context_release_programs(zarn_context* ctx);

// The program's shaders give up their references and it forgets them; the last reference ends it.
void zarn_gfx_program_leave_shaders(zarn_gfx_program* prog);

// The driver interface's link_shader: a program for a linked GL program's stages, in the context's cache before
// its first draw and linked on the compile queue (at once under ZARN_DEBUG "nobgc").
void zarn_link_shader(pipe_context* pipe, std::span<const shader_handle, VORL_SHADER_STAGES> shaders);

void ref_acquire(const zarn_program* pg);
void ref_release(const zarn_program* pg);

// The program's background jobs and those of its pipelines have finished.
void wait_program_jobs(zarn_context* ctx, zarn_gfx_program* prog);

// Compute programs, through the driver interface.
compute_handle zarn_create_compute_program(pipe_context* pipe, pipe_compute_state state);
void zarn_bind_compute_state(pipe_context* pipe, compute_handle handle);
void zarn_delete_compute_state(pipe_context* pipe, compute_handle handle);
void zarn_get_compute_state_info(pipe_context* pipe, compute_handle handle, pipe_compute_state_object_info* info);
void zarn_destroy_compute_program(zarn_screen* screen, zarn_compute_program* comp);
void update_compute_pipeline_state(zarn_context* ctx, zarn_compute_program* comp, const pipe_grid_info& info);

// How many descriptors of one class the program's shaders declare.
unsigned zarn_program_num_bindings(const zarn_program* pg, zarn_descriptor_class type);

// The index of the program cache, and of the screen's library caches, for a stage mask.
inline unsigned zarn_program_cache_index(uint32_t stage_mask) { return (stage_mask >> 1) & 7; }

// Variants (full-key and optimal-keys modes): the first of every stage of a new program, the update of the
// current ones before a draw or dispatch. On return the program's handles and hashes and the pipeline state's
// module slots agree; a stage that could not be compiled has a null handle, and the draw is dropped.
void generate_gfx_program_modules(zarn_context* ctx, zarn_screen* screen, zarn_gfx_program* prog,
                                  zarn_gfx_pipeline_state* state);
void generate_gfx_program_modules_optimal(zarn_context* ctx, zarn_screen* screen, zarn_gfx_program* prog,
                                          zarn_gfx_pipeline_state* state);
void update_gfx_shader_modules(zarn_context* ctx, zarn_gfx_program* prog);
void update_gfx_program_optimal(zarn_context* ctx, zarn_gfx_program* prog);
void update_cs_shader_module(zarn_context* ctx, zarn_compute_program* comp);
// Every stage of the program has a handle to draw with.
bool zarn_gfx_program_is_complete(const zarn_gfx_program* prog);
// Copies of the SPIR-V of the variants that the program's stages draw with now, without handles: what a pipeline
// can be made from later, whatever the program's variants do meanwhile. False when a stage has none.
bool zarn_gfx_program_copy_spirv(const zarn_gfx_program* prog, zarn_shader_object (&objs)[ZARN_GFX_STAGES]);

// The shader-state binds and compute operations of a context, and what binding a stage changes: the last vertex
// stage with its rasterised primitive and viewport count, and the fragment key's multisampling bit.
void zarn_program_init(zarn_context* ctx);

// Graphics shader states through the driver interface: one zarn_shader for each distinct shader, shared by every
// context of the screen and counted by the live shader cache; the last delete releases it.
ref<zarn_shader> zarn_create_cached_shader_state(pipe_context* pipe, pipe_shader_state state);
void zarn_delete_shader_state(pipe_context* pipe, zarn_shader* zs);
void zarn_shader_state_init(zarn_context* ctx);

// Before a draw whose primitive mode or rasterised primitive may need it: binds the generated geometry shader that
// emulates quads, edge flags, line stipple, smooth lines or the last provoking vertex, or unbinds it when none is
// needed, and gives it its inlined values (the fragment shader's flat inputs and the provoking-vertex convention).
void zarn_set_primitive_emulation_keys(zarn_context* ctx);
void zarn_update_last_vertex_stage(zarn_context* ctx, unsigned stage, zarn_shader* previous);
// The class of primitive that `last`, the last vertex stage, puts out (a zarn_raster_prim): unknown when its
// primitives are the draw's own.
uint8_t zarn_rasterized_primitive(const zarn_shader* last);
void zarn_update_fs_samples_key(zarn_context* ctx);
// The key that fragment variants are chosen by: the pipeline state's optimal key or the stage's full key.
zarn_fs_key& zarn_fragment_key(zarn_context* ctx);
// The fragment key's count of colour buffers that gl_FragColor is written to, from the bound framebuffer.
void zarn_update_fs_fragcolor_key(zarn_context* ctx);
// For a fragment shader with untyped colour outputs, the fragment key's integer colour buffers, from the bound
// framebuffer: Vulkan needs each output declared with its attachment's numeric type.
void zarn_update_fs_output_types_key(zarn_context* ctx);
// The fragment outputs that name the depth/stencil attachment.
inline constexpr uint64_t zarn_fs_depth_stencil_outputs =
    (uint64_t(1) << FRAG_RESULT_DEPTH) | (uint64_t(1) << FRAG_RESULT_STENCIL);
// The fragment outputs that are the first colour, to which alpha to coverage applies: gl_FragColor (written to every
// colour buffer, fixed function's too) or the output at location 0.
inline constexpr uint64_t zarn_fs_color0_outputs =
    (uint64_t(1) << FRAG_RESULT_COLOR) | (uint64_t(1) << FRAG_RESULT_DATA0);
bool zarn_fs_writes_color0(const zarn_shader* fs);
// The attachment slots that a fragment shader reads by framebuffer fetch: colour i at bit i, depth/stencil at
// zarn_depth_stencil_slot; none for a shader that does not fetch.
uint16_t zarn_fbfetch_slots(const zarn_shader& fs);
// The fragment key's framebuffer-fetch sample bit, the stage marked dirty when it changes.
void zarn_update_fs_fbfetch_key(zarn_context* ctx, bool multisampled);

// Program selection before a draw (full-key and optimal-keys modes).
void zarn_select_gfx_program(zarn_context* ctx);
void zarn_select_gfx_program_optimal(zarn_context* ctx);

}  // namespace brelind
