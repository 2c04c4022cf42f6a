/*
 * Turns a range of a draw into one or more calls of a middle end, each with a description of the
 * vertices to fetch and, where needed, 16-bit elements that pick among them. A range is trimmed to
 * whole primitives, then goes out as one dense span if its indices allow it, as a single segment
 * if it fits, or else in overlapping pieces. Indexed segments, and those with an extra vertex,
 * pass through a small cache. Runs reuse the same element arrays, so what a middle end is given
 * holds only until the next run.
 */
#include "pipe/draw/front/split.h"

#include <algorithm>

#include "pipe/draw/decompose.h"

namespace brelind {

void draw_split_front_end::run(draw_middle_end& middle, uint32_t start, uint32_t count) {
  count = split_prim_counts(draw_.prim, draw_.progress.vertices_per_patch).trim(count);
  const bool indexed = draw_.progress.index_size;
  if (!count || (indexed && run_as_range(middle, start, count))) return;
  const uint32_t limit = indexed ? segment_limit_ : linear_limit_;
  if (count <= limit)
    run_segment(middle, {start, count});
  else
    run_in_pieces(middle, start, count, limit);
}

// When the indices span fewer vertices than their number, the whole span is fetched in order.
bool draw_split_front_end::run_as_range(draw_middle_end& middle, uint32_t start, uint32_t count) {
  // A spread below the count means that no more vertices are fetched than there are indices, and
  // the limit on the count keeps the elements within draw_elts_ and 16 bits. Six indices over
  // vertices 10 to 13 have a spread of 3 and, without a bias, become a fetch of 4 vertices from 10
  // with elements 0 to 3.
  const uint32_t lowest = draw_.progress.min_index, spread = draw_.progress.max_index - lowest;
  const int64_t first_vertex = int64_t{lowest} + draw_.progress.index_bias;
  if (spread >= count || count > linear_limit_ || first_vertex < 0 || first_vertex > UINT32_MAX ||
      std::ranges::any_of(draw_.input.elements(), &pipe_vertex_element::instance_divisor))
    return false;

  uint32_t highest = 0;
  with_index_reader(draw_.input, [&](auto index_at) {
    for (uint32_t i = 0; i < count; ++i) {
      // An index below the claimed minimum wraps round to a huge element, so the one test after
      // the loop catches both ends.
      const uint32_t element = index_at(uint64_t{start} + i) - lowest;
      draw_elts_[i] = element;
      highest = std::max(highest, element);
    }
  });
  // The bounds are only the application's claim.
  if (highest > spread) return false;
  submit(middle, {.start = uint32_t(first_vertex), .count = highest + 1}, draw_elts_, count, 0);
  return true;
}

void draw_split_front_end::run_in_pieces(draw_middle_end& middle, uint32_t start, uint32_t count, uint32_t limit) {
  const vorl_prim prim = draw_.prim;
  const prim_steps steps = split_prim_counts(prim, draw_.progress.vertices_per_patch);
  const bool loop = prim == VORL_PRIM_LINE_LOOP, fan = prim == VORL_PRIM_TRIANGLE_FAN || prim == VORL_PRIM_POLYGON;
  const bool alternates = prim == VORL_PRIM_TRIANGLE_STRIP || prim == VORL_PRIM_TRIANGLE_STRIP_ADJACENCY;

  // A loop keeps one place free for its closing vertex. Fans get the smaller limit because pieces
  // with a hub go through the cache even without indices.
  uint32_t length = steps.trim(loop ? segment_limit_ - 1 : fan ? segment_limit_ : limit);
  // Every cut must fall after an even number of triangles, or the next piece would start with the
  // opposite winding. A triangle strip cut at 1023 vertices has 1021 triangles, so it is cut at
  // 1022.
  if (alternates && decomposed_prim_count(prim, length) % 2) length -= steps.increment;

  for (uint32_t done = 0;; done += length - repeated_vertices(prim, draw_.progress.vertices_per_patch)) {
    const bool last = count - done <= length;
    segment piece = {uint64_t{start} + done, std::min(length, count - done)};
    piece.flags = (done ? DRAW_SPLIT_BEFORE : 0) | (last ? 0 : DRAW_SPLIT_AFTER) | (loop ? DRAW_LINE_LOOP_AS_STRIP : 0);
    if (fan && done) piece.hub = start;
    if (loop && last) piece.closing = start;
    run_segment(middle, piece);
    if (last) return;
  }
}

void draw_split_front_end::run_through_cache(draw_middle_end& middle, const segment& piece, auto vertex_at) {
  uint32_t fetched = 0, count = 0;
  const auto add = [&](uint64_t position) {
    const uint32_t vertex = vertex_at(position);
    uint16_t& place = cache_[vertex % std::size(cache_)];
    // An entry left by an earlier run may point past what this run has fetched, where an old
    // vertex number could still match. Vertices 5 and 261 share an entry and evict each other, so
    // a vertex can be fetched twice, but never more vertices than positions.
    if (place >= fetched || fetch_elts_[place] != vertex) {
      place = fetched;
      fetch_elts_[fetched++] = vertex;
    }
    draw_elts_[count++] = place;
  };
  add(piece.hub ? *piece.hub : piece.start);
  for (uint64_t position = piece.start + 1, end = piece.start + piece.count; position < end; ++position) add(position);
  if (piece.closing) add(*piece.closing);
  submit(middle, {.elts = fetch_elts_, .count = fetched}, draw_elts_, count, piece.flags);
}

void draw_split_front_end::run_segment(draw_middle_end& middle, const segment& piece) {
  if (draw_.progress.index_size) {
    // The bias is added modulo 2^32, so a negative one works: index 10 with bias -3 gives vertex
    // 7.
    with_index_reader(draw_.input, [&, bias = uint32_t(draw_.progress.index_bias)](auto index_at) {
      run_through_cache(middle, piece, [=](uint64_t position) { return index_at(position) + bias; });
    });
  } else if (piece.hub || piece.closing) {
    run_through_cache(middle, piece, [](uint64_t position) { return uint32_t(position); });
  } else {
    submit(middle, {.start = uint32_t(piece.start), .count = piece.count}, nullptr, piece.count, piece.flags);
  }
}

void draw_split_front_end::submit(draw_middle_end& middle, const draw_fetch_info& fetch, const uint16_t* elts,
                                  uint32_t count, unsigned flags) {
  const vorl_prim prim = flags & DRAW_LINE_LOOP_AS_STRIP ? VORL_PRIM_LINE_STRIP : draw_.prim;
  const draw_prim_info prims = {
      .prim = prim, .flags = flags, .elts = elts, .count = count, .primitive_lengths = {&count, 1}};
  if (draw_.collect_statistics) [[unlikely]] {
    // What a piece repeats of the one before it was only submitted once.
    const bool continued = flags & DRAW_SPLIT_BEFORE, closes = flags == (DRAW_SPLIT_BEFORE | DRAW_LINE_LOOP_AS_STRIP);
    draw_.statistics.ia_vertices +=
        count - (continued ? repeated_vertices(prim, draw_.progress.vertices_per_patch) : 0) - closes;
    draw_.statistics.ia_primitives += decomposed_prim_count(prims, draw_.progress.vertices_per_patch);
    draw_.statistics.vs_invocations += fetch.count;
  }
  middle.run(fetch, prims);
}

}  // namespace brelind
