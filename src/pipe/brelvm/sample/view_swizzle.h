// The swizzle of a texture view, fixed by the key or read from the texture's record.
#pragma once

#include "pipe/brelvm/core/record.h"
#include "pipe/brelvm/core/value.h"
#include "pipe/brelvm/sample/keys.h"

namespace brelind {

struct brelvm_jit_texture;

// The channel, or constant, that the view puts in `component`.
jit_value brelvm_view_swizzle_pick(const jit_vec4& channels, const static_texture_key& key,
                                   const jit_ptr<brelvm_jit_texture>& texture, unsigned component);
jit_vec4 brelvm_view_swizzle(const jit_vec4& channels, const static_texture_key& key,
                             const jit_ptr<brelvm_jit_texture>& texture);

}  // namespace brelind
