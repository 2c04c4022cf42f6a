/*
 * Runs small shaders through the NIR interpreter before and after a pass that lowers ALU
 * operations, and requires the outputs to agree bit for bit or within a stated distance. A
 * one_operation shader wraps a single opcode; its check method records the opcode's own results
 * first, then applies the pass to the same shader and runs it again, so options the pass reads
 * must be set before check is called. Tests that need float controls, extract indices, vector
 * components or subgroup lanes build their shaders by hand and compare with literal values or with
 * a run of the shader as it was before lowering.
 */
#include <cmath>
#include <random>

#include "compiler/nir/analysis/lowering_options.h"
#include "compiler/nir/core/builder_format.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/alu/doubles.h"
#include "compiler/nir/lower/alu/flrp.h"
#include "compiler/nir/lower/alu/frexp.h"
#include "compiler/nir/lower/alu/int64.h"
#include "compiler/nir/lower/alu/pack.h"
#include "compiler/nir/lower/alu/scalar_constants.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Runs a shader that computes one opcode on its inputs, before and after a pass.
struct one_operation : nir_test_shader {
  // Each source of the opcode comes from its own 64-bit input, narrowed or split to the type that
  // the opcode table asks for, so run can feed any opcode with plain 64-bit words.
  one_operation(nir_op op, unsigned open_size) : op(op) {
    const nir_op_info& info = nir_op_infos[op];
    std::vector<nir_def*> sources;
    for (unsigned i = 0; i < info.num_inputs; i++) {
      // Zero here means that the opcode leaves the bit size open; a scalar source then takes
      // open_size. Size 1 is a boolean, made by comparing the low 32 bits with 0, so an input of
      // bit64(32) reads as false.
      const unsigned size = nir_alu_type_size(info.input_types[i]);
      nir_def* bits = int_input(1, 64);
      // A vector source is cut out of the one 64-bit input: pack_64_2x32 gets its two 32-bit
      // components from the two words. The cut uses the type's own size and not open_size, so a
      // vector input needs a sized type.
      if (info.input_sizes[i] > 1)
        sources.push_back(nir_build_bit_reslice(b, {bits}, info.input_sizes[i], size));
      else
        sources.push_back(size == 1 ? b.ine(b.u2u32(bits), 0) : b.u2u(bits, size ? size : open_size));
    }
    nir_def* result = nir_build_alu_src_arr(b, op, sources);
    // Booleans are widened to 32 bits so that the output holds an ordinary integer.
    result = result->bit_size == 1 ? b.b2i32(result) : result;
    // All components are joined into one value, so that run can return a single word to compare.
    // The two 32-bit halves that unpack_64_2x32 gives become one 64-bit output again.
    output(nir_build_bit_reslice(b, {result}, 1, result->num_components * result->bit_size));
  }

  uint64_t run(uint64_t x, uint64_t y) const {
    // The third input is derived from the other two, so opcodes with three sources, such as bcsel,
    // see it vary without a third loop in check. An opcode with fewer sources ignores the extra
    // entries.
    const nir_run_result result = nir_interpret(shader.get(), {.inputs = {{{0}, {x}}, {{1}, {y}}, {{2}, {x ^ y}}}});
    EXPECT_EQ(result.error, "");
    return result.outputs.at({0});
  }

  // `ulps` is how far the bits of a result may be from the opcode's own.
  void check(nir_test_pass pass, std::span<const uint64_t> values, uint64_t ulps = 0) {
    SCOPED_TRACE(nir_op_infos[op].name);
    std::vector<uint64_t> expected;
    // An opcode with one source is run once for each value: its second operand would change
    // nothing, so only the first value is kept as a partner. This needs at least one value in the
    // span.
    const std::span seconds = nir_op_infos[op].num_inputs > 1 ? values : values.first(1);
    // The results are stored in the order of these two loops. The loops after the pass must visit
    // the pairs in the same order, since the results are matched by position alone.
    for (uint64_t x : values)
      for (uint64_t y : seconds) expected.push_back(run(x, y));
    // A pass that reports no progress fails the test, because the second run would then only
    // compare the opcode with itself.
    ASSERT_TRUE(nir_pass(b.shader, pass));
    auto want = expected.begin();
    for (uint64_t x : values)
      for (uint64_t y : seconds) {
        // Both results are unsigned, so the smaller is taken from the larger to keep the
        // difference from wrapping. For doubles of one sign, a difference of 1 in the bits is one
        // unit in the last place; 0.0 and -0.0 are 2^63 apart, so a wrong sign of zero fails at
        // any small limit.
        const uint64_t got = run(x, y);
        ASSERT_LE(std::max(got, *want) - std::min(got, *want), ulps)
            << std::hex << x << ", " << y << ": " << got << " for " << *want;
        ++want;
      }
  }

  nir_op op;
};

// Keeps the exact bits, including the sign of -0.0, since the inputs of one_operation are
// integers: 1.0 becomes 0x3ff0000000000000.
std::vector<uint64_t> bits_of(std::initializer_list<double> values) {
  std::vector<uint64_t> bits;
  for (double value : values) bits.push_back(std::bit_cast<uint64_t>(value));
  return bits;
}

TEST(wide_alu, int64_matches_native_arithmetic) {
  // The values sit at the edges of the word-wise sequences: shift counts on both sides of 32,
  // carries out of the low word, the first integers that a float (2^24 + 1) and a double (2^53 +
  // 1) cannot hold, and the signed extremes. Zero is left out here because this list also supplies
  // the divisors.
  std::vector<uint64_t> values = {1,
                                  3,
                                  31,
                                  32,
                                  63,
                                  bit64(24) + 1,
                                  bit64(24) + 3,
                                  UINT32_MAX,
                                  bit64(32),
                                  bit64(53) + 1,
                                  INT64_MAX,
                                  bit64(63),
                                  uint64_t(-7),
                                  UINT64_MAX};
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(1);
  // Two values use all 64 bits; the shifts by 13 and 29 leave at most 51 and 35 bits, for operands
  // with a small high word.
  for (unsigned shift : {0, 0, 13, 29}) values.push_back(random() >> shift);
  std::vector<uint64_t> with_zero = values;
  with_zero.push_back(0);

  auto lower = [](nir_op op, std::span<const uint64_t> operands, unsigned open_size = 64) {
    one_operation test(op, open_size);
    // With every bit set, all the 64-bit lowerings are asked for. It has to be set before check,
    // which runs the pass.
    test.options.int64_expand_mask = ~0u;
    test.check(nir_lower_int64, operands);
    // Only an instruction with both a 64-bit result and a 64-bit first source counts as left over.
    // Comparisons give one bit, and bcsel reads a one-bit condition first, so for those the
    // evidence is the progress and the equal results in check.
    for (const nir_alu_instr& alu : test.b.impl->each<nir_alu_instr>())
      EXPECT_FALSE(alu.op == op && alu.def.bit_size == 64 && alu.src[0].ssa->bit_size == 64) << alu.info().name;
  };
  for (nir_op op : {nir_op_iadd,      nir_op_isub,         nir_op_ineg,  nir_op_iabs,  nir_op_isign, nir_op_ixor,
                    nir_op_inot,      nir_op_bcsel,        nir_op_ieq,   nir_op_ine,   nir_op_ilt,   nir_op_ige,
                    nir_op_ult,       nir_op_uge,          nir_op_imin,  nir_op_umax,  nir_op_imul,  nir_op_imul_high,
                    nir_op_umul_high, nir_op_imul_2x32_64, nir_op_ishl,  nir_op_ishr,  nir_op_ushr,  nir_op_bit_count,
                    nir_op_find_lsb,  nir_op_ufind_msb,    nir_op_i2f32, nir_op_u2f32, nir_op_i2f64, nir_op_u2f64,
                    nir_op_i2i16})
    lower(op, with_zero);
  // Dropping the first six values starts the operands at 2^24 + 3 and keeps the number of pairs
  // down. The rest still pairs bit64(63) with UINT64_MAX, which is the most negative number
  // divided by -1 for the signed opcodes, and none of the values is 0.
  for (nir_op op : {nir_op_udiv, nir_op_umod, nir_op_idiv, nir_op_imod, nir_op_irem})
    lower(op, std::span(values).subspan(6));
  // The open size of 16 makes the source a 16-bit integer, so the widening has to extend its sign:
  // UINT32_MAX is cut to 0xffff and must give -1 in 64 bits.
  lower(nir_op_i2i64, with_zero, 16);
  // These are the bits of doubles. All of them lie inside the range of the target type, and the
  // fractions check that the conversion truncates.
  lower(nir_op_f2i64, bits_of({0, -1.5, 0x1p40 + 0.5, -0x1.234p60}));
  // 0x1.fffp63 does not fit in a signed 64-bit integer but does in an unsigned one, so it tells
  // the two conversions apart.
  lower(nir_op_f2u64, bits_of({0.5, 0x1p32, 0x1.fffp63}));
}

// One branch serves every component of a vector division, each of which may or may not need a high quotient word.
TEST(wide_alu, int64_vector_division_divides_each_component) {
  for (nir_op op : {nir_op_udiv, nir_op_umod, nir_op_idiv, nir_op_imod, nir_op_irem}) {
    SCOPED_TRACE(nir_op_infos[op].name);
    nir_test_shader s;
    nir_def *x = s.int_input(3, 64), *y = s.int_input(3, 64);
    nir_def* result = s.b.alu(op, {x, y});
    for (unsigned i = 0; i < 3; i++) s.output(s.b.channel(result, i));
    // Inputs are keyed by location and 32-bit component, so 64-bit component i sits at 2 * i.
    // Unsigned, only the first division has a quotient above 32 bits: its divisor is 7, the
    // second's is above 2^32 and the third's is close to 2^64. Signed, the third divides by -5 and
    // needs a high word too.
    const nir_run_inputs inputs = {.inputs = {{{0, 0}, {0x123456789abcdefull}},
                                              {{0, 2}, {uint64_t(-1000000007)}},
                                              {{0, 4}, {0x7000000000000003}},
                                              {{1, 0}, {7}},
                                              {{1, 2}, {0x100000003}},
                                              {{1, 4}, {uint64_t(-5)}}}};
    // Taken before the pass, which rewrites this same shader.
    const nir_run_result expected = nir_interpret(s.b.shader, inputs);
    s.options.int64_expand_mask = ~0u;
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_int64));
    EXPECT_EQ(s.count<nir_phi_instr>(), 2u) << "one branch, giving the high words of quotient and remainder";
    EXPECT_EQ(nir_interpret(s.b.shader, inputs), expected);
  }
}

TEST(wide_alu, int64_extracts_read_the_word_of_their_field) {
  struct extract_row {
    nir_op op;
    unsigned index;
    // The field as it stands in the word, before any sign extension.
    uint64_t want;
  };
  // In 0x8123456789abcdef, 16-bit field 1 is 0x89ab in the low word and field 3 is 0x8123 in the
  // high word; byte 4, 0x67, is the first byte of the high word. The signed rows include fields
  // with their top bit set and one, 0x67, without.
  for (const extract_row& row : {extract_row{nir_op_extract_u16, 3, 0x8123}, extract_row{nir_op_extract_i16, 1, 0x89ab},
                                 extract_row{nir_op_extract_i8, 7, 0x81}, extract_row{nir_op_extract_u8, 2, 0xab},
                                 extract_row{nir_op_extract_i8, 4, 0x67}, extract_row{nir_op_extract_u16, 0, 0xcdef}}) {
    SCOPED_TRACE(testing::Message() << nir_op_infos[row.op].name << " " << row.index);
    nir_test_shader s;
    // Only the extracts are selected, so this lowering has to work without the others.
    s.options.int64_expand_mask = lower_int64_extract;
    nir_def* result = s.b.alu(row.op, {s.int_input(1, 64), s.b.imm_int(row.index, 64)});
    s.output(nir_build_bit_reslice(s.b, {result}, 1, 64));
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_int64));
    const bool is_signed = row.op == nir_op_extract_i8 || row.op == nir_op_extract_i16;
    const unsigned field_bits = row.op == nir_op_extract_i8 || row.op == nir_op_extract_u8 ? 8 : 16;
    // Flipping the sign bit and subtracting it extends the field: 0x81 becomes 0x01, and minus
    // 0x80 that is 0xffffffffffffff81, while 0x67 becomes 0xe7 and then 0x67 again.
    const uint64_t sign = bit64(field_bits - 1), want = is_signed ? (row.want ^ sign) - sign : row.want;
    EXPECT_EQ(nir_interpret(s.b.shader, {.inputs = {{{0}, {0x8123456789abcdef}}}}).outputs.at({0}), want);
  }
}

// Rounding to nearest ties to even; the float controls can ask for rounding toward zero.
TEST(wide_alu, int64_to_float_rounds_as_the_shader_asks) {
  struct rounding_row {
    nir_op op;
    uint64_t x;
    bool toward_zero;
    double want;
  };
  // A float at 2^24 steps by 2, so 2^24 + 1 is a tie that goes down to 2^24 and 2^24 + 3 one that
  // goes up to 2^24 + 4; toward zero the latter gives 2^24 + 2. A half at 2048 also steps by 2,
  // hence 2048 for 2049 and 2052 for 2051. UINT64_MAX cut toward zero is the largest double below
  // 2^64.
  for (const rounding_row& row :
       {rounding_row{nir_op_u2f32, bit64(24) + 1, false, 0x1p24},
        rounding_row{nir_op_u2f32, bit64(24) + 3, false, 0x1p24 + 4},
        rounding_row{nir_op_u2f32, bit64(24) + 3, true, 0x1p24 + 2},
        rounding_row{nir_op_i2f32, uint64_t(-(bit64(24) + 3)), true, -0x1p24 - 2},
        rounding_row{nir_op_u2f64, UINT64_MAX, true, 0x1p64 - 0x1p11},
        rounding_row{nir_op_i2f64, INT64_MAX, false, 0x1p63}, rounding_row{nir_op_u2f64, 0, false, 0},
        rounding_row{nir_op_u2f16, 2049, false, 2048}, rounding_row{nir_op_u2f16, 2051, false, 2052},
        rounding_row{nir_op_i2f16, uint64_t(-2051), true, -2050}}) {
    SCOPED_TRACE(testing::Message() << nir_op_infos[row.op].name << " " << std::hex << row.x << " " << row.toward_zero);
    nir_test_shader s;
    s.options.int64_expand_mask = ~0u;
    if (row.toward_zero)
      s.shader->info.float_controls_execution_mode =
          FLOAT_MODE_ROUND_TO_ZERO_FP16 | FLOAT_MODE_ROUND_TO_ZERO_FP32 | FLOAT_MODE_ROUND_TO_ZERO_FP64;
    // Widening to double is exact, so one comparison serves 16-, 32- and 64-bit results.
    nir_def* result = s.b.f2f(s.b.alu(row.op, {s.int_input(1, 64)}), 64);
    s.output(result);
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_int64));
    const uint64_t got = nir_interpret(s.b.shader, {.inputs = {{{0}, {row.x}}}}).outputs.at({0});
    EXPECT_EQ(std::bit_cast<double>(got), row.want);
    // The comparison of doubles takes -0.0 and 0.0 as equal, so the sign of the result for 0 is
    // checked by itself.
    EXPECT_EQ(got >> 63, std::signbit(row.want));
  }
}

// Split into words or chunks, subgroup operations on 64-bit values give what they gave whole, carries included.
TEST(wide_alu, int64_subgroup_operations_split_into_words) {
  // The low words make sums carry: 0x00ffffff and 0xfffffff0 add up to 0x100ffffef, which
  // overflows 32 bits. The last lane has an empty low word and a high word of 1.
  const std::vector<uint64_t> lanes = {0xffffffffffffff, 0x00ffffff00ffffff, 0x8000000000000001, 0xfffffffffffffff0,
                                       0x0000000100000000};
  struct subgroup_row {
    nir_intrinsic_op op;
    nir_op reduction = nir_op_iadd;
    unsigned calls = 2;  // of the operation, after lowering
  };
  // The conditional read takes the value of the first invocation whose condition holds.
  auto sources = [](nir_test_shader& s, nir_intrinsic_op op) {
    std::vector<nir_operand> sources = {s.int_input(1, 64)};
    // The condition holds in lane 2 alone, so both halves of the value must come from that lane.
    if (op == nir_intrinsic_read_invocation_cond_vyre)
      sources.push_back(s.b.ieq(s.b.load_subgroup_invocation(), s.b.imm_int(2)));
    return sources;
  };
  // A maximum must stay one call. Taken word by word, the largest high word would come from lane 3
  // and the largest low word from lane 0, giving a value that no lane holds.
  for (const subgroup_row& row :
       {subgroup_row{nir_intrinsic_reduce, nir_op_iadd, 3}, subgroup_row{nir_intrinsic_inclusive_scan, nir_op_iadd, 3},
        subgroup_row{nir_intrinsic_exclusive_scan, nir_op_iadd, 3}, subgroup_row{nir_intrinsic_reduce, nir_op_ior},
        subgroup_row{nir_intrinsic_inclusive_scan, nir_op_ixor}, subgroup_row{nir_intrinsic_read_first_invocation},
        subgroup_row{nir_intrinsic_read_invocation_cond_vyre}, subgroup_row{nir_intrinsic_vote_ieq},
        subgroup_row{nir_intrinsic_reduce, nir_op_umax, 1}}) {
    SCOPED_TRACE(testing::Message() << nir_intrinsic_infos[row.op].name << " " << nir_op_infos[row.reduction].name);
    nir_test_shader s(VORL_SHADER_COMPUTE);
    nir_builder& b = s.b;
    s.options.int64_expand_mask = ~0u;
    // An intrinsic without a reduction index gets mov in that field; the reduction in its row then
    // serves only the trace.
    const bool reduces = nir_intrinsic_infos[row.op].index_map[nir_index_reduction_op] != 0;
    nir_def* result = &b.intrinsic(row.op, sources(s, row.op),
                                   {.components = 1, .reduction_op = reduces ? row.reduction : nir_op_mov})
                           ->def;
    s.output(result->bit_size == 1 ? b.b2i32(result) : result);
    // The pass changes the shader in place, and both forms are run afterwards, so the form before
    // lowering is kept as a clone.
    const tree_ptr<nir_shader> original(nir_shader_clone(nullptr, s.shader.get()));
    nir_lower_int64(b.shader);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(s.count(row.op), row.calls);

    std::vector<nir_run_inputs> inputs(lanes.size());
    for (unsigned lane = 0; lane < lanes.size(); lane++) inputs[lane].inputs = {{{0}, {lanes[lane]}}};
    const std::vector<bool> active(lanes.size(), true);
    const std::vector<nir_run_result> expected = nir_interpret_subgroup(original.get(), inputs, active);
    const std::vector<nir_run_result> actual = nir_interpret_subgroup(b.shader, inputs, active);
    for (unsigned lane = 0; lane < lanes.size(); lane++) EXPECT_EQ(actual[lane], expected[lane]) << "lane " << lane;
  }
}

TEST(wide_alu, doubles_match_native_arithmetic) {
  // Every expansion is selected except the full software one, which takes its functions from a
  // library shader; none is passed here.
  auto expand = [](nir_shader* s) { return nir_lower_doubles(s, nullptr, ~uint32_t{lower_doubles_full_software}); };
  for (nir_op op : {nir_op_ftrunc, nir_op_ffloor, nir_op_fceil, nir_op_ffract, nir_op_fround_even, nir_op_fsat,
                    nir_op_fmin, nir_op_fmax, nir_op_fsub})
    one_operation(op, 64).check(
        expand, bits_of({0, 0.5, 1.5, 2.5, -2.5, -3, -1e10 - 0.25, 0x1p20 + 0.5, 0x1p52 - 0.5, 0x1p52 + 1, 1e300}));
  // Positive values only, as the square roots need. These sequences may end up to 2 units in the
  // last place from the opcode's result.
  const std::vector positive = bits_of({1, 2, 3, 0.1, 123456.789, 1e-100, 7e100});
  for (nir_op op : {nir_op_frcp, nir_op_fsqrt, nir_op_frsq, nir_op_fdiv})
    one_operation(op, 64).check(expand, positive, 2);
  // Zero and infinity get no tolerance: each has one right answer.
  for (nir_op op : {nir_op_frcp, nir_op_fsqrt, nir_op_frsq})
    one_operation(op, 64).check(expand, bits_of({0, INFINITY}));
  // Where the quotient is a whole number the remainder is exactly 0.
  one_operation(nir_op_fmod, 64).check(expand, bits_of({1, 3, 1.5, 6, 0.75, 10, -4.5}), 2);
}

// Zeros, infinities and NaNs: what each sequence gives them, with and without the controls that keep signed zeros
// and NaNs.
TEST(wide_alu, doubles_keep_special_values_as_the_controls_ask) {
  constexpr uint32_t zeros = FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP64, nans = FLOAT_MODE_NAN_PRESERVE_FP64;
  // Fills the second operand of rows whose opcode reads one.
  constexpr double none = 0;
  struct special_row {
    nir_op op;
    uint32_t controls;
    double x, y, want;
  };
  for (const special_row& row : {
           // The rows come in pairs where a control matters: 1 / -infinity may lose its sign and
           // give 0.0, but must give -0.0 once signed zeros are kept. Where a row has no controls
           // and still wants -0.0, as rounding -0.25 does, the sequence has to keep the sign
           // anyway.
           special_row{nir_op_frcp, 0, 0.0, none, INFINITY},
           special_row{nir_op_frcp, 0, -0.0, none, -INFINITY},
           special_row{nir_op_frcp, 0, -INFINITY, none, 0.0},
           special_row{nir_op_frcp, zeros, -INFINITY, none, -0.0},
           special_row{nir_op_frcp, nans, NAN, none, NAN},
           special_row{nir_op_frsq, 0, 0.0, none, INFINITY},
           special_row{nir_op_frsq, 0, INFINITY, none, 0.0},
           special_row{nir_op_frsq, nans, -INFINITY, none, NAN},
           special_row{nir_op_fsqrt, 0, -0.0, none, 0.0},
           special_row{nir_op_fsqrt, zeros, -0.0, none, -0.0},
           special_row{nir_op_fsqrt, 0, INFINITY, none, INFINITY},
           special_row{nir_op_fsqrt, nans, -INFINITY, none, NAN},
           special_row{nir_op_fsqrt, nans, NAN, none, NAN},
           special_row{nir_op_ftrunc, 0, -0.5, none, 0.0},
           special_row{nir_op_ftrunc, zeros, -0.5, none, -0.0},
           special_row{nir_op_ftrunc, 0, -INFINITY, none, -INFINITY},
           special_row{nir_op_fround_even, 0, -0.25, none, -0.0},
           special_row{nir_op_fround_even, 0, NAN, none, NAN},
           special_row{nir_op_fmin, zeros, -0.0, 0.0, -0.0},
           special_row{nir_op_fmax, zeros, -0.0, 0.0, 0.0},
           special_row{nir_op_fmin, 0, 1.0, NAN, 1.0},
           special_row{nir_op_fmin, 0, NAN, 1.0, 1.0},
           special_row{nir_op_fmax, 0, 2.0, NAN, 2.0},
       }) {
    SCOPED_TRACE(testing::Message() << nir_op_infos[row.op].name << " " << row.x << " " << row.y << " controls "
                                    << row.controls);
    nir_test_shader s;
    nir_builder& b = s.b;
    // Both inputs are always made, so that x is at location 0 and y at location 1; the resize then
    // drops the second for opcodes with one source.
    std::vector<nir_def*> sources = {s.input(1, 64), s.input(1, 64)};
    sources.resize(nir_op_infos[row.op].num_inputs);
    // The builder puts its controls on the instructions it makes, so they are set while the tested
    // opcode is built and cleared afterwards.
    b.fp_fast_math = row.controls;
    s.output(nir_build_alu_src_arr(b, row.op, sources));
    b.fp_fast_math = 0;
    ASSERT_TRUE(nir_pass(b.shader, [](nir_shader* shader) {
      return nir_lower_doubles(shader, nullptr, ~uint32_t{lower_doubles_full_software});
    }));
    // Only the 64-bit form has to be gone; the same opcode at a smaller size may be part of the
    // replacement.
    for (const nir_alu_instr& alu : b.impl->each<nir_alu_instr>())
      ASSERT_FALSE(alu.op == row.op && alu.def.bit_size == 64);
    const uint64_t x = std::bit_cast<uint64_t>(row.x), y = std::bit_cast<uint64_t>(row.y);
    const double got =
        std::bit_cast<double>(nir_interpret(b.shader, {.inputs = {{{0}, {x}}, {{1}, {y}}}}).outputs.at({0}));
    // A NaN equals nothing, itself included, so it is recognised by class. Its sign is not
    // checked.
    if (std::isnan(row.want)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, row.want);
      EXPECT_EQ(std::signbit(got), std::signbit(row.want)) << got;
    }
  }
}

TEST(wide_alu, software_doubles_inline_the_library) {
  nir_test_shader library;
  // The function is created under its name with a parameter suffix; the message for a missing
  // function, checked below, has the bare name.
  nir_function* function = nir_function_create(library.b.shader, "__fneg64(u641;");
  nir_builder f(nir_function_impl_create(function));
  // Both parameters are addresses of 64-bit integers: parameter 0 receives the result, parameter 1
  // holds the operand.
  auto param = [&](unsigned i) {
    return f.deref_cast(f.load_param({.param_idx = i}), nir_var_function_temp, glsl_uint64_type);
  };
  // Negation flips the sign bit: 1.0, 0x3ff0000000000000, becomes 0xbff0000000000000.
  f.store(param(0), f.ixor(f.load(param(1)), bit64(63)));

  one_operation test(nir_op_fneg, 64);
  test.check([&](nir_shader* s) { return nir_lower_doubles(s, library.b.shader, lower_doubles_full_software); },
             bits_of({1, -2.5}));
  EXPECT_EQ(test.count(nir_op_fneg), 0u);

  // A library without the function leaves the operation as it is, and says which one it lacks.
  nir_test_shader empty_library;
  one_operation kept(nir_op_fneg, 64);
  // Capturing has to start before the pass, since the message is printed while it runs.
  testing::internal::CaptureStderr();
  nir_lower_doubles(kept.b.shader, empty_library.b.shader, lower_doubles_full_software);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot find function \"__fneg64\"\n");
  EXPECT_EQ(kept.count(nir_op_fneg), 1u);
}

// Whether or not the target flushes denormals in comparisons, both halves agree: a denormal gives a zero (of its
// sign) and a zero exponent, and an infinity keeps its bits.
TEST(wide_alu, frexp_of_denormals_is_that_of_zero) {
  struct case_row {
    unsigned bits;
    uint64_t x, significand;
  };
  // The 64-bit rows have mantissa bits in both words or in the low word alone, so a test for zero
  // that looked only at the high word would miss 0x8000000000000001.
  for (const case_row& row : {case_row{32, 0x00000001, 0}, case_row{32, 0x807fffff, 0x80000000},
                              case_row{32, 0x7f800000, 0x7f800000}, case_row{16, 0x83ff, 0x8000},
                              case_row{64, 0x000fffff00000001, 0}, case_row{64, 0x8000000000000001, bit64(63)}}) {
    SCOPED_TRACE(testing::Message() << std::hex << row.x);
    one_operation significand(nir_op_frexp_sig, row.bits), exponent(nir_op_frexp_exp, row.bits);
    ASSERT_TRUE(nir_pass(significand.b.shader, nir_lower_frexp));
    ASSERT_TRUE(nir_pass(exponent.b.shader, nir_lower_frexp));
    EXPECT_EQ(significand.run(row.x, 0), row.significand);
    // The infinity is the row that keeps its bits, and its exponent is not checked.
    if (row.significand != row.x) EXPECT_EQ(exponent.run(row.x, 0), 0u);
  }
}

TEST(wide_alu, frexp_and_packing_keep_their_bits) {
  for (nir_op op : {nir_op_frexp_exp, nir_op_frexp_sig}) {
    // 8 is 0.5 * 2^4 and -0.75 is -0.75 * 2^0; the narrower sizes repeat both, 0x41000000 and
    // 0xbf400000 as floats, and the half 0x4800 is 8 as well.
    one_operation(op, 64).check(nir_lower_frexp, bits_of({0, 8, -0.75, 1e-200}));
    one_operation(op, 32).check(nir_lower_frexp, std::array<uint64_t, 3>{0, 0x41000000, 0xbf400000});
    one_operation(op, 16).check(nir_lower_frexp, std::array<uint64_t, 3>{0, 0x4800, 0xa123});
  }
  for (nir_op op : {nir_op_pack_64_2x32, nir_op_unpack_64_2x32, nir_op_pack_64_4x16, nir_op_unpack_64_4x16,
                    nir_op_pack_32_2x16, nir_op_unpack_32_2x16, nir_op_pack_32_4x8, nir_op_unpack_32_4x8}) {
    one_operation test(op, 32);
    test.check(nir_lower_pack, std::array<uint64_t, 1>{0x0123456789abcdef});
    EXPECT_EQ(test.count(op), 0u);
  }
}

TEST(wide_alu, every_form_of_flrp_interpolates) {
  for (bool has_ffma : {false, true}) {
    nir_test_shader s;
    nir_builder& b = s.b;
    // The option says that the target lacks a fused multiply-add, hence the negation.
    s.options.expand_ffma32 = !has_ffma;
    nir_def *x = s.input(2), *y = s.input(2), *t = s.input(2), *u = s.input(2);
    // The forms differ in which operands are constant and in whether the factor is used once or
    // shared, as t and u are. Adding 1024 leaves steps of 2^-13 in the result, which hides the
    // small rounding differences between ways to interpolate.
    for (nir_def* result : {b.flrp(x, y, s.input(2)), b.flrp(1.0, y, t), b.flrp(-1.0, y, t), b.flrp(x, 1.0, t),
                            b.flrp(x, y, u), b.flrp(x, t, u), b.flrp(b.imm_fvec({2, 3}), 4.0, t)})
      s.output(b.fadd(result, 1024.0), nir_type_float);
    // The bitwise or runs both passes; a logical one would skip the second whenever the first made
    // progress.
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, [](nir_shader* shader) {
      return nir_lower_flrp(shader, 32, false) | nir_lower_load_const_to_scalar(shader);
    }));
    EXPECT_EQ(s.count(nir_op_flrp), 0u);
    EXPECT_EQ(s.count(nir_op_ffma) != 0, has_ffma);
  }
}

TEST(wide_alu, colours_pack_into_small_floats) {
  nir_test_shader s;
  nir_builder& b = s.b;
  s.output(nir_format_pack_11f11f10f(b, b.imm_fvec({1, -2, 0.5})));
  s.output(nir_format_pack_r9g9b9e5(b, b.imm_fvec({1, 0.5, -1})));
  // From the low end the fields of 0x800ffc01 are 0x001, 0x3ff, 0x000 and binary 10, which extend
  // to 1, -1, 0 and -2.
  s.output(nir_format_unpack_int_fields(b, b.imm_int(0x800ffc01), {10, 10, 10, 2}, true));
  const nir_run_result result = nir_interpret(b.shader);
  // 1 has the biased exponent 15 above six mantissa bits, -2 is clamped to 0, and 0.5 has the
  // exponent 14 above five mantissa bits in the field at bit 22.
  EXPECT_EQ(result.output_uint(0), 15u << 6 | 14u << 5 << 22);
  // With the shared exponent 16 a mantissa counts in steps of 2^(16 - 15 - 9) = 1/256, so 1 is 256
  // and 0.5 is 128.
  EXPECT_EQ(result.output_uint(1), 256u | 128u << 9 | 16u << 27);
  const int fields[] = {1, -1, 0, -2};
  for (unsigned i = 0; i < 4; i++) EXPECT_EQ(int(result.output_uint(2, i)), fields[i]);
}

// Slices of the sizes that a pack or unpack opcode joins or splits use it, 64-bit words and bytes through 32-bit
// halves; equal sizes need neither. Every slicing keeps the bits.
TEST(wide_alu, reslicing_uses_the_pack_opcodes) {
  // The counts of each case follow this order. The shifts are listed to show that none is used:
  // each case expects 0 of them.
  static constexpr nir_op counted[] = {nir_op_unpack_64_2x32, nir_op_unpack_32_4x8, nir_op_pack_32_4x8,
                                       nir_op_pack_64_2x32,   nir_op_ushr,          nir_op_ishl};
  const struct {
    unsigned source_components, source_bits, components, bits;
    std::array<unsigned, std::size(counted)> counts;
  } cases[] = {
      {1, 64, 2, 32, {1, 0, 0, 0, 0, 0}}, {4, 8, 1, 32, {0, 0, 1, 0, 0, 0}}, {2, 32, 1, 64, {0, 0, 0, 1, 0, 0}},
      {3, 32, 3, 32, {0, 0, 0, 0, 0, 0}}, {1, 64, 8, 8, {1, 2, 0, 0, 0, 0}}, {8, 8, 1, 64, {0, 0, 2, 1, 0, 0}},
  };
  for (const auto& row : cases) {
    // Shown as one number: 6408 is a slicing from 64 bits to 8.
    SCOPED_TRACE(row.source_bits * 100 + row.bits);
    nir_test_shader s;
    nir_def* source = s.input(row.source_components, row.source_bits, nir_type_uint);
    nir_def* result = nir_build_bit_reslice(s.b, {source}, row.components, row.bits);
    EXPECT_EQ(result->num_components, row.components);
    EXPECT_EQ(result->bit_size, row.bits);
    for (unsigned i = 0; i < std::size(counted); i++)
      EXPECT_EQ(s.count(counted[i]), row.counts[i]) << nir_op_infos[counted[i]].name;
  }
  // Bytes of a word, taken apart and joined again, in order.
  nir_test_shader s;
  constexpr uint64_t word = 0x0123456789abcdef;
  nir_def* bytes = nir_build_bit_reslice(s.b, {s.b.imm_int(word, 64)}, 8, 8);
  s.output(s.b.u2u(s.b.channel(bytes, 1), 32));
  // The bytes are joined into 64 bits and split again, with the low word as component 0.
  s.output(nir_build_bit_reslice(s.b, {nir_build_bit_reslice(s.b, {bytes}, 1, 64)}, 2, 32));
  const nir_run_result run = nir_interpret(s.b.shader);
  EXPECT_EQ(run.output_uint(0), 0xcdu);
  EXPECT_EQ(run.output_uint(1, 0), uint32_t(word));
  EXPECT_EQ(run.output_uint(1, 1), uint32_t(word >> 32));
}

// Decoding sRGB takes the linear segment up to 0.04045 and keeps 1.0; packing clamps negative and large values.
TEST(wide_alu, colour_formats_at_their_edges) {
  nir_test_shader s;
  nir_builder& b = s.b;
  std::vector<int> slots;
  // Returns nothing but notes the location that each output got, by which the results are looked
  // up below.
  auto output = [&](nir_def* value, nir_alu_type type = nir_type_uint) {
    slots.push_back(s.output(value, type)->io_semantics().location);
  };
  output(nir_format_srgb_to_linear(b, b.imm_fvec({0.04045, 1, 0.5})), nir_type_float);
  output(nir_format_pack_11f11f10f(b, b.imm_fvec({-1, 1e10, 1})));
  output(nir_format_pack_r9g9b9e5(b, b.imm_fvec({0, 0, 0})));
  output(nir_format_pack_r9g9b9e5(b, b.imm_fvec({1e10, 0, 0})));
  nir_def* word = b.imm_int(0x12345678);
  // A field of the whole word gives the same value back, with no instruction added.
  EXPECT_EQ(nir_format_unpack_int_fields(b, word, {32}, false), word);
  const nir_run_result result = nir_interpret(b.shader);
  EXPECT_FLOAT_EQ(result.output_float(slots[0], 0), 0.04045f / 12.92f);
  EXPECT_FLOAT_EQ(result.output_float(slots[0], 1), 1.0f);
  EXPECT_NEAR(result.output_float(slots[0], 2), 0.214041, 1e-5);
  // Exponent 31 above six mantissa bits, and exponent 15 above five. The negative red value leaves
  // its field at 0.
  constexpr uint32_t infinity_11 = 0x7c0, one_10 = 0x1e0;
  EXPECT_EQ(result.output_uint(slots[1]), infinity_11 << 11 | one_10 << 22);
  EXPECT_EQ(result.output_uint(slots[2]), 0u);
  EXPECT_EQ(result.output_uint(slots[3]), 0x1ffu | 31u << 27);  // 65408, the largest value
}

}  // namespace
}  // namespace brelind
