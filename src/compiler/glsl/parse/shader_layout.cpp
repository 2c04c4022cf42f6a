/*
 * Turns the layout declarations gathered in the parse state into one `shader_layout` value. Common
 * flags and transform feedback strides are taken whatever the stage, and then a switch on the
 * stage fills the part that belongs to it. Values written as constant expressions are evaluated
 * here and compared with the limits in `state.constants`. Problems are reported through the state,
 * and a layout is returned all the same.
 */
#include "compiler/glsl/parse/shader_layout.h"

#include "compiler/glsl/parse/ast_declaration.h"
#include "compiler/glsl/parse/parse_state.h"

namespace brelind {
namespace {

// Works in two steps, since the stride of one buffer can be declared several times: the first loop
// sorts the declarations by buffer, and the second evaluates the list of each buffer into a single
// value.
void collect_xfb_strides(glsl_parse_state& state, shader_layout& layout) {
  std::array<ast_layout_expression, MAX_FEEDBACK_BUFFERS> strides;
  for (const xfb_stride_declaration& declared : state.xfb_strides) {
    unsigned buffer;
    // The buffer number is a constant expression too; if it cannot be evaluated, there is no list
    // for its stride to join.
    if (!eval_layout_constant(state, declared.location, "xfb_buffer", declared.buffer, buffer)) continue;
    // The smaller of the two limits keeps the index inside `strides`. With a count of 4, buffer 3
    // is accepted and buffer 4 is reported.
    if (const unsigned count = std::min(state.constants.max_transform_feedback_buffers, MAX_FEEDBACK_BUFFERS);
        buffer >= count)
      glsl_error(declared.location, state,
                 "invalid xfb_buffer specified %u is larger than MAX_TRANSFORM_FEEDBACK_BUFFERS - 1 (%u).", buffer,
                 count - 1);
    else
      strides[buffer].expressions.push_back(state.node_arena, declared.stride);
  }
  for (unsigned buffer = 0; buffer < MAX_FEEDBACK_BUFFERS; ++buffer)
    eval_layout_constant_list(strides[buffer], state, "xfb_stride", layout.xfb_stride[buffer], /*zero_allowed=*/true);
}

// `name` goes to the evaluation, while `description` and `limit_name` only word the message, as in
// "vertices (40) exceeds GL_MAX_PATCH_VERTICES" for a limit of 32.
struct count_rule {
  const char* name;
  bool zero_allowed;
  unsigned limit;
  const char* description;
  const char* limit_name;
};

// Leaves `count` alone when the layout was not declared.
void collect_count(glsl_parse_state& state, const ast_layout_expression* declared, const count_rule& rule, int& count) {
  unsigned value;
  // A failed evaluation leaves `count` as it was too, so that an unset `value` is not stored.
  if (!declared || !eval_layout_constant_list(*declared, state, rule.name, value, rule.zero_allowed)) return;
  // The limit itself is allowed: with 32, a value of 32 passes and 33 is reported.
  if (value > rule.limit)
    glsl_error(declared->location, state, "%s (%u) exceeds %s", rule.description, value, rule.limit_name);
  count = value;
}

void collect_tess_eval(const ast_type_qualifier& input, shader_layout& layout) {
  // At most one of these tests holds. With another `prim_type`, the mode stays as the layout was
  // initialised.
  if (input.prim_type == GL_TRIANGLES) layout.tess_eval.primitive_mode = TESS_PRIMITIVE_TRIANGLES;
  if (input.prim_type == GL_QUADS) layout.tess_eval.primitive_mode = TESS_PRIMITIVE_QUADS;
  if (input.prim_type == GL_ISOLINES) layout.tess_eval.primitive_mode = TESS_PRIMITIVE_ISOLINES;
  layout.tess_eval.spacing = input.vertex_spacing;
  layout.tess_eval.vertex_order = input.ordering;
  if (input.has(qualifier::point_mode)) layout.tess_eval.point_mode = true;
}

void collect_geometry(glsl_parse_state& state, shader_layout& layout) {
  const auto primitive = [](const ast_type_qualifier& side) {
    // The flag decides whether `prim_type` is read, so a side without a declared primitive becomes
    // VORL_PRIM_UNKNOWN.
    return side.has(qualifier::prim_type) ? vorl_prim(side.prim_type) : VORL_PRIM_UNKNOWN;
  };
  layout.geometry.input_primitive = primitive(state.in_qualifier);
  layout.geometry.output_primitive = primitive(state.out_qualifier);
  // The output's `max_vertices` may be 0, but the input's `invocations` may not.
  collect_count(state, state.out_qualifier.max_vertices,
                {"max_vertices", true, state.constants.max_geometry_output_vertices, "maximum output vertices",
                 "GL_MAX_GEOMETRY_OUTPUT_VERTICES"},
                layout.geometry.vertices_out);
  collect_count(state, state.in_qualifier.invocations,
                {"invocations", false, state.constants.max_geometry_shader_invocations, "invocations",
                 "GL_MAX_GEOMETRY_SHADER_INVOCATIONS"},
                layout.geometry.invocations);
}

void collect_fragment(const glsl_parse_state& state, shader_layout& layout) {
  // Replaces the whole fragment part. Designated initialisers have to follow the order in which
  // the struct declares its members, so a new one must be put in at its place there.
  layout.fragment = {.origin_upper_left = state.fragcoord_origin_upper_left,
                     .pixel_center_integer = state.fragcoord_pixel_center_integer,
                     .fragment_coord_conventions_enabled = state.ARB_fragment_coord_conventions_enable,
                     .fragcoord_redeclared = state.fragcoord_redeclared,
                     .fragcoord_used = state.fragcoord_used,
                     .early_fragment_tests = state.early_fragment_tests,
                     .post_depth_coverage = state.post_depth_coverage,
                     .inner_coverage = state.inner_coverage,
                     .pixel_interlock_ordered = state.pixel_interlock_ordered,
                     .pixel_interlock_unordered = state.pixel_interlock_unordered,
                     .sample_interlock_ordered = state.sample_interlock_ordered,
                     .sample_interlock_unordered = state.sample_interlock_unordered,
                     .advanced_blend_modes = state.advanced_blend_modes};
}

void collect_compute(glsl_parse_state& state, shader_layout& layout) {
  // Filled by position, so these three must keep the order of the struct's members.
  layout.compute = {state.cs_local_size, state.cs_local_size_variable, state.derivative_group};
  const auto require_multiple = [&](unsigned value, unsigned factor, const char* group, const char* what) {
    // A value of 0 leaves no remainder and passes.
    if (value % factor)
      glsl_error({}, state, "derivative_group_%sNV must be used with a local group size whose %s is a multiple of %u\n",
                 group, what, factor);
  };
  const auto [x, y, z] = state.cs_local_size;
  // Quads are 2 by 2 invocations, so x and y must both be even while z is free: 4 by 6 by 1
  // passes, and 3 by 2 by 1 is reported for its first dimension.
  if (state.derivative_group == DERIVATIVE_GROUP_QUADS) {
    require_multiple(x, 2, "quads", "first dimension");
    require_multiple(y, 2, "quads", "second dimension");
  } else if (state.derivative_group == DERIVATIVE_GROUP_LINEAR) {
    // Only the total matters here: 2 by 2 by 1 gives 4 and passes, while 3 by 2 by 1 gives 6 and
    // is reported.
    require_multiple(x * y * z, 4, "linear", "total number of invocations");
  }
}

}  // namespace

shader_layout glsl_collect_shader_layout(glsl_parse_state& state) {
  shader_layout layout{.view_mask = state.view_mask,
                       .bindless_sampler = state.bindless_sampler,
                       .bindless_image = state.bindless_image,
                       .bound_sampler = state.bound_sampler,
                       .bound_image = state.bound_image,
                       .layer_redeclared = state.layer_redeclared,
                       .layer_viewport_relative = state.layer_viewport_relative};
  collect_xfb_strides(state, layout);
  switch (state.stage) {
    case VORL_SHADER_TESS_CTRL:
      collect_count(state, state.out_qualifier.vertices,
                    {"vertices", false, state.constants.max_patch_vertices, "vertices", "GL_MAX_PATCH_VERTICES"},
                    layout.tess_ctrl.vertices_out);
      break;
    case VORL_SHADER_TESS_EVAL: collect_tess_eval(state.in_qualifier, layout); break;
    case VORL_SHADER_GEOMETRY: collect_geometry(state, layout); break;
    case VORL_SHADER_FRAGMENT: collect_fragment(state, layout); break;
    case VORL_SHADER_COMPUTE: collect_compute(state, layout); break;
    // Other stages have only the common fields and the strides to collect.
    default: break;
  }
  return layout;
}

}  // namespace brelind
