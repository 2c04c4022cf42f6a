// The context's current attribute values and materials, by the numbers of immediate mode.
// Nothing here flushes.
#pragma once

#include "gl/records/draw/vertex_format.h"
#include "gl/vbo/vertex_layout.h"

namespace brelind {

vertex_format array_format_of(attrib_format format);

// Trailing components that are the defaults are left out of the format.
attrib_value read_current_value(const gl_context& ctx, unsigned attrib);

// Makes the attributes of a vertex current, other than its position, and announces what has changed.
void write_current_values(gl_context& ctx, const vertex_layout& layout, const attrib_word* vertex);

}  // namespace brelind
