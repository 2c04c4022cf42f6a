/*
 * Carries a program's pipeline cache data through the screen's disk cache and back, on a fake
 * Vulkan device that records what each cache was created with. The fixture keeps one program while
 * screens come and go: its hash and remembered data size outlast close(), its Vulkan handle does
 * not. Load and save jobs signal the program's fence, which has to be waited on before their
 * results are read unless the job was asked to run in the calling thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/zarn/pipeline/pipeline_cache.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "support/fake_vulkan/fake_vulkan.h"

namespace brelind {
namespace {

class zarn_fake_pipeline_cache : public testing::Test {
 protected:
  void SetUp() override {
    fake_vulkan() = {};
    fake_vulkan().devices = {fake_capable_device()};
    zarn_read_debug_options();
    // A program of its own for each test, as the disk cache outlives the screens.
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // Only as much of the name as fits is copied, so tests whose names agree that far would share
    // a disk entry.
    std::copy_n(name.begin(), std::min(name.size(), sizeof program.blake3), program.blake3);
  }
  void TearDown() override {
    // Does nothing if the test has already closed its screen; otherwise the objects must go before
    // the count below.
    close();
    EXPECT_EQ(fake_vulkan().live_objects(), 0);
  }
  void open(uint64_t debug = 0) {
    zarn_debug = ZARN_DEBUG_QUIET | debug;
    screen = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen, nullptr);
  }
  // Waits for the program's jobs, then for the disk cache's writes, as screen destruction does.
  void close() {
    if (!screen) return;
    program.cache_fence.wait();
    // The handle belongs to this screen's device, so it goes first, and is cleared because the
    // program is used again with the next screen.
    if (program.pipeline_cache)
      VK_CALL(screen->vk, vkDestroyPipelineCache)(screen->dev, program.pipeline_cache, nullptr);
    program.pipeline_cache = VK_NULL_HANDLE;
    screen->destroy(screen);
    screen = nullptr;
  }
  std::vector<uint8_t> loaded(bool in_thread) {
    // Emptied so that the single entry expected below is this load's own; empty data in it means
    // the disk had nothing.
    fake_vulkan().pipeline_cache_initial_data.clear();
    zarn_queue_pipeline_cache_load(screen, &program, in_thread);
    program.cache_fence.wait();
    EXPECT_NE(program.pipeline_cache, VK_NULL_HANDLE);
    EXPECT_EQ(fake_vulkan().pipeline_cache_initial_data.size(), 1u);
    return fake_vulkan().pipeline_cache_initial_data.empty() ? std::vector<uint8_t>{}
                                                             : fake_vulkan().pipeline_cache_initial_data.back();
  }

  zarn_screen* screen = nullptr;
  zarn_program program;
};

TEST_F(zarn_fake_pipeline_cache, pipeline_data_comes_back_from_the_disk_cache) {
  open();
  ASSERT_NE(screen->get_disk_shader_cache(screen), nullptr);
  EXPECT_TRUE(loaded(false).empty());
  EXPECT_EQ(program.pipeline_cache_size, 0u);

  fake_vulkan().pipeline_cache_data = {1, 2, 3, 4, 5};
  zarn_queue_pipeline_cache_save(screen, &program, false);
  program.cache_fence.wait();
  // Nothing changed since: only the size is asked.
  zarn_queue_pipeline_cache_save(screen, &program, false);
  program.cache_fence.wait();
  zarn_queue_pipeline_cache_save(screen, &program, true);
  // Three saves, one read: the first records size 5, and the later two find the device still
  // reporting 5.
  EXPECT_EQ(fake_vulkan().pipeline_cache_reads, 1u);
  EXPECT_EQ(program.pipeline_cache_size, 5u);
  close();

  open();
  EXPECT_EQ(loaded(true), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(program.pipeline_cache_size, 5u);
  close();

  // Another identity does not see the entry.
  open(ZARN_DEBUG_COMPACT);
  EXPECT_TRUE(loaded(true).empty());
}

TEST_F(zarn_fake_pipeline_cache, shaderdb_mode_has_no_cache) {
  open(ZARN_DEBUG_SHADERDB);
  EXPECT_EQ(screen->get_disk_shader_cache(screen), nullptr);
  // Without a disk cache no Vulkan cache is created at all, so close() has no handle to destroy.
  zarn_queue_pipeline_cache_load(screen, &program, true);
  EXPECT_EQ(program.pipeline_cache, VK_NULL_HANDLE);
  EXPECT_TRUE(fake_vulkan().pipeline_cache_initial_data.empty());
}

TEST_F(zarn_fake_pipeline_cache, failures_leave_the_program_uncached) {
  open();
  // The 1 makes a single call fail, so the second load succeeds.
  fake_vulkan().results["vkCreatePipelineCache"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  zarn_queue_pipeline_cache_load(screen, &program, true);
  EXPECT_EQ(program.pipeline_cache, VK_NULL_HANDLE);
  EXPECT_EQ(loaded(true).size(), 0u);
  fake_vulkan().pipeline_cache_data = {9, 9};
  fake_vulkan().results["vkGetPipelineCacheData"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  zarn_queue_pipeline_cache_save(screen, &program, true);
  // The size stays 0 after the failed read, so the next save sees 2 against 0 and tries again.
  EXPECT_EQ(program.pipeline_cache_size, 0u);
  zarn_queue_pipeline_cache_save(screen, &program, true);
  EXPECT_EQ(program.pipeline_cache_size, 2u);
}

}  // namespace
}  // namespace brelind
