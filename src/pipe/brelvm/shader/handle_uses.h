// What the translation of an instruction asks of the functions behind texture and image handles, so that a driver can
// have them ready before the shader runs.
#pragma once

#include <optional>

#include "compiler/nir/core/instr.h"
#include "pipe/brelvm/sample/request.h"

namespace brelind {

// A value that names a texture or an image through a handle rather than a unit: an address of 64 bits, or a
// descriptor set and binding.
inline bool brelvm_is_handle(const nir_src& src) { return src.ssa->num_components > 1 || src.ssa->bit_size == 64; }

// Whether the instruction samples, fetches, gathers or asks for a level of detail, rather than asking for a size.
bool brelvm_tex_samples(const nir_tex_instr& tex);
// The key by which such an instruction calls through a handle.
sample_key brelvm_tex_sample_key(const nir_tex_instr& tex);

// For an image load, store or atomic intrinsic, with a unit or a handle: its place in a descriptor's image functions.
std::optional<unsigned> brelvm_image_function_of(const nir_intrinsic_instr& instr);

}  // namespace brelind
