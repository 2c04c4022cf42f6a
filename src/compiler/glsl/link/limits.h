// The limits that a linked program is checked against once its uniforms are laid out.
#pragma once

namespace brelind {

struct context_constants;
struct shader_program;

// Each subroutine uniform learns how many of its stage's functions it may name.
void count_compatible_subroutines(shader_program& program);
void check_uniform_limits(const context_constants& constants, shader_program& program);
void check_subroutine_uniform_limits(shader_program& program);

}  // namespace brelind
