#include "compiler/nir/opt/variables/deref_chains.h"
#include "compiler/nir/core/validate.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

struct deref_chains : testing::Test, nir_test_shader {
  nir_deref_instr* block(nir_variable_mode mode, const glsl_type* type) {
    return b.deref_var(nir_variable_create(b.shader, mode, type, "block"));
  }
  nir_deref_instr* pointer(nir_variable_mode mode, const glsl_type* type, unsigned stride = 0) {
    return b.deref_cast(b.imm_int(0, 64), mode, type, stride);
  }
  const nir_deref_instr& deref_of(nir_def* loaded) const {
    return *loaded->parent_instr->to<nir_intrinsic_instr>().deref();
  }
  void run() {
    ASSERT_TRUE(nir_opt_deref_chains(b.shader));
    EXPECT_EQ(nir_validation_errors(b.shader), "") << nir_shader_to_string(b.shader);
  }
};

// Pointer steps of index 0 vanish, also through a cast that changes nothing; two in a row become one.
TEST_F(deref_chains, pointer_steps_fold) {
  const glsl_type* array = glsl_array_type_get(glsl_uint_type, 4, 4);
  nir_deref_instr* root = block(nir_var_mem_ssbo, array);
  nir_deref_instr* same = b.deref_cast(&root->def, nir_var_mem_ssbo, array, 16);
  nir_def* through_zero = b.load(b.deref_array(b.deref_ptr_as_array(same, 0), 1));

  nir_deref_instr* base = pointer(nir_var_mem_global, glsl_uint_type, 4);
  nir_def *i = int_input(1, 64), *j = int_input(1, 64);
  nir_def* twice = b.load(b.deref_ptr_as_array(b.deref_ptr_as_array(base, i), j));
  nir_def* boolean_index = b.load(b.deref_ptr_as_array(base, b.imm_bool(true)));
  run();

  EXPECT_EQ(deref_of(through_zero).parent_deref(), root);
  const nir_deref_instr& step = deref_of(twice);
  EXPECT_EQ(step.parent_deref(), base);
  const auto* sum = step.array_index.ssa->parent_instr->as<nir_alu_instr>();
  ASSERT_TRUE(sum && sum->op == nir_op_iadd);
  EXPECT_EQ(sum->src[0].ssa, i);
  EXPECT_EQ(sum->src[1].ssa, j);
  EXPECT_EQ(deref_of(boolean_index).deref_type, nir_deref_type_ptr_as_array);  // true is -1, not 0
}

// A cast to the first member at offset 0 is that member; a combined sampler cast to its texture is the sampler.
TEST_F(deref_chains, casts_that_name_a_member_or_a_sampler_go) {
  glsl_field_record fields[] = {{glsl_uvec4_type, "a"}, {glsl_float_type, "b"}};
  fields[0].offset = 0;
  fields[1].offset = 16;
  nir_deref_instr* record = block(nir_var_mem_ssbo, glsl_struct_type_get(fields, "S"));
  nir_def* first = b.load(b.deref_cast(&record->def, nir_var_mem_ssbo, glsl_uvec4_type));

  const glsl_type* samplers =
      glsl_array_type_get(glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT), 4);
  const glsl_type* textures =
      glsl_array_type_get(glsl_texture_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT), 4);
  nir_deref_instr* sampler = block(nir_var_uniform, samplers);
  nir_deref_instr* element = b.deref_array(b.deref_cast(&sampler->def, nir_var_uniform, textures), 1);
  run();

  const nir_deref_instr& member = deref_of(first);
  EXPECT_EQ(member.deref_type, nir_deref_type_struct);
  EXPECT_EQ(member.field_index, 0u);
  EXPECT_EQ(member.parent_deref(), record);
  EXPECT_EQ(element->parent_deref(), sampler);
  EXPECT_EQ(element->type, samplers->array_element);
}

// A cast of a cast skips the inner one and takes its alignment, once the alignment that it asks for itself is known
// to hold; a cast that changes nothing is bypassed.
TEST_F(deref_chains, casts_of_casts_keep_the_known_alignment) {
  nir_deref_instr* aligned = pointer(nir_var_mem_global, glsl_uvec4_type);
  aligned->align_mul = 64;
  aligned->align_offset = 32;
  nir_deref_instr* inner = b.deref_cast(&aligned->def, nir_var_mem_global, glsl_uvec4_type);
  inner->align_mul = 16;
  nir_def* loaded = b.load(b.deref_cast(&inner->def, nir_var_mem_global, glsl_uvec2_type));
  nir_deref_instr* element = b.deref_array(block(nir_var_mem_ssbo, glsl_array_type_get(glsl_uint_type, 4, 4)), 1);
  nir_def* plain = b.load(b.deref_cast(&element->def, nir_var_mem_ssbo, glsl_uint_type, 4));
  run();

  const nir_deref_instr& outer = deref_of(loaded);
  EXPECT_EQ(outer.parent.ssa, aligned->parent.ssa);
  EXPECT_EQ(outer.align_mul, 64u);
  EXPECT_EQ(outer.align_offset, 32u);
  EXPECT_EQ(&deref_of(plain), element);
}

// A mode query that the chain's modes decide becomes a constant; arithmetic on a cast reads the pointer under it.
TEST_F(deref_chains, mode_queries_fold_where_the_modes_decide) {
  const struct {
    nir_variable_mode modes, asked;
    int result;  // -1: left alone
  } cases[] = {
      {nir_var_mem_ssbo | nir_var_mem_global, nir_var_mem_ssbo, -1},
      {nir_var_mem_shared, nir_var_mem_ssbo, false},
      {nir_var_mem_ssbo, nir_var_mem_ssbo | nir_var_mem_global, true},
  };
  std::vector<nir_alu_instr*> users;
  for (const auto& [modes, asked, result] : cases) {
    nir_def* query = b.deref_mode_is(&pointer(modes, glsl_uint_type)->def, {.memory_modes = asked});
    users.push_back(&b.b2i32(query)->parent_instr->to<nir_alu_instr>());
    output(&users.back()->def);
  }
  nir_deref_instr* cast = pointer(nir_var_mem_global, glsl_uint_type);
  nir_def* sum = b.iadd_imm(&cast->def, 4);
  run();

  for (size_t i = 0; i < std::size(cases); i++) {
    const nir_def* folded = users[i]->src[0].ssa;
    if (cases[i].result < 0)
      EXPECT_TRUE(folded->parent_instr->as(nir_intrinsic_deref_mode_is)) << i;
    else
      EXPECT_TRUE(folded->is_const() && bool(folded->const_uint()) == bool(cases[i].result)) << i;
  }
  EXPECT_EQ(sum->parent_instr->to<nir_alu_instr>().src[0].ssa, cast->parent.ssa);
}

}  // namespace
}  // namespace brelind
