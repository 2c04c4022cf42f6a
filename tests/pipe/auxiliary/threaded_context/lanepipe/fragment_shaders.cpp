// Fragment shaders are made on the application's thread while the driver thread binds, draws with and deletes the
// ones before them; the draw module keeps a copy of each for its own variants.
#include <string>

#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

TEST(fragment_shaders, are_made_while_the_driver_thread_deletes_others) {
  driver_rig rig(create_tested_screen, 16, 16);
  constexpr unsigned shaders = 300;
  for (unsigned i = 1; i <= shaders; ++i) {
    rig.use_fragment_shader("FRAG\nDCL OUT[0], COLOR[0]\nIMM[0] FLT32 {" + std::to_string(float(i) / shaders) +
                            ", 0, 1, 1}\nMOV OUT[0], IMM[0]\nEND\n");
    rig.fill({});
  }
  EXPECT_TRUE(is_near(rig.pixel(7, 7), {1, 0, 1, 1}));
}

}  // namespace
}  // namespace brelind
