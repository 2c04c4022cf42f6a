// Shaders and programs by name.
// The two kinds share one name table.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct shader_object;
struct shader_program;

// Null if the name is free, or of the other kind.
shader_object* lookup_shader(gl_context& ctx, GLuint name);
shader_program* lookup_shader_program(gl_context& ctx, GLuint name);

// Null after recording an error.
shader_program* lookup_shader_program_checked(gl_context& ctx, GLuint name, const char* caller);

}  // namespace brelind
