// How the application thread's copies follow the recorded commands that change them: the vertex arrays and their
// enables, the client attribute stack and unpack parameters, display-list compilation and the program in use. The
// generated marshal functions call these after writing the record, with the arguments as the application gave them;
// marshal.txt names the call of each command.
//
// The copies are changed without validating the call, the executing side reporting any error, except where a call
// that it refuses would leave the copies pointing a draw at client memory that the application never offered.
#pragma once

#include "gl/glthread/client_state.h"
#include "gl/glthread/vertex_arrays.h"
#include "gl/main/dlist/list_names.h"
#include "gl/records/draw/vertex_format.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;

// In place of an attribute: the texture coordinates of the client's active unit.
inline constexpr unsigned glthread_active_tex_coords = VERT_ATTRIB_MAX;

// What a gl*Pointer call, or a format call, says of one attribute. `kind` is how a generic attribute's values are
// read; a fixed-function attribute's command decides that itself.
struct glthread_array_spec {
  unsigned attrib;
  attrib_kind kind;
  GLint size;
  GLenum type;
  GLsizei stride = 0;
};

// Which commands name the vertex array object that they change, and how the executing side finds it: those of the
// core profile's direct-state access, or the EXT forms (see glthread_named_vao).
enum class glthread_dsa : bool { core, ext };

// A gl*Pointer call on the bound object (`vao` null), or its form for a named object with the given buffer.
// Ignored in the core profile, whose draws never read client memory, and for an attribute out of range.
void glthread_track_array(gl_context& ctx, glthread_vao* vao, GLuint buffer, const glthread_array_spec& array,
                          GLintptr pointer);
unsigned glthread_resolve_attrib(const gl_context& ctx, unsigned attrib);
// The texture coordinates of unit GL_TEXTUREi, or VERT_ATTRIB_MAX for a unit that the context lacks.
unsigned glthread_tex_coords_of_unit(const gl_context& ctx, GLenum texunit);
// Generic attribute `index`, or VERT_ATTRIB_MAX past the last, so that no index reaches the edge flag.
constexpr unsigned glthread_generic_attrib(GLuint index) {
  return index < glthread_generic_attribs ? VERT_ATTRIB_GENERIC0 + index : VERT_ATTRIB_MAX;
}
constexpr attrib_kind glthread_generic_kind(attrib_kind kind, GLboolean normalized) {
  return kind == attrib_kind::scaled && normalized ? attrib_kind::normalized : kind;
}

template <unsigned Attrib>
void glthread_track_pointer(gl_context& ctx, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  glthread_track_array(ctx, nullptr, 0, {glthread_resolve_attrib(ctx, Attrib), attrib_kind::scaled, size, type, stride},
                       GLintptr(pointer));
}
// The named forms of the pointer commands are all EXT commands.
template <unsigned Attrib>
void glthread_track_vao_pointer(gl_context& ctx, GLuint vao, GLuint buffer, GLint size, GLenum type, GLsizei stride,
                                GLintptr offset) {
  if (glthread_vao* copy = glthread_named_vao(ctx, vao, true))
    glthread_track_array(ctx, copy, buffer,
                         {glthread_resolve_attrib(ctx, Attrib), attrib_kind::scaled, size, type, stride}, offset);
}
inline void glthread_track_unit_pointer(gl_context& ctx, GLenum texunit, GLint size, GLenum type, GLsizei stride,
                                        const void* pointer) {
  glthread_track_array(ctx, nullptr, 0,
                       {glthread_tex_coords_of_unit(ctx, texunit), attrib_kind::scaled, size, type, stride},
                       GLintptr(pointer));
}
inline void glthread_track_vao_unit_pointer(gl_context& ctx, GLuint vao, GLuint buffer, GLenum texunit, GLint size,
                                            GLenum type, GLsizei stride, GLintptr offset) {
  if (glthread_vao* copy = glthread_named_vao(ctx, vao, true))
    glthread_track_array(ctx, copy, buffer,
                         {glthread_tex_coords_of_unit(ctx, texunit), attrib_kind::scaled, size, type, stride}, offset);
}
template <attrib_kind Kind = attrib_kind::scaled>
void glthread_track_generic_pointer(gl_context& ctx, GLuint index, GLint size, GLenum type, GLboolean normalized,
                                    GLsizei stride, const void* pointer) {
  glthread_track_array(ctx, nullptr, 0,
                       {glthread_generic_attrib(index), glthread_generic_kind(Kind, normalized), size, type, stride},
                       GLintptr(pointer));
}
template <attrib_kind Kind = attrib_kind::scaled>
void glthread_track_vao_generic_pointer(gl_context& ctx, GLuint vao, GLuint buffer, GLuint index, GLint size,
                                        GLenum type, GLboolean normalized, GLsizei stride, GLintptr offset) {
  if (glthread_vao* copy = glthread_named_vao(ctx, vao, true))
    glthread_track_array(ctx, copy, buffer,
                         {glthread_generic_attrib(index), glthread_generic_kind(Kind, normalized), size, type, stride},
                         offset);
}

// glVertexAttrib*Format and their forms for a named object (`vao` null: the bound one).
void glthread_track_format(gl_context& ctx, glthread_vao* vao, const glthread_array_spec& format,
                           GLuint relative_offset);
template <attrib_kind Kind = attrib_kind::scaled>
void glthread_track_attrib_format(gl_context& ctx, GLuint index, GLint size, GLenum type, GLboolean normalized,
                                  GLuint relative_offset) {
  glthread_track_format(ctx, nullptr,
                        {glthread_generic_attrib(index), glthread_generic_kind(Kind, normalized), size, type},
                        relative_offset);
}
template <glthread_dsa Naming, attrib_kind Kind = attrib_kind::scaled>
void glthread_track_vao_attrib_format(gl_context& ctx, GLuint vao, GLuint index, GLint size, GLenum type,
                                      GLboolean normalized, GLuint relative_offset) {
  if (glthread_vao* copy = glthread_named_vao(ctx, vao, Naming == glthread_dsa::ext))
    glthread_track_format(ctx, copy,
                          {glthread_generic_attrib(index), glthread_generic_kind(Kind, normalized), size, type},
                          relative_offset);
}

// Vertex buffer bindings, divisors, the attribute-to-binding map, the element buffer and the enables, of the bound
// object or of a named one.
void glthread_track_vertex_buffer(gl_context& ctx, GLuint binding, GLuint buffer, GLintptr offset, GLsizei stride);
template <glthread_dsa Naming>
void glthread_track_vao_vertex_buffer(gl_context& ctx, GLuint vao, GLuint binding, GLuint buffer, GLintptr offset,
                                      GLsizei stride);
void glthread_track_vertex_buffers(gl_context& ctx, GLuint first, GLsizei count, const GLuint* buffers,
                                   const GLintptr* offsets, const GLsizei* strides);
void glthread_track_vao_vertex_buffers(gl_context& ctx, GLuint vao, GLuint first, GLsizei count, const GLuint* buffers,
                                       const GLintptr* offsets, const GLsizei* strides);
void glthread_track_binding_divisor(gl_context& ctx, GLuint binding, GLuint divisor);
template <glthread_dsa Naming>
void glthread_track_vao_binding_divisor(gl_context& ctx, GLuint vao, GLuint binding, GLuint divisor);
void glthread_track_attrib_divisor(gl_context& ctx, GLuint index, GLuint divisor);
void glthread_track_vao_attrib_divisor(gl_context& ctx, GLuint vao, GLuint index, GLuint divisor);
void glthread_track_attrib_binding(gl_context& ctx, GLuint index, GLuint binding);
template <glthread_dsa Naming>
void glthread_track_vao_attrib_binding(gl_context& ctx, GLuint vao, GLuint index, GLuint binding);
void glthread_track_vao_element_buffer(gl_context& ctx, GLuint vao, GLuint buffer);

// Enables of the arrays: by client-array enum (GL_VERTEX_ARRAY ...), by texture unit, or by generic index.
template <bool Enable>
void glthread_track_client_state(gl_context& ctx, GLenum array);
template <bool Enable>
void glthread_track_client_state_indexed(gl_context& ctx, GLenum array, GLuint index);
template <bool Enable>
void glthread_track_vao_client_state(gl_context& ctx, GLuint vao, GLenum array);
template <bool Enable>
void glthread_track_attrib_array(gl_context& ctx, GLuint index);
template <glthread_dsa Naming, bool Enable>
void glthread_track_vao_attrib_array(gl_context& ctx, GLuint vao, GLuint index);

void glthread_track_pixel_storef(gl_context& ctx, GLenum pname, GLfloat param);

// Display lists: whether one is being compiled, and the batches that change them. glCallLists walks the lists it
// calls, and is executed directly (true) where the copies cannot follow them.
void glthread_track_new_list(gl_context& ctx, GLuint list, GLenum mode);
void glthread_track_end_list(gl_context& ctx);
void glthread_track_delete_lists(gl_context& ctx, GLuint list, GLsizei range);
void glthread_track_list_base(gl_context& ctx, GLuint base);
bool glthread_walk_call_lists(gl_context& ctx, GLsizei n, GLenum type, const void* lists);
// The bytes of each name that glCallLists reads, or 0 for a type that it refuses.
inline int64_t glthread_list_name_bytes(int64_t type) {
  return type >= 0 && type <= int64_t(UINT32_MAX) ? list_name_size(GLenum(type)) : 0;
}

// The program in use. A call that the executing side may refuse leaves glGetIntegerv to wait for its answer.
void glthread_track_use_program(gl_context& ctx, GLuint program);
void glthread_track_program_binding(gl_context& ctx);

// The draw and read framebuffers.
void glthread_track_bind_framebuffer(gl_context& ctx, GLenum target, GLuint framebuffer);
void glthread_track_delete_framebuffers(gl_context& ctx, GLsizei n, const GLuint* framebuffers);

// The size of an immutable store, made through a binding or by name, by which glBufferSubData refuses a range past
// its end without reading the program's memory, as it does for a store that glBufferData made.
void glthread_track_buffer_storage(gl_context& ctx, GLenum target, GLsizeiptr size);
void glthread_track_named_buffer_storage(gl_context& ctx, GLuint buffer, GLsizeiptr size);

// The binds to an indexed binding point, which set the target's generic binding too unless the executing side
// refuses them. glBindBuffersBase and glBindBuffersRange leave the generic binding alone.
void glthread_track_bind_buffer_base(gl_context& ctx, GLenum target, GLuint index, GLuint buffer);
void glthread_track_bind_buffer_range(gl_context& ctx, GLenum target, GLuint index, GLuint buffer, GLintptr offset,
                                      GLsizeiptr size);
void glthread_track_bind_buffer_offset(gl_context& ctx, GLenum target, GLuint index, GLuint buffer, GLintptr offset);

// Between glBegin and glEnd the copies cannot tell whether the executing side refuses a call.
bool glthread_inside_begin_end(const gl_context& ctx);

}  // namespace brelind
