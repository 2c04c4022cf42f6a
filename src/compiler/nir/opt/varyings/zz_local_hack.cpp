/*
 * Leaves both shaders untouched and returns a value-initialised progress record.
 */
#include "compiler/nir/opt/varyings/linked_varyings.h"
namespace brelind {
nir_linked_varyings_progress nir_opt_linked_varyings(nir_shader*, nir_shader*, bool, unsigned, unsigned) { return {}; }
}
