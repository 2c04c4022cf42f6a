/*
 * Translates SPIR-V ray-tracing instructions into NIR intrinsics: a switch handles shader calls,
 * intersection reports and ray query control, and its default case looks up reads from a ray query
 * in a table. An opcode found in neither place fails the translation. Operands are fetched by id
 * as single NIR values, and results are recorded under the instruction's result id for later
 * instructions to find. Payloads go another way: they are passed as derefs, reached through a
 * pointer or by searching the shader's variables for a location.
 */
#include "compiler/spirv/instructions/ray_tracing.h"

#include <algorithm>
#include <array>

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

// Ties a query read to the NIR value it loads. An opcode without a row fails in
// emit_ray_query_get, so a new read needs a row here besides its entry in the header's opcode
// list.
struct ray_query_row {
  spv_op opcode;
  nir_ray_query_value value;
  bool has_intersection_operand;  // otherwise the value is of the ray, read as not committed
};

// clang-format off
constexpr ray_query_row ray_query_values[] = {
    {spv_op::OpRayQueryGetIntersectionTypeKHR, nir_ray_query_value_intersection_type, true},
    {spv_op::OpRayQueryGetIntersectionTKHR, nir_ray_query_value_intersection_t, true},
    {spv_op::OpRayQueryGetIntersectionInstanceCustomIndexKHR, nir_ray_query_value_intersection_instance_custom_index, true},
    {spv_op::OpRayQueryGetIntersectionInstanceIdKHR, nir_ray_query_value_intersection_instance_id, true},
    {spv_op::OpRayQueryGetIntersectionInstanceShaderBindingTableRecordOffsetKHR, nir_ray_query_value_intersection_instance_sbt_index, true},
    {spv_op::OpRayQueryGetIntersectionGeometryIndexKHR, nir_ray_query_value_intersection_geometry_index, true},
    {spv_op::OpRayQueryGetIntersectionPrimitiveIndexKHR, nir_ray_query_value_intersection_primitive_index, true},
    {spv_op::OpRayQueryGetIntersectionBarycentricsKHR, nir_ray_query_value_intersection_barycentrics, true},
    {spv_op::OpRayQueryGetIntersectionFrontFaceKHR, nir_ray_query_value_intersection_front_face, true},
    {spv_op::OpRayQueryGetIntersectionObjectRayDirectionKHR, nir_ray_query_value_intersection_object_ray_direction, true},
    {spv_op::OpRayQueryGetIntersectionObjectRayOriginKHR, nir_ray_query_value_intersection_object_ray_origin, true},
    {spv_op::OpRayQueryGetIntersectionObjectToWorldKHR, nir_ray_query_value_intersection_object_to_world, true},
    {spv_op::OpRayQueryGetIntersectionWorldToObjectKHR, nir_ray_query_value_intersection_world_to_object, true},
    {spv_op::OpRayQueryGetIntersectionCandidateAABBOpaqueKHR, nir_ray_query_value_intersection_candidate_aabb_opaque, false},
    {spv_op::OpRayQueryGetRayTMinKHR, nir_ray_query_value_tmin, false},
    {spv_op::OpRayQueryGetRayFlagsKHR, nir_ray_query_value_flags, false},
    {spv_op::OpRayQueryGetWorldRayDirectionKHR, nir_ray_query_value_world_ray_direction, false},
    {spv_op::OpRayQueryGetWorldRayOriginKHR, nir_ray_query_value_world_ray_origin, false},
    {spv_op::OpRayQueryGetIntersectionTriangleVertexPositionsKHR, nir_ray_query_value_intersection_triangle_vertex_positions, true},
};
// clang-format on

// Ray queries and acceleration structures are one value each, as are the numbers and vectors.
nir_def* def(spirv_translation_state& b, uint32_t id) {
  vtn_ssa_value* value = vtn_ssa_value_of(b, id);
  // Structs, arrays and matrices keep their parts in elems and have no def of their own, so they
  // are refused as operands.
  vtn_fail_if(b, value->is_variable || !value->def, "Expected a vector or scalar type");
  return value->def;
}

void emit_ray_query_get(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  // The projection compares only the opcode field. A miss yields the end of the array, which has
  // to be ruled out before row is dereferenced below.
  const ray_query_row* row = std::ranges::find(ray_query_values, opcode, &ray_query_row::opcode);
  vtn_fail_if(b, row == std::end(ray_query_values), "%s: %s (%u)\n", "Unhandled opcode", spirv_name_op(opcode),
              unsigned(opcode));
  nir_def* query = def(b, w[3]);
  // The operand is 0 for the candidate intersection and 1 for the committed one. It must be a
  // constant because committed is a flag of the NIR load, not a source. For rows without the
  // operand, the && keeps w[4] from being read, as those instructions end at w[3].
  const bool committed = row->has_intersection_operand && vtn_constant_uint(b, w[4]) != 0;
  const glsl_type* type = vtn_expect_type(b, w[1])->type;
  vtn_fail_if(b, !type, "A ray query value must have a value type");
  // Component count and bit size come from the part being loaded, so a matrix column is loaded as
  // one vector.
  auto load = [&](const glsl_type* part, unsigned column) {
    return b.nb.rq_load(query, {.components = part->vector_elements,
                                .bit_size = part->bit_size(),
                                .column = column,
                                .committed = committed,
                                .ray_query_value = row->value});
  };
  vtn_ssa_value* result = vtn_ssa_value_create(b, type);
  if (glsl_type_is_vector_or_scalar(type)) {
    result->def = load(type, 0);
  } else {
    // One load returns one vector, so a matrix or array is gathered piece by piece: a matrix of
    // four three-component columns takes four loads with column 0 to 3, and an array of three
    // vertex positions takes columns 0 to 2.
    for (unsigned i = 0; i < result->elems.size(); ++i) result->elems[i]->def = load(result->elems[i]->type, i);
  }
  vtn_push_ssa_value(b, w[2], result);
}

// The payload operand of a shader call: a pointer for the KHR forms, a location for the NV ones.
nir_def* call_payload(spirv_translation_state& b, spv_op opcode, uint32_t id) {
  // An opcode not named here has its operand resolved as a pointer, so another location-based form
  // would have to join this test.
  const bool by_location = opcode == spv_op::OpTraceNV || opcode == spv_op::OpExecuteCallableNV;
  return &(by_location ? vtn_ray_payload_at_location(b, id) : vtn_deref_of_id(b, id))->def;
}

}  // namespace

nir_deref_instr* vtn_ray_payload_at_location(spirv_translation_state& b, uint32_t id) {
  // The variable is chosen during translation, so the location must be a constant. It stays 64
  // bits wide so that a large constant is not cut down to match a small location.
  const uint64_t location = vtn_constant_uint(b, id);
  // Only payloads and callable data take a Location among the shader temporaries; the others keep -1.
  for (nir_variable& var_ref : b.shader->variables_of(nir_var_shader_temp)) {
    nir_variable* var = &var_ref;
    // The sign test comes first because -1 cast to uint64_t becomes the largest 64-bit value,
    // which a constant could equal.
    if (var->data.location < 0 || uint64_t(var->data.location) != location) continue;
    return b.nb.deref_var(var);
  }
  vtn_abort_translation(
      b, "Couldn't find variable with a storage class of CallableDataKHR or RayPayloadKHR and location %d",
      int(location));
}

void vtn_emit_ray_tracing_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  switch (opcode) {
    case spv_op::OpTraceRayKHR:
    case spv_op::OpTraceNV:
      // The KHR and NV forms agree on the first ten operands and differ only in how w[11] names
      // the payload, which is why the opcode is handed on.
      nb.trace_ray(def(b, w[1]), def(b, w[2]), def(b, w[3]), def(b, w[4]), def(b, w[5]), def(b, w[6]), def(b, w[7]),
                   def(b, w[8]), def(b, w[9]), def(b, w[10]), call_payload(b, opcode, w[11]));
      break;
    case spv_op::OpExecuteCallableKHR:
    case spv_op::OpExecuteCallableNV: nb.execute_callable(def(b, w[1]), call_payload(b, opcode, w[2])); break;
    case spv_op::OpReportIntersectionKHR:
      // Instructions with a result hold its type in w[1] and its id in w[2], so their operands
      // start at w[3]; those without one start at w[1]. A bit_size of 1 makes the result a NIR
      // boolean.
      vtn_push_def(b, w[2], nb.report_ray_intersection(def(b, w[3]), def(b, w[4]), {.bit_size = 1}));
      break;
    case spv_op::OpIgnoreIntersectionNV: nb.ignore_ray_intersection(); break;
    case spv_op::OpTerminateRayNV: nb.terminate_ray(); break;
    case spv_op::OpRayQueryInitializeKHR:
      nb.rq_initialize(def(b, w[1]), def(b, w[2]), def(b, w[3]), def(b, w[4]), def(b, w[5]), def(b, w[6]), def(b, w[7]),
                       def(b, w[8]));
      break;
    case spv_op::OpRayQueryTerminateKHR: nb.rq_terminate(def(b, w[1])); break;
    case spv_op::OpRayQueryGenerateIntersectionKHR: nb.rq_generate_intersection(def(b, w[1]), def(b, w[2])); break;
    case spv_op::OpRayQueryConfirmIntersectionKHR: nb.rq_confirm_intersection(def(b, w[1])); break;
    case spv_op::OpRayQueryProceedKHR: vtn_push_def(b, w[2], nb.rq_proceed(def(b, w[3]), {.bit_size = 1})); break;
    default: emit_ray_query_get(b, opcode, w);
  }
}

}  // namespace brelind
