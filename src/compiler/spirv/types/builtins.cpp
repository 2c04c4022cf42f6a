// The BuiltIn decoration of a variable or block member: the system value, varying slot or fragment result that the
// built-in becomes, and the NIR mode that it takes.
#include "compiler/spirv/types/builtins.h"
#include "compiler/nir/core/variable.h"
#include "compiler/types/shader_slots.h"
#include "compiler/types/system_values.h"

namespace brelind {
namespace {

// How a built-in's declared mode becomes its NIR mode.
enum class builtin_rule : uint8_t {
  // to_system_value decides which declared modes are accepted.
  system_value,  // the location is a system value; the mode becomes nir_var_system_value
  // The declared mode is not checked, so the slot serves as input or output, whichever the
  // variable was declared as.
  keep,          // the location is a slot; the mode stays
  // Compact marks an array of scalars that is packed tightly: eight clip distances fill two
  // four-component slots instead of eight slots.
  keep_compact,  // as keep, and the variable is compact
  // Overwrites whatever mode was declared, without a check.
  output,        // the mode becomes shader out
  // Stricter than system_value: a variable whose mode is already nir_var_system_value fails here.
  input_system,  // must be declared an input; the mode becomes nir_var_system_value
  // The mode is checked and left as it is, where `output` would replace it.
  must_be_out,   // must be declared an output
};

// `location` is a plain int because it holds values of three enums: varying slots, system values
// and fragment results. The number alone does not say which, so the rule has to fit it:
// SYSTEM_VALUE_ rows need system_value or input_system, which end in nir_var_system_value, and the
// other rows need a rule that leaves a shader input or output.
struct builtin_row {
  spv_builtin builtin;
  int location;
  builtin_rule rule;
};

using enum builtin_rule;
using B = spv_builtin;

// Built-ins whose meaning does not depend on the stage, mode or options.
constexpr builtin_row rows[] = {
    {B::Position, VARYING_SLOT_POS, keep},
    {B::PositionPerViewNV, VARYING_SLOT_POS, keep},
    {B::PointSize, VARYING_SLOT_PSIZ, keep},
    {B::ClipDistance, VARYING_SLOT_CLIP_DIST0, keep_compact},
    {B::ClipDistancePerViewNV, VARYING_SLOT_CLIP_DIST0, keep_compact},
    {B::CullDistance, VARYING_SLOT_CULL_DIST0, keep_compact},
    {B::CullDistancePerViewNV, VARYING_SLOT_CULL_DIST0, keep_compact},
    {B::VertexId, SYSTEM_VALUE_VERTEX_ID, system_value},
    {B::VertexIndex, SYSTEM_VALUE_VERTEX_ID, system_value},
    {B::InstanceId, SYSTEM_VALUE_INSTANCE_ID, system_value},
    {B::InstanceIndex, SYSTEM_VALUE_INSTANCE_INDEX, system_value},
    {B::InvocationId, SYSTEM_VALUE_INVOCATION_ID, system_value},
    {B::TessLevelOuter, VARYING_SLOT_TESS_LEVEL_OUTER, keep_compact},
    {B::TessLevelInner, VARYING_SLOT_TESS_LEVEL_INNER, keep_compact},
    {B::TessCoord, SYSTEM_VALUE_TESS_COORD, system_value},
    {B::PatchVertices, SYSTEM_VALUE_VERTICES_IN, system_value},
    {B::FragCoord, SYSTEM_VALUE_FRAG_COORD, input_system},
    {B::PointCoord, SYSTEM_VALUE_POINT_COORD, input_system},
    {B::FrontFacing, SYSTEM_VALUE_FRONT_FACE, system_value},
    {B::SampleId, SYSTEM_VALUE_SAMPLE_ID, system_value},
    {B::SamplePosition, SYSTEM_VALUE_SAMPLE_POS, system_value},
    {B::FragDepth, FRAG_RESULT_DEPTH, must_be_out},
    {B::FragStencilRefEXT, FRAG_RESULT_STENCIL, must_be_out},
    {B::HelperInvocation, SYSTEM_VALUE_HELPER_INVOCATION, system_value},
    {B::NumWorkgroups, SYSTEM_VALUE_NUM_WORKGROUPS, system_value},
    {B::WorkgroupSize, SYSTEM_VALUE_WORKGROUP_SIZE, system_value},
    {B::EnqueuedWorkgroupSize, SYSTEM_VALUE_WORKGROUP_SIZE, system_value},
    {B::WorkgroupId, SYSTEM_VALUE_WORKGROUP_ID, system_value},
    {B::LocalInvocationId, SYSTEM_VALUE_LOCAL_INVOCATION_ID, system_value},
    {B::GlobalInvocationId, SYSTEM_VALUE_GLOBAL_INVOCATION_ID, system_value},
    {B::LocalInvocationIndex, SYSTEM_VALUE_LOCAL_INVOCATION_INDEX, system_value},
    {B::WorkDim, SYSTEM_VALUE_WORK_DIM, system_value},
    {B::GlobalSize, SYSTEM_VALUE_GLOBAL_GROUP_SIZE, system_value},
    {B::GlobalOffset, SYSTEM_VALUE_BASE_GLOBAL_INVOCATION_ID, system_value},
    {B::GlobalLinearId, SYSTEM_VALUE_GLOBAL_INVOCATION_INDEX, system_value},
    {B::SubgroupSize, SYSTEM_VALUE_SUBGROUP_SIZE, system_value},
    {B::SubgroupMaxSize, SYSTEM_VALUE_SUBGROUP_SIZE, system_value},
    {B::NumSubgroups, SYSTEM_VALUE_NUM_SUBGROUPS, system_value},
    {B::NumEnqueuedSubgroups, SYSTEM_VALUE_NUM_SUBGROUPS, system_value},
    {B::SubgroupId, SYSTEM_VALUE_SUBGROUP_ID, system_value},
    {B::SubgroupLocalInvocationId, SYSTEM_VALUE_SUBGROUP_INVOCATION, system_value},
    {B::SubgroupEqMask, SYSTEM_VALUE_SUBGROUP_EQ_MASK, system_value},
    {B::SubgroupGeMask, SYSTEM_VALUE_SUBGROUP_GE_MASK, system_value},
    {B::SubgroupGtMask, SYSTEM_VALUE_SUBGROUP_GT_MASK, system_value},
    {B::SubgroupLeMask, SYSTEM_VALUE_SUBGROUP_LE_MASK, system_value},
    {B::SubgroupLtMask, SYSTEM_VALUE_SUBGROUP_LT_MASK, system_value},
    {B::BaseInstance, SYSTEM_VALUE_BASE_INSTANCE, system_value},
    {B::DrawIndex, SYSTEM_VALUE_DRAW_ID, system_value},
    {B::DeviceIndex, SYSTEM_VALUE_DEVICE_INDEX, system_value},
    {B::ShadingRateKHR, SYSTEM_VALUE_FRAG_SHADING_RATE, system_value},
    {B::BaryCoordSmoothAMD, SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL, system_value},
    {B::BaryCoordSmoothCentroidAMD, SYSTEM_VALUE_BARYCENTRIC_PERSP_CENTROID, system_value},
    {B::BaryCoordSmoothSampleAMD, SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE, system_value},
    {B::BaryCoordNoPerspAMD, SYSTEM_VALUE_BARYCENTRIC_LINEAR_PIXEL, system_value},
    {B::BaryCoordNoPerspCentroidAMD, SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID, system_value},
    {B::BaryCoordNoPerspSampleAMD, SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE, system_value},
    {B::BaryCoordPullModelAMD, SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL, system_value},
    {B::BaryCoordKHR, SYSTEM_VALUE_BARYCENTRIC_PERSP_COORD, system_value},
    {B::BaryCoordNoPerspKHR, SYSTEM_VALUE_BARYCENTRIC_LINEAR_COORD, system_value},
    {B::ShaderIndexAMDX, SYSTEM_VALUE_SHADER_INDEX, system_value},
    {B::ViewportMaskNV, VARYING_SLOT_VIEWPORT_MASK, output},
    {B::ViewportMaskPerViewNV, VARYING_SLOT_VIEWPORT_MASK, output},
    {B::FullyCoveredEXT, SYSTEM_VALUE_FULLY_COVERED, system_value},
    {B::TaskCountNV, VARYING_SLOT_TASK_COUNT, output},
    {B::PrimitiveCountNV, VARYING_SLOT_PRIMITIVE_COUNT, keep},
    {B::PrimitiveIndicesNV, VARYING_SLOT_PRIMITIVE_INDICES, keep},
    {B::CullPrimitiveEXT, VARYING_SLOT_CULL_PRIMITIVE, keep},
    {B::MeshViewCountNV, SYSTEM_VALUE_MESH_VIEW_COUNT, system_value},
    {B::MeshViewIndicesNV, SYSTEM_VALUE_MESH_VIEW_INDICES, system_value},
    {B::FragSizeEXT, SYSTEM_VALUE_FRAG_SIZE, system_value},
    {B::FragInvocationCountEXT, SYSTEM_VALUE_FRAG_INVOCATION_COUNT, system_value},
    {B::LaunchIdKHR, SYSTEM_VALUE_RAY_LAUNCH_ID, system_value},
    {B::LaunchSizeKHR, SYSTEM_VALUE_RAY_LAUNCH_SIZE, system_value},
    {B::WorldRayOriginKHR, SYSTEM_VALUE_RAY_WORLD_ORIGIN, system_value},
    {B::WorldRayDirectionKHR, SYSTEM_VALUE_RAY_WORLD_DIRECTION, system_value},
    {B::ObjectRayOriginKHR, SYSTEM_VALUE_RAY_OBJECT_ORIGIN, system_value},
    {B::ObjectRayDirectionKHR, SYSTEM_VALUE_RAY_OBJECT_DIRECTION, system_value},
    {B::RayTminKHR, SYSTEM_VALUE_RAY_T_MIN, system_value},
    {B::RayTmaxKHR, SYSTEM_VALUE_RAY_T_MAX, system_value},
    {B::HitTNV, SYSTEM_VALUE_RAY_T_MAX, system_value},
    {B::InstanceCustomIndexKHR, SYSTEM_VALUE_RAY_INSTANCE_CUSTOM_INDEX, system_value},
    {B::ObjectToWorldKHR, SYSTEM_VALUE_RAY_OBJECT_TO_WORLD, system_value},
    {B::WorldToObjectKHR, SYSTEM_VALUE_RAY_WORLD_TO_OBJECT, system_value},
    {B::HitKindKHR, SYSTEM_VALUE_RAY_HIT_KIND, system_value},
    {B::HitTriangleVertexPositionsKHR, SYSTEM_VALUE_RAY_TRIANGLE_VERTEX_POSITIONS, system_value},
    {B::IncomingRayFlagsKHR, SYSTEM_VALUE_RAY_FLAGS, system_value},
    {B::RayGeometryIndexKHR, SYSTEM_VALUE_RAY_GEOMETRY_INDEX, system_value},
    {B::CullMaskKHR, SYSTEM_VALUE_CULL_MASK, system_value},
    {B::WarpsPerSMNV, SYSTEM_VALUE_WARPS_PER_SM_NV, system_value},
    {B::SMCountNV, SYSTEM_VALUE_SM_COUNT_NV, system_value},
    {B::WarpIDNV, SYSTEM_VALUE_WARP_ID_NV, system_value},
    {B::SMIDNV, SYSTEM_VALUE_SM_ID_NV, system_value},
};

// A mode that is already nir_var_system_value passes unchanged, so a second call does no harm. A
// shader output fails. The message spells out the condition that should have held, which is the
// reverse of the one tested.
void to_system_value(spirv_translation_state& b, nir_variable_mode* mode) {
  vtn_fail_if(b,
              *mode != nir_var_system_value && *mode != nir_var_shader_in && *mode != nir_var_mem_task_payload &&
                  *mode != nir_var_mem_global,
              "*mode == nir_var_system_value || *mode == nir_var_shader_in || *mode == nir_var_mem_task_payload || "
              "*mode == nir_var_mem_global");
  *mode = nir_var_system_value;
}

// Takes the mode by value and leaves it alone: callers that use a varying slot keep the input
// mode, and the input_system rule changes it afterwards.
void require_input(spirv_translation_state& b, nir_variable_mode mode) {
  vtn_fail_if(b, mode != nir_var_shader_in, "*mode == nir_var_shader_in");
}

// Layer and ViewportIndex: written by the geometry stage, and by the earlier stages when the driver can.
bool can_write_layer(spirv_translation_state& b, gl_shader_stage stage) {
  // Geometry needs no capability. The other three stages depend on supported_caps, which is what
  // the driver offers, not on what the module enables. Any further stage, such as compute or
  // tessellation control, gets false.
  return stage == VORL_SHADER_GEOMETRY ||
         ((stage == VORL_SHADER_VERTEX || stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_MESH) &&
          b.supported_caps.get(spv_capability::ShaderViewportIndexLayerEXT));
}

}  // namespace

// `mode` comes in as the declared mode and goes out as the NIR mode. `compact` and `per_primitive`
// are set to true where they apply and otherwise not written, so the caller must start them at
// false. Built-ins that depend on the stage, the declared mode or the options are settled in the
// switch, and the rest come from the table. A combination that is refused throws, perhaps after
// `location` was written, so the outputs count only on a normal return.
void vtn_builtin_location_and_mode(spirv_translation_state& b, spv_builtin builtin, int* location,
                                   nir_variable_mode* mode, bool* compact, bool* per_primitive) {
  // The shader must exist by now; vtn_builder_create leaves it null.
  const gl_shader_stage stage = b.shader->info.stage;
  // Each case returns, so a table row for one of these built-ins would have no effect. Only the
  // default goes on to the table.
  switch (builtin) {
    // The same built-in can be two things in one stage: in a geometry shader the input is the
    // system value, while the output is the varying slot that a fragment shader reads as its
    // input.
    case B::PrimitiveId:
      if (stage == VORL_SHADER_FRAGMENT) {
        // The fragment stage is tested before the mode, so a fragment output fails here instead of
        // taking the output branch below.
        require_input(b, *mode);
        *location = VARYING_SLOT_PRIMITIVE_ID;
      } else if (*mode == nir_var_shader_out) {
        *location = VARYING_SLOT_PRIMITIVE_ID;
      } else {
        *location = SYSTEM_VALUE_PRIMITIVE_ID;
        to_system_value(b, mode);
      }
      return;
    case B::Layer:
    case B::LayerPerViewNV:
    case B::ViewportIndex: {
      *location = builtin == B::ViewportIndex ? VARYING_SLOT_VIEWPORT : VARYING_SLOT_LAYER;
      // The stage alone picks the mode and the declared one is overwritten: fragment shaders read
      // the slot, and the stages that can_write_layer admits write it. Everything else aborts.
      if (stage == VORL_SHADER_FRAGMENT)
        *mode = nir_var_shader_in;
      else if (can_write_layer(b, stage))
        *mode = nir_var_shader_out;
      else
        vtn_abort_translation(b, builtin == B::ViewportIndex ? "invalid stage for SpvBuiltInViewportIndex"
                                                             : "invalid stage for SpvBuiltInLayer");
      return;
    }
    // The direction selects the enum: an output is a fragment result, and anything else has to
    // qualify as a system value.
    case B::SampleMask:
      if (*mode == nir_var_shader_out) {
        *location = FRAG_RESULT_SAMPLE_MASK;
      } else {
        *location = SYSTEM_VALUE_SAMPLE_MASK_IN;
        to_system_value(b, mode);
      }
      return;
    case B::BaseVertex:
      // OpenGL's gl_BaseVertex is the draw's base vertex; Vulkan's is the first vertex of the draw.
      *location =
          b.options.environment == spirv_environment::opengl ? SYSTEM_VALUE_BASE_VERTEX : SYSTEM_VALUE_FIRST_VERTEX;
      // The choice above tests for OpenGL alone, so every other environment, OpenCL included, gets
      // the first vertex.
      to_system_value(b, mode);
      return;
    // The option decides which form the driver receives: a varying slot whose mode remains shader
    // input, or a system value.
    case B::ViewIndex:
      if (b.options.view_index_as_input) {
        // Narrower than the other branch, which also accepts a variable that is already a system
        // value.
        require_input(b, *mode);
        *location = VARYING_SLOT_VIEW_INDEX;
      } else {
        *location = SYSTEM_VALUE_VIEW_INDEX;
        to_system_value(b, mode);
      }
      return;
    // Tessellation evaluation is refused here, although it may write Layer when the capability is
    // present. The declared mode is replaced by output.
    case B::PrimitiveShadingRateKHR:
      vtn_fail_if(b, stage != VORL_SHADER_VERTEX && stage != VORL_SHADER_GEOMETRY && stage != VORL_SHADER_MESH,
                  "invalid stage for SpvBuiltInPrimitiveShadingRateKHR");
      *location = VARYING_SLOT_PRIMITIVE_SHADING_RATE;
      *mode = nir_var_shader_out;
      return;
    // All three share one slot, so the location no longer tells points, lines and triangles apart.
    // PrimitiveIndicesNV in the table uses that slot too, but without the per-primitive flag. The
    // declared mode stays.
    case B::PrimitivePointIndicesEXT:
    case B::PrimitiveLineIndicesEXT:
    case B::PrimitiveTriangleIndicesEXT:
      *location = VARYING_SLOT_PRIMITIVE_INDICES;
      *per_primitive = true;
      return;
    default: break;
  }
  // A linear search in which the first match wins, so the order of the rows matters only if a
  // built-in is listed twice.
  for (const builtin_row& row : rows) {
    if (row.builtin != builtin) continue;
    *location = row.location;
    switch (row.rule) {
      // VertexIndex, for example, arrives as a shader input and leaves as nir_var_system_value
      // with SYSTEM_VALUE_VERTEX_ID.
      case system_value: to_system_value(b, mode); break;
      case keep: break;
      case keep_compact: *compact = true; break;
      case output: *mode = nir_var_shader_out; break;
      // FragCoord and PointCoord take this path: the check needs the declared mode, so it has to
      // come before the assignment.
      case input_system:
        require_input(b, *mode);
        *mode = nir_var_system_value;
        break;
      // A FragDepth declared as an input fails, because FRAG_RESULT_DEPTH means something only for
      // an output.
      case must_be_out: vtn_fail_if(b, *mode != nir_var_shader_out, "*mode == nir_var_shader_out"); break;
    }
    return;
  }
  // Reached by a built-in that has neither a case nor a row. To support a new one, a row is enough
  // unless its result depends on the stage, the declared mode or an option.
  vtn_abort_translation(b, "Unsupported builtin: %s (%u)", spirv_name_builtin(builtin), uint32_t(builtin));
}

}  // namespace brelind
