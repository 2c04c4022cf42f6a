// The depth-bounds, stencil and depth tests, on the packed texels of the depth tile cache.
#pragma once

#include "drivers/spanpipe/raster/quad.h"
#include "pipe/interface/state.h"

namespace brelind {

struct spanpipe_context;

// How the stage treats quads. `untested` passes them on as they are; `z16` tests 16-bit depth alone, with one
// comparison per depth function and the depth written where it passes; `general` handles every state.
enum class depth_stencil_path { general, untested, z16 };

// What the shader stage tells the depth and stencil stage.
struct fragment_test_inputs {
  bool shader_gives_reference;  // The shader writes the stencil reference, and the tests come after it.
  bool interpolated_depth;      // The depth is the primitive's: the shader writes none, or the tests come first.
};

// For the context's present state, which has a depth-stencil surface. The path is chosen for that state once.
class depth_stencil_stage {
 public:
  depth_stencil_stage(spanpipe_context& context, fragment_test_inputs inputs);

  // Takes the pixels that fail out of the quad's mask.
  void run(quad& quad) const { (this->*run_)(quad); }
  depth_stencil_path path() const { return path_; }

 private:
  using runner = void (depth_stencil_stage::*)(quad&) const;

  void choose_path(bool interpolated_depth);
  void run_general(quad& quad) const;
  void run_untested(quad&) const {}
  template <pipe_compare_func Func>
  void run_z16(quad& quad) const;

  // One aspect of a texel. It has no bits when the format lacks it.
  struct field {
    unsigned shift = 0;
    uint64_t max = 0;

    uint32_t of(uint64_t texel) const { return texel >> shift & max; }
    void set(uint64_t& texel, uint64_t value) const { texel = (texel & ~(max << shift)) | (value & max) << shift; }
  };

  uint32_t to_stored_depth(double depth) const;
  bool depth_passes(pipe_compare_func func, uint32_t incoming, uint32_t stored) const;
  float fragment_depth(const quad& quad, unsigned pixel) const;
  bool test_pixel(const quad& quad, unsigned pixel, uint64_t& texel) const;

  spanpipe_context& context_;
  const pipe_depth_stencil_alpha_state& state_;
  const bool shader_gives_reference_;
  unsigned texel_size_;
  field depth_, stencil_;
  bool is_float_;
  depth_stencil_path path_ = depth_stencil_path::general;
  runner run_ = &depth_stencil_stage::run_general;
};

}  // namespace brelind
