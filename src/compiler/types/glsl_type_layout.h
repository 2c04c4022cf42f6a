// How much room a `glsl_type` takes: the std140 and std430 block layouts, other memory layouts, and counts of
// components and slots. Functions that return a type need a reference on the type cache.
#pragma once

#include "compiler/types/glsl_type.h"

namespace brelind {

// The size or alignment of a type that cannot be a member of a block.
inline constexpr unsigned GLSL_INVALID_LAYOUT = ~0u;

// std140. The rewritten type carries explicit strides and member offsets.
unsigned glsl_type_buffer_base_alignment(const glsl_type* type, bool row_major);
// Block sizes are in 64 bits, where no array can wrap them, and stop at the largest uint64_t.
uint64_t glsl_type_std140_size(const glsl_type* type, bool row_major);
const glsl_type* glsl_type_get_std140_type(const glsl_type* type, bool row_major);

// std430.
unsigned glsl_type_packed_base_alignment(const glsl_type* type, bool row_major);
uint64_t glsl_type_std430_size(const glsl_type* type, bool row_major);
unsigned glsl_type_std430_array_stride(const glsl_type* element, bool row_major);
const glsl_type* glsl_type_get_std430_type(const glsl_type* type, bool row_major);

// The size of a type that carries explicit strides and offsets; `align_to_stride` counts the padding after the last
// element or column. An unsized array counts as one element. In 64 bits, stopping at the largest uint64_t, since the
// strides and offsets of a SPIR-V module are outside input.
uint64_t glsl_type_explicit_size(const glsl_type* type, bool align_to_stride = false);

struct glsl_size_align {
  unsigned size = 0;
  unsigned align = 0;
};
using glsl_type_size_align_func = glsl_size_align (*)(const glsl_type* type);

struct glsl_laid_out_type {
  const glsl_type* type;
  uint64_t size;  // stops at the largest uint64_t
  unsigned align;
};
// The type with the explicit strides and offsets that follow from what `leaf` says of scalars, vectors and handles.
// The size is in 64 bits, since no limit has been checked yet; a stride or offset past what the type can hold stops at
// its largest value, in a type whose size no limit allows.
glsl_laid_out_type glsl_type_layout_with_size_align(const glsl_type* type, glsl_type_size_align_func leaf);

// Everything aligned to its scalar. The size of an array or a structure stops at the largest unsigned.
glsl_size_align glsl_type_natural_size_align(const glsl_type* type);

// Vectors padded to a power of two of components, and aligned to their size.
unsigned glsl_type_cl_size(const glsl_type* type);
unsigned glsl_type_cl_alignment(const glsl_type* type);

// 32-bit components; a 64-bit value or a handle takes two.
unsigned glsl_type_component_slots(const glsl_type* type);
// The same without overflow, for declarations that may lie far beyond every limit.
uint64_t glsl_type_component_slots_64(const glsl_type* type);
// The same from component `start`, with the padding that keeps a 64-bit value from straddling two slots.
unsigned glsl_type_component_slots_aligned(const glsl_type* type, unsigned start);
// 32-bit words, with 8- and 16-bit components packed.
unsigned glsl_type_dword_count(const glsl_type* type, bool bindless);
// vec4 locations. A vertex input takes one for each column, however wide.
unsigned glsl_type_count_location_slots(const glsl_type* type, bool is_vertex_input, bool bindless);
unsigned glsl_type_leaf_count(const glsl_type* type);
uint64_t glsl_type_leaf_count_64(const glsl_type* type);
// The varyings that transform feedback can name; an innermost array of plain values is one.
unsigned glsl_type_varying_count(const glsl_type* type);
// The entries that a type flattens to in a list of uniforms, as a block lists its members: one for each plain value or
// array of them, and those of each element of an array of structures or arrays, where an unsized array has one. Each
// structure is answered once, and the count stops at the largest uint64_t.
uint64_t glsl_type_uniform_entry_count(const glsl_type* type);
// The uniform entries that the first `member_count` members of a structure (or array of structures) flatten to.
unsigned glsl_type_record_location_offset(const glsl_type* type, unsigned member_count);

}  // namespace brelind
