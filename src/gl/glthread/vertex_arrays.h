// The application thread's copy of each vertex array object: enough of its client state for a draw to know, without
// waiting for the worker, which attributes it reads and which of them lie in client memory. The copies are changed
// without validating the calls; the worker's executing entry points validate them and report the errors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "compiler/types/shader_slots.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;

// Attributes and binding points are numbered by gl_vert_attrib: binding point i has the number of attribute i.
inline constexpr unsigned glthread_tex_units = VERT_ATTRIB_TEX_MAX;
inline constexpr unsigned glthread_generic_attribs = VERT_ATTRIB_GENERIC_MAX;

// An attribute's format: the GL type, its component order and count, and how the values are read.
struct glthread_vertex_format {
  static constexpr unsigned max_components = 5;  // larger counts are stored as this, so that they stay invalid

  uint16_t type = GL_FLOAT;  // clamped to 16 bits
  bool bgra = false;
  uint8_t components = 4;
  bool normalized = false, integer = false, is_double = false;

  // GL_BGRA counts as 4 components, with the BGRA order.
  static glthread_vertex_format make(GLenum type, GLint size, bool normalized = false, bool integer = false,
                                     bool is_double = false);
  bool operator==(const glthread_vertex_format&) const = default;
};

// Attribute i and binding point i.
struct glthread_vao_attrib {
  uint8_t element_size = 16;  // bytes
  uint8_t binding = 0;        // of the attribute
  uint16_t relative_offset = 0;
  glthread_vertex_format format;
  // Those of the binding point.
  uint32_t divisor = 0;
  // Whole: below GL 4.4 and ES 3.1 a client array's stride has no upper limit.
  int32_t stride = 16;
  int8_t enabled_attrib_count = 0;  // attributes of enabled_attribs that use it
  uint64_t pointer = 0;             // or offset into the bound buffer
};

struct glthread_vao {
  GLuint name = 0;
  bool ever_bound = false;  // or created, or named by an EXT command: the core commands may name it
  GLuint element_buffer = 0;
  uint32_t user_enabled = 0;         // what the application enabled
  uint32_t enabled_attribs = 0;      // user_enabled, without position while generic attribute 0 aliases it
  uint32_t binding_enabled = 0;      // binding points that an enabled attribute uses
  uint32_t binding_interleaved = 0;  // those that at least two use
  uint32_t user_pointer_mask = 0;    // binding points without a buffer object
  uint32_t non_null_pointer_mask = 0;
  uint32_t non_zero_divisor_mask = 0;
  std::array<glthread_vao_attrib, VERT_ATTRIB_MAX> attribs;

  glthread_vao();
  // Back to the defaults of a new object; the name stays.
  void reset();
};

// The binding points of the vertex array object that a draw must upload: used by an enabled attribute, without a
// buffer object, and not null.
inline uint32_t glthread_user_buffer_mask(const glthread_vao& vao) {
  return vao.binding_enabled & vao.user_pointer_mask & vao.non_null_pointer_mask;
}

// The copies of a context's vertex array objects. Only the application's thread uses them, and without a lock.
struct glthread_vao_table {
  std::unordered_map<GLuint, std::unique_ptr<glthread_vao>> copies;
};

// Each works on the current copy where the GL call names no object, or on the copy given. Indices out of range are
// ignored.
void glthread_gen_vertex_arrays(gl_context& ctx, GLsizei count, const GLuint* names);
// glCreateVertexArrays: the objects exist at once, as if bound.
void glthread_create_vertex_arrays(gl_context& ctx, GLsizei count, const GLuint* names);
void glthread_delete_vertex_arrays(gl_context& ctx, GLsizei count, const GLuint* names);
void glthread_bind_vertex_array(gl_context& ctx, GLuint name);
glthread_vao* glthread_lookup_vao(gl_context& ctx, GLuint name);
// The copy of the object that a command naming one reaches, as the executing side finds it, or null where that
// refuses the name: the forms of the core commands take 0 for the default object outside the core profile and refuse
// a name that was never bound, while the EXT forms refuse 0 and take any generated name, which then counts as bound.
glthread_vao* glthread_named_vao(gl_context& ctx, GLuint name, bool ext_dsa);

void glthread_set_attrib_pointer(glthread_vao& vao, bool has_buffer, unsigned attrib, glthread_vertex_format format,
                                 GLsizei stride, const void* pointer);
void glthread_attrib_pointer(gl_context& ctx, unsigned attrib, glthread_vertex_format format, GLsizei stride,
                             const void* pointer);
void glthread_set_generic_format(glthread_vao& vao, GLuint generic, glthread_vertex_format format,
                                 GLuint relative_offset);
void glthread_attrib_format(gl_context& ctx, GLuint generic, glthread_vertex_format format, GLuint relative_offset);
void glthread_set_generic_vertex_buffer(glthread_vao& vao, GLuint binding, bool has_buffer, GLintptr offset,
                                        GLsizei stride);
void glthread_vertex_buffer(gl_context& ctx, GLuint binding, bool has_buffer, GLintptr offset, GLsizei stride);
// Whether the executing side takes a vertex buffer binding's offset and stride.
bool glthread_takes_vertex_buffer(const gl_context& ctx, GLintptr offset, GLsizei stride);
// Null arrays are what the executing side takes them for: no buffers, offsets 0. What the executing side refuses,
// a list past the bindings or an element with a bad offset or stride, changes nothing here either.
void glthread_set_vertex_buffers(const gl_context& ctx, glthread_vao& vao, GLuint first, GLsizei count,
                                 const GLuint* buffers, const GLintptr* offsets, const GLsizei* strides);
void glthread_set_generic_binding_divisor(glthread_vao& vao, GLuint binding, GLuint divisor);
void glthread_binding_divisor(gl_context& ctx, GLuint binding, GLuint divisor);
// `attrib` counts from position, so generic attribute i is 15 + i.
void glthread_set_attrib_divisor(glthread_vao& vao, unsigned attrib, GLuint divisor);
void glthread_set_generic_binding(glthread_vao& vao, GLuint generic, GLuint binding);
void glthread_attrib_binding(gl_context& ctx, GLuint generic, GLuint binding);
// -1 is primitive restart; 0 to 31 an attribute.
void glthread_client_state(gl_context& ctx, int attrib, bool enable);
void glthread_enable_attrib(glthread_vao& vao, unsigned attrib, bool enable);
void glthread_set_attrib_binding(glthread_vao& vao, unsigned attrib, unsigned binding);
void glthread_interleaved_arrays(gl_context& ctx, GLenum format, GLsizei stride, const void* pointer);

// The attribute that gl*Pointer sets, for a client array enum (GL_VERTEX_ARRAY ...), or -1.
int glthread_attrib_of_array(gl_context& ctx, GLenum array);

}  // namespace brelind
