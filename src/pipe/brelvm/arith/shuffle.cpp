/*
 * Expresses rearrangements of lanes as functions from a result lane to a source lane, which the
 * two-operand brelvm_shuffle evaluates while code is generated and turns into one LLVM shuffle
 * with constant indices. Transposing and concatenating chain several shuffles, so their later
 * index formulas rely on the lane order that the earlier ones leave.
 */
#include "pipe/brelvm/arith/shuffle.h"

#include <algorithm>

namespace brelind {
namespace {

// With groups of 4 in vectors of 8 lanes and `high` set, lanes 0 to 3 read sources 2, 10, 3 and
// 11: even lanes come from `a`, odd ones from `b`.
jit_value interleave_groups(const jit_value& a, const jit_value& b, bool high, unsigned group) {
  return brelvm_shuffle(a, b, a.length(), [&](unsigned i) {
    return i / group * group + high * group / 2 + i % group / 2 + i % 2 * a.length();
  });
}

}  // namespace

jit_value brelvm_shuffle(const jit_value& a, const jit_value& b, unsigned length, function_ref<int(unsigned)> source) {
  jit_module_state& state = a.state();
  const brelvm_vec_type type = a.type().lanes(length);
  // LLVM's shuffle works on vectors only, so with a single lane on either side the lanes are moved
  // one by one.
  if (a.length() == 1 || length == 1) {
    jit_value result = state.undef(type);
    for (unsigned i = 0; i < length; ++i)
      if (const int lane = source(i); lane != BRELVM_ANY_LANE)
        result = result.with_lane(i, lane < a.length() ? a.lane(lane) : b.lane(lane - a.length()));
    return result;
  }

  const LLVMTypeRef index_type = state.llvm_type(jit_i32);
  std::vector<LLVMValueRef> indices(length);
  // A lane left open is -1, which never equals i, so it also rules out returning `a` unchanged.
  bool identity = length == a.length();
  for (unsigned i = 0; i < length; ++i) {
    const int lane = source(i);
    identity &= lane == i;
    indices[i] = lane == BRELVM_ANY_LANE ? LLVMGetPoison(index_type) : LLVMConstInt(index_type, lane, false);
  }
  if (identity) return a;
  return {state,
          LLVMBuildShuffleVector(a.builder(), a.ir(), a.like(b).ir(), LLVMConstVector(indices.data(), length), ""),
          type};
}

jit_value brelvm_shuffle(const jit_value& a, unsigned length, function_ref<int(unsigned)> source) {
  return brelvm_shuffle(a, a.state().undef(a.type()), length, source);
}

jit_value brelvm_gather_values(jit_list<jit_value> scalars) {
  jit_value vector = scalars[0].state().undef(scalars[0].type().lanes(scalars.size()));
  for (size_t i = 0; i < scalars.size(); ++i) vector = vector.with_lane(i, scalars[i]);
  return vector;
}

jit_value brelvm_extract_range(const jit_value& vector, unsigned start, unsigned count) {
  return brelvm_shuffle(vector, count, [&](unsigned i) { return start + i; });
}

jit_value brelvm_resize_vector(const jit_value& vector, unsigned length) {
  return brelvm_shuffle(vector, length, [&](unsigned i) { return i < vector.length() ? int(i) : BRELVM_ANY_LANE; });
}

jit_value brelvm_concat_vectors(jit_list<jit_value> vectors) {
  if (vectors.size() == 1) return vectors[0];
  // Rounding up keeps `low` at least as long as `high`, which is then padded because a shuffle
  // needs operands of equal length. Three vectors of 4 give 8 and 4 lanes, and taking 12 leaves
  // the padding out. The list must not be empty.
  const size_t middle = (vectors.size() + 1) / 2;
  const jit_value low = brelvm_concat_vectors(vectors.first(middle)),
                  high = brelvm_concat_vectors(vectors.subspan(middle));
  return brelvm_shuffle(low, brelvm_resize_vector(high, low.length()), low.length() + high.length(),
                        [](unsigned i) { return i; });
}

// If the length is no multiple of piece_length, the last piece runs into the undefined second
// operand: 10 lanes in fours end with lanes 8, 9 and two undefined ones.
std::vector<jit_value> brelvm_split_vector(const jit_value& vector, unsigned piece_length) {
  std::vector<jit_value> pieces;
  for (unsigned start = 0; start < vector.length(); start += piece_length)
    pieces.push_back(brelvm_extract_range(vector, start, piece_length));
  return pieces;
}

jit_value brelvm_lane_broadcast(const jit_value& vector, unsigned lane, unsigned length) {
  if (vector.length() == 1) return vector.broadcast(length);
  return brelvm_shuffle(vector, length, [&](unsigned) { return lane; });
}

jit_value brelvm_expand_lanes(const jit_value& vector, unsigned times) {
  if (vector.length() == 1) return vector.broadcast(times);
  return brelvm_shuffle(vector, vector.length() * times, [&](unsigned i) { return i / times; });
}

jit_value brelvm_extract_channel_aos(const jit_value& vector, unsigned channel, unsigned channels) {
  return brelvm_shuffle(vector, vector.length() / channels, [&](unsigned i) { return i * channels + channel; });
}

jit_value brelvm_swizzle_repeat(const jit_value& vector, jit_list<int> pattern) {
  return brelvm_shuffle(vector, vector.length(), [&](unsigned i) {
    // `i - place` is the first lane of the group: with the pattern {2, 1, 0, 3}, lane 4 reads 4 -
    // 0 + 2 = 6.
    const int place = i % pattern.size();
    return pattern[place] == BRELVM_ANY_LANE ? BRELVM_ANY_LANE : int(i) - place + pattern[place];
  });
}

jit_value brelvm_interleave2(const jit_value& a, const jit_value& b, bool high) {
  return interleave_groups(a, b, high, a.length());
}

jit_value brelvm_interleave2_half(const jit_value& a, const jit_value& b, bool high) {
  return interleave_groups(a, b, high, std::min(a.length(), 128 / a.width()));
}

jit_vec4 brelvm_transpose_4x4(const jit_vec4& rows) {
  // At least one row must exist, as it supplies the type and length of the zeros.
  const jit_value zero = std::ranges::find_if(rows, &jit_value::exists)->like(0);
  const jit_vec4 in = jit_vec4_of([&](unsigned r) { return rows[r].exists() ? rows[r] : zero; });
  const jit_vec4 pairs =
      jit_vec4_of([&](unsigned i) { return interleave_groups(in[i % 2 * 2], in[i % 2 * 2 + 1], i / 2, 4); });
  // With rows a, b, c and d, pairs[0] starts a0 b0 a1 b1 and pairs[1] starts c0 d0 c1 d1; column 1
  // takes lanes 2 and 3 of both, giving a1 b1 c1 d1. Columns 2 and 3 use the high halves in
  // pairs[2] and pairs[3].
  return jit_vec4_of([&](unsigned column) {
    return brelvm_shuffle(pairs[column / 2 * 2], pairs[column / 2 * 2 + 1], zero.length(),
                          [&](unsigned i) { return i / 4 * 4 + column % 2 * 2 + i % 2 + i / 2 % 2 * zero.length(); });
  });
}

jit_value brelvm_soa_to_aos(jit_list<jit_value> channels) {
  const unsigned count = channels.size(), pixels = channels[0].length();
  // With 4 channels of 8 pixels, result lane 5 reads 1 * 8 + 1 = 9, which is pixel 1 of channel 1.
  return brelvm_shuffle(brelvm_concat_vectors(channels), count * pixels,
                        [&](unsigned i) { return i % count * pixels + i / count; });
}

jit_vec4 brelvm_aos_to_soa(const jit_value& pixels) {
  return jit_vec4_of([&](unsigned c) { return brelvm_extract_channel_aos(pixels, c); });
}

jit_value brelvm_vec_swizzle_aos(const jit_value& pixels, const swizzle4& swizzle) {
  const unsigned length = pixels.length();
  const jit_value constants = pixels.state().constants(pixels.type(), {0.0, 1.0});
  return brelvm_shuffle(pixels, constants, length, [&](unsigned i) {
    const unsigned selector = swizzle[i % 4];
    // Selectors past W read the second operand: lane 1 for FORMAT_SWIZZLE_1, lane 0 for the
    // others, which so count as zero.
    return selector <= FORMAT_SWIZZLE_W ? i / 4 * 4 + selector : length + (selector == FORMAT_SWIZZLE_1);
  });
}

jit_value brelvm_swizzle_pick(const jit_vec4& channels, unsigned selector) {
  return selector <= FORMAT_SWIZZLE_W ? channels[selector] : channels[0].like(selector == FORMAT_SWIZZLE_1 ? 1.0 : 0.0);
}

jit_vec4 brelvm_swizzle_soa(const jit_vec4& channels, const swizzle4& swizzle) {
  return jit_vec4_of([&](unsigned c) { return brelvm_swizzle_pick(channels, swizzle[c]); });
}

}  // namespace brelind
