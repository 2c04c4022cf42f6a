// Locations of vertex inputs and fragment outputs: explicit ones first, then the application's bindings, then the
// rest first-fit, largest first.
#pragma once

namespace brelind {

struct context_constants;
struct shader_program;

// False once an error is in the info log; the fragment outputs are then left alone.
bool link_assign_vertex_and_fragment_locations(const context_constants& constants, shader_program& program);

}  // namespace brelind
