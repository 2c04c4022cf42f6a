// The oracle of the other tests must itself be right, and able to fail.

#include <gtest/gtest.h>

#include "compiler/nir/core/builder.h"
#include "support/nir/pass_check.h"

namespace brelind {
namespace {

// The loop fills squares with 0, 1, 4 and 9 and leaves when i reaches 4. The index read back comes
// from uniform block 1 at offset 8, which the run below sets to 3, so the output and the buffer
// both derive from squares[3] = 9.
TEST(interpreter, runs_loops_over_variables_and_buffers) {
  const glsl_type_cache_reference types;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, nullptr);
  const tree_ptr<nir_shader> shader(b.shader);
  nir_variable* squares = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 4), "squares");
  nir_variable* i = nir_local_variable_create(b.impl, glsl_int_type, "i");
  b.store(i, b.imm_int(0));
  b.loop([&] {
    nir_def* at = b.load(i);
    b.break_if(b.ige(at, 4));
    b.store(b.deref_array(b.deref_var(squares), at), b.imul(at, at));
    b.store(i, b.iadd(at, 1));
  });
  nir_def* square = b.load(b.deref_array(b.deref_var(squares), b.load_ubo(1, 8)));
  b.store(nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_VAR0, glsl_int_type), square);
  b.store_ssbo(b.ineg(square), 2, 4);

  const nir_run_result result = nir_interpret(b.shader, {.ubos = {{1, {{8, 3}}}}});
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.output_uint(VARYING_SLOT_VAR0), 9u);
  // The whole content of buffer 2 is compared, so a store to a further offset would fail here just
  // as a wrong word at offset 4 would.
  EXPECT_EQ(result.ssbos.at(2), (nir_buffer_words{{4, uint32_t(-9)}}));
}

TEST(interpreter, random_shaders_are_valid_and_expose_a_wrong_pass) {
  for (bool ssa : {false, true}) {
    const nir_random_shader_options options = {.ssa = ssa, .returns = true, .discards = true, .aggregates = true};
    EXPECT_TRUE(nir_pass_keeps_random_results([](nir_shader*) { return true; }, options));
    // The two opcodes differ only where exactly one operand has its top bit set: umin(1,
    // 0xffffffff) is 1, while imin gives -1. The random shaders have to reach such operands for
    // the difference to show.
    auto miscompile = [](nir_shader* shader) {
      for (nir_alu_instr& alu : nir_entrypoint_impl(shader)->each<nir_alu_instr>())
        if (alu.op == nir_op_umin) alu.op = nir_op_imin;
      return true;
    };
    EXPECT_FALSE(nir_pass_keeps_random_results(miscompile, options));
  }
}

}  // namespace
}  // namespace brelind
