// The last step of every zarn compile: finished NIR to SPIR-V, and the SPIR-V to a VkShaderModule or, on the
// shader-object road, a VkShaderEXT. Also the two debug outputs of a compile and the reaction to a lost device.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "compiler/nir/core/print.h"
#include "compiler/nir/lower/leave_ssa.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/push_constants.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/shader/shader.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

std::atomic<int32_t> dump_counter = 0;  // numbers the dumped files; not a count of anything alive

// The stages that may follow each one, for vkCreateShadersEXT.
VkShaderStageFlags next_stages(zarn_stage stage) {
  switch (stage) {
    case ZARN_STAGE_VERTEX:
      return VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT | VK_SHADER_STAGE_GEOMETRY_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    case ZARN_STAGE_TESS_CTRL: return VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
    case ZARN_STAGE_TESS_EVAL: return VK_SHADER_STAGE_GEOMETRY_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    case ZARN_STAGE_GEOMETRY: return VK_SHADER_STAGE_FRAGMENT_BIT;
    default: return 0;
  }
}

void dump_spirv(const zarn_shader& zs, const spirv_shader& spirv) {
  char name[256];
  std::snprintf(name, sizeof(name), "dump%02d.spv", dump_counter.fetch_add(1));
  FILE* file = std::fopen(name, "wb");
  if (!file) return;
  std::fwrite(spirv.words.data(), sizeof(uint32_t), spirv.words.size(), file);
  std::fclose(file);
  // A line of its own on standard error, not the tagged log, so that a dump can be found beside the program's own
  // output.
  std::fprintf(stderr, "wrote %s shader '%s'...\n", shader_stage_name(gl_shader_stage(zs.stage)), name);
}

void check_device_lost(zarn_screen* screen, VkResult result) {
  if (result != VK_ERROR_DEVICE_LOST) return;
  screen->device_lost = true;
  log_level(log_severity::error, "VORL", "zarn: DEVICE LOST!\n");
  if (screen->abort_on_hang && !screen->robust_ctx_count) std::abort();
}

zarn_spirv_target target_of(const zarn_screen& screen) {
  zarn_spirv_target target;
  target.spirv_version = screen.spirv_version ? screen.spirv_version : zarn_spirv_version(1, 0);
  target.demote_to_helper =
      screen.info.have_EXT_shader_demote_to_helper_invocation || screen.info.feats13.shaderDemoteToHelperInvocation;
  return target;
}

}  // namespace

zarn_shader_object zarn_create_vk_shader(zarn_screen* screen, zarn_shader* zs, const spirv_shader* spirv, bool separate,
                                         zarn_gfx_program* program) {
  if (!spirv) spirv = zs->tcs_patch_spirv.get();
  zarn_shader_object result;
  if (!spirv) return result;
  if (zarn_debug_has(ZARN_DEBUG_SPIRV)) dump_spirv(*zs, *spirv);
  const size_t code_size = spirv->words.size() * sizeof(uint32_t);
  VkResult status;
  if (separate && screen->info.have_EXT_shader_object) {
    VkShaderCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_CREATE_INFO_EXT;
    info.stage = VkShaderStageFlagBits(1u << zs->stage);
    info.nextStage = next_stages(zs->stage);
    info.codeType = VK_SHADER_CODE_TYPE_SPIRV_EXT;
    info.codeSize = code_size;
    info.pCode = spirv->words.data();
    info.pName = "main";
    VkDescriptorSetLayout own_layouts[zarn_max_descriptor_sets] = {};
    if (program) {
      info.setLayoutCount = program->num_dsl;
      info.pSetLayouts = program->dsl;
    } else {
      // The stage's own set at its stage's number, the bindless set where the shader uses it, and empty layouts
      // in the gaps, which shader objects cannot leave.
      own_layouts[zs->stage] = zs->precompiled.dsl;
      info.setLayoutCount = zs->stage + 1;
      if (zs->uses_bindless) {
        const unsigned bindless = screen->desc_set_id[ZARN_DESCRIPTOR_BINDLESS];
        own_layouts[bindless] = screen->bindless_layout;
        info.setLayoutCount = std::max(info.setLayoutCount, bindless + 1);
      }
      if (const zarn_set_layout* empty = zarn_get_set_layout(screen, ZARN_DESCRIPTOR_TYPE_UBO, {}, nullptr))
        for (uint32_t set = 0; set < info.setLayoutCount; ++set)
          if (!own_layouts[set]) own_layouts[set] = empty->layout;
      info.pSetLayouts = own_layouts;
    }
    const VkPushConstantRange push{VK_SHADER_STAGE_ALL_GRAPHICS, 0, sizeof(zarn_gfx_push_constant)};
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &push;
    result.shader_object = VK_NULL_HANDLE;
    status = VK_CALL(screen->vk, vkCreateShadersEXT)(screen->dev, 1, &info, nullptr, &result.shader_object);
  } else {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = code_size;
    info.pCode = spirv->words.data();
    result.module = VK_NULL_HANDLE;
    status = VK_CALL(screen->vk, vkCreateShaderModule)(screen->dev, &info, nullptr, &result.module);
  }
  check_device_lost(screen, status);
  return result;
}

std::unique_ptr<spirv_shader> zarn_compile_nir_to_spirv(zarn_screen* screen, zarn_shader* zs, nir_shader* nir) {
  zarn_remove_unused_io_variables(nir);
  // A shader that asks to run at each sample, as advanced blending does, runs once a pixel on a device that cannot.
  if (nir->info.stage == VORL_SHADER_FRAGMENT && !screen->info.feats.features.sampleRateShading)
    nir->info.fs.uses_sample_shading = false;
  nir_leave_ssa(nir, false);
  if (zarn_debug_has(ZARN_DEBUG_NIR | ZARN_DEBUG_SPIRV)) nir_impl_index_ssa_defs(nir_entrypoint_impl(nir));
  if (zarn_debug_has(ZARN_DEBUG_NIR)) {
    std::fputs("NIR shader:\n---8<---\n", stderr);
    nir_print_shader(nir, stderr);
    std::fputs("---8<---\n", stderr);
  }
  return nir_to_spirv(*nir, zs->spirv_info.emit, target_of(*screen));
}

zarn_shader_object zarn_compile_nir_to_vk(zarn_screen* screen, zarn_shader* zs, nir_shader* nir, bool separate,
                                          zarn_gfx_program* program) {
  std::unique_ptr<spirv_shader> spirv = zarn_compile_nir_to_spirv(screen, zs, nir);
  if (!spirv) return {};
  zarn_shader_object result = zarn_create_vk_shader(screen, zs, spirv.get(), separate, program);
  if (zs->stage == ZARN_STAGE_TESS_CTRL && zs->is_generated) {
    zs->tcs_patch_spirv = std::move(spirv);
    return result;
  }
  result.spirv = std::move(spirv->words);
  return result;
}

zarn_shader_object zarn_recreate_tcs_module_with_patch_size(zarn_screen* screen, zarn_shader* zs,
                                                            uint32_t patch_vertices, bool separate,
                                                            zarn_gfx_program* program) {
  if (!zs->tcs_patch_spirv) return {};
  zs->tcs_patch_spirv->words[zs->tcs_patch_spirv->patch_word] = patch_vertices;
  return zarn_create_vk_shader(screen, zs, nullptr, separate, program);
}

}  // namespace brelind
