// Rebuilds goto-based function bodies as nested ifs and loops. Where nesting alone cannot express the control flow,
// boolean path variables select at run time which block comes next.
#pragma once

namespace brelind {

struct nir_shader;

// Leaves structured bodies alone; always reports progress.
bool nir_lower_unstructured_to_structured_cf(nir_shader* shader);

}  // namespace brelind
