// Flattens ifs whose branches hold at most `limit` harmless instructions into selections.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_if_to_select(nir_shader* shader, unsigned limit, bool indirect_load_ok, bool expensive_alu_ok);

}  // namespace brelind
