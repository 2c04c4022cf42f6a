#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/control/inline_functions.h"
#include "support/nir/interpreter.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// A function of one pointer parameter, whose body `build` writes.
nir_function* function(nir_shader* shader, const char* name, auto build, uint8_t pointer_bits = 32) {
  nir_function* f = nir_function_create(shader, name);
  f->params = tree_copy_array(f, std::array{nir_parameter{1, pointer_bits}});
  nir_builder body(nir_function_impl_create(f));
  build(body);
  return f;
}

unsigned calls_in(const nir_function_impl* impl) {
  unsigned total = 0;
  for ([[maybe_unused]] nir_call_instr& call : impl->each<nir_call_instr>()) total++;
  return total;
}

struct inlining : testing::Test, nir_test_shader {
  nir_function* function(const char* name, auto build) { return brelind::function(b.shader, name, build); }
  unsigned calls_left() const { return calls_in(b.impl); }

  void TearDown() override { EXPECT_EQ(nir_validation_errors(b.shader), "") << nir_shader_to_string(b.shader); }
};

// A halt in the callee ends the caller; the pasted code keeps it at the end of a branch.
TEST_F(inlining, a_halting_callee_stops_its_caller) {
  nir_function* stop = function("stop", [](nir_builder& f) { f.jump(nir_jump_halt); });
  output(b.imm_int(1));
  b.call(stop, {b.imm_int(0)});
  output(b.imm_int(2));
  const nir_run_result before = nir_interpret(b.shader);
  EXPECT_EQ(before.outputs.size(), 1u);

  ASSERT_TRUE(nir_inline_function_calls(b.shader));
  nir_shader_remove_non_entrypoint_functions(b.shader);
  EXPECT_EQ(calls_left(), 0u);
  const nir_jump_instr* halt = nullptr;
  for (nir_jump_instr& jump : b.impl->each<nir_jump_instr>()) halt = &jump;
  ASSERT_TRUE(halt);
  EXPECT_EQ(halt->block->successors[0], b.impl->end_block);
  EXPECT_TRUE(halt->block->parent->as<nir_if>());
  EXPECT_EQ(nir_interpret(b.shader), before);
}

// A parameter declared as a pointer to a temporary that is given a uniform block takes the block's mode.
TEST_F(inlining, derefs_through_a_parameter_take_the_mode_of_the_argument) {
  const glsl_type* pair = glsl_array_type_get(glsl_int_type, 2);
  nir_function* read = function("read", [&](nir_builder& f) {
    f.load(f.deref_array(f.deref_cast(f.load_param(), nir_var_function_temp, pair), 1));
  });
  nir_variable* block = nir_variable_create(b.shader, nir_var_mem_ubo, pair, "block");
  b.call(read, {&b.deref_var(block)->def});
  ASSERT_TRUE(nir_inline_function_calls(b.shader));
  unsigned derefs = 0;
  for (nir_deref_instr& deref : b.impl->each<nir_deref_instr>()) {
    EXPECT_EQ(deref.modes, nir_var_mem_ubo) << nir_instr_to_string(&deref);
    derefs++;
  }
  EXPECT_EQ(derefs, 3u);
}

// A body pasted from another shader brings the shader-level variables it uses, each once however often pasted.
TEST_F(inlining, a_foreign_body_brings_its_variables_once) {
  nir_test_shader library;
  nir_variable* counter = nir_variable_create(library.b.shader, nir_var_shader_temp, glsl_int_type, "counter");
  nir_function* bump = nir_function_create(library.b.shader, "bump");
  nir_builder f(nir_function_impl_create(bump));
  f.store(counter, f.iadd_imm(f.load(counter), 1));

  const size_t variables_before = b.shader->variables.size();
  nir_remap_table table;
  for (int i = 0; i < 2; i++) nir_inline_function_impl(b, bump->impl, {}, &table);
  ASSERT_EQ(b.shader->variables.size(), variables_before + 1);
  const nir_variable& imported = *table.find(counter);
  EXPECT_STREQ(imported.name, "counter");
  EXPECT_EQ(imported.data.mode, nir_var_shader_temp);
  unsigned in_shader = 0;
  for (const nir_variable& var : b.shader->variables) in_shader += &var == &imported;
  EXPECT_EQ(in_shader, 1u);
  for (nir_deref_instr& deref : b.impl->each<nir_deref_instr>()) EXPECT_EQ(deref.var, &imported);
}

// A chain of calls with code on both sides of each call, some of it in branches, computes the same once inlined: each
// pasted body lands in order, whether it joins the caller's block whole or splits it, and whichever part of the split
// block moves.
TEST_F(inlining, a_chain_of_calls_keeps_the_order_of_its_code) {
  constexpr int length = 24;
  nir_function* callee = nullptr;
  for (int i = 0; i < length; ++i) {
    const std::string name = "f" + std::to_string(i);
    callee = function(name.c_str(), [&, i, inner = callee](nir_builder& f) {
      nir_deref_instr* trace = f.deref_cast(f.load_param(), nir_var_function_temp, glsl_int_type);
      const auto update = [&](uint64_t factor) { f.store(trace, f.iadd_imm(f.imul_imm(f.load(trace), factor), i)); };
      // Long stretches on one side of the call or the other, so that each side is once the shorter.
      for (int step = 0; step < (i % 4 == 1 ? 6 : 1); ++step) update(7);
      if (i % 3 == 0) f.if_then(f.ieq(f.iand_imm(f.load(trace), 1), f.imm_int(0)), [&] { update(3); });
      if (inner) f.call(inner, {&trace->def});
      for (int step = 0; step < (i % 4 == 3 ? 6 : 1); ++step) update(11);
    });
  }
  nir_variable* trace = nir_local_variable_create(b.impl, glsl_int_type, "trace");
  b.store(b.deref_var(trace), int_input());
  b.call(callee, {&b.deref_var(trace)->def});
  output(b.load(b.deref_var(trace)));
  b.call(callee, {&b.deref_var(trace)->def});
  output(b.load(b.deref_var(trace)));
  const nir_run_result before = nir_interpret(b.shader);

  ASSERT_TRUE(nir_inline_function_calls(b.shader));
  nir_shader_remove_non_entrypoint_functions(b.shader);
  EXPECT_EQ(calls_left(), 0u);
  EXPECT_EQ(nir_interpret(b.shader), before);
}

// In a kernel, a large callee stays out of line unless the call ends its block, it asks to be inlined or it holds a
// barrier; a small one is always inlined.
TEST(kernel_inlining, large_callees_are_inlined_only_where_they_end_a_block) {
  constexpr unsigned large = 50, small = 40;
  const struct {
    unsigned values;
    bool should_inline, barrier;
    unsigned calls_kept;
  } cases[] = {{large, false, false, 1}, {small, false, false, 0}, {large, true, false, 0}, {large, false, true, 0}};
  for (const auto& [values, should_inline, barrier, calls_kept] : cases) {
    nir_test_shader s(VORL_SHADER_KERNEL);
    s.options.limit_kernel_inlining = true;
    nir_builder& b = s.b;
    b.shader->info.cs.ptr_size = 64;
    nir_function* callee = function(
        b.shader, "callee",
        [&](nir_builder& f) {
          nir_def* sum = f.load(f.deref_cast(f.load_param(), nir_var_function_temp, glsl_int_type));
          while (f.impl->ssa_alloc < values) sum = f.iadd_imm(sum, 1);
          if (barrier) f.barrier({.execution_scope = SCOPE_WORKGROUP});
        },
        64);
    callee->should_inline = should_inline;
    nir_deref_instr* argument = b.deref_var(nir_local_variable_create(b.impl, glsl_int_type, "argument"));
    b.store(argument, b.imm_int(0));
    b.call(callee, {&argument->def});
    b.call(callee, {&argument->def});
    ASSERT_TRUE(nir_inline_function_calls(b.shader));
    EXPECT_EQ(calls_in(b.impl), calls_kept) << values << should_inline << barrier;
    EXPECT_EQ(nir_validation_errors(b.shader), "");
  }
}

}  // namespace
}  // namespace brelind
