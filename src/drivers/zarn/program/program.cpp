// Programs: graphics programs made of the bound shaders, linked and cached per context, and compute programs made
// from one compute shader; their references, layouts and destruction.
#include "drivers/zarn/program/program.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "compiler/nir/core/shader.h"
#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/pipeline/pipeline_cache.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "util/debug/log.h"
#include "util/hash/digest.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

namespace {

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

constexpr unsigned compute_inline_stage = ZARN_STAGE_COMPUTE;

void add_to_shader(zarn_shader* zs, ref<zarn_program> pg) {
  std::lock_guard guard(zs->lock);
  const zarn_program* key = pg.get();
  zs->programs.emplace(key, std::move(pg));
}

// Each shader's list holds a reference: the creator's goes to the first, and each other shader takes its own. A
// program always has a shader, so the creator's reference is never left to end it here.
void list_in_shaders(std::unique_ptr<zarn_gfx_program> created) {
  zarn_gfx_program* prog = created.get();
  auto creator = ref<zarn_program>::adopt(created.release());
  for (zarn_shader* zs : prog->shaders)
    if (zs) add_to_shader(zs, creator ? std::move(creator) : ref<zarn_program>(prog));
  assert(!creator);
}

// The BLAKE3 of the shaders' identities, which names the program's pipeline cache on disk.
void hash_gfx_program(zarn_gfx_program* prog) {
  uint8_t digests[ZARN_GFX_STAGES * sizeof(zarn_shader::sha1)];
  size_t size = 0;
  for (const zarn_shader* zs : prog->shaders)
    if (zs) {
      std::copy(std::begin(zs->sha1), std::end(zs->sha1), digests + size);
      size += sizeof zs->sha1;
    }
  const blake3_digest digest = blake3_compute(digests, size);
  std::copy(digest.begin(), digest.end(), prog->blake3);
}

zarn_shader* last_vertex_of(zarn_shader* const* shaders) {
  if (shaders[ZARN_STAGE_GEOMETRY]) return shaders[ZARN_STAGE_GEOMETRY];
  if (shaders[ZARN_STAGE_TESS_EVAL]) return shaders[ZARN_STAGE_TESS_EVAL];
  return shaders[ZARN_STAGE_VERTEX];
}

void common_deinit(zarn_screen* screen, zarn_program* pg) {
  pg->cache_fence.wait();
  if (pg->layout) VK_CALL(screen->vk, vkDestroyPipelineLayout)(screen->dev, pg->layout, nullptr);
  if (pg->pipeline_cache) VK_CALL(screen->vk, vkDestroyPipelineCache)(screen->dev, pg->pipeline_cache, nullptr);
  pg->layout = VK_NULL_HANDLE;
  pg->pipeline_cache = VK_NULL_HANDLE;
  if (pg->dd) zarn_descriptor_program_deinit(screen, pg);
}

void precompile_compute_job(void* data, void* global_data, int) {
  auto* comp = static_cast<zarn_compute_program*>(data);
  auto* screen = static_cast<zarn_screen*>(global_data);
  comp->shader = zarn_shader_init(screen, comp->nir);
  comp->nir = nullptr;
  if (!comp->shader) return;
  zarn_shader_create(screen, comp->shader);
  comp->module = zarn_shader_module_alloc(screen, 0);
  zarn_shader_module* module = comp->module.get();
  if (!module) return;
  nir_shader* copy = zarn_shader_deserialize(screen, comp->shader->serialized.bytes());
  module->obj = zarn_shader_compile_variant(screen, false, comp->shader, copy, nullptr, nullptr, nullptr);
  module->default_variant = true;
  comp->curr = module;
  if (!module->obj.module) {
    log_level(log_severity::error, "VORL", "ZARN: failed to compile the compute shader");
    return;
  }
  const blake3_digest digest = blake3_compute(module->obj.spirv.data(), module->obj.spirv.size() * sizeof(uint32_t));
  std::copy(digest.begin(), digest.end(), comp->blake3);
  if (!zarn_descriptor_program_init(comp->ctx, comp)) return;
  zarn_queue_pipeline_cache_load(screen, comp, true);
  if (!comp->can_precompile) return;
  comp->base_pipeline = zarn_create_compute_pipeline(screen, comp, nullptr);
  if (comp->base_pipeline) zarn_queue_pipeline_cache_save(screen, comp, true);
}

}  // namespace

zarn_gfx_program* gfx_program_create(zarn_context* ctx, zarn_shader** stages, unsigned vertices_per_patch,
                                     uint32_t gfx_hash) {
  zarn_screen* screen = screen_of(ctx);
  auto owned = std::unique_ptr<zarn_gfx_program>(new (std::nothrow) zarn_gfx_program);
  if (!owned) return nullptr;
  zarn_gfx_program* prog = owned.get();
  prog->screen = screen;
  prog->optimal_keys = screen->optimal_keys;
  prog->ctx = ctx;
  prog->gfx_hash = gfx_hash;
  prog->removed = true;
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) {
    zarn_shader* zs = stages[s];
    if (!zs) continue;
    zs->precompile_fence.wait();  // its completion decides what it needs
    prog->shaders[s] = zs;
    prog->stages_present |= 1u << s;
    prog->needs_inlining |= zs->needs_inlining;
    if (s != ZARN_STAGE_FRAGMENT && zs->is_generated) prog->optimal_keys = false;
  }
  zarn_shader* tes = prog->shaders[ZARN_STAGE_TESS_EVAL];
  if (tes && !prog->shaders[ZARN_STAGE_TESS_CTRL]) {
    tes->precompile_fence.wait();
    if (!tes->generated_tcs) tes->generated_tcs = zarn_shader_alloc_empty_tcs(screen, vertices_per_patch);
    if (!tes->generated_tcs) {
      return nullptr;
    }
    prog->shaders[ZARN_STAGE_TESS_CTRL] = tes->generated_tcs;
    prog->stages_present |= 1u << ZARN_STAGE_TESS_CTRL;
  }
  prog->stages_remapped = prog->stages_present;
  list_in_shaders(std::move(owned));
  prog->last_vertex_stage = last_vertex_of(prog->shaders);
  return prog;
}

zarn_gfx_program* gfx_program_init(zarn_context* ctx, zarn_gfx_program* prog) {
  if (gfx_program_link(ctx, prog)) return prog;
  zarn_gfx_program_leave_shaders(prog);  // nothing else has seen it: that ends it
  return nullptr;
}

bool gfx_program_link(zarn_context* ctx, zarn_gfx_program* prog) {
  zarn_screen* screen = screen_of(ctx);
  nir_shader* nir[ZARN_GFX_STAGES] = {};
  for (int s = ZARN_STAGE_FRAGMENT; s >= ZARN_STAGE_VERTEX; --s) {
    zarn_shader* zs = prog->shaders[s];
    if (!zs) continue;
    zs->precompile_fence.wait();
    if (s == ZARN_STAGE_TESS_CTRL && zs->is_generated && nir[ZARN_STAGE_TESS_EVAL]) {
      // Made once for its evaluation shader, whichever program links first.
      std::lock_guard guard(zs->lock);
      if (!zs->serialized.size()) zarn_shader_build_passthrough_tcs(zs, nir[ZARN_STAGE_TESS_EVAL]);
    }
    nir[s] = zarn_shader_deserialize_cached(screen, zs);
    if (!nir[s]) {
      // A program without one of its stages would draw something else: it fails, and says so.
      log_level(log_severity::error, "VORL", "ZARN: the %s shader of a program cannot be read back",
                shader_stage_name(gl_shader_stage(s)));
      for (nir_shader* read : nir) tree_free(read);
      return false;
    }
  }
  // Each present stage's outputs against the next present stage's inputs.
  int producer = -1;
  for (int s = ZARN_STAGE_VERTEX; s <= ZARN_STAGE_FRAGMENT; ++s) {
    if (!nir[s]) continue;
    if (producer >= 0) zarn_link_shader_io(screen, nir[producer], nir[s]);
    producer = s;
  }
  if (nir[ZARN_STAGE_VERTEX]) prog->vertex_inputs = zarn_declared_inputs(nir[ZARN_STAGE_VERTEX]);
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s)
    if (nir[s]) {
      zarn_shader_serialize(nir[s], prog->nir[s]);
      tree_free(nir[s]);
    }

  if (prog->optimal_keys) {
    const bool generated_tcs = prog->shaders[ZARN_STAGE_TESS_CTRL] && prog->shaders[ZARN_STAGE_TESS_CTRL]->is_generated;
    uint32_t mask = prog->stages_present;
    if (generated_tcs) mask &= ~(1u << ZARN_STAGE_TESS_CTRL);
    const unsigned index = zarn_program_cache_index(mask);
    std::lock_guard guard(screen->library_cache_locks[index]);
    zarn_gfx_lib_cache* found = nullptr;
    for (zarn_gfx_lib_cache* cache : screen->library_caches[index]) {
      bool same = true;
      for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s)
        if (s != ZARN_STAGE_TESS_CTRL || !generated_tcs) same &= cache->shaders[s] == prog->shaders[s];
      if (same && !cache->removed) {
        found = cache;
        break;
      }
    }
    if (found) {
      prog->libs.reset(found);
    } else if ((prog->libs = zarn_gfx_lib_cache_create(screen, prog, generated_tcs))) {
      screen->library_caches[index].push_back(prog->libs.get());
      for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) {
        zarn_shader* zs = prog->shaders[s];
        if (!zs || (s == ZARN_STAGE_TESS_CTRL && generated_tcs)) continue;
        std::lock_guard shader_guard(zs->lock);
        zs->library_caches.push_back(prog->libs);
      }
    }
  }

  hash_gfx_program(prog);
  return zarn_descriptor_program_init(ctx, prog);
}

zarn_gfx_program* gfx_program_create_full(zarn_context* ctx, zarn_shader** stages, unsigned vertices_per_patch,
                                          uint32_t gfx_hash) {
  zarn_gfx_program* prog = gfx_program_create(ctx, stages, vertices_per_patch, gfx_hash);
  return prog ? gfx_program_init(ctx, prog) : nullptr;
}

bool zarn_can_draw_with_shader_objects(const zarn_screen* screen, zarn_shader* const* stages) {
  const zarn_shader* vs = stages[ZARN_STAGE_VERTEX];
  const zarn_shader* fs = stages[ZARN_STAGE_FRAGMENT];
  return screen->info.have_EXT_shader_object && !(vs && vs->info.view_mask) &&
         !(fs && fs->info.system_values_read.test(SYSTEM_VALUE_SAMPLE_MASK_IN));
}

bool zarn_optimal_key_is_default(zarn_shader_key_optimal key) {
  uint8_t vertex;
  std::memcpy(&vertex, &key.vs_bits, sizeof vertex);
  return vertex == zarn_default_vs_key && key.fs_bits == 0;
}

namespace {

// Whether the bound shaders can be drawn at once from their separately compiled objects: every one separate and
// precompiled, the default key, and nothing that the libraries cannot take.
bool can_draw_separately(zarn_context* ctx, zarn_shader* const* stages) {
  if (!zarn_optimal_key_is_default(ctx->gfx_pipeline_state.optimal_key)) return false;
  if (!zarn_library_conditions_hold(ctx)) return false;
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s)
    if (stages[s] && !stages[s]->info.separate_shader) return false;
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) {
    zarn_shader* zs = stages[s];
    if (!zs) continue;
    zs->precompile_fence.wait();
    if (!zs->precompiled_objects->object.module) return false;
  }
  return true;
}

// The library that links the vertex and fragment stages' own one-stage libraries, unoptimised, for the default key.
bool link_separate_libraries(zarn_screen* screen, zarn_gfx_program* prog) {
  const zarn_shader* vs = prog->shaders[ZARN_STAGE_VERTEX];
  const zarn_shader* fs = prog->shaders[ZARN_STAGE_FRAGMENT];
  if (!vs || !fs || !vs->precompiled_objects->library || !fs->precompiled_objects->library) return false;
  auto key = std::unique_ptr<zarn_gfx_library_key>(new (std::nothrow) zarn_gfx_library_key);
  if (!key) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate gkey!");
    return false;
  }
  key->optimal_key.val = prog->last_variant_hash;
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) key->modules[s] = prog->objs[s].module;
  const VkPipeline stages[] = {vs->precompiled_objects->library, fs->precompiled_objects->library};
  key->pipeline = zarn_create_gfx_pipeline_combined(screen, prog, VK_NULL_HANDLE, stages, VK_NULL_HANDLE, false, false);
  if (!key->pipeline) return false;
  const uint32_t hash = key->optimal_key.val;
  prog->libs->libraries.emplace(hash, std::move(key));
  return true;
}

// Each stage's shader object, made from its precompiled SPIR-V in the program's descriptor-set layouts: shader objects
// bound together must have been made with the same ones, which each stage's own object is not. The program holds them.
bool create_separate_shader_objects(zarn_screen* screen, zarn_gfx_program* prog) {
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) {
    zarn_shader* zs = prog->shaders[s];
    if (!zs) continue;
    const spirv_shader* spirv = zs->precompiled_objects->spirv.get();
    if (!spirv) return false;
    auto own = make_ref<zarn_precompiled_objects>(screen);
    own->object = zarn_create_vk_shader(screen, zs, spirv, true, prog);
    if (!own->object.shader_object) return false;
    prog->objs[s].shader_object = own->object.shader_object;
    prog->objects[s] = uint64_t(reinterpret_cast<uintptr_t>(own->object.shader_object));
    prog->precompiled[s] = std::move(own);
  }
  return true;
}

// A program of the bound shaders' separately compiled objects, drawn at once through their libraries or as shader
// objects, while the job queued here builds the full program that replaces it.
zarn_gfx_program* create_separable_program(zarn_context* ctx, zarn_shader* const* stages) {
  zarn_screen* screen = screen_of(ctx);
  auto owned = std::unique_ptr<zarn_gfx_program>(new (std::nothrow) zarn_gfx_program);
  if (!owned) return nullptr;
  zarn_gfx_program* prog = owned.get();
  prog->screen = screen;
  prog->ctx = ctx;
  prog->gfx_hash = ctx->shaders.gfx_hash;
  prog->is_separable = true;
  prog->optimal_keys = screen->optimal_keys;
  prog->uses_shobj = zarn_can_draw_with_shader_objects(screen, stages);
  prog->stages_present = prog->stages_remapped = ctx->shaders.shader_stages;
  std::copy(stages, stages + ZARN_GFX_STAGES, prog->shaders);
  prog->last_vertex_stage = ctx->shaders.last_vertex_stage;
  zarn_shader* tes = prog->shaders[ZARN_STAGE_TESS_EVAL];
  if (tes && !prog->shaders[ZARN_STAGE_TESS_CTRL] && tes->generated_tcs) {
    prog->shaders[ZARN_STAGE_TESS_CTRL] = tes->generated_tcs;
    prog->stages_present |= 1u << ZARN_STAGE_TESS_CTRL;
  }
  if (!screen->info.have_EXT_shader_object) {
    prog->libs = zarn_gfx_lib_cache_create(screen, prog, false);
    if (!prog->libs) {
      return nullptr;
    }
  }
  list_in_shaders(std::move(owned));

  // Each stage draws in the set that its own layout was made for: with its precompiled module, or with a shader
  // object made below from its SPIR-V.
  const bool shader_objects = screen->info.have_EXT_shader_object;
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) {
    const zarn_shader* zs = prog->shaders[s];
    if (!zs) continue;
    if (!shader_objects) {
      prog->precompiled[s] = zs->precompiled_objects;
      prog->objs[s].module = zs->precompiled_objects->object.module;
      prog->objects[s] = uint64_t(reinterpret_cast<uintptr_t>(prog->objs[s].module));
    }
    prog->bindless |= zs->uses_bindless;
    if (!zs->precompiled.dsl) continue;
    const unsigned set = shader_objects ? s : s == ZARN_STAGE_FRAGMENT ? 1 : 0;
    prog->dsl[set] = zs->precompiled.dsl;
    prog->dsl_mask |= uint8_t(1u << set);
    prog->num_dsl = uint8_t(std::max<unsigned>(prog->num_dsl, set + 1));
  }
  if (prog->bindless) {
    const unsigned set = screen->desc_set_id[ZARN_DESCRIPTOR_BINDLESS];
    prog->dsl[set] = screen->bindless_layout;
    prog->dsl_mask |= uint8_t(1u << set);
    prog->num_dsl = uint8_t(set + 1);
  }
  // Shader objects take no gaps in their layouts; independent sets come with pipeline libraries alone.
  const bool libraries = screen->info.have_EXT_graphics_pipeline_library;
  if ((!libraries || shader_objects) && ctx->di && ctx->di->empty_dsl)
    for (unsigned set = 0; set < prog->num_dsl; ++set)
      if (!prog->dsl[set]) prog->dsl[set] = ctx->di->empty_dsl->layout;
  prog->layout = zarn_pipeline_layout_create(screen, prog->dsl, prog->num_dsl, false,
                                             libraries ? VK_PIPELINE_LAYOUT_CREATE_INDEPENDENT_SETS_BIT_EXT : 0);
  prog->last_variant_hash = ctx->gfx_pipeline_state.optimal_key.val;
  if (!prog->layout ||
      !(shader_objects ? create_separate_shader_objects(screen, prog) : link_separate_libraries(screen, prog))) {
    zarn_gfx_program_leave_shaders(prog);  // nothing else has seen it: that ends it
    return nullptr;
  }
  // The caller puts it in its cache under the cache's lock, before anyone can look: the job must not take it for
  // one that has left already.
  prog->removed = false;
  if (!zarn_debug_has(ZARN_DEBUG_NOOPT) &&
      (!screen->compile_queue.is_initialized() ||
       !screen->compile_queue.add_job(prog, &prog->cache_fence, create_full_program_job)))
    create_full_program_job(prog, screen, 0);
  return prog;
}

}  // namespace

zarn_gfx_program* zarn_create_gfx_program(zarn_context* ctx, zarn_shader** stages, unsigned vertices_per_patch) {
  if (can_draw_separately(ctx, stages))
    if (zarn_gfx_program* prog = create_separable_program(ctx, stages)) return prog;
  return gfx_program_create_full(ctx, stages, vertices_per_patch, ctx->shaders.gfx_hash);
}

void finish_full_program(zarn_gfx_program* prog, zarn_screen* screen) {
  if (!gfx_program_link(prog->ctx, prog)) {
    prog->link_failed = true;  // the draw that finds it replaces it
    return;
  }
  if (screen->optimal_keys) generate_gfx_program_modules_optimal(nullptr, screen, prog, nullptr);
  zarn_queue_pipeline_cache_load(screen, prog, true);
  // Its library for the default key, made ahead where libraries are linked and shader objects do not serve instead.
  const zarn_device_info& info = screen->info;
  if (info.have_EXT_graphics_pipeline_library && !info.have_EXT_shader_object && prog->libs &&
      zarn_gfx_program_is_complete(prog)) {
    zarn_gfx_pipeline_state state{};
    state.optimal_key.val = prog->last_variant_hash;
    std::lock_guard guard(prog->libs->lock);
    create_gfx_lib_key(screen, prog, state);
  }
  zarn_queue_pipeline_cache_save(screen, prog, true);
}

void create_full_program_job(void* data, void* global_data, int) {
  auto* prog = static_cast<zarn_gfx_program*>(data);
  auto* screen = static_cast<zarn_screen*>(global_data);
  if (prog->removed) return;
  zarn_gfx_program* full = gfx_program_create(prog->ctx, prog->shaders, 0, prog->gfx_hash);
  if (!full) return;
  full->cache_fence.reset();
  prog->full_prog.reset(full);  // the separable program's reference
  finish_full_program(full, screen);
  full->cache_fence.signal();
}

void zarn_destroy_gfx_program(zarn_screen* screen, zarn_gfx_program* prog) {
  const std::unique_ptr<zarn_gfx_program> owned(prog);
  prog->full_prog.reset();
  zarn_destroy_gfx_pipelines(screen, prog);
  common_deinit(screen, prog);
  // No shader lists it any longer, or this last reference would not have gone.
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) {
    prog->shaders[s] = nullptr;
    if (prog->is_separable) continue;
    for (auto& by_mask : prog->shader_cache[s])
      for (auto& list : by_mask) list.clear();
  }
  prog->libs.reset();
}

zarn_program::zarn_program() = default;
zarn_program::~zarn_program() = default;

void ref_acquire(const zarn_program* pg) { pg->reference.acquire(); }

void ref_release(const zarn_program* pg) {
  if (!pg->reference.release()) return;
  auto* program = const_cast<zarn_program*>(pg);
  if (program->is_compute)
    zarn_destroy_compute_program(program->screen, static_cast<zarn_compute_program*>(program));
  else
    zarn_destroy_gfx_program(program->screen, static_cast<zarn_gfx_program*>(program));
}

namespace {

void detach_from_shader(zarn_screen* screen, zarn_shader* zs, zarn_context* releaser,
                        std::span<ref<zarn_program>> programs) {
  for (ref<zarn_program>& pg : programs) {
    if (pg->is_compute) continue;
    auto* prog = static_cast<zarn_gfx_program*>(pg.get());
    zarn_context* ctx = prog->ctx;
    // The context's destruction takes the programs of its caches out of their shaders. One that the release of
    // another of its shaders took out of its cache stays listed in the others, and may outlive its context: nothing
    // of the context is touched for it, nor is it anyone's current program. One not yet in its cache is being made
    // under the cache's lock, on its context's thread, and is found there once the lock is free.
    // A context that goes marks its programs evicted under the owners' lock before it is freed, so it lives for as
    // long as this holds the lock and finds the program not evicted.
    std::shared_lock owners(screen->program_owners_lock);
    const bool cached = !prog->evicted;
    // Once out of its cache under the cache's lock, no other thread finds the program: its slots can change.
    bool evicted_here = false;
    for (unsigned index = 0; cached && index < zarn_program_caches; ++index) {
      std::lock_guard guard(ctx->program_lock[index]);
      auto& cache = ctx->program_cache[index];
      auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& entry) { return entry.second == prog; });
      if (it == cache.end()) continue;
      cache.erase(it);
      prog->removed = true;
      prog->evicted = evicted_here = true;
      break;
    }
    owners.unlock();
    wait_program_jobs(ctx, prog);
    // A separable program's full one, made by the job just waited for, is in no cache but its shaders list it too.
    if (evicted_here && prog->is_separable && prog->full_prog) prog->full_prog->evicted = true;
    // Only this shader's own slot: the releases of the program's other shaders may run at the same time. A context
    // that goes reads its programs' slots under the owners' lock held alone, so the slot is cleared under it too.
    {
      std::shared_lock slots(screen->program_owners_lock);
      if (zs->stage < ZARN_GFX_STAGES && prog->shaders[zs->stage] == zs) prog->shaders[zs->stage] = nullptr;
    }
    // A context's current program is made of shaders bound there; only the releasing context can still have this
    // one current, when it deletes a shader that it has bound. Without one, the caller owns every context.
    if (cached && (!releaser || ctx == releaser) && ctx->shaders.curr_program == prog) {
      ctx->gfx_pipeline_state.final_hash ^= prog->last_variant_hash;
      ctx->shaders.curr_program = nullptr;
      ctx->mark_dirty(zarn_dirty::gfx_shaders);
    }
    pg.reset();
  }
}

// The shader's library caches leave the screen's sets; their libraries live while programs hold them.
void detach_library_caches(zarn_screen* screen, zarn_shader* zs) {
  std::vector<ref<zarn_gfx_lib_cache>> caches;
  {
    std::lock_guard guard(zs->lock);
    caches.swap(zs->library_caches);
  }
  for (ref<zarn_gfx_lib_cache>& cache : caches) {
    const unsigned index = zarn_program_cache_index(cache->stages_present);
    {
      std::lock_guard guard(screen->library_cache_locks[index]);
      std::erase(screen->library_caches[index], cache.get());
      cache->removed = true;
    }
    cache.reset();
  }
}

}  // namespace

void zarn_shader_detach_programs(zarn_screen* screen, zarn_shader* zs, zarn_context* releaser) {
  // A program's background job can add one more (the full program of a separable one) while it is waited for:
  // the shader is done when its list stays empty.
  for (std::vector<ref<zarn_program>> programs;; programs.clear()) {
    {
      std::lock_guard guard(zs->lock);
      for (auto& [key, pg] : zs->programs) programs.push_back(std::move(pg));
      zs->programs.clear();
    }
    if (programs.empty()) break;
    detach_from_shader(screen, zs, releaser, programs);
  }
  detach_library_caches(screen, zs);
}

namespace {

// Takes the program out of the shaders it is made of; the references they held on it go to `held`.
void take_program_from_shaders(zarn_gfx_program* prog, std::vector<ref<zarn_program>>& held) {
  for (zarn_shader*& zs : prog->shaders) {
    if (!zs) continue;
    {
      std::lock_guard guard(zs->lock);
      if (auto node = zs->programs.extract(prog)) held.push_back(std::move(node.mapped()));
    }
    zs = nullptr;
  }
}

}  // namespace

void zarn_context_release_programs(zarn_context* ctx) {
  // The cache holds no reference: its programs live through their shaders, whose releases in other threads no longer
  // find a program here once it has left the cache, and drop the reference they held. Each program is held from
  // then on, under the cache's lock, for as long as it is touched here.
  std::vector<ref<zarn_gfx_program>> programs;
  for (unsigned index = 0; index < zarn_program_caches; ++index) {
    std::lock_guard guard(ctx->program_lock[index]);
    for (auto& [hash, prog] : ctx->program_cache[index]) {
      programs.emplace_back(prog);
      wait_program_jobs(ctx, prog);
      prog->removed = true;
      // A separable program's full one is in no cache, but its shaders list it too.
      if (prog->is_separable && prog->full_prog) programs.push_back(prog->full_prog);
    }
    ctx->program_cache[index].clear();
  }
  if (ctx->shaders.curr_program) ctx->gfx_pipeline_state.final_hash ^= ctx->shaders.curr_program->last_variant_hash;
  ctx->shaders.curr_program = nullptr;
  // The shaders outlive the context: each gives up the reference it held on the program. The references are dropped
  // once the lock is free.
  std::vector<ref<zarn_program>> held;
  {
    // The releases of their shaders in other threads no longer reach this context once they see this, and clear a
    // slot only under this lock: a shader found in a slot here lives until the lock is free.
    std::lock_guard owners(screen_of(ctx)->program_owners_lock);
    for (const ref<zarn_gfx_program>& prog : programs) prog->evicted = true;
    for (const ref<zarn_gfx_program>& prog : programs) take_program_from_shaders(prog.get(), held);
  }
}

void zarn_gfx_program_leave_shaders(zarn_gfx_program* prog) {
  std::vector<ref<zarn_program>> held;
  take_program_from_shaders(prog, held);
}

void wait_program_jobs(zarn_context*, zarn_gfx_program* prog) {
  prog->cache_fence.wait();
  for (auto& group : prog->pipelines)
    for (auto& table : group)
      for (auto& [hash, entry] : table) entry->fence.wait();
}

compute_handle zarn_create_compute_program(pipe_context* pipe, pipe_compute_state state) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  nir_shader* nir =
      state.ir_type == PIPE_SHADER_IR_NIR ? state.ir.release() : zarn_tgsi_to_nir(ctx->screen, state.tokens);
  if (!nir) return nullptr;
  if (!zarn_fits_the_device(*screen, *nir, state.compile_error)) {
    tree_free(nir);
    return nullptr;
  }
  auto* comp = new (std::nothrow) zarn_compute_program;
  if (!comp) {
    tree_free(nir);
    return nullptr;
  }
  comp->screen = screen;
  comp->ctx = ctx;
  comp->is_compute = true;
  comp->nir = nir;
  comp->scratch_size = nir->scratch_size;
  comp->num_inlinable_uniforms = nir->info.num_inlinable_uniforms;
  // The translation sizes shared memory by a specialisation constant exactly then.
  comp->has_variable_shared_mem = nir->info.workgroup_size_variable;
  const std::array<uint16_t, 3>& size = nir->info.workgroup_size;
  if (size[0] || size[1] || size[2]) {
    comp->use_local_size = false;
    comp->can_precompile =
        (screen->info.have_EXT_non_seamless_cube_map || !zarn_shader_has_cube_sampler(nir)) &&
        (screen->info.rb2_feats.robustImageAccess2 || !(ctx->flags & ZARN_CONTEXT_ROBUST_BUFFER_ACCESS));
  } else {
    comp->use_local_size = true;
  }
  if (zarn_debug_has(ZARN_DEBUG_SHADERDB | ZARN_DEBUG_NOBGC))
    precompile_compute_job(comp, screen, 0);
  else
    screen->compile_queue.add_job(comp, &comp->cache_fence, precompile_compute_job);
  if (zarn_debug_has(ZARN_DEBUG_SHADERDB) && comp->base_pipeline)
    zarn_print_pipeline_stats(screen, comp->base_pipeline, &ctx->dbg);
  return compute_handle::of(comp);
}

void zarn_bind_compute_state(pipe_context* pipe, compute_handle handle) {
  zarn_context* ctx = zarn_context_of(pipe);
  auto* comp = driver_cast<zarn_compute_program>(handle);
  constexpr uint32_t compute_bit = 1u << compute_inline_stage;
  if (comp && comp->num_inlinable_uniforms)
    ctx->shaders.inlinable_uniforms_valid_mask |= compute_bit;
  else
    ctx->shaders.inlinable_uniforms_valid_mask &= ~compute_bit;
  zarn_compute_pipeline_state& state = ctx->compute_pipeline_state;
  if (ctx->shaders.curr_compute) {
    zarn_batch_reference_program(ctx, ctx->shaders.curr_compute);
    state.final_hash ^= state.module_hash;
    state.module = VK_NULL_HANDLE;
    state.module_hash = 0;
  }
  state.dirty = true;
  ctx->shaders.curr_compute = comp;
  state.program = comp;
  if (ctx->launch_grid[ctx->grid_variant]) ctx->pipe_context::launch_grid = ctx->launch_grid[ctx->grid_variant];
}

void zarn_delete_compute_state(pipe_context* pipe, compute_handle handle) {
  (void)ref<zarn_program>::adopt(driver_cast<zarn_compute_program>(handle));  // the frontend's reference
}

void zarn_destroy_compute_program(zarn_screen* screen, zarn_compute_program* comp) {
  const std::unique_ptr<zarn_compute_program> owned(comp);
  common_deinit(screen, comp);
  if (comp->shader) zarn_shader_release(screen, comp->shader);
  for (auto& list : comp->shader_cache) list.clear();
  for (auto& [hash, entry] : comp->pipelines)
    VK_CALL(screen->vk, vkDestroyPipeline)(screen->dev, entry->pipeline, nullptr);
  if (comp->base_pipeline) VK_CALL(screen->vk, vkDestroyPipeline)(screen->dev, comp->base_pipeline, nullptr);
  comp->module.reset();
}

void zarn_get_compute_state_info(pipe_context* pipe, compute_handle handle, pipe_compute_state_object_info* info) {
  const zarn_screen* screen = zarn_screen_of(pipe->screen);
  const auto* comp = driver_cast<zarn_compute_program>(handle);
  constexpr uint32_t default_simd_size = 64;
  const uint32_t subgroup = screen->info.subgroup.subgroupSize;
  info->max_threads = screen->info.props.limits.maxComputeWorkGroupInvocations;
  info->preferred_simd_size = subgroup ? subgroup : default_simd_size;
  info->simd_sizes = subgroup;
  info->private_memory = comp->scratch_size;
}

void update_compute_pipeline_state(zarn_context* ctx, zarn_compute_program* comp, const pipe_grid_info& info) {
  zarn_compute_pipeline_state& state = ctx->compute_pipeline_state;
  if (comp->use_local_size)
    for (unsigned axis = 0; axis < 3; ++axis)
      if (state.local_size[axis] != info.block[axis]) {
        state.local_size[axis] = info.block[axis];
        state.dirty = true;
      }
  if (state.variable_shared_mem != info.variable_shared_mem) {
    state.variable_shared_mem = info.variable_shared_mem;
    state.dirty = true;
  }
}

unsigned zarn_program_num_bindings(const zarn_program* pg, zarn_descriptor_class type) {
  const auto of_shader = [type](const zarn_shader* zs) {
    unsigned count = 0;
    for (size_t i = 0; i < zs->num_bindings[type]; ++i)
      count +=
          type == ZARN_DESCRIPTOR_TYPE_UBO || type == ZARN_DESCRIPTOR_TYPE_SSBO ? 1 : zs->bindings[type][i].array_size;
    return count;
  };
  if (pg->is_compute) {
    const auto* comp = static_cast<const zarn_compute_program*>(pg);
    return comp->shader ? of_shader(comp->shader) : 0;
  }
  const auto* prog = static_cast<const zarn_gfx_program*>(pg);
  unsigned count = 0;
  for (const zarn_shader* zs : prog->shaders)
    if (zs) count += of_shader(zs);
  return count;
}

}  // namespace brelind
