// Hoists instructions out of loops, sinks constants into branches, and merges equal instructions.
#pragma once

namespace brelind {

struct nir_shader;

// Without `value_number`, only instructions in the branches of one if are merged.
bool nir_opt_global_code_motion(nir_shader* shader, bool value_number);

}  // namespace brelind
