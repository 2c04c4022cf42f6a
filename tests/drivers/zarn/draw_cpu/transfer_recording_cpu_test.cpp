// What zarn's copies between buffers and images record, seen through the command recorder on the CPU device with the
// validation layer silent: a debug label around each copy when trace markers are asked for, the full barrier before it
// with ZARN_DEBUG sync, and the barrier that makes the reordered copies' writes available to the rest of the batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "pipe/interface/state.h"
#include "support/main/scoped_environment.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/command_recorder.h"
#include "support/zarn/cpu_screen_test.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"

namespace brelind {
namespace {

constexpr char validation_log[] = "zarn_transfer_recording_validation.log";
constexpr uint32_t side = 4, texel_bytes = 4, bytes = side * side * texel_bytes;

// On the CPU device, and on the mock device shown as a desktop device with synchronization2.
class zarn_transfer_recording : public zarn_cpu_screen_test, public testing::WithParamInterface<const char*> {
 protected:
  zarn_transfer_recording() : zarn_cpu_screen_test(validation_log) {}
  void SetUp() override {
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    if (const char* desktop = GetParam()) {
      device_ = test_vulkan_device::mock;
      for (const auto& [name, value] : desktop_device_environment(desktop)) environment_.set(name, value);
    }
    zarn_cpu_screen_test::SetUp();
    if (!screen_ready()) return;
    recorder_.emplace(screen_);
    ctx_ = create_test_context(screen_);
    ASSERT_NE(ctx_, nullptr);
    pipe_resource templ = image_template(PIPE_FORMAT_R8G8B8A8_UNORM, side, side, PIPE_BIND_SAMPLER_VIEW);
    image_ = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
    ASSERT_NE(image_, nullptr);
    for (ref<pipe_resource>& buffer : buffers_) {
      buffer = this->buffer(bytes, PIPE_BIND_VERTEX_BUFFER);
      ASSERT_NE(buffer, nullptr);
    }
  }
  void TearDown() override {
    if (ctx_) {
      ctx_->flush(ctx_, nullptr, 0);
      image_ = nullptr;
      for (ref<pipe_resource>& buffer : buffers_) buffer = nullptr;
      destroy_test_context(ctx_);
    }
    recorder_.reset();
    zarn_cpu_screen_test::TearDown();
  }
  // Buffer to buffer, buffer to image and image to buffer, as resource_copy_region is asked for them: a box in texels
  // of the image, at a byte offset of the buffer.
  void copy_all() {
    const pipe_box whole_buffer{0, 0, 0, int(bytes), 1, 1}, whole_image{0, 0, 0, int(side), int(side), 1};
    ctx_->resource_copy_region(ctx_, buffers_[1].get(), 0, 0, 0, 0, buffers_[0].get(), 0, whole_buffer);
    ctx_->resource_copy_region(ctx_, image_.get(), 0, 0, 0, 0, buffers_[0].get(), 0, whole_image);
    ctx_->resource_copy_region(ctx_, buffers_[1].get(), 0, 0, 0, 0, image_.get(), 0, whole_image);
  }
  // The labels opened, those that begin with `prefix`.
  std::vector<std::string> labels(std::string_view prefix = "") const {
    std::vector<std::string> texts;
    for (const recorded_command& command : recorder_->named("vkCmdBeginDebugUtilsLabelEXT"))
      if (command.label.starts_with(prefix)) texts.push_back(command.label);
    return texts;
  }

  scoped_environment environment_;
  std::optional<zarn_command_recorder> recorder_;
  zarn_context* ctx_ = nullptr;
  ref<pipe_resource> image_;
  ref<pipe_resource> buffers_[2];
};

constexpr const char* copy_commands[] = {"vkCmdCopyBuffer", "vkCmdCopyBufferToImage", "vkCmdCopyImageToBuffer"};

// Each copy sits inside a label of its own, on the command buffer that it is recorded into.
TEST_P(zarn_transfer_recording, copies_are_labelled_only_with_trace_markers) {
  if (!screen_ready()) return;
  copy_all();
  if (!zarn_debug_labels_enabled()) {
    EXPECT_TRUE(labels().empty()) << testing::PrintToString(labels());
    GTEST_SKIP() << "labels are on with VORL_GPU_TRACES=markers";
  }
  const std::string format = zarn_format_label_name(PIPE_FORMAT_R8G8B8A8_UNORM);
  const std::string extent = std::to_string(side) + "x" + std::to_string(side) + "x1)";
  EXPECT_EQ(labels("copy_"), (std::vector<std::string>{"copy_buffer(" + std::to_string(bytes) + ")",
                                                       "copy_buffer2image(" + format + ", " + extent,
                                                       "copy_image2buffer(" + format + ", " + extent}));
  for (const recorded_command_buffer& buffer : recorder_->command_buffers()) {
    int open = 0;
    for (const recorded_command& command : buffer.commands) {
      if (command.name == "vkCmdBeginDebugUtilsLabelEXT") open++;
      if (command.name == "vkCmdEndDebugUtilsLabelEXT") open--;
      if (std::ranges::find(copy_commands, command.name) != std::end(copy_commands)) EXPECT_EQ(open, 1) << command.name;
    }
    EXPECT_EQ(open, 0);
  }
}

// The barriers before the copies are labelled too: an image's by its old and new layouts, a buffer's by the access
// that it waits for.
TEST_P(zarn_transfer_recording, barriers_are_labelled_only_with_trace_markers) {
  if (!screen_ready()) return;
  copy_all();
  if (!zarn_debug_labels_enabled()) GTEST_SKIP() << "labels are on with VORL_GPU_TRACES=markers";
  const std::vector<std::string> images = labels("image_barrier("), buffers = labels("buffer_barrier(");
  EXPECT_NE(std::ranges::find(images, "image_barrier(VK_IMAGE_LAYOUT_UNDEFINED->VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)"),
            images.end())
      << testing::PrintToString(images);
  EXPECT_NE(std::ranges::find(buffers, "buffer_barrier(VK_ACCESS_TRANSFER_WRITE_BIT)"), buffers.end())
      << testing::PrintToString(buffers);
}

// With ZARN_DEBUG sync every copy follows a barrier from all earlier commands' writes to all later reads.
TEST_P(zarn_transfer_recording, copies_follow_a_full_barrier_with_debug_sync) {
  if (!screen_ready()) return;
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "ZARN_DEBUG sync" : "without");
    recorder_->clear();
    const uint64_t debug = zarn_debug.load();
    if (sync) zarn_debug |= ZARN_DEBUG_SYNC;
    copy_all();
    zarn_debug = debug;
    size_t copies = 0;
    for (const recorded_command_buffer& buffer : recorder_->command_buffers()) {
      const recorded_command* last_barrier = nullptr;
      for (const recorded_command& command : buffer.commands) {
        if (command.name == "vkCmdPipelineBarrier" || command.name == "vkCmdPipelineBarrier2") last_barrier = &command;
        if (std::ranges::find(copy_commands, command.name) == std::end(copy_commands)) continue;
        copies++;
        const bool full = last_barrier && last_barrier->memory_barriers.size() == 1 &&
                          last_barrier->memory_barriers[0].src_stages == VK_PIPELINE_STAGE_ALL_COMMANDS_BIT &&
                          last_barrier->memory_barriers[0].dst_stages == VK_PIPELINE_STAGE_ALL_COMMANDS_BIT &&
                          last_barrier->memory_barriers[0].src_access == VK_ACCESS_MEMORY_WRITE_BIT &&
                          last_barrier->memory_barriers[0].dst_access == VK_ACCESS_MEMORY_READ_BIT;
        EXPECT_EQ(full, sync) << command.name;
        last_barrier = nullptr;
      }
    }
    EXPECT_EQ(copies, std::size(copy_commands));
    ctx_->flush(ctx_, nullptr, 0);
  }
}

// Copies recorded ahead of the batch's draws, on the reordered command buffer, are made available to the rest of the
// batch by one barrier that closes that command buffer: from the stage and the access of those writes, to no later
// stage (the end of the pipe where the device has no synchronization2).
TEST_P(zarn_transfer_recording, reordered_copies_are_closed_by_a_barrier_from_their_writes) {
  if (!screen_ready()) return;
  if (ctx_->no_reorder) GTEST_SKIP() << "copies are reordered unless ZARN_DEBUG=noreorder";
  recorder_->clear();
  copy_all();
  const VkCommandBuffer reordered = ctx_->bs->reordered_cmdbuf;
  ctx_->flush(ctx_, nullptr, 0);
  const VkPipelineStageFlags2 no_later_stage =
      zarn_uses_synchronization2(screen_) ? VK_PIPELINE_STAGE_NONE : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  size_t closed = 0;
  for (const recorded_command_buffer& buffer : recorder_->command_buffers()) {
    if (buffer.handle != reordered || !buffer.submitted) continue;
    const auto end = std::ranges::find(buffer.commands, "vkEndCommandBuffer", &recorded_command::name);
    ASSERT_NE(end, buffer.commands.begin());
    const recorded_command& closing = *std::prev(end);
    ASSERT_EQ(closing.name, "vkCmdPipelineBarrier");
    ASSERT_EQ(closing.memory_barriers.size(), 1u);
    const recorded_barrier& barrier = closing.memory_barriers[0];
    EXPECT_EQ(barrier.src_stages, VkPipelineStageFlags2(VK_PIPELINE_STAGE_TRANSFER_BIT));
    EXPECT_EQ(barrier.dst_stages, no_later_stage);
    EXPECT_EQ(barrier.src_access, VkAccessFlags2(VK_ACCESS_TRANSFER_WRITE_BIT));
    EXPECT_EQ(barrier.dst_access, VkAccessFlags2(0));
    closed++;
  }
  EXPECT_EQ(closed, 1u);
}

INSTANTIATE_TEST_SUITE_P(devices, zarn_transfer_recording, testing::Values(nullptr, "desktop"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param ? info.param : "cpu");
                         });

}  // namespace
}  // namespace brelind
