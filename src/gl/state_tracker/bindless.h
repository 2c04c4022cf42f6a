// The driver's handles for bindless textures and images.
// Each function returns 0 when the driver cannot make one.
#pragma once

#include "compiler/types/shader_enums.h"
#include "gl/records/textures/bindless.h"

namespace brelind {

struct gl_program;
struct sampler_attrib;
struct st_context;
struct texture_state;

// These prepare the texture's resource first. A texture handle samples cube maps seamlessly where `texturing` does.
GLuint64 st_create_texture_handle(st_context& st, const texture_state& texturing, gl_texture_object& texture,
                                  const sampler_attrib& sampler);
GLuint64 st_create_image_handle(st_context& st, const image_handle_object& image);

// Makes handles for the bindless uniforms that the program binds to units, from what those units hold now, and writes
// them where the shader reads them. The stage's earlier ones are released. A uniform that gets none keeps its value.
void st_make_bound_handles_resident(st_context& st, gl_shader_stage stage, gl_program& program);

}  // namespace brelind
