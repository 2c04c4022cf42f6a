// Inline code for one request on one texture or image whose keys are known. Shader translators go through
// generators.h; a driver calls these to build the functions behind its handles. Nothing outside a resource is touched,
// whatever the operands hold.
#pragma once

#include "pipe/brelvm/sample/keys.h"
#include "pipe/brelvm/sample/request.h"

namespace brelind {

// A fetch does not read `sampler`.
brelvm_texels emit_texture_sample_soa(const static_sampler_unit& keys, const jit_ptr<brelvm_jit_texture>& texture,
                                      const jit_ptr<brelvm_jit_sampler>& sampler, brelvm_sample_params params);

jit_vec4 brelvm_size_query_soa(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture,
                               const brelvm_size_query_params& params);
jit_vec4 brelvm_size_query_soa(const static_texture_key& key, const jit_ptr<brelvm_jit_image>& image,
                               const brelvm_size_query_params& params);

brelvm_texels brelvm_image_op_soa(const static_texture_key& key, const jit_ptr<brelvm_jit_image>& image,
                                  brelvm_image_params params);

}  // namespace brelind
