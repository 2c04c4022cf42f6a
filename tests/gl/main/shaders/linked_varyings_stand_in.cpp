// The optimisation of the varyings between linked stages has no body yet. Links work without it, only with more
// varyings; a real definition takes the place of this weak one, which should then be deleted.
#include "compiler/nir/opt/varyings/linked_varyings.h"

namespace brelind {

[[gnu::weak]] nir_linked_varyings_progress nir_opt_linked_varyings(nir_shader*, nir_shader*, bool, unsigned, unsigned) {
  return {};
}

}  // namespace brelind
