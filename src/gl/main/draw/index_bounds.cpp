/*
 * Finds the smallest and largest vertex index that an indexed draw reads, from client memory or
 * from a buffer object. get_minmax_indices joins adjoining ranges into runs and merges the bounds
 * of the runs. Client runs are scanned directly, while buffer runs are first cut to the buffer's
 * size and, where permitted, looked up in its cache. On a miss the run is mapped for reading,
 * scanned, unmapped and stored. The cache belongs to the buffer, is guarded by minmax_lock, and
 * loses its entries at the first lookup after contents_changed is set.
 */
#include "gl/main/draw/index_bounds.h"

#include <limits>

#include "gl/main/buffers/storage.h"
#include "util/debug/log.h"
#include "util/numeric/bits.h"
#include "util/os/cpu_caps.h"

namespace brelind {
namespace {

// Without branches, so that the compiler can use vector minima and maxima.
template <class Index>
[[gnu::always_inline]] inline index_bounds scan(const std::byte* indices, const index_run& run) {
  constexpr Index largest = std::numeric_limits<Index>::max();
  // A restart index too wide for the type can't match. Without this test, 0xFFFFFFFF with 8-bit
  // indices would be cut to 0xFF and hide a real index 255.
  const bool restarts = run.restart_index && *run.restart_index <= largest;
  const Index restart = Index(run.restart_index.value_or(0));
  Index min = largest, max = 0;
  for (size_t i = 0; i < run.count; ++i) {
    const Index index = load_unaligned<Index>(indices + i * sizeof(Index));
    const bool skipped = restarts & (index == restart);
    // A skipped index is replaced by the value that changes nothing: the largest for min, 0 for
    // max. With 16-bit indices 5, 65535, 2 and restart at 65535, min goes 5, 5, 2 and max stays 5.
    min = std::min<Index>(min, skipped ? largest : index);
    max = std::max<Index>(max, skipped ? 0 : index);
  }
  // If no index counted, min is still the largest value and max still 0, which is reported as
  // empty bounds.
  return min > max ? index_bounds{} : index_bounds{min, max};
}

// Forced inline so that the loop is compiled for the instruction set of its caller; that is the
// whole point of scan_sse41.
[[gnu::always_inline]] inline index_bounds scan_any_size(const std::byte* indices, const index_run& run) {
  switch (run.index_size) {
    case sizeof(uint8_t): return scan<uint8_t>(indices, run);
    case sizeof(uint16_t): return scan<uint16_t>(indices, run);
    default: return scan<uint32_t>(indices, run);
  }
}

#ifdef __x86_64__
// The first extension that has them for unsigned 16-bit and 32-bit values.
[[gnu::target("sse4.1")]] index_bounds scan_sse41(const std::byte* indices, const index_run& run) {
  return scan_any_size(indices, run);
}
#endif

// Nothing tells us when shaders, the driver or a persistent mapping write to a buffer.
bool may_use_cache(const gl_buffer_object& buffer) {
  constexpr uint32_t unseen_writers = USAGE_TEXTURE_BUFFER | USAGE_ATOMIC_COUNTER_BUFFER | USAGE_SHADER_STORAGE_BUFFER |
                                      USAGE_TRANSFORM_FEEDBACK_BUFFER | USAGE_PIXEL_PACK_BUFFER | USAGE_NO_MINMAX_CACHE;
  constexpr GLbitfield persistent_write = GL_MAP_PERSISTENT_BIT | GL_MAP_WRITE_BIT;
  return !(buffer.usage_history & unseen_writers) &&
         (buffer.mappings[MAP_USER].access & persistent_write) != persistent_write;
}

std::optional<index_bounds> find_cached(gl_buffer_object& buffer, const index_run& run) {
  const std::lock_guard lock(buffer.minmax_lock);
  if (!buffer.minmax_cache) buffer.minmax_cache = std::make_unique<index_bounds_cache>();
  index_bounds_cache& cache = *buffer.minmax_cache;
  if (buffer.contents_changed.exchange(false, std::memory_order_relaxed)) {
    // A buffer that is streamed through gets as many misses as it has bytes, and then no cache.
    if (cache.misses > cache.hits + buffer.size) {
      // This bit makes may_use_cache turn the buffer down from now on, so the cache isn't built
      // again.
      buffer.usage_history |= USAGE_NO_MINMAX_CACHE;
      buffer.minmax_cache.reset();
      return std::nullopt;
    }
    cache.entries.clear();
  }
  const auto entry = cache.entries.find(run);
  // Hits and misses are counted in indices, not lookups, so a long scan weighs more than a short
  // one.
  const bool found = entry != cache.entries.end();
  (found ? cache.hits : cache.misses) += run.count;
  return found ? std::optional(entry->second) : std::nullopt;
}

// The lock isn't held during the scan, so another thread may have dropped the cache since the
// lookup; hence the null test.
void store_cached(gl_buffer_object& buffer, const index_run& run, index_bounds bounds) {
  const std::lock_guard lock(buffer.minmax_lock);
  // Two threads that missed on the same run both scanned it; the first result stays.
  if (buffer.minmax_cache && !buffer.minmax_cache->entries.emplace(run, bounds).second)
    debug_log_string("duplicate entry in minmax cache\n");
}

}  // namespace

index_bounds scan_index_min_max(const void* base, const index_run& run) {
  const std::byte* indices = static_cast<const std::byte*>(base) + run.offset;
#ifdef __x86_64__
  if (cpu_caps_get().has_sse4_1) return scan_sse41(indices, run);
#endif
  return scan_any_size(indices, run);
}

index_bounds get_index_min_max(gl_context& ctx, gl_buffer_object& buffer, index_run run) {
  const uint64_t size = buffer.size;
  // Only whole indices inside the buffer count: 10 bytes, offset 4 and 4-byte indices leave (10 -
  // 4) / 4 = 1. An offset past the end gives 0 instead of wrapping round.
  run.count = std::min<uint64_t>(run.count, (size - std::min(run.offset, size)) / run.index_size);
  if (run.count == 0) return {};
  const bool cached = may_use_cache(buffer);
  if (cached)
    if (const std::optional<index_bounds> bounds = find_cached(buffer, run)) return *bounds;

  const void* indices = map_buffer_range_driver(ctx, run.offset, size_t{run.count} * run.index_size, GL_MAP_READ_BIT,
                                                buffer, MAP_INTERNAL);
  if (!indices) return {};
  // The mapping already starts at run.offset, so the scan starts at 0.
  const index_bounds bounds = scan_index_min_max(indices, {0, run.count, run.index_size, run.restart_index});
  unmap_buffer_driver(ctx, buffer, MAP_INTERNAL);
  if (cached) store_cached(buffer, run, bounds);
  return bounds;
}

bool get_minmax_indices(gl_context& ctx, gl_buffer_object* buffer, pipe_draw_info& info,
                        std::span<const pipe_draw_start_count_bias> ranges) {
  const auto restart_index = info.primitive_restart ? std::optional(info.restart_index) : std::nullopt;
  index_bounds bounds;
  for (auto range = ranges.begin(); range != ranges.end();) {
    const uint64_t start = range->start;
    uint64_t end = start;
    // Ranges that follow on from each other are read as one run: {0, 3}, {3, 3}, {10, 6} give the
    // runs 0 to 5 and 10 to 15. The first range is taken in any case, since end equals its start,
    // so the outer loop moves on each time. Index bias plays no part in the bounds.
    for (; range != ranges.end() && range->start == end; ++range) end += range->count;
    const index_run run{start * info.index_size, uint32_t(std::min<uint64_t>(end - start, UINT32_MAX)), info.index_size,
                        restart_index};
    bounds.include(buffer ? get_index_min_max(ctx, *buffer, run) : scan_index_min_max(info.index.user, run));
  }
  info.min_index = bounds.min;
  info.max_index = bounds.max;
  info.index_bounds_valid = !bounds.empty();
  return !bounds.empty();
}

}  // namespace brelind
