// Moving lanes about. In "AoS" form a vector holds the channels of a few pixels side by side, as memory does; in "SoA"
// form each channel has a vector of its own with one pixel per lane.
#pragma once

#include <vector>

#include "pipe/brelvm/core/module.h"
#include "util/format/description.h"
#include "util/function_ref.h"

namespace brelind {

inline constexpr int BRELVM_ANY_LANE = -1;

// A vector of `length` lanes whose lane i is lane source(i) of `a` followed by `b`, or BRELVM_ANY_LANE.
jit_value brelvm_shuffle(const jit_value& a, const jit_value& b, unsigned length, function_ref<int(unsigned)> source);
jit_value brelvm_shuffle(const jit_value& a, unsigned length, function_ref<int(unsigned)> source);

// A vector of the given scalars.
jit_value brelvm_gather_values(jit_list<jit_value> scalars);
jit_value brelvm_extract_range(const jit_value& vector, unsigned start, unsigned count);
// Cut short, or padded with undefined lanes.
jit_value brelvm_resize_vector(const jit_value& vector, unsigned length);
// All of one type.
jit_value brelvm_concat_vectors(jit_list<jit_value> vectors);
std::vector<jit_value> brelvm_split_vector(const jit_value& vector, unsigned piece_length);

// One lane of `vector` in each of `length` lanes.
jit_value brelvm_lane_broadcast(const jit_value& vector, unsigned lane, unsigned length);
// Each lane `times` times in a row.
jit_value brelvm_expand_lanes(const jit_value& vector, unsigned times);
// Every lane whose number is `channel` modulo `channels`.
jit_value brelvm_extract_channel_aos(const jit_value& vector, unsigned channel, unsigned channels = 4);
// The same pattern within each group of as many lanes as it has.
jit_value brelvm_swizzle_repeat(const jit_value& vector, jit_list<int> pattern);

// Lanes of the low or high half of `a` and `b` in turn.
jit_value brelvm_interleave2(const jit_value& a, const jit_value& b, bool high);
// The same within each 128 bits, which is one instruction at any width.
jit_value brelvm_interleave2_half(const jit_value& a, const jit_value& b, bool high);
// Transposes each group of four lanes on its own. A vector that does not exist counts as zero.
jit_vec4 brelvm_transpose_4x4(const jit_vec4& rows);
// From one vector per channel to one vector of whole pixels in order, and back.
jit_value brelvm_soa_to_aos(jit_list<jit_value> channels);
jit_vec4 brelvm_aos_to_soa(const jit_value& pixels);

jit_value brelvm_vec_swizzle_aos(const jit_value& pixels, const swizzle4& swizzle);
// The first channel gives the type of a constant.
jit_value brelvm_swizzle_pick(const jit_vec4& channels, unsigned selector);
jit_vec4 brelvm_swizzle_soa(const jit_vec4& channels, const swizzle4& swizzle);

}  // namespace brelind
