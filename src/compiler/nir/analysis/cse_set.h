// The instructions that common-subexpression elimination and code motion have seen, one for each value computed.
#pragma once

#include "compiler/nir/analysis/instr_equality.h"
#include "util/containers/hash_set.h"
#include "util/function_ref.h"

namespace brelind {

bool nir_instr_can_cse(const nir_instr* instr);

// Owns no instruction. A member's sources must not change while it is in the set.
class nir_cse_set {
 public:
  using condition = function_ref<bool(const nir_instr& earlier, const nir_instr& later)>;

  // If an equal instruction is in the set and `may_replace` (null: always) agrees, moves the uses of `instr` to that
  // one and returns it; the caller removes `instr`. Otherwise returns null, and `instr` now stands for its value.
  nir_instr* add_or_replace(nir_instr* instr, condition may_replace = nullptr);

 private:
  struct by_value {
    static uint32_t hash(const nir_instr* instr) { return nir_instruction_hash(instr); }
    static bool equal(const nir_instr* a, const nir_instr* b) { return a == b || nir_instrs_equal(a, b); }
  };

  hash_set<nir_instr*, by_value> instrs_;
};

}  // namespace brelind
