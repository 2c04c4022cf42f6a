// The fragment shaders of blits, as TGSI programs. They take their texture coordinate from generic input 0.
#pragma once

#include <compare>

#include "compiler/tgsi/enums.h"
#include "compiler/tgsi/tokens.h"
#include "util/format/pipe_format.h"

namespace brelind {

enum class blit_fetch : uint8_t {
  sample,            // Through the sampler.
  texel,             // The texel that the coordinate lies in, or the nearest one.
  named_sample,      // Of that texel, the sample in the coordinate's w.
  own_sample,        // Of that texel, the sample that is being shaded.
  resolve,           // The average of that texel's samples.
  resolve_bilinear,  // Four such averages, filtered.
};

enum class blit_output : uint8_t {
  color,
  depth,
  stencil,
  depth_stencil,  // From views 0 and 1.
  packed,         // Depth and stencil as the integer colour that has their bits.
  unpacked,       // The reverse.
};

struct blit_shader_key {
  tgsi_texture_target target;
  blit_fetch fetch;
  blit_output output;
  tgsi_return_type source_type = TGSI_RETURN_TYPE_FLOAT, destination_type = TGSI_RETURN_TYPE_FLOAT;  // Of colours.
  unsigned samples = 0;                                                                              // To resolve.
  pipe_format packed_format = PIPE_FORMAT_NONE;  // The depth-stencil format to pack or unpack.

  auto operator<=>(const blit_shader_key&) const = default;
};

// What the driver's shaders may use.
struct blit_shader_features {
  bool level_zero_opcodes;
  bool size_query;
};

tgsi_tokens blit_shader_tokens(const blit_shader_key& key, blit_shader_features features);

}  // namespace brelind
