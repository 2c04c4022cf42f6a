// Atomic counters: one record per buffer binding that a program uses, the counters' offsets and strides in the
// uniform storage, each stage's list of the buffers that it uses, and the limits on them.
#pragma once

namespace brelind {

struct context_constants;
struct shader_program;

// Runs after link_nir_uniforms, which left in each counter variable's location its first uniform storage entry.
void link_assign_atomic_buffers(const context_constants& constants, shader_program& program);
void check_atomic_counter_limits(const context_constants& constants, shader_program& program);

}  // namespace brelind
