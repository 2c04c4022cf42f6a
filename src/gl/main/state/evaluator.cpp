/*
 * Keeps the evaluator maps and grids and turns the mesh commands into immediate-mode primitives. A
 * map definition is validated, its control points are packed into a float copy, the state is
 * marked as changing, and the map of that target is replaced; the double forms are narrowed to
 * float on entry. The queries read the same maps back as floats, doubles or rounded integers. The
 * grids supply the coordinates that a mesh sends to EvalCoord through the current dispatch table,
 * provided that a position map is enabled.
 */
#include "gl/records/state/evaluator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>

#include "gl/glapi/commands.h"
#include "gl/glapi/dispatch_table.h"
#include "gl/main/context/state_groups.h"
#include "gl/records/context/context.h"
#include "gl/vbo/evaluate.h"

namespace brelind {
namespace {

// Bits 7 and 8, counted from GL_MAP1_COLOR_4. The two-dimensional targets lie in the same order
// from GL_MAP2_COLOR_4, so the mask serves map2_enabled as well.
constexpr uint32_t position_maps = bit(GL_MAP1_VERTEX_3 - GL_MAP1_COLOR_4) | bit(GL_MAP1_VERTEX_4 - GL_MAP1_COLOR_4);

// The target must already be known as a map target: whatever is not one-dimensional is looked up
// in map2.
eval_map& map_for_target(gl_context& ctx, GLenum target) {
  return (eval_map_dimensions(target) == 1 ? ctx.eval_map.map1 : ctx.eval_map.map2)[eval_map_index(target)];
}

void begin_eval_change(gl_context& ctx) {
  begin_state_change(ctx, GL_EVAL_BIT);
  vbo_mark_eval_maps_dirty(ctx);
}

struct axis_arguments {
  // Divides by the length of the domain, so validate_map has to refuse equal ends first. The
  // defaults below give 0 to 1 with order 1, which lets a one-dimensional map pass as a
  // two-dimensional one with a single v point.
  eval_map_axis axis() const { return {unsigned(order), from, to, 1 / (to - from)}; }

  float from = 0, to = 1;
  GLint stride = 0, order = 1;
};

// The names of a one-dimensional map's arguments, then of a two-dimensional map's.
struct axis_names {
  const char *domain, *order, *stride;
};
constexpr axis_names names_1d[] = {{"u1,u2", "order", "stride"}};
constexpr axis_names names_2d[] = {{"u1,u2", "uorder", "ustride"}, {"v1,v2", "vorder", "vstride"}};

// The domains come first, then the orders, the target and the strides, each for u before v.
bool validate_map(gl_context& ctx, GLenum target, std::span<const axis_arguments> axes, bool has_points) {
  const size_t dimensions = axes.size();
  using axis_list = std::span<const axis_names>;
  const axis_list names = dimensions == 1 ? axis_list(names_1d) : axis_list(names_2d);
  const auto refuse_value = [&](const char* what) {
    return gl_refuse(ctx, GL_INVALID_VALUE, "glMap%zu(%s)", dimensions, what);
  };
  // Separate loops keep the order of errors: with both a bad v domain and a bad uorder, the domain
  // is reported.
  for (size_t i = 0; i < dimensions; ++i)
    if (axes[i].from == axes[i].to) return refuse_value(names[i].domain);
  for (size_t i = 0; i < dimensions; ++i)
    if (axes[i].order < 1 || axes[i].order > GLint(MAX_EVAL_ORDER)) return refuse_value(names[i].order);
  if (!has_points && dimensions == 1) return refuse_value("points");
  // Has to come before the stride check, which asks for the component count of the target. A valid
  // target of the other dimension is refused here too.
  if (eval_map_dimensions(target) != dimensions) return gl_refuse(ctx, GL_INVALID_ENUM, "glMap%zu(target)", dimensions);
  for (size_t i = 0; i < dimensions; ++i)
    if (axes[i].stride < GLint(eval_map_components(target))) return refuse_value(names[i].stride);
  if (ctx.texture.current_unit != 0)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "glMap%zu(ACTIVE_TEXTURE != 0)", dimensions);
  return true;
}

template <class T>
void define_map(GLenum target, unsigned dimensions, axis_arguments u, axis_arguments v, const T* points) {
  gl_context& ctx = current_context();
  const axis_arguments axes[] = {u, v};
  if (!validate_map(ctx, target, {axes, dimensions}, points != nullptr)) return;
  // The copy is complete before any state changes, and the map owns it, so the client may reuse
  // its array after the call.
  eval_map map{u.axis(), v.axis(), copy_control_points(target, points, u.stride, u.order, v.stride, v.order)};
  begin_eval_change(ctx);
  map_for_target(ctx, target) = std::move(map);
}

template <class T>
void get_map(GLenum target, GLenum query, GLsizei buf_size, T* result, char suffix) {
  gl_context& ctx = current_context();
  const size_t dimensions = eval_map_dimensions(target);
  if (!dimensions) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetMap%cv(target)", suffix);
  const eval_map& map = map_for_target(ctx, target);
  const float orders[] = {float(map.u.order), float(map.v.order)};
  const float domain[] = {map.u.from, map.u.to, map.v.from, map.v.to};
  std::span<const float> values;
  switch (query) {
    case GL_ORDER: values = {orders, dimensions}; break;
    case GL_DOMAIN: values = {domain, 2 * dimensions}; break;
    case GL_COEFF: values = map.points; break;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glGetMap%cv(query)", suffix);
  }
  // The size is counted in the type of the caller: the domain of a two-dimensional map is four
  // values, 16 bytes as floats and 32 as doubles. On an error nothing is written.
  if (const int needed = values.size() * sizeof(T); needed > buf_size)
    return gl_record_error(ctx, GL_INVALID_OPERATION,
                           "glGetnMap%cvARB(out of bounds: bufSize is %d, but %d bytes are required)", suffix, buf_size,
                           needed);
  // Integers are rounded to the nearest, so a coefficient of 0.6 reads as 1, not 0.
  std::ranges::transform(values, result,
                         [](float value) { return std::integral<T> ? T(std::lround(value)) : T(value); });
}

// Divides by the segment count, which both callers have checked to be at least 1.
eval_grid_axis grid_axis(GLint segments, float from, float to) { return {segments, from, to, (to - from) / segments}; }

// The last grid line lies exactly at the end of the domain.
float grid_line(const eval_grid_axis& axis, int64_t line) {
  return line == axis.segments ? axis.to : axis.from + line * axis.step;
}

// The lines `first` to `last` of a grid.
struct line_range {
  template <class Visit>
  void each(Visit visit) const {
    // Both ends are included, and a range whose last line precedes its first visits nothing. The
    // 64-bit counter can step past a last line of INT_MAX without overflow.
    for (int64_t line = first; line <= last; ++line) visit(line);
  }

  int64_t first, last;
};

// glBegin switches the table, so `emit` has to look it up anew.
template <class Emit>
void draw_primitive(gl_context& ctx, GLenum mode, Emit emit) {
  ctx.dispatch.current->Begin(mode);
  // If Begin was refused, no primitive is open, and neither vertices nor an End may follow.
  if (!ctx.inside_begin_end()) return;
  emit();
  ctx.dispatch.current->End();
}

}  // namespace

void init_eval_state(gl_context& ctx) {
  for (unsigned index = 0; index < EVAL_MAP_COUNT; ++index) {
    const auto& [components, point] = EVAL_MAP_KINDS[index];
    // Maps of both dimensions start with one control point, cut to the number of components of
    // their kind.
    ctx.eval_map.map1[index].points = ctx.eval_map.map2[index].points = {point.begin(), point.begin() + components};
  }
}

template <class T>
std::vector<float> copy_control_points(GLenum target, const T* points, GLint u_stride, GLint u_order, GLint v_stride,
                                       GLint v_order) {
  std::vector<float> packed;
  const unsigned components = eval_map_components(target);
  // Strides count elements of T, not bytes, and the gaps they leave are dropped. The result runs
  // through v fastest: with three components and orders 2 by 2, point (1, 0) starts at packed
  // element 6. The ptrdiff_t indices keep the products from overflowing GLint. Null points give an
  // empty vector.
  for (ptrdiff_t i = 0; points && i < u_order; ++i)
    for (ptrdiff_t j = 0; j < v_order; ++j)
      for (T component : std::span(points + i * u_stride + j * v_stride, components))
        packed.push_back(float(component));
  return packed;
}

template std::vector<float> copy_control_points(GLenum, const float*, GLint, GLint, GLint, GLint);
template std::vector<float> copy_control_points(GLenum, const double*, GLint, GLint, GLint, GLint);

void glMap1f(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat* points) {
  define_map(target, 1, {u1, u2, stride, order}, {}, points);
}
void glMap1d(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order, const GLdouble* points) {
  // The domain is narrowed before it is validated, so two doubles that round to the same float
  // count as an empty domain and are refused.
  define_map(target, 1, {float(u1), float(u2), stride, order}, {}, points);
}
void glMap2f(GLenum target, GLfloat u1, GLfloat u2, GLint u_stride, GLint u_order, GLfloat v1, GLfloat v2,
             GLint v_stride, GLint v_order, const GLfloat* points) {
  define_map(target, 2, {u1, u2, u_stride, u_order}, {v1, v2, v_stride, v_order}, points);
}
void glMap2d(GLenum target, GLdouble u1, GLdouble u2, GLint u_stride, GLint u_order, GLdouble v1, GLdouble v2,
             GLint v_stride, GLint v_order, const GLdouble* points) {
  define_map(target, 2, {float(u1), float(u2), u_stride, u_order}, {float(v1), float(v2), v_stride, v_order}, points);
}

void glGetnMapfvARB(GLenum target, GLenum query, GLsizei size, GLfloat* v) { get_map(target, query, size, v, 'f'); }
void glGetnMapdvARB(GLenum target, GLenum query, GLsizei size, GLdouble* v) { get_map(target, query, size, v, 'd'); }
void glGetnMapivARB(GLenum target, GLenum query, GLsizei size, GLint* v) { get_map(target, query, size, v, 'i'); }
void glGetMapfv(GLenum target, GLenum query, GLfloat* v) { glGetnMapfvARB(target, query, INT_MAX, v); }
void glGetMapdv(GLenum target, GLenum query, GLdouble* v) { glGetnMapdvARB(target, query, INT_MAX, v); }
void glGetMapiv(GLenum target, GLenum query, GLint* v) { glGetnMapivARB(target, query, INT_MAX, v); }

void glMapGrid1f(GLint un, GLfloat u1, GLfloat u2) {
  gl_context& ctx = current_context();
  if (un < 1) return gl_record_error(ctx, GL_INVALID_VALUE, "glMapGrid1f");
  begin_eval_change(ctx);
  ctx.eval.grid1_u = grid_axis(un, u1, u2);
}

void glMapGrid2f(GLint un, GLfloat u1, GLfloat u2, GLint vn, GLfloat v1, GLfloat v2) {
  gl_context& ctx = current_context();
  if (un < 1) return gl_record_error(ctx, GL_INVALID_VALUE, "glMapGrid2f(un)");
  // Both counts are checked before either grid is written, so an error leaves the two grids as
  // they were.
  if (vn < 1) return gl_record_error(ctx, GL_INVALID_VALUE, "glMapGrid2f(vn)");
  begin_eval_change(ctx);
  ctx.eval.grid2_u = grid_axis(un, u1, u2);
  ctx.eval.grid2_v = grid_axis(vn, v1, v2);
}

void glMapGrid1d(GLint un, GLdouble u1, GLdouble u2) { glMapGrid1f(un, float(u1), float(u2)); }
void glMapGrid2d(GLint un, GLdouble u1, GLdouble u2, GLint vn, GLdouble v1, GLdouble v2) {
  glMapGrid2f(un, float(u1), float(u2), vn, float(v1), float(v2));
}

void glEvalMesh1(GLenum mode, GLint i1, GLint i2) {
  gl_context& ctx = current_context();
  if (mode != GL_POINT && mode != GL_LINE) return gl_record_error(ctx, GL_INVALID_ENUM, "glEvalMesh1(mode)");
  // Without an enabled position map the mesh is silently skipped, but a bad mode has been reported
  // by then.
  if (!(ctx.eval.map1_enabled & position_maps)) return;
  draw_primitive(ctx, mode == GL_POINT ? GL_POINTS : GL_LINE_STRIP, [&] {
    line_range{i1, i2}.each([&](int64_t i) { ctx.dispatch.current->EvalCoord1f(grid_line(ctx.eval.grid1_u, i)); });
  });
}

void glEvalMesh2(GLenum mode, GLint i1, GLint i2, GLint j1, GLint j2) {
  gl_context& ctx = current_context();
  if (mode != GL_POINT && mode != GL_LINE && mode != GL_FILL)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glEvalMesh2(mode)");
  if (!(ctx.eval.map2_enabled & position_maps)) return;

  const line_range columns{i1, i2}, rows{j1, j2};
  const auto point = [&](int64_t i, int64_t j) {
    ctx.dispatch.current->EvalCoord2f(grid_line(ctx.eval.grid2_u, i), grid_line(ctx.eval.grid2_v, j));
  };
  const auto row = [&](int64_t j) { columns.each([&](int64_t i) { point(i, j); }); };
  const auto column = [&](int64_t i) { rows.each([&](int64_t j) { point(i, j); }); };
  // Zigzags between two neighbouring rows: for columns 0 to 2 and j = 0 it emits (0,0), (0,1),
  // (1,0), (1,1), (2,0), (2,1), a strip of four triangles.
  const auto band = [&](int64_t j) {
    columns.each([&](int64_t i) {
      point(i, j);
      point(i, j + 1);
    });
  };
  const auto strips = [&](GLenum primitive, line_range lines, const auto& emit) {
    lines.each([&](int64_t line) { draw_primitive(ctx, primitive, [&] { emit(line); }); });
  };

  if (mode == GL_POINT) return draw_primitive(ctx, GL_POINTS, [&] { rows.each(row); });
  // A band joins row j to row j + 1, so the last one starts a row early: rows 0 to 3 make three
  // bands, and a single row makes none.
  if (mode == GL_FILL) return strips(GL_TRIANGLE_STRIP, {rows.first, rows.last - 1}, band);
  // Lines along u come first, then lines along v: columns 0 to 2 and rows 0 to 3 give four strips
  // and then three.
  strips(GL_LINE_STRIP, rows, row);
  strips(GL_LINE_STRIP, columns, column);
}

}  // namespace brelind
