// Replaces conditional discards by ifs around unconditional ones.
#pragma once

#include <cstdint>
#include "util/enum_flags.h"

namespace brelind {

struct nir_shader;

enum nir_lower_discard_if_options : uint32_t {
  nir_lower_demote_if_to_branch = 1u << 1,
  nir_lower_terminate_if_to_branch = 1u << 2,
};
BRELIND_ENUM_FLAGS(nir_lower_discard_if_options);

bool nir_lower_discard_if(nir_shader* shader, nir_lower_discard_if_options options);

}  // namespace brelind
