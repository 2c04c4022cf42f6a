// Between texels held as 32-bit words and one vector per colour component, for formats with one texel in a block.
#pragma once

#include <vector>

#include "pipe/brelvm/core/module.h"
#include "util/format/description.h"

namespace brelind {

// The type in which the components of a format are produced: 32-bit integers for pure integer and stencil formats,
// else floats.
brelvm_vec_type brelvm_vec_type_for_format(const format_description& format, unsigned length);

// The format's swizzle, but (z, z, z, 1) for depth and (s, s, s, 1) for stencil.
swizzle4 brelvm_format_swizzle(const format_description& format);

// One channel, of the word that holds it: integers if it is pure, else floats.
jit_value brelvm_extract_soa_chan(const format_channel& channel, const jit_value& word, bool srgb = false);
// The reverse: clamped, encoded and shifted into place. The bits of `value` are taken as the channel's own type.
jit_value brelvm_insert_soa_chan(const format_channel& channel, const jit_value& value, bool srgb = false);

// True for the plain formats and the packed floats.
bool brelvm_can_unpack(const format_description& format);
jit_vec4 brelvm_unpack_rgba_soa(const format_description& format, jit_list<jit_value> words);
// Empty for a format that cannot be written. Padding is zero.
std::vector<jit_value> brelvm_pack_rgba_soa(const format_description& format, const jit_vec4& color);

// The four bytes of each word as floats in [0, 1].
jit_vec4 brelvm_rgba8_to_soa(const jit_value& packed);

}  // namespace brelind
