// What the lowering passes share when they classify loads and stores and issue them again in another form.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

// One of the four interp_deref_at intrinsics.
bool nir_is_deref_interpolation(const nir_intrinsic_instr& instr);
// load_deref or an interpolation.
bool nir_is_deref_read(const nir_intrinsic_instr& instr);
// Any of the four stores of lowered IO.
bool nir_is_output_store(const nir_intrinsic_instr& instr);

// load_input or load_interpolated_input of that slot.
bool nir_is_input_load(const nir_intrinsic_instr& instr, unsigned location);
// A front or back colour.
bool nir_is_color_varying(unsigned location);

// The bit size of the SSA values that hold a vector or scalar of this type.
inline unsigned nir_value_bit_size(const glsl_type* type) { return type->is_boolean() ? 1 : type->bit_size(); }

// Builds the same intrinsic with the same indices on `components` components. The sources from `first` on are
// replaced by `sources`; a result takes `bit_size`, or keeps its own when that is 0.
nir_intrinsic_instr* nir_reissue_intrinsic(nir_builder& b, const nir_intrinsic_instr& instr, unsigned components,
                                           nir_list_arg<nir_def*> sources = {}, unsigned first = 0,
                                           unsigned bit_size = 0);

// The same read from another deref, as wide as that deref's type.
inline nir_def* nir_reissue_read(nir_builder& b, const nir_intrinsic_instr& read, nir_deref_instr* deref) {
  return &nir_reissue_intrinsic(b, read, deref->type->vector_elements, {&deref->def})->def;
}

// `old` with the components of `mask` taken from `value`.
nir_def* nir_merge_components(nir_builder& b, nir_def* old, nir_def* value, unsigned mask);

// The vector of `component(i)` for each i below `count`.
nir_def* nir_build_components(nir_builder& b, unsigned count, function_ref<nir_def*(unsigned)> component);

// Makes the later uses of `value` read `replacement`, which was built from it just after it.
inline void nir_def_rewrite_later_uses(nir_def* value, nir_def* replacement) {
  nir_def_rewrite_uses_after(value, replacement, replacement->parent_instr);
}

// Loads a uniform that is fed by GL state, creating it on first use.
nir_def* nir_load_state(nir_builder& b, const glsl_type* type, const char* name, const nir_state_token& token,
                        nir_declaration_mode declaration = nir_var_declared_normally);

}  // namespace brelind
