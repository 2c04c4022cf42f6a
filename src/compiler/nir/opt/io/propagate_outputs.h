// Improvements to the interface between two linked stages, made while their varyings are still variables.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

// Gives each output and the input at its location one precision.
void nir_link_unify_output_precision(nir_shader* producer, nir_shader* consumer);

// Makes a fragment shader do without the scalar inputs that are constants, uniforms or copies of another input.
bool nir_link_propagate_outputs(nir_shader* producer, nir_shader* consumer);

// The shader's counterpart of another shader's variable, by name or (a uniform block) by binding; else a new copy.
nir_variable* nir_find_or_clone_variable(nir_shader* shader, const nir_variable* model, bool match_by_binding);

// The steps of `deref`, taken from `var`. If the chain lies in another shader, its indices must be constants.
nir_deref_instr* nir_rebuild_deref_chain(nir_builder& b, nir_variable* var, const nir_deref_instr* deref);

}  // namespace brelind
