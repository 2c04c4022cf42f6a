// A zarn screen on the fake Vulkan's capable device, with one copy-only context when a test wants one: it records
// nothing of its own at creation. Every test starts from a fresh fake and ends with no Vulkan object alive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"

namespace brelind {

// A resource whose records a test makes and owns, none of them made by a screen: the records' own counts keep them
// alive.
struct owned_resource {
  zarn_bo bo;
  zarn_resource_object obj;
  zarn_resource res{};

  owned_resource() {
    obj.bo.reset(&bo);
    res.obj.reset(&obj);
  }
};

class zarn_fake_screen : public testing::Test {
 protected:
  // `debug` adds to quiet; `extensions` to those of the capable device.
  // `fill_features` and `fill_properties` fill what the extensions offer.
  void make_screen(uint32_t debug = ZARN_DEBUG_FLUSHSYNC, const std::vector<std::string>& extensions = {},
                   bool with_context = true, std::function<void(VkBaseOutStructure&)> fill_features = {},
                   std::function<void(VkBaseOutStructure&)> fill_properties = {}) {
    fake_vulkan() = {};
    fake_device device = fake_capable_device();
    device.extensions.insert(device.extensions.end(), extensions.begin(), extensions.end());
    device.fill_features = std::move(fill_features);
    device.fill_properties = std::move(fill_properties);
    if (prepare_device_) prepare_device_(device);
    fake_vulkan().devices = {device};
    fake_vulkan().instance_extensions.insert(fake_vulkan().instance_extensions.end(), instance_extensions_.begin(),
                                             instance_extensions_.end());
    zarn_read_debug_options();
    zarn_debug = ZARN_DEBUG_QUIET | debug;
    screen_ = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen_, nullptr);
    if (with_context) ctx_ = create_test_context(screen_, ZARN_CONTEXT_COPY_ONLY);
  }
  void destroy_screen() {
    fake_vulkan().finish_work();
    if (ctx_) destroy_test_context(ctx_);
    if (screen_) screen_->destroy(screen_);
    ctx_ = nullptr;
    screen_ = nullptr;
    EXPECT_EQ(fake_vulkan().live_objects(), 0);
  }
  void TearDown() override { destroy_screen(); }

  // The fixture's context copies only; programs need the descriptor state of a drawing one.
  void give_context_descriptors() {
    ctx_->di = std::make_unique<zarn_context_descriptors>();
    ASSERT_TRUE(zarn_descriptors_init(ctx_));
  }
  // The descriptor state and the pipeline state that graphics programs are drawn with: every sample, one viewport.
  void give_drawing_state() {
    give_context_descriptors();
    ctx_->gfx_pipeline_state.sample_mask = ~0u;
    ctx_->gfx_pipeline_state.dyn_state1.num_viewports = 1;
    ctx_->gfx_pipeline_state.dirty = true;
  }
  void flush() { zarn_flush_batch(ctx_, true); }  // ends the batch, with or without work
  // A buffer of `size` bytes on the screen.
  ref<pipe_resource> buffer(uint32_t size, uint32_t bind = PIPE_BIND_SHADER_BUFFER | PIPE_BIND_CONSTANT_BUFFER) {
    ref<pipe_resource> res =
        ref<pipe_resource>::adopt(screen_->resource_create(screen_, buffer_template(size, PIPE_USAGE_DEFAULT, bind)));
    EXPECT_NE(res, nullptr);
    return res;
  }

  std::vector<std::string> instance_extensions_;      // added to the fake's at each make_screen
  std::function<void(fake_device&)> prepare_device_;  // run on the device at each make_screen
  zarn_screen* screen_ = nullptr;
  zarn_context* ctx_ = nullptr;
};

}  // namespace brelind
