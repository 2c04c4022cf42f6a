// Does the blending of KHR_blend_equation_advanced at the end of the fragment shader, through framebuffer fetch.
// A state uniform selects among the equations that the shader declares.
#pragma once

namespace brelind {

struct nir_shader;

bool link_lower_advanced_blending(nir_shader* shader, bool coherent);

}  // namespace brelind
