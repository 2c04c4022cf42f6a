/*
 * Turns the vertices of a draw into points, lines and triangles, and bins them into scenes.
 * get_vertex_layout() must come first, because it brings up to date the derived state that draw()
 * reads. use_vertices() or allocate_vertices() then sets the base pointer and stride from which
 * draw() finds each vertex. A batch passes the primitives to an lp_setup tied to one scene, moves
 * on to a new scene when that one is full, and may hold back one triangle to merge it with the
 * next into a rectangle.
 */
#include "drivers/lanepipe/setup/vertex_sink.h"

#include "drivers/lanepipe/context.h"
#include "pipe/draw/decompose.h"

namespace brelind {
namespace {

constexpr unsigned triangle_pair_indices = 6;

}  // namespace

// Passes primitives on to setup, in as many scenes as they fill.
class lp_vertex_sink::batch {
 public:
  batch(lanepipe_context_state& context, unsigned view_index, bool finds_rectangles)
      : context_(context), view_index_(view_index), finds_rectangles_(finds_rectangles) {
    enter_scene();
  }

  void add(lp_vertex vertex) { setup().point(vertex); }
  void add(lp_vertex first, lp_vertex second) { setup().line(first, second); }
  void add(lp_vertex v0, lp_vertex v1, lp_vertex v2) {
    finds_rectangles_ ? pair_up({v0, v1, v2}) : setup().triangle(v0, v1, v2);
  }

  void draw_held_triangle() {
    if (std::exchange(is_holding_, false)) setup().triangle(held_[0], held_[1], held_[2]);
  }

 private:
  // An lp_setup is tied to one scene and to the fragment state stored in it, so a new scene needs
  // both made again.
  void enter_scene() {
    scene_ = &context_.scenes.open();
    setup_.emplace(context_.derived.setup, *scene_, context_.fragment_store.state_in_open_scene(), view_index_);
  }

  lp_setup& setup() {
    // Checked before each primitive, so callers must go through setup() every time and not keep
    // the reference.
    if (scene_->is_full()) [[unlikely]] {
      context_.scenes.flush();
      enter_scene();
    }
    return *setup_;
  }

  // Half a rectangle waits to see whether the other half comes next.
  void pair_up(const lp_vertex (&triangle)[3]) {
    // held_ stores pointers and not vertices, so the vertex storage must stay in place until the
    // held triangle is drawn or merged.
    if (is_holding_ && setup().rectangle(held_, triangle)) return void(is_holding_ = false);
    // The held triangle goes out before the new one is considered, which keeps the primitives in
    // the order they were submitted.
    draw_held_triangle();
    std::ranges::copy(triangle, held_);
    is_holding_ = true;
    if (!lp_setup::is_half_rectangle(triangle)) draw_held_triangle();
  }

  lanepipe_context_state& context_;
  const unsigned view_index_;
  const bool finds_rectangles_;
  lp_scene* scene_;
  std::optional<lp_setup> setup_;
  lp_vertex held_[3];
  bool is_holding_ = false;
};

lp_vertex_sink::lp_vertex_sink(lanepipe_context_state& context) : context_(context) {
  max_indices = 1020;
  max_vertex_buffer_bytes = 4096;
}

const draw_vertex_layout& lp_vertex_sink::get_vertex_layout() {
  lp_update_derived_state(context_);
  lp_setup_state& setup = context_.derived.setup;
  // Has to follow the update above, which sets face_slot.
  setup.outlines_polygons = setup.face_slot && draw_will_inject_frontface(*context_.draw_module);
  return context_.derived.vertex_layout;
}

bool lp_vertex_sink::use_vertices(const draw_vertex_info& vertices) {
  first_vertex_ = vertices.verts + sizeof(draw_vertex_header);
  vertex_stride_ = vertices.stride;
  return true;
}

bool lp_vertex_sink::allocate_vertices(unsigned vertex_size, unsigned count) try {
  // Counted in whole lp_vec4 units, rounding down, so the vertex size must be a multiple of one.
  // The slack is added once, after the last vertex.
  const size_t needed = size_t{vertex_size / sizeof(lp_vec4)} * count + DRAW_VERTEX_SLACK / sizeof(lp_vec4);
  if (attributes_.size() < needed) attributes_.resize(needed);
  first_vertex_ = reinterpret_cast<const std::byte*>(attributes_.data());
  vertex_stride_ = vertex_size;
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

void lp_vertex_sink::draw(unsigned count, bool indexed, auto index_at) {
  const lp_derived_state& derived = context_.derived;
  if (derived.setup.rasterizer.rasterizer_discard) return;
  const provoking_rule provoking = {.first = derived.setup.rasterizer.flatshade_first, .last_of_quads = true};
  if (context_.queries.counts_statistics())
    decompose_positions(prim_, count, provoking,
                        [&](uint16_t, auto...) { ++context_.queries.statistics.c_primitives; });
  // Primitives are counted above even if nothing can be shaded. Past this point a fragment variant
  // must exist, since the batch stores it in the scene as soon as it is constructed.
  if (!derived.can_shade) return;

  // Of indexed primitives only whole pairs of listed triangles may make a rectangle.
  const bool finds_rectangles = derived.setup.finds_rectangles &&
                                (!indexed || (prim_ == VORL_PRIM_TRIANGLES && count % triangle_pair_indices == 0));
  batch primitives(context_, view_index_, finds_rectangles);
  const std::byte* const first = first_vertex_;
  const size_t stride = vertex_stride_;
  // The number of positions selects the overload of add(): one for a point, two for a line, three
  // for a triangle.
  decompose_positions(prim_, count, provoking, [&](uint16_t, auto... positions) {
    primitives.add(reinterpret_cast<lp_vertex>(first + index_at(positions) * stride)...);
  });
  // The batch does not draw its held triangle when destroyed, so without this call the last half
  // rectangle of a draw would be lost.
  primitives.draw_held_triangle();
  context_.scenes.feed_idle_workers();
}

void lp_vertex_sink::draw_elements(std::span<const uint16_t> indices) {
  draw(indices.size(), true, [indices](unsigned position) { return indices[position]; });
}

void lp_vertex_sink::draw_arrays(unsigned start, unsigned count) {
  draw(count, false, [start](unsigned position) { return start + position; });
}

void lp_vertex_sink::set_stream_output_info(unsigned stream, unsigned written, unsigned generated) {
  if (context_.queries.is_paused) return;
  context_.queries.count(stream, written, generated, !(*context_.stream_outputs).empty());
}

void lp_vertex_sink::pipeline_statistics(const pipe_query_data_pipeline_statistics& statistics) {
  pipe_query_data_pipeline_statistics& totals = context_.queries.statistics;
  // The primitives that reach the rasteriser are not added here, because draw() counts them
  // itself.
  for (unsigned i : {PIPE_STAT_QUERY_IA_VERTICES, PIPE_STAT_QUERY_IA_PRIMITIVES, PIPE_STAT_QUERY_VS_INVOCATIONS,
                     PIPE_STAT_QUERY_GS_INVOCATIONS, PIPE_STAT_QUERY_GS_PRIMITIVES, PIPE_STAT_QUERY_HS_INVOCATIONS,
                     PIPE_STAT_QUERY_DS_INVOCATIONS})
    totals[i] += statistics[i];
  if (!context_.rasterizer->for_setup.rasterizer_discard) totals.c_invocations += statistics.c_invocations;
}

}  // namespace brelind
