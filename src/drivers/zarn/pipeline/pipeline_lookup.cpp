// The pipeline key, the draw-time lookup in a program's pipeline tables, the library caches a pipeline is
// fast-linked from, and the background job that replaces a fast-linked pipeline by an optimised one.
#include <atomic>
#include <cstring>
#include <mutex>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/pipeline/pipeline_cache.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "util/debug/log.h"
#include "util/hash/hash.h"

namespace brelind {

namespace {

// A background job writes an entry's slot while draws read it. The acquire pairs with the release
// in store_pipeline, so a draw that sees the new handle also sees what the job wrote before it.
VkPipeline load_pipeline(VkPipeline& slot) { return std::atomic_ref(slot).load(std::memory_order_acquire); }
void store_pipeline(VkPipeline& slot, VkPipeline pipeline) {
  std::atomic_ref(slot).store(pipeline, std::memory_order_release);
}

// What a pipeline bakes in, besides its vertex input, at the screen's level: states that are dynamic there are left
// zero. Blend and vertex-elements states count by their never-reused ids, the depth/stencil tests by contents.
struct pipeline_key {
  uint32_t packed, sample_mask, blend_id;
  // One of these two is filled, as the screen's optimal_keys decides: the packed shader key or the
  // module handles.
  uint32_t optimal_key;
  VkShaderModule modules[ZARN_GFX_STAGES];
  VkFormat formats[zarn_max_color_attachments];
  uint32_t color_count, view_mask;
  VkFormat depth_format, stencil_format;
  uint32_t render_pass;  // in use: the packed word's render-pass state then names every compatible pass
  const void* zs_swizzle_ref;
  uint32_t front_face, cull_mode, num_viewports;
  zarn_depth_stencil_alpha_vk::tests dsa;
  uint32_t restart, discard, vertices_per_patch;
  uint32_t dyn3;
  uint32_t sample_locations, rast_prim, shader_rast_prim;
};

struct vertex_key {
  uint32_t input, enabled_mask, element_id;
  uint32_t strides[zarn_max_vertex_buffers];
};

uint32_t dyn3_word(const zarn_pipeline_dynamic_state3& d) {
  uint32_t word;
  std::memcpy(&word, &d, sizeof word);
  return word;
}

// The key is hashed and compared as raw bytes, so it is cleared first, padding included. Two
// states that differ just in a field left zero here share a pipeline, so a field may be skipped
// only where the device takes that state from commands.
pipeline_key key_of(const zarn_screen* screen, const zarn_gfx_pipeline_state& s) {
  pipeline_key k;
  std::memset(&k, 0, sizeof k);
  std::memcpy(&k.packed, &s, sizeof k.packed);
  k.sample_mask = s.sample_mask;
  if (!screen->have_full_ds3) k.blend_id = s.blend_id;
  if (screen->optimal_keys)
    k.optimal_key = s.optimal_key.val;
  else
    std::copy(std::begin(s.modules), std::end(s.modules), k.modules);
  // Formats past the count stay zero, so leftovers of a larger framebuffer do not matter: after
  // four colour buffers, a state with one compares one format and the count 1.
  const uint32_t colors = std::min(s.rendering_info.colorAttachmentCount, zarn_max_color_attachments);
  std::copy_n(s.rendering_formats, colors, k.formats);
  k.color_count = colors;
  k.view_mask = s.rendering_info.viewMask;
  k.depth_format = s.rendering_info.depthAttachmentFormat;
  k.stencil_format = s.rendering_info.stencilAttachmentFormat;
  k.render_pass = s.render_pass != nullptr;
  k.zs_swizzle_ref = s.zs_swizzle_ref;
  if (!screen->info.have_EXT_extended_dynamic_state) {
    k.front_face = s.dyn_state1.front_face;
    k.cull_mode = s.dyn_state1.cull_mode;
    k.num_viewports = s.dyn_state1.num_viewports;
    if (s.dyn_state1.depth_stencil_alpha_state) k.dsa = s.dyn_state1.depth_stencil_alpha_state->hw;
  }
  if (!screen->info.have_EXT_extended_dynamic_state2) {
    k.restart = s.dyn_state2.primitive_restart;
    k.discard = s.dyn_state2.rasterizer_discard;
  }
  if (!screen->info.EXT_extended_dynamic_state2_feats.extendedDynamicState2PatchControlPoints)
    k.vertices_per_patch = s.dyn_state2.vertices_per_patch;
  if (!screen->info.have_EXT_extended_dynamic_state3) {
    k.dyn3 = dyn3_word(s.dyn_state3);
  } else if (!screen->info.EXT_extended_dynamic_state3_feats.extendedDynamicState3LineStippleEnable) {
    // The device has extended dynamic state 3 but not for this enable, so it alone is baked.
    // Copying it into an otherwise zero struct keeps the dynamic fields out of the key.
    zarn_pipeline_dynamic_state3 baked{};
    baked.line_stipple_enable = s.dyn_state3.line_stipple_enable;
    k.dyn3 = dyn3_word(baked);
  }
  k.sample_locations = s.sample_locations_enabled;
  k.rast_prim = s.rast_prim;
  k.shader_rast_prim = s.shader_rast_prim;
  return k;
}

// Three cases, from least to most baked in. With dynamic vertex input just the input word counts;
// with dynamic strides the vertex-elements id joins it; otherwise the enabled buffers and strides
// do too, so a stride going from 16 to 20 bytes asks for another pipeline.
vertex_key vertex_key_of(const zarn_screen* screen, const zarn_gfx_pipeline_state& s) {
  vertex_key k;
  std::memset(&k, 0, sizeof k);
  k.input = s.input;
  if (screen->info.have_EXT_vertex_input_dynamic_state) return k;
  k.element_id = s.element_state ? s.element_state->id : 0;
  if (s.uses_dynamic_stride) return k;
  k.enabled_mask = s.vertex_buffers_enabled_mask;
  std::copy(std::begin(s.vertex_strides), std::end(s.vertex_strides), k.strides);
  return k;
}

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// Picks the table by how much of the topology a pipeline fixes. With unrestricted dynamic topology
// every mode uses table 0; with extended dynamic state a pipeline serves its topology class;
// otherwise each VkPrimitiveTopology has its own table, triangle lists using 3.
uint8_t table_index(const zarn_screen* screen, VkPrimitiveTopology topology) {
  if (screen->info.EXT_extended_dynamic_state3_props.dynamicPrimitiveTopologyUnrestricted) return 0;
  if (screen->info.have_EXT_extended_dynamic_state) return zarn_topology_class_of(topology);
  return uint8_t(topology);
}

void destroy_pipeline(zarn_screen* screen, VkPipeline pipeline) {
  if (pipeline) VK_CALL(screen->vk, vkDestroyPipeline)(screen->dev, pipeline, nullptr);
}

// The stage objects an entry was made with; the program's own may have moved on by the time its job runs.
void entry_objects(const zarn_gfx_pipeline_cache_entry& entry, zarn_shader_object (&objs)[ZARN_GFX_STAGES]) {
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) objs[s].module = entry.modules[s];
}

// Works from the entry alone, because the context's state may have changed by the time it runs. An
// entry with a program library is linked again from the same three parts, now optimised; otherwise
// the full pipeline is compiled again from the copied state and modules.
void optimize_pipeline_job(void* data, void* global_data, int) {
  auto* entry = static_cast<zarn_gfx_pipeline_cache_entry*>(data);
  auto* screen = static_cast<zarn_screen*>(global_data);
  VkPipeline optimized;
  if (entry->gkey) {
    const VkPipeline libraries[] = {entry->gkey->pipeline};
    optimized = zarn_create_gfx_pipeline_combined(screen, entry->prog, entry->ikey->pipeline, libraries,
                                                  entry->okey->pipeline, true, false);
  } else {
    zarn_shader_object objs[ZARN_GFX_STAGES];
    entry_objects(*entry, objs);
    const uint8_t* map = entry->element_state ? entry->element_state->binding_map : nullptr;
    optimized = zarn_create_gfx_pipeline(screen, entry->prog, objs, entry->state, map,
                                         zarn_primitive_topology(entry->state.gfx_prim_mode), true);
  }
  if (!optimized) return;  // the fast pipeline stays
  // The replaced handle is kept because command buffers may still use it;
  // zarn_destroy_gfx_pipelines destroys both. It is saved before the swap, since the slot is
  // overwritten there.
  entry->unoptimized_pipeline = load_pipeline(entry->pipeline);
  store_pipeline(entry->pipeline, optimized);
}

// The pipeline of a program that draws with shader objects meanwhile: made optimised from the SPIR-V copied into
// the entry, with the vertex input left to commands. Without it the draws keep to shader objects.
void create_pipeline_separable_job(void* data, void* global_data, int) {
  auto* entry = static_cast<zarn_gfx_pipeline_cache_entry*>(data);
  auto* screen = static_cast<zarn_screen*>(global_data);
  const VkPipeline pipeline = zarn_create_gfx_pipeline(screen, entry->prog, entry->shobjs, entry->state, nullptr,
                                                       zarn_primitive_topology(entry->state.gfx_prim_mode), true);
  // Swapping with an empty vector gives the memory back now, where clear() would keep the capacity
  // for as long as the entry lives.
  for (zarn_shader_object& obj : entry->shobjs) std::vector<uint32_t>().swap(obj.spirv);
  if (pipeline) store_pipeline(entry->pipeline, pipeline);
}

zarn_context_libraries& libraries_of(zarn_context* ctx) {
  if (!ctx->libraries) ctx->libraries = std::make_unique<zarn_context_libraries>();
  return *ctx->libraries;
}

// The optimal key a program library is found by: without a generated tessellation-control shader its byte does
// not matter.
uint32_t library_key(const zarn_gfx_lib_cache& cache, zarn_shader_key_optimal key) {
  // Keys that differ just in this byte then find one library instead of one each.
  if (!cache.has_generated_tcs) key.tcs_bits = 0;
  return key.val;
}

}  // namespace

uint32_t zarn_gfx_pipeline_state_hash(const zarn_screen* screen, const zarn_gfx_pipeline_state& state) {
  const pipeline_key key = key_of(screen, state);
  return hash_data(&key, sizeof key);
}

uint32_t zarn_gfx_vertex_state_hash(const zarn_screen* screen, const zarn_gfx_pipeline_state& state) {
  const vertex_key key = vertex_key_of(screen, state);
  return hash_data(&key, sizeof key);
}

// Compares keys built afresh from both states, not their hashes, so that states whose hashes
// collide are still told apart.
bool zarn_gfx_pipeline_key_equal(const zarn_screen* screen, const zarn_gfx_pipeline_state& a,
                                 const zarn_gfx_pipeline_state& b) {
  const pipeline_key ka = key_of(screen, a), kb = key_of(screen, b);
  if (std::memcmp(&ka, &kb, sizeof ka)) return false;
  const vertex_key va = vertex_key_of(screen, a), vb = vertex_key_of(screen, b);
  return !std::memcmp(&va, &vb, sizeof va);
}

// False is no error: zarn_get_gfx_pipeline then makes a full pipeline for the state. The fragment
// key is read from the packed optimal key or the full one, whichever the screen uses.
bool zarn_library_conditions_hold(const zarn_context* ctx) {
  const zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  if (state.render_pass) return false;
  const zarn_screen* screen = zarn_screen_of(ctx->screen);
  const zarn_fs_key& fs = screen->optimal_keys
                              ? *reinterpret_cast<const zarn_fs_key*>(&state.shader_keys_optimal.fs_bits)
                              : state.shader_keys.key[ZARN_STAGE_FRAGMENT].key.fs;
  if (fs.shadow_swizzle_data || fs.fbfetch_multisampled || fs.untyped_integer_outputs) return false;
  // A library is found by the optimal key alone, whose bit names the colour buffers only when the first is alone.
  const zarn_fs_key& buffers = ctx->shaders.shader_keys[ZARN_STAGE_FRAGMENT].key.fs;
  // Of the buffer values just 1 passes; a 3 in either field sends the state to a full pipeline.
  if (screen->optimal_keys && fs.outputs_to_bound_buffers &&
      (buffers.fragcolor_buffers != 1 || buffers.bound_buffers != 1))
    return false;
  const zarn_shader* fragment = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT];
  if (fragment && fragment->info.fs.uses_sample_shading) return false;
  if (state.force_persample_interp || state.min_samples) return false;
  if (ctx->targets.fb_state->view_mask) return false;
  const zarn_shader* geometry = ctx->shaders.gfx_stages[ZARN_STAGE_GEOMETRY];
  return !(geometry && geometry->is_generated);
}

// Searches the context's input libraries and makes one when none matches. The returned pointer
// stays valid while those libraries live, because the map holds its entries through unique_ptr and
// rehashing does not move them. Null when creation fails; nothing is stored then, so a later call
// tries again.
zarn_gfx_input_key* zarn_find_or_create_input(zarn_context* ctx, VkPrimitiveTopology topology) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const bool dynamic_input = screen->info.have_EXT_vertex_input_dynamic_state;
  zarn_gfx_input_key key;
  // With dynamic vertex input the topology's table index is all that tells the libraries apart.
  key.input = dynamic_input ? state.topology : state.input;
  if (!dynamic_input) {
    key.element_state.reset(state.element_state);
    if (!state.uses_dynamic_stride) {
      key.vertex_buffers_enabled_mask = state.vertex_buffers_enabled_mask;
      std::copy(std::begin(state.vertex_strides), std::end(state.vertex_strides), key.vertex_strides);
    }
  }
  const auto contents = [](const zarn_gfx_input_key& k) {
    vertex_key v;
    std::memset(&v, 0, sizeof v);
    v.input = k.input;
    v.enabled_mask = k.vertex_buffers_enabled_mask;
    v.element_id = k.element_state ? k.element_state->id : 0;
    std::copy(std::begin(k.vertex_strides), std::end(k.vertex_strides), v.strides);
    return v;
  };
  const vertex_key wanted = contents(key);
  // Without baked strides the input word serves as the hash. Entries of different vertex elements
  // may then share it, and the comparison of ids below separates them.
  const uint32_t hash = dynamic_input || state.uses_dynamic_stride ? key.input : hash_data(&wanted, sizeof wanted);
  zarn_context_libraries& libraries = libraries_of(ctx);
  auto [first, last] = libraries.inputs.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const vertex_key have = contents(*it->second);
    if (!std::memcmp(&have, &wanted, sizeof have)) return it->second.get();
  }
  const uint8_t* map = state.element_state && !dynamic_input ? state.element_state->binding_map : nullptr;
  key.pipeline = zarn_create_gfx_pipeline_input(screen, state, map, topology);
  if (!key.pipeline) return nullptr;
  auto entry = std::make_unique<zarn_gfx_input_key>(std::move(key));
  zarn_gfx_input_key* result = entry.get();
  libraries.inputs.emplace(hash, std::move(entry));
  return result;
}

// Where state.hash goes into the key, it must be current, so zarn_get_gfx_pipeline brings it up to
// date before it calls this. With full dynamic state 3, words 1 to 4 stay zero and the packed word
// alone decides.
zarn_gfx_output_key* zarn_find_or_create_output(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  zarn_gfx_output_key key;
  std::memcpy(&key.words[0], &state, sizeof key.words[0]);
  const bool writes_color0 = zarn_fs_writes_color0(ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT]);
  if (!screen->have_full_ds3) {
    key.words[1] = state.sample_mask;
    key.words[2] = state.blend_id;
    key.words[3] = state.hash;
    key.words[4] = writes_color0;
    key.blend_state.reset(state.blend_state);
  }
  const uint32_t hash = hash_data(key.words, sizeof key.words);
  zarn_context_libraries& libraries = libraries_of(ctx);
  auto [first, last] = libraries.outputs.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (!std::memcmp(it->second->words, key.words, sizeof key.words)) return it->second.get();
  key.pipeline = zarn_create_gfx_pipeline_output(screen, state, writes_color0);
  if (!key.pipeline) return nullptr;
  auto entry = std::make_unique<zarn_gfx_output_key>(std::move(key));
  zarn_gfx_output_key* result = entry.get();
  libraries.outputs.emplace(hash, std::move(entry));
  return result;
}

void zarn_destroy_context_libraries(zarn_context* ctx) {
  if (!ctx->libraries) return;
  zarn_screen* screen = screen_of(ctx);
  // The entries hold bare Vulkan handles that their destructors leave alone, so the pipelines are
  // destroyed before the maps go.
  for (auto& [hash, input] : ctx->libraries->inputs) destroy_pipeline(screen, input->pipeline);
  for (auto& [hash, output] : ctx->libraries->outputs) destroy_pipeline(screen, output->pipeline);
  ctx->libraries.reset();
}

// Does not lock the library cache: the caller must hold its lock, as
// zarn_find_or_create_program_library does, or be alone in using it. prog->libs must not be null.
// The cache owns the new entry, and a failed creation leaves nothing in it.
zarn_gfx_library_key* create_gfx_lib_key(zarn_screen* screen, zarn_gfx_program* prog,
                                         const zarn_gfx_pipeline_state& state) {
  auto key = std::unique_ptr<zarn_gfx_library_key>(new (std::nothrow) zarn_gfx_library_key);
  if (!key) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate gkey!");
    return nullptr;
  }
  key->optimal_key = state.optimal_key;
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) key->modules[s] = prog->objs[s].module;
  {
    // Exclusive, because creation may add to the program's VkPipelineCache, which the save job
    // reads under the shared lock.
    std::unique_lock lock(prog->pipeline_cache_lock);
    key->pipeline =
        zarn_create_gfx_pipeline_separate(screen, prog->objs, prog->stages_present, prog->layout, prog->pipeline_cache);
  }
  if (!key->pipeline) return nullptr;
  zarn_gfx_lib_cache& cache = *prog->libs;
  zarn_gfx_library_key* made = key.get();
  cache.libraries.emplace(library_key(cache, state.optimal_key), std::move(key));
  return made;
}

zarn_gfx_library_key* zarn_find_or_create_program_library(zarn_screen* screen, zarn_gfx_program* prog,
                                                          const zarn_gfx_pipeline_state& state) {
  if (!prog->libs) return nullptr;
  zarn_gfx_lib_cache& cache = *prog->libs;
  // Held through creation as well, so two threads that ask for the same key get one library and
  // not two.
  std::lock_guard guard(cache.lock);
  const uint32_t wanted = library_key(cache, state.optimal_key);
  auto [first, last] = cache.libraries.equal_range(wanted);
  for (auto it = first; it != last; ++it)
    if (library_key(cache, it->second->optimal_key) == wanted) return it->second.get();
  // A separable program has the one library of its stages' own, for the default key.
  if (prog->is_separable) return nullptr;
  return create_gfx_lib_key(screen, prog, state);
}

ref<zarn_gfx_lib_cache> zarn_gfx_lib_cache_create(zarn_screen* screen, zarn_gfx_program* prog, bool has_generated_tcs) {
  auto cache = ref<zarn_gfx_lib_cache>::adopt(new (std::nothrow) zarn_gfx_lib_cache);
  if (!cache) return nullptr;
  cache->screen = screen;
  std::copy(std::begin(prog->shaders), std::end(prog->shaders), cache->shaders);
  cache->has_generated_tcs = has_generated_tcs;
  cache->stages_present = uint8_t(prog->stages_present);
  // Leaves the generated shader out of the cache's own stages: 0x17 (vertex, both tessellation
  // stages, fragment) is kept as 0x15.
  if (has_generated_tcs) cache->stages_present &= uint8_t(~(1u << ZARN_STAGE_TESS_CTRL));
  return cache;
}

void ref_acquire(const zarn_gfx_lib_cache* cache) { cache->reference.acquire(); }

// Only the caller that drops the last reference gets past the first test. The unique_ptr frees the
// cache at the end of the scope, after the loop has used its screen and libraries.
void ref_release(const zarn_gfx_lib_cache* cache) {
  if (!cache->reference.release()) return;
  const std::unique_ptr<const zarn_gfx_lib_cache> owned(cache);
  for (const auto& [hash, library] : cache->libraries) destroy_pipeline(cache->screen, library->pipeline);
}

// The entry must be complete before this call, because the job may run at once. A job that cannot
// be queued runs here, which makes the draw wait for it. Under no_optimized_compile, a program
// that uses shader objects gets no pipeline and keeps drawing with them.
void zarn_gfx_program_compile_queue(zarn_context* ctx, zarn_gfx_pipeline_cache_entry* entry) {
  zarn_screen* screen = screen_of(ctx);
  if (screen->driver_workarounds.no_optimized_compile) return;
  const queue_job_function job = entry->prog->uses_shobj ? create_pipeline_separable_job : optimize_pipeline_job;
  if (zarn_debug_has(ZARN_DEBUG_NOBGC) || !screen->compile_queue.is_initialized() ||
      !screen->compile_queue.add_job(entry, &entry->fence, job))
    job(entry, screen, 0);
}

void zarn_destroy_gfx_pipelines(zarn_screen* screen, zarn_gfx_program* prog) {
  for (auto& group : prog->pipelines)
    for (auto& table : group) {
      for (auto& [hash, entry] : table) {
        // The job reads the entry and its program and writes its handles, so nothing may be
        // destroyed before it has ended.
        entry->fence.wait();
        destroy_pipeline(screen, entry->pipeline);
        destroy_pipeline(screen, entry->unoptimized_pipeline);
      }
      table.clear();
    }
}

// Returns the last pipeline when nothing changed, without a look at its entry, so an optimised one
// that the job swapped in is picked up at the next change of state, program or mode. A null last
// pipeline counts as a change: a linked program that draws with shader objects therefore looks at
// its entry on each draw until the job has filled it.
VkPipeline zarn_get_gfx_pipeline(zarn_context* ctx, zarn_gfx_program* prog, uint8_t gl_prim_mode) {
  zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const VkPrimitiveTopology topology = zarn_primitive_topology(gl_prim_mode);
  const uint8_t index = table_index(screen, topology);
  // Strides are set with the buffers where the device takes them: not where they are smaller than what a binding's
  // attributes read (GL allows overlapping attributes; a dynamic stride may not be).
  bool dynamic_stride = state.uses_dynamic_stride;
  // Asked before a new table index can mark the vertex elements dirty below, so a change of mode
  // alone keeps the earlier answer.
  if (screen->info.have_EXT_extended_dynamic_state && !screen->info.have_EXT_vertex_input_dynamic_state &&
      ctx->is_dirty(zarn_dirty::vertex_elements))
    dynamic_stride = zarn_check_vertex_strides(ctx);
  bool changed =
      state.modules_changed || !state.pipeline || state.gfx_prim_mode != gl_prim_mode || state.pipeline_program != prog;
  if (state.uses_dynamic_stride != dynamic_stride) {
    state.uses_dynamic_stride = dynamic_stride;
    ctx->mark_dirty(zarn_dirty::vertex_buffers);  // bound again in the form that the new pipelines take
  }
  if (state.topology != index) {
    state.topology = index;
    ctx->mark_dirty(zarn_dirty::vertex_elements);
  }
  // final_hash is hash XOR vertex_hash, so one half can be exchanged without recomputing the
  // other. With hash 5 and vertex_hash 3 it is 6; a new hash of 9 gives 6 ^ 5 ^ 9 = 10, which is 9
  // ^ 3.
  if (state.dirty) {
    state.final_hash ^= state.hash;
    state.hash = zarn_gfx_pipeline_state_hash(screen, state);
    state.final_hash ^= state.hash;
    state.dirty = false;
    changed = true;
  }
  if (ctx->is_dirty(zarn_dirty::vertex_elements)) {
    state.final_hash ^= state.vertex_hash;
    state.vertex_hash = zarn_gfx_vertex_state_hash(screen, state);
    state.final_hash ^= state.vertex_hash;
    ctx->clear_dirty(zarn_dirty::vertex_elements);
    changed = true;
  }
  if (!changed) return state.pipeline;
  state.gfx_prim_mode = gl_prim_mode;
  state.modules_changed = false;
  state.pipeline_program = prog;

  auto& table = prog->pipelines[state.render_pass ? 1 : 0][index];
  auto [first, last] = table.equal_range(state.final_hash);
  for (auto it = first; it != last; ++it)
    if (zarn_gfx_pipeline_key_equal(screen, it->second->state, state))
      return state.pipeline = load_pipeline(it->second->pipeline);

  // The load job creates the program's VkPipelineCache under this fence; a pipeline created
  // earlier would not profit from the stored data.
  prog->cache_fence.wait();
  auto owned = std::unique_ptr<zarn_gfx_pipeline_cache_entry>(new (std::nothrow) zarn_gfx_pipeline_cache_entry);
  if (!owned) return state.pipeline = VK_NULL_HANDLE;
  zarn_gfx_pipeline_cache_entry* entry = owned.get();
  // The job may run long after this draw, so the entry takes its own copy of the state and
  // references to the state objects that the creation reads.
  entry->state = state;
  entry->prog = prog;
  entry->blend_state.reset(state.blend_state);
  entry->dsa_state.reset(state.dyn_state1.depth_stencil_alpha_state);
  entry->element_state.reset(state.element_state);
  // The copied pointer still leads to the context's format array, which changes with the
  // framebuffer.
  entry->state.rendering_info.pColorAttachmentFormats = entry->state.rendering_formats;
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) entry->modules[s] = prog->objs[s].module;

  if (prog->uses_shobj) {
    // The draws keep to shader objects until the pipeline made in the background is in the entry; an entry
    // whose stages cannot be copied stays without one.
    table.emplace(state.final_hash, std::move(owned));
    if (zarn_gfx_program_copy_spirv(prog, entry->shobjs)) zarn_gfx_program_compile_queue(ctx, entry);
    const VkPipeline made = load_pipeline(entry->pipeline);
    if (made) zarn_queue_pipeline_cache_save(screen, prog, false);
    return state.pipeline = made;
  }

  const bool libraries = screen->info.have_EXT_graphics_pipeline_library;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // Without pipeline libraries there is no fast link to replace: the full pipeline is optimised at
  // once and no job follows.
  bool optimized = !libraries;
  if (libraries && screen->optimal_keys && prog->libs && zarn_library_conditions_hold(ctx)) {
    entry->ikey = zarn_find_or_create_input(ctx, topology);
    entry->okey = zarn_find_or_create_output(ctx);
    entry->gkey = zarn_find_or_create_program_library(screen, prog, state);
    if (entry->ikey && entry->okey && entry->gkey) {
      const VkPipeline linked[] = {entry->gkey->pipeline};
      // The first link asks for the optimised result but is to fail rather than compile, so it
      // costs little, and when it succeeds no background job is needed. Otherwise the fast link
      // below gives this draw something to use. Separable programs go straight to the fast link.
      if (!prog->is_separable) {
        pipeline = zarn_create_gfx_pipeline_combined(screen, prog, entry->ikey->pipeline, linked, entry->okey->pipeline,
                                                     true, true);
        optimized = pipeline != VK_NULL_HANDLE;
      }
      if (!pipeline)
        pipeline = zarn_create_gfx_pipeline_combined(screen, prog, entry->ikey->pipeline, linked, entry->okey->pipeline,
                                                     false, false);
    } else {
      // The job takes an entry with a gkey to have all three parts, so an incomplete set is
      // dropped and a full pipeline is made.
      entry->ikey = nullptr;
      entry->okey = nullptr;
      entry->gkey = nullptr;
    }
  }
  // Reached when the state rules out linking or the links failed. Where libraries exist it is made
  // without optimisation, to shorten the wait of this draw, and the job improves it later unless
  // the program is separable.
  if (!pipeline) {
    const uint8_t* map = state.element_state ? state.element_state->binding_map : nullptr;
    pipeline = zarn_create_gfx_pipeline(screen, prog, prog->objs, entry->state, map, topology, !libraries);
  }
  if (!pipeline) return state.pipeline = VK_NULL_HANDLE;  // no entry keeps a failed creation: the next draw tries again
  // Filled before the entry is queued, because the job moves this handle to unoptimized_pipeline
  // when it swaps in its own.
  entry->pipeline = pipeline;
  table.emplace(state.final_hash, std::move(owned));
  zarn_queue_pipeline_cache_save(screen, prog, false);
  if (!prog->is_separable && !optimized) zarn_gfx_program_compile_queue(ctx, entry);
  // This draw takes what was made for it; the optimised pipeline, whose job may already have swapped it in, serves
  // the next draws, and the entry keeps the one made here alive.
  return state.pipeline = pipeline;
}

bool zarn_bind_program_pipeline(zarn_context* ctx, VkCommandBuffer cmdbuf, zarn_gfx_program* prog, uint8_t gl_prim_mode,
                                bool batch_changed) {
  zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  // Read before the lookup, which overwrites state.pipeline, modules_changed and pipeline_program.
  const VkPipeline previous = state.pipeline;  // null while shader objects, or nothing, are bound
  const bool stages_changed = state.modules_changed || state.pipeline_program != prog;
  // Pipelines take the enable of programmed locations in their key; bound shader objects keep the one that their
  // bind or a later switch set.
  const bool locations_switched = ctx->is_dirty(zarn_dirty::sample_locations_enable);
  ctx->clear_dirty(zarn_dirty::sample_locations_enable);
  const VkPipeline pipeline =
      prog->uses_shobj && prog->is_separable ? VK_NULL_HANDLE : zarn_get_gfx_pipeline(ctx, prog, gl_prim_mode);
  if (pipeline) {
    // A new command buffer starts with nothing bound, so there even an unchanged pipeline is bound
    // again.
    if (batch_changed || pipeline != previous)
      VK_CALL(screen->vk, vkCmdBindPipeline)(cmdbuf, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    return true;
  }
  if (!prog->uses_shobj) return false;
  // A non-null previous means that a pipeline was bound last, which displaced the shader objects.
  // With the same batch, the same stages and no pipeline in between, the earlier bind still holds.
  if (batch_changed || stages_changed || previous) {
    zarn_bind_shader_objects(ctx, cmdbuf, prog);
    // A pipeline fixes the blend states that it was made without (no blend state, or no colour attachments):
    // shader objects need every one of them set again.
    if (previous) ctx->mark_dirty(zarn_dirty::ds3_blend_all);
  } else if (locations_switched) {
    VK_CALL(screen->vk, vkCmdSetSampleLocationsEnableEXT)(cmdbuf, state.sample_locations_enabled);
  }
  // A separable program skipped the lookup that would do this. The null pipeline tells the next
  // call that shader objects are bound, and makes zarn_get_gfx_pipeline search again.
  state.modules_changed = false;
  state.pipeline_program = prog;
  state.pipeline = VK_NULL_HANDLE;
  return true;
}

void zarn_bind_shader_objects(zarn_context* ctx, VkCommandBuffer cmdbuf, const zarn_gfx_program* prog) {
  zarn_screen* screen = screen_of(ctx);
  static constexpr VkShaderStageFlagBits stages[ZARN_GFX_STAGES] = {
      VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
      VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
  // Stages that the program lacks are passed as null, which unbinds what an earlier program left
  // there: for a vertex and fragment program the three in between are null.
  VkShaderEXT shaders[ZARN_GFX_STAGES] = {};
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s)
    if (prog->stages_present & (1u << s)) shaders[s] = prog->objs[s].shader_object;
  VK_CALL(screen->vk, vkCmdBindShadersEXT)(cmdbuf, ZARN_GFX_STAGES, stages, shaders);
  // With shader objects no pipeline supplies these states, so commands must set them before a
  // draw.
  VK_CALL(screen->vk, vkCmdSetDepthBiasEnable)(cmdbuf, VK_TRUE);
  VK_CALL(screen->vk, vkCmdSetTessellationDomainOriginEXT)(cmdbuf, VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT);
  VK_CALL(screen->vk, vkCmdSetSampleLocationsEnableEXT)(cmdbuf, ctx->gfx_pipeline_state.sample_locations_enabled);
  VK_CALL(screen->vk, vkCmdSetRasterizationStreamEXT)(cmdbuf, 0);
}

}  // namespace brelind
