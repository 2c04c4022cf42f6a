// For consumers that cannot honour primitive restart as the application asked: an indexed draw split at its restart
// values into plain ranges, or its restart values rewritten to the all-ones index of their width.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pipe/auxiliary/primitives/prim_counts.h"
#include "pipe/interface/draw.h"

namespace brelind {

// The count without an incomplete last primitive; none when not even one primitive is whole, or the type is unknown.
// Patches keep every count.
std::optional<uint32_t> prim_trim(vorl_prim mode, uint32_t count);

// Positions count like the draw's `start`; each count is a whole number of primitives.
struct restart_range {
  uint32_t start, count;
  int32_t index_bias;

  bool operator==(const restart_range&) const = default;
};

struct restart_range_list {
  std::vector<restart_range> items;
  uint32_t min = UINT32_MAX;  // the smallest start
  uint32_t max = 0;           // the largest start + count - 1
  uint32_t total = 0;         // the sum of the counts
};

// Appends one range, trimmed; a degenerate one is dropped. False when memory runs out, with the list as it was.
bool restart_ranges_add(vorl_prim mode, restart_range_list& list, uint32_t start, uint32_t count, int32_t index_bias);

// `data` holds the draw's indices from its first one on, in the info's index size. None when that size is not 1, 2
// or 4, or memory runs out; a draw of nothing but restart values gives an empty list.
std::optional<restart_range_list> restart_ranges_split(const void* data, const pipe_draw_info& info,
                                                       const pipe_draw_start_count_bias& draw);

// Copies `count` indices, with every one equal to `restart_index` replaced by the all-ones value of the output.
// One-byte indices come out as 16-bit ones, in a separate array; 2- and 4-byte indices keep their size and may be
// rewritten in place.
void restart_index_rewrite(unsigned index_size, const void* in, void* out, uint32_t count, uint32_t restart_index);

}  // namespace brelind
