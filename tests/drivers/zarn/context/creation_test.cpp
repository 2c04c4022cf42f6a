#include <gtest/gtest.h>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/render/render_pass.h"
#include "pipe/auxiliary/blit/blitter.h"

namespace brelind {

namespace {

class zarn_context_creation : public zarn_fake_screen {
 protected:
  void SetUp() override { make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false); }
};

TEST_F(zarn_context_creation, full_and_copy_only_contexts_differ_in_what_they_own) {
  zarn_context* full = create_test_context(screen_);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(screen_->num_contexts.load(), 1u);
  EXPECT_NE(full->blitter, nullptr);
  EXPECT_NE(full->dummy_vertex_buffer, nullptr);
  EXPECT_NE(full->dummy_xfb_buffer, nullptr);
  EXPECT_NE(full->bindless[0], nullptr);
  EXPECT_NE(full->bs, nullptr);
  EXPECT_EQ(full->pipe_context::destroy, zarn_context_destroy);
  EXPECT_EQ(full->clear, zarn_clear);

  zarn_context* copy = create_test_context(screen_, ZARN_CONTEXT_COPY_ONLY);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(screen_->num_contexts.load(), 1u);
  EXPECT_EQ(copy->blitter, nullptr);
  EXPECT_EQ(copy->dummy_vertex_buffer, nullptr);
  EXPECT_EQ(copy->bindless[0], nullptr);

  destroy_test_context(copy);
  EXPECT_EQ(screen_->num_contexts.load(), 1u);
  destroy_test_context(full);
  EXPECT_EQ(screen_->num_contexts.load(), 0u);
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
    EXPECT_EQ(screen_->num_contexts.load(), 0u) << command;
  }
  destroy_screen();  // counts what is still alive
}

}  // namespace

}  // namespace brelind
