#include <gtest/gtest.h>

#include <vector>

#include "brelind/context.h"
#include "brelind/fence.h"
#include "fake_loader.h"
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
  dri_destroy_fence(screen.handle(), fence);
  EXPECT_EQ(events.references, 0);

  driUnbindContext(context);
  driDestroyContext(context);
}

}  // namespace
}  // namespace brelind
