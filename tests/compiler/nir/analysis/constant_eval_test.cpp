/*
 * Checks the compile-time evaluator of ALU opcodes against expected bit patterns. Values travel as
 * 64-bit slots: a helper lays the operands out in a row, points each input at its part, runs the
 * evaluator and returns the result slots whole. Two tables of hand-picked cases cover the edges of
 * integer, float, conversion and packing opcodes under different float modes. Two further tests
 * sweep all pairs of bytes and the midpoints between neighbouring half floats. The last one runs
 * every opcode at each size its types allow and checks which bytes of a slot are written.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "compiler/nir/analysis/constant_eval.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// Gives the bits of a float in the low half of a slot, with the upper half zero. Results are
// compared as whole slots, so a 32-bit result has to leave the upper half zero as well.
constexpr uint64_t f32(float x) { return std::bit_cast<uint32_t>(x); }
// Doubles fill the slot. They also allow inputs that no float can hold, such as 1 + 2^-11 + 2^-40,
// which must become the half 0x3c01. Rounding it to a float first would drop the last term, leave
// an exact tie and end at 0x3c00.
constexpr uint64_t f64(double x) { return std::bit_cast<uint64_t>(x); }
// Stands for -1 and for the largest unsigned value at 64 bits. The high half of its square is
// therefore 0 when signed, since -1 * -1 is 1, and `ones - 1` when unsigned.
constexpr uint64_t ones = ~uint64_t(0);
// Covers all three float sizes. Rounding toward zero also stops overflow at the largest finite
// value, so doubling 0x7f7fffff gives 0x7f7fffff again. An opcode that names its rounding ignores
// the mode: f2f16_rtne turns 70000 into infinity under it.
constexpr uint32_t rtz = FLOAT_MODE_ROUND_TO_ZERO_FP16 | FLOAT_MODE_ROUND_TO_ZERO_FP32 | FLOAT_MODE_ROUND_TO_ZERO_FP64;
// Covers 16 and 32 bits but not 64. Flushing keeps the sign: the negative denormal half 0x8001
// unpacks to -0.0, and negating the denormal float with the bits 1 gives 0x80000000.
constexpr uint32_t flush = FLOAT_MODE_FLUSH_DENORMS_FP16 | FLOAT_MODE_FLUSH_DENORMS_FP32;

using bits = std::vector<uint64_t>;

// The operands are the components of all inputs in a row; `filler` is what the destination slots held before.
bits fold(nir_op op, unsigned bit_size, const bits& operands, uint32_t mode = 0, unsigned count = 1,
          uint64_t filler = 0) {
  // The opcode table supplies the number of inputs, the components of each and the size of the
  // output, so a case needs to list only its operand values.
  const nir_op_info& info = nir_op_infos[op];
  // There is room for two inputs of full width, which is the most `operands` may hold. Slots past
  // the given operands are left unset, so a case has to list every component that its opcode
  // reads.
  nir_const_value values[NIR_MAX_COMPONENTS * 2], result[NIR_MAX_COMPONENTS];
  const nir_const_value* srcs[NIR_MAX_COMPONENTS];
  // Writing the 64-bit member defines the whole slot, so the bits above a narrow operand are known
  // too. They are zero unless the case sets them.
  for (size_t i = 0; i < operands.size(); i++) values[i].as_uint64 = operands[i];
  // `next` advances by the size of the input just placed, and a size of 0 in the table counts as
  // one component. The three scalars of bfi start at slots 0, 1 and 2, and the two vectors of
  // bany_inequal3 at 0 and 3. The index is stepped inside the same expression, so the size read
  // belongs to the input that was placed and not to the following one.
  for (unsigned i = 0, next = 0; i < info.num_inputs; next += std::max<unsigned>(info.input_sizes[i++], 1))
    srcs[i] = values + next;
  // The slots must be filled before the fold, because the evaluator leaves the upper bits of a
  // narrow result as they were. With the default filler of 0, a narrow result reads back
  // zero-extended.
  for (nir_const_value& value : result) value.as_uint64 = filler;
  nir_fold_alu_op(op, result, count, bit_size, srcs, mode);
  bits out;
  // An opcode with a fixed output size returns all its components even though `count` is 1:
  // unpack_64_4x16 gives four slots. Otherwise `count` decides, so the replicated dot product
  // called with 3 gives three slots.
  for (unsigned i = 0; i < std::max<unsigned>(info.output_size, count); i++) out.push_back(result[i].as_uint64);
  return out;
}

// The comparison is by exact bits, so the sign of a zero and the payload of a NaN count. The ffma
// case shows a single rounding: (1 + 2^-23) * (1 - 2^-23) - 1 is -2^-46, while a product rounded
// first would be 1 and leave 0. For bfi, the mask 0xf0 starts at bit 4, so 0x1a becomes 0x1a0, the
// mask keeps 0xa0, and the base 0xffff turns into 0xffaf. A case that names no mode gets 0.
TEST(constant_eval, edge_cases) {
  // clang-format off
  const struct { nir_op op; unsigned bit_size; bits operands, expected; uint32_t mode; } cases[] = {
      {nir_op_idiv, 64, {bit64(63), ones}, {bit64(63)}},
      {nir_op_irem, 64, {bit64(63), ones}, {0}},
      {nir_op_imul_high, 64, {ones, ones}, {0}},
      {nir_op_umul_high, 64, {ones, ones}, {ones - 1}},
      {nir_op_iadd_sat, 64, {bit64(62), bit64(62)}, {ones >> 1}},
      {nir_op_imax, 1, {1, 0}, {0}},
      {nir_op_ishl, 32, {1, 33}, {2}},
      {nir_op_ishl, 1, {1, 9}, {0}},
      {nir_op_uror, 8, {1, 9}, {0x80}},
      {nir_op_ufind_msb_rev, 8, {1}, {7}},
      {nir_op_ifind_msb, 32, {0xfffffffe}, {0}},
      {nir_op_ifind_msb_rev, 32, {1}, {31}},
      {nir_op_extract_i8, 32, {0x80ff, 1}, {0xffffff80}},
      {nir_op_extract_u8, 32, {0x1234, 4}, {0x34}},
      {nir_op_insert_u16, 16, {0x1234, 1}, {0}},
      {nir_op_ibfe, 32, {0x80000000, 30, 7}, {0xfffffffe}},
      {nir_op_ubitfield_extract, 32, {0xdeadbeef, 0, 32}, {0xdeadbeef}},
      {nir_op_bitfield_insert, 32, {5, 9, 1, 32}, {0}},
      {nir_op_bfi, 32, {0xf0, 0x1a, 0xffff}, {0xffaf}},
      {nir_op_ult32, 64, {1, ones}, {0xffffffff}},
      {nir_op_b32csel, 16, {0x100, 5, 7}, {5}},
      {nir_op_bany_inequal3, 64, {0, 0, bit64(32), 0, 0, 0}, {1}},
      {nir_op_udot_4x8_uadd_sat, 32, {0x0101, 0x0101, 0x80000000}, {0x80000002}},
      {nir_op_sudot_4x8_iadd_sat, 32, {0x80, 0xff, 0x80000001}, {0x80000000}},
      {nir_op_mqsad_4x8, 32, {0x01000200, 0x04030201, 0x08070605, 0, 0, 0, 0}, {3, 5, 7, 9}},
      {nir_op_cube_amd, 32, {f32(0.5), f32(-1), f32(0.25)}, {f32(-0.25), f32(0.5), f32(-2), f32(3)}},

      {nir_op_fadd, 32, {f32(1), f32(-0x1p-60)}, {0x3f7fffff}, rtz},
      {nir_op_fmul, 32, {0x7f7fffff, f32(2)}, {0x7f7fffff}, rtz},
      {nir_op_ffma, 32, {f32(1 + 0x1p-23), f32(1 - 0x1p-23), f32(-1)}, {f32(-0x1p-46)}},
      {nir_op_fneg, 32, {1}, {0x80000000}, flush},
      {nir_op_fneg, 32, {0x7f800001}, {0xff800001}},
      {nir_op_fmin, 32, {f32(0.0), f32(-0.0)}, {f32(-0.0)}},
      {nir_op_fmax, 32, {f32(NAN), f32(1)}, {f32(1)}},
      {nir_op_fsat, 32, {f32(NAN)}, {0}},
      {nir_op_fsat_signed, 16, {0x7e00}, {0xbc00}},
      {nir_op_fmod, 64, {f64(50331651), f64(3)}, {0}},
      {nir_op_fmod, 32, {f32(-5.5), f32(2)}, {f32(0.5)}},
      {nir_op_flog2, 64, {1}, {f64(-INFINITY)}},
      {nir_op_ldexp, 32, {f32(1), 200}, {f32(0.0)}},
      {nir_op_ldexp, 32, {0xffc00000, 1}, {f32(-0.0)}},
      {nir_op_ldexp, 32, {0x7fc00000, 1}, {f32(0.0)}},
      {nir_op_ldexp, 64, {f64(-INFINITY), uint32_t(-1)}, {f64(-0.0)}},
      {nir_op_ldexp, 32, {f32(-1), uint32_t(-130)}, {f32(-0.0)}},
      {nir_op_frexp_sig, 32, {f32(-3)}, {f32(-0.75)}},
      {nir_op_fisnormal, 16, {0x03ff}, {0}},
      {nir_op_fmulz, 32, {f32(-0.0), f32(INFINITY)}, {0}},
      {nir_op_fdot3, 32, {f32(1), f32(1e8), f32(-1e8), f32(1), f32(1), f32(1)}, {f32(1)}},
      {nir_op_fsum3, 32, {f32(1), f32(1e8), f32(-1e8)}, {0}},
      {nir_op_fdot2, 16, {0x3c01, 0xbc00, 0x3c01, 0x3c02}, {0x0010}},
      {nir_op_fany_nequal2, 32, {f32(NAN), 0, f32(NAN), 0}, {f32(1)}},

      {nir_op_f2f16, 64, {f64(1 + 0x1p-11 + 0x1p-40)}, {0x3c01}},
      {nir_op_f2f16, 64, {f64(0x1p-15 + 0x1p-25 + 0x1p-60)}, {0x0201}},
      {nir_op_f2f16, 64, {f64(0x1p-15 + 0x1p-25 - 0x1p-60)}, {0x0200}},
      {nir_op_f2f16, 64, {f64(1e300)}, {0x7c00}},
      {nir_op_f2f16_rtne, 32, {f32(70000)}, {0x7c00}, rtz},
      {nir_op_u2f16, 32, {65520}, {0x7bff}, rtz},
      {nir_op_i2f32, 1, {1}, {f32(-1)}},
      {nir_op_f2i32, 32, {f32(NAN)}, {0}},
      {nir_op_f2i32, 32, {f32(1e20)}, {INT32_MAX}},
      {nir_op_f2u32, 32, {f32(4294967040.0)}, {0xffffff00}},
      {nir_op_f2u64, 64, {f64(0x1p63)}, {bit64(63)}},
      {nir_op_fquantize2f16, 32, {f32(-6.1e-5)}, {f32(-0.0)}},
      {nir_op_pack_unorm_2x16, 32, {f32(0.5), f32(2)}, {0xffff8000}},
      {nir_op_pack_snorm_4x8, 32, {f32(0.5), f32(NAN), f32(-2), f32(1)}, {0x7f818140}},
      {nir_op_unpack_snorm_2x16, 32, {0x7fff8000}, {f32(-1), f32(1)}},
      {nir_op_unpack_half_2x16, 32, {0x8001c000}, {f32(-2), f32(-0.0)}, flush},
      {nir_op_pack_64_4x16, 32, {1, 2, 3, 4}, {0x0004000300020001}},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(fold(c.op, c.bit_size, c.operands, c.mode), c.expected) << nir_op_infos[c.op].name;
}

// These three cut a signed value to its size and zero-extend it, which is how results come back
// from the fold. u8(-128) is 0x80. A plain -128 converted to 64 bits would set the upper bits too
// and match no 8-bit result.
constexpr uint64_t u8(int x) { return uint8_t(x); }
constexpr uint64_t u16(int x) { return uint16_t(x); }
// Takes a 64-bit argument so that unsigned 32-bit values fit as well as negative ones:
// u32(INT32_MIN) is 0x80000000 and u32(-40000) is 0xffff63c0.
constexpr uint64_t u32(int64_t x) { return uint32_t(x); }
// A marker that is recognised by its exact value. No case may use this pattern as a literal
// expected result, because it would then accept every NaN.
constexpr uint64_t nan = 0x7ff8'dead'0000'0001;

// A case expecting `nan` passes for any NaN of the result's size.
bool same_result(nir_op op, unsigned bit_size, const bits& result, const bits& expected) {
  // An opcode with a fixed output size sets the size of the result, and otherwise the size of the
  // fold applies. fisfinite32 on a double gives 32 bits, while frem at 16 gives 16. The size
  // matters only for the NaN test, which must read the right format.
  const unsigned size =
      nir_alu_type_size(nir_op_infos[op].output_type) ? nir_alu_type_size(nir_op_infos[op].output_type) : bit_size;
  // A wrong number of components fails here, before the loop indexes `expected` by the positions
  // of `result`.
  if (result.size() != expected.size()) return false;
  for (size_t i = 0; i < result.size(); i++) {
    // Ordinary expectations compare the whole slot, so stray upper bits or a zero of the wrong
    // sign fail. For the marker, a half is tested by hand: without its sign bit, a NaN lies above
    // 0x7c00, the pattern of infinity. So 0x7e00 and 0xfe00 pass, and 0x7c00 does not.
    if (expected[i] != nan) {
      if (result[i] != expected[i]) return false;
    } else if (!(size == 64   ? std::isnan(std::bit_cast<double>(result[i]))
                 : size == 32 ? std::isnan(std::bit_cast<float>(uint32_t(result[i])))
                              : (result[i] & 0x7fff) > 0x7c00)) {
      return false;
    }
  }
  // Reached only when each component passed; the first mismatch has already returned false.
  return true;
}

// Integer cases pin down results that plain C++ leaves undefined: 5 divided by 0 gives quotient
// and remainder 0, and INT32_MIN by -1 gives INT32_MIN with remainder 0. idiv truncates and imod
// follows the sign of the divisor: -7 by 2 gives idiv -3, irem -1 and imod 1, while 7 imod -2 is
// -1. Shift counts wrap at the operand size, so an 8-bit ishl by 9 shifts by one. A set 1-bit
// value is -1 to signed opcodes, so imin of 1 and 0 is 1, and i2f32 turns it into -1.0.
TEST(constant_eval, boundaries_of_every_family) {
  // Each component differs from the others, so a vec16 that swapped or repeated an input would be
  // noticed.
  const bits sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Places two vectors one after the other, which is the operand layout the fold expects for an
  // opcode with two 16-component inputs. The first parameter is a copy, so appending to it leaves
  // the caller's vector unchanged.
  auto twice = [](bits a, const bits& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Differs from `sixteen` in the last component alone, so a reduction that stopped early would
  // miss it. The all-equal opcode must give 0 and the any-unequal one 0xff. The latter reads these
  // small integers as denormal floats, which still compare as different.
  bits last_differs = sixteen;
  last_differs[15] = 99;
  // Parentheses matter here: they ask for 16 copies of one value, while braces would make a list
  // of two elements. The two zero vectors differ in every bit pattern but are equal as floats, so
  // fall_equal16 must give 1.0.
  bits with_nan(16, f32(1)), signed_zeros(16, f32(0.0)), other_zeros(16, f32(-0.0));
  // One NaN among ones makes the vector unequal to itself: compared with itself, fall_equal16
  // gives 0.0 and fany_nequal16 gives 1.0.
  with_nan[7] = f32(NAN);
  // The smallest denormal double has the bit pattern 1. f2f64 passes it through by default and
  // gives 0 under this mode.
  constexpr uint32_t flush64 = FLOAT_MODE_FLUSH_DENORMS_FP64;
  // Each mode acts on its own size. 2^-20 as a half is the denormal 0x0010, which is 16 * 2^-24,
  // and becomes 0 under `flush16`. The 32-bit fdot2 case shows that a denormal operand still
  // counts in full under `flush32`: 2^-149 * 2^100 gives 2^-49, which is a normal float.
  constexpr uint32_t flush32 = FLOAT_MODE_FLUSH_DENORMS_FP32, flush16 = FLOAT_MODE_FLUSH_DENORMS_FP16;
  // Most such inputs appear with and without the mode, so that the difference shows. Adding the
  // largest half to itself gives infinity, 0x7c00, by default and stays at 0x7bff under `rtz16`.
  // The double 1.0000001 lies between 1 and 1 + 2^-23, nearer to the latter, so f2f32 picks that
  // by default and 1 under `rtz32`.
  constexpr uint32_t rtz16 = FLOAT_MODE_ROUND_TO_ZERO_FP16, rtz32 = FLOAT_MODE_ROUND_TO_ZERO_FP32;
  // Under this mode, doubling DBL_MAX stays at DBL_MAX. 0.1 - 0.1 is +0.0 with it and without it.
  constexpr uint32_t rtz64 = FLOAT_MODE_ROUND_TO_ZERO_FP64;
  // clang-format off
  const struct { nir_op op; unsigned bit_size; bits operands, expected; uint32_t mode = 0; unsigned count = 1; } cases[] = {
      // Conversions, bit fields, selections and packing of special forms.
      {nir_op_uadd_carry, 8, {0xff, 1}, {1}},
      {nir_op_uadd_carry, 8, {0x7f, 1}, {0}},
      {nir_op_uadd_carry, 32, {0xffffffff, 1}, {1}},
      {nir_op_ifind_msb, 32, {0}, {0xffffffff}},
      {nir_op_ifind_msb, 32, {0xffffffff}, {0xffffffff}},
      {nir_op_ifind_msb, 32, {1}, {0}},
      {nir_op_ifind_msb, 32, {0x40000000}, {30}},
      {nir_op_ifind_msb_rev, 32, {0}, {0xffffffff}},
      {nir_op_uclz, 32, {0}, {32}},
      {nir_op_uclz, 32, {0x80000000}, {0}},
      {nir_op_ibfe, 32, {0x80000000, 31, 1}, {0xffffffff}},
      {nir_op_ubfe, 32, {0x80000000, 31, 1}, {1}},
      {nir_op_ubfe, 32, {0xffffffff, 4, 32}, {0}},
      {nir_op_ibfe, 32, {0xc0000000, 30, 4}, {0xffffffff}},
      {nir_op_ibitfield_extract, 32, {0x80, 7, 1}, {0xffffffff}},
      {nir_op_ibitfield_extract, 32, {0x80, 7, 0}, {0}},
      {nir_op_ubitfield_extract, 32, {0x80, u32(-1), 2}, {0}},
      {nir_op_bitfield_insert, 32, {0x1234, 0xff, u32(-3), 0}, {0x1234}},
      {nir_op_bitfield_insert, 32, {0x1234, 0xabcd, 0, 32}, {0xabcd}},
      {nir_op_bitfield_insert, 32, {0x1234, 0xf, 4, 4}, {0x12f4}},
      {nir_op_bfm, 32, {32, 4}, {0}},
      {nir_op_bfm, 32, {4, 36}, {0xf0}},
      {nir_op_bfi, 32, {0, 0xff, 0x1234}, {0x1234}},
      {nir_op_shfr, 32, {0x1, 0x80000000, 33}, {0xc0000000}},
      {nir_op_alignbyte_amd, 32, {0xaabbccdd, 0x11223344, 5}, {0xdd112233}},
      {nir_op_prmt_nv, 32, {0xf654, 0x03020100, 0x87060504}, {0xff060504}},
      {nir_op_fmulz, 32, {f32(0.0), f32(INFINITY)}, {0}},
      {nir_op_fmulz, 32, {f32(-0.0), f32(5)}, {0}},
      {nir_op_fmulz, 32, {f32(NAN), f32(0.0)}, {0}},
      {nir_op_ffmaz, 32, {0, f32(NAN), f32(-0.0)}, {0}},
      {nir_op_ffmaz, 32, {0, f32(1), f32(NAN)}, {nan}},
      {nir_op_fcsel, 32, {f32(NAN), f32(1), f32(2)}, {f32(1)}},
      {nir_op_fcsel, 32, {f32(-0.0), f32(1), f32(2)}, {f32(2)}},
      {nir_op_fcsel_ge, 32, {f32(NAN), f32(1), f32(2)}, {f32(2)}},
      {nir_op_fcsel_gt, 32, {f32(NAN), f32(1), f32(2)}, {f32(2)}},
      {nir_op_i32csel_ge, 32, {0, 1, 2}, {1}},
      {nir_op_i32csel_gt, 32, {0, 1, 2}, {2}},
      {nir_op_pack_unorm_4x8, 32, {f32(0.5), f32(NAN), f32(2), 0}, {0x0000ff0080}},
      {nir_op_pack_snorm_4x8, 32, {f32(0.5), 0, 0, 0}, {0x40}},
      {nir_op_pack_uvec2_to_uint, 32, {0x1234, 0x10000}, {0x1234}},
      {nir_op_pack_uvec4_to_uint, 32, {0x1ff, 0, 0, 0}, {0x1ff}},
      {nir_op_pack_sint_2x16, 32, {u32(-40000), 40000}, {0x7fff8000}},
      {nir_op_pack_uint_2x16, 32, {70000, 5}, {0x0005ffff}},
      {nir_op_unpack_unorm_2x16, 32, {0xffff0000}, {0, f32(1)}},
      {nir_op_unpack_snorm_4x8, 32, {0x80}, {f32(-1), 0, 0, 0}},
      {nir_op_unpack_64_4x16, 64, {0x0004000300020001}, {1, 2, 3, 4}},
      {nir_op_i2i8, 1, {1}, {0xff}},
      {nir_op_u2u8, 1, {1}, {0x01}},
      {nir_op_b2b16, 8, {0x02}, {0xffff}},
      {nir_op_i2i1, 32, {6}, {0}},
      {nir_op_i2imp, 32, {0x12345678}, {0x5678}},
      {nir_op_f2i8, 32, {f32(300.5)}, {44}},
      {nir_op_f2i16, 16, {0xc500}, {u16(-5)}},
      {nir_op_f2u1, 32, {f32(3.9)}, {1}},
      {nir_op_f2u64, 64, {f64(0x1p63 + 0x1p11)}, {bit64(63) + 2048}},
      {nir_op_f2ump, 32, {f32(65537)}, {1}},
      {nir_op_fisfinite, 16, {0x7bff}, {1}},
      {nir_op_fisfinite32, 64, {f64(DBL_MAX)}, {0xffffffff}},
      {nir_op_fisfinite, 32, {f32(INFINITY)}, {0}},
      {nir_op_frexp_exp, 16, {0x3c00}, {1}},
      {nir_op_frexp_exp, 32, {0}, {0}},
      {nir_op_fall_equal2, 32, {f32(NAN), 0, f32(NAN), 0}, {0}},
      {nir_op_umul_low, 32, {0x10002, 0x10003}, {6}},
      {nir_op_imul24, 32, {0xffffff, 2}, {u32(-2)}},
      {nir_op_umul24, 32, {0x1000002, 3}, {6}},
      {nir_op_imul_32x16, 32, {3, 0xffff}, {u32(-3)}},
      {nir_op_imul_2x32_64, 32, {0x80000000, 2}, {0xffff'ffff'0000'0000}},
      {nir_op_umul_2x32_64, 32, {0x80000000, 2}, {bit64(32)}},
      {nir_op_msad_4x8, 32, {0x00ff0001, 0x11223344, 1}, {1 + 0x43 + 0xdd}},
      {nir_op_sdot_4x8_iadd, 32, {0xff, 0xff, 5}, {6}},
      {nir_op_sdot_2x16_iadd_sat, 32, {0x8000, 0x8000, 0x7fffffff}, {0x7fffffff}},
      {nir_op_udot_2x16_uadd, 32, {0xffff, 0xffff, 0}, {0xfffe0001}},
      // Integer arithmetic: division by zero, the minimum over -1, saturation, halving.
      {nir_op_idiv, 32, {u32(-7), 2}, {u32(-3)}},
      {nir_op_irem, 32, {u32(-7), 2}, {u32(-1)}},
      {nir_op_imod, 32, {u32(-7), 2}, {1}},
      {nir_op_imod, 32, {7, u32(-2)}, {u32(-1)}},
      {nir_op_udiv, 32, {5, 0}, {0}},
      {nir_op_umod, 64, {5, 0}, {0}},
      {nir_op_idiv, 16, {5, 0}, {0}},
      {nir_op_irem, 8, {5, 0}, {0}},
      {nir_op_imod, 32, {u32(-5), 0}, {0}},
      {nir_op_idiv, 32, {u32(INT32_MIN), u32(-1)}, {u32(INT32_MIN)}},
      {nir_op_irem, 32, {u32(INT32_MIN), u32(-1)}, {0}},
      {nir_op_imod, 32, {u32(INT32_MIN), u32(-1)}, {0}},
      {nir_op_idiv, 8, {u8(-128), u8(-1)}, {0x80}},
      {nir_op_iadd_sat, 8, {100, 100}, {127}},
      {nir_op_iadd_sat, 8, {u8(-100), u8(-100)}, {0x80}},
      {nir_op_isub_sat, 8, {u8(-100), 100}, {0x80}},
      {nir_op_uadd_sat, 8, {200, 100}, {255}},
      {nir_op_usub_sat, 32, {3, 5}, {0}},
      {nir_op_uadd_sat, 32, {0xffffffff, 1}, {0xffffffff}},
      {nir_op_ihadd, 32, {u32(-3), 0}, {u32(-2)}},
      {nir_op_irhadd, 32, {u32(-3), 0}, {u32(-1)}},
      {nir_op_uhadd, 8, {255, 255}, {255}},
      {nir_op_ineg, 8, {0x80}, {0x80}},
      {nir_op_isign, 8, {0x80}, {0xff}},
      {nir_op_uabs_isub, 8, {0x80, 127}, {255}},
      {nir_op_uabs_usub, 8, {0, 255}, {255}},
      {nir_op_imin, 1, {1, 0}, {1}},
      {nir_op_iadd, 1, {1, 1}, {0}},
      {nir_op_idiv, 1, {1, 1}, {1}},
      {nir_op_irem, 1, {1, 1}, {0}},
      {nir_op_usub_borrow, 32, {1, 2}, {1}},
      // Shifts, counts, fields and bit tests.
      {nir_op_ishl, 8, {1, 9}, {2}},
      {nir_op_ishr, 8, {0x80, 7}, {0xff}},
      {nir_op_ushr, 8, {0x80, 7}, {1}},
      {nir_op_ishr, 64, {bit64(63), 65}, {0xc000000000000000}},
      {nir_op_urol, 8, {0x81, 1}, {0x03}},
      {nir_op_urol, 1, {1, 8}, {1}},
      {nir_op_bit_count, 8, {0xff}, {8}},
      {nir_op_find_lsb, 64, {0}, {0xffffffff}},
      {nir_op_find_lsb, 64, {bit64(40)}, {40}},
      {nir_op_ufind_msb, 32, {0}, {0xffffffff}},
      {nir_op_ufind_msb, 32, {0x80000000}, {31}},
      {nir_op_ufind_msb, 64, {1}, {0}},
      {nir_op_ufind_msb_rev, 32, {1}, {31}},
      {nir_op_ufind_msb_rev, 16, {0x8000}, {0}},
      {nir_op_ufind_msb_rev, 64, {bit64(63)}, {0}},
      {nir_op_ufind_msb_rev, 16, {0}, {0xffffffff}},
      {nir_op_ufind_msb_rev, 64, {0}, {0xffffffff}},
      {nir_op_ufind_msb_rev, 1, {1}, {0}},
      {nir_op_extract_u8, 32, {0x1234abcd, 1}, {0xab}},
      {nir_op_extract_u16, 32, {0x1234abcd, 1}, {0x1234}},
      {nir_op_extract_u8, 8, {0x80, 1}, {0}},
      {nir_op_extract_i8, 8, {0x80, 1}, {0xff}},
      {nir_op_extract_i16, 64, {0x8000'0000'0000, 2}, {0xffff'ffff'ffff'8000}},
      {nir_op_extract_u8, 1, {1, 1}, {0}},
      {nir_op_extract_u8, 1, {1, 0}, {1}},
      {nir_op_extract_i8, 1, {1, 1}, {1}},
      {nir_op_insert_u8, 32, {0x1ff, 2}, {0x00ff0000}},
      {nir_op_insert_u8, 64, {0xab, 7}, {0xab00'0000'0000'0000}},
      {nir_op_bitz, 32, {4, 2}, {0}},
      {nir_op_bitnz32, 32, {4, 2}, {0xffffffff}},
      {nir_op_bitnz8, 32, {4, 34}, {0xff}},
      {nir_op_bitz8, 32, {4, 34}, {0}},
      {nir_op_bitz, 1, {0, 5}, {1}},
      {nir_op_bitfield_select, 8, {0x0f, 0xab, 0xcd}, {0xcb}},
      // Comparisons, selections and boolean conversions.
      {nir_op_ilt32, 64, {1, ones}, {0}},
      {nir_op_uge8, 32, {7, 7}, {0xff}},
      {nir_op_ine, 32, {7, 7}, {0}},
      {nir_op_ine16, 1, {1, 0}, {0xffff}},
      {nir_op_ilt8, 1, {1, 0}, {0xff}},
      {nir_op_ult8, 1, {1, 0}, {0}},
      {nir_op_icsel_eqz, 32, {0, 5, 7}, {5}},
      {nir_op_icsel_eqz, 32, {u32(-3), 5, 7}, {7}},
      {nir_op_b2b1, 16, {0xffff}, {1}},
      {nir_op_b2i1, 32, {0}, {0}},
      {nir_op_ball_iequal4, 32, {1, 2, 3, 4, 1, 2, 3, 4}, {1}},
      {nir_op_ball_iequal4, 32, {1, 2, 3, 4, 1, 2, 3, 5}, {0}},
      {nir_op_b32any_inequal2, 32, {1, 2, 1, 3}, {0xffffffff}},
      {nir_op_b8all_iequal2, 32, {1, 2, 1, 3}, {0}},
      {nir_op_b16all_iequal16, 32, twice(sixteen, last_differs), {0}},
      {nir_op_b16all_iequal16, 32, twice(sixteen, sixteen), {0xffff}},
      {nir_op_ball_iequal2, 1, {1, 0, 1, 0}, {1}},
      // Vectors and conversions to float.
      {nir_op_vec16, 8, sixteen, sixteen},
      {nir_op_i2f32, 32, {16777217}, {f32(16777216)}},
      {nir_op_i2f32, 64, {ones}, {f32(-1)}},
      {nir_op_u2f32, 32, {0xffffffff}, {f32(0x1p32)}},
      {nir_op_u2f32, 64, {ones}, {f32(0x1p64)}},
      {nir_op_u2f64, 64, {bit64(63) + 1}, {f64(0x1p63)}},
      {nir_op_u2f32, 1, {1}, {f32(1)}},
      {nir_op_b2f64, 32, {0xffffffff}, {f64(1)}},
      {nir_op_fall_equal16, 32, twice(with_nan, with_nan), {f32(0)}},
      {nir_op_fany_nequal16, 32, twice(with_nan, with_nan), {f32(1)}},
      {nir_op_fall_equal16, 32, twice(signed_zeros, other_zeros), {f32(1)}},
      // Instructions of particular hardware.
      {nir_op_bounds_orx, 32, {7, 3, 3}, {7}},
      {nir_op_bounds_orx, 32, {7, 4, 3}, {0}},
      {nir_op_bounds_orx, 32, {7, u32(-1), 3}, {7}},
      {nir_op_imadshl_orx, 32, {2, 3, 1, 4}, {22}},
      {nir_op_imsubshl_orx, 32, {2, 3, 1, 4}, {u32(-10)}},
      {nir_op_imadshl_orx, 8, {0, 0, 1, 33}, {2}},
      {nir_op_cube_amd, 32, {f32(1), f32(0.5), f32(-0.25)}, {f32(-0.5), f32(0.25), f32(2), f32(0)}},
      {nir_op_cube_amd, 32, {f32(1), f32(1), f32(1)}, {f32(-1), f32(1), f32(2), f32(4)}},
      {nir_op_cube_amd, 32, {f32(1), f32(NAN), f32(0)}, {0, 0, 0, 0}},
      {nir_op_cube_amd, 32, {f32(-2), f32(1), f32(-0.0)}, {f32(-1), f32(-0.0), f32(-4), f32(1)}},
      {nir_op_and_or, 32, {0xf0f0, 0xff00, 1}, {0xf001}},
      {nir_op_shr_and, 32, {bit64(31), 33, ones}, {bit64(30)}},
      {nir_op_shr_or, 8, {0x80, 9, 1}, {0x41}},
      {nir_op_shl_and, 8, {0x81, 1, 0xff}, {0x02}},
      {nir_op_shl_or, 16, {1, 17, 0x8000}, {0x8002}},
      // Halves 1.0 three times; a negative channel and a NaN; the largest half, and one that rounds to a normal.
      {nir_op_half_to_r11g11b10, 32, {0x3c003c00, 0x3c00}, {0x781e03c0}},
      {nir_op_half_to_r11g11b10, 32, {0xbc003c00, 0x7e00}, {0xf84003c0}},
      {nir_op_half_to_r11g11b10, 32, {0x03ff7bff, 0x7bff}, {0xf7c207bf}},
      {nir_op_fcsel_b32, 32, {1, f32(2.75), f32(-1)}, {2}},
      {nir_op_fcsel_b32, 32, {0, f32(2.75), f32(-1.5)}, {0xffffffff}},
      {nir_op_fcsel_b32, 16, {0, 0x3c00, 0xc500}, {0xfffb}},
      {nir_op_fcsel_b32, 64, {0, f64(1), f64(5e9)}, {5000000000}},
      {nir_op_pack_half_unorm_10_10, 32, {0x38003c00}, {0x020003ff}},
      {nir_op_pack_half_unorm_10_2, 32, {0x38003c00}, {0x000203ff}},
      {nir_op_pack_half_unorm_10_2, 32, {0x4000fe00}, {0x00030000}},
      {nir_op_pack_half_unorm_10_10, 32, {0xbc004000}, {0x000003ff}},
      {nir_op_umax_4x8, 32, {0x01ff7f80, 0x02fe8070}, {0x02ff8080}},
      {nir_op_umin_4x8, 32, {0x01ff7f80, 0x02fe8070}, {0x01fe7f70}},
      {nir_op_uadd_sat_4x8, 32, {0x01ff7f80, 0x02fe8070}, {0x03fffff0}},
      {nir_op_usub_sat_4x8, 32, {0x01ff7f80, 0x02fe8070}, {0x00010010}},
      {nir_op_umul_unorm_4x8, 32, {0xffff8010, 0xff808010}, {0xff804001}},
      {nir_op_f2snorm_16, 32, {f32(0.5)}, {0x4000}},
      {nir_op_f2snorm_16, 32, {f32(NAN)}, {0x8001}},
      {nir_op_f2snorm_16, 32, {f32(-2)}, {0x8001}},
      {nir_op_f2unorm_16, 32, {f32(0.5)}, {0x8000}},
      {nir_op_f2unorm_16, 32, {f32(NAN)}, {0}},
      {nir_op_f2unorm_16, 32, {f32(2)}, {0xffff}},
      {nir_op_pack_low_16_2x32, 32, {0x12345678, 0x19abc}, {0x9abc5678}},
      {nir_op_pack_low_8_4x16, 32, {0x11223344, 0x55667788}, {0x66882244}},
      {nir_op_pack_10_10_10_2, 32, {0x02ff0401, 0x00030155}, {0xd55bfc01}},
      {nir_op_pack_half_unorm_2x8, 32, {0x38003c00}, {0x008000ff}},
      {nir_op_pack_half_snorm_2x8, 32, {0xb800bc00}, {0x00c00081}},
      {nir_op_pack_half_snorm_2x8, 32, {0x7e00}, {0x00000081}},
      {nir_op_extr_orx, 32, {0x89abcdef, 0x01234567, 8, 0}, {0x6789abcd}},
      {nir_op_extr_orx, 32, {0x89abcdef, 0x01234567, 8, 12}, {0xbcd}},
      {nir_op_extr_orx, 32, {0x89abcdef, 0x01234567, 64, 0}, {0}},
      {nir_op_fmax_orx, 32, {f32(2.75), f32(NAN)}, {2}},
      {nir_op_fmin_orx, 32, {f32(NAN), f32(7.9)}, {7}},
      {nir_op_ulea_orx, 32, {0x100, 0xffffffff, 4}, {0xffffffff0 + 0x100}},
      {nir_op_ilea_orx, 32, {0x100, 0xffffffff, 4}, {0xf0}},
      {nir_op_interleave_orx, 32, {3, 1}, {7}},
      {nir_op_interleave_orx, 32, {0xffff, 0}, {0x55555555}},
      {nir_op_pack_double_2x32_dxil, 32, {0x89abcdef, 0x01234567}, {0x0123456789abcdef}},
      {nir_op_unpack_double_2x32_dxil, 64, {0x0123456789abcdef}, {0x89abcdef, 0x01234567}},
      {nir_op_imad24, 32, {0x00ffffff, 2, 5}, {3}},
      {nir_op_imad24, 32, {0x7fffff, 0xff7fffff, 0}, {0xff000001}},
      // Float comparisons and classification.
      {nir_op_feq, 32, {f32(0.0), f32(-0.0)}, {1}},
      {nir_op_flt, 32, {f32(-0.0), f32(0.0)}, {0}},
      {nir_op_fge, 32, {f32(-0.0), f32(0.0)}, {1}},
      {nir_op_feq, 32, {f32(NAN), f32(NAN)}, {0}},
      {nir_op_fneu, 32, {f32(NAN), f32(NAN)}, {1}},
      {nir_op_fneo, 32, {f32(NAN), f32(1)}, {0}},
      {nir_op_fequ, 32, {f32(NAN), f32(1)}, {1}},
      {nir_op_fltu, 32, {f32(NAN), f32(1)}, {1}},
      {nir_op_fgeu, 64, {f64(NAN), f64(1)}, {1}},
      {nir_op_flt, 64, {f64(NAN), f64(1)}, {0}},
      {nir_op_fge, 16, {0x7e00, 0x3c00}, {0}},
      {nir_op_ford, 16, {0x7e00, 0x3c00}, {0}},
      {nir_op_funord, 16, {0x7e00, 0x3c00}, {1}},
      {nir_op_feq16, 32, {f32(2), f32(2)}, {0xffff}},
      {nir_op_feq32, 64, {f64(2), f64(2)}, {0xffffffff}},
      {nir_op_feq, 16, {0x3c00, 0x3c01}, {0}},
      {nir_op_flt, 16, {0x8001, 0x0001}, {1}},
      {nir_op_fisnormal, 16, {0x0001}, {0}},
      {nir_op_fisnormal, 16, {0x0400}, {1}},
      {nir_op_fisnormal, 16, {0x7bff}, {1}},
      {nir_op_fisnormal, 16, {0x7c00}, {0}},
      {nir_op_fisnormal, 32, {0x00800000}, {1}},
      {nir_op_fisnormal, 32, {0x007fffff}, {0}},
      {nir_op_fisnormal, 32, {0x7f800000}, {0}},
      {nir_op_fisnormal, 32, {0x7fc00000}, {0}},
      {nir_op_fisnormal, 32, {0x80000000}, {0}},
      {nir_op_fisnormal, 64, {0x000fffffffffffff}, {0}},
      {nir_op_fisnormal, 64, {f64(-1)}, {1}},
      // One float operand.
      {nir_op_fabs, 32, {f32(-0.0)}, {f32(0.0)}},
      {nir_op_fneg, 32, {0x7fc00000}, {0xffc00000}},
      {nir_op_fabs, 32, {0x80000001}, {1}},
      {nir_op_fabs, 32, {0x80000001}, {0}, flush32},
      {nir_op_fabs, 64, {0xfff0000000000001}, {0x7ff0000000000001}},
      {nir_op_frcp, 32, {f32(0.0)}, {f32(INFINITY)}},
      {nir_op_frcp, 32, {f32(-0.0)}, {f32(-INFINITY)}},
      {nir_op_frcp, 32, {f32(0x1p127)}, {f32(0x1p-127)}},
      {nir_op_frcp, 32, {f32(0x1p127)}, {0}, flush32},
      {nir_op_frsq, 32, {f32(-0.0)}, {f32(-INFINITY)}},
      {nir_op_frsq, 32, {f32(-1)}, {nan}},
      {nir_op_frsq, 64, {f64(INFINITY)}, {0}},
      {nir_op_fsqrt, 64, {f64(-0.0)}, {f64(-0.0)}},
      {nir_op_ffract, 32, {f32(-0.25)}, {f32(0.75)}},
      {nir_op_ffract, 32, {f32(-0.0)}, {f32(0.0)}},
      {nir_op_ffract, 64, {f64(INFINITY)}, {nan}},
      {nir_op_fsign, 32, {f32(-0.0)}, {f32(-0.0)}},
      {nir_op_fsign, 32, {f32(NAN)}, {0}},
      {nir_op_fsign, 64, {f64(-INFINITY)}, {f64(-1)}},
      {nir_op_fsign, 32, {1}, {f32(1)}},
      {nir_op_fsat, 64, {f64(2)}, {f64(1)}},
      {nir_op_fsat_signed, 32, {f32(NAN)}, {f32(-1)}},
      {nir_op_fsat_signed, 32, {f32(-3)}, {f32(-1)}},
      {nir_op_fclamp_pos, 32, {f32(-2)}, {0}},
      {nir_op_fclamp_pos, 32, {f32(NAN)}, {0}},
      {nir_op_fclamp_pos, 32, {f32(3)}, {f32(3)}},
      {nir_op_frexp_sig, 32, {f32(8)}, {f32(0.5)}},
      {nir_op_frexp_sig, 64, {f64(0)}, {f64(0)}},
      {nir_op_fexp2, 64, {f64(1.0000000001)}, {f64(2)}},
      {nir_op_fsin_amd, 32, {f32(0.25)}, {f32(1)}},
      {nir_op_fceil, 16, {0x3c01}, {0x4000}},
      {nir_op_fceil, 32, {f32(-0.5)}, {f32(-0.0)}},
      {nir_op_ftrunc, 32, {f32(-0.7)}, {f32(-0.0)}},
      {nir_op_fround_even, 32, {f32(-0.5)}, {f32(-0.0)}},
      {nir_op_fround_even, 32, {f32(2.5)}, {f32(2)}},
      {nir_op_fround_even, 64, {f64(3.5)}, {f64(4)}},
      {nir_op_ffloor, 32, {f32(0.5)}, {f32(0.0)}},
      {nir_op_ffloor, 64, {f64(0x1p52 + 1)}, {f64(0x1p52 + 1)}},
      // Two and three float operands.
      {nir_op_fadd, 32, {f32(1), f32(0x1p-30)}, {f32(1)}},
      {nir_op_fadd, 32, {f32(1), f32(0x1p-30)}, {f32(1)}, rtz32},
      {nir_op_fadd, 32, {f32(1), f32(-0x1p-30)}, {f32(1)}},
      {nir_op_fmul, 32, {0x7f7fffff, f32(2)}, {f32(INFINITY)}},
      {nir_op_fmul, 64, {f64(DBL_MAX), f64(2)}, {f64(DBL_MAX)}, rtz64},
      {nir_op_fsub, 64, {f64(0.1), f64(0.1)}, {f64(0.0)}},
      {nir_op_fsub, 64, {f64(0.1), f64(0.1)}, {f64(0.0)}, rtz64},
      {nir_op_fadd, 16, {0x7bff, 0x7bff}, {0x7bff}, rtz16},
      {nir_op_fadd, 16, {0x7bff, 0x7bff}, {0x7c00}},
      {nir_op_fdiv, 32, {f32(1), f32(-0.0)}, {f32(-INFINITY)}},
      {nir_op_fdiv, 64, {f64(0), f64(0)}, {nan}},
      {nir_op_fmod, 32, {f32(5.5), f32(2)}, {f32(1.5)}},
      {nir_op_fmod, 32, {f32(5.5), f32(-2)}, {f32(-0.5)}},
      {nir_op_frem, 32, {f32(-5.5), f32(2)}, {f32(-1.5)}},
      {nir_op_frem, 64, {f64(5.5), f64(-2)}, {f64(1.5)}},
      {nir_op_fmod, 32, {f32(1), f32(0)}, {nan}},
      {nir_op_fmod, 32, {f32(1), f32(INFINITY)}, {nan}},
      {nir_op_frem, 64, {f64(INFINITY), f64(1)}, {nan}},
      {nir_op_frem, 16, {0x3c00, 0}, {nan}},
      {nir_op_fmin, 32, {f32(NAN), f32(NAN)}, {nan}},
      {nir_op_fmax, 32, {f32(-0.0), f32(0.0)}, {f32(0.0)}},
      {nir_op_fmax, 16, {0x8000, 0x0000}, {0x0000}},
      {nir_op_fmin, 64, {f64(1), f64(NAN)}, {f64(1)}},
      {nir_op_ldexp, 32, {f32(1.5), 3}, {f32(12)}},
      {nir_op_ldexp, 16, {0x3c00, 20}, {0x7c00}},
      {nir_op_ldexp, 16, {0x3c00, 20}, {0x7bff}, rtz16},
      {nir_op_ldexp, 16, {0x3c00, u32(-20)}, {0x0010}},
      {nir_op_ldexp, 16, {0x3c00, u32(-20)}, {0}, flush16},
      {nir_op_ldexp, 64, {f64(1), u32(-1074)}, {f64(0.0)}},
      {nir_op_flrp, 32, {f32(2), f32(4), f32(0.25)}, {f32(2.5)}},
      {nir_op_sne, 32, {f32(NAN), f32(NAN)}, {f32(1)}},
      {nir_op_seq, 16, {0x8000, 0}, {0x3c00}},
      {nir_op_sge, 64, {f64(NAN), f64(0)}, {0}},
      // Float conversions, quantisation and packing.
      {nir_op_f2f64, 64, {1}, {1}},
      {nir_op_f2f64, 64, {1}, {0}, flush64},
      {nir_op_f2f64, 16, {0x0001}, {f64(0x1p-24)}},
      {nir_op_f2f32, 64, {f64(1 + 0x1p-24)}, {f32(1)}},
      {nir_op_f2f32, 64, {f64(1 + 0x1p-24)}, {f32(1)}, rtz32},
      {nir_op_f2f32, 64, {f64(1.0000001)}, {f32(1 + 0x1p-23)}},
      {nir_op_f2f32, 64, {f64(1.0000001)}, {f32(1)}, rtz32},
      {nir_op_f2f32, 64, {f64(1e300)}, {f32(INFINITY)}},
      {nir_op_f2f32, 64, {f64(1e300)}, {0x7f7fffff}, rtz32},
      {nir_op_f2f32, 64, {f64(0x1p-140)}, {0}, flush32},
      {nir_op_f2f16_rtz, 32, {f32(70000)}, {0x7bff}},
      {nir_op_f2f16_rtz, 32, {f32(-70000)}, {0xfbff}},
      {nir_op_f2f16_rtz, 32, {f32(INFINITY)}, {0x7c00}},
      {nir_op_f2f16_rtne, 32, {f32(70000)}, {0x7c00}},
      {nir_op_f2f16_rtz, 32, {f32(1.0009765f)}, {0x3c00}},
      {nir_op_f2f16_rtz, 64, {f64(1 + 0x1p-10 - 0x1p-40)}, {0x3c00}},
      {nir_op_f2f16_rtne, 64, {f64(1 + 0x1p-11 + 0x1p-40)}, {0x3c01}},
      {nir_op_f2f16_rtne, 64, {f64(1 + 0x1p-11)}, {0x3c00}},
      {nir_op_f2f16_rtne, 64, {f64(65520)}, {0x7c00}, rtz16},
      {nir_op_f2f16_rtne, 16, {0x0001}, {0}, flush16},
      {nir_op_f2fmp, 32, {f32(65520)}, {0x7bff}, rtz16},
      {nir_op_fquantize2f16, 32, {f32(6.1e-5f)}, {f32(0.0)}},
      {nir_op_fquantize2f16, 32, {f32(0x1p-14)}, {f32(0x1p-14)}},
      {nir_op_fquantize2f16, 32, {f32(1.0001f)}, {f32(1)}},
      {nir_op_fquantize2f16, 32, {f32(65519)}, {f32(65504)}},
      {nir_op_fquantize2f16, 32, {f32(65520)}, {f32(INFINITY)}},
      {nir_op_fquantize2f16, 64, {f64(-0x1p-15)}, {f64(-0.0)}},
      {nir_op_fquantize2f16, 32, {0x00000001}, {0}, flush32},
      {nir_op_b2f16, 8, {0xff}, {0x3c00}},
      {nir_op_b2f16, 32, {0}, {0}},
      {nir_op_unpack_half_2x16, 32, {0x3c00c000}, {f32(-2), f32(1)}},
      {nir_op_unpack_half_2x16, 32, {0x00010001}, {f32(0x1p-24), f32(0x1p-24)}},
      {nir_op_unpack_half_2x16, 32, {0x00010001}, {0, 0}, flush16},
      // Reductions and dot products.
      {nir_op_ball_fequal3, 32, {f32(1), f32(NAN), f32(2), f32(1), f32(NAN), f32(2)}, {0}},
      {nir_op_bany_fnequal3, 32, {f32(1), f32(NAN), f32(2), f32(1), f32(NAN), f32(2)}, {1}},
      {nir_op_b32all_fequal4, 32, {f32(0.0), f32(-0.0), f32(1), f32(1), f32(-0.0), f32(0.0), f32(1), f32(1)},
       {0xffffffff}},
      {nir_op_ball_fequal2, 16, {0x8000, 0x3c00, 0x0000, 0x3c00}, {1}},
      {nir_op_ball_fequal2, 16, {0x7e00, 0x3c00, 0x7e00, 0x3c00}, {0}},
      {nir_op_ball_fequal2, 16, {0x0001, 0x3c00, 0x0000, 0x3c00}, {0}, flush16},
      {nir_op_b8any_fnequal16, 32, twice(sixteen, sixteen), {0}},
      {nir_op_b8any_fnequal16, 32, twice(sixteen, last_differs), {0xff}},
      {nir_op_b16all_fequal2, 64, {f64(1), f64(1 + 0x1p-40), f64(1), f64(1)}, {0}},
      {nir_op_fdot2, 16, {0x3c01, 0xbc00, 0x3c01, 0x3c02}, {0}, flush16},
      {nir_op_fdot2, 16, {0x5c00, 0x5c00, 0x5c00, 0x5c00}, {0x7c00}},
      {nir_op_fdot2, 16, {0x5c00, 0x5c00, 0x5c00, 0x5c00}, {0x7bff}, rtz16},
      {nir_op_fdot2, 32, {f32(1), f32(3 * 0x1p-25), f32(1), f32(1)}, {f32(1 + 0x1p-23)}, rtz32},
      {nir_op_fdot2, 32, {f32(0x1p-149), 0, f32(0x1p100), 0}, {f32(0x1p-49)}, flush32},
      {nir_op_fdph, 32, {f32(1), f32(2), f32(3), f32(4), f32(5), f32(6), f32(7)}, {f32(39)}},
      {nir_op_fdot4_replicated, 32, {f32(1), f32(2), f32(3), f32(4), f32(1), f32(1), f32(1), f32(1)},
       {f32(10), f32(10), f32(10)}, 0, 3},
      {nir_op_fdot2, 32, {f32(INFINITY), f32(1), 0, f32(1)}, {nan}},
      // Conversions to half float and normalised packing.
      {nir_op_f2f16, 64, {f64(1 + 3 * 0x1p-11 - 0x1p-40)}, {0x3c01}},
      {nir_op_f2f16, 32, {f32(65520)}, {0x7c00}},
      {nir_op_f2f16, 32, {f32(65520)}, {0x7bff}, rtz16},
      {nir_op_f2f16, 32, {f32(0x1p-20)}, {0x0010}},
      {nir_op_f2f16, 32, {f32(0x1p-20)}, {0}, flush16},
      {nir_op_f2f16, 32, {f32(-0x1p-20)}, {0x8000}, flush16},
      {nir_op_f2f16, 64, {f64(1e300)}, {0x7bff}, rtz16},
      {nir_op_u2f16, 32, {65519}, {0x7bff}},
      {nir_op_u2f16, 32, {65520}, {0x7c00}},
      {nir_op_i2f16, 32, {u32(-65536)}, {0xfc00}},
      {nir_op_i2f16, 32, {u32(-65536)}, {0xfbff}, rtz16},
      {nir_op_u2f16, 1, {1}, {0x3c00}},
      {nir_op_i2f16, 1, {1}, {0xbc00}},
      {nir_op_u2f16, 64, {ones}, {0x7c00}},
      {nir_op_u2f16, 64, {ones}, {0x7bff}, rtz16},
      {nir_op_pack_snorm_2x16, 32, {f32(-1), f32(0.5)}, {0x40008001}},
      {nir_op_pack_snorm_2x16, 32, {f32(-2), f32(2)}, {0x7fff8001}},
      {nir_op_pack_snorm_2x16, 32, {f32(NAN), f32(-0.5 / 32767)}, {0x00008001}},
      {nir_op_pack_unorm_2x16, 32, {f32(NAN), f32(-0.0)}, {0}},
      {nir_op_pack_unorm_2x16, 32, {f32(-0.0), f32(2)}, {0xffff0000}},
      {nir_op_pack_unorm_2x16, 64, {f64(0.5), f64(1)}, {0xffff8000}},
      {nir_op_pack_snorm_2x16, 16, {0xbc00, 0x3800}, {0x40008001}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // `count` is 1 except for the replicated dot product, which asks for three copies of 1 + 2 + 3
    // + 4 = 10.
    const bits result = fold(c.op, c.bit_size, c.operands, c.mode, c.count);
    // All cases share this one check, so the message names the opcode, the size and the actual
    // slots. The loop goes on after a failure, and one run shows every case that is wrong.
    EXPECT_TRUE(same_result(c.op, c.bit_size, result, c.expected))
        << nir_op_infos[c.op].name << " at " << c.bit_size << " bits gave " << testing::PrintToString(result);
  }
}

// Goes through all 65536 pairs of bytes. The reference values are computed in int, where no sum,
// difference or product of two bytes can overflow, and are cut to a byte only for the comparison.
TEST(constant_eval, byte_arithmetic_is_exact_arithmetic_wrapped_or_clamped) {
  for (int x = -128; x < 128; x++) {
    for (int y = -128; y < 128; y++) {
      // The same two bit patterns read as unsigned: x = -1 gives ux = 255. Signed opcodes are
      // modelled with x and y, unsigned ones with ux and uy.
      const int ux = uint8_t(x), uy = uint8_t(y);
      // The halving adds shift right to round down, so -3 and 0 give -2, and the rounding form
      // adds 1 first and gives -1. For imod the quotient is floored: -7 by 2 has the floor -4, and
      // -7 + 8 is 1. The tests on y give the expected 0 for a zero divisor and also keep the
      // reference itself from dividing by zero.
      const std::pair<nir_op, int> expected[] = {
          {nir_op_imul_high, x * y >> 8},
          {nir_op_isub_sat, std::clamp(x - y, -128, 127)},
          {nir_op_uadd_sat, std::min(ux + uy, 255)},
          {nir_op_uadd_carry, (ux + uy) / 256},
          {nir_op_ihadd, (x + y) >> 1},
          {nir_op_irhadd, (x + y + 1) >> 1},
          {nir_op_urhadd, (ux + uy + 1) / 2},
          {nir_op_uabs_isub, std::abs(x - y)},
          {nir_op_idiv, y ? x / y : 0},
          {nir_op_imod, y ? x - y * int(std::floor(double(x) / y)) : 0},
      };
      // Cutting the expected value to a byte supplies the wrapping: -128 / -1 is 128 in int and
      // becomes 0x80, the same byte as -128. The folded value is compared as a whole slot, so its
      // upper bits have to be zero. The first mismatch ends the test.
      for (const auto& [op, value] : expected)
        ASSERT_EQ(nir_fold_scalar(op, 8, {{uint8_t(x)}, {uint8_t(y)}}).as_uint64, uint8_t(value))
            << nir_op_infos[op].name << " " << x << " " << y;
    }
  }
}

// Visits each pair of neighbouring non-negative halves up to `half_max`. The loop stops one short
// of it because the body also uses low + 1. Consecutive bit patterns are consecutive values, even
// across a change of exponent.
TEST(constant_eval, doubles_beside_every_tie_between_halves_round_to_the_nearer) {
  for (uint16_t low = 0; low < half_max; low++) {
    // The cast makes the sum a double. The midpoint of two neighbouring halves needs only one more
    // bit than a half has, so it is exact: for 0x3c00 it is 1 + 2^-11, and for 0 it is 2^-25.
    const double tie = (double(half_to_float(low)) + half_to_float(low + 1)) / 2;
    // Converts straight from the double. With a stop at float, the two neighbours of the tie would
    // collapse onto the tie itself and the checks beside it would fail for half of the values.
    auto to_half = [](double x) { return nir_fold_scalar(nir_op_f2f16, 64, {{f64(x)}}).as_uint16; };
    // The closest double below the tie must go down. For low = 0x3c01, an intermediate float would
    // land on the tie and then go to the even neighbour 0x3c02.
    ASSERT_EQ(to_half(std::nextafter(tie, 0)), low);
    // An exact tie goes to the even bit pattern: 0x3c00 stays as it is, and 0x3c01 goes up to
    // 0x3c02.
    ASSERT_EQ(to_half(tie), low + low % 2);
    // The closest double above the tie must go up. Here the even values are the telling ones:
    // 0x3c00 has to give 0x3c01, although the tie itself goes down.
    ASSERT_EQ(to_half(std::nextafter(tie, INFINITY)), low + 1);
  }
}

// An evaluator writes the low bits of each slot, a whole byte for a 1-bit result, and keeps the rest as the caller
// left it; what it writes does not depend on that rest.
TEST(constant_eval, every_opcode_folds_at_every_size_and_keeps_the_upper_bytes) {
  // No byte of the pattern is 0x00 or 0xff, so an upper byte that was cleared or sign-extended by
  // mistake stands out.
  constexpr uint64_t filler = 0xAAAA'AAAA'AAAA'AAAA;
  // Runs over the opcode numbers themselves, so an opcode added to the table is covered without a
  // change here.
  for (unsigned op = 0; op < nir_num_opcodes; op++) {
    const nir_op_info& info = nir_op_infos[op];
    // Looks for the unsized float type, which takes its width from the fold's bit size. Opcodes
    // whose float types have a fixed size are not held back by it.
    const bool has_float = info.output_type == nir_type_float || info.input_types[0] == nir_type_float;
    for (unsigned bit_size : {1, 8, 16, 32, 64}) {
      // Float arithmetic starts at 16 bits, so the sizes 1 and 8 are skipped for these opcodes and
      // kept for the rest.
      if (has_float && bit_size < 16) continue;
      // As in same_result, a fixed output size wins over the size of the fold.
      const unsigned result_bits = nir_alu_type_size(info.output_type) ? nir_alu_type_size(info.output_type) : bit_size;
      // Mask of the bits an evaluator may touch. A 1-bit result still writes a full byte, so its
      // mask is 0xff, the same as for 8 bits, and a 32-bit result has 0xffffffff.
      const uint64_t written = bit_mask64(std::max(result_bits, 8u));
      // Zero, the top bit alone and all bits set. At 16 bits, float opcodes see these as 0.0, -0.0
      // and a NaN, and signed ones as 0, the minimum and -1.
      for (uint64_t operand : {uint64_t(0), bit64(bit_size - 1), ones}) {
        // 32 equal operands are enough for two inputs of 16 components, so the same list serves
        // every opcode. An opcode with fewer inputs ignores the rest.
        const bits on_zeros = fold(nir_op(op), bit_size, bits(32, operand));
        // The same fold, with only the earlier contents of the destination changed. Mode and count
        // are spelled out because the filler comes after them in the parameter list.
        const bits on_filler = fold(nir_op(op), bit_size, bits(32, operand), 0, 1, filler);
        for (size_t i = 0; i < on_zeros.size(); i++) {
          // Starting from zeros, a set bit outside the mask means that the evaluator wrote too
          // far.
          ASSERT_EQ(on_zeros[i] & ~written, 0u) << info.name << " at " << bit_size;
          // The upper bits must still be the filler, and the low ones must equal those of the
          // first run. Clearing the upper bytes passes the check above but fails here, as does an
          // evaluator that merges its result with what the slot held.
          ASSERT_EQ(on_filler[i], (filler & ~written) | on_zeros[i]) << info.name << " at " << bit_size;
        }
      }
    }
  }
  // A worked case: 0x3c & 0xf1 is 0x30, which replaces the lowest byte alone, and the other seven
  // keep 0xAA.
  EXPECT_EQ(fold(nir_op_iand, 8, {0x3c, 0xf1}, 0, 1, filler), bits{0xAAAA'AAAA'AAAA'AA30});
}

}  // namespace
}  // namespace brelind
