// A zarn shader from allocation to destruction, its separate precompile, and its serialised NIR, from which every
// variant and every program link starts.
#include <memory>

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/serialize.h"
#include "compiler/nir/lower/fixed_function/fragcolor.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/types/glsl_type.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/shader/passes.h"
#include "drivers/zarn/shader/shader.h"
#include "util/hash/hash.h"
#include "util/memory/tree_alloc.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned fragment_draw_buffers = 8;
constexpr unsigned passthrough_tcs_vertices = 32;

uint8_t float_control_support(const zarn_screen& screen) {
  if (!screen.info.have_KHR_shader_float_controls) return 0;
  const VkPhysicalDeviceVulkan12Properties& p = screen.info.props12;
  uint8_t bits = 0;
  if (p.shaderDenormFlushToZeroFloat16) bits |= ZARN_FLOAT_FLUSH_FP16;
  if (p.shaderDenormFlushToZeroFloat32) bits |= ZARN_FLOAT_FLUSH_FP32;
  if (p.shaderDenormFlushToZeroFloat64) bits |= ZARN_FLOAT_FLUSH_FP64;
  if (p.shaderDenormPreserveFloat16) bits |= ZARN_FLOAT_PRESERVE_FP16;
  if (p.shaderDenormPreserveFloat32) bits |= ZARN_FLOAT_PRESERVE_FP32;
  if (p.shaderDenormPreserveFloat64) bits |= ZARN_FLOAT_PRESERVE_FP64;
  if (p.denormBehaviorIndependence == VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_32_BIT_ONLY ||
      p.denormBehaviorIndependence == VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_ALL)
    bits |= ZARN_FLOAT_INDEPENDENT_FP32;
  if (p.denormBehaviorIndependence == VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_ALL) bits |= ZARN_FLOAT_INDEPENDENT_ALL;
  return bits;
}

zarn_shader* allocate(zarn_screen& screen) {
  auto* zs = new zarn_shader;
  zs->hash = hash_pointer(zs);
  zarn_spirv_emit_info& emit = zs->spirv_info.emit;
  emit.vulkan_memory_model = screen.info.have_KHR_vulkan_memory_model;
  emit.workgroup_explicit_layout = screen.info.have_KHR_workgroup_memory_explicit_layout;
  emit.skip_const_type_inference = screen.driver_workarounds.compiler_quirk;
  emit.float_control_support = float_control_support(screen);
  emit.bindless_set = screen.desc_set_id[ZARN_DESCRIPTOR_BINDLESS];
  zs->precompile_fence.signal();
  zs->precompiled_objects = make_ref<zarn_precompiled_objects>(&screen);
  return zs;
}

void copy_info(zarn_shader& zs, const nir_shader* nir) {
  zs.info = nir->info;
  zs.name = nir->info.name ? nir->info.name : "";
  zs.info.name = zs.name.c_str();
}

// The descriptor set and bindings of a shader compiled on its own: every kind in the stage's set (or, without
// shader objects, set 1 for fragment shaders and 0 for the others), each kind after the ones before it.
void rebind_for_separate(const zarn_screen& screen, const zarn_shader& zs, nir_shader* nir) {
  const std::array offsets = zarn_descriptor_shader_get_binding_offsets(zs);
  const bool shobj = screen.info.have_EXT_shader_object;
  const unsigned set = shobj ? unsigned(nir->info.stage) : nir->info.stage == VORL_SHADER_FRAGMENT ? 1 : 0;
  for (nir_variable& var : nir->variables_of(nir_var_uniform | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo)) {
    if (var.data.descriptor_set == screen.desc_set_id[ZARN_DESCRIPTOR_BINDLESS]) continue;
    var.data.descriptor_set = set;
    const glsl_type* bare = glsl_type_strip_arrays(var.type);
    switch (var.data.mode) {
      case nir_var_mem_ubo: var.data.binding = var.data.driver_location ? 1 : 0; break;
      case nir_var_mem_ssbo: var.data.binding += offsets[ZARN_DESCRIPTOR_TYPE_SSBO]; break;
      default:
        if (bare->is_sampler())
          var.data.binding += offsets[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW];
        else if (bare->is_image())
          var.data.binding += offsets[ZARN_DESCRIPTOR_TYPE_IMAGE];
        break;
    }
  }
}

}  // namespace

zarn_shader* zarn_shader_init(zarn_screen* screen, nir_shader* nir) {
  zarn_shader* zs = allocate(*screen);
  zs->stage = nir->info.stage == VORL_SHADER_KERNEL ? ZARN_STAGE_COMPUTE : zarn_stage(nir->info.stage);
  zs->has_edge_flags = nir->info.stage == VORL_SHADER_VERTEX && (nir->info.outputs_written & bit64(VARYING_SLOT_EDGE));
  zs->reads_framebuffer = nir->info.stage == VORL_SHADER_FRAGMENT && nir->info.fs.uses_fbfetch_output;
  copy_info(*zs, nir);
  zs->can_inline = true;
  zs->nir = nir;
  if (nir->info.stage != VORL_SHADER_KERNEL) zarn_scan_legacy_shadow(*zs, nir);
  return zs;
}

zarn_shader* zarn_shader_alloc_empty_tcs(zarn_screen* screen, unsigned vertices_out) {
  zarn_shader* zs = allocate(*screen);
  zs->stage = ZARN_STAGE_TESS_CTRL;
  nir_shader* nir = nir_shader_create(nullptr, VORL_SHADER_TESS_CTRL, &screen->nir_options);
  nir_function* main = nir_function_create(nir, "main");
  main->is_entrypoint = true;
  nir_function_impl_create(main);
  nir->info.tess.tcs_vertices_out = uint8_t(vertices_out);
  zs->info = nir->info;
  zs->nir = nir;
  zs->is_generated = true;
  return zs;
}

void zarn_shader_build_passthrough_tcs(zarn_shader* tcs, const nir_shader* tes) {
  zarn_build_passthrough_tcs(tcs->nir, tes);
  zarn_optimize_nir(tcs->nir, nullptr, true);
  nir_pass(tcs->nir, nir_remove_dead_variables, nir_var_function_temp, nullptr);
  tcs->info = tcs->nir->info;
  zarn_shader_serialize(tcs->nir, tcs->serialized);
}

void zarn_shader_serialize(const nir_shader* nir, byte_writer& out) {
  out = byte_writer();
  nir_serialize(out, nir, false);
}

nir_shader* zarn_shader_deserialize(zarn_screen* screen, std::span<const uint8_t> bytes) {
  // Each copy holds the types that it is read with, which go when it is freed: a variant is read at draw time, where
  // no compile's scope is current, and would otherwise keep its program's structures for the life of the process.
  const ref<glsl_type_scope> types = glsl_type_scope_create();
  const glsl_type_scope_guard current_types(types.get());
  byte_reader reader(bytes.data(), bytes.size());
  return nir_deserialize(nullptr, &screen->nir_options, reader);
}

nir_shader* zarn_shader_deserialize_cached(zarn_screen* screen, const zarn_shader* zs) {
  return zarn_shader_deserialize(screen, {zs->serialized.data(), zs->serialized.size()});
}

bool zarn_shader_has_cube_sampler(const nir_shader* nir) {
  for (const nir_variable& var : nir->variables_of(nir_var_uniform)) {
    const glsl_type* bare = glsl_type_strip_arrays(var.type);
    if (bare->is_sampler() && bare->sampler_dim == GLSL_SAMPLER_DIM_CUBE) return true;
  }
  return false;
}

zarn_shader_object zarn_shader_compile_separate(zarn_screen* screen, zarn_shader* zs) {
  nir_shader* nir = zs->nir;
  rebind_for_separate(*screen, *zs, nir);
  if (screen->dev && !zarn_descriptor_shader_init(screen, zs)) return {};
  nir_pass(nir, nir_lower_fragcolor, nir->info.fs.color_is_dual_source ? 1u : fragment_draw_buffers);
  // What creation left for after inlining is done here, as in every variant.
  if (zs->needs_inlining) zarn_lower_buffer_access(*screen, *zs, nir);
  zarn_optimize_nir(nir, zs, true);
  // The compile consumes the shader; the object keeps its own.
  nir_shader* copy = nir_shader_clone(nullptr, nir);
  zarn_shader_object obj = zarn_compile_nir_to_vk(screen, zs, copy, true, nullptr);
  tree_free(copy);
  if (screen->info.have_EXT_shader_object && obj.shader_object) {
    // A generated control shader's words are patched again for other patch sizes: those of this object are copied.
    auto kept = std::make_unique<spirv_shader>();
    if (zs->tcs_patch_spirv)
      *kept = *zs->tcs_patch_spirv;
    else
      kept->words = std::move(obj.spirv);
    zs->precompiled_objects->spirv = std::move(kept);
  }
  obj.spirv.clear();
  // With shader objects an evaluation shader is bound without a control shader of its own: it gets one that
  // passes its vertices through.
  if (screen->info.have_EXT_shader_object && zs->stage == ZARN_STAGE_TESS_EVAL && !zs->info.internal &&
      !zs->generated_tcs) {
    zarn_shader* child = zarn_shader_alloc_empty_tcs(screen, passthrough_tcs_vertices);
    zarn_shader_build_passthrough_tcs(child, nir);
    child->nir->info.separate_shader = true;
    child->precompiled_objects->object = zarn_shader_compile_separate(screen, child);
    tree_free(std::exchange(child->nir, nullptr));
    zs->generated_tcs = child;
  }
  return obj;
}

zarn_precompiled_objects::~zarn_precompiled_objects() {
  if (!screen->dev) return;
  if (screen->info.have_EXT_shader_object) {
    if (object.shader_object) VK_CALL(screen->vk, vkDestroyShaderEXT)(screen->dev, object.shader_object, nullptr);
    return;
  }
  if (object.module) VK_CALL(screen->vk, vkDestroyShaderModule)(screen->dev, object.module, nullptr);
  if (library) VK_CALL(screen->vk, vkDestroyPipeline)(screen->dev, library, nullptr);
}

void zarn_shader_destroy(zarn_screen* screen, zarn_shader* zs) {
  const std::unique_ptr<zarn_shader> owned(zs);
  zs->precompile_fence.wait();
  if (screen->dev) zarn_descriptor_shader_deinit(screen, zs);
  // Programs that drew with its objects keep them until their last batch has completed.
  zs->precompiled_objects.reset();
  tree_free(zs->nir);
}

void zarn_shader_release(zarn_screen* screen, zarn_shader* zs, zarn_context* releaser) {
  zs->precompile_fence.wait();
  zarn_shader_detach_programs(screen, zs, releaser);
  if (zs->generated_tcs) zarn_shader_release(screen, zs->generated_tcs, releaser);
  if (zs->stage != ZARN_STAGE_FRAGMENT)
    for (auto& by_primitive : zs->generated_gs)
      for (zarn_shader*& gs : by_primitive)
        if (gs) zarn_shader_release(screen, std::exchange(gs, nullptr), releaser);
  zarn_shader_destroy(screen, zs);
}

}  // namespace brelind
