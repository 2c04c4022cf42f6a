#include "compiler/tgsi/opcodes.h"

namespace brelind {
namespace {

// Separate bits, so that a list entry can combine them: 8 | 16 sets both dedent_before and
// indent_after.
constexpr unsigned texture = 1, store = 2, branch = 4, dedent = 8, indent = 16;

constexpr tgsi_opcode_info with_flags(tgsi_opcode_info info, unsigned flags) {
  info.is_texture = flags & texture;
  info.is_store = flags & store;
  info.is_branch = flags & branch;
  info.dedent_before = flags & dedent;
  info.indent_after = flags & indent;
  return info;
}

constexpr tgsi_opcode_info opcode_infos[] = {
#define OPCODE(name, destinations, sources, mode, result, source, nir, flags) \
  with_flags({#name, destinations, sources, tgsi_output_mode::mode, tgsi_type::result, tgsi_type::source}, flags),
#include "compiler/tgsi/opcode_list.inc"
#undef OPCODE
};

}  // namespace

const tgsi_opcode_info* tgsi_opcode_info_get(unsigned opcode) {
  return opcode < TGSI_OPCODE_COUNT ? &opcode_infos[opcode] : nullptr;
}

const char* tgsi_opcode_name(unsigned opcode) {
  return opcode < TGSI_OPCODE_COUNT ? opcode_infos[opcode].name : "UNK_OOB";
}

tgsi_type tgsi_opcode_result_type(tgsi_opcode opcode) {
  return opcode < TGSI_OPCODE_COUNT ? opcode_infos[opcode].result_type : tgsi_type::float32;
}

tgsi_type tgsi_opcode_source_type(tgsi_opcode opcode, unsigned source) {
  // The exponent is a 32-bit integer even when the value it scales is a double.
  if (source == 1 && (opcode == TGSI_OPCODE_LDEXP || opcode == TGSI_OPCODE_DLDEXP)) return tgsi_type::int32;
  // The shift count of a 64-bit value is a 32-bit word, and so is the condition of UCMP.
  const bool is_shift_count =
      source == 1 && (opcode == TGSI_OPCODE_U64SHL || opcode == TGSI_OPCODE_I64SHR || opcode == TGSI_OPCODE_U64SHR);
  if (is_shift_count || (source == 0 && opcode == TGSI_OPCODE_UCMP)) return tgsi_type::uint32;
  // STORE has its address in source 0, while LOAD and the atomics have the resource there and the
  // address in source 1. ATOMFADD is left to the type in its row.
  const bool is_address = opcode == TGSI_OPCODE_STORE
                              ? source == 0
                              : source == 1 && (opcode == TGSI_OPCODE_LOAD ||
                                                (tgsi_opcode_is_atomic(opcode) && opcode != TGSI_OPCODE_ATOMFADD));
  if (is_address) return tgsi_type::uint32;
  return opcode < TGSI_OPCODE_COUNT ? opcode_infos[opcode].source_type : tgsi_type::float32;
}

}  // namespace brelind
