// Recognises copies of whole arrays that are made element by element.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_find_array_copies(nir_shader* shader);

}  // namespace brelind
