/*
 * Checks the analyses that describe values without running the shader: float classes, unsigned
 * bounds, used bits, equality and merging of instructions, and divergence. Float classes and
 * bounds are tested in two ways: random expressions are grown together with their folded values,
 * so that a claim can be held against a value really taken, and tables pin down single rules. The
 * divergence tests first build the complete shader, then run the analysis once and read the marks
 * it leaves on values, blocks and loops. A cache serves one shader only, though it may be kept
 * while that shader grows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "compiler/nir/analysis/bits_used.h"
#include "compiler/nir/analysis/constant_eval.h"
#include "compiler/nir/analysis/cse_set.h"
#include "compiler/nir/analysis/divergence.h"
#include "compiler/nir/analysis/float_class.h"
#include "compiler/nir/analysis/instr_equality.h"
#include "compiler/nir/analysis/upper_bound.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Grows a random expression over a few inputs, keeping the value that each node has for one choice of them.
struct random_expression : nir_test_shader {
  // Starts with four nodes, of which the first and third are constants and the others inputs. An
  // input also gets a number, which the folding uses but the analysis cannot see, so what is
  // claimed for an input must hold for whatever it might contain. numbers must not be empty, since
  // its size is the divisor.
  random_expression(uint32_t seed, std::span<const uint32_t> numbers) : random(seed) {
    for (unsigned i = 0; i < 4; i++) {
      const nir_const_value value = {numbers[random() % numbers.size()]};
      nodes.emplace_back(i % 2 ? input() : b.imm({value}, 32), value);
    }
  }

  // Appends one random instruction on existing nodes and returns it with its value. Its operands
  // may be results of earlier calls, so expressions get deeper with each call, and the same node
  // may be picked more than once.
  std::pair<nir_def*, nir_const_value> grow(std::span<const nir_op> ops) {
    const nir_op op = ops[random() % ops.size()];
    auto pick = [&] { return nodes[random() % nodes.size()]; };
    const auto x = pick(), y = pick(), z = pick();
    nir_def* const srcs[] = {x.first, y.first, z.first};
    // Only as many operands as the opcode takes are built into the instruction. The folding gets
    // the same operands' numbers at 32 bits, which keeps the instruction and its value in step.
    return nodes.emplace_back(nir_build_alu_src_arr(b, op, {srcs, nir_op_infos[op].num_inputs}),
                              nir_fold_scalar(op, 32, {x.second, y.second, z.second}));
  }

  // The seed alone determines the sequence, so a failing expression can be built again from its
  // seed.
  std::mt19937 random;
  std::vector<std::pair<nir_def*, nir_const_value>> nodes;
};

TEST(float_class, holds_for_the_values_that_expressions_take) {
  constexpr nir_op ops[] = {nir_op_fadd,   nir_op_fmul,  nir_op_ffma,  nir_op_flrp,  nir_op_fmin,   nir_op_fmax,
                            nir_op_fneg,   nir_op_fabs,  nir_op_fsat,  nir_op_fsign, nir_op_frcp,   nir_op_frsq,
                            nir_op_fsqrt,  nir_op_fpow,  nir_op_fexp2, nir_op_fceil, nir_op_ffloor, nir_op_ftrunc,
                            nir_op_ffract, nir_op_u2f32, nir_op_i2f32, nir_op_fmulz};
  // The list has both zeros, both infinities, NaN, a denormal and a number near the largest float,
  // so that sums and products overflow, vanish or turn into NaN.
  std::vector<uint32_t> numbers;
  for (float x : {0.0f, -0.0f, 1.0f, -1.0f, 0.3f, -2.5f, 1e-44f, -1e-30f, 3e38f, INFINITY, -INFINITY, NAN})
    numbers.push_back(std::bit_cast<uint32_t>(x));
  unsigned informative = 0;
  for (uint32_t seed = 0; seed < 3000; seed++) {
    random_expression t(seed, numbers);
    // The cache lives as long as the expression, so later queries may reuse what was found for
    // earlier nodes. Growing only appends instructions and does not change what those nodes
    // compute.
    nir_float_class_cache cache;
    for (unsigned i = 0; i < 8; i++) {
      const auto [def, value] = t.grow(ops);
      const float x = value.as_float32;
      // The analysis takes an instruction and a source index, so the value is wrapped in a
      // negation to become source 0. The class describes the value that goes into the negation,
      // not the negated result.
      const nir_float_class known = nir_analyze_float_class(cache, t.b.fneg(def)->as<nir_alu_instr>(), 0);
      // A claim may be vague but not false. For NaN, neither "not NaN" nor "finite" may be
      // claimed, and the range is ignored. For -2.5 the range must include negatives and
      // "integral" must not be claimed, as its floor is -3. A negative zero is neither below nor
      // above 0, so it counts as zero.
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
  // Of the 24000 classes, more than a third must narrow the range. An analysis that answered
  // "unknown" throughout would satisfy the check above.
  EXPECT_GT(informative, 8000u);
}

// x is an input about which nothing is known, so the shape of an expression is what narrows its
// class. fsat(x) + 1, for example, lies between 1 and 2 for whatever x, and is therefore positive
// and not NaN.
TEST(float_class, edges_of_the_rules) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(), *maybe_nan = b.fmul(x, x), *non_negative = b.fabs(x);
  nir_def *huge = b.fmul(b.fsat(x), b.imm_float(INFINITY)), *other = b.fadd(b.fneg(b.fsat(x)), b.imm_float(-INFINITY));
  const struct {
    nir_def* value;
    nir_range_class range;
    bool is_not_nan;
  } cases[] = {
      // A 1-bit true read as a signed integer is -1.
      {b.i2f32(b.imm_bool(true)), range_negative, true},
      {b.u2f32(b.imm_bool(true)), range_positive, true},
      // Infinities of opposite signs may meet, so a sum of two values that are never NaN may be one.
      {b.fadd(huge, other), range_unknown, false},
      {b.fadd(b.fsat(x), b.imm_float(1)), range_positive, true},
      // A NaN operand makes the result the other operand, whatever the table says.
      {b.fmax(maybe_nan, non_negative), range_non_negative, false},
      {b.fmin(maybe_nan, b.fneg(non_negative)), range_unknown, false},
      {b.fmin(b.fsat(x), b.fneg(non_negative)), range_unknown, true},
      {b.fmin(b.fsat(x), b.imm_float(-1)), range_negative, true},
      // x + t * (y - x) keeps the sign of x where t is zero.
      {b.flrp(b.fadd(b.fsat(x), b.imm_float(1)), b.imm_float(2), b.imm_float(0)), range_positive, false},
      // A NaN has no sign, so the other components decide.
      {b.imm_fvec({NAN, 1.0}), range_positive, false},
      {b.imm_fvec({NAN, -1.0, 0.0}), range_non_positive, false},
  };
  for (const auto& c : cases) {
    nir_float_class_cache cache;
    // The expected class is that of c.value itself, before the negation that makes it a source.
    const nir_float_class known = nir_analyze_float_class(cache, b.fneg(c.value)->as<nir_alu_instr>(), 0);
    EXPECT_EQ(known.range, c.range) << nir_instr_to_string(c.value->parent_instr);
    EXPECT_EQ(known.is_not_nan, c.is_not_nan) << nir_instr_to_string(c.value->parent_instr);
  }
}

TEST(upper_bound, is_never_exceeded) {
  // Float opcodes are mixed in because the bound concerns the 32 bits of a result read as an
  // unsigned number, whatever type produced them.
  constexpr nir_op ops[] = {nir_op_iadd,        nir_op_imul, nir_op_iand, nir_op_ior,  nir_op_ixor,
                            nir_op_imin,        nir_op_umin, nir_op_ishl, nir_op_ishr, nir_op_ushr,
                            nir_op_udiv,        nir_op_umod, nir_op_ubfe, nir_op_bfm,  nir_op_extract_i8,
                            nir_op_extract_u16, nir_op_fsat, nir_op_fmul, nir_op_f2u32};
  // The numbers include zero, shift amounts on both sides of the 32-bit width, the top bit alone
  // and all bits set, so that additions wrap and signed and unsigned opcodes disagree.
  constexpr uint32_t numbers[] = {0, 1, 5, 31, 33, 200, 0xffff, 0x40490000, 0x7fc00000, 0x80000000, 0xffffffff};
  unsigned informative = 0;
  for (uint32_t seed = 0; seed < 3000; seed++) {
    random_expression t(seed, numbers);
    nir_upper_bound_cache cache;
    for (unsigned i = 0; i < 8; i++) {
      const auto [def, value] = t.grow(ops);
      const uint32_t bound = nir_unsigned_upper_bound(t.b.shader, cache, {def, 0});
      // Only one direction is checked: a bound may be loose, but a value above it is an error.
      ASSERT_LE(value.as_uint32, bound) << nir_shader_to_string(t.b.shader);
      // UINT32_MAX holds for any 32-bit value, so an answer equal to it says nothing.
      informative += bound != UINT32_MAX;
    }
  }
  EXPECT_GT(informative, 8000u);
}

// System values are bounded by the shader's fixed workgroup size where it has one, else by the target's limits.
TEST(upper_bound, of_system_values) {
  // The table is indexed by the input's base: base 1 finds 20, and base 2 lies past its end, which
  // leaves the full 32-bit range.
  const uint32_t attribute_limits[] = {10, 20};
  const nir_upper_bound_config config = {.min_subgroup_size = 8,
                                         .max_subgroup_size = 32,
                                         .max_workgroup_invocations = 1024,
                                         .max_workgroup_count = {100, 200, 300},
                                         .vertex_attrib_max = attribute_limits};
  // Indices stop one below their count, while counts and sizes are reached. With 8 x 4 x 2 the
  // invocation index goes up to 64 - 1 = 63, and the global x up to 100 * 8 - 1 = 799. Subgroups
  // are most numerous when they are smallest: 64 / 8 = 8 of them, or with a variable size 1024 /
  // 8, whose last index is 127.
  const struct {
    gl_shader_stage stage;
    bool fixed_size;  // 8 x 4 x 2, or 4 vertices out of a control shader; else a variable size or none given
    nir_def* (*value)(nir_builder&);
    unsigned component;
    uint32_t bound;
  } cases[] = {
      {VORL_SHADER_COMPUTE, true, [](nir_builder& b) { return b.load_local_invocation_index(); }, 0, 63},
      {VORL_SHADER_COMPUTE, false, [](nir_builder& b) { return b.load_local_invocation_index(); }, 0, 1023},
      {VORL_SHADER_COMPUTE, true, [](nir_builder& b) { return b.load_local_invocation_id(); }, 1, 3},
      {VORL_SHADER_COMPUTE, false, [](nir_builder& b) { return b.load_local_invocation_id(); }, 1, UINT16_MAX - 1},
      {VORL_SHADER_COMPUTE, true, [](nir_builder& b) { return b.load_workgroup_id(); }, 2, 299},
      {VORL_SHADER_COMPUTE, true, [](nir_builder& b) { return b.load_num_workgroups(); }, 1, 200},
      {VORL_SHADER_COMPUTE, true, [](nir_builder& b) { return b.load_global_invocation_id(); }, 0, 799},
      {VORL_SHADER_COMPUTE, true, [](nir_builder& b) { return b.load_subgroup_invocation(); }, 0, 31},
      {VORL_SHADER_COMPUTE, true, [](nir_builder& b) { return b.load_subgroup_size(); }, 0, 32},
      {VORL_SHADER_COMPUTE, true, [](nir_builder& b) { return b.load_num_subgroups(); }, 0, 8},
      {VORL_SHADER_COMPUTE, false, [](nir_builder& b) { return b.load_subgroup_id(); }, 0, 127},
      {VORL_SHADER_TESS_CTRL, true, [](nir_builder& b) { return b.load_invocation_id(); }, 0, 3},
      {VORL_SHADER_TESS_CTRL, false, [](nir_builder& b) { return b.load_invocation_id(); }, 0, 511},
      {VORL_SHADER_VERTEX, true, [](nir_builder& b) { return b.load_input(b.imm_int(0), {.base = 1}); }, 0, 20},
      {VORL_SHADER_VERTEX, true, [](nir_builder& b) { return b.load_input(b.imm_int(0), {.base = 2}); }, 0, UINT32_MAX},
  };
  for (const auto& c : cases) {
    nir_test_shader t(c.stage);
    shader_info& info = t.b.shader->info;
    if (c.fixed_size)
      info.workgroup_size = {8, 4, 2};
    else
      info.workgroup_size_variable = true;
    // A control shader without a declared vertex count gets 0 here, so its invocation id has to be
    // bounded by a general limit.
    if (c.stage == VORL_SHADER_TESS_CTRL) info.tess.tcs_vertices_out = c.fixed_size ? 4 : 0;
    nir_def* value = c.value(t.b);
    nir_upper_bound_cache cache;
    EXPECT_EQ(nir_unsigned_upper_bound(t.b.shader, cache, {value, c.component}, config), c.bound)
        << nir_instr_to_string(value->parent_instr) << " in stage " << int(c.stage);
  }
}

// The back-end loads are bounded by what they declare: an argument's bound, a buffer format's largest unsigned value,
// the patches that fit in the invocations.
TEST(upper_bound, of_back_end_loads) {
  const nir_upper_bound_config config = {.max_workgroup_invocations = 1024};
  // Four components are loaded whatever the format holds, so a row can also ask about a component
  // that the format lacks.
  const auto typed_load = [](nir_builder& b, pipe_format format) {
    nir_def* zero = b.imm_int(0);
    return b.load_typed_buffer_amd(b.imm_ivec({0, 0, 0, 0}), zero, zero, zero,
                                   {.components = 4, .bit_size = 32, .format = format});
  };
  // Float results are bounded by their bit pattern, which grows with the number as long as the
  // sign is positive; hence the pattern of 1.0 for UNORM and of 65535.0 for USCALED. A SNORM value
  // may be negative, which sets the top bit, so no useful bound is left.
  const struct {
    nir_def* (*value)(nir_builder& b, decltype(typed_load)& typed);
    unsigned component;
    uint32_t bound;
  } cases[] = {
      {[](nir_builder& b, auto&) { return b.load_scalar_arg_amd({.components = 1, .arg_upper_bound_u32_amd = 77}); }, 0,
       77},
      {[](nir_builder& b, auto&) { return b.load_vector_arg_amd({.components = 1, .arg_upper_bound_u32_amd = 9}); }, 0,
       9},
      {[](nir_builder& b, auto&) { return b.load_scalar_arg_amd({.components = 1}); }, 0, UINT32_MAX},
      {[](nir_builder& b, auto& typed) { return typed(b, PIPE_FORMAT_R8G8B8A8_UNORM); }, 1,
       std::bit_cast<uint32_t>(1.0f)},
      {[](nir_builder& b, auto& typed) { return typed(b, PIPE_FORMAT_R16_UINT); }, 0, UINT16_MAX},
      {[](nir_builder& b, auto& typed) { return typed(b, PIPE_FORMAT_R16_USCALED); }, 0,
       std::bit_cast<uint32_t>(65535.0f)},
      {[](nir_builder& b, auto& typed) { return typed(b, PIPE_FORMAT_R8_SNORM); }, 0, UINT32_MAX},
      {[](nir_builder& b, auto& typed) { return typed(b, PIPE_FORMAT_R8G8_UINT); }, 2, UINT32_MAX},  // a constant
      {[](nir_builder& b, auto&) { return b.load_tcs_num_patches_amd(); }, 0, 1024 / 4},
      {[](nir_builder& b, auto&) { return b.load_tess_rel_patch_id_amd(); }, 0, 1024 / 4},
  };
  for (const auto& c : cases) {
    nir_test_shader t(VORL_SHADER_TESS_CTRL);
    // With 4 output vertices a patch takes 4 invocations, so 1024 invocations hold at most 256
    // patches.
    t.b.shader->info.tess.tcs_vertices_out = 4;
    auto typed = typed_load;
    nir_def* value = c.value(t.b, typed);
    nir_upper_bound_cache cache;
    EXPECT_EQ(nir_unsigned_upper_bound(t.b.shader, cache, {value, c.component}, config), c.bound)
        << nir_instr_to_string(value->parent_instr);
  }
}

TEST(upper_bound, follows_long_chains_and_loops) {
  nir_test_shader t;
  nir_builder& b = t.b;
  // The mask with 7 is what gives both loop phis a bounded start.
  nir_def *small = b.iand(t.int_input(), 7), *chosen, *grown;
  nir_phi_instr *picks, *grows;
  b.loop([&] {
    picks = t.loop_phi(), grows = t.loop_phi();
    b.break_if(b.load_front_face());
    // This phi feeds itself through the selection. Its other inputs are small, at most 7, and the
    // constant 9, so 9 is the bound once the cycle is resolved.
    chosen = b.bcsel(b.load_front_face(), &picks->def, 9);
    // This counter also feeds itself but gains 1 each time round, and its exit does not depend on
    // it. Nothing limits it, so the only correct answer is the full range.
    grown = b.iadd(&grows->def, 1);
  });
  t.close_phi(picks, small, chosen);
  t.close_phi(grows, small, grown);
  nir_def* sum = &picks->def;
  // The chain adds at most 7 a hundred thousand times to at most 9, which gives 700009. It is long
  // enough to overflow the stack of an analysis that recursed once per instruction.
  for (unsigned i = 0; i < 100'000; i++) sum = b.iadd(sum, small);
  nir_upper_bound_cache cache;
  EXPECT_EQ(nir_unsigned_upper_bound(b.shader, cache, {sum, 0}), 700'009u);
  EXPECT_EQ(nir_unsigned_upper_bound(b.shader, cache, {&grows->def, 0}), UINT32_MAX);
}

TEST(bits_used, unites_the_uses_and_counts_conditions) {
  nir_test_shader t;
  nir_def *x = t.int_input(), *condition = t.b.load_front_face();
  // Each use adds its bits: byte 2 is 0xff0000, a 32-bit shift amount counts in its low five bits,
  // 0x1f, and the mask passes 0x300. Together they make 0xff031f.
  t.b.extract_u8(x, 2);
  t.b.ishl(t.int_input(), x);
  t.b.iand(0x300, x);
  t.b.if_then(condition, [] {});
  EXPECT_EQ(nir_def_bits_used(x), 0xff031fu);
  EXPECT_EQ(nir_def_bits_used(condition), 1u);

  // A lane index needs its low bits; another use can need them all.
  nir_def* lane = t.int_input();
  t.b.shuffle(t.int_input(), lane);
  EXPECT_EQ(nir_def_bits_used(lane), 0x7fu);
  t.b.iadd(lane, 1);
  EXPECT_EQ(nir_def_bits_used(lane), 0xffffffffu);
}

// Only the first two sources of a commutative opcode may swap; exactness does not count; sizes do.
TEST(instr_equality, sources_swap_only_where_the_opcode_commutes) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(), *y = t.input(), *z = t.input();
  nir_def* exact_product = nullptr;
  {
    // The scope makes the builder mark instructions as exact while it lives. Its block ends before
    // the table is built, so the other products are not exact.
    const nir_exact_scope scope(b);
    exact_product = b.fmul(x, y);
  }
  const struct {
    nir_def *a, *b;
    bool equal;
  } cases[] = {
      {b.fadd(x, y), b.fadd(y, x), true},       {b.fsub(x, y), b.fsub(y, x), false},
      {b.ffma(x, y, z), b.ffma(y, x, z), true}, {b.ffma(x, y, z), b.ffma(x, z, y), false},
      {b.fmul(x, y), exact_product, true},      {b.imm_float(1.0, 16), b.imm_float(1.0, 32), false},
      {b.imm_int(7), b.imm_int(7), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nir_instrs_equal(c.a->parent_instr, c.b->parent_instr), c.equal)
        << nir_instr_to_string(c.b->parent_instr);
    // Equal instructions must hash alike, or a hash set would never bring them together for
    // comparison. Unequal ones may collide, so nothing is asked of them.
    if (c.equal) EXPECT_EQ(nir_instruction_hash(c.a->parent_instr), nir_instruction_hash(c.b->parent_instr));
  }
}

TEST(instr_equality, negations_by_type) {
  // The type decides how many bits take part. 0x01 + 0xff wraps to 0 in 8 bits, but 0x0001 +
  // 0x00ff is 256 in 16 bits. Floats compare by value, so zeros of either sign match and NaN
  // matches nothing; booleans have no negation.
  const struct {
    uint64_t a, b;
    nir_alu_type type;
    bool negative_equal;
  } constants[] = {
      {0x80000000, 0x80000000, nir_type_int32, true},  // the sum wraps to 0
      {0x01, 0xff, nir_type_uint8, true},
      {0x0001, 0x00ff, nir_type_int16, false},
      {5, uint64_t(-5), nir_type_int64, true},
      {std::bit_cast<uint32_t>(2.5f), std::bit_cast<uint32_t>(-2.5f), nir_type_float32, true},
      {std::bit_cast<uint32_t>(NAN), std::bit_cast<uint32_t>(-NAN), nir_type_float32, false},
      {std::bit_cast<uint64_t>(0.0), std::bit_cast<uint64_t>(-0.0), nir_type_float64, true},
      {0x3c00, 0xbc00, nir_type_float16, true},
      {1, 1, nir_type_bool1, false},
      {0, 0, nir_type_bool32, false},
  };
  for (const auto& [a, b, type, expected] : constants)
    EXPECT_EQ(nir_const_value_negative_equal({a}, {b}, type), expected) << a << " and " << b << " as " << int(type);

  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(2), *n = t.int_input();
  auto pair = [](nir_def* sum) { return sum->as<nir_alu_instr>(); };
  // Through one negation on either side, with the swizzles composed.
  nir_alu_instr* crossed = pair(b.fadd(b.fneg(x), x));
  // Source 0 of crossed now reads -x with its components exchanged. It is compared with source 1
  // of plain, which still reads x in order, so the first check must fail until that source is
  // exchanged as well.
  crossed->src[0].swizzle[0] = 1, crossed->src[0].swizzle[1] = 0;
  nir_alu_instr* plain = pair(b.fadd(x, x));
  EXPECT_FALSE(nir_alu_srcs_negative_equal(crossed, plain, 0, 1));
  plain->src[1].swizzle[0] = 1, plain->src[1].swizzle[1] = 0;
  EXPECT_TRUE(nir_alu_srcs_negative_equal(crossed, plain, 0, 1));
  // Exactly one side is negated.
  EXPECT_FALSE(nir_alu_srcs_negative_equal(pair(b.fadd(b.fneg(x), x)), pair(b.fadd(x, b.fneg(x))), 0, 1));
  // Integers look through ineg only.
  EXPECT_TRUE(nir_alu_srcs_negative_equal(pair(b.iadd(n, b.ineg(n))), pair(b.iadd(n, n)), 1, 0));
  EXPECT_FALSE(nir_alu_srcs_negative_equal(pair(b.iadd(n, b.fneg(n))), pair(b.iadd(n, n)), 1, 0));
}

TEST(cse_set, merges_only_what_is_interchangeable) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(2), *y = t.input(2);
  nir_cse_set set;
  // The result is null when the value was new to the set, and otherwise the instruction already
  // there that it is interchangeable with.
  auto add = [&](nir_def* value) { return set.add_or_replace(value->parent_instr); };
  auto sample = [&](nir_alu_type type, bool sparse = false, bool non_uniform = false) {
    return b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D,
                  .dest_type = type,
                  .is_sparse = sparse,
                  .texture_non_uniform = non_uniform},
                 {{nir_tex_src_coord, x}});
  };
  nir_def* sum = b.fadd(x, y);
  // These go into one set, so each is compared with those before it. The samples differ in result
  // type, sparseness or non-uniform access, and the last two constants in width alone.
  for (nir_def* distinct : {sum, b.fsub(x, y), b.fsub(y, x), b.ffma(x, y, x), b.ffma(x, x, y), sample(nir_type_float32),
                            sample(nir_type_int32), sample(nir_type_int32, true), sample(nir_type_int32, false, true),
                            b.imm_int(1), b.imm_int(1, 16)})
    EXPECT_FALSE(add(distinct)) << nir_instr_to_string(distinct->parent_instr);
  EXPECT_TRUE(add(sample(nir_type_int32)));
  // From here on the builder makes exact instructions, so the next sum differs from the stored one
  // in exactness and in operand order, neither of which may prevent the merge.
  b.exact = true;
  EXPECT_EQ(add(b.fadd(y, x)), sum->parent_instr);
  // The kept instruction now stands for the exact one too. If it did not take over the mark, later
  // passes could transform it in ways that the exact user forbids.
  EXPECT_TRUE(sum->as<nir_alu_instr>()->exact);
}

TEST(divergence, spreads_through_conditions_and_out_of_loops) {
  nir_test_shader t(VORL_SHADER_VERTEX);
  nir_builder& b = t.b;
  nir_def *uniform = b.load_ubo(0, b.load_instance_id()), *varying = b.load_vertex_id(), *zero = b.imm_int(0), *next,
          *invariant;
  // Both branches deliver uniform values, so a divergent result can come only from the condition
  // that chooses between them.
  auto choose = [&](nir_def* by) { return b.if_else(b.ieq(by, 0), [&] { return zero; }, [&] { return uniform; }); };
  nir_def *uniform_choice = choose(uniform), *varying_choice = choose(varying);
  nir_phi_instr* counter;
  nir_loop* loop = b.loop([&] {
    counter = t.loop_phi();
    invariant = b.imul(uniform, 3);
    next = b.iadd(&counter->def, 1);
    // Vertices leave in different iterations. While they are in the loop together they agree on
    // next, but those that have left hold different last values of it.
    b.break_if(b.ige(next, varying));
  });
  t.close_phi(counter, zero, next);
  // These negations read the loop's values from outside. next changes from one iteration to the
  // next, so its last value depends on when a vertex left; invariant is the same in each
  // iteration, so leaving early does not matter.
  nir_def *final_count = b.ineg(next), *final_invariant = b.ineg(invariant);

  nir_analyze_vertex_divergence(b.shader);
  EXPECT_TRUE(loop->has_divergent_break);
  EXPECT_FALSE(loop->has_divergent_continue);
  for (nir_def* value : {uniform, uniform_choice, next, final_invariant})
    EXPECT_FALSE(value->divergent) << nir_instr_to_string(value->parent_instr);
  for (nir_def* value : {varying_choice, final_count})
    EXPECT_TRUE(value->divergent) << nir_instr_to_string(value->parent_instr);
}

// A storage-buffer load is the same for every vertex but may differ from one iteration to the next.
TEST(divergence, a_value_leaving_a_loop_early_is_divergent_unless_the_loop_cannot_repeat) {
  const struct {
    bool varying_break, repeats;
  } cases[] = {{true, true}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t(VORL_SHADER_VERTEX);
    nir_builder& b = t.b;
    nir_def *leave = c.varying_break ? b.load_vertex_id() : b.load_instance_id(), *inside;
    nir_loop* loop = b.loop([&] {
      inside = b.load_ssbo(0, 0);
      b.break_if(b.ieq(leave, 0));
      // With this jump the body runs just once. However early a vertex leaves, it has seen the
      // same single load, so the value stays uniform after the loop.
      if (!c.repeats) b.jump(nir_jump_break);
    });
    nir_def* after = b.ineg(inside);
    // This load judges its sources by their own marks alone.
    nir_def* per_view = b.load_per_view_output(inside, b.imm_int(0));
    // The builder goes back into the loop and negates the load there too. Only the reader outside
    // may be divergent; the load and its reader inside keep their uniform marks.
    b.cursor = nir_after_instr(inside->parent_instr);
    nir_def* within = b.ineg(inside);
    nir_analyze_vertex_divergence(b.shader);
    EXPECT_EQ(loop->has_divergent_break, c.varying_break);
    EXPECT_FALSE(inside->divergent);
    EXPECT_FALSE(within->divergent);
    EXPECT_EQ(after->divergent, c.varying_break && c.repeats);
    EXPECT_FALSE(per_view->divergent);
  }
}

TEST(divergence, a_divergent_continue_splits_only_loop_values_that_differ) {
  nir_test_shader t(VORL_SHADER_VERTEX);
  nir_builder& b = t.b;
  nir_def *varying = b.load_vertex_id(), *uniform = b.load_instance_id();
  nir_def *zero = b.imm_int(0), *one = b.imm_int(1), *two = b.imm_int(2);
  nir_phi_instr *same, *differ;
  nir_if* later = nullptr;
  nir_loop* loop = b.loop([&] {
    same = t.loop_phi(), differ = t.loop_phi();
    // Vertices with id 0 skip the rest of the body, so from then on the others are at a different
    // point, possibly in a different iteration.
    b.if_then(b.ieq(varying, 0), [&] { b.jump(nir_jump_continue); });
    b.break_if(b.ieq(uniform, 5));
    later = nir_push_if(b, b.ieq(uniform, 7));
    b.nop();
    nir_push_else(b, later);
    b.nop();
    nir_pop_if(b, later);
  });
  // The header has three ways in, and differ needs a separate value for each, so the sources are
  // added by hand. Both phis start at zero. same gets one on either way back; differ gets one
  // after the continue and two from the end of the body, so its value tells which way an
  // invocation came.
  for (nir_block* pred : loop->header()->predecessors) {
    const bool continues = pred->ends_in(nir_jump_continue);
    nir_def* initial = pred == loop->block_before() ? zero : nullptr;
    nir_phi_instr_add_src(same, pred, initial ? initial : one);
    nir_phi_instr_add_src(differ, pred, initial ? initial : continues ? one : two);
  }
  nir_analyze_vertex_divergence(b.shader);
  EXPECT_TRUE(loop->has_divergent_continue);
  // Some invocations have gone on to the next iteration by the time the others reach the uniform break.
  EXPECT_TRUE(loop->has_divergent_break);
  EXPECT_FALSE(same->def.divergent);
  EXPECT_TRUE(differ->def.divergent);
  // The condition is uniform within an iteration, but the invocations that arrive may be in
  // different iterations, so both branches count as divergent.
  EXPECT_TRUE(later->first_then_block()->divergent);
  EXPECT_TRUE(later->first_else_block()->divergent);
}

// A merge of an undefined value and a uniform one, after a varying condition.
nir_def* merge_with_undef(nir_test_shader& t) {
  // An undefined value may be taken to equal the other one. Where the driver allows that, the
  // merge is uniform despite its varying condition.
  return t.b.if_else(
      t.b.ieq(t.b.load_vertex_id(), 0), [&] { return t.b.undef(1, 32); }, [&] { return t.b.load_instance_id(); });
}

// A uniform block read at a uniform index.
nir_def* block_load(nir_test_shader& t) {
  nir_variable* block = nir_variable_create(t.b.shader, nir_var_mem_ubo, glsl_array_type_get(glsl_int_type, 4), "b");
  return t.b.load(t.b.deref_array(t.b.deref_var(block), t.b.load_instance_id()));
}

nir_def* flat_input(nir_test_shader& t) {
  // Flat interpolation gives one value per primitive. That is uniform only if a subgroup holds a
  // single primitive, while a smooth input still varies from fragment to fragment.
  nir_variable* input = nir_variable_create(t.b.shader, nir_var_shader_in, glsl_int_type, "flat");
  input->data.interpolation = INTERP_MODE_FLAT;
  // The dereference itself is returned, so the test reads the divergence mark on it and needs no
  // load.
  return &t.b.deref_var(input)->def;
}

nir_def* smooth_input(nir_test_shader& t) {
  return &t.b.deref_var(nir_variable_create(t.b.shader, nir_var_shader_in, glsl_float_type, "smooth"))->def;
}

TEST(divergence, loads_and_merges_follow_the_driver_options) {
  const struct {
    gl_shader_stage stage;
    uint32_t options;
    nir_def* (*value)(nir_test_shader&);
    bool divergent;
  } cases[] = {
      {VORL_SHADER_VERTEX, 0, merge_with_undef, true},
      {VORL_SHADER_VERTEX, nir_divergence_ignore_undef_phi_sources, merge_with_undef, false},
      {VORL_SHADER_VERTEX, 0, block_load, false},
      {VORL_SHADER_VERTEX, nir_divergence_uniform_loads_may_tear, block_load, true},
      {VORL_SHADER_FRAGMENT, 0, flat_input, true},
      {VORL_SHADER_FRAGMENT, nir_divergence_one_primitive_per_subgroup, flat_input, false},
      {VORL_SHADER_FRAGMENT, nir_divergence_one_primitive_per_subgroup, smooth_input, true},
      {VORL_SHADER_GEOMETRY, 0, [](nir_test_shader& t) { return t.b.load_primitive_id(); }, false},
      {VORL_SHADER_GEOMETRY, 0, [](nir_test_shader& t) { return t.b.load_local_invocation_index(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t(c.stage);
    // The options have to be set before the analysis runs, as it consults them while marking.
    t.options.divergence_options = c.options;
    nir_def* value = c.value(t);
    nir_analyze_vertex_divergence(t.b.shader);
    EXPECT_EQ(value->divergent, c.divergent);
  }
}

// Addresses and queries are uniform when every source is, or, for the resource, when it is uniform or has to be.
TEST(divergence, addresses_follow_their_sources) {
  const struct {
    nir_def* (*value)(nir_builder&, nir_def* resource, nir_def* position);
    bool divergent_for_varying_resource, divergent_for_varying_position;
  } cases[] = {
      {[](nir_builder& b, nir_def* resource, nir_def* position) {
         return b.image_texel_address(resource, b.vec({position, position, position, position}), b.imm_int(0));
       },
       false, true},
      {[](nir_builder& b, nir_def* resource, nir_def* position) { return b.load_ssbo_address(resource, position); },
       true, true},
      {[](nir_builder& b, nir_def*, nir_def* position) { return b.load_sample_pos_from_id(position); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t(VORL_SHADER_FRAGMENT);
    nir_builder& b = t.b;
    nir_def *uniform = b.load_instance_id(), *varying = b.load_vertex_id();
    // The same instruction is built three times with at most one varying source, so a divergent
    // result can be traced to that source. The uniform build shows that the instruction adds no
    // divergence of its own.
    nir_def *both_uniform = c.value(b, uniform, uniform), *varying_resource = c.value(b, varying, uniform),
            *varying_position = c.value(b, uniform, varying);
    nir_analyze_vertex_divergence(b.shader);
    EXPECT_FALSE(both_uniform->divergent);
    EXPECT_EQ(varying_resource->divergent, c.divergent_for_varying_resource);
    EXPECT_EQ(varying_position->divergent, c.divergent_for_varying_position);
  }
}

// The back ends' rows: driver arguments and scalar loads are uniform whatever they read, and a resource handle or
// constant-bank index is varying only where its access says that it may be.
TEST(divergence, back_end_rows_follow_their_own_rules) {
  using value = nir_def* (*)(nir_builder&, nir_def* resource, nir_def* position);
  const struct {
    value build;
    bool divergent_for_varying_resource, divergent_for_varying_position;
  } cases[] = {
      {[](nir_builder& b, nir_def*, nir_def*) { return b.load_ring_esgs_amd(); }, false, false},
      {[](nir_builder& b, nir_def*, nir_def*) { return b.load_scalar_arg_amd({.components = 1}); }, false, false},
      {[](nir_builder& b, nir_def* resource, nir_def* position) {
         return b.load_smem_amd(resource, position, {.components = 1});
       },
       false, false},
      {[](nir_builder& b, nir_def* resource, nir_def* position) {
         return b.load_global_amd(resource, position, {.components = 1, .bit_size = 32});
       },
       true, true},
      {[](nir_builder& b, nir_def*, nir_def* position) { return b.load_shared2_amd(position, {.bit_size = 32}); },
       false, true},
      {[](nir_builder& b, nir_def*, nir_def* position) { return b.optimization_barrier_vgpr_amd(position); }, false,
       true},
      {[](nir_builder& b, nir_def* resource, nir_def* position) {
         return b.ldc_nv(resource, position, {.components = 1, .bit_size = 32});
       },
       false, true},
      {[](nir_builder& b, nir_def* resource, nir_def* position) {
         // Here the access flag says that the bank may vary, so a varying resource makes the
         // result divergent. The row before it has no such flag and follows the position alone.
         return b.ldcx_nv(resource, position, {.components = 1, .bit_size = 32, .access = ACCESS_NON_UNIFORM});
       },
       true, true},
      {[](nir_builder& b, nir_def* resource, nir_def* position) {
         // This opcode is built twice, with and without the flag. Without it the result stays
         // uniform even for a varying position; with it either source can make the result
         // divergent.
         return b.resource_intel(resource, position, position, position);
       },
       false, false},
      {[](nir_builder& b, nir_def* resource, nir_def* position) {
         return b.resource_intel(resource, position, position, position,
                                 {.resource_access_intel = NIR_RESOURCE_INTEL_NON_UNIFORM});
       },
       true, true},
      {[](nir_builder& b, nir_def* resource, nir_def* position) {
         return b.image_fragment_mask_load_amd(resource, b.vec({position, position, position, position}));
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t(VORL_SHADER_FRAGMENT);
    nir_builder& b = t.b;
    nir_def *uniform = b.load_instance_id(), *varying = b.load_vertex_id();
    nir_def *both_uniform = c.build(b, uniform, uniform), *varying_resource = c.build(b, varying, uniform),
            *varying_position = c.build(b, uniform, varying);
    nir_analyze_vertex_divergence(b.shader);
    EXPECT_FALSE(both_uniform->divergent);
    EXPECT_EQ(varying_resource->divergent, c.divergent_for_varying_resource);
    EXPECT_EQ(varying_position->divergent, c.divergent_for_varying_position);
  }
}

TEST(divergence, fixed_function_state_is_uniform) {
  nir_test_shader t(VORL_SHADER_VERTEX);
  nir_builder& b = t.b;
  const nir_def* uniform[] = {b.load_viewport_scale(), b.load_viewport_z_offset(), b.load_blend_const_color_rgba(),
                              b.load_line_width(),     b.load_xfb_address(),       b.load_printf_buffer_size(),
                              b.load_preamble()};
  // These two must be marked divergent, so an analysis that called everything uniform would not
  // pass.
  const nir_def* varying[] = {b.load_vertex_id(), b.load_shader_record_ptr()};
  nir_analyze_vertex_divergence(b.shader);
  for (const nir_def* value : uniform) EXPECT_FALSE(value->divergent) << nir_instr_to_string(value->parent_instr);
  for (const nir_def* value : varying) EXPECT_TRUE(value->divergent) << nir_instr_to_string(value->parent_instr);
}

}  // namespace
}  // namespace brelind
