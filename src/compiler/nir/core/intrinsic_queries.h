// Questions about intrinsic instructions: operand shapes and types, freedom to move, the resource that they name,
// and what inputs and outputs mean to the neighbouring stages.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

unsigned nir_intrinsic_src_components(const nir_intrinsic_instr* instr, unsigned index);
// 0 without a result.
unsigned nir_intrinsic_result_num_components(const nir_intrinsic_instr* instr);
// nir_type_invalid where the intrinsic does not fix the type.
nir_alu_type nir_intrinsic_src_alu_type(const nir_intrinsic_instr* instr, unsigned index);
nir_alu_type nir_intrinsic_result_alu_type(const nir_intrinsic_instr* instr);

// Copies the indices that both have.
void nir_intrinsic_copy_const_indices(nir_intrinsic_instr* dest, const nir_intrinsic_instr* src);
// Turns the instruction into another intrinsic with as many sources, keeping shared indices and zeroing new ones.
void nir_intrinsic_change_op(nir_intrinsic_instr* instr, nir_intrinsic_op op);

bool nir_intrinsic_is_reorderable(const nir_intrinsic_instr* instr);

// Turns image_deref_X into image_X or bindless_image_X on `handle`, folding in the variable's format and access.
void nir_rewrite_image_intrinsic(nir_intrinsic_instr* instr, nir_def* handle, bool bindless);

// The payload deref of a ray trace or callable call: (rt_)trace_ray or (rt_)execute_callable only.
nir_src* nir_get_shader_call_payload_src(const nir_intrinsic_instr* call);

// The binding that a resource source names.
struct nir_binding {
  bool success = false;
  nir_variable* var = nullptr;
  unsigned desc_set = 0;
  unsigned binding = 0;
  unsigned num_indices = 0;
  std::array<nir_def*, 4> indices = {};
  bool read_first_invocation = false;
};
nir_binding nir_chase_binding(nir_def* resource);
// Null when no buffer variable, or more than one, has the binding.
nir_variable* nir_get_binding_variable(const nir_shader* shader, const nir_binding& binding);

// Whether the outermost array of the variable is the stage's vertex, primitive or view index.
bool nir_is_arrayed_io(const nir_variable* var, gl_shader_stage stage);
// The offset source of a lowered IO or memory access (-1 or null for other intrinsics), and the source that gives
// the vertex, primitive or view of arrayed IO.
int nir_io_offset_src_index(const nir_intrinsic_instr* instr);
nir_src* nir_io_offset_src(const nir_intrinsic_instr* instr);
nir_src* nir_io_arrayed_index_src(const nir_intrinsic_instr* instr);
// nir_var_shader_in or nir_var_shader_out for a lowered IO access, else nir_var_none.
nir_variable_mode nir_io_intrinsic_mode(const nir_intrinsic_instr* instr);

// Who consumes an output slot. `next_stage` may be VORL_SHADER_NONE.
bool nir_varying_slot_is_fixed_function_output(unsigned slot, gl_shader_stage next_stage);
bool nir_slot_is_varying(unsigned slot, gl_shader_stage next_stage);
// The components of the slot that an output store hands to transform feedback.
unsigned nir_instr_xfb_write_mask(const nir_intrinsic_instr* store);
// Removes an output store that the next stage does not read; if something else does, marks it no_varying and
// returns false.
bool nir_remove_varying(nir_intrinsic_instr* store, gl_shader_stage next_stage);

}  // namespace brelind
