// The lowering that each linked stage gets before its varyings and uniforms are placed, from GLSL or SPIR-V alike.
#pragma once

namespace brelind {

struct context_constants;
struct context_extensions;
struct gl_program;
struct nir_shader;
struct shader_program;

bool link_nir_prepare_stages(const context_constants& constants, const context_extensions& extensions,
                             shader_program& program);

// Whether the stage has room for one more output.
bool link_can_add_point_size(const context_constants& constants, const gl_program& stage);
// Writes a point size of 1 beside each position. The outputs must still be variables.
bool link_nir_add_point_size(nir_shader* shader);

}  // namespace brelind
