// A texture of random texels between guard pages, with a scalar sampler written from OpenGL 4.5, chapter 8.
#pragma once

#include <array>
#include <memory>
#include <random>

#include "pipe/brelvm/core/jit_records.h"
#include "pipe/brelvm/sample/keys.h"
#include "pipe/interface/state.h"
#include "support/jit/guarded_memory.h"

namespace brelind {

using color4 = std::array<float, 4>;
using int3 = std::array<int, 3>;

struct reference_lookup {
  color4 coords;
  float lod = 0;
  float depth_reference = 0;
  int3 offsets = {};
  int gather_component = -1;
};

class test_texture {
 public:
  // The depth of an array is its number of layers, counting faces.
  test_texture(pipe_texture_target target, pipe_format format, int3 size, int levels);

  static_texture_key key;
  brelvm_jit_texture record = {};

  int dimensions() const;
  int3 size(int level) const;
  uint8_t* texel_address(int level, int3 at) const;
  color4 texel(int level, int3 at) const;
  color4 sample(const pipe_sampler_state& sampler, reference_lookup lookup) const;

 private:
  color4 filter_level(const pipe_sampler_state& sampler, const reference_lookup& lookup, int level, int layer, int face,
                      bool linear) const;
  color4 seamless_texel(int level, int layer, int face, int x, int y) const;

  std::unique_ptr<guarded_memory> memory_;
};

}  // namespace brelind
