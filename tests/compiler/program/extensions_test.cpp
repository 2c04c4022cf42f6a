/*
 * Checks the extension table and the rule by which a context exposes its rows. The first test
 * walks the whole table, looking each row up by name and following its flag. The second builds a
 * fresh context for each case, initialises its flags, switches on a fixed set of extensions and
 * asks whether the case's extension is exposed for that API and version.
 */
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
    // A row may share the flag of another row, but that row must be its own flag, so one step
    // always reaches the flag and there are no chains.
    EXPECT_EQ(extension_info(flag).flag, flag) << extension_name(extension);
  }
  // This is only the beginning of real names such as GL_ARB_depth_texture, so a lookup has to
  // compare whole names.
  EXPECT_EQ(find_extension("GL_ARB_depth"), std::nullopt);
  EXPECT_EQ(find_extension("GL_ZZZ"), std::nullopt);
}

TEST(extensions, are_exposed_by_flag_api_and_version) {
  const struct {
    gl_extension extension;
    gl_api api;
    // Ten times the major version plus the minor one, for desktop GL and ES alike: 33 is 3.3.
    uint8_t version;
    bool exposed;
  } cases[] = {
      {NV_depth_clamp, gl_api::core, 33, true},
      {NV_depth_clamp, gl_api::es2, 32, false},
      {EXT_depth_clamp, gl_api::es2, 20, true},
      {KHR_debug, gl_api::es1, 10, false},
      {KHR_debug, gl_api::es1, 11, true},
      {ARB_sync, gl_api::compat, 21, true},
      {ARB_tessellation_shader, gl_api::core, 45, false},  // no driver flag
      // Multiview needs GL 3.0 or ES 3.0.
      {OVR_multiview2, gl_api::compat, 21, false},
      {OVR_multiview2, gl_api::compat, 30, true},
      {OVR_multiview2, gl_api::es2, 20, false},
      {OVR_multiview2, gl_api::es2, 30, true},
      // Where the shaders or the stages that an extension extends come only with a later version: geometry shaders
      // for ARB_gpu_shader5, and layout qualifiers for the declarations of images and atomic counters and unsigned
      // vectors for bindless handles, which GLSL 1.20 lacks.
      {ARB_gpu_shader5, gl_api::compat, 21, false},
      {ARB_gpu_shader5, gl_api::compat, 32, true},
      {ARB_gpu_shader5, gl_api::core, 31, false},
      {ARB_bindless_texture, gl_api::compat, 33, false},
      {ARB_bindless_texture, gl_api::core, 33, false},
      {ARB_bindless_texture, gl_api::core, 40, true},
      {ARB_shader_image_load_store, gl_api::compat, 21, false},
      {ARB_shader_image_load_store, gl_api::compat, 30, true},
      {ARB_shader_image_load_store, gl_api::core, 31, true},
      {ARB_shader_atomic_counters, gl_api::compat, 21, false},
      {ARB_shader_atomic_counters, gl_api::compat, 30, true},
      {ARB_shader_image_size, gl_api::compat, 21, false},
      {ARB_shader_atomic_counter_ops, gl_api::compat, 21, false},
      // Ballots are 64-bit integers.
      {ARB_shader_ballot, gl_api::compat, 33, false},
      {ARB_shader_ballot, gl_api::compat, 40, true},
      {ARB_compute_shader, gl_api::core, 33, false},
      {ARB_compute_shader, gl_api::core, 42, true},
  };
  for (const auto& c : cases) {
    context_extensions extensions{.api = c.api, .version = c.version};
    init_extension_flags(extensions);
    // These flags are set for every case, so a false result for one of them comes from the API or
    // version: compute shaders are hidden in core 3.3 and exposed in 4.2. ARB_tessellation_shader
    // is left out on purpose, to show a version that suffices without a flag.
    for (gl_extension supported : {EXT_depth_clamp, OVR_multiview2, ARB_gpu_shader5, ARB_bindless_texture,
                                   ARB_shader_image_load_store, ARB_shader_atomic_counters, ARB_compute_shader,
                                   ARB_shader_image_size, ARB_shader_atomic_counter_ops, ARB_shader_ballot})
      extensions[supported] = true;
    EXPECT_EQ(extensions.has(c.extension), c.exposed) << extension_name(c.extension);
  }
}

}  // namespace
}  // namespace brelind
