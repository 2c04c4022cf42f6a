// The variable modes of SPIR-V storage classes: which NIR mode a storage class becomes and how pointers into it are
// addressed. Every pointer type, null pointer, parameter and access chain asks these two questions.
#pragma once

#include "compiler/nir/core/enums.h"
#include "compiler/nir/lower/memory/address_format.h"
#include "compiler/spirv/module/state.h"

namespace brelind {

enum vtn_variable_mode : uint8_t {
  vtn_variable_mode_function,
  vtn_variable_mode_private,
  vtn_variable_mode_uniform,
  vtn_variable_mode_atomic_counter,
  vtn_variable_mode_ubo,
  vtn_variable_mode_ssbo,
  vtn_variable_mode_phys_ssbo,
  vtn_variable_mode_push_constant,
  vtn_variable_mode_workgroup,
  vtn_variable_mode_cross_workgroup,
  vtn_variable_mode_task_payload,
  vtn_variable_mode_generic,
  vtn_variable_mode_constant,
  vtn_variable_mode_input,
  vtn_variable_mode_output,
  vtn_variable_mode_image,
  vtn_variable_mode_accel_struct,
  vtn_variable_mode_call_data,
  vtn_variable_mode_call_data_in,
  vtn_variable_mode_ray_payload,
  vtn_variable_mode_ray_payload_in,
  vtn_variable_mode_hit_attrib,
  vtn_variable_mode_shader_record,
  vtn_variable_mode_node_payload,
};

// The mode of a storage class, given the pointed type without arrays (or null); `nir_mode`, when given, receives the
// NIR mode. A storage class that the translator does not handle fails.
vtn_variable_mode vtn_mode_for_storage_class(spirv_translation_state& b, spv_storage_class storage_class,
                                             const vtn_type* interface_type, nir_variable_mode* nir_mode);

nir_address_format vtn_address_format_for_mode(spirv_translation_state& b, vtn_variable_mode mode);

}  // namespace brelind
