// Splits vector ALU instructions into narrower ones, and expands reductions, dot products and vector packs.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// `width` gives the most components that an instruction may keep (a power of two), or 0 to leave it alone.
bool nir_lower_alu_width(nir_shader* shader, function_ref<unsigned(const nir_alu_instr&)> width);

// Splits into single components all the instructions that the filter accepts (null: all).
bool nir_scalarize_alu(nir_shader* shader, function_ref<bool(const nir_instr&)> filter = nullptr);

}  // namespace brelind
