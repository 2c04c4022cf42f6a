/*
 * Translates the shader compiler's varying slots, fragment results, system values, interpolation
 * modes and stage settings into TGSI terms. Varyings go through slot_runs, which is searched by
 * slot in one direction and by semantic name and index in the other, so a changed row affects
 * both. Without texture-coordinate semantics the texture coordinates and the user's varyings share
 * the GENERIC name, and tgsi_generic_index_for_varying_slot decides which number each gets. No
 * state is kept between calls.
 */
#include "compiler/tgsi/semantics.h"

namespace brelind {
namespace {

// Without texture-coordinate semantics the user's varyings follow the texture coordinates and the point coordinate.
constexpr unsigned point_coord_generic = 8;
constexpr unsigned first_user_generic = 9;

// A stretch of consecutive slots under one semantic name; the semantic index is the distance from
// `first`. The slot after COL0 is thus COLOR 1.
struct slot_run {
  gl_varying_slot first;
  tgsi_semantic name;
  unsigned count = 1;
};

// Both searches stop at the first row that fits, so order matters where a name repeats: PATCH0 and
// BOUNDING_BOX0 both become PATCH 0, which leads back to PATCH0 because that row comes first.
constexpr slot_run slot_runs[] = {
    {VARYING_SLOT_POS, TGSI_SEMANTIC_POSITION},
    {VARYING_SLOT_COL0, TGSI_SEMANTIC_COLOR, 2},
    {VARYING_SLOT_FOGC, TGSI_SEMANTIC_FOG},
    {VARYING_SLOT_TEX0, TGSI_SEMANTIC_TEXCOORD, 8},
    {VARYING_SLOT_PSIZ, TGSI_SEMANTIC_PSIZE},
    {VARYING_SLOT_BFC0, TGSI_SEMANTIC_BCOLOR, 2},
    {VARYING_SLOT_EDGE, TGSI_SEMANTIC_EDGEFLAG},
    {VARYING_SLOT_CLIP_VERTEX, TGSI_SEMANTIC_CLIPVERTEX},
    {VARYING_SLOT_CLIP_DIST0, TGSI_SEMANTIC_CLIPDIST, 2},
    {VARYING_SLOT_PRIMITIVE_ID, TGSI_SEMANTIC_PRIM_ID},
    {VARYING_SLOT_LAYER, TGSI_SEMANTIC_LAYER},
    {VARYING_SLOT_VIEWPORT, TGSI_SEMANTIC_VIEWPORT_INDEX},
    {VARYING_SLOT_FACE, TGSI_SEMANTIC_FACE},
    {VARYING_SLOT_PNTC, TGSI_SEMANTIC_PCOORD},
    {VARYING_SLOT_TESS_LEVEL_OUTER, TGSI_SEMANTIC_TESSOUTER},
    {VARYING_SLOT_TESS_LEVEL_INNER, TGSI_SEMANTIC_TESSINNER},
    {VARYING_SLOT_VIEWPORT_MASK, TGSI_SEMANTIC_VIEWPORT_MASK},
    {VARYING_SLOT_VAR0, TGSI_SEMANTIC_GENERIC, NUM_GENERIC_VARYING_SLOTS},
    {VARYING_SLOT_PATCH0, TGSI_SEMANTIC_PATCH, NUM_TOTAL_VARYING_SLOTS - VARYING_SLOT_PATCH0},
    {VARYING_SLOT_BOUNDING_BOX0, TGSI_SEMANTIC_PATCH},
};

// Searched by value alone. BLOCK_SIZE has no row: it is the answer for a value that is not found.
constexpr struct {
  gl_system_value value;
  tgsi_semantic semantic;
} system_values[] = {
    {SYSTEM_VALUE_SUBGROUP_SIZE, TGSI_SEMANTIC_SUBGROUP_SIZE},
    {SYSTEM_VALUE_SUBGROUP_INVOCATION, TGSI_SEMANTIC_SUBGROUP_INVOCATION},
    {SYSTEM_VALUE_SUBGROUP_EQ_MASK, TGSI_SEMANTIC_SUBGROUP_EQ_MASK},
    {SYSTEM_VALUE_SUBGROUP_GE_MASK, TGSI_SEMANTIC_SUBGROUP_GE_MASK},
    {SYSTEM_VALUE_SUBGROUP_GT_MASK, TGSI_SEMANTIC_SUBGROUP_GT_MASK},
    {SYSTEM_VALUE_SUBGROUP_LE_MASK, TGSI_SEMANTIC_SUBGROUP_LE_MASK},
    {SYSTEM_VALUE_SUBGROUP_LT_MASK, TGSI_SEMANTIC_SUBGROUP_LT_MASK},
    {SYSTEM_VALUE_VERTEX_ID, TGSI_SEMANTIC_VERTEXID},
    {SYSTEM_VALUE_INSTANCE_ID, TGSI_SEMANTIC_INSTANCEID},
    {SYSTEM_VALUE_VERTEX_ID_ZERO_BASE, TGSI_SEMANTIC_VERTEXID_NOBASE},
    {SYSTEM_VALUE_BASE_VERTEX, TGSI_SEMANTIC_BASEVERTEX},
    {SYSTEM_VALUE_BASE_INSTANCE, TGSI_SEMANTIC_BASEINSTANCE},
    {SYSTEM_VALUE_DRAW_ID, TGSI_SEMANTIC_DRAWID},
    {SYSTEM_VALUE_INVOCATION_ID, TGSI_SEMANTIC_INVOCATIONID},
    {SYSTEM_VALUE_FRAG_COORD, TGSI_SEMANTIC_POSITION},
    {SYSTEM_VALUE_POINT_COORD, TGSI_SEMANTIC_PCOORD},
    {SYSTEM_VALUE_FRONT_FACE, TGSI_SEMANTIC_FACE},
    {SYSTEM_VALUE_SAMPLE_ID, TGSI_SEMANTIC_SAMPLEID},
    {SYSTEM_VALUE_SAMPLE_POS, TGSI_SEMANTIC_SAMPLEPOS},
    {SYSTEM_VALUE_SAMPLE_MASK_IN, TGSI_SEMANTIC_SAMPLEMASK},
    {SYSTEM_VALUE_HELPER_INVOCATION, TGSI_SEMANTIC_HELPER_INVOCATION},
    {SYSTEM_VALUE_TESS_COORD, TGSI_SEMANTIC_TESSCOORD},
    {SYSTEM_VALUE_VERTICES_IN, TGSI_SEMANTIC_VERTICESIN},
    {SYSTEM_VALUE_PRIMITIVE_ID, TGSI_SEMANTIC_PRIM_ID},
    {SYSTEM_VALUE_TESS_LEVEL_OUTER, TGSI_SEMANTIC_TESSOUTER},
    {SYSTEM_VALUE_TESS_LEVEL_INNER, TGSI_SEMANTIC_TESSINNER},
    {SYSTEM_VALUE_LOCAL_INVOCATION_ID, TGSI_SEMANTIC_THREAD_ID},
    {SYSTEM_VALUE_WORKGROUP_ID, TGSI_SEMANTIC_BLOCK_ID},
    {SYSTEM_VALUE_NUM_WORKGROUPS, TGSI_SEMANTIC_GRID_SIZE},
};

vorl_prim tessellation_primitive(tess_primitive_mode mode) {
  switch (mode) {
    case TESS_PRIMITIVE_TRIANGLES: return VORL_PRIM_TRIANGLES;
    case TESS_PRIMITIVE_QUADS: return VORL_PRIM_QUADS;
    case TESS_PRIMITIVE_ISOLINES: return VORL_PRIM_LINES;
    default: return VORL_PRIM_POINTS;
  }
}

}  // namespace

tgsi_semantic_slot tgsi_semantic_for_varying_slot(unsigned slot, bool texcoord_semantics) {
  for (const slot_run& run : slot_runs) {
    // The subtraction is unsigned: a slot below `first` wraps to a huge number, so one comparison
    // checks both ends of the run.
    if (slot - run.first >= run.count) continue;
    // Both runs count from 0 and would collide under one name, so they are renumbered: TEX3
    // becomes GENERIC 3 and VAR3 becomes GENERIC 12. The point coordinate stays PCOORD even here.
    if (!texcoord_semantics && (run.name == TGSI_SEMANTIC_TEXCOORD || run.name == TGSI_SEMANTIC_GENERIC))
      return {TGSI_SEMANTIC_GENERIC, tgsi_generic_index_for_varying_slot(slot, false)};
    return {run.name, slot - run.first};
  }
  // A slot in no run gives GENERIC 0, which a caller cannot tell from a real first generic.
  return {TGSI_SEMANTIC_GENERIC};
}

std::optional<gl_varying_slot> tgsi_to_nir_varying_slot(tgsi_semantic_slot semantic) {
  // GENERIC n is taken as VARn, so numbers made without texture-coordinate semantics do not come
  // back to their slot. An index past the run, such as COLOR 2, gives an empty result.
  for (const slot_run& run : slot_runs)
    if (run.name == semantic.name && semantic.index < run.count) return gl_varying_slot(run.first + semantic.index);
  return {};
}

unsigned tgsi_generic_index_for_varying_slot(unsigned slot, bool texcoord_semantics) {
  // VAR2 is 11 when the texture coordinates are generics too, and 2 when they have their own name.
  if (slot >= VARYING_SLOT_VAR0) return slot - VARYING_SLOT_VAR0 + (texcoord_semantics ? 0 : first_user_generic);
  if (slot >= VARYING_SLOT_TEX0 && slot <= VARYING_SLOT_TEX7) return slot - VARYING_SLOT_TEX0;
  // The point coordinate fills the gap between TEX7 at 7 and VAR0 at 9. Other slots give 0, the
  // same as TEX0.
  return slot == VARYING_SLOT_PNTC ? point_coord_generic : 0;
}

tgsi_semantic_slot tgsi_semantic_for_frag_result(unsigned result) {
  switch (result) {
    case FRAG_RESULT_DEPTH: return {TGSI_SEMANTIC_POSITION};
    case FRAG_RESULT_STENCIL: return {TGSI_SEMANTIC_STENCIL};
    case FRAG_RESULT_COLOR: return {TGSI_SEMANTIC_COLOR};
    case FRAG_RESULT_SAMPLE_MASK: return {TGSI_SEMANTIC_SAMPLEMASK};
    // DATA0 + 3 becomes COLOR 3. A result below DATA0 needs a case of its own, or this unsigned
    // subtraction wraps.
    default: return {TGSI_SEMANTIC_COLOR, result - FRAG_RESULT_DATA0};
  }
}

tgsi_semantic tgsi_semantic_for_system_value(gl_system_value value) {
  for (const auto& row : system_values)
    if (row.value == value) return row.semantic;
  return TGSI_SEMANTIC_BLOCK_SIZE;
}

tgsi_interpolation tgsi_interpolation_for_mode(glsl_interp_mode mode, bool is_color) {
  switch (mode) {
    // Without a qualifier, COLOR leaves the choice of flat or smooth to the rasteriser state.
    // `is_color` has no effect on the other modes.
    case INTERP_MODE_NONE: return is_color ? TGSI_INTERPOLATE_COLOR : TGSI_INTERPOLATE_PERSPECTIVE;
    case INTERP_MODE_SMOOTH: return TGSI_INTERPOLATE_PERSPECTIVE;
    case INTERP_MODE_FLAT: return TGSI_INTERPOLATE_CONSTANT;
    default: return TGSI_INTERPOLATE_LINEAR;
  }
}

void tgsi_stage_properties(const shader_info& info, function_ref<void(tgsi_property, uint32_t)> set) {
  switch (info.stage) {
    case VORL_SHADER_VERTEX:
      if (info.vs.window_space_position) set(TGSI_PROPERTY_VS_WINDOW_SPACE_POSITION, true);
      break;
    case VORL_SHADER_TESS_CTRL: set(TGSI_PROPERTY_TCS_VERTICES_OUT, info.tess.tcs_vertices_out); break;
    // The spacing formula takes 1, 2 and 3 to 2, 0 and 1, so it depends on how the compiler's enum
    // is numbered. The winding is inverted, from counter-clockwise to clockwise.
    case VORL_SHADER_TESS_EVAL:
      set(TGSI_PROPERTY_TES_PRIM_MODE, tessellation_primitive(info.tess.primitive_mode));
      // The driver interface numbers them fractional odd, fractional even, equal.
      set(TGSI_PROPERTY_TES_SPACING, (info.tess.spacing + 1) % 3);
      set(TGSI_PROPERTY_TES_VERTEX_ORDER_CW, !info.tess.ccw);
      set(TGSI_PROPERTY_TES_POINT_MODE, info.tess.point_mode);
      break;
    case VORL_SHADER_GEOMETRY:
      set(TGSI_PROPERTY_GS_INPUT_PRIMITIVE, info.gs.input_primitive);
      set(TGSI_PROPERTY_GS_OUTPUT_PRIMITIVE, info.gs.output_primitive);
      set(TGSI_PROPERTY_GS_MAX_OUTPUT_VERTICES, info.gs.vertices_out);
      set(TGSI_PROPERTY_GS_INVOCATIONS, info.gs.invocations);
      break;
    case VORL_SHADER_FRAGMENT:
      // Coverage taken after the depth test needs that test to run before the shader, so it turns
      // on early tests as well.
      if (info.fs.early_fragment_tests || info.fs.post_depth_coverage) set(TGSI_PROPERTY_FS_EARLY_DEPTH_STENCIL, true);
      if (info.fs.post_depth_coverage) set(TGSI_PROPERTY_FS_POST_DEPTH_COVERAGE, true);
      if (info.fs.depth_layout != FRAG_DEPTH_LAYOUT_NONE) set(TGSI_PROPERTY_FS_DEPTH_LAYOUT, info.fs.depth_layout);
      break;
    default:
      // Stages without a case above arrive here, and those without a workgroup set nothing.
      if (!shader_stage_uses_workgroup(info.stage)) break;
      set(TGSI_PROPERTY_CS_FIXED_BLOCK_WIDTH, info.workgroup_size[0]);
      set(TGSI_PROPERTY_CS_FIXED_BLOCK_HEIGHT, info.workgroup_size[1]);
      set(TGSI_PROPERTY_CS_FIXED_BLOCK_DEPTH, info.workgroup_size[2]);
  }
}

}  // namespace brelind
