// The NIR optimisations of the link: of one shader to a fixed point, and of the varyings between stages.
#pragma once

namespace brelind {

struct context_constants;
struct nir_shader;
struct shader_program;

void glsl_nir_optimize_loop(nir_shader* shader);

// Lowers the inputs and outputs of all stages to intrinsics, then optimises across each pair of them.
void link_nir_optimize_varyings(const context_constants& constants, shader_program& program, bool spirv);

}  // namespace brelind
