#include "compiler/program/extensions.h"

#include <gtest/gtest.h>

namespace brelind {
namespace {

using enum gl_extension;

TEST(extensions, every_row_is_found_by_name_and_names_a_flag_of_its_own_group) {
  for (unsigned i = 0; i < gl_extension_count; ++i) {
    const auto extension = gl_extension(i);
    EXPECT_EQ(find_extension(extension_name(extension)), extension);
    const gl_extension flag = extension_info(extension).flag;
    EXPECT_EQ(extension_info(flag).flag, flag) << extension_name(extension);
  }
  EXPECT_EQ(find_extension("GL_ARB_depth"), std::nullopt);
  EXPECT_EQ(find_extension("GL_ZZZ"), std::nullopt);
}

TEST(extensions, are_exposed_by_flag_api_and_version) {
  const struct {
    gl_extension extension;
    gl_api api;
    uint8_t version;
    bool exposed;
  } cases[] = {
      {NV_depth_clamp, gl_api::core, 33, true},
      {NV_depth_clamp, gl_api::es2, 32, false},
      {EXT_depth_clamp, gl_api::es2, 20, true},
      {KHR_debug, gl_api::es1, 10, false},
      {KHR_debug, gl_api::es1, 11, true},
      {ARB_sync, gl_api::compat, 21, true},
      {ARB_gpu_shader5, gl_api::core, 45, false},
      // Multiview needs GL 3.0 or ES 3.0.
      {OVR_multiview2, gl_api::compat, 21, false},
      {OVR_multiview2, gl_api::compat, 30, true},
      {OVR_multiview2, gl_api::es2, 20, false},
      {OVR_multiview2, gl_api::es2, 30, true},
  };
  for (const auto& c : cases) {
    context_extensions extensions{.api = c.api, .version = c.version};
    init_extension_flags(extensions);
    extensions[EXT_depth_clamp] = extensions[OVR_multiview2] = true;
    EXPECT_EQ(extensions.has(c.extension), c.exposed) << extension_name(c.extension);
  }
}

}  // namespace
}  // namespace brelind
