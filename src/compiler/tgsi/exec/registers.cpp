/*
 * Reads and writes registers lane by lane, with each index checked against the size of its file.
 * fetch_checked and store_checked get an index for each lane from lane_indices, which adds the
 * address register's value to the fixed index. Storage comes from register_file, whose empty span
 * for other files makes reads give 0 and writes vanish; constants are read from their buffers
 * instead. store_channels applies the write mask and saturation before each channel is written.
 */
#include "compiler/tgsi/exec/registers.h"

namespace brelind {
namespace {

// Indices are unsigned here, so that negative ones are out of range too.
uint32_t read_word(tgsi_interpreter_state& machine, tgsi_file file, uint32_t outer, uint32_t index, unsigned channel,
                   unsigned lane) {
  if (file == TGSI_FILE_CONST) {
    if (outer >= machine.constant_buffers.size()) return 0;
    const std::span<const std::byte> buffer = machine.constant_buffers[outer];
    // A register is four words: index 3, channel 2 is word 14, at byte 56. A buffer of 56 bytes
    // holds words 0 to 13, so this reads 0. The size_t keeps a huge index from wrapping back into
    // range.
    const size_t word = size_t{index} * TGSI_NUM_CHANNELS + channel;
    return word < buffer.size() / sizeof(uint32_t) ? load_unaligned<uint32_t>(&buffer[word * sizeof(uint32_t)]) : 0;
  }
  const std::span<quad_vector> registers = register_file(machine, file);
  // Each step of the outer index skips PIPE_MAX_SHADER_INPUTS registers; the remaining files
  // ignore it.
  const size_t position = file == TGSI_FILE_IN ? size_t{outer} * PIPE_MAX_SHADER_INPUTS + index : index;
  return position < registers.size() ? registers[position][channel].u[lane] : 0;
}

}  // namespace

std::span<quad_vector> register_file(tgsi_interpreter_state& machine, tgsi_file file) {
  switch (file) {
    case TGSI_FILE_IN: return machine.inputs;
    // emit_vertex moves this start forward. It must not pass the end of the outputs, which subspan
    // does not check.
    case TGSI_FILE_OUT: return std::span(machine.outputs).subspan(machine.output_vertex_offset);
    case TGSI_FILE_TEMP: return machine.program->temporaries;
    case TGSI_FILE_IMM: return machine.program->immediates;
    case TGSI_FILE_ADDR: return machine.address_registers;
    case TGSI_FILE_SV: return machine.system_values;
    default: return {};
  }
}

quad_channel read_register(tgsi_interpreter_state& machine, tgsi_file file, int index, unsigned channel) {
  // A constant is the same in all lanes, so one read, from buffer 0, serves them all.
  if (file == TGSI_FILE_CONST) return quad_channel::broadcast(read_word(machine, file, 0, index, channel, 0));
  const std::span<quad_vector> registers = register_file(machine, file);
  return unsigned(index) < registers.size() ? registers[index][channel] : quad_channel{};
}

quad_channel lane_indices(tgsi_interpreter_state& machine, int index, bool is_indirect, tgsi_indirect address) {
  quad_channel indices =
      is_indirect ? read_register(machine, address.file, address.index, address.swizzle) : quad_channel{};
  // The sum wraps as unsigned: index -1 with address 3 gives 2, but with address 0 gives
  // 0xFFFFFFFF, which the bounds checks refuse.
  for (uint32_t& lane : indices.u) lane += index;
  return indices;
}

quad_channel fetch_checked(tgsi_interpreter_state& machine, const tgsi_src_operand& source, unsigned register_channel) {
  const tgsi_src_register reg = source.reg;
  if (reg.file == TGSI_FILE_CONST && !reg.indirect && !source.dimension.indirect) [[likely]]
    return quad_channel::broadcast(
        read_word(machine, TGSI_FILE_CONST, source.dimension.index, reg.index, register_channel, 0));

  const quad_channel outer =
      lane_indices(machine, source.dimension.index, source.dimension.indirect, source.dimension_indirect);
  const quad_channel index = lane_indices(machine, reg.index, reg.indirect, source.indirect);
  quad_channel value;
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++)
    value.u[lane] = read_word(machine, reg.file, outer.u[lane], index.u[lane], register_channel, lane);
  return value;
}

void store_checked(tgsi_interpreter_state& machine, const tgsi_dst_operand& destination, unsigned channel,
                   const quad_channel& value) {
  const std::span<quad_vector> registers = register_file(machine, destination.reg.file);
  const quad_channel index =
      lane_indices(machine, destination.reg.index, destination.reg.indirect, destination.indirect);
  // Lanes may write different registers, so each is checked by itself.
  for (unsigned lane : set_bits(machine.execution_mask))
    if (index.u[lane] < registers.size()) registers[index.u[lane]][channel].u[lane] = value.u[lane];
}

void store_channels(tgsi_interpreter_state& machine, const exec_instruction& instruction, const quad_vector& result,
                    unsigned channels) {
  for (unsigned channel : set_bits(instruction.dst[0].reg.write_mask & channels)) {
    quad_channel value = result[channel];
    if (instruction.head.saturate)
      for (float& lane : value.f) lane = saturate(lane);
    store_words(machine, instruction, channel, value);
  }
}

}  // namespace brelind
