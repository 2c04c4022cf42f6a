#include "pipe/brelvm/sample/lod.h"

#include <cmath>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/quad.h"
#include "pipe/brelvm/arith/rounding.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/arith/transcendental.h"
#include "pipe/interface/lod_switch_over.h"

namespace brelind {
namespace {

// The squared lengths, in texels of the first level, of a step of one pixel along x and along y.
struct pixel_steps {
  jit_value x, y;
};

pixel_steps measure_steps(const sample_context& context) {
  const brelvm_sample_params& request = context.request;
  const texel_coords extents =
      level_extents(context.texture_key, context.texture_key.target, context.texture, context.levels.first);
  const auto scale = [&](unsigned axis) {
    return context.sampler_key.normalized_coords ? extents[axis].to_float() : context.state.f32(1);
  };
  // The approximation takes the longest component for the length.
  const bool approximate = context.state.perf_flags & BRELVM_PERF_RHO_APPROX && request.key.op != sample_op::lod_query;
  const auto combine = [&](const jit_value& a, const jit_value& b) {
    return !a.exists() ? b : approximate ? brelvm_vec_max(a, b) : a + b;
  };
  const auto squared = [](const jit_value& v) { return v * v; };

  if (context.has_derivatives) {
    pixel_steps steps;
    for (unsigned axis = 0; axis < context.dimensions(); ++axis)
      steps = {combine(steps.x, squared(request.derivs.ddx[axis] * scale(axis))),
               combine(steps.y, squared(request.derivs.ddy[axis] * scale(axis)))};
    return steps;
  }
  if (request.length < BRELVM_QUAD_SIZE) return {request.coords[0].like(0), request.coords[0].like(0)};

  // Within a quad the lanes hold the x and y steps of two coordinates.
  const auto packed = [&](unsigned a, unsigned b) {
    const jit_value scales = brelvm_shuffle(brelvm_gather_values({scale(a), scale(b)}), request.length,
                                            [](unsigned i) { return i / 2 % 2; });
    return squared(brelvm_packed_ddx_ddy(request.coords[a], request.coords[b]) * scales);
  };
  jit_value sums = packed(0, context.dimensions() > 1);
  if (context.dimensions() > 1) sums = combine(sums, brelvm_swizzle_repeat(sums, {2, 3, 0, 1}));
  if (context.dimensions() > 2) sums = combine(sums, packed(2, 2));
  return {brelvm_swizzle_repeat(sums, {0, 0}), brelvm_swizzle_repeat(sums, {1, 1})};
}

jit_value rho_squared(const sample_context& context) {
  const auto [x, y] = measure_steps(context);
  jit_value rho = brelvm_vec_max(x, y);
  if (const unsigned probes = context.sampler_key.aniso) {
    const jit_value shorter = brelvm_vec_min(x, y);
    rho = brelvm_vec_select(rho > shorter * (probes * probes), rho * (1.0 / probes), shorter);
  }
  return context.has_derivatives ? brelvm_vec_select(brelvm_vec_isfinite(rho), rho, 0) : rho;
}

// A scalar if every lane has the same.
jit_value unclamped_lod(const sample_context& context) {
  const sample_key key = context.request.key;
  const jit_value given = key.property == lod_property::scalar ? context.request.lod.lane(0) : context.request.lod;
  jit_value lod = given;
  if (key.lod != lod_control::explicit_lod) {
    const jit_value rho = rho_squared(context);
    lod = 0.5 * (key.op == sample_op::lod_query ? brelvm_vec_log2(rho) : brelvm_vec_fast_log2(rho));
    if (key.lod == lod_control::bias) lod += given;
  }
  return context.sampler_key.lod_bias_non_zero ? lod + context.sampler.get(&brelvm_jit_sampler::lod_bias) : lod;
}

jit_value clamp_lod(const sample_context& context, jit_value lod) {
  const static_sampler_key& key = context.sampler_key;
  if (key.apply_max_lod || key.min_max_lod_equal)
    lod = brelvm_vec_min(lod, context.sampler.get(&brelvm_jit_sampler::max_lod));
  if (key.apply_min_lod || key.min_max_lod_equal)
    lod = brelvm_vec_max(lod, context.sampler.get(&brelvm_jit_sampler::min_lod));
  return lod;
}

// To the levels that the view has; a NaN goes to the first.
jit_value clamp_to_levels(const sample_context& context, const jit_value& lod) {
  return brelvm_vec_min(brelvm_vec_max(lod, 0), (context.levels.last - context.levels.first).to_float());
}

unsigned lanes_per_lod(const sample_context& context) {
  const sample_key key = context.request.key;
  const bool by_quad = !context.has_derivatives && !(context.state.perf_flags & BRELVM_PERF_NO_QUAD_LOD) &&
                       (key.lod == lod_control::implicit || key.property == lod_property::scalar);
  return by_quad && context.request.length >= BRELVM_QUAD_SIZE ? BRELVM_QUAD_SIZE : 1;
}

// The level that nearest mip filtering takes, counted from the first: a tie goes to the finer level.
jit_value nearest_step(const jit_value& within) { return brelvm_vec_iceil(within - 0.5); }

bool lod_is_only_rho(const sample_context& context) {
  const static_sampler_key& key = context.sampler_key;
  const lod_control control = context.request.key.lod;
  return (control == lod_control::implicit || control == lod_control::derivatives) && !key.lod_bias_non_zero &&
         !key.apply_min_lod && !key.apply_max_lod && !key.min_max_lod_equal && !key.aniso;
}

// The level of detail up to which a lookup is magnified.
float switch_over(const static_sampler_key& key) {
  return key.half_level_switch_over ? pipe_half_level_switch_over : 0;
}

}  // namespace

mip_selection brelvm_select_mip_levels(const sample_context& context) {
  const static_sampler_key& key = context.sampler_key;
  const level_range& levels = context.levels;
  mip_selection selection{.level = {levels.first, context.request.length}};
  if (!context.needs_lod()) return selection;

  jit_value steps;
  if (lod_is_only_rho(context) && key.min_mip_filter != PIPE_TEX_MIPFILTER_LINEAR) {
    // Rounding half of log2(rho^2) needs only its exponent. Half a level is a tie only at an odd power of two, and
    // the float just below it sends the tie to the finer level, as the float path does.
    const jit_value rho = rho_squared(context);
    selection.minified = rho > std::exp2(2 * switch_over(key));
    const jit_value below = (brelvm_vec_max(rho.as_int(), 1) - 1).as_float();
    steps = brelvm_vec_clamp(brelvm_vec_extract_exponent(below, 1) >> 1, 0, levels.last - levels.first);
  } else {
    const jit_value lod = key.min_max_lod_equal ? context.sampler.get(&brelvm_jit_sampler::min_lod)
                                                : clamp_lod(context, unclamped_lod(context));
    selection.minified = lod > switch_over(key);
    jit_value within = clamp_to_levels(context, lod);
    if (key.aniso) {
      steps = within.to_int();
    } else if (key.min_mip_filter != PIPE_TEX_MIPFILTER_LINEAR) {
      steps = nearest_step(within);
    } else {
      // Brilinear filtering blends only in the middle half between two levels.
      const bool brilinear = context.state.perf_flags & BRELVM_PERF_BRILINEAR &&
                             context.request.key.lod != lod_control::bias &&
                             context.request.key.lod != lod_control::explicit_lod;
      if (brilinear) within += 0.25;
      steps = within.to_int();
      selection.fraction = within - steps.to_float();
      if (brilinear) selection.fraction = brelvm_vec_max(brelvm_vec_mad(selection.fraction, 2, -1), 0);
      // Below a switch-over above 0 a lookup is magnified, from the first level alone.
      if (key.half_level_switch_over) selection.fraction = brelvm_vec_select(selection.minified, selection.fraction, 0);
    }
  }

  if (key.min_mip_filter == PIPE_TEX_MIPFILTER_NONE) return selection;
  const unsigned run = lanes_per_lod(context);
  selection.level = {(run == context.request.length ? steps.lane(0) : steps) + levels.first, run};
  return selection;
}

jit_vec4 brelvm_query_lod(const sample_context& context) {
  const jit_value zero = context.state.zero(jit_f32.lanes(context.request.length));
  const jit_value lod = zero.like(unclamped_lod(context));
  jit_value level = clamp_to_levels(context, clamp_lod(context, lod));
  if (context.sampler_key.min_mip_filter == PIPE_TEX_MIPFILTER_NEAREST) level = nearest_step(level).to_float();
  if (context.sampler_key.min_mip_filter == PIPE_TEX_MIPFILTER_NONE) level = zero;
  return {level, lod, zero, zero};
}

}  // namespace brelind
