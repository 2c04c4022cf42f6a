// Loads, stores and atomics on images, storage buffers, shared memory and constant buffers.
// Memory is bounded lane by lane: what lies outside reads as zero and is not written.

#include <algorithm>

#include "compiler/tgsi/exec/registers.h"

namespace brelind {
namespace {

using machine_state = tgsi_interpreter_state;
// Being a size_t, this widens the 32-bit offsets added to it: with 64 bits, offset 0xFFFFFFFC plus
// 4 is 0x100000000 and fails the bounds checks below, where a 32-bit sum would wrap to 0 and pass.
constexpr size_t word_size = sizeof(uint32_t);

// Helper and killed lanes have no side effects.
unsigned access_mask(const machine_state& machine) {
  // Loads go by execution_mask alone instead, so a killed lane that still executes goes on reading
  // buffers.
  return machine.execution_mask & machine.live_lane_mask & ~machine.kill_mask;
}

// The values that an atomic combines with memory.
struct atomic_operands {
  quad_vector value, swap;

  // Source 3 is read for ATOMCAS only; the other opcodes get a zero swap, which tgsi_atomic_result
  // ignores.
  atomic_operands(machine_state& machine, const exec_instruction& instruction)
      : value(fetch_vector(machine, instruction, 2)),
        swap(instruction.head.opcode == TGSI_OPCODE_ATOMCAS ? fetch_vector(machine, instruction, 3) : quad_vector{}) {}
};

// Coordinates are fetched as int32_t so that a negated source is negated as an integer rather than
// by flipping its top bit. Channels past the target's coordinates stay zero, W included unless the
// target is multisampled.
quad_vector fetch_image_position(machine_state& machine, const exec_instruction& instruction, unsigned source) {
  const tgsi_texture_target target = instruction.memory.target;
  // The third coordinate of a cube array counts faces through all its layers.
  quad_vector position =
      fetch_vector<int32_t>(machine, instruction, source, std::min(tgsi_texture_coord_components(target), 3u));
  if (target == TGSI_TEXTURE_2D_MSAA || target == TGSI_TEXTURE_2D_ARRAY_MSAA)
    position[TGSI_SWIZZLE_W] = fetch_operand<int32_t>(machine, instruction, source, TGSI_SWIZZLE_W);
  return position;
}

// A store names its image in dst[0], so its position is source 0 and its texel source 1. The other
// opcodes name it in source 0, which moves the position to source 1 and atomic operands to 2 and
// 3.
void access_image(machine_state& machine, const exec_instruction& instruction) {
  const tgsi_opcode opcode = instruction.head.opcode;
  const bool is_store = opcode == TGSI_OPCODE_STORE;
  const image_access_params params{
      is_store ? resource_unit(machine, instruction.dst[0]) : resource_unit(machine, instruction.src[0]),
      instruction.memory.target, pipe_format(instruction.memory.format), access_mask(machine)};
  // Loads, atomics and size queries give zero here. For a store the destination is the image
  // itself, a file for which register_file has no registers, so nothing is written.
  if (!machine.image || params.unit >= PIPE_MAX_SHADER_IMAGES) return store_result(machine, instruction, {});
  if (opcode == TGSI_OPCODE_RESQ)
    return store_result(machine, instruction, broadcast_vector(machine.image->image_dimensions(params)));

  const quad_vector position = fetch_image_position(machine, instruction, is_store ? 0 : 1);
  if (is_store) return machine.image->image_store(params, position, fetch_vector(machine, instruction, 1));
  quad_vector rgba{};
  if (opcode == TGSI_OPCODE_LOAD) {
    machine.image->image_load(params, position, rgba);
  } else {
    const atomic_operands operands(machine, instruction);
    rgba = operands.value;
    machine.image->image_atomic(params, opcode, position, rgba, operands.swap);
  }
  store_result(machine, instruction, rgba);
}

// Shared memory is a single block, so the operand's index is not looked at. The empty span
// returned for an unusable unit needs no special case in the callers: every word lies outside it.
std::span<std::byte> writable_memory(machine_state& machine, const auto& resource) {
  if (resource.reg.file == TGSI_FILE_MEMORY) return machine.shared_memory;
  const unsigned unit = resource_unit(machine, resource);
  if (!machine.buffer || unit >= PIPE_MAX_SHADER_BUFFERS) return {};
  return machine.buffer->buffer_lookup(unit);
}

// With a second dimension, that dimension chooses the constant buffer; without one, the register
// index does. Either way the first executing lane decides for all, so at least one lane must be
// executing.
std::span<const std::byte> readable_memory(machine_state& machine, const tgsi_src_operand& resource) {
  if (resource.reg.file == TGSI_FILE_BUFFER || resource.reg.file == TGSI_FILE_MEMORY)
    return writable_memory(machine, resource);
  const unsigned unit =
      resource.reg.has_dimension
          ? lane_indices(machine, resource.dimension.index, resource.dimension.indirect, resource.dimension_indirect)
                .u[first_executing_lane(machine)]
          : resource_unit(machine, resource);
  return unit < machine.constant_buffers.size() ? machine.constant_buffers[unit] : std::span<const std::byte>{};
}

void load(machine_state& machine, const exec_instruction& instruction) {
  const std::span<const std::byte> memory = readable_memory(machine, instruction.src[0]);
  const quad_channel offsets = fetch_operand<uint32_t>(machine, instruction, 1, TGSI_SWIZZLE_X);
  // The words up to the highest written channel are read: mask xz is 0b101, which gives 3, and
  // store_result then drops y.
  const unsigned words = std::bit_width(instruction.dst[0].reg.write_mask);
  quad_vector result{};
  for (unsigned lane : set_bits(machine.execution_mask)) {
    // The lane is refused as a whole. In 16 bytes of memory, three words at offset 8 would end at
    // 20, so all three channels read 0, even the two words that fit.
    if (offsets.u[lane] + words * word_size > memory.size()) continue;
    for (unsigned channel = 0; channel < words; channel++)
      result[channel].u[lane] = load_unaligned<uint32_t>(&memory[offsets.u[lane] + channel * word_size]);
  }
  store_result(machine, instruction, result);
}

// Unlike a load, a store checks each word on its own. With mask xz, offset 8 and 16 bytes of
// memory, x goes to bytes 8 to 11, while z would end at byte 20 and is dropped.
void store(machine_state& machine, const exec_instruction& instruction) {
  const std::span<std::byte> memory = writable_memory(machine, instruction.dst[0]);
  const quad_channel offsets = fetch_operand<uint32_t>(machine, instruction, 0, TGSI_SWIZZLE_X);
  const quad_vector value = fetch_vector(machine, instruction, 1);
  for (unsigned lane : set_bits(access_mask(machine))) {
    for (unsigned channel : set_bits(instruction.dst[0].reg.write_mask)) {
      const size_t offset = offsets.u[lane] + channel * word_size;
      if (offset + word_size <= memory.size()) store_unaligned(&memory[offset], value[channel].u[lane]);
    }
  }
}

void atomic(machine_state& machine, const exec_instruction& instruction) {
  if (!(instruction.dst[0].reg.write_mask & TGSI_WRITEMASK_X)) return;
  const std::span<std::byte> memory = writable_memory(machine, instruction.src[0]);
  const quad_channel offsets = fetch_operand<uint32_t>(machine, instruction, 1, TGSI_SWIZZLE_X);
  const atomic_operands operands(machine, instruction);
  // Executing lanes that may not touch memory get their own operand back, because only the lanes
  // in the access mask replace this value.
  quad_channel previous = operands.value[0];
  // Lanes take turns, each finishing its read and write before the next. If two lanes add 1 to a
  // word holding 5, one gets 5, the other 6, and memory ends at 7.
  for (unsigned lane : set_bits(access_mask(machine))) {
    previous.u[lane] = 0;
    if (offsets.u[lane] + word_size > memory.size()) continue;
    std::byte* word = &memory[offsets.u[lane]];
    previous.u[lane] = load_unaligned<uint32_t>(word);
    store_unaligned(word, tgsi_atomic_result(instruction.head.opcode, previous.u[lane], operands.value[0].u[lane],
                                             operands.swap[0].u[lane]));
  }
  store_replicated(machine, instruction, previous);
}

void query_buffer_size(machine_state& machine, const exec_instruction& instruction) {
  // The size is in bytes, and 0 when nothing is bound.
  const uint32_t size = readable_memory(machine, instruction.src[0]).size();
  if (instruction.dst[0].reg.write_mask & TGSI_WRITEMASK_X)
    store_words(machine, instruction, TGSI_SWIZZLE_X, quad_channel::broadcast(size));
}

}  // namespace

// Signedness matters for the minimum and maximum: with old 0xFFFFFFFF and operand 1, ATOMUMIN
// gives 1, but ATOMIMIN compares -1 with 1 and keeps 0xFFFFFFFF. An opcode without a case leaves
// memory as it was.
uint32_t tgsi_atomic_result(tgsi_opcode opcode, uint32_t old, uint32_t operand, uint32_t swap) {
  switch (opcode) {
    case TGSI_OPCODE_ATOMUADD: return old + operand;
    case TGSI_OPCODE_ATOMXCHG: return operand;
    case TGSI_OPCODE_ATOMCAS: return old == operand ? swap : old;
    case TGSI_OPCODE_ATOMAND: return old & operand;
    case TGSI_OPCODE_ATOMOR: return old | operand;
    case TGSI_OPCODE_ATOMXOR: return old ^ operand;
    case TGSI_OPCODE_ATOMUMIN: return std::min(old, operand);
    case TGSI_OPCODE_ATOMUMAX: return std::max(old, operand);
    case TGSI_OPCODE_ATOMIMIN: return std::min<int32_t>(old, operand);
    case TGSI_OPCODE_ATOMIMAX: return std::max<int32_t>(old, operand);
    case TGSI_OPCODE_ATOMFADD:
      return std::bit_cast<uint32_t>(std::bit_cast<float>(old) + std::bit_cast<float>(operand));
    default: return old;
  }
}

exec_handler memory_handler(const tgsi_inst_record& instruction) {
  const tgsi_opcode opcode = instruction.head.opcode;
  // The two wrapping opcodes are turned away because tgsi_atomic_result has no case for them.
  if (!tgsi_opcode_is_memory(opcode) || opcode == TGSI_OPCODE_ATOMINC_WRAP || opcode == TGSI_OPCODE_ATOMDEC_WRAP)
    return nullptr;
  switch (opcode == TGSI_OPCODE_STORE ? instruction.dst[0].reg.file : instruction.src[0].reg.file) {
    // The format is checked here, once, because access_image casts it to pipe_format without
    // looking.
    case TGSI_FILE_IMAGE: return instruction.memory.format < PIPE_FORMAT_COUNT ? access_image : nullptr;
    case TGSI_FILE_CONST:
    // Constant buffers are read-only spans, so only LOAD is accepted.
    case TGSI_FILE_CONSTBUF: return opcode == TGSI_OPCODE_LOAD ? load : nullptr;
    case TGSI_FILE_BUFFER:
    case TGSI_FILE_MEMORY:
      if (tgsi_opcode_is_atomic(opcode)) return atomic;
      return opcode == TGSI_OPCODE_LOAD ? load : opcode == TGSI_OPCODE_STORE ? store : query_buffer_size;
    default: return nullptr;
  }
}

}  // namespace brelind
