// The resources of a linked program as the interface queries see them: names, indices and locations, and the
// bindings that the next link reads.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct program_resource;
struct resource_name;
struct shader_program;
struct shader_program_data;

// Null for the interfaces whose resources have no names: atomic counter buffers and transform feedback buffers.
const resource_name* program_resource_name(const program_resource& resource);
// The name as the application sees it: without the stage prefix of a subroutine uniform.
std::string_view program_resource_name_string(const program_resource& resource);

const program_resource* find_program_resource_by_index(const shader_program& program, GLenum interface, GLuint index);
// GL_INVALID_INDEX for none.
GLuint program_resource_index(const shader_program& program, const program_resource* resource);
// "name" and "name[3]" alike; the subscript goes to `array_index`.
const program_resource* find_program_resource_by_name(const shader_program& program, GLenum interface,
                                                      std::string_view name, unsigned& array_index);

// The index that a resource has within its interface, where the list's order does not give it.
GLuint natural_resource_index(const shader_program_data& data, const program_resource& resource, GLuint position);

// -1 for none.
GLint program_resource_location(const program_resource& resource, unsigned array_index);
GLint program_resource_location_by_name(const shader_program& program, GLenum interface, std::string_view name);

// As GL_ACTIVE_RESOURCES and GL_MAX_NAME_LENGTH of glGetProgramInterfaceiv report them.
unsigned count_program_resources(const shader_program& program, GLenum interface);
unsigned max_program_resource_name_length(const shader_program& program, GLenum interface);
// The inputs of the vertex stage.
unsigned count_active_attributes(const shader_program& program);
unsigned max_attribute_name_length(const shader_program& program);

bool program_interface_supported(const gl_context& ctx, GLenum interface);

// Nothing after recording an error. A list property gives all of its values.
std::optional<std::vector<GLint>> get_program_resource_property(gl_context& ctx, const shader_program& program,
                                                                const program_resource& resource, GLuint index,
                                                                GLenum property, const char* caller);
// The name, with "[0]" for an array where it fits. False after recording an error.
bool get_program_resource_name(gl_context& ctx, const shader_program& program, GLenum interface, GLuint index,
                               GLsizei buffer_size, GLsizei* length, GLchar* buffer, const char* caller);

// glGetActiveUniform and glGetUniformLocation. The GL thread's application side, which runs them between batches,
// passes `queue_error`, so that their errors are queued behind the commands recorded before them; null records them
// at once.
using queued_error_fn = void (*)(gl_context& ctx, GLenum error);
void get_active_uniform_common(gl_context& ctx, GLuint program, GLuint index, GLsizei max_length, GLsizei* length,
                               GLint* size, GLenum* type, GLchar* name, queued_error_fn queue_error);
GLint get_uniform_location_common(gl_context& ctx, GLuint program, const GLchar* name, queued_error_fn queue_error);

}  // namespace brelind
