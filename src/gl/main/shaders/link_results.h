// What the GL layer derives from a linked program before it can be used. The state tracker calls these as it links.
#pragma once

namespace brelind {

struct gl_context;
struct gl_program;
struct shader_program;

// Points the uniforms at the stage's parameter list and copies their values there. The list's values never move again.
void associate_uniform_storage(gl_context& ctx, shader_program& program, gl_program& stage);

// Recomputes the stage's `textures_used` from its samplers, and the program's `samplers_validated`.
void update_shader_textures_used(shader_program& program, gl_program& stage);

// Fills in shader_program_data::resources_by_name.
void create_program_resource_hash(shader_program& program);

}  // namespace brelind
