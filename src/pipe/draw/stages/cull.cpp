// The stages that drop whole primitives: by their facing, and by cull distances.
#include <algorithm>
#include <cmath>

#include "pipe/draw/stages/stages.h"

namespace brelind {
namespace {

// Also works out the determinant that later stages read.
class cull_stage final : public draw_pipeline_stage {
 public:
  using draw_pipeline_stage::draw_pipeline_stage;

  void tri(const draw_stage_prim& prim) override {
    const int slot = draw.last_shader->slots.position;
    const draw_vec4 &a = (*prim.v[0])[slot], &b = (*prim.v[1])[slot], &c = (*prim.v[2])[slot];
    // The primitive is copied because the caller's is const; its vertices are shared, not copied.
    draw_stage_prim measured = prim;
    measured.determinant = draw_determinant(a, b, c);
    const pipe_face face =
        draw_is_front_facing(*draw.rasterizer, measured.determinant) ? PIPE_FACE_FRONT : PIPE_FACE_BACK;
    // cull_face is a mask of faces, so it can drop both. With neither set, each triangle still
    // goes on with its determinant.
    if (!(draw.rasterizer->cull_face & face)) next->tri(measured);
  }
};

// Drops a primitive only if all its vertices are out by the same distance. A triangle with
// distances (-1, 4), (-2, -1) and (3, -1) stays: each vertex is out by one of them, but neither
// distance rejects all three.
class user_cull_stage final : public draw_pipeline_stage {
 public:
  using draw_pipeline_stage::draw_pipeline_stage;

  void point(const draw_stage_prim& prim) override {
    // The span covers only the vertices that a point has, as the other pointers may be null.
    if (!is_culled({prim.v, 1})) next->point(prim);
  }
  void line(const draw_stage_prim& prim) override {
    if (!is_culled({prim.v, 2})) next->line(prim);
  }
  void tri(const draw_stage_prim& prim) override {
    if (!is_culled(prim.v)) next->tri(prim);
  }

 private:
  bool is_culled(std::span<draw_vertex_header* const> vertices) const {
    const draw_shader& shader = *draw.last_shader;
    // Cull distances are numbered after the clip distances: with 3 clip and 2 cull distances, 3
    // and 4 are tested.
    const unsigned first = shader.info.clip_distance_count;
    for (unsigned i = first; i < std::min(first + shader.info.cull_distance_count, PIPE_MAX_CLIP_PLANES); ++i) {
      const auto is_out = [&](const draw_vertex_header* vertex) {
        const float distance = shader.slots.distance(*vertex, i);
        // NaN is not less than 0, so it needs the second test, which also counts positive infinity
        // as out.
        return distance < 0 || !std::isfinite(distance);
      };
      if (std::ranges::all_of(vertices, is_out)) return true;
    }
    return false;
  }
};

}  // namespace

draw_stage_ptr draw_cull_stage_create(draw_module_state& draw) { return std::make_unique<cull_stage>(draw); }
draw_stage_ptr draw_user_cull_stage_create(draw_module_state& draw) { return std::make_unique<user_cull_stage>(draw); }

}  // namespace brelind
