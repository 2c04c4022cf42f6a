// Finding, making and querying the program objects of ARB vertex and fragment programs.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_program;

// GL_VERTEX_PROGRAM_ARB or GL_FRAGMENT_PROGRAM_ARB, with the context's extension for it.
bool is_available_program_target(const gl_context& ctx, GLenum target);

// Name 0 gives the default program of the target. A name that has none, or only a reserved one, gets a new program
// of the target; a program of another target records GL_INVALID_OPERATION "<caller>(target mismatch)" and gives null.
// A target that is not a program target of the context records GL_INVALID_ENUM "<caller>(target)" and gives null.
gl_program* lookup_or_create_program(gl_context& ctx, GLuint name, GLenum target, const char* caller);
gl_program* default_program(gl_context& ctx, GLenum target);

// Flushes held vertices and marks the constants of the target's stage for upload.
void flag_program_constants(gl_context& ctx, GLenum target);

// The answer of glGetProgramivARB for the program, with the limits of the target's stage.
void get_program_iv(gl_context& ctx, const gl_program& program, GLenum target, GLenum pname, GLint* params);

}  // namespace brelind
