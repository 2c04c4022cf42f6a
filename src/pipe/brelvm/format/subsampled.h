// The 4:2:2 formats of four bytes for two texels, decoded in generated code.
#pragma once

#include <string_view>

#include "pipe/brelvm/format/fetch.h"

namespace brelind {

// One 32-bit lane per texel with R in its low byte; a value that does not exist for the formats with wider samples.
jit_value brelvm_fetch_subsampled_aos(const format_description& format, const brelvm_texel_address& at);

// What each byte of a pair of texels holds, by letter ("uyvy", "rgbg"): the letter that occurs twice has one byte for
// each texel. Empty for a format that is not such a pair.
std::string_view brelvm_subsampled_pair_bytes(pipe_format format);

}  // namespace brelind
