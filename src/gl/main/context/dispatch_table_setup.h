// Filling a new context's dispatch tables, and whether a command is available in a context.
// The tables themselves, and the switch of the current one, are in gl/records/context/dispatch_tables.h.
#pragma once

#include "gl/records/context/dispatch_tables.h"

namespace brelind {

// Whether a context other than OpenGL ES 1.1 has the commands of this availability.
bool gl_command_available(const gl_context& ctx, gl_availability availability);

// Builds the tables of a context whose version is known. False when memory has run out.
bool init_dispatch_tables(gl_context& ctx);

}  // namespace brelind
