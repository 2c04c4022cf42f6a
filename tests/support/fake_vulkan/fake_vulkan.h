// A pretend Vulkan implementation with a table of devices: each says what it offers, and any command can be made to
// fail or to be missing. It counts the objects that are alive, so that a test can see every failure tear down.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brelind {

// The compute limits that every Vulkan device has at least; the other limits are 0.
inline VkPhysicalDeviceLimits least_compute_limits() {
  VkPhysicalDeviceLimits limits{};
  limits.maxComputeSharedMemorySize = 16384;
  limits.maxComputeWorkGroupInvocations = 128;
  limits.maxComputeWorkGroupSize[0] = limits.maxComputeWorkGroupSize[1] = 128;
  limits.maxComputeWorkGroupSize[2] = 64;
  return limits;
}

struct fake_device {
  std::string name = "fake device";
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  uint32_t api_version = VK_API_VERSION_1_3;
  uint32_t driver_id = 0;  // none
  uint32_t vendor_id = 0x1234;
  std::vector<std::string> extensions;
  VkPhysicalDeviceFeatures features{};
  bool timeline_semaphore = true;  // the Vulkan 1.2 feature
  uint32_t max_bound_descriptor_sets = 8;
  std::vector<VkQueueFamilyProperties> queue_families;
  std::vector<VkTimeDomainEXT> time_domains;
  std::vector<VkMemoryPropertyFlags> memory_types;
  std::set<VkFormat> no_vertex_buffer;  // formats that vertex buffers cannot use; all others can
  uint64_t heap_size = uint64_t(1) << 30;
  std::vector<VkMemoryHeap> extra_heaps;                   // after the first, with no memory types of their own
  VkPhysicalDeviceLimits limits = least_compute_limits();  // but maxBoundDescriptorSets
  uint64_t max_buffer_size = UINT64_MAX;                   // of the Vulkan 1.3 properties
  // Format features by format; without an entry, a format offers depth-stencil attachment and vertex buffers.
  std::map<VkFormat, VkFormatProperties> formats;
  std::map<VkFormat, std::vector<VkDrmFormatModifierPropertiesEXT>> modifiers;
  VkSampleCountFlags image_sample_counts = 0;  // of every image format query
  VkImageCreateFlags refused_image_flags = 0;  // image format queries with any of them answer not supported
  std::vector<VkSparseImageFormatProperties> sparse_image_properties;      // of every sparse image format query
  std::vector<VkSparseImageMemoryRequirements> sparse_image_requirements;  // of every sparse image
  VkExternalSemaphoreHandleTypeFlags semaphore_handle_types = 0;           // that semaphores export and import
  // Called for each structure of a features or properties chain, to fill in what the case needs.
  std::function<void(VkBaseOutStructure&)> fill_features;
  std::function<void(VkBaseOutStructure&)> fill_properties;
};

// One vkQueueSubmit as the device saw it.
struct fake_submit {
  uint32_t records = 0;
  uint32_t command_buffers = 0;
  uint32_t waits = 0;
  uint32_t binary_signals = 0;
  std::vector<VkSemaphore> signalled;     // the binary semaphores, in order
  std::vector<uint64_t> timeline_values;  // signalled on timeline semaphores
};

// One vkAllocateMemory.
struct fake_allocation {
  uint64_t size = 0;
  uint32_t memory_type = 0;
  float priority = -1;  // none given
  bool device_address = false;
  VkExternalMemoryHandleTypeFlags import_type = 0;  // 0: not an import
  bool exportable = false;
};

// One vkCmdPipelineBarrier.
struct fake_barrier {
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkPipelineStageFlags src_stages = 0, dst_stages = 0;
  std::vector<VkMemoryBarrier> memory;
  std::vector<VkImageMemoryBarrier> images;
};

// Where one vkCmdCopyImage was recorded, and what it read.
struct fake_image_copy {
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkImage source = VK_NULL_HANDLE;
};

// One vkQueueBindSparse.
struct fake_sparse_bind {
  uint32_t waits = 0;
  uint32_t signals = 0;
  std::vector<VkSparseMemoryBind> buffer_binds;  // of every buffer
  std::vector<VkSparseMemoryBind> opaque_binds;
  std::vector<VkSparseImageMemoryBind> image_binds;
};

// One pipeline as vkCreateGraphicsPipelines or vkCreateComputePipelines saw it.
struct fake_pipeline {
  VkPipeline handle = VK_NULL_HANDLE;
  bool compute = false;
  VkPipelineCreateFlags flags = 0;
  VkGraphicsPipelineLibraryFlagsEXT library_parts = 0;  // from a chained library create info
  uint32_t linked_libraries = 0;
  std::vector<VkShaderStageFlagBits> stages;
  uint32_t inline_modules = 0;  // stages whose SPIR-V came chained, without a module
  bool has_vertex_input = false;
  std::vector<uint32_t> binding_strides;
  uint32_t divisors = 0;
  bool has_input_assembly = false;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
  bool primitive_restart = false;
  bool has_multisample = false;
  bool sample_shading = false;
  float min_sample_shading = 0;
  bool has_color_blend = false;
  uint32_t color_attachments = 0;
  bool logic_op_enable = false;
  bool has_render_pass = false;
  std::vector<VkDynamicState> dynamic_states;
  std::vector<uint32_t> specialization_ids;
  std::vector<uint8_t> specialization_data;
};

// One vkCreateSampler, with what its chain carried.
struct fake_sampler {
  VkSamplerCreateInfo info{};  // pNext cleared
  bool custom_border = false;
  VkClearColorValue border_color{};
  VkFormat border_format = VK_FORMAT_UNDEFINED;
  bool reduction = false;
  VkSamplerReductionMode reduction_mode = VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE;
};

// A descriptor pool: how many sets it may hand out, and has.
struct fake_descriptor_pool {
  uint32_t max_sets = 0;
  uint32_t allocated = 0;
  std::vector<VkDescriptorPoolSize> sizes;
};

// One vkCmdBindDescriptorSets or vkUpdateDescriptorSetWithTemplate, as recorded.
struct fake_set_use {
  uint32_t set_number = 0;  // bindings only
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkDescriptorUpdateTemplate update_template = VK_NULL_HANDLE;  // updates only
};

// The size of every descriptor in a fake descriptor buffer, as the set-layout queries count them.
inline constexpr uint32_t fake_descriptor_bytes = 16;

// One descriptor buffer selected for a set by vkCmdSetDescriptorBufferOffsetsEXT.
struct fake_descriptor_offset {
  uint32_t set_number = 0;
  uint32_t buffer_index = 0;
  VkDeviceSize offset = 0;
};

// What every surface of the fake window system offers.
struct fake_surface {
  std::vector<VkPresentModeKHR> present_modes = {VK_PRESENT_MODE_FIFO_KHR};
  VkSurfaceCapabilitiesKHR caps{
      .minImageCount = 2,
      .maxImageCount = 3,
      .currentExtent = {100, 50},
      .maxImageArrayLayers = 1,
      .supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
      .currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
      .supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
      .supportedUsageFlags = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
  };
  uint32_t image_count = 3;
};

// One vkQueuePresentKHR.
struct fake_present {
  uint32_t image_index = 0;
  uint32_t waits = 0;
  std::vector<VkRectLayerKHR> rects;
};

struct [[gnu::visibility("default")]] fake_vulkan_state {
  uint32_t loader_version = VK_API_VERSION_1_3;
  std::vector<std::string> instance_extensions;
  std::vector<std::string> layers;
  std::vector<fake_device> devices;
  std::set<std::string> failing;  // commands that answer VK_ERROR_INITIALIZATION_FAILED
  std::set<std::string> missing;  // commands that the lookups do not give
  // Commands that answer a chosen result, the next `times` calls (-1: every call).
  struct failure {
    VkResult result;
    int times = -1;
  };
  std::map<std::string, failure, std::less<>> results;
  // While set, submitted work does not finish: the timelines keep their values until finish_work().
  bool stalled = false;
  // Run at the start of each vkWaitSemaphores, for what another thread does while a wait is under way.
  std::function<void()> during_wait;

  // Alive now.
  int instances = 0;
  int logical_devices = 0;
  int semaphores = 0;
  int fences = 0;
  int null_fence_uses = 0;  // null handles given to vkResetFences or vkWaitForFences
  int descriptor_set_layouts = 0;
  int messengers = 0;
  int command_pools = 0;
  int command_buffers = 0;
  int memory_objects = 0;
  int query_pools = 0;
  uint32_t dispatches = 0;                         // vkCmdDispatch recorded
  uint32_t draws = 0;                              // vkCmdDraw recorded
  std::vector<std::array<float, 3>> depth_biases;  // of each vkCmdSetDepthBias: constant, clamp, slope
  int buffers = 0;
  int pipeline_caches = 0;
  int surfaces = 0;
  int images = 0;
  int swapchains = 0;
  int pipelines_alive = 0;
  int pipeline_layouts = 0;
  int shader_modules = 0;
  int buffer_views_alive = 0;
  int image_views_alive = 0;
  int samplers_alive = 0;
  int descriptor_pools_alive = 0;
  int update_templates_alive = 0;
  int shader_objects = 0;
  int created_devices = 0;  // ever

  // What the driver asked.
  std::vector<VkStructureType> queried_features;  // the last features chain, in order
  std::vector<VkStructureType> device_features;   // the chain given to vkCreateDevice
  std::vector<std::string> enabled_extensions;    // by vkCreateDevice
  std::vector<fake_submit> submits;
  std::vector<fake_allocation> allocations;
  std::vector<fake_barrier> barriers;
  std::vector<VkBufferCopy> buffer_copies;              // recorded by vkCmdCopyBuffer, never run
  std::vector<VkCommandBuffer> buffer_copy_commands;    // where each vkCmdCopyBuffer was recorded
  std::vector<VkMappedMemoryRange> invalidated_ranges;  // by vkInvalidateMappedMemoryRanges, pNext cleared
  std::vector<VkMappedMemoryRange> flushed_ranges;      // by vkFlushMappedMemoryRanges, pNext cleared
  std::vector<VkImageCopy> image_copies;                // recorded by vkCmdCopyImage, never run
  std::vector<fake_image_copy> image_copy_commands;     // each vkCmdCopyImage
  std::vector<fake_sparse_bind> sparse_binds;
  std::vector<fake_pipeline> pipelines;              // every creation that succeeded, in order
  std::vector<VkBufferViewCreateInfo> buffer_views;  // every creation that succeeded, pNext cleared
  std::vector<fake_sampler> samplers;
  std::vector<fake_descriptor_pool*> descriptor_pools;  // alive, in creation order
  std::vector<uint32_t> set_allocations;                // sets asked for by each vkAllocateDescriptorSets
  std::vector<fake_set_use> set_binds;
  std::vector<fake_set_use> set_updates;
  std::vector<VkDescriptorType> descriptor_gets;            // by vkGetDescriptorEXT, in order
  std::vector<uint32_t> descriptor_buffer_binds;            // buffers bound by each vkCmdBindDescriptorBuffersEXT
  std::vector<fake_descriptor_offset> descriptor_offsets;   // by vkCmdSetDescriptorBufferOffsetsEXT
  std::vector<VkShaderStageFlagBits> shader_object_stages;  // of every shader object made
  std::vector<std::vector<uint64_t>> shader_binds;          // the shader objects of each vkCmdBindShadersEXT
  std::vector<VkPipeline> pipeline_binds;                   // by vkCmdBindPipeline, in order
  std::vector<std::string> state_commands;                  // dynamic states that shader objects leave open
  std::vector<int> imported_fds;                            // by vkImportSemaphoreFdKHR, closed there
  std::vector<VkSemaphore> semaphore_exports;               // by vkGetSemaphoreFdKHR, in order
  std::vector<VkDeviceMemory> memory_exports;               // by vkGetMemoryFdKHR, in order
  std::vector<VkImageUsageFlags> sparse_image_queries;      // the usage of each sparse image format query
  // The format, flags, view formats and tiling of each vkCreateImage, and for DRM-modifier tiling the modifiers it may
  // take, the one it took and the explicit plane layouts.
  struct image_creation {
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageCreateFlags flags = 0;
    std::vector<VkFormat> view_formats;  // of a chained VkImageFormatListCreateInfo
    VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;
    uint64_t modifier = 0;
    std::vector<uint64_t> listed;
    std::vector<VkSubresourceLayout> planes;
  };
  std::vector<image_creation> image_creations;
  std::vector<VkImageAspectFlags> plane_requirement_queries;  // the plane of each vkGetImageMemoryRequirements2, or 0
  std::vector<VkDeviceSize> plane_bind_offsets;               // of each image bound by vkBindImageMemory2
  // What vkGetPipelineCacheData answers, and what each vkCreatePipelineCache was given.
  std::vector<uint8_t> pipeline_cache_data;
  std::vector<std::vector<uint8_t>> pipeline_cache_initial_data;
  uint32_t pipeline_cache_reads = 0;  // calls that fetched the data, not only its size
  fake_surface surface;
  std::vector<VkSwapchainCreateInfoKHR> swapchains_created;
  std::vector<VkSurfaceKHR> swapchain_surfaces;  // the surface of each swapchain alive
  int surfaces_destroyed_before_their_swapchains = 0;
  std::vector<fake_present> presents;
  uint32_t acquires = 0;
  std::vector<uint64_t> acquire_timeouts;  // of every vkAcquireNextImageKHR, in order
  uint32_t queue_idles = 0;
  // Query commands recorded, by name, in order; and the value that a slot of a pool holds once written.
  std::vector<std::string> query_commands;
  std::function<uint64_t(VkQueryType type, uint32_t slot, uint32_t result)> query_value =
      [](VkQueryType, uint32_t, uint32_t) { return uint64_t(1); };
  uint32_t copies = 0;  // vkCmdCopyQueryPoolResults executed
  int exported_fds = 0;

  int live_objects() const {
    return instances + logical_devices + semaphores + fences + descriptor_set_layouts + messengers + command_pools +
           command_buffers + memory_objects + query_pools + buffers + pipelines_alive + pipeline_layouts +
           shader_modules + buffer_views_alive + image_views_alive + samplers_alive + descriptor_pools_alive +
           update_templates_alive + shader_objects;
  }

  // What a command answers now: a chosen result, or success.
  VkResult result_of(const char* command);
  // Lets all submitted work finish.
  void finish_work();
  // Raises every timeline semaphore to at least `value`, as work of the device's own would.
  void signal_timelines(uint64_t value);
  std::vector<std::function<void()>> pending_signals;
};

// A device that meets every requirement of the driver.
[[gnu::visibility("default")]] fake_device fake_capable_device();

// A feature structure and its size, for `fake_fill_every_feature`.
struct fake_feature_structure {
  VkStructureType type;
  size_t size;
};

// A `fill_features` that turns on every feature of the given structures.
[[gnu::visibility("default")]] std::function<void(VkBaseOutStructure&)> fake_fill_every_feature(
    std::vector<fake_feature_structure> structures);

// The one state of the process; tests reset it.
[[gnu::visibility("default")]] fake_vulkan_state& fake_vulkan();

}  // namespace brelind
