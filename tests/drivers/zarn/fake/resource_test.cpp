#include <gtest/gtest.h>

#include <cstring>

#include "drivers/zarn/bo.h"
#include "drivers/zarn/resource.h"
#include "fake_screen.h"
#include "support/fake_vulkan/fake_vulkan.h"

namespace brelind {

namespace {

pipe_resource buffer_template(uint32_t width, pipe_resource_usage usage = PIPE_USAGE_DEFAULT, uint32_t bind = 0) {
  pipe_resource templ{};
  templ.target = PIPE_BUFFER;
  templ.format = PIPE_FORMAT_R8_UNORM;
  templ.width0 = width;
  templ.height0 = templ.depth0 = templ.array_size = 1;
  templ.usage = usage;
  templ.bind = bind;
  return templ;
}

class zarn_resources : public zarn_fake_screen {
 protected:
  zarn_resource* create(const pipe_resource& templ) {
    return zarn_resource_of(screen_->resource_create(screen_, templ));
  }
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
  EXPECT_EQ(fake_vulkan().buffers, 2);
  EXPECT_TRUE(res->bind & PIPE_BIND_SHADER_IMAGE);
  EXPECT_EQ(res->valid_range_start, UINT32_MAX);
  EXPECT_GE(res->obj->alignment, 256u);
  destroy(res);
  EXPECT_EQ(fake_vulkan().buffers, 0);
}

TEST_F(zarn_resources, staging_is_host_visible_and_default_falls_back_to_device_memory) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  // The fake device has no memory that is both device-local and visible.
  struct usage_case {
    pipe_resource_usage usage;
    bool host_visible;
  };
  for (const usage_case& c : {usage_case{PIPE_USAGE_STAGING, true}, usage_case{PIPE_USAGE_STREAM, true},
                              usage_case{PIPE_USAGE_DEFAULT, false}, usage_case{PIPE_USAGE_IMMUTABLE, false}}) {
    zarn_resource* res = create(buffer_template(100, c.usage));
    ASSERT_NE(res, nullptr) << c.usage;
    EXPECT_EQ(res->obj->host_visible, c.host_visible) << c.usage;
    EXPECT_EQ(bool(res->flags & ZARN_RESOURCE_FLAG_NO_DIRECT_MAP), !c.host_visible) << c.usage;
    EXPECT_FALSE(!c.host_visible && res->allow_cpu_storage) << c.usage;
    if (c.host_visible) {
      auto* bytes = static_cast<uint8_t*>(zarn_bo_map(screen_, res->obj->bo));
      ASSERT_NE(bytes, nullptr);
      std::memset(bytes, 0x5A, 100);
      zarn_bo_unmap(screen_, res->obj->bo);
    }
    destroy(res);
  }
}

TEST_F(zarn_resources, large_buffers_are_never_mapped_directly_without_large_visible_vram) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  screen_->large_visible_vram = false;
  for (uint32_t width : {8195u, 8196u}) {
    zarn_resource* res = create(buffer_template(width, PIPE_USAGE_STAGING));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(bool(res->flags & ZARN_RESOURCE_FLAG_NO_DIRECT_MAP), width >= 8196) << width;
    destroy(res);
  }
  zarn_resource* small = create(buffer_template(4095, PIPE_USAGE_STAGING));
  zarn_resource* stream = create(buffer_template(4095, PIPE_USAGE_STREAM));
  EXPECT_TRUE(small->allow_cpu_storage);
  EXPECT_FALSE(stream->allow_cpu_storage);
  destroy(small);
  destroy(stream);
}

TEST_F(zarn_resources, failures_give_no_buffer_and_leak_nothing) {
  for (const char* command : {"vkCreateBuffer", "vkAllocateMemory"}) {
    make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
    // The second buffer creation is the storage twin's.
    for (int times : {1, 2}) {
      fake_vulkan().results[command] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, times};
      testing::internal::CaptureStderr();
      // Above the slab sizes, so that each attempt allocates.
      pipe_resource* res = screen_->resource_create(screen_, buffer_template(4u << 20, PIPE_USAGE_STAGING));
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(res, nullptr) << command << " " << times;
      if (res) screen_->resource_destroy(screen_, res);
      fake_vulkan().results.erase(command);
      EXPECT_EQ(fake_vulkan().buffers, 0) << command;
    }
    destroy_screen();
  }
}

TEST_F(zarn_resources, a_buffer_requirement_list_sets_size_alignment_and_types) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  const uint64_t requirements[] = {2u << 20, 4096, 1u << 1};  // only the host-visible type
  pipe_resource* res =
      screen_->resource_create_with_modifiers(screen_, buffer_template(1u << 20, PIPE_USAGE_STAGING), requirements);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(zarn_resource_of(res)->obj->alignment, 4096u);
  EXPECT_GE(zarn_resource_of(res)->obj->bo->size, 2u << 20);
  EXPECT_TRUE(zarn_resource_of(res)->obj->host_visible);
  screen_->resource_destroy(screen_, res);
}

TEST_F(zarn_resources, memory_labels_count_live_buffers_by_kind_and_size) {
  make_screen(ZARN_DEBUG_FLUSHSYNC | ZARN_DEBUG_MEM, {}, false);
  ASSERT_NE(screen_->memory_labels, nullptr);
  zarn_resource* a = create(buffer_template(1000));
  zarn_resource* b = create(buffer_template(1000));
  zarn_resource* query = create(buffer_template(3000, PIPE_USAGE_STAGING, PIPE_BIND_QUERY_BUFFER));
  auto& labels = screen_->memory_labels->labels;
  ASSERT_EQ(labels.count("BUF(1)"), 1u);
  EXPECT_EQ(labels["BUF(1)"].count, 2);
  ASSERT_EQ(labels.count("QBO(3)"), 1u);
  EXPECT_STREQ(a->obj->bo->label, "BUF(1)");

  testing::internal::CaptureStderr();
  zarn_debug_mem_print_stats(screen_);
  const std::string stats = testing::internal::GetCapturedStderr();
  EXPECT_NE(stats.find("BUF(1):    2 bos"), std::string::npos) << stats;
  EXPECT_NE(stats.find("submitted 3 bos"), std::string::npos) << stats;

  destroy(a);
  EXPECT_EQ(labels["BUF(1)"].count, 1);
  destroy(b);
  destroy(query);
  EXPECT_TRUE(labels.empty());
}

}  // namespace

}  // namespace brelind
