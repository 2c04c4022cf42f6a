/*
 * Checks the order in which blocks, instructions, values and variables are walked and numbered.
 * The tests build small control-flow shapes with the fixture's builder, then compare the stepping
 * functions and the indexing passes with an order written out by hand. Several tests clear the
 * valid metadata before indexing blocks, so that the numbering is worked out anew and not taken as
 * still current.
 */
#include <cstring>

#include "compiler/nir/core/metadata.h"
#include "shader_fixture.h"

namespace brelind {
namespace {

using nir_control_flow_order = shader_fixture;

// b0, if (b1 / b2), b3, loop (l1, if (t1: break / t2), l2; continue c1), b4.
TEST_F(nir_control_flow_order, steps_through_branches_and_continue_constructs_once) {
  nir_if* branch = nir_push_if(b, condition());
  nir_push_else(b, branch);
  nir_pop_if(b, branch);
  nir_loop* loop = nir_push_loop(b);
  nir_if* leave = b.if_then(condition(), [&] { b.jump(nir_jump_break); });
  nir_push_continue(b, loop);
  nir_pop_loop(b, loop);
  // Inserting control flow splits blocks, so they are named once everything is built.
  nir_block* const order[] = {
      branch->block_before(),  branch->last_then_block(), branch->last_else_block(), branch->block_after(),
      loop->header(),          leave->last_then_block(),  leave->last_else_block(),  loop->last_body_block(),
      loop->continue_target(), loop->block_after()};
  for (size_t i = 0; i + 1 < std::size(order); i++) {
    // Each neighbouring pair is checked in both directions, so the backward walk has to be the
    // exact reverse of the forward one.
    EXPECT_EQ(nir_block_cf_tree_next(order[i]), order[i + 1]) << i;
    EXPECT_EQ(nir_block_cf_tree_prev(order[i + 1]), order[i]) << i;
  }
  EXPECT_EQ(nir_block_cf_tree_next(order[9]), nullptr);
  EXPECT_EQ(nir_block_cf_tree_prev(order[0]), nullptr);
  EXPECT_EQ(nir_block_cf_tree_next(nullptr), nullptr);
  EXPECT_EQ(nir_block_cf_tree_prev(nullptr), nullptr);

  EXPECT_EQ(nir_cf_node_cf_tree_first(branch), order[1]);
  EXPECT_EQ(nir_cf_node_cf_tree_last(branch), order[2]);
  EXPECT_EQ(nir_cf_node_cf_tree_first(loop), order[4]);
  EXPECT_EQ(nir_cf_node_cf_tree_last(loop), order[8]);
  // Stepping from a node passes over everything inside it: after the loop comes the block behind
  // it, not its header.
  EXPECT_EQ(nir_cf_node_cf_tree_next(loop), order[9]);
  EXPECT_EQ(nir_cf_node_cf_tree_prev(branch), order[0]);
  EXPECT_EQ(nir_cf_node_cf_tree_next(b.impl), nullptr);
  EXPECT_EQ(nir_block_following_if(order[0]), branch);
  EXPECT_EQ(nir_block_following_if(order[3]), nullptr);
  EXPECT_EQ(nir_block_following_loop(order[3]), loop);
  // A branch condition is read at the end of the block before the if, not inside either branch.
  EXPECT_EQ(nir_src_use_block(&branch->condition), order[0]);

  b.impl->valid_metadata = nir_metadata_none;
  nir_index_blocks(b.impl);
  unsigned index = 0;
  for (nir_block* block = order[0]; block; block = nir_block_cf_tree_next(block)) EXPECT_EQ(block->index, index++);
  EXPECT_EQ(b.impl->num_blocks, index);
  // The end block takes the index after the last one but is not part of the block count.
  EXPECT_EQ(b.impl->end_block->index, index);
  b.cursor = nir_after_impl(b.impl);
}

TEST_F(nir_control_flow_order, numbers_instructions_between_block_bounds_and_values_without_gaps) {
  // A body of its start block alone.
  b.impl->valid_metadata = nir_metadata_none;
  nir_index_blocks(b.impl);
  EXPECT_EQ(b.impl->start_block()->index, 0u);
  EXPECT_EQ(b.impl->end_block->index, 1u);
  EXPECT_EQ(nir_block_cf_tree_next(b.impl->start_block()), nullptr);

  // Two instructions, then an if whose then-block is empty.
  b.imm_int(1);
  nir_def* taken = condition();
  nir_if* branch = nir_push_if(b, taken);
  nir_pop_if(b, branch);
  // The start block takes 0 to 3: its start, two instructions and its end. The then-block follows
  // with 4 and 5, the else-block with 6 and 7 and the last block with 8 and 9, ten numbers in all.
  EXPECT_EQ(nir_index_instrs(b.impl), 4u + 2 + 2 + 2);  // each block's bounds and instructions
  const nir_block* start = branch->block_before();
  EXPECT_EQ(start->start_ip, 0u);
  EXPECT_EQ(start->instrs.first()->index, 1u);
  EXPECT_EQ(start->instrs.last()->index, 2u);
  EXPECT_EQ(start->end_ip, 3u);
  EXPECT_EQ(branch->last_then_block()->start_ip, 4u);
  EXPECT_EQ(branch->last_then_block()->end_ip, 5u);

  // Values made before their body are numbered as they are inserted; a renumbering closes the gaps.
  nir_undef_instr* late = nir_undef_instr_create(b.shader, 1, 32);
  // Opens an artificial gap: two values exist already, so the next one inserted gets 2 + 10 = 12.
  b.impl->ssa_alloc += 10;
  nir_builder_instr_insert(b, late);
  EXPECT_EQ(late->def.index, 12u);
  EXPECT_EQ(nir_impl_index_ssa_defs(b.impl), 3u);
  EXPECT_EQ(taken->index, 1u);
  EXPECT_EQ(late->def.index, 2u);
  EXPECT_EQ(b.impl->ssa_alloc, 3u);
}

// A phi reads each of its sources at the end of the predecessor that it comes from, not in its own block.
TEST_F(nir_control_flow_order, a_phi_source_is_used_in_its_predecessor) {
  nir_phi_instr* counter = counting_loop(input());
  const nir_loop& loop = counter->block->parent->to<nir_loop>();
  for (nir_phi_src& source : counter->srcs) EXPECT_EQ(nir_src_use_block(&source.src), source.pred);
  b.impl->valid_metadata = nir_metadata_none;
  // The predecessors are sorted by block index, so the blocks must be numbered before the call.
  // The block ahead of the loop then comes before the end of its body.
  nir_index_blocks(b.impl);
  EXPECT_EQ(nir_block_get_predecessors_sorted(counter->block),
            (std::vector{loop.block_before(), loop.last_body_block()}));
}

TEST_F(nir_control_flow_order, variables_are_numbered_and_sorted_by_mode) {
  nir_variable* a = nir_variable_create(b.shader, nir_var_uniform, glsl_float_type, "a");
  nir_variable* in = nir_variable_create(b.shader, nir_var_shader_in, glsl_float_type, "in");
  nir_variable* c = nir_variable_create(b.shader, nir_var_uniform, glsl_float_type, "c");
  nir_variable* bb = nir_variable_create(b.shader, nir_var_uniform, glsl_float_type, "b");
  EXPECT_EQ(nir_shader_index_vars(b.shader, nir_var_uniform), 3u);
  // The input declared between a and c takes no number, because only variables of the requested
  // mode are counted.
  EXPECT_EQ(std::tuple(a->index, c->index, bb->index), std::tuple(0u, 1u, 2u));
  nir_sort_variables_with_modes(
      b.shader, [](const nir_variable& x, const nir_variable& y) { return std::strcmp(x.name, y.name) < 0; },
      nir_var_uniform);
  std::vector<nir_variable*> order;
  for (nir_variable& var : b.shader->variables) order.push_back(&var);
  // Sorting takes the uniforms out of the list and puts them back at its end in name order, so the
  // input, declared second, now comes first.
  EXPECT_EQ(order, (std::vector{in, a, bb, c}));

  nir_local_variable_create(b.impl, glsl_float_type, "x");
  nir_variable* y = nir_local_variable_create(b.impl, glsl_float_type, "y");
  // Variables of the function are numbered from zero on their own, whatever the shader's list
  // holds.
  EXPECT_EQ(nir_impl_index_local_variables(b.impl), 2u);
  EXPECT_EQ(y->index, 1u);
}

}  // namespace
}  // namespace brelind
