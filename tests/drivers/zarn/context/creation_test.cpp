#include <gtest/gtest.h>
#include <sched.h>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/render/render_pass.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/views/views.h"
#include "pipe/auxiliary/blit/blitter.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "support/allocation/allocation_watch.h"
#include "util/enum_flags.h"
#include "util/os/cpu_caps.h"
#include "util/threads/thread.h"
#include "util/threads/thread_scheduler.h"

namespace brelind {

namespace {

class zarn_context_creation : public zarn_fake_screen {
 protected:
  void SetUp() override { make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false); }
};

TEST_F(zarn_context_creation, full_and_copy_only_contexts_differ_in_what_they_own) {
  zarn_context* full = create_test_context(screen_);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(screen_->num_contexts.load(), 1);
  EXPECT_NE(full->blitter, nullptr);
  EXPECT_NE(full->dummy_vertex_buffer, nullptr);
  EXPECT_NE(full->dummy_xfb_buffer, nullptr);
  // The fake device has no null descriptors: every empty buffer slot starts out reading the dummy buffer or its view.
  ASSERT_NE(full->dummy_bufferview, nullptr);
  const zarn_context_descriptors& di = *full->di;
  for (const unsigned stage : {unsigned(ZARN_STAGE_VERTEX), unsigned(ZARN_STAGE_COMPUTE)})
    for (const unsigned slot : {0u, zarn_descriptor_slots - 1}) {
      SCOPED_TRACE(testing::Message() << stage << " " << slot);
      EXPECT_EQ(di.buffers.t.tbos[stage][slot], full->dummy_bufferview->buffer_view);
      EXPECT_EQ(di.buffers.t.texel_images[stage][slot], full->dummy_bufferview->buffer_view);
      EXPECT_NE(di.buffers.t.ubos[stage][slot].buffer, VkBuffer(VK_NULL_HANDLE));
      EXPECT_NE(di.buffers.t.ssbos[stage][slot].buffer, VkBuffer(VK_NULL_HANDLE));
    }
  EXPECT_NE(full->bindless[0], nullptr);
  EXPECT_NE(full->bs, nullptr);
  EXPECT_EQ(full->pipe_context::destroy, zarn_context_destroy);
  EXPECT_EQ(full->clear, zarn_clear);

  zarn_context* copy = create_test_context(screen_, ZARN_CONTEXT_COPY_ONLY);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(screen_->num_contexts.load(), 1);
  EXPECT_EQ(copy->blitter, nullptr);
  EXPECT_EQ(copy->dummy_vertex_buffer, nullptr);
  EXPECT_EQ(copy->dummy_bufferview, nullptr);
  EXPECT_EQ(copy->bindless[0], nullptr);

  destroy_test_context(copy);
  EXPECT_EQ(screen_->num_contexts.load(), 1);
  destroy_test_context(full);
  EXPECT_EQ(screen_->num_contexts.load(), 0);
}

// Global bindings turn buffers into addresses, which only a device with buffer device addresses has: elsewhere the
// operation stays absent, as callers test for.
TEST_F(zarn_context_creation, global_bindings_need_buffer_device_addresses) {
  for (const bool addresses : {false, true}) {
    SCOPED_TRACE(addresses);
    destroy_screen();
    make_screen(ZARN_DEBUG_FLUSHSYNC,
                addresses ? std::vector<std::string>{"VK_KHR_buffer_device_address"} : std::vector<std::string>{},
                false);
    ASSERT_EQ(screen_->info.have_KHR_buffer_device_address, addresses);
    zarn_context* ctx = create_test_context(screen_);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->set_global_binding != nullptr, addresses);
    destroy_test_context(ctx);
  }
}

// A context that may not have bindless handles is never wrapped, whatever it prefers.
TEST_F(zarn_context_creation, no_bindless_keeps_the_context_unwrapped) {
  screen_->threaded = true;
  pipe_context* pipe = zarn_context_create(screen_, nullptr, ZARN_CONTEXT_NO_BINDLESS | ZARN_CONTEXT_PREFER_THREADED);
  ASSERT_NE(pipe, nullptr);
  zarn_context* ctx = zarn_context_of(pipe);
  EXPECT_EQ(ctx->tc, nullptr);
  EXPECT_EQ(ctx->bindless[0], nullptr);
  pipe->destroy(pipe);
}

// The state tracker hands the wrapped context the application thread's CPU; the submission thread then runs on that
// CPU's L3 cache (or, with "vorl_pin_threads", on the CPU of its kind). A screen that submits on the application's
// thread has no such thread and ignores it.
TEST_F(zarn_context_creation, the_thread_scheduling_update_places_the_submission_thread) {
  zarn_context* unthreaded = create_test_context(screen_);
  ASSERT_FALSE(screen_->submit_thread);
  zarn_set_context_param(unthreaded, PIPE_CONTEXT_PARAM_UPDATE_THREAD_SCHEDULING, 0);
  destroy_test_context(unthreaded);
  destroy_screen();

  make_screen(0, {}, false);
  if (!screen_->submit_thread) GTEST_SKIP() << "one CPU: submissions run on the application's thread";
  pipe_context* plain = zarn_context_create(screen_, nullptr, ZARN_CONTEXT_NO_BINDLESS | ZARN_CONTEXT_PREFER_THREADED);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->set_context_param, nullptr);  // nothing would ask it
  plain->destroy(plain);

  pipe_context* pipe = zarn_context_create(screen_, nullptr, ZARN_CONTEXT_PREFER_THREADED);
  ASSERT_NE(pipe, nullptr);
  zarn_context* ctx = zarn_context_of(tc_sync_and_unwrap(pipe));
  EXPECT_EQ(ctx->set_context_param, zarn_set_context_param);

  const util_cpu_caps& cpu = cpu_caps_get();
  const pthread_t submitter = screen_->flush_queue.first_thread();
  const auto application_cpu = unsigned(sched_getcpu());
  const unsigned elsewhere = application_cpu == 0 ? 1 : 0;
  ASSERT_TRUE(thread_pin_to_cpu(submitter, elsewhere));
  cpu_mask expected;
  if (thread_pinning_option()) {
    expected.set(to_underlying(thread_kind::driver_submit));
  } else if (const uint16_t cache = cpu.cpu_to_L3[application_cpu]; cache != unknown_L3) {
    expected = cpu.L3_affinity_mask[cache];
  } else {
    expected.set(elsewhere);  // a CPU of no known cache moves nothing
  }
  pipe->set_context_param(pipe, PIPE_CONTEXT_PARAM_UPDATE_THREAD_SCHEDULING, application_cpu);
  EXPECT_EQ(thread_get_affinity(submitter), expected);
  pipe->destroy(pipe);
}

// Where the threaded context records how each pass uses the attachments, the bound depth/stencil/alpha state and
// fragment shader tell it what they read and write: without that, every pass takes the depth buffer as partly
// cleared, and a render pass gives a fetched colour attachment no input attachment.
TEST_F(zarn_context_creation, bound_states_reach_the_threaded_context_pass_record) {
  screen_->threaded = true;
  screen_->driver_workarounds.track_renderpasses = true;
  pipe_context* pipe = zarn_context_create(screen_, nullptr, ZARN_CONTEXT_PREFER_THREADED);
  ASSERT_NE(pipe, nullptr);
  tc_context_wrapper* wrapper = zarn_context_of(tc_sync_and_unwrap(pipe))->tc;
  ASSERT_NE(wrapper, nullptr);
  const tc_pass_usage& usage = *wrapper->pass_recording;

  struct depth_stencil_case {
    bool depth_test, depth_write, stencil;
    bool reads, writes;
  };
  for (const depth_stencil_case& c : {depth_stencil_case{false, false, false, false, false},
                                      {true, false, false, true, false},
                                      {true, true, false, true, true},
                                      {false, false, true, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.depth_test << c.depth_write << c.stencil);
    pipe_depth_stencil_alpha_state templ{};
    templ.depth_enabled = c.depth_test;
    templ.depth_writemask = c.depth_write;
    templ.depth_func = PIPE_FUNC_LESS;
    templ.stencil[0].enabled = c.stencil;
    const depth_stencil_alpha_handle state = pipe->create_depth_stencil_alpha_state(pipe, templ);
    pipe->bind_depth_stencil_alpha_state(pipe, state);
    EXPECT_EQ(usage.zsbuf_read_dsa, c.reads);
    EXPECT_EQ(usage.zsbuf_write_dsa, c.writes);
    pipe->bind_depth_stencil_alpha_state(pipe, nullptr);
    pipe->delete_depth_stencil_alpha_state(pipe, state);
  }

  zarn_shader fetching;
  fetching.stage = ZARN_STAGE_FRAGMENT;
  fetching.reads_framebuffer = true;
  fetching.info.outputs_read = uint64_t(1) << (FRAG_RESULT_DATA0 + 1);
  fetching.info.outputs_written = uint64_t(1) << FRAG_RESULT_DEPTH;
  pipe->bind_fs_state(pipe, fs_handle::of(&fetching));
  EXPECT_EQ(usage.cbuf_fbfetch, 1u << 1);
  EXPECT_TRUE(usage.zsbuf_write_fs);
  EXPECT_FALSE(usage.zsbuf_fbfetch);
  pipe->bind_fs_state(pipe, nullptr);
  pipe->destroy(pipe);
}

// Batch states outlive their context: the next one takes them from the screen instead of making new pools.
TEST_F(zarn_context_creation, batch_states_go_back_to_the_screen) {
  zarn_context* first = create_test_context(screen_);
  ASSERT_NE(first, nullptr);
  first->bs->has_work = true;
  zarn_flush(first, nullptr, 0);
  const int pools = fake_vulkan().command_pools;
  destroy_test_context(first);
  EXPECT_FALSE(screen_->free_batch_states.empty());
  EXPECT_EQ(fake_vulkan().command_pools, pools);  // kept, not destroyed
  zarn_context* second = create_test_context(screen_);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(fake_vulkan().command_pools, pools);
  destroy_test_context(second);
}

// Each step of creation that can fail leaves nothing behind: the screen then goes with no Vulkan object alive.
TEST_F(zarn_context_creation, a_failing_step_tears_down_what_was_made) {
  for (const char* command : {"vkCreateCommandPool", "vkAllocateCommandBuffers", "vkCreateBuffer", "vkAllocateMemory",
                              "vkBeginCommandBuffer"}) {
    fake_vulkan().failing = {command};
    pipe_context* pipe = zarn_context_create(screen_, nullptr, 0);
    fake_vulkan().failing.clear();
    if (pipe) {
      // A step whose failure creation survives: the context must still be whole.
      EXPECT_NE(zarn_context_of(pipe)->bs, nullptr) << command;
      pipe->destroy(pipe);
    }
    EXPECT_EQ(screen_->num_contexts.load(), 0) << command;
  }
  destroy_screen();  // counts what is still alive
}

// The bindless records' arrays are allocated apart, and a context whose arrays cannot be had says which and is not
// made. Through creation the texture table's (index 0) fails first; the image table and descriptor-buffer mode are
// shown on a record alone, since a drawing context in that mode needs a device that the fake does not describe.
TEST_F(zarn_context_creation, bindless_arrays_that_cannot_be_allocated_are_named) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  struct failing_array {
    size_t bytes;
    const char* message;
  };
  constexpr size_t handles = zarn_bindless_handles;
  for (const failing_array& c : {
           failing_array{handles * sizeof(VkBufferView),
                         "ZARN: failed to allocate ctx->di.bindless[0].t.buffer_infos!"},
           failing_array{handles * sizeof(VkDescriptorImageInfo),
                         "ZARN: failed to allocate ctx->di.bindless[0].img_infos!"},
       }) {
    testing::internal::CaptureStderr();
    pipe_context* pipe;
    {
      const scoped_failing_allocations_of_size failing(c.bytes);
      pipe = zarn_context_create(screen_, nullptr, 0);
    }
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pipe, nullptr) << c.message;
    if (pipe) pipe->destroy(pipe);
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    EXPECT_EQ(screen_->num_contexts.load(), 0) << c.message;
  }

  const uint32_t mode = zarn_descriptor_mode;
  zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_DB;
  for (const failing_array& c : {
           failing_array{handles * sizeof(VkDescriptorAddressInfoEXT),
                         "ZARN: failed to allocate ctx->di.bindless[1].db.buffer_infos!"},
           failing_array{handles * sizeof(VkDescriptorImageInfo),
                         "ZARN: failed to allocate ctx->di.bindless[1].img_infos!"},
       }) {
    zarn_bindless_records records;
    testing::internal::CaptureStderr();
    bool made;
    {
      const scoped_failing_allocations_of_size failing(c.bytes);
      made = records.allocate_infos(1);
    }
    EXPECT_FALSE(made) << c.message;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.message;
  }
  zarn_bindless_records records;
  ASSERT_TRUE(records.allocate_infos(1));
  EXPECT_EQ(records.db_buffer_infos[handles - 1].sType, VK_STRUCTURE_TYPE_DESCRIPTOR_ADDRESS_INFO_EXT);
  zarn_descriptor_mode = mode;

  pipe_context* pipe = zarn_context_create(screen_, nullptr, 0);
  ASSERT_NE(pipe, nullptr);  // with memory, the same creation succeeds
  pipe->destroy(pipe);
  destroy_screen();
}

}  // namespace

}  // namespace brelind
