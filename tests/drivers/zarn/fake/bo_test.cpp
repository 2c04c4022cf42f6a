/*
 * Checks how buffer objects get their device memory on the fake device: as an entry of a shared
 * slab, as a block of their own, from a cache of released blocks, or as a sparse range of virtual
 * pages. Tests allocate through the fixture's helper and compare the object's fields with the
 * allocations and live memory objects that the fake device records. Objects are reference-counted,
 * so a reset is what returns an entry or block, and its place among the other calls decides what
 * the next request can reuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "fake_screen.h"
#include "support/fake_vulkan/fake_vulkan.h"

namespace brelind {
namespace {

constexpr unsigned device_local_type = 0;  // the fake device's first memory type
constexpr unsigned host_visible_type = 1;

class zarn_memory : public zarn_fake_screen {
 protected:
  void SetUp() override { make_screen(0, {}, false); }
  // Heap and memory type are passed on separately, so a test that wants mappable memory has to
  // override both together.
  ref<zarn_bo> create(uint64_t size, uint32_t alignment, unsigned flags = 0, unsigned type = device_local_type,
                      unsigned heap = ZARN_HEAP_DEVICE_LOCAL) {
    return zarn_bo_create(screen_, size, alignment, heap, flags, type, nullptr);
  }
};

TEST_F(zarn_memory, small_requests_come_from_slab_entries_of_their_class) {
  struct slab_case {
    uint64_t size;
    uint32_t alignment;
    unsigned entry_size;
    unsigned alignment_log2;
  };
  // Entry sizes are powers of two or three quarters of one. 3000 bytes fit 3072, which is 3 * 1024
  // and so aligned to 2^10 only; asking for 2048 moves the request up to 4096. Likewise 90'000
  // fits 98'304 (3 * 2^15), while 100'000 does not and takes 131'072.
  const slab_case cases[] = {
      {100, 256, 256, 8},      // the alignment is the allocation
      {3000, 0, 3072, 10},     // a three-quarter entry of 4 KiB
      {3000, 2048, 4096, 12},  // too aligned for it
      {90'000, 0, 98'304, 15}, {100'000, 0, 131'072, 17}, {1 << 20, 0, 1 << 20, 20},
  };
  for (const slab_case& c : cases) {
    ref<zarn_bo> bo = create(c.size, c.alignment);
    ASSERT_NE(bo, nullptr) << c.size;
    EXPECT_EQ(bo->memory, VK_NULL_HANDLE) << c.size;
    EXPECT_EQ(bo->slab.entry.slab->entry_size, c.entry_size) << c.size;
    EXPECT_EQ(bo->alignment_log2, c.alignment_log2) << c.size;
    EXPECT_EQ(bo->size, c.size);
    // An entry has no memory handle of its own; the handle is held by the block behind its slab.
    EXPECT_NE(bo->slab.real->memory, VK_NULL_HANDLE);
    bo.reset();
  }
}

TEST_F(zarn_memory, entries_of_one_slab_are_distinct_and_get_new_ids) {
  ref<zarn_bo> a = create(256, 0);
  ref<zarn_bo> b = create(256, 0);
  EXPECT_EQ(a->slab.real, b->slab.real);
  EXPECT_NE(a->offset, b->offset);
  EXPECT_NE(a->unique_id, b->unique_id);
  const uint32_t old_id = a->unique_id;
  a.reset();
  ref<zarn_bo> again = create(256, 0);  // the idle entry comes back, with a new id
  EXPECT_NE(again->unique_id, old_id);
  again.reset();
  b.reset();
}

TEST_F(zarn_memory, an_unsuballocated_request_has_its_own_block_at_high_priority) {
  destroy_screen();
  // Extensions are fixed when the screen is made, so the fixture's screen has to be replaced.
  make_screen(0, {"VK_EXT_memory_priority"}, false);
  ref<zarn_bo> bo = create(2 << 20, 0, ZARN_ALLOC_NO_SUBALLOC);
  ASSERT_NE(bo, nullptr);
  EXPECT_NE(bo->memory, VK_NULL_HANDLE);
  EXPECT_FLOAT_EQ(fake_vulkan().allocations.back().priority, 1.0f);
  ref<zarn_bo> plain = create(2 << 20, 0);
  EXPECT_FLOAT_EQ(fake_vulkan().allocations.back().priority, 0.5f);
  // With an extension chain no block carries a cache entry, so released blocks go at once.
  EXPECT_FALSE(plain->dedicated.use_reusable_pool);
  // Counted while both objects are alive, so a drop of one shows that the block was freed at
  // release and not kept.
  const int memory = fake_vulkan().memory_objects;
  plain.reset();
  EXPECT_EQ(fake_vulkan().memory_objects, memory - 1);
  bo.reset();
}

TEST_F(zarn_memory, released_blocks_are_reused_from_the_cache) {
  ref<zarn_bo> bo = create(4 << 20, 0);
  ASSERT_NE(bo, nullptr);
  EXPECT_TRUE(bo->dedicated.use_reusable_pool);
  const VkDeviceMemory memory = bo->memory;
  bo.reset();
  const size_t allocations = fake_vulkan().allocations.size();
  ref<zarn_bo> small = create(3 << 19, 0);  // 1.5 MiB: the cached block is more than twice that
  EXPECT_NE(small->memory, memory);
  // The 4 MiB block is under twice 3 MiB, so it is taken. The one new allocation counted below is
  // the small object's, which is still held.
  ref<zarn_bo> reused = create(3 << 20, 0);
  EXPECT_EQ(reused->memory, memory);
  EXPECT_EQ(fake_vulkan().allocations.size(), allocations + 1);
  small.reset();
  reused.reset();
}

TEST_F(zarn_memory, sparse_objects_count_virtual_pages) {
  // One byte past the largest accepted sparse size.
  EXPECT_EQ(create(0x7FFFFFFF0000 + 1, 0, ZARN_ALLOC_SPARSE), nullptr);
  // One byte more than a 64 KiB page, so two pages are counted. Here the heap alone makes the
  // object sparse, with no flag set.
  ref<zarn_bo> bo = create(65'537, 0, 0, device_local_type, ZARN_HEAP_DEVICE_LOCAL_SPARSE);
  ASSERT_NE(bo, nullptr);
  EXPECT_EQ(bo->sparse.num_va_pages, 2u);
  EXPECT_EQ(bo->sparse.commitments.size(), 2u);
  EXPECT_EQ(bo->memory, VK_NULL_HANDLE);
  bo.reset();
}

TEST_F(zarn_memory, a_mapping_lasts_until_the_last_unmap) {
  ref<zarn_bo> bo = create(256, 0, 0, host_visible_type, ZARN_HEAP_HOST_VISIBLE_COHERENT);
  ASSERT_NE(bo, nullptr);
  char* first = static_cast<char*>(zarn_bo_map(screen_, bo.get()));
  char* second = static_cast<char*>(zarn_bo_map(screen_, bo.get()));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // The block is mapped as a whole, and an entry's pointer is the block's base plus the entry's
  // offset. The block's pointer is therefore what shows whether the mapping still exists.
  EXPECT_EQ(first - static_cast<char*>(bo->slab.real->dedicated.cpu_ptr), ptrdiff_t(bo->offset));
  zarn_bo_unmap(screen_, bo.get());
  EXPECT_NE(bo->slab.real->dedicated.cpu_ptr, nullptr);
  zarn_bo_unmap(screen_, bo.get());
  EXPECT_EQ(bo->slab.real->dedicated.cpu_ptr, nullptr);
  bo.reset();
}

// ZARN_DEBUG map traces the first map and the last unmap of each block with the running total.
TEST_F(zarn_memory, tracked_mappings_log_the_mapped_total) {
  zarn_debug |= ZARN_DEBUG_MAP;
  ref<zarn_bo> bo = create(256, 0, 0, host_visible_type, ZARN_HEAP_HOST_VISIBLE_COHERENT);
  ASSERT_NE(bo, nullptr);
  // The log counts whole blocks, so the expected total is the slab block's size and not the 256
  // bytes requested.
  const uint64_t size = bo->slab.real->size;
  testing::internal::CaptureStderr();
  ASSERT_NE(zarn_bo_map(screen_, bo.get()), nullptr);
  ASSERT_NE(zarn_bo_map(screen_, bo.get()), nullptr);
  zarn_bo_unmap(screen_, bo.get());
  zarn_bo_unmap(screen_, bo.get());
  const std::string total = std::to_string(size);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "VORL: error: NEW MAP(" + total + ") TOTAL(" + total + ")\nVORL: error: UNMAP(" + total + ") TOTAL(0)\n");
  // The flag is global and would otherwise stay on for later tests. Widening before the inversion
  // keeps any flags above bit 31.
  zarn_debug &= ~uint64_t(ZARN_DEBUG_MAP);
  bo.reset();
}

TEST_F(zarn_memory, a_request_larger_than_its_heap_fails_before_any_allocation) {
  const size_t allocations = fake_vulkan().allocations.size();
  testing::internal::CaptureStderr();
  // 2 GiB; the cast keeps the shift from overflowing int.
  EXPECT_EQ(create(uint64_t(2) << 30, 0, ZARN_ALLOC_NO_SUBALLOC), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("from heap that's only"), std::string::npos);
  EXPECT_EQ(fake_vulkan().allocations.size(), allocations);
}

TEST_F(zarn_memory, a_failed_allocation_cleans_up_and_tries_once_more) {
  create(4 << 20, 0).reset();  // cached
  // Fails one call only, so the second attempt succeeds.
  fake_vulkan().results["vkAllocateMemory"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 1};
  testing::internal::CaptureStderr();
  ref<zarn_bo> bo = create(64 << 20, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("couldn't allocate memory"), std::string::npos);
  ASSERT_NE(bo, nullptr);
  bo.reset();
  fake_vulkan().results["vkAllocateMemory"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 2};
  testing::internal::CaptureStderr();
  EXPECT_EQ(create(64 << 20, 0, ZARN_ALLOC_NO_SUBALLOC), nullptr);  // one more try, then none
  testing::internal::GetCapturedStderr();
  // An entry disappears once its failures are used up, so its absence proves that both attempts
  // reached the device.
  EXPECT_EQ(fake_vulkan().results.count("vkAllocateMemory"), 0u);
}

}  // namespace
}  // namespace brelind
