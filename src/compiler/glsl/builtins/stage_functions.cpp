// The functions that belong to particular stages: derivatives, interpolation, vertex emission and barrier().
#include "compiler/glsl/builtins/function_builder.h"

namespace brelind::builtins {
namespace {

// Sums the absolute derivatives along the two axes component by component, so derivatives of 3 and
// -4 give 7. Both operations are template parameters, so each form in the table pairs operations
// of one kind: the coarse one, for instance, uses dfdx_coarse with dfdy_coarse.
template <ir_op AlongX, ir_op AlongY>
void build_fwidth(const overload& f, type t) {
  const value p = f.in(t, "p");
  f.returns(abs(apply(AlongX, {p})) + abs(apply(AlongY, {p})));
}

// Declares the value to interpolate, and marks its variable so that a call has to pass a shader
// input. An ordinary value would have nothing left to evaluate at another position.
value interpolant(const overload& f, type t) {
  const value parameter = f.in(t, "interpolant");
  parameter.variable()->must_be_shader_input = true;
  return parameter;
}

void build_at_centroid(const overload& f, type t) { f.returns(interpolate_at_centroid(interpolant(f, t))); }

// The offset is always a two-component vector of the base type of t, however wide the interpolant
// is: a vec4 interpolant still takes a vec2.
void build_at_offset(const overload& f, type t) {
  // The braced list is evaluated from left to right, so the interpolant is declared before the
  // offset. As separate function arguments the two could be declared in either order, which would
  // change the signature.
  f.returns(
      apply(ir_op::interpolate_at_offset, {interpolant(f, t), f.in(glsl_vector_type(t->base_type, 2), "offset")}));
}

void build_at_sample(const overload& f, type t) {
  f.returns(apply(ir_op::interpolate_at_sample, {interpolant(f, t), f.in(glsl_int_type, "sample_num")}));
}

// The type from the table is ignored, since these functions have no parameters. The stream is the
// constant 0.
template <typename Statement>
void on_first_stream(const overload& f, type) {
  f.emit(tree_new<Statement>(f.mem_ctx, f.constant(0)));
}

// Here t is the type of the stream argument itself, which is declared with const_in because GLSL
// wants a constant expression there.
template <typename Statement>
void on_stream(const overload& f, type t) {
  f.emit(tree_new<Statement>(f.mem_ctx, f.const_in(t, "stream").node()));
}

void build_barrier(const overload& f, type) { f.emit(tree_new<ir_barrier>(f.mem_ctx)); }

constexpr builtin_availability avail_geometry_streams = avail_geometry_stage & avail_glsl400_or_gpu_shader5;

// The last field, where given, limits a row to scalars: a stream is a single number.
constexpr generic_function stage_functions[] = {
    {"dFdx", avail_derivatives, short_reals, unop<ir_op::dfdx>},
    {"dFdy", avail_derivatives, short_reals, unop<ir_op::dfdy>},
    {"fwidth", avail_derivatives, short_reals, build_fwidth<ir_op::dfdx, ir_op::dfdy>},
    {"dFdxCoarse", avail_derivative_control, short_reals, unop<ir_op::dfdx_coarse>},
    {"dFdyCoarse", avail_derivative_control, short_reals, unop<ir_op::dfdy_coarse>},
    {"fwidthCoarse", avail_derivative_control, short_reals, build_fwidth<ir_op::dfdx_coarse, ir_op::dfdy_coarse>},
    {"dFdxFine", avail_derivative_control, short_reals, unop<ir_op::dfdx_fine>},
    {"dFdyFine", avail_derivative_control, short_reals, unop<ir_op::dfdy_fine>},
    {"fwidthFine", avail_derivative_control, short_reals, build_fwidth<ir_op::dfdx_fine, ir_op::dfdy_fine>},
    {"interpolateAtCentroid", avail_fs_interpolate_at, short_reals, build_at_centroid},
    {"interpolateAtOffset", avail_fs_interpolate_at, short_reals, build_at_offset},
    {"interpolateAtSample", avail_fs_interpolate_at, short_reals, build_at_sample},

    {"EmitVertex", avail_geometry_stage, ints, on_first_stream<ir_emit_vertex>, shapes::scalar},
    {"EndPrimitive", avail_geometry_stage, ints, on_first_stream<ir_end_primitive>, shapes::scalar},
    {"EmitStreamVertex", avail_geometry_streams, integers32, on_stream<ir_emit_vertex>, shapes::scalar},
    {"EndStreamPrimitive", avail_geometry_streams, integers32, on_stream<ir_end_primitive>, shapes::scalar},
    {"barrier", avail_tess_ctrl_or_compute_stage, ints, build_barrier, shapes::scalar},
};

}  // namespace

void add_stage_overloads(function_builder& function) { add_generic_overloads(function, stage_functions); }

}  // namespace brelind::builtins
