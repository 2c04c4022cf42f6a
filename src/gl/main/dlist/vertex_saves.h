// The saves of the commands that may come between glBegin and glEnd, of glRect, and of the array draws.
// Their vertices go to the list's vertex store; attribute nodes outside glBegin/glEnd replay through the
// immediate-mode entry points.
#pragma once

#include <array>

#include "gl/main/dlist/node_ops.h"
#include "gl/records/vbo/attrib.h"

namespace brelind {

void install_vertex_saves(gl_dispatch_table& save);

// Calls the entry point of the executing table that gives an attribute this value. Integers and 64-bit values are
// generic attributes; generic attribute 0 stands for the position inside glBegin/glEnd.
void emit_attrib(gl_context& ctx, unsigned attrib, attrib_format format, const void* words);
void add_vertex_node_ops(std::array<node_ops, OPCODE_COUNT>& ops);

}  // namespace brelind
