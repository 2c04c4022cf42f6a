// The TGSI opcodes, and what is known of each: operand counts, operand types and how channels map to channels.
// opcode_list.inc is the one list behind all of it.
#pragma once

#include <cstdint>

namespace brelind {

enum tgsi_opcode : uint32_t {
#define OPCODE(name, ...) TGSI_OPCODE_##name,
#include "compiler/tgsi/opcode_list.inc"
#undef OPCODE
  TGSI_OPCODE_COUNT
};

enum class tgsi_type : uint8_t { untyped, uint32, int32, float32, float64, uint64, int64 };

// A 64-bit value takes a pair of channels, xy or zw, low word first.
constexpr bool tgsi_type_is_64bit(tgsi_type type) { return type >= tgsi_type::float64; }

enum class tgsi_output_mode : uint8_t {
  none,
  per_channel,       // each channel of the result depends on the same channel of the sources
  replicated,        // one scalar goes to every written channel
  channel_specific,  // each channel has a formula of its own
  other,
};

struct tgsi_opcode_info {
  const char* name;
  uint8_t dst_count;
  uint8_t src_count;
  tgsi_output_mode output_mode;
  tgsi_type result_type;
  tgsi_type source_type;  // see tgsi_opcode_source_type for the exceptions
  bool is_texture;        // names a texture target
  bool is_store;          // writes memory
  bool is_branch;         // may carry a label
  bool dedent_before;
  bool indent_after;
};

// Null, and "UNK_OOB", for a number that is no opcode.
const tgsi_opcode_info* tgsi_opcode_info_get(unsigned opcode);
const char* tgsi_opcode_name(unsigned opcode);

tgsi_type tgsi_opcode_result_type(tgsi_opcode opcode);
tgsi_type tgsi_opcode_source_type(tgsi_opcode opcode, unsigned source);

// The opcodes that take their target from a sampler view's declaration.
constexpr bool tgsi_opcode_is_sample(tgsi_opcode opcode) {
  return opcode >= TGSI_OPCODE_SAMPLE && opcode <= TGSI_OPCODE_GATHER4;
}

constexpr bool tgsi_opcode_is_atomic(tgsi_opcode opcode) {
  return (opcode >= TGSI_OPCODE_ATOMUADD && opcode <= TGSI_OPCODE_ATOMIMAX) || opcode == TGSI_OPCODE_ATOMFADD ||
         opcode == TGSI_OPCODE_ATOMINC_WRAP || opcode == TGSI_OPCODE_ATOMDEC_WRAP;
}

// The opcodes that carry a tgsi_inst_memory word.
constexpr bool tgsi_opcode_is_memory(tgsi_opcode opcode) {
  return opcode == TGSI_OPCODE_LOAD || opcode == TGSI_OPCODE_STORE || opcode == TGSI_OPCODE_RESQ ||
         tgsi_opcode_is_atomic(opcode);
}

}  // namespace brelind
