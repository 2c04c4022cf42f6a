// What an if's condition says inside its branches, ifs merged, turned round and peeled out of loops, and selections
// at a loop's top made phis; each shape checked against the interpreter.
#include "compiler/nir/core/validate.h"
#include "compiler/nir/opt/control_flow/if.h"
#include "compiler/nir/opt/control_flow/restructure.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

bool run_if_pass(nir_shader* shader) { return nir_opt_if(shader, nir_opt_if_default); }
bool run_if_pass_folding_phis(nir_shader* shader) { return nir_opt_if(shader, nir_opt_if_fold_bool_phis); }

// Where a use lies with respect to an if: in its then list, its else list, or neither.
enum class place { then_list, else_list, outside };

place place_of(const nir_src& use, const nir_if& branch) {
  const nir_cf_node* node = nir_src_use_block(&use);
  while (node && node->parent != &branch) node = node->parent;
  if (!node) return place::outside;
  while (node->prev()) node = node->prev();
  return node == branch.then_list.first() ? place::then_list : place::else_list;
}

unsigned uses_at(const nir_def* value, const nir_if& branch, place where) {
  unsigned count = 0;
  for (const nir_src& use : value->uses) count += place_of(use, branch) == where;
  return count;
}

unsigned count_ifs(const nir_function_impl& impl) {
  unsigned count = 0;
  for (const nir_cf_node* node : nir_cf_list_nested_ifs_and_loops(impl.body)) count += node->as<nir_if>() != nullptr;
  return count;
}

// A condition's own value inside its branches, and one step through a Boolean operation computed before the if; a
// use after the if, and one through an operation that does not simplify, stay.
TEST(nir_opt_if, a_condition_is_known_inside_its_branches) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.int_input(), *y = t.int_input();
  nir_def* c = b.ilt(x, y);
  nir_def* both = b.iand(c, b.ige(x, b.imm_int(0)));
  nir_def* sum = b.iadd(b.b2i32(c), x);
  nir_if* branch = b.if_else(
      c,
      [&] {
        t.output(b.b2i32(c));
        t.output(b.b2i32(both));
        t.output(sum);
      },
      [&] { t.output(b.b2i32(c)); });
  t.output(b.b2i32(c));

  bool progress = false;
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, run_if_pass, &progress));
  EXPECT_TRUE(progress);
  EXPECT_EQ(uses_at(c, *branch, place::then_list) + uses_at(c, *branch, place::else_list), 0u)
      << nir_shader_to_string(b.shader);
  EXPECT_EQ(uses_at(c, *branch, place::outside), 4u) << "the if, the iand, the b2i32 for the sum, the one after";
  EXPECT_EQ(uses_at(both, *branch, place::then_list), 0u) << "read through a copy with a constant";
  EXPECT_EQ(t.count(nir_op_iand), 2u);
  EXPECT_EQ(uses_at(sum, *branch, place::then_list), 1u) << "an iadd is not looked through";
}

// Where x == k holds for a constant or a value the same across the subgroup, the branch reads k for x.
TEST(nir_opt_if, an_equality_replaces_a_value_where_it_holds) {
  enum condition { equal, not_equal, second_component, both_equal, inequality_under_and, broadcast, reduction };
  const struct {
    condition test;
    bool then_rewritten, else_rewritten;
  } cases[] = {
      {equal, true, false},
      {not_equal, false, true},
      {second_component, true, false},
      {both_equal, true, false},
      {inequality_under_and, false, false},
      {broadcast, true, false},
      {reduction, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    nir_test_shader t;
    nir_builder& b = t.b;
    const unsigned components = c.test == second_component ? 2 : 1;
    nir_def *x = t.int_input(components), *z = t.int_input(), *five = b.imm_int(5);
    nir_def* read = components == 2 ? b.channel(x, 1) : x;
    nir_def* condition = nullptr;
    switch (c.test) {
      case equal:
      case second_component: condition = b.ieq(read, five); break;
      case not_equal: condition = b.ine(read, five); break;
      case both_equal: condition = b.iand(b.ieq(read, five), b.ieq(z, b.imm_int(7))); break;
      case inequality_under_and: condition = b.iand(b.ine(read, five), b.ieq(z, b.imm_int(7))); break;
      case broadcast: condition = b.ieq(read, b.read_invocation(x, z)); break;
      case reduction: {
        nir_intrinsic_args clustered;
        clustered.reduction_op = nir_op_iadd;
        clustered.cluster_size = 4;
        condition = b.ieq(read, b.reduce(x, clustered));
        break;
      }
    }
    nir_def* then_use = nullptr;
    nir_if* branch = b.if_else(
        condition,
        [&] {
          then_use = b.iadd(b.channel(x, components - 1), b.imm_int(1));
          t.output(then_use);
          if (components == 2) t.output(b.ineg(x));
        },
        [&] { t.output(b.iadd(b.channel(x, components - 1), b.imm_int(2))); });

    // The comparison reads the component through its swizzle, as copy propagation leaves it.
    nir_opt_copy_prop(b.shader);
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, run_if_pass));
    const nir_def* tested = components == 2 ? x : read;
    EXPECT_EQ(uses_at(tested, *branch, place::then_list) == (components == 2 ? 1 : 0), c.then_rewritten)
        << nir_shader_to_string(b.shader);
    EXPECT_EQ(uses_at(tested, *branch, place::else_list) == 0, c.else_rewritten) << nir_shader_to_string(b.shader);
  }
}

// Two ifs on one condition with a phi between them that the second reads only in its then branch: the phi's source
// from the first if's else branch is never seen. Of a phi that nothing reads, the source from the then branch goes.
TEST(nir_opt_if, a_phi_source_that_is_never_seen_becomes_undefined) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.int_input(), *y = t.int_input();
  nir_def* c = b.ilt(x, y);
  nir_def* joined = b.if_else(c, [&] { return b.iadd_imm(x, 1); }, [&] { return b.imul_imm(y, 2); });
  const auto& phi = *joined->as<nir_phi_instr>();
  nir_if* first = nir_cf_list_nested_ifs_and_loops(b.impl->body).front()->as<nir_if>();
  t.output(y);  // keeps the ifs apart
  b.if_else(c, [&] { t.output(joined); }, [&] { t.output(x); });
  const auto& unread =
      *nir_insert_phi(phi.block, {{nir_last_block(first->then_list), x}, {nir_last_block(first->else_list), y}}, b.impl)
           ->as<nir_phi_instr>();

  ASSERT_TRUE(nir_pass_keeps_results(b.shader, run_if_pass));
  unsigned undefined = 0;
  for (const nir_phi_src& source : phi.srcs) undefined += source.src.ssa->is_undef();
  EXPECT_EQ(undefined, 1u) << nir_shader_to_string(b.shader);
  EXPECT_TRUE(phi.src_from(nir_last_block(first->else_list))->src.ssa->is_undef());
  EXPECT_TRUE(unread.src_from(nir_last_block(first->then_list))->src.ssa->is_undef()) << nir_shader_to_string(b.shader);
  EXPECT_EQ(unread.src_from(nir_last_block(first->else_list))->src.ssa, y);
  EXPECT_EQ(count_ifs(*b.impl), 2u);
}

// An operation at a loop's top on a header phi and a value from before the loop is computed before the loop and at
// the end of each iteration instead; not when its other value comes from inside the loop, not on 64 bits when the
// caller asks so, and not when the end of each iteration would otherwise do nothing.
TEST(nir_opt_if, an_operation_on_header_phis_is_split_around_the_back_edge) {
  enum shape { plain, continue_construct, other_from_loop, wide_kept, idle_continue };
  const struct {
    const char* name;
    shape form;
    bool splits;
  } cases[] = {
      {"a value from before the loop", plain, true},
      {"an iteration that ends in a continue construct", continue_construct, true},
      {"a value from inside the loop", other_from_loop, false},
      {"64 bits, not split on request", wide_kept, false},
      {"an iteration that ends with the exit test", idle_continue, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_builder& b = t.b;
    const unsigned bits = c.form == wide_kept ? 64 : 32;
    nir_def *k = t.int_input(1, bits), *n = t.int_input(1, bits), *zero = b.imm_int(0, bits);
    nir_phi_instr* i = nullptr;
    nir_def *shifted = nullptr, *next = nullptr;
    nir_loop* loop = nir_push_loop(b);
    i = t.loop_phi(bits);
    shifted = b.iadd(&i->def, c.form == other_from_loop ? t.int_input(1, bits) : k);
    if (c.form == idle_continue) {
      next = b.iadd_imm(&i->def, 1);
      t.output(b.imul(next, shifted));
      b.break_if(b.ige(shifted, n));
    } else {
      b.break_if(b.ige(shifted, n));
      if (c.form == continue_construct) nir_push_continue(b, loop);
      next = b.iadd_imm(&i->def, 1);
      t.output(b.imul(next, shifted));
    }
    nir_pop_loop(b, loop);
    nir_phi_instr_add_src(i, loop->block_before(), zero);
    nir_phi_instr_add_src(i, c.form == continue_construct ? next->block() : loop->last_body_block(), next);

    const auto run = [&](nir_shader* shader) {
      return nir_opt_if(shader, c.form == wide_kept ? nir_opt_if_no_64bit_phi_splits : nir_opt_if_default);
    };
    bool progress = false;
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, run, &progress));
    EXPECT_EQ(progress, c.splits);
    unsigned header_phis = 0;
    for (const nir_phi_instr& phi : loop->header()->phis()) header_phis += &phi != i;
    EXPECT_EQ(header_phis, c.splits ? 1u : 0u) << nir_shader_to_string(b.shader);
  }
}

// Two ifs on one condition become one when nothing but phis lies between them, the first's branches do not end in a
// jump and the second holds none; the phi's uses in the second if read the value of their branch, its use after the
// second if stays.
TEST(nir_opt_if, adjacent_ifs_on_one_condition_merge) {
  enum between { only_phis, an_instruction, first_breaks_inside, second_breaks_inside };
  for (const between kind : {only_phis, an_instruction, first_breaks_inside, second_breaks_inside}) {
    SCOPED_TRACE(kind);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.int_input(), *y = t.int_input();
    nir_def* joined = nullptr;
    nir_if* second = nullptr;
    b.loop([&] {
      nir_def* c = b.ilt(x, y);
      nir_if* first = nir_push_if(b, c);
      nir_def* then_value = b.iadd_imm(x, 1);
      if (kind == first_breaks_inside) b.break_if(b.ieq(x, b.imm_int(2)));
      nir_push_else(b, first);
      nir_def* else_value = b.imul_imm(y, 2);
      nir_pop_if(b, first);
      joined = nir_build_if_phi(b, then_value, else_value);
      if (kind == an_instruction) t.output(y);
      // The second if's own phi goes with it.
      second = nir_push_if(b, c);
      nir_def* second_then = b.iadd(joined, x);
      if (kind == second_breaks_inside) b.if_then(b.ieq(x, b.imm_int(3)), [&] { b.jump(nir_jump_break); });
      nir_push_else(b, second);
      nir_def* second_else = b.isub(joined, y);
      nir_pop_if(b, second);
      t.output(nir_build_if_phi(b, second_then, second_else));
      t.output(joined);
      b.jump(nir_jump_break);
    });

    ASSERT_TRUE(nir_pass_keeps_results(b.shader, run_if_pass));
    // A jump nested in the first if does not keep the second from joining it; one in the second does.
    const bool merges = kind == only_phis || kind == first_breaks_inside;
    const unsigned nested = kind == first_breaks_inside || kind == second_breaks_inside;
    EXPECT_EQ(count_ifs(*b.impl), (merges ? 1u : 2u) + nested) << nir_shader_to_string(b.shader);
    if (merges) EXPECT_EQ(joined->uses.size(), 1u) << "only the use after the ifs reads the phi";
  }
}

// An if with an empty then branch is turned round; one with two empty branches is left. An else branch that breaks
// leaves the if as the loop's exit.
TEST(nir_opt_if, an_empty_then_branch_is_turned_round) {
  enum form { else_computes, both_empty, else_breaks };
  for (const form kind : {else_computes, both_empty, else_breaks}) {
    SCOPED_TRACE(kind);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.int_input(), *y = t.int_input();
    nir_if* branch = nullptr;
    b.loop([&] {
      // The then branch holds nothing: its value for the phi comes from before the if.
      branch = nir_push_if(b, b.ilt(x, y));
      nir_push_else(b, branch);
      nir_def* else_value = y;
      if (kind == else_computes) else_value = b.iadd(x, y);
      if (kind == else_breaks) {
        t.output(b.isub(x, y));
        b.jump(nir_jump_break);
      }
      nir_pop_if(b, branch);
      if (kind != else_breaks) t.output(nir_build_if_phi(b, x, else_value));
      t.output(x);
      b.jump(nir_jump_break);
    });

    bool progress = false;
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, run_if_pass, &progress));
    EXPECT_EQ(progress, kind != both_empty);
    if (kind == both_empty) continue;
    EXPECT_TRUE(nir_cf_list_is_empty_block(branch->else_list)) << nir_shader_to_string(b.shader);
    EXPECT_FALSE(nir_cf_list_is_empty_block(branch->then_list));
    EXPECT_TRUE(branch->condition.ssa->as(nir_op_inot));
  }
}

// Asked for, a one-bit phi of true and false after an if is its condition, or the inverse.
TEST(nir_opt_if, boolean_phis_fold_into_the_condition) {
  enum source { yes, no, computed };
  const struct {
    source then_value, else_value;
    bool folding;
    nir_op expected;  // what the output reads; mov for the phi left alone
  } cases[] = {
      {yes, no, true, nir_op_ilt},       {no, yes, true, nir_op_inot}, {yes, yes, true, nir_op_mov},
      {yes, computed, true, nir_op_mov}, {yes, no, false, nir_op_mov},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.int_input(), *y = t.int_input();
    auto value = [&](source s) { return s == computed ? b.ieq(x, b.imm_int(1)) : b.imm_bool(s == yes); };
    nir_def* phi = b.if_else(b.ilt(x, y), [&] { return value(c.then_value); }, [&] { return value(c.else_value); });
    t.output(b.b2i32(phi));

    ASSERT_TRUE(nir_pass_keeps_results(b.shader, c.folding ? run_if_pass_folding_phis : run_if_pass));
    const nir_def* read = nullptr;
    for (const nir_alu_instr& alu : b.impl->each<nir_alu_instr>())
      if (alu.op == nir_op_b2i32) read = alu.src[0].ssa;
    ASSERT_TRUE(read);
    EXPECT_TRUE(c.expected == nir_op_mov ? read == phi : read->as(c.expected) != nullptr)
        << nir_shader_to_string(b.shader);
  }
}

// loop { first = phi(false, true); s = first ? a : b }  makes s one phi of b's first value and a's later ones.
TEST(nir_opt_if, a_selection_by_first_iteration_becomes_a_phi) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.int_input(), *y = t.int_input(), *n = t.int_input();
  nir_def *no = b.imm_bool(false), *yes = b.imm_bool(true), *zero = b.imm_int(0);
  nir_phi_instr *later = nullptr, *a = nullptr, *bb = nullptr, *i = nullptr;
  nir_def *a_next = nullptr, *b_next = nullptr, *next = nullptr;
  b.loop([&] {
    later = t.loop_phi(1);
    a = t.loop_phi();
    bb = t.loop_phi();
    i = t.loop_phi();
    nir_def* chosen = b.bcsel(&later->def, &a->def, &bb->def);
    b.break_if(b.ige(&i->def, n));
    t.output(chosen);
    a_next = b.iadd(&a->def, chosen);
    b_next = b.imul(&bb->def, x);
    next = b.iadd_imm(&i->def, 1);
  });
  t.close_phi(later, no, yes);
  t.close_phi(a, x, a_next);
  t.close_phi(bb, y, b_next);
  t.close_phi(i, zero, next);

  bool progress = false;
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, run_if_pass, &progress));
  EXPECT_TRUE(progress);
  EXPECT_EQ(t.count(nir_op_bcsel), 0u) << nir_shader_to_string(b.shader);
}

// loop { first = phi(true, false); if (first) A else B; C }  runs A once before the loop, which then holds C and B;
// a jump in A keeps the loop as it is.
TEST(nir_opt_if, an_if_on_the_first_iteration_is_peeled) {
  for (const bool first_side_jumps : {false, true}) {
    SCOPED_TRACE(first_side_jumps);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.int_input(), *n = t.int_input();
    nir_def *no = b.imm_bool(false), *yes = b.imm_bool(true), *zero = b.imm_int(0);
    nir_phi_instr *first = nullptr, *i = nullptr, *sum = nullptr;
    nir_def *next = nullptr, *carried = nullptr;
    nir_loop* loop = b.loop([&] {
      first = t.loop_phi(1);
      i = t.loop_phi();
      sum = t.loop_phi();
      carried = b.if_else(
          &first->def,
          [&] {
            if (first_side_jumps) b.break_if(b.ieq(x, b.imm_int(1)));
            return b.iadd_imm(&sum->def, 3);
          },
          [&] {
            b.break_if(b.ige(&i->def, n));
            return b.imul(&sum->def, &sum->def);
          });
      next = b.iadd_imm(&i->def, 1);
      t.output(carried);
    });
    t.close_phi(first, yes, no);
    t.close_phi(i, zero, next);
    t.close_phi(sum, x, carried);
    t.output(&sum->def);  // a header value read after the loop

    bool progress = false;
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, run_if_pass, &progress));
    EXPECT_EQ(progress, !first_side_jumps);
    unsigned ifs_on_phis = 0;
    for (const nir_cf_node* node : nir_cf_list_nested_ifs_and_loops(loop->body))
      if (const auto* inner = node->as<nir_if>()) ifs_on_phis += inner->condition.ssa->as<nir_phi_instr>() != nullptr;
    EXPECT_EQ(ifs_on_phis, first_side_jumps ? 1u : 0u) << nir_shader_to_string(b.shader);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(t.count(nir_intrinsic_load_reg) + t.count(nir_intrinsic_store_reg), 0u) << "back in SSA form";
  }
}

}  // namespace
}  // namespace brelind
