// How buffer maps avoid waiting on the fake device: writes where no data is yet, whole discards of busy storage, and
// non-blocking maps, and what unmapping a staged map writes back.
#include <gtest/gtest.h>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/memory/resource.h"
#include "fake_screen.h"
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

}  // namespace
}  // namespace brelind
