/*
 * Takes one quad at a time through the fragment shader, the alpha test and the depth and stencil
 * tests, and hands what is left to the colour outputs. `begin` turns the context's state into a
 * bound shader, an order of tests, an optional depth-stencil stage and a list of outputs; `run`
 * relies on these for each quad, so `begin` must come again after that state changes. The quad's
 * mask ties the steps together: shading and the alpha test only clear bits in it, and a quad with
 * none left is neither shaded nor written.
 */
#include "drivers/spanpipe/raster/quad_pipeline.h"

#include <algorithm>

#include "drivers/spanpipe/compare.h"
#include "drivers/spanpipe/context.h"

namespace brelind {
namespace {

// Takes whole pixel numbers, because setup has already moved the planes by its pixel offset. In a
// quad at (4, 6), pixel 3 is (5, 7), and its depth is a0 + 5 * dadx + 7 * dady.
quad_vector position_of(const quad& quad) {
  const tgsi_interp_coefficients& plane = quad.primitive.position;
  quad_vector position;
  for (unsigned pixel = 0; pixel < TGSI_QUAD_SIZE; ++pixel) {
    const float x = position[TGSI_SWIZZLE_X].f[pixel] = quad.pixel_x(pixel);
    const float y = position[TGSI_SWIZZLE_Y].f[pixel] = quad.pixel_y(pixel);
    for (unsigned channel : {TGSI_SWIZZLE_Z, TGSI_SWIZZLE_W})
      position[channel].f[pixel] = plane.a0[channel] + plane.dadx[channel] * x + plane.dady[channel] * y;
    // Added to the interpolated depth, so that both draws of one triangle, moved and not, round alike.
    position[TGSI_SWIZZLE_Z].f[pixel] += quad.primitive.depth_offset;
  }
  return position;
}

}  // namespace

// `begin` knows a bound shader by its address alone, so a new shader at the address of a deleted
// one would pass for bound already.
void quad_pipeline::forget_shader(const spanpipe_shader& shader) {
  if (shader_ == &shader) shader_ = nullptr;
}

void quad_pipeline::begin() {
  spanpipe_stage& stage = context_.stages[VORL_SHADER_FRAGMENT];
  // Bound before it is taken as the shader, so that a bind that runs out of memory is made again.
  if (shader_ != stage.shader && stage.shader)
    tgsi_exec_bind(&machine_, stage.shader->tokens.data(), &stage.samplers, &stage.images, &stage.buffers);
  shader_ = stage.shader;
  machine_.constant_buffers = stage.constants;
  machine_.flat_color = context_.rasterizer->flatshade;
  stage.samplers.revalidate();

  static constexpr tgsi_scan_result no_shader{};
  const tgsi_scan_result& info = shader_ ? shader_->info : no_shader;
  const bool affects_tests = info.uses_kill || info.writes_depth || info.writes_stencil || info.writes_memory ||
                             context_.depth_stencil->alpha_enabled;
  // A shader that may kill pixels makes the tests wait, or depth would be written for pixels that
  // it then drops. The early-test property overrides this.
  tests_first_ = info.properties[TGSI_PROPERTY_FS_EARLY_DEPTH_STENCIL] || !affects_tests;

  const pipe_framebuffer_state& framebuffer = *context_.framebuffer;
  depth_stencil_.reset();
  if (framebuffer.zsbuf)
    depth_stencil_.emplace(context_,
                           fragment_test_inputs{.shader_gives_reference = info.writes_stencil && !tests_first_,
                                                .interpolated_depth = !info.writes_depth || tests_first_});
  outputs_.clear();
  // Unbound buffers are skipped without renumbering the rest: with 0 and 2 bound, the outputs get
  // colours 0 and 2, or colour 0 twice under the property.
  for (unsigned buffer = 0; shader_ && buffer < framebuffer.nr_cbufs; ++buffer)
    if (framebuffer.cbufs[buffer])
      outputs_.emplace_back(context_, buffer, info.properties[TGSI_PROPERTY_FS_COLOR0_WRITES_ALL_CBUFS] ? 0 : buffer);
}

void quad_pipeline::shade(quad& quad, const quad_vector& position) {
  context_.queries.counters().statistics.ps_invocations += std::popcount(quad.mask);
  machine_.interp_coefficients = quad.primitive.inputs;
  machine_.quad_position = position;
  machine_.front_face = quad.primitive.is_back_facing ? -1 : 1;
  machine_.live_lane_mask = quad.mask;
  quad.mask &= tgsi_exec_run(&machine_);

  const tgsi_scan_result& info = shader_->info;
  for (unsigned i = 0; i < info.output_count; ++i) {
    const quad_vector& output = machine_.outputs[i];
    switch (info.output_semantic[i]) {
      case TGSI_SEMANTIC_COLOR: quad.colors[info.output_semantic_index[i]] = output; break;
      // Replaces the interpolated depth that `run` stored, which matters only when the tests come
      // after shading.
      case TGSI_SEMANTIC_POSITION: quad.depth = output[TGSI_SWIZZLE_Z]; break;
      case TGSI_SEMANTIC_STENCIL: quad.stencil = output[TGSI_SWIZZLE_Y]; break;
      default: break;
    }
  }
}

void quad_pipeline::test_alpha(quad& quad) const {
  const pipe_depth_stencil_alpha_state& state = *context_.depth_stencil;
  if (!state.alpha_enabled) return;
  for (unsigned pixel = 0; pixel < TGSI_QUAD_SIZE; ++pixel) {
    const float alpha = quad.colors[0][TGSI_SWIZZLE_W].f[pixel];
    if (!passes(state.alpha_func, context_.rasterizer->clamp_fragment_color ? std::clamp(alpha, 0.0f, 1.0f) : alpha,
                state.alpha_ref_value))
      quad.mask &= ~(1u << pixel);
  }
}

void quad_pipeline::test_and_count(quad& quad) {
  if (depth_stencil_ && quad.mask) depth_stencil_->run(quad);
  // Without a depth-stencil surface every live pixel counts as passed.
  context_.queries.counters().fragments_passed += std::popcount(quad.mask);
}

void quad_pipeline::run(const raster_primitive& primitive, unsigned x, unsigned y, unsigned mask) {
  quad quad = {primitive, x, y, mask};
  const quad_vector position = position_of(quad);
  quad.depth = position[TGSI_SWIZZLE_Z];

  if (tests_first_) test_and_count(quad);
  if (quad.mask && shader_) {
    shade(quad, position);
    test_alpha(quad);
  }
  if (!tests_first_) test_and_count(quad);
  if (quad.mask)
    for (const color_output& output : outputs_) output.write(quad);
}

}  // namespace brelind
