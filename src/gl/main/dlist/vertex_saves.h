// The saves of the commands that may come between glBegin and glEnd, of glRect, and of the array draws.
// They record attribute, glBegin and glEnd nodes, which replay through the immediate-mode entry points.
#pragma once

#include <array>

#include "gl/main/dlist/node_ops.h"

namespace brelind {

void install_vertex_saves(gl_dispatch_table& save);
void add_vertex_node_ops(std::array<node_ops, OPCODE_COUNT>& ops);

}  // namespace brelind
