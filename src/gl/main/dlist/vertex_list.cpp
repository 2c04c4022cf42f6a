#include "gl/main/dlist/vertex_list.h"

#include <bit>
#include <cstring>

#include "util/hash/hash.h"

namespace brelind {
namespace {

// Equal vertices get one index, through an open-addressing table of indices into the vertices kept so far.
class vertex_dedup {
 public:
  vertex_dedup(std::vector<attrib_word>& kept, unsigned words, uint32_t count)
      : kept_(kept), words_(words), slots_(std::bit_ceil(2 * size_t{count} + 1), empty) {
    kept_.reserve(size_t{count} * words);
  }

  uint32_t index_of(const attrib_word* vertex) {
    const size_t bytes = words_ * sizeof(attrib_word);
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash_data(vertex, bytes) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == empty) {
        const uint32_t index = uint32_t(kept_.size() / words_);
        kept_.insert(kept_.end(), vertex, vertex + words_);
        return slots_[slot] = index;
      }
      if (!std::memcmp(&kept_[size_t{slots_[slot]} * words_], vertex, bytes)) return slots_[slot];
    }
  }

 private:
  static constexpr uint32_t empty = ~0u;

  std::vector<attrib_word>& kept_;
  const unsigned words_;
  std::vector<uint32_t> slots_;
};

// Whether a draw of the mode may take the indices of the next one of that mode after its own.
bool joins(vorl_prim mode) { return independent_prim_size(mode, 0) != 0; }

}  // namespace

void build_draws(std::span<const vbo_prim> prims, bool draws_line_loops, std::vector<uint32_t>& indices,
                 std::vector<stored_primitive>& draws) {
  for (const vbo_prim& prim : prims) {
    stored_primitive range{prim.mode, prim.start, prim.count};
    bool closes = false;
    if (range.mode == VORL_PRIM_LINE_LOOP && !(draws_line_loops && prim.begin && prim.end)) {
      // A loop that continues one cut earlier starts with the first vertex of the whole loop, which only closes it.
      range.mode = VORL_PRIM_LINE_STRIP;
      if (!prim.begin && range.count) ++range.start, --range.count;
      closes = prim.end && range.count;
      if (prim.begin && range.count < 2) continue;
    } else {
      if (const unsigned size = independent_prim_size(range.mode, 0)) range.count -= range.count % size;
      // The part of a cut strip whose last triangle the next part draws, with the winding that it has there.
      if (range.mode == VORL_PRIM_TRIANGLE_STRIP && !prim.end) range.count -= range.count % 2;
      if (!range.count || range.count < vertices_per_prim(range.mode)) continue;
      vbo_simplify_prim_mode(range);
    }
    const uint32_t first = uint32_t(indices.size());
    for (uint32_t i = 0; i < range.count; ++i) indices.push_back(range.start + i);
    if (closes) indices.push_back(prim.start);
    const uint32_t count = uint32_t(indices.size()) - first;
    if (count < 2 && range.mode == VORL_PRIM_LINE_STRIP) {
      indices.resize(first);
      continue;
    }
    if (!draws.empty() && draws.back().mode == range.mode && joins(range.mode))
      draws.back().count += count;
    else
      draws.push_back({range.mode, first, count});
  }
}

vertex_list build_vertex_list(const vertex_layout& layout, std::span<const attrib_word> vertices,
                              std::span<const vbo_prim> prims, bool draws_line_loops) {
  vertex_list list;
  list.layout = layout;
  list.prims.assign(prims.begin(), prims.end());
  const uint32_t count = layout.words ? uint32_t(vertices.size() / layout.words) : 0;
  if (!count) return list;

  vertex_dedup dedup(list.vertices, layout.words, count);
  list.store_index.resize(count);
  for (uint32_t i = 0; i < count; ++i) list.store_index[i] = dedup.index_of(&vertices[size_t{i} * layout.words]);
  build_draws(prims, draws_line_loops, list.indices, list.draws);
  for (uint32_t& index : list.indices) index = list.store_index[index];
  return list;
}

}  // namespace brelind
