// Interface blocks across the shaders of a stage and across stages: their matching, the sizes of their unsized
// arrays, and the flattening of input and output block instances into one variable per member.
#pragma once

#include <span>

#include "util/memory/tree_alloc.h"

namespace brelind {

struct linked_shader;
struct nir_shader;
struct shader_program;

// Every shader of one stage must declare a block alike.
void check_stage_interface_blocks(shader_program& program, std::span<const tree_ptr<nir_shader>> shaders);
// Uniform and storage blocks must agree across all stages; the two are separate interfaces.
void check_program_buffer_blocks(shader_program& program);
// The outputs of `producer` against the inputs of `consumer`.
void check_interstage_interface_blocks(shader_program& program, const linked_shader& producer,
                                       const linked_shader& consumer);

// Unsized arrays in blocks, and unsized block arrays, take their size from the highest index used.
void resolve_interface_array_sizes(nir_shader* shader);

// Input and output block instances become their members.
void lower_named_interface_blocks(shader_program& program);

}  // namespace brelind
