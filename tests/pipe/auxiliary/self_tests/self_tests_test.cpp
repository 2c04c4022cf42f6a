#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/self_tests/self_tests.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

std::vector<std::string> run_on(driver_rig::screen_creator create) {
  const driver_rig rig(create);
  std::vector<std::string> lines;
  util_run_test_list(*rig.screen, [&](const char* line) { lines.emplace_back(line); });
  return lines;
}

TEST(self_tests, list_each_test_once) {
  for (const auto create : {spanpipe_create_screen, lanepipe_create_screen}) {
    const std::vector<std::string> lines = run_on(create);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    SCOPED_TRACE(all);
    std::vector<std::string> results;
    for (const std::string& line : lines)
      if (line.starts_with("Test(")) results.push_back(line.substr(0, line.find(") = ") + 1));
    EXPECT_EQ(results,
              (std::vector<std::string>{
                  "Test(disabled_fragment_shader)", "Test(tgsi_vs_window_space_position)",
                  "Test(null_sampler_view: 2D)", "Test(null_sampler_view: BUFFER)", "Test(util_test_constant_buffer)",
                  "Test(test_texture_barrier: sampler, 1 samples)", "Test(test_texture_barrier: sampler, 2 samples)",
                  "Test(test_texture_barrier: sampler, 4 samples)", "Test(test_texture_barrier: sampler, 8 samples)",
                  "Test(test_texture_barrier: FBFETCH, 1 samples)", "Test(test_texture_barrier: FBFETCH, 2 samples)",
                  "Test(test_texture_barrier: FBFETCH, 4 samples)", "Test(test_texture_barrier: FBFETCH, 8 samples)",
                  "Test(test_compute_clear_image_shader)", "Test(test_compute_clear_texture)",
                  "Test(test_compute_resource_copy_region)", "Test(test_nv12)"}));
    // What both drivers do right. lanepipe offers four samples, and spanpipe neither several nor framebuffer fetch.
    const bool lanepipe = create == lanepipe_create_screen;
    for (const char* name :
         {"disabled_fragment_shader", "tgsi_vs_window_space_position", "null_sampler_view: 2D",
          "null_sampler_view: BUFFER", "util_test_constant_buffer", "test_texture_barrier: sampler, 1 samples",
          "test_compute_clear_image_shader", "test_compute_clear_texture", "test_compute_resource_copy_region"})
      EXPECT_NE(all.find(std::string("Test(") + name + ") = pass\n"), std::string::npos) << name;
    // Both keep an NV12 texture as one resource, which fails the test of per-plane resources, and say why.
    EXPECT_NE(all.find("incorrect pipe_resource fields\nTest(test_nv12) = fail\n"), std::string::npos);
    for (const char* mode : {"sampler", "FBFETCH"})
      for (const unsigned samples : {1u, 2u, 4u, 8u}) {
        if (samples == 1 && mode == std::string_view("sampler")) continue;
        const bool passes = lanepipe && (samples == 1 || samples == 4);
        const std::string line = std::string("Test(test_texture_barrier: ") + mode + ", " + std::to_string(samples) +
                                 " samples) = " + (passes ? "pass" : "skip") + "\n";
        EXPECT_NE(all.find(line), std::string::npos) << line;
      }
    EXPECT_EQ(all.find("Done"), std::string::npos);  // printed only by the entry that ends the process
  }
}

// The sync-file test runs only where the screen says that fences go out as sync files, after the constant-buffer
// test; a screen that says so without the operations that make the files fails it.
TEST(self_tests, sync_file_fences_follow_the_capability) {
  const driver_rig rig(spanpipe_create_screen);
  ASSERT_FALSE(rig.screen->caps.native_fence_fd);
  rig.screen->caps.native_fence_fd = true;
  std::vector<std::string> results;
  util_run_test_list(*rig.screen, [&](const char* line) {
    if (std::string_view(line).starts_with("Test(")) results.emplace_back(line);
  });
  rig.screen->caps.native_fence_fd = false;
  const auto constant_buffer = std::ranges::find(results, "Test(util_test_constant_buffer) = pass");
  ASSERT_NE(constant_buffer, results.end());
  ASSERT_NE(constant_buffer + 1, results.end());
  EXPECT_EQ(constant_buffer[1], "Test(test_sync_file_fences) = fail");
}

// A screen without window-space positions skips that test under its own name, and the run goes on.
TEST(self_tests, window_space_test_is_skipped_without_the_capability) {
  const driver_rig rig(spanpipe_create_screen);
  rig.screen->caps.vs_window_space_position = false;
  std::vector<std::string> results;
  util_run_test_list(*rig.screen, [&](const char* line) {
    if (std::string_view(line).starts_with("Test(")) results.emplace_back(line);
  });
  ASSERT_GE(results.size(), 3u);
  EXPECT_EQ(results[1], "Test(tgsi_vs_window_space_position) = skip");
  EXPECT_EQ(results[2], "Test(null_sampler_view: 2D) = pass");
}

}  // namespace
}  // namespace brelind
