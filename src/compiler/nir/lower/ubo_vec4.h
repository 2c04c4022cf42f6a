// Replaces byte-addressed loads from uniform buffers by load_ubo_vec4.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_lower_ubo_vec4(nir_shader* shader);

}  // namespace brelind
