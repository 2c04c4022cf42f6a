// Ray-tracing instructions: shader calls (trace, callables), intersection reports, and ray queries.
#pragma once

#include "compiler/spirv/module/dispatch.h"

namespace brelind {

void vtn_emit_ray_tracing_op(spirv_translation_state& b, spv_op opcode, vtn_words w);

// The payload or callable data that the NV call instructions name by its Location: a deref of the first such
// variable of the shader with that location.
nir_deref_instr* vtn_ray_payload_at_location(spirv_translation_state& b, uint32_t id);

inline constexpr spv_op vtn_ray_tracing_opcodes[] = {
    spv_op::OpTraceRayKHR,
    spv_op::OpTraceNV,
    spv_op::OpExecuteCallableKHR,
    spv_op::OpExecuteCallableNV,
    spv_op::OpReportIntersectionKHR,
    spv_op::OpIgnoreIntersectionNV,
    spv_op::OpTerminateRayNV,
    spv_op::OpRayQueryInitializeKHR,
    spv_op::OpRayQueryTerminateKHR,
    spv_op::OpRayQueryGenerateIntersectionKHR,
    spv_op::OpRayQueryConfirmIntersectionKHR,
    spv_op::OpRayQueryProceedKHR,
    spv_op::OpRayQueryGetIntersectionTypeKHR,
    spv_op::OpRayQueryGetIntersectionTKHR,
    spv_op::OpRayQueryGetIntersectionInstanceCustomIndexKHR,
    spv_op::OpRayQueryGetIntersectionInstanceIdKHR,
    spv_op::OpRayQueryGetIntersectionInstanceShaderBindingTableRecordOffsetKHR,
    spv_op::OpRayQueryGetIntersectionGeometryIndexKHR,
    spv_op::OpRayQueryGetIntersectionPrimitiveIndexKHR,
    spv_op::OpRayQueryGetIntersectionBarycentricsKHR,
    spv_op::OpRayQueryGetIntersectionFrontFaceKHR,
    spv_op::OpRayQueryGetIntersectionObjectRayDirectionKHR,
    spv_op::OpRayQueryGetIntersectionObjectRayOriginKHR,
    spv_op::OpRayQueryGetIntersectionObjectToWorldKHR,
    spv_op::OpRayQueryGetIntersectionWorldToObjectKHR,
    spv_op::OpRayQueryGetIntersectionCandidateAABBOpaqueKHR,
    spv_op::OpRayQueryGetRayTMinKHR,
    spv_op::OpRayQueryGetRayFlagsKHR,
    spv_op::OpRayQueryGetWorldRayDirectionKHR,
    spv_op::OpRayQueryGetWorldRayOriginKHR,
    spv_op::OpRayQueryGetIntersectionTriangleVertexPositionsKHR,
};
inline constexpr vtn_body_family vtn_ray_tracing_body_family{vtn_emit_ray_tracing_op, vtn_ray_tracing_opcodes};

}  // namespace brelind
