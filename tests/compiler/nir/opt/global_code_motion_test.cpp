// Where global code motion puts instructions: out of small loops, constants into branches, merged values above
// the branches that computed them, and what may not move where it was.

#include <gtest/gtest.h>

#include <functional>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/opt/code_motion/global_code_motion.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

bool in_loop(const nir_instr* instr, const nir_loop* loop) {
  for (const nir_cf_node* node = instr->block; node; node = node->parent)
    if (node == loop) return true;
  return false;
}

bool in_if(const nir_instr* instr) {
  for (const nir_cf_node* node = instr->block->parent; node; node = node->parent)
    if (node->kind == nir_cf_node_if) return true;
  return false;
}

// A loop around a product of values from before it and a constant, with stores that stay to give the body its size.
TEST(global_code_motion, products_leave_small_loops_only) {
  const struct {
    const char* name;
    unsigned fillers;  // stores, beside the five other instructions of the body
    bool in_branch, runs_once;
    bool product_leaves;
  } cases[] = {
      {"a body of 99 instructions", 94, false, false, true},
      {"a body of 100 instructions", 95, false, false, false},
      {"within an if of the loop", 12, true, false, false},
      {"a body that runs once", 12, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* x = t.input();
    nir_def* y = t.input();
    nir_def* stop = b.flt(t.input(), b.imm_float(0));
    nir_def* offset = b.imm_int(0);
    nir_def *product = nullptr, *constant = nullptr;
    nir_loop* loop = b.loop([&] {
      if (!c.runs_once) b.break_if(stop);
      auto body = [&] {
        constant = b.imm_float(2);
        product = b.fmul(b.fmul(x, y), constant);
        b.store_output(product, offset, {.io_semantics = {.location = 0}, .src_type = nir_type_float32});
      };
      if (c.in_branch)
        b.if_then(stop, body);
      else
        body();
      for (unsigned i = 0; i < c.fillers; i++)
        b.store_output(x, offset, {.io_semantics = {.location = 0}, .src_type = nir_type_float32});
      if (c.runs_once) b.jump(nir_jump_break);
    });

    nir_opt_global_code_motion(t.b.shader, false);
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    EXPECT_EQ(!in_loop(product->parent_instr, loop), c.product_leaves);
    // Constants leave every loop that may run more than once.
    EXPECT_EQ(!in_loop(constant->parent_instr, loop), !c.runs_once);
  }
}

// A constant follows its uses into a branch, as far as the first block of the branch.
TEST(global_code_motion, constants_move_into_the_branch_that_uses_them) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def* constant = b.imm_float(3);
  nir_def* x = t.input();
  nir_def* sum = b.fadd(x, x);
  nir_if* branch = b.if_then(b.flt(x, b.imm_float(0)), [&] {
    t.output(b.fmul(x, constant), nir_type_float32);
    t.output(sum, nir_type_float32);
  });
  EXPECT_TRUE(nir_opt_global_code_motion(t.b.shader, false));
  EXPECT_EQ(nir_validation_errors(t.b.shader), "");
  EXPECT_EQ(constant->parent_instr->block, branch->first_then_block());
  // An ordinary instruction is never sunk towards its use.
  EXPECT_FALSE(in_if(sum->parent_instr));
}

// Equal instructions of the two branches of an if become one before it, with value numbering or without; without it,
// two equal instructions of one block stay apart.
TEST(global_code_motion, equal_values_of_both_branches_merge_above_them) {
  for (bool value_number : {false, true}) {
    SCOPED_TRACE(value_number);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* x = t.input();
    nir_def* y = t.input();
    t.output(b.fsub(x, y), nir_type_float32);
    t.output(b.fsub(x, y), nir_type_float32);
    nir_def* merged =
        b.if_else(b.flt(x, b.imm_float(0)), [&] { return b.fadd(x, y); }, [&] { return b.fmul(b.fadd(x, y), y); });
    t.output(merged, nir_type_float32);
    EXPECT_TRUE(nir_opt_global_code_motion(t.b.shader, value_number));
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    EXPECT_EQ(t.count(nir_op_fadd), 1u);
    EXPECT_EQ(t.count(nir_op_fsub), value_number ? 1u : 2u);
    for (nir_alu_instr& alu : t.b.impl->each<nir_alu_instr>())
      if (alu.op == nir_op_fadd) EXPECT_FALSE(in_if(alu.def.parent_instr));
  }
}

// What nothing reads disappears, with the values that only it read.
TEST(global_code_motion, unused_values_disappear) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def* x = t.input();
  b.fmul(b.fadd(x, b.imm_float(1)), x);
  t.output(x, nir_type_float32);
  EXPECT_TRUE(nir_opt_global_code_motion(t.b.shader, false));
  EXPECT_EQ(nir_validation_errors(t.b.shader), "");
  EXPECT_EQ(t.count(nir_op_fmul) + t.count(nir_op_fadd), 0u);
  EXPECT_FALSE(nir_opt_global_code_motion(t.b.shader, false));
}

// A value that only a phi reads, over the back edge from the unreachable end of a loop, goes too; the phi reads an
// undefined value there.
TEST(global_code_motion, values_read_only_from_unreachable_blocks_disappear) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def* x = t.input();
  nir_def* start = b.fadd(x, b.imm_float(1));
  nir_def* carried = b.fmul(x, x);
  nir_phi_instr* phi = nullptr;
  nir_if* branch = nullptr;
  nir_loop* loop = b.loop([&] {
    phi = t.loop_phi();
    t.output(&phi->def, nir_type_float32);
    branch = b.if_else(
        b.flt(&phi->def, b.imm_float(0)), [&] { b.jump(nir_jump_break); }, [&] { b.jump(nir_jump_continue); });
  });
  nir_phi_instr_add_src(phi, loop->block_before(), start);
  nir_phi_instr_add_src(phi, branch->last_else_block(), start);
  nir_phi_instr_add_src(phi, loop->last_body_block(), carried);
  ASSERT_EQ(nir_validation_errors(t.b.shader), "");
  EXPECT_TRUE(nir_opt_global_code_motion(t.b.shader, false));
  EXPECT_EQ(nir_validation_errors(t.b.shader), "");
  EXPECT_EQ(t.count(nir_op_fmul), 0u);
  EXPECT_EQ(t.count(nir_op_fadd), 1u);
}

// A uniform-block read whose block may differ between invocations, a storage-buffer read and a push-constant read at
// such an index stay in the loop where they were; a uniform-block read of one block, a push-constant read at a
// constant index and a texture sample with implicit derivatives leave it.
TEST(global_code_motion, pinned_instructions_stay_in_their_loop) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def* x = t.input();
  nir_def* index = b.f2u(x, 32);
  nir_def* stop = b.flt(t.input(), b.imm_float(0));
  nir_def *buffer = nullptr, *storage = nullptr, *texel = nullptr, *uniform_read = nullptr;
  nir_def *pushed_at_index = nullptr, *pushed_at_constant = nullptr;
  nir_variable* pushed =
      nir_variable_create(b.shader, nir_var_mem_push_const, glsl_array_type_get(glsl_uint_type, 4), "pushed");
  nir_loop* loop = b.loop([&] {
    nir_phi_instr* phi = t.loop_phi();
    b.break_if(stop);
    buffer = b.load_ubo(b.iadd(index, b.imm_int(1)), b.imm_int(0), {.components = 1, .bit_size = 32});
    uniform_read = b.load_ubo(b.imm_int(1), b.imm_int(4), {.components = 1, .bit_size = 32});
    nir_def* copy = b.mov(&phi->def);
    storage = b.load_ssbo(b.imm_int(0), b.imm_int(8), {.components = 1, .bit_size = 32});
    texel = b.tex({.op = nir_texop_tex, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32},
                  {{nir_tex_src_coord, b.vec2(x, x)}});
    pushed_at_index = b.load(b.deref_array(b.deref_var(pushed), index), ACCESS_CAN_REORDER);
    pushed_at_constant = b.load(b.deref_array(b.deref_var(pushed), 2), ACCESS_CAN_REORDER);
    t.output(b.iadd(b.iadd(buffer, storage), b.iadd(uniform_read, copy)), nir_type_uint32);
    t.output(b.iadd(pushed_at_index, pushed_at_constant), nir_type_uint32);
    t.output(texel, nir_type_float32);
    t.close_phi(phi, b.imm_int(0), b.iadd(copy, b.imm_int(1)));
  });
  nir_opt_global_code_motion(t.b.shader, false);
  EXPECT_EQ(nir_validation_errors(t.b.shader), "");
  EXPECT_TRUE(in_loop(buffer->parent_instr, loop));
  EXPECT_TRUE(in_loop(storage->parent_instr, loop));
  EXPECT_FALSE(in_loop(uniform_read->parent_instr, loop));
  EXPECT_FALSE(in_loop(texel->parent_instr, loop));
  // A push constant read at an index that may differ between invocations stays too.
  EXPECT_TRUE(in_loop(pushed_at_index->parent_instr, loop));
  EXPECT_FALSE(in_loop(pushed_at_constant->parent_instr, loop));
}

// A move leaves a loop only with a value that a back end can take apart by component where it is made.
TEST(global_code_motion, moves_of_values_made_whole_stay_in_their_loop) {
  const struct {
    const char* name;
    std::function<nir_def*(nir_test_shader&)> value;  // made before the loop
    bool move_leaves;
  } cases[] = {
      {"an input", [](nir_test_shader& t) { return t.input(); }, true},
      {"a sum", [](nir_test_shader& t) { return t.b.fadd(t.input(), t.input()); }, true},
      {"a constant", [](nir_test_shader& t) { return t.b.imm_float(1); }, true},
      {"a system value", [](nir_test_shader& t) { return t.b.u2f(t.b.load_invocation_id(), 32); }, true},
      {"a system value itself", [](nir_test_shader& t) { return t.b.load_invocation_id(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* value = c.value(t);
    nir_def* stop = b.flt(t.input(), b.imm_float(0));
    nir_def* copy = nullptr;
    nir_loop* loop = b.loop([&] {
      b.break_if(stop);
      copy = b.mov(value);
      b.store_output(copy, b.imm_int(0), {.io_semantics = {.location = 0}, .src_type = nir_type_uint32});
    });
    ASSERT_TRUE(copy->as(nir_op_mov));
    nir_opt_global_code_motion(t.b.shader, false);
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    EXPECT_EQ(!in_loop(copy->parent_instr, loop), c.move_leaves);
  }
}

}  // namespace
}  // namespace brelind
