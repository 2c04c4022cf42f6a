// The context's current attribute values and materials, by the numbers of immediate mode.
// Nothing here flushes.
#pragma once

#include "gl/records/draw/vertex_format.h"
#include "gl/records/vbo/flush.h"
#include "gl/vbo/vertex_layout.h"

namespace brelind {

vertex_format array_format_of(attrib_format format);

// The current value of an attribute as a vertex shader is to fetch it, in the type that it was given in.
current_value vbo_current_attrib(const gl_context& ctx, unsigned attrib);

// Trailing components that are the defaults are left out of the format.
attrib_value read_current_value(const gl_context& ctx, unsigned attrib);

// Makes the attributes of a vertex current, other than its position, and announces what has changed.
void write_current_values(gl_context& ctx, const vertex_layout& layout, const attrib_word* vertex);

}  // namespace brelind
