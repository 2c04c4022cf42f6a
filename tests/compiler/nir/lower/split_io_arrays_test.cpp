/*
 * Runs nir_split_io_arrays_to_elements on small vertex and geometry shaders and checks that
 * arrayed inputs and outputs accessed by constant element index become one variable per element.
 * Each test interprets the shader, runs the pass on that same shader, validates it, compares the
 * remaining variables by location and type, and interprets it again. The first run has to come
 * before the pass, since no copy of the unchanged shader is kept.
 */
#include "compiler/nir/lower/io/split_io_arrays.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

nir_const_value f32(double value) { return nir_const_value_for_float(value, 32); }

std::vector<const nir_variable*> variables(const nir_shader* shader, nir_variable_mode mode) {
  std::vector<const nir_variable*> found;
  for (const nir_variable& var : shader->variables_of(mode)) found.push_back(&var);
  return found;
}

TEST(split_io_arrays, written_elements_become_outputs_of_their_own) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  nir_builder& b = s.b;
  nir_variable* array = nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_VAR0,
                                                        glsl_array_type_get(glsl_vec4_type, 3));
  nir_variable* matrix =
      nir_variable_create_at_location(b.shader, nir_var_shader_out, (VARYING_SLOT_VAR0 + 4), glsl_mat2_type);
  nir_variable* clip = nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_CLIP_DIST0,
                                                       glsl_array_type_get(glsl_float_type, 4));
  // A compact array packs its floats into the components of a slot, so its elements have no
  // locations of their own and the array has to stay whole.
  clip->data.compact = true;
  b.store(b.deref_array(b.deref_var(array), 0), b.imm_fvec({1, 2, 3, 4}));
  b.store(b.deref_array(b.deref_var(array), 2), b.imm_fvec({5, 6, 7, 8}));
  // Index 7 lies outside the three elements. The store has no effect, and the pass should drop it,
  // not make an output at VARYING_SLOT_VAR0 + 7.
  b.store(b.deref_array(b.deref_var(array), 7), b.imm_fvec({9, 9, 9, 9}));
  b.store(b.deref_array(b.deref_var(matrix), 0), b.imm_fvec({1, 2}));
  b.store(b.deref_array(b.deref_var(matrix), 1), b.imm_fvec({3, 4}));
  b.store(b.deref_array(b.deref_var(clip), 1), b.imm_float(0.5));
  const nir_run_result before = nir_interpret(b.shader);

  ASSERT_TRUE(nir_pass(b.shader, nir_split_io_arrays_to_elements, false));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  std::map<int, const glsl_type*> outputs;
  for (const nir_variable* var : variables(b.shader, nir_var_shader_out)) outputs[var->data.location] = var->type;
  // Element 1 of the array is never written, so VARYING_SLOT_VAR1 is absent. The matrix splits by
  // column, into vec2 outputs at offsets 4 and 5.
  const std::map<int, const glsl_type*> expected = {{VARYING_SLOT_VAR0, glsl_vec4_type},
                                                    {VARYING_SLOT_VAR2, glsl_vec4_type},
                                                    {(VARYING_SLOT_VAR0 + 4), glsl_vec2_type},
                                                    {(VARYING_SLOT_VAR0 + 5), glsl_vec2_type},
                                                    {VARYING_SLOT_CLIP_DIST0, clip->type}};
  EXPECT_EQ(outputs, expected);
  // Six stores were built, and the one to index 7 is gone.
  EXPECT_EQ(s.count(nir_intrinsic_store_deref), 5u);
  EXPECT_EQ(nir_interpret(b.shader), before);
}

TEST(split_io_arrays, per_vertex_inputs_keep_their_vertex_index) {
  nir_test_shader s(VORL_SHADER_GEOMETRY);
  nir_builder& b = s.b;
  b.shader->info.gs.vertices_in = 3;
  // The outer array, of three, is indexed by vertex and the inner one, of two, by element. Only
  // the inner one may be split.
  nir_variable* input = nir_variable_create_at_location(b.shader, nir_var_shader_in, VARYING_SLOT_VAR0,
                                                        glsl_array_type_get(glsl_array_type_get(glsl_vec4_type, 2), 3));
  nir_variable* dynamic =
      nir_variable_create_at_location(b.shader, nir_var_shader_in, (VARYING_SLOT_VAR0 + 4),
                                      glsl_array_type_get(glsl_array_type_get(glsl_vec4_type, 2), 3));
  nir_variable* out = nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_VAR0, glsl_vec4_type);
  nir_def* vertex = b.load_primitive_id();
  nir_deref_instr* per_vertex = b.deref_array(b.deref_var(input), vertex);
  nir_def* sum = b.fadd(b.load(b.deref_array(per_vertex, 0)), b.load(b.deref_array(per_vertex, 1)));
  nir_def* beyond = b.load(b.deref_array(per_vertex, 5));
  // The element index is computed here, so the pass can't tell which element is read and has to
  // leave this variable alone.
  nir_def* chosen = b.load(b.deref_array(b.deref_array(b.deref_var(dynamic), 0), b.iand_imm(vertex, 1)));
  b.store(out, b.fadd(b.fadd(sum, beyond), chosen));
  nir_run_inputs inputs = {.system_values = {{nir_intrinsic_load_primitive_id, {{.as_uint64 = 2}}}}};
  for (unsigned v = 0; v < 3; v++)
    for (int slot = 0; slot < 2; slot++) {
      inputs.inputs[{VARYING_SLOT_VAR0 + slot, 0, v}] = f32(10 * v + slot);
      inputs.inputs[{(VARYING_SLOT_VAR0 + 4) + slot, 0, v}] = f32(100 * slot);
    }
  const nir_run_result before = nir_interpret(b.shader, inputs);
  // Vertex 2 gives 20 + 21 for elements 0 and 1. The read at index 5 adds 0, and `dynamic` is read
  // at 2 & 1 = 0, which holds 100 * 0.
  EXPECT_FLOAT_EQ(before.output_float(VARYING_SLOT_VAR0), 41);

  nir_pass(b.shader, nir_split_io_arrays_to_elements, false);
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  std::map<int, const glsl_type*> found;
  for (const nir_variable* var : variables(b.shader, nir_var_shader_in)) found[var->data.location] = var->type;
  // Each element keeps an array of three for the vertices, so the vertex index from the primitive
  // id still applies.
  const std::map<int, const glsl_type*> expected = {{VARYING_SLOT_VAR0, glsl_array_type_get(glsl_vec4_type, 3)},
                                                    {VARYING_SLOT_VAR1, glsl_array_type_get(glsl_vec4_type, 3)},
                                                    {(VARYING_SLOT_VAR0 + 4), dynamic->type}};
  EXPECT_EQ(found, expected);
  EXPECT_EQ(nir_interpret(b.shader, inputs), before);
}

}  // namespace
}  // namespace brelind
