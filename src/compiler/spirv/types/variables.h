// SPIR-V variables: the record of each OpVariable, the NIR variable made for it, and how the decorations of the
// variable and of its block's members (locations, bindings, built-ins, interpolation, access) are written into it.
#pragma once

#include <cstdint>

#include "compiler/spirv/module/state.h"
#include "compiler/spirv/types/variable_mode.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

struct vtn_type;
struct vtn_pointer;
struct vtn_decoration;
struct nir_variable_data;

struct vtn_variable {
  vtn_variable_mode mode;
  vtn_type* type;  // the pointed type
  uint32_t descriptor_set;
  uint32_t binding;
  bool explicit_binding;
  uint32_t offset;
  uint32_t input_attachment_index;  // ~0u when there is none
  nir_variable* var;
  int32_t base_location;  // of a whole block whose members carry their own data; -1 when there is none
  gl_access_qualifier access;
};

// Builds the variable of the result value, which the caller has claimed as a pointer, and registers its NIR
// variable in the shader or in the current function. `initializer` may be null.
void vtn_variable_create(spirv_translation_state& b, vtn_value* result, vtn_type* pointer_type,
                         spv_storage_class storage_class, vtn_value* initializer);

// A decoration walk callback; `data` is the vtn_variable.
void var_decoration_cb(spirv_translation_state& b, vtn_value* value, int member, const vtn_decoration* decoration,
                       void* data);
// Writes one decoration into one data record: the variable's own, or one member's.
void vtn_apply_variable_decoration(spirv_translation_state& b, nir_variable_data* data,
                                   const vtn_decoration* decoration);
void vtn_set_variable_alignment(spirv_translation_state& b, vtn_variable* variable, uint32_t alignment);

}  // namespace brelind
