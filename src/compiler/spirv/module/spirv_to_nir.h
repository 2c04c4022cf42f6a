// Translation of one SPIR-V module into one NIR shader for a stage and an entry point, and the check that
// glSpecializeShader makes without translating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "compiler/nir/lower/memory/address_format.h"
#include "compiler/spirv/module/capabilities.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

struct nir_shader;
struct nir_shader_compiler_options;

enum class spirv_environment : uint32_t { vulkan, opencl, opengl };

enum class spirv_message_level : uint8_t { info, warning, error };

// Receives every message of a translation, with the byte offset in the module of the instruction it concerns.
using spirv_message_callback = void (*)(void* data, spirv_message_level level, size_t offset, const char* message);

// A value for the specialization constant whose SpecId is `id`, read at the width of the constant's type.
struct spirv_specialization {
  uint32_t id = 0;
  uint64_t value = 0;
  bool found_in_module = false;  // set by gl_spirv_validate
};

// Copied at the start of a translation.
struct spirv_translation_options {
  spirv_environment environment = spirv_environment::vulkan;
  bool view_index_as_input = false;
  // No entry point is needed: every function is emitted and no execution mode is applied.
  bool create_library = false;
  uint32_t float_controls_default = 0;  // float_mode bits
  uint32_t subgroup_size = 0;           // a gl_subgroup_size
  bool relaxed_precision_16bit = false;
  bool relaxed_precision_16bit_derivatives = false;
  bool accept_amd_gcn_shader = false;
  bool accept_amd_shader_ballot = false;
  bool accept_amd_trinary_minmax = false;
  bool accept_amd_explicit_vertex_parameter = false;
  bool opencl_printf = false;
  bool emit_source_locations = false;
  const spirv_capability_flags* supported_capabilities = nullptr;  // null: those that the translator implements

  nir_address_format ubo_address_format = nir_address_format_32bit_global;
  nir_address_format ssbo_address_format = nir_address_format_32bit_global;
  nir_address_format phys_ssbo_address_format = nir_address_format_32bit_global;
  nir_address_format push_const_address_format = nir_address_format_32bit_global;
  nir_address_format shared_address_format = nir_address_format_32bit_global;
  nir_address_format task_payload_address_format = nir_address_format_32bit_global;
  nir_address_format global_address_format = nir_address_format_32bit_global;
  nir_address_format temp_address_format = nir_address_format_32bit_global;  // function memory, with physical pointers
  nir_address_format constant_address_format = nir_address_format_32bit_global;
  uint32_t ubo_alignment = 0;
  uint32_t ssbo_alignment = 0;

  const nir_shader* opencl_library_shader = nullptr;
  spirv_message_callback message_callback = nullptr;
  void* message_data = nullptr;
  bool emit_debug_break = false;
  bool force_texture_nonuniform = false;
  bool force_ssbo_nonuniform = false;
  bool terminate_invocation_flag = false;
  uint32_t shader_index = 0;
};

// A shader that the caller owns, or null when the module cannot be translated (the messages went to the callback).
// The words must stay valid during the call.
nir_shader* spirv_module_to_nir(std::span<const uint32_t> words, std::span<const spirv_specialization> specializations,
                                gl_shader_stage stage, const char* entry_point_name,
                                const spirv_translation_options& options,
                                const nir_shader_compiler_options* compiler_options);

enum class gl_spirv_result : uint8_t {
  accepted,
  parse_failure,
  entry_point_not_found,
  unknown_specialization,  // the entries that the module lacks keep `found_in_module` false
};

// Whether the module has the entry point and every SpecId that the entries name, as glSpecializeShader must know.
// When `log` is given, the reason why a module is refused is appended to it.
gl_spirv_result gl_spirv_validate(std::span<const uint32_t> words, std::span<spirv_specialization> specializations,
                                  gl_shader_stage stage, const char* entry_point_name, std::string* log = nullptr);

}  // namespace brelind
