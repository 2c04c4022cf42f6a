// SPIR-V objects in SSA form, how operands become them and how results are stored.
#include "compiler/spirv/module/ssa_value.h"

#include <cinttypes>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/shader.h"
#include "compiler/spirv/instructions/cooperative_matrices.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {
namespace {

// Builds trees of vtn_ssa_value from ids, constants and undefined values, and stores results back
// under their ids. Composites recurse through composite_of down to vectors and scalars, which hold
// a nir_def, while cooperative matrices are held in variables and take their own branch in most
// operations. Operands come in through vtn_ssa_value_of, and results leave through
// vtn_push_ssa_value, which checks them against the type recorded for the id. Each new value takes
// the bare form of its type, so types can be compared by pointer.
vtn_ssa_value* new_value(spirv_translation_state& b, const glsl_type* type) {
  vtn_ssa_value* value = vtn_zalloc<vtn_ssa_value>(b);
  value->type = glsl_get_bare_type(type);
  return value;
}

// The index matters only for structs. For a matrix the child is a column, so a matrix of four
// columns and three rows gives a three-component vector for every `i`.
const glsl_type* child_type(spirv_translation_state& b, const glsl_type* type, unsigned i) {
  if (glsl_type_is_matrix_or_array(type)) return glsl_type_element(type);
  vtn_fail_if(b, !type->is_struct_or_interface(), "A composite value of a type that is no composite");
  return glsl_struct_field_type_at(type, i);
}

// Calls `child` once per column, element or field, and the callers recurse through it. A struct of
// a two-column matrix and a float[3] becomes a node with two children, which have two and three
// children of their own. The leaf count is checked before anything is allocated, so the outermost
// call refuses an oversized type before any child is built.
template <typename Child>
vtn_ssa_value* composite_of(spirv_translation_state& b, const glsl_type* type, Child&& child) {
  vtn_check_leaf_count(b, type);
  vtn_ssa_value* value = new_value(b, type);
  const unsigned count = glsl_type_length_of(value->type);
  value->elems = vtn_zalloc_array<vtn_ssa_value*>(b, count);
  for (unsigned i = 0; i < count; ++i) value->elems[i] = child(i, child_type(b, value->type, i));
  return value;
}

// Both values are matrices in variables: the result is a new one that takes a copy of the chosen one.
vtn_ssa_value* select_matrix(spirv_translation_state& b, nir_def* condition, vtn_ssa_value* first,
                             vtn_ssa_value* second) {
  nir_builder& nb = b.nb;
  vtn_fail_if(b, first->type != second->type || !first->type->is_cmat(),
              "A select between cooperative matrices of different types");
  // Created ahead of the branch, so both sides write the same variable and the value returned
  // after the join holds the copy from whichever side ran.
  nir_deref_instr* temp = vtn_cmat_temp_deref(b, first->type, "var_select");
  nir_if* branch = nir_push_if(nb, condition);
  nb.cmat_copy(&nb.deref_var(temp->var)->def, &vtn_ssa_variable_deref(b, first)->def);
  nir_push_else(nb, branch);
  nb.cmat_copy(&nb.deref_var(temp->var)->def, &vtn_ssa_variable_deref(b, second)->def);
  nir_pop_if(nb, branch);
  return vtn_cmat_value_in(b, temp);
}

}  // namespace

// The count is kept in 64 bits because nesting multiplies it quickly. The limit itself is allowed:
// a vector doubled through 18 levels of structs has 262144 leaves and passes, while a 19th level
// gives 524288 and fails.
void vtn_check_leaf_count(spirv_translation_state& b, const glsl_type* type) {
  const uint64_t leaves = glsl_type_leaf_count_64(type);
  vtn_fail_if(b, leaves > vtn_max_value_leaves, "A value of type %s would have %" PRIu64 " leaves, more than %" PRIu64,
              type->name, leaves, vtn_max_value_leaves);
}

// A cooperative matrix is a leaf that its maker sets in a variable.
vtn_ssa_value* vtn_ssa_value_create(spirv_translation_state& b, const glsl_type* type) {
  // Leaves come back with a null `def`, which the caller has to fill, as vtn_ssa_transpose does.
  if (glsl_type_is_vector_or_scalar(type)) return new_value(b, type);
  return composite_of(b, type, [&](unsigned, const glsl_type* child) { return vtn_ssa_value_create(b, child); });
}

vtn_ssa_value* vtn_constant_to_ssa(spirv_translation_state& b, const nir_constant* constant, const glsl_type* type) {
  // Tested first because a cooperative matrix must be built in a variable, not as a single def.
  // Its constant carries one component, values[0], from which the whole matrix is constructed.
  if (type->is_cmat()) {
    const unsigned bits = vtn_glsl_bit_size(glsl_cmat_element_type(type));
    return vtn_cmat_construct(b, type, b.nb.imm(nir_list_arg<nir_const_value>(constant->values, 1), bits),
                              "cmat_constant");
  }
  if (glsl_type_is_vector_or_scalar(type)) {
    vtn_ssa_value* value = new_value(b, type);
    value->def =
        b.nb.imm(nir_list_arg<nir_const_value>(constant->values, type->vector_elements), vtn_glsl_bit_size(type));
    return value;
  }
  // The lambda indexes `elements` by the type's length, so a shorter constant would be read past
  // its end.
  vtn_fail_if(b, constant->elements.size() < glsl_type_length_of(type), "A composite constant lacks elements");
  return composite_of(b, type, [&](unsigned i, const glsl_type* child) {
    return vtn_constant_to_ssa(b, constant->elements[i], child);
  });
}

vtn_ssa_value* vtn_undef_to_ssa(spirv_translation_state& b, const glsl_type* type) {
  // Nothing is stored to the new variable, so its contents stay undefined.
  if (type->is_cmat()) return vtn_cmat_value_in(b, vtn_cmat_temp_deref(b, type, "cmat_undef"));
  if (glsl_type_is_vector_or_scalar(type)) {
    vtn_ssa_value* value = new_value(b, type);
    value->def = b.nb.undef(type->vector_elements, vtn_glsl_bit_size(type));
    return value;
  }
  return composite_of(b, type, [&](unsigned, const glsl_type* child) { return vtn_undef_to_ssa(b, child); });
}

vtn_ssa_value* vtn_ssa_value_of(spirv_translation_state& b, uint32_t id) {
  vtn_value* value = vtn_value_lookup(b, id);
  switch (value->value_type) {
    case vtn_value_type_undef: return vtn_undef_to_ssa(b, value->type->type);
    case vtn_value_type_constant: return vtn_constant_to_ssa(b, value->constant, value->type->type);
    // This is the stored object itself, shared by every user of the id, so callers must not modify
    // it.
    case vtn_value_type_ssa: return value->ssa;
    // The reverse of what vtn_push_ssa_value does for pointer types: the pointer is turned into a
    // def so that it can be handled like any other value.
    case vtn_value_type_pointer: {
      vtn_fail_if(b, !value->pointer->type || !value->pointer->type->type, "%s",
                  "val->pointer->type && val->pointer->type->type");
      vtn_ssa_value* ssa = new_value(b, value->pointer->type->type);
      ssa->def = vtn_pointer_as_def(b, value->pointer);
      return ssa;
    }
    default: vtn_abort_translation(b, "Invalid type for an SSA value");
  }
}

// Pointers to PhysicalStorageBuffer, and all pointers under OpenCL, pass because they are
// addresses. A pointer without a type also passes this test, but vtn_ssa_value_of then refuses it.
vtn_ssa_value* vtn_operand_value_of(spirv_translation_state& b, uint32_t id) {
  const vtn_value* value = vtn_value_lookup(b, id);
  vtn_fail_if(b,
              value->value_type == vtn_value_type_pointer && value->pointer->type &&
                  value->pointer->type->storage_class != spv_storage_class::PhysicalStorageBuffer &&
                  b.options.environment != spirv_environment::opencl,
              "SPIR-V id %u is a pointer, which is not a value to compute with", id);
  return vtn_ssa_value_of(b, id);
}

// The checks guarantee that `def` is the member in use. A composite or a matrix held in a variable
// would otherwise hand a null def to the caller.
nir_def* vtn_def_of_id(spirv_translation_state& b, uint32_t id) {
  vtn_ssa_value* value = vtn_ssa_value_of(b, id);
  vtn_fail_if(b, value->is_variable || !glsl_type_is_vector_or_scalar(value->type) || value->type->is_cmat(),
              "Expected a vector or scalar type");
  return value->def;
}

nir_deref_instr* vtn_ssa_variable_deref(spirv_translation_state& b, const vtn_ssa_value* value) {
  vtn_fail_if(b, !value->is_variable, "Expected an SSA value with a nir_variable");
  return b.nb.deref_var(value->var);
}

nir_deref_instr* vtn_variable_deref_of_id(spirv_translation_state& b, uint32_t id) {
  return vtn_ssa_variable_deref(b, vtn_ssa_value_of(b, id));
}

// An id of pointer type is not stored as an SSA value: its def is converted to a pointer, so that
// later lookups find a pointer value. The result type must already be recorded for the id.
vtn_value* vtn_push_ssa_value(spirv_translation_state& b, uint32_t id, vtn_ssa_value* ssa) {
  vtn_type* type = vtn_value_type_of(b, id);
  vtn_fail_if(b, ssa->type != glsl_get_bare_type(type->type), "Type mismatch for SPIR-V value %%%u", id);
  if (type->base_type == vtn_base_type_pointer)
    return vtn_result_pointer(b, id, vtn_pointer_from_def(b, ssa->def, type));
  vtn_value* value = vtn_value_claim(b, id, vtn_value_type_ssa);
  value->ssa = ssa;
  return value;
}

vtn_value* vtn_push_def(spirv_translation_state& b, uint32_t id, nir_def* def) {
  vtn_type* type = vtn_value_type_of(b, id);
  // This has to be checked here, since the value below takes its type from the id and the
  // comparison in vtn_push_ssa_value would then succeed whatever `def` looks like. For a vec3 of
  // 32-bit floats, `def` must have 3 components of 32 bits.
  vtn_fail_if(
      b,
      !type->type || type->type->components() != def->num_components || vtn_glsl_bit_size(type->type) != def->bit_size,
      "Mismatch between NIR and SPIR-V type.");
  vtn_ssa_value* value = new_value(b, type->type);
  value->def = def;
  return vtn_push_ssa_value(b, id, value);
}

// The variable's own type must already be bare, because vtn_ssa_set_variable compares it with the
// bare type of the new value.
vtn_value* vtn_push_variable_ssa(spirv_translation_state& b, uint32_t id, nir_variable* variable) {
  vtn_ssa_value* value = new_value(b, variable->type);
  vtn_ssa_set_variable(b, value, variable);
  return vtn_push_ssa_value(b, id, value);
}

void vtn_ssa_set_variable(spirv_translation_state& b, vtn_ssa_value* value, nir_variable* variable) {
  vtn_fail_if(b, !variable->type->is_cmat(), "Only cooperative matrices are held in variables");
  vtn_fail_if(b, variable->type != value->type, "The variable's type is not the value's");
  value->is_variable = true;
  value->var = variable;
}

// Both values must have the same type. Only the matrix path checks this; the composite path walks
// `second` with the shape of `first`.
vtn_ssa_value* vtn_ssa_select(spirv_translation_state& b, vtn_ssa_value* condition, vtn_ssa_value* first,
                              vtn_ssa_value* second) {
  if (first->is_variable || second->is_variable) {
    vtn_fail_if(b, !(first->is_variable && second->is_variable),
                "A select between a value held in a variable and one that is not");
    return select_matrix(b, condition->def, first, second);
  }
  if (glsl_type_is_vector_or_scalar(first->type)) {
    vtn_ssa_value* value = new_value(b, first->type);
    value->def = b.nb.bcsel(condition->def, first->def, second->def);
    return value;
  }
  // The same condition is applied to every leaf, so a struct is selected as a whole through one
  // bcsel per vector or scalar.
  return composite_of(b, first->type, [&](unsigned i, const glsl_type*) {
    return vtn_ssa_select(b, condition, first->elems[i], second->elems[i]);
  });
}

vtn_ssa_value* vtn_ssa_transpose(spirv_translation_state& b, vtn_ssa_value* source) {
  // Transposing a transpose gives back the original and emits nothing. The link is set on the
  // result only, so transposing the same source twice builds two results.
  if (source->transposed) return source->transposed;
  const glsl_type* type = source->type;
  vtn_fail_if(b, !glsl_type_is_matrix(type), "Only matrices can be transposed");
  const unsigned rows = type->vector_elements, columns = type->matrix_columns;
  // The dimensions are swapped. A source of 3 columns with 2 rows gives a result of 2 columns with
  // 3 rows, and result column 0 gathers component 0 of each of the 3 source columns.
  vtn_ssa_value* result = vtn_ssa_value_create(b, glsl_simple_explicit_type_get(type->base_type, columns, rows));

  for (unsigned i = 0; i < rows; ++i) {
    std::vector<nir_scalar> row(columns);
    for (unsigned j = 0; j < columns; ++j) row[j] = {source->elems[j]->def, i};
    result->elems[i]->def = nir_build_vec(b.nb, row);
  }
  result->transposed = source;
  return result;
}

// Increment, decrement and subtract are expressed as operands of an addition, so the caller has to
// pair them with an add: subtracting 5 supplies -5. The bit size comes from the result type and
// gives the constants 1 and -1 their width.
unsigned vtn_atomic_data_sources(spirv_translation_state& b, spv_op opcode, vtn_words w,
                                 std::span<nir_def*, 2> sources) {
  const unsigned bit_size = vtn_glsl_bit_size(vtn_expect_type(b, w[1])->type);
  switch (opcode) {
    case spv_op::OpAtomicExchange:
    case spv_op::OpAtomicSMin:
    case spv_op::OpAtomicUMin:
    case spv_op::OpAtomicSMax:
    case spv_op::OpAtomicUMax:
    case spv_op::OpAtomicAnd:
    case spv_op::OpAtomicOr:
    case spv_op::OpAtomicXor:
    case spv_op::OpAtomicIAdd:
    case spv_op::OpAtomicFMinEXT:
    case spv_op::OpAtomicFMaxEXT:
    case spv_op::OpAtomicFAddEXT: sources[0] = vtn_def_of_id(b, w[6]); return 1;
    case spv_op::OpAtomicCompareExchange:
    case spv_op::OpAtomicCompareExchangeWeak:
      // The order is reversed on purpose: SPIR-V puts the new value in word 7 and the comparator
      // in word 8, while the NIR intrinsic takes the comparator first.
      sources[0] = vtn_def_of_id(b, w[8]);
      sources[1] = vtn_def_of_id(b, w[7]);
      return 2;
    case spv_op::OpAtomicIIncrement: sources[0] = b.nb.imm_int(1, bit_size); return 1;
    case spv_op::OpAtomicIDecrement: sources[0] = b.nb.imm_int(-1, bit_size); return 1;
    case spv_op::OpAtomicISub: sources[0] = b.nb.ineg(vtn_def_of_id(b, w[6])); return 1;
    default:
      vtn_abort_translation(b, "%s: %s (%u)\n", "Invalid SPIR-V atomic", spirv_name_op(opcode), unsigned(opcode));
  }
}

// Aborts whatever the id holds, so it is to be called only once the caller has found that the
// value is neither a pointer nor a null constant.
void vtn_fail_not_pointer_or_null(spirv_translation_state& b, uint32_t id) {
  vtn_value* value = vtn_value_lookup(b, id);
  vtn_abort_translation(
      b, "SPIR-V id %u is the wrong kind of value: expected 'pointer' OR null constant but got '%s' (%s)", id,
      vtn_value_type_name(value->value_type), value->is_null_constant ? "null constant" : "not null constant");
}

nir_def* vtn_pad_to_vec4(spirv_translation_state& b, nir_def* value) { return b.nb.pad(value, 4); }

nir_def* vtn_vec2_of_defs(spirv_translation_state& b, nir_def* x, nir_def* y) { return b.nb.vec({x, y}); }

}  // namespace brelind
