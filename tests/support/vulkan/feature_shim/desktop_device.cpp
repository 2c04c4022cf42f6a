/*
 * Rewrites the answers to Vulkan capability queries in place, so that the device below appears to
 * have desktop features, limits and formats. The functions after the unnamed namespace are the
 * entry points; they edit the core structure first and then walk its pNext chain, matching each
 * sType against constant tables that give a size or a filler. Most limits are merged with what the
 * structure already holds, through raise, lower or a bitwise or, so a stronger value from the
 * device survives. No state is kept between calls. Image formats and sample locations are derived
 * from the limits passed in, so those limits must be raised first if the results are to show
 * desktop values.
 */
#include "desktop_device.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace brelind::feature_shim {
namespace {

// Ties an sType to the byte size of its structure, which a walk along a pNext chain cannot learn
// from the header alone.
struct known_structure {
  VkStructureType type;
  // The size of the whole structure, header included; turn_on_all takes the header off again.
  size_t size;
};

// Every feature structure that zarn chains into its query; each holds nothing but VkBool32 after its header.
constexpr known_structure feature_structures[] = {
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, sizeof(VkPhysicalDeviceVulkan11Features)},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, sizeof(VkPhysicalDeviceVulkan12Features)},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, sizeof(VkPhysicalDeviceVulkan13Features)},
#define ZARN_EXTENSION_FEATURES(extension, member, type, structure_type, core) {structure_type, sizeof(type)},
#include "drivers/zarn/screen/device_extensions.inc"
#undef ZARN_EXTENSION_FEATURES
};

// The core features that a test may withhold, to show a device of a lower GL level.
#define CORE_FEATURE(name) {#name, offsetof(VkPhysicalDeviceFeatures, name)}
// Maps the exact spelling of a VkPhysicalDeviceFeatures member to its byte offset, so a feature
// can be switched off by name at run time. imageCubeArray, the third VkBool32, has offset 8. A
// feature without a row here stays on whatever a test asks for.
constexpr std::pair<std::string_view, size_t> withholdable_features[] = {
    CORE_FEATURE(geometryShader),
    CORE_FEATURE(tessellationShader),
    CORE_FEATURE(shaderFloat64),
    CORE_FEATURE(imageCubeArray),
    CORE_FEATURE(sampleRateShading),
    CORE_FEATURE(multiViewport),
    CORE_FEATURE(dualSrcBlend),
    CORE_FEATURE(logicOp),
    CORE_FEATURE(wideLines),
    CORE_FEATURE(largePoints),
    CORE_FEATURE(depthClamp),
    CORE_FEATURE(depthBiasClamp),
    CORE_FEATURE(fillModeNonSolid),
    CORE_FEATURE(independentBlend),
    CORE_FEATURE(multiDrawIndirect),
    CORE_FEATURE(drawIndirectFirstInstance),
    CORE_FEATURE(samplerAnisotropy),
    CORE_FEATURE(textureCompressionBC),
    CORE_FEATURE(pipelineStatisticsQuery),
    CORE_FEATURE(occlusionQueryPrecise),
    CORE_FEATURE(vertexPipelineStoresAndAtomics),
    CORE_FEATURE(fragmentStoresAndAtomics),
    CORE_FEATURE(shaderImageGatherExtended),
    CORE_FEATURE(shaderStorageImageExtendedFormats),
    CORE_FEATURE(shaderStorageImageMultisample),
    CORE_FEATURE(shaderStorageImageWriteWithoutFormat),
    CORE_FEATURE(shaderClipDistance),
    CORE_FEATURE(shaderCullDistance),
    CORE_FEATURE(shaderInt64),
};
#undef CORE_FEATURE

// Treats the memory as an array of VkBool32, so it must hold nothing else. Padding at the end is
// written too: with 64-bit pointers a structure of one feature takes 24 bytes, its header 16, and
// the remaining 8 bytes are filled as two values, the second being padding.
void turn_on(void* first, size_t bytes) {
  std::ranges::fill(std::span(static_cast<VkBool32*>(first), bytes / sizeof(VkBool32)), VK_TRUE);
}

// A feature structure: its header, then its features.
void turn_on_all(VkBaseOutStructure* structure, size_t size) { turn_on(structure + 1, size - sizeof *structure); }

// Raises a limit to the desktop value, keeping a higher one of the device below.
template <class Value>
void raise(Value& limit, Value desktop) {
  // Both arguments must deduce the same Value, so a constant of another type has to be cast at the
  // call, as desktop_texel_offset is. Bit masks must not come through here, since the larger mask
  // may lack bits of the smaller.
  limit = std::max(limit, desktop);
}

// The counterpart of raise for limits where the smaller value is the stronger one, such as a
// negative minimum offset or a granularity.
template <class Value>
void lower(Value& limit, Value desktop) {
  limit = std::min(limit, desktop);
}

// Serves 1D, 2D and cube images, framebuffers and viewports alike, so a change here moves all of
// them together.
constexpr uint32_t desktop_image_size = 16384;
constexpr uint32_t desktop_3d_image_size = 2048;
// Used for image layers and framebuffer layers, so that a framebuffer can cover a whole array.
constexpr uint32_t desktop_array_layers = 2048;
constexpr uint32_t desktop_texel_elements = 1u << 27;
constexpr uint32_t desktop_uniform_range = 65536;
constexpr uint32_t desktop_storage_range = 1u << 30;
constexpr uint32_t desktop_push_constants = 256;
// 1048576, a figure high enough to stand for descriptor counts in general; it also serves limits
// per set and per pool.
constexpr uint32_t desktop_stage_descriptors = 1u << 20;
constexpr uint32_t desktop_stage_buffers = 15;
// Applied to the dynamic uniform and storage buffers of a set, not to the storage buffers of a
// stage, which get desktop_stage_descriptors.
constexpr uint32_t desktop_stage_storage = 16;
constexpr uint32_t desktop_attributes = 32;
constexpr uint32_t desktop_attribute_offset = 2047;
constexpr uint32_t desktop_binding_stride = 2048;
constexpr uint32_t desktop_stage_components = 128;
constexpr uint32_t desktop_patch_components = 120;
// Used as it is for geometry shaders and four times over for tessellation control, which gives
// 4096.
constexpr uint32_t desktop_geometry_total = 1024;
constexpr uint32_t desktop_colour_attachments = 8;
constexpr uint32_t desktop_shared_memory = 49152;
constexpr uint32_t desktop_workgroup_invocations = 1024;
constexpr uint32_t desktop_workgroup_depth = 64;
constexpr uint32_t desktop_workgroup_count = 65535;
constexpr uint32_t desktop_sample_mask_words = 1;
// The highest offset; the lowest is derived as its negative less one, so the range is -8 to 7.
constexpr int32_t desktop_texel_offset = 7;
// Follows the same rule as the texel offset, which gives -32 to 31.
constexpr int32_t desktop_gather_offset = 31;
constexpr float desktop_lod_bias = 16;
constexpr float desktop_anisotropy = 16;
constexpr float desktop_point_size = 2048;
constexpr float desktop_line_width = 64;
constexpr float desktop_granularity = 0.125f;
// Twice desktop_image_size. A change to the image size should be carried over here, or the bounds
// no longer span twice the largest viewport on either side.
constexpr float desktop_viewport_bound = 32768;
constexpr uint32_t desktop_viewport_bits = 8;
constexpr uint32_t desktop_indirect_count = 1u << 30;
// A mask with one bit for each count, 15 in all, to be merged with a bitwise or.
constexpr VkSampleCountFlags desktop_sample_counts =
    VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT;
// Programmed sample locations repeat over this grid of pixels up to the count below, over single pixels above it.
constexpr VkExtent2D desktop_sample_location_grid{2, 2};
// Compared as a number with a single sample count bit, which works because the value of each such
// bit equals its count.
constexpr VkSampleCountFlags widest_sample_location_grid = VK_SAMPLE_COUNT_4_BIT;
constexpr uint32_t desktop_descriptor_sets = 32;

// Raises the limits on descriptors, vertex input, shader interfaces and compute work. Each field
// is handled on its own, so the order of the calls does not matter.
void raise_stage_limits(VkPhysicalDeviceLimits& l) {
  // The list holds pointers because a list of values would raise copies and leave the structure as
  // it was. Limits per stage and per set share one figure here.
  for (uint32_t* per_stage :
       {&l.maxPerStageDescriptorSamplers, &l.maxPerStageDescriptorSampledImages, &l.maxPerStageResources,
        &l.maxDescriptorSetSamplers, &l.maxDescriptorSetSampledImages, &l.maxDescriptorSetStorageImages,
        &l.maxDescriptorSetStorageBuffers, &l.maxDescriptorSetUniformBuffers, &l.maxDescriptorSetInputAttachments,
        &l.maxPerStageDescriptorStorageImages, &l.maxPerStageDescriptorStorageBuffers})
    raise(*per_stage, desktop_stage_descriptors);
  // Uniform buffers per stage get 15, well below the other descriptor kinds, so code that counts
  // them meets a realistic bound.
  raise(l.maxPerStageDescriptorUniformBuffers, desktop_stage_buffers);
  raise(l.maxPerStageDescriptorInputAttachments, desktop_colour_attachments);
  // Dynamic buffers have a small limit of their own, 16, although the set as a whole may hold
  // 1048576 uniform or storage buffers.
  raise(l.maxDescriptorSetUniformBuffersDynamic, desktop_stage_storage);
  raise(l.maxDescriptorSetStorageBuffersDynamic, desktop_stage_storage);
  raise(l.maxVertexInputAttributes, desktop_attributes);
  raise(l.maxVertexInputBindings, desktop_attributes);
  // The offset limit is 2047, one below the stride limit of 2048, so the highest offset still lies
  // within the widest stride.
  raise(l.maxVertexInputAttributeOffset, desktop_attribute_offset);
  raise(l.maxVertexInputBindingStride, desktop_binding_stride);
  // One figure covers the inputs and outputs of the stages, so the output of one stage fits the
  // input of the next unless the device below already had uneven higher values.
  for (uint32_t* components :
       {&l.maxVertexOutputComponents, &l.maxTessellationControlPerVertexInputComponents,
        &l.maxTessellationControlPerVertexOutputComponents, &l.maxTessellationEvaluationInputComponents,
        &l.maxTessellationEvaluationOutputComponents, &l.maxGeometryInputComponents, &l.maxGeometryOutputComponents,
        &l.maxFragmentInputComponents})
    raise(*components, desktop_stage_components);
  raise(l.maxTessellationControlPerPatchOutputComponents, desktop_patch_components);
  // Comes to 1024 * 4 = 4096 components for a whole patch, its vertices and the patch data
  // together.
  raise(l.maxTessellationControlTotalOutputComponents, desktop_geometry_total * 4);
  raise(l.maxGeometryTotalOutputComponents, desktop_geometry_total);
  raise(l.maxFragmentOutputAttachments, desktop_colour_attachments);
  raise(l.maxFragmentCombinedOutputResources, desktop_stage_descriptors);
  raise(l.maxColorAttachments, desktop_colour_attachments);
  raise(l.maxComputeSharedMemorySize, desktop_shared_memory);
  raise(l.maxComputeWorkGroupInvocations, desktop_workgroup_invocations);
  for (int axis = 0; axis < 3; ++axis) raise(l.maxComputeWorkGroupCount[axis], desktop_workgroup_count);
  // The width and height of a workgroup may each reach 1024 and its depth 64, but the limit on
  // invocations still bounds their product: 1024 x 1 x 1 fits, 1024 x 2 x 1 does not when that
  // limit is 1024.
  raise(l.maxComputeWorkGroupSize[0], desktop_workgroup_invocations);
  raise(l.maxComputeWorkGroupSize[1], desktop_workgroup_invocations);
  raise(l.maxComputeWorkGroupSize[2], desktop_workgroup_depth);
}

// Raises sizes, buffer ranges, sample counts and sampler limits. image_extent and
// image_sample_counts later read several of these fields, so a change here also changes the image
// formats that are shown.
void raise_image_limits(VkPhysicalDeviceLimits& l) {
  raise(l.maxImageDimension1D, desktop_image_size);
  raise(l.maxImageDimension2D, desktop_image_size);
  raise(l.maxImageDimensionCube, desktop_image_size);
  raise(l.maxImageDimension3D, desktop_3d_image_size);
  raise(l.maxImageArrayLayers, desktop_array_layers);
  raise(l.maxTexelBufferElements, desktop_texel_elements);
  raise(l.maxUniformBufferRange, desktop_uniform_range);
  raise(l.maxStorageBufferRange, desktop_storage_range);
  raise(l.maxPushConstantsSize, desktop_push_constants);
  raise(l.maxFramebufferWidth, desktop_image_size);
  raise(l.maxFramebufferHeight, desktop_image_size);
  raise(l.maxFramebufferLayers, desktop_array_layers);
  // These are masks, so they are merged by bits. If a device shows counts 1 and 16, its mask is 17
  // and the result is 17 | 15 = 31; taking the maximum would have kept 17 and lost counts 2, 4 and
  // 8.
  for (VkSampleCountFlags* counts :
       {&l.framebufferColorSampleCounts, &l.framebufferDepthSampleCounts, &l.framebufferStencilSampleCounts,
        &l.framebufferNoAttachmentsSampleCounts, &l.sampledImageColorSampleCounts, &l.sampledImageIntegerSampleCounts,
        &l.sampledImageDepthSampleCounts, &l.sampledImageStencilSampleCounts, &l.storageImageSampleCounts})
    *counts |= desktop_sample_counts;
  raise(l.maxSampleMaskWords, desktop_sample_mask_words);
  // Vulkan declares the maximum offset unsigned and the minimum signed, hence the cast here and
  // none on the next line.
  raise(l.maxTexelOffset, uint32_t(desktop_texel_offset));
  // -7 - 1 = -8, the lowest value of the four-bit signed range that ends at 7.
  lower(l.minTexelOffset, -desktop_texel_offset - 1);
  raise(l.maxTexelGatherOffset, uint32_t(desktop_gather_offset));
  // -31 - 1 = -32, the lowest value of the six-bit signed range that ends at 31.
  lower(l.minTexelGatherOffset, -desktop_gather_offset - 1);
  raise(l.maxSamplerLodBias, desktop_lod_bias);
  raise(l.maxSamplerAnisotropy, desktop_anisotropy);
}

// Widens viewports, points, lines and indirect draws. Of the ranges for points and lines only the
// upper end moves; the lower end stays as the device reported it.
void raise_rasterisation_limits(VkPhysicalDeviceLimits& l) {
  raise(l.maxViewportDimensions[0], desktop_image_size);
  raise(l.maxViewportDimensions[1], desktop_image_size);
  // The range becomes at least -32768 to 32767, which is -2 * 16384 to 2 * 16384 - 1 for the
  // desktop viewport size. The lower bound must go down and the upper one up, hence the two
  // helpers.
  lower(l.viewportBoundsRange[0], -desktop_viewport_bound);
  raise(l.viewportBoundsRange[1], desktop_viewport_bound - 1);
  raise(l.viewportSubPixelBits, desktop_viewport_bits);
  raise(l.pointSizeRange[1], desktop_point_size);
  raise(l.lineWidthRange[1], desktop_line_width);
  // A granularity is a step between sizes, so a finer device step such as 0.0625 is kept and a
  // coarser one becomes 0.125.
  lower(l.pointSizeGranularity, desktop_granularity);
  lower(l.lineWidthGranularity, desktop_granularity);
  raise(l.maxDrawIndirectCount, desktop_indirect_count);
}

constexpr uint32_t desktop_buffer_bindings = 32;
constexpr uint32_t desktop_immutable_samplers = 2032;
constexpr size_t desktop_buffer_descriptor = 16;
constexpr size_t desktop_image_descriptor = 32;
// The sum of an image descriptor of 32 bytes and a sampler descriptor of 16.
constexpr size_t desktop_combined_descriptor = 48;
constexpr VkDeviceSize desktop_descriptor_alignment = 64;
constexpr VkDeviceSize desktop_descriptor_range = 1ull << 27;
// 4 GiB does not fit 32 bits, so both the shifted literal and the type have to be 64 bits wide.
constexpr VkDeviceSize desktop_descriptor_space = 1ull << 32;
constexpr uint32_t desktop_transform_feedback_streams = 4;
constexpr uint32_t desktop_transform_feedback_stride = 2048;
constexpr VkDeviceSize desktop_transform_feedback_size = 1ull << 32;
constexpr uint32_t desktop_subpixel_line_bits = 4;
constexpr uint32_t desktop_push_descriptors = 32;
// The highest 32-bit value, so raise yields it whatever the device reported.
constexpr uint32_t desktop_attribute_divisor = ~0u;
constexpr uint32_t desktop_border_colours = 4096;
constexpr uint32_t desktop_multi_draw_count = 2048;
constexpr uint32_t desktop_blend_attachments = 8;
constexpr VkDeviceSize desktop_host_alignment = 4096;
constexpr uint32_t desktop_subgroup_size = 32;
constexpr uint32_t desktop_inline_block = 256;
constexpr uint32_t desktop_inline_blocks = 4;
constexpr VkDeviceSize desktop_allocation_size = 1ull << 32;
constexpr VkDeviceSize desktop_storage_access_alignment = 4;

// Makes descriptor buffers look usable: the flags are set outright, the sizes and ranges are
// raised. Code that lays out descriptors must read the sizes from here, since a device with larger
// descriptors keeps its own figures.
void fill_descriptor_buffer(VkPhysicalDeviceDescriptorBufferPropertiesEXT& p) {
  p.combinedImageSamplerDescriptorSingleArray = p.bufferlessPushDescriptors = VK_TRUE;
  p.allowSamplerImageViewPostSubmitCreation = VK_TRUE;
  // Here the higher value is the stricter one. Alignments are powers of two, so an offset that
  // meets the larger one also meets the smaller.
  raise(p.descriptorBufferOffsetAlignment, desktop_descriptor_alignment);
  for (uint32_t* bindings : {&p.maxDescriptorBufferBindings, &p.maxResourceDescriptorBufferBindings,
                             &p.maxSamplerDescriptorBufferBindings, &p.maxEmbeddedImmutableSamplerBindings})
    raise(*bindings, desktop_buffer_bindings);
  raise(p.maxEmbeddedImmutableSamplers, desktop_immutable_samplers);
  // Samplers, texel buffers, plain buffers and acceleration structures share 16 bytes, and the
  // robust variants match the ordinary ones, so robustness does not change the layout unless the
  // device's own sizes are higher.
  for (size_t* size :
       {&p.samplerDescriptorSize, &p.uniformTexelBufferDescriptorSize, &p.robustUniformTexelBufferDescriptorSize,
        &p.storageTexelBufferDescriptorSize, &p.robustStorageTexelBufferDescriptorSize, &p.uniformBufferDescriptorSize,
        &p.robustUniformBufferDescriptorSize, &p.storageBufferDescriptorSize, &p.robustStorageBufferDescriptorSize,
        &p.accelerationStructureDescriptorSize})
    raise(*size, desktop_buffer_descriptor);
  for (size_t* size : {&p.sampledImageDescriptorSize, &p.storageImageDescriptorSize, &p.inputAttachmentDescriptorSize})
    raise(*size, desktop_image_descriptor);
  raise(p.combinedImageSamplerDescriptorSize, desktop_combined_descriptor);
  raise(p.maxSamplerDescriptorBufferRange, desktop_descriptor_range);
  raise(p.maxResourceDescriptorBufferRange, desktop_descriptor_range);
  // The space for samplers, that for resources and that for both together get the same 4 GiB.
  for (VkDeviceSize* space : {&p.samplerDescriptorBufferAddressSpaceSize, &p.resourceDescriptorBufferAddressSpaceSize,
                              &p.descriptorBufferAddressSpaceSize})
    raise(*space, desktop_descriptor_space);
}

// The number of streams also serves as the number of buffers, and one figure of 2048 bytes bounds
// the data of a stream, the data of a buffer and its stride.
void fill_transform_feedback(VkPhysicalDeviceTransformFeedbackPropertiesEXT& p) {
  raise(p.maxTransformFeedbackStreams, desktop_transform_feedback_streams);
  raise(p.maxTransformFeedbackBuffers, desktop_transform_feedback_streams);
  raise(p.maxTransformFeedbackBufferSize, desktop_transform_feedback_size);
  raise(p.maxTransformFeedbackStreamDataSize, desktop_transform_feedback_stride);
  raise(p.maxTransformFeedbackBufferDataSize, desktop_transform_feedback_stride);
  raise(p.maxTransformFeedbackBufferDataStride, desktop_transform_feedback_stride);
  p.transformFeedbackQueries = p.transformFeedbackStreamsLinesTriangles = VK_TRUE;
  p.transformFeedbackRasterizationStreamSelect = p.transformFeedbackDraw = VK_TRUE;
}

// The layouts that the desktop device copies from and to on the host.
constexpr VkImageLayout host_copy_layouts[] = {VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};

// Follows the Vulkan pattern of two calls. With a null array it reports that there are four
// layouts; otherwise count is the capacity on entry and the number written on return. A capacity
// of 2 yields the first two layouts and a count of 2, a capacity of 10 yields all four and a count
// of 4.
void fill_layouts(uint32_t& count, VkImageLayout* layouts) {
  if (layouts) std::copy_n(host_copy_layouts, std::min<size_t>(count, std::size(host_copy_layouts)), layouts);
  count = layouts ? std::min<uint32_t>(count, std::size(host_copy_layouts)) : uint32_t(std::size(host_copy_layouts));
}

// The source and the destination list are queried independently, so one may ask for its count
// while the other is already being filled.
void fill_host_image_copy(VkPhysicalDeviceHostImageCopyPropertiesEXT& p) {
  fill_layouts(p.copySrcLayoutCount, p.pCopySrcLayouts);
  fill_layouts(p.copyDstLayoutCount, p.pCopyDstLayouts);
  p.identicalMemoryTypeRequirements = VK_TRUE;
}

// fill_subgroup also runs this on an empty structure to obtain the desktop values, so it must not
// depend on anything already in p.
void fill_vulkan11(VkPhysicalDeviceVulkan11Properties& p) {
  raise(p.subgroupSize, desktop_subgroup_size);
  // Stages and operations are masks, so whatever the device adds beyond the desktop set stays
  // visible.
  p.subgroupSupportedStages |= VK_SHADER_STAGE_ALL_GRAPHICS | VK_SHADER_STAGE_COMPUTE_BIT;
  p.subgroupSupportedOperations |= VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
                                   VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT |
                                   VK_SUBGROUP_FEATURE_SHUFFLE_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_RELATIVE_BIT |
                                   VK_SUBGROUP_FEATURE_CLUSTERED_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT;
  p.subgroupQuadOperationsInAllStages = VK_TRUE;
  raise(p.maxPerSetDescriptors, desktop_stage_descriptors);
  raise(p.maxMemoryAllocationSize, desktop_allocation_size);
}

// fill_descriptor_indexing takes its values from this function, so a change to the descriptor
// limits here shows up in that structure as well.
void fill_vulkan12(VkPhysicalDeviceVulkan12Properties& p) {
  for (uint32_t* per_stage :
       {&p.maxPerStageDescriptorUpdateAfterBindSamplers, &p.maxPerStageDescriptorUpdateAfterBindUniformBuffers,
        &p.maxPerStageDescriptorUpdateAfterBindStorageBuffers, &p.maxPerStageDescriptorUpdateAfterBindSampledImages,
        &p.maxPerStageDescriptorUpdateAfterBindStorageImages, &p.maxPerStageDescriptorUpdateAfterBindInputAttachments,
        &p.maxPerStageUpdateAfterBindResources, &p.maxDescriptorSetUpdateAfterBindSamplers,
        &p.maxDescriptorSetUpdateAfterBindUniformBuffers, &p.maxDescriptorSetUpdateAfterBindStorageBuffers,
        &p.maxDescriptorSetUpdateAfterBindSampledImages, &p.maxDescriptorSetUpdateAfterBindStorageImages,
        &p.maxDescriptorSetUpdateAfterBindInputAttachments, &p.maxUpdateAfterBindDescriptorsInAllPools})
    raise(*per_stage, desktop_stage_descriptors);
  raise(p.maxDescriptorSetUpdateAfterBindUniformBuffersDynamic, desktop_stage_storage);
  raise(p.maxDescriptorSetUpdateAfterBindStorageBuffersDynamic, desktop_stage_storage);
  p.robustBufferAccessUpdateAfterBind = VK_TRUE;
  p.filterMinmaxSingleComponentFormats = p.filterMinmaxImageComponentMapping = VK_TRUE;
  p.framebufferIntegerColorSampleCounts |= desktop_sample_counts;
  // Adds sample zero, and any further resolve modes of the device remain in the mask.
  p.supportedDepthResolveModes |= VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  p.supportedStencilResolveModes |= VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  // The constant is a 32-bit 4294967295 and the field has 64 bits, so the type is named
  // explicitly; raise could not deduce one type for both.
  p.maxTimelineSemaphoreValueDifference = std::max<uint64_t>(p.maxTimelineSemaphoreValueDifference, ~0u);
}

// Covers inline uniform blocks, subgroup sizes and the largest buffer.
void fill_vulkan13(VkPhysicalDeviceVulkan13Properties& p) {
  raise(p.maxInlineUniformBlockSize, desktop_inline_block);
  for (uint32_t* blocks :
       {&p.maxPerStageDescriptorInlineUniformBlocks, &p.maxPerStageDescriptorUpdateAfterBindInlineUniformBlocks,
        &p.maxDescriptorSetInlineUniformBlocks, &p.maxDescriptorSetUpdateAfterBindInlineUniformBlocks})
    raise(*blocks, desktop_inline_blocks);
  // 256 bytes * 4 blocks = 1024 bytes.
  raise(p.maxInlineUniformTotalSize, desktop_inline_block * desktop_inline_blocks);
  // Raising both ends to 32 keeps the minimum at or below the maximum: a device range of 8 to 16
  // becomes 32 to 32, and 16 to 64 becomes 32 to 64.
  raise(p.minSubgroupSize, desktop_subgroup_size);
  raise(p.maxSubgroupSize, desktop_subgroup_size);
  // 1024 invocations / 32 per subgroup = 32 subgroups in the largest desktop workgroup.
  raise(p.maxComputeWorkgroupSubgroups, desktop_workgroup_invocations / desktop_subgroup_size);
  raise(p.maxBufferSize, desktop_allocation_size);
}

// Repeats the two limits that fill_vulkan11 sets, and must change with them, because a caller may
// chain either structure.
void fill_maintenance3(VkPhysicalDeviceMaintenance3Properties& p) {
  raise(p.maxPerSetDescriptors, desktop_stage_descriptors);
  raise(p.maxMemoryAllocationSize, desktop_allocation_size);
}

// The same limits as in the 1.2 structure, which holds them in the same order.
void fill_descriptor_indexing(VkPhysicalDeviceDescriptorIndexingProperties& p) {
  // The scratch structure starts at zero, so after the filler has run it holds the plain desktop
  // values.
  VkPhysicalDeviceVulkan12Properties core{};
  fill_vulkan12(core);
  // The copy starts at the first limit, not at the start of the structure, so the sType and pNext
  // of p survive and the chain can still be walked. Its length is what remains of p from that
  // member on.
  std::memcpy(
      &p.maxUpdateAfterBindDescriptorsInAllPools, &core.maxUpdateAfterBindDescriptorsInAllPools,
      sizeof p - offsetof(VkPhysicalDeviceDescriptorIndexingProperties, maxUpdateAfterBindDescriptorsInAllPools));
}

// Takes the values from fill_vulkan11 so that both structures agree, but merges them field by
// field, since the members have different names and the device's own values are to be kept.
void fill_subgroup(VkPhysicalDeviceSubgroupProperties& p) {
  VkPhysicalDeviceVulkan11Properties core{};
  fill_vulkan11(core);
  raise(p.subgroupSize, core.subgroupSize);
  p.supportedStages |= core.subgroupSupportedStages;
  p.supportedOperations |= core.subgroupSupportedOperations;
  p.quadOperationsInAllStages = VK_TRUE;
}

// A larger alignment is the stricter one. The cast is needed because the descriptor size is a
// size_t, which need not be the same type as VkDeviceSize.
void fill_robustness2(VkPhysicalDeviceRobustness2PropertiesEXT& p) {
  raise(p.robustStorageBufferAccessSizeAlignment, desktop_storage_access_alignment);
  raise(p.robustUniformBufferAccessSizeAlignment, VkDeviceSize(desktop_buffer_descriptor));
}

void fill_provoking_vertex(VkPhysicalDeviceProvokingVertexPropertiesEXT& p) {
  p.provokingVertexModePerPipeline = p.transformFeedbackPreservesTriangleFanProvokingVertex = VK_TRUE;
}

void fill_pipeline_library(VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT& p) {
  p.graphicsPipelineLibraryFastLinking = p.graphicsPipelineLibraryIndependentInterpolationDecoration = VK_TRUE;
}

void fill_dynamic_state3(VkPhysicalDeviceExtendedDynamicState3PropertiesEXT& p) {
  p.dynamicPrimitiveTopologyUnrestricted = VK_TRUE;
}

// Advanced blending is shown without restrictions, on up to eight attachments.
void fill_advanced_blend(VkPhysicalDeviceBlendOperationAdvancedPropertiesEXT& p) {
  raise(p.advancedBlendMaxColorAttachments, desktop_blend_attachments);
  p.advancedBlendIndependentBlend = p.advancedBlendNonPremultipliedSrcColor = VK_TRUE;
  p.advancedBlendNonPremultipliedDstColor = p.advancedBlendCorrelatedOverlap = VK_TRUE;
  p.advancedBlendAllOperations = VK_TRUE;
}

void fill_line_rasterisation(VkPhysicalDeviceLineRasterizationPropertiesEXT& p) {
  raise(p.lineSubPixelPrecisionBits, desktop_subpixel_line_bits);
}

void fill_push_descriptors(VkPhysicalDevicePushDescriptorPropertiesKHR& p) {
  raise(p.maxPushDescriptors, desktop_push_descriptors);
}

// The result is the full 32-bit range, so any divisor that fits the field is accepted.
void fill_attribute_divisor(VkPhysicalDeviceVertexAttributeDivisorPropertiesEXT& p) {
  raise(p.maxVertexAttribDivisor, desktop_attribute_divisor);
}

void fill_border_colours(VkPhysicalDeviceCustomBorderColorPropertiesEXT& p) {
  raise(p.maxCustomBorderColorSamplers, desktop_border_colours);
}

void fill_multi_draw(VkPhysicalDeviceMultiDrawPropertiesEXT& p) {
  raise(p.maxMultiDrawCount, desktop_multi_draw_count);
}

// An imported pointer must then be aligned to 4096 bytes, or to the device's own value if that is
// larger.
void fill_host_memory(VkPhysicalDeviceExternalMemoryHostPropertiesEXT& p) {
  raise(p.minImportedHostPointerAlignment, desktop_host_alignment);
}

// Calls the filler of a structure with the structure's own type.
template <class Filler>
struct filled_by;
// Matches a pointer to a function that takes one structure by reference and returns nothing, and
// yields the type of that structure. A filler of any other shape meets the undefined primary
// template and does not compile.
template <class Structure>
struct filled_by<void (*)(Structure&)> {
  using type = Structure;
};

// The filler is a template argument, so each instance is an ordinary function with the common
// signature that property_fillers stores.
template <auto fill>
void fill_as(VkBaseOutStructure* structure) {
  // The cast relies on the caller having compared the sType first; nothing is checked here.
  fill(*reinterpret_cast<typename filled_by<decltype(fill)>::type*>(structure));
}

// Each row must pair an sType with the filler of that very structure, since the compiler cannot
// see a mismatch and the filler would then write through the wrong type. A chained structure
// without a row keeps the device's values.
constexpr std::pair<VkStructureType, void (*)(VkBaseOutStructure*)> property_fillers[] = {
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES, fill_as<fill_vulkan11>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES, fill_as<fill_vulkan12>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES, fill_as<fill_vulkan13>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES, fill_as<fill_maintenance3>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_PROPERTIES, fill_as<fill_descriptor_indexing>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES, fill_as<fill_subgroup>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_PROPERTIES_EXT, fill_as<fill_descriptor_buffer>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT, fill_as<fill_transform_feedback>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_IMAGE_COPY_PROPERTIES_EXT, fill_as<fill_host_image_copy>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_PROPERTIES_EXT, fill_as<fill_line_rasterisation>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR, fill_as<fill_push_descriptors>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_PROPERTIES_EXT, fill_as<fill_attribute_divisor>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_PROPERTIES_EXT, fill_as<fill_border_colours>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTI_DRAW_PROPERTIES_EXT, fill_as<fill_multi_draw>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT, fill_as<fill_host_memory>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_PROPERTIES_EXT, fill_as<fill_robustness2>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_PROPERTIES_EXT, fill_as<fill_provoking_vertex>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT, fill_as<fill_pipeline_library>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_PROPERTIES_EXT, fill_as<fill_dynamic_state3>},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BLEND_OPERATION_ADVANCED_PROPERTIES_EXT, fill_as<fill_advanced_blend>},
};

// Formats that combine depth and stencil stand in this list and the next one, so that the limits
// for both parts apply to them.
constexpr VkFormat depth_formats[] = {VK_FORMAT_D16_UNORM,         VK_FORMAT_X8_D24_UNORM_PACK32,
                                      VK_FORMAT_D32_SFLOAT,        VK_FORMAT_D16_UNORM_S8_UINT,
                                      VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT};
// Holds the one format with stencil and no depth, S8, besides the combined ones.
constexpr VkFormat stencil_formats[] = {VK_FORMAT_S8_UINT, VK_FORMAT_D16_UNORM_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT,
                                        VK_FORMAT_D32_SFLOAT_S8_UINT};
// The colour formats of whole numbers, whose sample counts have limits of their own.
constexpr VkFormat integer_colour_formats[] = {
    VK_FORMAT_R8_UINT,
    VK_FORMAT_R8_SINT,
    VK_FORMAT_R8G8_UINT,
    VK_FORMAT_R8G8_SINT,
    VK_FORMAT_R8G8B8_UINT,
    VK_FORMAT_R8G8B8_SINT,
    VK_FORMAT_B8G8R8_UINT,
    VK_FORMAT_B8G8R8_SINT,
    VK_FORMAT_R8G8B8A8_UINT,
    VK_FORMAT_R8G8B8A8_SINT,
    VK_FORMAT_B8G8R8A8_UINT,
    VK_FORMAT_B8G8R8A8_SINT,
    VK_FORMAT_A8B8G8R8_UINT_PACK32,
    VK_FORMAT_A8B8G8R8_SINT_PACK32,
    VK_FORMAT_A2R10G10B10_UINT_PACK32,
    VK_FORMAT_A2R10G10B10_SINT_PACK32,
    VK_FORMAT_A2B10G10R10_UINT_PACK32,
    VK_FORMAT_A2B10G10R10_SINT_PACK32,
    VK_FORMAT_R16_UINT,
    VK_FORMAT_R16_SINT,
    VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R16G16_SINT,
    VK_FORMAT_R16G16B16_UINT,
    VK_FORMAT_R16G16B16_SINT,
    VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R16G16B16A16_SINT,
    VK_FORMAT_R32_UINT,
    VK_FORMAT_R32_SINT,
    VK_FORMAT_R32G32_UINT,
    VK_FORMAT_R32G32_SINT,
    VK_FORMAT_R32G32B32_UINT,
    VK_FORMAT_R32G32B32_SINT,
    VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_R32G32B32A32_SINT,
    VK_FORMAT_R64_UINT,
    VK_FORMAT_R64_SINT,
    VK_FORMAT_R64G64_UINT,
    VK_FORMAT_R64G64_SINT,
    VK_FORMAT_R64G64B64_UINT,
    VK_FORMAT_R64G64B64_SINT,
    VK_FORMAT_R64G64B64A64_UINT,
    VK_FORMAT_R64G64B64A64_SINT,
};

// Takes the array by reference, so its length is deduced and lists of different lengths share this
// one search.
template <size_t count>
bool listed(const VkFormat (&formats)[count], VkFormat format) {
  return std::ranges::find(formats, format) != std::end(formats);
}

// A mask to be tested for any bit: having one of the two makes a format an attachment.
constexpr VkFormatFeatureFlags2 attachment_features =
    VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT;

// Each use of an image, and the format features of which it needs one.
constexpr std::pair<VkImageUsageFlags, VkFormatFeatureFlags2> use_features[] = {
    {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_FORMAT_FEATURE_2_TRANSFER_SRC_BIT},
    {VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_FORMAT_FEATURE_2_TRANSFER_DST_BIT},
    {VK_IMAGE_USAGE_SAMPLED_BIT, VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT},
    {VK_IMAGE_USAGE_STORAGE_BIT, VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT},
    {VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT},
    {VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT},
    {VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT, attachment_features},
    {VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT, attachment_features},
    {VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT, VK_FORMAT_FEATURE_2_HOST_IMAGE_TRANSFER_BIT_EXT},
};

// A use passes if it is not requested or if the format has at least one of its features. Sampled
// and storage use together fail on a format that can only be sampled, while an input attachment
// passes with either attachment feature. Usage bits without a row in the table are not checked,
// and no usage at all passes.
bool gives_every_use(VkImageUsageFlags usage, VkFormatFeatureFlags2 features) {
  return std::ranges::all_of(use_features,
                             [&](const auto& use) { return !(usage & use.first) || (features & use.second); });
}

// The starting point for narrowing: each use of the image removes the counts that its limit lacks.
constexpr VkSampleCountFlags every_sample_count =
    VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT |
    VK_SAMPLE_COUNT_16_BIT | VK_SAMPLE_COUNT_32_BIT | VK_SAMPLE_COUNT_64_BIT;

// The sample counts of an image: one, but for an optimal 2D image, not cube compatible, of a format that is an
// attachment, which takes the counts that the limits of each of its uses allow.
VkSampleCountFlags image_sample_counts(const VkPhysicalDeviceImageFormatInfo2& info, VkFormatFeatureFlags2 features,
                                       const VkPhysicalDeviceLimits& l, VkSampleCountFlags integer_colour) {
  // Any one of these conditions settles the matter before the limits are looked at.
  if (info.tiling != VK_IMAGE_TILING_OPTIMAL || info.type != VK_IMAGE_TYPE_2D ||
      (info.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) || !(features & attachment_features))
    return VK_SAMPLE_COUNT_1_BIT;
  // Both are true for a combined format such as D24_UNORM_S8_UINT, which then has to satisfy the
  // depth and the stencil limits.
  const bool depth = listed(depth_formats, info.format), stencil = listed(stencil_formats, info.format);
  const bool integer = listed(integer_colour_formats, info.format);
  VkSampleCountFlags counts = every_sample_count;
  // An integer format takes the separate mask from the Vulkan 1.2 properties, because the limit in
  // the core structure is for the other colour formats.
  if (info.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
    counts &= integer ? integer_colour : l.framebufferColorSampleCounts;
  // For a combined format the masks intersect: depth counts of 1, 2, 4 and 8 with stencil counts
  // of 1 and 4 leave 1 and 4.
  if (info.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) {
    if (depth) counts &= l.framebufferDepthSampleCounts;
    if (stencil) counts &= l.framebufferStencilSampleCounts;
  }
  // Reading as an input attachment is held to the limits for sampled images.
  if (info.usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT)) {
    if (depth) counts &= l.sampledImageDepthSampleCounts;
    if (stencil) counts &= l.sampledImageStencilSampleCounts;
    // The colour limits apply when the format is in neither list, so S8 is not mistaken for a
    // colour format.
    if (!depth && !stencil) counts &= integer ? l.sampledImageIntegerSampleCounts : l.sampledImageColorSampleCounts;
  }
  if (info.usage & VK_IMAGE_USAGE_STORAGE_BIT) counts &= l.storageImageSampleCounts;
  // One sample is put back in case the masks had nothing in common, so the result is never empty.
  return counts | VK_SAMPLE_COUNT_1_BIT;
}

// Unused dimensions are 1 and not 0, which keeps the extent valid and lets the mip count be taken
// from the largest side.
VkExtent3D image_extent(const VkPhysicalDeviceImageFormatInfo2& info, const VkPhysicalDeviceLimits& l) {
  switch (info.type) {
    case VK_IMAGE_TYPE_1D: return {l.maxImageDimension1D, 1, 1};
    case VK_IMAGE_TYPE_3D: return {l.maxImageDimension3D, l.maxImageDimension3D, l.maxImageDimension3D};
    default: {
      // Cube compatible images have a limit of their own, which may differ from the 2D one on a
      // device that exceeds the desktop values.
      const uint32_t side =
          info.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT ? l.maxImageDimensionCube : l.maxImageDimension2D;
      return {side, side, 1};
    }
  }
}

}  // namespace

// Answers an image format query from the limits and the format's features. The two feature masks
// have different parts: usable decides whether the requested usage is possible, while features
// decides whether the format exists at all and whether it may be multisampled. Returns false, with
// image cleared, when the combination is unsupported.
bool show_desktop_image_format(const VkPhysicalDeviceImageFormatInfo2& info, VkFormatFeatureFlags2 features,
                               VkFormatFeatureFlags2 usable, const VkPhysicalDeviceProperties2& properties,
                               VkImageFormatProperties& image) {
  // A format without any features is refused even when the usage is empty, which gives_every_use
  // alone would accept.
  if (!features || !gives_every_use(info.usage, usable)) {
    image = {};
    return false;
  }
  // Stays 0 if the chain has no Vulkan 1.2 structure; an integer colour attachment then ends up
  // with one sample.
  VkSampleCountFlags integer_colour = 0;
  for (auto* at = static_cast<const VkBaseInStructure*>(properties.pNext); at; at = at->pNext)
    if (at->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES)
      integer_colour =
          reinterpret_cast<const VkPhysicalDeviceVulkan12Properties*>(at)->framebufferIntegerColorSampleCounts;
  const VkPhysicalDeviceLimits& l = properties.properties.limits;
  const bool linear = info.tiling == VK_IMAGE_TILING_LINEAR;
  // Must be set before the mip levels, which are computed from it: 16384 has a bit width of 15 and
  // so gives 15 levels, and a 3D image of 2048 gives 12.
  image.maxExtent = image_extent(info, l);
  // A linear image has one level and one layer, as on desktop GPUs.
  image.maxMipLevels =
      linear
          ? 1
          : uint32_t(std::bit_width(std::max({image.maxExtent.width, image.maxExtent.height, image.maxExtent.depth})));
  // A 3D image has depth in place of layers, so it reports one layer whatever the limit says.
  image.maxArrayLayers = linear || info.type == VK_IMAGE_TYPE_3D ? 1 : l.maxImageArrayLayers;
  image.sampleCounts = image_sample_counts(info, features, l, integer_colour);
  // Reads the value that image held on entry and keeps it if it is higher, so the caller must pass
  // an initialised structure.
  raise(image.maxResourceSize, desktop_allocation_size);
  return true;
}

// Adds features that follow from ones the format already has, and so never makes an unsupported
// format usable. It edits the VkFormatProperties3 structures in the chain; the older masks in the
// core structure stay as they are.
void show_desktop_format(VkFormat format, VkFormatProperties2& properties, uint32_t api_version) {
  const bool depth = listed(depth_formats, format);
  constexpr VkFormatFeatureFlags2 formatless =
      VK_FORMAT_FEATURE_2_STORAGE_READ_WITHOUT_FORMAT_BIT | VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT;
  // Access to storage images without a format is added only from API version 1.3 on, so a test of
  // a lower version sees what the device itself reports.
  const bool shows_formatless = api_version >= VK_API_VERSION_1_3;
  for (auto* at = static_cast<VkBaseOutStructure*>(properties.pNext); at; at = at->pNext) {
    if (at->sType != VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3) continue;
    auto& features = *reinterpret_cast<VkFormatProperties3*>(at);
    for (VkFormatFeatureFlags2* tiling : {&features.linearTilingFeatures, &features.optimalTilingFeatures}) {
      // Depth comparison belongs to sampling, so a tiling in which the depth format cannot be
      // sampled gains nothing.
      if (depth && (*tiling & VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT))
        *tiling |= VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_DEPTH_COMPARISON_BIT;
      if (shows_formatless && (*tiling & VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT)) *tiling |= formatless;
    }
    // Storage texel buffers get the same two bits as storage images, but through the buffer mask,
    // which has no tiling.
    if (shows_formatless && (features.bufferFeatures & VK_FORMAT_FEATURE_2_STORAGE_TEXEL_BUFFER_BIT))
      features.bufferFeatures |= formatless;
  }
}

// What linear tiling keeps on a GPU that only copies and samples linear images.
constexpr VkFormatFeatureFlags2 narrow_linear_features =
    VK_FORMAT_FEATURE_2_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_2_TRANSFER_DST_BIT |
    VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
    VK_FORMAT_FEATURE_2_BLIT_SRC_BIT;

// Removes features and adds none; the optimal and buffer masks are untouched. The cast to the
// 32-bit flags loses nothing, since the bits kept here have the same low positions in both
// versions of the flags.
void show_narrow_linear(VkFormatProperties& properties) {
  properties.linearTilingFeatures &= VkFormatFeatureFlags(narrow_linear_features);
}

// Narrows the core structure and the chained one alike, so that a caller gets the same answer from
// whichever it reads.
void show_narrow_linear(VkFormatProperties2& properties) {
  show_narrow_linear(properties.formatProperties);
  for (auto* at = static_cast<VkBaseOutStructure*>(properties.pNext); at; at = at->pNext)
    if (at->sType == VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3)
      reinterpret_cast<VkFormatProperties3*>(at)->linearTilingFeatures &= narrow_linear_features;
}

// Fills the structure outright instead of merging it. The sample counts come from the limits as
// they stand, so a caller that wants the desktop counts must raise the limits before this call.
void show_sample_locations(VkPhysicalDeviceProperties2& properties) {
  constexpr uint32_t sub_pixel_bits = 4;
  for (auto* at = static_cast<VkBaseOutStructure*>(properties.pNext); at; at = at->pNext) {
    if (at->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT) continue;
    auto& p = *reinterpret_cast<VkPhysicalDeviceSampleLocationsPropertiesEXT*>(at);
    const VkPhysicalDeviceLimits& l = properties.properties.limits;
    // A count is offered if any kind of framebuffer attachment, or a framebuffer without
    // attachments, supports it.
    p.sampleLocationSampleCounts = l.framebufferColorSampleCounts | l.framebufferDepthSampleCounts |
                                   l.framebufferStencilSampleCounts | l.framebufferNoAttachmentsSampleCounts;
    p.maxSampleLocationGridSize = desktop_sample_location_grid;
    p.sampleLocationCoordinateRange[0] = 0;
    // Four bits divide a pixel into 16 steps, so the last position is 1 - 1/16 = 0.9375; the value
    // 1 would already belong to the next pixel.
    p.sampleLocationCoordinateRange[1] = 1 - 1.0f / (1u << sub_pixel_bits);
    p.sampleLocationSubPixelBits = sub_pixel_bits;
    p.variableSampleLocations = VK_TRUE;
  }
}

// Sample counts 1, 2 and 4 get the grid of 2 x 2 pixels, 8 and above a single pixel. This is the
// finer answer to the single maximum that show_sample_locations reports.
void show_sample_location_grid(VkSampleCountFlagBits samples, VkMultisamplePropertiesEXT& properties) {
  properties.maxSampleLocationGridSize =
      samples > widest_sample_location_grid ? VkExtent2D{1, 1} : desktop_sample_location_grid;
}

// Kept apart from show_desktop_properties, which leaves this limit alone, so the number of sets
// can be raised independently.
void show_descriptor_sets(VkPhysicalDeviceLimits& limits) {
  raise(limits.maxBoundDescriptorSets, desktop_descriptor_sets);
}

// The comparison is exact, including case. It lets a caller detect a misspelt name, which
// show_every_feature would pass over without effect.
bool is_withholdable_feature(const std::string& name) {
  return std::ranges::any_of(withholdable_features, [&](const auto& feature) { return feature.first == name; });
}

// Everything is turned on first and the withheld features are cleared afterwards; the other order
// would turn them on again. Names that are not in the table are ignored.
void show_every_feature(VkPhysicalDeviceFeatures& features, const std::vector<std::string>& withheld) {
  turn_on(&features, sizeof features);
  for (const auto& [name, offset] : withholdable_features)
    if (std::ranges::find(withheld, name) != withheld.end())
      *reinterpret_cast<VkBool32*>(reinterpret_cast<std::byte*>(&features) + offset) = VK_FALSE;
}

// The withheld names apply to the core features alone: each known structure in the chain is turned
// on completely, and one whose sType is not in the table is left as the device filled it.
void show_every_feature(VkPhysicalDeviceFeatures2& features, const std::vector<std::string>& withheld) {
  show_every_feature(features.features, withheld);
  for (auto* at = static_cast<VkBaseOutStructure*>(features.pNext); at; at = at->pNext)
    for (const known_structure& known : feature_structures)
      if (known.type == at->sType) turn_on_all(at, known.size);
}

// The version can only go down: it is the lowest of the device's own, the requested one and the
// newest that this shim shows. A 1.3 device asked for 1.1 reports 1.1. The limits, in contrast,
// are raised whatever the version.
void show_desktop_properties(VkPhysicalDeviceProperties& properties, uint32_t api_version) {
  properties.apiVersion = std::min({properties.apiVersion, api_version, newest_desktop_api_version});
  raise_stage_limits(properties.limits);
  raise_image_limits(properties.limits);
  raise_rasterisation_limits(properties.limits);
}

// Handles the core part through the overload above and then offers each chained structure to the
// table. An sType without a row is passed over, so a caller may chain structures that are unknown
// here.
void show_desktop_properties(VkPhysicalDeviceProperties2& properties, uint32_t api_version) {
  show_desktop_properties(properties.properties, api_version);
  for (auto* at = static_cast<VkBaseOutStructure*>(properties.pNext); at; at = at->pNext)
    for (const auto& [type, fill] : property_fillers)
      if (type == at->sType) fill(at);
}

}  // namespace brelind::feature_shim
