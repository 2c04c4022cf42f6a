/*
 * Fills the screen's zarn_device_info from the Vulkan physical device: memory properties,
 * features, properties, and the list of extensions to enable. zarn_probe_device_info runs the
 * steps in a fixed order on one device_probe, which writes straight into the screen's info. Listed
 * extensions decide which structures join the query chains. What the queries return, with the core
 * versions' members copied over, decides which extensions are kept, and those decide the feature
 * chain for device creation. The have_ flags are shared by all of these steps and are expected to
 * be false at the start, since the probe does not reset them first.
 */
#include "drivers/zarn/screen/device_info.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// One enumerator for each entry of the extension list. The index serves with_structures,
// known_extensions and device_probe::supported alike, which works because each of them follows the
// same list in the same order.
enum extension_index : unsigned {
#define ZARN_DEVICE_EXTENSION(name, required) extension_##name,
#include "drivers/zarn/screen/device_extensions.inc"
#undef ZARN_DEVICE_EXTENSION
  extension_count,
};
// Ties the list to the count that the header states, so that adding or removing an entry without
// changing that count stops the build.
static_assert(extension_count == zarn_known_device_extension_count);

// Ties an extension's Vulkan name to its flag in zarn_device_info. The pointer to member lets
// plain loops read and set the have_ flags without naming them one by one.
struct known_extension {
  const char* name;
  bool zarn_device_info::* flag;
  // Without this extension the probe fails, even if the device lists it and a requirement drops it
  // later.
  bool required;
  // True when the extension brings a feature or property structure. Being listed is then not
  // enough to enable it: its flag waits until the structures have been queried.
  bool has_structures;
};

// Computed at compile time from the structure entries of the list. An extension with both a
// feature and a property structure is simply marked twice; one with neither stays false.
constexpr auto with_structures = [] {
  std::array<bool, extension_count> marks{};
#define ZARN_EXTENSION_FEATURES(extension, member, type, structure_type, core) marks[extension_##extension] = true;
#define ZARN_EXTENSION_PROPERTIES(extension, member, type, structure_type, core) marks[extension_##extension] = true;
#include "drivers/zarn/screen/device_extensions.inc"
#undef ZARN_EXTENSION_FEATURES
#undef ZARN_EXTENSION_PROPERTIES
  return marks;
}();

// The macro derives both the name and the flag from one token: KHR_maintenance4 becomes
// "VK_KHR_maintenance4" and have_KHR_maintenance4. The rows must keep the order of
// extension_index, because supported[e] and known_extensions[e] are read with the same e.
constexpr known_extension known_extensions[] = {
#define ZARN_DEVICE_EXTENSION(name, required) \
  {"VK_" #name, &zarn_device_info::have_##name, required, with_structures[extension_##name]},
#include "drivers/zarn/screen/device_extensions.inc"
#undef ZARN_DEVICE_EXTENSION
};

// Whether the core version that absorbed an extension's structure is in use, so that the structure stays out of the
// query chain and is copied from the version's structure.
bool core_present(const zarn_device_info& info, int core) {
  // The numbers are the core versions without the dot. have_vulkan11 is set together with
  // have_vulkan12, because the 1.1 structures only came with Vulkan 1.2; a 1.1 device therefore
  // answers false even for 11 and is asked through the extension's own structure. Any other number
  // means that no core structure replaces it.
  switch (core) {
    case 11: return info.have_vulkan11;
    case 12: return info.have_vulkan12;
    case 13: return info.have_vulkan13;
    default: return false;
  }
}

// Links a structure in right behind the head, relying on the sType and pNext members that begin
// every chainable Vulkan structure. With head -> A, pushing B gives head -> B -> A. The
// structure's old pNext is overwritten, so it needs no clearing first, but pushing one that is
// already in the chain would make a loop.
void push_front(void* head, void* structure) {
  auto* out = static_cast<VkBaseOutStructure*>(structure);
  auto* chain = static_cast<VkBaseOutStructure*>(head);
  out->pNext = chain->pNext;
  chain->pNext = out;
}

// The members that each promoted structure shares with its core version's structure.
#define COPY(destination, source, member) destination.member = source.member
// Lets later code read the extension's structure whatever the device's version is. Where
// core_present kept a structure out of the query, this copy is its source; on older devices the
// query filled it and the version test leaves it alone. The copy goes member by member because the
// core structures gather the members of many extensions and have another layout, and so that sType
// and pNext are not touched. A shared member without a line here would not reach the extension's
// structure.
void copy_promoted_members(zarn_device_info& info) {
  if (info.have_vulkan13) {
    COPY(info.KHR_maintenance4_feats, info.feats13, maintenance4);
    COPY(info.KHR_maintenance4_props, info.props13, maxBufferSize);
    COPY(info.KHR_synchronization2_feats, info.feats13, synchronization2);
    COPY(info.rb_image_feats, info.feats13, robustImageAccess);
    COPY(info.KHR_dynamic_rendering_feats, info.feats13, dynamicRendering);
    COPY(info.EXT_pipeline_creation_cache_control_feats, info.feats13, pipelineCreationCacheControl);
    COPY(info.EXT_shader_demote_to_helper_invocation_feats, info.feats13, shaderDemoteToHelperInvocation);
  }
  // Every 1.3 device takes this branch and the next one too, since query_features sets the older
  // versions' flags along with have_vulkan13.
  if (info.have_vulkan12) {
    COPY(info.KHR_buffer_device_address_feats, info.feats12, bufferDeviceAddress);
    COPY(info.KHR_buffer_device_address_feats, info.feats12, bufferDeviceAddressCaptureReplay);
    COPY(info.KHR_buffer_device_address_feats, info.feats12, bufferDeviceAddressMultiDevice);
    COPY(info.KHR_shader_atomic_int64_feats, info.feats12, shaderBufferInt64Atomics);
    COPY(info.KHR_shader_atomic_int64_feats, info.feats12, shaderSharedInt64Atomics);
    COPY(info.KHR_8bit_storage_feats, info.feats12, storageBuffer8BitAccess);
    COPY(info.KHR_8bit_storage_feats, info.feats12, uniformAndStorageBuffer8BitAccess);
    COPY(info.KHR_8bit_storage_feats, info.feats12, storagePushConstant8);
    COPY(info.KHR_imageless_framebuffer_feats, info.feats12, imagelessFramebuffer);
    COPY(info.KHR_timeline_semaphore_feats, info.feats12, timelineSemaphore);
    COPY(info.EXT_scalar_block_layout_feats, info.feats12, scalarBlockLayout);
    COPY(info.KHR_shader_float16_int8_feats, info.feats12, shaderFloat16);
    COPY(info.KHR_shader_float16_int8_feats, info.feats12, shaderInt8);

    // conditions_hold later reads descriptorBindingPartiallyBound from this structure, so on a 1.2
    // device EXT_descriptor_indexing depends on this copy having been made.
    auto& indexing = info.EXT_descriptor_indexing_feats;
    COPY(indexing, info.feats12, shaderInputAttachmentArrayDynamicIndexing);
    COPY(indexing, info.feats12, shaderUniformTexelBufferArrayDynamicIndexing);
    COPY(indexing, info.feats12, shaderStorageTexelBufferArrayDynamicIndexing);
    COPY(indexing, info.feats12, shaderUniformBufferArrayNonUniformIndexing);
    COPY(indexing, info.feats12, shaderSampledImageArrayNonUniformIndexing);
    COPY(indexing, info.feats12, shaderStorageBufferArrayNonUniformIndexing);
    COPY(indexing, info.feats12, shaderStorageImageArrayNonUniformIndexing);
    COPY(indexing, info.feats12, shaderInputAttachmentArrayNonUniformIndexing);
    COPY(indexing, info.feats12, shaderUniformTexelBufferArrayNonUniformIndexing);
    COPY(indexing, info.feats12, shaderStorageTexelBufferArrayNonUniformIndexing);
    COPY(indexing, info.feats12, descriptorBindingUniformBufferUpdateAfterBind);
    COPY(indexing, info.feats12, descriptorBindingSampledImageUpdateAfterBind);
    COPY(indexing, info.feats12, descriptorBindingStorageImageUpdateAfterBind);
    COPY(indexing, info.feats12, descriptorBindingStorageBufferUpdateAfterBind);
    COPY(indexing, info.feats12, descriptorBindingUniformTexelBufferUpdateAfterBind);
    COPY(indexing, info.feats12, descriptorBindingStorageTexelBufferUpdateAfterBind);
    COPY(indexing, info.feats12, descriptorBindingUpdateUnusedWhilePending);
    COPY(indexing, info.feats12, descriptorBindingPartiallyBound);
    COPY(indexing, info.feats12, descriptorBindingVariableDescriptorCount);
    COPY(indexing, info.feats12, runtimeDescriptorArray);

    auto& driver = info.driver_props;
    COPY(driver, info.props12, driverID);
    // The names are character arrays, which cannot be assigned, so they are copied as bytes with
    // the size of the destination.
    std::memcpy(driver.driverName, info.props12.driverName, sizeof driver.driverName);
    std::memcpy(driver.driverInfo, info.props12.driverInfo, sizeof driver.driverInfo);
    COPY(driver, info.props12, conformanceVersion);
    // This member decides in conditions_hold whether EXT_sampler_filter_minmax is used, so it has
    // to be in place before the extensions are chosen.
    COPY(info.EXT_sampler_filter_minmax_props, info.props12, filterMinmaxSingleComponentFormats);
    COPY(info.EXT_sampler_filter_minmax_props, info.props12, filterMinmaxImageComponentMapping);

    auto& limits = info.EXT_descriptor_indexing_props;
    COPY(limits, info.props12, maxUpdateAfterBindDescriptorsInAllPools);
    COPY(limits, info.props12, shaderUniformBufferArrayNonUniformIndexingNative);
    COPY(limits, info.props12, shaderSampledImageArrayNonUniformIndexingNative);
    COPY(limits, info.props12, shaderStorageBufferArrayNonUniformIndexingNative);
    COPY(limits, info.props12, shaderStorageImageArrayNonUniformIndexingNative);
    COPY(limits, info.props12, shaderInputAttachmentArrayNonUniformIndexingNative);
    COPY(limits, info.props12, robustBufferAccessUpdateAfterBind);
    COPY(limits, info.props12, quadDivergentImplicitLod);
    COPY(limits, info.props12, maxPerStageDescriptorUpdateAfterBindSamplers);
    COPY(limits, info.props12, maxPerStageDescriptorUpdateAfterBindUniformBuffers);
    COPY(limits, info.props12, maxPerStageDescriptorUpdateAfterBindStorageBuffers);
    COPY(limits, info.props12, maxPerStageDescriptorUpdateAfterBindSampledImages);
    COPY(limits, info.props12, maxPerStageDescriptorUpdateAfterBindStorageImages);
    COPY(limits, info.props12, maxPerStageDescriptorUpdateAfterBindInputAttachments);
    COPY(limits, info.props12, maxPerStageUpdateAfterBindResources);
    COPY(limits, info.props12, maxDescriptorSetUpdateAfterBindSamplers);
    COPY(limits, info.props12, maxDescriptorSetUpdateAfterBindUniformBuffers);
    COPY(limits, info.props12, maxDescriptorSetUpdateAfterBindUniformBuffersDynamic);
    COPY(limits, info.props12, maxDescriptorSetUpdateAfterBindStorageBuffers);
    COPY(limits, info.props12, maxDescriptorSetUpdateAfterBindStorageBuffersDynamic);
    COPY(limits, info.props12, maxDescriptorSetUpdateAfterBindSampledImages);
    COPY(limits, info.props12, maxDescriptorSetUpdateAfterBindStorageImages);
    COPY(limits, info.props12, maxDescriptorSetUpdateAfterBindInputAttachments);
  }
  // Vulkan 1.1 devices do not come here: have_vulkan11 is set from 1.2 on, and a 1.1 device that
  // lists KHR_16bit_storage has its structure filled by the query itself.
  if (info.have_vulkan11) {
    COPY(info.KHR_16bit_storage_feats, info.feats11, storageBuffer16BitAccess);
    COPY(info.KHR_16bit_storage_feats, info.feats11, uniformAndStorageBuffer16BitAccess);
    COPY(info.KHR_16bit_storage_feats, info.feats11, storagePushConstant16);
    COPY(info.KHR_16bit_storage_feats, info.feats11, storageInputOutput16);
  }
}
#undef COPY

// What must hold, besides being listed, for an extension with structures to be used.
bool conditions_hold(const zarn_device_info& info, extension_index index) {
  // Reads the extension structures, so it gives a meaningful answer only after both queries and
  // copy_promoted_members have run. Most cases ask for the one feature that makes the extension
  // worth having; the cases with two members need both of them.
  switch (index) {
    case extension_EXT_provoking_vertex: return info.EXT_provoking_vertex_feats.provokingVertexLast;
    case extension_KHR_8bit_storage: return info.KHR_8bit_storage_feats.storageBuffer8BitAccess;
    case extension_KHR_16bit_storage: return info.KHR_16bit_storage_feats.storageBuffer16BitAccess;
    case extension_EXT_fragment_shader_interlock:
      return info.EXT_fragment_shader_interlock_feats.fragmentShaderSampleInterlock &&
             info.EXT_fragment_shader_interlock_feats.fragmentShaderPixelInterlock;
    case extension_EXT_conditional_rendering: return info.EXT_conditional_rendering_feats.conditionalRendering;
    case extension_EXT_transform_feedback: return info.EXT_transform_feedback_feats.transformFeedback;
    case extension_EXT_index_type_uint8: return info.EXT_index_type_uint8_feats.indexTypeUint8;
    // Null descriptors alone decide here. The other features of the structure may be missing and
    // the extension is still used.
    case extension_EXT_robustness2: return info.rb2_feats.nullDescriptor;
    case extension_EXT_vertex_attribute_divisor:
      return info.EXT_vertex_attribute_divisor_feats.vertexAttributeInstanceRateDivisor;
    case extension_KHR_shader_clock: return info.KHR_shader_clock_feats.shaderSubgroupClock;
    case extension_INTEL_shader_integer_functions2:
      return info.INTEL_shader_integer_functions2_feats.shaderIntegerFunctions2;
    // Tests a property, not a feature, so it depends on query_properties as well as on
    // query_features.
    case extension_EXT_sampler_filter_minmax:
      return info.EXT_sampler_filter_minmax_props.filterMinmaxSingleComponentFormats;
    case extension_EXT_custom_border_color: return info.EXT_custom_border_color_feats.customBorderColors;
    case extension_EXT_blend_operation_advanced:
      return info.EXT_blend_operation_advanced_props.advancedBlendNonPremultipliedSrcColor &&
             info.EXT_blend_operation_advanced_props.advancedBlendNonPremultipliedDstColor;
    case extension_EXT_extended_dynamic_state: return info.EXT_extended_dynamic_state_feats.extendedDynamicState;
    case extension_EXT_extended_dynamic_state2: return info.EXT_extended_dynamic_state2_feats.extendedDynamicState2;
    case extension_EXT_pipeline_creation_cache_control:
      return info.EXT_pipeline_creation_cache_control_feats.pipelineCreationCacheControl;
    case extension_NV_compute_shader_derivatives:
      return info.NV_compute_shader_derivatives_feats.computeDerivativeGroupQuads &&
             info.NV_compute_shader_derivatives_feats.computeDerivativeGroupLinear;
    case extension_EXT_scalar_block_layout: return info.EXT_scalar_block_layout_feats.scalarBlockLayout;
    case extension_EXT_rasterization_order_attachment_access:
      return info.EXT_rasterization_order_attachment_access_feats.rasterizationOrderColorAttachmentAccess;
    case extension_EXT_multi_draw: return info.EXT_multi_draw_feats.multiDraw;
    case extension_EXT_vertex_input_dynamic_state:
      return info.EXT_vertex_input_dynamic_state_feats.vertexInputDynamicState;
    case extension_EXT_primitive_topology_list_restart:
      return info.EXT_primitive_topology_list_restart_feats.primitiveTopologyListRestart;
    case extension_EXT_descriptor_indexing: return info.EXT_descriptor_indexing_feats.descriptorBindingPartiallyBound;
    case extension_EXT_shader_demote_to_helper_invocation:
      return info.EXT_shader_demote_to_helper_invocation_feats.shaderDemoteToHelperInvocation;
    // For an extension without a case above, being listed is enough. Its features may still be
    // false, so code that depends on one has to look at the structure and not just at the have_
    // flag.
    default: return true;
  }
}

// What an extension needs besides itself, as the Vulkan registry lists it: another extension, unless the device's
// version holds what that one brings. A missing `needs` is an extension that zarn never enables, so that only the
// version serves.
struct extension_requirement {
  bool zarn_device_info::* extension;
  bool zarn_device_info::* needs;
  uint32_t core;  // the version that holds it; 0 for none
};

constexpr uint32_t never_core = 0;
// All rows of an extension must hold, while within a row either the version or the other extension
// will do. KHR_maintenance5 has two rows: on a 1.2 device the first holds by version, but the
// second needs KHR_dynamic_rendering to be enabled; on a 1.3 device both hold by version. The
// order of the rows does not affect the outcome, because the check repeats until nothing changes.
constexpr extension_requirement extension_requirements[] = {
    {&zarn_device_info::have_KHR_maintenance4, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_maintenance5, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_maintenance5, &zarn_device_info::have_KHR_dynamic_rendering, VK_API_VERSION_1_3},
    {&zarn_device_info::have_KHR_maintenance6, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_maintenance7, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_maintenance8, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_external_memory_fd, &zarn_device_info::have_KHR_external_memory, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_external_semaphore_fd, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_create_renderpass2, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_create_renderpass2, &zarn_device_info::have_KHR_maintenance2, VK_API_VERSION_1_1},
    {&zarn_device_info::have_EXT_external_memory_dma_buf, &zarn_device_info::have_KHR_external_memory_fd, never_core},
    {&zarn_device_info::have_KHR_buffer_device_address, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_EXT_external_memory_host, &zarn_device_info::have_KHR_external_memory, VK_API_VERSION_1_1},
    {&zarn_device_info::have_EXT_queue_family_foreign, &zarn_device_info::have_KHR_external_memory, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_swapchain_mutable_format, &zarn_device_info::have_KHR_swapchain, never_core},
    {&zarn_device_info::have_KHR_swapchain_mutable_format, &zarn_device_info::have_KHR_maintenance2,
     VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_swapchain_mutable_format, &zarn_device_info::have_KHR_image_format_list,
     VK_API_VERSION_1_2},
    {&zarn_device_info::have_KHR_incremental_present, &zarn_device_info::have_KHR_swapchain, never_core},
    {&zarn_device_info::have_KHR_8bit_storage, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_16bit_storage, nullptr, VK_API_VERSION_1_1},
    {&zarn_device_info::have_EXT_image_2d_view_of_3d, &zarn_device_info::have_KHR_maintenance1, VK_API_VERSION_1_1},
    {&zarn_device_info::have_EXT_pageable_device_local_memory, &zarn_device_info::have_EXT_memory_priority, never_core},
    {&zarn_device_info::have_EXT_dynamic_rendering_unused_attachments, &zarn_device_info::have_KHR_dynamic_rendering,
     VK_API_VERSION_1_3},
    {&zarn_device_info::have_EXT_shader_object, &zarn_device_info::have_KHR_dynamic_rendering, VK_API_VERSION_1_3},
    {&zarn_device_info::have_EXT_attachment_feedback_loop_dynamic_state,
     &zarn_device_info::have_EXT_attachment_feedback_loop_layout, never_core},
    {&zarn_device_info::have_EXT_descriptor_buffer, &zarn_device_info::have_KHR_buffer_device_address,
     VK_API_VERSION_1_2},
    {&zarn_device_info::have_EXT_descriptor_buffer, &zarn_device_info::have_EXT_descriptor_indexing,
     VK_API_VERSION_1_2},
    {&zarn_device_info::have_EXT_descriptor_buffer, &zarn_device_info::have_KHR_synchronization2, VK_API_VERSION_1_3},
    {&zarn_device_info::have_KHR_sampler_ycbcr_conversion, &zarn_device_info::have_KHR_maintenance1,
     VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_sampler_ycbcr_conversion, &zarn_device_info::have_KHR_get_memory_requirements2,
     VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_imageless_framebuffer, &zarn_device_info::have_KHR_maintenance2, VK_API_VERSION_1_1},
    {&zarn_device_info::have_KHR_imageless_framebuffer, &zarn_device_info::have_KHR_image_format_list,
     VK_API_VERSION_1_2},
    {&zarn_device_info::have_EXT_image_drm_format_modifier, &zarn_device_info::have_KHR_sampler_ycbcr_conversion,
     VK_API_VERSION_1_1},
    {&zarn_device_info::have_EXT_image_drm_format_modifier, &zarn_device_info::have_KHR_image_format_list,
     VK_API_VERSION_1_2},
    {&zarn_device_info::have_KHR_dynamic_rendering, nullptr, VK_API_VERSION_1_2},  // depth-stencil resolves
    {&zarn_device_info::have_KHR_dynamic_rendering_local_read, &zarn_device_info::have_KHR_dynamic_rendering,
     VK_API_VERSION_1_3},
    {&zarn_device_info::have_EXT_multisampled_render_to_single_sampled, &zarn_device_info::have_KHR_create_renderpass2,
     VK_API_VERSION_1_2},
    {&zarn_device_info::have_EXT_multisampled_render_to_single_sampled, nullptr, VK_API_VERSION_1_2},
    {&zarn_device_info::have_EXT_border_color_swizzle, &zarn_device_info::have_EXT_custom_border_color, never_core},
    {&zarn_device_info::have_EXT_host_image_copy, &zarn_device_info::have_KHR_format_feature_flags2,
     VK_API_VERSION_1_3},
    {&zarn_device_info::have_EXT_host_image_copy, nullptr, VK_API_VERSION_1_3},  // the second copy commands
    {&zarn_device_info::have_EXT_primitives_generated_query, &zarn_device_info::have_EXT_transform_feedback,
     never_core},
    {&zarn_device_info::have_EXT_graphics_pipeline_library, &zarn_device_info::have_KHR_pipeline_library, never_core},
    {&zarn_device_info::have_KHR_dedicated_allocation, &zarn_device_info::have_KHR_get_memory_requirements2,
     VK_API_VERSION_1_1},
    {&zarn_device_info::have_EXT_descriptor_indexing, &zarn_device_info::have_KHR_maintenance3, VK_API_VERSION_1_1},
    {&zarn_device_info::have_EXT_legacy_vertex_attributes, &zarn_device_info::have_EXT_vertex_input_dynamic_state,
     never_core},
};

// A promoted extension may be enabled only with its feature of the core version's structure, when that structure
// goes to device creation.
struct promoted_feature {
  bool zarn_device_info::* extension;
  bool (*enabled)(const zarn_device_info& info);
};

// A 1.2 device may list VK_KHR_sampler_mirror_clamp_to_edge and yet report
// samplerMirrorClampToEdge as false. Enabling the extension next to a Vulkan 1.2 feature structure
// with that member false is invalid, so it is left out.
constexpr promoted_feature promoted_features[] = {
    {&zarn_device_info::have_KHR_shader_draw_parameters,
     [](const zarn_device_info& info) -> bool { return info.feats11.shaderDrawParameters; }},
    {&zarn_device_info::have_KHR_draw_indirect_count,
     [](const zarn_device_info& info) -> bool { return info.feats12.drawIndirectCount; }},
    {&zarn_device_info::have_KHR_sampler_mirror_clamp_to_edge,
     [](const zarn_device_info& info) -> bool { return info.feats12.samplerMirrorClampToEdge; }},
    {&zarn_device_info::have_EXT_descriptor_indexing,
     [](const zarn_device_info& info) -> bool { return info.feats12.descriptorIndexing; }},
    {&zarn_device_info::have_EXT_sampler_filter_minmax,
     [](const zarn_device_info& info) -> bool { return info.feats12.samplerFilterMinmax; }},
    {&zarn_device_info::have_EXT_shader_viewport_index_layer,
     [](const zarn_device_info& info) -> bool {
       // The extension covers writing both the viewport index and the layer, which core 1.2 splits
       // into two features, so both must be there.
       return info.feats12.shaderOutputViewportIndex && info.feats12.shaderOutputLayer;
     }},
};

// Leaves out every extension whose requirements are not enabled with it, until what is left holds together.
void drop_unmet_requirements(zarn_device_info& info, uint32_t vk_version) {
  // Below 1.2 the feats11 and feats12 structures were not queried and are not passed on, so
  // testing them would drop extensions for no reason. This goes before the loop so that whatever
  // needs a dropped extension is looked at afterwards.
  if (info.have_vulkan12)
    for (const promoted_feature& promoted : promoted_features)
      if (!promoted.enabled(info)) info.*promoted.extension = false;
  // Dropping one extension can break another whose row was already passed. On a 1.1 device
  // KHR_dynamic_rendering falls because it needs 1.2, but the earlier row of EXT_shader_object was
  // still met then; the second pass drops that one, and a pass without changes ends the loop. It
  // must end, since each further pass needs a flag to have been cleared and none is set here.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (const extension_requirement& requirement : extension_requirements) {
      // The test for never_core is needed because that value is 0, which any version would reach.
      // With a null `needs`, the second half is false and the version alone decides.
      const bool met = (requirement.core != never_core && vk_version >= requirement.core) ||
                       (requirement.needs && info.*requirement.needs);
      if (info.*requirement.extension && !met) {
        info.*requirement.extension = false;
        dropped = true;
      }
    }
  }
}

// What a probe of the device learns on its way: the extensions that it lists whose structures are still to be
// queried, and the layered implementation's properties.
struct device_probe {
  // Has to be the first member: the initializers below read it, and members are initialized in the
  // order of their declaration. The screen's pdev, dispatch table and vk_version must be set
  // before the probe is made.
  zarn_screen* screen;
  zarn_device_info& info = screen->info;
  const vk_physical_device_table& vk = screen->vk_physical;
  const VkPhysicalDevice pdev = screen->pdev;
  // Indexed by extension_index and set just for extensions with structures; the others go directly
  // to their have_ flag. An entry says that the device lists the extension, not that it will be
  // enabled.
  bool supported[extension_count] = {};
  // Starts with a layeredApiCount of 0, and stays so when the list is not queried. That zero is
  // how zarn_probe_device_info recognizes a device without a layered implementation.
  VkPhysicalDeviceLayeredApiPropertiesListKHR layered_list{};
  VkPhysicalDeviceLayeredApiVulkanPropertiesKHR layered_vulkan{};

  bool list_extensions();
  void query_features();
  void query_properties();
  bool choose_extensions();
  void chain_enabled_features();
};

// Stays silent when driver_name_inferred is set. The failure itself is handled by the caller,
// which goes on with an empty list.
void log_extension_enumeration_failure(const zarn_screen* screen, VkResult result) {
  if (!screen->driver_name_inferred)
    log_level(log_severity::error, "VORL", "ZARN: vkEnumerateDeviceExtensionProperties failed (%s)",
              vk_result_to_str(result));
}

// Marks the extensions that the device lists: those without structures at once, the others once their features
// are known. False when the list cannot be held.
bool device_probe::list_extensions() {
  uint32_t count = 0;
  // The usual pair of calls: the first gives the number of extensions, the second fills the array.
  // A failure of either counts as a device without extensions and not as a failed probe;
  // choose_extensions then rejects the device if a required one is missing.
  VkResult result = VK_CALL(vk, vkEnumerateDeviceExtensionProperties)(pdev, nullptr, &count, nullptr);
  if (result != VK_SUCCESS) {
    log_extension_enumeration_failure(screen, result);
    count = 0;
  }
  if (!count) return true;
  std::vector<VkExtensionProperties> listed;
  try {
    listed.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Takes the array's capacity in count and returns the number written. VK_INCOMPLETE is accepted
  // because the list may have grown between the calls; the entries that did fit are valid.
  result = VK_CALL(vk, vkEnumerateDeviceExtensionProperties)(pdev, nullptr, &count, listed.data());
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
    log_extension_enumeration_failure(screen, result);
    count = 0;
  }
  // Runs to count and not to listed.size(), since the second call may have written fewer entries
  // or failed. Names that match no known extension are ignored.
  for (uint32_t i = 0; i < count; i++)
    for (unsigned e = 0; e < extension_count; e++)
      if (std::strcmp(listed[i].extensionName, known_extensions[e].name) == 0) {
        if (known_extensions[e].has_structures)
          supported[e] = true;
        else
          info.*known_extensions[e].flag = true;
      }
  return true;
}

// Builds one chain behind info.feats and queries it in a single call. The have_vulkan flags must
// be set before the extension structures are considered, because core_present reads them to decide
// which ones stay out. On a 1.3 device the core part ends up as feats -> feats13 -> feats12 ->
// feats11, with the extension structures pushed in before feats13.
void device_probe::query_features() {
  // Without the extensible query just the basic features can be read. The have_vulkan flags stay
  // unset, so no core structure is copied from or chained later.
  if (!vk.vkGetPhysicalDeviceFeatures2) {
    VK_CALL(vk, vkGetPhysicalDeviceFeatures)(pdev, &info.feats.features);
    return;
  }
  info.feats.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  info.feats.pNext = nullptr;
  if (screen->vk_version >= VK_API_VERSION_1_2) {
    info.feats11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    info.feats12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    push_front(&info.feats, &info.feats11);
    push_front(&info.feats, &info.feats12);
    info.have_vulkan11 = info.have_vulkan12 = true;
  }
  if (screen->vk_version >= VK_API_VERSION_1_3) {
    info.feats13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    push_front(&info.feats, &info.feats13);
    info.have_vulkan13 = true;
  }
#define ZARN_EXTENSION_FEATURES(extension, member, type, structure_type, core) \
  if (supported[extension_##extension] && !core_present(info, core)) {         \
    info.member.sType = structure_type;                                        \
    push_front(&info.feats, &info.member);                                     \
  }
#include "drivers/zarn/screen/device_extensions.inc"
#undef ZARN_EXTENSION_FEATURES
  VK_CALL(vk, vkGetPhysicalDeviceFeatures2)(pdev, &info.feats);
}

// Follows the pattern of query_features with the property structures, and relies on the
// have_vulkan flags that it set. The head is a local variable, since the results wanted here are
// those in the chained members of info; info.props is not written.
void device_probe::query_properties() {
  if (!vk.vkGetPhysicalDeviceProperties2) return;
  VkPhysicalDeviceProperties2 props{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  if (screen->vk_version >= VK_API_VERSION_1_2) {
    info.props11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES;
    info.props11.pNext = nullptr;
    info.props12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
    push_front(&props, &info.props11);
    push_front(&props, &info.props12);
  }
  if (screen->vk_version >= VK_API_VERSION_1_3) {
    info.props13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES;
    push_front(&props, &info.props13);
  }
#define ZARN_EXTENSION_PROPERTIES(extension, member, type, structure_type, core) \
  if (supported[extension_##extension] && !core_present(info, core)) {           \
    info.member.sType = structure_type;                                          \
    push_front(&props, &info.member);                                            \
  }
#include "drivers/zarn/screen/device_extensions.inc"
#undef ZARN_EXTENSION_PROPERTIES
  // The subgroup structure belongs to core 1.1, so it can be asked for without any extension and
  // is tested by version, not through core_present.
  if (screen->vk_version >= VK_API_VERSION_1_1) {
    info.subgroup.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES;
    push_front(&props, &info.subgroup);
  }
  // From 1.2 on the device's UUIDs and LUID arrive in props11. Before that they need this
  // structure, which comes from an instance extension, so the instance is asked and not the
  // device's list. A screen without a shared instance skips it.
  if (screen->vk_version < VK_API_VERSION_1_2 && screen->shared_instance &&
      screen->shared_instance->extensions.have_KHR_external_memory_capabilities) {
    info.deviceid_props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    push_front(&props, &info.deviceid_props);
  }
  // KHR_maintenance7 lets a driver that runs on top of another one describe the one below. The
  // structures nest: the list points to layered_api_props, which chains layered_vulkan, whose own
  // properties can chain layered_driver_props. Only the list itself joins the main chain.
  if (supported[extension_KHR_maintenance7]) {
    info.layered_api_props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_PROPERTIES_KHR;
    info.layered_api_props.pNext = &layered_vulkan;
    layered_vulkan.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_VULKAN_PROPERTIES_KHR;
    layered_vulkan.properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    // The driver structure may be chained only where it is known, either from the extension or
    // from core 1.2. It has no flag yet at this point if it has structures, hence the look at
    // supported as well.
    if (info.have_KHR_driver_properties || supported[extension_KHR_driver_properties] || info.have_vulkan12) {
      info.layered_driver_props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
      info.layered_driver_props.pNext = nullptr;
      layered_vulkan.properties.pNext = &info.layered_driver_props;
    }
    layered_list.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_PROPERTIES_LIST_KHR;
    // On input this is the capacity of pLayeredApis, here a single entry. The driver replaces it
    // with the number it wrote, so it returns to 0 when there is nothing layered below.
    layered_list.layeredApiCount = 1;
    layered_list.pLayeredApis = &info.layered_api_props;
    push_front(&props, &layered_list);
  }
  VK_CALL(vk, vkGetPhysicalDeviceProperties2)(pdev, &props);
}

// The extensions to enable: those listed whose conditions hold. False when a required one is missing.
bool device_probe::choose_extensions() {
  // Turns listed extensions with structures into enabled ones. Without the extensible properties
  // query their structures were not all filled, so they stay off and only those without structures
  // can be used.
  if (vk.vkGetPhysicalDeviceProperties2)
    for (unsigned e = 0; e < extension_count; e++)
      if (known_extensions[e].has_structures && !(info.*known_extensions[e].flag) && supported[e] &&
          conditions_hold(info, extension_index(e)))
        info.*known_extensions[e].flag = true;
  // Must come after all flags are raised and before the names are collected, or the list could
  // name an extension whose requirement is not enabled.
  drop_unmet_requirements(info, screen->vk_version);
  info.num_extensions = 0;
  for (const known_extension& extension : known_extensions) {
    // The names go in without gaps in the order of known_extensions. They point to string
    // literals, so the list can be kept as long as the screen needs it.
    if (info.*extension.flag) info.extensions[info.num_extensions++] = extension.name;
    if (extension.required && !(info.*extension.flag)) return false;  // screen creation fails without a word
  }
  return true;
}

// The feature chain that device creation passes: only the structures of what is enabled.
void device_probe::chain_enabled_features() {
  // Cuts off the query chain, which also holds structures of extensions that were listed but not
  // chosen. Passing such a structure to device creation without enabling its extension would be
  // invalid.
  info.feats.pNext = nullptr;
  void* tail = &info.feats;
  // Adds at the end and clears the structure's pNext first, since it still holds a link from the
  // query. Without that, the last structure would lead back into the old chain.
  const auto append = [&tail](void* structure) {
    static_cast<VkBaseOutStructure*>(structure)->pNext = nullptr;
    static_cast<VkBaseOutStructure*>(tail)->pNext = static_cast<VkBaseOutStructure*>(structure);
    tail = structure;
  };
  // These structures go in whole, with every feature the device reported, which requests all of
  // them. have_vulkan12 stands for feats11 as well, as the two are set together.
  if (info.have_vulkan12) {
    append(&info.feats11);
    append(&info.feats12);
  }
  if (info.have_vulkan13) append(&info.feats13);
// Vulkan does not allow a core version's structure and one that it absorbed in the same device
// creation chain, so core_present leaves the latter out here just as in the query.
#define ZARN_EXTENSION_FEATURES(extension, member, type, structure_type, core) \
  if (info.have_##extension && !core_present(info, core)) append(&info.member);
#include "drivers/zarn/screen/device_extensions.inc"
#undef ZARN_EXTENSION_FEATURES
}

}  // namespace

// Returns false when the extension list cannot be allocated or a required extension is not
// available; info may then be partly filled.
bool zarn_probe_device_info(zarn_screen* screen) {
  device_probe probe{.screen = screen};
  zarn_device_info& info = screen->info;
  VK_CALL(probe.vk, vkGetPhysicalDeviceMemoryProperties)(probe.pdev, &info.mem_props);
  if (!probe.list_extensions()) return false;
  probe.query_features();
  probe.query_properties();
  // Needs the results of both queries, and must run before choose_extensions, whose conditions
  // read the extension structures that are filled here on newer devices.
  copy_promoted_members(info);
  // With a layered implementation, layered_props describes the driver below. Otherwise the
  // device's own properties are copied, so that readers can use the layered members without asking
  // which case applies. The driver properties come from the query or from the copy above, so this
  // cannot move ahead of them.
  if (probe.layered_list.layeredApiCount) {
    info.layered_props = probe.layered_vulkan.properties.properties;
  } else {
    info.layered_props = info.props;
    info.layered_driver_props = info.driver_props;
  }
  if (!probe.choose_extensions()) return false;
  // Comes last because it goes by the final have_ flags, after unmet requirements have been
  // dropped.
  probe.chain_enabled_features();
  return true;
}

}  // namespace brelind
