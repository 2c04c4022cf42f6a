/*
 * Emits the code for one NIR arithmetic instruction on whole vectors. Each operand is first given
 * the type that the opcode's table entry names, because the operators on values choose between
 * float, signed and unsigned instructions by that type. One switch then covers the opcodes, and
 * conversions that it does not know are built from their source and destination types. Floats of
 * 16 bits are widened on the way in and narrowed at the end. An opcode that nothing handles gives
 * a value that does not exist, which the caller has to check.
 */
#include "pipe/brelvm/shader/alu.h"

#include <algorithm>
#include <cmath>

#include "compiler/nir/core/opcode_families.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/rounding.h"
#include "pipe/brelvm/arith/small_float.h"
#include "pipe/brelvm/arith/transcendental.h"

namespace brelind {
namespace {

// NIR has folded whatever the shader allows, so the operators must not fold any more. Halves are computed as singles.
jit_value operand_as(const jit_value& value, nir_alu_type type) {
  // The signedness set here decides later whether a comparison, division or right shift is signed.
  switch (nir_alu_type_base(type)) {
    case nir_type_bool: return value.to_bool();
    case nir_type_int: return value.as_int();
    case nir_type_uint: return value.as_uint();
    default: break;
  }
  const jit_value real = value.width() == 16 ? brelvm_half_to_float(value) : value;
  brelvm_vec_type exact = real.type().to_float();
  exact.nan_preserve = exact.signed_zero_preserve = true;
  return real.as(exact);
}

// Saturates, and gives 0 for a NaN. LLVM's own intrinsic for this takes vectors apart.
jit_value float_to_integer(const jit_value& x, brelvm_vec_type type) {
  // The first value too large for the type: 128 for 8 signed bits, 256 for 8 unsigned ones. So 300
  // gives 127 or 255, and -300 gives -128 or 0.
  const double limit = std::ldexp(1.0, type.width - type.sign);
  const jit_value in_range = brelvm_vec_max(x, type.sign ? -limit : 0.0).to(type);
  const jit_value result = brelvm_vec_select(x >= limit, bit_mask64(type.width - type.sign), in_range);
  // The lower bound has already turned an unsigned NaN into 0, but a signed one into the least
  // integer, so only the signed case needs this select.
  return type.sign ? brelvm_vec_select(brelvm_vec_isnan(x), 0, result) : result;
}

jit_value convert(const jit_value& x, nir_alu_type from, nir_alu_type to, unsigned bits) {
  const nir_alu_type kind = nir_alu_type_base(to);
  if (kind == nir_type_bool) return x;
  // A half is produced as a single here; `brelvm_nir_emit_alu_op` narrows it afterwards.
  const brelvm_vec_type type = kind == nir_type_float ? jit_float(std::max(bits, 32u))
                               : kind == nir_type_int ? jit_sint(bits)
                                                      : jit_uint(bits);
  if (nir_alu_type_base(from) == nir_type_bool) return brelvm_vec_select(x, x.state().one(type), 0);
  return x.type().floating && !type.floating ? float_to_integer(x, type) : x.to(type);
}

// Neither zero nor the one quotient that overflows may reach the instruction, which would trap.
jit_value safe_divisor(const jit_value& a, const jit_value& b) {
  // In 8 bits -128 / -1 would be 128, which does not fit. With a divisor of 1 instead, the
  // quotient is -128, as wrapping would give, and the remainder is 0.
  const jit_value zero = b == 0;
  return brelvm_vec_select(a.type().sign ? zero | ((a == int_min_of_width(a.width())) & (b == -1)) : zero, 1, b);
}

jit_value divide(const jit_value& a, const jit_value& b) {
  // The quotient by 1 is thrown away where the divisor was zero: signed division gives 0 there,
  // unsigned division all ones.
  return brelvm_vec_select(b == 0, a.type().sign ? 0 : -1, a / safe_divisor(a, b));
}

// The instruction's remainder has the sign of the dividend: -7 and 3 give -1. If the divisor's
// sign is wanted, the divisor is added where the signs differ, which gives 2. A divisor of zero
// gives all ones.
jit_value remainder(const jit_value& a, const jit_value& b, bool sign_of_divisor) {
  jit_value rest = a % safe_divisor(a, b);
  if (sign_of_divisor) rest = brelvm_vec_select((rest != 0) & ((rest ^ b) < 0), rest + b, rest);
  return brelvm_vec_select(b == 0, -1, rest);
}

jit_value half_bits(const jit_value& x) { return brelvm_narrow_to_half(x).as_uint(); }
jit_value upper_half(const jit_value& x) { return (x >> x.width() / 2).to_width(x.width() / 2); }
jit_value low_24_bits(const jit_value& x) { return brelvm_vec_bit_field(x, 0, 24); }

// Operands that the opcode does not have are passed as values that do not exist, so a case may
// touch only those its opcode defines.
jit_value emit(nir_op op, const jit_value& a, const jit_value& b, const jit_value& c, const jit_value& d,
               brelvm_nan_mode nan_mode) {
  // clang-format off
  switch (op) {
    case nir_op_fadd: case nir_op_iadd: return a + b;
    case nir_op_fsub: case nir_op_isub: return a - b;
    case nir_op_fmul: case nir_op_imul: case nir_op_amul: return a * b;
    case nir_op_fneg: case nir_op_ineg: return -a;
    case nir_op_fabs: case nir_op_iabs: return brelvm_vec_abs(a);
    case nir_op_fsign: case nir_op_isign: return brelvm_vec_sign(a);
    case nir_op_fmin: case nir_op_imin: case nir_op_umin: return brelvm_vec_min(a, b, nan_mode);
    case nir_op_fmax: case nir_op_imax: case nir_op_umax: return brelvm_vec_max(a, b, nan_mode);

    case nir_op_ffma: return brelvm_vec_mad(a, b, c);
    // Zero times anything is 0 here, even times infinity or a NaN, where a plain product would be
    // a NaN.
    case nir_op_fmulz: return brelvm_vec_select((a == 0) | (b == 0), 0, a * b);
    case nir_op_ffmaz: return brelvm_vec_select((a == 0) | (b == 0), c, brelvm_vec_mad(a, b, c));
    // With a = 2, b = 6 and c = 0.25 this is 1.5 + 1.5 = 3.
    case nir_op_flrp: return brelvm_vec_mad(b, c, a * (1.0 - c));
    case nir_op_fdiv: return a / b;
    case nir_op_frcp: return 1.0 / a;
    // The floor gives the result the sign of the divisor and the truncation below that of the
    // dividend: -7 and 3 give 2 here and -1 there.
    case nir_op_fmod: return a - b * brelvm_vec_floor(a / b);
    case nir_op_frem: return a - b * brelvm_vec_trunc(a / b);
    case nir_op_fsat: return brelvm_vec_saturate(a);
    case nir_op_ffloor: return brelvm_vec_floor(a);
    case nir_op_fceil: return brelvm_vec_ceil(a);
    case nir_op_ftrunc: return brelvm_vec_trunc(a);
    case nir_op_fround_even: return brelvm_vec_round(a);
    case nir_op_ffract: return brelvm_vec_fract(a);
    case nir_op_fsqrt: return brelvm_vec_sqrt(a);
    case nir_op_frsq: return brelvm_vec_rsqrt(a);
    case nir_op_fexp2: return brelvm_vec_exp2(a);
    case nir_op_flog2: return brelvm_vec_log2_safe(a);
    case nir_op_fpow: return brelvm_vec_pow(a, b);
    case nir_op_fsin: return brelvm_vec_sin(a);
    case nir_op_fcos: return brelvm_vec_cos(a);
    case nir_op_fisfinite: case nir_op_fisfinite32: return brelvm_vec_isfinite(a);

    case NIR_ANY_BOOL(feq): case NIR_ANY_BOOL(ieq): return a == b;
    case NIR_ANY_BOOL(fneu): case NIR_ANY_BOOL(ine): return a != b;
    case NIR_ANY_BOOL(flt): case NIR_ANY_BOOL(ilt): case NIR_ANY_BOOL(ult): return a < b;
    case NIR_ANY_BOOL(fge): case NIR_ANY_BOOL(ige): case NIR_ANY_BOOL(uge): return a >= b;
    case nir_op_fcsel: return brelvm_vec_select(a != 0, b, c);

    case nir_op_imul24: case nir_op_umul24:
      return op == nir_op_imul24 ? low_24_bits(a) * low_24_bits(b) : low_24_bits(a.as_uint()) * low_24_bits(b.as_uint());
    case nir_op_imul_high: case nir_op_umul_high: return brelvm_vec_mul_hi(a, b);
    case nir_op_idiv: case nir_op_udiv: return divide(a, b);
    case nir_op_irem: case nir_op_umod: case nir_op_imod: return remainder(a, b, op == nir_op_imod);
    case nir_op_iand: return a & b;
    case nir_op_ior: return a | b;
    case nir_op_ixor: return a ^ b;
    case nir_op_inot: return ~a;
    // LLVM leaves shifts by the width or more undefined, so only the low bits of the count are
    // used: 33 shifts 32 bits by 1.
    case nir_op_ishl: return a << (b & (a.width() - 1));
    case nir_op_ishr: case nir_op_ushr: return a >> (b & (a.width() - 1));
    case nir_op_bitfield_select: return brelvm_vec_select_bitwise(a, b, c);
    case nir_op_bitfield_reverse: return brelvm_vec_bitreverse(a);
    // The counts below are brought to 32 bits whatever the width of the operand.
    case nir_op_bit_count: return brelvm_vec_ctpop(a).to(jit_u32);
    case nir_op_find_lsb: return brelvm_vec_cttz(a).to(jit_i32);
    case nir_op_ufind_msb: return int(a.width() - 1) - brelvm_vec_ctlz(a).to(jit_i32);

    case nir_op_pack_32_2x16_split: case nir_op_pack_64_2x32_split: return brelvm_join_halves(a, b);
    case nir_op_pack_32_4x8_split: return brelvm_join_halves(brelvm_join_halves(a, b), brelvm_join_halves(c, d));
    case nir_op_unpack_32_2x16_split_x: case nir_op_unpack_64_2x32_split_x: return a.to_width(a.width() / 2);
    case nir_op_unpack_32_2x16_split_y: case nir_op_unpack_64_2x32_split_y: return upper_half(a);
    case nir_op_pack_half_2x16_split: return brelvm_join_halves(half_bits(a), half_bits(b));
    case nir_op_unpack_half_2x16_split_x: return brelvm_half_to_float(a.to(jit_u16));
    case nir_op_unpack_half_2x16_split_y: return brelvm_half_to_float(upper_half(a));
    case nir_op_f2f16_rtz: return brelvm_float_to_half(a.to(jit_f32));
    // The value that does not exist tells the caller to try a conversion.
    default: return {};
  }
  // clang-format on
}

}  // namespace

jit_value brelvm_narrow_to_half(const jit_value& value) {
  const jit_value single = value.to(jit_f32);
  // F16C converts in hardware; other processors get the conversion built from ordinary
  // instructions.
  return value.state().cpu.has_f16c ? single.to(jit_f16) : brelvm_float_to_half(single);
}

// Both halves are widened as unsigned, or the sign of the low one would fill the upper half:
// 0xFFFE and 0x0001 make 0x0001FFFE.
jit_value brelvm_join_halves(const jit_value& low, const jit_value& high) {
  const brelvm_vec_type wide = jit_uint(2 * low.width());
  return low.as_uint().to(wide) | high.as_uint().to(wide) << low.width();
}

// `operands` must not be empty, since the longest of them sets the length of the result. Shorter
// ones are broadcast to it.
jit_value brelvm_nir_emit_alu_op(nir_op op, jit_list<jit_value> operands, unsigned result_bits,
                                 brelvm_nan_mode nan_mode) {
  // These leave the type alone, which spares floats a detour through integers.
  if (op == nir_op_mov) return operands[0];
  if (op == nir_op_bcsel || op == nir_op_b32csel)
    return brelvm_vec_select(operands[0].to_bool(), operands[1], operands[2]);

  const nir_op_info& info = nir_op_infos[op];
  std::array<jit_value, 4> x;
  // The switch takes four operands at most, so longer lists are turned away before `x` is filled.
  if (operands.size() > x.size()) return {};
  const unsigned length = std::ranges::max(operands, {}, &jit_value::length).length();
  for (unsigned i = 0; i < operands.size(); ++i) x[i] = operand_as(operands[i], info.input_types[i]).broadcast(length);

  jit_value result = emit(op, x[0], x[1], x[2], x[3], nan_mode);
  if (!result.exists() && info.is_conversion())
    result = convert(x[0], info.input_types[0], info.output_type, result_bits);
  if (!result.exists() || result.width() == result_bits) return result;
  // A width that still differs means a truth value, which becomes a mask of the width asked for,
  // or a single that stands for a half.
  return result.type().is_bool() ? result.to_mask(result_bits) : brelvm_narrow_to_half(result);
}

}  // namespace brelind
