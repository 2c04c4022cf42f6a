// The linear function of a variant: it sets up an interpolator for each input and a sampler for each texture, then
// runs the span function over every row of a rectangle. A rectangle that it declines is shaded by the general code.
#pragma once

#include "drivers/lanepipe/codegen/fragment_variant.h"

namespace brelind {

// Whether a variant could shade rectangles in normalised bytes: one colour buffer of four bytes a pixel, and nothing
// that tests, discards, counts or covers samples.
bool lp_fs_is_linear_capable(const shader_info& shader, const lp_fs_state_key& key);

// With LP_DEBUG=linear, the variant debug print of a shader whose variant gets no linear path.
void lp_linear_report_refusal(const lp_fs_shader_state& shader);

// Whether something keeps the linear path from variants of this key. A variant that it refuses needs no span
// function.
bool lp_linear_refuses(const lp_fs_variant_key& key, const lp_fs_shader_state& shader);

// After the variant's code is built, with its span function if the shader is linear: gives the variant a linear
// function, or leaves it without.
void lp_linear_qualify(lp_fs_variant& variant, const lp_fs_shader_state& shader);

lp_fs_linear_function lp_fs_linear_run;
// For LP_PERF=no_shade: fills the rectangle with opaque red.
lp_fs_linear_function lp_linear_red_fill;

}  // namespace brelind
