// Moves cheap instructions down to their first use, which shortens live ranges.
#pragma once

#include <cstdint>
#include "util/enum_flags.h"

namespace brelind {

struct nir_instr;
struct nir_shader;

enum nir_move_to_uses_options : uint32_t {
  nir_move_to_uses_const_undef = 1u << 0,
  nir_move_to_uses_load_ubo = 1u << 1,
  nir_move_to_uses_load_input = 1u << 2,
  nir_move_to_uses_comparisons = 1u << 3,
  nir_move_to_uses_copies = 1u << 4,
  nir_move_to_uses_load_ssbo = 1u << 5,
  nir_move_to_uses_load_uniform = 1u << 6,
  nir_move_to_uses_alu = 1u << 7,
};
BRELIND_ENUM_FLAGS(nir_move_to_uses_options);

// Whether the options let the pass move the instruction.
bool nir_can_move_to_uses(const nir_instr& instr, nir_move_to_uses_options options);

bool nir_opt_move_to_uses(nir_shader* shader, nir_move_to_uses_options options);

}  // namespace brelind
