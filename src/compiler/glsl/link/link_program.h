// Links the shaders attached to a program into one NIR shader for each stage, and describes its uniforms, blocks,
// varyings and transform feedback. The caller gives the program fresh data first, and finishes the stages afterwards.
#pragma once

#include "compiler/glsl/parse/context.h"
#include "compiler/program/shader_program.h"

namespace brelind {

// Starts a link: the status becomes `linked`, unless the API forbids a program without shaders and this is one.
void link_no_shaders_error(const glsl_context& ctx, shader_program& program);

// The shaders are compiled. Errors go to the program's info log; the result is false after any.
bool link_glsl_program(const glsl_context& ctx, shader_program& program);

// For a program whose linked stages already hold the NIR of their SPIR-V modules.
bool link_spirv_program_nir(const context_constants& constants, const context_extensions& extensions,
                            shader_program& program);

}  // namespace brelind
