// What glFlush, glFinish and the reset-status query ask of the driver context.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "driver_context.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

class flush : public testing::TestWithParam<driver_kind> {
 protected:
  driver_context c{GetParam()};
};

std::vector<uint32_t> flush_flags;

// A finish waits for its own flush, so it tells the driver so; a flush does not wait.
TEST_P(flush, a_finish_hints_that_it_waits) {
  pipe_context& pipe = *c.ctx().pipe;
  const auto driver_flush = pipe.flush;
  static decltype(pipe.flush) forward;
  forward = driver_flush;
  pipe.flush = [](pipe_context* context, fence_handle** fence, uint32_t flags) {
    flush_flags.push_back(flags);
    forward(context, fence, flags);
  };
  flush_flags.clear();
  gl().Flush();
  gl().Finish();
  pipe.flush = driver_flush;
  EXPECT_EQ(flush_flags, (std::vector<uint32_t>{PIPE_FLUSH_ASYNC, PIPE_FLUSH_ASYNC | PIPE_FLUSH_HINT_FINISH}));
}

// A reset that the query finds by asking the driver is kept, so that the next query reports it once more.
TEST_P(flush, a_polled_reset_is_reported_twice) {
  gl_context& ctx = c.ctx();
  pipe_context& pipe = *ctx.pipe;
  const auto driver_status = pipe.get_device_reset_status;
  const bool answered = ctx.screen->caps.device_reset_status_query;
  const GLenum strategy = ctx.consts.reset_strategy;
  ctx.screen->caps.device_reset_status_query = true;
  ctx.consts.reset_strategy = GL_LOSE_CONTEXT_ON_RESET;
  static unsigned resets;
  resets = 1;
  pipe.get_device_reset_status = [](pipe_context*) {
    return resets && resets-- ? PIPE_GUILTY_CONTEXT_RESET : PIPE_NO_RESET;
  };

  std::vector<GLenum> statuses;
  for (int query = 0; query < 3; ++query) statuses.push_back(gl().GetGraphicsResetStatus());
  EXPECT_EQ(statuses, (std::vector<GLenum>{GL_GUILTY_CONTEXT_RESET, GL_GUILTY_CONTEXT_RESET, GL_NO_ERROR}));

  pipe.get_device_reset_status = driver_status;
  ctx.screen->caps.device_reset_status_query = answered;
  ctx.consts.reset_strategy = strategy;
}

// A driver reports a reset from a thread of its own; the context becomes a lost one on the thread that it is current
// on, by its next draw, and the next query reports the reset once.
TEST_P(flush, a_reset_reported_from_a_driver_thread_loses_the_context_where_it_is_current) {
  gl_context& ctx = c.ctx();
  pipe_context& pipe = *ctx.pipe;
  const bool answered = ctx.screen->caps.device_reset_status_query;
  const GLenum strategy = ctx.consts.reset_strategy;
  ctx.screen->caps.device_reset_status_query = true;
  ctx.consts.reset_strategy = GL_LOSE_CONTEXT_ON_RESET;
  static pipe_device_reset_callback installed;
  const auto driver_install = pipe.set_device_reset_callback;
  pipe.set_device_reset_callback = [](pipe_context*, const pipe_device_reset_callback* callback) {
    installed = *callback;
  };
  st_install_device_reset_callback(c.st());
  pipe.set_device_reset_callback = driver_install;
  const auto driver_status = pipe.get_device_reset_status;
  pipe.get_device_reset_status = [](pipe_context*) { return PIPE_NO_RESET; };

  c.bind_framebuffer(1, 1);
  std::thread([] { installed.reset(installed.data, PIPE_INNOCENT_CONTEXT_RESET); }).join();
  for (int draw = 0; draw < 2; ++draw) gl().DrawArrays(GL_POINTS, 0, 1);
  EXPECT_EQ(c.take_error(), GL_CONTEXT_LOST);
  EXPECT_EQ(gl().GetGraphicsResetStatus(), GL_INNOCENT_CONTEXT_RESET);
  EXPECT_EQ(gl().GetGraphicsResetStatus(), GL_NO_ERROR);

  pipe.get_device_reset_status = driver_status;
  ctx.screen->caps.device_reset_status_query = answered;
  ctx.consts.reset_strategy = strategy;
}

INSTANTIATE_TEST_SUITE_P(drivers, flush, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
