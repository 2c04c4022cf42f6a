// The small rewrites of subgroup, quad, front-face and sample-mask patterns.

#include <gtest/gtest.h>

#include "compiler/nir/core/validate.h"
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

}  // namespace
}  // namespace brelind
