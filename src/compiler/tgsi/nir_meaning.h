// The NIR operation that has the meaning of each TGSI opcode, from the column of opcode_list.inc that the translations
// to and from NIR and the code generator share. An opcode without one is translated by a rule of each translator's own.
#pragma once

#include "compiler/nir/core/opcodes.h"
#include "compiler/tgsi/opcodes.h"

namespace brelind {

// Marks an opcode that no single NIR operation means.
constexpr nir_op tgsi_no_nir_op = nir_num_opcodes;

struct tgsi_nir_meaning {
  nir_op op = tgsi_no_nir_op;
  bool reads_wide = false;  // the first source is 64-bit, so that the operation is the opcode's on 64-bit values
};

namespace tgsi_nir_detail {
constexpr nir_op nir_op_none = tgsi_no_nir_op;
constexpr tgsi_nir_meaning meanings[] = {
#define OPCODE(name, destinations, sources, mode, result, source, nir, flags) \
  {nir_op_##nir, tgsi_type_is_64bit(tgsi_type::source)},
#include "compiler/tgsi/opcode_list.inc"
#undef OPCODE
};
}  // namespace tgsi_nir_detail

constexpr tgsi_nir_meaning tgsi_opcode_nir_meaning(tgsi_opcode opcode) {
  return opcode < TGSI_OPCODE_COUNT ? tgsi_nir_detail::meanings[opcode] : tgsi_nir_meaning{};
}

constexpr nir_op tgsi_opcode_nir_op(tgsi_opcode opcode) { return tgsi_opcode_nir_meaning(opcode).op; }

// The 1-bit Boolean form of a comparison that yields a 32-bit word; any other operation stays as it is.
constexpr nir_op tgsi_nir_op_boolean_form(nir_op op) {
  constexpr struct {
    nir_op word, boolean;
  } forms[] = {{nir_op_feq32, nir_op_feq}, {nir_op_fneu32, nir_op_fneu}, {nir_op_flt32, nir_op_flt},
               {nir_op_fge32, nir_op_fge}, {nir_op_ieq32, nir_op_ieq},   {nir_op_ine32, nir_op_ine},
               {nir_op_ilt32, nir_op_ilt}, {nir_op_ige32, nir_op_ige},   {nir_op_ult32, nir_op_ult},
               {nir_op_uge32, nir_op_uge}};
  for (const auto& form : forms)
    if (form.word == op) return form.boolean;
  return op;
}

}  // namespace brelind
