#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "compiler/nir/analysis/bits_used.h"
#include "compiler/nir/analysis/constant_eval.h"
#include "compiler/nir/analysis/cse_set.h"
#include "compiler/nir/analysis/divergence.h"
#include "compiler/nir/analysis/float_class.h"
#include "compiler/nir/analysis/upper_bound.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Grows a random expression over a few inputs, keeping the value that each node has for one choice of them.
struct random_expression : nir_test_shader {
  random_expression(uint32_t seed, std::span<const uint32_t> numbers) : random(seed) {
    for (unsigned i = 0; i < 4; i++) {
      const nir_const_value value = {numbers[random() % numbers.size()]};
      nodes.emplace_back(i % 2 ? input() : b.imm({value}, 32), value);
    }
  }

  std::pair<nir_def*, nir_const_value> grow(std::span<const nir_op> ops) {
    const nir_op op = ops[random() % ops.size()];
    auto pick = [&] { return nodes[random() % nodes.size()]; };
    const auto x = pick(), y = pick(), z = pick();
    nir_def* const srcs[] = {x.first, y.first, z.first};
    return nodes.emplace_back(nir_build_alu_src_arr(b, op, {srcs, nir_op_infos[op].num_inputs}),
                              nir_fold_scalar(op, 32, {x.second, y.second, z.second}));
  }

  std::mt19937 random;
  std::vector<std::pair<nir_def*, nir_const_value>> nodes;
};

TEST(float_class, holds_for_the_values_that_expressions_take) {
  constexpr nir_op ops[] = {nir_op_fadd,   nir_op_fmul,  nir_op_ffma,  nir_op_flrp,  nir_op_fmin,   nir_op_fmax,
                            nir_op_fneg,   nir_op_fabs,  nir_op_fsat,  nir_op_fsign, nir_op_frcp,   nir_op_frsq,
                            nir_op_fsqrt,  nir_op_fpow,  nir_op_fexp2, nir_op_fceil, nir_op_ffloor, nir_op_ftrunc,
                            nir_op_ffract, nir_op_u2f32, nir_op_i2f32, nir_op_fmulz};
  std::vector<uint32_t> numbers;
  for (float x : {0.0f, -0.0f, 1.0f, -1.0f, 0.3f, -2.5f, 1e-44f, -1e-30f, 3e38f, INFINITY, -INFINITY, NAN})
    numbers.push_back(std::bit_cast<uint32_t>(x));
  unsigned informative = 0;
  for (uint32_t seed = 0; seed < 3000; seed++) {
    random_expression t(seed, numbers);
    nir_float_class_cache cache;
    for (unsigned i = 0; i < 8; i++) {
      const auto [def, value] = t.grow(ops);
      const float x = value.as_float32;
      const nir_float_class known = nir_analyze_float_class(cache, t.b.fneg(def)->as<nir_alu_instr>(), 0);
      const bool holds = std::isnan(x)
                             ? !known.is_not_nan && !known.is_finite
                             : (known.range & (x < 0   ? range_negative
                                               : x > 0 ? range_positive
                                                       : range_zero)) &&
                                   (!known.is_finite || std::isfinite(x)) && (!known.is_integral || x == std::floor(x));
      ASSERT_TRUE(holds) << x << "\n" << nir_shader_to_string(t.b.shader);
      informative += known.range != range_unknown;
    }
  }
  EXPECT_GT(informative, 8000u);
}

TEST(upper_bound, is_never_exceeded) {
  constexpr nir_op ops[] = {nir_op_iadd,        nir_op_imul, nir_op_iand, nir_op_ior,  nir_op_ixor,
                            nir_op_imin,        nir_op_umin, nir_op_ishl, nir_op_ishr, nir_op_ushr,
                            nir_op_udiv,        nir_op_umod, nir_op_ubfe, nir_op_bfm,  nir_op_extract_i8,
                            nir_op_extract_u16, nir_op_fsat, nir_op_fmul, nir_op_f2u32};
  constexpr uint32_t numbers[] = {0, 1, 5, 31, 33, 200, 0xffff, 0x40490000, 0x7fc00000, 0x80000000, 0xffffffff};
  unsigned informative = 0;
  for (uint32_t seed = 0; seed < 3000; seed++) {
    random_expression t(seed, numbers);
    nir_upper_bound_cache cache;
    for (unsigned i = 0; i < 8; i++) {
      const auto [def, value] = t.grow(ops);
      const uint32_t bound = nir_unsigned_upper_bound(t.b.shader, cache, {def, 0});
      ASSERT_LE(value.as_uint32, bound) << nir_shader_to_string(t.b.shader);
      informative += bound != UINT32_MAX;
    }
  }
  EXPECT_GT(informative, 8000u);
}

TEST(upper_bound, follows_long_chains_and_loops) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *small = b.iand(t.int_input(), 7), *chosen, *grown;
  nir_phi_instr *picks, *grows;
  b.loop([&] {
    picks = t.loop_phi(), grows = t.loop_phi();
    b.break_if(b.load_front_face());
    chosen = b.bcsel(b.load_front_face(), &picks->def, 9);
    grown = b.iadd(&grows->def, 1);
  });
  t.close_phi(picks, small, chosen);
  t.close_phi(grows, small, grown);
  nir_def* sum = &picks->def;
  for (unsigned i = 0; i < 100'000; i++) sum = b.iadd(sum, small);
  nir_upper_bound_cache cache;
  EXPECT_EQ(nir_unsigned_upper_bound(b.shader, cache, {sum, 0}), 700'009u);
  EXPECT_EQ(nir_unsigned_upper_bound(b.shader, cache, {&grows->def, 0}), UINT32_MAX);
}

TEST(bits_used, unites_the_uses_and_counts_conditions) {
  nir_test_shader t;
  nir_def *x = t.int_input(), *condition = t.b.load_front_face();
  t.b.extract_u8(x, 2);
  t.b.ishl(t.int_input(), x);
  t.b.iand(0x300, x);
  t.b.if_then(condition, [] {});
  EXPECT_EQ(nir_def_bits_used(x), 0xff031fu);
  EXPECT_EQ(nir_def_bits_used(condition), 1u);
}

TEST(cse_set, merges_only_what_is_interchangeable) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(2), *y = t.input(2);
  nir_cse_set set;
  auto add = [&](nir_def* value) { return set.add_or_replace(value->parent_instr); };
  auto sample = [&](nir_alu_type type, bool sparse = false, bool non_uniform = false) {
    return b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D,
                  .dest_type = type,
                  .is_sparse = sparse,
                  .texture_non_uniform = non_uniform},
                 {{nir_tex_src_coord, x}});
  };
  nir_def* sum = b.fadd(x, y);
  for (nir_def* distinct : {sum, b.fsub(x, y), b.fsub(y, x), b.ffma(x, y, x), b.ffma(x, x, y), sample(nir_type_float32),
                            sample(nir_type_int32), sample(nir_type_int32, true), sample(nir_type_int32, false, true),
                            b.imm_int(1), b.imm_int(1, 16)})
    EXPECT_FALSE(add(distinct)) << nir_instr_to_string(distinct->parent_instr);
  EXPECT_TRUE(add(sample(nir_type_int32)));
  b.exact = true;
  EXPECT_EQ(add(b.fadd(y, x)), sum->parent_instr);
  EXPECT_TRUE(sum->as<nir_alu_instr>()->exact);
}

TEST(divergence, spreads_through_conditions_and_out_of_loops) {
  nir_test_shader t(VORL_SHADER_VERTEX);
  nir_builder& b = t.b;
  nir_def *uniform = b.load_ubo(0, b.load_instance_id()), *varying = b.load_vertex_id(), *zero = b.imm_int(0), *next,
          *invariant;
  auto choose = [&](nir_def* by) { return b.if_else(b.ieq(by, 0), [&] { return zero; }, [&] { return uniform; }); };
  nir_def *uniform_choice = choose(uniform), *varying_choice = choose(varying);
  nir_phi_instr* counter;
  nir_loop* loop = b.loop([&] {
    counter = t.loop_phi();
    invariant = b.imul(uniform, 3);
    next = b.iadd(&counter->def, 1);
    b.break_if(b.ige(next, varying));
  });
  t.close_phi(counter, zero, next);
  nir_def *final_count = b.ineg(next), *final_invariant = b.ineg(invariant);

  nir_analyze_vertex_divergence(b.shader);
  EXPECT_TRUE(loop->has_divergent_break);
  EXPECT_FALSE(loop->has_divergent_continue);
  for (nir_def* value : {uniform, uniform_choice, next, final_invariant})
    EXPECT_FALSE(value->divergent) << nir_instr_to_string(value->parent_instr);
  for (nir_def* value : {varying_choice, final_count})
    EXPECT_TRUE(value->divergent) << nir_instr_to_string(value->parent_instr);
}

TEST(divergence, fixed_function_state_is_uniform) {
  nir_test_shader t(VORL_SHADER_VERTEX);
  nir_builder& b = t.b;
  const nir_def* uniform[] = {b.load_viewport_scale(), b.load_viewport_z_offset(), b.load_blend_const_color_rgba(),
                              b.load_line_width(),     b.load_xfb_address(),       b.load_printf_buffer_size(),
                              b.load_preamble()};
  const nir_def* varying[] = {b.load_vertex_id(), b.load_shader_record_ptr()};
  nir_analyze_vertex_divergence(b.shader);
  for (const nir_def* value : uniform) EXPECT_FALSE(value->divergent) << nir_instr_to_string(value->parent_instr);
  for (const nir_def* value : varying) EXPECT_TRUE(value->divergent) << nir_instr_to_string(value->parent_instr);
}

}  // namespace
}  // namespace brelind
