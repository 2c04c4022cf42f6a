/*
 * Declares the implicit variables of one shader. glsl_declare_builtin_variables first adds the
 * constants and uniforms, then has stage_declarer add the system values, inputs and outputs that
 * the stage, version and extensions allow. The variables of stage_declarer go through
 * builtin_var_generator::add, which creates each one, appends it to the instruction list and binds
 * its name. Varyings of the stages before the fragment stage take a detour: they are collected in
 * per_vertex, and once that list is complete it becomes the gl_PerVertex block and the variables
 * made from it.
 */
#include "compiler/glsl/builtins/builtin_variables.h"

#include "compiler/glsl/builtins/variable_generator.h"
#include "compiler/types/shader_slots.h"
#include "compiler/types/system_values.h"

namespace brelind {
namespace {

constexpr glsl_precision highp = GLSL_PRECISION_HIGH, mediump = GLSL_PRECISION_MEDIUM, lowp = GLSL_PRECISION_LOW,
                         no_precision = GLSL_PRECISION_NONE;
constexpr glsl_interp_mode flat = INTERP_MODE_FLAT;
// A location below zero makes builtin_var_generator::add leave explicit_location false, so the
// variable exists by name but is tied to no slot.
constexpr int no_slot = -1;

// A variable, without its mode.
struct declaration {
  const char* name;
  const glsl_type* type;
  int location;
  glsl_precision precision = no_precision;
  glsl_interp_mode interpolation = INTERP_MODE_NONE;
};

// A length of 0 gives an unsized array, as GLSL has it for gl_ClipDistance or gl_TexCoord until
// the shader redeclares or indexes it.
const glsl_type* array_of(const glsl_type* element, unsigned length = 0) {
  return glsl_array_type_get(element, length);
}

// Serves for one call of declare: per_vertex is filled on the way and not emptied, so a second
// call would list its members twice. The generator is held by reference and must outlive the
// object.
class stage_declarer {
 public:
  explicit stage_declarer(const builtin_var_generator& generator) : generator(generator) {}

  // Compute skips the varyings because it handles neither vertices nor fragments. The default case
  // takes compute and whatever stage has no case of its own.
  void declare() {
    declare_subgroup_values();
    if (s.stage != VORL_SHADER_COMPUTE) declare_varyings();
    switch (s.stage) {
      case VORL_SHADER_VERTEX: return declare_vertex();
      case VORL_SHADER_TESS_CTRL: return declare_tess_control();
      case VORL_SHADER_TESS_EVAL: return declare_tess_evaluation();
      case VORL_SHADER_GEOMETRY: return declare_geometry();
      // The comma operator runs the inputs first, then the outputs.
      case VORL_SHADER_FRAGMENT: return declare_fragment_inputs(), declare_fragment_outputs();
      default: return declare_compute();
    }
  }

 private:
  // The mode is kept apart from the declaration so that one declaration can serve several:
  // outer_levels() is an output in tessellation control and an input or system value in
  // evaluation.
  ir_variable* add(ir_variable_mode mode, const declaration& d) const {
    return generator.add(d.name, d.type, d.precision, mode, d.location, d.interpolation);
  }
  ir_variable* input(const declaration& d) const { return add(ir_var_shader_in, d); }
  ir_variable* output(const declaration& d) const { return add(ir_var_shader_out, d); }
  ir_variable* system_value(const declaration& d) const { return add(ir_var_system_value, d); }

  // Some drivers want as a system value what others take as an input.
  void input_or_system_value(declaration d, bool is_system_value, gl_system_value value) const {
    // Slots and system values are separate numberings, so the location has to change together with
    // the mode. The parameter is a copy, which leaves the caller's declaration as it was.
    if (is_system_value) d.location = value;
    add(is_system_value ? ir_var_system_value : ir_var_shader_in, d);
  }

  // A member of gl_PerVertex, or an input of the fragment stage.
  void varying(const declaration& d) {
    // The fragment stage has no gl_PerVertex, so its varyings become inputs at once. Elsewhere the
    // member only waits in per_vertex, because the block type can't be made until all its members
    // are known.
    if (s.stage == VORL_SHADER_FRAGMENT)
      input(d);
    else
      per_vertex.push_back({.type = d.type,
                            .name = d.name,
                            .location = d.location,
                            .interpolation = d.interpolation,
                            .precision = d.precision});
  }

  // An output that the shader reads and may not write. add leaves outputs writable, so read_only
  // is set here. The slot can belong to a normal output too: gl_LastFragDepthARM and gl_FragDepth
  // both use FRAG_RESULT_DEPTH.
  ir_variable* fetched_output(const declaration& d) const {
    ir_variable* variable = output(d);
    variable->read_only = variable->fb_fetch_output = variable->memory_coherent = true;
    return variable;
  }

  // Both sources of dual-source blending go to one location and the index tells them apart:
  // gl_SecondaryFragColorEXT shares FRAG_RESULT_COLOR with gl_FragColor, but has index 1.
  void secondary_output(const declaration& d) const {
    ir_variable* variable = output(d);
    variable->explicit_index = true;
    variable->index = 1;
  }

  void stencil_output(const char* name, const char* extension, bool warn) const {
    ir_variable* variable = output({name, glsl_int_type, FRAG_RESULT_STENCIL});
    if (warn) ir_variable_set_extension_warning(variable, extension);
  }

  // GLSL 4.60 with ARB_shader_draw_parameters enabled runs this twice, and each system value then
  // has two variables, one per name.
  void draw_parameters(const char* base_vertex, const char* base_instance, const char* draw_id) const {
    system_value({base_vertex, glsl_int_type, SYSTEM_VALUE_BASE_VERTEX});
    system_value({base_instance, glsl_int_type, SYSTEM_VALUE_BASE_INSTANCE});
    system_value({draw_id, glsl_int_type, SYSTEM_VALUE_DRAW_ID});
  }

  void subgroup_masks(const glsl_type* type, std::initializer_list<const char*> names) const {
    // Names and system values are matched by position alone: counting starts at
    // SYSTEM_VALUE_SUBGROUP_EQ_MASK, so the third name, for Gt, gets that value plus 2. The lists
    // must therefore keep the order of the enumerators.
    for (int value = SYSTEM_VALUE_SUBGROUP_EQ_MASK; const char* name : names) system_value({name, type, value++});
  }

  static declaration viewport_mask(int slot = VARYING_SLOT_VIEWPORT_MASK, glsl_interp_mode interpolation = flat) {
    return {"gl_ViewportMask", array_of(glsl_int_type, 1), slot, no_precision, interpolation};
  }
  static declaration outer_levels() {
    return {"gl_TessLevelOuter", array_of(glsl_float_type, 4), VARYING_SLOT_TESS_LEVEL_OUTER, highp};
  }
  static declaration inner_levels() {
    return {"gl_TessLevelInner", array_of(glsl_float_type, 2), VARYING_SLOT_TESS_LEVEL_INNER, highp};
  }

  // To be asked only for the stages before the fragment stage: on ES, the last line takes whatever
  // is neither vertex nor geometry to be tessellation.
  bool has_point_size() const {
    if (!s.is_es || s.stage == VORL_SHADER_VERTEX) return true;
    if (s.stage == VORL_SHADER_GEOMETRY) return s.OES_geometry_point_size_enable || s.EXT_geometry_point_size_enable;
    return s.OES_tessellation_point_size_enable || s.EXT_tessellation_point_size_enable;
  }

  void declare_subgroup_values() const;
  void declare_varyings();
  void declare_per_vertex_blocks() const;
  void declare_vertex() const;
  void declare_tess_control() const;
  void declare_tess_evaluation() const;
  void declare_geometry() const;
  void declare_fragment_inputs() const;
  void declare_fragment_outputs() const;
  void declare_compute() const;

  // The members initialize one another from top to bottom, s from generator and the later ones
  // from s, so generator and s must stay first.
  const builtin_var_generator& generator;
  const glsl_parse_state& s = generator.state;
  const context_constants& limits = s.constants;
  // For the variables this matters on ES alone, since add drops the precision for desktop GLSL. ES
  // 1.00 gets mediump, ES 3.00 and later highp.
  const glsl_precision highp_from_es3 = s.is_version(0, 300) ? highp : mediump;
  // Either extension lets both the vertex and the tessellation evaluation stage write gl_Layer and
  // gl_ViewportIndex. The AMD extensions are tested for the vertex stage only.
  const bool layers_before_geometry = s.ARB_shader_viewport_layer_array_enable || s.NV_viewport_array2_enable;
  const bool es_geometry = s.OES_geometry_shader_enable || s.EXT_geometry_shader_enable;
  // Leaves out ARB_sample_shading, which is tested beside it where it applies: that extension
  // brings gl_SampleID, gl_SamplePosition and gl_SampleMask, but not gl_SampleMaskIn.
  const bool sample_variables = s.is_version(400, 320) || s.OES_sample_variables_enable;
  // The order of the calls in declare_varyings becomes the member order of gl_PerVertex. Stays
  // empty in the fragment and compute stages.
  std::vector<glsl_field_record> per_vertex;
};

void stage_declarer::declare_subgroup_values() const {
  if (s.ARB_shader_ballot_enable) {
    system_value({"gl_SubGroupSizeARB", glsl_uint_type, SYSTEM_VALUE_SUBGROUP_SIZE});
    system_value({"gl_SubGroupInvocationARB", glsl_uint_type, SYSTEM_VALUE_SUBGROUP_INVOCATION});
    subgroup_masks(glsl_uint64_type, {"gl_SubGroupEqMaskARB", "gl_SubGroupGeMaskARB", "gl_SubGroupGtMaskARB",
                                      "gl_SubGroupLeMaskARB", "gl_SubGroupLtMaskARB"});
  }
  if (s.KHR_shader_subgroup_basic_enable) {
    system_value({"gl_SubgroupSize", glsl_uint_type, SYSTEM_VALUE_SUBGROUP_SIZE});
    system_value({"gl_SubgroupInvocationID", glsl_uint_type, SYSTEM_VALUE_SUBGROUP_INVOCATION});
  }
  // These are the same five system values that the ARB names read, but as uvec4 instead of a
  // 64-bit integer, so the location alone doesn't tell the type.
  if (s.KHR_shader_subgroup_ballot_enable)
    subgroup_masks(glsl_uvec4_type, {"gl_SubgroupEqMask", "gl_SubgroupGeMask", "gl_SubgroupGtMask", "gl_SubgroupLeMask",
                                     "gl_SubgroupLtMask"});
  if (s.OVR_multiview_enable && s.is_version(130, 300))
    system_value({"gl_ViewID_OVR", glsl_uint_type, SYSTEM_VALUE_VIEW_INDEX, mediump});
}

void stage_declarer::declare_varyings() {
  const bool is_fragment = s.stage == VORL_SHADER_FRAGMENT;
  // The fragment stage gets VARYING_SLOT_POS under another name, gl_FragCoord, in
  // declare_fragment_inputs.
  if (!is_fragment) {
    varying({"gl_Position", glsl_vec4_type, VARYING_SLOT_POS, highp});
    if (has_point_size()) varying({"gl_PointSize", glsl_float_type, VARYING_SLOT_PSIZ, highp_from_es3});
  }
  // Here they are block members, which is possible because the vertex stage has no gl_in. The
  // evaluation and geometry stages add them as plain outputs instead, as members would turn up in
  // their gl_in as well.
  if (s.stage == VORL_SHADER_VERTEX) {
    if (s.AMD_vertex_shader_viewport_index_enable || layers_before_geometry)
      varying({"gl_ViewportIndex", glsl_int_type, VARYING_SLOT_VIEWPORT, no_precision, flat});
    if (s.AMD_vertex_shader_layer_enable || layers_before_geometry)
      varying({"gl_Layer", glsl_int_type, VARYING_SLOT_LAYER, highp, flat});
    if (s.NV_viewport_array2_enable) varying(viewport_mask());
  }
  if (s.is_version(130, 0) || s.EXT_clip_cull_distance_enable)
    varying({"gl_ClipDistance", array_of(glsl_float_type), VARYING_SLOT_CLIP_DIST0, highp});
  if (s.is_version(450, 0) || s.EXT_clip_cull_distance_enable || s.ARB_cull_distance_enable)
    varying({"gl_CullDistance", array_of(glsl_float_type), VARYING_SLOT_CULL_DIST0, highp});
  if (generator.compat) {
    varying({"gl_TexCoord", array_of(glsl_vec4_type), VARYING_SLOT_TEX0});
    varying({"gl_FogFragCoord", glsl_float_type, VARYING_SLOT_FOGC});
    // The fragment stage reads as gl_Color the slot that earlier stages write as gl_FrontColor,
    // and likewise for the secondary color. The back colors have slots of their own, for which no
    // fragment input is declared here.
    if (is_fragment) {
      varying({"gl_Color", glsl_vec4_type, VARYING_SLOT_COL0});
      varying({"gl_SecondaryColor", glsl_vec4_type, VARYING_SLOT_COL1});
    } else {
      varying({"gl_ClipVertex", glsl_vec4_type, VARYING_SLOT_CLIP_VERTEX});
      varying({"gl_FrontColor", glsl_vec4_type, VARYING_SLOT_COL0});
      varying({"gl_BackColor", glsl_vec4_type, VARYING_SLOT_BFC0});
      varying({"gl_FrontSecondaryColor", glsl_vec4_type, VARYING_SLOT_COL1});
      varying({"gl_BackSecondaryColor", glsl_vec4_type, VARYING_SLOT_BFC1});
    }
  }
  // Has to come last: a varying added after it would be missing from the block.
  if (!is_fragment) declare_per_vertex_blocks();
}

void stage_declarer::declare_per_vertex_blocks() const {
  const glsl_type* block = glsl_interface_type_get(per_vertex, GLSL_INTERFACE_PACKING_STD140, false, "gl_PerVertex");
  // The input primitive sets the size of gl_in in a geometry shader, so it starts unsized there,
  // while the tessellation stages get the largest patch. The array itself has no slot, since the
  // members carry theirs.
  if (s.stage != VORL_SHADER_VERTEX)
    input({"gl_in", array_of(block, s.stage == VORL_SHADER_GEOMETRY ? 0 : limits.max_patch_vertices), no_slot});
  // This stage writes its vertices through gl_out, indexed by invocation, so it gets no loose
  // outputs such as gl_Position. The position options below don't reach it either.
  if (s.stage == VORL_SHADER_TESS_CTRL) {
    output({"gl_out", array_of(block), no_slot});
    return;
  }
  // The other stages write the members by their bare names. Each becomes an output of its own, and
  // the interface type records that it belongs to the block.
  for (const glsl_field_record& member : per_vertex) {
    ir_variable* variable = output({member.name, member.type, member.location, member.precision, member.interpolation});
    variable->init_interface_type(block);
    if (member.location != VARYING_SLOT_POS) continue;
    // The driver's options can make the position invariant or precise without the shader asking
    // for it.
    variable->invariant = limits.compiler_options[s.stage].position_always_invariant;
    variable->precise = limits.compiler_options[s.stage].position_always_precise;
  }
}

void stage_declarer::declare_vertex() const {
  if (s.is_version(130, 300) || s.EXT_gpu_shader4_enable)
    system_value({"gl_VertexID", glsl_int_type, SYSTEM_VALUE_VERTEX_ID, highp});
  if (s.is_version(460, 0)) draw_parameters("gl_BaseVertex", "gl_BaseInstance", "gl_DrawID");
  if (s.is_es && s.EXT_draw_instanced_enable)
    system_value({"gl_InstanceIDEXT", glsl_int_type, SYSTEM_VALUE_INSTANCE_ID, highp});
  if (s.ARB_draw_instanced_enable) system_value({"gl_InstanceIDARB", glsl_int_type, SYSTEM_VALUE_INSTANCE_ID});
  // With ARB_draw_instanced, both gl_InstanceIDARB and gl_InstanceID are declared, and they read
  // the same system value.
  if (s.ARB_draw_instanced_enable || s.is_version(140, 300) || s.EXT_gpu_shader4_enable)
    system_value({"gl_InstanceID", glsl_int_type, SYSTEM_VALUE_INSTANCE_ID, highp});
  if (s.ARB_shader_draw_parameters_enable) draw_parameters("gl_BaseVertexARB", "gl_BaseInstanceARB", "gl_DrawIDARB");
  if (!generator.compat) return;
  input({"gl_Vertex", glsl_vec4_type, VERT_ATTRIB_POS});
  input({"gl_Normal", glsl_vec3_type, VERT_ATTRIB_NORMAL});
  input({"gl_Color", glsl_vec4_type, VERT_ATTRIB_COLOR0});
  input({"gl_SecondaryColor", glsl_vec4_type, VERT_ATTRIB_COLOR1});
  // Unit 3 gives gl_MultiTexCoord3 at vert_attrib_tex(3). The string is a temporary that lives
  // until the end of the statement, so its c_str() holds for the call and no longer.
  for (unsigned unit = 0; unit < VERT_ATTRIB_TEX_MAX; ++unit)
    input({("gl_MultiTexCoord" + std::to_string(unit)).c_str(), glsl_vec4_type, vert_attrib_tex(unit)});
  input({"gl_FogCoord", glsl_float_type, VERT_ATTRIB_FOG});
}

void stage_declarer::declare_tess_control() const {
  system_value({"gl_PrimitiveID", glsl_int_type, SYSTEM_VALUE_PRIMITIVE_ID, highp});
  system_value({"gl_InvocationID", glsl_int_type, SYSTEM_VALUE_INVOCATION_ID, highp});
  system_value({"gl_PatchVerticesIn", glsl_int_type, SYSTEM_VALUE_VERTICES_IN, highp});
  // The levels belong to the patch as a whole. Without the flag they would count as per-vertex
  // outputs, which this stage has as arrays over its vertices.
  output(outer_levels())->patch = true;
  output(inner_levels())->patch = true;

  const auto bounding_box = [&](const char* name, glsl_precision precision) {
    // When the driver wants no such output, the variable is still declared, so shaders that write
    // it compile, but it has no slot. Otherwise all the names enabled below share one slot.
    const int slot = limits.no_bounding_box_output ? no_slot : VARYING_SLOT_BOUNDING_BOX0;
    output({name, array_of(glsl_vec4_type, 2), slot, precision})->patch = true;
  };
  if (s.EXT_primitive_bounding_box_enable) bounding_box("gl_BoundingBoxEXT", no_precision);
  if (s.OES_primitive_bounding_box_enable) bounding_box("gl_BoundingBoxOES", highp);
  if (s.is_version(0, 320) || s.ARB_ES3_2_compatibility_enable) bounding_box("gl_BoundingBox", highp);

  // The extension lets this stage write them, to no effect.
  if (!s.NV_viewport_array2_enable) return;
  output({"gl_Layer", glsl_int_type, no_slot});
  output({"gl_ViewportIndex", glsl_int_type, no_slot});
  output(viewport_mask(no_slot, INTERP_MODE_NONE));
}

void stage_declarer::declare_tess_evaluation() const {
  system_value({"gl_PrimitiveID", glsl_int_type, SYSTEM_VALUE_PRIMITIVE_ID, highp});
  system_value({"gl_PatchVerticesIn", glsl_int_type, SYSTEM_VALUE_VERTICES_IN, highp});
  system_value({"gl_TessCoord", glsl_vec3_type, SYSTEM_VALUE_TESS_COORD, highp});
  if (limits.tess_levels_as_inputs) {
    input(outer_levels())->patch = true;
    input(inner_levels())->patch = true;
  } else {
    // The flag is always true here: the call only replaces the varying slot in the shared
    // declaration with the system value.
    input_or_system_value(outer_levels(), true, SYSTEM_VALUE_TESS_LEVEL_OUTER);
    input_or_system_value(inner_levels(), true, SYSTEM_VALUE_TESS_LEVEL_INNER);
  }
  if (layers_before_geometry) {
    output({"gl_Layer", glsl_int_type, VARYING_SLOT_LAYER, no_precision, flat});
    output({"gl_ViewportIndex", glsl_int_type, VARYING_SLOT_VIEWPORT, no_precision, flat});
  }
  if (s.NV_viewport_array2_enable) output(viewport_mask());
}

void stage_declarer::declare_geometry() const {
  output({"gl_Layer", glsl_int_type, VARYING_SLOT_LAYER, highp, flat});
  if (s.is_version(410, 0) || s.ARB_viewport_array_enable || s.OES_viewport_array_enable)
    output({"gl_ViewportIndex", glsl_int_type, VARYING_SLOT_VIEWPORT, highp, flat});
  if (s.NV_viewport_array2_enable) output(viewport_mask());
  if (s.is_version(400, 320) || s.ARB_gpu_shader5_enable || es_geometry)
    system_value({"gl_InvocationID", glsl_int_type, SYSTEM_VALUE_INVOCATION_ID, highp});
  // Input and output share a slot and differ in mode and name. The fragment stage reads the output
  // back from that slot as its own gl_PrimitiveID.
  input({"gl_PrimitiveIDIn", glsl_int_type, VARYING_SLOT_PRIMITIVE_ID, highp, flat});
  output({"gl_PrimitiveID", glsl_int_type, VARYING_SLOT_PRIMITIVE_ID, highp, flat});
}

void stage_declarer::declare_fragment_inputs() const {
  // The slot in the declaration counts only if the driver takes the value as an input. Otherwise
  // the system value replaces it.
  input_or_system_value({"gl_FragCoord", glsl_vec4_type, VARYING_SLOT_POS, highp_from_es3}, limits.frag_coord_is_sysval,
                        SYSTEM_VALUE_FRAG_COORD);
  input_or_system_value({"gl_FrontFacing", glsl_bool_type, VARYING_SLOT_FACE, no_precision, flat},
                        limits.front_facing_is_sysval, SYSTEM_VALUE_FRONT_FACE);
  if (s.is_version(120, 100))
    input_or_system_value({"gl_PointCoord", glsl_vec2_type, VARYING_SLOT_PNTC, mediump}, limits.point_coord_is_sysval,
                          SYSTEM_VALUE_POINT_COORD);
  if (s.has_geometry_shader() || s.EXT_gpu_shader4_enable)
    input({"gl_PrimitiveID", glsl_int_type, VARYING_SLOT_PRIMITIVE_ID, highp, flat});
  if (sample_variables || s.ARB_sample_shading_enable) {
    system_value({"gl_SampleID", glsl_int_type, SYSTEM_VALUE_SAMPLE_ID, lowp});
    system_value({"gl_SamplePosition", glsl_vec2_type, SYSTEM_VALUE_SAMPLE_POS, mediump});
  }
  // One int has a bit for each of 32 samples, so a single element is enough up to that count.
  if (sample_variables || s.ARB_gpu_shader5_enable)
    system_value({"gl_SampleMaskIn", array_of(glsl_int_type, 1), SYSTEM_VALUE_SAMPLE_MASK_IN, highp});
  if (s.is_version(430, 320) || s.ARB_fragment_layer_viewport_enable || es_geometry)
    input({"gl_Layer", glsl_int_type, VARYING_SLOT_LAYER, highp, flat});
  if (s.is_version(430, 0) || s.ARB_fragment_layer_viewport_enable || s.OES_viewport_array_enable)
    input({"gl_ViewportIndex", glsl_int_type, VARYING_SLOT_VIEWPORT, no_precision, flat});
  if (s.is_version(450, 310) || s.ARB_ES3_1_compatibility_enable)
    system_value({"gl_HelperInvocation", glsl_bool_type, SYSTEM_VALUE_HELPER_INVOCATION});
}

void stage_declarer::declare_fragment_outputs() const {
  const glsl_type* colors = array_of(glsl_vec4_type, limits.max_draw_buffers);
  // Desktop GLSL 3.30 gets both, 4.20 only in the compatibility profile. ES 1.00 has them, while
  // ES 3.00 shaders declare their own outputs.
  if (generator.compat || !s.is_version(420, 300)) {
    output({"gl_FragColor", glsl_vec4_type, FRAG_RESULT_COLOR, mediump});
    output({"gl_FragData", colors, FRAG_RESULT_DATA0, mediump});
  }
  // Precision is assigned after add, so it also holds on desktop, where add would have dropped it.
  // From GLSL 1.30 and ES 3.00 on, shaders fetch through outputs they declare themselves.
  if (s.has_framebuffer_fetch() && !s.is_version(130, 300))
    fetched_output({"gl_LastFragData", colors, FRAG_RESULT_DATA0})->precision = mediump;
  if (s.ARM_shader_framebuffer_fetch_depth_stencil_enable) {
    fetched_output({"gl_LastFragDepthARM", glsl_float_type, FRAG_RESULT_DEPTH, highp});
    fetched_output({"gl_LastFragStencilARM", glsl_int_type, FRAG_RESULT_STENCIL, lowp});
  }
  // Only ES 1.00 needs these names, since later versions let a shader give its own outputs an
  // index.
  if (s.is_es && s.version == 100 && s.EXT_blend_func_extended_enable) {
    secondary_output({"gl_SecondaryFragColorEXT", glsl_vec4_type, FRAG_RESULT_COLOR, mediump});
    secondary_output({"gl_SecondaryFragDataEXT", array_of(glsl_vec4_type, limits.max_dual_source_draw_buffers),
                      FRAG_RESULT_DATA0, mediump});
  }
  // Covers desktop GLSL and ES from 3.00 on. ES 1.00 has to enable EXT_frag_depth and use the EXT
  // name for the same slot.
  if (s.is_version(110, 300)) output({"gl_FragDepth", glsl_float_type, FRAG_RESULT_DEPTH, highp});
  if (s.EXT_frag_depth_enable) output({"gl_FragDepthEXT", glsl_float_type, FRAG_RESULT_DEPTH});
  if (s.ARB_shader_stencil_export_enable)
    stencil_output("gl_FragStencilRefARB", "GL_ARB_shader_stencil_export", s.ARB_shader_stencil_export_warn);
  if (s.AMD_shader_stencil_export_enable)
    stencil_output("gl_FragStencilRefAMD", "GL_AMD_shader_stencil_export", s.AMD_shader_stencil_export_warn);
  if (sample_variables || s.ARB_sample_shading_enable)
    output({"gl_SampleMask", array_of(glsl_int_type, 1), FRAG_RESULT_SAMPLE_MASK, highp});
}

void stage_declarer::declare_compute() const {
  system_value({"gl_LocalInvocationID", glsl_uvec3_type, SYSTEM_VALUE_LOCAL_INVOCATION_ID});
  system_value({"gl_WorkGroupID", glsl_uvec3_type, SYSTEM_VALUE_WORKGROUP_ID});
  system_value({"gl_NumWorkGroups", glsl_uvec3_type, SYSTEM_VALUE_NUM_WORKGROUPS});
  if (s.ARB_compute_variable_group_size_enable)
    system_value({"gl_LocalGroupSizeARB", glsl_uvec3_type, SYSTEM_VALUE_WORKGROUP_SIZE});
  system_value({"gl_GlobalInvocationID", glsl_uvec3_type, SYSTEM_VALUE_GLOBAL_INVOCATION_ID});
  system_value({"gl_LocalInvocationIndex", glsl_uint_type, SYSTEM_VALUE_LOCAL_INVOCATION_INDEX});
  // The number of subgroups and the subgroup's ID exist in compute alone, unlike the size and
  // invocation that declare_subgroup_values gives to all stages.
  if (!s.KHR_shader_subgroup_basic_enable) return;
  system_value({"gl_NumSubgroups", glsl_uint_type, SYSTEM_VALUE_NUM_SUBGROUPS});
  system_value({"gl_SubgroupID", glsl_uint_type, SYSTEM_VALUE_SUBGROUP_ID});
}

}  // namespace

// The variable is a child of the parse state. It is returned so that callers can set flags that
// have no parameter, such as patch or index.
ir_variable* builtin_var_generator::add(const char* name, const glsl_type* type, glsl_precision precision,
                                        ir_variable_mode mode, int location, glsl_interp_mode interpolation) const {
  auto* variable = tree_new<ir_variable>(&state, type, name, mode);
  variable->declaration_kind = ir_var_declared_implicitly;
  // Constants, uniforms, inputs and system values can't be assigned to. fetched_output sets this
  // again for outputs that are only read.
  variable->read_only = mode != ir_var_shader_out;
  variable->location = location;
  variable->explicit_location = location >= 0;
  variable->interpolation = interpolation;
  // Desktop GLSL accepts precision qualifiers but gives them no meaning, so there the variable
  // keeps the value it was created with.
  if (state.is_es) variable->precision = precision;
  instructions.push_back(*variable);
  state.symbols.add_variable(variable);
  return variable;
}

void glsl_declare_builtin_variables(ir_list& instructions, glsl_parse_state& state) {
  // Lives on the stack. The declarers keep references to it and are gone before it is.
  const builtin_var_generator generator{instructions, state};
  builtin_declare_constants(generator);
  builtin_declare_uniforms(generator);
  stage_declarer(generator).declare();
}

}  // namespace brelind
