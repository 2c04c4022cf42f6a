// The parser of ARB vertex and fragment programs: checks the text against the grammar and the limits, and builds
// the instructions and the parameter list.
#pragma once

#include <string_view>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_program;

// Replaces what `program` holds of its text, instructions and parameters. On failure it changes nothing, and the
// error is recorded, with its position and text as the context's program error.
bool parse_arb_program(gl_context& ctx, GLenum target, std::string_view text, gl_program& program);

}  // namespace brelind
