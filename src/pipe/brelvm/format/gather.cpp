#include "pipe/brelvm/format/gather.h"

#include <algorithm>

#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {
namespace {

constexpr unsigned word_bits = 32, row_words = 4;

// LLVM's model of the target decides between one gather instruction, where the processor runs it quickly, and a load
// for each lane where it does not; on some processors that have AVX2 the loads take less than half the time.
jit_value lane_gather(jit_value base, jit_value offsets) {
  // A gather instruction extends the sign of a 32-bit offset, so unsigned ones are counted from the middle of their
  // range and then read as signed, which lets the target keep 32-bit offsets.
  if (!offsets.type().sign) {
    constexpr uint32_t middle = 0x80000000;
    base = base + middle;
    offsets = (offsets ^ middle).as_int();
  }
  return brelvm_masked_gather(jit_u32, base + offsets, offsets.like(-1));
}

// Up to four words of each lane's block: one vector load per lane, then a transpose.
void gather_rows(unsigned count, const jit_value& base, const jit_value& offsets, std::vector<jit_value>& words) {
  const auto block = [&](unsigned lane) {
    return brelvm_resize_vector((base + offsets.lane(lane)).load(jit_u32.lanes(count), 1), row_words);
  };
  const unsigned length = offsets.length(), step = length % row_words ? 1 : row_words;
  const auto blocks_from = [&](unsigned first) {
    std::vector<jit_value> blocks;
    for (unsigned lane = first; lane < length; lane += step) blocks.push_back(block(lane));
    return brelvm_concat_vectors(blocks);
  };
  const jit_vec4 columns =
      step == 1 ? brelvm_aos_to_soa(blocks_from(0)) : brelvm_transpose_4x4(jit_vec4_of(blocks_from));
  words.insert(words.end(), columns.begin(), columns.begin() + count);
}

// The masked intrinsics want vectors even for one lane.
jit_value as_vector(const jit_value& value) { return value.length() == 1 ? value.broadcast(2) : value; }

}  // namespace

jit_value brelvm_gather(brelvm_vec_type element, const jit_value& base, const jit_value& offsets) {
  const unsigned length = offsets.length();
  if (base.state().cpu.has_avx2 && element.width == word_bits && (length == 4 || length == 8))
    return lane_gather(base, offsets).as(element.lanes(length));
  std::vector<jit_value> lanes;
  for (unsigned i = 0; i < length; ++i) lanes.push_back((base + offsets.lane(i)).load(element.to_scalar(), 1));
  return brelvm_gather_values(lanes);
}

std::vector<jit_value> brelvm_gather_words(unsigned bits, const jit_value& base, const jit_value& offsets) {
  if (std::has_single_bit(bits) && bits <= word_bits) return {brelvm_gather(jit_uint(bits), base, offsets).to(jit_u32)};

  if (bits <= 2 * word_bits) {
    const brelvm_vec_type padded = jit_uint(std::bit_ceil(bits));
    std::vector<jit_value> lanes;
    for (unsigned i = 0; i < offsets.length(); ++i)
      lanes.push_back((base + offsets.lane(i)).load(jit_uint(bits), 1).to(padded));
    const jit_value blocks = brelvm_gather_values(lanes);
    if (padded.width == word_bits) return {blocks};
    const jit_value pairs = blocks.as(blocks.type().to_narrow());
    return {brelvm_extract_channel_aos(pairs, 0, 2), brelvm_extract_channel_aos(pairs, 1, 2)};
  }

  std::vector<jit_value> words;
  for (unsigned first = 0, total = bits / word_bits; first < total; first += row_words)
    gather_rows(std::min(row_words, total - first), base + first * sizeof(uint32_t), offsets, words);
  return words;
}

jit_value brelvm_masked_gather(brelvm_vec_type element, const jit_value& pointers, const jit_value& condition) {
  jit_module_state& state = pointers.state();
  const jit_value addresses = as_vector(pointers), zero = state.zero(element.lanes(addresses.length()));
  const jit_value mask = condition.to_bool().broadcast(addresses.length());
  const jit_value values = brelvm_call_intrinsic(state, "llvm.masked.gather", {addresses, state.i32(1), mask, zero},
                                                 {zero.type(), addresses.type()});
  return brelvm_resize_vector(zero.like(values), pointers.length());
}

void brelvm_masked_scatter(const jit_value& values, const jit_value& pointers, const jit_value& condition) {
  jit_module_state& state = pointers.state();
  const jit_value addresses = as_vector(pointers), data = values.broadcast(addresses.length());
  const jit_value mask = condition.to_bool().broadcast(addresses.length());
  brelvm_call_intrinsic(state, "llvm.masked.scatter", {data, addresses, state.i32(1), mask},
                        {data.type(), addresses.type()});
}

}  // namespace brelind
