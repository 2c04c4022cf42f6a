// Two link-time passes over the control flow of a linked stage: the rejection of recursion, and the early exit of
// loops in fragment shaders that have discarded.
#pragma once

namespace brelind {

struct nir_shader;
struct shader_program;

// Reports each function on a cycle of the call graph.
void check_static_recursion(shader_program& program, const nir_shader* shader);

// A discarded fragment leaves every loop at the next back edge or continue.
void lower_discard_flow(nir_shader* shader);

}  // namespace brelind
