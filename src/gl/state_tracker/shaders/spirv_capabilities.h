// What a context offers SPIR-V modules (ARB_gl_spirv): the capabilities that the translator may accept, and the
// SPIR-V extensions that it reports.
#pragma once

#include <cstdint>

#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"
#include "compiler/spirv/module/capabilities.h"
#include "khronos/gl.h"

namespace brelind {

// The capabilities that the context's extensions and limits give SPIR-V modules.
void fill_spirv_capabilities(spirv_capability_flags& capabilities, const context_constants& constants,
                             const context_extensions& extensions);

// "SPV_KHR_16bit_storage" and the rest, by spirv_extension; "unknown" past the end.
const char* spirv_extension_name(unsigned index);
// The n-th extension that the limits offer, in table order; null past the last.
const char* enabled_spirv_extension(const context_constants& constants, unsigned n);

}  // namespace brelind
