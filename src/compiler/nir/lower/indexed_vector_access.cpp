/*
 * Turns accesses to one component of a vector through an array deref into accesses to the vector
 * itself. Loads are widened in place and the component is picked afterwards; stores become masked
 * writes, spread over the branches of an if ladder when the index is not constant. The caller's
 * options choose which combinations of load or store with constant or indirect index are lowered.
 */
#include "compiler/nir/lower/indexed_vector_access.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/index_ladder.h"

namespace brelind {
namespace {

bool is_load(nir_intrinsic_op op) {
  return op == nir_intrinsic_load_deref || op == nir_intrinsic_interp_deref_at_centroid ||
         op == nir_intrinsic_interp_deref_at_offset || op == nir_intrinsic_interp_deref_at_sample ||
         op == nir_intrinsic_interp_deref_at_vertex;
}

void lower_store(nir_builder& b, nir_intrinsic_instr& store, nir_deref_instr* vector, nir_def* index) {
  const unsigned size = vector->type->vector_elements;
  nir_def* value = store.src[1].ssa;
  // Only the masked component is written, so the other channels may be undefined. The null result
  // tells the ladder that there is no value to join in a phi.
  auto store_component = [&](unsigned component) -> nir_def* {
    b.store(vector, b.replace_component(b.undef(size, value->bit_size), component, value), bit(component),
            store.access());
    return nullptr;
  };
  // A constant index out of range writes nothing, whereas an indirect one ends at the nearest
  // component through the ladder.
  if (!index->is_const())
    nir_build_if_ladder(b, index, 0, size, store_component);
  else if (index->const_uint() < size)
    store_component(index->const_uint());
  nir_instr_remove(&store);
}

void lower_load(nir_builder& b, nir_intrinsic_instr& load, nir_deref_instr* vector, nir_def* index) {
  const unsigned size = vector->type->vector_elements;
  if (index->is_const() && index->const_uint() >= size)
    return nir_def_replace(&load.def, b.undef(1, load.def.bit_size));

  // The load itself becomes the vector load. Its old uses expect a scalar, so they are redirected
  // to the picked component, while the channel reads in between keep the vector.
  nir_src_rewrite(&load.src[0], &vector->def);
  load.num_components = load.def.num_components = size;
  b.cursor = nir_after_instr(&load);
  nir_def* components[NIR_MAX_COMPONENTS];
  for (unsigned c = 0; !index->is_const() && c < size; c++) components[c] = b.channel(&load.def, c);
  nir_def* picked = index->is_const() ? b.channel(&load.def, index->const_uint())
                                      : nir_build_indexed_select(b, components, index, 0, size);
  nir_def_rewrite_uses_after(&load.def, picked, picked->parent_instr);
}

}  // namespace

bool nir_lower_indexed_vector_access(nir_shader* shader, nir_variable_mode modes,
                                     function_ref<bool(const nir_variable*)> filter, nir_vec_access_options options) {
  // An indirect store builds ifs and so changes the blocks. The choice goes by the options, before
  // it is known whether the shader has such a store.
  const nir_metadata keeps = options & vec_access_indirect_store ? nir_metadata_none : nir_metadata_control_flow;
  return nir_run_intrinsic_pass(shader, keeps, [&](nir_builder& b, nir_intrinsic_instr& access) {
    const bool is_store = access.intrinsic == nir_intrinsic_store_deref;
    const nir_deref_instr* deref = is_store || is_load(access.intrinsic) ? access.deref() : nullptr;
    if (!deref || deref->deref_type != nir_deref_type_array || !deref->mode_must_be(modes)) return false;
    nir_deref_instr* vector = deref->parent_deref();
    if (!glsl_type_is_true_vector(vector->type) || (filter && !filter(deref->root_variable()))) return false;

    nir_def* index = deref->array_index.ssa;
    const nir_vec_access_options kind = is_store
                                            ? (index->is_const() ? vec_access_const_store : vec_access_indirect_store)
                                            : (index->is_const() ? vec_access_const_load : vec_access_indirect_load);
    if (!(options & kind)) return false;
    (is_store ? lower_store : lower_load)(b, access, vector, index);
    return true;
  });
}

}  // namespace brelind
