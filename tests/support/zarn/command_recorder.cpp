#include "support/zarn/command_recorder.h"

#include <atomic>
#include <cassert>
#include <cstring>
#include <type_traits>

namespace brelind {
namespace {

// The commands that zarn calls on a device, its queue and its command buffers.
// clang-format off
#define RECORDED_COMMANDS(X) \
  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) \
  X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines) X(vkCreateShadersEXT) \
  X(vkDestroyShaderEXT) X(vkDestroyPipeline) X(vkWaitSemaphores) \
  X(vkQueueSubmit) X(vkQueueBindSparse) X(vkQueuePresentKHR) X(vkQueueWaitIdle) \
  X(vkQueueBeginDebugUtilsLabelEXT) X(vkQueueEndDebugUtilsLabelEXT) \
  X(vkCmdBeginConditionalRenderingEXT) X(vkCmdEndConditionalRenderingEXT) \
  X(vkCmdBeginDebugUtilsLabelEXT) X(vkCmdEndDebugUtilsLabelEXT) X(vkCmdInsertDebugUtilsLabelEXT) \
  X(vkCmdBeginQuery) X(vkCmdEndQuery) X(vkCmdBeginQueryIndexedEXT) X(vkCmdEndQueryIndexedEXT) \
  X(vkCmdResetQueryPool) X(vkCmdWriteTimestamp) X(vkCmdCopyQueryPoolResults) \
  X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBeginRendering) X(vkCmdEndRendering) \
  X(vkCmdBeginTransformFeedbackEXT) X(vkCmdEndTransformFeedbackEXT) X(vkCmdBindTransformFeedbackBuffersEXT) \
  X(vkCmdBindDescriptorBuffersEXT) X(vkCmdSetDescriptorBufferOffsetsEXT) X(vkCmdBindDescriptorSets) \
  X(vkCmdPushDescriptorSetWithTemplateKHR) X(vkCmdPushConstants) \
  X(vkCmdBindIndexBuffer) X(vkCmdBindPipeline) X(vkCmdBindShadersEXT) \
  X(vkCmdBindVertexBuffers) X(vkCmdBindVertexBuffers2) X(vkCmdSetVertexInputEXT) \
  X(vkCmdPipelineBarrier) X(vkCmdPipelineBarrier2) \
  X(vkCmdBlitImage) X(vkCmdClearAttachments) X(vkCmdCopyBuffer) X(vkCmdCopyBufferToImage) X(vkCmdCopyImage) \
  X(vkCmdCopyImageToBuffer) X(vkCmdFillBuffer) X(vkCmdUpdateBuffer) X(vkCmdResolveImage) \
  X(vkCmdDispatch) X(vkCmdDispatchIndirect) \
  X(vkCmdDraw) X(vkCmdDrawIndexed) X(vkCmdDrawIndexedIndirect) X(vkCmdDrawIndexedIndirectCount) \
  X(vkCmdDrawIndirect) X(vkCmdDrawIndirectByteCountEXT) X(vkCmdDrawIndirectCount) X(vkCmdDrawMultiEXT) \
  X(vkCmdDrawMultiIndexedEXT) \
  X(vkCmdSetAlphaToCoverageEnableEXT) X(vkCmdSetAlphaToOneEnableEXT) X(vkCmdSetAttachmentFeedbackLoopEnableEXT) \
  X(vkCmdSetBlendConstants) X(vkCmdSetColorBlendEnableEXT) X(vkCmdSetColorBlendEquationEXT) \
  X(vkCmdSetColorWriteEnableEXT) X(vkCmdSetColorWriteMaskEXT) X(vkCmdSetCullMode) X(vkCmdSetDepthBias) \
  X(vkCmdSetDepthBiasEnable) X(vkCmdSetDepthBounds) X(vkCmdSetDepthBoundsTestEnable) X(vkCmdSetDepthClampEnableEXT) \
  X(vkCmdSetDepthClipEnableEXT) X(vkCmdSetDepthClipNegativeOneToOneEXT) X(vkCmdSetDepthCompareOp) \
  X(vkCmdSetDepthTestEnable) X(vkCmdSetDepthWriteEnable) X(vkCmdSetFrontFace) X(vkCmdSetLineRasterizationModeEXT) \
  X(vkCmdSetLineStippleEXT) X(vkCmdSetLineStippleEnableEXT) X(vkCmdSetLineWidth) X(vkCmdSetLogicOpEXT) \
  X(vkCmdSetLogicOpEnableEXT) X(vkCmdSetPatchControlPointsEXT) X(vkCmdSetPolygonModeEXT) \
  X(vkCmdSetPrimitiveRestartEnable) X(vkCmdSetPrimitiveTopology) X(vkCmdSetProvokingVertexModeEXT) \
  X(vkCmdSetRasterizationSamplesEXT) X(vkCmdSetRasterizationStreamEXT) X(vkCmdSetRasterizerDiscardEnable) \
  X(vkCmdSetSampleLocationsEXT) X(vkCmdSetSampleLocationsEnableEXT) X(vkCmdSetSampleMaskEXT) X(vkCmdSetScissor) \
  X(vkCmdSetScissorWithCount) X(vkCmdSetStencilCompareMask) X(vkCmdSetStencilOp) X(vkCmdSetStencilReference) \
  X(vkCmdSetStencilTestEnable) X(vkCmdSetStencilWriteMask) X(vkCmdSetTessellationDomainOriginEXT) \
  X(vkCmdSetViewport) X(vkCmdSetViewportWithCount)
// clang-format on

#define COMMAND_NAME(command) constexpr char command##_name[] = #command;
// A template argument cannot be a string literal, so each name becomes an array of its own that
// stand_in can take: vkCmdDraw_name holds "vkCmdDraw".
RECORDED_COMMANDS(COMMAND_NAME)
#undef COMMAND_NAME

// The recorder that the stand-ins report to, and the commands that they call. A driver thread may still call a
// stand-in that it read from the table just before the recorder put the real commands back: it is then not recorded,
// and the commands stay.
std::atomic<zarn_command_recorder*> active = nullptr;
vk_device_table real_commands;

template <class T>
void record_scalar(recorded_command& command, T value) {
  if constexpr (std::is_floating_point_v<T>) {
    command.floats.push_back(value);
  } else if constexpr (std::is_enum_v<T>) {
    command.integers.push_back(uint64_t(std::underlying_type_t<T>(value)));
  } else if constexpr (std::is_integral_v<T>) {
    command.integers.push_back(uint64_t(value));  // signed values come back with a cast to their type
  } else if constexpr (std::is_pointer_v<T>) {
    // A handle points to an opaque structure; what any other pointer gives is decoded below.
    using pointee = std::remove_pointer_t<T>;
    // Const structures are inputs such as create infos. A pointer to handles, as for created
    // pipelines, points to a pointer rather than a class, so it is left out too.
    if constexpr (std::is_class_v<pointee> && !std::is_const_v<pointee>)
      command.integers.push_back(reinterpret_cast<uint64_t>(value));
  }
}

template <class T>
std::vector<T> copied(const T* items, uint32_t count) {
  // A null array gives an empty list whatever the count says, so a list may be shorter than the
  // count among the command's integers.
  return items ? std::vector<T>(items, items + count) : std::vector<T>();
}

// The semaphores of a batch, with the timeline values that its chain gives.
const VkTimelineSemaphoreSubmitInfo* timeline_values(const void* chain) {
  // Structures in a pNext chain all begin with sType and pNext, so the chain can be walked without
  // knowing the other types in it.
  for (auto* link = static_cast<const VkBaseInStructure*>(chain); link; link = link->pNext)
    if (link->sType == VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO)
      return reinterpret_cast<const VkTimelineSemaphoreSubmitInfo*>(link);
  return nullptr;
}

// Serves both VkSubmitInfo and VkBindSparseInfo, which name their semaphore fields alike. The
// command buffers are left to the caller, as only the former has them.
template <class Batch>
recorded_submit submitted_semaphores(const Batch& batch) {
  recorded_submit submit;
  submit.waited = copied(batch.pWaitSemaphores, batch.waitSemaphoreCount);
  submit.signalled = copied(batch.pSignalSemaphores, batch.signalSemaphoreCount);
  // Each semaphore gets a value, so that the lists can be read by the same index; 0 stands where
  // the chain gives none.
  submit.wait_values.assign(submit.waited.size(), 0);
  submit.signal_values.assign(submit.signalled.size(), 0);
  if (const VkTimelineSemaphoreSubmitInfo* timeline = timeline_values(batch.pNext)) {
    // The counts in the chain may differ from those of the batch, so the loop stops at the smaller
    // one. Two waited semaphores with the single value 7 give 7 and 0.
    if (timeline->pWaitSemaphoreValues)
      for (uint32_t i = 0; i < timeline->waitSemaphoreValueCount && i < submit.waited.size(); ++i)
        submit.wait_values[i] = timeline->pWaitSemaphoreValues[i];
    if (timeline->pSignalSemaphoreValues)
      for (uint32_t i = 0; i < timeline->signalSemaphoreValueCount && i < submit.signalled.size(); ++i)
        submit.signal_values[i] = timeline->pSignalSemaphoreValues[i];
  }
  return submit;
}

// The handles of a submission's command buffers wait in `command_buffers` as numbers until the recorder finds the
// recordings that they name.
size_t handle_placeholder(VkCommandBuffer handle) { return reinterpret_cast<size_t>(handle); }

// Copies the locations out of the caller's array, which need not live longer than the call.
recorded_sample_locations sample_locations_of(const VkSampleLocationsInfoEXT& given) {
  return {.per_pixel = given.sampleLocationsPerPixel,
          .grid = given.sampleLocationGridSize,
          .locations = copied(given.pSampleLocations, given.sampleLocationsCount)};
}

// The stages of vkCmdPipelineBarrier, which its barriers take; those of vkCmdPipelineBarrier2 have their own.
struct command_stages {
  // The zeros are only placeholders for barriers that carry their own stages.
  VkPipelineStageFlags2 src = 0, dst = 0;
};

// A barrier of either form, recorded as a memory, buffer or image barrier as `Recorded` says.
template <class Recorded, class Given>
Recorded barrier_of(const Given& given, command_stages stages) {
  Recorded barrier;
  // The structures of vkCmdPipelineBarrier2 have stage masks, which replace the ones passed in.
  // Those of vkCmdPipelineBarrier lack the member, so the command's stages stay.
  if constexpr (requires { given.srcStageMask; }) stages = {given.srcStageMask, given.dstStageMask};
  barrier.src_stages = stages.src;
  barrier.dst_stages = stages.dst;
  barrier.src_access = given.srcAccessMask;
  barrier.dst_access = given.dstAccessMask;
  // Memory barriers have no queue families, so for them the recorded type need not have these
  // fields either.
  if constexpr (requires { given.srcQueueFamilyIndex; }) {
    barrier.src_queue_family = given.srcQueueFamilyIndex;
    barrier.dst_queue_family = given.dstQueueFamilyIndex;
  }
  if constexpr (std::is_same_v<Recorded, recorded_buffer_barrier>) {
    barrier.buffer = given.buffer;
    barrier.offset = given.offset;
    barrier.size = given.size;
  }
  if constexpr (std::is_same_v<Recorded, recorded_image_barrier>) {
    barrier.image = given.image;
    barrier.old_layout = given.oldLayout;
    barrier.new_layout = given.newLayout;
    barrier.range = given.subresourceRange;
    // Sample locations can only come through the chain of an image barrier; without such a link
    // the field keeps its default.
    for (auto* link = static_cast<const VkBaseInStructure*>(given.pNext); link; link = link->pNext)
      if (link->sType == VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT)
        barrier.sample_locations = sample_locations_of(*reinterpret_cast<const VkSampleLocationsInfoEXT*>(link));
  }
  return barrier;
}

template <class Recorded, class Given>
void add_barriers(std::vector<Recorded>& recorded, const Given* given, uint32_t count, command_stages stages = {}) {
  // With a count of 0 the array is not touched, so it may be null.
  for (uint32_t i = 0; i < count; ++i) recorded.push_back(barrier_of<Recorded>(given[i], stages));
}

// What a command's pointers give; most give nothing that tests check.
template <class... Args>
void describe(recorded_command&, Args...) {}

// An overload is found by its parameter types alone, not by the command's name. The types must be
// exactly those of the command, since a conversion in any argument makes the catch-all template
// above the better match, and it records nothing, without an error. This one is for
// vkCmdPipelineBarrier.
void describe(recorded_command& command, VkCommandBuffer, VkPipelineStageFlags src_stages,
              VkPipelineStageFlags dst_stages, VkDependencyFlags, uint32_t memory_count, const VkMemoryBarrier* memory,
              uint32_t buffer_count, const VkBufferMemoryBarrier* buffers, uint32_t image_count,
              const VkImageMemoryBarrier* images) {
  const command_stages stages{.src = src_stages, .dst = dst_stages};
  add_barriers(command.memory_barriers, memory, memory_count, stages);
  add_barriers(command.buffer_barriers, buffers, buffer_count, stages);
  add_barriers(command.image_barriers, images, image_count, stages);
}

// For vkCmdPipelineBarrier2, whose barriers each carry their stages, so none are passed on.
void describe(recorded_command& command, VkCommandBuffer, const VkDependencyInfo* dependency) {
  add_barriers(command.memory_barriers, dependency->pMemoryBarriers, dependency->memoryBarrierCount);
  add_barriers(command.buffer_barriers, dependency->pBufferMemoryBarriers, dependency->bufferMemoryBarrierCount);
  add_barriers(command.image_barriers, dependency->pImageMemoryBarriers, dependency->imageMemoryBarrierCount);
}

// Takes a command buffer or a queue as the object, for the commands that begin or insert a label.
// Those that end one have no label argument and go to the catch-all.
template <class Object>
void describe(recorded_command& command, Object, const VkDebugUtilsLabelEXT* label) {
  command.label = label->pLabelName ? label->pLabelName : "";
}

// vkCmdBindVertexBuffers, and the counter buffers of vkCmdBegin/EndTransformFeedbackEXT.
void describe(recorded_command& command, VkCommandBuffer, uint32_t, uint32_t count, const VkBuffer* buffers,
              const VkDeviceSize* offsets) {
  command.buffers = copied(buffers, count);
  // The counter buffer offsets of transform feedback may be null, which leaves this list empty
  // beside a filled list of buffers.
  command.offsets = copied(offsets, count);
}

// vkCmdBindTransformFeedbackBuffersEXT.
void describe(recorded_command& command, VkCommandBuffer, uint32_t, uint32_t count, const VkBuffer* buffers,
              const VkDeviceSize* offsets, const VkDeviceSize* sizes) {
  command.buffers = copied(buffers, count);
  command.offsets = copied(offsets, count);
  // Empty when the caller passes no sizes.
  command.sizes = copied(sizes, count);
}

// vkCmdBindVertexBuffers2.
void describe(recorded_command& command, VkCommandBuffer, uint32_t, uint32_t count, const VkBuffer* buffers,
              const VkDeviceSize* offsets, const VkDeviceSize* sizes, const VkDeviceSize*) {
  describe(command, VkCommandBuffer(), 0, count, buffers, offsets, sizes);
}

// For vkCmdPushConstants. The bytes are those of this call alone; the offset at which they go is
// the third of the command's integers, after the layout and the stages.
void describe(recorded_command& command, VkCommandBuffer, VkPipelineLayout, VkShaderStageFlags, uint32_t, uint32_t size,
              const void* values) {
  command.bytes.assign(static_cast<const uint8_t*>(values), static_cast<const uint8_t*>(values) + size);
}

// For vkCmdUpdateBuffer. The data is copied here because the caller may reuse its memory as soon
// as the command returns.
void describe(recorded_command& command, VkCommandBuffer, VkBuffer, VkDeviceSize, VkDeviceSize size, const void* data) {
  command.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

// For vkCmdSetViewport; the index of the first viewport is the first of the integers.
void describe(recorded_command& command, VkCommandBuffer, uint32_t, uint32_t count, const VkViewport* viewports) {
  command.viewports = copied(viewports, count);
}

void describe(recorded_command& command, VkCommandBuffer, uint32_t count, const VkViewport* viewports) {
  command.viewports = copied(viewports, count);
}

void describe(recorded_command& command, VkCommandBuffer, const VkSampleLocationsInfoEXT* locations) {
  command.sample_locations = sample_locations_of(*locations);
}

// For vkCmdSetVertexInputEXT. Only the attributes are kept; of the bindings just the count
// remains, among the integers.
void describe(recorded_command& command, VkCommandBuffer, uint32_t, const VkVertexInputBindingDescription2EXT*,
              uint32_t count, const VkVertexInputAttributeDescription2EXT* attributes) {
  command.vertex_attributes = copied(attributes, count);
}

void describe(recorded_command& command, VkCommandBuffer, VkBuffer, VkBuffer, uint32_t count,
              const VkBufferCopy* regions) {
  command.buffer_copies = copied(regions, count);
}

// For vkCmdCopyBufferToImage. The opposite direction below fills the same list, so the command's
// name tells which way a copy goes.
void describe(recorded_command& command, VkCommandBuffer, VkBuffer, VkImage, VkImageLayout, uint32_t count,
              const VkBufferImageCopy* regions) {
  command.buffer_image_copies = copied(regions, count);
}

void describe(recorded_command& command, VkCommandBuffer, VkImage, VkImageLayout, VkBuffer, uint32_t count,
              const VkBufferImageCopy* regions) {
  command.buffer_image_copies = copied(regions, count);
}

void describe(recorded_command& command, VkCommandBuffer, VkImage, VkImageLayout, VkImage, VkImageLayout,
              uint32_t count, const VkImageCopy* regions) {
  command.image_copies = copied(regions, count);
}

// For vkCmdBindShadersEXT. A null array, which unbinds the given stages, leaves the list empty
// while the count stays among the integers.
void describe(recorded_command& command, VkCommandBuffer, uint32_t count, const VkShaderStageFlagBits*,
              const VkShaderEXT* shaders) {
  command.shaders = copied(shaders, count);
}

// For vkQueueSubmit: one recorded_submit per batch, in order. Its command buffers hold handles
// only until record() turns them into indices.
void describe(recorded_command& command, VkQueue, uint32_t count, const VkSubmitInfo* batches, VkFence) {
  for (uint32_t i = 0; i < count; ++i) {
    recorded_submit submit = submitted_semaphores(batches[i]);
    for (uint32_t c = 0; c < batches[i].commandBufferCount; ++c)
      submit.command_buffers.push_back(handle_placeholder(batches[i].pCommandBuffers[c]));
    command.submits.push_back(std::move(submit));
  }
}

// For vkQueueBindSparse. Only the semaphores of each batch are kept, not the memory that it binds.
void describe(recorded_command& command, VkQueue, uint32_t count, const VkBindSparseInfo* batches, VkFence) {
  for (uint32_t i = 0; i < count; ++i) command.submits.push_back(submitted_semaphores(batches[i]));
}

// For vkQueuePresentKHR. A present has semaphores to wait for but none to signal, and it counts as
// one submission whatever the number of swapchains.
void describe(recorded_command& command, VkQueue, const VkPresentInfoKHR* present) {
  recorded_submit submit;
  submit.waited = copied(present->pWaitSemaphores, present->waitSemaphoreCount);
  submit.wait_values.assign(submit.waited.size(), 0);
  command.submits.push_back(std::move(submit));
}

// Only the specialisation below has a body; it splits a command's function pointer type into its
// result, first parameter and other parameters. The name and the table entry are template
// arguments because a plain Vulkan function pointer has no room for state, so each command needs a
// function of its own.
template <const char* Name, PFN_vkVoidFunction vk_device_table::* Entry, class Fn>
struct stand_in;
template <const char* Name, PFN_vkVoidFunction vk_device_table::* Entry, class R, class First, class... Args>
struct stand_in<Name, Entry, R(VKAPI_PTR*)(First, Args...)> {
  static R VKAPI_CALL call(First first, Args... args) {
    if (zarn_command_recorder* recorder = active) {
      recorded_command command;
      command.name = Name;
      // Commands on a device or a queue leave the handle at its default, and record() then files
      // them in the overall list alone.
      if constexpr (std::is_same_v<First, VkCommandBuffer>) command.command_buffer = first;
      (record_scalar(command, args), ...);
      // The caller's pointers need only be valid during this call, so what they give must be
      // copied now.
      describe(command, first, args...);
      // Recording comes before the real call, so neither its result nor the objects that it
      // creates are part of the record.
      recorder->record(std::move(command));
    }
    // Taken from the saved table, since the screen's own entry may be this very function. The
    // entry is stored as a generic function pointer and has to be cast back to its real type
    // before the call.
    return reinterpret_cast<R(VKAPI_PTR*)(First, Args...)>(real_commands.*Entry)(first, args...);
  }
};

}  // namespace

zarn_command_recorder::zarn_command_recorder(zarn_screen* screen) : screen_(screen) {
  assert(!active && "one recorder at a time");
  real_commands = screen->vk;
  active = this;
#define INSTALL(command)                                        \
  if (screen_->vk.command)                                      \
    screen_->vk.command = reinterpret_cast<PFN_vkVoidFunction>( \
        &stand_in<command##_name, &vk_device_table::command, PFN_##command>::call);
  // Entries that are null stay null, so a command that the device lacks does not begin to look
  // available.
  RECORDED_COMMANDS(INSTALL)
#undef INSTALL
}

zarn_command_recorder::~zarn_command_recorder() {
#define RESTORE(command) screen_->vk.command = real_commands.command;
  // The entries go back before the recorder stops being active, so that new calls reach the real
  // commands directly. Null entries were saved as null and are written back as such.
  RECORDED_COMMANDS(RESTORE)
#undef RESTORE
  active = nullptr;
}

// Files a command under a lock, since several driver threads may record at once.
void zarn_command_recorder::record(recorded_command command) {
  std::lock_guard guard(lock_);
  const auto recording_of = [&](VkCommandBuffer handle) -> size_t {
    // Searches from the end because a handle can be begun again. After two begins it has two
    // recordings, and later commands and submissions belong to the second.
    for (size_t i = command_buffers_.size(); i-- > 0;)
      if (command_buffers_[i].handle == handle) return i;
    command_buffers_.push_back({.handle = handle});  // begun before the recorder was made
    return command_buffers_.size() - 1;
  };
  // Must come before the next line, so that the begin command is the first entry of the new
  // recording instead of the last of the old one.
  if (command.name == "vkBeginCommandBuffer") command_buffers_.push_back({.handle = command.command_buffer});
  // Stored as a copy, because the command itself is moved into the overall list at the end.
  if (command.command_buffer) command_buffers_[recording_of(command.command_buffer)].commands.push_back(command);
  for (recorded_submit& submit : command.submits)
    for (size_t& index : submit.command_buffers) {
      // The number read here is still the handle; what replaces it is a position in
      // command_buffers_, which holds until clear().
      index = recording_of(reinterpret_cast<VkCommandBuffer>(index));
      command_buffers_[index].submitted = true;
    }
  commands_.push_back(std::move(command));
}

// Both lists go together, as the submissions in one hold positions in the other. A command buffer
// begun earlier gets a new recording when it is next seen, with only the commands since then.
void zarn_command_recorder::clear() {
  std::lock_guard guard(lock_);
  commands_.clear();
  command_buffers_.clear();
}

// Returns a copy, as do the other getters, so that a test can look through it while driver threads
// go on recording.
std::vector<recorded_command> zarn_command_recorder::commands() const {
  std::lock_guard guard(lock_);
  return commands_;
}

std::vector<std::string> zarn_command_recorder::names() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const recorded_command& command : commands_) names.push_back(command.name);
  return names;
}

// Matches the whole name: "vkCmdDraw" does not find vkCmdDrawIndexed.
std::vector<recorded_command> zarn_command_recorder::named(std::string_view name) const {
  std::lock_guard guard(lock_);
  std::vector<recorded_command> found;
  for (const recorded_command& command : commands_)
    if (command.name == name) found.push_back(command);
  return found;
}

size_t zarn_command_recorder::count(std::string_view name) const {
  std::lock_guard guard(lock_);
  size_t found = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const recorded_command& command : commands_) found += command.name == name;
  return found;
}

// The positions in this list are what recorded_submit's command_buffers refer to, provided that no
// clear() comes between the two reads.
std::vector<recorded_command_buffer> zarn_command_recorder::command_buffers() const {
  std::lock_guard guard(lock_);
  return command_buffers_;
}

// Joins the batches of all queue commands in the order recorded. One vkQueueSubmit of two batches
// and then a present give three entries, without a mark of which command each came from.
std::vector<recorded_submit> zarn_command_recorder::submits() const {
  std::lock_guard guard(lock_);
  std::vector<recorded_submit> all;
  for (const recorded_command& command : commands_)
    all.insert(all.end(), command.submits.begin(), command.submits.end());
  return all;
}

}  // namespace brelind
