#include <string>

#include "drivers/spanpipe/spanpipe.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// Writes IN[0] as its colour and, where it declares a depth output, 0.25 as its depth.
std::string depth_writing_shader(bool tests_early) {
  return std::string("FRAG\n") + (tests_early ? "PROPERTY FS_EARLY_DEPTH_STENCIL 1\n" : "") +
         "DCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR[0]\nDCL OUT[1], POSITION\n"
         "IMM[0] FLT32 {0.25, 0, 0, 0}\nMOV OUT[0], IN[0]\nMOV OUT[1].z, IMM[0].xxxx\nEND\n";
}

// A fill at depth one half over a depth buffer cleared to one: what each test lets through, and the depth it leaves.
TEST(spanpipe_fragment_tests, alpha_bounds_and_early_tests_decide_what_reaches_the_buffers) {
  const struct {
    const char* what;
    pipe_compare_func alpha_func;  // ALWAYS for no alpha test
    float alpha;
    bool bounds, writes_depth, tests_early;
    bool drawn;
    float depth;
  } cases[] = {
      {"nothing in the way", PIPE_FUNC_ALWAYS, 1, false, false, false, true, 0.5f},
      {"an alpha test that never passes", PIPE_FUNC_NEVER, 1, false, false, false, false, 1},
      {"an alpha test failed", PIPE_FUNC_GREATER, 0.25f, false, false, false, false, 1},
      {"an alpha test passed", PIPE_FUNC_GREATER, 0.75f, false, false, false, true, 0.5f},
      {"stored depth outside the bounds", PIPE_FUNC_ALWAYS, 1, true, false, false, false, 1},
      {"the shader's depth", PIPE_FUNC_ALWAYS, 1, false, true, false, true, 0.25f},
      {"early tests before the shader's depth", PIPE_FUNC_ALWAYS, 1, false, true, true, true, 0.5f},
  };
  for (const auto& each : cases) {
    driver_rig rig(create_tested_screen);
    rig.tests = {.alpha_enabled = each.alpha_func != PIPE_FUNC_ALWAYS,
                 .alpha_func = each.alpha_func,
                 .depth_enabled = true,
                 .depth_writemask = true,
                 .depth_func = PIPE_FUNC_LESS,
                 .depth_bounds_test = each.bounds,
                 .alpha_ref_value = 0.5f,
                 .depth_bounds_min = 0,
                 .depth_bounds_max = 0.75};
    if (each.writes_depth) rig.use_fragment_shader(depth_writing_shader(each.tests_early));
    const vec4 color = {0, 1, 0, each.alpha};
    rig.fill(color, 0.5f);
    EXPECT_TRUE(is_near(rig.pixel(3, 5), each.drawn ? color : vec4{})) << each.what;
    EXPECT_NEAR(rig.read(*rig.depth_stencil)[5 * 16 + 3][0], each.depth, 1e-6f) << each.what;
  }
}

}  // namespace
}  // namespace brelind
