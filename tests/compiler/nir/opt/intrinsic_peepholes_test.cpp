// The small rewrites of subgroup, quad, front-face and sample-mask patterns.

#include <gtest/gtest.h>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/values/intrinsics.h"
#include "support/nir/interpreter.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

enum class quad_leaf { lane_0, lane_1, lane_2, lane_3, horizontal, vertical, diagonal, identity_swizzle, itself };

nir_def* build_leaf(nir_builder& b, nir_def* v, quad_leaf leaf) {
  switch (leaf) {
    case quad_leaf::horizontal: return b.quad_swap_horizontal(v);
    case quad_leaf::vertical: return b.quad_swap_vertical(v);
    case quad_leaf::diagonal: return b.quad_swap_diagonal(v);
    // Each lane reads itself: 0b11'10'01'00.
    case quad_leaf::identity_swizzle:
      return &b.intrinsic(nir_intrinsic_quad_swizzle_amd, {v}, {.swizzle_mask = 0xe4})->def;
    case quad_leaf::itself: return v;
    default: return b.quad_broadcast(v, b.imm_int(unsigned(leaf)));
  }
}

// A tree of iand or ior over four quad operations on one Boolean becomes a quad vote only when every lane of the
// quad sees every lane's value, in both shapes of tree.
TEST(intrinsic_peepholes, quad_trees_that_see_the_whole_quad_become_votes) {
  using enum quad_leaf;
  const struct {
    const char* name;
    nir_op op;
    std::array<quad_leaf, 4> leaves;
    bool vote;
  } cases[] = {
      {"any of the four lanes", nir_op_ior, {lane_0, lane_1, lane_2, lane_3}, true},
      {"all of the four lanes", nir_op_iand, {lane_3, lane_1, lane_0, lane_2}, true},
      {"a lane missing", nir_op_ior, {lane_0, lane_1, lane_2, lane_2}, false},
      {"swaps and a swizzle", nir_op_iand, {identity_swizzle, horizontal, vertical, diagonal}, true},
      {"swaps and a broadcast", nir_op_iand, {lane_0, horizontal, vertical, diagonal}, false},
      {"swaps and a broadcast of each lane", nir_op_ior, {horizontal, lane_0, lane_1, lane_2}, false},
      {"the value itself as a leaf", nir_op_ior, {itself, horizontal, vertical, diagonal}, false},
  };
  for (const auto& c : cases) {
    for (bool nested : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (nested ? ", nested" : ", balanced"));
      nir_test_shader t;
      t.options.quad_reduce_to_vote = true;
      nir_builder& b = t.b;
      nir_def* v = b.ilt(t.int_input(), b.imm_int(0));
      std::array<nir_def*, 4> l;
      for (unsigned i = 0; i < 4; i++) l[i] = build_leaf(b, v, c.leaves[i]);
      nir_def* tree = nested ? b.alu(c.op, {b.alu(c.op, {b.alu(c.op, {l[2], l[3]}), l[1]}), l[0]})
                             : b.alu(c.op, {b.alu(c.op, {l[0], l[1]}), b.alu(c.op, {l[2], l[3]})});
      t.output(b.b2i32(tree));

      const bool has_swizzle = std::ranges::count(c.leaves, identity_swizzle) != 0;
      constexpr unsigned lanes = 8;
      std::vector<nir_run_inputs> inputs(lanes);
      for (unsigned lane = 0; lane < lanes; lane++) inputs[lane].inputs[{0}].as_int32 = (0x5c >> lane) & 1 ? -1 : 1;
      const std::vector<bool> active(lanes, true);
      std::vector<nir_run_result> before;
      if (!has_swizzle) before = nir_interpret_subgroup(t.b.shader, inputs, active);

      EXPECT_EQ(nir_opt_intrinsics(t.b.shader), c.vote);
      EXPECT_EQ(nir_validation_errors(t.b.shader), "");
      const nir_intrinsic_op vote = c.op == nir_op_iand ? nir_intrinsic_quad_vote_all : nir_intrinsic_quad_vote_any;
      EXPECT_EQ(t.count(vote), c.vote ? 1u : 0u);
      if (!has_swizzle) EXPECT_EQ(nir_interpret_subgroup(t.b.shader, inputs, active), before);
    }
  }
}

// The tree's leaves must lie in its block: a quad operation in another block may have seen other lanes.
TEST(intrinsic_peepholes, quad_trees_with_a_leaf_in_another_block_stay) {
  nir_test_shader t;
  t.options.quad_reduce_to_vote = true;
  nir_builder& b = t.b;
  nir_def* v = b.ilt(t.int_input(), b.imm_int(0));
  nir_def* first = b.quad_broadcast(v, b.imm_int(0));
  b.if_then(b.ilt(t.int_input(), b.imm_int(0)), [] {});
  nir_def* rest = b.ior(b.quad_broadcast(v, b.imm_int(1)),
                        b.ior(b.quad_broadcast(v, b.imm_int(2)), b.quad_broadcast(v, b.imm_int(3))));
  t.output(b.b2i32(b.ior(first, rest)));
  EXPECT_FALSE(nir_opt_intrinsics(t.b.shader));
}

// A select of two shuffles of one value becomes one shuffle of the selected index, unless an invocation may have
// left since the shuffles ran (a demote earlier in the block) or a shuffle is needed elsewhere.
TEST(intrinsic_peepholes, selects_of_shuffles_shuffle_once) {
  const struct {
    const char* name;
    bool other_value, second_use, demote_before, demote_in_earlier_block;
    bool rewritten;
  } cases[] = {
      {"two shuffles of one value", false, false, false, false, true},
      {"shuffles of two values", true, false, false, false, false},
      {"a shuffle used twice", false, true, false, false, false},
      {"after a demote in the block", false, false, true, false, false},
      {"after a demote in an earlier block", false, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* x = t.int_input();
    nir_def* y = c.other_value ? t.int_input() : x;
    nir_def* condition = b.ilt(t.int_input(), b.imm_int(0));
    if (c.demote_in_earlier_block) b.if_then(condition, [&] { b.demote(); });
    nir_def* first = b.shuffle(x, b.imm_int(1));
    nir_def* second = b.shuffle(y, b.imm_int(2));
    if (c.demote_before) b.demote();
    t.output(b.bcsel(condition, first, second));
    if (c.second_use) t.output(first);
    EXPECT_EQ(nir_opt_intrinsics(t.b.shader), c.rewritten);
    nir_opt_dce(t.b.shader);
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    EXPECT_EQ(t.count(nir_intrinsic_shuffle), c.rewritten ? 1u : 2u);
  }
}

// A 32-bit select of a value and its negation by the front face, used only as a float, becomes a product with the
// face's sign.
TEST(intrinsic_peepholes, front_face_selects_of_a_value_and_its_negation_become_products) {
  const struct {
    const char* name;
    unsigned bit_size;
    bool stored;
    bool rewritten;
  } cases[] = {
      {"added", 32, false, true},
      {"stored", 32, true, false},
      {"16-bit", 16, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    t.options.front_face_select_to_fsign = true;
    nir_builder& b = t.b;
    nir_def* face = b.load_front_face({.bit_size = 1});
    nir_def* select = b.bcsel(face, b.imm_float(1, c.bit_size), b.imm_float(-1, c.bit_size));
    t.output(c.stored ? select : b.fadd(select, b.imm_float(0.5, c.bit_size)),
             nir_alu_type(nir_type_float | c.bit_size));
    EXPECT_EQ(nir_opt_intrinsics(t.b.shader), c.rewritten);
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    EXPECT_EQ(t.count(nir_intrinsic_load_front_face_fsign), c.rewritten ? 1u : 0u);
  }
}

// An exclusive scan whose every use adds the scanned value back is an inclusive scan; not for minimum and maximum,
// nor through an exact float addition.
TEST(intrinsic_peepholes, exclusive_scans_with_their_value_added_become_inclusive) {
  const struct {
    const char* name;
    nir_op op;
    bool exact;
    bool rewritten;
  } cases[] = {
      {"integer sums", nir_op_iadd, false, true},
      {"float sums", nir_op_fadd, false, true},
      {"exact float sums", nir_op_fadd, true, false},
      {"minimums", nir_op_fmin, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* x = t.input();
    nir_def* scan = b.exclusive_scan(x, {.reduction_op = c.op});
    nir_def* sum = b.alu(c.op, {scan, x});
    sum->parent_instr->as<nir_alu_instr>()->exact = c.exact;
    t.output(sum);
    EXPECT_EQ(nir_opt_intrinsics(t.b.shader), c.rewritten);
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    EXPECT_EQ(t.count(nir_intrinsic_inclusive_scan), c.rewritten ? 1u : 0u);
    EXPECT_EQ(t.count(c.op), c.rewritten ? 0u : 1u) << "the sum goes with the rewrite";
  }
}

// An invocation without any covered sample is a helper: comparing the sample mask with 0 asks just that.
TEST(intrinsic_peepholes, empty_sample_masks_are_helper_invocations) {
  const struct {
    const char* name;
    nir_op comparison;
    int constant;
    bool in_entry_point;
    bool rewritten;
  } cases[] = {
      {"equal to 0", nir_op_ieq, 0, true, true},
      {"not equal to 0", nir_op_ine, 0, true, true},
      {"equal to 1", nir_op_ieq, 1, true, false},
      {"in another function", nir_op_ine, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    t.options.sample_mask_in_to_helper = true;
    nir_builder& b = t.b;
    if (!c.in_entry_point) b.impl->function->is_entrypoint = false;
    nir_def* test = b.alu(c.comparison, {b.load_sample_mask_in(), b.imm_int(c.constant)});
    t.output(b.b2i32(test));
    EXPECT_EQ(nir_opt_intrinsics(t.b.shader), c.rewritten);
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    EXPECT_EQ(t.count(c.comparison), c.rewritten ? 0u : 1u) << "the comparison goes with the rewrite";
    EXPECT_EQ(t.count(nir_intrinsic_load_helper_invocation), c.rewritten ? 1u : 0u);
    EXPECT_EQ(t.count(nir_op_inot), c.rewritten && c.comparison == nir_op_ine ? 1u : 0u);
  }
}

}  // namespace
}  // namespace brelind
