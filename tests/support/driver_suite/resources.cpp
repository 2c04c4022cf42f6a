#include "support/allocation/allocation_watch.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// A resource whose record cannot be had is refused as one whose storage cannot, with no resource rather than an
// exception, which the state tracker could not tell from any other command that ran out of memory.
TEST(resources, creation_without_memory_returns_no_resource) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  driver_rig rig(create_tested_screen);
  const pipe_resource templates[] = {
      {.target = PIPE_BUFFER,
       .format = PIPE_FORMAT_R8_UNORM,
       .width0 = 256,
       .height0 = 1,
       .depth0 = 1,
       .array_size = 1},
      {.target = PIPE_TEXTURE_2D,
       .format = PIPE_FORMAT_R8G8B8A8_UNORM,
       .width0 = 4,
       .height0 = 4,
       .depth0 = 1,
       .array_size = 1,
       .last_level = 2,
       .bind = PIPE_BIND_SAMPLER_VIEW},
  };
  for (const pipe_resource& templ : templates) {
    SCOPED_TRACE(&templ - templates);
    {
      const scoped_failing_allocations no_memory;
      pipe_resource* refused = nullptr;
      EXPECT_NO_THROW(refused = rig.screen->resource_create(rig.screen, templ));
      EXPECT_EQ(refused, nullptr);
      if (refused) rig.screen->resource_destroy(rig.screen, refused);
      if (rig.screen->can_create_resource) EXPECT_TRUE(rig.screen->can_create_resource(rig.screen, templ));
    }
    const ref<pipe_resource> made = ref<pipe_resource>::adopt(rig.screen->resource_create(rig.screen, templ));
    EXPECT_NE(made, nullptr);
  }
}

}  // namespace
}  // namespace brelind
