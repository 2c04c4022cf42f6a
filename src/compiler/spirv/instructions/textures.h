// Sampled images and textures: combining and splitting handles, sampling, fetches, gathers and the texture queries,
// as NIR texture instructions on deref casts of the handles. The handle helpers are shared with images.h.
#pragma once

#include "compiler/spirv/module/dispatch.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

// A deref cast of the image handle that the id holds; `access`, when given, receives the image type's qualifier.
nir_deref_instr* vtn_image_deref_of_handle(spirv_translation_state& b, uint32_t id, gl_access_qualifier* access);

struct vtn_sampled_image_derefs {
  nir_deref_instr* image;
  nir_deref_instr* sampler;
};
vtn_sampled_image_derefs vtn_sampled_image_derefs_of_handle(spirv_translation_state& b, uint32_t id);

// The word of the first argument of one image operand, given the word of the operand mask.
unsigned vtn_image_operand_index(spirv_translation_state& b, vtn_words w, unsigned mask_index,
                                 spv_image_operands operand);

// The texel type that SignExtend or ZeroExtend among the operands make of `type`.
nir_alu_type vtn_apply_sign_zero_extend(spirv_translation_state& b, nir_alu_type type, uint32_t operands);

// Refuses the subpass dimensions, and the buffer dimension from SPIR-V 1.6 on; `what` names the operand.
void vtn_check_image_dim(spirv_translation_state& b, const glsl_type* type, const char* what);

void vtn_emit_texture_op(spirv_translation_state& b, spv_op opcode, vtn_words w);
// The size, level and sample queries, which go to textures or images by their operand's type.
void vtn_route_image_query(spirv_translation_state& b, spv_op opcode, vtn_words w);

inline constexpr spv_op vtn_texture_opcodes[] = {
    spv_op::OpSampledImage,
    spv_op::OpImageSampleImplicitLod,
    spv_op::OpImageSampleExplicitLod,
    spv_op::OpImageSampleDrefImplicitLod,
    spv_op::OpImageSampleDrefExplicitLod,
    spv_op::OpImageSampleProjImplicitLod,
    spv_op::OpImageSampleProjExplicitLod,
    spv_op::OpImageSampleProjDrefImplicitLod,
    spv_op::OpImageSampleProjDrefExplicitLod,
    spv_op::OpImageFetch,
    spv_op::OpImageGather,
    spv_op::OpImageDrefGather,
    spv_op::OpImage,
    spv_op::OpImageQueryLod,
    spv_op::OpImageSparseSampleImplicitLod,
    spv_op::OpImageSparseSampleExplicitLod,
    spv_op::OpImageSparseSampleDrefImplicitLod,
    spv_op::OpImageSparseSampleDrefExplicitLod,
    spv_op::OpImageSparseFetch,
    spv_op::OpImageSparseGather,
    spv_op::OpImageSparseDrefGather,
    spv_op::OpImageSparseTexelsResident,
    spv_op::OpFragmentMaskFetchAMD,
    spv_op::OpFragmentFetchAMD,
};
inline constexpr vtn_body_family vtn_texture_body_family{vtn_emit_texture_op, vtn_texture_opcodes};

inline constexpr spv_op vtn_image_query_opcodes[] = {
    spv_op::OpImageQuerySizeLod,
    spv_op::OpImageQuerySize,
    spv_op::OpImageQueryLevels,
    spv_op::OpImageQuerySamples,
};
inline constexpr vtn_body_family vtn_image_query_body_family{vtn_route_image_query, vtn_image_query_opcodes};

}  // namespace brelind
