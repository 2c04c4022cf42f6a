// Writing a shader's colour to one colour buffer: clamping, blending or a logic operation, and the write mask.
#pragma once

#include <optional>

#include "drivers/spanpipe/raster/quad.h"
#include "pipe/interface/state.h"

namespace brelind {

struct spanpipe_context;
class spanpipe_tile_cache;

// How an output writes. The paths other than `general` serve a lone buffer in slot 0, with every channel written and
// no logic operation: `plain` without blending, `additive` and `source_alpha` for those blends, the same for colour and
// alpha.
enum class color_path { general, plain, additive, source_alpha };

// For the context's present state, in which that buffer is bound. `source` is the shader's colour output. The path is
// chosen for that state once.
class color_output {
 public:
  color_output(spanpipe_context& context, unsigned buffer, unsigned source);

  void write(const quad& quad) const { (this->*write_)(quad); }
  color_path path() const { return path_; }

 private:
  using writer = void (color_output::*)(const quad&) const;

  color_path path_for(const spanpipe_context& context, unsigned buffer) const;
  template <color_path Path>
  void write_as(const quad& quad) const;
  float4 in_range(float4 color) const;
  float4 from_shader(const quad& quad, unsigned output, unsigned pixel) const;
  float4 blend(float4 source, float4 second_source, float4 destination) const;
  float4 combine_bits(float4 source, float4 destination) const;
  float4 as_stored(float4 color) const;

  spanpipe_tile_cache* tiles_;
  unsigned source_;
  pipe_format format_;
  pipe_rt_blend_state state_;
  std::optional<pipe_logicop> logic_operation_;
  std::optional<float> lowest_;  // Of a normalised format, whose highest value is 1.
  bool clamps_source_;
  float4 constant_;
  color_path path_;
  writer write_;
};

}  // namespace brelind
