/*
 * Turns evaluator coordinates into vertices of the open primitive. Grid points become coordinates
 * first; then the winning maps are taken from a cache in the immediate-mode context, which is
 * refilled after a change has emptied it. Each evaluation sets the normal, colour and texture
 * coordinate for the moment, puts the position, which emits the vertex, and then restores the
 * former values.
 */
#include "gl/vbo/evaluate.h"

#include "gl/vbo/attrib_conversion.h"
#include "gl/vbo/bezier.h"
#include "gl/vbo/immediate.h"

namespace brelind {
namespace {

// The targets of two-dimensional maps are in the same order as these.
active_eval_set choose_maps(const std::array<eval_map, EVAL_MAP_COUNT>& maps, uint32_t enabled) {
  // The list is in order of preference. A map that is enabled but has no points is passed over, so
  // a smaller one behind it can still win.
  const auto first_enabled = [&](std::initializer_list<GLenum> targets) -> active_eval_map {
    for (GLenum target : targets)
      if (const unsigned index = target - GL_MAP1_COLOR_4; enabled & bit(index) && !maps[index].points.empty())
        return {&maps[index], eval_map_components(target)};
    return {};
  };
  return {.position = first_enabled({GL_MAP1_VERTEX_4, GL_MAP1_VERTEX_3}),
          .normal = first_enabled({GL_MAP1_NORMAL}),
          .color = first_enabled({GL_MAP1_COLOR_4}),
          .texcoord = first_enabled(
              {GL_MAP1_TEXTURE_COORD_4, GL_MAP1_TEXTURE_COORD_3, GL_MAP1_TEXTURE_COORD_2, GL_MAP1_TEXTURE_COORD_1})};
}

// The sets point into ctx.eval_map, so they hold only until vbo_mark_eval_maps_dirty empties the
// cache.
const active_eval_maps& active_maps(gl_context& ctx) {
  std::optional<active_eval_maps>& maps = ctx.vbo->active_maps;
  if (!maps)
    maps = {choose_maps(ctx.eval_map.map1, ctx.eval.map1_enabled),
            choose_maps(ctx.eval_map.map2, ctx.eval.map2_enabled)};
  return *maps;
}

// Gives attributes other values for as long as it lives.
class attrib_overrides {
 public:
  explicit attrib_overrides(vbo_exec_context& exec) : exec_(exec) {}
  // The attributes are distinct, so the order of restoring does not matter.
  ~attrib_overrides() {
    for (unsigned i = 0; i < count_; ++i) exec_.put(saved_[i].first, saved_[i].second);
  }

  void set(unsigned attrib, const vec4f& value) {
    // Saved before the new value is set. Three slots suffice for normal, colour and texture
    // coordinate, each set at most once per vertex.
    saved_[count_++] = {attrib, exec_.value_of(attrib)};
    exec_.set_attrib(attrib, value);
  }

 private:
  vbo_exec_context& exec_;
  std::array<std::pair<unsigned, attrib_value>, 3> saved_;
  unsigned count_ = 0;
};

void evaluate(gl_context& ctx, const active_eval_set& maps, bool auto_normal, float u, float v) {
  if (!maps.position.map || !ctx.inside_begin_end()) return;
  const auto value_of = [&](const active_eval_map& active) {
    return evaluate_map(*active.map, active.components, u, v);
  };
  // Lives past the put of the position below, so the vertex is emitted before the old values
  // return.
  attrib_overrides overrides(*ctx.vbo);
  // The generated normal wins over a normal map.
  if (auto_normal)
    overrides.set(VERT_ATTRIB_NORMAL,
                  with_unit_w(evaluate_map_normal(*maps.position.map, maps.position.components, u, v)));
  else if (maps.normal.map)
    overrides.set(VERT_ATTRIB_NORMAL, value_of(maps.normal));
  if (maps.color.map) overrides.set(VERT_ATTRIB_COLOR0, value_of(maps.color));
  if (maps.texcoord.map) overrides.set(VERT_ATTRIB_TEX0, value_of(maps.texcoord));
  ctx.vbo->put(VERT_ATTRIB_POS,
               {{attrib_type::float32, uint8_t(maps.position.components)}, value_of(maps.position).data()});
}

template <class T>
void eval_coord1(T u) {
  gl_context& ctx = current_context();
  // v has no effect on a curve, whose order of 1 in v gives the weight 1 everywhere.
  evaluate(ctx, active_maps(ctx).curves, false, float(u), 0);
}

template <class T>
void eval_coord2(T u, T v) {
  gl_context& ctx = current_context();
  evaluate(ctx, active_maps(ctx).surfaces, ctx.eval.auto_normal, float(u), float(v));
}

// The last point is exactly the end of the grid, so that neighbouring meshes meet.
float grid_point(const eval_grid_axis& axis, GLint index) {
  return index == axis.segments ? axis.to : axis.step * float(index) + axis.from;
}

}  // namespace

void install_evaluator_commands(gl_dispatch_table& table) {
  // Converts to the pointer type of each slot it is assigned to, so one lambda serves floats and
  // doubles.
  constexpr auto coord1v = [](const auto* u) { eval_coord1(u[0]); };
  constexpr auto coord2v = [](const auto* uv) { eval_coord2(uv[0], uv[1]); };
  table.EvalCoord1f = eval_coord1;
  table.EvalCoord1d = eval_coord1;
  table.EvalCoord2f = eval_coord2;
  table.EvalCoord2d = eval_coord2;
  table.EvalCoord1fv = coord1v;
  table.EvalCoord1dv = coord1v;
  table.EvalCoord2fv = coord2v;
  table.EvalCoord2dv = coord2v;
  table.EvalPoint1 = [](GLint i) { eval_coord1(grid_point(current_context().eval.grid1_u, i)); };
  table.EvalPoint2 = [](GLint i, GLint j) {
    const eval_state& eval = current_context().eval;
    eval_coord2(grid_point(eval.grid2_u, i), grid_point(eval.grid2_v, j));
  };
}

}  // namespace brelind
