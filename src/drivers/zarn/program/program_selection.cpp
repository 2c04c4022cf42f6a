// Choosing the graphics program before a draw: the context's program caches, keyed by the bound shaders, give the
// program for the bound stages, and its variants follow the keys. Also the binding of graphics shader states, which
// marks what the next selection has to redo.
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "compiler/types/shader_slots.h"
#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/pipeline/pipeline_cache.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "util/debug/debug_callback.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

bool generated_gs_bound(const zarn_context* ctx) {
  const zarn_shader* gs = ctx->shaders.gfx_stages[ZARN_STAGE_GEOMETRY];
  return gs && gs->is_generated;
}

bool same_shaders(const zarn_gfx_program* prog, zarn_shader* const* stages) {
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s)
    if (s != ZARN_STAGE_TESS_CTRL || !prog->shaders[s] || !prog->shaders[s]->is_generated || stages[s])
      if (prog->shaders[s] != stages[s]) return false;
  return true;
}

// A program found here may still be linked by the job that `zarn_link_shader` queued: it is waited for.
zarn_gfx_program* find_program(zarn_context* ctx, unsigned index, uint32_t hash, zarn_shader* const* stages) {
  auto [first, last] = ctx->program_cache[index].equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (same_shaders(it->second, stages)) return it->second;
  return nullptr;
}

zarn_gfx_program* find_program(zarn_context* ctx, unsigned index) {
  zarn_gfx_program* prog = find_program(ctx, index, ctx->shaders.gfx_hash, ctx->shaders.gfx_stages);
  if (!prog) return nullptr;
  prog->cache_fence.wait();
  if (!prog->link_failed) return prog;
  // Never drawn with, so nothing else holds it: it goes, and the draw makes a program of its own.
  auto& cache = ctx->program_cache[index];
  cache.erase(std::find_if(cache.begin(), cache.end(), [&](const auto& entry) { return entry.second == prog; }));
  zarn_gfx_program_leave_shaders(prog);
  return nullptr;
}

void insert_program(zarn_context* ctx, unsigned index, zarn_gfx_program* prog) {
  ctx->program_cache[index].emplace(ctx->shaders.gfx_hash, prog);
  prog->removed = false;
}

// The context's per-stage key word, as the pipeline state's optimal key: bits a shader cannot use are dropped.
void derive_optimal_key(zarn_context* ctx) {
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  zarn_shader_key_optimal key = state.shader_keys_optimal;
  const bool generated_tcs =
      ctx->shaders.gfx_stages[ZARN_STAGE_TESS_EVAL] && !ctx->shaders.gfx_stages[ZARN_STAGE_TESS_CTRL];
  if (!generated_tcs) key.tcs_bits = 0;
  // Byte 0 is the key of whichever stage is the last vertex stage.
  key.vs_bits.is_last_vertex_stage = 1;
  zarn_fs_key fs{};
  std::memcpy(&fs, &key.fs_bits, sizeof key.fs_bits);
  if (const zarn_shader* fragment = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT]) {
    const bool sample_mask_out = fragment->info.outputs_written & (uint64_t(1) << FRAG_RESULT_SAMPLE_MASK);
    if (!fragment->info.fs.uses_sample_qualifier && !sample_mask_out) fs.multisampled = 0;
    if (!(fragment->info.outputs_written & (uint64_t(1) << FRAG_RESULT_DATA1))) fs.dual_source_blend = 0;
  }
  std::memcpy(&key.fs_bits, &fs, sizeof key.fs_bits);
  state.optimal_key = key;
}

// A program whose every stage has a variant to draw with: a program without one is kept, but the draw is dropped.
void make_current(zarn_context* ctx, zarn_gfx_program* prog) {
  if (prog != ctx->shaders.curr_program) zarn_batch_reference_program(ctx, prog);
  ctx->shaders.curr_program = prog;
  ctx->gfx_pipeline_state.final_hash ^= prog->last_variant_hash;
}

void forget_current(zarn_context* ctx) {
  if (ctx->shaders.curr_program) ctx->gfx_pipeline_state.final_hash ^= ctx->shaders.curr_program->last_variant_hash;
}

}  // namespace

void zarn_select_gfx_program(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  if (ctx->is_dirty(zarn_dirty::last_vertex_stage)) {
    if (zarn_shader* last = ctx->shaders.last_vertex_stage) {
      ctx->shaders.shader_keys[last->stage].key.vs.flags.is_last_vertex_stage = 1;
      ctx->shaders.shader_keys[last->stage].key.vs.flags.clip_depth_zero_one =
          state.shader_keys.last_vertex.key.vs.flags.clip_depth_zero_one;
      ctx->mark_dirty(zarn_key_dirty(last->stage));
    }
    ctx->clear_dirty(zarn_dirty::last_vertex_stage);
  }
  if (ctx->is_dirty(zarn_dirty::gfx_shaders)) {
    const unsigned index = zarn_program_cache_index(ctx->shaders.shader_stages);
    zarn_gfx_program* prog;
    {
      std::lock_guard guard(ctx->program_lock[index]);
      prog = find_program(ctx, index);
      forget_current(ctx);
      if (prog) {
        for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s)
          if (!ctx->is_dirty(zarn_key_dirty(s))) state.modules[s] = prog->objs[s].module;
        ctx->mark_dirty(zarn_keys_dirty(prog->stages_present));
        update_gfx_shader_modules(ctx, prog);
      } else {
        ctx->mark_dirty(zarn_keys_dirty(ctx->shaders.shader_stages));
        prog = gfx_program_create_full(ctx, ctx->shaders.gfx_stages, ctx->patch_vertices, ctx->shaders.gfx_hash);
        if (prog) {
          zarn_queue_pipeline_cache_load(screen, prog, false);
          insert_program(ctx, index, prog);
          generate_gfx_program_modules(ctx, screen, prog, &state);
        }
      }
    }
    if (!prog) {
      ctx->shaders.curr_program = nullptr;  // nothing to draw with: the draw is dropped
      return;
    }
    make_current(ctx, prog);
    ctx->clear_dirty(zarn_dirty::gfx_shaders);
  } else if (ctx->is_dirty(zarn_dirty::gfx_keys) && ctx->shaders.curr_program) {
    zarn_gfx_program* prog = ctx->shaders.curr_program;
    state.final_hash ^= prog->last_variant_hash;
    update_gfx_shader_modules(ctx, prog);
    state.final_hash ^= prog->last_variant_hash;
  }
  ctx->clear_dirty(zarn_dirty::gfx_keys);
}

namespace {

// What a program of separately compiled shaders can still be drawn with: its libraries, or its shader objects.
bool shader_object_conditions_hold(const zarn_context* ctx) {
  const zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  if (state.render_pass || !zarn_optimal_key_is_default(state.optimal_key)) return false;
  const zarn_shader* fragment = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT];
  if (fragment && fragment->info.fs.uses_sample_shading) return false;
  const zarn_shader* vertex = ctx->shaders.gfx_stages[ZARN_STAGE_VERTEX];
  if (vertex && vertex->info.view_mask) return false;
  if (state.force_persample_interp || state.min_samples) return false;
  return !generated_gs_bound(ctx);
}

bool separable_conditions_hold(const zarn_context* ctx, const zarn_gfx_program* prog) {
  return prog->uses_shobj ? shader_object_conditions_hold(ctx) : zarn_library_conditions_hold(ctx);
}

// Under the cache's lock: the entry of a separable program, or of one drawn with shader objects, takes a full
// program drawn with pipelines (the one the background job made, or one made at once), and the program leaves the
// cache and its shaders. Null when no full program can be had; the program then stays.
zarn_gfx_program* promote(zarn_context* ctx, unsigned index, zarn_gfx_program* prog) {
  zarn_screen* screen = screen_of(ctx);
  ref<zarn_gfx_program> separable_reference = std::move(prog->full_prog);
  zarn_gfx_program* full = separable_reference.get();
  if (full && full->link_failed) {
    separable_reference.reset();
    full = nullptr;
  }
  if (!full) {
    full = gfx_program_create_full(ctx, prog->shaders, ctx->patch_vertices, prog->gfx_hash);
    if (!full) return nullptr;
    zarn_queue_pipeline_cache_load(screen, full, false);
    generate_gfx_program_modules_optimal(ctx, screen, full, &ctx->gfx_pipeline_state);
  } else {
    separable_reference.reset();  // the shaders keep it alive
  }
  auto& cache = ctx->program_cache[index];
  auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& entry) { return entry.second == prog; });
  if (it != cache.end()) it->second = full;
  full->removed = false;
  prog->removed = true;
  if (ctx->shaders.curr_program == prog) {
    ctx->gfx_pipeline_state.final_hash ^= prog->last_variant_hash;
    ctx->shaders.curr_program = nullptr;
  }
  // Its shaders give up their references and it forgets them, since they may go before it; a batch that drew with
  // it holds its own.
  zarn_gfx_program_leave_shaders(prog);
  return full;
}

// A program found in its cache, replaced by its full program when the state asks what a separable one cannot do,
// or when the full one is ready.
zarn_gfx_program* settle_separable(zarn_context* ctx, unsigned index, zarn_gfx_program* prog) {
  // A linked program drawn with shader objects gives way at once to one with pipelines when those cannot serve.
  if (!prog->is_separable)
    return !prog->uses_shobj || shader_object_conditions_hold(ctx) ? prog : promote(ctx, index, prog);
  const bool noopt = zarn_debug_has(ZARN_DEBUG_NOOPT);
  const bool drawable =
      separable_conditions_hold(ctx, prog) && zarn_optimal_key_is_default(ctx->gfx_pipeline_state.optimal_key);
  if (drawable) {
    if (!prog->cache_fence.is_signalled() || noopt) return prog;
  } else {
    prog->cache_fence.wait();
  }
  zarn_gfx_program* full = promote(ctx, index, prog);
  return full ? full : drawable ? prog : nullptr;
}

}  // namespace

void zarn_select_gfx_program_optimal(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  if (ctx->is_dirty(zarn_dirty::gfx_shaders)) {
    derive_optimal_key(ctx);
    const unsigned index = zarn_program_cache_index(ctx->shaders.shader_stages);
    zarn_gfx_program* prog;
    {
      std::lock_guard guard(ctx->program_lock[index]);
      prog = find_program(ctx, index);
      forget_current(ctx);
      ctx->shaders.curr_program = nullptr;
      if (prog) {
        prog = settle_separable(ctx, index, prog);
        if (prog) update_gfx_program_optimal(ctx, prog);
      } else {
        ctx->mark_dirty(zarn_keys_dirty(ctx->shaders.shader_stages));
        prog = zarn_create_gfx_program(ctx, ctx->shaders.gfx_stages, ctx->patch_vertices);
        if (prog) {
          insert_program(ctx, index, prog);
          if (!prog->is_separable) {
            zarn_queue_pipeline_cache_load(screen, prog, false);
            debug_callback_message(&ctx->dbg, nullptr, debug_message_type::perf_info,
                                   "zarn[gfx_compile]: new program created (probably legacy GL features in use)\n");
            generate_gfx_program_modules_optimal(ctx, screen, prog, &state);
          }
        }
      }
    }
    if (!prog) {
      ctx->clear_dirty(zarn_dirty::gfx_shaders);
      ctx->clear_dirty(zarn_dirty::gfx_keys);
      return;
    }
    make_current(ctx, prog);
  } else if (ctx->is_dirty(zarn_dirty::gfx_keys) && ctx->shaders.curr_program) {
    derive_optimal_key(ctx);
    zarn_gfx_program* prog = ctx->shaders.curr_program;
    state.final_hash ^= prog->last_variant_hash;
    ctx->shaders.curr_program = nullptr;
    const bool holds = separable_conditions_hold(ctx, prog);
    if ((prog->is_separable && !(holds && zarn_optimal_key_is_default(state.optimal_key))) ||
        (prog->uses_shobj && !holds)) {
      prog->cache_fence.wait();
      debug_callback_message(&ctx->dbg, nullptr, debug_message_type::perf_info,
                             "zarn[gfx_compile]: non-default shader variant required with separate shader object "
                             "program\n");
      const unsigned index = zarn_program_cache_index(ctx->shaders.shader_stages);
      std::lock_guard guard(ctx->program_lock[index]);
      zarn_batch_reference_program(ctx, prog);  // the batch may have drawn with it
      prog = promote(ctx, index, prog);
    }
    if (prog) {
      update_gfx_program_optimal(ctx, prog);
      make_current(ctx, prog);
    }
  }
  ctx->clear_dirty(zarn_dirty::gfx_shaders);
  ctx->clear_dirty(zarn_dirty::gfx_keys);
}

namespace {

constexpr unsigned max_viewports = 16;

void bind_gfx_stage(zarn_context* ctx, unsigned stage, zarn_shader* zs) {
  zarn_shader_stage_record& shaders = ctx->shaders;
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  // The current program is always one of the bound shaders, so that a shader released elsewhere is never current
  // here: the next selection finds the program again.
  if (shaders.gfx_stages[stage] != zs && shaders.curr_program) {
    state.final_hash ^= shaders.curr_program->last_variant_hash;
    shaders.curr_program = nullptr;
  }
  shaders.place(stage, zs);
  ctx->set_dirty(zarn_dirty::gfx_shaders, shaders.has_vertex_and_fragment());
  state.modules_changed = true;
  if (!zs) state.modules[stage] = VK_NULL_HANDLE;
}

}  // namespace

uint8_t zarn_rasterized_primitive(const zarn_shader* last) {
  if (!last) return ZARN_PRIM_UNKNOWN;
  if (last->stage == ZARN_STAGE_GEOMETRY) {
    switch (last->info.gs.output_primitive) {
      case VORL_PRIM_POINTS: return ZARN_PRIM_POINTS;
      case VORL_PRIM_LINES:
      case VORL_PRIM_LINE_LOOP:
      case VORL_PRIM_LINE_STRIP:
      case VORL_PRIM_LINES_ADJACENCY:
      case VORL_PRIM_LINE_STRIP_ADJACENCY: return ZARN_PRIM_LINES;
      default: return ZARN_PRIM_TRIANGLES;
    }
  }
  if (last->stage == ZARN_STAGE_TESS_EVAL) {
    if (last->info.tess.point_mode) return ZARN_PRIM_POINTS;
    switch (last->info.tess.primitive_mode) {
      case TESS_PRIMITIVE_TRIANGLES:
      case TESS_PRIMITIVE_QUADS: return ZARN_PRIM_TRIANGLES;
      case TESS_PRIMITIVE_ISOLINES: return ZARN_PRIM_LINES;
      default: return ZARN_PRIM_UNKNOWN;
    }
  }
  return ZARN_PRIM_UNKNOWN;
}

void zarn_update_last_vertex_stage(zarn_context* ctx, unsigned stage, zarn_shader* previous) {
  zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  if (previous && stage != ZARN_STAGE_GEOMETRY && generated_gs_bound(ctx) &&
      ctx->shaders.gfx_stages[ZARN_STAGE_GEOMETRY]->parent == previous)
    bind_gfx_stage(ctx, ZARN_STAGE_GEOMETRY, nullptr);
  zarn_shader* old_last = ctx->shaders.last_vertex_stage;
  zarn_shader* last = ctx->shaders.find_last_vertex_stage();
  ctx->shaders.last_vertex_stage = last;
  state.shader_rast_prim = zarn_rasterized_primitive(last);
  const int old_kind = old_last ? old_last->stage : -1, new_kind = last ? last->stage : -1;
  if (old_kind != new_kind) {
    if (!screen->optimal_keys) {
      // The last-stage flags go; a robust context's guard stays with every stage.
      zarn_shader_key& key = ctx->shaders.shader_keys[old_last ? old_last->stage : ZARN_STAGE_VERTEX];
      const bool guarded = key.key.vs.flags.guard_texel_fetch;
      if (old_last) {
        key.key.bytes[0] = 0;
        ctx->mark_dirty(zarn_key_dirty(old_last->stage));
      } else {
        std::memset(key.key.bytes, 0, sizeof(uint32_t));
      }
      key.key.vs.flags.guard_texel_fetch = guarded;
    }
    ctx->mark_dirty(zarn_dirty::last_vertex_stage);
  }
  if (last && last != previous) {
    constexpr uint64_t viewport_outputs =
        (uint64_t(1) << VARYING_SLOT_VIEWPORT) | (uint64_t(1) << VARYING_SLOT_VIEWPORT_MASK);
    const uint16_t count = last->info.outputs_written & viewport_outputs
                               ? uint16_t(std::min(screen->info.props.limits.maxViewports, max_viewports))
                               : 1;
    if (state.dyn_state1.num_viewports != count) {
      ctx->mark_dirty(zarn_dirty::viewports);
      if (!screen->info.have_EXT_extended_dynamic_state) {
        state.dyn_state1.num_viewports = count;
        state.dirty = true;
      }
    }
  }
}

void zarn_shader_stage_record::place(unsigned stage, zarn_shader* zs) {
  const uint32_t bit = 1u << stage;
  if (zarn_shader* old = gfx_stages[stage]) gfx_hash ^= old->hash;
  gfx_stages[stage] = zs;
  if (zs) gfx_hash ^= zs->hash;
  shader_stages = uint8_t(zs ? shader_stages | bit : shader_stages & ~bit);
  const bool inlines = zs && zs->info.num_inlinable_uniforms;
  inlinable_uniforms_valid_mask = inlines ? inlinable_uniforms_valid_mask | bit : inlinable_uniforms_valid_mask & ~bit;
}

zarn_fs_key& zarn_fragment_key(zarn_context* ctx) {
  return screen_of(ctx)->optimal_keys
             ? *reinterpret_cast<zarn_fs_key*>(&ctx->gfx_pipeline_state.shader_keys_optimal.fs_bits)
             : ctx->shaders.shader_keys[ZARN_STAGE_FRAGMENT].key.fs;
}

void zarn_update_fs_fbfetch_key(zarn_context* ctx, bool multisampled) {
  zarn_fs_key& key = zarn_fragment_key(ctx);
  if (key.fbfetch_multisampled == multisampled) return;
  key.fbfetch_multisampled = multisampled;
  ctx->mark_dirty(zarn_dirty::fragment_key);
}

uint16_t zarn_fbfetch_slots(const zarn_shader& fs) {
  if (!fs.reads_framebuffer) return 0;
  uint16_t slots = uint16_t((fs.info.outputs_read >> FRAG_RESULT_DATA0) & ((1u << PIPE_MAX_COLOR_BUFS) - 1));
  if (fs.info.outputs_read & zarn_fs_depth_stencil_outputs) slots |= 1u << zarn_depth_stencil_slot;
  return slots;
}

void zarn_update_fs_fragcolor_key(zarn_context* ctx) {
  const zarn_shader* fs = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT];
  if (!fs) return;
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  constexpr uint8_t every_buffer = (1u << PIPE_MAX_COLOR_BUFS) - 1;
  uint8_t bound = 0;
  for (unsigned i = 0; i < fb.nr_cbufs; ++i)
    if (fb.cbufs[i]) bound |= uint8_t(1u << i);
  // Alpha to coverage reads the first colour, with a buffer there or not.
  const zarn_blend_state_vk* blend = ctx->gfx_pipeline_state.blend_state;
  if (fb.samples > 1 && blend && blend->alpha_to_coverage) bound |= 1;
  const bool broadcast = (fs->info.outputs_written & bit64(FRAG_RESULT_COLOR)) && !fs->info.fs.color_is_dual_source;
  uint8_t written = uint8_t((fs->info.outputs_written >> FRAG_RESULT_DATA0) & every_buffer);
  // The second colour of dual-source blending is the first buffer's.
  if (zarn_fragment_key(ctx).dual_source_blend) written &= uint8_t(~(1u << (FRAG_RESULT_DATA1 - FRAG_RESULT_DATA0)));
  // Keyed only where the shader writes a slot that holds no buffer, so that other shaders keep one variant for every
  // framebuffer. The colours of a draw into no colour buffer at all are left to the pipeline where it may be linked
  // from libraries or drawn with shader objects, whose key names the buffers only when the first is alone; a screen
  // of whole pipelines leaves them out too, as the pipeline is a new one for such a framebuffer anyway.
  const zarn_device_info& info = screen_of(ctx)->info;
  const bool whole_pipelines = !info.have_EXT_graphics_pipeline_library && !info.have_EXT_shader_object;
  const bool keyed = ((broadcast ? every_buffer : written) & ~bound) && (bound || broadcast || whole_pipelines);
  const unsigned buffers = !keyed ? 0 : bound ? unsigned(std::bit_width(bound)) : zarn_fragcolor_to_no_buffer;
  const uint8_t bound_buffers = keyed ? bound : 0;
  zarn_fs_key& full = ctx->shaders.shader_keys[ZARN_STAGE_FRAGMENT].key.fs;
  zarn_fs_key& key = zarn_fragment_key(ctx);
  if (full.fragcolor_buffers == buffers && full.bound_buffers == bound_buffers && key.outputs_to_bound_buffers == keyed)
    return;
  full.fragcolor_buffers = buffers;
  full.bound_buffers = bound_buffers;
  // The optimal key's bit says that they matter.
  if (screen_of(ctx)->optimal_keys) key.outputs_to_bound_buffers = keyed;
  ctx->mark_dirty(zarn_dirty::fragment_key);
}

void zarn_update_fs_output_types_key(zarn_context* ctx) {
  const zarn_shader* fs = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT];
  uint8_t sint_outputs = 0, uint_outputs = 0;
  if (fs && fs->info.fs.untyped_color_outputs) {
    const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
    for (unsigned i = 0; i < fb.nr_cbufs; ++i) {
      if (!fb.cbufs[i]) continue;
      if (format_is_pure_sint(fb.cbufs[i]->format)) sint_outputs |= uint8_t(1u << i);
      if (format_is_pure_uint(fb.cbufs[i]->format)) uint_outputs |= uint8_t(1u << i);
    }
  }
  // The masks stay outside the optimal key; its bit says that they matter.
  zarn_fs_key& types = ctx->shaders.shader_keys[ZARN_STAGE_FRAGMENT].key.fs;
  zarn_fs_key& key = zarn_fragment_key(ctx);
  const bool integer = sint_outputs || uint_outputs;
  if (types.sint_outputs == sint_outputs && types.uint_outputs == uint_outputs &&
      key.untyped_integer_outputs == integer)
    return;
  types.sint_outputs = sint_outputs;
  types.uint_outputs = uint_outputs;
  key.untyped_integer_outputs = integer;
  ctx->mark_dirty(zarn_dirty::fragment_key);
}

void zarn_update_fs_samples_key(zarn_context* ctx) {
  const zarn_shader* fs = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT];
  if (!fs) return;
  const bool sample_mask_out = fs->info.outputs_written & (uint64_t(1) << FRAG_RESULT_SAMPLE_MASK);
  if (!fs->info.fs.uses_sample_qualifier && !sample_mask_out) return;
  zarn_fs_key& key = zarn_fragment_key(ctx);
  // The count that rasterisation has, taken from the attachments where the framebuffer names none of its own.
  const bool multisampled = ctx->gfx_pipeline_state.rast_samples > 0;
  if (key.multisampled != multisampled) {
    key.multisampled = multisampled;
    ctx->mark_dirty(zarn_dirty::fragment_key);
  }
}

bool zarn_fs_writes_color0(const zarn_shader* fs) { return fs && (fs->info.outputs_written & zarn_fs_color0_outputs); }

namespace {

// What a newly bound fragment shader changes beyond its stage: alpha to coverage, which applies only to a shader that
// writes its first colour; rasterization-order attachment access, which framebuffer fetch wants; and the swizzles of
// the depth/stencil views that its legacy shadow samplers read.
void fragment_shader_changed(zarn_context* ctx, const zarn_shader* fs, const zarn_shader* previous) {
  const zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const bool writes_color0 = zarn_fs_writes_color0(fs);
  const bool wrote_color0 = zarn_fs_writes_color0(previous);
  if (screen->have_full_ds3 && state.blend_state && state.blend_state->alpha_to_coverage &&
      writes_color0 != wrote_color0) {
    ctx->mark_dirty(zarn_dirty::blend);
    ctx->mark_dirty(zarn_dirty::ds3_alpha_to_coverage);
  }
  if (screen->info.have_EXT_rasterization_order_attachment_access &&
      bool(state.rast_attachment_order) != fs->reads_framebuffer) {
    state.rast_attachment_order = fs->reads_framebuffer;
    state.dirty = true;
  }
  zarn_update_zs_swizzle_key(ctx, ZARN_STAGE_FRAGMENT, false);
  const uint32_t shadow = fs->spirv_info.legacy_shadow_mask;
  const uint32_t old_shadow = previous ? previous->spirv_info.legacy_shadow_mask : 0;
  if (shadow != old_shadow)
    zarn_refresh_fragment_sampler_slots(ctx, (shadow | old_shadow) & ctx->di->shadow[ZARN_STAGE_FRAGMENT].mask);
  // Without the threaded context the pass record is ours, and it follows what the shader reads of the framebuffer.
  if (!ctx->tc && !(ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS)) ctx->mark_dirty(zarn_dirty::framebuffer);
}

template <unsigned Stage, class Handle>
void bind_stage_op(pipe_context* pipe, Handle handle) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_shader* zs = driver_cast<zarn_shader>(handle);
  if constexpr (Stage == ZARN_STAGE_FRAGMENT)
    if (ctx->null_fs_bound && zs != ctx->null_fs) {
      ctx->saved_fs = zs;  // bound when rasterizer discard is honoured again
      return;
    }
  zarn_shader* previous = ctx->shaders.gfx_stages[Stage];
  if constexpr (Stage == ZARN_STAGE_TESS_EVAL || Stage == ZARN_STAGE_GEOMETRY)
    if (!zs && !previous) return;
  if constexpr (Stage == ZARN_STAGE_TESS_EVAL)
    if (!zs && previous->generated_tcs && ctx->shaders.gfx_stages[ZARN_STAGE_TESS_CTRL] == previous->generated_tcs)
      bind_gfx_stage(ctx, ZARN_STAGE_TESS_CTRL, nullptr);
  bind_gfx_stage(ctx, Stage, zs);
  if constexpr (Stage == ZARN_STAGE_FRAGMENT) {
    // Framebuffer fetch: the colour outputs that the shader reads, and the depth/stencil slot.
    ctx->targets.fbfetch_outputs = zs ? zarn_fbfetch_slots(*zs) : 0;
    if (zs) fragment_shader_changed(ctx, zs, previous);
    ctx->mark_dirty_if(zarn_dirty::framebuffer_scope, zarn_update_fbfetch(ctx));
    zarn_update_fs_samples_key(ctx);
    zarn_update_fs_fragcolor_key(ctx);
    zarn_update_fs_output_types_key(ctx);
  } else if constexpr (Stage != ZARN_STAGE_TESS_CTRL) {
    zarn_update_last_vertex_stage(ctx, Stage, previous);
  }
}

}  // namespace

namespace {

// The link of a program that `zarn_link_shader` made, before any draw needs it.
// The statistics of a full optimised pipeline of the program's first variants, made for them and destroyed.
void report_program_statistics(zarn_context* ctx, zarn_gfx_program* prog) {
  zarn_screen* screen = screen_of(ctx);
  if (!gfx_program_link(ctx, prog)) {
    prog->link_failed = true;  // the draw that finds it replaces it
    return;
  }
  zarn_gfx_pipeline_state state = ctx->gfx_pipeline_state;
  if (screen->optimal_keys)
    generate_gfx_program_modules_optimal(ctx, screen, prog, &state);
  else
    generate_gfx_program_modules(ctx, screen, prog, &state);
  if (!zarn_gfx_program_is_complete(prog)) return;
  const VkPrimitiveTopology topology =
      prog->shaders[ZARN_STAGE_TESS_EVAL] ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  const uint8_t* map = state.element_state && !screen->info.have_EXT_vertex_input_dynamic_state
                           ? state.element_state->binding_map
                           : nullptr;
  const VkPipeline pipeline = zarn_create_gfx_pipeline(screen, prog, prog->objs, state, map, topology, true);
  if (!pipeline) return;
  zarn_print_pipeline_stats(screen, pipeline, &ctx->dbg);
  VK_CALL(screen->vk, vkDestroyPipeline)(screen->dev, pipeline, nullptr);
}

void finish_full_program_job(void* data, void* global_data, int) {
  finish_full_program(static_cast<zarn_gfx_program*>(data), static_cast<zarn_screen*>(global_data));
}

}  // namespace

void zarn_link_shader(pipe_context* pipe, std::span<const shader_handle, VORL_SHADER_STAGES> shaders) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  if (shaders[VORL_SHADER_COMPUTE]) return;
  zarn_shader* stages[ZARN_GFX_STAGES] = {};
  uint32_t hash = 0, mask = 0;
  for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) {
    stages[s] = driver_cast<zarn_shader>(shaders[s]);
    if (!stages[s]) continue;
    hash ^= stages[s]->hash;
    mask |= 1u << s;
  }
  const zarn_shader* fs = stages[ZARN_STAGE_FRAGMENT];
  if (!fs || !stages[ZARN_STAGE_VERTEX] || fs->info.fs.uses_sample_shading) return;
  if (stages[ZARN_STAGE_TESS_CTRL] && !stages[ZARN_STAGE_TESS_EVAL]) return;
  const unsigned index = zarn_program_cache_index(mask);
  zarn_gfx_program* prog;
  {
    std::lock_guard guard(ctx->program_lock[index]);
    if (find_program(ctx, index, hash, stages)) return;
    constexpr unsigned linked_patch_vertices = 3;
    prog = gfx_program_create(ctx, stages, linked_patch_vertices, hash);
    if (!prog) return;
    prog->uses_shobj = zarn_can_draw_with_shader_objects(screen, stages);
    ctx->program_cache[index].emplace(hash, prog);
    prog->removed = false;
  }
  if (zarn_debug_has(ZARN_DEBUG_SHADERDB)) {
    report_program_statistics(ctx, prog);
    return;
  }
  if (zarn_debug_has(ZARN_DEBUG_NOBGC) ||
      !screen->compile_queue.add_job(prog, &prog->cache_fence, finish_full_program_job))
    finish_full_program(prog, screen);
}

void zarn_program_init(zarn_context* ctx) {
  ctx->bind_vs_state = bind_stage_op<ZARN_STAGE_VERTEX, vs_handle>;
  ctx->bind_tcs_state = bind_stage_op<ZARN_STAGE_TESS_CTRL, tcs_handle>;
  ctx->bind_tes_state = bind_stage_op<ZARN_STAGE_TESS_EVAL, tes_handle>;
  ctx->bind_gs_state = bind_stage_op<ZARN_STAGE_GEOMETRY, gs_handle>;
  ctx->bind_fs_state = bind_stage_op<ZARN_STAGE_FRAGMENT, fs_handle>;
  ctx->create_compute_state = zarn_create_compute_program;
  ctx->bind_compute_state = zarn_bind_compute_state;
  ctx->delete_compute_state = zarn_delete_compute_state;
  ctx->get_compute_state_info = zarn_get_compute_state_info;
  zarn_shader_state_init(ctx);
  const zarn_screen* screen = screen_of(ctx);
  if (!zarn_debug_has(ZARN_DEBUG_NOPC) && (screen->info.have_EXT_graphics_pipeline_library ||
                                           screen->info.have_EXT_shader_object || zarn_debug_has(ZARN_DEBUG_SHADERDB)))
    ctx->link_shader = zarn_link_shader;
  if (!ctx->libraries) ctx->libraries = std::make_unique<zarn_context_libraries>();
}

}  // namespace brelind
