// Questions about texture instructions: the shapes and types of their sources and results, and what they read.
#pragma once

#include "compiler/nir/core/instr.h"

namespace brelind {

// Without the residency code of a sparse operation.
unsigned nir_tex_instr_result_size(const nir_tex_params* tex);
// 0 when any size will do.
unsigned nir_tex_instr_src_num_components(const nir_tex_instr* tex, unsigned index);
// Unsized.
nir_alu_type nir_tex_instr_src_alu_type(const nir_tex_instr* tex, unsigned index);

bool nir_tex_instr_uses_sampler(const nir_tex_instr* tex);
bool nir_tex_instr_is_query(const nir_tex_instr* tex);
bool nir_tex_instr_uses_implicit_derivatives(const nir_tex_instr* tex);
bool nir_tex_instr_has_nondefault_tg4_offsets(const nir_tex_instr* tex);

// Removes the source of that type and returns its value; null when there is none.
nir_def* nir_tex_instr_take_src(nir_tex_instr* tex, nir_tex_src_type type);

}  // namespace brelind
