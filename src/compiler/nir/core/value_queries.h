// Questions about SSA values and their uses: which components are read, where a component comes from, and whether
// a value is constant or uniform.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// What an ALU instruction reads from one of its sources.
inline unsigned nir_alu_instr_src_num_components(const nir_alu_instr* alu, unsigned index) {
  const unsigned fixed = alu->info().input_sizes[index];
  return fixed ? fixed : alu->def.num_components;
}
nir_component_mask nir_alu_instr_src_read_mask(const nir_alu_instr* alu, unsigned index);
// Whether it reads the whole value in order.
bool nir_alu_src_is_trivial_ssa(const nir_alu_instr* alu, unsigned index);
inline bool nir_alu_instr_is_comparison(const nir_alu_instr* alu) { return alu->info().properties & NIR_OP_COMPARISON; }

// Null unless the value is a constant, or a debug string.
const nir_const_value* nir_src_as_const_value(const nir_src& src);
const char* nir_src_as_string(const nir_src& src);

// The same in every invocation by construction, which needs no divergence analysis.
bool nir_src_is_statically_uniform(const nir_src& src);

nir_component_mask nir_src_components_read(const nir_src& src);
nir_component_mask nir_def_components_read_mask(const nir_def* def);

nir_scalar nir_scalar_skip_movs_and_vecs(nir_scalar scalar);

// A mask over the same bits, seen as components of another size.
bool nir_component_mask_can_reinterpret(nir_component_mask mask, unsigned old_bit_size, unsigned new_bit_size);
nir_component_mask nir_component_mask_reinterpret(nir_component_mask mask, unsigned old_bit_size,
                                                  unsigned new_bit_size);

bool nir_shader_supports_implicit_lod(const nir_shader* shader);
// False for a block that ends its list and only moves values about.
bool nir_block_has_work(const nir_block* block);

}  // namespace brelind
