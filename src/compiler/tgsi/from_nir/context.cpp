/*
 * Turns NIR values into TGSI operands and queues the instructions that use them. Reading goes
 * through source(), which makes immediates of constants and looks everything else up by index;
 * destination() chooses where a result goes and records how later reads find it. A write to an
 * indirectly addressed register lands in a temporary first, and flush_indirect_store() must run
 * before the next such write. Errors do not stop the translation: they set `failed`, and the work
 * goes on with placeholder operands.
 */
#include "compiler/tgsi/from_nir/context.h"

#include <utility>

#include "compiler/nir/core/print.h"
#include "pipe/interface/screen.h"
#include "util/debug/log.h"

namespace brelind {

// A mask of y and w gives the swizzle y, y, y, w. The mask must not be empty, as it would have no
// lowest channel to repeat.
ureg_src n2t_swizzle_for_mask(const ureg_src& source, unsigned mask) {
  const auto pick = [&](unsigned channel) { return mask & bit(channel) ? channel : std::countr_zero(mask); };
  return source.swizzled(pick(0), pick(1), pick(2), pick(3));
}

// Channels past the count repeat the last one: first 1 and count 2 give y, z, z, z. The count must
// be at least 1, because `count - 1` would wrap around.
ureg_src n2t_shift_by_first_component(const ureg_src& source, unsigned first, unsigned count) {
  const auto pick = [&](unsigned channel) { return first + std::min(channel, count - 1); };
  return source.swizzled(pick(0), pick(1), pick(2), pick(3));
}

// The vectors are sized by the number of SSA indices at this point, so a value added to the
// function later would have no slot.
n2t_context::n2t_context(nir_shader& shader, pipe_screen& screen)
    : shader(shader),
      impl(*nir_entrypoint_impl(&shader)),
      screen(screen),
      native_integers(screen.get_shader_param(&screen, shader.info.stage, PIPE_SHADER_CAP_INTEGERS)),
      builder(shader.info.stage),
      ssa_values(impl.ssa_alloc),
      register_values(impl.ssa_alloc) {}

void n2t_context::fail(const char* message, const nir_instr* instr) {
  debug_printf("%s%s\n", message, instr ? nir_instr_to_string(instr).c_str() : "");
  failed = true;
}

tgsi_inst_record& n2t_context::emit(tgsi_opcode opcode, const ureg_dst& destination,
                                    std::span<const ureg_src> sources) {
  tgsi_inst_record& record = pending.emplace_back(ureg_make_instruction(builder, opcode, destination, sources));
  // Read at emission, so the flag has to be set before the instructions it is meant for and
  // cleared after them.
  record.head.precise = precise;
  return record;
}

tgsi_inst_record& n2t_context::emit(tgsi_opcode opcode, const ureg_dst& destination, ureg_sources sources) {
  return emit(opcode, destination, std::span(sources));
}

ureg_dst n2t_context::new_temp() {
  if (temp_count == INT16_MAX) {
    // Only the first failure is reported, since every later request for a temporary ends here too.
    if (!failed) fail("NIR-to-TGSI: error: too many temporaries");
    return {};
  }
  // The table keeps one entry for each temporary, and a new entry starts as false.
  is_register_temp.resize(temp_count + 1);
  return {TGSI_FILE_TEMP, int(temp_count++)};
}

// The returned operand is not narrowed to the mask, so readers must pick channels that were
// written.
ureg_dst n2t_context::compute(tgsi_opcode opcode, ureg_sources sources, unsigned write_mask) {
  const ureg_dst temp = new_temp();
  emit(opcode, temp.masked(write_mask), sources);
  return temp;
}

ureg_src n2t_context::constant(const nir_def& value) {
  std::array<uint32_t, TGSI_NUM_CHANNELS> words;
  const unsigned count = n2t_channel_count(value);
  if (count > words.size()) {
    fail("NIR-to-TGSI: error: constant wider than a register: ", value.parent_instr);
    return {};
  }
  // A 64-bit component takes two words, low word first: word 3 is the high half of component 1.
  for (unsigned i = 0; i < count; i++)
    words[i] = value.bit_size == 64 ? value.const_uint(i / 2) >> i % 2 * 32 : value.const_uint(i);
  return ureg_declare_immediate(builder, native_integers ? TGSI_IMM_UINT32 : TGSI_IMM_FLT32,
                                std::span(words).first(count));
}

uint32_t n2t_context::constant_index(const nir_def& constant) const {
  const uint32_t bits = constant.const_uint();
  // Without native integers, patterns from that of 1.0 upwards are taken as floats, so 0x40400000
  // gives 3, while smaller ones pass unchanged. The step through int64_t keeps negative floats
  // defined.
  return !native_integers && bits >= std::bit_cast<uint32_t>(1.0f) ? int64_t(std::bit_cast<float>(bits)) : bits;
}

// The result holds until the next call with the same use, which reloads that register.
ureg_src n2t_context::address(const ureg_src& value, n2t_address_use use) {
  while (address_registers_.size() <= use)
    address_registers_.push_back(ureg_declare_address(builder).masked(TGSI_WRITEMASK_X));
  emit(native_integers ? TGSI_OPCODE_UARL : TGSI_OPCODE_ARL, address_registers_[use], {value});
  return ureg_src(address_registers_[use]).scalar(TGSI_SWIZZLE_X);
}

ureg_dst n2t_context::register_element(const nir_legacy_operand& operand) {
  const ureg_dst element = register_values[operand.handle->index].offset_by(operand.base_offset);
  if (!operand.indirect) return element;
  nir_src offset;
  offset.ssa = operand.indirect;
  return indexed(element, offset);
}

// Indirect reads and writes of registers go through a temporary: two of them may meet in one instruction, and they
// share an address register.
ureg_src n2t_context::source(const nir_legacy_operand& operand) {
  if (operand.is_ssa()) return operand.ssa->is_const() ? constant(*operand.ssa) : ssa_values[operand.ssa->index];
  const ureg_src element = register_element(operand);
  // The copy frees the address register for the next operand.
  return element.reg.indirect ? compute(TGSI_OPCODE_MOV, {element}) : element;
}

ureg_dst n2t_context::destination(const nir_legacy_operand& operand, unsigned register_write_mask) {
  // An SSA value is written whole, so the mask matters only to registers.
  if (operand.is_ssa()) return ssa_destination(*operand.ssa);
  if (!operand.indirect) return register_element(operand).masked(register_write_mask);
  indirect_store_ = {operand,
                     new_temp().masked(register_write_mask & register_values[operand.handle->index].reg.write_mask)};
  return indirect_store_->value;
}

void n2t_context::flush_indirect_store() {
  if (!indirect_store_) return;
  const auto [target, value] = *std::exchange(indirect_store_, std::nullopt);
  // The address is loaded here, while the arguments are evaluated, and so lands just ahead of the
  // MOV.
  emit(TGSI_OPCODE_MOV, register_element(target).masked(value.reg.write_mask), {value});
}

ureg_dst n2t_context::ssa_destination(nir_def& def) {
  // Conversions and registers carry 16-bit values in the low bits of a channel.
  if (n2t_channel_count(def) > TGSI_NUM_CHANNELS || (def.bit_size < 32 && def.bit_size != 16))
    fail("NIR-to-TGSI: error: value does not fit a register: ", def.parent_instr);
  const unsigned mask = bit_mask(n2t_channel_count(def));
  const std::optional output = n2t_try_output_destination(*this, def);
  const ureg_dst result = output ? *output : new_temp();
  // Two channels read back as x, y, y, y.
  ssa_values[def.index] = n2t_swizzle_for_mask(result, mask);
  return result.masked(mask);
}

void n2t_context::store(nir_def& def, const ureg_src& value) {
  const nir_legacy_operand target = nir_legacy_chase_dest(&def);
  const bool is_read_only = value.file() == TGSI_FILE_CONST || value.file() == TGSI_FILE_IN ||
                            value.file() == TGSI_FILE_IMM || value.file() == TGSI_FILE_SV;
  // An indirect operand is copied at once, because its address register may be reloaded before the
  // value is read.
  if (target.is_ssa() && is_read_only && !value.reg.indirect && !value.has_indirect_dimension())
    ssa_values[def.index] = value;
  else
    emit(TGSI_OPCODE_MOV, destination(target), {value});
}

}  // namespace brelind
