// ALU vectorisation: which scalar instructions join into one vector instruction, and that the joined code computes
// what the scalar code did.

#include <gtest/gtest.h>

#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/opt/values/vectorize_alu.h"
#include "support/nir/pass_check.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// The component counts of the instructions of the opcode, in program order.
std::vector<unsigned> widths_of(const nir_test_shader& t, nir_op op) {
  std::vector<unsigned> widths;
  for (nir_instr& instr : t.b.impl->each())
    if (const nir_alu_instr* alu = instr.as(op)) widths.push_back(alu->def.num_components);
  return widths;
}

// One row of the table test: build fills a fresh shader, and widths lists what the instructions of
// op must look like afterwards, in program order. A join therefore shows up as fewer and wider
// entries.
struct vectorize_case {
  const char* name;
  unsigned width;  // 0: no callback
  std::function<void(nir_test_shader&)> build;
  nir_op op;
  std::vector<unsigned> widths;  // after the pass
};

TEST(vectorize_alu, joins_neighbouring_components_of_the_same_values) {
  auto output = [](nir_test_shader& t, nir_def* value) { t.output(value, nir_type_float32); };
  // Components 0 and 2 of one vector plus a shared scalar. In groups of two they fall apart (0 / 2
  // = 0, 2 / 2 = 1), while in groups of four both are in group 0, so the same shader gives {1, 1}
  // at width 2 and {2} at width 4.
  auto x_and_z = [&](nir_test_shader& t) {
    nir_def* v = t.input(4);
    nir_def* u = t.input();
    output(t, t.b.fadd(t.b.channel(v, 0), u));
    output(t, t.b.fadd(t.b.channel(v, 2), u));
  };
  const vectorize_case cases[] = {
      {"four components with one operand",
       0,
       [&](nir_test_shader& t) {
         nir_def* v = t.input(4);
         nir_def* u = t.input();
         nir_def* sum = nullptr;
         for (unsigned c = 0; c < 4; c++) {
           nir_def* part = t.b.fadd(t.b.channel(v, c), u);
           // The parts are combined with fmul so that the only fadds counted are the four parts
           // themselves.
           sum = sum ? t.b.fmul(sum, part) : part;
           if (c == 2) output(t, part);  // read by a store, through a move
         }
         output(t, sum);
       },
       nir_op_fadd,
       {4}},
      {"constants become a vector",
       0,
       [&](nir_test_shader& t) {
         nir_def* v = t.input(2);
         // The two constants are separate scalar values, so joining needs a new constant vector
         // (1, 2) as the second operand.
         output(t, t.b.fadd(t.b.channel(v, 0), t.b.imm_float(1)));
         output(t, t.b.fadd(t.b.channel(v, 1), t.b.imm_float(2)));
       },
       nir_op_fadd,
       {2}},
      {"crossed swizzles",
       0,
       [&](nir_test_shader& t) {
         nir_def* v = t.input(2);
         nir_def* w = t.input(2);
         // The component pairs are (1, 0), (0, 1) and (1, 1): each operand needs its own swizzle,
         // and a component may appear twice in it.
         output(t, t.b.fsub(t.b.channel(v, 1), t.b.channel(w, 0)));
         output(t, t.b.fsub(t.b.channel(v, 0), t.b.channel(w, 1)));
         output(t, t.b.fsub(t.b.channel(v, 1), t.b.channel(w, 1)));
       },
       nir_op_fsub,
       {3}},
      {"a vector and a scalar",
       0,
       [&](nir_test_shader& t) {
         nir_def* v = t.input(4);
         nir_def* w = t.input(4);
         // The masks pick components 0 and 1 of v and 1 and 2 of w, so a two-component product
         // joins a scalar one: 2 + 1 = 3.
         output(t, t.b.fmul(t.b.channels(v, 0b0011), t.b.channels(w, 0b0110)));
         output(t, t.b.fmul(t.b.channel(v, 3), t.b.channel(w, 0)));
       },
       nir_op_fmul,
       {3}},
      {"components of different groups at width 2", 2, x_and_z, nir_op_fadd, {1, 1}},
      {"the same components at width 4", 4, x_and_z, nir_op_fadd, {2}},
      {"no more than the width",
       2,
       [&](nir_test_shader& t) {
         nir_def* v = t.input(4);
         nir_def* u = t.input();
         // c % 2 gives 0, 1, 0, all within the first group of two, so only the width limit stops
         // the third add. Two adds join and one is left over.
         for (unsigned c = 0; c < 3; c++) output(t, t.b.fadd(t.b.channel(v, c % 2), u));
       },
       nir_op_fadd,
       {2, 1}},
      {"a width of 1 keeps everything",
       1,
       [&](nir_test_shader& t) {
         nir_def* v = t.input(2);
         // Both adds read the same vector and would qualify for joining; the callback's width of 1
         // is what keeps them scalar.
         output(t, t.b.fadd(t.b.channel(v, 0), t.b.channel(v, 1)));
         output(t, t.b.fadd(t.b.channel(v, 1), t.b.channel(v, 0)));
       },
       nir_op_fadd,
       {1, 1}},
      {"conversions of constants of two sizes",
       0,
       [&](nir_test_shader& t) {
         // The 16-bit sources 3 and 7 join although the conversion of 5, of another size, stands
         // between them. The joined instruction comes before that one, hence {2, 1} and not {1,
         // 2}.
         output(t, t.b.u2f32(t.b.imm_int(3, 16)));
         output(t, t.b.u2f32(t.b.imm_int(5)));
         output(t, t.b.u2f32(t.b.imm_int(7, 16)));
       },
       nir_op_u2f32,
       {2, 1}},
      {"vector inputs stay",
       0,
       [&](nir_test_shader& t) {
         nir_def* v = t.input(2);
         // fdot2 reads two whole components for its single result, so its sources can't be widened
         // by extending a swizzle the way per-component opcodes allow.
         output(t, t.b.fdot2(v, v));
         output(t, t.b.fdot2(v, t.b.fneg(v)));
       },
       nir_op_fdot2,
       {1, 1}},
  };
  for (const vectorize_case& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    c.build(t);
    // Channel reads are moves at first. Copy propagation folds them into the swizzles of the ALU
    // sources, so that the instructions visibly read the same vector.
    nir_opt_copy_prop(t.b.shader);
    const unsigned width = c.width;
    bool progress = false;
    EXPECT_TRUE(nir_pass_keeps_results(
        t.b.shader,
        [&](nir_shader* shader) {
          if (!width) return nir_opt_vectorize_alu(shader);
          return nir_opt_vectorize_alu(shader, [&](const nir_instr&) { return width; });
        },
        &progress));
    EXPECT_EQ(widths_of(t, c.op), c.widths);
  }
}

// Instructions join only when the first dominates the second: not across the branches of an if, but from before
// the if into each branch.
TEST(vectorize_alu, joins_only_into_dominated_blocks) {
  for (bool before : {false, true}) {
    SCOPED_TRACE(before ? "one before the if" : "one in each branch and one after");
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* v = t.input(4);
    nir_def* u = t.input();
    // Each call emits its add at the current cursor, so the place of the call decides which block
    // the add lands in.
    auto part = [&](unsigned c) { return b.fadd(b.channel(v, c), u); };
    nir_def* first = before ? part(0) : nullptr;
    nir_def* branches = b.if_else(b.flt(u, b.imm_float(0)), [&] { return part(1); }, [&] { return part(2); });
    // This runs after the if has been built, so part(3) lands in the block behind it. Neither
    // branch dominates that block, which leaves three scalar adds.
    nir_def* after = before ? b.fmul(first, branches) : b.fmul(part(3), branches);
    t.output(after, nir_type_float32);
    nir_opt_copy_prop(t.b.shader);
    EXPECT_TRUE(nir_pass_keeps_results(t.b.shader, [](nir_shader* shader) { return nir_opt_vectorize_alu(shader); }));
    // With an add before the if, components 0, 1 and 2 end up in one instruction, although only
    // one branch would have run its own add.
    EXPECT_EQ(widths_of(t, nir_op_fadd), (before ? std::vector<unsigned>{3} : std::vector<unsigned>{1, 1, 1}));
  }
}

// Two phis of a loop header: the values from before the loop are components of one vector, those from the back
// edge products; one two-component phi takes their place. From before the loop it takes the components with one
// swizzle, or the vector itself when that has just the two.
TEST(vectorize_alu, loop_phis_join_with_a_vector_from_the_back_edge) {
  for (unsigned input_width : {4u, 2u}) {
    SCOPED_TRACE(testing::Message() << input_width << "-component value before the loop");
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* v = t.input(input_width);
    nir_phi_instr *x = nullptr, *y = nullptr, *count = nullptr;
    nir_def *x0 = b.channel(v, 0), *y0 = b.channel(v, 1), *count0 = b.imm_int(0);
    // Taken before the loop moves the cursor; it later selects the phi source that enters from
    // outside the loop.
    nir_block* before_loop = b.cursor.current_block();
    b.loop([&] {
      // The phis are created without sources because their back edge values don't exist yet;
      // close_phi supplies both values once the body can compute them.
      x = t.loop_phi();
      y = t.loop_phi();
      count = t.loop_phi();
      // The body runs for counts 0, 1 and 2, so x leaves the loop as x0 * 8 and y as y0 * 27.
      b.break_if(b.uge(&count->def, b.imm_int(3)));
      t.close_phi(x, x0, b.fmul(&x->def, b.imm_float(2)));
      t.close_phi(y, y0, b.fmul(&y->def, b.imm_float(3)));
      t.close_phi(count, count0, b.iadd(&count->def, b.imm_int(1)));
    });
    // Reading both phis after the loop makes the results depend on each of them.
    t.output(b.fadd(&x->def, &y->def), nir_type_float32);
    nir_opt_copy_prop(t.b.shader);
    EXPECT_TRUE(nir_pass_keeps_results(t.b.shader, [](nir_shader* shader) { return nir_opt_vectorize_alu(shader); }));
    std::vector<unsigned> phis;
    const nir_phi_instr* joined = nullptr;
    for (nir_instr& instr : t.b.impl->each())
      if (const nir_phi_instr* phi = instr.as<nir_phi_instr>()) {
        phis.push_back(phi->def.num_components);
        if (phi->def.num_components == 2) joined = phi;
      }
    // Sorted because the order of the phis in the header is not part of what is expected.
    std::ranges::sort(phis);
    // The counter is an integer phi that nothing joins.
    EXPECT_EQ(phis, (std::vector<unsigned>{1, 2}));
    // The multiplications by 2 and by 3 become one two-component multiplication, which feeds the
    // joined phi on the back edge.
    EXPECT_EQ(widths_of(t, nir_op_fmul), std::vector<unsigned>{2});
    ASSERT_TRUE(joined);
    const nir_def* entry = joined->src_from(before_loop)->src.ssa;
    // With a two-component input the phi must take v itself, with no move in between; the wider
    // input needs a move that selects components 0 and 1.
    if (input_width == 2) {
      EXPECT_EQ(entry, v);
    } else {
      const nir_alu_instr* mov = entry->as(nir_op_mov);
      ASSERT_TRUE(mov);
      EXPECT_EQ(mov->src[0].ssa, v);
      EXPECT_EQ(mov->src[0].swizzle[0], 0u);
      EXPECT_EQ(mov->src[0].swizzle[1], 1u);
    }
  }
}

}  // namespace
}  // namespace brelind
