// Drops the trailing components that a store does not write.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_shrink_stores(nir_shader* shader, bool shrink_image_stores);

}  // namespace brelind
