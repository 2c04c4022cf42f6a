// What happens to a quad after setup: shading, the depth and stencil tests, and blending into the colour tiles.
// The tests come first when the shader cannot affect them.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "drivers/spanpipe/raster/color_output.h"
#include "drivers/spanpipe/raster/depth_stencil.h"

namespace brelind {

struct spanpipe_shader;

class quad_pipeline {
 public:
  explicit quad_pipeline(spanpipe_context& context) : context_(context) {}

  // Takes the context's state for the quads to come.
  void begin();
  void run(const raster_primitive& primitive, unsigned x, unsigned y, unsigned mask);

  // What `begin` made for the present state: the stage of a bound depth-stencil surface, and one output for each
  // bound colour buffer.
  const depth_stencil_stage* depth_stencil() const { return depth_stencil_ ? &*depth_stencil_ : nullptr; }
  std::span<const color_output> color_outputs() const { return outputs_; }

  // Comes before a shader is deleted.
  void forget_shader(const spanpipe_shader& shader);

 private:
  void shade(quad& quad, const quad_vector& position);
  void test_alpha(quad& quad) const;
  void test_and_count(quad& quad);

  spanpipe_context& context_;
  tgsi_interpreter_state machine_{VORL_SHADER_FRAGMENT};
  const spanpipe_shader* shader_ = nullptr;  // The one that the machine has decoded.
  bool tests_first_ = false;
  std::optional<depth_stencil_stage> depth_stencil_;
  std::vector<color_output> outputs_;
};

}  // namespace brelind
