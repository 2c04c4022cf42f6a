// Uniform locations: the remap table that glGetUniformLocation reads, the data slots behind it, and the values and
// opaque bindings that a link writes into them.
#pragma once

namespace brelind {

struct context_constants;
struct shader_program;
struct uniform_storage;

// Gives every storage entry its location and data slots, then runs link_set_uniform_initializers.
void link_setup_uniform_remap_tables(const context_constants& constants, shader_program& program);

// Writes constant initialisers and explicit sampler and image bindings, then copies the slots into the defaults.
void link_set_uniform_initializers(const context_constants& constants, shader_program& program);

// Rebuilds shader_program::free_uniform_locations from the empty entries of the remap table.
void collect_free_uniform_locations(shader_program& program);

// First fit in the free ranges for all elements of the uniform; -1 when no range is large enough.
int find_free_uniform_locations(shader_program& program, const uniform_storage& uniform);

}  // namespace brelind
