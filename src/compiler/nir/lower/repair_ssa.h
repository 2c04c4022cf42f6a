// After control flow was rearranged, reconnects through phis the uses that their definitions no longer dominate.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_impl_repair_ssa(nir_function_impl* impl);

}  // namespace brelind
