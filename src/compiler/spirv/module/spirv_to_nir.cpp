// The translation of a module, from its first word to the returned shader, and the debugging aids around it.
#include "compiler/spirv/module/spirv_to_nir.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/control/continue_constructs.h"
#include "compiler/nir/lower/control/unstructured_to_structured.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/spirv/module/execution_modes.h"
#include "compiler/spirv/module/functions.h"
#include "compiler/spirv/module/preamble.h"
#include "compiler/spirv/types/types.h"
#include "compiler/types/glsl_type_layout.h"
#include "util/debug/log.h"
#include "util/hash/digest.h"
#include "util/os/env_options.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Runs one translation from start to finish: spirv_module_to_nir creates the state, translate
// drives the phases, and vtn_translate_declarations reads everything before the functions. They
// all work on one spirv_translation_state, whose shader is created first and then filled. The
// order of the phases matters, since execution modes need the entry point found by the preamble
// walk and the closing passes over variables need the translated function bodies. A failure in any
// phase is thrown as vtn_translation_failure and becomes a null result in spirv_module_to_nir.
enum spirv_debug_flag : uint64_t {
  spirv_debug_structured = 1u << 0,
  spirv_debug_values = 1u << 1,
  spirv_debug_asm = 1u << 2,
  spirv_debug_color = 1u << 3,
};

constexpr debug_flag_entry spirv_debug_flags[] = {
    {"structured", spirv_debug_structured, "Print information of the SPIR-V structured control flow parsing"},
    {"values", spirv_debug_values, "Print information of the SPIR-V values"},
    {"asm", spirv_debug_asm, "Print the SPIR-V assembly"},
    {"color", spirv_debug_color, "Debug in color, if available"},
};

// The static is initialised once, by the first call, so a later change of the environment variable
// has no effect in the same process.
uint64_t debug_flags() {
  static const uint64_t flags = debug_parse_flags_option(
      "VORL_SPIRV_DEBUG", debug_get_option_cached("VORL_SPIRV_DEBUG", nullptr), spirv_debug_flags, 0);
  return flags;
}

// Shared by all translations of the process and by both dump prefixes, so concurrent dumps get
// different file names. Relaxed order is enough because only the uniqueness of the number matters,
// not its order against other memory.
std::atomic<unsigned> dump_counter = 0;

// Writes the module to "<folder>/<prefix>-<n>.spirv"; a path too long or a file that cannot be opened is skipped.
void dump_module(spirv_translation_state& b, const char* folder, const char* prefix) {
  constexpr size_t max_path = 1024;
  const unsigned number = dump_counter.fetch_add(1, std::memory_order_relaxed);
  const std::string path = string_printf("%s/%s-%u.spirv", folder, prefix, number);
  if (path.size() >= max_path) return;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::fwrite(b.words.data(), sizeof(uint32_t), b.words.size(), file);
  std::fclose(file);
  vtn_log_info(b, spirv_message_level::info, 0, "SPIR-V shader dumped to %s", path.c_str());
}

// Logs nothing further when the module is written: vtn_abort_translation has logged the failure.
void report_failure(spirv_translation_state& b) {
  if (debug_flags() & spirv_debug_values) vtn_dump_values(b, stderr);
  if (const char* folder = secure_getenv("VORL_SPIRV_FAIL_DUMP_PATH")) dump_module(b, folder, "fail");
}

// Runs last in vtn_translate_declarations, because the constant is known only after the constants
// have been walked, and so that it overrides a size set earlier by the execution modes.
void apply_workgroup_size_builtin(spirv_translation_state& b) {
  vtn_value* value = b.workgroup_size_builtin;
  if (!value) return;
  vtn_fail_if(b, !shader_stage_uses_workgroup(b.shader->info.stage),
              "The WorkgroupSize built-in is only allowed in stages with workgroups");
  // The loop below reads three components, which this exact type guarantees.
  vtn_fail_if(b, value->type->type != glsl_uvec3_type, "WorkgroupSize must be a vector of three uint");
  for (unsigned i = 0; i < 3; ++i) b.shader->info.workgroup_size[i] = value->constant->values[i].as_uint16;
}

// Counts variables, not bindings: an array of eight uniform blocks adds one to num_ubos. It runs
// after the dead-variable pass in translate, so blocks removed there are not counted.
void count_resources(spirv_translation_state& b) {
  shader_info& info = b.shader->info;
  for (const nir_variable& var : b.shader->variables) {
    switch (var.data.mode) {
      case nir_var_mem_ubo: ++info.num_ubos; break;
      case nir_var_mem_ssbo: ++info.num_ssbos; break;
      case nir_var_mem_push_const:
        vtn_fail_if(b, b.shader->num_uniforms != 0, "A shader may have only one push-constant variable");
        // num_uniforms holds the byte size of the push-constant block and also marks that one was
        // seen, which the check above relies on. A 20-byte block sets 20. The size is computed in
        // 64 bits and clamped, so a huge block cannot wrap to a small number.
        b.shader->num_uniforms =
            unsigned(std::min<uint64_t>(glsl_type_explicit_size(glsl_type_strip_arrays(var.type)), UINT32_MAX));
        break;
      default: break;
    }
  }
}

// With an explicit layout the shared blocks overlap in the same memory, so the size is the largest
// of them and not the sum: blocks of 16 and 64 bytes give 64. Without any block, shared_size is
// left as it was.
void set_shared_size(spirv_translation_state& b) {
  shader_info& info = b.shader->info;
  for (const nir_variable& var : b.shader->variables_of(nir_var_mem_shared))
    if (var.interface_type) info.shared_memory_explicit_layout = true;
  if (!info.shared_memory_explicit_layout) return;
  info.shared_size = 0;
  for (const nir_variable& var : b.shader->variables_of(nir_var_mem_shared))
    info.shared_size = unsigned(
        std::max<uint64_t>(info.shared_size, std::min<uint64_t>(glsl_type_explicit_size(var.type), UINT32_MAX)));
}

// Only ever sets the flag, so a value set earlier in the translation is kept. The qualifier may
// sit on the variable or on a single member of a block, and one such member is enough.
void set_sample_shading(spirv_translation_state& b) {
  if (b.shader->info.stage != VORL_SHADER_FRAGMENT) return;
  for (const nir_variable& var : b.shader->variables_of(nir_var_shader_in)) {
    bool sample = var.data.sample;
    for (const nir_variable_data& member : var.members) sample |= member.sample;
    if (sample) b.shader->info.fs.uses_sample_shading = true;
  }
  for (const nir_variable& var : b.shader->variables_of(nir_var_system_value))
    if (var.data.location == SYSTEM_VALUE_SAMPLE_ID || var.data.location == SYSTEM_VALUE_SAMPLE_POS)
      b.shader->info.fs.uses_sample_shading = true;
}

// Relies on the ray tracing stages being contiguous in gl_shader_stage, from raygen to callable.
bool is_ray_tracing_stage(gl_shader_stage stage) {
  return stage >= VORL_SHADER_RAYGEN && stage <= VORL_SHADER_CALLABLE;
}

}  // namespace

const uint32_t* vtn_translate_declarations(spirv_translation_state& b,
                                           std::span<const spirv_specialization> specializations,
                                           const nir_shader_compiler_options* compiler_options) {
  // The shader is allocated as a child of the state, so a failed translation frees it together
  // with the state. spirv_module_to_nir detaches it on success.
  b.shader = nir_shader_create(&b, b.entry_point_stage, compiler_options);
  b.nb.shader = b.shader;
  shader_info& info = b.shader->info;
  info.subgroup_size = gl_subgroup_size(b.options.subgroup_size);
  info.float_controls_execution_mode = b.options.float_controls_default;
  info.shader_index = b.options.shader_index;
  info.source_blake3 = blake3_compute(b.words.data(), b.words.size_bytes());

  const uint32_t* const end = b.words.data() + b.words.size();
  const uint32_t* position = vtn_walk_instructions(b, b.words.data() + spirv_header_words, end, vtn_handle_preamble);

  // Must follow the preamble walk, which is what fills enabled_caps.
  if (info.subgroup_size == SUBGROUP_SIZE_UNIFORM && b.enabled_caps.get(spv_capability::GroupNonUniform))
    info.subgroup_size = SUBGROUP_SIZE_API_CONSTANT;

  const bool from_glslang = b.generator_id == spirv_generator_glslang || b.generator_id == spirv_generator_glslang_hlsl;
  // HLSL's discard lets the invocation go on as a helper, so modules from HLSL compilers want
  // demotion. A DXC module that declares DemoteToHelperInvocation is exempt, as it can ask for
  // demotion explicitly.
  const bool demote_wanted =
      b.shader->options->discard_as_demote ||
      (b.generator_id == spirv_generator_dxc && !b.enabled_caps.get(spv_capability::DemoteToHelperInvocation)) ||
      (from_glslang && b.source_lang == spv_source_language::HLSL);
  b.demote_on_discard = demote_wanted && b.supported_caps.get(spv_capability::DemoteToHelperInvocation);

  // A default, set before the execution modes are applied so that a declared count can replace it.
  if (info.stage == VORL_SHADER_GEOMETRY) info.gs.invocations = 1;
  if (!b.options.create_library) {
    if (!b.entry_point) vtn_abort_translation(b, "%s", vtn_missing_entry_point_message(b).c_str());
    vtn_apply_execution_modes(b);
  }

  // Set before the walk below, which is the one that reads the constants.
  b.specializations = specializations;
  position = vtn_walk_instructions(b, position, end, vtn_handle_types_consts_vars);
  // The walk stopped early, so `position` is at an instruction that its handler refused. At `end`
  // there would be no word to read.
  if (position < end) vtn_check_outside_functions(b, vtn_words(b, {position, 1}).opcode());
  vtn_check_forward_pointers(b);
  // These modes take ids of constants as operands, so they have to wait until the constants are
  // read.
  if (!b.options.create_library) vtn_apply_execution_mode_ids(b);
  apply_workgroup_size_builtin(b);
  return position;
}

namespace {

void translate(spirv_translation_state& b, std::span<const spirv_specialization> specializations,
               const nir_shader_compiler_options* compiler_options) {
  if (const char* folder = secure_getenv("VORL_SPIRV_DUMP_PATH")) dump_module(b, folder, "spirv");
  b.debug_structured = debug_flags() & spirv_debug_structured;
  const uint32_t* const position = vtn_translate_declarations(b, specializations, compiler_options);
  shader_info& info = b.shader->info;

  // A separate pass over all the functions before any is translated, so that the type of an id is
  // known even where it is used ahead of its definition, as in a phi of a loop.
  vtn_walk_instructions(b, position, b.words.data() + b.words.size(), vtn_record_result_type);
  vtn_translate_functions(b, position);

  if (debug_flags() & spirv_debug_values) vtn_dump_values(b, stdout);

  nir_lower_unstructured_to_structured_cf(b.shader);
  nir_lower_continue_constructs(b.shader);
  // Before SPIR-V 1.4 an entry point's interface lists only inputs and outputs, so other variables
  // that it never uses may still be in the shader. Variables recorded as used indirectly are kept,
  // since their uses may not show as ordinary references.
  if (!b.options.create_library && b.version < spirv_version_1_4) {
    constexpr auto modes = nir_variable_mode(
        nir_var_all & ~(nir_var_function_temp | nir_var_shader_in | nir_var_shader_out | nir_var_system_value));
    nir_remove_dead_variables(b.shader, modes, [&](const nir_variable& var) {
      return !b.track_vars_used_indirectly || !b.vars_used_indirectly.contains(&var);
    });
  }
  count_resources(b);
  nir_opt_dce(b.shader);
  set_shared_size(b);
  set_sample_shading(b);
  if (is_ray_tracing_stage(info.stage)) nir_remove_dead_variables(b.shader, nir_var_shader_call_data);
}

}  // namespace

// The inner handler runs while the state is alive, because report_failure needs it. The outer one
// also covers the creation of the state, and by then the state is gone, so it reports through
// `options` alone.
nir_shader* spirv_module_to_nir(std::span<const uint32_t> words, std::span<const spirv_specialization> specializations,
                                gl_shader_stage stage, const char* entry_point_name,
                                const spirv_translation_options& options,
                                const nir_shader_compiler_options* compiler_options) {
  try {
    if (debug_flags() & spirv_debug_asm) spirv_print_assembly(stderr, words, debug_flags() & spirv_debug_color);
    tree_ptr<spirv_translation_state> b(vtn_builder_create(words, stage, entry_point_name, options));
    if (!b) return nullptr;  // the header's faults are logged by the state's creation
    try {
      translate(*b, specializations, compiler_options);
    } catch (const vtn_translation_failure&) {
      report_failure(*b);
      return nullptr;
    }
    nir_shader* shader = b->shader;
    // Detaches the shader before `b` goes out of scope. Without this the caller would receive a
    // pointer to memory freed with the state.
    tree_steal(nullptr, shader);
    return shader;
  } catch (const std::bad_alloc&) {
    if (options.message_callback)
      options.message_callback(options.message_data, spirv_message_level::error, 0,
                               "Out of memory while translating the SPIR-V module");
    return nullptr;
  }
}

}  // namespace brelind
