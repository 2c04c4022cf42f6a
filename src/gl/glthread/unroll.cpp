// Small indexed draws from client arrays, sent as immediate-mode vertices: each vertex's attributes are read from the
// client arrays and converted as glArrayElement does, so nothing of the arrays' large range is uploaded. glBegin,
// glEnd and the attribute calls are recorded by their own marshal functions.

#include <bit>

#include "gl/glapi/dispatch_table.h"
#include "gl/glthread/draw_marshal.h"
#include "gl/glthread/state.h"
#include "gl/main/draw/array_element.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/vertex_format.h"

namespace brelind {
namespace {

struct attrib_source {
  unsigned attrib;
  vertex_format format;
  const uint8_t* base;
  int64_t stride;
};

// The enabled attributes in the order that sends the vertex last: the conventional ones, the generic ones from 1, and
// then generic attribute 0 or else the position. False when one has a format that cannot be read, or is no client
// array that this thread can read: an offset into a buffer object, or a null pointer.
bool list_sources(const glthread_vao& vao, attrib_source (&sources)[VERT_ATTRIB_MAX], unsigned& count) {
  constexpr uint32_t position = 1u << VERT_ATTRIB_POS, generic0 = 1u << VERT_ATTRIB_GENERIC0;
  constexpr uint32_t generics = ((1u << VERT_ATTRIB_GENERIC_MAX) - 1) << VERT_ATTRIB_GENERIC0;
  const uint32_t enabled = vao.enabled_attribs;
  const uint32_t provoking = enabled & generic0 ? generic0 : enabled & position;
  const uint32_t order[] = {enabled & ~(position | generics), enabled & generics & ~generic0, provoking};
  count = 0;
  for (uint32_t attribs : order)
    for (; attribs; attribs &= attribs - 1) {
      const unsigned attrib = std::countr_zero(attribs);
      const glthread_vao_attrib& entry = vao.attribs[attrib];
      const glthread_vao_attrib& binding = vao.attribs[entry.binding];
      if (!(vao.user_pointer_mask & 1u << entry.binding) || binding.pointer == 0) return false;
      const glthread_vertex_format& tracked = entry.format;
      const attrib_kind kind = tracked.is_double    ? attrib_kind::doubles
                               : tracked.integer    ? attrib_kind::integer
                               : tracked.normalized ? attrib_kind::normalized
                                                    : attrib_kind::scaled;
      const vertex_format format =
          make_vertex_format(tracked.bgra ? GL_BGRA : GLint(tracked.components), tracked.type, kind);
      if (format.driver_format == PIPE_FORMAT_NONE || tracked.components > 4) return false;
      sources[count++] = {attrib, format,
                          reinterpret_cast<const uint8_t*>(uintptr_t(binding.pointer)) + entry.relative_offset,
                          int64_t(binding.stride)};
    }
  return true;
}

uint32_t index_at(const void* indices, GLenum type, GLsizei i) {
  switch (type) {
    case GL_UNSIGNED_BYTE: return static_cast<const GLubyte*>(indices)[i];
    case GL_UNSIGNED_SHORT: return static_cast<const GLushort*>(indices)[i];
    default: return static_cast<const GLuint*>(indices)[i];
  }
}

}  // namespace

bool glthread_can_unroll(const gl_context& ctx) {
  attrib_source sources[VERT_ATTRIB_MAX];
  unsigned count;
  return list_sources(*ctx.glthread->current_vao, sources, count);
}

void glthread_unroll_draw_elements(gl_context& ctx, GLenum mode, GLsizei count, GLenum type, const void* indices,
                                   GLint base_vertex) {
  attrib_source sources[VERT_ATTRIB_MAX];
  unsigned source_count;
  list_sources(*ctx.glthread->current_vao, sources, source_count);
  // The application's table: the calls are the GL thread's to record.
  const gl_dispatch_table& table = current_dispatch();
  table.Begin(mode);
  if (glthread_is_index_type(type))
    for (GLsizei i = 0; i < count; ++i) {
      const int64_t element = int64_t{index_at(indices, type, i)} + base_vertex;
      for (const attrib_source& source : std::span(sources, source_count))
        array_element_emit_attrib(table, source.attrib, source.format, source.base + element * source.stride);
    }
  table.End();
}

}  // namespace brelind
