#include <algorithm>
#include <string>
#include <vector>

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

// A triangle drawn once with each winding as the front: the shader reads 1 for its face one time and -1 the other.
TEST(spanpipe_fragment_tests, a_back_facing_triangle_reads_a_negative_face) {
  driver_rig rig(create_tested_screen);
  rig.use_fragment_shader("FRAG\nDCL IN[0], FACE, CONSTANT\nDCL OUT[0], COLOR[0]\nMOV OUT[0], IN[0].xxxx\nEND\n");
  const vec4 white = {1, 1, 1, 1};
  const rig_vertex triangle[] = {{{0, 0, 0.5f, 1}, white}, {{0, 8, 0.5f, 1}, white}, {{8, 0, 0.5f, 1}, white}};
  std::vector<float> faces;
  for (const bool front_ccw : {false, true}) {
    rig.rasterizer.front_ccw = front_ccw;
    rig.draw(VORL_PRIM_TRIANGLES, triangle);
    faces.push_back(rig.pixel(1, 1)[0]);
  }
  std::ranges::sort(faces);
  EXPECT_EQ(faces, (std::vector<float>{-1, 1}));
}

// A fill under a stencil test that passes only the reference 0, the cleared value: the shader's own reference of 5
// counts unless the tests run before it, and a shader that kills every pixel leaves the buffers as they were.
TEST(spanpipe_fragment_tests, the_shader_decides_the_stencil_reference_and_what_survives) {
  const std::string stencil_shader =
      "DCL OUT[0], COLOR[0]\nDCL OUT[1], STENCIL\nIMM[0] FLT32 {0, 1, 0, 1}\n"
      "IMM[1] INT32 {5, 5, 5, 5}\nMOV OUT[0], IMM[0]\nMOV OUT[1].y, IMM[1].xxxx\nEND\n";
  const struct {
    const char* what;
    std::string shader;
    bool drawn;
  } cases[] = {
      {"the shader's reference", "FRAG\n" + stencil_shader, false},
      {"early tests with the state's reference", "FRAG\nPROPERTY FS_EARLY_DEPTH_STENCIL 1\n" + stencil_shader, true},
      {"the same shader without its stencil output",
       "FRAG\nDCL OUT[0], COLOR[0]\nIMM[0] FLT32 {0, 1, 0, 1}\n"
       "MOV OUT[0], IMM[0]\nEND\n",
       true},
      {"every pixel killed", "FRAG\nDCL OUT[0], COLOR[0]\nIMM[0] FLT32 {0, 1, 0, 1}\nMOV OUT[0], IMM[0]\nKILL\nEND\n",
       false},
  };
  for (const auto& each : cases) {
    driver_rig rig(create_tested_screen);
    rig.tests = {.stencil = {{true, PIPE_FUNC_EQUAL, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP,
                              0xFF, 0xFF}},
                 .depth_enabled = true,
                 .depth_writemask = true,
                 .depth_func = PIPE_FUNC_LESS};
    rig.use_fragment_shader(each.shader);
    rig.fill({1, 0, 0, 1}, 0.5f);
    EXPECT_TRUE(is_near(rig.pixel(3, 5), each.drawn ? vec4{0, 1, 0, 1} : vec4{})) << each.what;
    EXPECT_NEAR(rig.read(*rig.depth_stencil)[5 * 16 + 3][0], each.drawn ? 0.5f : 1.0f, 1e-6f) << each.what;
  }
}

}  // namespace
}  // namespace brelind
