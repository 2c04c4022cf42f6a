/*
 * Turns the member declarations of a structure or interface block into field records, and gives
 * structures their type. `build_record_fields` feeds the declarations in source order to one
 * `record_builder`, whose counters for location, buffer offset and transform feedback offset carry
 * over from member to member. The type and qualifiers of a declaration are checked once, then its
 * declarators are placed one by one. `ast_struct_specifier::hir` takes the same path without a
 * block, then registers the name.
 */
#include "compiler/glsl/hir/record.h"

#include <unordered_set>

#include "compiler/glsl/hir/layout.h"
#include "compiler/glsl/hir/qualifiers.h"
#include "compiler/glsl/hir/types.h"
#include "compiler/types/glsl_type_layout.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using enum qualifier;

// Serves for a single record, as its names and counters are not reset. `layout_` is a reference,
// so the caller's layout has to outlive the builder.
class record_builder {
 public:
  record_builder(const hir_emitter& out, const record_layout& layout)
      : out_(out),
        state_(out.state),
        layout_(layout),
        next_location_(layout.first_location.value_or(0)),
        next_xfb_offset_(layout.xfb_offset.value_or(0)) {}

  void add_members(const ast_declarator_list& declaration);

  std::vector<glsl_field_record> fields;

 private:
  void check_member_type(const hir_site& at, const glsl_type* type) const;
  void check_member_qualifiers(const hir_site& at, const ast_type_qualifier& given, const glsl_type* type);
  glsl_field_record shared_properties(const hir_site& at, const ast_type_qualifier& given) const;
  void place_location(const hir_site& at, const ast_type_qualifier& given, glsl_field_record& field);
  void place_in_buffer(const hir_site& at, const ast_type_qualifier& given, glsl_field_record& field);
  void place_in_transform_feedback(const hir_site& at, const ast_type_qualifier& given, glsl_field_record& field);
  void apply_memory_qualifiers(const hir_site& at, const ast_type_qualifier& given, glsl_field_record& field) const;

  const hir_emitter out_;
  glsl_parse_state& state_;
  const record_layout& layout_;
  // Holds views of the member names, not copies, so their text has to stay alive while members are
  // added.
  std::unordered_set<std::string_view> names_;
  // Empty until the first member of a block without its own location decides whether the rest need
  // one.
  std::optional<bool> members_have_locations_;
  int next_location_;
  // The end, in bytes, of what has been placed so far, before the next member is aligned.
  unsigned next_offset_ = 0;
  unsigned next_xfb_offset_;
};

// Without `block` the record is a structure. Bindless textures lift the ban on images there, but
// not the one on atomic counters.
void record_builder::check_member_type(const hir_site& at, const glsl_type* type) const {
  if (!layout_.block) {
    at.error_if(glsl_type_strip_arrays(type)->is_atomic_uint(), "atomic counter in structure");
    at.error_if(!state_.ARB_bindless_texture_enable && glsl_type_has_image(type), "image in structure");
  } else if (const char* kind = restricted_opaque_kind(type, state_)) {
    at.error("uniform/buffer in non-default interface block contains %s variable", kind);
  }
}

void record_builder::check_member_qualifiers(const hir_site& at, const ast_type_qualifier& given,
                                             const glsl_type* type) {
  at.error_if(given.has(explicit_binding),
              "binding layout qualifier cannot be applied to struct or interface block members");
  if (layout_.block && !layout_.first_location) {
    // The first declaration sets the rule: in `vec4 a; layout(location = 1) vec4 b;` the stored
    // value is false, so `b` is an error.
    if (!members_have_locations_) members_have_locations_ = given.has(explicit_location);
    at.error_if(members_have_locations_ != given.has(explicit_location),
                "when block-level location layout qualifier is not supplied either all members must have a location "
                "layout qualifier or all members must not have a location layout qualifier");
  }
  at.error_if(given.has(qualifiers::block_packing),
              "uniform/shader storage block layout qualifiers std140, std430, packed, and shared can only be applied "
              "to uniform/shader storage blocks, not members");
  at.error_if(given.has(constant), "const storage qualifier cannot be applied to struct or interface block members");
  if (!glsl_type_strip_arrays(type)->is_image()) check_no_image_qualifiers(at, given);
  at.error_if(given.has(uniform) && given.has_interpolation(),
              "interpolation qualifiers cannot be used with uniform interface blocks");
  at.error_if((given.has(uniform) || !layout_.block) && given.has_auxiliary_storage(),
              "auxiliary storage qualifiers cannot be used in uniform blocks or structures.");
  // `error_if` returns true after reporting, so a misplaced layout gives the error without the
  // warning.
  if (given.has(qualifiers::matrix_layout) &&
      !at.error_if(!given.has(uniform | buffer),
                   "row_major and column_major can only be applied to interface blocks") &&
      !glsl_type_is_matrix(glsl_type_strip_arrays(type)))
    at.warning(
        "uniform block layout qualifiers row_major and column_major applied to non-matrix types may be rejected by "
        "older compilers");
}

// What all the declarators of one member declaration have in common.
glsl_field_record record_builder::shared_properties(const hir_site& at, const ast_type_qualifier& given) const {
  glsl_field_record field{.xfb_buffer = int(layout_.xfb_buffer),
                          .centroid = given.has(centroid),
                          .sample = given.has(sample),
                          .patch = given.has(patch),
                          .explicit_xfb_buffer = layout_.block && layout_.block->has(explicit_xfb_buffer)};
  // An expression without a value falls back to the block's, so the comparison adds no second
  // error.
  const auto inherited_value = [&](const char* name, ast_expression* expression, unsigned of_block) {
    const unsigned value = at.layout_value(name, expression).value_or(of_block);
    at.error_if(value != of_block,
                "%s layout qualifier on interface block member does not match the interface block (%u vs %u)", name,
                value, of_block);
    return value;
  };
  if (given.has(explicit_stream)) inherited_value("stream", given.stream, layout_.stream);
  if (given.has(explicit_xfb_buffer)) {
    field.xfb_buffer = inherited_value("xfb_buffer", given.xfb_buffer, layout_.xfb_buffer);
    field.explicit_xfb_buffer = true;
  }
  if (given.has(explicit_xfb_stride)) field.xfb_stride = at.layout_value("xfb_stride", given.xfb_stride).value_or(-1);
  return field;
}

// The count is kept in slots, not in locations as written, and `field.type` must be set before,
// since its size moves the count. An explicit location restarts it, and in a block with a location
// the members without one go on from there: after a `mat4` at location 2, which fills four slots,
// the next member gets location 6.
void record_builder::place_location(const hir_site& at, const ast_type_qualifier& given, glsl_field_record& field) {
  if (given.has(explicit_location))
    next_location_ = varying_location_slot(field.patch, at.layout_value("location", given.location).value_or(0));
  if (given.has(explicit_location) || layout_.first_location) {
    field.location = next_location_;
    next_location_ = location_slot(next_location_, glsl_type_count_location_slots(field.type, false, true));
  }
  if (!given.has(explicit_component)) return;
  if (const auto component = at.layout_value("component", given.component)) {
    check_component_layout(at, field.type, *component);
    field.component = *component;
  }
}

// Only members that are placed explicitly record an offset.
void record_builder::place_in_buffer(const hir_site& at, const ast_type_qualifier& given, glsl_field_record& field) {
  const bool is_std430 = layout_.packing == GLSL_INTERFACE_PACKING_STD430;
  const bool is_aligned = given.has(explicit_align) || layout_.align;
  if (!is_std430 && layout_.packing != GLSL_INTERFACE_PACKING_STD140) {
    at.error_if(given.has(explicit_offset), "offset can only be used with std430 and std140 layouts");
    at.error_if(is_aligned, "align can only be used with std430 and std140 layouts");
    return;
  }
  const bool row_major = written_matrix_layout(given, layout_.matrix_layout) == GLSL_MATRIX_LAYOUT_ROW_MAJOR;
  unsigned alignment =
      (is_std430 ? glsl_type_packed_base_alignment : glsl_type_buffer_base_alignment)(field.type, row_major);
  // The rounding below needs a power of two. A type whose base alignment is not one, zero
  // included, is left unplaced and does not move `next_offset_`.
  if (!is_power_of_two(alignment)) return;

  unsigned offset = next_offset_;
  if (given.has(explicit_offset)) {
    // An offset without a value becomes the next fitting place, which passes both tests. They use
    // the type's own alignment, before `align` raises it.
    offset = at.layout_value("offset", given.offset).value_or(align_up(offset, alignment));
    at.error_if(offset < next_offset_, "layout qualifier offset overlaps previous member");
    at.error_if(offset % alignment, "layout qualifier offset must be a multiple of the base alignment of %s",
                field.type->name);
  }
  // `align` can raise the alignment but not lower it: 4 on a `vec4` leaves 16. A member's value
  // that fails to resolve becomes 1 and changes nothing.
  if (is_aligned) {
    const unsigned wanted =
        given.has(explicit_align) ? at.layout_value("align", given.align).value_or(1) : layout_.align;
    if (!at.error_if(!is_power_of_two(wanted), "align layout qualifier is not a power of 2"))
      alignment = std::max(alignment, wanted);
  }
  // In `layout(offset = 4, align = 16) float f`, 4 fits the float's own alignment, is then rounded
  // up to 16, and the next member can start at 20. The count also moves for members that record no
  // offset, as later ones are placed after them.
  offset = align_up(offset, alignment);
  if (is_aligned || given.has(explicit_offset)) field.offset = offset;
  next_offset_ = offset + (is_std430 ? glsl_type_std430_size : glsl_type_std140_size)(field.type, row_major);
}

// Writes the same `offset` as `place_in_buffer` and runs after it, so a transform feedback offset
// wins. In a block with such an offset, members without one follow on, aligned to 4 bytes, or to 8
// if they contain 64-bit values: after a `float` at 0 the count is 4, a `double` goes to 8, and
// the count becomes 16.
void record_builder::place_in_transform_feedback(const hir_site& at, const ast_type_qualifier& given,
                                                 glsl_field_record& field) {
  if (given.has(explicit_xfb_offset))
    field.offset = at.layout_value("xfb_offset", given.offset).value_or(0);
  else if (layout_.xfb_offset)
    field.offset = align_up(next_xfb_offset_, glsl_type_contains_64bit(field.type) ? sizeof(double) : sizeof(float));
  else
    return;
  next_xfb_offset_ = field.offset + sizeof(float) * glsl_type_component_slots(field.type);
}

void record_builder::apply_memory_qualifiers(const hir_site& at, const ast_type_qualifier& given,
                                             glsl_field_record& field) const {
  const glsl_type* element = glsl_type_strip_arrays(field.type);
  if (layout_.mode != ir_var_shader_storage && !element->is_image()) return;
  // A member's own `readonly` or `writeonly` replaces both of the block's, while the rest add up:
  // a `writeonly` member of a `readonly coherent` block ends as `writeonly coherent`.
  qualifier_set inherited = layout_.block ? layout_.block->flags : qualifier_set();
  if (given.has(read_only | write_only)) inherited &= ~(read_only | write_only);
  add_memory_qualifiers(field, given.flags | inherited);
  if (!element->is_image()) return;
  field.image_format = resolve_image_format(at, given, element);
  at.error_if(!given.has(explicit_image_format) && !uses_formatted_image_loads(at) && !given.has(write_only),
              "image not qualified with `writeonly' must have a format layout qualifier");
}

void record_builder::add_members(const ast_declarator_list& declaration) {
  const hir_site at = out_.at(declaration);
  const ast_type_qualifier& given = declaration.type->qualifier;
  ast_type_specifier& specifier = *declaration.type->specifier;
  // Runs before the type is resolved, so that a structure defined inside the declaration exists by
  // then.
  specifier.hir(out_.instructions, state_);
  at.error_if(specifier.structure && state_.version != 110, "embedded structure declarations are not allowed");
  const glsl_type* type = resolve_type_specifier(specifier, state_);
  // With the error type the member still gets its record, and the checks below have a type to work
  // on.
  if (!type || glsl_type_strip_arrays(type)->is_void())
    type = at.error_type("invalid type `%s' in declaration of `%s'", specifier.type_name,
                         declaration.declarations.front()->identifier);
  check_member_type(at, type);
  check_member_qualifiers(at, given, type);
  const glsl_field_record common = shared_properties(at, given);

  for (const ast_declaration* declarator : declaration.declarations) {
    // The reference points into `fields`, so nothing may be appended to the vector before this
    // pass of the loop ends.
    glsl_field_record& field = fields.emplace_back(common);
    field.name = declarator->identifier;
    if (!layout_.allow_reserved_names) check_reserved_name(at, field.name);
    at.error_if(!names_.insert(field.name).second, "`%s' redeclared", field.name);
    // The full type has to be known before the member is placed, since all three placements
    // measure it, and it differs between the declarators of `float a, b[3];`.
    field.type = wrap_array_dimensions(at, type, declarator->array_specifier);
    // A size that failed has its own error, so the checks for missing sizes are left out.
    if (!has_failed_size(state_, {specifier.array_specifier, declarator->array_specifier})) {
      check_inner_dimensions_sized(at, field.type);
      at.error_if(state_.is_es && !layout_.block && field.type->is_unsized_array(),
                  "unsized array declarations are not allowed in GLSL ES");
    }
    field.interpolation = resolve_interpolation(at, given, field.type, layout_.mode);
    place_location(at, given, field);
    place_in_buffer(at, given, field);
    place_in_transform_feedback(at, given, field);

    const glsl_type* element = glsl_type_strip_arrays(field.type);
    // Structures are included because the matrices inside them follow the same layout.
    if (given.has(uniform | buffer) && (glsl_type_is_matrix(element) || element->is_struct()))
      field.matrix_layout = written_matrix_layout(given, layout_.matrix_layout);
    apply_memory_qualifiers(at, given, field);
    // ES resolves the precision against the type; elsewhere it is recorded as written.
    field.precision = state_.is_es ? resolve_variable_precision(at, given.precision, field.type) : given.precision;
  }
}

}  // namespace

std::vector<glsl_field_record> build_record_fields(const hir_emitter& out, const ast_list<ast_declarator_list>& members,
                                                   const record_layout& layout) {
  record_builder builder(out, layout);
  for (const ast_declarator_list* declaration : members) builder.add_members(*declaration);
  return std::move(builder.fields);
}

glsl_matrix_layout written_matrix_layout(const ast_type_qualifier& given, glsl_matrix_layout otherwise) {
  if (given.has(row_major)) return GLSL_MATRIX_LAYOUT_ROW_MAJOR;
  return given.has(column_major) ? GLSL_MATRIX_LAYOUT_COLUMN_MAJOR : otherwise;
}

// A definition has no value, so null is returned on every path and the result is left in `type`. A
// location that cannot be evaluated ends the work before `type` is assigned.
ir_rvalue* ast_struct_specifier::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_site at{location, state};
  record_layout members;
  if (layout && layout->has(explicit_location)) {
    const auto first = at.layout_value("location", layout->location);
    if (!first) return nullptr;
    members.first_location = varying_location_slot(layout->has(patch), *first);
  }
  type = glsl_struct_type_get(build_record_fields({instructions, state}, declarations, members), name);
  if (std::string_view(name) != anonymous_struct_name) {
    check_reserved_name(at, name);
    // From GLSL 1.30 a matching repeat of a structure gives a warning instead of an error. `type`
    // already points at the new type in both cases, but the repeat is not added to
    // `user_structures`.
    if (!state.symbols.add_type(name, type)) {
      const glsl_type* earlier = state.symbols.get_type(name);
      const bool is_repeat = state.is_version(130, 0) && earlier && earlier->is_struct() &&
                             glsl_struct_types_match(earlier, type, true, false, true);
      (is_repeat ? glsl_warning : glsl_error)(location, state, "struct `%s' previously defined", name);
      return nullptr;
    }
  }
  state.user_structures.push_back(type);
  return nullptr;
}

}  // namespace brelind
