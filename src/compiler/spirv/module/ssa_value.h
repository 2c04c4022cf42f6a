// A SPIR-V object in SSA form: one NIR value for a vector or scalar, child values for a composite, or a
// function-temporary variable for a cooperative matrix. Body handlers read operands and store results through these.
#pragma once

#include <span>

#include "compiler/spirv/module/state.h"

namespace brelind {

struct vtn_ssa_value {
  bool is_variable = false;  // held in `var`
  // One of these three.
  nir_def* def = nullptr;           // vectors and scalars
  std::span<vtn_ssa_value*> elems;  // arrays, matrices, structs, cooperative matrices not held in a variable
  nir_variable* var = nullptr;
  vtn_ssa_value* transposed = nullptr;  // the value that this one is the transpose of
  const glsl_type* type = nullptr;      // always bare
};

// The most leaves that one value, or the parameters of one function, may have. A value is a tree of its leaves, and
// loading, storing or passing one makes an instruction of each: a structure that holds two of the one before at each
// level would otherwise cost twice as much at each, and a program of more instructions than this is refused at link
// whatever they are.
inline constexpr uint64_t vtn_max_value_leaves = uint64_t(1) << 18;

// Refuses a type whose values would have more leaves than that, before anything builds or copies them leaf by leaf.
void vtn_check_leaf_count(spirv_translation_state& b, const glsl_type* type);

// An empty tree of the type's shape.
vtn_ssa_value* vtn_ssa_value_create(spirv_translation_state& b, const glsl_type* type);

// Operands. Constants and undefined values become new instructions on every use.
vtn_ssa_value* vtn_ssa_value_of(spirv_translation_state& b, uint32_t id);
nir_def* vtn_def_of_id(spirv_translation_state& b, uint32_t id);
// The same for an operand of arithmetic or of a composite, which a pointer that names a variable, rather than holding
// an address, cannot be: its deref would be taken for a number.
vtn_ssa_value* vtn_operand_value_of(spirv_translation_state& b, uint32_t id);
nir_deref_instr* vtn_variable_deref_of_id(spirv_translation_state& b, uint32_t id);
// A deref of the variable that holds the value; fails for a value not held in one.
nir_deref_instr* vtn_ssa_variable_deref(spirv_translation_state& b, const vtn_ssa_value* value);

// Results, checked against the type that the result-type pass gave the id.
vtn_value* vtn_push_ssa_value(spirv_translation_state& b, uint32_t id, vtn_ssa_value* value);
vtn_value* vtn_push_def(spirv_translation_state& b, uint32_t id, nir_def* def);
vtn_value* vtn_push_variable_ssa(spirv_translation_state& b, uint32_t id, nir_variable* variable);
void vtn_ssa_set_variable(spirv_translation_state& b, vtn_ssa_value* value, nir_variable* variable);

vtn_ssa_value* vtn_constant_to_ssa(spirv_translation_state& b, const nir_constant* constant, const glsl_type* type);
vtn_ssa_value* vtn_undef_to_ssa(spirv_translation_state& b, const glsl_type* type);

vtn_ssa_value* vtn_ssa_select(spirv_translation_state& b, vtn_ssa_value* condition, vtn_ssa_value* first,
                              vtn_ssa_value* second);
vtn_ssa_value* vtn_ssa_transpose(spirv_translation_state& b, vtn_ssa_value* value);

// The data sources of an atomic intrinsic for the atomic instruction `w`; returns how many it filled.
unsigned vtn_atomic_data_sources(spirv_translation_state& b, spv_op opcode, vtn_words w,
                                 std::span<nir_def*, 2> sources);

[[noreturn]] void vtn_fail_not_pointer_or_null(spirv_translation_state& b, uint32_t id);

// Helpers shared by the body handlers.
nir_def* vtn_pad_to_vec4(spirv_translation_state& b, nir_def* value);
nir_def* vtn_vec2_of_defs(spirv_translation_state& b, nir_def* x, nir_def* y);

}  // namespace brelind
