// Shrinks the interface between two stages: generic varyings that the other side does not use, and varyings that
// never received a location, become shader temporaries; in compatibility contexts the fixed-function texture
// coordinates, colours and fog are trimmed the same way.
#pragma once

#include <span>

#include "compiler/nir/core/enums.h"
#include "compiler/program/gl_api.h"

namespace brelind {

struct context_constants;
struct linked_shader;
struct nir_shader;
struct shader_program;

// Every variable of the mode whose location is still -1, unless transform feedback alone captures it.
void varying_demote_unassigned(shader_program& program, linked_shader& stage, nir_variable_mode mode);

// Generic outputs that the consumer does not read and generic inputs that the producer does not write. True when a
// variable was demoted.
bool varying_remove_unused_generic(shader_program& program, linked_shader& producer, linked_shader& consumer);

// `captured_locations` are those of the varyings that transform feedback captures from the producer.
void link_eliminate_builtin_varyings(const context_constants& constants, gl_api api, shader_program& program,
                                     linked_shader* producer, linked_shader* consumer,
                                     std::span<const int> captured_locations);

}  // namespace brelind
