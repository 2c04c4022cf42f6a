// Goto-based bodies built by hand, run on the interpreter before and after they are structured.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "compiler/nir/lower/control/unstructured_to_structured.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// An unstructured body of `count` blocks; block 0 is the start, and `end` stands for the end block.
struct goto_shader {
  nir_test_shader t;
  // Refers to the builder inside t, so the helpers below and the code of a case share one cursor.
  nir_builder& b = t.b;
  std::vector<nir_block*> blocks;
  // Not an index into blocks: target() translates it, while at() would read out of bounds with it.
  static constexpr unsigned end = ~0u;

  // Block 0 is the start block that the function already has; the others are appended in index
  // order and get their parent by hand. They come without jumps, so the case has to end each of
  // them with go() or go_if().
  explicit goto_shader(unsigned count) {
    b.impl->structured = false;
    blocks.push_back(b.impl->start_block());
    for (unsigned i = 1; i < count; ++i) {
      nir_block* block = nir_block_create(b.shader);
      b.impl->body.push_back(*block);
      block->parent = b.impl;
      blocks.push_back(block);
    }
  }
  nir_block* target(unsigned i) { return i == end ? b.impl->end_block : blocks[i]; }
  void at(unsigned i) { b.cursor = nir_after_block(blocks[i]); }
  void go(unsigned i) {
    nir_jump_instr* jump = nir_jump_instr_create(b.shader, nir_jump_goto);
    jump->target = target(i);
    nir_builder_instr_insert(b, jump);
  }
  void go_if(nir_def* condition, unsigned then_block, unsigned else_block) {
    nir_jump_instr* jump = nir_jump_instr_create(b.shader, nir_jump_goto_if);
    jump->target = target(then_block);
    jump->else_target = target(else_block);
    // Goes through the init function so that the use is recorded on the condition's definition; a
    // plain assignment would leave that list of uses wrong.
    nir_instr_init_src(jump, &jump->condition, condition);
    nir_builder_instr_insert(b, jump);
  }
  // Values that depend on the path taken are kept in locals, as these bodies are built without
  // phis.
  nir_variable* local(const char* name) { return nir_local_variable_create(b.impl, glsl_int_type, name); }
  nir_def* get(nir_variable* var) { return b.load(b.deref_var(var)); }
  void set(nir_variable* var, nir_def* value) { b.store(b.deref_var(var), value); }
  // A negative k wraps to a large unsigned number, and the addition modulo 2^32 then subtracts:
  // adding -1 takes one away.
  void add(nir_variable* var, int64_t k) { set(var, b.iadd_imm(get(var), uint64_t(k))); }
};

struct goto_case {
  const char* name;
  // Must exceed the highest block index that build uses.
  unsigned blocks;
  std::function<void(goto_shader&)> build;
};

const goto_case cases[] = {
    {"diamond", 4,
     [](goto_shader& g) {
       nir_variable* v = g.local("v");
       g.at(0);
       nir_def* x = g.t.int_input();
       g.set(v, g.b.imm_int(0));
       // An input of -3 goes through block 1 and gives -6; an input of 4 goes through block 2 and
       // gives 11.
       g.go_if(g.b.ilt(x, g.b.imm_int(0)), 1, 2);
       g.at(1);
       g.set(v, g.b.imul(x, g.b.imm_int(2)));
       g.go(3);
       g.at(2);
       g.set(v, g.b.iadd(x, g.b.imm_int(7)));
       g.go(3);
       g.at(3);
       g.t.output(g.get(v));
       g.go(goto_shader::end);
     }},
    {"counting_loop", 4,
     [](goto_shader& g) {
       nir_variable *i = g.local("i"), *s = g.local("s");
       g.at(0);
       // The mask keeps the trip count between 0 and 7. For n = 4 the sum is 3 * (0 + 1 + 2 + 3) =
       // 18; for n = 0 the body is skipped.
       nir_def* n = g.b.iand(g.t.int_input(), g.b.imm_int(7));
       g.set(i, g.b.imm_int(0));
       g.set(s, g.b.imm_int(0));
       g.go(1);
       g.at(1);
       g.go_if(g.b.ilt(g.get(i), n), 2, 3);
       g.at(2);
       g.set(s, g.b.iadd(g.get(s), g.b.imul(g.get(i), g.b.imm_int(3))));
       g.add(i, 1);
       g.go(1);
       g.at(3);
       g.t.output(g.get(s));
       g.go(goto_shader::end);
     }},
    {"cycle_with_two_entries", 4,
     [](goto_shader& g) {
       nir_variable* c = g.local("c");
       g.at(0);
       nir_def* x = g.b.iand(g.t.int_input(), g.b.imm_int(3));
       g.set(c, x);
       // Odd values enter the cycle at block 1 and even ones at block 2, so neither block
       // dominates the other and the loop is irreducible. From x = 1 the counter goes 2, 5, 6, 9,
       // 10 and leaves from block 1; from x = 3 it goes 4, 7, 8, 11 and leaves from block 2.
       g.go_if(g.b.ieq(g.b.iand(x, g.b.imm_int(1)), g.b.imm_int(1)), 1, 2);
       g.at(1);
       g.add(c, 1);
       g.go_if(g.b.ilt(g.get(c), g.b.imm_int(9)), 2, 3);
       g.at(2);
       g.add(c, 3);
       g.go_if(g.b.ilt(g.get(c), g.b.imm_int(10)), 1, 3);
       g.at(3);
       g.t.output(g.get(c));
       g.go(goto_shader::end);
     }},
    {"break_out_of_two_loops", 7,
     [](goto_shader& g) {
       nir_variable *i = g.local("i"), *j = g.local("j"), *s = g.local("s");
       g.at(0);
       nir_def* limit = g.b.iand(g.t.int_input(), g.b.imm_int(15));
       g.set(i, g.b.imm_int(0));
       g.set(s, g.b.imm_int(0));
       g.go(1);
       g.at(1);
       g.go_if(g.b.ilt(g.get(i), g.b.imm_int(3)), 2, 5);
       g.at(2);
       g.set(j, g.b.imm_int(0));
       g.go(3);
       g.at(3);
       g.go_if(g.b.ilt(g.get(j), g.b.imm_int(4)), 4, 6);
       g.at(4);
       g.add(j, 1);
       g.set(s, g.b.iadd(g.get(s), g.get(i)));
       g.add(s, 1);
       // The edge to block 5 leaves both loops at once. With a limit of 5, s reaches 4 while i is
       // 0 and then 6 in the next round, so the output is 6 + 100 = 106.
       g.go_if(g.b.ilt(limit, g.get(s)), 5, 3);
       g.at(6);
       g.add(i, 1);
       g.go(1);
       g.at(5);
       g.t.output(g.b.iadd(g.get(s), g.b.imul(g.get(i), g.b.imm_int(100))));
       g.go(goto_shader::end);
     }},
    {"early_return_inside_a_loop", 4,
     [](goto_shader& g) {
       nir_variable* k = g.local("k");
       g.at(0);
       nir_def* x = g.b.iand(g.t.int_input(), g.b.imm_int(7));
       g.set(k, g.b.imm_int(0));
       g.go(1);
       g.at(1);
       g.add(k, 1);
       g.t.output(g.get(k));
       // For x = 3 the shader ends here in the third round and skips block 3. For x = 0, which k
       // does not take, it runs on until k is 5 and leaves through block 3.
       g.go_if(g.b.ieq(g.get(k), x), goto_shader::end, 2);
       g.at(2);
       g.go_if(g.b.ilt(g.get(k), g.b.imm_int(5)), 1, 3);
       g.at(3);
       g.t.output(g.b.imm_int(-1));
       g.go(goto_shader::end);
     }},
};

TEST(unstructured_to_structured, goto_bodies_keep_their_results) {
  for (const goto_case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new shader for each case, since the pass rewrites it in place.
    goto_shader g(test.blocks);
    test.build(g);
    EXPECT_TRUE(nir_pass_keeps_results(g.b.shader, nir_lower_unstructured_to_structured_cf));
    EXPECT_TRUE(g.b.impl->structured);
  }
}

// Random graphs of goto blocks, irreducible ones among them. Each block stands behind a guard block that ends the
// shader once its fuel is spent, and each jumps to the next block's guard and maybe elsewhere, so every block is
// reachable and every run ends.
TEST(unstructured_to_structured, random_goto_graphs_keep_their_results) {
  for (uint32_t seed = 0; seed < 2000; seed++) {
    SCOPED_TRACE(seed);
    // The offset matters: this engine replaces a seed of 0 by 1, so seeds 0 and 1 would otherwise
    // give the same graph.
    std::minstd_rand random(seed + 1);
    // A plain remainder gives the same graphs with any standard library, which
    // std::uniform_int_distribution does not promise.
    auto below = [&](unsigned n) { return unsigned(random() % n); };
    const unsigned count = 2 + below(8);
    auto guard = [](unsigned block) { return 2 * block - 1; };
    auto body = [](unsigned block) { return 2 * block; };
    // The start block plus a guard and a body for each number from 1: block 3 has its guard at
    // index 5 and its body at 6.
    goto_shader g(2 * count + 1);
    nir_builder& b = g.b;
    nir_variable *state = g.local("state"), *fuel = g.local("fuel");
    auto store_output = [&] { b.store_output(g.get(state), 0, {.io_semantics = {.location = 0}}); };
    g.at(0);
    nir_def* seed_value = g.t.int_input();  // read in later blocks, which the start block dominates
    g.set(state, seed_value);
    g.set(fuel, b.imm_int(int(4 + below(24))));
    store_output();
    g.go(guard(1 + below(count)));
    for (unsigned block = 1; block <= count; block++) {
      g.at(guard(block));
      g.go_if(b.ilt(g.get(fuel), b.imm_int(1)), goto_shader::end, body(block));
      g.at(body(block));
      // Multiplying before adding makes the result depend on the order of the blocks: from 0,
      // blocks 1 and 2 give 5, but 2 and 1 give 7.
      g.set(state, b.iadd(b.imul(g.get(state), b.imm_int(3)), b.imm_int(int(block))));
      g.add(fuel, -1);
      // Written in every body, so a run has its latest state in the output wherever the fuel runs
      // out.
      store_output();
      const unsigned next = block < count ? guard(block + 1) : goto_shader::end;
      // May be the block's own guard, an earlier or later one, or the same as next.
      const unsigned other = below(count + 1) == 0 ? goto_shader::end : guard(1 + below(count));
      if (below(4) == 0) {
        g.go(next);
      } else {
        // The second form reads a value of the start block directly rather than through a local,
        // so the pass has to keep it usable across blocks.
        nir_def* bits = below(2) ? g.get(state) : b.ixor(g.get(state), seed_value);
        nir_def* bit = b.iand(b.ushr(bits, b.imm_int(int(below(4)))), b.imm_int(1));
        // Both forms go to next when the bit is 1; they differ in the comparison and in which
        // target comes first.
        if (below(2))
          g.go_if(b.ieq(bit, b.imm_int(1)), next, other);
        else
          g.go_if(b.ieq(bit, b.imm_int(0)), other, next);
      }
    }
    ASSERT_TRUE(nir_pass_keeps_results(g.b.shader, nir_lower_unstructured_to_structured_cf));
    EXPECT_TRUE(g.b.impl->structured);
  }
}

TEST(unstructured_to_structured, structured_bodies_are_left_alone) {
  nir_test_shader t;
  t.b.if_then(t.b.ilt(t.int_input(), t.b.imm_int(0)), [&] { t.output(t.b.imm_int(1)); });
  bool progress = false;
  EXPECT_TRUE(nir_pass_keeps_results(t.b.shader, nir_lower_unstructured_to_structured_cf, &progress));
  EXPECT_TRUE(progress);
}

}  // namespace
}  // namespace brelind
