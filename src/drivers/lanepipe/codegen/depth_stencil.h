// The depth and stencil tests of one sample of a group, and the updates that go with them.
#pragma once

#include "drivers/lanepipe/codegen/fragment_variant.h"
#include "drivers/lanepipe/codegen/pixel_group.h"

namespace brelind {

struct lp_depth_stencil_inputs {
  jit_value depth;                        // a float in [0, 1]
  std::array<jit_value, 2> stencil_refs;  // front and back
  jit_value front_facing;                 // a scalar condition
};

bool lp_writes_stencil(const lp_fs_state_key& key);

// Gives those of `lanes` that pass. With `write`, the buffer is updated.
jit_value lp_gen_depth_stencil_test(const lp_fs_state_key& key, const lp_stored_pixels& buffer,
                                    const lp_depth_stencil_inputs& fragment, const jit_value& lanes, bool write);

}  // namespace brelind
