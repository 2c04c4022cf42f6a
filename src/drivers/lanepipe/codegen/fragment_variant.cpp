#include "drivers/lanepipe/codegen/fragment_variant.h"

#include <bitset>
#include <optional>

#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/codegen/fragment_function.h"
#include "drivers/lanepipe/codegen/linear_span.h"
#include "drivers/lanepipe/debug.h"
#include "drivers/lanepipe/linear/run.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/brelvm/core/failing_builds.h"
#include "pipe/brelvm/core/module.h"
#include "pipe/brelvm/shader/handle_uses.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

static_assert(std::has_unique_object_representations_v<lp_fs_state_key>);

bool has_one_row(const pipe_surface& surface) {
  const pipe_texture_target target = surface.texture->target;
  return target == PIPE_BUFFER || target == PIPE_TEXTURE_1D || target == PIPE_TEXTURE_1D_ARRAY;
}

void key_depth_stencil(lp_fs_state_key& key, const shader_info& shader, const lp_fs_bound_state& state) {
  const pipe_surface* surface = state.framebuffer.zsbuf.get();
  if (!surface) return;
  const pipe_depth_stencil_alpha_state& tests = state.depth_stencil_alpha;
  key.resource_1d |= has_one_row(*surface);
  if (tests.depth_enabled && format_has_depth(surface->format)) {
    key.depth_enabled = true;
    key.depth_writemask = tests.depth_writemask;
    key.depth_func = tests.depth_func;
    key.depth_clamp = state.rasterizer.depth_clamp;
  }
  if (tests.stencil[0].enabled && format_has_stencil(surface->format)) {
    key.stencil[0] = tests.stencil[0];
    if (tests.stencil[1].enabled) key.stencil[1] = tests.stencil[1];
  }
  if (key.depth_enabled || key.stencil[0].enabled || shader.fs.uses_fbfetch_output) key.zsbuf_format = surface->format;
}

// A buffer without alpha of its own reads as alpha 1, so the factors that read it are constants, and what alpha blends
// to is not stored: blends that differ only there share a variant.
pipe_rt_blend_state without_destination_alpha(pipe_rt_blend_state rt, pipe_format format) {
  const bool may_be_negative = format_is_float(format) || format_is_snorm(format);
  const auto constant = [&](pipe_blendfactor factor) {
    switch (factor) {
      case PIPE_BLENDFACTOR_DST_ALPHA: return PIPE_BLENDFACTOR_ONE;
      case PIPE_BLENDFACTOR_INV_DST_ALPHA: return PIPE_BLENDFACTOR_ZERO;
      // min(source alpha, 1 - 1)
      case PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE:
        return may_be_negative ? PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE : PIPE_BLENDFACTOR_ZERO;
      default: return factor;
    }
  };
  rt.rgb_src_factor = constant(rt.rgb_src_factor);
  rt.rgb_dst_factor = constant(rt.rgb_dst_factor);
  rt.alpha_func = rt.rgb_func;
  rt.alpha_src_factor = rt.rgb_src_factor;
  rt.alpha_dst_factor = rt.rgb_dst_factor;
  return rt;
}

void key_color(lp_fs_state_key& key, const lp_fs_bound_state& state) {
  const pipe_blend_state& blend = state.blend;
  key.logicop_enable = blend.logicop_enable;
  if (blend.logicop_enable) key.logicop_func = blend.logicop_func;
  for (unsigned i = 0; i < state.framebuffer.nr_cbufs; ++i) {
    const pipe_surface* surface = state.framebuffer.cbufs[i].get();
    if (!surface) continue;
    const pipe_rt_blend_state& rt = blend.rt[blend.independent_blend_enable ? i : 0];
    key.cbuf_format[i] = surface->format;
    key.resource_1d |= has_one_row(*surface);
    if (rt.blend_enable && !blend.logicop_enable && !format_is_pure_integer(surface->format))
      key.rt[i] = format_has_alpha(surface->format) ? rt : without_destination_alpha(rt, surface->format);
    key.rt[i].colormask = rt.colormask & format_color_mask(pixel_format_description(surface->format));
  }

  key.alpha_to_one = blend.alpha_to_one;
  if (format_is_pure_integer(key.cbuf_format[0])) return;
  key.alpha_to_coverage = blend.alpha_to_coverage;
  key.alpha_to_coverage_dither = blend.alpha_to_coverage && blend.alpha_to_coverage_dither;
  key.alpha_enabled = state.depth_stencil_alpha.alpha_enabled;
  if (key.alpha_enabled) key.alpha_func = state.depth_stencil_alpha.alpha_func;
}

lp_fs_state_key make_key(const lp_fs_shader_state& shader, const lp_fs_bound_state& state) {
  const shader_info& info = shader.nir->info;
  const pipe_rasterizer_state& rasterizer = state.rasterizer;
  lp_fs_state_key key = {};
  key_depth_stencil(key, info, state);
  key_color(key, state);
  key.flatshade = rasterizer.flatshade && std::ranges::count(shader.inputs, lp_interp::color, &lp_shader_input::interp);
  key.occlusion_count = state.occlusion_count;
  key.invocation_count = state.invocation_count && shader.info.instruction_count > 1;
  key.samples = std::clamp(util_framebuffer_sample_count(state.framebuffer), 1u, LP_MAX_SAMPLES);
  key.multisample = rasterizer.multisample;
  key.no_ms_sample_mask_out = rasterizer.no_ms_sample_mask_out;
  // The minimum of samples to shade is asked for only where sample shading applies; a shader that reads a sample's
  // identity or position is shaded by sample only under multisample rasterisation.
  key.per_sample_shading =
      key.samples > 1 &&
      (state.min_samples > 1 || (key.multisample && info.fs.uses_sample_shading) || info.fs.uses_fbfetch_output);
  key.force_persample_interp = key.per_sample_shading && rasterizer.force_persample_interp;
  return key;
}

bool is_opaque(const shader_info& shader, const lp_fs_state_key& key) {
  const bool one_target =
      key.cbuf_format[0] && std::ranges::count(key.cbuf_format, PIPE_FORMAT_NONE) == PIPE_MAX_COLOR_BUFS - 1;
  const bool replaces_color = (shader.outputs_written & (slot_bit(FRAG_RESULT_COLOR) | slot_bit(FRAG_RESULT_DATA0))) &&
                              key.rt[0].colormask == format_color_mask(pixel_format_description(key.cbuf_format[0])) &&
                              !key.rt[0].blend_enable && !key.logicop_enable && !shader.fs.uses_fbfetch_output;
  const bool may_kill = key.depth_enabled || key.stencil[0].enabled || key.multisample || lp_fs_kills_late(shader, key);
  return one_target && replaces_color && !may_kill;
}

// For LP_PERF=no_shade and LP_DEBUG=linear: whole blocks come out green, and the pixels of the others red, so that
// what the linear path shades stands out.
void fill_instead_of_shading(lp_rast_thread_data* thread, uint32_t x, uint32_t y, uint64_t mask, uint32_t blocks) {
  constexpr uint32_t green = 0xff00ff00, red = 0xffff0000;
  const uint32_t covered = mask & bit_mask(LP_BLOCK_PIXELS), color = covered == bit_mask(LP_BLOCK_PIXELS) ? green : red;
  const lp_jit_target& target = thread->color[0];
  for (unsigned pixel : set_bits(covered)) {
    uint8_t* row = target.base + size_t{y + pixel / LP_BLOCK_SIZE} * target.stride;
    for (unsigned block = 0; block < blocks; ++block)
      store_unaligned(row + (x + block * LP_BLOCK_SIZE + pixel % LP_BLOCK_SIZE) * sizeof color, color);
  }
}

bool skips_shading(const lp_fs_state_key& key) {
  return (lp_perf(LP_PERF_NO_SHADE) || lp_debug(LP_DEBUG_LINEAR)) && !lp_debug(LP_DEBUG_NO_FASTPATH) &&
         (key.cbuf_format[0] == PIPE_FORMAT_B8G8R8A8_UNORM || key.cbuf_format[0] == PIPE_FORMAT_B8G8R8X8_UNORM);
}

// A variant of the key without its code, which defer_code() or build_code() gives it.
ref<lp_fs_variant> new_variant(const nir_shader& shader, const lp_fs_variant_key& key) {
  ref<lp_fs_variant> made = make_ref<lp_fs_variant>();
  made->key = key;
  made->opaque = is_opaque(shader.info, key.state);
  made->writes_memory = shader.info.writes_memory;
  made->scratch_bytes = lp_scratch_bytes(shader);
  return made;
}

struct code_plan {
  ref<const lp_fs_shader_state> shader;  // held for as long as the code may still be generated
  bool has_span = false, linear_capable = false;
  lp_fs_linear_function* linear = nullptr;  // what the variant has before its code qualifies it for the linear path
  bool fills = false;                       // the blocks that the linear path leaves are filled, not shaded
  std::optional<lp_fs_variant_key> key;     // to generate the code for, if not the variant's own
};

void build_code(lp_fs_variant& variant, const code_plan& plan) {
  brelvm_begin_variant_build(VORL_SHADER_FRAGMENT);
  const lp_fs_variant_key& key = plan.key ? *plan.key : variant.key;
  variant.function = jit_entry<lp_fs_jit_function>(variant.code.generate(LP_FS_ENTRY, [&](jit_module_state& module) {
    lp_generate_fragment(module, *plan.shader, key);
    if (plan.has_span) lp_fs_linear_codegen(module, *plan.shader, key);
  }));
  if (plan.fills && variant.function) variant.function = fill_instead_of_shading;
  if (plan.linear_capable && variant.function) lp_linear_qualify(variant, *plan.shader);
}

bool look_up_code(lp_fs_variant& variant, const lp_fs_shader_state& shader, const draw_disk_cache& disk_cache) {
  const lp_fs_variant_key& key = variant.key;
  return variant.code.look_up(shader, {reinterpret_cast<const uint8_t*>(&key.state), sizeof key.state}, key.resources,
                              disk_cache);
}

// Defers the variant's code. Without builder threads, the first draw that runs it builds it. Where they have threads,
// the builders take it up and look in the disk cache too, for a miss reads every part of it; what it lacks is quick
// code first, built here or taken from `source`, and then the optimised code of a variant that replaces it.
void defer_code(lp_fs_variant& variant, code_plan plan, lp_build_threads& builders, const draw_disk_cache& disk_cache,
                lp_fs_variant* source) {
  if (!builders.has_threads()) {
    // Not queued: with no thread to take it off, the queue would keep the variant and its whole shader for as long
    // as the screen lives.
    variant.code.defer([&variant, plan = std::move(plan)] { build_code(variant, plan); });
    return;
  }
  variant.code.defer(
      [&variant, plan = std::move(plan), &builders, disk_cache, source = ref<lp_fs_variant>(source)]() mutable {
        const std::optional<lp_fs_variant_key> shared_key = std::exchange(plan.key, std::nullopt);
        if (look_up_code(variant, *plan.shader, disk_cache)) return build_code(variant, plan);
        variant.code.make_quickly();
        if (source) source->code.wait_until_built();
        // A source that the disk cache held runs the code of its own key, which is not to be shared.
        if (source && source->code.is_quick()) {
          // Code that memory ran out for is not shared: this variant lacks it for the same reason.
          if (!source->function && source->code.ran_out_of_memory()) throw std::bad_alloc();
          variant.function = source->function;
          variant.code_source = std::move(source);
        } else {
          code_plan quick = plan;
          quick.key = shared_key;
          build_code(variant, quick);
        }
        if (!variant.function) return;
        ref<lp_fs_variant> better = new_variant(*plan.shader->nir, variant.key);
        better->linear = plan.linear;
        better->code.replace(variant.code);
        better->code.defer([&better = *better, plan] { build_code(better, plan); });
        variant.replacement = better;
        variant.has_replacement = true;
        if (variant.has_left_cache) better->is_for_disk_cache_only = true;
        builders.add_replacement(std::move(better));
      });
  builders.add(ref<lp_fs_variant>(&variant), ref<lp_fs_variant>(source));
}

// The texture units that the shader fetches texels from by integer coordinates; all of them where it names the unit
// by a value.
std::bitset<PIPE_MAX_SHADER_SAMPLER_VIEWS> units_fetched(const nir_shader& shader) {
  std::bitset<PIPE_MAX_SHADER_SAMPLER_VIEWS> fetched;
  for (const nir_function_impl& impl : shader.impls())
    for (const nir_tex_instr& tex : impl.each<nir_tex_instr>()) {
      if (!brelvm_tex_samples(tex) || brelvm_tex_sample_key(tex).op != sample_op::fetch) continue;
      if (tex.src_index(nir_tex_src_texture_offset) >= 0 || tex.texture_index >= fetched.size()) return fetched.set();
      fetched.set(tex.texture_index);
    }
  return fetched;
}

// The key of shared quick code: the views' swizzles are all read from their records, and so are the formats and the
// layouts of the texels that decoders read where the unit allows it, which gives the same texels.
lp_fs_variant_key quick_key(const lp_fs_variant_key& key, const nir_shader& shader) {
  lp_fs_variant_key shared = key;
  const std::bitset<PIPE_MAX_SHADER_SAMPLER_VIEWS> fetched = units_fetched(shader);
  for (unsigned i = 0; i < shared.resources.units.size(); ++i) {
    static_sampler_unit& unit = shared.resources.units[i];
    if (unit.texture.format == PIPE_FORMAT_NONE || unit.texture.target == PIPE_BUFFER) continue;
    unit.texture.swizzle = swizzle_from_record;
    if (i >= fetched.size() || !fetched[i]) defer_texel_layout(unit);
  }
  return shared;
}

}  // namespace

lp_fs_variant* lp_fs_variants::find_quick_source(const lp_fs_shader_state& shader, const lp_fs_variant_key& key) {
  // Quick code that could not be made is not shared, nor code that the disk cache gave for a key of its own. Quick
  // code is shared for as long as the cache or a scene holds its variant, even once replaced: a replacement may be
  // built between the first draws of a frame, and its taking the place of the quick code must not cost another build
  // of the same quick code for the draws that follow.
  std::erase_if(quick_sources_, [](const quick_source& source) {
    const lp_fs_variant& variant = *source.variant;
    const bool held_elsewhere = list_is_linked(variant) || variant.reference.count() > 1;
    return !held_elsewhere || (variant.code.is_built() && (!variant.function || !variant.code.is_quick()));
  });
  const auto found = std::ranges::find_if(
      quick_sources_, [&](const quick_source& source) { return source.shader == shader.number && source.key == key; });
  return found == quick_sources_.end() ? nullptr : found->variant.get();
}

void lp_fs_variants::forget(const lp_fs_shader_state& shader) {
  std::erase_if(quick_sources_, [&](const quick_source& source) { return source.shader == shader.number; });
  cache_.forget(shader);
}

lp_fs_variant* lp_fs_variants::get(const lp_fs_shader_state& shader, const lp_fs_bound_state& state) {
  const shader_info& info = shader.nir->info;
  wanted_.state = make_key(shader, state);
  wanted_.resources.assign(info, state.bindings);
  lp_fs_variant* variant = cache_.find(shader, wanted_);
  if (variant && variant->is_replaced()) variant = take_replacement(*variant);
  if (variant && variant->code.is_built() && variant->code.ran_out_of_memory()) {
    cache_.evict(*variant);
    variant = nullptr;
  }
  if (!variant) {
    // A failure is kept too, so that it is not repeated at every draw, unless memory may yet be found.
    ref<lp_fs_variant> made = new_variant(*shader.nir, wanted_);
    const bool linear_capable = lp_fs_is_linear_capable(info, wanted_.state);
    // It tests, counts or covers samples, or draws into other than one 8-bit RGBA buffer.
    if (!linear_capable) lp_linear_report_refusal(shader);
    const bool replaces_all =
        !wanted_.state.alpha_enabled &&
        wanted_.state.rt[0].colormask == format_color_mask(pixel_format_description(wanted_.state.cbuf_format[0]));
    if (linear_capable && replaces_all && lp_perf(LP_PERF_NO_SHADE)) made->linear = lp_linear_red_fill;
    const bool has_span = linear_capable && !made->linear && !lp_linear_refuses(wanted_, shader);
    // Fills take the place of the shading code, but a span function is still generated for the linear path.
    if (skips_shading(wanted_.state) && !has_span) {
      made->function = fill_instead_of_shading;
      lp_variant_debug_print_when_asked(shader);
      if (linear_capable) lp_linear_qualify(*made, shader);
    } else {
      code_plan plan{.shader = ref<const lp_fs_shader_state>(&shader),
                     .has_span = has_span,
                     .linear_capable = linear_capable,
                     .linear = made->linear,
                     .fills = skips_shading(wanted_.state)};
      if (builders_ && builders_->has_threads()) {
        lp_fs_variant* source = nullptr;
        // Quick code for views that differ only in their swizzles, or in formats that decode to the same type, is
        // generated once. The linear path reads the swizzles from the key, so variants that it may shade keep their
        // own.
        if (!plan.has_span && !wanted_.resources.units.empty()) {
          plan.key = quick_key(wanted_, *shader.nir);
          source = find_quick_source(shader, *plan.key);
          if (!source) quick_sources_.push_back({*plan.key, shader.number, made});
        }
        defer_code(*made, std::move(plan), *builders_, disk_cache_, source);
      } else if (look_up_code(*made, shader, disk_cache_) || !builders_) {
        build_code(*made, plan);
      } else {
        defer_code(*made, std::move(plan), *builders_, disk_cache_, nullptr);
      }
    }
    variant = cache_.insert(shader, std::move(made));
  }
  if (!variant->code.is_built()) return variant;
  // Here or by a builder that was quick about it.
  if (variant->code.ran_out_of_memory()) {
    cache_.evict(*variant);
    throw std::bad_alloc();
  }
  return variant->function ? variant : nullptr;
}

}  // namespace brelind
