// Replaces input, output and system-value blocks whose members are qualified separately by a variable for each member.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_split_per_member_variables(nir_shader* shader);

}  // namespace brelind
