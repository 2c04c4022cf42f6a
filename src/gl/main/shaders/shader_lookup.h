// Shaders and programs by name.
// The two kinds share one name table.
#pragma once

#include "compiler/program/shader_object.h"
#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;

// Null if the name is free, or of the other kind. The reference is taken under the table's lock, so that another
// context deleting the name cannot free the object before the caller is done with it.
ref<shader_object> lookup_shader(gl_context& ctx, GLuint name);
ref<shader_program> lookup_shader_program(gl_context& ctx, GLuint name);

// Null after recording an error.
ref<shader_program> lookup_shader_program_checked(gl_context& ctx, GLuint name, const char* caller);

}  // namespace brelind
