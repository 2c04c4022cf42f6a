// Storage images: reads, writes, queries, texel pointers and the atomics on them, as NIR image intrinsics on a
// deref cast of the image handle.
#pragma once

#include "compiler/spirv/module/dispatch.h"

namespace brelind {

// The value of an OpImageTexelPointer.
struct vtn_image_pointer {
  nir_deref_instr* image;
  nir_def* coordinate;  // four components
  nir_def* sample;
  nir_def* level;
};

// The id's vector or scalar, padded with undefined components to four.
nir_def* vtn_ssa_id_as_vec4(spirv_translation_state& b, uint32_t id);

void vtn_emit_image_op(spirv_translation_state& b, spv_op opcode, vtn_words w);

inline constexpr spv_op vtn_image_opcodes[] = {
    spv_op::OpImageTexelPointer, spv_op::OpImageRead,       spv_op::OpImageWrite,
    spv_op::OpImageQueryFormat,  spv_op::OpImageQueryOrder, spv_op::OpImageSparseRead,
};
inline constexpr vtn_body_family vtn_image_body_family{vtn_emit_image_op, vtn_image_opcodes};

}  // namespace brelind
