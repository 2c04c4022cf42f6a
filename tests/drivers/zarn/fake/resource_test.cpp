/*
 * Creates, maps, imports and exports buffers and images through a screen that runs on a fake
 * Vulkan device, then checks both the resource and what the fake recorded. The fixtures build on
 * one another: the base makes and destroys resources, one adds a current transfer, others add
 * imports and device modifiers. The tests share the screen, in places a context, and the fake's
 * global counters and logs, so many take a baseline or clear a log before the step they measure.
 * Properties that the screen reads while being made must be set through prepare_device_ before
 * make_screen.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/transfer.h"
#include "drivers/zarn/screen/formats.h"
#include "fake_screen.h"
#include "pipe/interface/external.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "support/zarn/resource_templates.h"

namespace brelind {

namespace {

// Has no SetUp of its own: a test calls make_screen first with the options that it needs, and may
// do so again after destroy_screen. Tests that pass false as the third argument work through the
// screen alone, while the one that passes true also uses ctx_.
class zarn_resources : public zarn_fake_screen {
 protected:
  // Gives null when the screen refuses the template, as the same conversion does for refused
  // imports, so callers check the result before they touch it.
  zarn_resource* create(const pipe_resource& templ) {
    return zarn_resource_of(screen_->resource_create(screen_, templ));
  }
  // Goes straight to the screen's destroy entry point. Tests whose resource a batch may still hold
  // flush first, or keep the resource in a ref and let it be released instead.
  void destroy(zarn_resource* res) { screen_->resource_destroy(screen_, res); }
};

TEST_F(zarn_resources, a_buffer_has_its_storage_twin_and_leaves_nothing_behind) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  zarn_resource* res = create(buffer_template(1000));
  ASSERT_NE(res, nullptr);
  EXPECT_TRUE(res->obj->is_buffer);
  EXPECT_TRUE(res->obj->transfer_dst);
  EXPECT_NE(res->obj->buffer, VK_NULL_HANDLE);
  EXPECT_NE(res->obj->storage_buffer, VK_NULL_HANDLE);
  // One creation is for the buffer itself and one for its storage twin, so the count is 2 for a
  // single resource.
  EXPECT_EQ(fake_vulkan().buffers, 2);
  EXPECT_TRUE(res->bind & PIPE_BIND_SHADER_IMAGE);
  // Nothing has been written, so the valid range is empty. Its start sits at the largest value,
  // and the offset of a first write falls below it.
  EXPECT_EQ(res->valid_range_start, UINT32_MAX);
  EXPECT_GE(res->obj->alignment, 256u);
  destroy(res);
  // Both handles have to go with the one destroy; a count of 1 here would mean that the twin was
  // left behind.
  EXPECT_EQ(fake_vulkan().buffers, 0);
}

TEST_F(zarn_resources, staging_is_host_visible_and_default_falls_back_to_device_memory) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  // The fake device has no memory that is both device-local and visible.
  struct usage_case {
    // The usage is the only input that varies; host_visible is the kind of memory that the buffer
    // must end up in on this device.
    pipe_resource_usage usage;
    bool host_visible;
  };
  for (const usage_case& c : {usage_case{PIPE_USAGE_STAGING, true}, usage_case{PIPE_USAGE_STREAM, true},
                              usage_case{PIPE_USAGE_DEFAULT, false}, usage_case{PIPE_USAGE_IMMUTABLE, false}}) {
    zarn_resource* res = create(buffer_template(100, c.usage));
    ASSERT_NE(res, nullptr) << c.usage;
    EXPECT_EQ(res->obj->host_visible, c.host_visible) << c.usage;
    // The flag must be the exact opposite of host visibility, so both sides are compared as
    // booleans rather than only checking that it is set for device memory.
    EXPECT_EQ(bool(res->flags & ZARN_RESOURCE_FLAG_NO_DIRECT_MAP), !c.host_visible) << c.usage;
    // Forbids a CPU copy only for memory that is not visible. A visible buffer may go either way:
    // the next test shows one for staging and none for streaming.
    EXPECT_FALSE(!c.host_visible && res->threaded.allow_cpu_storage) << c.usage;
    if (c.host_visible) {
      // Writing all 100 bytes shows that host_visible is not just a label: the memory behind the
      // buffer can really be mapped and touched. The map is paired with an unmap before the buffer
      // is destroyed.
      auto* bytes = static_cast<uint8_t*>(zarn_bo_map(screen_, res->obj->bo.get()));
      ASSERT_NE(bytes, nullptr);
      std::memset(bytes, 0x5A, 100);
      zarn_bo_unmap(screen_, res->obj->bo.get());
    }
    destroy(res);
  }
}

TEST_F(zarn_resources, large_buffers_are_never_mapped_directly_without_large_visible_vram) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  // Changed after the screen is made and before any buffer is, so creation has to read the field
  // each time rather than rely on what the screen started with.
  screen_->large_visible_vram = false;
  // The two widths sit on either side of the limit: 8195 bytes may still be mapped directly, and
  // 8196 is the first size that may not.
  for (uint32_t width : {8195u, 8196u}) {
    zarn_resource* res = create(buffer_template(width, PIPE_USAGE_STAGING));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(bool(res->flags & ZARN_RESOURCE_FLAG_NO_DIRECT_MAP), width >= 8196) << width;
    destroy(res);
  }
  // The threaded context may keep a copy of a small buffer, unless it is streamed, refused one, or mapped for longer
  // than a map lasts: a persistent pointer must stay where it points whatever the buffer is bound as, and binding a
  // buffer for shaders to write frees its copy.
  const struct {
    pipe_resource_usage usage;
    uint32_t flags;
    bool copy;
  } copies[] = {
      {PIPE_USAGE_STAGING, 0, true},
      {PIPE_USAGE_STREAM, 0, false},
      {PIPE_USAGE_DEFAULT, PIPE_RESOURCE_FLAG_MAP_PERSISTENT, false},
      {PIPE_USAGE_DEFAULT, PIPE_RESOURCE_FLAG_MAP_PERSISTENT | PIPE_RESOURCE_FLAG_MAP_COHERENT, false},
      {PIPE_USAGE_DEFAULT, PIPE_RESOURCE_FLAG_NO_CPU_COPY, false},
  };
  // The screen still has large_visible_vram off, but 4095 bytes is below the 8196 limit, so the
  // usage and the flags alone decide each case.
  for (const auto& c : copies) {
    pipe_resource templ = buffer_template(4095, c.usage);
    templ.flags = c.flags;
    zarn_resource* res = create(templ);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->threaded.allow_cpu_storage, c.copy) << "usage " << c.usage << ", flags " << c.flags;
    destroy(res);
  }
}

TEST_F(zarn_resources, failures_give_no_buffer_and_leak_nothing) {
  for (const char* command : {"vkCreateBuffer", "vkAllocateMemory"}) {
    // Each command starts on a fresh screen, so memory that the rounds for the other command left
    // cached cannot serve this one's allocation.
    make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
    // The second buffer creation is the storage twin's.
    for (int times : {1, 2}) {
      fake_vulkan().results[command] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, times};
      // The driver may report the failure on stderr. The text is not under test here, so it is
      // captured and dropped to keep the test log readable.
      testing::internal::CaptureStderr();
      // Above the slab sizes, so that each attempt allocates.
      pipe_resource* res = screen_->resource_create(screen_, buffer_template(4u << 20, PIPE_USAGE_STAGING));
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(res, nullptr) << command << " " << times;
      // The expectation above does not stop the test, so an unexpected buffer is still destroyed.
      // Otherwise it would also spoil the count below and outlive its screen.
      if (res) screen_->resource_destroy(screen_, res);
      // Drops whatever part of the planned failure was not used up, so that it cannot hit the next
      // round or the next screen.
      fake_vulkan().results.erase(command);
      // With two failures as with one, the first buffer must be destroyed when a later step fails,
      // since no caller will ever get a resource to free it through.
      EXPECT_EQ(fake_vulkan().buffers, 0) << command;
    }
    destroy_screen();
  }
}

// The device names the largest buffer that it makes, in its Vulkan 1.3 properties or, before 1.3, in those of
// VK_KHR_maintenance4: zarn asks for none larger, and GL's buffer block sizes stay within it. A device that leaves the
// limit at 0 has named none, and still makes buffers.
TEST_F(zarn_resources, a_buffer_above_the_devices_largest_is_refused_before_vulkan_sees_it) {
  // 64 MiB, which is 67108864 bytes. It fits in the 32-bit width of a template, and so does the
  // size one byte above it.
  constexpr uint64_t largest = 64u << 20;
  for (const uint32_t version : {VK_API_VERSION_1_3, VK_API_VERSION_1_2})
    for (const uint64_t named : {largest, uint64_t{0}}) {
      SCOPED_TRACE(testing::Message() << "Vulkan 1." << VK_API_VERSION_MINOR(version) << ", " << named << " named");
      // Set before make_screen because the screen works out its caps from these values while it is
      // made. The loop values are captured by copy, so the function does not depend on the loop's
      // variables.
      prepare_device_ = [version, named](fake_device& device) {
        device.api_version = version;
        // The other limits are raised out of the way, so that the largest buffer is the limit that
        // has to hold the caps down.
        device.limits.maxStorageBufferRange = device.limits.maxUniformBufferRange = UINT32_MAX;
        device.limits.maxTexelBufferElements = UINT32_MAX;
        // The core properties carry the limit from 1.3 on. Returning here keeps the extension off
        // the list, so this case cannot pass by reading the extension's structure.
        if (version >= VK_API_VERSION_1_3) {
          device.max_buffer_size = named;
          return;
        }
        device.extensions.push_back("VK_KHR_maintenance4");
        // Called with a structure that the driver chained into its properties query. The sType is
        // checked before the cast, because the same function may be handed structures of other
        // types.
        device.fill_properties = [named](VkBaseOutStructure& next) {
          if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES)
            reinterpret_cast<VkPhysicalDeviceMaintenance4Properties&>(next).maxBufferSize = named;
        };
      };
      make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
      // With 64 MiB named, 67108864 bytes is accepted and 67108865 refused. With 0 named, both
      // must be made.
      for (const uint64_t size : {largest, largest + 1}) {
        pipe_resource* res = screen_->resource_create(screen_, buffer_template(uint32_t(size)));
        EXPECT_EQ(res != nullptr, size <= largest || named == 0) << size;
        if (res) screen_->resource_destroy(screen_, res);
        // Holds in both outcomes: a refused size never reached buffer creation, and an accepted
        // one was destroyed on the line above, its twin included.
        EXPECT_EQ(fake_vulkan().buffers, 0) << size;
      }
      // Without a named limit the caps still need a ceiling, so the heap size of a default fake
      // device stands in for it.
      const uint64_t bound = named ? named : uint64_t(fake_device{}.heap_size);
      EXPECT_LE(screen_->caps.max_shader_buffer_size, bound);
      EXPECT_LE(
          uint64_t(screen_->get_shader_param(screen_, VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE)),
          bound);
      // This cap counts texels while the bound is in bytes. A texel of a buffer view takes at
      // least one byte, so the comparison still holds.
      EXPECT_LE(screen_->caps.max_texel_buffer_elements, bound);
      destroy_screen();
    }
}

TEST_F(zarn_resources, a_buffer_requirement_list_sets_size_alignment_and_types) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  // The list takes the place of modifiers and holds a size, an alignment and a mask of memory
  // types, in that order. The mask 1 << 1 is 2, which allows type 1 alone.
  const uint64_t requirements[] = {2u << 20, 4096, 1u << 1};  // only the host-visible type
  pipe_resource* res =
      screen_->resource_create_with_modifiers(screen_, buffer_template(1u << 20, PIPE_USAGE_STAGING), requirements);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(zarn_resource_of(res)->obj->alignment, 4096u);
  // The template asks for 1 MiB and the list for 2 MiB. The allocation must follow the larger
  // requirement, not the template's width.
  EXPECT_GE(zarn_resource_of(res)->obj->bo->size, 2u << 20);
  EXPECT_TRUE(zarn_resource_of(res)->obj->host_visible);
  screen_->resource_destroy(screen_, res);
}

TEST_F(zarn_resources, memory_labels_count_live_buffers_by_kind_and_size) {
  make_screen(ZARN_DEBUG_FLUSHSYNC | ZARN_DEBUG_MEM, {}, false);
  ASSERT_NE(screen_->memory_labels, nullptr);
  // Two buffers of one kind and size have to share a label, while the query buffer gets another.
  // The number in brackets goes with the size in KiB: 1000 bytes gives 1 and 3000 bytes gives 3.
  zarn_resource* a = create(buffer_template(1000));
  zarn_resource* b = create(buffer_template(1000));
  zarn_resource* query = create(buffer_template(3000, PIPE_USAGE_STAGING, PIPE_BIND_QUERY_BUFFER));
  // A reference to the live map, not a copy, so the later checks see what each destroy does to the
  // counts.
  auto& labels = screen_->memory_labels->labels;
  // Presence is asserted first because operator[] would insert a missing label with a count of
  // zero and hide the fault.
  ASSERT_EQ(labels.count("BUF(1)"), 1u);
  EXPECT_EQ(labels["BUF(1)"].count, 2);
  ASSERT_EQ(labels.count("QBO(3)"), 1u);
  EXPECT_STREQ(a->obj->bo->label, "BUF(1)");

  testing::internal::CaptureStderr();
  zarn_debug_mem_print_stats(screen_);
  const std::string stats = testing::internal::GetCapturedStderr();
  EXPECT_NE(stats.find("BUF(1):    2 bos"), std::string::npos) << stats;
  // The total runs over both labels: two buffers under BUF(1) and one under QBO(3).
  EXPECT_NE(stats.find("submitted 3 bos"), std::string::npos) << stats;

  destroy(a);
  EXPECT_EQ(labels["BUF(1)"].count, 1);
  destroy(b);
  destroy(query);
  // A label whose count reaches zero must leave the map, not stay behind with a count of 0.
  EXPECT_TRUE(labels.empty());
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

// Runs with the default screen and the context that comes with it. One transfer is tracked at a
// time, so a successful map has to be unmapped before the next one overwrites the pointer.
class zarn_maps : public zarn_resources {
 protected:
  void SetUp() override { make_screen(); }
  // Maps, and keeps the transfer for the test to look at until it unmaps.
  void* map(pipe_resource* res, uint32_t usage, pipe_box box) {
    return ctx_->buffer_map(ctx_, res, 0, usage, box, &transfer_);
  }
  // The context hands out the base type, and the driver's own fields are reached by casting down.
  // It is valid only between a successful map and its unmap.
  zarn_transfer& transfer() { return *static_cast<zarn_transfer*>(transfer_); }
  void unmap() { ctx_->buffer_unmap(ctx_, transfer_); }

  pipe_transfer* transfer_ = nullptr;
};

TEST_F(zarn_maps, writes_outside_the_valid_range_never_wait) {
  // Staging usage gives host-visible memory, so the maps below touch the buffer itself and
  // synchronization is the only question.
  zarn_resource* res = create(buffer_template(4096, PIPE_USAGE_STAGING));
  // Makes the valid range 0 to 100. Bytes beyond it hold nothing that pending work could depend
  // on.
  ctx_->buffer_subdata(ctx_, res, 0, 0, 100, std::vector<uint8_t>(100, 1).data());
  zarn_batch_use_resource(ctx_, res, false);  // the batch being recorded reads it
  // Waiting for the batch being recorded would require submitting it first, so the number of
  // submissions shows whether a map waited.
  const auto submits = fake_vulkan().submits.size();
  // The write covers bytes 1000 to 1100 and the valid range ends at 100. They do not overlap, so
  // the driver may add the unsynchronized flag by itself.
  ASSERT_NE(map(res, PIPE_MAP_WRITE, box_1d(1000, 100)), nullptr);
  EXPECT_TRUE(transfer().usage & PIPE_MAP_UNSYNCHRONIZED);
  unmap();
  EXPECT_EQ(fake_vulkan().submits.size(), submits);  // no flush to wait for
  EXPECT_EQ(res->valid_range_start, 0u);
  // The range is one interval that grows to cover old and new writes. From 0 to 100 and 1000 to
  // 1100 it becomes 0 to 1100, so the unwritten gap counts as valid from now on.
  EXPECT_EQ(res->valid_range_end, 1100u);

  // Inside the valid range, a write waits for the batch that reads it.
  ASSERT_NE(map(res, PIPE_MAP_WRITE, box_1d(50, 10)), nullptr);
  EXPECT_FALSE(transfer().usage & PIPE_MAP_UNSYNCHRONIZED);
  unmap();
  // Bytes 50 to 60 lie inside the valid range and the batch still reads them, so the map has to
  // submit that batch before it can wait for it.
  EXPECT_GT(fake_vulkan().submits.size(), submits);
  destroy(res);
}

TEST_F(zarn_maps, a_whole_discard_of_a_busy_buffer_gives_it_fresh_storage) {
  zarn_resource* res = create(buffer_template(4096, PIPE_USAGE_STAGING));
  // Makes the whole buffer valid. Otherwise the write below would fall outside the valid range and
  // need no fresh storage to avoid waiting.
  ctx_->buffer_subdata(ctx_, res, 0, 0, 4096, std::vector<uint8_t>(4096, 1).data());
  zarn_batch_use_resource(ctx_, res, false);
  // Kept for comparison only. It is never followed, since the resource gives up its reference when
  // the storage is replaced.
  zarn_resource_object* old = res->obj.get();
  // The caller discards just a range, but that range is all 4096 bytes, so the driver must promote
  // it to a discard of the whole resource.
  ASSERT_NE(map(res, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, box_1d(0, 4096)), nullptr);
  EXPECT_TRUE(transfer().usage & PIPE_MAP_DISCARD_WHOLE_RESOURCE);
  // No submitted or recorded work uses the new storage, so the write can go ahead at once although
  // the buffer was busy.
  EXPECT_TRUE(transfer().usage & PIPE_MAP_UNSYNCHRONIZED);
  EXPECT_NE(res->obj, old);
  unmap();
  // Submits the recorded batch that used the buffer before the resource is destroyed.
  flush();
  destroy(res);
}

TEST_F(zarn_maps, a_dontblock_map_of_a_buffer_being_written_gives_nothing) {
  zarn_resource* res = create(buffer_template(4096, PIPE_USAGE_STAGING));
  ctx_->buffer_subdata(ctx_, res, 0, 0, 4096, std::vector<uint8_t>(4096, 1).data());
  // Passing true records a write by the batch, where the tests above pass false for a read. A CPU
  // read has to wait for a write.
  zarn_batch_use_resource(ctx_, res, true);
  // Set before the flush, so that the submitted work stays unfinished and the map meets a buffer
  // that is still busy.
  fake_vulkan().stalled = true;
  flush();
  EXPECT_EQ(map(res, PIPE_MAP_READ | PIPE_MAP_DONTBLOCK, box_1d(0, 16)), nullptr);
  // The refused map left no transfer to unmap. The work is finished and the batches are reset
  // before the destroy, so that no batch still tracks the buffer.
  fake_vulkan().finish_work();
  fake_vulkan().stalled = false;
  zarn_batch_reset_all(ctx_);
  destroy(res);
}

TEST_F(zarn_maps, reads_of_device_memory_go_through_an_aligned_staging_buffer) {
  // Immutable usage lands in device memory on this fake, which forces maps through a staging copy.
  // The assertion below guards that assumption.
  zarn_resource* res = create(buffer_template(1u << 16, PIPE_USAGE_IMMUTABLE));
  ASSERT_FALSE(res->obj->host_visible);
  // Drops copies recorded during setup, so that the counts and indices below start from this
  // test's first map.
  fake_vulkan().buffer_copies.clear();
  const uint32_t x = 1000;
  ASSERT_NE(map(res, PIPE_MAP_READ, box_1d(int(x), 64)), nullptr);
  const uint64_t alignment = std::max<uint64_t>(screen_->info.props.limits.minMemoryMapAlignment, 256);
  // The staging copy keeps the misalignment of the source, so the returned pointer is aligned as a
  // direct map's would be. With an alignment of 256, 1000 % 256 is 232, so the 64 bytes land at
  // offset 232 of the staging buffer.
  EXPECT_EQ(transfer().offset, x % alignment);
  ASSERT_NE(transfer().staging, nullptr);
  ASSERT_EQ(fake_vulkan().buffer_copies.size(), 1u);
  EXPECT_EQ(fake_vulkan().buffer_copies[0].srcOffset, x);
  EXPECT_EQ(fake_vulkan().buffer_copies[0].dstOffset, transfer().offset);
  EXPECT_EQ(fake_vulkan().buffer_copies[0].size, 64u);
  unmap();
  // A read writes nothing back.
  EXPECT_EQ(fake_vulkan().buffer_copies.size(), 1u);

  // A write goes back at unmap, unless the caller flushes explicitly.
  ASSERT_NE(map(res, PIPE_MAP_WRITE | PIPE_MAP_FLUSH_EXPLICIT, box_1d(0, 64)), nullptr);
  // No range was flushed while mapped, so nothing is copied back and the count stays at the one
  // copy that the read made.
  unmap();
  EXPECT_EQ(fake_vulkan().buffer_copies.size(), 1u);
  ASSERT_NE(map(res, PIPE_MAP_WRITE, box_1d(128, 64)), nullptr);
  unmap();
  ASSERT_EQ(fake_vulkan().buffer_copies.size(), 2u);
  // The plain write is copied back at unmap, to the offset that was mapped. It is the second copy
  // in the log, after the read's.
  EXPECT_EQ(fake_vulkan().buffer_copies[1].dstOffset, 128u);
  flush();
  destroy(res);
}

TEST_F(zarn_maps, mapped_ranges_cover_whole_atoms_within_the_object) {
  zarn_bo bo;  // before the object, which holds a reference to it
  zarn_resource_object obj;
  // The object covers bytes 1024 to 1536 of its memory. Offsets passed in below are positions in
  // that memory, not in the object.
  obj.offset = 1024;
  obj.size = 512;
  obj.bo.reset(&bo);  // the record's own count keeps it alive
  screen_->info.props.limits.nonCoherentAtomSize = 64;
  struct range_case {
    uint64_t offset, size, start, length;
  };
  // Starts round down and ends round up to 64, then stop at the object's end. Bytes 1030 to 1040
  // become 1024 to 1088. Bytes 1100 to 2100 start at 1088 and are cut at 1536, which leaves 448.
  // Bytes 1500 to 1520 become 1472 to 1536.
  for (const range_case& c : {range_case{1030, 10, 1024, 64}, range_case{1088, 64, 1088, 64},
                              range_case{1100, 1000, 1088, 448}, range_case{1500, 20, 1472, 64}}) {
    const VkMappedMemoryRange range = zarn_mapped_range_init(screen_, &obj, c.offset, c.size);
    EXPECT_EQ(range.offset, c.start) << c.offset;
    EXPECT_EQ(range.size, c.length) << c.offset;
  }
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

// A buffer made from the application's memory imports that memory and keeps it, a whole discard of the busy buffer
// included; a pointer that the device cannot import, or an image, gets none.
TEST_F(zarn_resources, a_buffer_from_host_memory_keeps_the_applications_memory) {
  // The import alignment that the fake device reports. Both the pointer and the size of an import
  // have to respect it.
  constexpr uint64_t alignment = 4096;
  make_screen(ZARN_DEBUG_FLUSHSYNC, {"VK_EXT_external_memory_host"}, true, {}, [](VkBaseOutStructure& next) {
    if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT)
      reinterpret_cast<VkPhysicalDeviceExternalMemoryHostPropertiesEXT&>(next).minImportedHostPointerAlignment =
          alignment;
  });
  ASSERT_TRUE(screen_->caps.pinned_memory);
  ASSERT_NE(screen_->resource_from_user_memory, nullptr);
  // Declared before the resource and freed when the test ends, after the destroy, because an
  // import uses this memory in place. aligned_alloc is given a size that is a multiple of the
  // alignment.
  const std::unique_ptr<uint8_t, decltype(&std::free)> memory(
      static_cast<uint8_t*>(std::aligned_alloc(alignment, 2 * alignment)), &std::free);
  std::fill_n(memory.get(), 1000, uint8_t(7));
  const pipe_resource templ = buffer_template(1000);
  // Offset by 64 bytes, the pointer is no longer on a 4096-byte boundary, so it cannot be
  // imported.
  EXPECT_EQ(screen_->resource_from_user_memory(screen_, templ, memory.get() + 64), nullptr);
  pipe_resource image_templ = templ;
  image_templ.target = PIPE_TEXTURE_2D;
  EXPECT_EQ(screen_->resource_from_user_memory(screen_, image_templ, memory.get()), nullptr);

  zarn_resource* res = zarn_resource_of(screen_->resource_from_user_memory(screen_, templ, memory.get()));
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(fake_vulkan().allocations.back().import_type, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT);
  // The 1000 bytes of the template round up to one unit of 4096, which the two units allocated
  // above can cover.
  EXPECT_EQ(fake_vulkan().allocations.back().size, alignment);  // whole units of the import alignment
  // The application can change its memory without a call to the driver, so a copy kept by the
  // threaded context could go stale.
  EXPECT_FALSE(res->threaded.allow_cpu_storage);
  pipe_transfer* transfer = nullptr;
  const auto* read =
      static_cast<const uint8_t*>(ctx_->buffer_map(ctx_, res, 0, PIPE_MAP_READ, box_1d(0, 1000), &transfer));
  ASSERT_NE(read, nullptr);
  // The last byte reads back as 7 without any upload, so the buffer really sees the application's
  // bytes up to its end.
  EXPECT_EQ(read[999], 7);
  ctx_->buffer_unmap(ctx_, transfer);
  // Its contents are the application's: a write waits for the work that reads them.
  zarn_batch_use_resource(ctx_, res, false);
  ASSERT_NE(ctx_->buffer_map(ctx_, res, 0, PIPE_MAP_WRITE, box_1d(0, 100), &transfer), nullptr);
  EXPECT_FALSE(static_cast<zarn_transfer*>(transfer)->usage & PIPE_MAP_UNSYNCHRONIZED);
  ctx_->buffer_unmap(ctx_, transfer);

  // The buffer is filled and then used by a batch once more, which are the conditions under which
  // an ordinary staging buffer got fresh storage on discard.
  ctx_->buffer_subdata(ctx_, res, 0, 0, 1000, std::vector<uint8_t>(1000, 1).data());
  zarn_batch_use_resource(ctx_, res, false);
  const zarn_resource_object* imported = res->obj.get();
  ASSERT_NE(
      ctx_->buffer_map(ctx_, res, 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_WHOLE_RESOURCE, box_1d(0, 1000), &transfer),
      nullptr);
  // Replacing the storage would cut the buffer off from the application's memory, so the discard
  // has to keep the imported object even though it is busy.
  EXPECT_EQ(res->obj.get(), imported);
  ctx_->buffer_unmap(ctx_, transfer);
  flush();
  destroy(res);
}

TEST_F(zarn_resources, shared_buffers_export_their_memory_and_others_refuse) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf"}, false);
  ASSERT_NE(screen_->resource_get_handle, nullptr);
  // The shared binding asks for exportable memory at creation. The second buffer lacks it and
  // shows the refusal further down.
  zarn_resource* shared = create(buffer_template(4096, PIPE_USAGE_DEFAULT, PIPE_BIND_SHARED));
  zarn_resource* plain = create(buffer_template(4096));
  ASSERT_TRUE(shared && plain);
  EXPECT_TRUE(shared->obj->exportable);
  EXPECT_TRUE(shared->bind & ZARN_BIND_DMABUF);
  EXPECT_FALSE(plain->obj->exportable);

  winsys_handle handle{};
  handle.type = WINSYS_HANDLE_TYPE_FD;
  ASSERT_TRUE(screen_->resource_get_handle(screen_, nullptr, shared, &handle, 0));
  EXPECT_GE(int(handle.handle), 0);
  // A buffer has no rows, so its whole width of 4096 bytes is reported as the stride, with an
  // invalid modifier because there is no tiling to name.
  EXPECT_EQ(handle.stride, 4096u);
  EXPECT_EQ(handle.modifier, zarn_invalid_modifier);
  // The descriptor that an export returns belongs to the caller, who has to close it.
  close(int(handle.handle));
  // Once another party can write the memory, a private CPU copy could no longer be trusted to
  // match it.
  EXPECT_FALSE(shared->threaded.allow_cpu_storage);

  // Without a device node there is no buffer handle to give, but the layout is still told.
  winsys_handle kms{};
  kms.type = WINSYS_HANDLE_TYPE_KMS;
  ASSERT_TRUE(screen_->resource_get_handle(screen_, nullptr, shared, &kms, 0));
  EXPECT_EQ(kms.handle, uint32_t(-1));
  EXPECT_EQ(kms.stride, 4096u);

  winsys_handle refused{};
  refused.type = WINSYS_HANDLE_TYPE_FD;
  // A buffer made without the shared binding is refused. A texture in the same position is moved
  // to exportable storage instead, as a later test shows.
  EXPECT_FALSE(screen_->resource_get_handle(screen_, nullptr, plain, &refused, 0));

  uint64_t planes = 0;
  ASSERT_TRUE(screen_->resource_get_param(screen_, nullptr, shared, 0, 0, 0, PIPE_RESOURCE_PARAM_NPLANES, 0, &planes));
  EXPECT_EQ(planes, 1u);
  destroy(shared);
  destroy(plain);
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

// Descriptors open in the process, so that a test sees each one it handed over closed again.
int open_descriptors() {
  int count = 0;
  for (int fd = 0; fd < 4096; fd++)
    if (fcntl(fd, F_GETFD) != -1) count++;
  return count;
}

constexpr uint32_t fake_texel = 16;  // the fake lays images out with 16-byte texels

// Adds what dma-buf imports need and a leak check that runs after each test. The driver must work
// on duplicates of the descriptor it is given and close them all by the end of the test.
class zarn_imports : public zarn_resources {
 protected:
  void SetUp() override {
    // Has to be set before make_screen, which creates the instance with these extensions.
    instance_extensions_ = {"VK_KHR_external_memory_capabilities"};
    make_screen(ZARN_DEBUG_FLUSHSYNC, {"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf"}, false);
    ASSERT_NE(screen_->resource_from_handle, nullptr);
    // Linear images of the format are sampled, rendered to and copied.
    const VkFormatFeatureFlags features = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                          VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    fake_vulkan().devices[0].formats[VK_FORMAT_R8G8B8A8_UNORM] = {features, features, 0};
    fake_vulkan().devices[0].image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
    // Counted once the screen exists, so descriptors opened while making it do not show up as
    // leaks of a test.
    descriptors_ = open_descriptors();
  }
  void TearDown() override {
    // The base goes first so that everything the screen still held is released. A descriptor that
    // is open after that has no owner left.
    zarn_resources::TearDown();
    EXPECT_EQ(open_descriptors(), descriptors_);
  }
  // Describes the caller's buffer without opening or duplicating anything, so that a test can
  // change single fields before the import.
  winsys_handle dmabuf(uint32_t stride, uint64_t modifier, uint32_t plane = 0) {
    winsys_handle handle{};
    handle.type = WINSYS_HANDLE_TYPE_FD;
    handle.handle = uint32_t(fd_);
    handle.stride = stride;
    handle.modifier = modifier;
    handle.plane = plane;
    return handle;
  }
  zarn_resource* import(const pipe_resource& templ, const winsys_handle& handle) {
    return zarn_resource_of(screen_->resource_from_handle(screen_, templ, handle, 0));
  }

  int descriptors_ = 0;
  int fd_ = 0;  // the caller's descriptor is never taken: any open one serves
};

TEST_F(zarn_imports, a_linear_dmabuf_imports_its_memory_as_a_foreign_image) {
  const pipe_resource templ = image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32);
  // One row per combination of modifier, workaround and stride. The name goes into the failure
  // trace, and imported says whether a resource must come back.
  struct import_case {
    const char* name;
    uint64_t modifier;
    bool invalid_as_linear;
    uint32_t stride;
    bool imported;
  };
  // The image is 64 texels wide at 16 bytes each, so the stride must be 1024. The last row's 256
  // does not match the layout of the fake's image. The workaround in the fourth row covers the
  // invalid modifier alone, so a tiled one is still refused.
  const import_case cases[] = {
      {"linear", PIPE_MODIFIER_LINEAR, false, 64 * fake_texel, true},
      {"invalid, taken as linear", zarn_invalid_modifier, true, 64 * fake_texel, true},
      {"invalid, refused", zarn_invalid_modifier, false, 64 * fake_texel, false},
      {"a tiling of the device's own", 0x0100000000000001ULL, true, 64 * fake_texel, false},
      {"a stride the image does not have", PIPE_MODIFIER_LINEAR, false, 64 * 4, false},
  };
  for (const import_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Switched on the live screen for each row, so the import has to consult it every time.
    screen_->driver_workarounds.invalid_linear_modifier_ok = c.invalid_as_linear;
    const size_t allocations = fake_vulkan().allocations.size();
    zarn_resource* res = import(templ, dmabuf(c.stride, c.modifier));
    ASSERT_EQ(res != nullptr, c.imported);
    if (!res) continue;
    ASSERT_EQ(fake_vulkan().allocations.size(), allocations + 1);
    EXPECT_EQ(fake_vulkan().allocations.back().import_type, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT);
    EXPECT_TRUE(res->linear);
    EXPECT_TRUE(res->valid);
    EXPECT_TRUE(res->dmabuf);
    // The memory was last used outside this Vulkan instance, so the image starts out owned by the
    // foreign queue family and its first use has to take ownership.
    EXPECT_EQ(res->queue_family, VK_QUEUE_FAMILY_FOREIGN_EXT);
    // This layout lets the first transition keep the contents. From an undefined layout they could
    // be discarded.
    EXPECT_EQ(res->layout, VK_IMAGE_LAYOUT_PREINITIALIZED);
    // Starts at a value other than the expected one, so a query that succeeds without writing its
    // answer is noticed.
    uint64_t modifier = zarn_invalid_modifier;
    ASSERT_TRUE(
        screen_->resource_get_param(screen_, nullptr, res, 0, 0, 0, PIPE_RESOURCE_PARAM_MODIFIER, 0, &modifier));
    EXPECT_EQ(modifier, PIPE_MODIFIER_LINEAR);
    destroy(res);
  }
}

TEST_F(zarn_imports, a_plane_beyond_the_format_is_recorded_with_its_own_descriptor) {
  // The format has a single plane, so plane 1 can only be extra data that belongs to a modifier's
  // layout. Alone it makes no image and allocates no memory.
  winsys_handle handle = dmabuf(256, PIPE_MODIFIER_LINEAR, 1);
  handle.offset = 4096;
  const size_t allocations = fake_vulkan().allocations.size();
  zarn_resource* aux = import(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32), handle);
  ASSERT_NE(aux, nullptr);
  EXPECT_TRUE(aux->obj->auxiliary);
  EXPECT_EQ(aux->obj->image, VK_NULL_HANDLE);
  EXPECT_EQ(fake_vulkan().allocations.size(), allocations);
  EXPECT_EQ(aux->obj->plane_offsets[1], 4096u);
  EXPECT_EQ(aux->obj->plane_strides[1], 256u);
  EXPECT_EQ(aux->obj->modifier_aspect, VkImageAspectFlags(VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT));
  // The recorded plane holds one duplicate of the caller's descriptor. The destroy must close it,
  // which the teardown then confirms.
  EXPECT_EQ(open_descriptors(), descriptors_ + 1);
  destroy(aux);

  // Planes past those that a layout can describe are refused.
  EXPECT_EQ(import(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32), dmabuf(256, PIPE_MODIFIER_LINEAR, 3)), nullptr);
}

TEST_F(zarn_imports, failed_imports_give_back_every_descriptor) {
  // The three commands fail at successive stages, so each round has more to undo: nothing yet,
  // then an image, then an image with its memory.
  for (const char* command : {"vkCreateImage", "vkAllocateMemory", "vkBindImageMemory"}) {
    SCOPED_TRACE(command);
    fake_vulkan().results[command] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 100};  // every memory type refuses
    testing::internal::CaptureStderr();
    EXPECT_EQ(import(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32), dmabuf(64 * fake_texel, PIPE_MODIFIER_LINEAR)),
              nullptr);
    testing::internal::GetCapturedStderr();
    fake_vulkan().results.erase(command);
    EXPECT_EQ(fake_vulkan().images, 0);
    // Checked in each round and not just at teardown, so a leak is reported against the command
    // that caused it.
    EXPECT_EQ(open_descriptors(), descriptors_);
  }
  winsys_handle closed = dmabuf(64 * fake_texel, PIPE_MODIFIER_LINEAR);
  // The highest number that open_descriptors probes. The failure happens before any Vulkan call
  // needs the descriptor.
  closed.handle = 4095;  // not open: it cannot be duplicated
  testing::internal::CaptureStderr();
  EXPECT_EQ(import(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32), closed), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to dup dmabuf fd"), std::string::npos);
}

TEST_F(zarn_imports, memory_objects_hold_a_descriptor_that_resources_import_as_opaque) {
  ASSERT_NE(screen_->memobj_create_from_handle, nullptr);
  winsys_handle handle{};
  handle.type = WINSYS_HANDLE_TYPE_FD;
  handle.handle = uint32_t(fd_);
  pipe_memory_object* memobj = screen_->memobj_create_from_handle(screen_, handle, true);
  ASSERT_NE(memobj, nullptr);
  const auto* object = static_cast<zarn_memory_object*>(memobj);
  EXPECT_EQ(object->handle.type, zarn_memobj_handle_type);
  // The memory object keeps its own duplicate, so the caller stays free to close or reuse the
  // descriptor it passed in.
  EXPECT_NE(int(object->handle.handle), fd_);
  // The duplicate must close on exec, or programs started by the process would inherit it.
  EXPECT_TRUE(fcntl(int(object->handle.handle), F_GETFD) & FD_CLOEXEC);

  // One memory object serves both kinds of resource in turn, so an import must not use up the
  // descriptor that the object holds.
  for (const pipe_resource& templ : {buffer_template(4096), image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 16, 16)}) {
    SCOPED_TRACE(templ.target == PIPE_BUFFER ? "buffer" : "image");
    zarn_resource* res = zarn_resource_of(screen_->resource_from_memobj(screen_, templ, memobj, 0));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(fake_vulkan().allocations.back().import_type, VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT);
    // Imported contents count as written: a map waits for work that reads them.
    if (templ.target == PIPE_BUFFER) {
      EXPECT_FALSE(res->threaded.allow_cpu_storage);
      // The whole buffer counts as valid from the start, here 0 to 4096. With an empty range, a
      // write would skip the wait for work that reads the imported contents.
      EXPECT_EQ(res->valid_range_start, 0u);
      EXPECT_EQ(res->valid_range_end, templ.width0);
    } else {
      EXPECT_TRUE(res->valid);
    }
    EXPECT_FALSE(res->dmabuf);
    destroy(res);
    // The memory is bound from its start only.
    EXPECT_EQ(screen_->resource_from_memobj(screen_, templ, memobj, 256), nullptr);
  }
  // Destroyed after the resources made from it. The teardown count then shows that its duplicate
  // was closed too.
  screen_->memobj_destroy(screen_, memobj);
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

// Memory laid out by a modifier of the device's own: the image takes that modifier's tiling and the handle's plane
// layouts, or the import is refused; it never gets a tiling of its own over the memory.
class zarn_modifier_imports : public zarn_imports {
 protected:
  // The two modifiers differ in their number of memory planes: this one has a single plane, and
  // the next has two, the second for metadata.
  static constexpr uint64_t tiled = 0x0100000000000001ULL;
  static constexpr uint64_t tiled_with_metadata = 0x0100000000000002ULL;
  // Replaces the parent's SetUp without calling it, because this screen needs one more device
  // extension and the modifier list in place before it is made.
  void SetUp() override {
    // Static, so that the lambda below can use it without a capture.
    static constexpr VkFormatFeatureFlags features =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
        VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    // The screen may read a format's modifiers as it is made.
    prepare_device_ = [](fake_device& device) {
      device.formats[VK_FORMAT_R8G8B8A8_UNORM] = {features, features, 0};
      // Each entry gives a modifier, its number of memory planes and the features it supports.
      device.modifiers[VK_FORMAT_R8G8B8A8_UNORM] = {{tiled, 1, features}, {tiled_with_metadata, 2, features}};
      device.image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
    };
    make_screen(ZARN_DEBUG_FLUSHSYNC,
                {"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf", "VK_EXT_image_drm_format_modifier"},
                false);
    // Two separate files, so that the driver can tell whether two descriptors refer to the same
    // buffer. The parent's default descriptor could not show that.
    fd_ = memfd_create("dmabuf", MFD_CLOEXEC);
    other_fd_ = memfd_create("another dmabuf", MFD_CLOEXEC);
    // Taken after both files are open, so they are part of the baseline that the teardown compares
    // with.
    descriptors_ = open_descriptors();
  }
  void TearDown() override {
    // The parent's check has to run while both files are still open, as they were for the
    // baseline. Closing them first would make the count come up two short.
    zarn_imports::TearDown();
    close(fd_);
    close(other_fd_);
  }
  // The value starts with all bits set, so a query that reports success but writes nothing does
  // not match an expected result.
  uint64_t param(zarn_resource* res, pipe_resource_param which) {
    uint64_t value = ~0ull;
    EXPECT_TRUE(screen_->resource_get_param(screen_, nullptr, res, 0, 0, 0, which, 0, &value));
    return value;
  }
  int other_fd_ = -1;
};

TEST_F(zarn_modifier_imports, a_tiled_dmabuf_imports_with_its_own_modifier) {
  winsys_handle handle = dmabuf(1024, tiled);
  handle.offset = 256;
  zarn_resource* res = import(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32), handle);
  ASSERT_NE(res, nullptr);
  // Exactly one image is created: choosing the tiling has to work by queries, without trial
  // images.
  ASSERT_EQ(fake_vulkan().image_creations.size(), 1u);
  const fake_vulkan_state::image_creation& created = fake_vulkan().image_creations.back();
  EXPECT_EQ(created.tiling, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT);
  EXPECT_EQ(created.modifier, tiled);
  ASSERT_EQ(created.planes.size(), 1u);
  // The offset of 256 and the stride of 1024 come from the handle and must reach the image
  // creation unchanged, since the memory is already laid out that way.
  EXPECT_EQ(created.planes[0].offset, 256u);
  EXPECT_EQ(created.planes[0].rowPitch, 1024u);
  EXPECT_EQ(fake_vulkan().allocations.back().import_type, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT);
  EXPECT_FALSE(res->linear);  // mapped through a copy, never read as rows
  EXPECT_EQ(param(res, PIPE_RESOURCE_PARAM_MODIFIER), tiled);
  EXPECT_EQ(param(res, PIPE_RESOURCE_PARAM_STRIDE), 1024u);
  EXPECT_EQ(param(res, PIPE_RESOURCE_PARAM_OFFSET), 256u);
  destroy(res);

  // A modifier that the device does not list for the format is refused, before any image is made.
  EXPECT_EQ(import(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32), dmabuf(1024, 0x0100000000000003ULL)), nullptr);
  EXPECT_EQ(fake_vulkan().image_creations.size(), 1u);
}

// A tiled dma-buf that the device would make only without its sRGB view format is refused, and the log says so.
TEST_F(zarn_modifier_imports, a_tiled_dmabuf_without_its_srgb_view_is_refused_with_the_reason) {
  // Makes the fake refuse images with the mutable-format flag, which views in the sRGB counterpart
  // of this format need.
  fake_vulkan().devices[0].refused_image_flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  testing::internal::CaptureStderr();
  EXPECT_EQ(import(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32), dmabuf(1024, tiled)), nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("zarn: refusing to create possibly-srgb dmabuf due to missing driver support: "
                     "PIPE_FORMAT_R8G8B8A8_SRGB not supported!"),
            std::string::npos)
      << log;
  // The refusal comes from the probe, so not even an image without the flag may be created as a
  // fallback.
  EXPECT_TRUE(fake_vulkan().image_creations.empty());
}

TEST_F(zarn_modifier_imports, further_memory_planes_come_from_the_same_buffer) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "same buffer" : "another buffer");
    // The metadata plane is imported first on its own and gives a resource without an image. The
    // main import then finds it through the template's next pointer.
    winsys_handle metadata = dmabuf(64, tiled_with_metadata, 1);
    metadata.offset = 32768;
    if (!same) metadata.handle = uint32_t(other_fd_);
    zarn_resource* aux = import(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32), metadata);
    ASSERT_NE(aux, nullptr);
    pipe_resource templ = image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32);
    // The template takes a reference of its own, beside the one that the import returned. That is
    // why aux is still destroyed explicitly at the end of the round.
    templ.next.reset(aux);
    const size_t images = fake_vulkan().image_creations.size();
    zarn_resource* res = import(templ, dmabuf(1024, tiled_with_metadata));
    if (same) {
      ASSERT_NE(res, nullptr);
      const fake_vulkan_state::image_creation& created = fake_vulkan().image_creations.back();
      ASSERT_EQ(created.planes.size(), 2u);
      // Plane 1 gets the offset 32768 and stride 64 from the metadata handle, while the main
      // handle describes plane 0.
      EXPECT_EQ(created.planes[1].offset, 32768u);
      EXPECT_EQ(created.planes[1].rowPitch, 64u);
      destroy(res);
    } else {
      EXPECT_EQ(res, nullptr);
      // The import uses one memory for all planes, so a plane from another file is refused before
      // an image is created.
      EXPECT_EQ(fake_vulkan().image_creations.size(), images);
    }
    // The template lets go before aux is destroyed. A reference still held here would be released
    // at the end of the scope, on a resource that is gone.
    templ.next = nullptr;
    destroy(aux);
  }
}

// A new image asked for with modifiers is laid out by one of them that the device lists and makes it with: the last
// such, linear only when nothing else serves, and rows when the list has none of the device's.
TEST_F(zarn_modifier_imports, a_new_image_takes_a_modifier_of_its_list) {
  constexpr uint64_t unlisted = 0x0100000000000003ULL;
  struct list_case {
    const char* name;
    std::vector<uint64_t> modifiers;
    VkImageTiling tiling;
    uint64_t modifier;
    uint64_t planes;
  };
  // In the first row the unlisted modifier drops out and the tiled one wins over linear. In the
  // second both are usable, so the later one is taken, with its two planes. In the third nothing
  // usable is left, and the image falls back to linear tiling.
  const list_case cases[] = {
      {"linear first", {PIPE_MODIFIER_LINEAR, tiled, unlisted}, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, tiled, 1},
      {"the later of two",
       {tiled, tiled_with_metadata},
       VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT,
       tiled_with_metadata,
       2},
      {"none of the device's", {unlisted}, VK_IMAGE_TILING_LINEAR, PIPE_MODIFIER_LINEAR, 1},
  };
  pipe_resource templ = image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32);
  templ.bind |= PIPE_BIND_SHARED;
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.name);
    zarn_resource* res = zarn_resource_of(screen_->resource_create_with_modifiers(screen_, templ, c.modifiers));
    ASSERT_NE(res, nullptr);
    const fake_vulkan_state::image_creation& created = fake_vulkan().image_creations.back();
    EXPECT_EQ(created.tiling, c.tiling);
    if (c.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT)
      EXPECT_EQ(created.listed, std::vector<uint64_t>{c.modifier});  // only the modifier the probe chose
    EXPECT_EQ(param(res, PIPE_RESOURCE_PARAM_MODIFIER), c.modifier);
    EXPECT_EQ(param(res, PIPE_RESOURCE_PARAM_NPLANES), c.planes);
    EXPECT_EQ(res->linear, c.tiling == VK_IMAGE_TILING_LINEAR);
    destroy(res);
  }

  // The driver asks the finished image which modifier it got. If that query fails, the layout is
  // unknown, so creation must fail and the image must be destroyed, as the last count checks.
  fake_vulkan().results["vkGetImageDrmFormatModifierPropertiesEXT"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  testing::internal::CaptureStderr();
  EXPECT_EQ(screen_->resource_create_with_modifiers(screen_, templ, std::vector<uint64_t>{tiled}), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vkGetImageDrmFormatModifierPropertiesEXT failed"),
            std::string::npos);
  EXPECT_EQ(fake_vulkan().images, 0);
}

// A device may list the disjoint feature for every format; only a multi-planar image may be created disjoint.
TEST_F(zarn_resources, an_image_of_one_plane_is_never_disjoint) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  const VkFormatFeatureFlags features = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                        VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
                                        VK_FORMAT_FEATURE_DISJOINT_BIT;
  fake_vulkan().devices[0].formats[VK_FORMAT_R8G8B8A8_UNORM] = {features, features, 0};
  fake_vulkan().devices[0].image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
  // Adopting takes over the reference that creation returned without adding one, so the image is
  // released at the end of the test, even when an assertion ends it early.
  const ref<zarn_resource> res = ref<zarn_resource>::adopt(create(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32)));
  ASSERT_NE(res.get(), nullptr);
  EXPECT_FALSE(res->obj->create_flags & VK_IMAGE_CREATE_DISJOINT_BIT);
}

// Only a disjoint image is asked for the requirements of each plane, and each plane is bound at its own alignment
// however large the planes before it are.
TEST_F(zarn_resources, planes_are_asked_for_and_placed_only_in_disjoint_images) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  fake_vulkan().devices[0].image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
  pipe_resource templ = image_template(PIPE_FORMAT_G8_B8R8_420_UNORM, 64, 32);
  // Sampling is the only use asked for, because the features given to the format below do not
  // include rendering.
  templ.bind = PIPE_BIND_SAMPLER_VIEW;
  for (const bool disjoint : {false, true}) {
    SCOPED_TRACE(disjoint ? "disjoint" : "one memory");
    const VkFormatFeatureFlags features = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                                          VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
                                          (disjoint ? VK_FORMAT_FEATURE_DISJOINT_BIT : 0);
    fake_vulkan().devices[0].formats[VK_FORMAT_G8_B8R8_2PLANE_420_UNORM] = {features, features, 0};
    // The previous round's entries are cleared, so that the exact comparisons below see this image
    // alone.
    fake_vulkan().plane_requirement_queries.clear();
    fake_vulkan().plane_bind_offsets.clear();
    const ref<zarn_resource> res = ref<zarn_resource>::adopt(create(templ));
    ASSERT_NE(res.get(), nullptr);
    EXPECT_EQ(bool(res->obj->create_flags & VK_IMAGE_CREATE_DISJOINT_BIT), disjoint);
    if (!disjoint) {
      // An image in one memory is queried once and with no plane aspect, which the fake records as
      // 0.
      EXPECT_EQ(fake_vulkan().plane_requirement_queries, std::vector<VkImageAspectFlags>{0});
      continue;
    }
    EXPECT_EQ(fake_vulkan().plane_requirement_queries,
              (std::vector<VkImageAspectFlags>{VK_IMAGE_ASPECT_PLANE_0_BIT, VK_IMAGE_ASPECT_PLANE_1_BIT}));
    ASSERT_EQ(fake_vulkan().plane_bind_offsets.size(), 2u);
    constexpr VkDeviceSize fake_image_alignment = 256;  // what the fake asks of every image
    for (const VkDeviceSize offset : fake_vulkan().plane_bind_offsets) EXPECT_EQ(offset % fake_image_alignment, 0u);
    // Aligned offsets alone would also fit two planes at the same place, so the second must lie
    // beyond the first.
    EXPECT_GT(fake_vulkan().plane_bind_offsets[1], fake_vulkan().plane_bind_offsets[0]);
  }
}

TEST_F(zarn_imports, exporting_a_texture_made_without_export_gives_it_exportable_storage_once) {
  // The parent's SetUp made a screen without the modifier extension. It is replaced by one that
  // has it, although no modifier is listed for the format, which leaves linear as the layout to
  // export.
  destroy_screen();
  make_screen(ZARN_DEBUG_FLUSHSYNC,
              {"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf", "VK_EXT_image_drm_format_modifier"},
              false);
  const VkFormatFeatureFlags features = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                        VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  fake_vulkan().devices[0].formats[VK_FORMAT_R8G8B8A8_UNORM] = {features, features, 0};
  fake_vulkan().devices[0].image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
  // Released at the end, not destroyed: the copy context's batch may still hold it.
  const ref<zarn_resource> res = ref<zarn_resource>::adopt(create(image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32)));
  ASSERT_NE(res.get(), nullptr);
  ASSERT_FALSE(res->obj->exportable);
  // Used to see whether the storage was replaced. Vulkan wants export to be asked for when memory
  // is allocated, so the original allocation cannot simply be exported later.
  const zarn_resource_object* original = res->obj.get();

  winsys_handle handle{};
  handle.type = WINSYS_HANDLE_TYPE_FD;
  // No context is passed, so the screen has to find one of its own for the copy into the new
  // storage.
  ASSERT_TRUE(screen_->resource_get_handle(screen_, nullptr, res.get(), &handle, 0));
  close(int(handle.handle));
  EXPECT_NE(res->obj, original);
  ASSERT_EQ(fake_vulkan().image_copies.size(), 1u);  // the contents, copied into the new storage
  EXPECT_EQ(fake_vulkan().image_copies[0].extent.width, 64u);
  EXPECT_TRUE(res->obj->exportable);
  EXPECT_TRUE(res->linear);
  EXPECT_TRUE(res->bind & ZARN_BIND_DMABUF);
  EXPECT_TRUE(res->bind & PIPE_BIND_SHARED);
  EXPECT_TRUE(fake_vulkan().allocations.back().exportable);
  EXPECT_EQ(handle.stride, 64 * fake_texel);
  EXPECT_EQ(handle.modifier, PIPE_MODIFIER_LINEAR);  // rows, as the stride says, not a layout left unsaid

  const zarn_resource_object* exportable = res->obj.get();
  winsys_handle again{};
  again.type = WINSYS_HANDLE_TYPE_FD;
  ASSERT_TRUE(screen_->resource_get_handle(screen_, nullptr, res.get(), &again, 0));
  close(int(again.handle));
  // The second export must reuse the storage. Replacing it again would detach the texture from the
  // descriptor that was handed out first.
  EXPECT_EQ(res->obj, exportable);
}

// A video image lists the formats that its planes are viewed in after its own; another format lists itself again.
class zarn_video_images : public zarn_imports {
 protected:
  // The device is prepared before the parent's SetUp runs, because that is where the screen is
  // made. The formats get no rendering feature, so the test binds its images for sampling.
  void SetUp() override {
    prepare_device_ = [](fake_device& device) {
      const VkFormatFeatureFlags features =
          VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
      for (const VkFormat format :
           {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_FORMAT_R16_UNORM})
        device.formats[format] = {features, features, 0};
    };
    zarn_imports::SetUp();
  }
};

TEST_F(zarn_video_images, a_video_image_lists_the_view_formats_of_its_planes) {
  // The last column is the exact list in its exact order, repeats included. The two-plane format
  // is followed by R8 and R8G8, the three-plane one by R8 twice, and R16 by itself once more.
  const struct {
    pipe_format format;
    VkFormat vk;
    std::vector<VkFormat> listed;
  } cases[] = {
      {PIPE_FORMAT_G8_B8R8_420_UNORM,
       VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
       {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM}},
      {PIPE_FORMAT_G8_B8_R8_420_UNORM,
       VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM,
       {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM}},
      {PIPE_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM, {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    pipe_resource templ = image_template(c.format, 64, 32);
    templ.bind = PIPE_BIND_SAMPLER_VIEW | ZARN_BIND_VIDEO;
    const ref<zarn_resource> res = ref<zarn_resource>::adopt(create(templ));
    ASSERT_NE(res.get(), nullptr);
    const fake_vulkan_state::image_creation& created = fake_vulkan().image_creations.back();
    EXPECT_EQ(created.view_formats, c.listed);
    // Views in a format other than the image's own are allowed only when the image carries this
    // flag, so the list alone would not be enough.
    EXPECT_TRUE(created.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
  }
}

// What the device will not make, the probe gives up step by step. An sRGB texture made only without views in its
// linear counterpart loses the view-format list and the mutable flag, which a render target may too; a texture that
// is only sampled first loses the attachment that it would be cleared through, and keeps its list then.
TEST_F(zarn_resources, the_probe_gives_up_views_in_other_formats_last) {
  prepare_device_ = [](fake_device& device) {
    const VkFormatFeatureFlags features = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                          VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    device.formats[zarn_pipe_format_to_vk(PIPE_FORMAT_R8G8B8A8_SRGB)] = {features, features, 0};
    device.formats[VK_FORMAT_R8G8B8A8_UNORM] = {features, features, 0};
    device.image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
  };
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  // A reference to the device in use, so that each case can change what it refuses without making
  // a new screen.
  fake_device& device = fake_vulkan().devices[0];
  const struct {
    const char* name;
    uint32_t bind;
    VkImageCreateFlags refused;
    bool listed;  // the image keeps its view-format list and mutable flag
  } cases[] = {
      {"sampled, views refused", PIPE_BIND_SAMPLER_VIEW, VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, false},
      {"render target, views refused", PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET,
       VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, false},
      {"nothing refused", PIPE_BIND_SAMPLER_VIEW, 0, true},
  };
  // The case that refuses nothing runs last. It has to get its list and flag back, which shows
  // that earlier refusals are not remembered for the format.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.refused_image_flags = c.refused;
    pipe_resource templ = image_template(PIPE_FORMAT_R8G8B8A8_SRGB, 16, 16);
    templ.bind = c.bind;
    const ref<zarn_resource> res = ref<zarn_resource>::adopt(create(templ));
    ASSERT_NE(res.get(), nullptr);
    const fake_vulkan_state::image_creation& created = fake_vulkan().image_creations.back();
    EXPECT_EQ(created.view_formats.empty(), !c.listed);
    EXPECT_EQ(bool(created.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT), c.listed);
    // The resource's own record must agree with what was really created, not with the flags that
    // the probe started from.
    EXPECT_EQ(bool(res->obj->create_flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT), c.listed);
  }
}

// An alpha-only image that the device makes no A8 image of for its use is made in R8, which its views then read.
TEST_F(zarn_resources, alpha_that_a8_cannot_hold_is_made_in_its_emulation) {
  prepare_device_ = [](fake_device& device) {
    const VkFormatFeatureFlags sampled =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    device.formats[VK_FORMAT_A8_UNORM_KHR] = {sampled, sampled, 0};  // never rendered to
    device.formats[VK_FORMAT_R8_UNORM] = {sampled | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT,
                                          sampled | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, 0};
    device.image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
  };
  // The A8 format comes from this extension. Without it the driver would have no A8 image to
  // choose in the second half of the test.
  make_screen(ZARN_DEBUG_FLUSHSYNC, {"VK_KHR_maintenance5"}, false);
  const ref<zarn_resource> res = ref<zarn_resource>::adopt(create(image_template(PIPE_FORMAT_A8_UNORM, 16, 16)));
  ASSERT_NE(res.get(), nullptr);
  // Both the Vulkan image and the resource must name R8. If they disagreed, views would be made in
  // a format that the image does not have.
  EXPECT_EQ(fake_vulkan().image_creations.back().format, VK_FORMAT_R8_UNORM);
  EXPECT_EQ(res->format, VK_FORMAT_R8_UNORM);
  EXPECT_FALSE(screen_->driver_workarounds.missing_a8_unorm);  // other A8 images are still A8

  // A sampled one is A8 still.
  pipe_resource sampled_only = image_template(PIPE_FORMAT_A8_UNORM, 16, 16);
  // Dropping the other uses leaves one that A8 supports on this device, so the emulation must be
  // decided for each image by its binding and not once for the format.
  sampled_only.bind = PIPE_BIND_SAMPLER_VIEW;
  const ref<zarn_resource> alpha = ref<zarn_resource>::adopt(create(sampled_only));
  ASSERT_NE(alpha.get(), nullptr);
  EXPECT_EQ(alpha->format, VK_FORMAT_A8_UNORM_KHR);
}

}  // namespace

}  // namespace brelind
