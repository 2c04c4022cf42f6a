// Setting and reading the values of uniforms: the canonical storage of the program data, and the copies of it that
// lie in the parameter lists of the stage programs. The commands of uniform_commands.cpp call these.
#pragma once

#include <cstdint>

#include "compiler/types/glsl_type.h"
#include "gl/glapi/validation.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct shader_program;
struct uniform_storage;

// The uniform at `location`, and which element of it: null after an error, or for a location that is ignored.
uniform_storage* validate_uniform_location(gl_context& ctx, shader_program* program, GLint location, GLsizei count,
                                           unsigned& array_index, const char* caller);

// `values` holds count × components values of `base`: float, int, uint, double, int64 or uint64.
void set_uniform(gl_context& ctx, shader_program* program, GLint location, GLsizei count, const void* values,
                 glsl_base_type base, unsigned components, validation form);
// `base` is float or double.
void set_uniform_matrix(gl_context& ctx, shader_program* program, GLint location, GLsizei count, bool transpose,
                        const void* values, unsigned columns, unsigned rows, glsl_base_type base);
void set_uniform_handle(gl_context& ctx, shader_program* program, GLint location, GLsizei count, const GLuint64* values,
                        validation form);

// For glGetUniform* and glGetnUniform*; `buffer_size` is in bytes.
void get_uniform_values(gl_context& ctx, GLuint program, GLint location, GLsizei buffer_size,
                        glsl_base_type return_type, void* values);

// Before a change of the uniform's values: queued vertices are drawn, and the stages that use it are told.
void flush_for_uniform_change(gl_context& ctx, const uniform_storage& uniform);
// After one: elements first … first + count − 1 of the canonical storage reach the driver copies.
void propagate_uniform_to_driver_copies(const uniform_storage& uniform, unsigned first, unsigned count);

}  // namespace brelind
