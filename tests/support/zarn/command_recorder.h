// What zarn records on the device, in order: a recorder stands in front of the commands of a screen's Vulkan table,
// so it works alike on the CPU device and on the mock device behind the feature shim, and the validation layer behind
// the table still checks every command. One recorder at a time; make it once the screen is made, drop it before.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/vk_declarations.h"

namespace brelind {

// A barrier of vkCmdPipelineBarrier or vkCmdPipelineBarrier2; the stages of the first form are those of its command.
struct recorded_barrier {
  VkPipelineStageFlags2 src_stages = 0, dst_stages = 0;
  VkAccessFlags2 src_access = 0, dst_access = 0;
  uint32_t src_queue_family = VK_QUEUE_FAMILY_IGNORED, dst_queue_family = VK_QUEUE_FAMILY_IGNORED;
};
// A VkSampleLocationsInfoEXT, copied.
struct recorded_sample_locations {
  VkSampleCountFlagBits per_pixel = VkSampleCountFlagBits(0);
  VkExtent2D grid{};
  std::vector<VkSampleLocationEXT> locations;
};
struct recorded_image_barrier : recorded_barrier {
  VkImage image = VK_NULL_HANDLE;
  VkImageLayout old_layout = VK_IMAGE_LAYOUT_UNDEFINED, new_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageSubresourceRange range{};
  std::optional<recorded_sample_locations> sample_locations;  // the locations that depth is evaluated at
};
struct recorded_buffer_barrier : recorded_barrier {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0, size = 0;
};

// One batch of a queue submission (vkQueueSubmit, vkQueueBindSparse) or a present: the semaphores that it waits for
// and signals with their timeline values (0 for binary ones), and the command buffers that it runs, as indices into
// `zarn_command_recorder::command_buffers()`.
struct recorded_submit {
  std::vector<VkSemaphore> waited, signalled;
  std::vector<uint64_t> wait_values, signal_values;
  std::vector<size_t> command_buffers;
};

// One call. `integers` and `floats` hold its scalar arguments after the first (counts, offsets, flags, enables,
// handles), each kind in argument order; what the pointers give is decoded for the commands that tests check.
struct recorded_command {
  std::string name;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;  // none for queue and device commands
  std::vector<uint64_t> integers;
  std::vector<double> floats;
  std::vector<recorded_barrier> memory_barriers;
  std::vector<recorded_buffer_barrier> buffer_barriers;
  std::vector<recorded_image_barrier> image_barriers;
  std::string label;  // of a debug label
  // Vertex-buffer, transform-feedback buffer and counter-buffer binds: the buffers, their offsets and sizes.
  std::vector<VkBuffer> buffers;
  std::vector<VkDeviceSize> offsets, sizes;
  std::vector<uint8_t> bytes;  // pushed constants, buffer updates
  std::vector<VkViewport> viewports;
  std::vector<VkVertexInputAttributeDescription2EXT> vertex_attributes;
  std::vector<VkBufferCopy> buffer_copies;
  std::vector<VkBufferImageCopy> buffer_image_copies;
  std::optional<recorded_sample_locations> sample_locations;  // of vkCmdSetSampleLocationsEXT
  std::vector<VkImageCopy> image_copies;
  std::vector<VkShaderEXT> shaders;  // of vkCmdBindShadersEXT, a null handle for a stage unbound
  std::vector<recorded_submit> submits;
};

// A command buffer's recording, from its vkBeginCommandBuffer on (the handle is used again after a reset).
struct recorded_command_buffer {
  VkCommandBuffer handle = VK_NULL_HANDLE;
  std::vector<recorded_command> commands;
  bool submitted = false;
};

class zarn_command_recorder {
 public:
  explicit zarn_command_recorder(zarn_screen* screen);
  ~zarn_command_recorder();
  zarn_command_recorder(const zarn_command_recorder&) = delete;
  zarn_command_recorder& operator=(const zarn_command_recorder&) = delete;

  // Forgets what was recorded so far.
  void clear();

  // Every call, in order, and the names alone.
  std::vector<recorded_command> commands() const;
  std::vector<std::string> names() const;
  // The calls of that name, in order, and how many.
  std::vector<recorded_command> named(std::string_view name) const;
  size_t count(std::string_view name) const;
  // Each command buffer's recording, in the order that they were begun, and every submitted batch in order.
  std::vector<recorded_command_buffer> command_buffers() const;
  std::vector<recorded_submit> submits() const;

  // Used by the table's stand-ins.
  void record(recorded_command command);

 private:
  zarn_screen* screen_;
  mutable std::mutex lock_;
  std::vector<recorded_command> commands_;
  std::vector<recorded_command_buffer> command_buffers_;
};

}  // namespace brelind
