// The depth-bounds, stencil and depth tests, on the packed texels of the depth tile cache.
#pragma once

#include "drivers/spanpipe/raster/quad.h"
#include "pipe/interface/state.h"

namespace brelind {

struct spanpipe_context;

// For the context's present state, which has a depth-stencil surface.
class depth_stencil_stage {
 public:
  depth_stencil_stage(spanpipe_context& context, bool shader_gives_reference);

  // Takes the pixels that fail out of the quad's mask.
  void run(quad& quad) const;

 private:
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
};

}  // namespace brelind
