// The translator's record of a SPIR-V type: its kind, the GLSL type that NIR uses for it, and what the IR type does
// not carry (strides, member offsets, storage classes, block flags). Records are built by the type instructions and
// not changed afterwards, except that the OpTypePointer of a forward-declared pointer fills in `pointed`.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/spirv/module/state.h"
#include "compiler/spirv/types/variable_mode.h"
#include "compiler/types/glsl_type.h"
#include "util/format/pipe_format.h"

namespace brelind {

enum vtn_base_type : uint8_t {
  vtn_base_type_void,
  vtn_base_type_scalar,
  vtn_base_type_vector,
  vtn_base_type_matrix,
  vtn_base_type_array,
  vtn_base_type_struct,
  vtn_base_type_pointer,
  vtn_base_type_image,
  vtn_base_type_sampler,
  vtn_base_type_sampled_image,
  vtn_base_type_accel_struct,
  vtn_base_type_ray_query,
  vtn_base_type_function,
  vtn_base_type_event,
  vtn_base_type_cooperative_matrix,
};
inline constexpr unsigned vtn_base_type_count = vtn_base_type_cooperative_matrix + 1;
const char* vtn_base_type_name(vtn_base_type type);

// How deeply types may nest (arrays of arrays, structs in structs) before a module is refused.
inline constexpr unsigned vtn_max_type_depth = 256;

struct vtn_type {
  vtn_base_type base_type;
  const glsl_type* type;  // null for function types; with explicit layout where decorations gave one
  uint32_t id;            // copies made for decorated struct members keep the declaring id
  uint32_t length;        // components, columns, elements (0: runtime array), members or parameters
  uint32_t stride;        // arrays and pointers: ArrayStride; matrices: between columns; vectors: a component's bytes
  gl_access_qualifier access;
  uint16_t depth;  // levels of nesting, this one included; below vtn_max_type_depth

  // Vectors, matrices, arrays, cooperative matrices: the component, column or element type.
  vtn_type* array_element;
  bool row_major;  // matrices
  // Set on a struct member's own copy by the BuiltIn member decoration.
  bool is_builtin;
  spv_builtin builtin;

  // Structs.
  std::span<vtn_type*> members;
  std::span<uint32_t> offsets;  // from Offset; 0 where there is none
  bool block, buffer_block, builtin_block, packed;

  // Pointers.
  vtn_type* pointed;  // null while only forward-declared
  spv_storage_class storage_class;

  // Images and sampled images.
  const glsl_type* glsl_image;
  pipe_format image_format;
  spv_access_qualifier access_qualifier;
  vtn_type* image;  // of a sampled image

  // Function types.
  std::span<vtn_type*> params;
  vtn_type* return_type;

  // Cooperative matrices: the element type; the shape is in `type`.
  vtn_type* component_type;
};

// Handles one type instruction of the types, constants and variables section.
void vtn_handle_type(spirv_translation_state& b, spv_op opcode, vtn_words w);

// Whether the two types have the same structure.
bool vtn_types_compatible(spirv_translation_state& b, const vtn_type* first, const vtn_type* second);

// The GLSL type of a variable of that mode: explicit layout kept or dropped, opaque types rewritten.
const glsl_type* vtn_type_to_nir_type(spirv_translation_state& b, const vtn_type* type, vtn_variable_mode mode);

// A copy, with private member, offset and parameter arrays.
vtn_type* vtn_type_copy(spirv_translation_state& b, const vtn_type* type);
// The element type below all array levels.
vtn_type* vtn_type_without_array(vtn_type* type);
// Whether a Block or BufferBlock struct lies anywhere inside, through arrays and members.
bool vtn_type_contains_block(spirv_translation_state& b, const vtn_type* type);
// Fails when a forward-declared pointer never got its OpTypePointer.
void vtn_check_forward_pointers(spirv_translation_state& b);
// Recomputes the GLSL array types of an array and its array elements, innermost first.
void vtn_rebuild_array_glsl_types(spirv_translation_state& b, vtn_type* type);

// The GLSL type of a scalar constant's bit size, as NIR values hold it: 1 for bool, 64 for handles.
unsigned vtn_glsl_bit_size(const glsl_type* type);

}  // namespace brelind
