// The Vulkan declarations that zarn uses: the distribution's header, and below it the few newer ones that the driver
// calls or chains, each under the guard of its extension so that a newer header takes precedence.
// Values follow the Khronos registry.
#pragma once

#include <vulkan/vulkan_core.h>
#include <xcb/xcb.h>

// The platform headers use the window systems' types, which they do not declare.
#include <vulkan/vulkan_xcb.h>

// The Wayland header only needs pointers to these, so incomplete types are enough and no Wayland
// client header is pulled in. They stay at global scope because the C library's own types of these
// names live there.
struct wl_display;
struct wl_surface;
#include <vulkan/vulkan_wayland.h>

// Enumerators that the distribution's header names otherwise, or not at all; these names win over its own.
#ifndef VK_VERSION_1_4
inline constexpr VkResult VK_ERROR_NOT_PERMITTED = static_cast<VkResult>(-1000174001);
#endif

#ifndef VK_KHR_pipeline_binary
// A positive result, so a test for values below zero does not catch it; callers have to compare
// with it by name. The next one is negative and counts as an error. This block leaves its guard
// undefined, as it supplies two results and not the extension's types.
inline constexpr VkResult VK_PIPELINE_BINARY_MISSING_KHR = static_cast<VkResult>(1000483000);
inline constexpr VkResult VK_ERROR_NOT_ENOUGH_SPACE_KHR = static_cast<VkResult>(-1000483000);
#endif

#ifndef VK_EXT_shader_object
// Defining the guard marks the extension as present for code that tests it later. The block must
// come after the Vulkan header: included the other way round, a header that has the extension
// would declare the same names a second time.
#define VK_EXT_shader_object 1
#define VK_EXT_SHADER_OBJECT_EXTENSION_NAME "VK_EXT_shader_object"
// On 64-bit platforms this is a pointer to a struct of its own, so the compiler tells a shader
// from other handles; elsewhere it is a plain 64-bit integer. Compare it with VK_NULL_HANDLE,
// which suits both forms.
VK_DEFINE_NON_DISPATCHABLE_HANDLE(VkShaderEXT)
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_OBJECT_FEATURES_EXT =
    static_cast<VkStructureType>(1000482000);
// Extension values are 1000000000 plus 1000 for each extension number below its own, plus an
// offset: 1000482001 is offset 1 of extension 483. The header's enum reaches 0x7FFFFFFF, so the
// constant cast stays within its range.
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_OBJECT_PROPERTIES_EXT =
    static_cast<VkStructureType>(1000482001);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_SHADER_CREATE_INFO_EXT = static_cast<VkStructureType>(1000482002);
// Offsets count separately in each enum, which is why an object type, a result and a structure
// type can all be 1000482000.
inline constexpr VkObjectType VK_OBJECT_TYPE_SHADER_EXT = static_cast<VkObjectType>(1000482000);
// Also positive: a shader binary that the device refuses is not reported as a negative error, so a
// check of the sign alone would take the missing shader for a created one.
inline constexpr VkResult VK_INCOMPATIBLE_SHADER_BINARY_EXT = static_cast<VkResult>(1000482000);

// Tells how pCode is read: as a binary that a driver produced earlier, or as SPIR-V words, whose
// codeSize is still given in bytes and must be a multiple of 4.
typedef enum VkShaderCodeTypeEXT {
  VK_SHADER_CODE_TYPE_BINARY_EXT = 0,
  VK_SHADER_CODE_TYPE_SPIRV_EXT = 1,
  // Never passed to Vulkan; it makes the enum wide enough for 32-bit values, so that its size
  // agrees with the driver's.
  VK_SHADER_CODE_TYPE_MAX_ENUM_EXT = 0x7FFFFFFF
} VkShaderCodeTypeEXT;

// Single bits to be combined: linking stages while leaving out the task shader is 0x1 | 0x8 = 0x9.
typedef enum VkShaderCreateFlagBitsEXT {
  VK_SHADER_CREATE_LINK_STAGE_BIT_EXT = 0x00000001,
  VK_SHADER_CREATE_ALLOW_VARYING_SUBGROUP_SIZE_BIT_EXT = 0x00000002,
  VK_SHADER_CREATE_REQUIRE_FULL_SUBGROUPS_BIT_EXT = 0x00000004,
  VK_SHADER_CREATE_NO_TASK_SHADER_BIT_EXT = 0x00000008,
  VK_SHADER_CREATE_DISPATCH_BASE_BIT_EXT = 0x00000010,
  VK_SHADER_CREATE_FLAG_BITS_MAX_ENUM_EXT = 0x7FFFFFFF
} VkShaderCreateFlagBitsEXT;
// The mask is a plain 32-bit integer, because in C++ two enumerators joined with | give an integer
// that would not convert back to the enum without a cast.
typedef VkFlags VkShaderCreateFlagsEXT;

// The driver reads and writes these structures at fixed offsets, so the order and types of members
// are a binary interface and must not change. sType has to be set before the structure is chained.
// A feature structure is filled when features are queried, and chained to device creation to
// enable what it holds.
typedef struct VkPhysicalDeviceShaderObjectFeaturesEXT {
  VkStructureType sType;
  void* pNext;
  VkBool32 shaderObject;
} VkPhysicalDeviceShaderObjectFeaturesEXT;

typedef struct VkPhysicalDeviceShaderObjectPropertiesEXT {
  VkStructureType sType;
  void* pNext;
  // Together with the version below, this identifies the shader binaries that the device accepts;
  // a stored binary has to be kept with both values to be checked before reuse.
  uint8_t shaderBinaryUUID[VK_UUID_SIZE];
  uint32_t shaderBinaryVersion;
} VkPhysicalDeviceShaderObjectPropertiesEXT;

typedef struct VkShaderCreateInfoEXT {
  VkStructureType sType;
  const void* pNext;
  VkShaderCreateFlagsEXT flags;
  // Exactly one stage, whereas nextStage is a mask of the stages that may follow it, and is zero
  // when none does.
  VkShaderStageFlagBits stage;
  VkShaderStageFlags nextStage;
  VkShaderCodeTypeEXT codeType;
  size_t codeSize;
  const void* pCode;
  const char* pName;
  // Each count gives the length of the array that follows it; with a count of zero the pointer is
  // not read.
  uint32_t setLayoutCount;
  const VkDescriptorSetLayout* pSetLayouts;
  uint32_t pushConstantRangeCount;
  const VkPushConstantRange* pPushConstantRanges;
  const VkSpecializationInfo* pSpecializationInfo;
} VkShaderCreateInfoEXT;

// VK_CALL pastes PFN_ before the command's name, so this typedef must keep the exact spelling of
// the command. Both arrays have createInfoCount elements. Even on failure every element of
// pShaders is written, with a handle or with VK_NULL_HANDLE, so the caller must still destroy the
// shaders that were made.
typedef VkResult(VKAPI_PTR* PFN_vkCreateShadersEXT)(VkDevice device, uint32_t createInfoCount,
                                                    const VkShaderCreateInfoEXT* pCreateInfos,
                                                    const VkAllocationCallbacks* pAllocator, VkShaderEXT* pShaders);
typedef void(VKAPI_PTR* PFN_vkDestroyShaderEXT)(VkDevice device, VkShaderEXT shader,
                                                const VkAllocationCallbacks* pAllocator);
// pStages and pShaders run in parallel: element i of one belongs to element i of the other. A null
// handle unbinds its stage, and a null pShaders unbinds all the stages listed.
typedef void(VKAPI_PTR* PFN_vkCmdBindShadersEXT)(VkCommandBuffer commandBuffer, uint32_t stageCount,
                                                 const VkShaderStageFlagBits* pStages, const VkShaderEXT* pShaders);
#endif

#ifndef VK_EXT_host_image_copy
// Only copies from memory to an image and layout transitions are declared below, although the
// guard becomes defined. Code that tests the guard cannot count on the extension's other commands,
// such as copies back to memory.
#define VK_EXT_host_image_copy 1
#define VK_EXT_HOST_IMAGE_COPY_EXTENSION_NAME "VK_EXT_host_image_copy"
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_IMAGE_COPY_FEATURES_EXT =
    static_cast<VkStructureType>(1000270000);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_IMAGE_COPY_PROPERTIES_EXT =
    static_cast<VkStructureType>(1000270001);
// The offsets jump from 2 to 5 and later from 6 to 9; the structures between them are not declared
// here.
inline constexpr VkStructureType VK_STRUCTURE_TYPE_MEMORY_TO_IMAGE_COPY_EXT = static_cast<VkStructureType>(1000270002);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_COPY_MEMORY_TO_IMAGE_INFO_EXT =
    static_cast<VkStructureType>(1000270005);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_HOST_IMAGE_LAYOUT_TRANSITION_INFO_EXT =
    static_cast<VkStructureType>(1000270006);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_HOST_IMAGE_COPY_DEVICE_PERFORMANCE_QUERY_EXT =
    static_cast<VkStructureType>(1000270009);
// Bit 22 of the 32-bit usage mask. An image must be created with it before the host may copy into
// it.
inline constexpr VkImageUsageFlagBits VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT =
    static_cast<VkImageUsageFlagBits>(0x00400000);
// Bit 46, which exists only in the 64-bit feature mask; narrowing the mask to the older 32-bit
// flags would drop it.
inline constexpr VkFormatFeatureFlags2 VK_FORMAT_FEATURE_2_HOST_IMAGE_TRANSFER_BIT_EXT = 0x400000000000ULL;

typedef enum VkHostImageCopyFlagBitsEXT {
  // The host data is taken in the image's own memory layout, without conversion from rows of
  // texels, so row length and image height must then be zero.
  VK_HOST_IMAGE_COPY_MEMCPY_EXT = 0x00000001,
  VK_HOST_IMAGE_COPY_FLAG_BITS_MAX_ENUM_EXT = 0x7FFFFFFF
} VkHostImageCopyFlagBitsEXT;
typedef VkFlags VkHostImageCopyFlagsEXT;

typedef struct VkPhysicalDeviceHostImageCopyFeaturesEXT {
  VkStructureType sType;
  void* pNext;
  VkBool32 hostImageCopy;
} VkPhysicalDeviceHostImageCopyFeaturesEXT;

// Filled in two steps: with null array pointers the driver writes the counts, and with arrays of
// those sizes it writes the layouts. The arrays belong to the caller.
typedef struct VkPhysicalDeviceHostImageCopyPropertiesEXT {
  VkStructureType sType;
  void* pNext;
  uint32_t copySrcLayoutCount;
  VkImageLayout* pCopySrcLayouts;
  uint32_t copyDstLayoutCount;
  VkImageLayout* pCopyDstLayouts;
  // Names the layout of optimally tiled data; data saved for a raw copy fits only a device that
  // reports the same UUID.
  uint8_t optimalTilingLayoutUUID[VK_UUID_SIZE];
  VkBool32 identicalMemoryTypeRequirements;
} VkPhysicalDeviceHostImageCopyPropertiesEXT;

typedef struct VkMemoryToImageCopyEXT {
  VkStructureType sType;
  const void* pNext;
  const void* pHostPointer;
  // Counted in texels, not bytes, with zero meaning tightly packed. For a copy 64 texels wide, 0
  // puts rows 64 texels apart and 100 puts them 100 apart.
  uint32_t memoryRowLength;
  uint32_t memoryImageHeight;
  VkImageSubresourceLayers imageSubresource;
  VkOffset3D imageOffset;
  VkExtent3D imageExtent;
} VkMemoryToImageCopyEXT;

typedef struct VkCopyMemoryToImageInfoEXT {
  VkStructureType sType;
  const void* pNext;
  VkHostImageCopyFlagsEXT flags;
  VkImage dstImage;
  // Has to be the layout the image is in at that time, and one that the device lists in
  // pCopyDstLayouts.
  VkImageLayout dstImageLayout;
  uint32_t regionCount;
  const VkMemoryToImageCopyEXT* pRegions;
} VkCopyMemoryToImageInfoEXT;

// Unlike an image barrier this has no access masks, stages or queue families: the host makes the
// change itself, so the device must not be using the image meanwhile.
typedef struct VkHostImageLayoutTransitionInfoEXT {
  VkStructureType sType;
  const void* pNext;
  VkImage image;
  VkImageLayout oldLayout;
  VkImageLayout newLayout;
  VkImageSubresourceRange subresourceRange;
} VkHostImageLayoutTransitionInfoEXT;

// An output structure, chained to the image-format properties. It tells whether allowing host
// copies would make the device's own access to the image slower, or change its memory layout.
typedef struct VkHostImageCopyDevicePerformanceQueryEXT {
  VkStructureType sType;
  void* pNext;
  VkBool32 optimalDeviceAccess;
  VkBool32 identicalMemoryLayout;
} VkHostImageCopyDevicePerformanceQueryEXT;

// Takes a device and no command buffer: the copy is finished when the call returns, with no
// submission or fence to wait for.
typedef VkResult(VKAPI_PTR* PFN_vkCopyMemoryToImageEXT)(VkDevice device,
                                                        const VkCopyMemoryToImageInfoEXT* pCopyMemoryToImageInfo);
typedef VkResult(VKAPI_PTR* PFN_vkTransitionImageLayoutEXT)(VkDevice device, uint32_t transitionCount,
                                                            const VkHostImageLayoutTransitionInfoEXT* pTransitions);
#endif

#ifndef VK_EXT_attachment_feedback_loop_dynamic_state
#define VK_EXT_attachment_feedback_loop_dynamic_state 1
#define VK_EXT_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_EXTENSION_NAME "VK_EXT_attachment_feedback_loop_dynamic_state"
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_FEATURES_EXT =
    static_cast<VkStructureType>(1000524000);
// The same number as the structure type above, but in VkDynamicState: it goes into a pipeline's
// list of dynamic states, without which the command below has no effect on that pipeline's state.
inline constexpr VkDynamicState VK_DYNAMIC_STATE_ATTACHMENT_FEEDBACK_LOOP_ENABLE_EXT =
    static_cast<VkDynamicState>(1000524000);

typedef struct VkPhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT {
  VkStructureType sType;
  void* pNext;
  VkBool32 attachmentFeedbackLoopDynamicState;
} VkPhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT;

// aspectMask names the aspects, color or depth and stencil, that may be sampled while they are
// attached; zero turns the feedback loop off.
typedef void(VKAPI_PTR* PFN_vkCmdSetAttachmentFeedbackLoopEnableEXT)(VkCommandBuffer commandBuffer,
                                                                     VkImageAspectFlags aspectMask);
#endif

#ifndef VK_KHR_maintenance5
// Covers the feature and property structures and two formats; the extension's commands and further
// structures are not declared here.
#define VK_KHR_maintenance5 1
#define VK_KHR_MAINTENANCE_5_EXTENSION_NAME "VK_KHR_maintenance5"
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES_KHR =
    static_cast<VkStructureType>(1000470000);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_PROPERTIES_KHR =
    static_cast<VkStructureType>(1000470001);
// Both formats lie far above the small, dense values of the core formats, so an array indexed by
// VkFormat cannot cover them and a lookup has to treat them separately.
inline constexpr VkFormat VK_FORMAT_A1B5G5R5_UNORM_PACK16_KHR = static_cast<VkFormat>(1000470000);
inline constexpr VkFormat VK_FORMAT_A8_UNORM_KHR = static_cast<VkFormat>(1000470001);

typedef struct VkPhysicalDeviceMaintenance5FeaturesKHR {
  VkStructureType sType;
  void* pNext;
  VkBool32 maintenance5;
} VkPhysicalDeviceMaintenance5FeaturesKHR;

// Output only: the driver answers how it behaves, and nothing here can be enabled.
typedef struct VkPhysicalDeviceMaintenance5PropertiesKHR {
  VkStructureType sType;
  void* pNext;
  VkBool32 earlyFragmentMultisampleCoverageAfterSampleCounting;
  VkBool32 earlyFragmentSampleMaskTestBeforeSampleCounting;
  VkBool32 depthStencilSwizzleOneSupport;
  VkBool32 polygonModePointSize;
  VkBool32 nonStrictSinglePixelWideLinesUseParallelogram;
  VkBool32 nonStrictWideLinesUseParallelogram;
} VkPhysicalDeviceMaintenance5PropertiesKHR;
#endif

#ifndef VK_KHR_maintenance6
#define VK_KHR_maintenance6 1
#define VK_KHR_MAINTENANCE_6_EXTENSION_NAME "VK_KHR_maintenance6"
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_6_FEATURES_KHR =
    static_cast<VkStructureType>(1000545000);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_6_PROPERTIES_KHR =
    static_cast<VkStructureType>(1000545001);

typedef struct VkPhysicalDeviceMaintenance6FeaturesKHR {
  VkStructureType sType;
  void* pNext;
  VkBool32 maintenance6;
} VkPhysicalDeviceMaintenance6FeaturesKHR;

typedef struct VkPhysicalDeviceMaintenance6PropertiesKHR {
  VkStructureType sType;
  void* pNext;
  VkBool32 blockTexelViewCompatibleMultipleLayers;
  // A combined image sampler of a multi-planar format can take several descriptors of a pool; this
  // is the most it takes, so pools can be sized without asking for each format.
  uint32_t maxCombinedImageSamplerDescriptorCount;
  VkBool32 fragmentShadingRateClampCombinerInputs;
} VkPhysicalDeviceMaintenance6PropertiesKHR;
#endif

#ifndef VK_KHR_maintenance7
#define VK_KHR_maintenance7 1
#define VK_KHR_MAINTENANCE_7_EXTENSION_NAME "VK_KHR_maintenance7"
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_7_FEATURES_KHR =
    static_cast<VkStructureType>(1000562000);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_7_PROPERTIES_KHR =
    static_cast<VkStructureType>(1000562001);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_PROPERTIES_LIST_KHR =
    static_cast<VkStructureType>(1000562002);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_PROPERTIES_KHR =
    static_cast<VkStructureType>(1000562003);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_VULKAN_PROPERTIES_KHR =
    static_cast<VkStructureType>(1000562004);

// The kind of API that a Vulkan implementation is layered on; the values are numbered without gaps
// from zero.
typedef enum VkPhysicalDeviceLayeredApiKHR {
  VK_PHYSICAL_DEVICE_LAYERED_API_VULKAN_KHR = 0,
  VK_PHYSICAL_DEVICE_LAYERED_API_D3D12_KHR = 1,
  VK_PHYSICAL_DEVICE_LAYERED_API_METAL_KHR = 2,
  VK_PHYSICAL_DEVICE_LAYERED_API_OPENGL_KHR = 3,
  VK_PHYSICAL_DEVICE_LAYERED_API_OPENGLES_KHR = 4,
  VK_PHYSICAL_DEVICE_LAYERED_API_MAX_ENUM_KHR = 0x7FFFFFFF
} VkPhysicalDeviceLayeredApiKHR;

typedef struct VkPhysicalDeviceMaintenance7FeaturesKHR {
  VkStructureType sType;
  void* pNext;
  VkBool32 maintenance7;
} VkPhysicalDeviceMaintenance7FeaturesKHR;

typedef struct VkPhysicalDeviceMaintenance7PropertiesKHR {
  VkStructureType sType;
  void* pNext;
  VkBool32 robustFragmentShadingRateAttachmentAccess;
  VkBool32 separateDepthStencilAttachmentAccess;
  // The limits from here on count dynamic buffers over a whole descriptor set: uniform, storage,
  // then both together. The sum can be lower than the first two added, so all three need checking.
  uint32_t maxDescriptorSetTotalUniformBuffersDynamic;
  uint32_t maxDescriptorSetTotalStorageBuffersDynamic;
  uint32_t maxDescriptorSetTotalBuffersDynamic;
  uint32_t maxDescriptorSetUpdateAfterBindTotalUniformBuffersDynamic;
  uint32_t maxDescriptorSetUpdateAfterBindTotalStorageBuffersDynamic;
  uint32_t maxDescriptorSetUpdateAfterBindTotalBuffersDynamic;
} VkPhysicalDeviceMaintenance7PropertiesKHR;

typedef struct VkPhysicalDeviceLayeredApiPropertiesKHR {
  VkStructureType sType;
  void* pNext;
  uint32_t vendorID;
  uint32_t deviceID;
  VkPhysicalDeviceLayeredApiKHR layeredAPI;
  // A fixed buffer that the driver ends with a null character, so the structure owns its text and
  // can be copied.
  char deviceName[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE];
} VkPhysicalDeviceLayeredApiPropertiesKHR;

// Queried in two steps like the layout lists above: first the count with a null pointer, then the
// elements. The caller must set sType in each element before the second step.
typedef struct VkPhysicalDeviceLayeredApiPropertiesListKHR {
  VkStructureType sType;
  void* pNext;
  uint32_t layeredApiCount;
  VkPhysicalDeviceLayeredApiPropertiesKHR* pLayeredApis;
} VkPhysicalDeviceLayeredApiPropertiesListKHR;

// Chained to one element of the list when its layeredAPI is Vulkan. The nested structure is held
// by value and has an sType of its own that needs setting as well.
typedef struct VkPhysicalDeviceLayeredApiVulkanPropertiesKHR {
  VkStructureType sType;
  void* pNext;
  VkPhysicalDeviceProperties2 properties;
} VkPhysicalDeviceLayeredApiVulkanPropertiesKHR;
#endif

#ifndef VK_KHR_maintenance8
#define VK_KHR_maintenance8 1
#define VK_KHR_MAINTENANCE_8_EXTENSION_NAME "VK_KHR_maintenance8"
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_8_FEATURES_KHR =
    static_cast<VkStructureType>(1000574000);

typedef struct VkPhysicalDeviceMaintenance8FeaturesKHR {
  VkStructureType sType;
  void* pNext;
  VkBool32 maintenance8;
} VkPhysicalDeviceMaintenance8FeaturesKHR;
#endif

#ifndef VK_KHR_dynamic_rendering_local_read
#define VK_KHR_dynamic_rendering_local_read 1
#define VK_KHR_DYNAMIC_RENDERING_LOCAL_READ_EXTENSION_NAME "VK_KHR_dynamic_rendering_local_read"
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_LOCAL_READ_FEATURES_KHR =
    static_cast<VkStructureType>(1000232000);
// An image layout that lets an attachment be written and then read as an input attachment within
// the same dynamic rendering.
inline constexpr VkImageLayout VK_IMAGE_LAYOUT_RENDERING_LOCAL_READ_KHR = static_cast<VkImageLayout>(1000232000);

typedef struct VkPhysicalDeviceDynamicRenderingLocalReadFeaturesKHR {
  VkStructureType sType;
  void* pNext;
  VkBool32 dynamicRenderingLocalRead;
} VkPhysicalDeviceDynamicRenderingLocalReadFeaturesKHR;
#endif

#ifndef VK_EXT_dynamic_rendering_unused_attachments
#define VK_EXT_dynamic_rendering_unused_attachments 1
#define VK_EXT_DYNAMIC_RENDERING_UNUSED_ATTACHMENTS_EXTENSION_NAME "VK_EXT_dynamic_rendering_unused_attachments"
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_UNUSED_ATTACHMENTS_FEATURES_EXT =
    static_cast<VkStructureType>(1000499000);

// When enabled, a pipeline's attachment formats need not match a rendering that leaves some of
// these attachments unbound, which spares pipeline variants.
typedef struct VkPhysicalDeviceDynamicRenderingUnusedAttachmentsFeaturesEXT {
  VkStructureType sType;
  void* pNext;
  VkBool32 dynamicRenderingUnusedAttachments;
} VkPhysicalDeviceDynamicRenderingUnusedAttachmentsFeaturesEXT;
#endif

#ifndef VK_EXT_legacy_vertex_attributes
#define VK_EXT_legacy_vertex_attributes 1
#define VK_EXT_LEGACY_VERTEX_ATTRIBUTES_EXTENSION_NAME "VK_EXT_legacy_vertex_attributes"
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LEGACY_VERTEX_ATTRIBUTES_FEATURES_EXT =
    static_cast<VkStructureType>(1000495000);
inline constexpr VkStructureType VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LEGACY_VERTEX_ATTRIBUTES_PROPERTIES_EXT =
    static_cast<VkStructureType>(1000495001);

typedef struct VkPhysicalDeviceLegacyVertexAttributesFeaturesEXT {
  VkStructureType sType;
  void* pNext;
  VkBool32 legacyVertexAttributes;
} VkPhysicalDeviceLegacyVertexAttributesFeaturesEXT;

typedef struct VkPhysicalDeviceLegacyVertexAttributesPropertiesEXT {
  VkStructureType sType;
  void* pNext;
  // Tells whether unaligned vertex fetches run at full speed; false means that they work but may
  // cost more.
  VkBool32 nativeUnalignedPerformance;
} VkPhysicalDeviceLegacyVertexAttributesPropertiesEXT;
#endif
