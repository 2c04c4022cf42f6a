// How shader and program objects are made, counted and released, for the commands of this folder.
// Names are allocated and removed under the `shader_objects` table's lock, which owns the named objects.
#pragma once

#include <string_view>

#include "compiler/program/shader_object.h"
#include "compiler/types/shader_enums.h"
#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;

// Null after recording an error: GL_INVALID_VALUE for a free name, GL_INVALID_OPERATION for one of the other kind.
ref<shader_object> lookup_shader_checked(gl_context& ctx, GLuint name, const char* caller);

// VORL_SHADER_NONE for what is no shader type.
gl_shader_stage shader_stage_of_type(GLenum type);
// Whether the context has shaders of this type.
bool shader_type_supported(const gl_context& ctx, GLenum type);

GLuint create_shader(gl_context& ctx, GLenum type);
GLuint create_shader_program(gl_context& ctx);
// glCreateShaderProgramv once its type and count have passed: the separable program's name, or 0.
GLuint create_shader_program_from_source(gl_context& ctx, GLenum type, GLsizei count, const GLchar* const* strings);
// glDeleteProgram: the name goes once nothing else holds the program.
void delete_shader_program(gl_context& ctx, GLuint name);

// False after recording an error.
bool attach_shader(gl_context& ctx, shader_program& program, shader_object& shader);
// False when the shader was not attached.
bool detach_shader(gl_context& ctx, shader_program& program, GLuint shader_name);

// The flags of VORL_GLSL.
uint32_t get_shader_flags();

// Copies as much of `text` as fits, with a terminator, and stores the number of characters copied.
void copy_string_to_buffer(char* buffer, GLsizei buffer_size, GLsizei* length, std::string_view text);

}  // namespace brelind
