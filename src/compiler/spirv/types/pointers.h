// SPIR-V pointers: what a pointer value holds (a NIR deref, or the descriptor of a buffer block in Vulkan), how an
// access chain walks it deeper, how it becomes an SSA value and back, and how whole values are loaded through it,
// stored through it and copied between two of them.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/module/state.h"
#include "compiler/spirv/types/variable_mode.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

struct vtn_type;
struct vtn_variable;

// Never changed once a value holds it; every change makes a copy. A pointer has a deref, or a block index, or
// neither (a variable pointer before its first access chain), never both.
struct vtn_pointer {
  vtn_variable_mode mode;
  vtn_type* type;  // the pointer type
  vtn_variable* var;
  nir_deref_instr* deref;
  nir_def* block_index;  // the descriptor of a buffer block
  gl_access_qualifier access;
};

enum vtn_access_mode : uint8_t { vtn_access_mode_id, vtn_access_mode_literal };

struct vtn_access_link {
  vtn_access_mode mode;
  int64_t id;  // the SSA id of the index, or the literal index
};

struct vtn_access_chain {
  bool ptr_as_array;  // the first link indexes the base pointer itself
  bool in_bounds;
  gl_access_qualifier access;
  std::span<vtn_access_link> link;
};

vtn_access_chain* vtn_access_chain_create(spirv_translation_state& b, unsigned length);

vtn_pointer* vtn_apply_access_chain(spirv_translation_state& b, vtn_pointer* base, const vtn_access_chain* chain);
// `base` one literal step deeper.
vtn_pointer* vtn_pointer_step(spirv_translation_state& b, vtn_pointer* base, unsigned index);
nir_deref_instr* vtn_pointer_deref(spirv_translation_state& b, vtn_pointer* pointer);
nir_def* vtn_pointer_as_def(spirv_translation_state& b, vtn_pointer* pointer);
vtn_pointer* vtn_pointer_from_def(spirv_translation_state& b, nir_def* def, vtn_type* pointer_type);
// The pointer of a pointer operand: a pointer value, or a null constant of a vector or scalar type.
vtn_pointer* vtn_pointer_of_id(spirv_translation_state& b, uint32_t id);
nir_deref_instr* vtn_deref_of_id(spirv_translation_state& b, uint32_t id);

// Claims the id as a pointer value holding `pointer` with the result's own decorations applied.
vtn_value* vtn_result_pointer(spirv_translation_state& b, uint32_t id, vtn_pointer* pointer);
vtn_pointer* vtn_pointer_apply_decorations(spirv_translation_state& b, vtn_value* value, vtn_pointer* pointer);
vtn_pointer* vtn_pointer_with_alignment(spirv_translation_state& b, vtn_pointer* pointer, uint32_t alignment);

nir_def* vtn_load_descriptor(spirv_translation_state& b, vtn_variable_mode mode, nir_def* block_index);

enum class vtn_memory_access : uint8_t { load, store };

void vtn_pointer_load_store(spirv_translation_state& b, vtn_memory_access op, vtn_pointer* pointer,
                            gl_access_qualifier access, vtn_ssa_value* value);
vtn_ssa_value* vtn_pointer_load(spirv_translation_state& b, vtn_pointer* pointer, gl_access_qualifier access);
void vtn_pointer_store(spirv_translation_state& b, vtn_ssa_value* value, vtn_pointer* pointer,
                       gl_access_qualifier access);
void vtn_pointer_copy(spirv_translation_state& b, vtn_pointer* dest, vtn_pointer* src, gl_access_qualifier dest_access,
                      gl_access_qualifier src_access);

vtn_ssa_value* vtn_deref_load(spirv_translation_state& b, nir_deref_instr* deref, gl_access_qualifier access);
void vtn_deref_store(spirv_translation_state& b, vtn_ssa_value* value, nir_deref_instr* deref,
                     gl_access_qualifier access);
void vtn_deref_load_store_tree(spirv_translation_state& b, vtn_memory_access op, nir_deref_instr* deref,
                               vtn_ssa_value* value, gl_access_qualifier access);

// OpCopyObject and OpCopyLogical's shared step: the result takes the operand's value.
void vtn_copy_object(spirv_translation_state& b, uint32_t source_id, uint32_t result_id);

void vtn_check_memory_op_types(spirv_translation_state& b, spv_op opcode, const vtn_type* dest_type,
                               const vtn_type* src_type);

// The component of `components` that `index` selects, by a balanced tree of comparisons over [start, end).
nir_def* vtn_select_from_components(nir_builder& nb, std::span<nir_def* const> components, nir_def* index,
                                    unsigned start, unsigned end);

}  // namespace brelind
