#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "brelind/context.h"
#include "brelind/fence.h"
#include "fake_loader.h"
#include "khronos/gl.h"
#include "pipe/interface/limits.h"
#include "pipe/interface/screen.h"

// Stand-ins for what an OpenCL implementation in the same process exports. The test program exports them.
namespace {

struct cl_event_log {
  int references = 0;
  std::vector<uint64_t> waits;  // The timeout of each wait.
} events;

}  // namespace

extern "C" [[gnu::visibility("default")]] bool opencl_dri_event_add_ref(intptr_t) { return ++events.references; }
extern "C" [[gnu::visibility("default")]] void opencl_dri_event_release(intptr_t) { --events.references; }
extern "C" [[gnu::visibility("default")]] bool opencl_dri_event_wait(intptr_t, uint64_t timeout) {
  events.waits.push_back(timeout);
  return true;
}
// The event has no fence of the driver's, so waits must go to the event itself.
extern "C" [[gnu::visibility("default")]] brelind::fence_handle* opencl_dri_event_get_fence(intptr_t) {
  return nullptr;
}

namespace brelind {
namespace {

TEST(fences, of_opencl_events_are_waited_on_through_the_event) {
  const fake_screen screen("lanepipe");
  ASSERT_TRUE(screen.handle());
  const uint32_t version[] = {DRI_CONTEXT_MAJOR_VERSION, 3, DRI_CONTEXT_MINOR_VERSION, 2};
  unsigned error = DRI_CONTEXT_SUCCESS;
  dri_context* context =
      driCreateContextAttribs(screen.handle(), DRI_API_OPENGL_CORE, nullptr, nullptr, 2, version, &error, nullptr);
  ASSERT_TRUE(context) << error;
  ASSERT_TRUE(driBindContext(context, nullptr, nullptr));

  events = {};
  dri_fence* fence = dri_get_fence_from_cl_event(screen.handle(), 42);
  ASSERT_TRUE(fence);
  EXPECT_EQ(events.references, 1);
  EXPECT_TRUE(dri_client_wait_sync(context, fence, 0, 1000));
  dri_server_wait_sync(context, fence, 0);
  EXPECT_EQ(events.waits, (std::vector<uint64_t>{1000, PIPE_TIMEOUT_INFINITE}));
  EXPECT_EQ(dri_get_fence_fd(screen.handle(), fence), -1);  // No driver fence stands behind it.
  dri_destroy_fence(screen.handle(), fence);
  EXPECT_EQ(events.references, 0);

  driUnbindContext(context);
  driDestroyContext(context);
}

class exported_fences : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(screen.handle() && context); }

  fake_screen screen{GetParam()};
  current_context current{screen};
  dri_context* const context = current.handle();
};

TEST_P(exported_fences, signal_once_what_the_context_drew_is_done) {
  gl<void(unsigned)>("glClear")(GL_COLOR_BUFFER_BIT);
  dri_fence* fence = dri_create_fence(context);
  ASSERT_TRUE(fence);
  EXPECT_TRUE(dri_client_wait_sync(context, fence, 0, PIPE_TIMEOUT_INFINITE));
  EXPECT_TRUE(dri_client_wait_sync(nullptr, fence, 0, 0));  // Once signalled, a poll says so too.
  dri_server_wait_sync(context, fence, 0);
  dri_server_wait_sync(context, nullptr, 0);
  dri_destroy_fence(screen.handle(), fence);
}

// A screen that offers sync files exports its fences as new descriptors and imports them again; one that does not
// makes no fence from a descriptor at all.
TEST_P(exported_fences, travel_as_sync_files_where_the_screen_offers_them) {
  const bool native = dri_get_pipe_screen(screen.handle())->caps.native_fence_fd;
  EXPECT_EQ(dri_fence_get_caps(screen.handle()), native ? unsigned(DRI_FENCE_CAP_NATIVE_FD) : 0u);
  dri_fence* exported = dri_create_fence_fd(context, -1);
  if (!native) {
    EXPECT_FALSE(exported);
    EXPECT_FALSE(dri_create_fence_fd(context, STDIN_FILENO));
    return;
  }
  ASSERT_TRUE(exported);
  const int first = dri_get_fence_fd(screen.handle(), exported), second = dri_get_fence_fd(screen.handle(), exported);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  close(second);

  dri_fence* imported = dri_create_fence_fd(context, first);
  ASSERT_TRUE(imported);
  close(first);  // The fence holds its own descriptor.
  EXPECT_TRUE(dri_client_wait_sync(context, imported, 0, PIPE_TIMEOUT_INFINITE));
  const int again = dri_get_fence_fd(screen.handle(), imported);
  EXPECT_GE(again, 0);
  if (again >= 0) close(again);
  dri_server_wait_sync(context, imported, 0);
  dri_destroy_fence(screen.handle(), imported);
  dri_destroy_fence(screen.handle(), exported);
}

INSTANTIATE_TEST_SUITE_P(drivers, exported_fences, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
