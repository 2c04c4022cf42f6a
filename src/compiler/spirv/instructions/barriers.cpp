/*
 * Translates SPIR-V scope and memory-semantics operands into NIR terms and emits barriers from
 * them. One semantics word is split in two: its ordering and availability bits become the NIR
 * semantics, its storage bits the variable modes. A pure memory barrier is dropped when either
 * half is empty, while a control barrier is still emitted because it also synchronizes execution.
 * Adjustments for the shader stage or the generator rewrite the word before the split, so both
 * halves see them.
 */
#include "compiler/spirv/instructions/barriers.h"

#include <bit>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/shader.h"

namespace brelind {
namespace {

constexpr uint32_t bits(spv_memory_semantics value) { return uint32_t(value); }

// The four ordering bits, of which a well-formed word sets at most one. The mask isolates the
// ordering for mapping and clears it when a stage forces its own.
constexpr uint32_t ordering_bits = bits(spv_memory_semantics::Acquire) | bits(spv_memory_semantics::Release) |
                                   bits(spv_memory_semantics::AcquireRelease) |
                                   bits(spv_memory_semantics::SequentiallyConsistent);

// What glslang before version 3 of its generator meant by a compute barrier without semantics.
constexpr uint32_t glslang_compute_barrier =
    bits(spv_memory_semantics::AcquireRelease) | bits(spv_memory_semantics::WorkgroupMemory);

bool vulkan_memory_model(const spirv_translation_state& b) {
  return b.supported_caps.get(spv_capability::VulkanMemoryModel);
}

}  // namespace

// Under the Vulkan memory model Device needs a further capability, and QueueFamily is accepted
// under that model alone. A scope outside these cases aborts translation.
shader_scope vtn_map_memory_scope(spirv_translation_state& b, uint32_t scope) {
  switch (spv_scope(scope)) {
    case spv_scope::Device:
      vtn_fail_if(b, vulkan_memory_model(b) && !b.supported_caps.get(spv_capability::VulkanMemoryModelDeviceScope),
                  "If the Vulkan memory model is declared and any instruction uses Device scope, the "
                  "VulkanMemoryModelDeviceScope capability must be declared.");
      return SCOPE_DEVICE;
    case spv_scope::QueueFamily:
      vtn_fail_if(b, !vulkan_memory_model(b),
                  "To use Queue Family scope, the VulkanMemoryModel capability must be declared.");
      return SCOPE_QUEUE_FAMILY;
    case spv_scope::Workgroup: return SCOPE_WORKGROUP;
    case spv_scope::Subgroup: return SCOPE_SUBGROUP;
    case spv_scope::Invocation: return SCOPE_INVOCATION;
    case spv_scope::ShaderCallKHR: return SCOPE_SHADER_CALL;
    default: vtn_abort_translation(b, "Invalid memory scope");
  }
}

nir_memory_semantics vtn_map_memory_semantics(spirv_translation_state& b, uint32_t semantics) {
  nir_memory_semantics result = NIR_MEMORY_NONE;
  const uint32_t ordering = semantics & ordering_bits;
  // Several ordering bits are tolerated with a warning: 0x6, Acquire with Release, has two bits
  // set and becomes acquire-release. SequentiallyConsistent alone gets the same result through the
  // last branch, without the warning.
  if (std::popcount(ordering) > 1) {
    vtn_log_warning(b, "Multiple memory ordering semantics bits specified, assuming AcquireRelease.");
    result = NIR_MEMORY_ACQ_REL;
  } else if (ordering == bits(spv_memory_semantics::Acquire)) {
    result = NIR_MEMORY_ACQUIRE;
  } else if (ordering == bits(spv_memory_semantics::Release)) {
    result = NIR_MEMORY_RELEASE;
  } else if (ordering) {
    result = NIR_MEMORY_ACQ_REL;
  }
  if (semantics & bits(spv_memory_semantics::MakeAvailable)) {
    vtn_fail_if(b, !vulkan_memory_model(b),
                "To use MakeAvailable memory semantics the VulkanMemoryModel capability must be declared.");
    result |= NIR_MEMORY_MAKE_AVAILABLE;
  }
  if (semantics & bits(spv_memory_semantics::MakeVisible)) {
    vtn_fail_if(b, !vulkan_memory_model(b),
                "To use MakeVisible memory semantics the VulkanMemoryModel capability must be declared.");
    result |= NIR_MEMORY_MAKE_VISIBLE;
  }
  return result;
}

nir_variable_mode vtn_map_semantics_modes(spirv_translation_state& b, uint32_t semantics) {
  // With these bits cleared, CrossWorkgroupMemory no longer adds global memory and
  // AtomicCounterMemory no longer adds SSBOs below. A word that names only such memory yields no
  // modes under Vulkan.
  if (b.options.environment == spirv_environment::vulkan)
    semantics &= ~(bits(spv_memory_semantics::SubgroupMemory) | bits(spv_memory_semantics::CrossWorkgroupMemory) |
                   bits(spv_memory_semantics::AtomicCounterMemory));
  uint32_t modes = 0;
  if (semantics & bits(spv_memory_semantics::UniformMemory)) modes |= nir_var_mem_ssbo | nir_var_mem_global;
  if (semantics & bits(spv_memory_semantics::ImageMemory)) modes |= nir_var_image;
  if (semantics & bits(spv_memory_semantics::WorkgroupMemory)) modes |= nir_var_mem_shared;
  if (semantics & bits(spv_memory_semantics::CrossWorkgroupMemory)) modes |= nir_var_mem_global;
  if (semantics & bits(spv_memory_semantics::OutputMemory)) {
    modes |= nir_var_shader_out;
    if (b.shader->info.stage == VORL_SHADER_TASK) modes |= nir_var_mem_task_payload;
  }
  if (semantics & bits(spv_memory_semantics::AtomicCounterMemory)) modes |= nir_var_mem_ssbo;
  return nir_variable_mode(modes);
}

void vtn_build_memory_barrier(spirv_translation_state& b, uint32_t scope, uint32_t semantics) {
  const nir_variable_mode modes = vtn_map_semantics_modes(b, semantics);
  const nir_memory_semantics order = vtn_map_memory_semantics(b, semantics);
  // MakeAvailable or MakeVisible alone already makes the order nonzero. The scope is mapped after
  // this test, so a dropped barrier never has its scope checked.
  if (!modes || !order) return;
  b.nb.barrier({.execution_scope = SCOPE_NONE,
                .memory_modes = modes,
                .memory_scope = vtn_map_memory_scope(b, scope),
                .memory_semantics = order});
}

void vtn_emit_barrier(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  if (opcode == spv_op::OpMemoryBarrier)
    return vtn_build_memory_barrier(b, uint32_t(vtn_constant_uint(b, w[1])), uint32_t(vtn_constant_uint(b, w[2])));

  auto execution_scope = uint32_t(vtn_constant_uint(b, w[1]));
  auto memory_scope = uint32_t(vtn_constant_uint(b, w[2]));
  auto semantics = uint32_t(vtn_constant_uint(b, w[3]));
  const gl_shader_stage stage = b.shader->info.stage;
  const bool device_or_workgroup =
      spv_scope(execution_scope) == spv_scope::Device || spv_scope(execution_scope) == spv_scope::Workgroup;
  // Semantics of zero would give a barrier without a memory part. The replacement orders shared
  // memory and also narrows a Device scope to Workgroup, for execution as well as memory.
  if (b.fix_glslang_cs_barrier && stage == VORL_SHADER_COMPUTE && device_or_workgroup && semantics == 0) {
    execution_scope = memory_scope = uint32_t(spv_scope::Workgroup);
    semantics = glslang_compute_barrier;
  } else if (stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TASK || stage == VORL_SHADER_MESH) {
    // Outputs of these stages are shared by the workgroup, so a barrier orders them for it.
    semantics = (semantics & ~ordering_bits) | bits(spv_memory_semantics::AcquireRelease) |
                bits(spv_memory_semantics::OutputMemory);
    // A narrower scope would not cover the other invocations of the workgroup that access the same
    // outputs. Wider scopes stay as given.
    if (spv_scope(memory_scope) == spv_scope::Subgroup || spv_scope(memory_scope) == spv_scope::Invocation)
      memory_scope = uint32_t(spv_scope::Workgroup);
  }
  const nir_memory_semantics order = vtn_map_memory_semantics(b, semantics);
  const nir_variable_mode modes = vtn_map_semantics_modes(b, semantics);
  // Emitted even with nothing to order, since invocations must still wait for each other. The
  // memory scope is then SCOPE_NONE and its operand is not validated.
  b.nb.barrier({.execution_scope = vtn_map_memory_scope(b, execution_scope),
                .memory_modes = modes,
                .memory_scope = order && modes ? vtn_map_memory_scope(b, memory_scope) : SCOPE_NONE,
                .memory_semantics = order});
}

}  // namespace brelind
