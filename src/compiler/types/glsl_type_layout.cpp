/*
 * Measures types by recursion: a leaf answers directly, an array scales its element's answer, and
 * a structure folds over its members. The std140 and std430 functions are one walk under two
 * rules, built afresh for a call so that its tables of structure answers last no longer than that
 * call. Other functions trust strides and offsets already in the type, or derive them from a
 * callback, from natural alignment or from OpenCL rules. The counting functions mostly share one
 * saturating sum and differ in what they say of a leaf.
 */
#include "compiler/types/glsl_type_layout.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "compiler/types/answers_by_type.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned vec4_bytes = 16;
constexpr unsigned components_per_slot = 4;

// Alignment 0, which a structure without members has, leaves the value alone.
constexpr unsigned padded_to(unsigned value, unsigned alignment) {
  return alignment ? round_up(value, alignment) : value;
}
// A block size stops at the largest uint64_t, padded or not, rather than wrap.
constexpr uint64_t padded_to(uint64_t value, unsigned alignment) {
  return alignment ? saturating_multiply(div_round_up(value, uint64_t(alignment)), alignment) : value;
}

// A stride or an offset that a type record holds in fewer bits than the size it came from.
template <std::unsigned_integral T>
constexpr T saturated(uint64_t value) {
  // The minimum is taken in 64 bits, before narrowing. A plain cast would turn a stride of 2^32 +
  // 16 into 16; here it becomes 4294967295.
  return T(std::min<uint64_t>(value, std::numeric_limits<T>::max()));
}
// Offsets are signed, and a negative one means that none was given, so a huge offset has to stop
// at the largest int and not turn negative.
constexpr int saturated_offset(uint64_t value) {
  return int(std::min<uint64_t>(value, std::numeric_limits<int>::max()));
}

unsigned scalar_bytes(const glsl_type* type) { return type->bit_size() / 8; }

// A matrix lies in memory as an array of its columns, or of its rows.
struct matrix_vectors {
  // With four columns of three components, column-major order gives four vectors of three, and
  // row-major order gives three vectors of four.
  matrix_vectors(const glsl_type* matrix, bool row_major)
      : type(glsl_vector_type(matrix->base_type, row_major ? matrix->matrix_columns : matrix->vector_elements)),
        count(row_major ? matrix->vector_elements : matrix->matrix_columns) {}

  const glsl_type* type;
  unsigned count;
};

// Types are not edited in place: a changed member list goes back through the type constructors.
// `packed` and `alignment` matter for structures alone; an interface keeps its own packing, matrix
// order and name.
const glsl_type* with_fields(const glsl_type* type, std::span<const glsl_field_record> fields, bool packed = false,
                             unsigned alignment = 0) {
  if (type->is_struct()) return glsl_struct_type_get(fields, type->name, packed, alignment);
  return glsl_interface_type_get(fields, type->interface_packing, type->row_major, type->name);
}

// The rules of OpenGL 4.5, section 7.6.2.2. std140 differs from std430 only in aligning arrays, matrices and
// structures to a whole vec4.
struct block_layout {
  // 16 or 0. Zero makes the maximum and the padding that use it do nothing, and it also tells
  // `size` that the layout is std430.
  unsigned min_aggregate_alignment;
};

// One question of a block layout, with the answers for the structures met on the way.
class block_walk {
 public:
  explicit block_walk(const block_layout& rules) : min_aggregate_alignment(rules.min_aggregate_alignment) {}

  static unsigned component_size(const glsl_type* type) {
    // Whatever is neither 16 nor 64 bits wide takes four bytes, a bool included.
    return type->is_64bit() || type->is_16bit() ? scalar_bytes(type) : 4;
  }

  // The matrix order is handed down because a member without an order of its own takes that of its
  // surroundings.
  unsigned alignment(const glsl_type* type, bool row_major) {
    if (glsl_type_is_vector_or_scalar(type)) {
      if (type->vector_elements > components_per_slot) return GLSL_INVALID_LAYOUT;
      // Three components align as four: a vec3 gives 4 * 4 = 16 and a dvec3 gives 8 * 4 = 32.
      return component_size(type) * std::bit_ceil(type->vector_elements);
    }
    // A matrix aligns as an array of its vectors. A column-major mat2 has vec2 columns, so 8 in
    // std430, raised to 16 in std140.
    if (glsl_type_is_matrix(type))
      return std::max(alignment(matrix_vectors(type, row_major).type, false), min_aggregate_alignment);
    if (type->is_array()) return std::max(alignment(type->array_element, row_major), min_aggregate_alignment);
    if (!type->is_struct()) return GLSL_INVALID_LAYOUT;
    // The order is part of the key since it can change the answer: in std430 a mat2x3 member
    // aligns to 16 by columns (vec3) but to 8 by rows (vec2).
    return alignments_(type, row_major, [&] {
      // Without members this start value is the answer, 16 or 0, which is why `padded_to` has to
      // accept 0.
      unsigned largest = min_aggregate_alignment;
      for (const glsl_field_record& field : type->fields())
        largest = std::max(largest, alignment(field.type, field.is_row_major(row_major)));
      return largest;
    });
  }

  uint64_t size(const glsl_type* type, bool row_major) {
    // A vec3 takes 12 bytes although it aligns to 16, so a float that follows it fits into the
    // same 16 bytes.
    if (glsl_type_is_vector_or_scalar(type)) return component_size(type) * type->vector_elements;
    if (glsl_type_is_matrix(type)) {
      const matrix_vectors vectors(type, row_major);
      // The last vector is padded like the others: a mat3 takes 3 * 16 = 48 bytes.
      return vectors.count * array_stride(vectors.type, false);
    }
    if (type->is_array()) {
      const uint64_t stride = array_stride(type->array_element, row_major);
      // The marker for an invalid layout is passed on as it is; multiplied by the length it could
      // no longer be recognised. An unsized array has length 0 and so size 0.
      return stride == GLSL_INVALID_LAYOUT ? stride : saturating_multiply(uint64_t(type->length), stride);
    }
    if (!type->is_struct_or_interface()) return GLSL_INVALID_LAYOUT;
    return sizes_(type, row_major, [&] {
      uint64_t end = 0;
      unsigned largest = min_aggregate_alignment;
      for (const glsl_field_record& field : type->fields()) {
        // In std140 an unsized array adds neither size nor alignment. In std430 it goes through
        // the steps below: its size is 0, but its alignment still pads `end` and can raise
        // `largest`.
        if (field.type->is_unsized_array() && min_aggregate_alignment) continue;
        const bool field_row_major = field.is_row_major(row_major);
        const unsigned field_alignment = alignment(field.type, field_row_major);
        // The gap comes before the member. A float followed by a vec3 ends at 4, is padded to 16,
        // and then ends at 28.
        end = saturating_add(padded_to(end, field_alignment), size(field.type, field_row_major));
        largest = std::max(largest, field_alignment);
      }
      // The tail is padded so that structures can follow one another in an array: a lone float
      // makes 16 bytes in std140 and 4 in std430.
      return padded_to(end, largest);
    });
  }

  uint64_t array_stride(const glsl_type* element, bool row_major) {
    // A vec3 is 12 bytes long but its stride is 16. Std430 has no minimum that would pad it, so
    // its alignment stands in for its size. A float gets a stride of 16 in std140 and 4 in std430.
    const bool is_vec3 = glsl_type_is_true_vector(element) && element->vector_elements == 3;
    const uint64_t padded = is_vec3 ? alignment(element, false) : size(element, row_major);
    return padded == GLSL_INVALID_LAYOUT ? padded : padded_to(padded, min_aggregate_alignment);
  }

  // Rewrites from the inside out, and records strides, offsets and matrix order where
  // `glsl_type_explicit_size` reads them.
  const glsl_type* explicit_type(const glsl_type* type, bool row_major) {
    if (glsl_type_is_matrix(type)) {
      const unsigned stride = array_stride(matrix_vectors(type, row_major).type, false);
      return glsl_explicit_matrix_type_get(type->base_type, type->vector_elements, type->matrix_columns, stride,
                                           row_major, 0);
    }
    if (type->is_array())
      return glsl_array_type_get(explicit_type(type->array_element, row_major), type->length,
                                 array_stride(type->array_element, row_major));
    if (!type->is_struct_or_interface()) return type;
    return explicit_types_(type, row_major, [&] {
      std::vector fields(type->fields().begin(), type->fields().end());
      unsigned end = 0;
      for (glsl_field_record& field : fields) {
        const bool field_row_major = field.is_row_major(row_major);
        // The member can be rewritten before it is measured, since `alignment` and `size` go by
        // its shape and the order passed in, not by the strides and offsets it now carries.
        field.type = explicit_type(field.type, field_row_major);
        // A given offset is kept but rounded up to the alignment; otherwise the member follows the
        // one before. After a float placed at 32, `end` is 36, and a vec4 without an offset goes
        // to 48.
        field.offset = padded_to(field.offset >= 0 ? field.offset : end, alignment(field.type, field_row_major));
        end = field.offset + size(field.type, field_row_major);
      }
      return with_fields(type, fields);
    });
  }

 private:
  unsigned min_aggregate_alignment;
  // The answers hold for one set of rules, so a walk cannot be reused for another. A table is
  // entered again while it works out an answer, when a structure contains structures.
  answers_by_type<unsigned> alignments_;
  answers_by_type<uint64_t> sizes_;
  answers_by_type<const glsl_type*> explicit_types_;
};

constexpr block_layout std140{.min_aggregate_alignment = vec4_bytes};
constexpr block_layout std430{.min_aggregate_alignment = 0};

glsl_laid_out_type lay_out_members(const glsl_type* type, glsl_type_size_align_func leaf) {
  std::vector fields(type->fields().begin(), type->fields().end());
  uint64_t end = 0;
  // Starts at 1, so that a packed or empty structure reports an alignment of 1.
  unsigned largest = 1;
  for (glsl_field_record& field : fields) {
    const glsl_laid_out_type member = glsl_type_layout_with_size_align(field.type, leaf);
    // With a one-byte member before a four-byte one, the offsets are 0 and 4 and the size is 8;
    // packed, they are 0 and 1 and the size is 5.
    const unsigned alignment = type->packed ? 1 : member.align;
    const uint64_t offset = padded_to(end, alignment);
    field.type = member.type;
    field.offset = saturated_offset(offset);
    // Continues from the 64-bit offset, not from the clamped one in the field, so the size stays
    // right when the field can no longer hold the offset.
    end = saturating_add(offset, member.size);
    largest = std::max(largest, alignment);
  }
  return {with_fields(type, fields, type->packed, largest), padded_to(end, largest), largest};
}

// Adds up what `count` says of every leaf, through arrays and members, answering each structure once. The sum stops at
// its largest value rather than wrap.
template <typename Sum = unsigned, typename Count>
Sum sum_over_leaves(const glsl_type* type, Count count) {
  // Keeps deep nesting cheap: thirty structures that each hold the previous one twice have 2^30
  // paths to a leaf but need thirty answers. The order in the key is a constant false, as no count
  // depends on it.
  answers_by_type<Sum> structures;
  const auto sum = [&](const auto& self, const glsl_type* t) -> Sum {
    // Multiplies instead of visiting the elements, so a huge array costs no more than a small one.
    // An unsized array adds nothing.
    if (t->is_array()) return saturating_multiply(Sum(t->length), self(self, t->array_element));
    if (!t->is_struct_or_interface()) return count(t);
    return structures(t, false, [&] {
      Sum total = 0;
      for (const glsl_field_record& field : t->fields()) total = saturating_add(total, self(self, field.type));
      return total;
    });
  };
  return sum(sum, type);
}

bool is_counted_leaf(const glsl_type* leaf) {
  return leaf->is_numeric_or_bool() || leaf->is_handle() || leaf->is_subroutine();
}

// A matrix is one leaf, with all its components: a 64-bit one of two columns by three rows gives 6
// * 2 = 12.
unsigned leaf_component_slots(const glsl_type* leaf) {
  return leaf->is_atomic_uint() ? 0 : leaf->components() * (leaf->is_64bit() ? 2 : 1);
}

// The entries that a type flattens to in a list of uniforms.
uint64_t uniform_entry_count(const glsl_type* type, answers_by_type<uint64_t>& structures) {
  // An array of two structures, each holding a float and a vec4[3], gives 2 * (1 + 1) = 4. The
  // table belongs to the caller, so that several calls can share it.
  if (type->is_struct_or_interface())
    return structures(type, false, [&] {
      uint64_t entries = 0;
      for (const glsl_field_record& field : type->fields())
        entries = saturating_add(entries, uniform_entry_count(field.type, structures));
      return entries;
    });
  if (glsl_type_is_simple_or_array_of_simple(type)) return 1;
  return saturating_multiply(uint64_t(std::max(type->length, 1u)),
                             uniform_entry_count(type->array_element, structures));
}

}  // namespace

unsigned glsl_type_buffer_base_alignment(const glsl_type* type, bool row_major) {
  return block_walk(std140).alignment(type, row_major);
}
uint64_t glsl_type_std140_size(const glsl_type* type, bool row_major) {
  return block_walk(std140).size(type, row_major);
}
const glsl_type* glsl_type_get_std140_type(const glsl_type* type, bool row_major) {
  return block_walk(std140).explicit_type(type, row_major);
}

unsigned glsl_type_packed_base_alignment(const glsl_type* type, bool row_major) {
  return block_walk(std430).alignment(type, row_major);
}
uint64_t glsl_type_std430_size(const glsl_type* type, bool row_major) {
  return block_walk(std430).size(type, row_major);
}
unsigned glsl_type_std430_array_stride(const glsl_type* element, bool row_major) {
  return block_walk(std430).array_stride(element, row_major);
}
const glsl_type* glsl_type_get_std430_type(const glsl_type* type, bool row_major) {
  return block_walk(std430).explicit_type(type, row_major);
}

uint64_t glsl_type_explicit_size(const glsl_type* type, bool align_to_stride) {
  answers_by_type<uint64_t> structures;
  const auto size = [&](const auto& self, const glsl_type* t, bool to_stride) -> uint64_t {
    const auto strided = [&](const glsl_type* element, unsigned count) {
      // The last element counts without its padding unless `to_stride` is set: four vec3 at stride
      // 16 take 3 * 16 + 12 = 60 bytes, or 64 with it.
      return saturating_add(saturating_multiply(uint64_t(t->explicit_stride), count - 1),
                            to_stride ? t->explicit_stride : self(self, element, false));
    };
    // Length 0 is taken out first, because `count - 1` would wrap.
    if (t->is_array()) return t->length ? strided(t->array_element, t->length) : t->explicit_stride;
    if (glsl_type_is_matrix(t)) {
      const matrix_vectors vectors(t, t->row_major);
      return strided(vectors.type, vectors.count);
    }
    const uint64_t own = t->vector_elements * scalar_bytes(t);
    if (!t->is_struct_or_interface()) return own;
    // Members are measured without `to_stride`, so a structure's answer does not depend on it and
    // the key can leave it out.
    return structures(t, false, [&] {
      uint64_t end = own;
      for (const glsl_field_record& field : t->fields())
        end = std::max(end, saturating_add(uint64_t(std::max(field.offset, 0)), self(self, field.type, false)));
      return end;
    });
  };
  return size(size, type, align_to_stride);
}

glsl_laid_out_type glsl_type_layout_with_size_align(const glsl_type* type, glsl_type_size_align_func leaf) {
  if (type->is_struct_or_interface()) return lay_out_members(type, leaf);
  if (type->is_cmat()) return {type, 0, 0};
  if (type->is_array()) {
    const glsl_laid_out_type element = glsl_type_layout_with_size_align(type->array_element, leaf);
    const uint64_t stride = padded_to(element.size, element.align);
    // The last element is left unpadded: for a leaf of size 12 and alignment 16, four elements
    // take 3 * 16 + 12 = 60 bytes. The size uses the full 64-bit stride, while the type gets the
    // clamped one.
    const uint64_t size =
        type->length ? saturating_add(saturating_multiply(stride, type->length - 1), element.size) : 0;
    return {glsl_array_type_get(element.type, type->length, saturated<unsigned>(stride)), size, element.align};
  }
  // Laid out by columns, and unlike an array the last column keeps its padding: three columns of
  // size 12 and alignment 16 take 48 bytes.
  if (glsl_type_is_matrix(type)) {
    const glsl_size_align column = leaf(glsl_matrix_column_type(type));
    const unsigned stride = padded_to(column.size, column.align);
    return {glsl_simple_explicit_type_get(type->base_type, type->vector_elements, type->matrix_columns, stride, false,
                                          column.align),
            stride * type->matrix_columns, column.align};
  }
  const auto [size, align] = leaf(type);
  // Vectors carry their alignment in the type; scalars and handles come back as the same type.
  if (glsl_type_is_true_vector(type))
    type = glsl_simple_explicit_type_get(type->base_type, type->vector_elements, 1, 0, false, align);
  return {type, size, align};
}

glsl_size_align glsl_type_natural_size_align(const glsl_type* type) {
  if (type->is_numeric_or_bool() || type->is_handle())
    return {type->components() * scalar_bytes(type), scalar_bytes(type)};
  if (type->is_array()) {
    const glsl_size_align element = glsl_type_natural_size_align(type->array_element);
    // Padding is added here because a structure's natural size has none at its tail. A 32-bit
    // value followed by an 8-bit one has size 5 and alignment 4, so three of them in an array take
    // 3 * 8 = 24.
    return {saturating_multiply(saturated<unsigned>(padded_to(uint64_t{element.size}, element.align)), type->length),
            element.align};
  }
  glsl_size_align whole;
  for (const glsl_field_record& field : type->fields()) {
    const glsl_size_align member = glsl_type_natural_size_align(field.type);
    whole = {saturated<unsigned>(saturating_add(padded_to(uint64_t{whole.size}, member.align), member.size)),
             std::max(whole.align, member.align)};
  }
  return whole;
}

unsigned glsl_type_cl_size(const glsl_type* type) {
  if (glsl_type_is_vector_or_scalar(type))
    return std::bit_ceil(type->vector_elements) * (type->is_cmat() ? 4 : scalar_bytes(type));
  if (type->is_array()) return glsl_type_cl_size(type->array_element) * type->length;
  if (!type->is_struct()) return 1;
  unsigned end = 0;
  for (const glsl_field_record& field : type->fields())
    end = padded_to(end, type->packed ? 1 : glsl_type_cl_alignment(field.type)) + glsl_type_cl_size(field.type);
  return padded_to(end, glsl_type_cl_alignment(type));
}

unsigned glsl_type_cl_alignment(const glsl_type* type) {
  // An array aligns as its innermost element does.
  type = glsl_type_strip_arrays(type);
  if (glsl_type_is_vector_or_scalar(type)) return glsl_type_cl_size(type);
  unsigned largest = 1;
  if (type->is_struct() && !type->packed)
    for (const glsl_field_record& field : type->fields())
      largest = std::max(largest, glsl_type_cl_alignment(field.type));
  return largest;
}

unsigned glsl_type_component_slots(const glsl_type* type) { return sum_over_leaves(type, leaf_component_slots); }

uint64_t glsl_type_component_slots_64(const glsl_type* type) {
  return sum_over_leaves<uint64_t>(type, leaf_component_slots);
}

// Visits every element, since the padding depends on where each value starts and so can differ
// between equal elements.
unsigned glsl_type_component_slots_aligned(const glsl_type* type, unsigned start) {
  if (type->is_array() || type->is_struct_or_interface()) {
    unsigned count = 0;
    for (unsigned i = 0; i < type->length; ++i)
      count += glsl_type_component_slots_aligned(
          type->is_array() ? type->array_element : glsl_struct_field_type_at(type, i), start + count);
    return count;
  }
  const unsigned count = glsl_type_component_slots(type);
  // A dvec2 at component 1 would end past the slot, so it counts 4 + 1 = 5. A double at 1 fits and
  // counts 2; at 3 it counts 3.
  const bool straddles =
      type->is_64bit() && start % 2 == 1 && start % components_per_slot + count > components_per_slot;
  return count + straddles;
}

unsigned glsl_type_dword_count(const glsl_type* type, bool bindless) {
  return sum_over_leaves(type, [&](const glsl_type* leaf) -> unsigned {
    if (leaf->is_handle()) return bindless ? 2 : 0;
    if (!leaf->is_numeric_or_bool()) return leaf->is_cmat() || leaf->is_void() || leaf->is_subroutine();
    const auto dwords = [&](unsigned components) { return div_round_up(components * scalar_bytes(leaf), 4); };
    // Columns of 16-bit matrices are rounded up one by one: three columns of three components take
    // 3 * 2 = 6 words, where 18 bytes packed together would take 5.
    return leaf->is_16bit() ? dwords(leaf->vector_elements) * leaf->matrix_columns : dwords(leaf->components());
  });
}

unsigned glsl_type_count_location_slots(const glsl_type* type, bool is_vertex_input, bool bindless) {
  return sum_over_leaves(type, [&](const glsl_type* leaf) -> unsigned {
    if (!leaf->is_numeric_or_bool()) return leaf->is_handle() ? bindless : leaf->is_subroutine();
    // A four-column matrix with wide 64-bit columns takes 8 locations, or 4 as a vertex input.
    return leaf->matrix_columns * (glsl_type_is_wide64(leaf) && !is_vertex_input ? 2 : 1);
  });
}

unsigned glsl_type_leaf_count(const glsl_type* type) { return sum_over_leaves(type, is_counted_leaf); }

uint64_t glsl_type_leaf_count_64(const glsl_type* type) { return sum_over_leaves<uint64_t>(type, is_counted_leaf); }

unsigned glsl_type_varying_count(const glsl_type* type) {
  if (type->is_array())
    return (glsl_type_is_simple_or_array_of_simple(type) ? 1 : type->length) *
           glsl_type_varying_count(type->array_element);
  unsigned count = type->is_numeric_or_bool();
  for (const glsl_field_record& field : type->fields()) count += glsl_type_varying_count(field.type);
  return count;
}

uint64_t glsl_type_uniform_entry_count(const glsl_type* type) {
  answers_by_type<uint64_t> structures;
  return uniform_entry_count(type, structures);
}

unsigned glsl_type_record_location_offset(const glsl_type* type, unsigned member_count) {
  type = glsl_type_strip_arrays(type);
  if (!type->is_struct()) return 0;
  answers_by_type<uint64_t> structures;
  uint64_t entries = 0;
  // `member_count` must not exceed the number of members, as `first` requires. The members share
  // one table, so a structure used by several is counted once. After a float and an array of two
  // structures of two plain values, the offset is 1 + 4 = 5.
  for (const glsl_field_record& field : type->fields().first(member_count))
    entries = saturating_add(entries, uniform_entry_count(field.type, structures));
  return unsigned(std::min<uint64_t>(entries, UINT32_MAX));
}

}  // namespace brelind
