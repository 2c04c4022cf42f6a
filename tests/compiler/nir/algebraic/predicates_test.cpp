/*
 * Checks the predicates that decide whether an algebraic rule may apply to a matched operand or
 * definition. The first test builds a value, makes it the first source of an instruction and asks
 * a source predicate about it; the instruction matters because its opcode decides how the bits are
 * read. The second test asks predicates about the uses of a definition, and there the order of
 * statements matters, since every instruction added to the shader can change the next answer. Both
 * build into the shader that the fixture owns.
 */
#include "compiler/nir/algebraic/predicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "support/nir/test_shader.h"

namespace brelind {
namespace {

using source_predicate = bool (*)(const nir_matched_src&);

// gtest constructs the fixture anew for each test, so uses added in one test do not show in the
// other. Within a test the shader only grows.
class predicates : public testing::Test {
 protected:
  // Whether `accepts` holds for the first source of `op` applied to `value`, over all its components.
  bool holds(source_predicate accepts, nir_op op, nir_def* value) {
    // The second source has the width and bit size of the value, so that the two sources of the
    // instruction agree. A 1-bit value gets a Boolean, other sizes get zero. The predicate is
    // asked about source 0 alone.
    nir_def* other = value->bit_size == 1 ? t.b.imm_bool(true) : t.b.imm_zero(value->num_components, value->bit_size);
    auto* alu = t.b.alu(op, {value, other})->as<nir_alu_instr>();
    // An identity swizzle, cut to the width of the value, so a value may have at most four
    // components. The array must outlive the call below because the span only refers to it.
    const uint8_t components[] = {0, 1, 2, 3};
    // Starts empty for each call, so no case can depend on what an earlier one left in the cache.
    nir_float_class_cache cache;
    return accepts({cache, *alu, 0, std::span(components, value->num_components)});
  }

  nir_test_shader t;
};

// Several rows differ only in one respect, to pin down a boundary. INT32_MIN counts as a positive
// power of two for udiv, which reads it as unsigned, but not for idiv. For the 16-bit immediates,
// {-1, 5} fits as signed and {65535, 7} as unsigned, while {-1, 40000} fails because no single
// reading covers both components.
TEST_F(predicates, constants_are_tested_component_by_component) {
  nir_builder& b = t.b;
  // Sizes other than 32 are there to catch wrapping. Twice -20000 in 16 bits would wrap to 25536,
  // which fits an immediate, yet the expected answer is false because -40000 does not. Twice
  // INT64_MIN would likewise wrap to 0 in 64 bits.
  const auto ints = [&](std::initializer_list<int64_t> values, unsigned size = 32) { return b.imm_ivec(values, size); };
  const struct {
    source_predicate accepts;
    nir_op op;
    // A function and not a definition, so that the instructions of a row are built only when the
    // loop reaches it.
    std::function<nir_def*()> value;
    bool expected;
  } cases[] = {
      {src_const_is_negative_power_of_two, nir_op_iadd, [&] { return ints({INT32_MIN}); }, false},
      {src_const_is_negative_power_of_two, nir_op_iadd, [&] { return ints({-(1 << 30)}); }, true},
      {src_const_is_negative_power_of_two, nir_op_fadd, [&] { return ints({-(1 << 30)}); }, false},
      {src_const_is_positive_power_of_two, nir_op_imul, [&] { return ints({1, 1 << 30}); }, true},
      {src_const_is_positive_power_of_two, nir_op_udiv, [&] { return ints({INT32_MIN}); }, true},
      {src_const_is_positive_power_of_two, nir_op_idiv, [&] { return ints({INT32_MIN}); }, false},
      {src_const_is_positive_power_of_two, nir_op_fmul, [&] { return b.imm_fvec({2.0}); }, false},
      {src_const_is_positive_power_of_two, nir_op_imul, [&] { return b.imm_bool(true); }, false},
      {src_const_is_positive_power_of_two, nir_op_umul_high, [&] { return b.imm_bool(true); }, true},
      {src_const_is_odd, nir_op_iadd, [&] { return ints({3, -1}); }, true},
      {src_const_is_odd, nir_op_fadd, [&] { return ints({3}); }, false},
      {src_const_low_bit_mask, nir_op_iand, [&] { return ints({0, 0x7fffffff}); }, true},
      {src_const_low_bit_mask, nir_op_iand, [&] { return ints({-1}); }, false},
      {src_const_fits_16bit_immediate, nir_op_iadd, [&] { return ints({-1, 5}); }, true},
      {src_const_fits_16bit_immediate, nir_op_iadd, [&] { return ints({65535, 7}); }, true},
      {src_const_fits_16bit_immediate, nir_op_iadd, [&] { return ints({-1, 40000}); }, false},
      {src_const_fits_16bit_immediate, nir_op_iadd, [&] { return ints({-30000}, 16); }, true},
      {src_const_twice_fits_16bit_immediate, nir_op_iadd, [&] { return ints({32767}); }, true},
      {src_const_twice_fits_16bit_immediate, nir_op_iadd, [&] { return ints({-20000}, 16); }, false},
      {src_const_twice_fits_16bit_immediate, nir_op_iadd, [&] { return ints({INT64_MIN}, 64); }, false},
      {src_const_minus_twice_fits_16bit_immediate, nir_op_iadd, [&] { return ints({-32767}); }, true},
      {src_const_minus_twice_fits_16bit_immediate, nir_op_iadd, [&] { return ints({1, -1}); }, true},
      {src_const_minus_twice_fits_16bit_immediate, nir_op_iadd, [&] { return ints({-1, 1}); }, true},
      {src_const_minus_twice_fits_16bit_immediate, nir_op_iadd, [&] { return ints({-20000, 1}); }, false},
      {src_const_multiple_of_8, nir_op_iadd, [&] { return ints({16, -8, 0}); }, true},
      {src_const_multiple_of_8, nir_op_iadd, [&] { return ints({16, 4}); }, false},
      {src_const_multiple_of_64, nir_op_iadd, [&] { return ints({128}); }, true},
      {src_const_multiple_of_4, nir_op_iadd, [&] { return ints({12, -4}); }, true},
      {src_const_multiple_of_4, nir_op_iadd, [&] { return ints({8, 6}); }, false},
      {src_const_multiple_of_16, nir_op_iadd, [&] { return ints({48, 0}, 16); }, true},
      {src_const_multiple_of_16, nir_op_iadd, [&] { return ints({24}); }, false},
      {src_const_multiple_of_32, nir_op_iadd, [&] { return ints({-64, 96}, 64); }, true},
      {src_const_multiple_of_32, nir_op_iadd, [&] { return ints({48}); }, false},
      {src_const_multiple_of_2, nir_op_iand, [&] { return b.imm_bool(true); }, false},
      {src_const_mod32_at_least_2, nir_op_ishl, [&] { return ints({34, 3}); }, true},
      {src_const_mod32_at_least_2, nir_op_ishl, [&] { return ints({33}); }, false},
      {src_const_udot_4x8_sat_safe, nir_op_iadd, [&] { return ints({0xfffc07fb}); }, true},
      {src_const_udot_4x8_sat_safe, nir_op_iadd, [&] { return ints({0xfffc07fc}); }, false},
      {src_const_udot_4x8_sat_safe, nir_op_iadd, [&] { return ints({-1}, 16); }, true},
      {src_const_is_negative_zero, nir_op_fadd, [&] { return b.imm_fvec({-0.0, -0.0}, 16); }, true},
      {src_const_is_negative_zero, nir_op_fadd, [&] { return b.imm_fvec({-0.0, 0.0}); }, false},
      {src_const_in_unit_interval, nir_op_fadd, [&] { return b.imm_fvec({0, 1, 0.5}); }, true},
      {src_const_in_unit_interval, nir_op_fadd, [&] { return b.imm_fvec({1, NAN}); }, false},
      {src_const_in_unit_interval, nir_op_iadd, [&] { return ints({0}); }, false},
      {src_const_has_nan, nir_op_fadd, [&] { return b.imm_fvec({1, NAN}, 64); }, true},
      {src_const_has_nan, nir_op_fadd, [&] { return b.imm_fvec({1, INFINITY}); }, false},
      {src_const_has_nan, nir_op_fadd, [&] { return t.input(); }, false},
      {src_is_not_const_zero, nir_op_fadd, [&] { return t.input(); }, true},
      {src_is_not_const_zero, nir_op_fadd, [&] { return b.imm_fvec({NAN, -1}); }, true},
      {src_is_not_const_zero, nir_op_fadd, [&] { return b.imm_fvec({-0.0, 1}); }, false},
      {src_is_not_const_zero, nir_op_iadd, [&] { return ints({1, 0}); }, false},
      {src_is_not_const_or_fsign, nir_op_fadd, [&] { return b.fneg(b.fsign(t.input())); }, false},
      {src_is_not_const_or_fsign, nir_op_fadd, [&] { return b.fneg(t.input()); }, true},
      {src_is_not_const_or_fsign, nir_op_fadd, [&] { return b.imm_float(2); }, false},
      {src_is_fmul, nir_op_fadd, [&] { return b.fneg(b.fneg(b.fmul(t.input(), t.input()))); }, true},
      {src_is_fmul, nir_op_fadd, [&] { return t.input(); }, false},
      {src_known_finite_non_zero, nir_op_fadd, [&] { return b.imm_fvec({-3, 2}); }, true},
      {src_known_finite_non_zero, nir_op_fadd, [&] { return b.imm_fvec({INFINITY}); }, false},
      {src_known_finite_non_zero, nir_op_fadd, [&] { return b.fsat(t.input()); }, false},
  };
  for (const auto& [accepts, op, value, expected] : cases) {
    nir_def* source = value();
    // The message prints the instruction that made the value, since a row has no name of its own.
    EXPECT_EQ(holds(accepts, op, source), expected) << nir_instr_to_string(source->parent_instr);
  }
}

// Definitions gain uses step by step, and each expectation holds only for the uses present at that
// point.
TEST_F(predicates, uses_by_if_conditions_count_as_the_predicate_says) {
  nir_builder& b = t.b;
  nir_def* x = t.input();
  auto* saturated_only = b.fadd(x, x)->as<nir_alu_instr>();
  // The result is dropped because only the use counts: it makes fsat the sole kind of user of the
  // sum.
  b.fsat(&saturated_only->def);
  auto* tested = b.flt(x, b.imm_float(1))->as<nir_alu_instr>();
  // The condition is a use of the comparison. The fsat inside the branch is an ordinary use of the
  // sum, so the sum still counts as not used by an if, although it is used within one.
  b.if_then(&tested->def, [&] { t.output(b.fsat(&saturated_only->def)); });
  EXPECT_FALSE(def_has_non_fsat_use(*saturated_only));
  EXPECT_TRUE(def_not_used_by_if(*saturated_only));
  EXPECT_FALSE(def_not_used_by_if(*tested));
  // One use outside fsat is enough to turn the answer, whatever the number of fsat uses.
  b.fadd(&saturated_only->def, x);
  EXPECT_TRUE(def_has_non_fsat_use(*saturated_only));

  auto* added = b.ine(x, b.imm_float(0))->as<nir_alu_instr>();
  // Both sources are the same definition, so it now has two uses, each by an iadd.
  b.iadd(&added->def, &added->def);
  // The condition is a use that is not an iadd, and the predicate is expected to pass over it. The
  // ior below is an instruction and does count.
  b.if_then(&added->def, [] {});
  EXPECT_TRUE(def_used_only_by_iadd(*added));
  b.ior(&added->def, &tested->def);
  EXPECT_FALSE(def_used_only_by_iadd(*added));
}

}  // namespace
}  // namespace brelind
