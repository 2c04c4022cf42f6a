// Transform feedback of a program built from SPIR-V, whose shader declares what it captures.
#pragma once

namespace brelind {

struct context_constants;
struct shader_program;

// Fills the linked_transform_feedback of the last vertex-processing stage from its NIR description.
void link_assign_xfb_resources_from_nir(const context_constants& constants, shader_program& program);

}  // namespace brelind
