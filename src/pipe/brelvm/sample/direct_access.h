// The fetch operation of emit_texture_sample_soa: one texel by integer coordinates, before the view's swizzle.
#pragma once

#include "pipe/brelvm/sample/keys.h"
#include "pipe/brelvm/sample/request.h"

namespace brelind {

// The operands must be normalised. The components keep the format's own type.
brelvm_texels brelvm_fetch_texel(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture,
                                 const brelvm_sample_params& params);

}  // namespace brelind
