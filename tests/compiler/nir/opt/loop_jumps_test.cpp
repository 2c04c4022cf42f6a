// Loop jumps that change nothing go, exits are merged and moved, and a loop whose first test is decided on entry runs
// that test once before it; each shape checked against the interpreter.
#include "compiler/nir/opt/control_flow/restructure.h"
#include "compiler/nir/opt/loops/loop.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

struct cf_shape {
  unsigned ifs = 0, loops = 0, breaks = 0, continues = 0;
};

cf_shape shape_of(const nir_function_impl& impl) {
  cf_shape shape;
  for (const nir_cf_node* node : nir_cf_list_nested_ifs_and_loops(impl.body))
    (node->as<nir_if>() ? shape.ifs : shape.loops)++;
  for (const nir_block& block : impl.blocks()) {
    shape.breaks += block.ends_in(nir_jump_break);
    shape.continues += block.ends_in(nir_jump_continue);
  }
  return shape;
}

// A loop over i from 0 while below `bound`, carrying `sum`; the body's back edges are closed by hand.
struct counted_loop {
  counted_loop(nir_test_shader& t, nir_def* bound) : t(t) {
    nir_builder& b = t.b;
    initial_sum = t.int_input();
    zero = b.imm_int(0);
    loop = nir_push_loop(b);
    i = t.loop_phi();
    sum = t.loop_phi();
    b.break_if(b.ige(&i->def, bound));
    next = b.iadd_imm(&i->def, 1);
  }

  // Marks the block at the cursor as a way round, carrying `carried`.
  void repeat_from_here(nir_def* carried) { back_edges.push_back({t.b.cursor.current_block(), carried}); }

  void close() {
    nir_pop_loop(t.b, loop);
    nir_phi_instr_add_src(i, loop->block_before(), zero);
    nir_phi_instr_add_src(sum, loop->block_before(), initial_sum);
    for (const auto& [block, carried] : back_edges) {
      nir_phi_instr_add_src(i, block, next);
      nir_phi_instr_add_src(sum, block, carried);
    }
    // A body's end that nothing reaches is still a way round.
    for (nir_block* pred : loop->header()->predecessors) {
      if (i->src_from(pred)) continue;
      nir_phi_instr_add_src(i, pred, zero);
      nir_phi_instr_add_src(sum, pred, initial_sum);
    }
    t.output(&sum->def);
  }

  nir_test_shader& t;
  nir_def *initial_sum, *zero, *next;
  nir_loop* loop;
  nir_phi_instr *i, *sum;
  std::vector<std::pair<nir_block*, nir_def*>> back_edges;
};

testing::AssertionResult changes_keeping_results(nir_test_shader& t) {
  bool progress = false;
  testing::AssertionResult kept = nir_pass_keeps_results(t.b.shader, nir_opt_loop, &progress);
  if (!kept) return kept;
  if (!progress) return testing::AssertionFailure() << "no progress on\n" << nir_shader_to_string(t.b.shader);
  return testing::AssertionSuccess();
}

TEST(nir_opt_loop, continues_that_change_nothing_go) {
  // A continue that ends the body.
  {
    nir_test_shader t;
    counted_loop loop(t, t.int_input());
    nir_def* sum = t.b.iadd(&loop.sum->def, &loop.i->def);
    loop.repeat_from_here(sum);
    t.b.jump(nir_jump_continue);
    loop.close();
    EXPECT_TRUE(changes_keeping_results(t));
    EXPECT_EQ(shape_of(*t.b.impl).continues, 0u) << nir_shader_to_string(t.b.shader);
  }
  // A continue that ends the then branch of the if that ends the body.
  {
    nir_test_shader t;
    nir_builder& b = t.b;
    counted_loop loop(t, t.int_input());
    nir_if* branch = nir_push_if(b, b.ieq(b.iand_imm(&loop.i->def, 1), b.imm_int(0)));
    loop.repeat_from_here(b.imul_imm(&loop.sum->def, 2));
    b.jump(nir_jump_continue);
    nir_push_else(b, branch);
    loop.repeat_from_here(b.iadd(&loop.sum->def, &loop.i->def));
    nir_pop_if(b, branch);
    // The else branch falls through to the end of the body, which is the way round it takes.
    loop.back_edges.back().first = b.cursor.current_block();
    loop.close();
    EXPECT_TRUE(changes_keeping_results(t));
    EXPECT_EQ(shape_of(*t.b.impl).continues, 0u) << nir_shader_to_string(t.b.shader);
  }
}

// A body that ends in an if whose branches both break ends in one break after it.
TEST(nir_opt_loop, equal_jumps_of_both_branches_become_one) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.int_input(), *y = t.int_input();
  nir_phi_instr* p = nullptr;
  nir_def *then_value = nullptr, *else_value = nullptr;
  nir_block *then_end = nullptr, *else_end = nullptr;
  nir_loop* loop = b.loop([&] {
    p = t.loop_phi();
    b.if_else(
        b.ilt(&p->def, y),
        [&] {
          then_value = b.iadd_imm(&p->def, 5);  // never what the else branch gives
          then_end = b.cursor.current_block();
          b.jump(nir_jump_break);
        },
        [&] {
          else_value = b.isub(&p->def, b.imm_int(7));
          else_end = b.cursor.current_block();
          b.jump(nir_jump_break);
        });
  });
  nir_phi_instr_add_src(p, loop->block_before(), x);
  nir_phi_instr_add_src(p, loop->last_body_block(), x);  // reached by nothing
  // What the loop gives is chosen where it is left.
  nir_phi_instr* result = nir_phi_instr_create(b.shader);
  nir_def_init(result, &result->def, 1, 32);
  nir_phi_instr_add_src(result, then_end, then_value);
  nir_phi_instr_add_src(result, else_end, else_value);
  nir_instr_insert(nir_before_block(loop->block_after()), result, b.impl);
  b.cursor = nir_after_instr(result);
  t.output(&result->def);

  EXPECT_TRUE(changes_keeping_results(t));
  const cf_shape shape = shape_of(*b.impl);
  EXPECT_EQ(shape.breaks, 1u) << nir_shader_to_string(b.shader);
  EXPECT_TRUE(loop->last_body_block()->ends_in(nir_jump_break)) << nir_shader_to_string(b.shader);
}

// Both branches of the if that ends the body continue, each with its own values for the header: one continue after
// the if does, which the end of the body then makes unneeded.
TEST(nir_opt_loop, equal_continues_of_both_branches_join_their_values) {
  nir_test_shader t;
  nir_builder& b = t.b;
  counted_loop loop(t, t.int_input());
  nir_if* branch = nir_push_if(b, b.ieq(b.iand_imm(&loop.i->def, 1), b.imm_int(0)));
  loop.repeat_from_here(b.imul_imm(&loop.sum->def, 3));
  b.jump(nir_jump_continue);
  nir_push_else(b, branch);
  loop.repeat_from_here(b.iadd(&loop.sum->def, &loop.i->def));
  b.jump(nir_jump_continue);
  nir_pop_if(b, branch);
  loop.close();

  EXPECT_TRUE(changes_keeping_results(t));
  EXPECT_EQ(shape_of(*b.impl).continues, 0u) << nir_shader_to_string(b.shader);
}

// if (c) break; else y; z  becomes  if (c) break; y; z. A y that ends in a continue moves only when nothing follows.
TEST(nir_opt_loop, the_side_that_stays_moves_after_a_breaking_if) {
  for (const bool y_continues : {false, true}) {
    for (const bool z_follows : {false, true}) {
      SCOPED_TRACE(testing::Message() << "continue " << y_continues << ", z " << z_follows);
      nir_test_shader t;
      nir_builder& b = t.b;
      counted_loop loop(t, t.int_input());
      nir_if* branch = nir_push_if(b, b.ige(&loop.sum->def, b.imm_int(40)));
      b.jump(nir_jump_break);
      nir_push_else(b, branch);
      nir_def* y = b.iadd(&loop.sum->def, b.imul(&loop.i->def, &loop.i->def));
      if (y_continues) {
        loop.repeat_from_here(y);
        b.jump(nir_jump_continue);
      }
      nir_pop_if(b, branch);
      if (z_follows) b.store_output(loop.next, 0, {.io_semantics = {.location = 7}, .src_type = nir_type_uint});
      if (!y_continues) loop.repeat_from_here(y);
      loop.close();

      const bool moves = !(y_continues && z_follows);
      bool progress = false;
      ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop, &progress));
      // Moved, the else branch is one empty block.
      EXPECT_EQ(nir_cf_list_is_empty_block(branch->else_list), moves) << nir_shader_to_string(b.shader);
    }
  }
}

// if (a) break; t = ...; if (b(t)) break;  becomes one exit on b || a, with t reaching later uses through a phi.
// Anything but arithmetic and loads between the two ifs, or phis where the loop is left, keep them apart.
TEST(nir_opt_loop, consecutive_break_ifs_merge) {
  enum between { arithmetic, variable_load, variable_store, exit_phi };
  for (const between kind : {arithmetic, variable_load, variable_store, exit_phi}) {
    SCOPED_TRACE(kind);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* local = nir_local_variable_create(b.impl, glsl_int_type, "local");
    b.store(local, t.int_input());
    nir_def *n = t.int_input(), *limit = t.int_input(), *zero = b.imm_int(0);
    nir_phi_instr* i = nullptr;
    nir_def *next = nullptr, *tripled = nullptr;
    nir_block* first_exit = nullptr;
    nir_loop* loop = b.loop([&] {
      i = t.loop_phi();
      nir_if* first = nir_push_if(b, b.ige(&i->def, n));
      first_exit = b.cursor.current_block();
      b.jump(nir_jump_break);
      nir_pop_if(b, first);
      tripled = b.imul_imm(&i->def, 3);
      if (kind == variable_load) tripled = b.iadd(tripled, b.load(b.deref_var(local)));
      if (kind == variable_store) b.store(local, tripled);
      b.break_if(b.ilt(limit, tripled));
      next = b.iadd(&i->def, b.imm_int(1));
      t.output(tripled);
    });
    t.close_phi(i, zero, next);
    if (kind == exit_phi) {
      nir_phi_instr* left = nir_phi_instr_create(b.shader);
      nir_def_init(left, &left->def, 1, 32);
      for (nir_block* pred : loop->block_after()->predecessors)
        nir_phi_instr_add_src(left, pred, pred == first_exit ? n : limit);
      nir_instr_insert(nir_before_block(loop->block_after()), left, b.impl);
      b.cursor = nir_after_instr(left);
      t.output(&left->def);
    }

    const bool merges = kind == arithmetic || kind == variable_load;
    bool progress = false;
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop, &progress));
    EXPECT_EQ(shape_of(*b.impl).breaks, merges ? 1u : 2u) << nir_shader_to_string(b.shader);
    EXPECT_EQ(t.count(nir_op_ior), merges ? 1u : 0u);
  }
}

// A loop whose first action breaks on a header phi with a constant start and a constant bound makes that test before
// it, and runs only where it fails; a bound from an input leaves the loop as it is.
TEST(nir_opt_loop, an_initial_break_decided_on_entry_is_peeled) {
  for (const bool constant_bound : {true, false}) {
    SCOPED_TRACE(constant_bound);
    nir_test_shader t;
    nir_builder& b = t.b;
    counted_loop loop(t, constant_bound ? t.b.imm_int(4) : t.int_input());
    loop.repeat_from_here(b.iadd(b.imul(&loop.sum->def, &loop.sum->def), &loop.i->def));
    loop.close();

    bool progress = false;
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop, &progress));
    const nir_cf_node* first = nullptr;
    for (const nir_cf_node& node : b.impl->body)
      if (!first && node.kind != nir_cf_node_block) first = &node;
    ASSERT_TRUE(first);
    if (!constant_bound) {
      EXPECT_FALSE(progress);
      EXPECT_TRUE(first->as<nir_loop>());
      continue;
    }
    ASSERT_TRUE(first->as<nir_if>()) << nir_shader_to_string(b.shader);
    bool loop_in_else = false;
    for (const nir_cf_node& node : first->to<nir_if>().else_list) loop_in_else |= node.as<nir_loop>() != nullptr;
    EXPECT_TRUE(loop_in_else) << nir_shader_to_string(b.shader);
    // The loop ends with the copy of the test.
    const nir_loop& inner = *loop.loop;
    ASSERT_TRUE(inner.last_body_block()->prev()) << nir_shader_to_string(b.shader);
    EXPECT_TRUE(inner.last_body_block()->prev()->as<nir_if>()) << nir_shader_to_string(b.shader);
  }
}

}  // namespace
}  // namespace brelind
