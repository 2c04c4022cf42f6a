// Shader variants: each stage of a program runs one compiled variant at a time, found again by its key (the
// stage-key bytes, the sampler masks, the formats declared for format-less images, inlined uniform values and
// depth/stencil swizzles) in the program's lists, which keep the variant used last at their front.
#include <algorithm>
#include <cstring>
#include <new>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "util/debug/debug_callback.h"
#include "util/debug/log.h"
#include "util/hash/hash.h"
#include "util/memory/tree_alloc.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

constexpr unsigned max_inlined_variants = 4;  // per stage, beyond which uniforms stop being inlined

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// What a variant is looked up and compiled by.
struct variant_request {
  zarn_shader_key key{};
  uint8_t key_size = 0;
  bool has_sampler_masks = false;  // the cube-as-array and half-level magnification masks take part
  bool has_image_formats = false;  // formats are declared for format-less images
  uint8_t num_uniforms = 0;
  const zarn_zs_swizzle_key* swizzle = nullptr;  // only when the variant swizzles in the shader

  static constexpr size_t sampler_masks_size = 2 * sizeof(uint32_t);
  static constexpr size_t max_prefix_size = zarn_stage_key_bytes + sampler_masks_size + sizeof(zarn_image_formats_key) +
                                            sizeof(uint32_t) * zarn_max_inline_uniforms;
  static constexpr size_t max_packed_size = max_prefix_size + sizeof(zarn_zs_swizzle_key);

  size_t packed_size() const { return prefix_size() + (swizzle ? sizeof(zarn_zs_swizzle_key) : 0); }
  void pack(uint8_t* out) const {
    pack_prefix(out);
    if (swizzle) std::memcpy(out + prefix_size(), swizzle, sizeof *swizzle);
  }
  uint32_t hash() const {
    uint8_t bytes[max_prefix_size];
    pack_prefix(bytes);
    const uint32_t h = hash_data(bytes, prefix_size());
    return swizzle ? h ^ hash_data(swizzle, sizeof *swizzle) : h;
  }

 private:
  // Everything but the swizzle data, which is hashed apart.
  size_t prefix_size() const {
    return key_size + (has_sampler_masks ? sampler_masks_size : 0) +
           (has_image_formats ? sizeof(zarn_image_formats_key) : 0) + num_uniforms * sizeof(uint32_t);
  }
  void pack_prefix(uint8_t* out) const {
    const auto append = [&](const void* data, size_t size) {
      std::memcpy(out, data, size);
      out += size;
    };
    append(key.key.bytes, key_size);
    if (has_sampler_masks) {
      append(&key.cube_as_array_mask, sizeof(uint32_t));
      append(&key.half_lod_magnification_mask, sizeof(uint32_t));
    }
    if (has_image_formats) append(&key.image_formats, sizeof key.image_formats);
    append(key.inline_uniform_values, num_uniforms * sizeof(uint32_t));
  }
};

// The sampler masks of the request's key that the variant must honour: cubes are read as arrays only without the
// device's own non-seamless filtering.
void take_sampler_masks(const zarn_screen& screen, variant_request& request) {
  if (screen.info.have_EXT_non_seamless_cube_map) request.key.cube_as_array_mask = 0;
  request.has_sampler_masks = request.key.cube_as_array_mask || request.key.half_lod_magnification_mask;
}

// The image formats of the request's key that the shader's format-less images need declared; the rest are cleared,
// so that a shader that declares its formats is made once.
void take_image_formats(const zarn_shader& zs, variant_request& request) {
  zarn_image_formats_key& formats = request.key.image_formats;
  formats.stores &= zs.formatless_images.stores;
  formats.loads &= zs.formatless_images.loads;
  const uint32_t declared = formats.stores | formats.loads;
  for (unsigned unit = 0; unit < zarn_image_units; ++unit)
    if (!(declared & bit(unit))) formats.formats[unit] = PIPE_FORMAT_NONE;
  request.has_image_formats = declared != 0;
}

bool matches(const zarn_shader_module& module, const variant_request& request) {
  if (module.num_uniforms != request.num_uniforms || module.has_sampler_masks != request.has_sampler_masks ||
      module.has_image_formats != request.has_image_formats ||
      module.needs_zs_shader_swizzle != (request.swizzle != nullptr) || module.key_size != request.key_size)
    return false;
  uint8_t packed[variant_request::max_packed_size];
  request.pack(packed);
  return !std::memcmp(module.packed(), packed, request.packed_size());
}

zarn_shader_module_ptr allocate_module(zarn_screen* screen, const variant_request& request) {
  zarn_shader_module_ptr module = zarn_shader_module_alloc(screen, request.packed_size());
  if (!module) return nullptr;
  module->num_uniforms = request.num_uniforms;
  module->has_sampler_masks = request.has_sampler_masks;
  module->has_image_formats = request.has_image_formats;
  module->needs_zs_shader_swizzle = request.swizzle != nullptr;
  module->key_size = request.key_size;
  request.pack(module->packed());
  module->hash = request.hash();
  return module;
}

bool is_generated_tcs(const zarn_shader* zs, unsigned stage) {
  return stage == ZARN_STAGE_TESS_CTRL && zs->is_generated;
}

// Compiles one variant of a graphics stage; null when that fails, logged.
zarn_shader_module_ptr compile_gfx_variant(zarn_screen* screen, zarn_gfx_program* prog, unsigned stage,
                                           const variant_request& request) {
  zarn_shader* zs = prog->shaders[stage];
  zarn_shader_module_ptr module = allocate_module(screen, request);
  if (!module) return nullptr;
  // A program that draws with shader objects has them for variants, made in its own layouts.
  module->shobj = prog->uses_shobj;
  if (is_generated_tcs(zs, stage)) {
    if (!zs->tcs_patch_spirv) {
      // Translated once, from the program's linked copy; each patch size then rewrites one word of it.
      std::lock_guard guard(zs->lock);
      if (!zs->tcs_patch_spirv)
        if (nir_shader* nir = zarn_shader_deserialize(screen, prog->nir[stage].bytes())) {
          zarn_shader_lower_variant(screen, zs, nir, &request.key, nullptr);
          zs->tcs_patch_spirv = zarn_compile_nir_to_spirv(screen, zs, nir);
          tree_free(nir);
        }
    }
    module->obj =
        zarn_recreate_tcs_module_with_patch_size(screen, zs, request.key.key.tcs.patch_vertices, module->shobj, prog);
    module->hash = request.key.key.tcs.patch_vertices;
  } else {
    nir_shader* nir = zarn_shader_deserialize(screen, prog->nir[stage].bytes());
    if (nir)
      module->obj = zarn_shader_compile_variant(screen, module->shobj, zs, nir, &request.key, request.swizzle, prog);
  }
  if (!module->obj.module) {
    log_level(log_severity::error, "VORL", "ZARN: failed to compile a %s shader variant", shader_stage_name(stage));
    return nullptr;
  }
  return module;
}

// The first match in the list, moved to the front; else a new variant appended.
zarn_shader_module* find_or_compile(zarn_screen* screen, zarn_gfx_program* prog, unsigned stage,
                                    std::vector<zarn_shader_module_ptr>& list, const variant_request& request,
                                    bool* compiled) {
  for (size_t i = 0; i < list.size(); ++i)
    if (matches(*list[i], request)) {
      if (i) std::swap(list[0], list[i]);
      return list[0].get();
    }
  *compiled = true;
  zarn_shader_module_ptr module = compile_gfx_variant(screen, prog, stage, request);
  if (!module) return nullptr;
  module->default_variant = list.empty() && !request.num_uniforms && !request.swizzle;
  zarn_shader_module* found = module.get();
  try {
    list.push_back(std::move(module));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return found;
}

// How many uniforms a stage's variant inlines; clears the key's flag where it may not.
uint8_t inlined_uniforms(zarn_context* ctx, zarn_shader* zs, unsigned stage, uint32_t existing, zarn_shader_key& key) {
  zarn_screen* screen = screen_of(ctx);
  const bool wanted = (key.flags & ZARN_SHADER_KEY_INLINE_UNIFORMS) && screen->driconf.inline_uniforms &&
                      zs->info.num_inlinable_uniforms && (ctx->shaders.inlinable_uniforms_valid_mask & (1u << stage));
  // A generated geometry shader reads its own values only as inlined uniforms; any other shader inlines only the
  // values that the context has been given, and the count of such variants is limited.
  const bool always = zs->is_generated && zs->needs_inlining;
  if (!wanted && !always) return 0;
  if (!zs->can_inline || (!screen->is_cpu && !always && existing > max_inlined_variants)) {
    key.flags &= ~uint32_t(ZARN_SHADER_KEY_INLINE_UNIFORMS);
    return 0;
  }
  return zs->info.num_inlinable_uniforms;
}

// The request of a full-key variant for one stage, from the context's key.
variant_request full_request(zarn_context* ctx, zarn_gfx_program* prog, unsigned stage) {
  zarn_screen* screen = screen_of(ctx);
  zarn_shader* zs = prog->shaders[stage];
  variant_request request;
  zarn_shader_key& key = ctx->shaders.shader_keys[stage];
  request.num_uniforms = inlined_uniforms(ctx, zs, stage, prog->inline_variants[stage], key);
  request.key = key;
  take_sampler_masks(*screen, request);
  take_image_formats(*zs, request);
  const bool swizzle = stage == ZARN_STAGE_FRAGMENT ? key.key.fs.shadow_swizzle_data : key.zs_swizzle_in_shader;
  if (swizzle) request.swizzle = &ctx->di->shadow[stage];
  // An application's tessellation-control shader has no key bytes.
  const bool app_tcs = stage == ZARN_STAGE_TESS_CTRL && !zs->is_generated;
  request.key_size = app_tcs ? 0 : uint8_t(std::min<uint32_t>(key.size, zarn_stage_key_bytes));
  if (is_generated_tcs(zs, stage)) {
    request.key_size = sizeof(zarn_tcs_key);
    request.key.key.tcs.patch_vertices = uint8_t(ctx->gfx_pipeline_state.dyn_state2.vertices_per_patch);
  }
  return request;
}

// Makes `module` the stage's current variant; returns the XOR of the old and new module hashes.
uint32_t make_current(zarn_context* ctx, zarn_gfx_program* prog, unsigned stage, const zarn_shader_module* module) {
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const VkShaderModule handle = module ? module->obj.module : VK_NULL_HANDLE;
  const uint32_t hash = module ? module->hash : 0;
  if (!screen_of(ctx)->optimal_keys) state.modules[stage] = handle;
  if (prog->objs[stage].module == handle && prog->objects[stage] == uint64_t(handle)) return 0;
  prog->objs[stage].module = handle;
  prog->objects[stage] = uint64_t(handle);
  if (prog->shaders[stage]->is_generated) prog->optimal_keys = false;
  if (module && module->num_uniforms)
    prog->inline_stage_mask |= uint8_t(1u << stage);
  else
    prog->inline_stage_mask &= uint8_t(~(1u << stage));
  const uint32_t change = prog->module_hash[stage] ^ hash;
  prog->module_hash[stage] = hash;
  return change;
}

// Finds or compiles the variants of the stages in `mask`; the program's last variant hash follows.
void update_stages(zarn_context* ctx, zarn_gfx_program* prog, uint32_t mask, bool initial) {
  zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  uint32_t running = 0;
  bool changed = false, all_default = true;
  for (unsigned stage = 0; stage < ZARN_GFX_STAGES; ++stage) {
    if (!(mask & prog->stages_present & (1u << stage))) continue;
    const variant_request request = full_request(ctx, prog, stage);
    state.shader_keys.key[stage] = request.key;  // what pipelines made with these variants were keyed by
    bool compiled = false;
    auto& list = prog->shader_cache[stage][request.has_sampler_masks][request.num_uniforms != 0];
    const zarn_shader_module* module = find_or_compile(screen, prog, stage, list, request, &compiled);
    if (compiled && module && request.num_uniforms) prog->inline_variants[stage]++;
    const uint32_t change = make_current(ctx, prog, stage, module);
    if (change || initial) {
      changed = true;
      all_default &= module && module->default_variant;
    }
    running ^= change;
  }
  if (prog->shaders[ZARN_STAGE_VERTEX]) prog->has_edgeflags = prog->shaders[ZARN_STAGE_VERTEX]->has_edge_flags;
  if (!changed) return;
  prog->last_variant_hash ^= running;
  if (initial && all_default) prog->default_variant_hash = prog->last_variant_hash;
  state.modules_changed = true;
}

// The last vertex stage's optimal-key variant, the fragment one, or a generated control shader's.
const zarn_shader_module* update_optimal_stage(zarn_context* ctx, zarn_screen* screen, zarn_gfx_program* prog,
                                               unsigned stage, zarn_shader_key_optimal optimal) {
  variant_request request;
  zarn_shader* zs = prog->shaders[stage];
  if (stage == ZARN_STAGE_FRAGMENT) {
    std::memcpy(request.key.key.bytes, &optimal.fs_bits, sizeof optimal.fs_bits);
    request.key_size = sizeof optimal.fs_bits;
    if (ctx && request.key.key.fs.shadow_swizzle_data) request.swizzle = &ctx->di->shadow[ZARN_STAGE_FRAGMENT];
    // What the optimal key's bits say matters, the context keeps in the full key.
    const zarn_fs_key* full = ctx ? &ctx->shaders.shader_keys[ZARN_STAGE_FRAGMENT].key.fs : nullptr;
    if (full && request.key.key.fs.untyped_integer_outputs) {
      request.key.key.fs.sint_outputs = full->sint_outputs;
      request.key.key.fs.uint_outputs = full->uint_outputs;
      request.key_size = sizeof(zarn_fs_key);
    }
    if (full && request.key.key.fs.outputs_to_bound_buffers) {
      request.key.key.fs.fragcolor_buffers = full->fragcolor_buffers;
      request.key.key.fs.bound_buffers = full->bound_buffers;
      request.key_size = sizeof(zarn_fs_key);
    }
  } else if (is_generated_tcs(zs, stage)) {
    request.key.key.tcs.patch_vertices = optimal.tcs_bits;
    request.key_size = sizeof(zarn_tcs_key);
  } else if (zs == prog->last_vertex_stage) {
    std::memcpy(request.key.key.bytes, &optimal.vs_bits, sizeof optimal.vs_bits);
    request.key_size = sizeof optimal.vs_bits;
  }
  request.key.size = request.key_size;
  bool compiled = false;
  const zarn_shader_module* module =
      find_or_compile(screen, prog, stage, prog->shader_cache[stage][0][0], request, &compiled);
  if (compiled && ctx)
    debug_callback_message(&ctx->dbg, nullptr, debug_message_type::perf_info,
                           "zarn[gfx_compile]: %s shader variant required\n", shader_stage_name(stage));
  prog->objs[stage].module = module ? module->obj.module : VK_NULL_HANDLE;
  prog->objects[stage] = uint64_t(prog->objs[stage].module);
  prog->module_hash[stage] = module ? module->hash : 0;
  return module;
}

}  // namespace

zarn_shader_module_ptr zarn_shader_module_alloc(zarn_screen* screen, size_t packed_bytes) {
  void* storage = ::operator new(sizeof(zarn_shader_module) + packed_bytes, std::nothrow);
  if (!storage) return nullptr;
  return zarn_shader_module_ptr(new (storage) zarn_shader_module, {screen});
}

void zarn_shader_module_deleter::operator()(zarn_shader_module* module) const {
  if (module->obj.module) {
    if (module->shobj)
      VK_CALL(screen->vk, vkDestroyShaderEXT)(screen->dev, module->obj.shader_object, nullptr);
    else
      VK_CALL(screen->vk, vkDestroyShaderModule)(screen->dev, module->obj.module, nullptr);
  }
  module->~zarn_shader_module();
  ::operator delete(module);
}

bool zarn_gfx_program_is_complete(const zarn_gfx_program* prog) {
  for (unsigned stage = 0; stage < ZARN_GFX_STAGES; ++stage)
    if ((prog->stages_present & (1u << stage)) && !prog->objs[stage].module) return false;
  return true;
}

namespace {

// The SPIR-V of the variant that a stage draws with now, found by its handle.
bool copy_stage_spirv(const zarn_gfx_program* prog, unsigned stage, std::vector<uint32_t>& spirv) {
  const zarn_shader_module* current = nullptr;
  for (const auto& by_mask : prog->shader_cache[stage])
    for (const auto& list : by_mask)
      for (const zarn_shader_module_ptr& module : list)
        if (module->obj.module == prog->objs[stage].module) current = module.get();
  const zarn_shader* zs = prog->shaders[stage];
  if (!current || !zs) return false;
  try {
    if (is_generated_tcs(zs, stage)) {
      // The shader keeps one module for every patch size and rewrites it in place: the copy takes the variant's.
      if (!zs->tcs_patch_spirv) return false;
      spirv = zs->tcs_patch_spirv->words;
      zarn_tcs_key key;
      std::memcpy(&key, current->packed(), sizeof key);
      spirv.at(zs->tcs_patch_spirv->patch_word) = key.patch_vertices;
    } else {
      spirv = current->obj.spirv;
    }
  } catch (const std::exception&) {
    return false;
  }
  return !spirv.empty();
}

}  // namespace

bool zarn_gfx_program_copy_spirv(const zarn_gfx_program* prog, zarn_shader_object (&objs)[ZARN_GFX_STAGES]) {
  bool copied = true;
  for (unsigned stage = 0; stage < ZARN_GFX_STAGES && copied; ++stage) {
    objs[stage].module = VK_NULL_HANDLE;
    if (prog->stages_present & (1u << stage)) copied = copy_stage_spirv(prog, stage, objs[stage].spirv);
  }
  if (!copied)
    for (zarn_shader_object& obj : objs) std::vector<uint32_t>().swap(obj.spirv);
  return copied;
}

void generate_gfx_program_modules(zarn_context* ctx, zarn_screen*, zarn_gfx_program* prog, zarn_gfx_pipeline_state*) {
  update_stages(ctx, prog, prog->stages_present, true);
}

void update_gfx_shader_modules(zarn_context* ctx, zarn_gfx_program* prog) {
  update_stages(ctx, prog, zarn_stages_of_keys(ctx->dirty), false);
}

void generate_gfx_program_modules_optimal(zarn_context* ctx, zarn_screen* screen, zarn_gfx_program* prog,
                                          zarn_gfx_pipeline_state* state) {
  // Without a context: the default key, as the background build of a full program uses.
  zarn_shader_key_optimal optimal{};
  if (state) optimal = state->optimal_key;
  if (!ctx) {
    optimal.val = 0;
    optimal.vs_bits.is_last_vertex_stage = 1;
    optimal.tcs_bits = 3;
  }
  for (unsigned stage = 0; stage < ZARN_GFX_STAGES; ++stage)
    if (prog->stages_present & (1u << stage)) update_optimal_stage(ctx, screen, prog, stage, optimal);
  if (state) state->modules_changed = true;
  prog->last_variant_hash = optimal.val;
}

void update_gfx_program_optimal(zarn_context* ctx, zarn_gfx_program* prog) {
  if (prog->is_separable) return;  // drawn with the default key alone, from its precompiled objects
  zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const zarn_shader_key_optimal optimal = state.optimal_key;
  zarn_shader_key_optimal stored;
  stored.val = prog->last_variant_hash;
  if (std::memcmp(&stored.vs_bits, &optimal.vs_bits, sizeof optimal.vs_bits)) {
    if (screen->info.have_EXT_graphics_pipeline_library) prog->cache_fence.wait();
    const unsigned last = prog->last_vertex_stage ? prog->last_vertex_stage->stage : ZARN_STAGE_VERTEX;
    update_optimal_stage(ctx, screen, prog, last, optimal);
    state.modules_changed = true;
  }
  zarn_fs_key stored_fs, fs;
  std::memcpy(&stored_fs, &stored.fs_bits, sizeof stored.fs_bits);
  std::memcpy(&fs, &optimal.fs_bits, sizeof optimal.fs_bits);
  const bool fragment_dirty = ctx->is_dirty(zarn_dirty::fragment_key);
  if (prog->shaders[ZARN_STAGE_FRAGMENT] &&
      (stored.fs_bits != optimal.fs_bits ||
       ((stored_fs.shadow_swizzle_data || stored_fs.untyped_integer_outputs || stored_fs.outputs_to_bound_buffers) &&
        fragment_dirty))) {
    const zarn_shader_module* module = update_optimal_stage(ctx, screen, prog, ZARN_STAGE_FRAGMENT, optimal);
    if (fs.shadow_swizzle_data && module)
      state.zs_swizzle_ref = reinterpret_cast<const zarn_zs_swizzle_key*>(module->packed() + module->key_size);
    state.modules_changed = true;
  }
  zarn_shader* tcs = prog->shaders[ZARN_STAGE_TESS_CTRL];
  if (tcs && tcs->is_generated && stored.tcs_bits != optimal.tcs_bits) {
    update_optimal_stage(ctx, screen, prog, ZARN_STAGE_TESS_CTRL, optimal);
    state.modules_changed = true;
  }
  prog->last_variant_hash = optimal.val;
}

void update_cs_shader_module(zarn_context* ctx, zarn_compute_program* comp) {
  zarn_screen* screen = screen_of(ctx);
  comp->cache_fence.wait();
  if (!comp->shader || !comp->module) return;
  zarn_shader_key& key = ctx->shaders.compute_key;
  variant_request request;
  request.num_uniforms = inlined_uniforms(ctx, comp->shader, ZARN_STAGE_COMPUTE, comp->inlined_variant_count, key);
  request.key = key;
  take_sampler_masks(*screen, request);
  take_image_formats(*comp->shader, request);
  if (key.zs_swizzle_in_shader) request.swizzle = &ctx->di->shadow[ZARN_STAGE_COMPUTE];
  request.key_size = uint8_t(std::min<uint32_t>(key.size, zarn_stage_key_bytes));
  const bool special = request.num_uniforms || request.has_sampler_masks || request.has_image_formats ||
                       request.swizzle || key.key.cs.guard_texel_fetch;

  zarn_shader_module* module = comp->module.get();
  if (special) {
    auto& list = comp->shader_cache[request.has_sampler_masks];
    module = nullptr;
    for (size_t i = 0; i < list.size(); ++i)
      if (matches(*list[i], request)) {
        if (i) std::swap(list[0], list[i]);
        module = list[0].get();
        break;
      }
    if (!module) {
      zarn_shader_module_ptr made = allocate_module(screen, request);
      if (!made) return;
      nir_shader* nir = zarn_shader_deserialize(screen, comp->shader->serialized.bytes());
      if (nir)
        made->obj =
            zarn_shader_compile_variant(screen, false, comp->shader, nir, &request.key, request.swizzle, nullptr);
      if (!made->obj.module) {
        log_level(log_severity::error, "VORL", "ZARN: failed to compile a compute shader variant");
        return;  // the previous variant stays current
      }
      if (request.num_uniforms) comp->inlined_variant_count++;
      module = made.get();
      try {
        list.push_back(std::move(made));
      } catch (const std::bad_alloc&) {
        return;
      }
    }
  }
  if (module == comp->curr) return;
  comp->curr = module;
  zarn_compute_pipeline_state& state = ctx->compute_pipeline_state;
  state.final_hash ^= state.module_hash ^ module->hash;
  state.module_hash = module->hash;
  state.module = module->obj.module;
  state.module_changed = true;
}

}  // namespace brelind
