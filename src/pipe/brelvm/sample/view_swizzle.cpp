/*
 * Puts the channels of a texel where a texture view wants them: while the code is being built if
 * the key holds the swizzle, or by selects in the emitted code if only the texture's record does.
 */
#include "pipe/brelvm/sample/view_swizzle.h"

#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/jit_records.h"
#include "util/numeric/bits.h"

namespace brelind {

jit_value brelvm_view_swizzle_pick(const jit_vec4& channels, const static_texture_key& key,
                                   const jit_ptr<brelvm_jit_texture>& texture, unsigned component) {
  if (key.swizzle != swizzle_from_record) return brelvm_swizzle_pick(channels, key.swizzle[component]);
  // The same choice for every lane, so each select takes whole vectors.
  const jit_value selector =
      texture.get(&brelvm_jit_texture::swizzle) >> BRELVM_SWIZZLE_BITS * component & bit_mask(BRELVM_SWIZZLE_BITS);
  // Starts from the two constants and lets a matching channel replace them. A selector that is
  // neither the constant one nor a channel thus gives what the constant zero gives.
  jit_value chosen = brelvm_vec_select(selector == FORMAT_SWIZZLE_1, brelvm_swizzle_pick(channels, FORMAT_SWIZZLE_1),
                                       brelvm_swizzle_pick(channels, FORMAT_SWIZZLE_0));
  for (unsigned channel = FORMAT_SWIZZLE_X; channel <= FORMAT_SWIZZLE_W; ++channel)
    chosen = brelvm_vec_select(selector == channel, channels[channel], chosen);
  return chosen;
}

jit_vec4 brelvm_view_swizzle(const jit_vec4& channels, const static_texture_key& key,
                             const jit_ptr<brelvm_jit_texture>& texture) {
  return jit_vec4_of([&](unsigned c) { return brelvm_view_swizzle_pick(channels, key, texture, c); });
}

}  // namespace brelind
