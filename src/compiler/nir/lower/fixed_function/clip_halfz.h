// Moves clip-space depth from GL's [-w, w] to the [0, w] that Vulkan-style targets clip against.
#pragma once

namespace brelind {

struct nir_shader;

// Rewrites every store to the position output of a vertex, tessellation-evaluation or geometry shader so that
// its z becomes (z + w) / 2. Other stages are left alone.
void nir_lower_clip_halfz(nir_shader* shader);

}  // namespace brelind
