// clang-format off

#include "compiler/nir/analysis/lowering_options.h"

namespace brelind {

// The width of the operation is not looked at: a 32-bit fsqrt gets the same answer, so callers
// must first establish that it works on doubles.
uint32_t nir_lower_doubles_op_option_bit(nir_op op) {
  switch (op) {
    case nir_op_frcp: return lower_doubles_rcp;
    case nir_op_fsqrt: return lower_doubles_sqrt;
    case nir_op_frsq: return lower_doubles_rsq;
    case nir_op_ftrunc: return lower_doubles_trunc;
    case nir_op_ffloor: return lower_doubles_floor;
    case nir_op_fceil: return lower_doubles_ceil;
    case nir_op_ffract: return lower_doubles_fract;
    case nir_op_fround_even: return lower_doubles_round_even;
    case nir_op_fmod: return lower_doubles_mod;
    case nir_op_fsub: return lower_doubles_sub;
    case nir_op_fdiv: return lower_doubles_div;
    case nir_op_fmin: case nir_op_fmax: return lower_doubles_minmax;
    case nir_op_fsat: return lower_doubles_sat;
    // Opcodes such as fadd and fmul have no bit of their own. Zero masks to nothing, so cost_of
    // charges them no expansion factor, though the one for full software still applies.
    default: return 0;
  }
}

// As above, the caller has to check that a 64-bit integer is involved.
uint32_t nir_lower_int64_op_option_bit(nir_op op) {
  switch (op) {
    case nir_op_imul: case nir_op_amul: return lower_int64_imul;
    case nir_op_isign: return lower_int64_isign;
    // Division and remainder share a bit that no other opcode here returns. cost_of recognises
    // them by comparing with it, so a cheaper operation put under this bit would be charged as a
    // division.
    case nir_op_idiv: case nir_op_udiv: case nir_op_imod: case nir_op_umod: case nir_op_irem: return lower_int64_divmod;
    case nir_op_imul_high: case nir_op_umul_high: return lower_int64_imul_high;
    case nir_op_bcsel: return lower_int64_bcsel;
    case nir_op_ieq: case nir_op_ine: case nir_op_ilt: case nir_op_ige: case nir_op_ult: case nir_op_uge:
      return lower_int64_icmp;
    case nir_op_iadd: case nir_op_isub: return lower_int64_iadd;
    case nir_op_iabs: return lower_int64_iabs;
    case nir_op_ineg: return lower_int64_ineg;
    case nir_op_iand: case nir_op_ior: case nir_op_ixor: case nir_op_inot: return lower_int64_logic;
    case nir_op_imin: case nir_op_imax: case nir_op_umin: case nir_op_umax: return lower_int64_minmax;
    case nir_op_ishl: case nir_op_ishr: case nir_op_ushr: return lower_int64_shift;
    // The sources are 32 bits wide and only the result has 64, so a check of the source width
    // alone would miss these.
    case nir_op_imul_2x32_64: case nir_op_umul_2x32_64: return lower_int64_imul_2x32_64;
    case nir_op_extract_i8: case nir_op_extract_u8: case nir_op_extract_i16: case nir_op_extract_u16:
      return lower_int64_extract;
    case nir_op_ufind_msb: return lower_int64_ufind_msb;
    case nir_op_bit_count: return lower_int64_bit_count;
    case nir_op_find_lsb: return lower_int64_find_lsb;
    // Either side of a conversion may be the wide one: i2i32 concerns this mask when it narrows a
    // 64-bit value, not when it widens a 16-bit one.
    case nir_op_b2i64: case nir_op_f2i64: case nir_op_f2u64:
    case nir_op_i2i8: case nir_op_i2i16: case nir_op_i2i32: case nir_op_i2i64:
    case nir_op_u2u8: case nir_op_u2u16: case nir_op_u2u32: case nir_op_u2u64:
    case nir_op_i2f16: case nir_op_i2f32: case nir_op_i2f64:
    case nir_op_u2f16: case nir_op_u2f32: case nir_op_u2f64:
      return lower_int64_conversions;
    default: return 0;
  }
}
// clang-format on

}  // namespace brelind
