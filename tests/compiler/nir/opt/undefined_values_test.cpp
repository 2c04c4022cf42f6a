// Undefined values: dropped from stores and selections, and made constants where they feed arithmetic.
#include <cmath>

#include "compiler/nir/opt/values/undef.h"
#include "support/nir/interpreter.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Counts the undefined values that something still reads. An undef instruction left without uses
// does not count, so the pass may replace the uses and leave the instruction behind.
unsigned undefined_count(const nir_test_shader& t) {
  unsigned count = 0;
  for (const nir_undef_instr& undef : t.b.impl->each<nir_undef_instr>()) count += !undef.def.is_unused();
  return count;
}

// A NaN where float arithmetic reads the value, unless a zero factor would win or the shader follows the legacy
// rules; zero otherwise. The interpreter reads a remaining undefined value as zero.
TEST(nir_opt_undef, arithmetic_reads_nan_or_zero) {
  // `undefined` is the index of the undefined operand, and `nan` says whether NaN or zero must
  // take its place. In ffmaz, source 0 is a factor, where a zero wins, so it becomes zero; source
  // 2 is the addend, so it becomes NaN.
  const struct {
    nir_op op;
    unsigned sources, undefined;
    bool legacy, nan;
  } cases[] = {
      {nir_op_fadd, 2, 0, false, true},   {nir_op_fadd, 2, 1, true, false},  {nir_op_iadd, 2, 0, false, false},
      {nir_op_ffmaz, 3, 0, false, false}, {nir_op_ffmaz, 3, 2, false, true}, {nir_op_fmulz, 2, 0, false, false},
      {nir_op_fmul, 2, 1, false, true},   {nir_op_ior, 2, 1, false, false},
  };
  for (const auto& c : cases) {
    nir_test_shader t;
    t.b.shader->info.use_legacy_math_rules = c.legacy;
    std::vector<nir_operand> sources;
    // The undefined operand takes no input, so the defined ones number from 0: with source 0 of
    // fadd undefined, source 1 reads 3.0.
    for (unsigned i = 0; i < c.sources; i++) sources.push_back(i == c.undefined ? t.b.undef(1, 32) : t.input());
    t.output(t.b.alu(c.op, sources));
    const nir_run_inputs inputs = {.inputs = {{{0, 0}, {.as_float32 = 3.0f}}, {{1, 0}, {.as_float32 = 5.0f}}}};
    // Taken before the pass, which rewrites the shader in place. It is the expected result of the
    // rows that become zero, such as 3.0 + 0 for the legacy fadd.
    const uint32_t as_zero = nir_interpret(t.b.shader, inputs).output_uint(0);
    ASSERT_TRUE(nir_opt_undef(t.b.shader)) << nir_op_infos[c.op].name;
    EXPECT_EQ(undefined_count(t), 0u);
    const uint32_t result = nir_interpret(t.b.shader, inputs).output_uint(0);
    if (c.nan)
      EXPECT_TRUE(std::isnan(std::bit_cast<float>(result))) << nir_op_infos[c.op].name << " of source " << c.undefined;
    else
      EXPECT_EQ(result, as_zero) << nir_op_infos[c.op].name << " of source " << c.undefined;
  }
}

TEST(nir_opt_undef, a_vector_becomes_copies_of_one_constant) {
  nir_test_shader t;
  t.output(t.b.fadd(t.b.undef(3, 32), t.input(3)));
  ASSERT_TRUE(nir_opt_undef(t.b.shader));
  EXPECT_EQ(undefined_count(t), 0u);
  // Each constant left must be a scalar, so the three components have to share one by copying it
  // rather than load a vec3.
  for (const nir_load_const_instr& constant : t.b.impl->each<nir_load_const_instr>())
    EXPECT_EQ(constant.def.num_components, 1u);
  const nir_run_result result = nir_interpret(t.b.shader);
  for (unsigned c = 0; c < 3; c++) EXPECT_TRUE(std::isnan(result.output_float(0, c))) << c;
}

// A use that cannot take a constant for it, or that only moves its bits, keeps the value undefined.
TEST(nir_opt_undef, some_uses_keep_the_value_undefined) {
  for (unsigned other_use = 0; other_use < 3; other_use++) {
    nir_test_shader t;
    nir_def* undef = t.b.undef(1, 32);
    // This addition would take a NaN by itself. It is there so that the second use alone decides
    // whether an undefined value is still read afterwards.
    t.output(t.b.fadd(undef, t.input()));
    if (other_use == 0) t.output(t.b.load_ubo(0, undef, {.components = 1, .align_mul = 4}));
    if (other_use == 1) t.output(t.b.vec({undef, t.input()}));
    if (other_use == 2) t.b.if_then(undef, [&] { t.output(t.input()); });
    nir_opt_undef(t.b.shader);
    EXPECT_EQ(undefined_count(t), 1u) << other_use;
  }
}

TEST(nir_opt_undef, stores_drop_undefined_components) {
  nir_test_shader t;
  nir_def* x = t.input();
  nir_intrinsic_instr* partly = t.output(t.b.vec({x, t.b.undef(1, 32), x, t.b.undef(1, 32)}));
  t.output(t.b.undef(2, 32));
  ASSERT_TRUE(nir_opt_undef(t.b.shader));
  // Components 0 and 2 hold x, which gives bits 1 + 4 = 5. The store is narrowed in place, so the
  // pointer from before the pass is still good.
  EXPECT_EQ(partly->write_mask(), 0x5u);
  EXPECT_EQ(t.count(nir_intrinsic_store_output), 1u);
}

TEST(nir_opt_undef, selections_and_copies_of_undefined_values) {
  nir_test_shader t;
  nir_def *x = t.input(2), *condition = t.b.flt(t.input(), t.b.imm_float(0.0));
  // Both selections must give way to their defined side whatever the condition is. With x = (1, 2)
  // the swizzle makes output 0 (2, 1), while output 1 is x itself.
  t.output(t.b.bcsel(condition, t.b.undef(2, 32), t.b.swizzle(x, {1, 0})));
  t.output(t.b.bcsel(condition, x, t.b.undef(2, 32)));
  t.output(t.b.vec({t.b.undef(1, 32), t.b.undef(1, 32)}));
  nir_intrinsic_instr* kept = t.output(t.b.vec({t.b.undef(1, 32), x}));
  const nir_run_inputs inputs = {.inputs = {{{0, 0}, {.as_float32 = 1.0f}}, {{0, 1}, {.as_float32 = 2.0f}}}};
  ASSERT_TRUE(nir_opt_undef(t.b.shader));
  EXPECT_EQ(t.count(nir_op_bcsel), 0u);
  EXPECT_EQ(t.count(nir_intrinsic_store_output), 3u) << "a store of nothing but undefined components is removed";
  // One defined component is enough to keep the vec2, unlike the store before it, whose components
  // are both undefined.
  EXPECT_TRUE(kept->src[0].ssa->parent_instr->as(nir_op_vec2));
  const nir_run_result result = nir_interpret(t.b.shader, inputs);
  EXPECT_EQ(result.output_float(0, 0), 2.0f);
  EXPECT_EQ(result.output_float(0, 1), 1.0f);
  EXPECT_EQ(result.output_float(1, 0), 1.0f);
  EXPECT_EQ(result.output_float(1, 1), 2.0f);
}

}  // namespace
}  // namespace brelind
