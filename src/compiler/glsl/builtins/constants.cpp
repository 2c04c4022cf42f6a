// The built-in constants that report the implementation's limits.
#include "compiler/glsl/builtins/variable_generator.h"
#include "compiler/glsl/ir/constant.h"

namespace brelind {
namespace {

// Makes two separate nodes from the same data, each a child of the variable, so that neither field
// points into the other's tree. has_initializer has to agree with constant_initializer.
void set_value(ir_variable* variable, const ir_constant_data& value) {
  variable->constant_value = tree_new<ir_constant>(variable, variable->type, value);
  variable->constant_initializer = tree_new<ir_constant>(variable, variable->type, value);
  variable->has_initializer = true;
}

// Turns the limits in the context's constants into read-only variables with a constant value. None
// of its tests looks at the stage being compiled, so a vertex shader also sees the geometry and
// compute limits if its version or extensions have them.
class constant_declarer {
 public:
  explicit constant_declarer(const builtin_var_generator& generator) : generator(generator) {}

  void declare_basic_limits() const;
  void declare_stage_limits() const;
  void declare_atomic_counter_limits() const;
  void declare_image_limits() const;

 private:
  struct limit {
    const char* name;
    // Wide enough for any int or 32-bit unsigned, so limits of either type can stand in the braces
    // without a narrowing error.
    int64_t value;
  };

  // The condition covers the whole list. The values are worked out before the call even when it
  // fails, so they must be readable for unsupported stages too.
  void add(bool available, std::initializer_list<limit> limits,
           glsl_precision precision = GLSL_PRECISION_MEDIUM) const {
    if (!available) return;
    // Limits have to stay at or below 2147483647, the largest value that the cast to int can keep.
    // Only the first component is given, as the type is a scalar.
    for (const auto& [name, value] : limits)
      set_value(generator.add(name, glsl_int_type, precision, ir_var_auto), {.i = {int(value)}});
  }

  // Has no condition of its own, so the caller must test for support first. The sizes are unsigned
  // and go in through .u, since braces would reject them for .i without a cast. They are read as
  // the ints of an ivec3.
  void add_ivec3(const char* name, const std::array<unsigned, 3>& value) const {
    set_value(generator.add(name, glsl_ivec3_type, GLSL_PRECISION_HIGH, ir_var_auto),
              {.u = {value[0], value[1], value[2]}});
  }

  // s, c and the stage references below are initialized from one another in this order, so it has
  // to be kept.
  const builtin_var_generator& generator;
  const glsl_parse_state& s = generator.state;
  const context_constants& c = s.constants;
  const stage_limits &vs = c.stage[VORL_SHADER_VERTEX], &tcs = c.stage[VORL_SHADER_TESS_CTRL],
                     &tes = c.stage[VORL_SHADER_TESS_EVAL], &gs = c.stage[VORL_SHADER_GEOMETRY],
                     &fs = c.stage[VORL_SHADER_FRAGMENT], &cs = c.stage[VORL_SHADER_COMPUTE];
};

void constant_declarer::declare_basic_limits() const {
  add(true, {{"gl_MaxVertexAttribs", vs.max_attribs},
             {"gl_MaxVertexTextureImageUnits", vs.max_texture_image_units},
             {"gl_MaxCombinedTextureImageUnits", c.max_combined_texture_image_units},
             {"gl_MaxTextureImageUnits", fs.max_texture_image_units},
             {"gl_MaxDrawBuffers", c.max_draw_buffers}});
  add(!s.is_es, {{"gl_MaxFragmentUniformComponents", fs.max_uniform_components},
                 {"gl_MaxVertexUniformComponents", vs.max_uniform_components}});
  // A vector is four components: 4096 uniform components are reported as 1024 vectors.
  add(s.is_version(410, 100), {{"gl_MaxVertexUniformVectors", vs.max_uniform_components / 4},
                               {"gl_MaxFragmentUniformVectors", fs.max_uniform_components / 4}});
  // For desktop GLSL from 4.10 on and ES 1.00. From ES 3.00 on, the two limits of the next call
  // take its place, one for each side of the interface.
  add(s.is_version(410, 100) && !s.is_version(0, 300), {{"gl_MaxVaryingVectors", c.max_varying_vectors}});
  add(s.is_version(0, 300), {{"gl_MaxVertexOutputVectors", vs.max_output_components / 4},
                             {"gl_MaxFragmentInputVectors", fs.max_input_components / 4}});
  add(s.is_version(410, 100) && s.EXT_blend_func_extended_enable,
      {{"gl_MaxDualSourceDrawBuffersEXT", c.max_dual_source_draw_buffers}});
  // The limit is kept in vectors, so 16 vectors are reported as 64 floats. On desktop from 1.30 up
  // to 4.20, this name and gl_MaxVaryingComponents both exist, with the same number.
  add(generator.compat || !s.is_version(420, 100), {{"gl_MaxVaryingFloats", c.max_varying_vectors * 4}});
  // The smallest texel offset is negative in GL, so these values need a signed type all the way.
  add(s.is_version(420, 300) || (s.is_version(130, 0) && s.ARB_shading_language_420pack_enable),
      {{"gl_MinProgramTexelOffset", c.min_program_texel_offset},
       {"gl_MaxProgramTexelOffset", c.max_program_texel_offset}});
  add(s.is_version(130, 0) || s.EXT_clip_cull_distance_enable, {{"gl_MaxClipDistances", c.max_clip_planes}});
  add(s.is_version(130, 0), {{"gl_MaxVaryingComponents", c.max_varying_vectors * 4}});
  // Clip and cull distances draw on one pool, so one limit serves for both and for their sum. If
  // it is 8, a shader with 5 clip distances has 3 cull distances left.
  add(s.is_version(450, 0) || s.ARB_cull_distance_enable || s.EXT_clip_cull_distance_enable,
      {{"gl_MaxCullDistances", c.max_clip_planes}, {"gl_MaxCombinedClipAndCullDistances", c.max_clip_planes}});
  add(generator.compat, {{"gl_MaxLights", c.max_lights},
                         {"gl_MaxClipPlanes", c.max_clip_planes},
                         {"gl_MaxTextureUnits", c.max_texture_units},
                         {"gl_MaxTextureCoords", c.max_texture_coord_units}});
  add(s.has_enhanced_layouts(),
      {{"gl_MaxTransformFeedbackBuffers", c.max_transform_feedback_buffers},
       {"gl_MaxTransformFeedbackInterleavedComponents", c.max_transform_feedback_interleaved_components}});
  // The precision argument replaces the mediump default and has an effect on ES only, where add
  // stores it.
  add(s.is_version(410, 0) || s.ARB_viewport_array_enable || s.OES_viewport_array_enable,
      {{"gl_MaxViewports", c.max_viewports}}, GLSL_PRECISION_HIGH);
  add(s.is_version(450, 320) || s.ARB_ES3_1_compatibility_enable || s.OES_sample_variables_enable,
      {{"gl_MaxSamples", c.max_samples}});
}

void constant_declarer::declare_stage_limits() const {
  // The geometry stage's output components are reported twice, as gl_MaxGeometryOutputComponents
  // and as gl_MaxGeometryVaryingComponents.
  add(s.has_geometry_shader(), {{"gl_MaxVertexOutputComponents", vs.max_output_components},
                                {"gl_MaxGeometryInputComponents", gs.max_input_components},
                                {"gl_MaxGeometryOutputComponents", gs.max_output_components},
                                {"gl_MaxFragmentInputComponents", fs.max_input_components},
                                {"gl_MaxGeometryTextureImageUnits", gs.max_texture_image_units},
                                {"gl_MaxGeometryOutputVertices", c.max_geometry_output_vertices},
                                {"gl_MaxGeometryTotalOutputComponents", c.max_geometry_total_output_components},
                                {"gl_MaxGeometryUniformComponents", gs.max_uniform_components},
                                {"gl_MaxGeometryVaryingComponents", gs.max_output_components}});
  add(s.has_tessellation_shader(),
      {{"gl_MaxPatchVertices", c.max_patch_vertices},
       {"gl_MaxTessGenLevel", c.max_tess_gen_level},
       {"gl_MaxTessControlInputComponents", tcs.max_input_components},
       {"gl_MaxTessControlOutputComponents", tcs.max_output_components},
       {"gl_MaxTessControlTextureImageUnits", tcs.max_texture_image_units},
       {"gl_MaxTessEvaluationInputComponents", tes.max_input_components},
       {"gl_MaxTessEvaluationOutputComponents", tes.max_output_components},
       {"gl_MaxTessEvaluationTextureImageUnits", tes.max_texture_image_units},
       {"gl_MaxTessPatchComponents", c.max_tess_patch_components},
       {"gl_MaxTessControlTotalOutputComponents", c.max_tess_control_total_output_components},
       {"gl_MaxTessControlUniformComponents", tcs.max_uniform_components},
       {"gl_MaxTessEvaluationUniformComponents", tes.max_uniform_components}});
  // Returns early because add_ivec3 takes no condition.
  if (!s.has_compute_shader()) return;
  add(true, {{"gl_MaxComputeAtomicCounterBuffers", cs.max_atomic_buffers},
             {"gl_MaxComputeAtomicCounters", cs.max_atomic_counters},
             {"gl_MaxComputeImageUniforms", cs.max_image_uniforms},
             {"gl_MaxComputeTextureImageUnits", cs.max_texture_image_units},
             {"gl_MaxComputeUniformComponents", cs.max_uniform_components}});
  add_ivec3("gl_MaxComputeWorkGroupCount", c.max_compute_work_group_count);
  add_ivec3("gl_MaxComputeWorkGroupSize", c.max_compute_work_group_size);
}

void constant_declarer::declare_atomic_counter_limits() const {
  if (!s.has_atomic_counters()) return;
  add(true, {{"gl_MaxVertexAtomicCounters", vs.max_atomic_counters},
             {"gl_MaxFragmentAtomicCounters", fs.max_atomic_counters},
             {"gl_MaxCombinedAtomicCounters", c.max_combined_atomic_counters},
             {"gl_MaxAtomicCounterBindings", c.max_atomic_buffer_bindings}});
  add(s.has_geometry_shader(), {{"gl_MaxGeometryAtomicCounters", gs.max_atomic_counters}});
  // Any desktop version that got past the first test has these, with or without tessellation. ES
  // needs 3.20, so ES 3.10 goes without.
  add(s.is_version(110, 320), {{"gl_MaxTessControlAtomicCounters", tcs.max_atomic_counters},
                               {"gl_MaxTessEvaluationAtomicCounters", tes.max_atomic_counters}});
  // A desktop shader below 4.20 that has atomic counters through an extension gets the counter
  // limits above, but not the buffer limits below. Every ES version from 3.10 on gets both.
  if (!s.is_version(420, 310)) return;
  add(true, {{"gl_MaxVertexAtomicCounterBuffers", vs.max_atomic_buffers},
             {"gl_MaxFragmentAtomicCounterBuffers", fs.max_atomic_buffers},
             {"gl_MaxCombinedAtomicCounterBuffers", c.max_combined_atomic_buffers},
             {"gl_MaxAtomicCounterBufferSize", c.max_atomic_buffer_size}});
  add(s.has_geometry_shader(), {{"gl_MaxGeometryAtomicCounterBuffers", gs.max_atomic_buffers}});
  // After the return above, this is false for ES 3.10 and the versions between it and 3.20 only.
  add(s.is_version(420, 320), {{"gl_MaxTessControlAtomicCounterBuffers", tcs.max_atomic_buffers},
                               {"gl_MaxTessEvaluationAtomicCounterBuffers", tes.max_atomic_buffers}});
}

void constant_declarer::declare_image_limits() const {
  // Stands before the image test because it depends on the version or ARB_ES3_1_compatibility
  // alone.
  add(s.is_version(440, 310) || s.ARB_ES3_1_compatibility_enable,
      {{"gl_MaxCombinedShaderOutputResources", c.max_combined_shader_output_resources}});
  if (!s.has_image_load_store()) return;
  add(true, {{"gl_MaxImageUnits", c.max_image_units},
             {"gl_MaxVertexImageUniforms", vs.max_image_uniforms},
             {"gl_MaxFragmentImageUniforms", fs.max_image_uniforms},
             {"gl_MaxCombinedImageUniforms", c.max_combined_image_uniforms}});
  add(s.has_geometry_shader(), {{"gl_MaxGeometryImageUniforms", gs.max_image_uniforms}});
  // The first is another name for the limit reported above as gl_MaxCombinedShaderOutputResources.
  // Desktop GLSL 4.40 has both.
  add(!s.is_es, {{"gl_MaxCombinedImageUnitsAndFragmentOutputs", c.max_combined_shader_output_resources},
                 {"gl_MaxImageSamples", c.max_image_samples}});
  add(s.has_tessellation_shader(), {{"gl_MaxTessControlImageUniforms", tcs.max_image_uniforms},
                                    {"gl_MaxTessEvaluationImageUniforms", tes.max_image_uniforms}});
}

}  // namespace

// The four groups don't depend on one another. Their order only decides where the constants stand
// in the instruction list.
void builtin_declare_constants(const builtin_var_generator& generator) {
  const constant_declarer declarer(generator);
  declarer.declare_basic_limits();
  declarer.declare_stage_limits();
  declarer.declare_atomic_counter_limits();
  declarer.declare_image_limits();
}

}  // namespace brelind
