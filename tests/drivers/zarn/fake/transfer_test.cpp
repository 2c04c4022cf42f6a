// How buffer maps avoid waiting on the fake device: writes where no data is yet, whole discards of busy storage, and
// non-blocking maps, and what unmapping a staged map writes back; and how maps from another thread than the
// context's leave the context's batch alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/transfer.h"
#include "fake_screen.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/flags.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "support/zarn/resource_templates.h"

namespace brelind {
namespace {

constexpr uint32_t size = 4096;

class zarn_transfers : public zarn_fake_screen {
 protected:
  void SetUp() override { make_screen(); }
  // A host-visible buffer of `width` bytes, read by the batch being recorded over its first half.
  ref<pipe_resource> busy_buffer(uint32_t width = size) {
    ref<pipe_resource> res = ref<pipe_resource>::adopt(
        screen_->resource_create(screen_, buffer_template(width, PIPE_USAGE_STREAM, PIPE_BIND_VERTEX_BUFFER)));
    EXPECT_NE(res, nullptr);
    if (!res) return nullptr;
    zarn_resource_extend_valid_range(zarn_resource_of(res.get()), 0, width / 2);
    zarn_batch_use_resource(ctx_, zarn_resource_of(res.get()), false);
    return res;
  }
  // The map's pointer, or none; `transfer_` holds the transfer of a map that gave one.
  void* map(pipe_resource* res, uint32_t usage, uint32_t x, uint32_t width) {
    transfer_ = nullptr;
    return ctx_->buffer_map(ctx_, res, 0, usage, box_1d(int(x), int(width)), &transfer_);
  }
  void unmap() { ctx_->buffer_unmap(ctx_, transfer_); }

  pipe_transfer* transfer_ = nullptr;
};

// A write where the buffer holds no data yet needs no wait, though the batch reads another part of it: nothing is
// flushed for it and the storage stays.
TEST_F(zarn_transfers, a_write_outside_the_valid_range_maps_without_waiting) {
  ref<pipe_resource> res = busy_buffer();
  const zarn_resource_object* storage = zarn_resource_of(res.get())->obj.get();
  ASSERT_NE(map(res.get(), PIPE_MAP_WRITE, size / 2, size / 4), nullptr);
  EXPECT_TRUE(transfer_->usage & PIPE_MAP_UNSYNCHRONIZED);
  unmap();
  EXPECT_TRUE(fake_vulkan().submits.empty());
  EXPECT_EQ(zarn_resource_of(res.get())->obj.get(), storage);
  EXPECT_EQ(zarn_resource_of(res.get())->valid_range_end, size / 2 + size / 4);
}

// Discarding a range that covers the whole busy buffer gives it fresh storage, mapped at once; the batch keeps the
// old storage alive.
TEST_F(zarn_transfers, a_whole_range_discard_of_a_busy_buffer_takes_new_storage) {
  ref<pipe_resource> res = busy_buffer();
  const ref<zarn_resource_object> old = zarn_resource_of(res.get())->obj;
  ASSERT_NE(map(res.get(), PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, 0, size), nullptr);
  EXPECT_TRUE(transfer_->usage & PIPE_MAP_UNSYNCHRONIZED);
  unmap();
  EXPECT_NE(zarn_resource_of(res.get())->obj, old);
  EXPECT_TRUE(fake_vulkan().submits.empty());
  EXPECT_GT(old->reference.count(), 1);  // the batch's and ours
}

// A map that may not block gets no pointer while a write to the buffer is still running, and one once it is done.
TEST_F(zarn_transfers, a_map_that_may_not_block_fails_while_a_write_runs) {
  ref<pipe_resource> res = busy_buffer();
  zarn_batch_use_resource(ctx_, zarn_resource_of(res.get()), true);
  fake_vulkan().stalled = true;
  flush();
  EXPECT_EQ(map(res.get(), PIPE_MAP_READ | PIPE_MAP_DONTBLOCK, 0, size), nullptr);
  fake_vulkan().finish_work();
  fake_vulkan().stalled = false;
  zarn_check_batch_completion(ctx_, uint32_t(ctx_->last_batch_state->fence.batch_id));
  ASSERT_NE(map(res.get(), PIPE_MAP_READ | PIPE_MAP_DONTBLOCK, 0, size), nullptr);
  unmap();
}

// A staged write goes back to the buffer when it is unmapped, unless the map flushes its regions itself. The
// discarded part of a busy buffer is written through a copy.
TEST_F(zarn_transfers, unmapping_an_explicitly_flushed_map_writes_nothing_back) {
  for (const bool explicit_flush : {false, true}) {
    SCOPED_TRACE(explicit_flush ? "flushed explicitly" : "flushed at unmap");
    ref<pipe_resource> res = busy_buffer();
    const size_t copies = fake_vulkan().buffer_copies.size();
    const uint32_t usage = PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE | (explicit_flush ? PIPE_MAP_FLUSH_EXPLICIT : 0);
    ASSERT_NE(map(res.get(), usage, 0, size / 2), nullptr);
    unmap();
    EXPECT_EQ(fake_vulkan().buffer_copies.size(), copies + (explicit_flush ? 0 : 1));
  }
}

// The maps that run on another thread while the context's own records: a thread-safe one, and one that the threaded
// context makes on the application's thread.
constexpr uint32_t foreign_maps[] = {PIPE_MAP_UNSYNCHRONIZED | PIPE_MAP_THREAD_SAFE,
                                     uint32_t(PIPE_MAP_UNSYNCHRONIZED) | TC_MAP_DECIDED | TC_MAP_DRIVER_THREAD_UNSYNC};

class zarn_foreign_thread_transfers : public zarn_transfers {
 protected:
  // Maps, fills or reads and unmaps on a thread of its own, while the context's batch, which reads the buffer, is
  // still being recorded. True when the map gave a pointer.
  bool map_elsewhere(pipe_resource* res, uint32_t usage, uint32_t x, uint32_t width) {
    before_ = {ctx_->bs, fake_vulkan().barriers.size(), fake_vulkan().buffer_copies.size(),
               fake_vulkan().submits.size()};
    bool mapped = false;
    std::thread([&] {
      auto* bytes = static_cast<uint8_t*>(map(res, usage, x, width));
      if (!bytes) return;
      mapped = true;
      usage_ = transfer_->usage;
      staged_ = static_cast<zarn_transfer*>(transfer_)->staging != nullptr;
      if (usage & PIPE_MAP_WRITE) std::memset(bytes, 0x5A, width);
      unmap();
    }).join();
    return mapped;
  }
  // A buffer in memory that the host cannot see, which the batch being recorded reads over its first half.
  ref<pipe_resource> device_local_buffer() {
    ref<pipe_resource> res = buffer(size, PIPE_BIND_VERTEX_BUFFER);
    if (!res) return nullptr;
    EXPECT_FALSE(zarn_resource_of(res.get())->obj->host_visible);
    zarn_resource_extend_valid_range(zarn_resource_of(res.get()), 0, size / 2);
    zarn_batch_use_resource(ctx_, zarn_resource_of(res.get()), false);
    return res;
  }
  bool records_into_context(VkCommandBuffer cmdbuf) const {
    const zarn_batch_state* bs = ctx_->bs;
    return cmdbuf == bs->main_cmdbuf || cmdbuf == bs->reordered_cmdbuf || cmdbuf == bs->unsync_cmdbuf;
  }
  // What the context's thread owns stays as it was: its batch unflushed and without work, the buffer's record of
  // access untouched, and no command recorded into the batch's command buffers.
  void expect_context_untouched(const zarn_resource* res) {
    const zarn_batch_state* bs = before_.bs;
    EXPECT_EQ(ctx_->bs, bs);
    EXPECT_TRUE(bs->usage.unflushed);
    EXPECT_FALSE(bs->has_work || bs->has_reordered_work || bs->has_unsync_work);
    EXPECT_EQ(res->obj->access, 0u);
    EXPECT_EQ(res->obj->last_write, 0u);
    for (size_t i = before_.barriers; i < fake_vulkan().barriers.size(); i++)
      EXPECT_FALSE(records_into_context(fake_vulkan().barriers[i].command_buffer));
    for (VkCommandBuffer cmdbuf : fake_vulkan().buffer_copy_commands) EXPECT_FALSE(records_into_context(cmdbuf));
  }
  // The one copy of the map, and the barriers recorded around it, in order.
  std::vector<fake_barrier> barriers_of_the_copy() const {
    std::vector<fake_barrier> around;
    EXPECT_EQ(fake_vulkan().buffer_copies.size(), before_.copies + 1);
    if (fake_vulkan().buffer_copy_commands.empty()) return around;
    const VkCommandBuffer copier = fake_vulkan().buffer_copy_commands.back();
    for (size_t i = before_.barriers; i < fake_vulkan().barriers.size(); i++)
      if (fake_vulkan().barriers[i].command_buffer == copier) around.push_back(fake_vulkan().barriers[i]);
    return around;
  }

  struct {
    const zarn_batch_state* bs = nullptr;
    size_t barriers = 0, copies = 0, submits = 0;
  } before_;
  uint32_t usage_ = 0;
  bool staged_ = false;
};

// A write to memory that the host cannot see goes to a staging buffer, which the screen's copy context copies into
// the buffer at the unmap and submits at once, leaving the map unsynchronised. The copy context waits for the queue's
// earlier writes before the copy and makes it visible to all the queue's later work after it, so that the context's
// next batch, submitted later, sees the bytes.
TEST_F(zarn_foreign_thread_transfers, a_write_to_device_local_memory_is_copied_on_the_copy_context) {
  for (const uint32_t foreign : foreign_maps) {
    SCOPED_TRACE(foreign);
    ref<pipe_resource> res = device_local_buffer();
    ASSERT_TRUE(map_elsewhere(res.get(), PIPE_MAP_WRITE | foreign, size / 2 + 16, 64));
    EXPECT_TRUE(staged_);
    EXPECT_TRUE(usage_ & PIPE_MAP_UNSYNCHRONIZED);
    expect_context_untouched(zarn_resource_of(res.get()));
    const std::vector<fake_barrier> around = barriers_of_the_copy();
    EXPECT_EQ(fake_vulkan().buffer_copies.back().dstOffset, size / 2 + 16);
    EXPECT_EQ(fake_vulkan().buffer_copies.back().size, 64u);
    EXPECT_EQ(fake_vulkan().submits.size(), before_.submits + 1);  // the copy context's
    ASSERT_EQ(around.size(), 2u);
    ASSERT_EQ(around[0].memory.size(), 1u);
    EXPECT_EQ(around[0].src_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
    EXPECT_TRUE(around[0].memory[0].srcAccessMask & VK_ACCESS_MEMORY_WRITE_BIT);
    ASSERT_EQ(around[1].memory.size(), 1u);
    EXPECT_EQ(around[1].src_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_TRANSFER_BIT));
    EXPECT_EQ(around[1].dst_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
    EXPECT_TRUE(around[1].memory[0].dstAccessMask & VK_ACCESS_MEMORY_READ_BIT);

    // The context's batch goes to the queue after the copy.
    flush();
    EXPECT_EQ(fake_vulkan().submits.size(), before_.submits + 2);
    EXPECT_EQ(zarn_resource_of(res.get())->valid_range_end, size / 2 + 16 + 64);
  }
}

// A write to memory that the host sees maps the buffer itself: nothing is copied or submitted.
TEST_F(zarn_foreign_thread_transfers, a_write_to_host_visible_memory_maps_the_buffer_itself) {
  for (const uint32_t foreign : foreign_maps) {
    SCOPED_TRACE(foreign);
    ref<pipe_resource> res = busy_buffer();
    ASSERT_TRUE(map_elsewhere(res.get(), PIPE_MAP_WRITE | foreign, size / 2, 64));
    EXPECT_FALSE(staged_);
    EXPECT_TRUE(usage_ & PIPE_MAP_UNSYNCHRONIZED);
    EXPECT_EQ(fake_vulkan().buffer_copies.size(), before_.copies);
    EXPECT_TRUE(fake_vulkan().submits.empty());
    expect_context_untouched(zarn_resource_of(res.get()));
    EXPECT_EQ(zarn_resource_of(res.get())->valid_range_end, size / 2 + 64);
  }
}

// A read of memory that the host cannot see is copied into the staging buffer on the copy context, which waits for
// the queue's earlier writes and makes the copy visible to the host.
TEST_F(zarn_foreign_thread_transfers, a_read_of_device_local_memory_is_copied_on_the_copy_context) {
  for (const uint32_t foreign : foreign_maps) {
    SCOPED_TRACE(foreign);
    ref<pipe_resource> res = device_local_buffer();
    ASSERT_TRUE(map_elsewhere(res.get(), PIPE_MAP_READ | foreign, 256, 64));
    EXPECT_TRUE(staged_);
    expect_context_untouched(zarn_resource_of(res.get()));
    const std::vector<fake_barrier> around = barriers_of_the_copy();
    EXPECT_EQ(fake_vulkan().buffer_copies.back().srcOffset, 256u);
    ASSERT_EQ(around.size(), 2u);
    EXPECT_EQ(around[0].src_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
    EXPECT_EQ(around[1].dst_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_HOST_BIT));
  }
}

// The GL thread keeps its upload buffers (stream buffers of client storage) mapped from the application's thread
// while draws read them, and neither flushes nor unmaps them before a draw: their memory must be coherent and mapped
// itself, never through a staging buffer. Vulkan gives every buffer a host-visible coherent type, which they take
// though the device also offers host-visible memory that is not coherent.
TEST_F(zarn_foreign_thread_transfers, a_stream_buffer_mapped_for_good_is_coherent_memory) {
  constexpr VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  constexpr VkMemoryPropertyFlags coherent = visible | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  constexpr VkMemoryPropertyFlags cached = visible | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  const std::vector<VkMemoryPropertyFlags> devices[] = {
      {local, local | visible, cached, coherent},
      {local | visible, coherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, cached},
  };
  for (const std::vector<VkMemoryPropertyFlags>& types : devices) {
    SCOPED_TRACE(types.size());
    destroy_screen();
    prepare_device_ = [&](fake_device& device) { device.memory_types = types; };
    make_screen();
    ref<pipe_resource> res = ref<pipe_resource>::adopt(
        screen_->resource_create(screen_, buffer_template(size, PIPE_USAGE_STREAM, PIPE_BIND_VERTEX_BUFFER)));
    ASSERT_NE(res, nullptr);
    const zarn_resource_object* obj = zarn_resource_of(res.get())->obj.get();
    EXPECT_TRUE(obj->host_visible);
    EXPECT_TRUE(obj->coherent);
    for (const uint32_t foreign : foreign_maps) {
      ASSERT_TRUE(map_elsewhere(res.get(), PIPE_MAP_WRITE | foreign, 0, size));
      EXPECT_FALSE(staged_) << foreign;
    }
  }
}

// Memory that is host-visible but not coherent: a map, on the context's thread or on another, invalidates whole atoms
// over what it maps, and its unmap flushes the object. A failed invalidation fails the map; a failed flush is told
// and the unmap goes on.
TEST_F(zarn_foreign_thread_transfers, maps_of_memory_that_is_not_coherent_invalidate_and_flush_it) {
  constexpr uint32_t atom = 64;
  prepare_device_ = [](fake_device& device) {
    device.memory_types = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                           VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
    device.limits.nonCoherentAtomSize = atom;
  };
  destroy_screen();
  make_screen();
  ref<pipe_resource> res = buffer(size, PIPE_BIND_VERTEX_BUFFER);
  ASSERT_NE(res, nullptr);
  const zarn_resource_object* obj = zarn_resource_of(res.get())->obj.get();
  ASSERT_TRUE(obj->host_visible);
  ASSERT_FALSE(obj->coherent);
  const VkDeviceMemory memory = zarn_bo_memory(obj->bo.get());
  for (const uint32_t foreign : {0u, foreign_maps[0], foreign_maps[1]}) {
    SCOPED_TRACE(foreign);
    fake_vulkan().invalidated_ranges.clear();
    fake_vulkan().flushed_ranges.clear();
    ASSERT_TRUE(map_elsewhere(res.get(), PIPE_MAP_WRITE | foreign, 100, 64));
    EXPECT_FALSE(staged_);
    ASSERT_EQ(fake_vulkan().invalidated_ranges.size(), 1u);
    const VkMappedMemoryRange& invalidated = fake_vulkan().invalidated_ranges[0];
    EXPECT_EQ(invalidated.memory, memory);
    EXPECT_EQ(invalidated.offset, (obj->offset + 100) / atom * atom);
    EXPECT_GE(invalidated.offset + invalidated.size, obj->offset + 164);
    ASSERT_EQ(fake_vulkan().flushed_ranges.size(), 1u);
    EXPECT_EQ(fake_vulkan().flushed_ranges[0].memory, memory);
    EXPECT_EQ(fake_vulkan().flushed_ranges[0].offset, obj->offset);

    testing::internal::CaptureStderr();
    fake_vulkan().results["vkFlushMappedMemoryRanges"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
    EXPECT_TRUE(map_elsewhere(res.get(), PIPE_MAP_WRITE | foreign, 0, 64));
    fake_vulkan().results["vkInvalidateMappedMemoryRanges"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
    EXPECT_FALSE(map_elsewhere(res.get(), PIPE_MAP_WRITE | foreign, 0, 64));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("ZARN: vkFlushMappedMemoryRanges failed"), std::string::npos) << told;
    EXPECT_NE(told.find("ZARN: vkInvalidateMappedMemoryRanges failed"), std::string::npos) << told;
  }
}

}  // namespace
}  // namespace brelind
