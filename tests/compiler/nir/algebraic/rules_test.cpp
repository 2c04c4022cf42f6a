/*
 * Checks the algebraic rewrite rules by running the engine on small shaders and comparing them
 * before and after. Each rule is first tried alone on random instances of its own pattern, where
 * both forms must evaluate to agreeing values. The tables are then run until a pass reports no
 * change, on rule patterns and on random shaders, under randomly drawn compiler options. The
 * remaining tests build fixed shaders and count or list the opcodes that are left. Where both
 * tables run, the main one comes before the late one. The generators here keep their default seed,
 * so a run repeats the same cases.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/nir/algebraic/algebraic.h"
#include "compiler/nir/core/validate.h"
#include "rule_instance.h"

namespace brelind {
namespace {

constexpr const nir_algebraic_rule_table* tables[] = {&nir_main_rules, &nir_late_rules};

// Equal bit patterns settle the question first. This also accepts two equal infinities, whose
// difference below would be NaN and fail the tolerance. Without `roughly`, only identical bits or
// two NaNs pass, so 0.0 and -0.0 differ.
bool agree(nir_const_value x, nir_const_value y, unsigned bits, bool is_float, bool roughly) {
  if (x.as_uint64 == y.as_uint64 || !is_float) return x.as_uint64 == y.as_uint64;
  const double a = nir_const_value_as_float(x, bits), b = nir_const_value_as_float(y, bits);
  if (std::isnan(a) && std::isnan(b)) return true;
  // The tolerance is absolute up to a magnitude of 1 and relative above it: at 32 bits, a value of
  // 1000 may be off by 0.02.
  return roughly && std::abs(a - b) <= (bits == 16 ? 2e-2 : 2e-5) * std::max(1.0, std::abs(a));
}

// Runs the whole engine, with every other rule switched off, on instances of the rule's pattern.
testing::AssertionResult rule_holds(const nir_algebraic_rule_table& table, const nir_algebraic_rule& rule) {
  constexpr unsigned wanted_matches = 200, max_attempts = 4000;
  constexpr bool flags[] = {true, false};
  std::vector<nir_algebraic_rule> rules(table.rules.begin(), table.rules.end());
  // The condition is used as an index into `flags`: the tested rule gets 0, which is true, and the
  // others get 1, which is false. Rules are told apart by address, so `rule` must be an element of
  // `table.rules` and not a copy.
  for (size_t i = 0; i < rules.size(); i++) rules[i].condition = &table.rules[i] != &rule;
  nir_algebraic_rule_table alone = table;
  alone.rules = rules;

  const bool roughly = rule.inexact || rule.approximate;
  std::mt19937 random;
  unsigned matches = 0;
  for (unsigned attempt = 0; attempt < max_attempts && matches < wanted_matches; attempt++) {
    // Building an instance advances the generator. This copy of its state lets the failure branch
    // build the same instance again.
    const std::mt19937 replay = random;
    rule_instance t(table, rule, random, roughly);
    bool defined = true, ignored;
    // The evaluation has to come before the search below, which rewrites the shader in place.
    const auto before = t.evaluate(defined);
    const auto* root = t.result()->as<nir_alu_instr>();
    // A vec2 root is compared as floats too, whatever output type its opcode entry gives.
    const bool is_float = nir_alu_type_base(root->info().output_type) == nir_type_float || root->op == nir_op_vec2;
    // Instances with an undefined result are dropped before the engine runs, and neither they nor
    // unmatched ones count towards the 200 wanted matches.
    if (!defined || !nir_algebraic_search_impl(t.b.impl, flags, alone)) continue;
    matches++;

    const unsigned bits = t.result()->bit_size;
    const std::string errors = nir_validation_errors(t.b.shader);
    // A shader with validation errors is not evaluated, because the first operand already decides
    // the condition.
    if (errors.empty() && std::ranges::equal(before, t.evaluate(ignored), [&](auto x, auto y) {
          // There are no floats of 8 bits or fewer, so results that small must agree bit for bit.
          return agree(x, y, bits, is_float && bits > 8, roughly);
        }))
      continue;
    // The shader in `t` has been rewritten by now, so the original form is printed from a second
    // instance drawn from the saved state.
    random = replay;
    return testing::AssertionFailure() << rule.origin << " is wrong\n"
                                       << errors
                                       << nir_shader_to_string(rule_instance(table, rule, random, roughly).b.shader)
                                       << "became\n"
                                       << nir_shader_to_string(t.b.shader);
  }
  // A rule that never matched fails, since otherwise it would pass without having been compared
  // once.
  return matches ? testing::AssertionSuccess() : testing::AssertionFailure() << rule.origin << " never matched";
}

TEST(algebraic_rules, both_sides_of_every_rule_agree) {
  // EXPECT rather than ASSERT lets one run report every rule that fails.
  for (const nir_algebraic_rule_table* table : tables)
    for (const nir_algebraic_rule& rule : table->rules) EXPECT_TRUE(rule_holds(*table, rule));
}

// Sets each of the Boolean options that come first in the record with the given probability.
nir_shader_compiler_options random_options(std::mt19937& random, unsigned percent) {
  nir_shader_compiler_options options;
  // Walks memory from `first` up to, but not including, `end`. It depends on the declaration order
  // of the record: only Boolean fields may lie between the two, and a field added there is picked
  // up without a change here.
  auto fill = [&](bool& first, const void* end) {
    // The remainder runs from 0 to 99, so 0 percent sets nothing and 100 percent sets every option
    // in the run.
    for (bool* option = &first; option < end; option++) *option = random() % 100 < percent;
  };
  fill(options.expand_fdiv, &options.expand_fminmax_signed_zero);
  fill(options.native_rotate8, &options.has_fcsel_gt);
  fill(options.prefer_fused_ffma16, &options.avoid_ternary_with_two_constants);
  // The percentage decides only whether a mask is used at all. Its bits are random, so even at 100
  // percent just some of them are set.
  options.int64_expand_mask = random() % 100 < percent ? random() : 0;
  options.fp64_expand_mask = random() % 100 < percent ? random() : 0;
  return options;
}

// Succeeds on the first round that changes nothing. A shader that needs one round of rewriting
// therefore returns true in the second, and eight rounds that all report progress count as a
// failure.
bool settles(nir_shader* shader, const nir_algebraic_rule_table& table) {
  for (unsigned round = 0; round < 8; round++)
    if (!nir_apply_rule_table(shader, table)) return true;
  return false;
}

// Rules that undo each other would show as a pass that never returns, or never stops reporting progress.
TEST(algebraic_rules, every_pattern_settles_under_any_options) {
  std::mt19937 random;
  for (const nir_algebraic_rule_table* table : tables) {
    for (const nir_algebraic_rule& rule : table->rules) {
      // Takes 34 steps from 0 to 99, so both sparse and nearly full option sets are tried on each
      // pattern.
      for (unsigned percent = 0; percent <= 100; percent += 3) {
        rule_instance t(*table, rule, random, false);
        t.options = random_options(random, percent);
        // Both tables run on the pattern whichever table the rule came from, which also covers
        // rules of one table undoing the other's work. The late table runs only once the main one
        // has settled.
        ASSERT_TRUE(settles(t.b.shader, nir_main_rules) && settles(t.b.shader, nir_late_rules)) << rule.origin;
      }
    }
  }
}

TEST(algebraic_rules, random_shaders_keep_their_results) {
  std::mt19937 random;
  for (unsigned percent : {0, 30, 60, 100}) {
    const nir_shader_compiler_options options = random_options(random, percent);
    auto both = [](nir_shader* shader) { return settles(shader, nir_main_rules) && settles(shader, nir_late_rules); };
    EXPECT_TRUE(nir_pass_keeps_random_results(both, {.compiler = &options}, 80));
  }
}

TEST(algebraic_rules, no_opcode_survives_its_expansion_option) {
  using options = nir_shader_compiler_options;
  // clang-format off
  const std::pair<bool options::*, std::vector<nir_op>> expansions[] = {
      {&options::expand_fdiv, {nir_op_fdiv}}, {&options::expand_ffma32, {nir_op_ffma, nir_op_ffmaz}},
      {&options::expand_fpow, {nir_op_fpow}}, {&options::expand_fsat, {nir_op_fsat}},
      {&options::expand_fsqrt, {nir_op_fsqrt}}, {&options::expand_sincos, {nir_op_fsin, nir_op_fcos}},
      {&options::expand_fmod, {nir_op_fmod, nir_op_frem}}, {&options::expand_fsign, {nir_op_fsign}},
      {&options::expand_fceil, {nir_op_fceil}}, {&options::expand_ftrunc, {nir_op_ftrunc}},
      {&options::expand_ffract, {nir_op_ffract}}, {&options::expand_fround_even, {nir_op_fround_even}},
      {&options::expand_ldexp, {nir_op_ldexp}}, {&options::expand_fisnormal, {nir_op_fisnormal}},
      {&options::expand_fneg, {nir_op_fneg}}, {&options::expand_fquantize2f16, {nir_op_fquantize2f16}},
      {&options::expand_fdph, {nir_op_fdph}}, {&options::expand_fdot, {nir_op_fdot2, nir_op_fdot3, nir_op_fdot4}},
      {&options::expand_scmp, {nir_op_slt, nir_op_sge, nir_op_seq, nir_op_sne}},
      {&options::expand_vector_cmp, {nir_op_fall_equal3, nir_op_fany_nequal4, nir_op_fall_equal16, nir_op_ball_iequal2,
                                     nir_op_ball_fequal4, nir_op_bany_inequal3, nir_op_bany_fnequal16}},
      {&options::expand_ineg, {nir_op_ineg}}, {&options::expand_iabs, {nir_op_iabs}},
      {&options::expand_isign, {nir_op_isign}}, {&options::expand_hadd, {nir_op_ihadd, nir_op_urhadd}},
      {&options::expand_uadd_carry, {nir_op_uadd_carry}}, {&options::expand_usub_borrow, {nir_op_usub_borrow}},
      {&options::expand_uadd_sat, {nir_op_uadd_sat}}, {&options::expand_usub_sat, {nir_op_usub_sat}},
      {&options::expand_iadd_sat, {nir_op_iadd_sat, nir_op_isub_sat}},
      {&options::expand_mul_32x16, {nir_op_imul_32x16}}, {&options::expand_mul_2x32_64, {nir_op_umul_2x32_64}},
      {&options::expand_bitfield_insert, {nir_op_bitfield_insert}},
      {&options::expand_bitfield_extract, {nir_op_ibitfield_extract, nir_op_ubitfield_extract}},
      {&options::expand_ifind_msb, {nir_op_ifind_msb}}, {&options::expand_find_lsb, {nir_op_find_lsb}},
      {&options::expand_extract_byte, {nir_op_extract_u8, nir_op_extract_i8}},
      {&options::expand_extract_word, {nir_op_extract_u16, nir_op_extract_i16}},
      {&options::expand_insert_byte, {nir_op_insert_u8}}, {&options::expand_insert_word, {nir_op_insert_u16}},
      {&options::expand_pack_unorm_2x16, {nir_op_pack_unorm_2x16}},
      {&options::expand_pack_snorm_4x8, {nir_op_pack_snorm_4x8}},
      {&options::expand_unpack_snorm_2x16, {nir_op_unpack_snorm_2x16}},
      {&options::expand_unpack_unorm_4x8, {nir_op_unpack_unorm_4x8}},
      {&options::expand_pack_64_2x32_split, {nir_op_pack_64_2x32_split}},
      {&options::expand_unpack_64_2x32_split, {nir_op_unpack_64_2x32_split_y}},
      {&options::expand_half_2x16_split, {nir_op_pack_half_2x16_split, nir_op_unpack_half_2x16_split_y}},
  };
  // clang-format on
  std::mt19937 random;
  for (unsigned percent = 0; percent <= 100; percent += 2) {
    nir_test_shader t;
    t.options = random_options(random, percent);
    // The percentages are even, so this alternates: 4 gives inexact arithmetic, 6 leaves a
    // remainder of 2 and gives exact arithmetic.
    t.b.exact = percent % 4;
    // All listed opcodes go into one shader, so an expansion that produces another listed opcode
    // is caught when that opcode's option is set as well.
    for (const auto& [option, ops] : expansions) {
      for (nir_op op : ops) {
        const nir_op_info& info = nir_op_infos[op];
        std::vector<nir_def*> srcs;
        // An input size of 0 in the opcode table is loaded as one component, while a fixed size,
        // such as the 3 of fdot3, is loaded as a whole vector.
        for (unsigned i = 0; i < info.num_inputs; i++)
          srcs.push_back(t.b.load_ubo(0, 0,
                                      {.components = std::max<unsigned>(info.input_sizes[i], 1),
                                       .bit_size = nir_alu_type_size(info.input_types[i])}));
        t.b.store_ssbo(nir_build_alu_src_arr(t.b, op, srcs), 0, 0);
      }
    }
    nir_apply_algebraic_rules(t.b.shader);
    nir_apply_late_algebraic_rules(t.b.shader);
    // The check waits for both passes, so an opcode may also be expanded by the late one. Opcodes
    // whose option is off may stay.
    for (const auto& [option, ops] : expansions)
      for (nir_op op : ops)
        EXPECT_FALSE(t.options.*option && t.count(op)) << nir_op_infos[op].name << " at " << percent;
  }
}

// The addend moves into the innermost multiply-add, which rounds differently, except in vertex and geometry shaders
// and where the target keeps the order of a chain.
TEST(algebraic_rules, ffma_chains_take_their_addend_inwards_only_where_allowed) {
  for (const gl_shader_stage stage :
       {VORL_SHADER_VERTEX, VORL_SHADER_GEOMETRY, VORL_SHADER_FRAGMENT, VORL_SHADER_COMPUTE}) {
    for (const bool keep_order : {false, true}) {
      nir_test_shader t(stage);
      t.options.keep_ffma_chain_order = keep_order;
      nir_builder& b = t.b;
      nir_def* words[5];
      for (unsigned i = 0; i < std::size(words); i++) words[i] = b.load_ubo(0, 4 * i);
      // Builds w0 * w1 + w2 * w3 + w4 with one multiply-add. After the move it reads ffma(w0, w1,
      // ffma(w2, w3, w4)).
      nir_def* chain = b.ffma(words[0], words[1], b.fmul(words[2], words[3]));
      b.store_ssbo(b.fadd(chain, words[4]), 0, 0);
      nir_apply_late_algebraic_rules(b.shader);
      const bool moved = stage != VORL_SHADER_VERTEX && stage != VORL_SHADER_GEOMETRY && !keep_order;
      // Moving the addend absorbs both the lone multiplication and the lone addition. Otherwise
      // one of each must remain, which makes 2.
      EXPECT_EQ(t.count(nir_op_fmul) + t.count(nir_op_fadd), moved ? 0u : 2u)
          << "stage " << int(stage) << (keep_order ? ", order kept" : "");
    }
  }
}

// Options that the shader's float controls qualify: fmulz without its denormal guarantee serves only where denormals
// need not be kept, and a flushed half is flushed by a multiplication before it is widened.
TEST(algebraic_rules, float_controls_choose_between_expansions) {
  using options = nir_shader_compiler_options;
  const struct {
    // Null where the case needs no native multiplication option.
    bool options::* native;
    uint32_t float_controls;
    // `built` must be gone after the pass, and `kept` must be there exactly once.
    nir_op built, kept;
    // The one multiplication opcode that may appear, exactly once. nir_num_opcodes equals neither
    // candidate, so such a case allows no multiplication.
    nir_op expected;
  } cases[] = {
      {&options::native_fmulz, FLOAT_MODE_DENORM_PRESERVE_FP32, nir_op_fpow, nir_op_fexp2, nir_op_fmulz},
      {&options::native_fmulz_without_preserve, 0, nir_op_fpow, nir_op_fexp2, nir_op_fmulz},
      {&options::native_fmulz_without_preserve, FLOAT_MODE_DENORM_PRESERVE_FP32, nir_op_fpow, nir_op_fexp2,
       nir_op_fmul},
      {nullptr, 0, nir_op_unpack_half_2x16_split_x, nir_op_f2f32, nir_num_opcodes},
      {nullptr, FLOAT_MODE_FLUSH_DENORMS_FP16, nir_op_unpack_half_2x16_split_x, nir_op_f2f32, nir_op_fmul},
  };
  for (const auto& c : cases) {
    nir_test_shader t;
    t.options.expand_fpow = t.options.expand_half_2x16_split = true;
    if (c.native) t.options.*c.native = true;
    nir_builder& b = t.b;
    b.shader->info.float_controls_execution_mode = c.float_controls;
    // Two loads are made in every case, but only as many as the opcode takes are passed on: two
    // for fpow, one for the unpack.
    const unsigned inputs = nir_op_infos[c.built].num_inputs;
    nir_def* srcs[] = {b.load_ubo(0, 0), b.load_ubo(0, 4)};
    b.store_ssbo(nir_build_alu_src_arr(b, c.built, {srcs, inputs}), 0, 0);
    EXPECT_TRUE(nir_apply_algebraic_rules(b.shader));
    const std::string text = nir_shader_to_string(b.shader);
    EXPECT_EQ(t.count(c.built), 0u) << text;
    EXPECT_EQ(t.count(c.kept), 1u) << text;
    for (const nir_op op : {nir_op_fmul, nir_op_fmulz})
      EXPECT_EQ(t.count(op), unsigned(op == c.expected)) << nir_op_infos[op].name << "\n" << text;
  }
}

// Each expected text lists the remaining ALU opcodes in order. The udiv case keeps a right shift
// because (x + 1) * 16 can wrap: for x = 0x0fffffff the product is 0 and so is the quotient,
// whereas (x + 1) << 2 would give 0x40000000.
TEST(algebraic_rules, ordinary_arithmetic_comes_out_clean) {
  using expression = nir_def* (*)(nir_builder&, nir_def* x, nir_def* y);
  // clang-format off
  const std::pair<expression, std::string> cases[] = {
      {[](nir_builder& b, nir_def* x, nir_def* y) { return b.isub(b.iadd(b.iadd(x, 3), y), b.iadd(y, 0)); }, "iadd"},
      {[](nir_builder& b, nir_def* x, nir_def*) { return b.udiv(b.imul(b.iadd(x, 1), 16), 4); }, "ishl iadd ushr"},
      {[](nir_builder& b, nir_def* x, nir_def*) { return b.fmul(b.fmul(b.fadd(x, 0.0), 2.0), 0.5); }, ""},
      {[](nir_builder& b, nir_def* x, nir_def* y) { return b.fclamp(b.fadd(b.fmul(x, x), y), 0.0, 1.0); }, "ffma fsat"},
      {[](nir_builder& b, nir_def* x, nir_def* y) {
         // Undoing the conversions leaves !(x < y) ? x : y, which is the maximum.
         return b.bcsel(b.inot(b.ine(b.b2i32(b.ilt(x, y)), 0)), x, y);
       }, "imax"},
      {[](nir_builder& b, nir_def* x, nir_def* y) {
         // A converted Boolean is 0.0 or 1.0, so the floor changes nothing, and negating both
         // sides of an equality cancels out.
         return b.f2i32(b.ffloor(b.b2f32(b.feq(b.fneg(x), b.fneg(y)))));
       }, "feq b2i32"},
      {[](nir_builder& b, nir_def* x, nir_def*) { return b.b2f32(b.fneu(x, x)); }, "fneu b2f32"},
      {[](nir_builder& b, nir_def* x, nir_def* y) {
         // Exactness keeps the multiplication by 0.0, whose result may be NaN or -0.0, and keeps
         // it apart from the addition despite the preference for fused operations. Only the factor
         // 1.0 goes.
         b.exact = true;
         return b.fadd(b.fmul(b.fmul(x, 1.0), 0.0), y);
       }, "fmul fadd"},
      {[](nir_builder& b, nir_def* x, nir_def*) {
         // A reversal by hand: neighbouring groups of 1, 2, 4 and 8 bits swap places, then the halves.
         constexpr uint32_t masks[] = {0x55555555, 0x33333333, 0x0f0f0f0f, 0x00ff00ff};
         // Bit 0 moves to 1, 3, 7 and 15 in the four rounds, and swapping the halves then takes it
         // to 31.
         for (unsigned i = 0; i < std::size(masks); i++)
           x = b.ior(b.iand(b.ushr(x, 1u << i), masks[i]), b.ishl(b.iand(x, masks[i]), 1u << i));
         return b.ior(b.ushr(x, 16), b.ishl(x, 16));
       }, "bitfield_reverse"},
  };
  // clang-format on
  for (const auto& [build, expected] : cases) {
    // A new shader per case keeps the exact flag set by one expression from reaching the next.
    nir_test_shader t;
    t.options.prefer_fused_ffma32 = true;
    t.output(build(t.b, t.input(), t.input()));
    ASSERT_TRUE(settles(t.b.shader, nir_main_rules) && settles(t.b.shader, nir_late_rules));
    std::string left;
    for (const nir_alu_instr& alu : t.b.impl->each<nir_alu_instr>())
      left += (left.empty() ? "" : " ") + std::string(alu.info().name);
    EXPECT_EQ(left, expected);
  }
}

}  // namespace
}  // namespace brelind
