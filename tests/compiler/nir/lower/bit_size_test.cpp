/*
 * Checks that changing the bit size of shader values leaves their results unchanged. The tests
 * build small compute shaders, interpret them, run a pass that widens narrow operations or splits
 * 64-bit phis, and interpret them again on the same inputs. The first results have to be taken
 * before the pass, because it rewrites the shader in place. nir_lower_bit_size asks a callback
 * about an instruction and gets the width to use, with 0 for leaving it alone; at_32_bits makes
 * such a callback for one operation. swapping_loop gives the 16-bit and the 64-bit phi tests the
 * same loop.
 */
#include "compiler/nir/lower/alu/bit_size.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "support/nir/pass_check.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Computes the instructions of `op` at 32 bits.
auto at_32_bits(nir_op op) {
  // The answer is 32 whatever width the operation has now, and 0 for other operations and for
  // instructions that are not ALU ones. `op` is captured by value because the callback outlives
  // this call.
  return [op](const nir_instr& instr) -> unsigned {
    const nir_alu_instr* alu = instr.as<nir_alu_instr>();
    return alu && alu->op == op ? 32 : 0;
  };
}

// Values at the edges of a width, which must be at least 1 for the shift. For 8 bits, `all` is
// 0xff (-1 when signed), `top` is 0x80 (-128) and top - 1 is 0x7f (127). 9 is a shift count past 8
// bits: NIR takes counts modulo the width, so it has to shift by 1 even when the shift is done at
// 32 bits.
std::vector<uint64_t> operands(unsigned bits) {
  const uint64_t all = bit_mask64(bits);
  const uint64_t top = uint64_t{1} << (bits - 1);
  return {0, 1, 2, 7, 9, all, all - 1, top, top - 1, top + 1, 0x5a & all, 0x1234 & all};
}

TEST(lower_bit_size, narrow_operations_give_the_same_bits_at_32_bits) {
  // Many of these results depend on the width itself, so widening the operands alone would change
  // them: an 8-bit uadd_sat of 0xff and 1 stays at 0xff, where a plain 32-bit addition gives
  // 0x100.
  struct {
    nir_op op;
    unsigned bits;
  } const cases[] = {
      {nir_op_iadd, 8},       {nir_op_iadd_sat, 16},  {nir_op_isub_sat, 8},    {nir_op_uadd_sat, 8},
      {nir_op_uadd_sat, 16},  {nir_op_ishl, 8},       {nir_op_ishr, 16},       {nir_op_ushr, 8},
      {nir_op_imul_high, 16}, {nir_op_umul_high, 8},  {nir_op_uadd_carry, 16}, {nir_op_bit_count, 16},
      {nir_op_ufind_msb, 8},  {nir_op_ifind_msb, 16}, {nir_op_find_lsb, 8},    {nir_op_imax, 8},
      {nir_op_ilt, 16},       {nir_op_imul, 8},       {nir_op_bitz, 16},       {nir_op_bitnz16, 8},
  };
  for (const auto& c : cases) {
    nir_test_shader s(VORL_SHADER_COMPUTE);
    const nir_op_info& info = nir_op_infos[c.op];
    std::vector<nir_def*> srcs;
    for (unsigned i = 0; i < info.num_inputs; i++) {
      // A nonzero size is fixed by the operation, as for the 32-bit count of a shift. A source
      // without a size of its own takes the width under test.
      const unsigned size = nir_alu_type_size(info.input_types[i]);
      srcs.push_back(s.int_input(1, size ? size : c.bits));
    }
    nir_def* result = nir_build_alu_src_arr(s.b, c.op, srcs);
    s.output(result->bit_size == 1 ? s.b.b2i32(result) : result);
    std::vector<nir_run_result> before;
    // Runs all 12 * 12 operand pairs in a fixed order, so that the lists from before and after the
    // pass compare element by element.
    auto run_all = [&] {
      std::vector<nir_run_result> results;
      for (uint64_t x : operands(c.bits))
        for (uint64_t y : operands(c.bits))
          results.push_back(
              nir_interpret(s.b.shader, {.inputs = {{{0, 0}, {.as_uint64 = x}}, {{1, 0}, {.as_uint64 = y}}}}));
      return results;
    };
    before = run_all();
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_bit_size, at_32_bits(c.op))) << info.name;
    EXPECT_EQ(nir_validation_errors(s.b.shader), "") << info.name;
    // What is left at the narrow size is the dead original, for dead-code removal.
    for (nir_alu_instr& alu : s.b.impl->each<nir_alu_instr>())
      if (alu.op == c.op && alu.src[0].ssa->bit_size == c.bits) EXPECT_TRUE(alu.def.is_unused()) << info.name;
    EXPECT_EQ(run_all(), before) << info.name << c.bits;
  }
}

// A narrow Boolean-to-integer conversion that feeds a widened operation is made at 32 bits from the Boolean, for
// signed and unsigned operations alike, instead of being widened after it.
TEST(lower_bit_size, booleans_become_wide_integers_directly) {
  for (const nir_op op : {nir_op_imax, nir_op_umax}) {
    nir_test_shader s(VORL_SHADER_COMPUTE);
    nir_def* x = s.int_input(1, 8);
    s.output(s.b.alu(op, {s.b.b2i(s.b.ieq(x, s.b.imm_int(3, 8)), 8), x}));
    auto results = [&] {
      std::vector<nir_run_result> all;
      // 0x80 tells the two operations apart. It is not 3, so the Boolean gives 0: the signed
      // maximum of 0 and -128 is 0, while the unsigned one of 0 and 128 is 0x80.
      for (uint64_t value : {0, 1, 3, 0x80, 0xff})
        all.push_back(nir_interpret(s.b.shader, {.inputs = {{{0, 0}, {.as_uint64 = value}}}}));
      return all;
    };
    const std::vector before = results();
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_bit_size, at_32_bits(op))) << nir_op_infos[op].name;
    EXPECT_EQ(results(), before) << nir_op_infos[op].name;
    unsigned widened_b2i8 = 0;
    // Counts 32-bit instructions whose first source is still an 8-bit conversion, which is how a
    // conversion widened afterwards would look.
    for (nir_alu_instr& alu : s.b.impl->each<nir_alu_instr>())
      widened_b2i8 += alu.def.bit_size == 32 && alu.src[0].ssa->parent_instr->as(nir_op_b2i8) != nullptr;
    EXPECT_EQ(s.count(nir_op_b2i32), 1u) << nir_op_infos[op].name << nir_shader_to_string(s.b.shader);
    EXPECT_EQ(widened_b2i8, 0u) << nir_op_infos[op].name << nir_shader_to_string(s.b.shader);
  }
}

TEST(lower_bit_size, phis_and_scans_are_carried_wide) {
  nir_test_shader s(VORL_SHADER_COMPUTE);
  nir_def* x = s.int_input(1, 16);
  nir_def* chosen = s.b.if_else(s.b.ilt(x, s.b.imm_int(0, 16)), [&] { return s.b.ineg(x); }, [&] { return x; });
  s.output(chosen);
  s.output(s.b.exclusive_scan(s.b.i2i(x, 8), {.reduction_op = nir_op_imax}));
  auto choose = [](const nir_instr& instr) -> unsigned {
    if (const auto* phi = instr.as<nir_phi_instr>()) return phi->def.bit_size == 16 ? 32 : 0;
    const auto* intrinsic = instr.as<nir_intrinsic_instr>();
    return intrinsic && intrinsic->intrinsic == nir_intrinsic_exclusive_scan ? 32 : 0;
  };
  auto run = [&](int16_t value) {
    std::vector<nir_run_inputs> inputs(2);
    // Both invocations get the same value, so the second one's exclusive scan returns the first
    // one's 8-bit input.
    for (nir_run_inputs& input : inputs) input.inputs = {{{0, 0}, {.as_int16 = value}}};
    return nir_interpret_subgroup(s.b.shader, inputs, {true, true});
  };
  // At 16 bits -32768 negates to itself, which a wide phi must still give after truncation. 300 is
  // 0x12c and enters the 8-bit scan as 0x2c, or 44.
  const std::vector<int16_t> values = {0, -5, 300, -32768};
  std::vector<std::vector<nir_run_result>> before;
  for (int16_t value : values) before.push_back(run(value));
  // The first invocation's exclusive scan is the identity of the 8-bit maximum, not the truncated 32-bit one.
  EXPECT_EQ(before[0][0].output_uint(1) & 0xff, 0x80u);
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_bit_size, choose));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  for (nir_phi_instr& phi : s.b.impl->each<nir_phi_instr>()) EXPECT_EQ(phi.def.bit_size, 32u);
  for (size_t i = 0; i < values.size(); i++) EXPECT_EQ(run(values[i]), before[i]) << values[i];
}

// Loop phis that read each other along the back edge: a swap and a sum carried round three times.
nir_shader* swapping_loop(nir_test_shader& s, unsigned bit_size) {
  nir_builder& b = s.b;
  nir_def *x = s.int_input(1, bit_size), *y = s.int_input(1, bit_size), *zero = b.imm_int(0);
  nir_phi_instr *i = nullptr, *first = nullptr, *second = nullptr;
  nir_def *next_i = nullptr, *sum = nullptr;
  b.loop([&] {
    i = s.loop_phi();
    first = s.loop_phi(bit_size);
    second = s.loop_phi(bit_size);
    b.break_if(b.ige(&i->def, b.imm_int(3)));
    // With c for the constant, the pair (first, second) goes from (x, y) to (y, x + c), (x + c, y
    // + c) and (y + c, x + 2c), where the loop ends. The constant has bits above the low 16, so
    // the 64-bit loop adds more than the 16-bit one can.
    sum = b.iadd(&first->def, b.imm_int(0x10003, bit_size));
    next_i = b.iadd_imm(&i->def, 1);
  });
  // The phis are closed only here because their back-edge values, next_i and sum, do not exist
  // until the body has been built.
  s.close_phi(i, zero, next_i);
  s.close_phi(first, x, &second->def);
  s.close_phi(second, y, sum);
  s.output(&first->def);
  s.output(&second->def);
  return b.shader;
}

TEST(lower_bit_size, loop_phis_reading_each_other_are_carried_wide) {
  nir_test_shader s(VORL_SHADER_COMPUTE);
  nir_shader* shader = swapping_loop(s, 16);
  auto narrow_phis = [](const nir_instr& instr) -> unsigned {
    const auto* phi = instr.as<nir_phi_instr>();
    return phi && phi->def.bit_size == 16 ? 32 : 0;
  };
  ASSERT_TRUE(
      nir_pass_keeps_results(shader, [&](nir_shader* shader) { return nir_lower_bit_size(shader, narrow_phis); }));
  for (nir_phi_instr& phi : s.b.impl->each<nir_phi_instr>()) EXPECT_EQ(phi.def.bit_size, 32u);
}

TEST(lower_64bit_phis, loop_phis_reading_each_other_become_halves) {
  nir_test_shader s(VORL_SHADER_COMPUTE);
  nir_shader* shader = swapping_loop(s, 64);
  ASSERT_TRUE(nir_pass_keeps_results(shader, nir_lower_64bit_phis));
  for (nir_phi_instr& phi : s.b.impl->each<nir_phi_instr>()) EXPECT_EQ(phi.def.bit_size, 32u);
  // One pack for each of the two 64-bit phis; the loop counter is 32 bits wide already and needs
  // none.
  EXPECT_EQ(s.count(nir_op_pack_64_2x32_split), 2u);
}

TEST(lower_64bit_phis, wide_phis_become_pairs_of_halves) {
  nir_test_shader s(VORL_SHADER_COMPUTE);
  nir_def* x = s.int_input(2, 64);
  nir_def* y = s.int_input(1, 32);
  nir_def* chosen = s.b.if_else(s.b.ieq(y, 0), [&] { return s.b.iadd(x, s.b.imm_int(1, 64)); }, [&] { return x; });
  nir_def* narrow = s.b.if_else(s.b.ieq(y, 1), [&] { return y; }, [&] { return s.b.iadd(y, 1); });
  s.output(chosen);
  s.output(narrow);
  auto run = [&](uint32_t condition) {
    // Adding 1 to 0xffffffff carries into the upper half, so halves that were mixed up would show.
    // The second 64-bit component starts at component 2, as each takes two 32-bit ones.
    return nir_interpret(s.b.shader, {.inputs = {{{0, 0}, {.as_uint64 = 0xffffffffu}},
                                                 {{0, 2}, {.as_uint64 = 0x123456789abcdefull}},
                                                 {{1, 0}, {.as_uint64 = condition}}}});
  };
  const nir_run_result taken = run(0), not_taken = run(1);
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_64bit_phis));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  unsigned phis = 0;
  for (nir_phi_instr& phi : s.b.impl->each<nir_phi_instr>()) {
    EXPECT_EQ(phi.def.bit_size, 32u);
    phis++;
  }
  // Two phis carry the low and high halves of the 64-bit vector, and the third is the 32-bit phi
  // that was there before.
  EXPECT_EQ(phis, 3u);
  EXPECT_EQ(s.count(nir_op_pack_64_2x32_split), 1u);
  EXPECT_EQ(run(0), taken);
  EXPECT_EQ(run(1), not_taken);
  EXPECT_FALSE(nir_lower_64bit_phis(s.b.shader));
}

}  // namespace
}  // namespace brelind
