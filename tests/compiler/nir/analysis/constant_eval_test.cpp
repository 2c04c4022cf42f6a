#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compiler/nir/analysis/constant_eval.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

constexpr uint64_t f32(float x) { return std::bit_cast<uint32_t>(x); }
constexpr uint64_t f64(double x) { return std::bit_cast<uint64_t>(x); }
constexpr uint64_t ones = ~uint64_t(0);
constexpr uint32_t rtz = FLOAT_MODE_ROUND_TO_ZERO_FP16 | FLOAT_MODE_ROUND_TO_ZERO_FP32 | FLOAT_MODE_ROUND_TO_ZERO_FP64;
constexpr uint32_t flush = FLOAT_MODE_FLUSH_DENORMS_FP16 | FLOAT_MODE_FLUSH_DENORMS_FP32;

using bits = std::vector<uint64_t>;

// The operands are the components of all inputs in a row.
bits fold(nir_op op, unsigned bit_size, const bits& operands, uint32_t mode = 0) {
  const nir_op_info& info = nir_op_infos[op];
  nir_const_value values[NIR_MAX_COMPONENTS * 2], result[NIR_MAX_COMPONENTS];
  const nir_const_value* srcs[NIR_MAX_COMPONENTS];
  for (size_t i = 0; i < operands.size(); i++) values[i].as_uint64 = operands[i];
  for (unsigned i = 0, next = 0; i < info.num_inputs; next += std::max<unsigned>(info.input_sizes[i++], 1))
    srcs[i] = values + next;
  nir_fold_alu_op(op, result, 1, bit_size, srcs, mode);
  bits out;
  for (unsigned i = 0; i < std::max<unsigned>(info.output_size, 1); i++) out.push_back(result[i].as_uint64);
  return out;
}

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
      {nir_op_flog2, 64, {1}, {f64(-1074)}},
      {nir_op_ldexp, 32, {f32(1), 200}, {f32(INFINITY)}},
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

TEST(constant_eval, byte_arithmetic_is_exact_arithmetic_wrapped_or_clamped) {
  for (int x = -128; x < 128; x++) {
    for (int y = -128; y < 128; y++) {
      const int ux = uint8_t(x), uy = uint8_t(y);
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
      for (const auto& [op, value] : expected)
        ASSERT_EQ(nir_fold_scalar(op, 8, {{uint8_t(x)}, {uint8_t(y)}}).as_uint64, uint8_t(value))
            << nir_op_infos[op].name << " " << x << " " << y;
    }
  }
}

TEST(constant_eval, doubles_beside_every_tie_between_halves_round_to_the_nearer) {
  for (uint16_t low = 0; low < half_max; low++) {
    const double tie = (double(half_to_float(low)) + half_to_float(low + 1)) / 2;
    auto to_half = [](double x) { return nir_fold_scalar(nir_op_f2f16, 64, {{f64(x)}}).as_uint16; };
    ASSERT_EQ(to_half(std::nextafter(tie, 0)), low);
    ASSERT_EQ(to_half(tie), low + low % 2);
    ASSERT_EQ(to_half(std::nextafter(tie, INFINITY)), low + 1);
  }
}

TEST(constant_eval, every_opcode_folds_at_every_size_and_leaves_the_upper_bytes_clear) {
  for (unsigned op = 0; op < nir_num_opcodes; op++) {
    const nir_op_info& info = nir_op_infos[op];
    const bool has_float = info.output_type == nir_type_float || info.input_types[0] == nir_type_float;
    for (unsigned bit_size : {1, 8, 16, 32, 64}) {
      if (has_float && bit_size < 16) continue;
      const unsigned result_bits = nir_alu_type_size(info.output_type) ? nir_alu_type_size(info.output_type) : bit_size;
      for (uint64_t operand : {uint64_t(0), bit64(bit_size - 1), ones})
        for (uint64_t result : fold(nir_op(op), bit_size, bits(32, operand)))
          ASSERT_EQ(result & ~bit_mask64(result_bits), 0u) << info.name;
    }
  }
}

}  // namespace
}  // namespace brelind
