// The smallest and largest index of runs of a buffer's indices, as a buffer caches them for the draws that have to
// know which vertices they use. gl/main/draw/index_bounds.h finds them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace brelind {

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

}  // namespace brelind
