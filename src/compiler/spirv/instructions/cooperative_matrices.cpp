/*
 * Translates cooperative matrix types and operations into NIR intrinsics that work on variable
 * derefs instead of SSA values. Matrix operands are resolved to derefs, and each matrix result
 * gets a new function-local temporary that the intrinsic writes. That temporary is then bound to
 * the result id or wrapped in a value node for the caller. Extracted elements and the length query
 * give ordinary defs. The operations take element types and descriptions from the GLSL type made
 * at type creation, so that has to come first.
 */
#include "compiler/spirv/instructions/cooperative_matrices.h"

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/instructions/alu_opcodes.h"
#include "compiler/spirv/instructions/barriers.h"
#include "compiler/spirv/module/ssa_value.h"

namespace brelind {
namespace {

// An exclusive limit: rows and columns are stored as uint8_t, where 255 still fits and 256 would
// wrap to 0.
constexpr unsigned max_cmat_dimension = 256;

// The operand bits of OpCooperativeMatrixMulAddKHR: the four signedness bits, then saturation.
constexpr uint32_t cmat_signed_components_mask = 0xf;
constexpr uint32_t cmat_saturating_accumulation = 0x10;

// Applied on top of the scalar check at type creation, because a scalar such as a boolean is not a
// valid matrix component.
bool is_numeric_element(glsl_base_type base) {
  return glsl_base_type_is_float(base) || glsl_base_type_is_signed_integer(base) ||
         glsl_base_type_is_unsigned_integer(base);
}

// For operands given by id. matrix_tree_deref does the same for a value node the caller has
// already looked up, as the composite instructions do.
nir_deref_instr* matrix_operand(spirv_translation_state& b, uint32_t id) {
  nir_deref_instr* deref = vtn_variable_deref_of_id(b, id);
  vtn_fail_if(b, !deref->type->is_cmat(), "%s", "glsl_type_is_cmat(deref->type)");
  return deref;
}

nir_deref_instr* matrix_tree_deref(spirv_translation_state& b, vtn_ssa_value* matrix) {
  vtn_fail_if(b, !matrix->type->is_cmat(), "%s", "glsl_type_is_cmat(mat->type)");
  return vtn_ssa_variable_deref(b, matrix);
}

const glsl_type* matrix_result_type(spirv_translation_state& b, uint32_t type_id) {
  const vtn_type* result = vtn_expect_type(b, type_id);
  vtn_fail_if(b, !result->type || !result->type->is_cmat(), "%s", "glsl_type_is_cmat(dest_type)");
  return result->type;
}

// The element index of an extract or insert, of which a matrix takes exactly one.
nir_def* element_index(spirv_translation_state& b, std::span<const uint32_t> indices) {
  vtn_fail_if(b, indices.size() != 1, "%s", "num_indices == 1");
  return b.nb.imm_int(indices[0], 32);
}

// The temporary has the result's type while the source keeps its own, so the intrinsic sees both
// layouts.
void emit_bitcast(spirv_translation_state& b, vtn_words w) {
  const vtn_type* result = vtn_expect_type(b, w[1]);
  vtn_fail_if(b, result->base_type != vtn_base_type_cooperative_matrix, "%s",
              "dst_type->base_type == vtn_base_type_cooperative_matrix");
  nir_deref_instr* source = matrix_operand(b, w[3]);
  nir_deref_instr* temp = vtn_cmat_temp_deref(b, result->type, "cmat_bitcast");
  b.nb.cmat_bitcast(&temp->def, &source->def);
  vtn_push_variable_ssa(b, w[2], temp->var);
}

void emit_muladd(spirv_translation_state& b, vtn_words w) {
  const vtn_type* result = vtn_expect_type(b, w[1]);
  nir_deref_instr* a = matrix_operand(b, w[3]);
  nir_deref_instr* m = matrix_operand(b, w[4]);
  nir_deref_instr* accumulator = matrix_operand(b, w[5]);
  // The operand word is optional, and without it no component is signed and nothing saturates.
  // With 0x13, the mask leaves 0x3 as the signedness bits and 0x10 turns saturation on.
  const uint32_t operands = w.size() > 6 ? w[6] : 0;
  vtn_fail_if(b, !result->type || !result->type->is_cmat(), "%s", "glsl_type_is_cmat(dest_type)");
  nir_deref_instr* temp = vtn_cmat_temp_deref(b, result->type, "cmat_muladd");
  b.nb.cmat_muladd(&temp->def, &a->def, &m->def, &accumulator->def,
                   {.cmat_signed_mask = operands & cmat_signed_components_mask,
                    .saturate = (operands & cmat_saturating_accumulation) != 0});
  vtn_push_variable_ssa(b, w[2], temp->var);
}

}  // namespace

// Completes the type node passed in. The component is a type id, while scope, rows, columns and
// use are ids of constants that must be resolved first. Range checks come before the narrowing
// casts, which would otherwise hide a value that is too large.
void vtn_cmat_type_create(spirv_translation_state& b, vtn_type* type, vtn_words w) {
  b.shader->info.cs.uses_cooperative_matrix = true;
  vtn_type* component = vtn_expect_type(b, w[2]);
  const shader_scope scope = vtn_map_memory_scope(b, uint32_t(vtn_constant_uint(b, w[3])));
  const uint64_t rows = vtn_constant_uint(b, w[4]), columns = vtn_constant_uint(b, w[5]);
  vtn_fail_if(b, rows >= max_cmat_dimension, "%s", "rows < 256");
  vtn_fail_if(b, columns >= max_cmat_dimension, "%s", "cols < 256");
  const uint64_t use = vtn_constant_uint(b, w[6]);
  // The GLSL enumeration is one ahead of the SPIR-V numbering, so use 0 is stored as 1. The limit
  // is lowered by one to match: a use equal to GLSL_CMAT_USE_ACCUMULATOR would land one past that
  // entry.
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

// Each call creates another variable, even for a repeated name, so results never share storage and
// a later operation cannot overwrite an earlier matrix.
nir_deref_instr* vtn_cmat_temp_deref(spirv_translation_state& b, const glsl_type* type, const char* name) {
  return b.nb.deref_var(nir_local_variable_create(b.nb.impl, type, name));
}

// Marks the value as held in the variable, so it has no def to read. Users must go through its
// deref.
vtn_ssa_value* vtn_cmat_value_in(spirv_translation_state& b, nir_deref_instr* temp) {
  vtn_ssa_value* value = vtn_ssa_value_create(b, temp->type);
  vtn_ssa_set_variable(b, value, temp->var);
  return value;
}

// Checks the scalar's shape and width itself, so a caller that has not compared the types cannot
// pass a def of the wrong size to the intrinsic.
vtn_ssa_value* vtn_cmat_construct(spirv_translation_state& b, const glsl_type* type, nir_def* scalar,
                                  const char* name) {
  const glsl_type* element = glsl_cmat_element_type(type);
  vtn_fail_if(b, scalar->num_components != 1 || scalar->bit_size != vtn_glsl_bit_size(element),
              "A cooperative matrix must be filled with a scalar of its component type");
  nir_deref_instr* temp = vtn_cmat_temp_deref(b, type, name);
  b.nb.cmat_construct(&temp->def, scalar);
  return vtn_cmat_value_in(b, temp);
}

// Reads a single element, chosen by one literal index that is passed on as a 32-bit immediate. The
// result is a plain scalar with its own def, usable like any other.
vtn_ssa_value* vtn_cmat_extract_element(spirv_translation_state& b, vtn_ssa_value* matrix,
                                        std::span<const uint32_t> indices) {
  nir_deref_instr* source = matrix_tree_deref(b, matrix);
  nir_def* index = element_index(b, indices);
  const glsl_type* element = glsl_cmat_element_type(matrix->type);
  vtn_ssa_value* result = vtn_ssa_value_create(b, element);
  result->def = b.nb.cmat_extract(&source->def, index, {.bit_size = vtn_glsl_bit_size(element)});
  return result;
}

// The source matrix is only read. The changed matrix goes to a new temporary, so the id that names
// the source keeps its old contents.
vtn_ssa_value* vtn_cmat_insert_element(spirv_translation_state& b, vtn_ssa_value* matrix, vtn_ssa_value* object,
                                       std::span<const uint32_t> indices) {
  nir_deref_instr* source = matrix_tree_deref(b, matrix);
  nir_def* index = element_index(b, indices);
  const glsl_type* element = glsl_cmat_element_type(matrix->type);
  vtn_fail_if(b,
              !object->def || object->def->num_components != 1 || object->def->bit_size != vtn_glsl_bit_size(element),
              "The object of OpCompositeInsert is not a component of the matrix");
  nir_deref_instr* temp = vtn_cmat_temp_deref(b, source->type, "cmat_insert");
  b.nb.cmat_insert(&temp->def, object->def, &source->def, index);
  return vtn_cmat_value_in(b, temp);
}

// Chooses the operation's shape by the opcode's number: below OpIAdd (128) there is one matrix
// operand, from OpIAdd to OpFDiv (136) there are two, and above that only OpMatrixTimesScalar is
// accepted. An opcode newly routed here falls into a group by its number alone.
void vtn_emit_cmat_alu(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  const glsl_type* type = matrix_result_type(b, w[1]);
  nir_builder& nb = b.nb;
  nir_deref_instr* temp = nullptr;
  if (uint32_t(opcode) < uint32_t(spv_op::OpIAdd)) {
    // Conversions and negations.
    nir_deref_instr* source = matrix_operand(b, w[3]);
    // A conversion can change the element width, so both sizes are needed to choose the ALU op.
    // The binary branch passes zeros instead.
    const unsigned source_bits = vtn_glsl_bit_size(glsl_cmat_element_type(source->type));
    const unsigned result_bits = vtn_glsl_bit_size(glsl_cmat_element_type(type));
    const nir_op op = vtn_spirv_op_to_nir_alu_op(b, opcode, source_bits, result_bits).op;
    temp = vtn_cmat_temp_deref(b, type, "cmat_unary");
    nb.cmat_unary_op(&temp->def, &source->def, {.alu_op = op});
  } else if (uint32_t(opcode) <= uint32_t(spv_op::OpFDiv)) {
    nir_deref_instr* first = matrix_operand(b, w[3]);
    nir_deref_instr* second = matrix_operand(b, w[4]);
    const nir_op op = vtn_spirv_op_to_nir_alu_op(b, opcode, 0, 0).op;
    temp = vtn_cmat_temp_deref(b, type, "cmat_binary");
    nb.cmat_binary_op(&temp->def, &first->def, &second->def, {.alu_op = op});
  } else {
    vtn_fail_if(b, opcode != spv_op::OpMatrixTimesScalar, "%s: %s (%u)\n", "Unhandled cooperative matrix operation",
                spirv_name_op(opcode), unsigned(opcode));
    nir_deref_instr* matrix = matrix_operand(b, w[3]);
    vtn_ssa_value* scalar = vtn_ssa_value_of(b, w[4]);
    // The scalar's def is handed to the intrinsic directly, so a value held in a variable cannot
    // be used.
    vtn_fail_if(b, scalar->is_variable || !glsl_type_is_scalar(scalar->type) || scalar->type->is_cmat(), "%s",
                "glsl_type_is_scalar(scalar_val->type)");
    const glsl_base_type base = scalar->type->base_type;
    // OpMatrixTimesScalar serves integer and floating-point matrices alike, so the scalar's type
    // decides between imul and fmul.
    const bool integer = glsl_base_type_is_signed_integer(base) || glsl_base_type_is_unsigned_integer(base);
    temp = vtn_cmat_temp_deref(b, type, "cmat_times_scalar");
    nb.cmat_scalar_op(&temp->def, &matrix->def, scalar->def, {.alu_op = integer ? nir_op_imul : nir_op_fmul});
  }
  vtn_push_variable_ssa(b, w[2], temp->var);
}

// Multiply-add and bitcast leave first because their w[3] is a matrix value. What remains is
// treated as the length query, whose w[3] is a type id: it needs only the type's description and
// no matrix.
void vtn_emit_cmat_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  if (opcode == spv_op::OpCooperativeMatrixMulAddKHR) return emit_muladd(b, w);
  if (opcode == spv_op::OpBitcast) return emit_bitcast(b, w);
  const vtn_type* matrix = vtn_expect_type(b, w[3]);
  vtn_fail_if(b, !matrix->type || !matrix->type->is_cmat(), "%s", "glsl_type_is_cmat(type->type)");
  vtn_push_def(b, w[2], b.nb.cmat_length({.cmat_desc = matrix->type->cmat_desc}));
}

}  // namespace brelind
