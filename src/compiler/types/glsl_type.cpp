// Questions about the structure of a type, and the types that are made from another one.
#include "compiler/types/glsl_type.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "compiler/types/answers_by_type.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Takes types apart and asks the type getters for the results, which are interned, so equal types
// can be compared by pointer. Questions about what a type contains read its set of leaf base types
// through any_leaf and need no walk. Functions that change the type inside an array strip the
// arrays, change what is left and put the same dimensions back with glsl_type_rewrap_arrays. Walks
// that do enter structures share answers through answers_by_type.
constexpr unsigned atomic_counter_size = 4;

// Whether a leaf of the type `matches`, which may read only the leaf's base type.
template <typename Predicate>
bool any_leaf(const glsl_type* type, Predicate matches) {
  // The set holds a base type once however often it occurs, so a structure of a hundred floats
  // calls the predicate once.
  for (const unsigned base : set_bits(glsl_type_leaf_base_types(type))) {
    const glsl_type leaf{.base_type = glsl_base_type(base)};
    if (matches(&leaf)) return true;
  }
  return false;
}

// What two members must always agree on, besides their types and names.
auto qualifiers_of(const glsl_field_record& f) {
  // The tuple refers to the fields of f and must not outlive it. Type, name, location and
  // precision are absent because glsl_struct_types_match handles them itself; a new qualifier is
  // ignored in matching until it is listed here.
  return std::tie(f.matrix_layout, f.component, f.offset, f.interpolation, f.centroid, f.sample, f.patch,
                  f.memory_read_only, f.memory_write_only, f.memory_coherent, f.memory_volatile, f.memory_restrict,
                  f.image_format, f.xfb_buffer, f.xfb_stride, f.explicit_xfb_buffer);
}

glsl_base_type narrowed_to_16bit(glsl_base_type base) {
  switch (base) {
    case GLSL_TYPE_FLOAT: return GLSL_TYPE_FLOAT16;
    case GLSL_TYPE_INT: return GLSL_TYPE_INT16;
    case GLSL_TYPE_UINT: return GLSL_TYPE_UINT16;
    default: return base;
  }
}

}  // namespace

// Multiplies the lengths of all dimensions: float[3][4] gives 12. Zero means that the type is no
// array, or that one of its dimensions has length zero.
unsigned glsl_type_flat_array_length(const glsl_type* type) {
  if (!type->is_array()) return 0;
  unsigned length = 1;
  for (; type->is_array(); type = type->array_element) length *= type->length;
  return length;
}

// An atomic_uint[3][2] gives 3 * 2 * 4 = 24. Structures give 0, as their members are not looked
// into.
unsigned glsl_type_atomic_size(const glsl_type* type) {
  if (type->is_array()) return type->length * glsl_type_atomic_size(type->array_element);
  return type->is_atomic_uint() ? atomic_counter_size : 0;
}

const glsl_type* glsl_type_innermost_scalar_type(const glsl_type* type) {
  type = glsl_type_strip_arrays(type);
  return type->is_numeric_or_bool() ? glsl_scalar_type_of(type) : type;
}

// Goes down one level at a time: mat4x3[2] gives mat4x3, then vec3, then float.
const glsl_type* glsl_type_element(const glsl_type* type) {
  if (glsl_type_is_matrix(type)) return glsl_matrix_column_type(type);
  return glsl_type_is_true_vector(type) ? glsl_scalar_type_of(type) : type->array_element;
}

const glsl_type* glsl_cmat_element_type(const glsl_type* type) {
  return glsl_simple_explicit_type_get(type->cmat_desc.element_type, 1, 1);
}

const glsl_type* glsl_matrix_column_type(const glsl_type* matrix) {
  if (!glsl_type_is_matrix(matrix)) return glsl_error_type;
  // The components of a row-major column lie one matrix stride apart.
  const unsigned stride = matrix->row_major ? matrix->explicit_stride : 0;
  // A column-major column starts at a multiple of the stride and keeps the alignment. A row-major
  // one may start partway along a row, so it cannot promise that.
  const unsigned alignment = matrix->row_major ? 0 : matrix->explicit_alignment;
  return glsl_simple_explicit_type_get(matrix->base_type, matrix->vector_elements, 1, stride, false, alignment);
}

// The mirror of the column case: in a column-major matrix, neighbours in a row lie one matrix
// stride apart. A mat2x3 has rows of two components.
const glsl_type* glsl_matrix_row_type(const glsl_type* matrix) {
  if (!glsl_type_is_matrix(matrix)) return glsl_error_type;
  return glsl_simple_explicit_type_get(matrix->base_type, matrix->matrix_columns, 1,
                                       matrix->row_major ? 0 : matrix->explicit_stride);
}

const glsl_type* glsl_matrix_multiply_result_type(const glsl_type* a, const glsl_type* b) {
  const bool a_is_matrix = glsl_type_is_matrix(a), b_is_matrix = glsl_type_is_matrix(b);
  if (!a_is_matrix && !b_is_matrix) return a == b ? a : glsl_error_type;
  // The row of the left operand must be the very type of the right one's column. mat2x3 * mat4x2
  // compares vec2 with vec2 and gives mat4x3. A vector on the left counts as a row and one on the
  // right as a column, while a scalar beside a matrix gives the error type.
  if ((a_is_matrix ? glsl_matrix_row_type(a) : a) != (b_is_matrix ? glsl_matrix_column_type(b) : b))
    return glsl_error_type;
  if (!a_is_matrix) return glsl_vector_type(a->base_type, b->matrix_columns);
  return glsl_simple_type_get(a->base_type, a->vector_elements, b->matrix_columns);
}

const glsl_type* glsl_type_array_stripped_column(const glsl_type* type) {
  type = glsl_type_strip_arrays(type);
  return glsl_type_is_matrix(type) ? glsl_matrix_column_type(type) : type;
}

namespace {

// Each structure is stripped once, since a member type may repeat at every level of a tree.
const glsl_type* bare_type(const glsl_type* type, answers_by_type<const glsl_type*>& structures) {
  if (type->is_numeric_or_bool())
    return glsl_simple_type_get(type->base_type, type->vector_elements, type->matrix_columns);
  if (type->is_array()) return glsl_array_type_get(bare_type(type->array_element, structures), type->length);
  if (!type->is_struct_or_interface()) return type;
  // The majority is passed as false because it does not affect the bare form, so each structure
  // has one entry.
  return structures(type, false, [&] {
    std::vector<glsl_field_record> fields;
    for (const glsl_field_record& field : type->fields())
      fields.push_back({.type = bare_type(field.type, structures), .name = field.name});
    return glsl_struct_type_get(fields, type->name);
  });
}

}  // namespace

const glsl_type* glsl_get_bare_type(const glsl_type* type) {
  answers_by_type<const glsl_type*> structures;
  return bare_type(type, structures);
}

// Rebuilds from the innermost dimension outwards, keeping each length and explicit stride of the
// shape: float in the shape of vec4[2][3] becomes float[2][3].
const glsl_type* glsl_type_rewrap_arrays(const glsl_type* inner, const glsl_type* shape) {
  if (!shape->is_array()) return inner;
  return glsl_array_type_get(glsl_type_rewrap_arrays(inner, shape->array_element), shape->length,
                             shape->explicit_stride);
}

const glsl_type* glsl_type_with_vector_size(const glsl_type* type, unsigned components) {
  return glsl_type_rewrap_arrays(glsl_simple_explicit_type_get(glsl_type_strip_arrays(type)->base_type, components, 1),
                                 type);
}

const glsl_type* glsl_type_to_16bit(const glsl_type* type) {
  const glsl_type* inner = glsl_type_strip_arrays(type);
  const glsl_base_type base = narrowed_to_16bit(inner->base_type);
  // An unchanged base type means there was nothing to narrow. Matrices are left alone too, so
  // mat4[2] comes back as it is, while vec3[4] becomes f16vec3[4].
  if (base == inner->base_type || glsl_type_is_matrix(inner)) return type;
  return glsl_type_rewrap_arrays(
      glsl_simple_explicit_type_get(base, inner->vector_elements, 1, inner->explicit_stride, inner->row_major), type);
}

const glsl_type* glsl_type_scalar_keep_arrays(const glsl_type* type) {
  return glsl_type_rewrap_arrays(glsl_type_innermost_scalar_type(type), type);
}

int glsl_struct_field_index(const glsl_type* type, std::string_view name) {
  const auto fields = type->fields();
  const auto found = std::ranges::find_if(fields, [&](const glsl_field_record& field) { return field.name == name; });
  return found == fields.end() ? -1 : int(found - fields.begin());
}

const glsl_type* glsl_struct_field_type_by_name(const glsl_type* type, std::string_view name) {
  const int index = glsl_struct_field_index(type, name);
  return index < 0 ? glsl_error_type : glsl_struct_field_type_at(type, index);
}

bool glsl_struct_types_match(const glsl_type* a, const glsl_type* b, bool match_name, bool match_locations,
                             bool match_precision) {
  if (a->interface_packing != b->interface_packing || a->row_major != b->row_major ||
      a->explicit_alignment != b->explicit_alignment || a->packed != b->packed)
    return false;
  if (match_name && std::string_view(a->name) != b->name) return false;
  return std::ranges::equal(a->fields(), b->fields(), [&](const glsl_field_record& x, const glsl_field_record& y) {
    // With precision, member types must be the same interned record. Without it, two records may
    // differ, so they are compared level by level. A differing number of fields already makes
    // equal return false.
    const bool same_type = match_precision ? x.type == y.type && x.precision == y.precision
                                           : glsl_record_compare_no_precision(x.type, y.type);
    return same_type && std::string_view(x.name) == y.name && qualifiers_of(x) == qualifiers_of(y) &&
           (!match_locations || x.location == y.location);
  });
}

bool glsl_record_compare_no_precision(const glsl_type* a, const glsl_type* b) {
  if (a == b) return true;
  if (a->base_type != b->base_type) return false;
  if (a->is_array())
    return a->length == b->length && glsl_record_compare_no_precision(a->array_element, b->array_element);
  // Different records of the same base type match only as structures, so vec3 and vec4 fail here.
  // Nested structures are compared by name and location even when the outer call asked for
  // neither.
  return a->is_struct_or_interface() && glsl_struct_types_match(a, b, true, true, false);
}

glsl_interface_packing glsl_type_layout_class(const glsl_type* block, bool supports_std430) {
  const glsl_interface_packing packing = block->interface_packing;
  if (packing == GLSL_INTERFACE_PACKING_STD140 || packing == GLSL_INTERFACE_PACKING_STD430) return packing;
  // Any packing other than the two standard ones falls back to the one the caller supports.
  return supports_std430 ? GLSL_INTERFACE_PACKING_STD430 : GLSL_INTERFACE_PACKING_STD140;
}

bool glsl_type_contains_sampler(const glsl_type* type) {
  return any_leaf(type, [](const glsl_type* leaf) { return leaf->is_sampler(); });
}

bool glsl_type_contains_integer(const glsl_type* type) {
  return any_leaf(type,
                  [](const glsl_type* leaf) { return leaf->is_integer() || leaf->is_boolean() || leaf->is_handle(); });
}

bool glsl_type_has_double(const glsl_type* type) {
  return any_leaf(type, [](const glsl_type* leaf) { return leaf->is_double(); });
}

bool glsl_type_contains_64bit(const glsl_type* type) {
  return any_leaf(type, [](const glsl_type* leaf) { return leaf->is_64bit(); });
}

bool glsl_type_contains_opaque_handle(const glsl_type* type) {
  return any_leaf(
      type, [](const glsl_type* leaf) { return leaf->is_sampler() || leaf->is_image() || leaf->is_atomic_uint(); });
}

bool glsl_type_contains_subroutine(const glsl_type* type) {
  return any_leaf(type, [](const glsl_type* leaf) { return leaf->is_subroutine(); });
}

bool glsl_type_has_image(const glsl_type* type) {
  return any_leaf(type, [](const glsl_type* leaf) { return leaf->is_image(); });
}

bool glsl_type_contains_array(const glsl_type* type) { return type->holds_array; }

// Counts leaves, not components, so a vec4 is one float leaf. A structure with a sampler2D and a
// sampler2D[3] holds 1 + 3 = 4 samplers, and an array of five such structures 20. The arithmetic
// saturates so that huge nested arrays do not wrap round to a small count.
unsigned glsl_type_count_base_type(const glsl_type* type, glsl_base_type base) {
  answers_by_type<unsigned> structures;
  const auto count = [&](const auto& self, const glsl_type* t) -> unsigned {
    // Most types hold no leaf of the kind asked for, and need no walk.
    if (!(glsl_type_leaf_base_types(t) & bit(base))) return 0;
    if (t->is_array()) return saturating_multiply(t->length, self(self, t->array_element));
    if (!t->is_struct()) return t->base_type == base;
    return structures(t, false, [&] {
      unsigned total = 0;
      for (const glsl_field_record& field : t->fields()) total = saturating_add(total, self(self, field.type));
      return total;
    });
  };
  return count(count, type);
}

}  // namespace brelind
