// How instructions read their sources and write their results. Registers that were resolved when the program was bound
// are handled inline; every other access is checked, so that it reads 0 or is dropped when out of range.
#pragma once

#include <bit>

#include "compiler/tgsi/exec/program.h"
#include "compiler/tgsi/operands.h"
#include "util/numeric/bits.h"

namespace brelind {

// The registers of a file that holds values; for OUT, from the vertex being written onwards.
std::span<quad_vector> register_file(tgsi_interpreter_state& machine, tgsi_file file);
quad_channel read_register(tgsi_interpreter_state& machine, tgsi_file file, int index, unsigned channel);
// Each lane's `index`, plus its address if there is one.
quad_channel lane_indices(tgsi_interpreter_state& machine, int index, bool is_indirect, tgsi_indirect address);
quad_channel fetch_checked(tgsi_interpreter_state& machine, const tgsi_src_operand& source, unsigned register_channel);
void store_checked(tgsi_interpreter_state& machine, const tgsi_dst_operand& destination, unsigned channel,
                   const quad_channel& value);

inline unsigned first_executing_lane(const tgsi_interpreter_state& machine) {
  return std::countr_zero(machine.execution_mask);
}

// The sampler, view, image or buffer that an operand names. An indirect one is the same in all lanes.
unsigned resource_unit(tgsi_interpreter_state& machine, const auto& operand) {
  return lane_indices(machine, operand.reg.index, operand.reg.indirect, operand.indirect)
      .u[first_executing_lane(machine)];
}

// Without modifiers.
inline quad_channel fetch_words(tgsi_interpreter_state& machine, const exec_instruction& instruction, unsigned source,
                                unsigned channel) {
  if (const quad_channel* direct = instruction.direct_sources[source][channel]) [[likely]]
    return *direct;
  return fetch_checked(machine, instruction.src[source], tgsi_src_swizzle(instruction.src[source].reg, channel));
}

template <class T, std::unsigned_integral Word>
Word apply_modifiers(tgsi_src_register source, Word word) {
  constexpr Word sign = bit<Word>(bits_in<Word> - 1);
  if (source.absolute) word &= ~sign;
  if (source.negate) word = std::is_floating_point_v<T> ? word ^ sign : -word;
  return word;
}

// T only decides how the source is negated.
template <class T = float>
quad_channel fetch_operand(tgsi_interpreter_state& machine, const exec_instruction& instruction, unsigned source,
                           unsigned channel) {
  quad_channel value = fetch_words(machine, instruction, source, channel);
  const tgsi_src_register reg = instruction.src[source].reg;
  if (reg.absolute || reg.negate)
    for (uint32_t& word : value.u) word = apply_modifiers<T>(reg, word);
  return value;
}

// The first `count` channels; the others are zero.
template <class T = float>
quad_vector fetch_vector(tgsi_interpreter_state& machine, const exec_instruction& instruction, unsigned source,
                         unsigned count = TGSI_NUM_CHANNELS) {
  quad_vector vector{};
  for (unsigned channel = 0; channel < count; channel++)
    vector[channel] = fetch_operand<T>(machine, instruction, source, channel);
  return vector;
}

// NaN gives 0.
template <std::floating_point T>
T saturate(T value) {
  return value > 0 ? (value < 1 ? value : 1) : 0;
}

// Writes the executing lanes, without saturation.
inline void store_words(tgsi_interpreter_state& machine, const exec_instruction& instruction, unsigned channel,
                        const quad_channel& value) {
  if (!instruction.direct_destination) [[unlikely]]
    return store_checked(machine, instruction.dst[0], channel, value);
  quad_channel merged = (*instruction.direct_destination)[channel];
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++)
    merged.u[lane] ^= (merged.u[lane] ^ value.u[lane]) & machine.lane_select.u[lane];
  (*instruction.direct_destination)[channel] = merged;
}

// Writes the channels of the write mask that are among `channels`. Results are complete before this, so a source may
// be the destination.
void store_channels(tgsi_interpreter_state& machine, const exec_instruction& instruction, const quad_vector& result,
                    unsigned channels);

inline void store_result(tgsi_interpreter_state& machine, const exec_instruction& instruction,
                         const quad_vector& result) {
  store_channels(machine, instruction, result, TGSI_WRITEMASK_XYZW);
}

inline void store_replicated(tgsi_interpreter_state& machine, const exec_instruction& instruction,
                             const quad_channel& value) {
  store_result(machine, instruction, {value, value, value, value});
}

inline quad_vector broadcast_vector(const auto& words) {
  return {quad_channel::broadcast(words[0]), quad_channel::broadcast(words[1]), quad_channel::broadcast(words[2]),
          quad_channel::broadcast(words[3])};
}

}  // namespace brelind
