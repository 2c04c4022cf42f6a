// Replaces the colour output that is broadcast by one output variable for each draw buffer.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_lower_fragcolor(nir_shader* shader, unsigned draw_buffers);

}  // namespace brelind
