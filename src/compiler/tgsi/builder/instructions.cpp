/*
 * Builds instruction records from the builder's operands and appends them to its list. The plain,
 * texture and memory forms share one path: ureg_make_instruction fills the head and operands, the
 * latter two add their own part, and ureg_emit decides whether the record is kept. Array ids are
 * settled when a record is made, from the builder's any_inout_decl_range flag, so the flag must by
 * then have the value that finalizing will see.
 */
#include <algorithm>
#include <cassert>

#include "compiler/tgsi/builder/builder.h"

namespace brelind {
namespace {

template <class Self, class Register>
tgsi_operand<Register> token_operand(const ureg_builder& builder, const ureg_operand<Self, Register>& handle) {
  const bool array_is_declared =
      builder.any_inout_decl_range || (handle.file() != TGSI_FILE_IN && handle.file() != TGSI_FILE_OUT);
  // Copies just the token part of the handle; saturate and array_id are not in it and have to be
  // carried over separately.
  tgsi_operand<Register> operand = handle;
  operand.indirect.array_id = operand.dimension_indirect.array_id = array_is_declared ? handle.array_id : 0;
  return operand;
}

}  // namespace

tgsi_inst_record ureg_make_instruction(const ureg_builder& builder, tgsi_opcode opcode, const ureg_dst& destination,
                                       std::span<const ureg_src> sources) {
  const tgsi_opcode_info& info = *tgsi_opcode_info_get(opcode);
  assert(sources.size() <= TGSI_MAX_SRC_OPERANDS);
  // The operand counts come from the opcode table, not from the number of sources passed, so the
  // caller must supply as many as the opcode takes.
  tgsi_inst_record record{.head = {.opcode = opcode,
                                   .saturate = destination.saturate,
                                   .dst_count = info.dst_count,
                                   .src_count = info.src_count}};
  record.dst[0] = token_operand(builder, destination);
  std::ranges::transform(sources, record.src.begin(),
                         [&](const ureg_src& source) { return token_operand(builder, source); });
  return record;
}

void ureg_emit(ureg_builder& builder, const tgsi_inst_record& instruction) {
  const tgsi_dst_register destination = instruction.dst[0].reg;
  // An empty mask, as from masked(TGSI_WRITEMASK_X) on a destination that writes just y, drops the
  // instruction. A NULL destination does not, and memory instructions are kept because they may
  // act on more than their destination.
  const bool writes_nothing =
      instruction.head.dst_count && destination.file != TGSI_FILE_NULL && destination.write_mask == 0;
  if (!writes_nothing || instruction.head.has_memory) builder.instructions.push_back(instruction);
}

void ureg_instruction(ureg_builder& builder, tgsi_opcode opcode, const ureg_dst& destination, ureg_sources sources) {
  ureg_emit(builder, ureg_make_instruction(builder, opcode, destination, sources));
}

void ureg_texture_instruction(ureg_builder& builder, tgsi_opcode opcode, const ureg_dst& destination,
                              tgsi_texture_target target, ureg_sources sources, tgsi_return_type return_type,
                              std::span<const tgsi_texture_offset> offsets) {
  assert(offsets.size() <= TGSI_MAX_TEXTURE_OFFSETS);
  tgsi_inst_record record = ureg_make_instruction(builder, opcode, destination, sources);
  record.head.has_texture = true;
  record.texture = {target, uint32_t(offsets.size()), return_type};
  std::ranges::copy(offsets, record.texture_offsets.begin());
  ureg_emit(builder, record);
}

void ureg_memory_instruction(ureg_builder& builder, tgsi_opcode opcode, const ureg_dst& destination,
                             ureg_sources sources, const tgsi_inst_memory& memory) {
  tgsi_inst_record record = ureg_make_instruction(builder, opcode, destination, sources);
  record.head.has_memory = true;
  record.memory = memory;
  ureg_emit(builder, record);
}

}  // namespace brelind
