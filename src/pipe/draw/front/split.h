// The front end cuts a range of a draw into runs that a middle end can take at once. They overlap so that strips, loops
// and fans go on across the cuts, and an indexed run names each vertex that it fetches only once.
#pragma once

#include <algorithm>
#include <cstring>

#include "pipe/draw/middle/middle_end.h"
#include "pipe/draw/module_state.h"

namespace brelind {

// Calls `use(index_at)`, where `index_at(uint64_t position)` reads the bound index buffer and gives 0 beyond its end.
void with_index_reader(const draw_vertex_input& input, auto&& use) {
  const auto reader = [&]<typename Index>() {
    return [data = static_cast<const std::byte*>(input.indices), count = input.index_count](uint64_t position) {
      Index index = 0;  // client memory need not be aligned
      if (position < count) std::memcpy(&index, data + position * sizeof(Index), sizeof(Index));
      return uint32_t{index};
    };
  };
  switch (input.index_size) {
    case sizeof(uint8_t): return use(reader.template operator()<uint8_t>());
    case sizeof(uint16_t): return use(reader.template operator()<uint16_t>());
    default: return use(reader.template operator()<uint32_t>());
  }
}

class draw_split_front_end {
 public:
  static constexpr unsigned max_linear_vertices = 4096, max_segment_vertices = 1024;

  explicit draw_split_front_end(draw_module_state& draw) : draw_(draw) {}

  // The most vertices that the prepared middle end takes in one run.
  void set_run_limit(unsigned vertices) {
    segment_limit_ = std::min(vertices, max_segment_vertices);
    linear_limit_ = std::min(vertices, max_linear_vertices);
  }
  // The type is the one that the draw context has prepared `middle` for.
  void run(draw_middle_end& middle, uint32_t start, uint32_t count);

 private:
  // Positions in the index buffer, or vertex numbers without one.
  struct segment {
    uint64_t start;
    uint32_t count;
    unsigned flags = 0;
    std::optional<uint32_t> hub;      // takes the place of the first vertex
    std::optional<uint32_t> closing;  // follows the last one
  };

  bool run_as_range(draw_middle_end& middle, uint32_t start, uint32_t count);
  void run_in_pieces(draw_middle_end& middle, uint32_t start, uint32_t count, uint32_t limit);
  void run_segment(draw_middle_end& middle, const segment& piece);
  void run_through_cache(draw_middle_end& middle, const segment& piece, auto vertex_at);
  void submit(draw_middle_end& middle, const draw_fetch_info& fetch, const uint16_t* elts, uint32_t count,
              unsigned flags);

  draw_module_state& draw_;
  unsigned segment_limit_ = max_segment_vertices;  // of runs through the cache
  unsigned linear_limit_ = max_linear_vertices;
  uint32_t fetch_elts_[max_segment_vertices + DRAW_FETCH_PADDING] = {};
  uint16_t draw_elts_[max_linear_vertices];
  // By the low bits of a vertex number, where in fetch_elts_ it may be. An entry is checked there, so never cleared.
  uint16_t cache_[256] = {};
};

}  // namespace brelind
