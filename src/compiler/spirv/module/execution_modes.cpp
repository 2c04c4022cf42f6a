// The execution modes of the entry point.
#include "compiler/spirv/module/execution_modes.h"

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

// The stages in which a mode may stand.
enum class stages : uint8_t {
  any,
  geometry,
  tessellation,
  tessellation_or_geometry,
  fragment,
  kernel,
  compute,
  mesh,
  workgroup
};

// Maps a group of stages to a test of the actual stage. Both tessellation stages count for the
// tessellation groups, because SPIR-V lets their modes stand on either one. The final return
// refuses a value outside the enumerators.
bool is_allowed(stages allowed, gl_shader_stage stage) {
  const bool tessellation = stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL;
  switch (allowed) {
    case stages::any: return true;
    case stages::geometry: return stage == VORL_SHADER_GEOMETRY;
    case stages::tessellation: return tessellation;
    case stages::tessellation_or_geometry: return tessellation || stage == VORL_SHADER_GEOMETRY;
    case stages::fragment: return stage == VORL_SHADER_FRAGMENT;
    case stages::kernel: return stage == VORL_SHADER_KERNEL;
    case stages::compute: return stage == VORL_SHADER_COMPUTE;
    case stages::mesh: return stage == VORL_SHADER_MESH;
    case stages::workgroup: return shader_stage_uses_workgroup(stage);
  }
  return false;
}

// The condition that a refusal names, as the translator's messages give it.
const char* stage_condition(stages allowed) {
  // Must stay in step with is_allowed, since this text is what a refused mode reports. The case
  // for any stage has no text because that test cannot fail.
  switch (allowed) {
    case stages::any: break;
    case stages::geometry: return "b->shader->info.stage == VORL_SHADER_GEOMETRY";
    case stages::tessellation:
      return "b->shader->info.stage == VORL_SHADER_TESS_CTRL || b->shader->info.stage == VORL_SHADER_TESS_EVAL";
    case stages::tessellation_or_geometry:
      return "b->shader->info.stage == VORL_SHADER_TESS_CTRL || b->shader->info.stage == VORL_SHADER_TESS_EVAL || "
             "b->shader->info.stage == VORL_SHADER_GEOMETRY";
    case stages::fragment: return "b->shader->info.stage == VORL_SHADER_FRAGMENT";
    case stages::kernel: return "b->shader->info.stage == VORL_SHADER_KERNEL";
    case stages::compute: return "b->shader->info.stage == VORL_SHADER_COMPUTE";
    case stages::mesh: return "b->shader->info.stage == VORL_SHADER_MESH";
    case stages::workgroup: return "gl_shader_stage_uses_workgroup(b->shader->info.stage)";
  }
  return "";
}

// Aborts the translation when the shader's stage is outside the group, so code after a call may
// use the fields of that stage's part of shader_info.
void require(spirv_translation_state& b, stages allowed) {
  vtn_fail_if(b, !is_allowed(allowed, b.shader->info.stage), "%s", stage_condition(allowed));
}

// The bounds-checked way to read a mode's operand. LocalSize with two operands fails at i = 2 with
// a message that 3 are needed. The word returned is a literal for some modes and an id for others;
// the caller has to know which.
uint32_t operand(spirv_translation_state& b, const vtn_decoration& mode, unsigned i) {
  vtn_fail_if(b, i >= mode.operands.size(), "%s needs %u operands",
              spirv_name_execution_mode(spv_execution_mode(mode.decoration)), i + 1);
  return mode.operands[i];
}

// The float-controls bits of a mode for a bit width: 16, 32 and 64 bits in order.
struct float_control {
  spv_execution_mode mode;
  uint32_t bits[3];
};

// The order matters: apply_float_control refers to entries 1 to 4 by index, as the denorm pair and
// the rounding pair. A new entry belongs at the end, or those indices have to change with it.
constexpr float_control float_controls[] = {
    {spv_execution_mode::SignedZeroInfNanPreserve,
     {FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP16 | FLOAT_MODE_INF_PRESERVE_FP16 | FLOAT_MODE_NAN_PRESERVE_FP16,
      FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP32 | FLOAT_MODE_INF_PRESERVE_FP32 | FLOAT_MODE_NAN_PRESERVE_FP32,
      FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP64 | FLOAT_MODE_INF_PRESERVE_FP64 | FLOAT_MODE_NAN_PRESERVE_FP64}},
    {spv_execution_mode::DenormPreserve,
     {FLOAT_MODE_DENORM_PRESERVE_FP16, FLOAT_MODE_DENORM_PRESERVE_FP32, FLOAT_MODE_DENORM_PRESERVE_FP64}},
    {spv_execution_mode::DenormFlushToZero,
     {FLOAT_MODE_FLUSH_DENORMS_FP16, FLOAT_MODE_FLUSH_DENORMS_FP32, FLOAT_MODE_FLUSH_DENORMS_FP64}},
    {spv_execution_mode::RoundingModeRTE,
     {FLOAT_MODE_ROUND_TO_EVEN_FP16, FLOAT_MODE_ROUND_TO_EVEN_FP32, FLOAT_MODE_ROUND_TO_EVEN_FP64}},
    {spv_execution_mode::RoundingModeRTZ,
     {FLOAT_MODE_ROUND_TO_ZERO_FP16, FLOAT_MODE_ROUND_TO_ZERO_FP32, FLOAT_MODE_ROUND_TO_ZERO_FP64}},
};

// 0, 1 or 2 for 16, 32 or 64 bits; -1 for other widths.
int width_index(unsigned bit_size) {
  switch (bit_size) {
    case 16: return 0;
    case 32: return 1;
    case 64: return 2;
    default: return -1;
  }
}

// Adds the bits for one width to the shader's word and then checks the whole word, so a conflict
// is found whichever of the two modes comes first.
void apply_float_control(spirv_translation_state& b, const float_control& control, const vtn_decoration& mode) {
  const int width = width_index(operand(b, mode, 0));
  // Has to precede the table access, as the index is -1 for an unsupported width.
  vtn_fail_if(b, width < 0, "Floating point type not supported");
  uint32_t& word = b.shader->info.float_controls_execution_mode;
  word |= control.bits[width];
  // True when both controls have a bit set at the same width. Preserving denorms at 16 bits and
  // flushing them at 32 is accepted; doing both at 32 bits is not.
  const auto both = [&](const float_control& x, const float_control& y) {
    for (int i = 0; i < 3; ++i)
      if ((word & x.bits[i]) && (word & y.bits[i])) return true;
    return false;
  };
  vtn_fail_if(b, both(float_controls[1], float_controls[2]),
              "Cannot flush to zero and preserve denorms for the same bit size.");
  vtn_fail_if(b, both(float_controls[3], float_controls[4]),
              "Cannot set rounding mode to RTNE and RTZ for the same bit size.");
}

// Triangles is shared by tessellation and geometry, so the stage decides which field it sets. The
// caller has already limited the stage to these two kinds.
void set_input_primitive(spirv_translation_state& b, spv_execution_mode mode) {
  shader_info& info = b.shader->info;
  // Inside this branch every case returns or aborts, so a tessellation shader cannot fall through
  // and write the geometry fields.
  if (info.stage == VORL_SHADER_TESS_CTRL || info.stage == VORL_SHADER_TESS_EVAL) {
    switch (mode) {
      case spv_execution_mode::Triangles: info.tess.primitive_mode = TESS_PRIMITIVE_TRIANGLES; return;
      case spv_execution_mode::Quads: info.tess.primitive_mode = TESS_PRIMITIVE_QUADS; return;
      case spv_execution_mode::Isolines: info.tess.primitive_mode = TESS_PRIMITIVE_ISOLINES; return;
      default:
        vtn_abort_translation(b, "Invalid tess primitive type: %s (%u)", spirv_name_execution_mode(mode),
                              uint32_t(mode));
    }
  }
  // Counts the vertices in one input primitive, adjacent ones included: a line has 2, or 4 with
  // adjacency, and a triangle 3, or 6 with adjacency. Quads and Isolines are refused here, since
  // they exist only for tessellation.
  switch (mode) {
    case spv_execution_mode::InputPoints: info.gs.vertices_in = 1; break;
    case spv_execution_mode::InputLines: info.gs.vertices_in = 2; break;
    case spv_execution_mode::InputLinesAdjacency: info.gs.vertices_in = 4; break;
    case spv_execution_mode::Triangles: info.gs.vertices_in = 3; break;
    case spv_execution_mode::InputTrianglesAdjacency: info.gs.vertices_in = 6; break;
    default:
      vtn_abort_translation(b, "Invalid GS input mode: %s (%u)", spirv_name_execution_mode(mode), uint32_t(mode));
  }
  info.gs.input_primitive = vtn_primitive_for_execution_mode(b, mode);
}

// The first pass: applies one mode whose operands are literals, after checking that the stage may
// carry it. Modes that take ids are left for apply_mode_id, and an unknown mode aborts the
// translation.
void apply_mode(spirv_translation_state& b, const vtn_decoration& record) {
  shader_info& info = b.shader->info;
  const auto mode = spv_execution_mode(record.decoration);
  const auto need = [&](stages allowed) { require(b, allowed); };
  const auto stage_name = [&] { return shader_stage_name(info.stage); };
  switch (mode) {
    case spv_execution_mode::Invocations:
      need(stages::geometry);
      // A literal 0 is raised to 1, so the geometry shader runs at least once per primitive.
      info.gs.invocations = uint8_t(std::max(1u, operand(b, record, 0)));
      break;
    case spv_execution_mode::SpacingEqual:
      need(stages::tessellation);
      info.tess.spacing = TESS_SPACING_EQUAL;
      break;
    case spv_execution_mode::SpacingFractionalEven:
      need(stages::tessellation);
      info.tess.spacing = TESS_SPACING_FRACTIONAL_EVEN;
      break;
    case spv_execution_mode::SpacingFractionalOdd:
      need(stages::tessellation);
      info.tess.spacing = TESS_SPACING_FRACTIONAL_ODD;
      break;
    case spv_execution_mode::VertexOrderCw:
    case spv_execution_mode::VertexOrderCcw:
      need(stages::tessellation);
      // Both orders write the flag, so the clockwise mode clears it explicitly instead of relying
      // on a default.
      info.tess.ccw = mode == spv_execution_mode::VertexOrderCcw;
      break;
    case spv_execution_mode::PointMode:
      need(stages::tessellation);
      info.tess.point_mode = true;
      break;
    case spv_execution_mode::PixelCenterInteger:
      need(stages::fragment);
      info.fs.pixel_center_integer = true;
      break;
    case spv_execution_mode::OriginUpperLeft:
    case spv_execution_mode::OriginLowerLeft:
      need(stages::fragment);
      info.fs.origin_upper_left = mode == spv_execution_mode::OriginUpperLeft;
      break;
    case spv_execution_mode::EarlyFragmentTests:
      need(stages::fragment);
      info.fs.early_fragment_tests = true;
      break;
    case spv_execution_mode::DepthReplacing:
      need(stages::fragment);
      // DepthReplacing only says that depth is written, so it must not overwrite a stricter
      // layout. With DepthGreater the result is GREATER in either order: if it comes first it is
      // kept here, and if it comes second it replaces ANY.
      if (info.fs.depth_layout == FRAG_DEPTH_LAYOUT_NONE) info.fs.depth_layout = FRAG_DEPTH_LAYOUT_ANY;
      break;
    case spv_execution_mode::DepthGreater:
      need(stages::fragment);
      info.fs.depth_layout = FRAG_DEPTH_LAYOUT_GREATER;
      break;
    case spv_execution_mode::DepthLess:
      need(stages::fragment);
      info.fs.depth_layout = FRAG_DEPTH_LAYOUT_LESS;
      break;
    case spv_execution_mode::DepthUnchanged:
      need(stages::fragment);
      info.fs.depth_layout = FRAG_DEPTH_LAYOUT_UNCHANGED;
      break;
    case spv_execution_mode::Xfb: info.has_transform_feedback_varyings = true; break;
    case spv_execution_mode::LocalSize:
      // Tests the stage directly instead of through need(), so that the message can name the mode
      // and the stage.
      vtn_fail_if(b, !shader_stage_uses_workgroup(info.stage), "Execution mode LocalSize not supported in stage %s",
                  stage_name());
      for (unsigned i = 0; i < 3; ++i) info.workgroup_size[i] = uint16_t(operand(b, record, i));
      break;
    case spv_execution_mode::LocalSizeHint:
      need(stages::kernel);
      // Kept apart from workgroup_size: a hint does not fix the size of the workgroup.
      for (unsigned i = 0; i < 3; ++i) info.cs.workgroup_size_hint[i] = uint16_t(operand(b, record, i));
      break;
    case spv_execution_mode::InputPoints:
    case spv_execution_mode::InputLines:
    case spv_execution_mode::InputLinesAdjacency:
    case spv_execution_mode::Triangles:
    case spv_execution_mode::InputTrianglesAdjacency:
    case spv_execution_mode::Quads:
    case spv_execution_mode::Isolines:
      // Only the broad stage check happens here; set_input_primitive then refuses modes that do
      // not fit the particular stage, such as Quads in a geometry shader.
      need(stages::tessellation_or_geometry);
      set_input_primitive(b, mode);
      break;
    case spv_execution_mode::OutputVertices:
      switch (info.stage) {
        case VORL_SHADER_TESS_CTRL:
        // The evaluation stage also writes the control stage's vertex count, because the mode may
        // be declared on either of them.
        case VORL_SHADER_TESS_EVAL: info.tess.tcs_vertices_out = uint8_t(operand(b, record, 0)); break;
        case VORL_SHADER_GEOMETRY: info.gs.vertices_out = uint16_t(operand(b, record, 0)); break;
        case VORL_SHADER_MESH: info.mesh.max_vertices_out = uint16_t(operand(b, record, 0)); break;
        default: vtn_abort_translation(b, "Execution mode OutputVertices not supported in stage %s", stage_name());
      }
      break;
    case spv_execution_mode::OutputPoints:
      // Points are valid output for geometry and for mesh shaders, which keep the primitive in
      // different fields, so no single stage group fits.
      if (info.stage == VORL_SHADER_GEOMETRY)
        info.gs.output_primitive = VORL_PRIM_POINTS;
      else if (info.stage == VORL_SHADER_MESH)
        info.mesh.primitive_type = VORL_PRIM_POINTS;
      else
        vtn_abort_translation(b, "Execution mode OutputPoints not supported in stage %s", stage_name());
      break;
    case spv_execution_mode::OutputLineStrip:
    case spv_execution_mode::OutputTriangleStrip:
      need(stages::geometry);
      // Geometry shaders emit strips, unlike mesh shaders below, whose modes map to separate lines
      // and triangles.
      info.gs.output_primitive = vtn_primitive_for_execution_mode(b, mode);
      break;
    case spv_execution_mode::OutputLinesEXT:
    case spv_execution_mode::OutputTrianglesEXT:
      need(stages::mesh);
      info.mesh.primitive_type = vtn_primitive_for_execution_mode(b, mode);
      break;
    case spv_execution_mode::OutputPrimitivesEXT:
      need(stages::mesh);
      info.mesh.max_primitives_out = uint16_t(operand(b, record, 0));
      break;
    case spv_execution_mode::ContractionOff:
      // Outside kernels the mode is only reported and has no effect; it does not abort the
      // translation as a wrong stage does elsewhere.
      if (info.stage == VORL_SHADER_KERNEL)
        b.exact = true;
      else
        vtn_log_warning(b, "ExectionMode only allowed for CL-style kernels: %s", spirv_name_execution_mode(mode));
      break;
    case spv_execution_mode::SubgroupSize:
      need(stages::kernel);
      // The size may be set only while the field still says varying, so a size that was fixed
      // earlier is not silently replaced.
      vtn_fail_if(b, info.subgroup_size != SUBGROUP_SIZE_VARYING, "%s",
                  "b->shader->info.subgroup_size == SUBGROUP_SIZE_VARYING");
      info.subgroup_size = gl_subgroup_size(operand(b, record, 0));
      break;
    case spv_execution_mode::SubgroupsPerWorkgroup:
      need(stages::kernel);
      info.num_subgroups = uint8_t(operand(b, record, 0));
      break;
    case spv_execution_mode::PostDepthCoverage:
      need(stages::fragment);
      info.fs.post_depth_coverage = true;
      break;
    case spv_execution_mode::EarlyAndLateFragmentTestsAMD:
      need(stages::fragment);
      info.fs.early_and_late_fragment_tests = true;
      break;
    // Only the stage is checked; the mode leaves nothing in shader_info.
    case spv_execution_mode::StencilRefReplacingEXT: need(stages::fragment); break;
    case spv_execution_mode::StencilRefUnchangedFrontAMD:
    case spv_execution_mode::StencilRefGreaterFrontAMD:
    case spv_execution_mode::StencilRefLessFrontAMD:
    case spv_execution_mode::StencilRefUnchangedBackAMD:
    case spv_execution_mode::StencilRefGreaterBackAMD:
    case spv_execution_mode::StencilRefLessBackAMD: {
      need(stages::fragment);
      // The mode encodes two things, a face and a relation. StencilRefGreaterBackAMD is not a
      // front mode, so the layout GREATER goes to stencil_back_layout and the front one stays as
      // it was.
      const bool front = mode == spv_execution_mode::StencilRefUnchangedFrontAMD ||
                         mode == spv_execution_mode::StencilRefGreaterFrontAMD ||
                         mode == spv_execution_mode::StencilRefLessFrontAMD;
      // Reuses the depth layout enum for the stencil reference. The last branch needs no test, as
      // the case labels leave only the two Less modes.
      const gl_frag_depth_layout layout = mode == spv_execution_mode::StencilRefUnchangedFrontAMD ||
                                                  mode == spv_execution_mode::StencilRefUnchangedBackAMD
                                              ? FRAG_DEPTH_LAYOUT_UNCHANGED
                                          : mode == spv_execution_mode::StencilRefGreaterFrontAMD ||
                                                  mode == spv_execution_mode::StencilRefGreaterBackAMD
                                              ? FRAG_DEPTH_LAYOUT_GREATER
                                              : FRAG_DEPTH_LAYOUT_LESS;
      (front ? info.fs.stencil_front_layout : info.fs.stencil_back_layout) = layout;
      break;
    }
    case spv_execution_mode::QuadDerivativesKHR:
      need(stages::fragment);
      info.fs.quad_derivatives = true;
      break;
    case spv_execution_mode::RequireFullQuadsKHR:
      need(stages::fragment);
      info.fs.require_full_quads = true;
      break;
    case spv_execution_mode::DerivativeGroupQuadsKHR:
    case spv_execution_mode::DerivativeGroupLinearKHR:
      need(stages::workgroup);
      // The choice between two values relies on the case labels admitting only these two modes.
      info.derivative_group =
          mode == spv_execution_mode::DerivativeGroupQuadsKHR ? DERIVATIVE_GROUP_QUADS : DERIVATIVE_GROUP_LINEAR;
      break;
    case spv_execution_mode::PixelInterlockOrderedEXT:
      need(stages::fragment);
      info.fs.pixel_interlock_ordered = true;
      break;
    case spv_execution_mode::PixelInterlockUnorderedEXT:
      need(stages::fragment);
      info.fs.pixel_interlock_unordered = true;
      break;
    case spv_execution_mode::SampleInterlockOrderedEXT:
      need(stages::fragment);
      info.fs.sample_interlock_ordered = true;
      break;
    case spv_execution_mode::SampleInterlockUnorderedEXT:
      need(stages::fragment);
      info.fs.sample_interlock_unordered = true;
      break;
    case spv_execution_mode::CoalescingAMDX:
      need(stages::compute);
      // A StaticNumWorkgroupsAMDX on the same entry point overwrites this count, because it is
      // applied in the second pass.
      info.cs.static_workgroup_count = {1, 1, 1};
      break;
    case spv_execution_mode::MaximallyReconvergesKHR: info.max_reconvergence = true; break;
    // Accepted without any effect, so that they do not reach the default case and abort the
    // translation.
    case spv_execution_mode::VecTypeHint:
    case spv_execution_mode::SubgroupUniformControlFlowKHR: break;
    // Listed so that the default case does not refuse them. Their operands are ids, whose types
    // and constants have to be known before they can be read.
    case spv_execution_mode::SubgroupsPerWorkgroupId:
    case spv_execution_mode::LocalSizeId:
    case spv_execution_mode::LocalSizeHintId:
    case spv_execution_mode::MaxNodeRecursionAMDX:
    case spv_execution_mode::MaxNumWorkgroupsAMDX:
    case spv_execution_mode::StaticNumWorkgroupsAMDX:
    case spv_execution_mode::ShaderIndexAMDX:
    case spv_execution_mode::FPFastMathDefault: break;  // the second pass
    default:
      // The float controls share one routine and are found by table. A mode that is missing there
      // too is refused, so a new mode needs a case or a table entry.
      for (const float_control& control : float_controls)
        if (control.mode == mode) return apply_float_control(b, control, record);
      vtn_abort_translation(b, "Unhandled execution mode: %s (%u)", spirv_name_execution_mode(mode), uint32_t(mode));
  }
}

// Operand 0 is the id of a type and operand 1 the id of a constant with the flags. The flags state
// what may be assumed or rearranged, so a missing flag is what adds a restriction.
void apply_fast_math_default(spirv_translation_state& b, const vtn_decoration& record) {
  const vtn_type* type = vtn_expect_type(b, operand(b, record, 0));
  const auto flags = uint32_t(vtn_constant_uint(b, operand(b, record, 1)));
  vtn_fail_if(b, type->base_type != vtn_base_type_scalar && type->base_type != vtn_base_type_vector,
              "FPFastMathDefault needs a scalar or vector type");
  constexpr uint32_t allow_all =
      uint32_t(spv_fp_fast_math_mode::AllowRecip) | uint32_t(spv_fp_fast_math_mode::AllowContract) |
      uint32_t(spv_fp_fast_math_mode::AllowReassoc) | uint32_t(spv_fp_fast_math_mode::AllowTransform);
  // One missing permission is enough: AllowRecip and AllowContract without the other two still set
  // b.exact. The flag has no bit width, so a default for one type affects the whole translation,
  // and nothing here clears it again.
  if ((flags & allow_all) != allow_all) b.exact = true;

  const int width = width_index(type->type->bit_size());
  // Comes after the exactness test, so a type of another width can still set b.exact, but there
  // are no preserve bits for it.
  if (type->type->is_boolean() || width < 0) return;
  uint32_t preserve = 0;
  // The shift relies on the 16, 32 and 64-bit forms of each flag being neighbouring bits in that
  // order. For a 32-bit type with only NotNaN set, width is 1, and the FP32 bits for infinities
  // and signed zeros are added.
  if (!(flags & uint32_t(spv_fp_fast_math_mode::NotNaN))) preserve |= FLOAT_MODE_NAN_PRESERVE_FP16 << width;
  if (!(flags & uint32_t(spv_fp_fast_math_mode::NotInf))) preserve |= FLOAT_MODE_INF_PRESERVE_FP16 << width;
  if (!(flags & uint32_t(spv_fp_fast_math_mode::NSZ))) preserve |= FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP16 << width;
  // Merged with the bits from the first pass. The conflict checks need no repeat, because they
  // concern only denorms and rounding, which are not touched here.
  b.shader->info.float_controls_execution_mode |= preserve;
}

// The second pass: handles the modes whose operands are ids, and ignores the rest, which the first
// pass has applied or refused.
void apply_mode_id(spirv_translation_state& b, const vtn_decoration& record) {
  shader_info& info = b.shader->info;
  const auto mode = spv_execution_mode(record.decoration);
  // Goes through the bounds check and then resolves the id to the value of its constant. Using
  // operand() alone would store the id number itself.
  const auto constant = [&](unsigned i) { return vtn_constant_uint(b, operand(b, record, i)); };
  switch (mode) {
    case spv_execution_mode::SubgroupsPerWorkgroupId:
      require(b, stages::kernel);
      info.num_subgroups = uint8_t(constant(0));
      break;
    case spv_execution_mode::LocalSizeId:
      vtn_fail_if(b, !shader_stage_uses_workgroup(info.stage), "Execution mode LocalSizeId not supported in stage %s",
                  shader_stage_name(info.stage));
      // Writes the same field as LocalSize, so when both are present this value wins, as it is
      // applied later.
      for (unsigned i = 0; i < 3; ++i) info.workgroup_size[i] = uint16_t(constant(i));
      break;
    case spv_execution_mode::LocalSizeHintId:
      require(b, stages::kernel);
      for (unsigned i = 0; i < 3; ++i) info.cs.workgroup_size_hint[i] = uint16_t(constant(i));
      break;
    // Checked for the stage only; the operands are not read and nothing is stored.
    case spv_execution_mode::MaxNodeRecursionAMDX:
    case spv_execution_mode::MaxNumWorkgroupsAMDX: require(b, stages::compute); break;
    case spv_execution_mode::StaticNumWorkgroupsAMDX:
      require(b, stages::compute);
      for (unsigned i = 0; i < 3; ++i) info.cs.static_workgroup_count[i] = uint32_t(constant(i));
      break;
    case spv_execution_mode::ShaderIndexAMDX:
      require(b, stages::compute);
      info.shader_index = uint32_t(constant(0));
      break;
    case spv_execution_mode::FPFastMathDefault: apply_fast_math_default(b, record); break;
    // Not an error here, unlike in apply_mode: literal modes arrive in this pass too and have
    // already been dealt with.
    default: break;
  }
}

}  // namespace

// Input and output modes share one mapping, so points map alike in both directions. Isolines has
// no entry and aborts; set_input_primitive handles it without coming here.
vorl_prim vtn_primitive_for_execution_mode(spirv_translation_state& b, spv_execution_mode mode) {
  switch (mode) {
    case spv_execution_mode::InputPoints:
    case spv_execution_mode::OutputPoints: return VORL_PRIM_POINTS;
    case spv_execution_mode::InputLines:
    case spv_execution_mode::OutputLinesEXT: return VORL_PRIM_LINES;
    case spv_execution_mode::InputLinesAdjacency: return VORL_PRIM_LINES_ADJACENCY;
    case spv_execution_mode::Triangles:
    case spv_execution_mode::OutputTrianglesEXT: return VORL_PRIM_TRIANGLES;
    case spv_execution_mode::InputTrianglesAdjacency: return VORL_PRIM_TRIANGLES_ADJACENCY;
    case spv_execution_mode::Quads: return VORL_PRIM_QUADS;
    case spv_execution_mode::OutputLineStrip: return VORL_PRIM_LINE_STRIP;
    case spv_execution_mode::OutputTriangleStrip: return VORL_PRIM_TRIANGLE_STRIP;
    default:
      vtn_abort_translation(b, "Invalid primitive type: %s (%u)", spirv_name_execution_mode(mode), uint32_t(mode));
  }
}

// Applies the literal modes of the entry point. It needs no constants, so it can run before they
// are translated, and it must precede vtn_apply_execution_mode_ids for the id forms to take
// precedence.
void vtn_apply_execution_modes(spirv_translation_state& b) {
  vtn_for_each_execution_mode(b.entry_point, [&](const vtn_decoration& mode) { apply_mode(b, mode); });
}

// Walks the same list of modes again. Call it once the module's types and constants are in the
// value table, because each operand it reads is looked up there.
void vtn_apply_execution_mode_ids(spirv_translation_state& b) {
  vtn_for_each_execution_mode(b.entry_point, [&](const vtn_decoration& mode) { apply_mode_id(b, mode); });
}

}  // namespace brelind
