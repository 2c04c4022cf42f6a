/*
 * Classifies SPIR-V storage classes for the translator and picks how pointers into each kind of
 * memory are represented. The first function combines a storage class with the pointed type and
 * the shader stage, and yields the translator's own mode plus the NIR mode that goes with it. The
 * second takes that mode and returns an address format, either from the translation options or as
 * a fixed choice, so a caller resolves the mode first and the format from it. Neither keeps state
 * of its own between calls.
 */
#include "compiler/spirv/types/variable_mode.h"

#include "compiler/spirv/types/types.h"

namespace brelind {

// The storage class alone does not settle UniformConstant, Uniform, Input and Output: the first
// two also depend on the pointed type, and UniformConstant, Input and Output on the shader stage.
// An array type passed in unstripped would hide the block flags and the image type tested here.
vtn_variable_mode vtn_mode_for_storage_class(spirv_translation_state& b, spv_storage_class storage_class,
                                             const vtn_type* interface_type, nir_variable_mode* nir_mode) {
  vtn_variable_mode mode;
  // Cases that set only `mode` keep this value: the non-image, non-kernel branch of
  // UniformConstant, a Uniform type without either block flag, and AtomicCounter.
  nir_variable_mode nir = nir_var_uniform;
  const gl_shader_stage stage = b.shader->info.stage;
  switch (storage_class) {
    case spv_storage_class::UniformConstant:
      // Tested before the kernel stage, so a storage image in a kernel becomes an image variable
      // and not constant memory.
      if (interface_type && interface_type->base_type == vtn_base_type_image && interface_type->glsl_image &&
          interface_type->glsl_image->is_image()) {
        mode = vtn_variable_mode_image;
        nir = nir_var_image;
      } else if (stage == VORL_SHADER_KERNEL) {
        mode = vtn_variable_mode_constant;
        nir = nir_var_mem_constant;
      } else {
        mode = interface_type && interface_type->base_type == vtn_base_type_accel_struct
                   ? vtn_variable_mode_accel_struct
                   : vtn_variable_mode_uniform;
      }
      break;
    case spv_storage_class::Uniform:
      // A null type counts as a block here, so a caller without type information gets the UBO
      // mode.
      if (!interface_type || interface_type->block) {
        mode = vtn_variable_mode_ubo;
        nir = nir_var_mem_ubo;
      } else if (interface_type->buffer_block) {
        // Uniform with BufferBlock is the older SPIR-V spelling of a storage buffer, hence the
        // same pair of modes as StorageBuffer.
        mode = vtn_variable_mode_ssbo;
        nir = nir_var_mem_ssbo;
      } else {
        mode = vtn_variable_mode_uniform;
      }
      break;
    case spv_storage_class::StorageBuffer:
      mode = vtn_variable_mode_ssbo;
      nir = nir_var_mem_ssbo;
      break;
    case spv_storage_class::PhysicalStorageBuffer:
      mode = vtn_variable_mode_phys_ssbo;
      nir = nir_var_mem_global;
      break;
    case spv_storage_class::Input:
      // Input of a mesh shader is treated as the task payload, and the Output case mirrors this
      // for the task stage, so both ends land in the same mode.
      mode = stage == VORL_SHADER_MESH ? vtn_variable_mode_task_payload : vtn_variable_mode_input;
      nir = stage == VORL_SHADER_MESH ? nir_var_mem_task_payload : nir_var_shader_in;
      break;
    case spv_storage_class::Output:
      mode = stage == VORL_SHADER_TASK ? vtn_variable_mode_task_payload : vtn_variable_mode_output;
      nir = stage == VORL_SHADER_TASK ? nir_var_mem_task_payload : nir_var_shader_out;
      break;
    case spv_storage_class::Private:
      mode = vtn_variable_mode_private;
      nir = nir_var_shader_temp;
      break;
    case spv_storage_class::Function:
      mode = vtn_variable_mode_function;
      nir = nir_var_function_temp;
      break;
    case spv_storage_class::Workgroup:
      mode = vtn_variable_mode_workgroup;
      nir = nir_var_mem_shared;
      break;
    case spv_storage_class::TaskPayloadWorkgroupEXT:
      mode = vtn_variable_mode_task_payload;
      nir = nir_var_mem_task_payload;
      break;
    case spv_storage_class::AtomicCounter: mode = vtn_variable_mode_atomic_counter; break;
    case spv_storage_class::Image:
      mode = vtn_variable_mode_image;
      nir = nir_var_image;
      break;
    case spv_storage_class::CrossWorkgroup:
      mode = vtn_variable_mode_cross_workgroup;
      nir = nir_var_mem_global;
      break;
    case spv_storage_class::PushConstant:
      mode = vtn_variable_mode_push_constant;
      nir = nir_var_mem_push_const;
      break;
    case spv_storage_class::CallableDataKHR:
      mode = vtn_variable_mode_call_data;
      nir = nir_var_shader_temp;
      break;
    case spv_storage_class::IncomingCallableDataKHR:
      mode = vtn_variable_mode_call_data_in;
      nir = nir_var_shader_call_data;
      break;
    case spv_storage_class::RayPayloadKHR:
      mode = vtn_variable_mode_ray_payload;
      nir = nir_var_shader_temp;
      break;
    case spv_storage_class::IncomingRayPayloadKHR:
      mode = vtn_variable_mode_ray_payload_in;
      nir = nir_var_shader_call_data;
      break;
    case spv_storage_class::HitAttributeKHR:
      mode = vtn_variable_mode_hit_attrib;
      nir = nir_var_ray_hit_attrib;
      break;
    case spv_storage_class::ShaderRecordBufferKHR:
      mode = vtn_variable_mode_shader_record;
      nir = nir_var_mem_constant;
      break;
    case spv_storage_class::NodePayloadAMDX:
      mode = vtn_variable_mode_node_payload;
      nir = nir_var_mem_node_payload_in;
      break;
    case spv_storage_class::Generic:
      mode = vtn_variable_mode_generic;
      // A generic pointer may refer to any of these memories, so the NIR mode is a set of bits
      // rather than a single one.
      nir = nir_variable_mode(nir_var_shader_temp | nir_var_function_temp | nir_var_mem_shared | nir_var_mem_global);
      break;
    default:
      // Does not return, so `mode` has a value wherever the code below the switch reads it.
      vtn_abort_translation(b, "Unhandled variable storage class: %s (%u)", spirv_name_storage_class(storage_class),
                            uint32_t(storage_class));
  }
  if (nir_mode) *nir_mode = nir;
  return mode;
}

nir_address_format vtn_address_format_for_mode(spirv_translation_state& b, vtn_variable_mode mode) {
  const spirv_translation_options& o = b.options;
  switch (mode) {
    case vtn_variable_mode_ubo: return o.ubo_address_format;
    case vtn_variable_mode_ssbo: return o.ssbo_address_format;
    case vtn_variable_mode_phys_ssbo: return o.phys_ssbo_address_format;
    case vtn_variable_mode_push_constant: return o.push_const_address_format;
    case vtn_variable_mode_workgroup: return o.shared_address_format;
    case vtn_variable_mode_generic:
    case vtn_variable_mode_cross_workgroup: return o.global_address_format;
    case vtn_variable_mode_shader_record:
    case vtn_variable_mode_constant: return o.constant_address_format;
    case vtn_variable_mode_task_payload: return o.task_payload_address_format;
    // Function memory uses the configured format only with physical pointers; otherwise its
    // pointers stay logical.
    case vtn_variable_mode_function: return b.physical_ptrs ? o.temp_address_format : nir_address_format_logical;
    case vtn_variable_mode_accel_struct:
    // These two use a 64-bit global address whatever the options say.
    case vtn_variable_mode_node_payload: return nir_address_format_64bit_global;
    // Takes in the modes without a configurable format, such as input, output, image, private and
    // ray payload.
    default: return nir_address_format_logical;
  }
}

}  // namespace brelind
