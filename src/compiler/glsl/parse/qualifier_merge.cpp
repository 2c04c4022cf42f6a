/*
 * Merges one qualifier record into another and keeps the layout defaults that statements such as
 * `layout(...) in;` build up. A merger checks for repetition and conflicts, copies values, adds
 * flags and then tests the result, in an order that matters because several steps ask what the
 * target held before. The check_*_layout_qualifier functions compare a statement with its stage's
 * rules, and the merge_*_layout_defaults functions then fold it into the parse state. Some flags
 * are moved from the defaults into fields of the state or into AST nodes, so that later statements
 * start without them.
 */
#include "compiler/glsl/parse/ast_declaration.h"
#include "compiler/glsl/parse/parse_state.h"

namespace brelind {
namespace {

using enum qualifier;

// Largest count that take_num_views accepts; its message calls it MAX_VIEWS_OVR.
constexpr unsigned max_multiview_views = 6;

using stage_flag = std::pair<qualifier, bool glsl_parse_state::*>;

// Takes each of the flags that `defaults` has out of it, and sets the parse state's.
void move_to_state(ast_type_qualifier& defaults, glsl_parse_state& state, std::initializer_list<stage_flag> flags) {
  for (const auto& [flag, field] : flags) {
    // The field is only ever raised here: a later statement without the flag does not reset it.
    // Clearing the flag keeps it from staying in the defaults once the state has it.
    state.*field |= defaults.has(flag);
    defaults.clear(flag);
  }
}

// The primitive, the spacing and the ordering may be repeated but not changed.
bool check_conflicts(const ast_type_qualifier& a, const ast_type_qualifier& b, const glsl_location& location,
                     glsl_parse_state& state) {
  // A flag missing on either side is no conflict. After `triangles`, a second `triangles` passes
  // and `lines` is refused. The checks do not stop at the first mismatch, so one call can report
  // several.
  bool agree = true;
  const auto check = [&](qualifier flag, bool same, const char* what) {
    if (!a.has(flag) || !b.has(flag) || same) return;
    glsl_error(location, state, "conflicting %s specified", what);
    agree = false;
  };
  check(prim_type, a.prim_type == b.prim_type,
        state.stage == VORL_SHADER_GEOMETRY ? "input primitive type" : "input primitive mode");
  check(vertex_spacing, a.vertex_spacing == b.vertex_spacing, "vertex spacing");
  check(ordering, a.ordering == b.ordering, "ordering");
  return agree;
}

// The state of one merge. `target` is changed in place and `incoming` is only read; both are
// references, so a merger must not outlive the records it was built from.
struct merger {
  bool run();
  bool check_repetition() const;
  bool check_input_flags() const;
  void take_values();
  void take_layout_list(qualifier flag, ast_layout_expression*& list, ast_layout_expression* added);
  void take_output_default(qualifier flag, qualifier written, ast_expression* ast_type_qualifier::* value);
  void take_num_views();

  ast_type_qualifier& target;
  const ast_type_qualifier& incoming;
  const glsl_location& location;
  glsl_parse_state& state;
  const qualifier_merge_kind kind;
};

// Runs before anything is written, so a refusal here leaves the target untouched. Inside a single
// layout(...) without enhanced layouts, a repeated binding passes and the later value wins, but a
// repeated location is refused.
bool merger::check_repetition() const {
  if (kind == qualifier_merge_kind::single_layout && !state.has_enhanced_layouts()) {
    qualifier_set repeatable =
        explicit_binding | explicit_offset | qualifiers::block_packing | qualifiers::matrix_layout;
    if (state.stage == VORL_SHADER_GEOMETRY) repeatable |= stream;
    if (target.has(incoming.flags & ~repeatable)) {
      glsl_error(location, state, "duplicate layout qualifiers used");
      return false;
    }
  }
  if (kind == qualifier_merge_kind::multiple_layouts && !state.has_420pack_or_es31()) {
    glsl_error(location, state, "duplicate layout(...) qualifiers");
    return false;
  }
  return true;
}

// Lists what may stand beside `in`. It looks at the target after the flags were added, so it also
// catches a flag that the target had before the merge.
bool merger::check_input_flags() const {
  qualifier_set allowed = invariant | precise | constant | in | out | qualifiers::auxiliary_storage |
                          qualifiers::interpolation | origin_upper_left | pixel_center_integer | explicit_location |
                          explicit_component | num_views | non_coherent;
  if (state.ARB_bindless_texture_enable) allowed |= explicit_image_format | qualifiers::memory;
  if (!target.has(in) || !target.has(~allowed)) return true;
  glsl_error(location, state, "invalid input layout qualifier used");
  return false;
}

// Within one declaration the last value wins; across statements all are kept, and must agree.
void merger::take_layout_list(qualifier flag, ast_layout_expression*& list, ast_layout_expression* added) {
  if (!incoming.has(flag)) return;
  // With 3 in the target and 4 incoming, a plain merge leaves the list 3, 4 for a later agreement
  // check; the other kinds leave just 4.
  if (!target.has(flag) || kind != qualifier_merge_kind::plain) {
    // This shares the incoming list rather than copying it, so a later plain merge appends to that
    // same object.
    list = added;
    return;
  }
  for (ast_expression* value : added->expressions) list->expressions.push_back(state.node_arena, value);
}

// An output that names no stream or buffer of its own gets the current default.
void merger::take_output_default(qualifier flag, qualifier written, ast_expression* ast_type_qualifier::* value) {
  // An explicit value in the target survives a plain merge, even against another explicit one.
  // With 1 written in the target and a default of 2 incoming, 1 stays; in the other merge kinds an
  // incoming explicit 2 replaces it.
  const bool overridden = incoming.has(written) && kind != qualifier_merge_kind::plain;
  if (target.has(written) && !overridden) return;
  if (incoming.has(flag)) {
    target.*value = incoming.*value;
  } else if (target.has(out) && !target.has(in | flag)) {
    // Reached when neither side has a value and the target is purely an output. The flag is set
    // without its explicit twin, so a value written later can still replace this default.
    target.set(flag);
    target.*value = state.out_qualifier.*value;
  }
}

void merger::take_values() {
  // Copies a value only if incoming has one of the flags. The flags themselves are added later, by
  // run.
  const auto take = [&](qualifier_set flags, auto member) {
    if (incoming.has(flags)) target.*member = incoming.*member;
  };
  take(prim_type, &ast_type_qualifier::prim_type);
  take(vertex_spacing, &ast_type_qualifier::vertex_spacing);
  take(ordering, &ast_type_qualifier::ordering);
  take(derivative_group, &ast_type_qualifier::derivative_group);
  take(depth_type, &ast_type_qualifier::depth_type);
  take(explicit_align, &ast_type_qualifier::align);
  take(explicit_location, &ast_type_qualifier::location);
  take(explicit_index, &ast_type_qualifier::index);
  take(explicit_component, &ast_type_qualifier::component);
  take(explicit_binding, &ast_type_qualifier::binding);
  // Both kinds of offset share one field, so either flag brings the value over.
  take(explicit_offset | explicit_xfb_offset, &ast_type_qualifier::offset);
  take(explicit_xfb_stride, &ast_type_qualifier::xfb_stride);
  take(explicit_image_format, &ast_type_qualifier::image_format);
  // The format and its base type hang on one flag and must be copied together.
  take(explicit_image_format, &ast_type_qualifier::image_base_type);
  take(num_views, &ast_type_qualifier::num_views);
  // Precision has no flag, so the NONE value stands for absence and leaves the target's precision
  // alone.
  if (incoming.precision != GLSL_PRECISION_NONE) target.precision = incoming.precision;

  // These calls and the two output defaults test the target's flags from before the merge, so they
  // depend on run adding the incoming flags afterwards.
  take_layout_list(max_vertices, target.max_vertices, incoming.max_vertices);
  take_layout_list(invocations, target.invocations, incoming.invocations);
  take_layout_list(vertices, target.vertices, incoming.vertices);
  take_layout_list(local_size_x, target.local_size[0], incoming.local_size[0]);
  take_layout_list(local_size_y, target.local_size[1], incoming.local_size[1]);
  take_layout_list(local_size_z, target.local_size[2], incoming.local_size[2]);

  if (state.stage == VORL_SHADER_GEOMETRY && state.has_vertex_streams())
    take_output_default(stream, explicit_stream, &ast_type_qualifier::stream);
  if (state.has_enhanced_layouts())
    take_output_default(xfb_buffer, explicit_xfb_buffer, &ast_type_qualifier::xfb_buffer);

  // When both sides have a list, the target keeps its own.
  if (incoming.subroutine_list && target.subroutine_list)
    glsl_error(location, state, "conflicting subroutine qualifiers used");
  else if (incoming.subroutine_list)
    target.subroutine_list = incoming.subroutine_list;
}

void merger::take_num_views() {
  unsigned views;
  // If the count cannot be evaluated, view_mask keeps its previous value.
  if (!eval_layout_constant(state, location, "num_views", target.num_views, views)) return;
  // The mask follows the count even when it is refused; a count of 32 or more wraps like a shift.
  constexpr unsigned mask_bits = 32;
  // One low bit per view: 2 gives 3 and 6 gives 63. The case of 32 is separate because 32 % 32 is
  // 0, which would give an empty mask instead of a full one.
  state.view_mask = views == mask_bits ? ~0u : (1u << views % mask_bits) - 1;
  if (views >= 1 && views <= max_multiview_views) return;
  if (views)
    glsl_error(location, state, "invalid view specified %u is larger than MAX_VIEWS_OVR (%u).", views,
               max_multiview_views);
  else
    glsl_error(location, state, "invalid view specified %u is less than 1", views);
  glsl_error(location, state, "Invalid num_views specified");
}

bool merger::run() {
  if (!check_repetition()) return false;
  // Must come before take_values, which overwrites the target's values and would make each
  // comparison succeed. A conflict does not stop the merge; it just makes the result false.
  const bool agree = check_conflicts(target, incoming, location, state);
  take_values();
  // Members of these groups exclude one another. Without the clearing, row_major merged into
  // column_major would leave both flags set.
  for (const qualifier_set exclusive : {qualifiers::matrix_layout, qualifiers::block_packing})
    if (incoming.has(exclusive)) target.clear(exclusive);
  target.set(incoming.flags);
  if (!check_input_flags()) return false;

  // Empties default_uniform_qualifier, not the target. It therefore takes effect for a merge into
  // those defaults, and has to follow the step that adds the flags.
  if (incoming.has(qualifiers::bindless))
    move_to_state(state.default_uniform_qualifier, state,
                  {{bindless_sampler, &glsl_parse_state::bindless_sampler},
                   {bindless_image, &glsl_parse_state::bindless_image},
                   {bound_sampler, &glsl_parse_state::bound_sampler},
                   {bound_image, &glsl_parse_state::bound_image}});
  // Completes the `varying out` pair that check_order lets through: the result is a plain output.
  if (state.EXT_gpu_shader4_enable && state.stage == VORL_SHADER_FRAGMENT && incoming.has(out)) target.clear(varying);
  // Reads target.num_views, so take_values must have run.
  if (incoming.has(num_views)) take_num_views();
  return agree;
}

// What one stage accepts in `layout(...) in;` or `layout(...) out;`.
struct stage_layout_rules {
  qualifier_set allowed;
  std::initializer_list<GLenum> primitives;
  const char* primitive_error;
};

bool check_stage_layout(const ast_type_qualifier& layout, const glsl_location& location, glsl_parse_state& state,
                        const stage_layout_rules& rules, const char* direction, const char* valid_stages) {
  bool valid = true;
  const auto fail = [&](const std::string& message) {
    glsl_error(location, state, "%s", message.c_str());
    valid = false;
  };
  if (!rules.allowed) fail(valid_stages);
  // The primitive is examined only where the stage allows one; elsewhere the flag test below
  // reports it.
  if (layout.has(rules.allowed & prim_type) && std::ranges::count(rules.primitives, layout.prim_type) == 0)
    fail(rules.primitive_error);
  if (layout.has(~rules.allowed)) fail(std::string("invalid ") + direction + " layout qualifiers used");
  return valid;
}

// Because the state's fields stay raised, clashes across statements are found too:
// pixel_interlock_ordered in one and sample_interlock_ordered in a later one give a count of 2. It
// runs for other stages as well, where absent flags change nothing.
bool merge_fragment_input_layout(const glsl_location& location, glsl_parse_state& state) {
  move_to_state(state.in_qualifier, state,
                {{early_fragment_tests, &glsl_parse_state::early_fragment_tests},
                 {inner_coverage, &glsl_parse_state::inner_coverage},
                 {post_depth_coverage, &glsl_parse_state::post_depth_coverage},
                 {pixel_interlock_ordered, &glsl_parse_state::pixel_interlock_ordered},
                 {pixel_interlock_unordered, &glsl_parse_state::pixel_interlock_unordered},
                 {sample_interlock_ordered, &glsl_parse_state::sample_interlock_ordered},
                 {sample_interlock_unordered, &glsl_parse_state::sample_interlock_unordered}});
  const bool both_coverages = state.inner_coverage && state.post_depth_coverage;
  if (both_coverages)
    glsl_error(location, state, "inner_coverage & post_depth_coverage layout qualifiers are mutally exclusives");
  const int interlocks = state.pixel_interlock_ordered + state.pixel_interlock_unordered +
                         state.sample_interlock_ordered + state.sample_interlock_unordered;
  if (interlocks > 1) glsl_error(location, state, "only one interlock mode can be used at any time.");
  return !both_coverages && interlocks <= 1;
}

bool merge_compute_input_layout(const glsl_location& location, glsl_parse_state& state, ast_node*& node) {
  ast_type_qualifier& defaults = state.in_qualifier;
  move_to_state(defaults, state, {{local_size_variable, &glsl_parse_state::cs_local_size_variable}});
  if (defaults.has(qualifiers::local_size)) {
    // Moves the sizes into the node and empties the defaults, and the flags go with them.
    // Otherwise the next input statement would produce another node, although it gave no size.
    // `node` is left alone when there is no size.
    node = state.new_node<ast_cs_input_layout>(location, std::exchange(defaults.local_size, {}));
    defaults.clear(qualifiers::local_size);
  }
  // The first group given is kept. A statement without one leaves the defaults as they were, so
  // the two still match; a different group differs from the stored one and fails.
  if (state.derivative_group == DERIVATIVE_GROUP_NONE) state.derivative_group = defaults.derivative_group;
  if (state.derivative_group == defaults.derivative_group) return true;
  glsl_error(location, state, "conflicting derivative groups.");
  return false;
}

}  // namespace

// False means an error was reported, not that the target is unchanged: past the repetition check,
// values and flags may already have been copied.
bool qualifier_merge(ast_type_qualifier& target, const glsl_location& location, glsl_parse_state& state,
                     const ast_type_qualifier& incoming, qualifier_merge_kind kind) {
  return merger{target, incoming, location, state, kind}.run();
}

bool check_input_layout_qualifier(const ast_type_qualifier& layout, const glsl_location& location,
                                  glsl_parse_state& state) {
  // Indexed by state.stage, so the rows must follow the order of the stage values, and a new stage
  // needs a row in both tables.
  static const stage_layout_rules rules[VORL_SHADER_STAGES] = {
      {num_views},
      {},
      {prim_type | vertex_spacing | ordering | point_mode,
       {GL_TRIANGLES, GL_QUADS, GL_ISOLINES},
       "invalid tessellation evaluation shader input primitive type"},
      {prim_type | invocations,
       {GL_POINTS, GL_LINES, GL_TRIANGLES, GL_LINES_ADJACENCY, GL_TRIANGLES_ADJACENCY},
       "invalid geometry shader input primitive type"},
      {early_fragment_tests | post_depth_coverage | inner_coverage | qualifiers::interlock},
      {qualifiers::local_size | local_size_variable | derivative_group}};
  const bool valid =
      check_stage_layout(layout, location, state, rules[state.stage], "input",
                         "input layout qualifiers only valid in geometry, tessellation, fragment and compute shaders");
  // Compares with earlier statements, so it must run before this layout is merged into
  // in_qualifier. The call stands left of `&&` so that conflicts are reported even if the stage
  // check failed.
  return check_conflicts(state.in_qualifier, layout, location, state) && valid;
}

bool check_output_layout_qualifier(const ast_type_qualifier& layout, const glsl_location& location,
                                   glsl_parse_state& state) {
  // Covers both the default and the explicit forms, as a written value may carry either flag.
  constexpr qualifier_set xfb = xfb_buffer | explicit_xfb_buffer | xfb_stride | explicit_xfb_stride;
  static const stage_layout_rules rules[VORL_SHADER_STAGES] = {
      {xfb},
      {xfb | vertices},
      {xfb},
      {xfb | prim_type | max_vertices | stream | explicit_stream,
       {GL_POINTS, GL_LINE_STRIP, GL_TRIANGLE_STRIP},
       "invalid geometry shader output primitive type"},
      {blend_support},
      {}};
  return check_stage_layout(layout, location, state, rules[state.stage], "output",
                            "out layout qualifiers only valid in geometry, tessellation, vertex and fragment shaders");
}

bool merge_input_layout_defaults(const ast_type_qualifier& layout, const glsl_location& location,
                                 glsl_parse_state& state, ast_node*& node) {
  // Has to precede the merge, which sets prim_type in in_qualifier. Only the first primitive
  // creates a node; a repeated one adds none.
  if (state.stage == VORL_SHADER_GEOMETRY && layout.has(prim_type) && !state.in_qualifier.has(prim_type))
    node = state.new_node<ast_gs_input_layout>(location, layout.prim_type);
  bool valid = qualifier_merge(state.in_qualifier, location, state, layout);
  // The count has already gone into view_mask during the merge.
  state.in_qualifier.clear(num_views);
  // `&=` does not short-circuit, so both steps move their flags out of the defaults even after a
  // failure.
  valid &= merge_fragment_input_layout(location, state);
  valid &= merge_compute_input_layout(location, state, node);
  return valid;
}

bool merge_output_layout_defaults(const ast_type_qualifier& layout, const glsl_location& location,
                                  glsl_parse_state& state, ast_node*& node) {
  const bool valid = qualifier_merge(state.out_qualifier, location, state, layout);
  // The node gets only a location; the vertex counts stay in out_qualifier.
  if (layout.has(vertices)) node = state.new_node<ast_tcs_output_layout>(location);
  // Later statements may choose another buffer or stream.
  state.out_qualifier.clear(explicit_xfb_buffer | explicit_xfb_stride | explicit_stream);
  return valid;
}

void record_xfb_buffer_default(ast_type_qualifier& layout, const glsl_location& location, glsl_parse_state& state) {
  // Clearing the flag keeps one stride from being recorded twice, for instance when the same
  // defaults pass through here after each statement. The explicit flag stays, and finish_block
  // relies on it to correct the buffer stored here.
  if (!layout.has(xfb_stride)) return;
  layout.clear(xfb_stride);
  state.xfb_strides.push_back({location, layout.xfb_buffer, layout.xfb_stride});
}

bool report_disallowed_qualifier_flags(const ast_type_qualifier& given, const glsl_location& location,
                                       glsl_parse_state& state, qualifier_set allowed, const char* message,
                                       const char* name) {
  // Gives the text for each flag, and the order here is the order in the message. A new qualifier
  // needs a row to be named; without one it is still refused.
  static constexpr std::pair<qualifier_set, const char*> names[] = {
      {invariant, "invariant"},
      {precise, "precise"},
      {constant, "constant"},
      {attribute, "attribute"},
      {varying, "varying"},
      {in, "in"},
      {out, "out"},
      {centroid, "centroid"},
      {sample, "sample"},
      {patch, "patch"},
      {uniform, "uniform"},
      {buffer, "buffer"},
      {shared_storage, "shared_storage"},
      {smooth, "smooth"},
      {flat, "flat"},
      {noperspective, "noperspective"},
      {origin_upper_left, "origin_upper_left"},
      {pixel_center_integer, "pixel_center_integer"},
      {explicit_align, " align"},
      {explicit_component, " component"},
      {explicit_location, " location"},
      {explicit_index, " index"},
      {explicit_binding, " binding"},
      {explicit_offset, " offset"},
      {depth_type, "depth_type"},
      {std140, "std140"},
      {std430, "std430"},
      {shared, "shared"},
      {packed, "packed"},
      {column_major, "column_major"},
      {row_major, "row_major"},
      {prim_type, "prim_type"},
      {max_vertices, "max_vertices"},
      {qualifiers::local_size, "local_size"},
      {local_size_variable, "local_size_variable"},
      {early_fragment_tests, "early_fragment_tests"},
      {explicit_image_format, " image_format"},
      {coherent, "coherent"},
      {volatile_, " volatile"},
      {restrict_, "restrict_flag"},
      {read_only, "read_only"},
      {write_only, "write_only"},
      {invocations, "invocations"},
      {stream, "stream"},
      {explicit_stream, "stream"},
      {explicit_xfb_offset, " xfb_offset"},
      {xfb_buffer, " xfb_buffer"},
      {explicit_xfb_buffer, " xfb_buffer"},
      {xfb_stride, " xfb_stride"},
      {explicit_xfb_stride, " xfb_stride"},
      {num_views, " num_views"},
      {vertex_spacing, "vertex_spacing"},
      {ordering, "ordering"},
      {point_mode, "point_mode"},
      {vertices, "vertices"},
      {subroutine, "subroutine"},
      {blend_support, "blend_support"},
      {inner_coverage, "inner_coverage"},
      {bindless_sampler, "bindless_sampler"},
      {bindless_image, "bindless_image"},
      {bound_sampler, "bound_sampler"},
      {bound_image, "bound_image"},
      {post_depth_coverage, "post_depth_coverage"},
      {pixel_interlock_ordered, "pixel_interlock_ordered"},
      {pixel_interlock_unordered, "pixel_interlock_unordered"},
      {sample_interlock_ordered, "sample_interlock_ordered"},
      {sample_interlock_unordered, "sample_interlock_unordered"},
      {non_coherent, " noncoherent"}};
  // With uniform and explicit_binding given and uniform allowed, explicit_binding remains and the
  // list reads " binding".
  const qualifier_set offending = given.flags & ~allowed;
  if (!offending) return true;
  std::string list;
  for (const auto& [flags, flag_name] : names)
    if (offending & flags) list += flag_name;
  glsl_error(location, state, "%s '%s': %s\n", message, name, list.c_str());
  return false;
}

}  // namespace brelind
