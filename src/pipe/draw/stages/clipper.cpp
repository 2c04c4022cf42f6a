// Cuts primitives at the planes that their vertices' clip masks name. Whatever has a distance that is not finite is
// dropped.
#include <algorithm>
#include <cmath>

#include "pipe/draw/middle/clip_test.h"
#include "pipe/draw/stages/stages.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using vertex = draw_vertex_header;

// Each plane makes at most two vertices of a convex polygon; rounding can make it slightly concave.
constexpr unsigned max_new_vertices = 2 * DRAW_PLANE_COUNT + 2;

struct corner {
  vertex* v;
  bool edge;  // the edge that starts here belongs to the outline
};

struct polygon {
  corner corners[3 + max_new_vertices];
  unsigned count = 0;

  void add(corner next) { corners[count++] = next; }
};

bool can_be_projected(const vertex& v) {
  return v.clip_pos[3] > 0 && std::isfinite(v.clip_pos[0]) && std::isfinite(v.clip_pos[1]);
}

// How far `middle` lies from `a` towards `b` on the screen, along the axis on which they differ most.
float screen_fraction(const draw_vec4& a, const draw_vec4& b, const draw_vec4& middle, float fallback) {
  const auto from_a = [&](const draw_vec4& p, unsigned axis) { return p[axis] / p[3] - a[axis] / a[3]; };
  const unsigned axis = std::abs(from_a(b, 1)) > std::abs(from_a(b, 0));
  const float fraction = from_a(middle, axis) / from_a(b, axis);
  return std::isfinite(fraction) ? fraction : fallback;
}

class clipper final : public draw_pipeline_stage {
 public:
  using draw_pipeline_stage::draw_pipeline_stage;

  void begin_batch() override { classified_ = false; }

  void point(const draw_stage_prim& prim) override {
    const vertex& v = *prim.v[0];
    if (!(v.clipmask & planes_for_thin(can_be_projected(v)))) next->point(prim);
  }

  // A line is also cut where it reaches beyond the guard band, so that neither the driver nor a stage that widens it
  // into triangles ever sees an end far out; within the band its x and y are left to the driver.
  void line(const draw_stage_prim& prim) override {
    const vertex &a = *prim.v[0], &b = *prim.v[1];
    const unsigned outside = a.clipmask | b.clipmask;
    if (!outside)
      next->line(prim);
    else if (!(a.clipmask & b.clipmask & planes_for_thin(can_be_projected(a) && can_be_projected(b))))
      clip_line(prim, outside);
  }

  void tri(const draw_stage_prim& prim) override {
    const unsigned a = prim.v[0]->clipmask, b = prim.v[1]->clipmask, c = prim.v[2]->clipmask;
    if (!(a | b | c))
      next->tri(prim);
    else if (!(a & b & c))
      clip_triangle(prim, a | b | c);
  }

 private:
  // Within a guard band the driver clips points and lines in x and y, so that wide ones do not vanish too soon.
  unsigned planes_for_thin(bool projected) const {
    return draw.clip.guard_band_points_lines_xy && projected ? ~DRAW_CLIPMASK_XY : ~0u;
  }

  float distance(const vertex& v, unsigned plane) const {
    const draw_shader& shader = *draw.last_shader;
    if (plane >= DRAW_PLANE_USER0) {
      if (shader.info.clip_distance_count) return shader.slots.distance(v, plane - DRAW_PLANE_USER0);
      if (shader.slots.clip_vertex != shader.slots.position)
        return draw_dot(v[shader.slots.clip_vertex], draw.planes[plane]);
    }
    return draw_dot(v.clip_pos, draw.planes[plane]);
  }

  void begin_primitive(const draw_stage_prim& prim, unsigned vertices) {
    if (!std::exchange(classified_, true)) classes_.classify(draw);
    provoking_ = prim.v[draw.rasterizer->flatshade_first ? 0 : vertices - 1];
    const int slot = draw.last_shader->slots.viewport_index;
    viewport_ = &draw.viewports[slot < 0 ? 0 : draw_viewport_index((*provoking_)[slot])];
    temps_used_ = 0;
  }

  vertex* interpolate(float t, const vertex& a, const vertex& b) {
    vertex& v = *temps_[temps_used_++].get();
    v.reset(0, false);
    v.clip_pos = draw_lerp(t, a.clip_pos, b.clip_pos);
    v[draw.last_shader->slots.position] = draw_window_position(v.clip_pos, *viewport_);
    classes_.perspective.lerp(v, t, a, b);
    if (!classes_.linear.empty()) classes_.linear.lerp(v, screen_fraction(a.clip_pos, b.clip_pos, v.clip_pos, t), a, b);
    classes_.flat.copy(v, *provoking_);
    return &v;
  }

  // A cut end is found from the line's end nearer to it, in double precision, so that a line reaching far beyond
  // the view keeps its visible part.
  void clip_line(const draw_stage_prim& prim, unsigned planes) {
    const vertex &a = *prim.v[0], &b = *prim.v[1];
    // Where the line enters and leaves the kept side of every plane, as fractions of the way from a to b.
    double enter = 0, leave = 1;
    for (unsigned plane : set_bits(planes)) {
      const double da = distance(a, plane), db = distance(b, plane);
      if (!std::isfinite(da) || !std::isfinite(db) || (da < 0 && db < 0)) return;
      if (da < 0) enter = std::max(enter, da / (da - db));
      if (db < 0) leave = std::min(leave, da / (da - db));
    }
    if (enter >= leave) return;
    begin_primitive(prim, 2);
    draw_stage_prim clipped = prim;
    if (enter > 0) clipped.v[0] = cut_at(enter, a, b);
    if (leave < 1) clipped.v[1] = cut_at(leave, a, b);
    next->line(clipped);
  }

  vertex* cut_at(double fraction, const vertex& a, const vertex& b) {
    constexpr double half_way = 0.5;
    return fraction <= half_way ? interpolate(float(fraction), a, b) : interpolate(float(1 - fraction), b, a);
  }

  // Starts from the end nearer to the plane, so that triangles that share the edge get the same vertex.
  vertex* intersect(const vertex& in, float d_in, const vertex& out, float d_out) {
    return d_in > -d_out ? interpolate(d_out / (d_out - d_in), out, in) : interpolate(d_in / (d_in - d_out), in, out);
  }

  // One step of Sutherland and Hodgman's algorithm. False drops the triangle.
  bool cut(const polygon& in, unsigned plane, polygon& out) {
    out.count = 0;
    corner from = in.corners[0];
    float d_from = distance(*from.v, plane);
    for (unsigned i = 1; i <= in.count; ++i) {
      const corner to = in.corners[i < in.count ? i : 0];
      const float d_to = distance(*to.v, plane);
      if (!std::isfinite(d_to)) return false;
      if (d_from >= 0) out.add(from);
      if ((d_from < 0) != (d_to < 0)) {
        if (temps_used_ == max_new_vertices) return false;
        const bool leaving = d_to < 0, user = plane >= DRAW_PLANE_USER0;
        vertex* v = leaving ? intersect(*from.v, d_from, *to.v, d_to) : intersect(*to.v, d_to, *from.v, d_from);
        // Of an unfilled polygon, the cut along a user plane is drawn and that along the view volume is not.
        v->edgeflag = leaving ? user : from.v->edgeflag;
        out.add({v, (leaving && user) || from.edge});
      }
      from = to, d_from = d_to;
    }
    return out.count >= 3;
  }

  void clip_triangle(const draw_stage_prim& prim, unsigned planes) {
    begin_primitive(prim, 3);
    polygon buffers[2], *shape = buffers, *spare = buffers + 1;
    for (unsigned i = 0; i < 3; ++i) shape->add({prim.v[i], (prim.flags & DRAW_PRIM_EDGE_0 << i) != 0});
    for (unsigned plane : set_bits(planes)) {
      if (!cut(*shape, plane, *spare)) return;
      std::swap(shape, spare);
    }
    vertex*& hub = shape->corners[0].v;
    if (!classes_.flat.empty() && hub != provoking_) {
      hub = hub_copy_.copy_of(draw, hub);
      classes_.flat.copy(*hub, *provoking_);
    }
    emit_fan(*shape, prim.determinant);
  }

  // The hub provokes every triangle.
  void emit_fan(const polygon& shape, float determinant) {
    const unsigned hub = draw.rasterizer->flatshade_first ? 0 : 2;
    for (unsigned i = 2; i < shape.count; ++i) {
      corner corners[] = {shape.corners[0], shape.corners[i - 1], shape.corners[i]};
      corners[0].edge &= i == 2;
      corners[2].edge &= i == shape.count - 1;
      draw_stage_prim prim = {determinant, uint16_t(i == 2 ? DRAW_PRIM_RESET_STIPPLE : 0)};
      for (unsigned k = 0; k < 3; ++k) {
        const unsigned place = (hub + k) % 3;
        prim.v[place] = corners[k].v;
        if (corners[k].edge) prim.flags |= DRAW_PRIM_EDGE_0 << place;
      }
      next->tri(prim);
    }
  }

  draw_attribute_classes classes_;
  bool classified_ = false;  // many batches have nothing to cut
  const vertex* provoking_ = nullptr;
  const pipe_viewport_state* viewport_ = nullptr;
  unsigned temps_used_ = 0;
  draw_temp_vertex temps_[max_new_vertices], hub_copy_;
};

}  // namespace

draw_stage_ptr draw_clipper_stage_create(draw_module_state& draw) { return std::make_unique<clipper>(draw); }

}  // namespace brelind
