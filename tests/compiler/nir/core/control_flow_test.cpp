/*
 * Tests build small shaders through the fixture's builder `b`, edit, copy or analyse them, and
 * compare the outcome with something simpler: an empty list of validation errors, a plain vector,
 * a fixed-point solver or a search over paths. The random tests use fixed seeds, so a failure
 * repeats with the same round, step or seed. Analyses read block indices and other metadata, so
 * those tests finish changing the control flow before they require the metadata, and require it
 * before they query. Builder state runs through a whole test: its cursor decides where the next
 * instruction or branch lands.
 */
#include <random>
#include <set>
#include "shader_fixture.h"

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/liveness.h"
#include "compiler/nir/core/phi_builder.h"
#include "compiler/nir/core/xfb_description.h"
#include "support/nir/random_shader.h"

namespace brelind {
namespace {

using nir_control_flow = shader_fixture;

// Values stay within their block, so any stretch can go anywhere that its jumps allow.
void build_random_code(nir_builder& b, std::mt19937& random, unsigned depth) {
  for (unsigned n = 1 + random() % 3; n > 0; n--) {
    auto nested = [&] { build_random_code(b, random, depth - 1); };
    // Depth 0 yields nothing but a barrier, which ends the recursion and keeps the unsigned `depth
    // - 1` from wrapping.
    switch (depth ? random() % 3 : 0) {
      case 0: b.barrier(); break;
      case 1: b.if_else(b.undef(1, 1), nested, nested); break;
      default:
        b.loop([&] {
          nested();
          // The jump sits in an if at the end of the loop just built, so it targets a loop inside
          // the same stretch. That is what lets the stretch move without its jumps losing their
          // loop.
          b.if_then(b.undef(1, 1), [&] { b.jump(random() % 2 ? nir_jump_break : nir_jump_continue); });
        });
    }
  }
}

// Each round builds code at a random place, cuts it out, then copies, moves or deletes it, and
// validates the shader. Odd rounds keep a copy and delete the original, multiples of 8 keep the
// original at a new place, and the rest keep nothing: of 200 rounds, 100 copy, 25 move and 75
// leave no new code.
TEST_F(nir_control_flow, random_surgery_keeps_the_shader_valid) {
  std::mt19937 random(1);
  // The start block is no candidate for `random_place`, so this empty if supplies the first ones.
  // Without it the list would be empty in round 0 and the modulo would divide by zero.
  b.if_then(condition(), [] {});
  auto random_place = [&] {
    std::vector<nir_cursor> places;
    for (nir_block& block : b.impl->blocks()) {
      // A block that ends in a jump is passed over, because nothing may follow the jump in its
      // block.
      if (block.jump() || &block == b.impl->start_block()) continue;
      places.insert(places.end(), {nir_before_block(&block), nir_after_block(&block)});
      for (nir_instr& instr : block.instrs)
        places.insert(places.end(), {nir_before_instr(&instr), nir_after_instr(&instr)});
    }
    return places[random() % places.size()];
  };

  for (unsigned round = 0; round < 200; round++) {
    b.cursor = random_place();
    // The nop anchors the start of the stretch. Building splits blocks and moves the cursor, but
    // the instruction stays first, so the range from it to the cursor is exactly this round's
    // code.
    nir_instr* first = b.nop();
    build_random_code(b, random, 2);
    nir_cf_list stretch, copy;
    nir_cf_list_extract(&stretch, nir_before_instr(first), b.cursor, b.impl);
    if (round % 2) {
      // The place is chosen before the copy is made because the clone needs the parent node it
      // will live under. The stretch is already cut out, so the place cannot lie inside it.
      const nir_cursor place = random_place();
      nir_cf_list_clone(&copy, &stretch, place.current_block()->parent, *b.impl);
      nir_cf_list_reinsert(&copy, place, b.impl);
    }
    if (round % 8)
      nir_cf_list_delete(&stretch);
    else
      nir_cf_list_reinsert(&stretch, random_place(), b.impl);
    ASSERT_EQ(nir_validation_errors(b.shader), "") << "round " << round;
  }
}

// A set keeps the order of insertion as it grows past a linear search and shrinks back, whatever is removed; checked
// against a plain list at every step.
TEST_F(nir_control_flow, block_sets_keep_insertion_order_at_any_size) {
  std::vector<nir_block*> blocks;
  for (int i = 0; i < 200; i++) blocks.push_back(nir_block_create(b.shader));
  std::mt19937 random(7);
  nir_block_set set;
  std::vector<nir_block*> expected;
  for (int step = 0; step < 5000; step++) {
    // The first 2500 steps draw from all 200 blocks, later ones from the first 24, which makes
    // repeated adds and removals of absent blocks frequent.
    nir_block* block = blocks[random() % (step < 2500 ? blocks.size() : 24)];
    // Steps 0 to 699 of each thousand add about two times in three, and steps 700 to 999 just
    // remove, so the set swells and shrinks in turn.
    const bool adding = random() % 3 != 0 && step % 1000 < 700;
    if (adding) {
      set.add(block);
      // Adding a block that is already present must leave it at its old position, so the list
      // appends it only when it is new.
      if (std::ranges::find(expected, block) == expected.end()) expected.push_back(block);
    } else {
      set.remove(block);
      std::erase(expected, block);
    }
    ASSERT_EQ(std::vector<nir_block*>(set.begin(), set.end()), expected) << "step " << step;
    ASSERT_EQ(set.size(), expected.size());
    // Membership is checked for the block just touched and for one that cycles through all 200, so
    // absent blocks are asked about too.
    for (nir_block* other : {block, blocks[step % blocks.size()]})
      ASSERT_EQ(set.contains(other), std::ranges::find(expected, other) != expected.end());
    // 97 shares no factor with 1000, so the copies are taken at shifting points of the growing and
    // shrinking phases.
    if (step % 97 == 0) {
      const nir_block_set copy = set;
      ASSERT_EQ(std::vector<nir_block*>(copy.begin(), copy.end()), expected);
      ASSERT_EQ(copy.contains(block), set.contains(block));
    }
  }
}

// Follows one phi after an if while its predecessors change: a jump takes an edge away, removing
// the jump brings it back, and removing the whole if leaves the phi's reader without a value.
TEST_F(nir_control_flow, jumps_and_deletion_keep_phis_in_step) {
  nir_def* merged = b.if_else(condition(), [&] { return input(); }, [&] { return input(); });
  nir_intrinsic_instr* store = output(merged);
  nir_if* branch = &merged->block()->prev()->to<nir_if>();
  // A reference, not a copy, so the later checks see the phi's sources as the edits leave them.
  const auto& sources = merged->as<nir_phi_instr>()->srcs;

  b.cursor = nir_after_cf_list(branch->then_list);
  // The return sends the then-branch to the function's end. The block after the if loses that
  // predecessor, and the phi goes from two sources to one.
  nir_jump_instr* jump = b.jump(nir_jump_return);
  EXPECT_EQ(sources.size(), 1u);
  nir_instr_remove(jump);
  // Once the jump is gone the edge returns, but the value it used to carry is not remembered, so
  // the new source is an undef.
  EXPECT_TRUE(sources.last()->src.ssa->is_undef());

  nir_cf_node_remove(branch, b.impl);
  EXPECT_TRUE(store->src[0].ssa->is_undef());
  // With the if gone, the blocks before and after it are joined into one.
  EXPECT_TRUE(b.impl->body.is_singular());
}

// A stretch moved into another function ends its halts at that function's end, while its returns still leave the
// function that it came from; nothing else it holds changes its edges.
TEST_F(nir_control_flow, a_list_moved_to_another_function_relinks_its_halts_only) {
  nir_if* halting = b.if_then(condition(), [&] { b.jump(nir_jump_halt); });
  nir_if* returning = b.if_then(condition(), [&] { b.jump(nir_jump_return); });
  nir_cf_list list;
  nir_cf_list_extract(&list, nir_before_cf_node(halting), nir_after_cf_node(returning), b.impl);

  nir_function_impl* other = nir_function_impl_create(nir_function_create(b.shader, "other"));
  nir_cf_list_reinsert(&list, nir_after_impl(other), other);
  nir_block* halt = halting->last_then_block();
  nir_block* ret = returning->last_then_block();
  // Edges alone are checked while the list lies in `other`: its ifs still read conditions defined
  // in the first function, so the shader as a whole is not valid here.
  EXPECT_EQ(halt->successors[0], other->end_block);
  EXPECT_TRUE(other->end_block->predecessors.contains(halt));
  EXPECT_FALSE(b.impl->end_block->predecessors.contains(halt));
  EXPECT_EQ(ret->successors[0], b.impl->end_block);
  // The edge from the first if to the block between the two ifs lies wholly inside the list and
  // must survive the move.
  EXPECT_EQ(halting->last_else_block()->successors[0], &returning->prev()->to<nir_block>());

  // Back where its conditions and returns belong.
  nir_cf_list_extract_all(&list, other->body, other);
  nir_cf_list_reinsert(&list, nir_after_impl(b.impl), b.impl);
  EXPECT_EQ(halt->successors[0], b.impl->end_block);
}

// The check of a caller's function tells another function's node from its own near the top, and takes one deeper
// than it looks on trust.
TEST_F(nir_control_flow, a_node_is_checked_against_the_function_named_for_it) {
  nir_function_impl* other = nir_function_impl_create(nir_function_create(b.shader, "other"));
  nir_block* shallow = nir_first_block(b.impl->body);
  EXPECT_TRUE(nir_cf_node_may_lie_in(shallow, b.impl));
  EXPECT_FALSE(nir_cf_node_may_lie_in(shallow, other));
  EXPECT_FALSE(nir_cf_node_may_lie_in(shallow, nullptr));
  // A hundred nested ifs put the innermost block deeper than the check looks.
  for (unsigned level = 0; level < 100; ++level) nir_push_if(b, condition());
  nir_block* deep = b.cursor.current_block();
  EXPECT_TRUE(nir_cf_node_may_lie_in(deep, b.impl));
  // The full walk up the parents has no such limit and still finds the function.
  EXPECT_EQ(nir_cf_node_get_function_impl(deep), b.impl);
  for (unsigned level = 0; level < 100; ++level) nir_pop_if(b);
}

// So does the check of the loop that a caller names for a break or continue: the innermost around the node, through
// ifs, and none outside every loop. A break given its loop goes where that loop ends.
TEST_F(nir_control_flow, a_node_is_checked_against_the_loop_named_for_it) {
  nir_block* outside = nir_first_block(b.impl->body);
  nir_loop* outer = nir_push_loop(b);
  nir_block* in_outer = b.cursor.current_block();
  nir_push_if(b, condition());
  nir_loop* inner = nir_push_loop(b);
  nir_push_if(b, condition());
  nir_block* in_inner = b.cursor.current_block();
  // A null loop is right only for the block outside. A block in the inner loop is refused for the
  // outer one, although that encloses it, because the innermost loop is the one that counts.
  const struct {
    nir_block* block;
    nir_loop* loop;
    bool answer;
  } cases[] = {
      {outside, nullptr, true},   {outside, outer, false}, {in_outer, outer, true},  {in_outer, inner, false},
      {in_outer, nullptr, false}, {in_inner, inner, true}, {in_inner, outer, false}, {in_inner, nullptr, false},
  };
  for (const auto& test : cases)
    EXPECT_EQ(nir_cf_node_may_lie_in_loop(test.block, test.loop), test.answer)
        << (test.block == outside    ? "outside"
            : test.block == in_outer ? "in the outer loop"
                                     : "in the inner loop");

  const nir_jump_instr* leaving = b.jump(nir_jump_break, inner);
  EXPECT_EQ(leaving->block->successors[0], inner->block_after());
  nir_pop_if(b);
  b.jump(nir_jump_continue, inner);
  nir_pop_loop(b, inner);
  nir_pop_if(b);
  // The hundred ifs hide `outer` beyond the check's reach. The right loop must still be accepted,
  // and the break built from there must still go to the block after it.
  for (unsigned level = 0; level < 100; ++level) nir_push_if(b, condition());
  nir_block* deep = b.cursor.current_block();
  EXPECT_TRUE(nir_cf_node_may_lie_in_loop(deep, outer));
  EXPECT_EQ(b.jump(nir_jump_break, outer)->block->successors[0], outer->block_after());
  for (unsigned level = 0; level < 100; ++level) nir_pop_if(b);
  nir_pop_loop(b, outer);
  // Validation waits until every pushed if and loop has been popped.
  EXPECT_EQ(nir_validation_errors(b.shader), "");
}

// The loop of a jump in place is read from where it goes: for a break and a continue, in a loop with and without a
// continue construct, directly in the body and through ifs, and from an inner loop that lies in an outer one's body.
TEST_F(nir_control_flow, a_jump_names_the_loop_it_leaves) {
  nir_loop* outer = nir_push_loop(b);
  nir_loop* inner = nir_push_loop(b);
  // This gives `inner` a continue construct while `outer` stays without one, so the two loops
  // cover both ways a continue can be wired.
  nir_push_continue(b, inner);
  std::vector<std::pair<const nir_jump_instr*, nir_loop*>> jumps;
  for (nir_loop* loop : {outer, inner}) {
    for (nir_jump_type type : {nir_jump_break, nir_jump_continue}) {
      for (unsigned depth : {1u, 40u}) {
        // The cursor returns to the end of the loop's body each time. The earlier jumps are in
        // then-branches, so the body itself is still open for more code.
        b.cursor = nir_after_cf_list(loop->body);
        for (unsigned level = 0; level < depth; ++level) nir_push_if(b, condition());
        jumps.emplace_back(b.jump(type, loop), loop);
      }
    }
    // The direct jump comes last because it ends the body. With two loops, two types and two
    // depths, it brings the total to 8 + 2 = 10 jumps.
    b.cursor = nir_after_cf_list(loop->body);
    jumps.emplace_back(b.jump(loop == inner ? nir_jump_break : nir_jump_continue, loop), loop);
  }
  // The loops are read after all the building, so that blocks split or relinked by later jumps are
  // covered too.
  for (const auto& [jump, loop] : jumps)
    EXPECT_EQ(nir_jump_loop(*jump), loop) << (jump->type == nir_jump_break ? "break" : "continue") << " from the "
                                          << (loop == outer ? "outer" : "inner") << " loop";
  EXPECT_EQ(nir_validation_errors(b.shader), "");
}

TEST_F(nir_control_flow, clone_matches_and_outlives_its_original) {
  nir_variable* target = nir_variable_create(b.shader, nir_var_shader_temp, glsl_int_type, "target");
  nir_variable* pointer = nir_local_variable_create(b.impl, glsl_uint_type, "pointer");
  // A local that points at a shader-level variable makes the clone translate a reference from one
  // list of variables into another.
  pointer->pointer_initializer = target;
  b.store(target, &counting_loop(input())->def);
  nir_push_loop(b);
  b.break_if(condition());
  nir_push_continue(b);
  output(b.load(pointer));
  nir_pop_loop(b);

  // The comparison is by text, which includes the value numbers, so the defs are numbered in order
  // before the original is printed.
  nir_impl_index_ssa_defs(b.impl);
  const std::string text = nir_shader_to_string(b.shader);
  // The clone is made before `reset` releases the shader held until then. From here on `b` refers
  // to the old shader, so the checks go through `shader` and the saved text.
  shader.reset(nir_shader_clone(nullptr, b.shader));
  EXPECT_EQ(nir_shader_to_string(shader.get()), text);
  // The initializer must name the clone's own variable, not the one that went with the original.
  EXPECT_EQ(nir_entrypoint_impl(shader.get())->locals.first()->pointer_initializer, shader->variables.first());
}

// A whole copy lists the functions in their order, each with a body of its own, and owns its constant data and its
// transform-feedback description; a copy of one instruction reads what the original reads and lies in no block.
TEST_F(nir_control_flow, copies_own_what_they_hold) {
  nir_function_impl_create(nir_function_create(b.shader, "helper"));
  const std::array constants = {std::byte{1}, std::byte{2}, std::byte{3}};
  b.shader->constant_data = tree_copy_array(b.shader, std::span(constants));
  b.shader->xfb_info = tree_new<nir_xfb_description>(b.shader);
  b.shader->xfb_info->buffers_written = 1;
  b.shader->xfb_info->outputs.push_back({.offset = 8, .location = VARYING_SLOT_VAR0});
  b.shader->num_uniforms = 5;
  nir_alu_instr& sum = b.iadd(input(), input())->parent_instr->to<nir_alu_instr>();
  output(&sum.def);

  const tree_ptr<nir_shader> copy(nir_shader_clone(nullptr, b.shader));
  std::vector<std::string> names;
  for (const nir_function& function : copy->functions) {
    names.emplace_back(function.name);
    ASSERT_TRUE(function.impl);
    EXPECT_EQ(function.impl->function, &function);
    for (const nir_function& original : b.shader->functions) EXPECT_NE(function.impl, original.impl);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"main", "helper"}));
  EXPECT_EQ(copy->num_uniforms, 5u);
  ASSERT_EQ(copy->constant_data.size(), constants.size());
  // Writing to the copy and reading the original shows that the two have separate storage; byte 2
  // shows that the rest was copied as it was.
  copy->constant_data[0] = std::byte{9};
  EXPECT_EQ(b.shader->constant_data[0], std::byte{1});
  EXPECT_EQ(copy->constant_data[2], std::byte{3});
  ASSERT_TRUE(copy->xfb_info);
  EXPECT_NE(copy->xfb_info, b.shader->xfb_info);
  ASSERT_EQ(copy->xfb_info->outputs.size(), 1u);
  EXPECT_EQ(copy->xfb_info->outputs[0].offset, 8);
  EXPECT_EQ(copy->xfb_info->buffers_written, 1);
  EXPECT_EQ(nir_validation_errors(copy.get()), "");

  const nir_alu_instr& alone = nir_instr_clone(b.shader, &sum)->to<nir_alu_instr>();
  EXPECT_EQ(alone.block, nullptr);
  EXPECT_EQ(alone.def.index, NIR_NO_INDEX);
  for (unsigned i = 0; i < 2; i++) EXPECT_EQ(alone.src[i].ssa, sum.src[i].ssa);
}

// A body copied alone keeps naming the shader's variables but owns copies of its locals; a stretch copied alone
// keeps reading the values defined before it.
TEST_F(nir_control_flow, partial_clones_name_what_lies_outside_them) {
  nir_variable* global = nir_variable_create(b.shader, nir_var_shader_temp, glsl_int_type, "global");
  nir_variable* local = nir_local_variable_create(b.impl, glsl_int_type, "local");
  nir_def* outside = input();
  b.store(local, b.load(global));
  nir_if* branch = b.if_then(condition(), [&] { b.store(global, b.iadd(b.load(local), b.f2i32(outside))); });

  // Each variable is accessed twice: `global` is loaded before the if and stored in it, and
  // `local` the other way round. The copy should therefore hold two derefs of each, those of
  // `local` now naming the new local.
  const nir_function_impl* body = nir_function_impl_clone(b.shader, b.impl);
  ASSERT_EQ(body->locals.size(), 1u);
  const nir_variable* local_copy = body->locals.first();
  EXPECT_NE(local_copy, local);
  EXPECT_STREQ(local_copy->name, "local");
  unsigned globals = 0, locals = 0;
  for (const nir_deref_instr& deref : body->each<nir_deref_instr>()) {
    globals += deref.var == global;
    locals += deref.var == local_copy;
    EXPECT_NE(deref.var, local);
  }
  EXPECT_EQ(globals, 2u);
  EXPECT_EQ(locals, 2u);

  nir_cf_list stretch, copy;
  nir_cf_list_extract_all(&stretch, branch->then_list, b.impl);
  // The clone is given the if as its parent, since the copy will go into that if's other branch.
  nir_cf_list_clone(&copy, &stretch, branch, *b.impl);
  ASSERT_TRUE(copy.list.is_singular());
  unsigned reads_outside = 0;
  for (nir_instr& instr : nir_first_block(copy.list)->instrs)
    nir_foreach_src(&instr, [&](nir_src& src) {
      reads_outside += src.ssa == outside;
      // Returning true keeps the walk going over the instruction's remaining sources.
      return true;
    });
  EXPECT_EQ(reads_outside, 1u);
  // Both lists go back under the same if, where the definition of `outside` comes before either
  // branch, so the reads in both stay valid.
  nir_cf_list_reinsert(&copy, nir_after_cf_list(branch->else_list), b.impl);
  nir_cf_list_reinsert(&stretch, nir_after_cf_list(branch->then_list), b.impl);
}

TEST_F(nir_control_flow, dominance_and_liveness_around_a_loop) {
  nir_def* limit = input();
  nir_phi_instr* counter = counting_loop(limit);
  output(&counter->def);
  nir_metadata_require(b.impl, nir_metadata_dominance | nir_metadata_live_defs | nir_metadata_instr_index);
  // The frontiers are built from the dominance information, so this call follows the metadata
  // request.
  nir_dominance_frontiers_build(b.impl);

  nir_block *header = counter->block, *exit = b.impl->last_block();
  // The phi's last source is the value that comes round the loop.
  nir_def* next = counter->srcs.last()->src.ssa;
  // The back edge makes the header a join reached from blocks it dominates, which puts it in its
  // own frontier.
  EXPECT_TRUE(header->dom_frontier.contains(header));
  EXPECT_TRUE(nir_block_dominance_test(header, exit));
  EXPECT_FALSE(nir_block_dominance_test(next->block(), exit));
  EXPECT_EQ(nir_block_common_dominator(next->block(), exit), header);
  // `limit` is read again on the next turn, so it is live where `next` is defined. The counter is
  // not, because `next` takes its place through the phi.
  EXPECT_TRUE(nir_def_interference_test(limit, next));
  EXPECT_FALSE(nir_def_interference_test(&counter->def, next));
  EXPECT_FALSE(exit->live_in.contains(limit->index));
}

// The dataflow equations solved to their fixed point over bit sets, which the liveness proper avoids: the phis of a
// block are left to its edges.
struct plain_liveness {
  // Both vectors are indexed by block index and their bits by value index, so the block indices
  // must be current when the object is built.
  std::vector<dynamic_bitset> in, out;

  explicit plain_liveness(nir_function_impl& impl) : in(impl.num_blocks), out(impl.num_blocks) {
    for (nir_block& block : impl.blocks()) in[block.index] = out[block.index] = dynamic_bitset(impl.ssa_alloc);
    auto mark = [](dynamic_bitset& live, const nir_src& src) {
      // An undef has no value to keep, so it never counts as live.
      if (!src.ssa->is_undef()) live.set(src.ssa->index);
    };
    // The `out` sets only grow, so the loop ends. The last pass changes no `out`, which means each
    // `in` was computed from final sets.
    for (bool changed = true; changed;) {
      changed = false;
      for (nir_block& block : impl.blocks_reversed()) {
        dynamic_bitset live = out[block.index];
        // The condition of an if is read after the last instruction of the block before it, so it
        // is marked before the backward walk begins.
        if (nir_if* branch = nir_block_following_if(&block)) mark(live, branch->condition);
        for (nir_instr& instr : block.instrs.reversed()) {
          // Phis stand at the top of the block, so the backward walk can stop at the first one it
          // meets. A phi's value that is read in the block therefore stays in its live-in.
          if (instr.is<nir_phi_instr>()) break;
          nir_foreach_def(&instr, [&](nir_def& def) { live.reset(def.index); });
          nir_foreach_src(&instr, [&](nir_src& src) { mark(live, src); });
        }
        in[block.index] = live;
        for (nir_block* pred : block.predecessors) {
          // Each predecessor gets its own set, because a phi reads a different source on each
          // edge.
          dynamic_bitset edge = live;
          // All the phi values are cleared before any source is marked. If `a` takes `b` and `b`
          // takes `a` round a loop, doing both in one pass would mark `b` for the first phi and
          // wipe it out at the second.
          for (nir_phi_instr& phi : block.phis()) edge.reset(phi.def.index);
          for (nir_phi_instr& phi : block.phis()) mark(edge, phi.src_from(pred)->src);
          changed |= out[pred->index].merge(edge);
        }
      }
    }
  }
};

TEST(nir_liveness, matches_the_dataflow_equations) {
  // Declared before the shaders, so the reference to the types is released after them.
  const glsl_type_cache_reference types;
  for (uint32_t seed = 0; seed < 60; seed++) {
    // Returns follow the seed modulo 3 and discards its parity, so any six seeds in a row cover
    // all four combinations.
    const tree_ptr<nir_shader> shader = nir_random_shader(
        seed, {.statements = 40, .max_depth = 4, .returns = seed % 3 == 0, .discards = seed % 2 == 1});
    nir_function_impl* impl = nir_entrypoint_impl(shader.get());
    nir_metadata_require(impl, nir_metadata_block_index | nir_metadata_live_defs);
    const plain_liveness expected(*impl);
    for (nir_block& block : impl->blocks())
      for (uint32_t value = 0; value < impl->ssa_alloc; value++) {
        ASSERT_EQ(block.live_in.contains(value), expected.in[block.index][value]) << seed << " " << block.index;
        ASSERT_EQ(block.live_out.contains(value), expected.out[block.index][value]) << seed << " " << block.index;
      }
  }
}

TEST_F(nir_control_flow, a_block_that_nothing_reaches_is_dominated_by_all_and_ignored_by_the_common_dominator) {
  nir_def* test = condition();
  nir_if* branch = nullptr;
  b.loop([&] {
    // Both branches break, so the block after the if, which holds the nop, has no way in.
    branch = nir_push_if(b, test);
    b.jump(nir_jump_break);
    nir_push_else(b, branch);
    b.jump(nir_jump_break);
    nir_pop_if(b, branch);
    b.nop();
  });
  nir_metadata_require(b.impl, nir_metadata_dominance);
  nir_dominance_frontiers_build(b.impl);

  nir_block *start = b.impl->start_block(), *unreached = branch->block_after(), *exit = b.impl->last_block();
  EXPECT_TRUE(nir_block_unreachable_test(unreached));
  EXPECT_FALSE(nir_block_unreachable_test(start));
  EXPECT_EQ(unreached->imm_dom, nullptr);
  EXPECT_EQ(unreached->dom_post_index, 0u);
  EXPECT_TRUE(unreached->dom_children.empty());
  for (nir_block& block : b.impl->blocks()) {
    // No path reaches the block, so the rule "every path passes through the dominator" holds for
    // it without exception, while it dominates nothing but itself.
    EXPECT_TRUE(nir_block_dominance_test(&block, unreached)) << block.index;
    EXPECT_EQ(nir_block_dominance_test(unreached, &block), &block == unreached) << block.index;
    EXPECT_FALSE(block.dom_frontier.contains(unreached)) << block.index;
    // An unreached block is left out of the common dominator, so the answer is the other block, or
    // null when both are the unreached one.
    nir_block* reached = &block == unreached ? nullptr : &block;
    EXPECT_EQ(nir_block_common_dominator(unreached, &block), reached) << block.index;
    EXPECT_EQ(nir_block_common_dominator(&block, unreached), reached) << block.index;
  }
  EXPECT_EQ(nir_block_common_dominator(nullptr, nullptr), nullptr);
  EXPECT_EQ(nir_block_common_dominator(unreached, nullptr), nullptr);
  // Numbering starts at 1, which leaves the 0 seen above to mark a block that the walk did not
  // visit.
  EXPECT_EQ(start->dom_pre_index, 1u);
  // Both breaks lead to the exit, so its nearest dominator is the block just before the if.
  EXPECT_EQ(exit->imm_dom, branch->block_before());
}

// Against the definition, on random shaders with nested loops, breaks, continues and returns: a block dominates
// another when every path from the start to it passes through the block. Dominance leaves out the edges back to a loop
// header, which that header dominates.
TEST(nir_dominance, matches_the_paths_that_reach_each_block) {
  const glsl_type_cache_reference types;
  for (uint32_t seed = 0; seed < 60; seed++) {
    SCOPED_TRACE(seed);
    const tree_ptr<nir_shader> shader =
        nir_random_shader(seed, {.statements = 16, .max_depth = 4, .returns = seed % 3 == 0});
    nir_function_impl* impl = nir_entrypoint_impl(shader.get());
    nir_metadata_require(impl, nir_metadata_dominance);
    std::vector<nir_block*> blocks;
    for (nir_block& block : impl->blocks()) blocks.push_back(&block);
    // Floods the graph from the start as if `avoided` were not there. Avoiding the start itself
    // reaches nothing, which agrees with the start dominating all blocks.
    auto reached_without = [&](const nir_block* avoided) {
      std::set<const nir_block*> reached;
      std::vector<nir_block*> work;
      if (blocks.front() != avoided) work.push_back(blocks.front());
      while (!work.empty()) {
        nir_block* block = work.back();
        work.pop_back();
        if (!reached.insert(block).second) continue;
        for (nir_block* next : block->successors)
          if (next && next != avoided && next != impl->end_block) work.push_back(next);
      }
      return reached;
    };
    for (const nir_block* dominator : blocks) {
      const std::set<const nir_block*> reached = reached_without(dominator);
      // A block that no path reaches is missing from each of these sets, so all blocks are
      // expected to dominate it.
      for (nir_block* block : blocks)
        EXPECT_EQ(nir_block_dominance_test(dominator, block), block == dominator || !reached.contains(block))
            << dominator->index << " over " << block->index;
    }
  }
}

TEST_F(nir_control_flow, a_single_block_is_the_whole_dominator_tree) {
  output(input());
  nir_metadata_require(b.impl, nir_metadata_dominance);
  nir_dominance_frontiers_build(b.impl);
  nir_block* start = b.impl->start_block();
  ASSERT_EQ(start, b.impl->last_block());
  EXPECT_EQ(start->imm_dom, nullptr);
  EXPECT_TRUE(start->dom_children.empty());
  EXPECT_TRUE(start->dom_frontier.empty());
  EXPECT_EQ(start->dom_pre_index, 1u);
  // One counter runs through entering and leaving the tree: the single block is entered at 1 and
  // left at 2.
  EXPECT_EQ(start->dom_post_index, 2u);
  EXPECT_EQ(nir_block_common_dominator(start, start), start);
}

TEST_F(nir_control_flow, dominance_of_a_very_long_shader_needs_no_deep_stack) {
  nir_def* test = condition();
  // Each if adds a block after it that is dominated by the block before it, so the tree is a chain
  // of some 20000 levels, which a walk by recursion would turn into as many stack frames.
  for (unsigned i = 0; i < 20000; i++) b.if_then(test, [] {});
  nir_metadata_require(b.impl, nir_metadata_dominance);
  EXPECT_TRUE(nir_block_dominance_test(b.impl->start_block(), b.impl->last_block()));
}

// Asking for the value after the loop needs a phi at the header, where the entry and the previous
// turn meet, and another after the inner if, where the assigned value meets the header's. That
// makes the two phis counted below.
TEST_F(nir_control_flow, phi_builder_merges_only_where_asked) {
  nir_def* assigned;
  nir_loop* loop = b.loop([&] {
    b.break_if(condition());
    b.if_then(condition(), [&] { assigned = input(); });
  });
  nir_metadata_require(b.impl, nir_metadata_control_flow);
  dynamic_bitset defining(b.impl->num_blocks);
  defining.set(assigned->block()->index);

  nir_phi_builder phis(b.impl);
  nir_phi_builder_value* value = phis.add_value(1, 32, defining);
  // A second value with the same defining block is never asked for, so it must add no phi.
  phis.add_value(1, 32, defining);
  value->set_block_def(assigned->block(), assigned);
  nir_def* after_loop = value->get_block_def(b.impl->last_block());
  // The sources of the phis are read only after `finish`, which completes them.
  phis.finish();

  EXPECT_EQ(count<nir_phi_instr>(), 2u);
  EXPECT_EQ(after_loop->block(), loop->header());
  // Nothing is assigned before the loop, so the entry edge brings an undef.
  EXPECT_TRUE(after_loop->as<nir_phi_instr>()->src_from(loop->block_before())->src.ssa->is_undef());
}

// A value set in both branches of an if meets in one phi after it, its sources in predecessor order; one set only
// before the if reaches the block after it as it is.
TEST_F(nir_control_flow, phi_builder_joins_branches_and_passes_dominating_values) {
  nir_def *before = input(), *in_then = nullptr, *in_else = nullptr;
  nir_if* branch = b.if_then(condition(), [&] { in_then = input(); });
  // The helper filled only the then-branch; moving the cursor puts the second definition in the
  // else-branch.
  b.cursor = nir_after_cf_list(branch->else_list);
  in_else = input();
  b.cursor = nir_after_cf_node(branch);
  nir_def* end = input();
  nir_metadata_require(b.impl, nir_metadata_control_flow);
  dynamic_bitset both(b.impl->num_blocks), first(b.impl->num_blocks);
  both.set(in_then->block()->index);
  both.set(in_else->block()->index);
  first.set(before->block()->index);

  nir_phi_builder phis(b.impl);
  nir_phi_builder_value* joined = phis.add_value(1, 32, both);
  nir_phi_builder_value* passed = phis.add_value(1, 32, first);
  joined->set_block_def(in_then->block(), in_then);
  joined->set_block_def(in_else->block(), in_else);
  passed->set_block_def(before->block(), before);
  nir_def* after = joined->get_block_def(end->block());
  // `before` is the sole definition and dominates the block, so it is returned itself and the
  // later count stays at one phi.
  EXPECT_EQ(passed->get_block_def(end->block()), before);
  phis.finish();

  ASSERT_EQ(count<nir_phi_instr>(), 1u);
  const auto* phi = after->as<nir_phi_instr>();
  ASSERT_TRUE(phi);
  EXPECT_EQ(phi->block, end->block());
  std::vector<nir_def*> sources;
  for (const nir_phi_src& source : phi->srcs) sources.push_back(source.src.ssa);
  EXPECT_EQ(sources, (std::vector<nir_def*>{in_then, in_else}));
}

TEST_F(nir_control_flow, validator_notices_broken_invariants) {
  nir_def *x = input(2), *inner;
  nir_if* branch = b.if_then(condition(), [&] { inner = input(2); });
  nir_alu_instr* sum = b.fadd(x, x)->as<nir_alu_instr>();
  // Puts a wrong value in a field, notes whether the validator complains, and restores the field,
  // so the cases do not affect one another.
  auto breaks = [&](auto& field, auto wrong) {
    const auto right = std::exchange(field, wrong);
    const bool noticed = !nir_validation_errors(b.shader).empty();
    field = right;
    return noticed;
  };
  // The source has two components, so 0 and 1 are the valid selectors and 2 is just past the end.
  EXPECT_TRUE(breaks(sum->src[0].swizzle[1], 2));
  EXPECT_TRUE(breaks(sum->def.bit_size, 16));
  // A raw write to the pointer bypasses the record of uses, unlike the rewrite further down.
  EXPECT_TRUE(breaks(sum->src[0].ssa, inner));
  EXPECT_TRUE(breaks(branch->last_then_block()->successors[0], b.impl->end_block));
  // The rewrite keeps the uses in step, so what is left to report is that `inner`, defined in the
  // then-branch, does not dominate the sum after the if.
  nir_src_rewrite(&sum->src[0], inner);
  EXPECT_NE(nir_validation_errors(b.shader).find("dominance"), std::string::npos);
  nir_src_rewrite(&sum->src[0], x);
}

}  // namespace

}  // namespace brelind
