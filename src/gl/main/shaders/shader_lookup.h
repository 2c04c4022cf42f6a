// Shaders and programs by name.
// The two kinds share one name table.
#pragma once

#include "compiler/program/shader_object.h"
#include "gl/records/shaders/held_program.h"
#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;

// Null if the name is free, or of the other kind. The reference is taken under the table's lock, so that another
// context deleting the name cannot free the object before the caller is done with it. A program is held against
// links too, for the command that looked it up, once immediate mode has drawn the vertices it held back: no draw
// may start while the program's link lock is held.
ref<shader_object> lookup_shader(gl_context& ctx, GLuint name);
held_program lookup_shader_program(gl_context& ctx, GLuint name, program_access access = program_access::read);

// Null after recording an error.
held_program lookup_shader_program_checked(gl_context& ctx, GLuint name, const char* caller,
                                           program_access access = program_access::read);

// A reference alone, without the link lock: for a command that links the program or loads a binary into it, and
// takes the lock itself, after flush_vertices. With a caller, an error is recorded where there is no program.
ref<shader_program> lookup_program_reference(gl_context& ctx, GLuint name, const char* caller);

}  // namespace brelind
