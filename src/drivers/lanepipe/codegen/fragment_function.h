// Generates the lp_fs_jit_function of a variant: coverage, interpolation, the shader, the tests and the stores.
#pragma once

#include "drivers/lanepipe/codegen/fragment_variant.h"

namespace brelind {

inline constexpr char LP_FS_ENTRY[] = "fs_variant";

void lp_generate_fragment(jit_module_state& state, const lp_fs_shader_state& shader, const lp_fs_variant_key& key);

// Whether running the shader can cost a fragment its samples.
bool lp_fs_kills_late(const shader_info& shader, const lp_fs_state_key& key);

}  // namespace brelind
