// The built-in uniforms, each with the state slots that say where its value comes from.
#include "compiler/glsl/builtins/uniform_state.h"
#include "compiler/glsl/builtins/variable_generator.h"
#include "compiler/types/shader_slots.h"

namespace brelind {
namespace {

// Slots run through all elements of array index 0, then those of index 1, and so on. With 2
// elements and an array of 3, i goes from 0 to 5, i % 2 picks the element and i / 2 gives the
// array indices 0, 0, 1, 1, 2, 2.
void builtin_uniform_add(const builtin_var_generator& generator, const glsl_type* type, const std::string& name,
                         glsl_precision precision = GLSL_PRECISION_NONE) {
  ir_variable* variable = generator.add(name.c_str(), type, precision, ir_var_uniform);
  // The lookup gives null for a name it does not know, and the result is used at once, so a
  // uniform declared here needs its entry there first.
  const auto& elements = builtin_uniform_state_lookup(name)->elements;
  // A matrix or structure that is not an array counts once: its columns or members are already
  // separate elements of the entry.
  const unsigned count = type->is_array() ? type->length : 1;
  variable->state_slots = tree_new_array<ir_state_slot>(variable, count * elements.size());
  for (size_t i = 0; ir_state_slot & slot : variable->state_slots) {
    slot.tokens = elements[i % elements.size()].tokens;
    // Outside arrays the second token stays as the entry gives it, because it may carry a meaning
    // of its own there.
    if (type->is_array()) slot.tokens[1] = int16_t(i / elements.size());
    ++i;
  }
}

void declare_fixed_function_state(const builtin_var_generator& generator) {
  const context_constants& limits = generator.state.constants;
  // Structure types are fetched by name, so they must be in the symbol table before the uniforms
  // are declared.
  const auto record = [&](const char* name) { return generator.state.symbols.get_type(name); };
  const auto add = [&](const glsl_type* type, std::initializer_list<const char*> names, const char* suffix = "") {
    for (const char* name : names) builtin_uniform_add(generator, type, std::string(name) + suffix);
  };

  // The form is appended to each name, so "Inverse" declares gl_ModelViewMatrixInverse and
  // gl_TextureMatrixInverse among others. Each spelling is looked up as a uniform of its own, with
  // its own elements.
  for (const char* form : {"", "Inverse", "Transpose", "InverseTranspose"}) {
    add(glsl_mat4_type, {"gl_ModelViewMatrix", "gl_ProjectionMatrix", "gl_ModelViewProjectionMatrix"}, form);
    // Array lengths come from the limits of the context, while the entry describes one array
    // element; builtin_uniform_add repeats it to fit.
    add(glsl_array_type_get(glsl_mat4_type, limits.max_texture_coord_units), {"gl_TextureMatrix"}, form);
  }
  add(glsl_mat3_type, {"gl_NormalMatrix"});
  add(glsl_float_type, {"gl_NormalScale"});
  add(record("gl_LightModelParameters"), {"gl_LightModel"});
  add(glsl_vec4_type, {"gl_FogParamsOptimizedVORL"});
  add(glsl_array_type_get(glsl_vec4_type, limits.max_clip_planes), {"gl_ClipPlane"});
  add(record("gl_PointParameters"), {"gl_Point"});
  add(record("gl_MaterialParameters"), {"gl_FrontMaterial", "gl_BackMaterial"});
  add(glsl_array_type_get(record("gl_LightSourceParameters"), limits.max_lights), {"gl_LightSource"});
  add(record("gl_LightModelProducts"), {"gl_FrontLightModelProduct", "gl_BackLightModelProduct"});
  add(glsl_array_type_get(record("gl_LightProducts"), limits.max_lights),
      {"gl_FrontLightProduct", "gl_BackLightProduct"});
  add(glsl_array_type_get(glsl_vec4_type, limits.max_texture_units), {"gl_TextureEnvColor"});
  // "S" declares gl_EyePlaneS and gl_ObjectPlaneS, and so on: a separate array for each
  // coordinate, indexed by texture coordinate unit.
  for (const char* coordinate : {"S", "T", "R", "Q"})
    add(glsl_array_type_get(glsl_vec4_type, limits.max_texture_coord_units), {"gl_EyePlane", "gl_ObjectPlane"},
        coordinate);
  add(record("gl_FogParameters"), {"gl_Fog"});
}

}  // namespace

void builtin_declare_uniforms(const builtin_var_generator& generator) {
  const glsl_parse_state& state = generator.state;
  if (state.is_version(400, 320) || state.ARB_sample_shading_enable || state.OES_sample_variables_enable)
    builtin_uniform_add(generator, glsl_int_type, "gl_NumSamples", GLSL_PRECISION_LOW);
  builtin_uniform_add(generator, state.symbols.get_type("gl_DepthRangeParameters"), "gl_DepthRange");
  // One uniform for each attribute slot, in core profiles and GLSL ES too, since this does not
  // depend on generator.compat.
  for (unsigned attrib = 0; attrib < VERT_ATTRIB_MAX; ++attrib)
    builtin_uniform_add(generator, glsl_vec4_type, builtin_current_attrib_name(attrib));
  if (generator.compat) declare_fixed_function_state(generator);
}

}  // namespace brelind
