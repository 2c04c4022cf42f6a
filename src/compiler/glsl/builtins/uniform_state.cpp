/*
 * Describes which pieces of GL state stand behind the built-in uniforms of GLSL. Each uniform has
 * a list of elements, and an element names a field, the tokens of a state vector and a swizzle
 * that picks components from it. The small helpers build such lists for vectors, scalars and
 * matrices, and build_state_table joins them into one table, which it sorts by name.
 * builtin_uniform_state_lookup builds that table on its first call and then finds names by binary
 * search.
 */
#include "compiler/glsl/builtins/uniform_state.h"

#include <algorithm>

#include "compiler/types/shader_slots.h"

namespace brelind {
namespace {

using elements = std::vector<builtin_uniform_element>;
using state_table = std::vector<builtin_uniform_state>;

// Repeats z in place of w, for vectors of which only three components belong to the uniform.
constexpr program_swizzle xyzz = make_program_swizzle(0, 1, 2, 2);

// The field is null for a uniform that is not a struct.
elements vector_of(state_tokens tokens, const char* field = nullptr) { return {{field, tokens}}; }

// Successive components of one vector, from `first` on.
elements scalars_of(state_tokens tokens, std::initializer_list<const char*> fields, unsigned first = 0) {
  // near, far and diff of gl_DepthRange become components 0, 1 and 2 of one state vector. With
  // first = 3, a single field reads the last component.
  elements result;
  for (const char* field : fields) result.push_back({field, tokens, replicate_component(first++)});
  return result;
}

elements rows_of(state_token matrix, int count = 4, program_swizzle swizzle = PROGRAM_SWIZZLE_IDENTITY) {
  elements result;
  // The row is given as both the first and the last one, so each element fetches a single vector.
  for (int row = 0; row < count; ++row) result.push_back({nullptr, make_state_tokens(matrix, 0, row, row), swizzle});
  return result;
}

elements operator+(elements a, const elements& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// GL state is fetched by rows and GLSL stores columns, so each uniform reads the transpose of the matrix it names.
void add_matrices(state_table& table) {
  // The arguments have to come in the order in which MATRIX_FORMS lists them: plain, inverse,
  // transpose, inverse transpose. gl_ModelViewMatrixInverse, for example, reads the rows of
  // STATE_VAR_MODELVIEW_MATRIX_INVTRANS.
  const auto add = [&](std::string name, state_token plain, state_token inverse, state_token transpose,
                       state_token inverse_transpose) {
    table.push_back({name, rows_of(transpose)});
    table.push_back({name + "Inverse", rows_of(inverse_transpose)});
    table.push_back({name + "Transpose", rows_of(plain)});
    table.push_back({name + "InverseTranspose", rows_of(inverse)});
  };
#define MATRIX_FORMS(kind) kind, kind##_INVERSE, kind##_TRANSPOSE, kind##_INVTRANS
  add("gl_ModelViewMatrix", MATRIX_FORMS(STATE_VAR_MODELVIEW_MATRIX));
  add("gl_ProjectionMatrix", MATRIX_FORMS(STATE_VAR_PROJECTION_MATRIX));
  add("gl_ModelViewProjectionMatrix", MATRIX_FORMS(STATE_VAR_MVP_MATRIX));
  add("gl_TextureMatrix", MATRIX_FORMS(STATE_VAR_TEXTURE_MATRIX));
#undef MATRIX_FORMS
  // The normal matrix is the transposed inverse of the upper 3x3 part of the modelview matrix.
  // Storing rows of the inverse as columns already transposes it, so the plain inverse is the
  // right source; three rows and xyzz cut it to 3x3.
  table.push_back({"gl_NormalMatrix", rows_of(STATE_VAR_MODELVIEW_MATRIX_INVERSE, 3, xyzz)});
}

void add_lighting(state_table& table) {
  const auto light = [](state_token property) { return make_state_tokens(STATE_VAR_LIGHT, 0, property); };
  // Some state vectors serve several fields. The one for the spot direction holds spotCosCutoff in
  // its component 3, so spotDirection itself is read with xyzz. The attenuation vector likewise
  // carries spotExponent after its three factors.
  table.push_back(
      {"gl_LightSource", elements{{"ambient", light(STATE_VAR_AMBIENT)},
                                  {"diffuse", light(STATE_VAR_DIFFUSE)},
                                  {"specular", light(STATE_VAR_SPECULAR)},
                                  {"position", light(STATE_VAR_POSITION)},
                                  {"halfVector", light(STATE_VAR_HALF_VECTOR)},
                                  {"spotDirection", light(STATE_VAR_SPOT_DIRECTION), xyzz}} +
                             scalars_of(light(STATE_VAR_SPOT_DIRECTION), {"spotCosCutoff"}, 3) +
                             scalars_of(light(STATE_VAR_ATTENUATION), {"constantAttenuation", "linearAttenuation",
                                                                       "quadraticAttenuation", "spotExponent"}) +
                             scalars_of(light(STATE_VAR_SPOT_CUTOFF), {"spotCutoff"})});
  table.push_back({"gl_LightModel", vector_of({STATE_VAR_LIGHTMODEL_AMBIENT}, "ambient")});

  // Side 0 is the front and 1 the back. Adding the side to a front attribute works only while each
  // back attribute is numbered directly after its front one.
  for (int side : {0, 1}) {
    const std::string prefix = side ? "gl_Back" : "gl_Front";
    const auto material = [&](int front) { return make_state_tokens(STATE_VAR_MATERIAL, front + side); };
    const auto product = [&](int front) { return make_state_tokens(STATE_VAR_LIGHTPROD, 0, front + side); };
    table.push_back({prefix + "Material",
                     {{"emission", material(MAT_ATTRIB_FRONT_EMISSION)},
                      {"ambient", material(MAT_ATTRIB_FRONT_AMBIENT)},
                      {"diffuse", material(MAT_ATTRIB_FRONT_DIFFUSE)},
                      {"specular", material(MAT_ATTRIB_FRONT_SPECULAR)},
                      {"shininess", material(MAT_ATTRIB_FRONT_SHININESS), replicate_component(0)}}});
    // The scene colour takes the side itself as its token, not a material attribute.
    table.push_back({prefix + "LightModelProduct",
                     vector_of(make_state_tokens(STATE_VAR_LIGHTMODEL_SCENECOLOR, side), "sceneColor")});
    table.push_back({prefix + "LightProduct",
                     {{"ambient", product(MAT_ATTRIB_FRONT_AMBIENT)},
                      {"diffuse", product(MAT_ATTRIB_FRONT_DIFFUSE)},
                      {"specular", product(MAT_ATTRIB_FRONT_SPECULAR)}}});
  }
}

state_table build_state_table() {
  state_table table = {
      {"gl_NumSamples", scalars_of({STATE_VAR_NUM_SAMPLES}, {nullptr})},
      {"gl_DepthRange", scalars_of({STATE_VAR_DEPTH_RANGE}, {"near", "far", "diff"})},
      {"gl_ClipPlane", vector_of({STATE_VAR_CLIP_PLANE})},
      {"gl_Point",
       scalars_of({STATE_VAR_POINT_SIZE}, {"size", "sizeMin", "sizeMax", "fadeThresholdSize"}) +
           scalars_of({STATE_VAR_POINT_ATTENUATION},
                      {"distanceConstantAttenuation", "distanceLinearAttenuation", "distanceQuadraticAttenuation"})},
      {"gl_TextureEnvColor", vector_of({STATE_VAR_TEXENV_COLOR})},
      {"gl_Fog", vector_of({STATE_VAR_FOG_COLOR}, "color") +
                     scalars_of({STATE_VAR_FOG_PARAMS}, {"density", "start", "end", "scale"})},
      {"gl_NormalScale", scalars_of({STATE_VAR_NORMAL_SCALE_EYESPACE}, {nullptr})},
      {"gl_FogParamsOptimizedVORL", vector_of({STATE_VAR_FOG_PARAMS_OPTIMIZED})},
  };
  add_matrices(table);
  add_lighting(table);
  // The counter is set once and runs on through both prefixes: S, T, R and Q of gl_EyePlane take
  // the first four tokens, and gl_ObjectPlaneS the fifth. The eight tokens therefore have to be
  // consecutive and in this order.
  for (int plane = STATE_VAR_TEXGEN_EYE_S; const std::string prefix : {"gl_EyePlane", "gl_ObjectPlane"})
    for (char coordinate : {'S', 'T', 'R', 'Q'})
      table.push_back({prefix + coordinate, vector_of(make_state_tokens(STATE_VAR_TEXGEN, 0, plane++))});
  for (int attrib = 0; attrib < VERT_ATTRIB_MAX; ++attrib)
    table.push_back({builtin_current_attrib_name(attrib),
                     vector_of(make_state_tokens(STATE_VAR_CURRENT_ATTRIB_MAYBE_CLAMPED, attrib))});
  // The lookup relies on this order, so every entry has to be added before it. Names compare as
  // text: attribute 10 sorts before attribute 1, because '0' comes before 'V'.
  std::ranges::sort(table, {}, &builtin_uniform_state::name);
  return table;
}

}  // namespace

// Returns null for an unknown name. Otherwise the pointer stays valid until the process ends, as
// the table is neither changed nor freed. If several threads make the first call together, the
// language lets one build the table while the others wait.
const builtin_uniform_state* builtin_uniform_state_lookup(std::string_view name) {
  // Never destroyed: other threads may still be compiling when the process exits.
  static const state_table& table = *new state_table(build_state_table());
  // This finds the first name that is not less than the one wanted, which may be a different name
  // or the end, hence both tests below.
  const auto entry = std::ranges::lower_bound(table, name, std::less<>(), &builtin_uniform_state::name);
  return entry != table.end() && entry->name == name ? &*entry : nullptr;
}

// Attribute 3 gives "gl_CurrentAttribFrag3VORL". The table takes its names from here too, so a
// name made for an attribute below VERT_ATTRIB_MAX can be looked up.
std::string builtin_current_attrib_name(unsigned attrib) {
  return "gl_CurrentAttribFrag" + std::to_string(attrib) + "VORL";
}

}  // namespace brelind
