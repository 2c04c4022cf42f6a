// Texels of the formats that generated code does not decode: one call into the format library for a whole vector.
#pragma once

#include "pipe/brelvm/format/fetch.h"

namespace brelind {

// Nothing here holds an address of this process, so the code can be cached.
jit_vec4 brelvm_fetch_on_host(const format_description& format, const brelvm_texel_address& at);
jit_value brelvm_fetch_rgba8_on_host(const format_description& format, const brelvm_texel_address& at);

// What those call. Each array has `count` entries, and each entry of `texels` four components.
void brelvm_host_fetch_float(uint32_t format, uint32_t count, const void* const* blocks, const uint32_t* i,
                             const uint32_t* j, float (*texels)[4]);
void brelvm_host_fetch_rgba8(uint32_t format, uint32_t count, const void* const* blocks, const uint32_t* i,
                             const uint32_t* j, uint8_t (*texels)[4]);

}  // namespace brelind
