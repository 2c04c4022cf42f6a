/*
 * Fills a shader's symbol table with the built-in type names that its language version, its
 * extensions and the driver allow. A short-lived declarer works through numbers, samplers, images
 * and state structures, writing into the parse state it was given. Each step turns versions and
 * flags into a condition and hands it, with a list of names, to helpers that look the types up and
 * add them. A name whose condition fails is simply not added. Version, profile and extension flags
 * must therefore be settled beforehand, as nothing here is revisited when they change.
 */
#include "compiler/glsl/builtins/builtin_types.h"

#include "compiler/glsl/parse/parse_state.h"

namespace brelind {
namespace {

using names = std::initializer_list<const char*>;

class type_declarer {
 public:
  explicit type_declarer(glsl_parse_state& state) : state_(state) {}

  void declare_numbers();
  void declare_samplers();
  void declare_images();
  void declare_state_structures();

 private:
  // A run of fields that share a type. The list does not own its names' array, so a group may be
  // used only during the declare_structure call in which it is written.
  struct members {
    const glsl_type* type;
    names field_names;
  };

  // Does nothing when the condition fails, which lets callers write one line for each rule. The
  // prefix goes in front of each name: "i" and "sampler2D" look up isampler2D.
  void declare(bool available, names type_names, const char* prefix = "") {
    if (!available) return;
    for (const char* name : type_names) {
      const glsl_type* type = glsl_builtin_type_named(std::string(prefix) + name);
      // Registers the type under its own name, because the prefixed string is already gone by now.
      state_.symbols.add_type(type->name, type);
    }
  }

  // The forms that return signed and unsigned integers.
  void declare_integer_forms(bool available, names type_names) {
    // "sampler3D" yields isampler3D and usampler3D, but not sampler3D itself.
    for (const char* prefix : {"i", "u"}) declare(available, type_names, prefix);
  }

  // Shadow samplers must not come through here, as they have no integer forms.
  void declare_all_forms(bool available, names type_names) {
    declare(available, type_names);
    declare_integer_forms(available, type_names);
  }

  // Flattens the groups into one list, so the order of groups and names becomes the order of the
  // fields. The precision applies to all of them.
  void declare_structure(const char* name, std::initializer_list<members> groups,
                         glsl_precision precision = GLSL_PRECISION_NONE) {
    std::vector<glsl_field_record> fields;
    for (const members& group : groups)
      for (const char* field : group.field_names)
        fields.push_back({.type = group.type, .name = field, .precision = precision});
    state_.symbols.add_type(name, glsl_struct_type_get(fields, name));
  }

  bool from(unsigned desktop, unsigned es) const { return state_.is_version(desktop, es); }
  // The shader must have enabled EXT_gpu_shader4 and the driver must support the kind of texture;
  // neither is enough alone.
  bool shader4_with(gl_extension extension) const {
    return state_.EXT_gpu_shader4_enable && state_.ext_flags[extension];
  }
  bool es_buffers() const { return state_.EXT_texture_buffer_enable || state_.OES_texture_buffer_enable; }
  bool es_cube_arrays() const {
    return state_.EXT_texture_cube_map_array_enable || state_.OES_texture_cube_map_array_enable;
  }

  // Held by reference, so the parse state has to outlive the declarer.
  glsl_parse_state& state_;
};

void type_declarer::declare_numbers() {
  declare(true, {"void", "bool", "bvec2", "bvec3", "bvec4", "int", "ivec2", "ivec3", "ivec4", "float", "vec2", "vec3",
                 "vec4", "mat2", "mat3", "mat4"});
  // The same rule as avail_glsl130_es300_or_gpu_shader4; the two should change together, or
  // functions could take types that the shader cannot name.
  declare(from(130, 300) || state_.EXT_gpu_shader4_enable, {"uint", "uvec2", "uvec3", "uvec4"});
  // ES 1.00 and desktop 1.10 have square matrices only.
  declare(from(120, 300), {"mat2x3", "mat2x4", "mat3x2", "mat3x4", "mat4x2", "mat4x3"});
  declare(state_.has_double(), {"double", "dvec2", "dvec3", "dvec4", "dmat2", "dmat3", "dmat4", "dmat2x3", "dmat2x4",
                                "dmat3x2", "dmat3x4", "dmat4x2", "dmat4x3"});
  declare(state_.has_int64(),
          {"int64_t", "i64vec2", "i64vec3", "i64vec4", "uint64_t", "u64vec2", "u64vec3", "u64vec4"});
}

void type_declarer::declare_samplers() {
  declare(true, {"sampler2D", "samplerCube"});
  // One-dimensional textures do not exist in ES, hence the 0 here and in the other 1D rules.
  declare(from(110, 0), {"sampler1D", "sampler1DShadow"});
  declare(from(110, 300) || state_.OES_texture_3D_enable, {"sampler3D"});
  declare(from(110, 300) || state_.EXT_shadow_samplers_enable, {"sampler2DShadow"});
  declare(from(130, 300) || state_.EXT_gpu_shader4_enable, {"samplerCubeShadow"});
  declare(from(140, 0) || state_.ARB_texture_rectangle_enable, {"sampler2DRect", "sampler2DRectShadow"});
  declare(state_.OES_EGL_image_external_enable || state_.OES_EGL_image_external_essl3_enable, {"samplerExternalOES"});

  // Kept apart from `arrays` because only this route leads to integer arrays before 1.30. A 1.20
  // shader with just EXT_texture_array gets sampler2DArray but not isampler2DArray.
  const bool shader4_arrays = shader4_with(gl_extension::EXT_texture_array);
  const bool arrays = shader4_arrays || state_.EXT_texture_array_enable;
  declare(from(130, 0) || arrays, {"sampler1DArray", "sampler1DArrayShadow"});
  declare(from(130, 300) || arrays, {"sampler2DArray", "sampler2DArrayShadow"});

  // In older versions the integer forms need EXT_gpu_shader4 and a driver with integer textures;
  // the array, rectangle and buffer forms below also need their own kind of texture.
  const bool integers = shader4_with(gl_extension::EXT_texture_integer);
  declare_integer_forms(from(130, 0) || integers, {"sampler1D"});
  declare_integer_forms(from(130, 300) || integers, {"sampler2D", "sampler3D", "samplerCube"});
  declare_integer_forms(from(130, 0) || (integers && shader4_arrays), {"sampler1DArray"});
  declare_integer_forms(from(130, 300) || (integers && shader4_arrays), {"sampler2DArray"});
  declare_integer_forms(from(140, 0) || (integers && shader4_with(gl_extension::ARB_texture_rectangle)),
                        {"sampler2DRect"});

  // The ES extensions bring the integer buffer samplers along, whereas the EXT_gpu_shader4 route
  // needs integer textures for them as well. That is why the two conditions stay separate.
  const bool buffers = from(140, 320) || es_buffers();
  const bool shader4_buffers = shader4_with(gl_extension::EXT_texture_buffer_object);
  declare(buffers || shader4_buffers, {"samplerBuffer"});
  declare_integer_forms(buffers || (integers && shader4_buffers), {"samplerBuffer"});

  const bool cube_arrays = from(400, 320) || state_.ARB_texture_cube_map_array_enable || es_cube_arrays();
  declare_all_forms(cube_arrays, {"samplerCubeArray"});
  declare(cube_arrays, {"samplerCubeArrayShadow"});

  const bool multisample = state_.ARB_texture_multisample_enable;
  // ES 3.10 has the plain form; the arrays below wait for 3.20 or the OES extension.
  declare_all_forms(from(150, 310) || multisample, {"sampler2DMS"});
  declare_all_forms(from(150, 320) || multisample || state_.OES_texture_storage_multisample_2d_array_enable,
                    {"sampler2DMSArray"});
}

void type_declarer::declare_images() {
  // Any of these gives a shader every image type. ES shaders otherwise collect them in steps: 3.10
  // brings image2D, image3D, imageCube and image2DArray with their integer forms, while buffers
  // and cube arrays need 3.20 or their extensions.
  const bool all =
      from(420, 0) || state_.ARB_shader_image_load_store_enable || state_.EXT_shader_image_load_store_enable;
  declare_all_forms(all, {"image1D", "image2DRect", "image1DArray", "image2DMS", "image2DMSArray"});
  declare_all_forms(all || from(0, 310), {"image2D", "image3D", "imageCube", "image2DArray"});
  declare_all_forms(all || from(0, 320) || es_buffers(), {"imageBuffer"});
  declare_all_forms(all || from(0, 320) || es_cube_arrays(), {"imageCubeArray"});
  declare(state_.has_atomic_counters(), {"atomic_uint"});
}

void type_declarer::declare_state_structures() {
  constexpr const glsl_type *scalar = glsl_float_type, *vec4 = glsl_vec4_type;
  // The one state structure that every shader gets, and the only one here whose fields carry a
  // precision.
  declare_structure("gl_DepthRangeParameters", {{scalar, {"near", "far", "diff"}}}, GLSL_PRECISION_HIGH);
  // What follows describes fixed-function state, so a new structure meant for all shaders belongs
  // above this return.
  if (!state_.compat_profile && !state_.ARB_compatibility_enable) return;
  declare_structure("gl_PointParameters",
                    {{scalar,
                      {"size", "sizeMin", "sizeMax", "fadeThresholdSize", "distanceConstantAttenuation",
                       "distanceLinearAttenuation", "distanceQuadraticAttenuation"}}});
  declare_structure("gl_MaterialParameters",
                    {{vec4, {"emission", "ambient", "diffuse", "specular"}}, {scalar, {"shininess"}}});
  // Three groups make twelve fields: five vec4, one vec3 and six floats, in exactly this order.
  declare_structure("gl_LightSourceParameters", {{vec4, {"ambient", "diffuse", "specular", "position", "halfVector"}},
                                                 {glsl_vec3_type, {"spotDirection"}},
                                                 {scalar,
                                                  {"spotCosCutoff", "constantAttenuation", "linearAttenuation",
                                                   "quadraticAttenuation", "spotExponent", "spotCutoff"}}});
  declare_structure("gl_LightModelParameters", {{vec4, {"ambient"}}});
  declare_structure("gl_LightModelProducts", {{vec4, {"sceneColor"}}});
  declare_structure("gl_LightProducts", {{vec4, {"ambient", "diffuse", "specular"}}});
  declare_structure("gl_FogParameters", {{vec4, {"color"}}, {scalar, {"density", "start", "end", "scale"}}});
}

}  // namespace

// No step reads what another has declared, so their order does not matter.
void glsl_declare_builtin_types(glsl_parse_state& state) {
  type_declarer declarer(state);
  declarer.declare_numbers();
  declarer.declare_samplers();
  declarer.declare_images();
  declarer.declare_state_structures();
}

}  // namespace brelind
