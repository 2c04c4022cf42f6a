/*
 * Cuts an indexed draw at its restart indices into ranges of whole primitives, or rewrites those
 * indices to the all-ones value. Splitting scans the indices once and hands each run between
 * restarts to the list builder, which trims it and keeps the list's bounds and total current.
 */
#include "pipe/auxiliary/primitives/restart.h"

#include <new>

namespace brelind {
namespace {

constexpr size_t first_capacity = 10;

template <class Index>
bool split_indices(const Index* indices, const pipe_draw_info& info, const pipe_draw_start_count_bias& draw,
                   restart_range_list& list) {
  // Positions count from the draw's first index, where the data begins, but recorded starts
  // include draw.start: with start 10, seven indices and a restart at position 3 give ranges 10
  // and 14, each of three.
  uint32_t run_start = 0;
  // The extra step at draw.count closes the last run without reading an index there.
  for (uint32_t at = 0; at <= draw.count; ++at) {
    if (at < draw.count && indices[at] != info.restart_index) continue;
    if (at > run_start && !restart_ranges_add(info.mode, list, draw.start + run_start, at - run_start, draw.index_bias))
      return false;
    run_start = at + 1;
  }
  return true;
}

template <class In, class Out>
void rewrite(const In* in, Out* out, uint32_t count, uint32_t restart_index) {
  // Each element is read before it is written, so equal-width input and output may be the same
  // memory.
  for (uint32_t i = 0; i < count; ++i) out[i] = in[i] == restart_index ? Out(~Out{0}) : Out(in[i]);
}

}  // namespace

// Eight vertices of a triangle list become six; patches count as one vertex each, so theirs stay
// whole.
std::optional<uint32_t> prim_trim(vorl_prim mode, uint32_t count) {
  if (mode >= VORL_PRIM_COUNT) return std::nullopt;
  const uint32_t trimmed = split_prim_counts(mode).trim(count);
  if (trimmed == 0) return std::nullopt;
  return trimmed;
}

bool restart_ranges_add(vorl_prim mode, restart_range_list& list, uint32_t start, uint32_t count, int32_t index_bias) {
  const std::optional<uint32_t> whole = prim_trim(mode, count);
  // A run too short for one primitive is dropped as success; false means only that memory ran out.
  if (!whole) return true;
  std::vector<restart_range>& items = list.items;
  try {
    // Growing here leaves push_back nothing to allocate, so it cannot throw outside the try.
    if (items.size() == items.capacity()) items.reserve(items.empty() ? first_capacity : 2 * items.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  items.push_back({start, *whole, index_bias});
  list.min = std::min(list.min, start);
  // The bounds are inclusive positions in the index buffer, not index values.
  list.max = std::max(list.max, start + *whole - 1);
  list.total += *whole;
  return true;
}

std::optional<restart_range_list> restart_ranges_split(const void* data, const pipe_draw_info& info,
                                                       const pipe_draw_start_count_bias& draw) {
  restart_range_list list;
  bool split = false;
  switch (info.index_size) {
    case 1: split = split_indices(static_cast<const uint8_t*>(data), info, draw, list); break;
    case 2: split = split_indices(static_cast<const uint16_t*>(data), info, draw, list); break;
    case 4: split = split_indices(static_cast<const uint32_t*>(data), info, draw, list); break;
    default: return std::nullopt;
  }
  // Success may still give an empty list, with a total of zero, so callers must check for it.
  if (!split) return std::nullopt;
  return list;
}

void restart_index_rewrite(unsigned index_size, const void* in, void* out, uint32_t count, uint32_t restart_index) {
  switch (index_size) {
    case 1: return rewrite(static_cast<const uint8_t*>(in), static_cast<uint16_t*>(out), count, restart_index);
    case 2: return rewrite(static_cast<const uint16_t*>(in), static_cast<uint16_t*>(out), count, restart_index);
    default: return rewrite(static_cast<const uint32_t*>(in), static_cast<uint32_t*>(out), count, restart_index);
  }
}

}  // namespace brelind
