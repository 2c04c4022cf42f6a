// S3TC, RGTC and LATC texels decoded in generated code, straight from their blocks.
// Each result has one 32-bit lane per texel with R in its low byte: signed bytes or sRGB codes where the format is so.
#pragma once

#include "pipe/brelvm/format/fetch.h"

namespace brelind {

jit_value brelvm_fetch_s3tc_aos(const format_description& format, const brelvm_texel_address& at);
jit_value brelvm_fetch_rgtc_aos(const format_description& format, const brelvm_texel_address& at);

}  // namespace brelind
