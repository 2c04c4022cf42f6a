/*
 * Computes a line's coverage once at the top of the entry point and multiplies it into the alpha
 * of the colour stores. The coverage is the product of one term across the line and one along it,
 * the latter capped by the line's length and, when both stipple inputs exist, by the filtered
 * pattern. The scaling step is a function of its own that takes whatever coverage it is handed.
 */
#include "compiler/nir/lower/fixed_function/smooth_lines.h"

#include "compiler/nir/core/pass.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned alpha = 3;

// The pattern, filtered over the pixel's extent along the line.
nir_def* stipple_coverage(nir_builder& b, nir_def* counter, nir_def* factor_and_pattern) {
  constexpr unsigned pattern_bits = 16;
  nir_def* factor = b.i2f32(b.ishr(factor_and_pattern, pattern_bits));
  nir_def* pattern = b.iand(factor_and_pattern, bit_mask(pattern_bits));
  // Both ends of a one-pixel extent, in pattern bits. With factor 2 and counter 3.75 they are
  // 1.625 and 2.125, so bits 1 and 2 are read; 0.375 * 2 = 0.75 of the pixel lies in bit 1 and the
  // other 0.25 in bit 2.
  nir_def* ends = b.frem(b.fdiv(b.fadd(counter, b.imm_fvec({-0.5, 0.5})), factor), double(pattern_bits));
  nir_def* bits = b.i2f32(b.iand(b.ishr(pattern, b.f2i32(ends)), 1));
  nir_def* in_first_bit = b.fmin(b.fmul(factor, b.fsub(1.0, b.ffract(b.channel(ends, 0)))), 1.0);
  return b.flrp(b.channel(bits, 0), b.channel(bits, 1), b.fsub(1.0, in_first_bit));
}

}  // namespace

void nir_scale_fragment_alpha(nir_shader* shader, nir_def* coverage, nir_scaled_colors scaled) {
  const auto is_scaled = [scaled](const nir_variable& output) {
    const int location = output.data.location;
    if (scaled == nir_scaled_colors::color_0)
      return (location == FRAG_RESULT_COLOR || location == FRAG_RESULT_DATA0) && output.data.index == 0;
    return location == FRAG_RESULT_COLOR || location >= FRAG_RESULT_DATA0;
  };
  nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
    if (store.intrinsic != nir_intrinsic_store_deref) return false;
    const nir_variable* output = store.deref()->root_variable();
    if (!output || output->data.mode != nir_var_shader_out || glsl_type_strip_arrays(output->type)->is_integer() ||
        !is_scaled(*output))
      return false;
    // Alpha's place within the stored vector: a variable that starts at component 3 holds it in
    // channel 0. Stores whose mask leaves it out are skipped.
    const unsigned component = alpha - output->data.component;
    if (!(store.write_mask() & bit(component))) return false;
    nir_def* color = store.src[1].ssa;
    nir_def* scaled = b.fmul(b.channel(color, component), b.f2f(coverage, color->bit_size));
    nir_src_rewrite(&store.src[1], b.replace_component(color, component, scaled));
    return true;
  });
  nir_metadata_preserve(nir_entrypoint_impl(shader), nir_metadata_control_flow);
}

void nir_lower_aaline_fs(nir_shader* shader, nir_variable* line_coord, nir_variable* stipple_counter,
                         nir_variable* stipple_pattern) {
  // Starting at the top makes the coverage dominate the entry point's stores.
  nir_builder b(nir_before_impl(nir_entrypoint_impl(shader)));
  nir_def* line = b.load(line_coord);
  nir_def* inside = b.fsat(b.fadd(b.swizzle(line, {1, 3}), b.fneg(b.fabs(b.swizzle(line, {0, 2})))));
  // A line shorter than a pixel covers no more than its length.
  nir_def* limit = b.fadd(b.fmul(b.channel(line, 3), 2.0), -1.0);
  if (stipple_counter && stipple_pattern)
    limit = b.fmin(limit, stipple_coverage(b, b.load(stipple_counter), b.load(stipple_pattern)));
  nir_scale_fragment_alpha(shader, b.fmul(b.channel(inside, 0), b.fmin(b.channel(inside, 1), limit)));
}

}  // namespace brelind
