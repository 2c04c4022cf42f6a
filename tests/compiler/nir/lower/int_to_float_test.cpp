/*
 * Checks the pass that rewrites integer arithmetic as float arithmetic on whole numbers. Each test
 * builds a small shader, runs the pass and counts the opcodes that remain. The shaders are not
 * executed, so the counts and the rewritten constant carry the whole check.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/int_to_float.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Goes through the sources in order and gives the first constant, or null if there is none, so the
// caller need not know which side of the addition holds it.
const nir_load_const_instr* constant_operand(const nir_alu_instr& alu) {
  for (const nir_alu_src& src : alu.src)
    if (const auto* constant = src.ssa->as<nir_load_const_instr>()) return constant;
  return nullptr;
}

TEST(int_to_float, integer_arithmetic_becomes_float_arithmetic_on_whole_numbers) {
  nir_test_shader t;
  nir_def* x = t.int_input();
  t.output(t.b.iadd(x, 3));
  t.output(t.b.ineg(t.b.imax(x, t.int_input())));
  EXPECT_TRUE(nir_lower_int_to_float(t.b.shader));
  EXPECT_EQ(nir_validation_errors(t.b.shader), "");
  EXPECT_EQ(t.count(nir_op_iadd) + t.count(nir_op_imax) + t.count(nir_op_ineg), 0u);
  EXPECT_EQ(t.count(nir_op_fneg), 1u);
  for (nir_alu_instr& alu : t.b.impl->each<nir_alu_instr>())
    if (alu.op == nir_op_fadd) {
      const nir_load_const_instr* three = constant_operand(alu);
      ASSERT_TRUE(three);
      // The constant itself has to be rewritten: the bits of integer 3 read as a float are about
      // 4.2e-45.
      EXPECT_EQ(three->value[0].as_float32, 3.0f);
    }
}

TEST(int_to_float, converted_constants_alone_are_no_change) {
  nir_test_shader t;
  t.output(t.b.iand(t.int_input(), 5));
  EXPECT_FALSE(nir_lower_int_to_float(t.b.shader));
  EXPECT_EQ(t.count(nir_op_iand), 1u);
}

TEST(int_to_float, truncation_of_a_whole_number_is_a_move) {
  struct truncation_case {
    const char* what;
    nir_def* (*source)(nir_builder& b, nir_def* x);
    nir_op expected;  // of the f2i32
  };
  // A move is expected where the source is already whole. In the swizzled row the operands read
  // different components: for x = (1.5, 2.25) the first result is 2.25 - 0.5 = 1.75, so the
  // truncation has to stay.
  const truncation_case cases[] = {
      {"floor", [](nir_builder& b, nir_def* x) { return b.ffloor(x); }, nir_op_mov},
      {"x - fract(x)", [](nir_builder& b, nir_def* x) { return b.fadd(x, b.fneg(b.ffract(x))); }, nir_op_mov},
      {"swizzled", [](nir_builder& b, nir_def* x) { return b.fadd(b.swizzle(x, {1, 0}), b.fneg(b.ffract(x))); },
       nir_op_ftrunc},
      {"plain", [](nir_builder&, nir_def* x) { return x; }, nir_op_ftrunc},
  };
  for (const truncation_case& c : cases) {
    nir_test_shader t;
    nir_def* x = t.input(2);
    t.output(t.b.f2i32(c.source(t.b, x)));
    EXPECT_TRUE(nir_lower_int_to_float(t.b.shader)) << c.what;
    EXPECT_EQ(t.count(nir_op_f2i32), 0u) << c.what;
    EXPECT_EQ(t.count(nir_op_ftrunc), c.expected == nir_op_ftrunc ? 1u : 0u) << c.what;
  }
}

TEST(int_to_float, division_truncates_the_float_quotient) {
  for (bool expand : {false, true}) {
    nir_test_shader t;
    t.options.expand_fdiv = expand;
    t.output(t.b.idiv(t.int_input(), t.int_input()));
    EXPECT_TRUE(nir_lower_int_to_float(t.b.shader));
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    EXPECT_EQ(t.count(nir_op_idiv), 0u);
    EXPECT_EQ(t.count(nir_op_ftrunc), 1u);
    EXPECT_EQ(t.count(nir_op_fdiv), expand ? 0u : 1u);
    EXPECT_EQ(t.count(nir_op_frcp), expand ? 1u : 0u);
  }
}

}  // namespace
}  // namespace brelind
