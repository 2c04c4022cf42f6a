/*
 * Fills in the limits and extensions of a compiler context by hand, so that shaders can be
 * compiled without a driver.
 */
#include "support/glsl/test_context.h"

namespace brelind {

glsl_test_context::glsl_test_context(gl_api api) {
  extensions.flags.fill(true);
  extensions.api = api;
  extensions.version = is_desktop(api) ? 46 : 32;

  // Runs before the assignments below, which replace what it sets for the same fields; in the
  // other order it could overwrite them.
  init_implementation_limits(constants, api);
  constants.glsl_version = constants.glsl_version_compat = 460;
  constants.native_integers = true;
  constants.max_clip_planes = 8;
  constants.max_dual_source_draw_buffers = 1;
  constants.max_viewports = 16;
  constants.max_vertex_streams = 4;
  constants.max_varying_vectors = 32;
  constants.max_samples = constants.max_image_samples = 4;
  constants.max_image_units = constants.max_combined_image_uniforms = 32;
  constants.max_combined_shader_output_resources = 64;
  constants.max_compute_work_group_invocations = 1024;
  constants.max_compute_shared_memory_size = 32768;
  // The same limits go to every stage, so no test depends on which stage it picks.
  for (stage_limits& stage : constants.stage) {
    stage.max_input_components = stage.max_output_components = 128;
    stage.max_atomic_buffers = stage.max_image_uniforms = 8;
    stage.max_atomic_counters = 1024;
  }
}

}  // namespace brelind
