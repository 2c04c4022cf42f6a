// Turns derefs of explicitly laid-out memory into address arithmetic, and access through them into memory intrinsics.
#pragma once

#include "compiler/nir/lower/memory/address_format.h"

namespace brelind {

// The derefs of those modes must already have the format's shape.
bool nir_lower_explicit_io(nir_shader* shader, nir_variable_mode modes, nir_address_format format);

// `parent` is the address of the deref's parent; null for a variable.
nir_def* nir_explicit_io_address_from_deref(nir_builder& b, nir_deref_instr* deref, nir_def* parent,
                                            nir_address_format format);

}  // namespace brelind
