// Generates a variant's span function: its shader compiled a second time, to shade one row of a rectangle in
// normalised bytes and blend it into colour buffer 0.
#pragma once

#include "drivers/lanepipe/codegen/fragment_variant.h"
#include "drivers/lanepipe/codegen/linear_records.h"

namespace brelind {

inline constexpr char LP_LINEAR_SPAN_ENTRY[] = "fs_variant_linear2";

// The byte of a pixel that holds red, green, blue and alpha, in one of the colour buffers of the linear path.
std::array<uint8_t, 4> lp_linear_channel_order(pipe_format format);

// Defines LP_LINEAR_SPAN_ENTRY, an lp_linear_span_function, for a linear shader.
void lp_fs_linear_codegen(jit_module_state& state, const lp_fs_shader_state& shader, const lp_fs_variant_key& key);

}  // namespace brelind
