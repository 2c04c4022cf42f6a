// glArrayElement: one element of each enabled array, read by the CPU and sent through the immediate-mode commands.
// Its slot is filled by immediate mode; display lists use the pieces.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_dispatch_table;
struct gl_vertex_array_object;
struct vertex_format;

void exec_array_element(GLint element);

// Goes through ctx.dispatch.current, the position last. The buffers of the current object must be mapped.
void array_element_emit(gl_context& ctx, GLint element);

// One attribute of one element, read at `source` and sent through `dispatch`; position and generic attribute 0 send
// the vertex. The GL thread's unrolled draws use it too.
void array_element_emit_attrib(const gl_dispatch_table& dispatch, unsigned attrib, const vertex_format& format,
                               const uint8_t* source);

// They use the MAP_INTERNAL slot. The second pair includes the element buffer.
void map_enabled_array_buffers(gl_context& ctx, gl_vertex_array_object& vao, GLbitfield access);
void unmap_enabled_array_buffers(gl_context& ctx, gl_vertex_array_object& vao);
void map_vao_buffers(gl_context& ctx, gl_vertex_array_object& vao, GLbitfield access);
void unmap_vao_buffers(gl_context& ctx, gl_vertex_array_object& vao);

}  // namespace brelind
