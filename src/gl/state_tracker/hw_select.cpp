#include "gl/state_tracker/hw_select.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/lower/control/returns.h"
#include "compiler/nir/lower/variables/indirect_derefs.h"
#include "compiler/program/gl_program.h"
#include "gl/records/context/context.h"
#include "gl/records/context/errors.h"
#include "gl/records/draw/feedback.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/draw.h"
#include "gl/state_tracker/shaders/finalize.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "util/debug/log.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr gl_shader_stage GEOMETRY = VORL_SHADER_GEOMETRY;

// What a generated shader does; equal keys share a shader.
struct select_key {
  unsigned clip_planes = 0;        // the user clip planes that are enabled
  bool cull = false;               // face culling, for primitives of three or four vertices
  bool per_vertex_offset = false;  // each vertex brings the offset of its result record as its first generic varying
  unsigned vertices = 0;           // of each input primitive: 1 to 4

  uint32_t packed() const {
    return clip_planes | uint32_t(cull) << cull_shift | uint32_t(per_vertex_offset) << offset_shift |
           vertices << vertices_shift;
  }
  static constexpr unsigned cull_shift = 4, offset_shift = 5, vertices_shift = 6;
};

// Geometry-stage constant buffer 0, read by the generated shader: the first vec4 slot, then one slot for each enabled
// user clip plane in clip coordinates, in increasing plane number.
struct select_constants {
  float depth_scale, depth_transport;
  uint32_t culling_config;  // 1: polygons whose homogeneous determinant is positive are culled; 0: negative ones
  uint32_t result_offset;   // of the current result record, in bytes
  std::array<vec4f, MAX_CLIP_PLANES> clip_planes;
};
static_assert(offsetof(select_constants, clip_planes) == sizeof(vec4f));
constexpr unsigned select_constant_slots = 1 + MAX_CLIP_PLANES;

// A result record: the hit flag, and the lowest and highest depth as fractions of 2^32 - 1.
static_assert(sizeof(select_result_slot) == 3 * sizeof(uint32_t));
constexpr unsigned result_min_offset = offsetof(select_result_slot, min_z);
constexpr unsigned result_max_offset = offsetof(select_result_slot, max_z);

constexpr unsigned view_volume_planes = 6;

vorl_prim input_primitive(unsigned vertices) {
  switch (vertices) {
    case 1: return VORL_PRIM_POINTS;
    case 2: return VORL_PRIM_LINES;
    case 3: return VORL_PRIM_TRIANGLES;
    default: return VORL_PRIM_LINES_ADJACENCY;  // the four vertices of a quad
  }
}

// Builds the shader of one key. "Reject" ends the invocation without a hit.
class select_shader_builder {
 public:
  select_shader_builder(st_context& st, const select_key& key)
      : st_(st), key_(key), b_(st_begin_builtin_shader(st, GEOMETRY, "hw select GS")) {
    shader_info& info = b_.shader->info;
    info.internal = true;
    info.io_lowered = true;
    info.num_ssbos = 1;
    info.gs = {.output_primitive = VORL_PRIM_POINTS,
               .input_primitive = input_primitive(key.vertices),
               .vertices_out = 1,
               .invocations = 1,
               .vertices_in = uint8_t(key.vertices),
               .active_stream_mask = 1};
    b_.shader->num_uniforms = select_constant_slots;
    params_ = b_.load_uniform(0, {.components = 4, .dest_type = nir_type_uint32, .range = 1});
  }

  nir_shader* build() {
    for (unsigned i = 0; i < key_.vertices; ++i)
      positions_[i] = b_.load_per_vertex_input(b_.imm_int(i), b_.imm_int(0),
                                               {.components = 4, .io_semantics = {.location = VARYING_SLOT_POS}});
    reject_non_finite();
    if (key_.cull) cull();
    reject_trivially();
    if (key_.vertices == 1)
      point();
    else if (key_.vertices == 2)
      line();
    else
      polygon();
    nir_lower_returns(b_.shader);
    // The arrays of the polygon are indexed by values that only the loops know.
    if (st_.ctx->consts.compiler_options[GEOMETRY].lower_indirect_temporaries)
      nir_lower_indirect_derefs(b_.shader, nir_var_function_temp, UINT32_MAX);
    return b_.shader;
  }

 private:
  void reject_if(nir_def* condition) {
    b_.if_then(condition, [&] { b_.jump(nir_jump_return); });
  }

  nir_def* x(nir_def* v) { return b_.channel(v, 0); }
  nir_def* y(nir_def* v) { return b_.channel(v, 1); }
  nir_def* w(nir_def* v) { return b_.channel(v, 3); }

  void reject_non_finite() {
    nir_def* bad = b_.imm_bool(false);
    for (nir_def* p : vertices()) {
      nir_def* nan = b_.fneu(p, p);
      nir_def* infinite = b_.feq(b_.fabs(p), std::numeric_limits<float>::infinity());
      bad = b_.ior(bad, b_.bany(b_.ior(nan, infinite)));
    }
    reject_if(bad);
  }

  // By the homogeneous determinant of the first three vertices, whose sign does not depend on w.
  void cull() {
    nir_def *p0 = positions_[0], *p1 = positions_[1], *p2 = positions_[2];
    const auto minor = [&](nir_def* a, nir_def* c) { return b_.fsub(b_.fmul(y(a), w(c)), b_.fmul(y(c), w(a))); };
    nir_def* det =
        b_.fadd(b_.fadd(b_.fmul(x(p0), minor(p1, p2)), b_.fmul(x(p1), minor(p2, p0))), b_.fmul(x(p2), minor(p0, p1)));
    nir_def* negative_ws = b_.ixor(b_.ixor(b_.flt(w(p0), 0.0), b_.flt(w(p1), 0.0)), b_.flt(w(p2), 0.0));
    det = b_.bcsel(negative_ws, b_.fneg(det), det);
    nir_def* culls_positive = b_.ine(b_.channel(params_, culling_config_component), 0);
    reject_if(b_.ior(b_.feq(det, 0.0), b_.ine(b_.flt(det, 0.0), culls_positive)));
  }

  // Every vertex is outside the same plane of the view volume.
  void reject_trivially() {
    nir_def* rejected = b_.imm_bool(false);
    for (unsigned plane = 0; plane < view_volume_planes; ++plane) {
      nir_def* all_outside = b_.imm_bool(true);
      for (nir_def* p : vertices())
        all_outside = b_.iand(all_outside, b_.flt(b_.fdot(p, view_volume_plane(plane)), 0.0));
      rejected = b_.ior(rejected, all_outside);
    }
    reject_if(rejected);
  }

  void point() {
    nir_def* p = positions_[0];
    for (unsigned k = 0; k < key_.clip_planes; ++k) reject_if(b_.flt(b_.fdot(p, user_plane(k)), 0.0));
    nir_def* depth = window_depth(p);
    write_result(depth, depth);
  }

  // The planes are few and known, so the line is clipped against each in turn without a loop.
  void line() {
    nir_def *v0 = positions_[0], *v1 = positions_[1];
    for (unsigned plane = 0; plane < clip_plane_count(); ++plane) {
      nir_def* plane_value = clip_plane(plane);
      nir_def *d0 = b_.fdot(v0, plane_value), *d1 = b_.fdot(v1, plane_value);
      reject_if(b_.iand(b_.flt(d0, 0.0), b_.flt(d1, 0.0)));
      nir_def* crossing = b_.fadd(v0, b_.fmul(b_.fsub(v1, v0), b_.fdiv(d0, b_.fsub(d0, d1))));
      nir_def *out0 = b_.flt(d0, 0.0), *out1 = b_.flt(d1, 0.0);
      v0 = b_.bcsel(out0, crossing, v0);
      v1 = b_.bcsel(out1, crossing, v1);
    }
    nir_def *depth0 = window_depth(v0), *depth1 = window_depth(v1);
    write_result(b_.fmin(depth0, depth1), b_.fmax(depth0, depth1));
  }

  // The polygon is clipped against one plane after the other (Sutherland and Hodgman), from one array of vertices
  // into the other; a plane that leaves nothing rejects it.
  void polygon() {
    const unsigned capacity = key_.vertices + clip_plane_count();
    const glsl_type* array = glsl_array_type_get(glsl_vec4_type, capacity);
    std::array<nir_variable*, 2> verts = {nir_local_variable_create(b_.impl, array, "vert"),
                                          nir_local_variable_create(b_.impl, array, "clipped")};
    nir_variable* count = nir_local_variable_create(b_.impl, glsl_uint_type, "num_vert");
    for (unsigned i = 0; i < key_.vertices; ++i) b_.store(b_.deref_array(b_.deref_var(verts[0]), i), positions_[i]);
    b_.store(count, b_.imm_int(key_.vertices));

    for (unsigned plane = 0; plane < clip_plane_count(); ++plane) {
      clip_against(clip_plane(plane), verts[plane % 2], verts[(plane + 1) % 2], count);
      reject_if(b_.ieq(b_.load(count), 0));
    }

    nir_variable* final_verts = verts[clip_plane_count() % 2];
    nir_variable* dmin = nir_local_variable_create(b_.impl, glsl_float_type, "dmin");
    nir_variable* dmax = nir_local_variable_create(b_.impl, glsl_float_type, "dmax");
    b_.store(dmin, b_.imm_float(1.0));
    b_.store(dmax, b_.imm_float(0.0));
    for_each_vertex(b_.load(count), "depth_loop_i", [&](nir_def* i) {
      nir_def* depth = window_depth(b_.load(b_.deref_array(b_.deref_var(final_verts), i)));
      b_.store(dmin, b_.fmin(b_.load(dmin), depth));
      b_.store(dmax, b_.fmax(b_.load(dmax), depth));
    });
    write_result(b_.load(dmin), b_.load(dmax));
  }

  // Each edge from the vertex before to the current one: a vertex on the plane counts as inside and makes no
  // crossing; a crossing is placed from the inside vertex towards the outside one.
  void clip_against(nir_def* plane, nir_variable* source, nir_variable* target, nir_variable* count) {
    nir_def* n = b_.load(count);
    nir_variable* written = nir_local_variable_create(b_.impl, glsl_uint_type, "vert_index");
    b_.store(written, b_.imm_int(0));
    const auto emit = [&](nir_def* vertex) {
      nir_def* index = b_.load(written);
      b_.store(b_.deref_array(b_.deref_var(target), index), vertex);
      b_.store(written, b_.iadd_imm(index, 1));
    };
    const auto towards = [&](nir_def* inside, nir_def* d_inside, nir_def* outside, nir_def* d_outside) {
      return b_.fadd(inside, b_.fmul(b_.fsub(outside, inside), b_.fdiv(d_inside, b_.fsub(d_inside, d_outside))));
    };
    for_each_vertex(n, "vert_loop_i", [&](nir_def* i) {
      nir_def* previous_index = b_.bcsel(b_.ieq(i, 0), b_.iadd_imm(n, ~0ull), b_.iadd_imm(i, ~0ull));
      nir_def* current = b_.load(b_.deref_array(b_.deref_var(source), i));
      nir_def* previous = b_.load(b_.deref_array(b_.deref_var(source), previous_index));
      nir_def *d_current = b_.fdot(current, plane), *d_previous = b_.fdot(previous, plane);
      b_.if_else(
          b_.flt(d_current, 0.0),
          [&] {
            b_.if_then(b_.flt(0.0, d_previous), [&] { emit(towards(previous, d_previous, current, d_current)); });
          },
          [&] {
            b_.if_then(b_.iand(b_.flt(d_previous, 0.0), b_.flt(0.0, d_current)),
                       [&] { emit(towards(current, d_current, previous, d_previous)); });
            emit(current);
          });
    });
    b_.store(count, b_.load(written));
  }

  template <typename Body>
  void for_each_vertex(nir_def* n, const char* name, Body&& body) {
    nir_variable* counter = nir_local_variable_create(b_.impl, glsl_uint_type, name);
    b_.store(counter, b_.imm_int(0));
    b_.loop([&] {
      nir_def* i = b_.load(counter);
      b_.break_if(b_.uge(i, n));
      body(i);
      b_.store(counter, b_.iadd_imm(i, 1));
    });
  }

  // The view volume's planes, +x, -x, +y, -y, +z, -z, then the user's.
  unsigned clip_plane_count() const { return view_volume_planes + key_.clip_planes; }
  nir_def* clip_plane(unsigned plane) {
    return plane < view_volume_planes ? view_volume_plane(plane) : user_plane(plane - view_volume_planes);
  }
  nir_def* view_volume_plane(unsigned plane) {
    std::array<double, 4> value{0, 0, 0, 1};
    value[plane / 2] = plane % 2 ? -1 : 1;
    return b_.imm_fvec({value[0], value[1], value[2], value[3]});
  }
  nir_def* user_plane(unsigned k) { return b_.load_uniform(1 + k, {.components = 4, .range = 1}); }

  nir_def* window_depth(nir_def* p) {
    nir_def* z = b_.bcsel(b_.feq(w(p), 0.0), b_.imm_float(-1.0), b_.fdiv(b_.channel(p, 2), w(p)));
    return b_.ffma(z, b_.channel(params_, depth_scale_component), b_.channel(params_, depth_transport_component));
  }

  // As a fraction of 2^32 - 1. The product is rounded to single precision, where depth 1 overflows 32 bits: it
  // saturates to the largest value.
  nir_def* depth_bits(nir_def* depth) {
    constexpr uint32_t largest = std::numeric_limits<uint32_t>::max();
    constexpr double overflowing = double(largest) + 1;
    nir_def* scaled = b_.fmul(b_.fmax(depth, 0.0), double(largest));
    return b_.bcsel(b_.fge(scaled, overflowing), b_.imm_int(largest), b_.f2u(scaled, 32));
  }

  void write_result(nir_def* dmin, nir_def* dmax) {
    nir_def* offset =
        key_.per_vertex_offset
            ? b_.load_per_vertex_input(b_.imm_int(0), b_.imm_int(0),
                                       {.dest_type = nir_type_uint32, .io_semantics = {.location = VARYING_SLOT_VAR0}})
            : b_.channel(params_, result_offset_component);
    nir_def* buffer = b_.imm_int(0);
    b_.ssbo_atomic(buffer, offset, b_.imm_int(1), {.atomic_op = nir_atomic_op_xchg});
    b_.ssbo_atomic(buffer, b_.iadd_imm(offset, result_min_offset), depth_bits(dmin), {.atomic_op = nir_atomic_op_umin});
    b_.ssbo_atomic(buffer, b_.iadd_imm(offset, result_max_offset), depth_bits(dmax), {.atomic_op = nir_atomic_op_umax});
  }

  std::span<nir_def* const> vertices() const { return {positions_.data(), key_.vertices}; }

  static constexpr unsigned depth_scale_component = offsetof(select_constants, depth_scale) / sizeof(uint32_t);
  static constexpr unsigned depth_transport_component = offsetof(select_constants, depth_transport) / sizeof(uint32_t);
  static constexpr unsigned culling_config_component = offsetof(select_constants, culling_config) / sizeof(uint32_t);
  static constexpr unsigned result_offset_component = offsetof(select_constants, result_offset) / sizeof(uint32_t);

  st_context& st_;
  const select_key key_;
  nir_builder b_;
  nir_def* params_ = nullptr;
  std::array<nir_def*, 4> positions_{};
};

unsigned vertices_per_primitive(GLenum mode) {
  switch (mode) {
    case GL_POINTS: return 1;
    case GL_LINES:
    case GL_LINE_LOOP:
    case GL_LINE_STRIP: return 2;
    case GL_TRIANGLES:
    case GL_TRIANGLE_STRIP:
    case GL_TRIANGLE_FAN:
    case GL_QUAD_STRIP:
    case GL_POLYGON: return 3;
    case GL_QUADS: return 4;
    default: return 0;
  }
}

// The mode whose primitives the driver assembles as the shader takes them.
vorl_prim assembled_mode(vorl_prim mode) {
  switch (mode) {
    case VORL_PRIM_QUADS: return VORL_PRIM_LINES_ADJACENCY;
    case VORL_PRIM_QUAD_STRIP: return VORL_PRIM_TRIANGLE_STRIP;
    case VORL_PRIM_POLYGON: return VORL_PRIM_TRIANGLE_FAN;
    default: return mode;
  }
}

// False when the draw cannot be handled: then it records no hit.
bool set_draw_constants(gl_context& ctx) {
  const auto& programs = ctx.program.drawing_program;
  if (programs[VORL_SHADER_GEOMETRY] || programs[VORL_SHADER_TESS_CTRL] || programs[VORL_SHADER_TESS_EVAL]) {
    print_message(message_stream::standard_error, "HW GL_SELECT does not support user geometry/tessellation shader\n");
    return false;
  }
  const viewport_attrib& viewport = ctx.viewports[0];
  select_constants constants{.depth_scale = (viewport.far - viewport.near) / 2,
                             .depth_transport = (viewport.near + viewport.far) / 2,
                             .culling_config = (ctx.polygon.cull_face == GL_BACK) != (ctx.polygon.front_face == GL_CCW),
                             .result_offset = ctx.select.result_offset,
                             .clip_planes = {}};
  unsigned planes = 0;
  for (unsigned plane : set_bits(ctx.transform.clip_planes_enabled))
    constants.clip_planes[planes++] = ctx.transform.clip_planes[plane];
  ctx.pipe->set_constant_buffer(ctx.pipe, GEOMETRY, 0,
                                {.buffer_size = uint32_t(sizeof(vec4f) * (1 + planes)), .user_buffer = &constants});

  pipe_resource* results = ctx.select.result_buffer->resource.get();
  const pipe_shader_buffer result{ref(results), 0, uint32_t(sizeof(select_result_slot) * SELECT_RESULT_SLOTS)};
  ctx.pipe->set_shader_buffers(ctx.pipe, GEOMETRY, 0, {&result, 1}, 0, 1);
  return true;
}

// The key for a draw of `mode`; none when the draw cannot be handled.
std::optional<select_key> key_for(const gl_context& ctx, GLenum mode) {
  const unsigned vertices = vertices_per_primitive(mode);
  if (!vertices) {
    print_message(message_stream::standard_error, "HW GL_SELECT does not support draw mode %s\n", gl_enum_name(mode));
    return std::nullopt;
  }
  const gl_program* vertex = ctx.program.drawing_program[VORL_SHADER_VERTEX].get();
  if (vertex && (vertex->info.clip_distance_array_size || vertex->info.cull_distance_array_size)) {
    print_message(message_stream::standard_error, "HW GL_SELECT does not support gl_ClipDistance/gl_CullDistance\n");
    return std::nullopt;
  }
  const bool polygons = vertices >= 3;
  // One bit of the constants cannot say that both faces go: no polygon is drawn then.
  if (polygons && ctx.polygon.cull_enabled && ctx.polygon.cull_face == GL_FRONT_AND_BACK) return std::nullopt;
  return select_key{.clip_planes = unsigned(std::popcount(ctx.transform.clip_planes_enabled)),
                    .cull = polygons && ctx.polygon.cull_enabled,
                    .per_vertex_offset = ctx.program.ff_vertex_program_in_use &&
                                         ctx.program.varying_vertex_inputs & vert_bit(VERT_ATTRIB_SELECT_OFFSET),
                    .vertices = vertices};
}

// Binds the shader for the draw and makes its mode one that the shader takes. False when no shader can be used.
bool bind_shader(gl_context& ctx, pipe_draw_info& info) {
  const std::optional<select_key> key = key_for(ctx, GLenum(info.mode));
  if (!key) return false;
  st_context& st = *ctx.st;
  if (!st.hw_select) st.hw_select = std::make_unique<st_hw_select_shaders>(*st.cso);
  shader_handle& shader = st.hw_select->by_key[key->packed()];
  if (!shader) shader = st_nir_finish_builtin_shader(st, select_shader_builder(st, *key).build());
  if (!shader) {
    st.hw_select->by_key.erase(key->packed());
    return false;
  }
  st.cso->bind_shader(GEOMETRY, shader);
  info.mode = assembled_mode(info.mode);
  if (!key->per_vertex_offset) ctx.select.result_used = true;
  return true;
}

void st_draw_hw_select(gl_context& ctx, const pipe_draw_info& info, unsigned draw_id_offset,
                       const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> ranges) {
  if (!set_draw_constants(ctx)) return;
  pipe_draw_info selecting = info;
  if (bind_shader(ctx, selecting)) st_draw_through_cso(ctx, selecting, draw_id_offset, indirect, ranges);
}

}  // namespace

st_hw_select_shaders::~st_hw_select_shaders() {
  for (const auto& [key, shader] : by_key)
    if (shader) cso.delete_shader(GEOMETRY, shader);
}

void st_install_hw_select_draw_hooks(gl_context& ctx) { ctx.draw.hook = st_draw_hw_select; }

}  // namespace brelind
