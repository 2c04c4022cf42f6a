// A scene drawn by each software driver, once directly and once behind the threaded context: the same pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

// Has the same signature as the creator it is given, so that the plain and the wrapped version
// both fit a driver_pair as function pointers. A null screen is passed on as it is.
template <auto Create>
pipe_screen* threaded(soft_winsys& winsys) {
  pipe_screen* screen = Create(winsys);
  if (screen) tc_wrap_screen_contexts(*screen);
  return screen;
}

struct driver_pair {
  const char* name;
  driver_rig::screen_creator direct, wrapped;
};

// Draws the same scene on each call, through different kinds of draw: single, with several ranges,
// indexed, and as a strip with the depth test on.
std::vector<vec4> draw_scene(driver_rig::screen_creator create) {
  driver_rig rig(create, 32, 32);
  rig.fill({0.1f, 0.2f, 0.3f, 1});
  const auto vertex = [](float x, float y, float value) {
    return rig_vertex{{x, y, 0.5f, 1}, {value, 1 - value, 0.5f, 1}};
  };
  std::vector<rig_vertex> triangles;
  for (int i = 0; i < 12; ++i) {
    // The remainders scatter the triangles over the target. For i = 9 the corner is at (27, 9) and
    // the triangle reaches x = 36, past the right edge at 32.
    const float x = float(i * 3 % 29), y = float(i * 7 % 27);
    triangles.insert(triangles.end(),
                     {vertex(x, y, i / 12.0f), vertex(x + 9, y + 1, 0.25f), vertex(x + 2, y + 8, 0.75f)});
  }
  rig.draw(VORL_PRIM_TRIANGLES, std::span(triangles).first(9));
  rig.draw(VORL_PRIM_TRIANGLES, std::span(triangles).subspan(9, 9));
  // Vertices 24 to 26 are skipped, so the ranges cannot be taken for one run of 18.
  const pipe_draw_start_count_bias ranges[] = {{18, 6, 0}, {27, 3, 0}, {30, 6, 0}};
  rig.draw(VORL_PRIM_TRIANGLES, triangles, ranges);
  const uint16_t indices[] = {2, 1, 0, 5, 4, 3, 8, 7, 6};
  // The indices count from vertex 3, where the span begins, and run backwards through each
  // triangle.
  rig.draw_indexed(VORL_PRIM_TRIANGLES, std::span(triangles).subspan(3, 9), indices);
  rig.tests.depth_enabled = true;
  rig.tests.depth_func = PIPE_FUNC_LESS;
  rig.draw(VORL_PRIM_TRIANGLE_STRIP, std::span(triangles).first(4));
  return rig.read(*rig.color);
}

class threaded_pixels : public testing::TestWithParam<driver_pair> {};

TEST_P(threaded_pixels, are_those_of_the_driver_alone) {
  const std::vector<vec4> direct = draw_scene(GetParam().direct), wrapped = draw_scene(GetParam().wrapped);
  ASSERT_EQ(direct.size(), wrapped.size());
  unsigned different = 0;
  // Compares the bits rather than allowing a tolerance, and counts the differing pixels so that a
  // failure gives one number.
  for (size_t i = 0; i < direct.size(); ++i) different += std::memcmp(&direct[i], &wrapped[i], sizeof(vec4)) != 0;
  EXPECT_EQ(different, 0u);
  EXPECT_NE(direct.front(), direct[direct.size() / 2]);  // the scene drew something
}

INSTANTIATE_TEST_SUITE_P(
    drivers, threaded_pixels,
    testing::Values(driver_pair{"lanepipe", lanepipe_create_screen, threaded<lanepipe_create_screen>},
                    driver_pair{"spanpipe", spanpipe_create_screen, threaded<spanpipe_create_screen>}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brelind
