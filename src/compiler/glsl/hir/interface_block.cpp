// Uniform, buffer, input and output blocks, and redeclarations of gl_PerVertex.
#include <unordered_set>

#include "compiler/glsl/hir/layout.h"
#include "compiler/glsl/hir/per_vertex.h"
#include "compiler/glsl/hir/qualifiers.h"
#include "compiler/glsl/hir/record.h"
#include "compiler/glsl/hir/redeclaration.h"
#include "compiler/glsl/hir/selection.h"
#include "compiler/glsl/hir/stage_layout.h"
#include "compiler/glsl/hir/types.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using enum qualifier;

// Builds the set of qualifiers that a block may carry from its storage mode and the shader stage.
// translate() reports the rest.
qualifier_set allowed_block_qualifiers(ir_variable_mode mode, gl_shader_stage stage) {
  constexpr qualifier_set of_buffers =
      std140 | shared | packed | qualifiers::matrix_layout | explicit_align | explicit_binding;
  if (mode == ir_var_uniform) return of_buffers | uniform;
  if (mode == ir_var_shader_storage) return of_buffers | buffer | std430 | qualifiers::memory;

  qualifier_set allowed = in | out | explicit_location;
  // Per-patch data leaves the control stage and enters the evaluation stage. `patch` is thus
  // accepted on evaluation inputs and control outputs, but not on control inputs.
  if (stage == (mode == ir_var_shader_in ? VORL_SHADER_TESS_EVAL : VORL_SHADER_TESS_CTRL)) allowed |= patch;
  // What follows concerns outputs alone: geometry streams and transform feedback capture.
  if (mode == ir_var_shader_in) return allowed;
  if (stage == VORL_SHADER_GEOMETRY) allowed |= stream | explicit_stream;
  return allowed | xfb_buffer | explicit_xfb_buffer | explicit_xfb_offset | xfb_stride | explicit_xfb_stride;
}

// Gives one mode even for contradictory qualifiers: `in` wins over `out`, and both win over
// `uniform`. Without any of the three the block is a storage block.
ir_variable_mode block_mode(const ast_type_qualifier& given) {
  if (given.has(in | out)) return given.has(in) ? ir_var_shader_in : ir_var_shader_out;
  return given.has(uniform) ? ir_var_uniform : ir_var_shader_storage;
}

// The order decides when several are written, so std140 wins over std430. With none of them the
// packing is shared, which is the GLSL default.
glsl_interface_packing block_packing(const ast_type_qualifier& given) {
  if (given.has(std140)) return GLSL_INTERFACE_PACKING_STD140;
  if (given.has(packed)) return GLSL_INTERFACE_PACKING_PACKED;
  return given.has(std430) ? GLSL_INTERFACE_PACKING_STD430 : GLSL_INTERFACE_PACKING_SHARED;
}

void apply_transform_feedback(ir_variable& variable, const glsl_field_record& field) {
  variable.xfb_buffer = field.xfb_buffer;
  variable.explicit_xfb_buffer = field.explicit_xfb_buffer;
  // An offset of -1 marks a field without xfb_offset. The variable's own offset is then left
  // alone.
  variable.explicit_xfb_offset = field.offset != -1;
  if (variable.explicit_xfb_offset) variable.offset = field.offset;
}

// Translates one block. evaluate_layout() fills layout_, from which the members in fields_ are
// built, and these in turn make type_. The block then becomes a single variable if it has an
// instance name, or one variable per member if not. A gl_PerVertex block takes another path at
// each stage: its members come from the built-in block, and existing built-in variables are
// changed instead of new ones being added.
class block_translator {
 public:
  block_translator(const hir_emitter& out, const ast_interface_block& node)
      : out_(out),
        state_(out.state),
        at_(out.at(node)),
        node_(node),
        given_(node.layout),
        mode_(block_mode(given_)),
        is_per_vertex_(std::string_view(node.block_name) == "gl_PerVertex") {}

  void translate();

 private:
  bool evaluate_layout();
  const glsl_type* find_redeclared_block() const;
  void take_builtin_members(const glsl_type* builtin);
  void check_unsized_members() const;
  ir_variable* make_variable(const glsl_type* type, const char* name) const;
  void check_instance_array(const glsl_type* type) const;
  void declare_instance() const;
  void redeclare_builtin_member(const ir_variable& declared, const glsl_field_record& field) const;
  void declare_member(const glsl_field_record& field) const;
  void remove_omitted_builtins(const glsl_type* builtin) const;

  const hir_emitter out_;
  glsl_parse_state& state_;
  const hir_site at_;
  const ast_interface_block& node_;
  const ast_type_qualifier& given_;
  // Computed from given_, so it has to stay declared after it: members are initialized in the
  // order of their declaration.
  const ir_variable_mode mode_;
  const bool is_per_vertex_;
  record_layout layout_;
  std::vector<glsl_field_record> fields_;
  // Null until translate() has settled the fields. The declaring methods below rely on it.
  const glsl_type* type_ = nullptr;
};

// Collects the block-level layout that the members inherit. False means that a value could not be
// used, and translate() then gives up before any member is built.
bool block_translator::evaluate_layout() {
  layout_ = {.block = &given_,
             .mode = mode_,
             .packing = block_packing(given_),
             .matrix_layout = written_matrix_layout(given_, GLSL_MATRIX_LAYOUT_INHERITED),
             .allow_reserved_names = is_per_vertex_};
  const auto stream_number = evaluate_stream(at_, given_);
  if (!stream_number) return false;
  layout_.stream = *stream_number;
  // Only a block that names a transform-feedback buffer, or takes the stage's, is checked against the limit, which is
  // 0 where there is no transform feedback.
  if (given_.has(xfb_buffer)) {
    const auto buffer_number = evaluate_xfb_buffer(at_, given_);
    if (!buffer_number) return false;
    layout_.xfb_buffer = *buffer_number;
  }
  // Stores the value and tests it in one step: an empty result means that the written offset could
  // not be evaluated.
  if (given_.has(explicit_xfb_offset) && !(layout_.xfb_offset = at_.layout_value("xfb_offset", given_.offset)))
    return false;
  if (given_.has(explicit_location)) {
    const auto location = at_.layout_value("location", given_.location);
    if (!location) return false;
    // Patch and ordinary varyings are numbered from different slots, so the written location has
    // to be translated together with the patch flag.
    layout_.first_location = varying_location_slot(given_.has(patch), *location);
  }
  if (!given_.has(explicit_align)) return true;
  const auto align = at_.layout_value("align", given_.align);
  layout_.align = align.value_or(0);
  // Testing align first keeps an empty value from being read. With `align = 16` the block goes on,
  // while 12 is reported and ends it.
  return align && !at_.error_if(!is_power_of_two(*align), "align layout qualifier is not a power of 2.");
}

// Null when there is no such block to redeclare.
const glsl_type* block_translator::find_redeclared_block() const {
  // A wrong storage qualifier or a missing built-in block gives null. The mistakes in array or
  // instance name checked below are reported, but the block is still returned.
  if (at_.error_if(!given_.has(in | out), "gl_PerVertex must be declared as an input or an output")) return nullptr;
  const bool is_input = mode_ == ir_var_shader_in;
  const char* direction = is_input ? "input" : "output";
  const glsl_type* builtin = find_per_vertex_block(state_, mode_);
  at_.error_if(!builtin, "redeclaration of gl_PerVertex %s not allowed in the %s shader", direction,
               shader_stage_name(state_.stage));

  // Inputs and tessellation control outputs exist once per vertex, so they need the instance name
  // and exactly one array dimension, as in `gl_in[]`. Outputs of other stages belong to one vertex
  // and take no instance name.
  if (is_input || state_.stage == VORL_SHADER_TESS_CTRL) {
    const char* instance = is_input ? "gl_in" : "gl_out";
    at_.error_if(!node_.array_specifier || node_.array_specifier->dimensions.size() != 1 ||
                     std::string_view(node_.instance_name) != instance,
                 "gl_PerVertex %s must be redeclared as %s[]", direction, instance);
  } else {
    at_.error_if(node_.instance_name, "gl_PerVertex output may not be redeclared with an instance name");
  }
  return builtin;
}

// Replaces each written member by the built-in one of the same name, keeping the written type and
// transform feedback layout. This must happen before type_ is made from the fields.
void block_translator::take_builtin_members(const glsl_type* builtin) {
  for (glsl_field_record& field : fields_) {
    const int index = glsl_struct_field_index(builtin, field.name);
    if (at_.error_if(index < 0,
                     "redeclaration of gl_PerVertex must be a subset of the built-in members of gl_PerVertex"))
      continue;
    // Puts the built-in field in place and hands back the written one, from which the few values
    // that count are then restored.
    const glsl_field_record written = std::exchange(field, builtin->fields()[index]);
    // The written type is kept because a redeclaration may give an array such as gl_ClipDistance
    // its size.
    field.type = written.type;
    // Redeclaring them is the only way to capture built-in outputs with layout qualifiers.
    if (written.offset == -1) continue;
    field.offset = written.offset;
    field.xfb_buffer = written.xfb_buffer;
    field.xfb_stride = written.xfb_stride;
    field.explicit_xfb_buffer = written.explicit_xfb_buffer;
  }
  at_.error_if(
      uses_interface_block(out_.instructions, mode_, builtin),
      "redeclaration of a built-in interface block must appear before any use of any member of the interface block");
}

void block_translator::check_unsized_members() const {
  for (const glsl_field_record& field : fields_)
    at_.error_if(
        field.type->is_unsized_array() && !(mode_ == ir_var_shader_storage && &field == &fields_.back()),
        "unsized array `%s' definition: only last member of a shader storage block can be defined as unsized array",
        field.name);
}

// Shared by instances and single members. The variable is created but not yet emitted or entered
// in the symbol table, which is left to the callers.
ir_variable* block_translator::make_variable(const glsl_type* type, const char* name) const {
  ir_variable* variable = out_.make<ir_variable>(type, name, mode_);
  variable->read_only = mode_ == ir_var_uniform || mode_ == ir_var_shader_in;
  variable->matrix_layout = written_matrix_layout(given_, GLSL_MATRIX_LAYOUT_COLUMN_MAJOR);
  variable->stream = layout_.stream;
  return variable;
}

void block_translator::check_instance_array(const glsl_type* type) const {
  const char* stage = shader_stage_name(state_.stage);
  const bool is_per_vertex = is_per_vertex_array(mode_, given_.has(patch), state_.stage);
  const bool has_member_locations = std::ranges::any_of(node_.declarations, [](const ast_declarator_list* member) {
    return member->type->qualifier.has(explicit_location);
  });
  // In a per-vertex block the outer dimension counts vertices and leaves the members' locations
  // unambiguous. Any other array, or a second dimension, would repeat the same locations for
  // several elements.
  at_.error_if(has_member_locations && (!is_per_vertex || type->is_array_of_arrays()) &&
                   (state_.ARB_enhanced_layouts_enable || state_.has_shader_io_blocks()),
               "explicit member locations are not allowed in blocks declared as arrays %s shader", stage);
  // A per-vertex array may be written without a size, since size_per_vertex_array deals with it
  // afterwards.
  at_.error_if(type->is_unsized_array() && !is_per_vertex, "unsized %s block arrays not allowed in %s shader",
               given_.has(in)    ? "input"
               : given_.has(out) ? "output"
                                 : "uniform",
               stage);
  check_inner_dimensions_sized(at_, type);
  at_.error_if(state_.is_es && type->is_array_of_arrays(), "arrays of arrays interface blocks are not allowed");
}

void block_translator::declare_instance() const {
  const char* name = node_.instance_name;
  if (!is_per_vertex_) check_reserved_name(at_, name);
  ir_variable* instance = make_variable(wrap_array_dimensions(at_, type_, node_.array_specifier), name);
  // An array whose size has already failed is skipped, so that no further errors follow from the
  // same mistake.
  if (instance->type->is_array() && !has_failed_size(state_, {node_.array_specifier}))
    check_instance_array(instance->type);
  for (const glsl_field_record& field : fields_)
    if (is_per_vertex_ && field.type->is_array()) check_builtin_array_size(at_, field.name, field.type->length);
  instance->patch = given_.has(patch);
  add_memory_qualifiers(*instance, given_.flags);
  // Comes after check_instance_array, which should judge the dimensions as they were written.
  size_per_vertex_array(at_, *instance);

  ir_variable* earlier = state_.symbols.get_variable(name);
  // gl_in or gl_out already exists as a variable. It is given the new type in place, and the
  // instance built above served just to work out that type and is not emitted.
  if (earlier && is_per_vertex_) {
    earlier->declaration_kind = ir_var_declared_normally;
    earlier->type = instance->type;
    earlier->init_interface_type(type_);
    return;
  }
  apply_binding_layout(at_, given_, *instance, instance->type);
  instance->explicit_location = layout_.first_location.has_value();
  instance->location = layout_.first_location.value_or(-1);
  // An earlier variable of that name short-circuits the insertion. The instance is emitted only if
  // it was entered in the symbol table.
  if (!at_.error_if(earlier || !state_.symbols.add_variable(instance), "`%s' redeclared", name)) out_.emit(instance);
}

void block_translator::redeclare_builtin_member(const ir_variable& declared, const glsl_field_record& field) const {
  ir_variable* builtin = is_gl_identifier(field.name) ? resolve_redeclaration(at_, declared, true) : nullptr;
  // The first test has to stand first, since the second reads through builtin. It also turns away
  // members whose name is not a gl_ one.
  if (at_.error_if(!builtin, "redeclaration of gl_PerVertex can only include built-in variables") ||
      at_.error_if(builtin->declaration_kind != ir_var_declared_implicitly, "`%s' has already been redeclared",
                   field.name))
    return;
  // No longer implicit, so a further redeclaration of the same variable is reported by the test
  // above.
  builtin->declaration_kind = ir_var_declared_in_block;
  builtin->init_interface_type(type_);
  if (field.offset != -1) apply_transform_feedback(*builtin, field);
}

// A member of a block without instance name is a variable of its own.
void block_translator::declare_member(const glsl_field_record& field) const {
  ir_variable* member = make_variable(field.type, field.name);
  // Here the new variable merely describes what was written. The existing built-in is updated from
  // it, and nothing is emitted.
  if (is_per_vertex_) return redeclare_builtin_member(*member, field);

  member->init_interface_type(type_);
  member->interpolation = field.interpolation;
  member->centroid = field.centroid;
  member->sample = field.sample;
  member->patch = field.patch;
  member->location = field.location;
  member->explicit_location = field.location != -1;
  member->explicit_component = field.component != -1;
  // A field without a component holds -1. The variable then gets 0, and explicit_component tells
  // this apart from a written 0.
  member->component = std::max(field.component, 0);
  apply_transform_feedback(*member, field);
  if (state_.is_es) member->precision = field.precision;
  // Overrides the block's layout, which make_variable has set. A member that wrote none holds the
  // inherited marker and keeps the block's.
  if (field.matrix_layout != GLSL_MATRIX_LAYOUT_INHERITED) member->matrix_layout = field.matrix_layout;
  member->image_format = field.image_format;
  member->memory_read_only = field.memory_read_only;
  member->memory_write_only = field.memory_write_only;
  member->memory_coherent = field.memory_coherent;
  member->memory_volatile = field.memory_volatile;
  member->memory_restrict = field.memory_restrict;
  // Compares addresses, so field has to be a reference into fields_, as translate() passes it.
  member->from_ssbo_unsized_array =
      mode_ == ir_var_shader_storage && field.type->is_unsized_array() && &field == &fields_.back();
  apply_binding_layout(at_, given_, *member, type_);
  at_.error_if(state_.symbols.get_variable(field.name) || !state_.symbols.add_variable(member), "`%s' redeclared",
               field.name);
  out_.emit(member);
}

void block_translator::remove_omitted_builtins(const glsl_type* builtin) const {
  // Variables still tied to the old block type were not part of this redeclaration. One that the
  // shader has already redeclared by itself cannot be dropped quietly, so it is reported before
  // the implicit ones are removed.
  for (const ir_instruction& instruction : out_.instructions)
    if (const auto* variable = instruction.as<ir_variable>(); variable && variable->interface_type == builtin)
      at_.error_if(variable->mode == mode_ && variable->declaration_kind != ir_var_declared_implicitly,
                   "redeclaration of gl_PerVertex cannot follow a redeclaration of `%s'", variable->name);
  remove_implicit_block_members(out_.instructions, state_, mode_, builtin);
}

void block_translator::translate() {
  const char* name = node_.block_name;
  at_.error_if(state_.current_function, "Interface block `%s' must be declared at global scope", name);
  report_disallowed_qualifier_flags(given_, at_.location, state_, allowed_block_qualifiers(mode_, state_.stage),
                                    "invalid qualifier for block", name);
  if (!evaluate_layout()) return;
  // Members take their defaults from layout_, so it has to be complete by now.
  fields_ = build_record_fields(out_, node_.declarations, layout_);

  const glsl_type* builtin = nullptr;
  if (is_per_vertex_) {
    if (!(builtin = find_redeclared_block())) return;
    take_builtin_members(builtin);
  } else {
    check_reserved_name(at_, name);
    const ir_variable* namesake = state_.symbols.get_variable(name);
    at_.error_if(namesake && !namesake->type->is_interface(), "Block name `%s' is already used in the scope.", name);
    if (state_.is_es) check_unsized_members();
  }

  // Made after gl_PerVertex members have been replaced, because the type is built from the fields
  // as they stand at this point.
  type_ =
      glsl_interface_type_get(fields_, layout_.packing, layout_.matrix_layout == GLSL_MATRIX_LAYOUT_ROW_MAJOR, name);
  if (mode_ == ir_var_shader_out) check_xfb_offset_alignment(at_, layout_.xfb_offset.value_or(-1), type_);
  // The mode is part of the key, so an input and an output block may share one name.
  at_.error_if(!state_.symbols.add_interface(name, mode_),
               "interface block `%s' with type `%s' already taken in the current scope", name, type_->name);

  if (node_.instance_name) {
    declare_instance();
  } else {
    // Without an instance name there is nowhere to write the array that a per-vertex block needs.
    if (is_per_vertex_array(mode_, given_.has(patch), state_.stage)) report_missing_per_vertex_array(at_, mode_);
    // A member named twice has been reported with the block's fields.
    std::unordered_set<std::string_view> names;
    for (const glsl_field_record& field : fields_)
      if (names.insert(field.name).second) declare_member(field);
  }
  // An identical type means that the shader repeated the built-in block unchanged, and so there
  // are no omitted members to remove.
  if (builtin && builtin != type_) remove_omitted_builtins(builtin);
}

}  // namespace

ir_rvalue* ast_interface_block::hir(ir_list& instructions, glsl_parse_state& state) {
  block_translator({instructions, state}, *this).translate();
  return nullptr;
}

}  // namespace brelind
