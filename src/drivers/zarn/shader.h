// zarn_shader: the driver's object for one NIR shader. The compiler fills it, programs group shaders, and the
// variants and pipelines of a program are made from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "compiler/types/shader_info.h"
#include "drivers/zarn/screen.h"
#include "drivers/zarn/vk_declarations.h"
#include "util/byte_stream.h"
#include "util/threads/queue_fence.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct nir_shader;
struct zarn_gfx_lib_cache;
struct zarn_program;

// Stages in zarn's numbering: bit n of a stage mask is stage n.
enum zarn_stage : uint8_t {
  ZARN_STAGE_VERTEX = 0,
  ZARN_STAGE_TESS_CTRL = 1,
  ZARN_STAGE_TESS_EVAL = 2,
  ZARN_STAGE_GEOMETRY = 3,
  ZARN_STAGE_FRAGMENT = 4,
  ZARN_STAGE_COMPUTE = 5,
  ZARN_GFX_STAGES = 5,
  ZARN_STAGES = 6,
};

// A compiled stage: a shader module or a shader object. A null handle means that compilation failed.
struct zarn_shader_object {
  union {
    VkShaderModule module;
    VkShaderEXT shader_object;
  };
  std::vector<uint32_t> spirv;

  zarn_shader_object() : module(VK_NULL_HANDLE) {}
};

// One binding of a descriptor class.
struct zarn_shader_binding {
  int32_t resource_index = 0;  // the GL resource index
  int32_t vk_binding = 0;
  int32_t descriptor_type = 0;  // VkDescriptorType
  uint8_t array_size = 0;
};

inline constexpr unsigned zarn_max_bindings_per_class = 160;
inline constexpr unsigned zarn_generated_gs_primitives = 15;  // by GL primitive kind
inline constexpr unsigned zarn_generated_gs_variants = 3;

// A separable shader's own descriptor layout, for programs built from precompiled stages.
struct zarn_shader_precompile {
  VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  std::vector<VkDescriptorUpdateTemplateEntry> db_template;
  uint32_t db_size = 0;
  std::vector<uint32_t> db_offset;
};

struct zarn_shader {
  std::atomic<uint32_t> reference = 0;
  uint8_t sha1[20] = {};                 // identity in the live shader cache
  uint32_t hash = 0;                     // XORed into the context's graphics hash
  zarn_stage stage = ZARN_STAGE_VERTEX;  // a kernel counts as compute

  byte_writer serialized;  // the finished NIR; variants start from a copy
  shader_info info{};
  nir_shader* nir = nullptr;  // until precompiled

  // Read by the SPIR-V translation.
  struct {
    uint16_t so_stride[4] = {};  // transform feedback, per buffer
    uint32_t legacy_shadow_mask = 0;
    bool uses_sparse = false;
    bool vulkan_memory_model = false;
    bool workgroup_explicit_layout = false;
    bool device_flag = false;
    uint8_t float_controls = 0;
    uint32_t bindless_set_idx = 0;
  } spirv_info;

  // Per descriptor class (uniform buffers, sampler views, storage buffers, images).
  zarn_shader_binding bindings[ZARN_DESCRIPTOR_BASE_TYPES][zarn_max_bindings_per_class];
  size_t num_bindings[ZARN_DESCRIPTOR_BASE_TYPES] = {};
  uint32_t ubo_mask = 0;
  uint32_t ssbo_mask = 0;
  uint64_t per_vertex_input_mask = 0;
  uint64_t per_vertex_output_mask = 0;
  uint64_t flat_input_mask = 0;      // fragment: the inputs that are flat-interpolated
  uint32_t shadow_sampler_mask = 0;  // sampled with legacy shadow comparison

  bool uses_bindless = false;
  bool can_inline = false;
  bool needs_inlining = false;
  bool has_uniforms = false;  // uniform slot 0 is read
  bool has_edge_flags = false;
  bool reads_framebuffer = false;  // fragment
  bool bindless = false;           // separable programs
  bool is_generated = false;

  queue_fence precompile_fence;
  simple_mutex lock;
  std::unordered_set<zarn_program*> programs;  // that use the shader, under `lock`
  std::vector<zarn_gfx_lib_cache*> library_caches;
  zarn_shader_object precompiled_object;
  VkPipeline precompiled_library = VK_NULL_HANDLE;
  zarn_shader_precompile precompiled;

  zarn_shader* parent = nullptr;          // of a generated shader
  zarn_shader* generated_tcs = nullptr;   // of a tessellation-evaluation shader
  std::vector<uint32_t> tcs_patch_spirv;  // of a generated tessellation-control shader
  uint32_t tcs_patch_vertices = 0;
  zarn_shader* generated_gs[zarn_generated_gs_primitives][zarn_generated_gs_variants] = {};
};

// Gives every uniform buffer, storage buffer, sampler and image variable its descriptor set and binding, fills
// the shader's binding tables, and moves bindless resources to one array per kind in the bindless set. Plain
// uniforms, which the default uniform block holds by now, leave the variable list.
void zarn_assign_descriptor_bindings(zarn_shader& zs, nir_shader& nir, const zarn_screen& screen);

}  // namespace brelind
