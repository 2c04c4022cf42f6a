// Simplifies ifs: propagates what their conditions imply, merges neighbours and peels them out of loops.
#pragma once

#include <cstdint>
#include "util/enum_flags.h"

namespace brelind {

struct nir_shader;

enum nir_opt_if_options : uint32_t {
  nir_opt_if_default = 0,
  nir_opt_if_fold_bool_phis = 1u << 0,
  nir_opt_if_no_64bit_phi_splits = 1u << 1,
};
BRELIND_ENUM_FLAGS(nir_opt_if_options);

bool nir_opt_if(nir_shader* shader, nir_opt_if_options options);

}  // namespace brelind
