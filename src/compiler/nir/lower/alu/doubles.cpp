/*
 * Replaces ALU instructions that produce or read 64-bit values. nir_lower_doubles first tries
 * call_library, when a library is in use, which inlines a software routine for each component.
 * Otherwise double_builder::expand writes out the operation, if its option bit is set, from
 * single-precision estimates, fused multiply-adds and integer work on the high and low words. A
 * null result from either means that it has no replacement, and with both null the instruction
 * stays.
 */
#include "compiler/nir/lower/alu/doubles.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "compiler/nir/analysis/lowering_options.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/alu/halves.h"
#include "compiler/nir/lower/control/inline_functions.h"
#include "compiler/nir/opt/variables/deref_chains.h"
#include "util/debug/log.h"

namespace brelind {

namespace {

// Within the high word.
constexpr unsigned exponent_shift = 20, exponent_bits = 11, sign_bit = 1u << 31;
constexpr int exponent_bias = 1023, mantissa_bits = 52;

// Sequences of simpler operations. Those of them that are 64 bits wide are lowered in turn, if the options say so.
struct double_builder : nir_halves_builder {
  using nir_halves_builder::nir_halves_builder;

  bool keeps_signed_zeros() const { return fp_fast_math & FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP64; }
  bool keeps_nans() const { return fp_fast_math & FLOAT_MODE_NAN_PRESERVE_FP64; }

  // Gives the biased field: 1.0 has the high word 0x3ff00000 and yields 1023. Zero and denormals
  // yield 0, infinity and NaN 2047.
  nir_def* exponent(nir_def* x) { return ubitfield_extract(hi(x), exponent_shift, exponent_bits); }
  // Sign and mantissa stay, so for a normal number this only scales by a power of two.
  nir_def* with_exponent(nir_def* x, nir_operand biased) {
    return pack(lo(x), bitfield_insert(hi(x), biased, exponent_shift, exponent_bits));
  }
  nir_def* signed_zero(nir_def* x) { return keeps_signed_zeros() ? pack(0, iand(hi(x), sign_bit)) : imm_float(0, 64); }

  // The cases in which the reciprocal `r` of `x`, whose exponent came out as `biased`, is zero, infinite or NaN.
  nir_def* fix_reciprocal(nir_def* r, nir_def* x, nir_def* biased) {
    // Later selections override earlier ones, so the order matters. An exponent of 0 or less means
    // the result is too small for a normal number, and it is flushed to zero.
    r = bcsel(ior(ige(0, biased), feq(fabs(x), INFINITY)), signed_zero(x), r);
    if (keeps_nans()) r = bcsel(fneu(x, x), x, r);
    // For x = -0.0 the high word 0x80000000 gains the exponent bits 0x7ff00000 and becomes
    // 0xfff00000, which is -infinity.
    return bcsel(fneu(x, 0.0), r, pack(0, ior(hi(x), bit_range(exponent_shift, exponent_bits))));
  }

  // A single-precision estimate of the mantissa's reciprocal, then two Newton steps.
  nir_def* reciprocal(nir_def* x) {
    // With its exponent set to that of 1.0, x has a magnitude in [1, 2) and fits single precision
    // whatever its real size.
    nir_def* r = f2f64(frcp(f2f32(with_exponent(x, exponent_bias))));
    // Puts the scale back. For x = 8 the estimate is 1.0 with exponent 1023, and 1023 - (1026 -
    // 1023) = 1020 stands for 2^-3.
    nir_def* biased = isub(exponent(r), isub(exponent(x), exponent_bias));
    r = with_exponent(r, biased);
    // Computes r - r(rx - 1). Each step roughly doubles the correct bits, so two take a
    // single-precision estimate to about double precision.
    for (int step = 0; step < 2; step++) r = ffma(fneg(r), ffma(r, x, -1.0), r);
    return fix_reciprocal(r, x, biased);
  }

  // Refines an estimate of the root and one of half its reciprocal together.
  nir_def* root(nir_def* x, bool is_reciprocal) {
    nir_def* power = isub(exponent(x), exponent_bias);
    // Only an even power can be halved exactly, so the odd bit stays in the estimate's input,
    // which lies in [1, 4). For x = 8 the power is 3, the input is 2 and the estimate about
    // 0.7071.
    nir_def* estimate = f2f64(frsq(f2f32(with_exponent(x, iadd(iand(power, 1), exponent_bias)))));
    // The arithmetic shift rounds down, matching the odd bit for negative powers too: -3 = 2 * -2
    // + 1. For x = 8 the estimate is divided by 2^1, giving 0.3536.
    nir_def* biased = isub(exponent(estimate), ishr(power, 1));
    estimate = with_exponent(estimate, biased);
    nir_def *half = fmul(0.5, estimate), *result = fmul(x, estimate);
    // half * result would be exactly 0.5 for perfect estimates; the difference corrects both of
    // them.
    nir_def* error = ffma(fneg(half), result, 0.5);
    half = ffma(half, error, half);

    if (is_reciprocal) {
      result = fmul(half, 2.0);
      result = fix_reciprocal(ffma(result, ffma(fneg(result), fmul(half, x), 0.5), result), x, biased);
    } else {
      result = ffma(result, error, result);
      // Adds half * (x - result^2), a last correction from the remaining error of the square.
      result = ffma(half, ffma(fneg(result), result, x), result);
      const bool keeps_denormals = shader->info.float_controls_execution_mode & FLOAT_MODE_DENORM_PRESERVE_FP64;
      // Unless the shader preserves 64-bit denormals, inputs below DBL_MIN count as zero.
      nir_def* flushed = keeps_denormals ? x : bcsel(flt(fabs(x), DBL_MIN), signed_zero(x), x);
      // Zero and infinity are their own roots, while the estimate multiplies infinity by zero for
      // them.
      result = bcsel(ior(feq(flushed, 0.0), feq(x, INFINITY)), flushed, result);
      if (keeps_nans()) result = bcsel(fneu(x, x), x, result);
    }
    // Comes last because fix_reciprocal gives zero for either infinity, but -infinity has no real
    // root.
    return keeps_nans() ? bcsel(feq(x, -INFINITY), NAN, result) : result;
  }

  nir_def* truncate(nir_def* x) {
    nir_def* power = isub(exponent(x), exponent_bias);
    // For 2.5 the power is 1, so 51 bits are fraction: the whole low word and the low 19 bits of
    // the high word. Clearing them turns the high word 0x40040000 into 0x40000000, which is 2.0.
    nir_def* fraction_bits = isub(mantissa_bits, power);
    // A shift takes its count modulo 32, so counts from 32 up need the explicit 0.
    nir_def* low_mask = bcsel(ige(fraction_bits, 32), 0, ishl(~0, fraction_bits));
    nir_def* high_mask = ishl(~0, imax(isub(fraction_bits, 32), 0));
    nir_def* masked = pack(iand(low_mask, lo(x)), iand(high_mask, hi(x)));
    // Below 1 in magnitude nothing is left but a zero. From power 52 up there is no fraction,
    // which also lets infinity and NaN through unchanged.
    return bcsel(ilt(power, 0), signed_zero(x), bcsel(ige(power, mantissa_bits), x, masked));
  }

  // Adding 2^52 leaves no room for a fraction.
  nir_def* round_even(nir_def* x) {
    constexpr double no_fraction = 0x1p52;
    // Without exactness, the addition and subtraction could be simplified away to fabs(x).
    const nir_exact_scope scope(*this);
    // 2.5 + 2^52 lies halfway between two doubles and goes to the even one, so the subtraction
    // leaves 2.0.
    nir_def* rounded = fsub(fadd(fabs(x), no_fraction), no_fraction);
    // The sign is put back by bits, so -0.3 gives -0.0. Larger values are whole already, and NaN
    // fails the comparison and is returned as x.
    return bcsel(flt(fabs(x), no_fraction), pack(lo(rounded), ior(hi(rounded), iand(hi(x), sign_bit))), x);
  }

  nir_def* min_or_max(nir_def* x, nir_def* y, bool is_min) {
    const nir_exact_scope scope(*this);
    // A NaN in y picks x. A NaN in x makes the comparison false and picks y, so one NaN yields the
    // other operand.
    nir_def* take_x = ior(fneu(y, y), is_min ? flt(x, y) : fge(x, y));
    if (keeps_signed_zeros()) {
      // Comparisons treat both zeros as equal, so the case x = -0.0, y = +0.0 is found by bits:
      // min must take x and max must not.
      nir_def* x_is_lower_zero = iand(ieq(x, bit64(63)), ieq(y, 0));
      take_x = is_min ? ior(take_x, x_is_lower_zero) : iand(take_x, inot(x_is_lower_zero));
    }
    return bcsel(take_x, x, y);
  }

  nir_def* expand(const nir_alu_instr& alu) {
    // keeps_signed_zeros and keeps_nans read this field, so it is set before any sequence is
    // built.
    fp_fast_math = alu.fp_fast_math;
    nir_def* x = nir_builder_alu_src_as_def(*this, &alu, 0);
    nir_def* y = alu.src.size() > 1 ? nir_builder_alu_src_as_def(*this, &alu, 1) : nullptr;
    switch (alu.op) {
      case nir_op_frcp: return reciprocal(x);
      case nir_op_fsqrt:
      case nir_op_frsq: return root(x, alu.op == nir_op_frsq);
      case nir_op_ftrunc: return truncate(x);
      case nir_op_ffloor:
      case nir_op_fceil: {
        // Truncation goes towards zero, so the result is off by one on one side only: -2.5 gives
        // -2, and floor then steps down to -3.
        nir_def* whole = ftrunc(x);
        if (alu.op == nir_op_fceil) return bcsel(flt(whole, x), fadd(whole, 1.0), whole);
        return bcsel(flt(x, whole), fadd(whole, -1.0), whole);
      }
      case nir_op_ffract: return fsub(x, ffloor(x));
      case nir_op_fround_even: return round_even(x);
      case nir_op_fsat: exact = true; return fclamp(x, 0.0, 1.0);
      case nir_op_fdiv: return fmul(x, frcp(y));
      case nir_op_fsub: exact = alu.exact; return fadd(x, fneg(y));
      case nir_op_fmod: return fsub(x, fmul(y, ffloor(fdiv(x, y))));
      case nir_op_fmin:
      case nir_op_fmax: return min_or_max(x, y, alu.op == nir_op_fmin);
      default: return nullptr;
    }
  }
};

// The library holds doubles as 64-bit unsigned integers.
struct library_function {
  nir_op op;
  const char* name;
  const glsl_type* result = glsl_uint64_type;
  const glsl_type* operands = glsl_uint64_type;
};

// An operation may have two entries, for 64-bit and for narrower operands; call_library picks by
// the width of source 0.
constexpr library_function library_functions[] = {
    {nir_op_b2f64, "__bool_to_fp64", glsl_uint64_type, glsl_bool_type},
    {nir_op_f2f64, "__fp32_to_fp64", glsl_uint64_type, glsl_float_type},
    {nir_op_i2f64, "__int64_to_fp64", glsl_uint64_type, glsl_int64_type},
    {nir_op_i2f64, "__int_to_fp64", glsl_uint64_type, glsl_int_type},
    {nir_op_u2f64, "__uint64_to_fp64"},
    {nir_op_u2f64, "__uint_to_fp64", glsl_uint64_type, glsl_uint_type},
    {nir_op_f2f32, "__fp64_to_fp32", glsl_float_type},
    {nir_op_f2i32, "__fp64_to_int", glsl_int_type},
    {nir_op_f2u32, "__fp64_to_uint", glsl_uint_type},
    {nir_op_f2i64, "__fp64_to_int64", glsl_int64_type},
    {nir_op_f2u64, "__fp64_to_uint64"},
    {nir_op_feq, "__feq64", glsl_bool_type},
    {nir_op_fneu, "__fneu64", glsl_bool_type},
    {nir_op_flt, "__flt64", glsl_bool_type},
    {nir_op_fge, "__fge64", glsl_bool_type},
    {nir_op_fisfinite, "__fisfinite64", glsl_bool_type},
    {nir_op_fabs, "__fabs64"},
    {nir_op_fadd, "__fadd64"},
    {nir_op_ffloor, "__ffloor64"},
    {nir_op_ffma, "__ffma64"},
    {nir_op_ffract, "__ffract64"},
    {nir_op_fmax, "__fmax64"},
    {nir_op_fmin, "__fmin64"},
    {nir_op_fmul, "__fmul64"},
    {nir_op_fneg, "__fneg64"},
    {nir_op_fround_even, "__fround64"},
    {nir_op_fsat, "__fsat64"},
    {nir_op_fsign, "__fsign64"},
    {nir_op_ftrunc, "__ftrunc64"},
};

// A mangled name goes on with its parameter list.
const nir_function_impl* find_body(const nir_shader& library, std::string_view name) {
  for (const nir_function_impl& impl : library.impls()) {
    const std::string_view full = impl.function->name ? impl.function->name : "";
    // Comparing the whole name before the parenthesis keeps one function from matching another
    // that merely starts alike.
    if (full.substr(0, full.find('(')) == name) return &impl;
  }
  print_message(message_stream::standard_error, "Cannot find function \"%s\"\n", name.data());
  return nullptr;
}

nir_def* inline_call(nir_builder& b, const nir_alu_instr& alu, unsigned component, const library_function& function,
                     const nir_function_impl& body) {
  nir_deref_instr* result = b.deref_var(nir_local_variable_create(b.impl, function.result, "return_tmp"));
  // The body takes the address of its result as the first argument, ahead of the operands.
  std::vector<nir_def*> args = {&result->def};
  for (size_t i = 0; i < alu.src.size(); i++) {
    const nir_alu_type base = nir_alu_type_base(alu.info().input_types[i]);
    nir_deref_instr* param = b.deref_var(nir_local_variable_create(b.impl, function.operands, "param"));
    // Sources narrower than the parameter are widened here, such as a 16-bit integer for a 32-bit
    // parameter.
    b.store(param, b.convert(b.channel(alu.src[i].scalar(component)), base, base, nir_value_bit_size(param->type)));
    args.push_back(&param->def);
  }
  nir_inline_function_impl(b, &body, args);
  return b.load(result);
}

nir_def* call_library(nir_builder& b, const nir_alu_instr& alu, const nir_shader& library) {
  for (const library_function& function : library_functions) {
    if (function.op != alu.op || function.operands->is_64bit() != (alu.src[0].ssa->bit_size == 64)) continue;
    const nir_function_impl* body = find_body(library, function.name);
    if (!body) return nullptr;
    return nir_build_components(b, alu.def.num_components,
                                [&](unsigned i) { return inline_call(b, alu, i, function, *body); });
  }
  return nullptr;
}

bool has_64bit_value(const nir_instr& instr) {
  auto* alu = instr.as<nir_alu_instr>();
  // Source 0 is checked as well, since comparisons and narrowing conversions read doubles but
  // return something smaller.
  return alu && (alu->def.bit_size == 64 || alu->src[0].ssa->bit_size == 64);
}

}  // namespace

bool nir_lower_doubles(nir_shader* shader, const nir_shader* library, uint32_t options) {
  // Without the library, only the operations that have sequences of their own are expanded.
  const bool uses_library = (options & lower_doubles_full_software) && library;
  auto lower = [&](nir_builder& b, nir_instr& instr) -> nir_def* {
    const auto& alu = instr.to<nir_alu_instr>();
    if (nir_def* result = uses_library ? call_library(b, alu, *library) : nullptr) return result;
    // The sign has no sequence of its own.
    const bool expands = options & nir_lower_doubles_op_option_bit(alu.op) & ~lower_doubles_sign;
    return expands ? double_builder(b).expand(alu) : nullptr;
  };
  bool progress = false;
  for (nir_function_impl& impl : shader->impls()) {
    if (!nir_function_impl_lower_filtered_instructions(&impl, has_64bit_value, lower)) continue;
    if (uses_library) {
      // The copied bodies are numbered past the values of the instructions that they replace.
      nir_impl_index_ssa_defs(&impl);
      // Inlined bodies can bring their own control flow, so no metadata is kept.
      nir_progress(true, &impl, nir_metadata_none);
      nir_opt_deref_chains_impl(&impl);
    }
    progress = true;
  }
  return progress;
}

}  // namespace brelind
