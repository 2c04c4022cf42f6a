// The descriptor layout of a shader compiled on its own: every binding of its stage in one set, each kind of
// descriptor after the kinds before it, as the separate compile numbers the shader's variables.
#include <algorithm>
#include <optional>

#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/passes.h"

namespace brelind {
namespace {

// The default uniform block and the array of the other uniform blocks.
constexpr uint32_t default_uniform_binding = 0;
constexpr uint32_t uniform_array_binding = 1;
constexpr unsigned max_descriptor_sets = ZARN_DESCRIPTOR_ALL_TYPES;

}  // namespace

std::array<uint32_t, ZARN_DESCRIPTOR_BASE_TYPES> zarn_descriptor_shader_get_binding_offsets(const zarn_shader& zs) {
  std::array<uint32_t, ZARN_DESCRIPTOR_BASE_TYPES> offsets{};
  uint32_t next = 0;
  for (unsigned kind = 0; kind < ZARN_DESCRIPTOR_BASE_TYPES; kind++) {
    offsets[kind] = next;
    std::optional<uint32_t> last;
    for (const zarn_shader_binding& binding : std::span(zs.bindings[kind], zs.num_bindings[kind]))
      last = std::max(last.value_or(0), uint32_t(binding.vk_binding));
    // The default uniform block and the uniform-buffer array take bindings 0 and 1.
    next = kind == ZARN_DESCRIPTOR_TYPE_UBO ? uniform_array_binding + 1 : offsets[kind] + (last ? *last + 1 : 0);
  }
  return offsets;
}

bool zarn_descriptor_shader_init(zarn_screen* screen, zarn_shader* zs) {
  const auto stage_bit = VkShaderStageFlags(1u << zs->stage);
  const std::array offsets = zarn_descriptor_shader_get_binding_offsets(*zs);
  // In descriptor-buffer mode each binding's entry, in step with the bindings.
  const bool db = zarn_descriptor_buffer_mode();
  const unsigned stage = zs->stage;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  std::vector<zarn_db_template_entry> entries;
  if (zs->has_uniforms) {
    bindings.push_back({default_uniform_binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, stage_bit, nullptr});
    if (db) entries.push_back(zarn_db_template_entry_of(screen, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, stage, 0, 1));
  }
  for (unsigned kind = 0; kind < ZARN_DESCRIPTOR_BASE_TYPES; kind++)
    for (const zarn_shader_binding& binding : std::span(zs->bindings[kind], zs->num_bindings[kind])) {
      const uint32_t number =
          kind == ZARN_DESCRIPTOR_TYPE_UBO ? uniform_array_binding : uint32_t(binding.vk_binding) + offsets[kind];
      const uint32_t count = std::max<uint32_t>(binding.array_size, 1);
      auto same = std::ranges::find(bindings, number, &VkDescriptorSetLayoutBinding::binding);
      if (same != bindings.end()) {
        same->descriptorCount = std::max(same->descriptorCount, count);
        if (db) entries[size_t(same - bindings.begin())].count = same->descriptorCount;
        continue;
      }
      const auto type = VkDescriptorType(binding.descriptor_type);
      bindings.push_back({number, type, count, stage_bit, nullptr});
      if (db)
        entries.push_back(zarn_db_template_entry_of(screen, type, stage, uint32_t(binding.resource_index), count));
    }

  zarn_shader_precompile& pre = zs->precompiled;
  pre.dsl = zarn_create_set_layout(screen, ZARN_DESCRIPTOR_TYPE_UBO, bindings);
  if (!pre.dsl) return false;
  pre.bindings = bindings;
  if (db) {
    pre.db_entries = std::move(entries);
    pre.db_size = zarn_db_layout_place(screen, pre.dsl, pre.bindings, pre.db_offset);
  }
  if (screen->info.have_EXT_shader_object) return true;

  // A pipeline library of one stage: its set is the one that the stage takes in a separable program.
  std::array<VkDescriptorSetLayout, max_descriptor_sets> sets{};
  unsigned count = bindings.empty() ? 0 : 2;
  sets[zs->stage == ZARN_STAGE_FRAGMENT ? 1 : 0] = pre.dsl;
  if (zs->uses_bindless) {
    const unsigned bindless = screen->desc_set_id[ZARN_DESCRIPTOR_BINDLESS];
    sets[bindless] = screen->bindless_layout;
    count = bindless + 1;
  }
  pre.layout = zarn_pipeline_layout_create(screen, sets.data(), count, zs->stage == ZARN_STAGE_COMPUTE,
                                           VK_PIPELINE_LAYOUT_CREATE_INDEPENDENT_SETS_BIT_EXT);
  return pre.layout != VK_NULL_HANDLE;
}

void zarn_descriptor_shader_deinit(zarn_screen* screen, zarn_shader* zs) {
  zarn_shader_precompile& pre = zs->precompiled;
  if (pre.layout) VK_CALL(screen->vk, vkDestroyPipelineLayout)(screen->dev, pre.layout, nullptr);
  if (pre.dsl) VK_CALL(screen->vk, vkDestroyDescriptorSetLayout)(screen->dev, pre.dsl, nullptr);
  pre = {};
}

}  // namespace brelind
