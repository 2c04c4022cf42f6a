// How strips, fans, loops and polygons fall apart into single primitives, with the provoking vertex first or last, and
// how many they make. The stages, stream output, the assembler and geometry shaders all take them apart this way.
#pragma once

#include <algorithm>
#include <climits>

#include "pipe/auxiliary/primitives/prim_counts.h"
#include "pipe/draw/stage.h"

namespace brelind {

// Points, lines or triangles.
constexpr vorl_prim reduced_prim(vorl_prim prim) {
  if (prim == VORL_PRIM_POINTS) return prim;
  const bool lines =
      prim <= VORL_PRIM_LINE_STRIP || prim == VORL_PRIM_LINES_ADJACENCY || prim == VORL_PRIM_LINE_STRIP_ADJACENCY;
  return lines ? VORL_PRIM_LINES : VORL_PRIM_TRIANGLES;
}

constexpr bool prim_has_adjacency(vorl_prim prim) {
  return prim >= VORL_PRIM_LINES_ADJACENCY && prim <= VORL_PRIM_TRIANGLE_STRIP_ADJACENCY;
}

// A quad or a polygon counts as one.
constexpr unsigned decomposed_prim_count(vorl_prim prim, unsigned count, unsigned vertices_per_patch = 1) {
  const auto [first, increment] = split_prim_counts(prim, vertices_per_patch);
  if (count < first) return 0;
  if (prim == VORL_PRIM_POLYGON) return 1;
  return (count - first) / increment + 1 + (prim == VORL_PRIM_LINE_LOOP);
}

// The vertices that a run cut from a longer draw repeats of the run before it. A triangle strip with adjacency also
// repeats those beyond the edges of the triangles at the cut, which the runs on both sides need.
constexpr unsigned repeated_vertices(vorl_prim prim, unsigned vertices_per_patch = 1) {
  const auto [first, increment] = split_prim_counts(prim, vertices_per_patch);
  return first - increment + (prim == VORL_PRIM_TRIANGLE_STRIP_ADJACENCY ? 2 * increment : 0);
}

// A polygon that a run continues belongs to the run that began it, and is counted there; the triangles of a strip
// with adjacency next to a cut belong to the run on the other side of it.
inline unsigned decomposed_prim_count(const draw_prim_info& prims, unsigned vertices_per_patch = 1) {
  if (prims.prim == VORL_PRIM_POLYGON && prims.flags & DRAW_SPLIT_BEFORE) return 0;
  unsigned total = 0;
  for (uint32_t length : prims.primitive_lengths)
    total += decomposed_prim_count(prims.prim, length, vertices_per_patch);
  if (prims.prim != VORL_PRIM_TRIANGLE_STRIP_ADJACENCY) return total;
  const unsigned elsewhere = bool(prims.flags & DRAW_SPLIT_BEFORE) + bool(prims.flags & DRAW_SPLIT_AFTER);
  return total - std::min(total, elsewhere);
}

// The points, lines or triangles that `decompose` makes: a quad is two triangles, a polygon one fewer than its sides.
constexpr unsigned decomposed_basic_prim_count(vorl_prim prim, unsigned count) {
  switch (prim) {
    case VORL_PRIM_QUADS:
    case VORL_PRIM_QUAD_STRIP: return 2 * decomposed_prim_count(prim, count);
    case VORL_PRIM_POLYGON: return count < 3 ? 0 : count - 2;
    default: return decomposed_prim_count(prim, count);
  }
}

inline unsigned decomposed_basic_prim_count(const draw_prim_info& prims) {
  unsigned total = 0;
  for (uint32_t length : prims.primitive_lengths) total += decomposed_basic_prim_count(prims.prim, length);
  return total;
}

enum class decompose_into {
  basic,           // points, lines and triangles
  with_quads,      // the same, but quads stay whole
  with_adjacency,  // the inputs of a geometry shader, which takes no quads or polygons
};

struct provoking_rule {
  bool first = false;
  bool last_of_quads = false;  // even under `first`
};

namespace detail {

template <decompose_into Form, typename Emit>
struct decomposer {
  static constexpr uint16_t restart = DRAW_PRIM_RESET_STIPPLE, e0 = DRAW_PRIM_EDGE_0, e1 = DRAW_PRIM_EDGE_1,
                            e2 = DRAW_PRIM_EDGE_2, whole = restart | e0 | e1 | e2;
  static constexpr bool adjacency = Form == decompose_into::with_adjacency;

  unsigned count, split;
  provoking_rule provoking;
  Emit emit;

  uint16_t strip_flags(unsigned p) const { return p == 0 && !(split & DRAW_SPLIT_BEFORE) ? restart : 0; }

  void line_strip(bool closed) {
    for (unsigned p = 0; p + 1 < count; ++p) emit(strip_flags(p), p, p + 1);
    if (closed && count > 1) emit(0, count - 1, 0u);
  }

  void line_with_adjacency(uint16_t flags, unsigned p) {
    if constexpr (adjacency)
      emit(flags, p, p + 1, p + 2, p + 3);
    else
      emit(flags, p + 1, p + 2);
  }

  // Each corner is followed by the vertex beyond the edge that starts there.
  void triangle_with_adjacency(unsigned a, unsigned ab, unsigned b, unsigned bc, unsigned c, unsigned ca) {
    if constexpr (adjacency)
      emit(whole, a, ab, b, bc, c, ca);
    else
      emit(whole, a, b, c);
  }

  void triangle_strip() {
    for (unsigned p = 0; p + 2 < count; ++p) {
      const unsigned odd = p & 1;
      provoking.first ? emit(whole, p, p + 1 + odd, p + 2 - odd) : emit(whole, p + odd, p + 1 - odd, p + 2);
    }
  }

  // A run cut from a longer strip starts two vertices before its first triangle and ends two after its last, so that
  // the triangles at the cut find the vertices beyond their edges.
  void triangle_strip_with_adjacency() {
    const unsigned before_cut = split & DRAW_SPLIT_BEFORE ? 2 : 0, after_cut = split & DRAW_SPLIT_AFTER ? 2 : 0;
    for (unsigned p = before_cut; p + 5 + after_cut < count; p += 2) {
      const unsigned before = p ? p - 2 : 1, opposite = p + 7 < count ? p + 6 : p + 5;
      if (p % 4 == 0)
        triangle_with_adjacency(p, before, p + 2, opposite, p + 4, p + 3);
      else if (provoking.first)
        triangle_with_adjacency(p, p + 3, p + 4, opposite, p + 2, before);
      else
        triangle_with_adjacency(p + 2, before, p, p + 3, p + 4, opposite);
    }
  }

  void quads() {
    for (unsigned a = 0; a + 3 < count; a += 4) quad(a, a + 1, a + 2, a + 3);
  }

  // The corners in order round the quad. Its provoking vertex is `a` or `d`.
  void quad(unsigned a, unsigned b, unsigned c, unsigned d) {
    if constexpr (Form == decompose_into::with_quads)
      emit(whole, a, b, c, d);
    else if (!provoking.first)
      emit(restart | e0 | e2, a, b, d), emit(e0 | e1, b, c, d);
    else if (provoking.last_of_quads)
      emit(restart | e0 | e1, d, a, b), emit(e1 | e2, d, b, c);
    else
      emit(restart | e0 | e1, a, b, c), emit(e1 | e2, a, c, d);
  }

  void quad_strip() {
    for (unsigned a = 0; a + 3 < count; a += 2) {
      const unsigned b = a + 1, c = a + 2, d = a + 3;
      if (!provoking.first || provoking.last_of_quads)
        quad(c, a, b, d);
      else if constexpr (Form == decompose_into::with_quads)
        emit(whole, a, b, d, c);
      else
        emit(restart | e1 | e2, a, d, c), emit(e0 | e1, a, b, d);
    }
  }

  // Vertex 0 provokes under either rule.
  void polygon() {
    const auto [opening, rim, closing] = provoking.first ? std::array{e0, e1, e2} : std::array{e2, e0, e1};
    for (unsigned p = 2; p < count; ++p) {
      uint16_t flags = rim;
      // A run that continues the polygon continues its outline, and so its stipple pattern.
      if (p == 2 && !(split & DRAW_SPLIT_BEFORE)) flags |= restart | opening;
      if (p == count - 1 && !(split & DRAW_SPLIT_AFTER)) flags |= closing;
      provoking.first ? emit(flags, 0u, p - 1, p) : emit(flags, p - 1, p, 0u);
    }
  }

  void run(vorl_prim prim) {
    if (adjacency && prim >= VORL_PRIM_QUADS && prim <= VORL_PRIM_POLYGON) return;
    switch (prim) {
      case VORL_PRIM_POINTS:
        for (unsigned p = 0; p < count; ++p) emit(0, p);
        return;
      case VORL_PRIM_LINES:
        for (unsigned p = 0; p + 1 < count; p += 2) emit(restart, p, p + 1);
        return;
      case VORL_PRIM_LINE_LOOP: return line_strip(split == 0);
      case VORL_PRIM_LINE_STRIP: return line_strip(false);
      case VORL_PRIM_TRIANGLES:
        for (unsigned p = 0; p + 2 < count; p += 3) emit(whole, p, p + 1, p + 2);
        return;
      case VORL_PRIM_TRIANGLE_STRIP: return triangle_strip();
      case VORL_PRIM_TRIANGLE_FAN:
        for (unsigned p = 1; p + 1 < count; ++p)
          provoking.first ? emit(whole, p, p + 1, 0u) : emit(whole, 0u, p, p + 1);
        return;
      case VORL_PRIM_QUADS: return quads();
      case VORL_PRIM_QUAD_STRIP: return quad_strip();
      case VORL_PRIM_POLYGON: return polygon();
      case VORL_PRIM_LINES_ADJACENCY:
        for (unsigned p = 0; p + 3 < count; p += 4) line_with_adjacency(restart, p);
        return;
      case VORL_PRIM_LINE_STRIP_ADJACENCY:
        for (unsigned p = 0; p + 3 < count; ++p) line_with_adjacency(strip_flags(p), p);
        return;
      case VORL_PRIM_TRIANGLES_ADJACENCY:
        for (unsigned p = 0; p + 5 < count; p += 6) triangle_with_adjacency(p, p + 1, p + 2, p + 3, p + 4, p + 5);
        return;
      case VORL_PRIM_TRIANGLE_STRIP_ADJACENCY: return triangle_strip_with_adjacency();
      default: return;
    }
  }
};

}  // namespace detail

// Calls `visit(draw_prim_flags, positions...)` for each point, line or triangle of one whole strip, fan or list.
void decompose_positions(vorl_prim prim, unsigned count, provoking_rule provoking, auto visit) {
  detail::decomposer<decompose_into::basic, decltype(visit)>{count, 0, provoking, visit}.run(prim);
}

// Calls `visit(draw_prim_flags, std::array<draw_vertex_header*, N>)` for each primitive. An index past the end of the
// vertex array stands for its last vertex, so that no primitive reaches beyond the array.
template <decompose_into Form = decompose_into::basic>
void decompose(const draw_vertex_info& vertices, const draw_prim_info& prims, provoking_rule provoking, auto&& visit) {
  unsigned start = 0;
  const unsigned last = vertices.count ? vertices.count - 1 : UINT_MAX;
  const auto emit = [&](uint16_t flags, auto... positions) {
    visit(flags, std::array{&vertices[std::min(prims.vertex_at(start + positions), last)]...});
  };
  for (uint32_t length : prims.primitive_lengths) {
    detail::decomposer<Form, decltype(emit)>{length, prims.flags, provoking, emit}.run(prims.prim);
    start += length;
  }
}

}  // namespace brelind
