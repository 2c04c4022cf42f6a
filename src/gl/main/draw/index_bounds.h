// The smallest and largest index of an indexed draw, for those that have to know which vertices it uses.
// Results for buffer objects are cached with the buffer.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>

#include "pipe/interface/draw.h"

namespace brelind {

struct gl_buffer_object;
struct gl_context;

struct index_bounds {
  bool empty() const { return min > max; }
  void include(index_bounds other) { *this = {std::min(min, other.min), std::max(max, other.max)}; }
  bool operator==(const index_bounds&) const = default;

  uint32_t min = ~0u, max = 0;
};

// Consecutive indices, of which those equal to `restart_index` do not count.
struct index_run {
  bool operator==(const index_run&) const = default;

  uint64_t offset;  // bytes
  uint32_t count;
  uint32_t index_size;
  std::optional<uint32_t> restart_index;
};

// Guarded by gl_buffer_object::minmax_lock.
struct index_bounds_cache {
  struct run_hash {
    size_t operator()(const index_run& run) const {
      return run.offset ^ uint64_t { run.count } << 32;
    }
  };

  std::unordered_map<index_run, index_bounds, run_hash> entries;
  uint64_t hits = 0, misses = 0;  // in indices
};

index_bounds scan_index_min_max(const void* base, const index_run& run);
// The part of the run that lies beyond the buffer's end is left out.
index_bounds get_index_min_max(gl_context& ctx, gl_buffer_object& buffer, index_run run);

// Sets the bounds of a draw from the ranges. `buffer` is null for client memory. False if it uses no vertex.
bool get_minmax_indices(gl_context& ctx, gl_buffer_object* buffer, pipe_draw_info& info,
                        std::span<const pipe_draw_start_count_bias> ranges);

}  // namespace brelind
