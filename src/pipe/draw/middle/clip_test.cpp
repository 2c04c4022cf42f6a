/*
 * Tests vertices against the view volume and user planes, stores the mask and clip position in
 * each header, and replaces the position output with window coordinates. prepare turns the current
 * state into option bits and picks a routine, so it must run before run and again when that state
 * changes. run then applies the routine to the whole run with viewport 0, or to groups of vertices
 * when the last shader writes a viewport index.
 */
#include "pipe/draw/middle/clip_test.h"

#include <cmath>

#include "pipe/draw/decompose.h"
#include "pipe/draw/module_state.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// prepare sets at most one of the two xy options and one of the two z options. known_at_run_time
// is a marker that it never sets; 0 could not serve, being a valid combination itself.
enum clip_option : unsigned {
  clip_xy = 1 << 0,
  clip_full_z = 1 << 1,
  clip_half_z = 1 << 2,
  clip_user = 1 << 3,
  do_viewport = 1 << 4,
  do_edgeflag = 1 << 5,
  clip_xy_guard_band = 1 << 6,
  known_at_run_time = 1 << 7,
};

// Halving x and y doubles the range that passes: with w = 1 and x = 1.5, 1 - 0.75 is still
// positive, though x lies beyond the viewport's edge.
constexpr float guard_band_scale = 0.5f;

// A NaN is outside too.
unsigned outside(float distance, unsigned plane) { return unsigned(!(distance >= 0)) << plane; }

unsigned test_user_planes(const draw_module_state& draw, const draw_vertex_header& vertex) {
  const draw_shader& shader = *draw.last_shader;
  unsigned mask = 0;
  for (unsigned i : set_bits(draw.clip.user_planes)) {
    const unsigned plane = DRAW_PLANE_USER0 + i;
    if (shader.info.clip_distance_count) {
      // An infinite distance counts as outside too, even a positive one.
      const float distance = shader.slots.distance(vertex, i);
      mask |= unsigned(distance < 0 || !std::isfinite(distance)) << plane;
    } else {
      mask |= outside(draw_dot(vertex[shader.slots.clip_vertex], draw.planes[plane]), plane);
    }
  }
  return mask;
}

template <unsigned Options>
bool test_vertices(const draw_module_state& draw, unsigned run_time_options, const pipe_viewport_state& viewport,
                   draw_vertex_info vertices) {
  // For a fixed combination the options are a compile-time constant, so the tests in the loop
  // vanish.
  const unsigned options = Options == known_at_run_time ? run_time_options : Options;
  const draw_output_slots slots = draw.last_shader->slots;
  unsigned needs_pipeline = 0;
  for (unsigned i = 0; i < vertices.count; ++i) {
    draw_vertex_header& vertex = vertices[i];
    // Keeps the clip position in the header and takes copies of its components, since the output
    // slot is overwritten with the window position below.
    const auto [x, y, z, w] = vertex.clip_pos = vertex[slots.position];
    unsigned mask = 0;
    if (options & (clip_xy | clip_xy_guard_band)) {
      const float scale = options & clip_xy ? 1 : guard_band_scale;
      mask |= outside(w - scale * x, DRAW_PLANE_RIGHT) | outside(w + scale * x, DRAW_PLANE_LEFT) |
              outside(w - scale * y, DRAW_PLANE_TOP) | outside(w + scale * y, DRAW_PLANE_BOTTOM);
    }
    // The near test is z >= 0 for a half range and z >= -w for a full one. With z = -1 and w = 2
    // only the first marks the vertex.
    if (options & (clip_full_z | clip_half_z))
      mask |= outside(options & clip_half_z ? z : z + w, DRAW_PLANE_NEAR) | outside(w - z, DRAW_PLANE_FAR);
    if (options & clip_user) mask |= test_user_planes(draw, vertex);
    const bool edge = !(options & do_edgeflag) || vertex[slots.edgeflag][0] == 1.0f;
    vertex.reset(mask, edge);
    // Also of a vertex outside: the clipper lets points and lines through that only leave the viewport.
    if (options & do_viewport) vertex[slots.position] = draw_window_position(vertex.clip_pos, viewport);
    needs_pipeline |= mask | !edge;
  }
  return needs_pipeline;
}

template <unsigned... Common>
auto* routine_for(unsigned options) {
  // The general routine stays chosen unless the options equal one of the listed combinations
  // exactly.
  auto* routine = test_vertices<known_at_run_time>;
  ((routine = options == Common ? test_vertices<Common> : routine), ...);
  return routine;
}

}  // namespace

void draw_clip_test::prepare(bool guard_band) {
  const draw_clip_flags& clip = draw_.clip;
  const bool half_z = draw_.rasterizer->clip_halfz;
  const float scale = guard_band ? guard_band_scale : 1;
  // These factors match those in test_vertices, so the clipper cuts at the same planes that the
  // masks refer to. Only coefficients that depend on state are written here.
  draw_.planes[DRAW_PLANE_RIGHT][0] = draw_.planes[DRAW_PLANE_TOP][1] = -scale;
  draw_.planes[DRAW_PLANE_LEFT][0] = draw_.planes[DRAW_PLANE_BOTTOM][1] = scale;
  draw_.planes[DRAW_PLANE_NEAR][3] = half_z ? 0 : 1;

  options_ = 0;
  if (clip.xy) options_ |= guard_band ? clip_xy_guard_band : clip_xy;
  if (clip.z) options_ |= half_z ? clip_half_z : clip_full_z;
  if (clip.user_planes) options_ |= clip_user;
  if (!clip.bypass_viewport) options_ |= do_viewport;
  if (draw_.last_shader->slots.edgeflag >= 0) options_ |= do_edgeflag;

  constexpr unsigned full = clip_full_z | do_viewport, half = clip_half_z | do_viewport;
  routine_ = routine_for < 0, full, half, full | clip_xy, half | clip_xy, full | clip_xy_guard_band,
  half | clip_xy_guard_band, full | clip_xy | clip_user, full | clip_xy | clip_user | do_edgeflag > (options_);
}

bool draw_clip_test::run(const draw_vertex_info& vertices, const draw_prim_info& prims) const {
  const int viewport_slot = draw_.last_shader->slots.viewport_index;
  if (viewport_slot < 0) return routine_(draw_, options_, draw_.viewports[0], vertices);

  bool needs_pipeline = false;
  unsigned first = 0;
  const auto run_groups = [&](unsigned count, unsigned group) {
    // first carries on from one call to the next, so successive primitive lengths cover successive
    // vertices. The last group is cut short if the count is no multiple of the group size.
    for (const unsigned end = first + count; first < end; first += group) {
      group = std::min(group, end - first);
      const pipe_viewport_state& viewport = draw_.viewports[draw_viewport_index(vertices[first][viewport_slot])];
      needs_pipeline |= routine_(draw_, options_, viewport,
                                 {vertices.verts + size_t{first} * vertices.stride, vertices.stride, group});
    }
  };
  // The first vertex of a strip or of a separate primitive chooses for the others. Shared vertices choose on their own.
  const prim_steps steps = split_prim_counts(prims.prim);
  // For a length of 6, steps of 3 and 3 give two groups of 3, while a first of 3 with an increment
  // of 1 gives one group of 6.
  if (prims.elts)
    run_groups(vertices.count, 1);
  else
    for (uint32_t length : prims.primitive_lengths)
      run_groups(length, steps.first == steps.increment ? steps.first : length);
  return needs_pipeline;
}

}  // namespace brelind
