#include "compiler/nir/lower/alu/flrp.h"

#include <cmath>

#include "compiler/nir/analysis/instr_equality.h"
#include "compiler/nir/core/pass.h"

namespace brelind {

namespace {

// Ways to compute x(1 - t) + yt.
enum class flrp_form {
  strict,       // as written
  strict_ffma,  // yt + (x - xt), fused
  single_ffma,  // x(1 - t) + yt, sharing yt with a neighbour
  fast,         // x + t(y - x), which loses y when x is much larger
  x_is_one,
  x_is_minus_one,
};

bool is_constant(const nir_alu_instr& flrp, unsigned source, double value) {
  if (!flrp.src[source].ssa->is_const()) return false;
  for (unsigned i = 0; i < flrp.def.num_components; i++)
    if (flrp.src[source].scalar(i).const_float() != value) return false;
  return true;
}

// Then y - x keeps at least half of the mantissa.
bool ends_are_constants_of_like_size(const nir_alu_instr& flrp) {
  if (!flrp.src[0].ssa->is_const() || !flrp.src[1].ssa->is_const()) return false;
  const int limit = flrp.def.bit_size == 64 ? 26 : flrp.def.bit_size == 32 ? 11 : 5;
  for (unsigned i = 0; i < flrp.def.num_components; i++) {
    int exponents[2];
    for (unsigned end : {0u, 1u}) std::frexp(flrp.src[end].scalar(i).const_float(), &exponents[end]);
    if (std::abs(exponents[0] - exponents[1]) > limit) return false;
  }
  return true;
}

// Whether another flrp has the same t and the same x (source 0) or y (source 1).
bool shares_end(const nir_alu_instr& flrp, unsigned source) {
  for (const nir_src& use : flrp.src[2].ssa->uses) {
    auto* other = use.user<nir_alu_instr>();
    if (other && other != &flrp && other->op == nir_op_flrp && nir_alu_srcs_equal(&flrp, other, 2, 2) &&
        nir_alu_srcs_equal(&flrp, other, source, source))
      return true;
  }
  return false;
}

flrp_form choose_form(const nir_alu_instr& flrp, const nir_shader_compiler_options& options, bool always_precise) {
  const unsigned bits = flrp.def.bit_size;
  const bool has_ffma = !(bits == 16   ? options.expand_ffma16
                          : bits == 32 ? options.expand_ffma32
                                       : options.expand_ffma64);
  const flrp_form precise = has_ffma ? flrp_form::strict_ffma : flrp_form::strict;
  if (flrp.exact) return precise;
  if (ends_are_constants_of_like_size(flrp)) return flrp_form::fast;
  if (is_constant(flrp, 0, 1.0)) return flrp_form::x_is_one;
  if (is_constant(flrp, 0, -1.0)) return flrp_form::x_is_minus_one;
  if (is_constant(flrp, 1, 1.0) || is_constant(flrp, 1, -1.0)) return flrp_form::strict;
  if (always_precise || shares_end(flrp, 0)) return precise;
  if (shares_end(flrp, 1)) return has_ffma ? flrp_form::single_ffma : flrp_form::strict;
  return flrp.src[2].ssa->is_const() ? flrp_form::strict : flrp_form::fast;
}

nir_def* build_form(nir_builder& b, const nir_alu_instr& flrp, flrp_form form) {
  b.exact = flrp.exact;
  b.fp_fast_math = flrp.fp_fast_math;
  nir_def *x = nir_builder_alu_src_as_def(b, &flrp, 0), *y = nir_builder_alu_src_as_def(b, &flrp, 1),
          *t = nir_builder_alu_src_as_def(b, &flrp, 2);
  switch (form) {
    case flrp_form::strict: return b.fadd(b.fmul(x, b.fadd(1.0, b.fneg(t))), b.fmul(y, t));
    case flrp_form::strict_ffma: return b.ffma(y, t, b.ffma(b.fneg(x), t, x));
    case flrp_form::single_ffma: return b.ffma(x, b.fadd(1.0, b.fneg(t)), b.fmul(y, t));
    case flrp_form::x_is_one: return b.fadd(b.fadd(x, b.fneg(t)), b.fmul(y, t));
    case flrp_form::x_is_minus_one: return b.fadd(b.fadd(x, t), b.fmul(y, t));
    case flrp_form::fast: break;
  }
  return b.fadd(x, b.fmul(t, b.fadd(y, b.fneg(x))));
}

}  // namespace

bool nir_lower_flrp(nir_shader* shader, unsigned bit_sizes, bool always_precise) {
  // The old instructions stay until the end, so that later ones still see what they share with them.
  std::vector<nir_instr*> replaced;
  nir_run_instruction_pass<nir_alu_instr>(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_alu_instr& alu) {
    if (alu.op != nir_op_flrp || !(alu.def.bit_size & bit_sizes)) return false;
    nir_def_rewrite_uses(&alu.def, build_form(b, alu, choose_form(alu, b.options(), always_precise)));
    replaced.push_back(&alu);
    return true;
  });
  for (nir_instr* flrp : replaced) nir_instr_remove(flrp);
  return !replaced.empty();
}

}  // namespace brelind
