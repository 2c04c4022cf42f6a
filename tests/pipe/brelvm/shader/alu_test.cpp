// Every opcode that a front end can produce, translated with the back end's own options, against the host's evaluator.
#include <cmath>

#include "compiler/nir/analysis/constant_eval.h"
#include "shader_runner.h"

namespace brelind {
namespace {

using alu_test = jit_fixture;

// clang-format off
constexpr nir_op single_only[] = {
    nir_op_fexp2, nir_op_flog2, nir_op_fpow, nir_op_fsin, nir_op_fcos, nir_op_fmulz, nir_op_fcsel, nir_op_slt, nir_op_sne,
    nir_op_f2f64, nir_op_f2f16, nir_op_i2i64, nir_op_u2u64, nir_op_i2i8, nir_op_u2u16, nir_op_fdph, nir_op_bitfield_insert,
    nir_op_ibitfield_extract, nir_op_ubitfield_extract, nir_op_bitfield_reverse, nir_op_ifind_msb, nir_op_imul24,
    nir_op_imul_2x32_64, nir_op_umul_2x32_64, nir_op_uadd_carry, nir_op_usub_borrow, nir_op_pack_half_2x16,
    nir_op_unpack_half_2x16, nir_op_pack_unorm_4x8, nir_op_pack_snorm_4x8, nir_op_pack_unorm_2x16,
    nir_op_pack_snorm_2x16, nir_op_unpack_unorm_4x8, nir_op_unpack_snorm_4x8, nir_op_unpack_unorm_2x16,
    nir_op_unpack_snorm_2x16, nir_op_pack_64_2x32, nir_op_unpack_64_2x32, nir_op_pack_32_4x8, nir_op_unpack_32_2x16,
    nir_op_umul24, nir_op_amul, nir_op_bitfield_select, nir_op_f2f16_rtz, nir_op_ffmaz, nir_op_fisfinite32, nir_op_b32csel,
    nir_op_pack_32_2x16_split, nir_op_pack_32_4x8_split, nir_op_pack_64_2x32_split, nir_op_pack_half_2x16_split,
    nir_op_unpack_32_2x16_split_x, nir_op_unpack_32_2x16_split_y, nir_op_unpack_64_2x32_split_x,
    nir_op_unpack_64_2x32_split_y, nir_op_unpack_half_2x16_split_x, nir_op_unpack_half_2x16_split_y,
    nir_op_f2f16_rtne, nir_op_f2i8, nir_op_f2i16, nir_op_f2u16, nir_op_i2f16, nir_op_u2f16, nir_op_b2f16, nir_op_b2i8,
    nir_op_u2u8};
// Run at 16, 32 and 64 bits. The size fills the inputs and results to which nir_op_infos gives no
// width of their own; f2i64 at 16 bits, say, reads a half and still writes 64 bits.
constexpr nir_op any_size[] = {
    nir_op_fadd, nir_op_fsub, nir_op_fmul, nir_op_ffma, nir_op_fdiv, nir_op_frcp, nir_op_fmod, nir_op_fneg, nir_op_fabs,
    nir_op_fsign, nir_op_fmin, nir_op_fmax, nir_op_fsat, nir_op_ffloor, nir_op_fceil, nir_op_ftrunc, nir_op_fround_even,
    nir_op_ffract, nir_op_fsqrt, nir_op_frsq, nir_op_flrp, nir_op_ldexp, nir_op_frexp_sig, nir_op_frexp_exp, nir_op_fdot3,
    nir_op_feq, nir_op_fneu, nir_op_flt, nir_op_fge, nir_op_ieq, nir_op_ine, nir_op_ilt, nir_op_ige, nir_op_ult,
    nir_op_uge, nir_op_ball_fequal2, nir_op_bany_inequal3, nir_op_bcsel, nir_op_iadd, nir_op_isub, nir_op_imul,
    nir_op_ineg, nir_op_iabs, nir_op_isign, nir_op_imin, nir_op_imax, nir_op_umin, nir_op_umax, nir_op_imul_high,
    nir_op_umul_high, nir_op_idiv, nir_op_udiv, nir_op_irem, nir_op_imod, nir_op_umod, nir_op_iand, nir_op_ior,
    nir_op_ixor, nir_op_inot, nir_op_ishl, nir_op_ishr, nir_op_ushr, nir_op_bit_count, nir_op_find_lsb, nir_op_ufind_msb,
    nir_op_iadd_sat, nir_op_usub_sat, nir_op_ihadd, nir_op_f2f32, nir_op_f2i32, nir_op_f2u32, nir_op_f2i64, nir_op_f2u64,
    nir_op_f2u8, nir_op_i2f32, nir_op_u2f32, nir_op_i2f64, nir_op_u2f64, nir_op_i2i32, nir_op_frem, nir_op_fisfinite};
// And at 8 bits.
constexpr nir_op integer_only[] = {
    nir_op_iadd, nir_op_imul, nir_op_ineg, nir_op_iabs, nir_op_isign, nir_op_imin, nir_op_umax, nir_op_imul_high,
    nir_op_umul_high, nir_op_idiv, nir_op_udiv, nir_op_irem, nir_op_imod, nir_op_umod, nir_op_ishl, nir_op_ishr,
    nir_op_ushr, nir_op_bit_count, nir_op_find_lsb, nir_op_ufind_msb, nir_op_ilt, nir_op_ult, nir_op_i2i32,
    nir_op_u2u32, nir_op_i2f32, nir_op_u2f32};
// clang-format on

constexpr double reals[] = {0, 1, -1, 0.5, -2.5, 3.5, 0.25, 7, -0.75, 300, 2, 1.5, -20};
// For opcodes whose answer is settled even for a NaN, an infinity or a value outside the range of
// the target integer.
constexpr double wild_reals[] = {NAN, INFINITY, -INFINITY, 3e9, -3e9, 1e20, 0, -0.5, 255.9, 4294967296.0, 1};
// Singles between two halves: above, at and below the point halfway, and past the largest half.
constexpr double between_halves[] = {1 + 0x3p-12, 1 + 0x1p-11, 1 + 0x3p-11, -(1 + 0x5p-13), 65519, 65520, 0x1.8p-25,
                                     0x1.4p-24,   -0x1.8p-20,  1e-10,       2049,           2051,  3};
// Thirteen values, as in reals, so that 13 * 13 cases can pair each value of a first operand with
// each of a second.
constexpr int64_t integers[] = {0, 1, -1, 2, -7, 7, -2, 33, INT32_MIN, INT64_MIN, INT32_MAX, 0x123456789abc, 12};

// The operands of one invocation, and its results: from a load of its own and from one that all lanes share.
struct record {
  // The shader in check() addresses these by hand: a value takes eight bytes and an operand four
  // values, so component 1 of operand 2 lies at (2 * 4 + 1) * 8 = 72. A change of layout here has
  // to be made there too.
  nir_const_value operands[4][4], results[2][4];
};

// Picks the value of one operand component. The choice may be any number, since it is reduced to
// the length of whichever table applies; the tests run from special cases to the plain tables.
nir_const_value operand(nir_op op, unsigned input, unsigned bits, unsigned choice) {
  const bool is_field = op == nir_op_bitfield_insert
                            ? input >= 2
                            : (op == nir_op_ibitfield_extract || op == nir_op_ubitfield_extract) && input;
  // Offsets and widths of bit fields stay within 0 to 16, so that their sum is at most 32 and the
  // field lies inside the word; beyond that GLSL leaves the result undefined. Exponents of ldexp
  // share the range.
  if (is_field || (op == nir_op_ldexp && input)) return nir_const_value_for_int(choice % 17, bits);
  // A boolean of more than one bit is 0 or all ones.
  if (nir_alu_type_base(nir_op_infos[op].input_types[input]) == nir_type_bool)
    return nir_const_value_for_int(choice % 3 ? -1 : 0, bits);
  if (nir_alu_type_base(nir_op_infos[op].input_types[input]) != nir_type_float) {
    // The extremes of the operand's own width stand in for those of wider ones.
    int64_t value = integers[choice % std::size(integers)];
    if (bits < 64 && value == INT64_MIN) value = int64_t(-1) << (bits - 1);
    // At 8 bits the two replacements are -128 and 127, at 16 bits -32768 and 32767. At 32 bits
    // INT32_MAX already is the greatest value, hence the narrower condition than on the line
    // before.
    if (bits < 32 && value == INT32_MAX) value = (int64_t(1) << (bits - 1)) - 1;
    return nir_const_value_for_int(value, bits);
  }
  const bool is_defined_everywhere =
      nir_op_infos[op].properties & (NIR_OP_CONVERSION | NIR_OP_COMPARISON) || op == nir_op_fmin || op == nir_op_fmax;
  // A plain f2f16 names no rounding mode, so it falls through to reals, whose entries are all
  // exact as halves and come out the same in any mode.
  if (is_defined_everywhere && op != nir_op_f2f16 && op != nir_op_f2f16_rtne)
    return nir_const_value_for_float(wild_reals[choice % std::size(wild_reals)], bits);
  if (op == nir_op_f2f16_rtne)
    return nir_const_value_for_float(between_halves[choice % std::size(between_halves)], bits);
  const double value = reals[choice % std::size(reals)];
  // A power is undefined for a negative base, and for a zero base unless the exponent is positive.
  // Both operands are therefore moved above zero: -2.5 becomes 2.625 and 0 becomes 0.125.
  return nir_const_value_for_float(op == nir_op_fpow ? std::abs(value) + 0.125 : value, bits);
}

// Builds a shader that applies the opcode twice, runs it over the records, and then folds the same
// operands on the host to compare. The open size is the width of those operands and results that
// have none fixed by the opcode.
void check(nir_op op, unsigned open_size, jit_cpu_level cpu) {
  const nir_op_info& info = nir_op_infos[op];
  SCOPED_TRACE(testing::Message() << info.name << open_size);
  const auto size_of = [&](nir_alu_type type) { return nir_alu_type_size(type) ? nir_alu_type_size(type) : open_size; };
  const unsigned result_bits = size_of(info.output_type), result_count = std::max<unsigned>(info.output_size, 1);

  nir_builder b = new_shader(VORL_SHADER_COMPUTE);
  const tree_ptr<nir_shader> shader(b.shader);
  // Keeps the optimiser from rewriting floating-point operations in ways that change their
  // results, which would then no longer be those of the opcode under test.
  b.exact = true;
  nir_def* own = b.imul_imm(b.load_subgroup_invocation(), sizeof(record));
  for (unsigned shared : {0, 1}) {
    // A constant offset gives all lanes the record at the start of the buffer, so the operands are
    // the same across the vector; the other offset differs from lane to lane.
    nir_def* start = shared ? b.imm_int(0) : own;
    std::vector<nir_def*> sources;
    for (unsigned i = 0; i < info.num_inputs; ++i) {
      std::vector<nir_def*> components;
      const unsigned bits = size_of(info.input_types[i]);
      for (unsigned c = 0; c < std::max<unsigned>(info.input_sizes[i], 1); ++c) {
        // One-bit booleans have no form in memory. They are read as a byte and compared with zero,
        // which turns them back into a single bit.
        nir_def* loaded = b.load_ssbo(0, b.iadd_imm(start, (i * 4 + c) * 8), {.bit_size = std::max(bits, 8u)});
        components.push_back(bits == 1 ? b.ine(loaded, 0) : loaded);
      }
      sources.push_back(b.vec(components));
    }
    nir_def* result = nir_build_alu_src_arr(b, op, sources);
    // A one-bit result is widened to 0 or 1 before the store, for the same reason that its
    // operands are read as bytes. The shared results go to the second row of the first record.
    for (unsigned c = 0; c < result_count; ++c)
      b.store_ssbo(result_bits == 1 ? b.b2i32(result) : b.channel(result, c), 0,
                   b.iadd_imm(start, offsetof(record, results) + (shared * 4 + c) * 8));
  }

  shader_runner runner(*shader, cpu);
  constexpr unsigned cases = 13 * 13;
  // The last window starts at record 168 and spans a whole vector, so it reads and writes beyond
  // the cases. The extra records give it room, and they are filled with operands like the rest.
  std::vector<record> records(cases + runner.lanes);
  // Operand 0 steps with n and operand 1 with n / 13, which yields the pairs; operands 2 and 3
  // follow them one entry ahead. For n = 30 an integer opcode gets integers[4] = -7 and
  // integers[2] = -1, and component 1 of operand 0 moves on by 30 / 5 = 6 to integers[10],
  // INT32_MAX.
  for (unsigned n = 0; n < records.size(); ++n)
    for (unsigned i = 0; i < info.num_inputs; ++i)
      for (unsigned c = 0; c < 4; ++c)
        records[n].operands[i][c] =
            operand(op, i, size_of(info.input_types[i]), (i % 2 ? n / 13 : n) + i / 2 + c * n / 5);
  // The window moves by one record and not by a whole vector, because the shared results are
  // written only to the record at its start; a longer step would leave the others without them.
  for (unsigned n = 0; n < cases; ++n) {
    runner.resources.ssbos[0] = {&records[n], uint32_t(runner.lanes * sizeof(record))};
    ASSERT_TRUE(runner.run()) << runner.error();
  }

  // Where GLSL leaves the result open, generated code has answers of its own.
  const bool divides = op == nir_op_udiv || op == nir_op_irem || op == nir_op_imod || op == nir_op_umod;
  // The records past the cases were never at the start of a window and hold no shared results, so
  // they are left out.
  for (const record& each : std::span(records).first(cases)) {
    const nir_const_value* sources[] = {each.operands[0], each.operands[1], each.operands[2], each.operands[3]};
    nir_const_value expected[4];
    nir_fold_alu_op(op, expected, 1, open_size, sources, FLOAT_MODE_DEFAULT);
    // Conversions to integers saturate at the width of the result, and take a NaN to 0.
    const nir_alu_type result_kind = nir_alu_type_base(info.output_type);
    // The evaluator's answer is replaced for a NaN and for values out of range; those in range
    // keep it.
    if (info.is_conversion() && nir_alu_type_base(info.input_types[0]) == nir_type_float &&
        (result_kind == nir_type_int || result_kind == nir_type_uint)) {
      const bool is_signed = result_kind == nir_type_int;
      const double x = nir_const_value_as_float(*sources[0], open_size);
      const double low = is_signed ? -std::ldexp(1.0, result_bits - 1) : 0.0;
      // One past the greatest result, a power of two and so exact as a double: 128 for a signed
      // byte, 256 for an unsigned one. The comparison below must then be >=. For 3e9 the signed
      // byte is INT64_MAX >> 56 = 127, the unsigned one all ones, 255.
      const double high = std::ldexp(1.0, result_bits - is_signed);
      if (std::isnan(x) || x < low)
        expected[0] = nir_const_value_for_int(std::isnan(x) ? 0 : int64_t(low), result_bits);
      if (x >= high)
        expected[0] = nir_const_value_for_int(is_signed ? INT64_MAX >> (64 - result_bits) : -1, result_bits);
    }
    // These four are expected to give all ones for a zero divisor, whatever the dividend. A
    // division by idiv is not among them and is held to the evaluator's answer.
    if (divides && each.operands[1][0].as_uint64 == 0) expected[0] = nir_const_value_for_int(-1, result_bits);
    for (const auto& results : each.results)
      for (unsigned c = 0; c < result_count; ++c) {
        // Equal bits settle most cases, and must be tried first for infinities: the difference of
        // two equal ones is a NaN, which no tolerance would accept.
        if (results[c].as_uint64 == expected[c].as_uint64) continue;
        // A rounding that the opcode names is exact.
        ASSERT_TRUE(nir_alu_type_base(info.output_type) == nir_type_float && op != nir_op_f2f16_rtne)
            << std::hex << results[c].as_uint64 << " for " << expected[c].as_uint64 << " from "
            << sources[0]->as_uint64;
        const double got = nir_const_value_as_float(results[c], result_bits);
        const double wanted = nir_const_value_as_float(expected[c], result_bits);
        // The sign and payload of a NaN may differ between the generated code and the host.
        if (std::isnan(got) && std::isnan(wanted)) continue;
        // The tolerance is relative above 1 and absolute below it. At 32 bits a wanted 300 allows
        // 0.006, and a wanted 0.25 allows 0.00002.
        ASSERT_NEAR(got, wanted,
                    std::max(std::abs(wanted), 1.0) * (result_bits == 64   ? 1e-13
                                                       : result_bits == 32 ? 2e-5
                                                                           : 2e-3));
      }
  }
}

TEST_P(alu_test, agrees_with_the_evaluator) {
  for (nir_op op : single_only) check(op, 32, GetParam());
  for (nir_op op : any_size)
    for (unsigned bits : {16, 32, 64}) check(op, bits, GetParam());
  // Only integer opcodes, as there is no 8-bit float for the others to work on.
  for (nir_op op : integer_only) check(op, 8, GetParam());
}

// A double narrowed to a half is rounded once, in the conversion's own mode: the halves from values just off a half,
// or just off the point halfway between two, show a second rounding through the nearest single.
TEST_P(alu_test, narrows_doubles_to_halves_with_one_rounding) {
  // The order of the modes is that of the columns in each case's expected values.
  static constexpr nir_rounding_mode modes[] = {nir_rounding_mode_undef, nir_rounding_mode_rtne, nir_rounding_mode_rtz,
                                                nir_rounding_mode_ru, nir_rounding_mode_rd};
  // As a half this pattern is a NaN, so it cannot be mistaken for the expected result of a finite
  // value.
  constexpr uint16_t either = 0xffff;  // where no rounding is asked for and the modes differ
  // For 1 + 2^-11 + 2^-40 the nearest single is 1 + 2^-11, exactly between 0x3c00 and 0x3c01, and
  // a second rounding to even would give 0x3c00 in place of 0x3c01. In the same way 65520 - 2^-30
  // would become 65520 and then infinity. A value as small as 1e-300 shows in upward rounding
  // alone, as the smallest half.
  const struct {
    double value;
    uint16_t expected[std::size(modes)];
  } cases[] = {
      {1.0, {0x3c00, 0x3c00, 0x3c00, 0x3c00, 0x3c00}},
      {1 - 0x1p-40, {either, 0x3c00, 0x3bff, 0x3c00, 0x3bff}},
      {1 + 0x1p-10 - 0x1p-40, {either, 0x3c01, 0x3c00, 0x3c01, 0x3c00}},
      {1 + 0x1p-11 + 0x1p-40, {either, 0x3c01, 0x3c00, 0x3c01, 0x3c00}},
      {65520 - 0x1p-30, {0x7bff, 0x7bff, 0x7bff, 0x7c00, 0x7bff}},
      {-(65520 - 0x1p-30), {0xfbff, 0xfbff, 0xfbff, 0xfbff, 0xfc00}},
      {1e-300, {0, 0, 0, 1, 0}},
  };
  // The shader stores 16 bits into a 64-bit field that was cleared before, so the whole field can
  // be compared with the expected half.
  struct lane {
    double value;
    uint64_t half;
  };
  for (size_t m = 0; m < std::size(modes); ++m) {
    SCOPED_TRACE(testing::Message() << "mode " << unsigned(modes[m]));
    nir_builder b = new_shader(VORL_SHADER_COMPUTE);
    const tree_ptr<nir_shader> shader(b.shader);
    nir_def* own = b.imul_imm(b.load_subgroup_invocation(), sizeof(lane));
    nir_def* value = b.load_ssbo(0, own, {.bit_size = 64});
    // Without a mode the plain opcode is used; the others need the intrinsic, which carries the
    // mode with it.
    nir_def* half = modes[m] == nir_rounding_mode_undef ? b.f2f16(value)
                                                        : b.convert_alu_types(value, {.bit_size = 16,
                                                                                      .dest_type = nir_type_float16,
                                                                                      .rounding_mode = modes[m],
                                                                                      .src_type = nir_type_float64});
    b.store_ssbo(half, 0, b.iadd_imm(own, offsetof(lane, half)));
    shader_runner runner(*shader, GetParam());
    std::vector<lane> lanes(runner.lanes);
    for (const auto& c : cases) {
      // Refilling also clears the half of the case before, so an old answer cannot pass for a new
      // one. The lanes are all alike, and the first is enough to look at.
      std::fill(lanes.begin(), lanes.end(), lane{c.value, 0});
      runner.resources.ssbos[0] = {lanes.data(), uint32_t(lanes.size() * sizeof(lane))};
      ASSERT_TRUE(runner.run()) << runner.error();
      if (c.expected[m] != either) EXPECT_EQ(lanes[0].half, c.expected[m]) << std::hexfloat << c.value;
    }
  }
}

// The runner takes four lanes for the first level and eight for the second, so both vector widths
// are covered.
INSTANTIATE_TEST_SUITE_P(cpu, alu_test, testing::Values(jit_cpu_level::sse2, jit_cpu_level::host));

}  // namespace
}  // namespace brelind
