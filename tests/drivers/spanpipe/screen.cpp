#include "drivers/spanpipe/spanpipe.h"
#include "support/driver_suite/suite.h"

namespace brelind {

pipe_screen* create_tested_screen(soft_winsys& winsys) { return spanpipe_create_screen(winsys); }

namespace {

TEST(spanpipe, a_texture_beyond_one_gibibyte_is_refused) {
  const driver_rig rig(spanpipe_create_screen);
  EXPECT_FALSE(rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, 16384, 16384));
  EXPECT_TRUE(rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, 4096, 4096, 1, 13));
}

}  // namespace
}  // namespace brelind
