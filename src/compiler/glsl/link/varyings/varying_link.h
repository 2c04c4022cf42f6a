// Connects the outputs of each linked stage to the inputs of the next: places the varyings without explicit location,
// removes what the other side does not use, packs the rest, checks the interface limits and records transform
// feedback.
#pragma once

#include "compiler/program/gl_api.h"

namespace brelind {

struct context_constants;
struct context_extensions;
struct shader_program;

// Runs once the vertex inputs and fragment outputs have their locations. False once an error is in the info log.
bool link_program_varyings(const context_constants& constants, const context_extensions& extensions, gl_api api,
                           shader_program& program);

}  // namespace brelind
