/*
 * Checks the basic operations on shader records: finding or creating variables, the state of new
 * shaders and instructions, and inserting, removing, moving and rewriting instructions. Most tests
 * build a few instructions through the fixture, apply one operation, and look directly at the use
 * lists, indices and cursors that it leaves. The shader must be left valid, since the fixture
 * validates it after each test.
 */
#include <cstring>

#include "compiler/nir/core/control_flow.h"
#include "shader_fixture.h"

namespace brelind {
namespace {

using nir_records = shader_fixture;

TEST_F(nir_records, variables_at_slots_and_texture_bindings) {
  const unsigned outputs = b.shader->num_outputs;
  // The first call creates the variable and the second finds it, so the output count rises by one
  // only. The driver location is the count from before the creation.
  nir_variable* color = nir_get_variable_at_location(b.shader, nir_var_shader_out, FRAG_RESULT_DATA0, glsl_vec4_type);
  EXPECT_EQ(nir_get_variable_at_location(b.shader, nir_var_shader_out, FRAG_RESULT_DATA0, glsl_vec4_type), color);
  EXPECT_EQ(b.shader->num_outputs, outputs + 1);
  EXPECT_EQ(color->data.driver_location, outputs);
  EXPECT_EQ(
      nir_variable_create_at_location(b.shader, nir_var_mem_ubo, SYSTEM_VALUE_FRAG_COORD, glsl_vec4_type)->data.mode,
      nir_var_system_value);

  const glsl_type* texture = glsl_texture_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
  nir_variable* textures = nir_variable_create(b.shader, nir_var_uniform, glsl_array_type_get(texture, 3), "t");
  nir_variable* single = nir_variable_create(b.shader, nir_var_uniform, texture, "single");
  textures->data.binding = 4;
  single->data.binding = 8;
  // An array takes one binding for each element: three textures from binding 4 cover 4 to 6, so 3
  // and 7 on either side find nothing.
  const std::pair<unsigned, nir_variable*> bindings[] = {{3, nullptr}, {4, textures}, {6, textures},
                                                         {7, nullptr}, {8, single},   {9, nullptr}};
  for (const auto& [binding, found] : bindings)
    EXPECT_EQ(nir_find_uniform_texture_variable_by_binding(b.shader, binding), found) << binding;
}

TEST_F(nir_records, new_records_start_empty_and_values_are_numbered_when_inserted) {
  const tree_ptr<nir_shader> fresh{nir_shader_create(nullptr, VORL_SHADER_GEOMETRY, nullptr, nullptr)};
  EXPECT_TRUE(fresh->variables.empty() && fresh->functions.empty());
  EXPECT_EQ(fresh->num_inputs + fresh->num_uniforms + fresh->num_outputs + fresh->scratch_size, 0u);
  EXPECT_TRUE(fresh->constant_data.empty() && !fresh->xfb_info && !fresh->printf_records);
  shader_info expected;
  // The comparison below is by bytes, padding included, so the expected value is cleared by bytes
  // as well, and only the stage may differ from zero.
  std::memset(&expected, 0, sizeof expected);
  expected.stage = VORL_SHADER_GEOMETRY;
  EXPECT_EQ(std::memcmp(&fresh->info, &expected, sizeof expected), 0);

  nir_undef_instr* loose = nir_undef_instr_create(b.shader, 2, 16);
  EXPECT_EQ(loose->block, nullptr);
  EXPECT_EQ(loose->def.index, NIR_NO_INDEX);
  const unsigned next_index = b.impl->ssa_alloc;
  // Only the two analyses that a new value and a new instruction make stale are dropped.
  const nir_metadata valid = std::exchange(b.impl->valid_metadata, nir_metadata_all);
  nir_builder_instr_insert(b, loose);
  EXPECT_EQ(b.impl->valid_metadata, nir_metadata_all & ~(nir_metadata_live_defs | nir_metadata_instr_index));
  // The full mask was only pretended for the check above. Left in place, it would mark analyses as
  // valid that were never computed.
  b.impl->valid_metadata = valid;
  EXPECT_EQ(loose->block, b.cursor.current_block());
  EXPECT_EQ(loose->def.index, next_index);
  EXPECT_EQ(b.impl->ssa_alloc, next_index + 1);

  nir_def* taken = condition();
  nir_if* branch = b.if_then(taken, [&] { output(input()); });
  ASSERT_EQ(taken->uses.size(), 1u);
  // The use by an if sits in the same list as uses by instructions, but it has no parent
  // instruction, so code that walks uses must ask is_if() first.
  const nir_src& use = *taken->uses.begin();
  EXPECT_TRUE(use.is_if());
  EXPECT_EQ(use.parent_if(), branch);
  EXPECT_EQ(use.parent_instr(), nullptr);
}

TEST_F(nir_records, removal_takes_the_operands_that_die_with_it) {
  nir_def* kept = input();
  // This store keeps a use of the input, so the removal below stops there, and it becomes the last
  // instruction left before the removed chain.
  nir_instr* before_chain = output(kept);
  nir_def* chain = b.fneg(b.fabs(b.fsat(b.fadd(kept, 1.0))));
  nir_intrinsic_instr* store = output(chain);
  const unsigned instructions = count<nir_instr>();
  const nir_cursor at = nir_instr_remove_and_dce(store, b.impl);
  EXPECT_EQ(at.option, nir_cursor::after_instr);
  EXPECT_EQ(at.instr, before_chain);
  EXPECT_EQ(count<nir_instr>(), instructions - 7);  // the store and its offset, four ALU instructions and a constant
  // What it read is gone, so it keeps no pointer to it.
  nir_foreach_src(store, [](const nir_src& src) { EXPECT_EQ(src.ssa, nullptr); });
  // The old cursor may stand at the store just removed, so building goes on from the place
  // returned.
  b.cursor = at;

  // Where the chain starts the block, the place is the start of the block.
  nir_block* branch = nullptr;
  nir_intrinsic_instr* inner = nullptr;
  b.if_then(condition(), [&] {
    branch = b.cursor.current_block();
    // Everything that this line adds to the branch dies with the store, while the operand from
    // outside stays. The block ends up empty, with no instruction left for a cursor to follow.
    inner = output(b.fneg(b.fabs(kept)));
  });
  const nir_cursor start = nir_instr_remove_and_dce(inner, b.impl);
  EXPECT_EQ(start.option, nir_cursor::before_block);
  EXPECT_EQ(start.block, branch);
  EXPECT_TRUE(branch->instrs.empty());
  b.cursor = nir_after_impl(b.impl);
}

TEST_F(nir_records, moves_and_rewrites_keep_the_order_of_uses) {
  nir_def* value = input();
  nir_def* replacement = input();
  nir_def* first = b.fadd(value, 1.0);
  nir_def* second = b.fmul(value, 2.0);
  // To its own place: nothing changes.
  nir_instr* successor = first->parent_instr->next();
  // The place before its successor is where the instruction already stands, so the call reports no
  // move.
  EXPECT_FALSE(nir_instr_move(nir_before_instr(successor), first->parent_instr, b.impl));
  EXPECT_EQ(first->parent_instr->next(), successor);
  // Taking the instruction out and putting it back could have moved its use behind the one in the
  // multiplication.
  EXPECT_EQ(&*value->uses.begin(), &first->parent_instr->to<nir_alu_instr>().src[0]);

  // The replacement is defined before both users, so they stay valid after the rewrite.
  nir_def_rewrite_uses_after(value, replacement, value->parent_instr);
  for (nir_def* user : {first, second}) EXPECT_EQ(user->parent_instr->to<nir_alu_instr>().src[0].ssa, replacement);
  EXPECT_TRUE(value->uses.empty());
  output(b.fadd(first, second));
}

}  // namespace
}  // namespace brelind
