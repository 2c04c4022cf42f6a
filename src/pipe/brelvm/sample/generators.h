// The objects through which shader translators reach textures and images: by a unit that is known while generating,
// by one chosen at run time, or by a handle. A unit without a key gives zeros. The keys must outlive the object.
#pragma once

#include "pipe/brelvm/sample/keys.h"
#include "pipe/brelvm/sample/request.h"

namespace brelind {

class brelvm_soa_sampler {
 public:
  explicit brelvm_soa_sampler(std::span<const static_sampler_unit> units) : units_(units) {}

  brelvm_texels emit_tex_sample(jit_module_state& state, brelvm_sample_params params) const;
  jit_vec4 emit_size_query(jit_module_state& state, const brelvm_size_query_params& params) const;

 private:
  static_sampler_unit keys_of(const brelvm_sample_params& params) const;
  brelvm_texels emit_inline(jit_module_state& state, const brelvm_sample_params& params) const;
  brelvm_texels emit_shared_call(jit_module_state& state, brelvm_sample_params params) const;

  std::span<const static_sampler_unit> units_;
};

class brelvm_soa_image {
 public:
  explicit brelvm_soa_image(std::span<const static_texture_key> keys) : keys_(keys) {}

  brelvm_texels emit_op(jit_module_state& state, const brelvm_image_params& params) const;
  jit_vec4 emit_size_query(jit_module_state& state, const brelvm_size_query_params& params) const;

 private:
  std::span<const static_texture_key> keys_;
};

}  // namespace brelind
