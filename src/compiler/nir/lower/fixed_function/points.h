// Fixed-function point rendering in the fragment shader: round anti-aliased points and point-sprite coordinates.
#pragma once

#include <cstdint>

namespace brelind {

struct nir_shader;

// Multiplies the alpha of every float colour store by the fragment's coverage of the point's disc, and discards
// the fragments that it does not cover. With `set_barycentrics` the point coordinate is read with the kind of
// barycentric that the shader already uses.
bool nir_lower_point_smooth(nir_shader* shader, bool set_barycentrics);

// Reads of texture coordinate i give (s, t, 0, 1) of the point coordinate when bit i of `coord_replace` is set.
void nir_lower_texcoord_replace(nir_shader* shader, uint32_t coord_replace, bool point_coord_is_sysval, bool yinvert);

}  // namespace brelind
