#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "compiler/nir/analysis/divergence.h"
#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/block_registers.h"
#include "compiler/nir/lower/control/registers_to_ssa.h"
#include "compiler/nir/lower/leave_ssa.h"
#include "compiler/nir/lower/repair_ssa.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

TEST(leave_ssa, keeps_results_and_leaves_no_phi) {
  for (bool by_divergence : {false, true}) {
    auto pass = [&](nir_shader* shader) {
      if (by_divergence) nir_analyze_vertex_divergence(shader);
      const bool progress = nir_leave_ssa(shader, by_divergence);
      for (nir_block& block : nir_entrypoint_impl(shader)->blocks()) EXPECT_TRUE(block.phis().empty());
      return progress;
    };
    EXPECT_TRUE(nir_pass_keeps_random_results(pass, {.statements = 40, .returns = true}, 300));
  }
}

// The register that a register load reads; null for any other value.
nir_def* register_loaded(nir_def* value) {
  const auto* load = value->as<nir_intrinsic_instr>();
  return load && load->intrinsic == nir_intrinsic_load_reg ? load->src[0].ssa : nullptr;
}

// Copies of one register into another, as (destination, source), in the order of the code.
std::vector<std::pair<nir_def*, nir_def*>> register_copies(nir_function_impl& impl) {
  std::vector<std::pair<nir_def*, nir_def*>> copies;
  for (nir_intrinsic_instr& store : impl.each<nir_intrinsic_instr>())
    if (store.intrinsic == nir_intrinsic_store_reg)
      if (nir_def* source = register_loaded(store.src[0].ssa)) copies.emplace_back(store.src[1].ssa, source);
  return copies;
}

TEST(leave_ssa, a_counter_takes_one_register_and_a_swap_takes_a_spare) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *zero = b.imm_int(0), *first = t.int_input(), *second = t.int_input(), *next;
  nir_phi_instr *i, *x, *y;
  b.loop([&] {
    i = t.loop_phi(), x = t.loop_phi(), y = t.loop_phi();
    b.break_if(b.ige(&i->def, 3));
    next = b.iadd(&i->def, 1);
  });
  t.close_phi(i, zero, next);
  t.close_phi(x, first, &y->def);
  t.close_phi(y, second, &x->def);
  nir_def* difference = b.isub(&x->def, &y->def);
  t.output(difference);
  EXPECT_TRUE(nir_pass_keeps_results(b.shader, [](nir_shader* shader) { return nir_leave_ssa(shader); }));
  EXPECT_EQ(t.count(nir_intrinsic_decl_reg), 4u);

  // The back edge copies x <- y and y <- x, in that order: the spare takes y, the register that the first copy reads,
  // then y takes x and x the spare.
  const nir_alu_instr& subtraction = *difference->as<nir_alu_instr>();
  nir_def *x_register = register_loaded(subtraction.src[0].ssa), *y_register = register_loaded(subtraction.src[1].ssa);
  ASSERT_TRUE(x_register && y_register);
  const auto copies = register_copies(*b.impl);
  const auto save = std::ranges::find_if(
      copies, [&](const auto& copy) { return copy.first != x_register && copy.first != y_register; });
  ASSERT_LE(save + 3, copies.end());
  nir_def* spare = save->first;
  EXPECT_EQ(save[0].second, y_register);
  EXPECT_EQ(save[1], std::pair(y_register, x_register));
  EXPECT_EQ(save[2], std::pair(x_register, spare));
}

// A phi source that is still needed after the phi cannot share the phi's register; it gets a register of its own,
// from which the copy on its edge reads.
TEST(leave_ssa, a_source_that_outlives_its_phi_gets_a_register_of_its_own) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *kept = t.int_input(), *other = t.int_input();
  nir_if* branch = nir_push_if(b, b.ieq(other, b.imm_int(0)));
  nir_def* changed = b.iadd(kept, other);
  nir_push_else(b, branch);
  nir_pop_if(b, branch);
  nir_def* chosen = nir_build_if_phi(b, changed, kept);
  t.output(b.imul(chosen, kept));
  EXPECT_TRUE(nir_pass_keeps_results(b.shader, [](nir_shader* shader) { return nir_leave_ssa(shader); }));
  EXPECT_EQ(t.count(nir_intrinsic_decl_reg), 2u);
  bool stored_after_definition = false;
  for (nir_src& use : kept->uses)
    if (const auto* store = use.user<nir_intrinsic_instr>())
      stored_after_definition |= store->intrinsic == nir_intrinsic_store_reg;
  EXPECT_TRUE(stored_after_definition);
}

// A long switch leaves its loop from every case, so one phi has thousands of sources: its web is gathered in one go
// and too large to coalesce with the copies, which stay.
TEST(leave_ssa, a_phi_with_thousands_of_sources_keeps_results) {
  constexpr int cases = 3000;
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_variable* result = nir_local_variable_create(b.impl, glsl_int_type, "result");
  nir_def* selector = b.umod(t.int_input(), b.imm_int(cases + 1));
  b.store(result, b.imm_int(-1));
  std::vector<nir_if*> nest;
  b.loop([&] {
    for (int value = 0; value < cases; ++value) {
      nest.push_back(nir_push_if(b, b.ieq(selector, b.imm_int(value))));
      b.store(result, b.iadd(selector, b.imm_int(value % 7)));
      b.jump(nir_jump_break);
      nir_push_else(b, nest.back());
    }
    for (; !nest.empty(); nest.pop_back()) nir_pop_if(b, nest.back());
    b.jump(nir_jump_break);
  });
  t.output(b.load(result));
  nir_lower_vars_to_ssa(b.shader);
  EXPECT_TRUE(nir_pass_keeps_results(b.shader, [](nir_shader* shader) { return nir_leave_ssa(shader); }));
}

TEST(block_registers, keep_results_for_any_choice_of_blocks) {
  for (auto convert : {nir_block_ssa_rewrite_helper, nir_block_values_to_registers}) {
    auto pass = [&](nir_shader* shader) {
      return nir_run_on_impls(shader, {}, [&](nir_function_impl& impl) {
        bool progress = false;
        unsigned turn = impl.ssa_alloc;
        for (nir_block& block : impl.blocks())
          if (turn++ % 3) progress |= convert(&block, &impl);
        return progress;
      });
    };
    EXPECT_TRUE(nir_pass_keeps_random_results(pass, {.statements = 40}, 200));
  }
}

// A loop of one block that repeats itself, whose phi carries a value from before the loop: the store of the carried
// value climbs no higher than the loop's block, so that the store of the initial value is the only one before it.
TEST(block_registers, a_phi_store_never_climbs_past_its_own_block) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *zero = b.imm_int(0), *one = b.imm_int(1);
  nir_phi_instr* counter;
  nir_loop* loop = b.loop([&] {
    counter = t.loop_phi();
    b.iadd(&counter->def, 1);
  });
  t.close_phi(counter, zero, one);
  nir_block *header = loop->header(), *before = loop->block_before();
  ASSERT_EQ(loop->last_body_block(), header);

  EXPECT_TRUE(nir_block_ssa_rewrite_helper(header, b.impl));
  auto stores_in = [](nir_block* block) {
    std::vector<const nir_def*> stored;
    for (nir_instr& instr : block->instrs)
      if (auto* store = instr.as(nir_intrinsic_store_reg)) stored.push_back(store->src[0].ssa);
    return stored;
  };
  EXPECT_EQ(stores_in(before), std::vector<const nir_def*>{zero});
  EXPECT_EQ(stores_in(header), std::vector<const nir_def*>{one});
}

// One result of a parallel copy is needed in another block, so every result of it goes into a register, while a
// value used only beside its definition stays.
TEST(block_registers, the_results_of_one_instruction_move_together) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.int_input(), *y = t.int_input();
  nir_parallel_copy_instr* copy = nir_parallel_copy_instr_create(b.shader);
  nir_instr_insert(b.cursor, copy, b.impl);
  nir_def* copied[2];
  for (nir_def* source : {x, y}) {
    nir_parallel_copy_entry* entry = nir_parallel_copy_add_entry(copy);
    nir_def_init(copy, &entry->dest_def, 1, 32, b.impl);
    nir_instr_init_src(copy, &entry->src, source);
    copied[source == y] = &entry->dest_def;
  }
  b.cursor = nir_after_instr(copy);
  nir_alu_instr* beside = b.iadd(copied[1], b.imm_int(1))->as<nir_alu_instr>();
  nir_alu_instr* local = b.ineg(x)->as<nir_alu_instr>();
  nir_block* block = copy->block;
  nir_alu_instr* outside = nullptr;
  b.if_then(b.ieq(&beside->def, &local->def), [&] { outside = b.ineg(copied[0])->as<nir_alu_instr>(); });

  EXPECT_TRUE(nir_block_values_to_registers(block, b.impl));
  for (nir_alu_instr* user : {beside, outside})
    EXPECT_TRUE(user->src[0].ssa->as(nir_intrinsic_load_reg)) << nir_instr_to_string(user);
  EXPECT_EQ(local->src[0].ssa, x);
}

TEST(repair_ssa, routes_a_value_out_of_its_branch) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *condition = b.imm_bool(true), *inner;
  b.if_then(condition, [&] { inner = b.imm_int(7); });
  b.if_then(condition, [&] { t.output(inner); });
  EXPECT_TRUE(nir_impl_repair_ssa(b.impl));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  EXPECT_EQ(nir_interpret(b.shader).output_uint(0), 7u);
  EXPECT_FALSE(nir_impl_repair_ssa(b.impl));
}

// A deref's child must have a deref as its parent, so one reached through a phi is cast back.
TEST(repair_ssa, a_deref_used_in_another_branch_is_cast_back_for_its_child) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 2), "array");
  nir_def* condition = b.imm_bool(true);
  nir_deref_instr *whole = nullptr, *element = nullptr;
  b.if_then(condition, [&] {
    whole = b.deref_var(array);
    b.store(b.deref_array(whole, 1), b.imm_int(5));
  });
  b.if_then(condition, [&] {
    element = b.deref_array(whole, 1);
    t.output(b.load(element));
  });
  EXPECT_TRUE(nir_impl_repair_ssa(b.impl));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  const nir_deref_instr* cast = element->parent_deref();
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->deref_type, nir_deref_type_cast);
  EXPECT_EQ(cast->type, whole->type);
  EXPECT_EQ(cast->modes, nir_var_function_temp);
  EXPECT_EQ(cast->ptr_stride, nir_deref_array_stride(whole));
  EXPECT_TRUE(cast->parent.ssa->as<nir_phi_instr>());
}

// Plain registers become values: a partial write keeps the other components, branches meet in a phi, and no
// declaration that nothing uses is left. Array registers stay, and alone they are no progress.
TEST(registers_to_ssa, plain_registers_become_values_and_unused_declarations_go) {
  nir_test_shader t;
  nir_builder& b = t.b;
  b.declare_register(1, 32, 4);
  ASSERT_FALSE(nir_lower_reg_intrinsics_to_ssa(b.shader));
  EXPECT_EQ(t.count(nir_intrinsic_decl_reg), 1u);

  nir_def *vector = b.declare_register(4, 32), *chosen = b.declare_register(1, 32);
  b.declare_register(1, 32);  // never used
  nir_def* array = b.declare_register(1, 32, 2);
  b.store_reg(b.imm_ivec({1, 2, 3, 4}), vector);
  b.store_reg(b.imm_ivec({9, 9, 9, 9}), vector, {.write_mask = 0x2});
  t.output(b.load_reg(vector));
  b.if_else(
      b.ilt(t.int_input(), b.imm_int(0)), [&] { b.store_reg(b.imm_int(5), chosen); },
      [&] { b.store_reg(b.imm_int(6), chosen); });
  nir_def* index = b.iand(t.int_input(), b.imm_int(1));
  b.store_reg_indirect(b.load_reg(chosen), array, index);
  t.output(b.load_reg_indirect(array, index));

  bool progress = false;
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_lower_reg_intrinsics_to_ssa, &progress));
  EXPECT_TRUE(progress);
  EXPECT_EQ(t.count(nir_intrinsic_decl_reg), 1u) << "only the array register that is used";
  EXPECT_EQ(t.count(nir_intrinsic_load_reg) + t.count(nir_intrinsic_store_reg), 0u);
  EXPECT_EQ(t.count<nir_phi_instr>(), 1u);
  const nir_run_result result = nir_interpret(b.shader, {.inputs = {{{0}, {uint64_t(-1)}}}});
  for (unsigned i = 0; i < 4; i++) EXPECT_EQ(result.output_uint(0, i), (std::array{1u, 9u, 3u, 4u}[i]));
}

}  // namespace
}  // namespace brelind
