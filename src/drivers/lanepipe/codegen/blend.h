// Combines shaded colours with one sample of a colour buffer: blending, logic operations and the write mask.
// Every format blends in floats, one vector for each component, which costs no more than packed 8-bit arithmetic would.
#pragma once

#include "drivers/lanepipe/codegen/fragment_variant.h"
#include "drivers/lanepipe/codegen/pixel_group.h"

namespace brelind {

// Floats, or the bits of integers.
struct lp_blend_inputs {
  jit_vec4 source, second_source, constant;
};

// The words of the pixels that colour buffer `index` holds afterwards, for those that it holds now; none for a format
// that cannot be written.
std::vector<jit_value> lp_blend_words(const lp_fs_state_key& key, unsigned index, const format_description& format,
                                      const lp_blend_inputs& inputs, jit_list<jit_value> old_words);

// Writes `lanes` of colour buffer `index`.
void fs_blend_and_store(const lp_fs_state_key& key, unsigned index, const lp_stored_pixels& buffer,
                        const lp_blend_inputs& inputs, const jit_value& lanes);

// The lanes that pass.
jit_value lp_gen_alpha_test(const lp_fs_state_key& key, const jit_value& alpha, const jit_value& reference);

// The samples that each lane keeps, as bits.
jit_value lp_gen_alpha_to_coverage(const lp_fs_state_key& key, const lp_pixel_group& group, const jit_value& alpha);

}  // namespace brelind
