#include "compiler/spirv/instructions/cooperative_matrices.h"

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/instructions/barriers.h"
#include "compiler/spirv/module/ssa_value.h"

namespace brelind {
namespace {

constexpr unsigned max_cmat_dimension = 256;

// The operand bits of OpCooperativeMatrixMulAddKHR: the four signedness bits, then saturation.
constexpr uint32_t cmat_signed_components_mask = 0xf;
constexpr uint32_t cmat_saturating_accumulation = 0x10;

bool is_numeric_element(glsl_base_type base) {
  return glsl_base_type_is_float(base) || glsl_base_type_is_signed_integer(base) ||
         glsl_base_type_is_unsigned_integer(base);
}

nir_deref_instr* matrix_operand(spirv_translation_state& b, uint32_t id) {
  nir_deref_instr* deref = vtn_variable_deref_of_id(b, id);
  vtn_fail_if(b, !deref->type->is_cmat(), "%s", "glsl_type_is_cmat(deref->type)");
  return deref;
}

void emit_muladd(spirv_translation_state& b, vtn_words w) {
  const vtn_type* result = vtn_expect_type(b, w[1]);
  nir_deref_instr* a = matrix_operand(b, w[3]);
  nir_deref_instr* m = matrix_operand(b, w[4]);
  nir_deref_instr* accumulator = matrix_operand(b, w[5]);
  const uint32_t operands = w.size() > 6 ? w[6] : 0;
  vtn_fail_if(b, !result->type || !result->type->is_cmat(), "%s", "glsl_type_is_cmat(dest_type)");
  nir_deref_instr* temp = vtn_cmat_temp_deref(b, result->type, "cmat_muladd");
  b.nb.cmat_muladd(&temp->def, &a->def, &m->def, &accumulator->def,
                   {.cmat_signed_mask = operands & cmat_signed_components_mask,
                    .saturate = (operands & cmat_saturating_accumulation) != 0});
  vtn_push_variable_ssa(b, w[2], temp->var);
}

}  // namespace

void vtn_cmat_type_create(spirv_translation_state& b, vtn_type* type, vtn_words w) {
  b.shader->info.cs.uses_cooperative_matrix = true;
  vtn_type* component = vtn_expect_type(b, w[2]);
  const shader_scope scope = vtn_map_memory_scope(b, uint32_t(vtn_constant_uint(b, w[3])));
  const uint64_t rows = vtn_constant_uint(b, w[4]), columns = vtn_constant_uint(b, w[5]);
  vtn_fail_if(b, rows >= max_cmat_dimension, "%s", "rows < 256");
  vtn_fail_if(b, columns >= max_cmat_dimension, "%s", "cols < 256");
  const uint64_t use = vtn_constant_uint(b, w[6]);
  vtn_fail_if(b, use > uint64_t(GLSL_CMAT_USE_ACCUMULATOR) - 1, "Unknown cooperative matrix use %llu",
              static_cast<unsigned long long>(use));
  vtn_fail_if(
      b, !component->type || !glsl_type_is_scalar(component->type) || !is_numeric_element(component->type->base_type),
      "OpTypeCooperativeMatrixKHR Component Type must be a scalar numerical type. (%%%u)", w[2]);
  const glsl_cmat_description description{.element_type = component->type->base_type,
                                          .scope = scope,
                                          .rows = uint8_t(rows),
                                          .columns = uint8_t(columns),
                                          .use = glsl_cmat_use(use + 1)};
  type->base_type = vtn_base_type_cooperative_matrix;
  type->type = glsl_cmat_type_get(description);
  type->component_type = component;
  type->array_element = component;
}

nir_deref_instr* vtn_cmat_temp_deref(spirv_translation_state& b, const glsl_type* type, const char* name) {
  return b.nb.deref_var(nir_local_variable_create(b.nb.impl, type, name));
}

void vtn_emit_cmat_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  if (opcode == spv_op::OpCooperativeMatrixMulAddKHR) return emit_muladd(b, w);
  const vtn_type* matrix = vtn_expect_type(b, w[3]);
  vtn_fail_if(b, !matrix->type || !matrix->type->is_cmat(), "%s", "glsl_type_is_cmat(type->type)");
  vtn_push_def(b, w[2], b.nb.cmat_length({.cmat_desc = matrix->type->cmat_desc}));
}

}  // namespace brelind
