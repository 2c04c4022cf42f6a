// Helpers that the body handlers of several families share: the atomic operation of an opcode, the barriers around
// an operation with embedded semantics, and the bytes of a scalar.
#include "compiler/spirv/module/dispatch.h"

#include <array>
#include <bit>

namespace brelind {
namespace {

constexpr uint32_t semantics(spv_memory_semantics bits) { return uint32_t(bits); }

constexpr uint32_t acquire = semantics(spv_memory_semantics::Acquire);
constexpr uint32_t release = semantics(spv_memory_semantics::Release);
constexpr uint32_t acquire_release = semantics(spv_memory_semantics::AcquireRelease);
constexpr uint32_t sequentially_consistent = semantics(spv_memory_semantics::SequentiallyConsistent);
// A mask of four separate bits, so counting the set bits in it tells how many orderings an
// operation asks for.
constexpr uint32_t ordering = acquire | release | acquire_release | sequentially_consistent;
constexpr uint32_t storage =
    semantics(spv_memory_semantics::UniformMemory) | semantics(spv_memory_semantics::SubgroupMemory) |
    semantics(spv_memory_semantics::WorkgroupMemory) | semantics(spv_memory_semantics::CrossWorkgroupMemory) |
    semantics(spv_memory_semantics::AtomicCounterMemory) | semantics(spv_memory_semantics::ImageMemory) |
    semantics(spv_memory_semantics::OutputMemory);
constexpr uint32_t make_available = semantics(spv_memory_semantics::MakeAvailable);
constexpr uint32_t make_visible = semantics(spv_memory_semantics::MakeVisible);
constexpr uint32_t volatile_bit = semantics(spv_memory_semantics::Volatile);
// Bits outside this mask only cause a warning. Volatile is included so that it passes without one,
// although it adds nothing to either barrier.
constexpr uint32_t known = ordering | storage | make_available | make_visible | volatile_bit;

struct atomic_row {
  spv_op opcode;
  nir_atomic_op op;
};

// The increment, decrement and subtraction forms add an operand of their own.
constexpr atomic_row atomics[] = {
    {spv_op::OpAtomicExchange, nir_atomic_op_xchg},
    {spv_op::OpAtomicCompareExchange, nir_atomic_op_cmpxchg},
    {spv_op::OpAtomicCompareExchangeWeak, nir_atomic_op_cmpxchg},
    {spv_op::OpAtomicIIncrement, nir_atomic_op_iadd},
    {spv_op::OpAtomicIDecrement, nir_atomic_op_iadd},
    {spv_op::OpAtomicIAdd, nir_atomic_op_iadd},
    {spv_op::OpAtomicISub, nir_atomic_op_iadd},
    {spv_op::OpAtomicSMin, nir_atomic_op_imin},
    {spv_op::OpAtomicUMin, nir_atomic_op_umin},
    {spv_op::OpAtomicSMax, nir_atomic_op_imax},
    {spv_op::OpAtomicUMax, nir_atomic_op_umax},
    {spv_op::OpAtomicAnd, nir_atomic_op_iand},
    {spv_op::OpAtomicOr, nir_atomic_op_ior},
    {spv_op::OpAtomicXor, nir_atomic_op_ixor},
    {spv_op::OpAtomicFAddEXT, nir_atomic_op_fadd},
    {spv_op::OpAtomicFMinEXT, nir_atomic_op_fmin},
    {spv_op::OpAtomicFMaxEXT, nir_atomic_op_fmax},
    {spv_op::OpAtomicFlagTestAndSet, nir_atomic_op_cmpxchg},
};

}  // namespace

nir_atomic_op vtn_atomic_op_for_opcode(spirv_translation_state& b, spv_op opcode) {
  // A linear search over a short table. Strong and weak compare-exchange share one operation, and
  // the flag test-and-set is also a compare-exchange, so its caller has to supply the compare and
  // new values.
  for (const atomic_row& row : atomics)
    if (row.opcode == opcode) return row.op;
  vtn_abort_translation(b, "%s: %s (%u)\n", "Invalid SPIR-V atomic", spirv_name_op(opcode), unsigned(opcode));
}

// The release half goes before the operation and the acquire half after it. Workgroup memory with
// Acquire gives no barrier before and Acquire on workgroup memory after; with AcquireRelease it
// gives Release before and Acquire after. A result of 0 means that no barrier is needed on that
// side.
void vtn_split_memory_semantics(spirv_translation_state& b, uint32_t value, uint32_t* before, uint32_t* after) {
  *before = *after = 0;
  // The storage classes alone ask for no barrier; they are only added where an ordering or an
  // availability bit below selects a side.
  const uint32_t kinds = value & storage;
  // Several orderings are taken as AcquireRelease, which is then the only ordering to check.
  if (std::popcount(value & ordering) > 1) {
    vtn_log_warning(b, "Multiple memory ordering semantics specified, assuming AcquireRelease.");
    // Clears the whole ordering mask first, so Acquire with Release ends up as AcquireRelease
    // alone and fills both sides below.
    value = (value & ~ordering) | acquire_release;
  }
  if (value & ~known) vtn_log_warning(b, "Ignoring unhandled memory semantics: %u\n", value & ~known);
  if (value & (release | acquire_release | sequentially_consistent)) *before |= kinds | release;
  if (value & (acquire | acquire_release | sequentially_consistent)) *after |= kinds | acquire;
  // Visibility belongs to the barrier before the operation and availability to the one after it,
  // whatever the ordering. Either bit can therefore create a barrier on its side by itself.
  if (value & make_visible) *before |= kinds | make_visible;
  if (value & make_available) *after |= kinds | make_available;
}

// Each case yields the lowest byte first, and widths other than 8, 16, 32 and 64 bits abort the
// translation.
nir_def* vtn_unpack_bytes(spirv_translation_state& b, nir_def* value) {
  nir_builder& nb = b.nb;
  switch (value->bit_size) {
    case 32: return nb.unpack_32_4x8(value);
    case 64: {
      // Channel 0 is the low half, so 0x1122334455667788 splits into 0x55667788 and 0x11223344,
      // and the bytes run from 0x88 up to 0x11.
      nir_def* halves = nb.unpack_64_2x32(value);
      nir_def* low = nb.unpack_32_4x8(nb.channel(halves, 0));
      nir_def* high = nb.unpack_32_4x8(nb.channel(halves, 1));
      std::array<nir_def*, 8> bytes;
      for (unsigned i = 0; i < 4; ++i) {
        bytes[i] = nb.channel(low, i);
        bytes[4 + i] = nb.channel(high, i);
      }
      return nb.vec(bytes);
    }
    case 8:
    case 16: {
      std::array<nir_def*, 2> bytes;
      const unsigned count = value->bit_size / 8;
      // Shifts the wanted byte to the bottom and narrows to 8 bits: 0x1234 gives 0x34 for i = 0
      // and 0x12 for i = 1.
      for (unsigned i = 0; i < count; ++i) bytes[i] = nb.u2u(nb.ushr_imm(value, 8 * i), 8);
      // An 8-bit value fills only the first element, so it is returned as a scalar and the second
      // element is not read.
      return count == 1 ? bytes[0] : nb.vec({bytes[0], bytes[1]});
    }
    default: vtn_abort_translation(b, "Cannot split a %u-bit value into bytes", value->bit_size);
  }
}

}  // namespace brelind
