// Which built-in functions, variables, constants and types a shader sees, by version, stage, extension, driver and
// configuration option.
#include <gtest/gtest.h>

#include <functional>

#include "compiler/glsl/builtins/availability.h"
#include "compiler/glsl/ir/constant.h"
#include "compiler/types/shader_slots.h"
#include "support/glsl/translated_shader.h"

namespace brelind {
namespace {

// Compiles small GLSL shaders against a configurable test context and checks which built-ins they
// can see. Table rows give a version string, which may carry directives, and a stage;
// shader_under_test adjusts the context, assembles the source, translates it and keeps the parse
// state. The tests then question that state in different ways: they pass it to availability
// conditions, read its error flag after a call in main, or look names up in its symbol table.
// Context changes have to come before translation, so they travel as setup functions that the
// constructor runs first.
constexpr gl_shader_stage vs = VORL_SHADER_VERTEX, tcs = VORL_SHADER_TESS_CTRL, tes = VORL_SHADER_TESS_EVAL,
                          gs = VORL_SHADER_GEOMETRY, fs = VORL_SHADER_FRAGMENT, cs = VORL_SHADER_COMPUTE;

using context_setup = void (*)(glsl_test_context&);

// Stands for the unchanged context. A row always names some function, so the constructor can call
// its setup without testing for null.
void no_setup(glsl_test_context&) {}
// Takes support away from the driver, not from the shader. Rows pair it with GL_EXT_gpu_shader4 to
// show that `uint` and the float samplers stay while isampler2D and its lookups go.
void without_texture_integer(glsl_test_context& c) { c.extensions[gl_extension::EXT_texture_integer] = false; }
// Opens the bias form of the sampler-named lookups to vertex shaders. The tables expect it to work
// even in 420 core and 460 core, where the plain texture2D lookup is otherwise gone.
void with_vertex_texture_bias(glsl_test_context& c) { c.constants.allow_vertex_texture_bias = true; }
// Lets a "100" fragment shader call dFdx without enabling GL_OES_standard_derivatives; the same
// shader without this setup is expected to be refused.
void with_relaxed_es(glsl_test_context& c) { c.constants.allow_glsl_relaxed_es = true; }
// Brings the int to float conversion of arguments to 1.10, so `sqrt(1)` compiles under "110" as it
// does under "120".
void with_120_subset_in_110(glsl_test_context& c) { c.constants.allow_glsl_120_subset_in_110 = true; }
// The source still begins with `#version 120`, yet the state answers as 1.30: avail_glsl130 holds
// and `texture(s, vec2(0))` resolves.
void forcing_130(glsl_test_context& c) { c.constants.force_glsl_version = 130; }
// Shows that the array lookups of GL_EXT_gpu_shader4 depend on two things: the shader's directive
// and this flag of the driver. With the flag off, the directive alone does not bring them.
void without_texture_array(glsl_test_context& c) { c.extensions[gl_extension::EXT_texture_array] = false; }

bool is_es_version(std::string_view version) {
  // "100" is an ES version without the " es" ending, hence the separate prefix test. For the
  // others only the text before the first newline counts: "310 es\n#extension ..." is cut to "310
  // es". Without a newline, find gives npos and substr keeps the whole string.
  return version.starts_with("100") || version.substr(0, version.find('\n')).ends_with(" es");
}

// A shader that leaves its gl_PerVertex blocks unused loses their members.
const char* per_vertex_use(gl_shader_stage stage) {
  // The constructor puts the result into main as a statement and adds the semicolon itself, so
  // none of these strings ends in one.
  switch (stage) {
    case VORL_SHADER_VERTEX:
    case VORL_SHADER_TESS_EVAL: return "gl_Position = vec4(0)";
    // A control shader may write a per-vertex output only at its own invocation's index, so gl_out
    // is indexed by gl_InvocationID. Reading gl_in as well keeps the members of the input block,
    // which a later test examines.
    case VORL_SHADER_TESS_CTRL: return "gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position";
    // Index 0 is the only valid one here, because the constructor declares `points` as the input
    // primitive, which has a single vertex. The read keeps the members of gl_in and the write
    // those of the output block.
    case VORL_SHADER_GEOMETRY: return "gl_Position = gl_in[0].gl_Position";
    // Fragment and compute shaders have no gl_PerVertex block to keep. The empty string leaves
    // main with a lone `;`, which is a valid empty statement.
    default: return "";
  }
}

// The first line of `version` is the version's own; the rest are directives that follow it.
struct shader_under_test {
  // The context's API follows the version text: es2 for ES, compat for desktop, core versions
  // included. `body` goes into main without its last semicolon, though it may hold several
  // statements; `declarations` go before main at global scope. A source that does not compile is
  // no failure here: the caller reads the outcome from state().
  shader_under_test(context_setup setup, std::string_view version, gl_shader_stage stage, std::string_view body,
                    std::string_view declarations = "")
      : context(is_es_version(version) ? gl_api::es2 : gl_api::compat) {
    // Subgroups in every stage with every feature, unless the setup says otherwise.
    context.constants.subgroup_supported_stages = context.constants.subgroup_supported_features = ~0u;
    context.constants.subgroup_quad_all_stages = true;
    // Runs after the defaults above, so a setup can replace them, and before the translation
    // below, which works from this context. A change made to the context later would not affect
    // the state already built.
    setup(context);
    // `#version` has to come before everything else in a shader. The newline added here also ends
    // the last directive when `version` carries some: "450\n#extension X : enable" becomes two
    // complete lines.
    std::string source = "#version " + std::string(version) + "\n";
    if (stage == cs) source += "layout(local_size_x = 1) in;\n";
    // The 3 is more than a filler: it sizes gl_out, and the test of variable types expects that
    // length to be 3.
    if (stage == tcs) source += "layout(vertices = 3) out;\n";
    // `points` makes gl_in an array of one element, which per_vertex_use relies on and the test of
    // variable types checks. Another input primitive would change that length.
    if (stage == gs) source += "layout(points) in;\nlayout(points, max_vertices = 1) out;\n";
    // ES fragment shaders have no default precision for float, so a body such as `float r = ...`
    // would be refused for that alone. It follows the directives in `version`, because
    // `#extension` lines have to precede other declarations.
    if (stage == fs && is_es_version(version)) source += "precision mediump float;\n";
    // For the body "dFdx(1.0)" this gives `void main() { dFdx(1.0); }`. The newline before main
    // keeps it apart from a declaration text that ends without one.
    source += std::string(declarations) + "\nvoid main() { " + std::string(body) + "; }\n";
    // Translation needs the finished source and the adjusted context, neither of which exists when
    // the members are initialised. That is why the member is an optional filled in here.
    shader.emplace(context.ctx, stage, source);
  }

  // The constructor always fills `shader`, so the dereference holds for each object that was
  // built. The reference is good only as long as this object lives.
  const glsl_parse_state& state() const { return *shader->state; }
  // Null means that the shader does not see the name; the tests of absent variables rely on that.
  // Callers that dereference the result directly therefore have to ask for a name that the version
  // and stage declare.
  ir_variable* variable(std::string_view name) const { return shader->state->symbols.get_variable(name); }

  // Declared before `shader`, which is made from context.ctx, so it is built first and destroyed
  // last. Tests also read limits back from it, to compare them with the sizes of built-in arrays.
  glsl_test_context context;
  std::optional<translated_shader> shader;
};

// The conditions themselves, where a compile could not tell them apart.
TEST(builtin_availability, conditions_read_version_stage_extensions_and_driver) {
  // Rows for one condition usually differ in a single factor, so that a failure points to it.
  // Gaining features can also turn a condition off: avail_texture_gather_only holds in "310 es",
  // but not once GL_OES_gpu_shader5 is enabled, nor in "320 es" or "400".
  const struct {
    // Only for the failure message, since the condition itself is a callable without a readable
    // name. Several rows share a name, so the message adds the version and stage.
    const char* name;
    builtin_availability condition;
    context_setup setup;
    // The text after `#version`, with further directives after a newline. Directives matter here
    // as much as the number: avail_compat_vertex fails in "150 core" and holds once
    // GL_ARB_compatibility is enabled there.
    const char* version;
    gl_shader_stage stage;
    bool holds;
  } cases[] = {
      {"glsl130", avail_glsl130, no_setup, "320 es", vs, false},
      {"glsl130", avail_glsl130, forcing_130, "120", vs, true},
      {"fp64", avail_fp64, no_setup, "320 es", vs, false},
      {"fp64", avail_fp64, no_setup, "330\n#extension GL_ARB_gpu_shader_fp64 : enable", vs, true},
      {"glsl460", avail_glsl460, no_setup, "320 es", vs, false},
      {"texture_gather_only", avail_texture_gather_only, no_setup, "310 es", fs, true},
      {"texture_gather_only", avail_texture_gather_only, no_setup, "310 es\n#extension GL_OES_gpu_shader5 : enable", fs,
       false},
      {"texture_gather_only", avail_texture_gather_only, no_setup, "320 es", fs, false},
      {"texture_gather_only", avail_texture_gather_only, no_setup, "400", fs, false},
      {"texture_gather_only", avail_texture_gather_only, no_setup, "330\n#extension GL_ARB_texture_gather : enable", fs,
       true},
      {"es310_without_gpu_shader5", avail_es310_without_gpu_shader5, no_setup, "310 es", vs, true},
      {"es310_without_gpu_shader5", avail_es310_without_gpu_shader5, no_setup, "320 es", vs, false},
      {"legacy_texture", avail_legacy_texture, no_setup, "410 core", vs, true},
      {"legacy_texture", avail_legacy_texture, no_setup, "420 core", vs, false},
      {"legacy_texture", avail_legacy_texture, no_setup, "460 compatibility", vs, true},
      {"legacy_texture", avail_legacy_texture, no_setup, "320 es", vs, true},
      {"legacy_texture_bias", avail_legacy_texture_bias, no_setup, "110", vs, false},
      {"legacy_texture_bias", avail_legacy_texture_bias, with_vertex_texture_bias, "460 core", vs, true},
      {"legacy_texture_bias", avail_legacy_texture_bias, no_setup, "110", fs, true},
      {"legacy_texture_3d", avail_legacy_texture_3d, no_setup, "100", fs, false},
      {"legacy_texture_3d", avail_legacy_texture_3d, no_setup, "300 es", fs, true},
      {"legacy_texture_3d_deriv", avail_legacy_texture_3d_deriv, no_setup, "300 es", fs, false},
      {"gpu_shader4_array", avail_gpu_shader4_array, no_setup, "110\n#extension GL_EXT_gpu_shader4 : enable", fs, true},
      {"gpu_shader4_array", avail_gpu_shader4_array, without_texture_array,
       "110\n#extension GL_EXT_gpu_shader4 : enable", fs, false},
      {"texture_array", avail_texture_array, no_setup, "110\n#extension GL_EXT_texture_array : enable", fs, true},
      {"driver_texture_integer", avail_driver_texture_integer, no_setup, "110", fs, true},
      {"driver_texture_integer", avail_driver_texture_integer, without_texture_integer, "110", fs, false},
      {"derivatives", avail_derivatives, no_setup, "110", fs, true},
      {"derivatives", avail_derivatives, no_setup, "100", fs, false},
      {"derivatives", avail_derivatives, with_relaxed_es, "100", fs, true},
      {"derivatives", avail_derivatives, no_setup, "100\n#extension GL_OES_standard_derivatives : enable", fs, true},
      {"derivatives", avail_derivatives, no_setup, "460", vs, false},
      {"nv_atomic_float", avail_nv_atomic_float, no_setup, "450", cs, false},
      {"nv_atomic_float", avail_nv_atomic_float, no_setup, "450\n#extension GL_NV_shader_atomic_float : enable", cs,
       true},
      {"buffer_atomics", avail_buffer_atomics, no_setup, "150", cs, true},
      {"buffer_atomics", avail_buffer_atomics, no_setup, "150", fs, false},
      {"compat_vertex", avail_compat_vertex, no_setup, "150 core\n#extension GL_ARB_compatibility : enable", vs, true},
      {"compat_vertex", avail_compat_vertex, no_setup, "150 core", vs, false},
      {"compat_vertex", avail_compat_vertex, no_setup, "150 compatibility", fs, false},
      {"image_atomic", avail_image_atomic, no_setup, "310 es", fs, false},
      {"image_atomic", avail_image_atomic, no_setup, "310 es\n#extension GL_OES_shader_image_atomic : enable", fs,
       true},
      {"texture_cube_map_array", avail_texture_cube_map_array, no_setup,
       "330\n#extension GL_ARB_texture_cube_map_array : enable", fs, true},
      {"glsl400_es320_or_gs5_or_cube_array", avail_glsl400_es320_or_gs5_or_cube_array, no_setup,
       "330\n#extension GL_ARB_texture_cube_map_array : enable", fs, false},
  };
  for (const auto& c : cases) {
    // The empty body suffices, because the conditions depend on the state that the version line,
    // the directives and the context leave behind, not on anything that main does.
    const shader_under_test shader(c.setup, c.version, c.stage, "");
    // The condition is asked after translation, when the directives have taken effect. Whether the
    // shader compiled is not looked at, so a row may pair a stage with a version that refuses the
    // layout line the constructor adds.
    EXPECT_EQ(c.condition(&shader.state()), c.holds) << c.name << " in " << c.version << ", stage " << int(c.stage);
  }
}

// Each row calls functions in main and expects the compile to succeed or fail. `sqrt(1)` shows how
// much hangs on conversions: it fails in "110", works in "120", and fails in "330" with fp64,
// where the int could become a float or a double. It works again in "400", whose overload rules
// prefer the float.
TEST(builtin_availability, functions_follow_version_stage_extensions_driver_and_options) {
  const struct {
    context_setup setup;
    const char* version;
    gl_shader_stage stage;
    // The uniforms that the body uses. ES rows write a precision for sampler types that have no
    // default one, such as sampler3D; without it the row would fail for a reason that has nothing
    // to do with the function.
    const char* declarations;
    // Calls joined by commas form one expression, so each of them has to resolve for the row to
    // compile. Rows that expect success can thus bundle several functions, while a row that
    // expects refusal names just one, or it would not tell which was refused.
    const char* body;
    // False asks only for some error. To show that the function is the cause, most refused calls
    // have a near twin that compiles: the same body with another version, stage, directive or
    // setup.
    bool compiles;
  } cases[] = {
      // A gather with a constant offset exists in ES 3.10 without gpu_shader5; a varying offset needs it.
      {no_setup, "310 es", fs, "uniform mediump sampler2D s;", "textureGatherOffset(s, vec2(0), ivec2(1))", true},
      {no_setup, "310 es", fs, "uniform mediump sampler2D s;", "textureGatherOffset(s, vec2(0), ivec2(gl_FragCoord))",
       false},
      {no_setup, "310 es\n#extension GL_OES_gpu_shader5 : enable", fs, "uniform mediump sampler2D s;",
       "textureGatherOffset(s, vec2(0), ivec2(gl_FragCoord))", true},
      {no_setup, "400", fs, "uniform sampler2D s;", "textureGatherOffset(s, vec2(0), ivec2(gl_FragCoord))", true},
      // The lookups named after their sampler: gone from GLSL 4.20 core, kept in compatibility and ES.
      {no_setup, "410 core", fs, "uniform sampler2D s;", "texture2D(s, vec2(0))", true},
      {no_setup, "420 core", fs, "uniform sampler2D s;", "texture2D(s, vec2(0))", false},
      {no_setup, "460 compatibility", fs, "uniform sampler2D s;", "texture2D(s, vec2(0)), texture3D(t, vec3(0))", true},
      {no_setup, "100", fs, "uniform sampler2D s;", "texture2D(s, vec2(0), 1.0), textureCube(c, vec3(0))", true},
      {no_setup, "100", vs, "uniform sampler2D s;", "texture2D(s, vec2(0), 1.0)", false},
      {with_vertex_texture_bias, "110", vs, "uniform sampler2D s;", "texture2D(s, vec2(0), 1.0)", true},
      {with_vertex_texture_bias, "420 core", vs, "uniform sampler2D s;", "texture2D(s, vec2(0), 1.0)", true},
      {no_setup, "100", fs, "uniform mediump sampler3D s;", "texture3D(s, vec3(0))", false},
      {no_setup, "100\n#extension GL_OES_texture_3D : enable", fs, "uniform mediump sampler3D s;",
       "texture3D(s, vec3(0))", true},
      // GL_EXT_gpu_shader4 brings what the driver can sample, whatever the shader enables.
      {no_setup, "110\n#extension GL_EXT_gpu_shader4 : enable", fs, "uniform isampler2D s;",
       "texelFetch2D(s, ivec2(0), 0)", true},
      {without_texture_integer, "110\n#extension GL_EXT_gpu_shader4 : enable", fs,
       "uniform sampler2D s; uniform samplerCubeShadow cs;",
       "texelFetch2D(s, ivec2(0), 0) + shadowCube(cs, vec4(0)) + vec4(uvec4(1u))", true},
      {without_texture_integer, "110\n#extension GL_EXT_gpu_shader4 : enable", fs, "uniform isampler2D s;",
       "texelFetch2D(s, ivec2(0), 0)", false},
      // Derivatives: every desktop fragment shader; ES 1.00 with the extension or the relaxing option.
      {no_setup, "110", fs, "", "dFdx(1.0) + fwidth(1.0)", true},
      {no_setup, "110", vs, "", "dFdx(1.0)", false},
      {no_setup, "100\n#extension GL_OES_standard_derivatives : enable", fs, "", "dFdx(1.0)", true},
      {with_relaxed_es, "100", fs, "", "dFdx(1.0)", true},
      {no_setup, "430\n#extension GL_NV_compute_shader_derivatives : enable", cs, "", "dFdx(1.0)", true},
      {no_setup, "430", cs, "", "dFdx(1.0)", false},
      {no_setup, "130\n#extension GL_ARB_texture_query_lod : enable", fs, "uniform sampler2D s;",
       "textureQueryLOD(s, vec2(0))", true},
      {no_setup, "130\n#extension GL_ARB_texture_query_lod : enable", vs, "uniform sampler2D s;",
       "textureQueryLOD(s, vec2(0))", false},
      // A forced version stands for the shader's own.
      {no_setup, "120", fs, "uniform sampler2D s;", "texture(s, vec2(0))", false},
      {forcing_130, "120", fs, "uniform sampler2D s;", "texture(s, vec2(0))", true},
      // Conversions of arguments: int to float from 1.20 (1.10 with the option), int to uint from 4.00.
      {no_setup, "110", vs, "", "sqrt(1)", false},
      {with_120_subset_in_110, "110", vs, "", "sqrt(1)", true},
      {no_setup, "120", vs, "", "sqrt(1)", true},
      {no_setup, "310 es", vs, "", "sqrt(1)", false},
      {no_setup, "310 es\n#extension GL_EXT_shader_implicit_conversions : enable", vs, "", "sqrt(1)", true},
      {no_setup, "330", vs, "", "uintBitsToFloat(1)", false},
      {no_setup, "400", vs, "", "uintBitsToFloat(1)", true},
      {no_setup, "150\n#extension GL_ARB_gpu_shader5 : enable", vs, "", "uintBitsToFloat(1)", true},
      {no_setup, "310 es\n#extension GL_VORL_shader_integer_functions : enable", vs, "", "uintBitsToFloat(1)", false},
      {no_setup, "310 es\n#extension GL_VORL_shader_integer_functions : enable", vs, "", "sqrt(1)", false},
      {no_setup, "330\n#extension GL_ARB_gpu_shader_fp64 : enable", vs, "", "sqrt(1)", false},
      {no_setup, "400", vs, "", "sqrt(1)", true},
      // The common functions: the older ones from 1.10, those of 1.30 either from it or from GL_EXT_gpu_shader4,
      // whose `truncate` no version has.
      {no_setup, "120", vs, "", "sin(1.0), atan(1.0, 2.0), min(1, 2), mix(vec2(0), vec2(1), 0.5)", true},
      {no_setup, "120", vs, "", "sinh(1.0)", false},
      {no_setup, "120", vs, "float i;", "modf(1.5, i)", false},
      {no_setup, "120", vs, "", "isnan(1.0)", false},
      {no_setup, "120", vs, "", "trunc(1.5)", false},
      {no_setup, "120", vs, "", "round(1.5)", false},
      {no_setup, "120\n#extension GL_EXT_gpu_shader4 : enable", vs, "",
       "round(1.5), truncate(1.5), min(uvec2(1u), 2u), max(1u, 2u), clamp(1u, 0u, 2u)", true},
      {no_setup, "120\n#extension GL_EXT_gpu_shader4 : enable", vs, "", "trunc(1.5)", false},
      {no_setup, "130", vs, "float i;", "sinh(1.0), modf(1.5, i), isnan(1.0), trunc(1.5), round(1.5)", true},
      {no_setup, "130", vs, "", "min(1u, 2u)", true},
      {no_setup, "130", vs, "", "truncate(1.5)", false},
      // Selection by booleans: of floats from 1.30 and ES 3.00, of integers and booleans with GL_EXT_shader_integer_mix
      // or from 4.50 and ES 3.10 (desktop contexts here have GL_ARB_ES3_1_compatibility, which brings them too).
      {no_setup, "120", vs, "", "mix(vec3(0), vec3(1), bvec3(true))", false},
      {no_setup, "130", vs, "", "mix(vec3(0), vec3(1), bvec3(true))", true},
      {no_setup, "300 es", vs, "", "mix(vec3(0), vec3(1), bvec3(true))", true},
      {no_setup, "300 es", vs, "", "mix(uvec2(0), uvec2(1), bvec2(true))", false},
      {no_setup, "300 es\n#extension GL_EXT_shader_integer_mix : enable", vs, "",
       "mix(ivec3(0), ivec3(1), bvec3(true))", true},
      {no_setup, "450", vs, "", "mix(bvec2(false), bvec2(true), bvec2(true))", true},
      {no_setup, "310 es", vs, "", "mix(uvec2(0), uvec2(1), bvec2(true))", true},
      // Groups of invocations.
      {no_setup, "450\n#extension GL_ARB_shader_clock : enable", vs, "", "clock2x32ARB()", true},
      {no_setup, "450\n#extension GL_ARB_shader_clock : enable", vs, "", "clockARB()", false},
      {no_setup, "450\n#extension GL_ARB_shader_clock : enable\n#extension GL_ARB_gpu_shader_int64 : enable", vs, "",
       "clockARB()", true},
      {no_setup, "430\n#extension GL_KHR_shader_subgroup_vote : enable", vs, "",
       "subgroupAllEqual(bvec3(true)), subgroupAllEqual(dvec3(0))", true},
      {no_setup, "450\n#extension GL_KHR_shader_subgroup_basic : enable", cs, "", "subgroupMemoryBarrierShared()",
       true},
      {no_setup, "450\n#extension GL_KHR_shader_subgroup_basic : enable", fs, "", "subgroupMemoryBarrierShared()",
       false},
      {no_setup, "450\n#extension GL_KHR_shader_subgroup_basic : enable", fs, "",
       "subgroupBarrier(), subgroupMemoryBarrierImage(), subgroupElect()", true},
      {no_setup, "460", vs, "", "anyInvocation(true)", true},
      {no_setup, "450", vs, "", "anyInvocation(true)", false},
      {no_setup, "320 es", vs, "", "anyInvocation(true)", false},
      {no_setup, "450\n#extension GL_ARB_shader_ballot : enable\n#extension GL_ARB_gpu_shader_int64 : enable", vs, "",
       "readInvocationARB(true, 0u)", false},
      {no_setup, "450\n#extension GL_KHR_shader_subgroup_ballot : enable", vs, "",
       "subgroupBroadcast(true, 0u), subgroupBroadcast(1.0lf, 0u)", true},
      {no_setup, "450\n#extension GL_KHR_shader_subgroup_clustered : enable", vs, "uniform uint u;",
       "subgroupClusteredAdd(1.0, 4u)", true},
      {no_setup, "450\n#extension GL_KHR_shader_subgroup_clustered : enable", vs, "uniform uint u;",
       "subgroupClusteredAdd(1.0, u)", false},
      {no_setup, "450\n#extension GL_KHR_shader_subgroup_arithmetic : enable", vs, "", "subgroupAnd(true)", true},
      {no_setup, "450\n#extension GL_KHR_shader_subgroup_arithmetic : enable", vs, "", "subgroupAnd(1.0)", false},
      {no_setup, "450\n#extension GL_KHR_shader_subgroup_arithmetic : enable", vs, "", "subgroupAdd(true)", false},
      // Atomics on floats come with their extensions.
      {no_setup, "450", cs, "shared float x;", "atomicAdd(x, 1.0)", false},
      {no_setup, "450\n#extension GL_NV_shader_atomic_float : enable", cs, "shared float x;",
       "atomicAdd(x, 1.0), atomicExchange(x, 1.0)", true},
      {no_setup, "450\n#extension GL_INTEL_shader_atomic_float_minmax : enable", cs, "shared float x;",
       "atomicMin(x, 1.0), atomicCompSwap(x, 1.0, 2.0)", true},
  };
  for (const auto& c : cases) {
    // Each shader gets a samplerCube `c`, a type that all versions here have, so a row must not
    // declare another `c`. `t` is added only for the 460 compatibility row that uses it: sampler3D
    // is not available to every version in the table, and ES would also want a precision for it.
    const shader_under_test shader(
        c.setup, c.version, c.stage, c.body,
        std::string(c.declarations) + "\nuniform samplerCube c;\n" +
            (std::string_view(c.version).starts_with("460 compat") ? "uniform sampler3D t;" : ""));
    // The flag is inverted because the rows say what compiles. The log goes into the message,
    // since for an unexpected refusal it gives the compiler's reason. EXPECT lets the remaining
    // rows run after a mismatch.
    EXPECT_EQ(!shader.state().error, c.compiles) << c.version << ", stage " << int(c.stage) << ": " << c.body << "\n"
                                                 << shader.state().info_log;
  }
}

// The overloads of the texture, image, atomic, derivative and integer functions: which sampler or image kinds each
// takes, with which arguments and result, in which stages. A refused call's log holds `message` when one is given.
TEST(builtin_availability, lookups_images_and_atomics_have_the_overloads_of_the_language) {
  // Many rows assign the result to a variable, which checks the return type along with the
  // arguments: `float r = texture(s, vec3(0))` on a sampler1DShadow would not compile if the
  // lookup returned a vec4. Rows without an assignment check the arguments only.
  const struct {
    const char* version;
    gl_shader_stage stage;
    const char* declarations;
    // May hold several statements separated by semicolons, for instance declarations of output
    // arguments: `vec4 t; int code = sparseTextureARB(s, vec2(0), t, 1.0)`. The constructor ends
    // the last one.
    const char* body;
    bool compiles;
    // Most rows leave it out and get null. It is given where a refusal could have several causes
    // and the row means a certain one, as with interpolateAtCentroid on a local variable, where
    // the overload fits but the argument is not an input.
    const char* message = nullptr;
  } cases[] = {
      // A shadow coordinate ends in the value to compare with, never before its third component; a projective one
      // has the divisor last.
      {"450", fs, "uniform sampler1DShadow s;", "float r = texture(s, vec3(0)) + textureProj(s, vec4(1))", true},
      {"450", fs, "uniform sampler2D s;", "vec4 r = textureProj(s, vec3(1)) + textureProj(s, vec4(1))", true},
      {"450", fs, "uniform samplerCubeArrayShadow s;", "float r = texture(s, vec4(0), 0.5)", true},
      {"450", fs, "uniform sampler2DArray s;",
       "vec4 r = textureGrad(s, vec3(0), vec2(0), vec2(0)) + textureOffset(s, vec3(0), ivec2(1), 1.0)", true},
      {"450", fs, "uniform sampler2DArray s;", "textureGrad(s, vec3(0), vec3(0), vec3(0))", false},
      {"450", fs, "uniform samplerCubeArray s;", "textureGrad(s, vec4(0), vec3(0), vec3(0))", true},
      {"450", fs, "uniform samplerCube s;", "textureOffset(s, vec3(0), ivec3(0))", false},
      // Rectangles and buffers have no levels; multisample fetches take a sample.
      {"450", fs, "uniform sampler2DRect r; uniform samplerBuffer b; uniform isampler2DMS m;",
       "vec4 x = texelFetch(r, ivec2(0)) + texelFetch(b, 0) + vec4(texelFetch(m, ivec2(0), 1))", true},
      {"450", fs, "uniform sampler2DRect r;", "texelFetch(r, ivec2(0), 0)", false},
      {"450", fs, "uniform sampler2DRect r;", "textureLod(r, vec2(0), 0.0)", false},
      {"450", fs, "uniform sampler2DRect r;", "texture(r, vec2(0), 1.0)", false},
      // A bias needs derivatives; an explicit level does not.
      {"450", vs, "uniform sampler2D s;", "texture(s, vec2(0), 1.0)", false},
      {"450", vs, "uniform sampler2D s;", "textureLod(s, vec2(0), 1.0) + textureGrad(s, vec2(0), vec2(0), vec2(0))",
       true},
      {"450", cs, "uniform sampler2D s;", "texture(s, vec2(0), 1.0)", false},
      {"450\n#extension GL_NV_compute_shader_derivatives : enable", cs, "uniform sampler2D s;",
       "texture(s, vec2(0), 1.0)", true},
      // Lookups on layered shadow samplers, by version and extension.
      {"300 es", fs, "uniform mediump sampler2DArrayShadow s;", "float r = texture(s, vec4(0))", true},
      {"300 es", fs, "uniform mediump sampler2DArrayShadow s;", "textureOffset(s, vec4(0), ivec2(0))", false},
      {"450", fs, "uniform sampler2DArrayShadow s;", "float r = textureOffset(s, vec4(0), ivec2(0))", true},
      {"300 es\n#extension GL_EXT_texture_shadow_lod : enable", fs, "uniform mediump sampler2DArrayShadow s;",
       "float r = textureOffset(s, vec4(0), ivec2(0)) + textureLod(s, vec4(0), 1.0)", true},
      {"450", fs, "uniform samplerCubeShadow s;", "textureLod(s, vec4(0), 1.0)", false},
      {"450\n#extension GL_EXT_texture_shadow_lod : enable", fs, "uniform samplerCubeShadow s;",
       "float r = textureLod(s, vec4(0), 1.0)", true},
      // Queries.
      {"450", fs, "uniform sampler2DRect r; uniform samplerBuffer b; uniform sampler2D s; uniform samplerCubeArray c;",
       "ivec2 x = textureSize(r) + textureSize(s, 0); int y = textureSize(b); ivec3 z = textureSize(c, 0)", true},
      {"450", fs, "uniform sampler2D s;", "textureSize(s)", false},
      {"450", fs, "uniform sampler2DArray s;", "vec2 l = textureQueryLod(s, vec2(0))", true},
      {"450", vs, "uniform sampler2DArray s;", "textureQueryLod(s, vec2(0))", false},
      {"320 es", fs, "uniform mediump sampler2DArray s;", "textureQueryLod(s, vec2(0))", false},
      // Gathers and sparse lookups.
      {"450", fs, "uniform sampler2DShadow s; uniform sampler2D t;",
       "vec4 g = textureGather(s, vec2(0), 0.5) + textureGather(t, vec2(0)) + textureGather(t, vec2(0), 3)", true},
      {"450", fs, "uniform sampler2D t; uniform int i;", "textureGather(t, vec2(0), i)", false},
      {"450\n#extension GL_ARB_sparse_texture2 : enable", fs, "uniform sampler2D s;",
       "vec4 t; int code = sparseTextureARB(s, vec2(0), t, 1.0)", true},
      {"450\n#extension GL_ARB_sparse_texture2 : enable", fs, "uniform sampler1D s;",
       "vec4 t; sparseTextureARB(s, 0.0, t)", false},
      {"110\n#extension GL_ARB_sparse_texture2 : enable", vs, "", "bool resident = sparseTexelsResidentARB(0)", true},
      // Geometry streams and barriers.
      {"450", gs, "", "EmitStreamVertex(0); EmitStreamVertex(0u); EmitVertex()", true},
      {"450", tcs, "", "barrier()", true},
      {"450", cs, "", "barrier()", true},
      {"450", gs, "", "barrier()", false},
      {"450", fs, "", "barrier()", false},
      {"450", vs, "", "barrier()", false},
      {"450", tes, "", "barrier()", false},
      // A clamped lookup with a bias needs derivatives like every other bias; the 1D-array forms are those of
      // textureOffset.
      {"450\n#extension GL_ARB_sparse_texture_clamp : enable", vs, "uniform sampler1DArrayShadow s;",
       "textureClampARB(s, vec3(0), 0.0, 1.0)", false},
      {"450\n#extension GL_ARB_sparse_texture_clamp : enable", vs, "uniform sampler1DArrayShadow s;",
       "textureOffsetClampARB(s, vec3(0), 1, 0.0, 1.0)", false},
      {"450\n#extension GL_ARB_sparse_texture_clamp : enable", fs,
       "uniform sampler1DArrayShadow s; uniform sampler1DArray t;",
       "float r = textureClampARB(s, vec3(0), 0.0, 1.0) + textureOffsetClampARB(s, vec3(0), 1, 0.0, 1.0); "
       "vec4 u = textureOffsetClampARB(t, vec2(0), 1, 0.0, 1.0)",
       true},
      // The legacy lookups.
      {"110", fs, "uniform sampler2D s;", "texture2DLod(s, vec2(0), 0.0)", false},
      {"110", vs, "uniform sampler2D s;", "texture2DLod(s, vec2(0), 0.0)", true},
      {"110\n#extension GL_ARB_shader_texture_lod : enable", fs, "uniform sampler2D s;",
       "texture2DLod(s, vec2(0), 0.0)", true},
      {"110", fs, "uniform sampler2DShadow s;", "vec4 r = shadow2D(s, vec3(0))", true},
      {"100\n#extension GL_EXT_shadow_samplers : enable", fs, "uniform mediump sampler2DShadow s;",
       "float r = shadow2DEXT(s, vec3(0))", true},
      {"110\n#extension GL_EXT_gpu_shader4 : enable", fs, "uniform isampler2D s;", "ivec4 r = texture2D(s, vec2(0))",
       true},
      {"110\n#extension GL_EXT_texture_array : enable", fs, "uniform sampler2DArray s;", "texture2DArray(s, vec3(0))",
       true},
      {"110\n#extension GL_EXT_texture_array : enable", fs, "uniform sampler2DArray s;",
       "texelFetch2DArray(s, ivec3(0), 0)", false},
      {"110\n#extension GL_AMD_texture_texture4 : enable", fs, "uniform sampler2D s;", "vec4 r = texture4(s, vec2(0))",
       true},
      // Derivatives, noise and the integer functions.
      {"100", fs, "", "dFdx(1.0)", false},
      {"100\n#extension GL_OES_standard_derivatives : enable", fs, "", "dFdx(1.0) + fwidth(1.0)", true},
      {"450", vs, "", "dFdx(1.0)", false},
      {"440", fs, "", "dFdxCoarse(1.0)", false},
      {"450", fs, "", "dFdxCoarse(1.0) + fwidthFine(1.0)", true},
      {"450", vs, "", "vec2 n = noise2(vec3(1)); float m = noise1(1.0)", true},
      {"310 es", fs, "", "noise1(1.0)", false},
      {"450\n#extension GL_INTEL_shader_integer_functions2 : enable", vs, "",
       "uint d = absoluteDifference(1, 2); uvec2 e = absoluteDifference(uvec2(1), uvec2(2))", true},
      {"450\n#extension GL_INTEL_shader_integer_functions2 : enable", vs, "",
       "absoluteDifference(int64_t(1), int64_t(2))", false},
      {"450\n#extension GL_INTEL_shader_integer_functions2 : enable\n#extension GL_ARB_gpu_shader_int64 : enable", vs,
       "", "uint64_t d = absoluteDifference(int64_t(1), int64_t(2))", true},
      // Interpolation reads a shader input only.
      {"450", fs, "in vec4 v;", "vec4 r = interpolateAtOffset(v, vec2(0)) + interpolateAtSample(v, 1)", true},
      {"450", fs, "", "float x = 1.0; interpolateAtCentroid(x)", false, "must be a shader input"},
      // Images: atomics on floats only with their extensions, samples of multisample images only, sizes by kind.
      {"450", fs, "layout(r32f) uniform image2D i;", "imageAtomicMin(i, ivec2(0), 1.0)", false},
      {"450", fs, "layout(r32i) uniform iimage2D i; layout(r32ui) uniform uimage2D u;",
       "imageAtomicMin(i, ivec2(0), 1); imageAtomicMin(u, ivec2(0), 1u)", true},
      {"450", fs, "layout(r32f) uniform image2D i;", "imageAtomicAdd(i, ivec2(0), 1.0)", false},
      {"450\n#extension GL_NV_shader_atomic_float : enable", fs, "layout(r32f) uniform image2D i;",
       "imageAtomicAdd(i, ivec2(0), 1.0)", true},
      {"320 es", fs, "layout(r32f) uniform highp image2D i;", "imageAtomicExchange(i, ivec2(0), 1.0)", true},
      {"450", fs, "layout(rgba8) uniform readonly image2DMS m;", "int n = imageSamples(m)", true},
      {"450", fs, "layout(rgba8) uniform readonly image2D i;", "imageSamples(i)", false},
      {"450", fs,
       "layout(rgba8) uniform readonly imageCube c; layout(rgba8) uniform readonly imageCubeArray a;"
       "layout(rgba8) uniform readonly image2DMSArray m; layout(rgba8) uniform readonly imageBuffer b;",
       "ivec2 x = imageSize(c); ivec3 y = imageSize(a) + imageSize(m); int z = imageSize(b)", true},
      {"450", fs, "layout(rgba8) uniform image2DMS m; layout(rgba8) uniform image2DMSArray n;",
       "vec4 v = imageLoad(m, ivec2(0), 1); imageStore(n, ivec3(0), 1, v)", true},
      {"450\n#extension GL_ARB_sparse_texture2 : enable", fs, "layout(rgba8) uniform readonly image2D i;",
       "vec4 t; int code = sparseImageLoadARB(i, ivec2(0), t)", true},
      {"450\n#extension GL_ARB_sparse_texture2 : enable", fs, "layout(rgba8) uniform readonly image1D i;",
       "vec4 t; sparseImageLoadARB(i, 0, t)", false},
      {"450", fs, "layout(rgba8) uniform readonly image2D i;", "imageStore(i, ivec2(0), vec4(0))", false,
       "drops `readonly' qualifier"},
      // Atomic counters and memory.
      {"450", fs, "layout(binding = 0) uniform atomic_uint a;", "atomicCounterAdd(a, 1u)", false},
      {"460", fs, "layout(binding = 0) uniform atomic_uint a;", "uint r = atomicCounterSubtract(a, 5u)", true},
      {"450\n#extension GL_ARB_shader_atomic_counter_ops : enable", fs, "layout(binding = 0) uniform atomic_uint a;",
       "uint r = atomicCounterSubtractARB(a, 5u) + atomicCounterCompSwapARB(a, 1u, 2u)", true},
      {"310 es", fs, "layout(binding = 0) uniform highp atomic_uint a;", "atomicCounterAdd(a, 1u)", false},
      {"450\n#extension GL_NV_shader_atomic_int64 : enable\n#extension GL_ARB_gpu_shader_int64 : enable", cs,
       "shared uint64_t x; shared int64_t y;", "atomicMin(x, 1ul); atomicAdd(y, 1l); atomicAnd(x, 1ul)", true},
      {"450", fs, "", "groupMemoryBarrier()", false},
      {"450", cs, "", "groupMemoryBarrier(); memoryBarrierShared()", true},
      {"450", fs, "", "memoryBarrierBuffer(); memoryBarrier()", true},
      {"310 es", vs, "", "memoryBarrierBuffer()", true},
      {"420", fs, "", "memoryBarrierBuffer()", false},
  };
  for (const auto& c : cases) {
    // The context stays at its defaults in this test, so differences come from version, directives
    // and stage alone. The declarations are passed as they stand, without an added `c`, which
    // leaves rows free to declare one.
    const shader_under_test shader(no_setup, c.version, c.stage, c.body, c.declarations);
    EXPECT_EQ(!shader.state().error, c.compiles) << c.version << ", stage " << int(c.stage) << ": " << c.body << "\n"
                                                 << shader.state().info_log;
    // For rows that give a text, this rules out a refusal for an unrelated reason, such as a slip
    // in the row's own declarations. The whole log is searched, so the text may be any part of it.
    if (c.message) EXPECT_NE(shader.state().info_log.find(c.message), std::string::npos) << shader.state().info_log;
  }
}

TEST(builtin_availability, variables_and_constants_follow_version_stage_and_extensions) {
  const struct {
    const char* version;
    gl_shader_stage stage;
    // Names to be found and names to be missing from the same shader; either list may be empty.
    // Names that differ only in a suffix are kept apart: "100" with GL_EXT_frag_depth has
    // gl_FragDepthEXT, but not gl_FragDepth.
    std::vector<const char*> declared, absent;
  } cases[] = {
      {"420 core",
       fs,
       {"gl_FragCoord", "gl_DepthRange"},
       {"gl_FragColor", "gl_FragData", "gl_MaxLights", "gl_ModelViewMatrix", "gl_TexCoord", "gl_Color"}},
      {"420 core\n#extension GL_ARB_compatibility : enable",
       fs,
       {"gl_FragColor", "gl_FragData", "gl_MaxLights", "gl_ModelViewMatrix", "gl_LightSource", "gl_Fog", "gl_TexCoord",
        "gl_Color", "gl_MaxVaryingFloats"},
       {}},
      {"460 core",
       vs,
       {"gl_BaseVertex", "gl_DrawID", "gl_MaxCullDistances"},
       {"gl_MaxVaryingFloats", "gl_MaxLights", "gl_MaxTextureCoords", "gl_Vertex", "gl_ClipVertex"}},
      {"100",
       fs,
       {"gl_FragColor", "gl_FragData", "gl_FragCoord", "gl_PointCoord", "gl_MaxVaryingVectors",
        "gl_MaxVertexUniformVectors", "gl_MaxFragmentUniformVectors"},
       {"gl_FragDepth", "gl_FragDepthEXT", "gl_MaxFragmentUniformComponents", "gl_MaxVertexOutputVectors",
        "gl_SecondaryFragColorEXT", "gl_LastFragData"}},
      {"100\n#extension GL_EXT_frag_depth : enable\n#extension GL_EXT_blend_func_extended : enable\n"
       "#extension GL_EXT_shader_framebuffer_fetch : enable",
       fs,
       {"gl_FragDepthEXT", "gl_SecondaryFragColorEXT", "gl_SecondaryFragDataEXT", "gl_MaxDualSourceDrawBuffersEXT",
        "gl_LastFragData"},
       {"gl_FragDepth"}},
      {"300 es",
       fs,
       {"gl_FragDepth", "gl_MaxVertexOutputVectors", "gl_MaxFragmentInputVectors"},
       {"gl_FragColor", "gl_MaxVaryingVectors", "gl_HelperInvocation", "gl_SampleID", "gl_NumSamples"}},
      {"300 es\n#extension GL_EXT_shader_framebuffer_fetch : enable", fs, {}, {"gl_LastFragData"}},
      {"310 es", fs, {"gl_HelperInvocation"}, {"gl_SampleID", "gl_Layer", "gl_PrimitiveID"}},
      {"320 es",
       fs,
       {"gl_SampleID", "gl_SamplePosition", "gl_SampleMask", "gl_SampleMaskIn", "gl_NumSamples", "gl_Layer",
        "gl_PrimitiveID", "gl_MaxSamples"},
       {"gl_ViewportIndex", "gl_MaxImageSamples"}},
      {"130\n#extension GL_ARB_shader_atomic_counters : enable",
       vs,
       {"gl_MaxTessControlAtomicCounters"},
       {"gl_MaxTessControlAtomicCounterBuffers", "gl_MaxVertexAtomicCounterBuffers"}},
      {"310 es\n#extension GL_OES_tessellation_shader : enable",
       vs,
       {"gl_MaxVertexAtomicCounterBuffers", "gl_MaxPatchVertices", "gl_MaxTessControlImageUniforms"},
       {"gl_MaxTessControlAtomicCounters", "gl_MaxTessControlAtomicCounterBuffers"}},
      {"120\n#extension GL_ARB_shading_language_420pack : enable", vs, {}, {"gl_MinProgramTexelOffset"}},
      {"130\n#extension GL_ARB_shading_language_420pack : enable",
       vs,
       {"gl_MinProgramTexelOffset", "gl_MaxProgramTexelOffset", "gl_ClipDistance", "gl_MaxClipDistances"},
       {}},
      {"110",
       vs,
       {"gl_Position", "gl_PointSize", "gl_Vertex", "gl_MultiTexCoord7", "gl_FogCoord"},
       {"gl_InstanceID", "gl_VertexID", "gl_ClipDistance"}},
      {"110\n#extension GL_ARB_draw_instanced : enable", vs, {"gl_InstanceID", "gl_InstanceIDARB"}, {}},
      {"110\n#extension GL_EXT_gpu_shader4 : enable", vs, {"gl_InstanceID", "gl_VertexID"}, {"gl_InstanceIDARB"}},
      {"300 es\n#extension GL_EXT_draw_instanced : enable", vs, {"gl_InstanceIDEXT", "gl_InstanceID"}, {}},
      {"450\n#extension GL_ARB_shader_viewport_layer_array : enable",
       vs,
       {"gl_Layer", "gl_ViewportIndex"},
       {"gl_ViewportMask"}},
      {"150", gs, {"gl_Layer", "gl_PrimitiveIDIn", "gl_PrimitiveID", "gl_in"}, {"gl_InvocationID", "gl_ViewportIndex"}},
      {"410", gs, {"gl_InvocationID", "gl_ViewportIndex", "gl_MaxViewports"}, {}},
      {"450\n#extension GL_ARB_compute_variable_group_size : enable",
       cs,
       {"gl_LocalInvocationID", "gl_LocalGroupSizeARB", "gl_MaxComputeWorkGroupSize"},
       {"gl_NumSubgroups"}},
      {"450\n#extension GL_KHR_shader_subgroup_basic : enable",
       cs,
       {"gl_NumSubgroups", "gl_SubgroupID", "gl_SubgroupSize"},
       {"gl_SubgroupEqMask"}},
      {"450\n#extension GL_KHR_shader_subgroup_basic : enable", fs, {"gl_SubgroupSize"}, {"gl_NumSubgroups"}},
      {"450\n#extension GL_ARB_shader_ballot : enable\n#extension GL_ARB_gpu_shader_int64 : enable",
       fs,
       {"gl_SubGroupSizeARB", "gl_SubGroupLtMaskARB"},
       {"gl_SubgroupLtMask"}},
  };
  for (const auto& [version, stage, declared, absent] : cases) {
    // The body uses the stage's per-vertex built-ins so that their blocks keep their members. With
    // an empty main, gl_PointSize, which rows expect in vertex shaders, could be missing for want
    // of use and not for want of support.
    const shader_under_test shader(no_setup, version, stage, per_vertex_use(stage));
    // Names missing from a shader that failed to compile would prove nothing, so the error ends
    // the test here. A row therefore has to pair its version and directives with a stage that
    // compiles.
    ASSERT_FALSE(shader.state().error) << version << "\n" << shader.state().info_log;
    for (const char* name : declared)
      EXPECT_TRUE(shader.variable(name)) << version << ", stage " << int(stage) << ": " << name;
    // Only the exact spelling is looked up. With GL_ARB_shader_ballot the shader has
    // gl_SubGroupLtMaskARB while gl_SubgroupLtMask, which differs in case and suffix, has to stay
    // unknown.
    for (const char* name : absent)
      EXPECT_FALSE(shader.variable(name)) << version << ", stage " << int(stage) << ": " << name;
  }
}

TEST(builtin_availability, variables_have_their_types_slots_and_precisions) {
  const shader_under_test es1(no_setup, "100", fs, "");
  // The precision of gl_FragCoord depends on the version: medium in ES 1.00, high in ES 3.00, and
  // none on the desktop, as the checks below go on to show.
  EXPECT_EQ(es1.variable("gl_FragCoord")->precision, GLSL_PRECISION_MEDIUM);
  // The expected length is read from the shader's own context and not written as a number, so the
  // check holds whatever limit the test context starts with.
  EXPECT_EQ(es1.variable("gl_FragData")->type->length, es1.context.constants.max_draw_buffers);
  const shader_under_test es3(no_setup, "300 es", fs, "");
  // The constructor gives ES fragment shaders a mediump default for float, so high precision can
  // only come from the variable's own declaration.
  EXPECT_EQ(es3.variable("gl_FragCoord")->precision, GLSL_PRECISION_HIGH);
  const shader_under_test desktop(no_setup, "450", fs, "");
  EXPECT_EQ(desktop.variable("gl_FragCoord")->precision, GLSL_PRECISION_NONE);

  // Every stage and version has the current attributes.
  for (const auto& [version, stage] : {std::pair{"100", vs}, {"320 es", cs}, {"150 core", gs}, {"460", fs}}) {
    // The four pairs cover ES and desktop, old and new versions, and four different stages. For
    // the fragment and compute pairs per_vertex_use gives an empty body.
    const shader_under_test shader(no_setup, version, stage, per_vertex_use(stage));
    for (unsigned attrib = 0; attrib < 32; ++attrib) {
      // Builds the names from gl_CurrentAttribFrag0VORL to gl_CurrentAttribFrag31VORL, one for
      // each of the 32 attributes the loop counts.
      const std::string name = "gl_CurrentAttribFrag" + std::to_string(attrib) + "VORL";
      // Has to be an ASSERT, because the next line dereferences the same lookup and a missing
      // variable would be null.
      ASSERT_TRUE(shader.variable(name)) << version << ": " << name;
      EXPECT_EQ(shader.variable(name)->mode, ir_var_uniform) << name;
    }
  }

  // The control stage's inputs are as many as a patch may have; the geometry stage's and the control stage's outputs
  // are sized by their layouts.
  const shader_under_test control(no_setup, "450", tcs, per_vertex_use(tcs));
  // `layout(vertices = 3)` sets only the size of the output patch. The shader says nothing about
  // the size of the input patch, so gl_in takes the context's limit.
  EXPECT_EQ(control.variable("gl_in")->type->length, control.context.constants.max_patch_vertices);
  EXPECT_EQ(control.variable("gl_out")->type->length, 3u);  // from its layout
  // The temporary shader lives until the end of the full expression, long enough for the length to
  // be read. The expected 1 follows from `layout(points) in`: one vertex for each input primitive.
  EXPECT_EQ(shader_under_test(no_setup, "450", gs, per_vertex_use(gs)).variable("gl_in")->type->length, 1u);

  // An ES geometry shader has a point size only with its extension.
  const auto has_point_size = [](const char* version) {
    // Compiles a geometry shader that reads gl_in and writes gl_Position, so both per-vertex
    // blocks keep their members and a missing point size is due to the version and extensions.
    const shader_under_test shader(no_setup, version, gs, per_vertex_use(gs));
    // gl_in is an array of blocks with one element for each vertex, so the member has to be sought
    // in the element type, not in the array type.
    const glsl_type* block = shader.variable("gl_in")->type->array_element;
    // The point size has to be there on both sides: as a member of the input block, where an index
    // below zero means that there is none, and as an output variable. If either is missing, the
    // answer is false.
    return glsl_struct_field_index(block, "gl_PointSize") >= 0 && shader.variable("gl_PointSize") != nullptr;
  };
  EXPECT_FALSE(has_point_size("310 es\n#extension GL_OES_geometry_shader : enable"));
  EXPECT_TRUE(has_point_size(
      "310 es\n#extension GL_OES_geometry_shader : enable\n#extension GL_OES_geometry_point_size : enable"));
  // The desktop counterpart: version 150 has the point size in geometry shaders without any
  // directive.
  EXPECT_TRUE(has_point_size("150"));

  // The driver may want the position invariant whatever the shader says.
  const auto invariant = [](bool always) {
    // The lambda captures nothing, so it converts to the plain function pointer that context_setup
    // is. The option is set for the vertex stage, the stage compiled here.
    const shader_under_test shader(
        [](glsl_test_context& c) { c.constants.compiler_options[VORL_SHADER_VERTEX].position_always_invariant = true; },
        "450", vs, per_vertex_use(vs));
    const shader_under_test plain(no_setup, "450", vs, per_vertex_use(vs));
    // Both shaders are built on each call and the flag only picks one. The conditional yields a
    // reference to an existing object, so nothing is copied.
    const shader_under_test& s = always ? shader : plain;
    // The casts make the result a pair of two bools, the same type as the `std::pair(true, false)`
    // it is compared with. gl_PointSize serves as the control.
    return std::pair{bool(s.variable("gl_Position")->invariant), bool(s.variable("gl_PointSize")->invariant)};
  };
  // The option touches the position alone: gl_Position becomes invariant while gl_PointSize,
  // another output of the same block, does not.
  EXPECT_EQ(invariant(true), std::pair(true, false));
  EXPECT_EQ(invariant(false), std::pair(false, false));

  const shader_under_test stencil(no_setup, "450\n#extension GL_ARB_shader_stencil_export : enable", fs, "");
  // The location ties the variable to the fragment result slot for stencil, so a changed slot
  // would send the value to another output even though the shader still compiled.
  EXPECT_EQ(stencil.variable("gl_FragStencilRefARB")->location, FRAG_RESULT_STENCIL);
  const shader_under_test fetch(no_setup, "100\n#extension GL_EXT_shader_framebuffer_fetch : enable", fs, "");
  // The variable carries what the framebuffer already holds, so a shader may read it but not
  // assign to it. The earlier table shows that "300 es" with the same extension does not declare
  // it.
  EXPECT_TRUE(fetch.variable("gl_LastFragData")->read_only);
  EXPECT_EQ(fetch.variable("gl_LastFragData")->precision, GLSL_PRECISION_MEDIUM);
}

TEST(builtin_availability, constants_report_the_context_limits) {
  // The limits are mostly different from one another, so a constant that reads the wrong one shows
  // a wrong number. Some are deliberately no multiples of four, to show how counts of components
  // turn into counts of vectors.
  const auto limits = [](glsl_test_context& c) {
    // Feeds four constants of the desktop table: the limits for clip distances, cull distances,
    // both combined, and the older gl_MaxClipPlanes are all expected to be 7.
    c.constants.max_clip_planes = 7;
    // Given in vectors, while gl_MaxVaryingFloats and gl_MaxVaryingComponents count components: 15
    // vectors of four make the 60 expected below.
    c.constants.max_varying_vectors = 15;
    // Expected unchanged as components, and divided by four for vectors: 1026 / 4 gives 256 with a
    // remainder of 2, which is dropped.
    c.constants.stage[VORL_SHADER_VERTEX].max_uniform_components = 1026;
    // Checked through its vectors only: 903 / 4 gives 225, and the 3 components left over do not
    // count as another vector.
    c.constants.stage[VORL_SHADER_FRAGMENT].max_uniform_components = 903;
    c.constants.stage[VORL_SHADER_VERTEX].max_output_components = 68;
    c.constants.stage[VORL_SHADER_FRAGMENT].max_input_components = 97;
    // Reported under two names, gl_MaxGeometryOutputComponents and
    // gl_MaxGeometryVaryingComponents, both expected to be 101.
    c.constants.stage[VORL_SHADER_GEOMETRY].max_output_components = 101;
    c.constants.max_combined_shader_output_resources = 44;
    // Three different sizes, so that a component taken from the wrong place shows.
    c.constants.max_compute_work_group_size = {5, 6, 7};
    c.constants.max_viewports = 11;
  };
  // Reads the first integer of a built-in constant, which is the whole value for the scalar ones
  // in the table. A vector constant needs its own check, as gl_MaxComputeWorkGroupSize has below.
  const auto value = [](const shader_under_test& shader, const char* name) {
    const ir_variable* variable = shader.variable(name);
    // EXPECT is needed here, because ASSERT returns without a value and cannot stand in a lambda
    // that returns an int.
    EXPECT_TRUE(variable && variable->constant_value) << name;
    // The test above does not stop the lambda, so the pointers are checked again before use. The
    // fallback of -1 equals none of the expected values, so the caller's comparison fails as well.
    return variable && variable->constant_value ? variable->constant_value->value.i[0] : -1;
  };
  // The compatibility profile is chosen because the table includes constants that core has
  // dropped, such as gl_MaxVaryingFloats, which an earlier test expects to be absent from "460
  // core".
  const shader_under_test desktop(limits, "450 compatibility", fs, "");
  const struct {
    const char* name;
    int value;
  } desktop_values[] = {
      {"gl_MaxClipDistances", 7},
      {"gl_MaxCullDistances", 7},
      {"gl_MaxCombinedClipAndCullDistances", 7},
      {"gl_MaxClipPlanes", 7},
      {"gl_MaxVaryingFloats", 60},
      {"gl_MaxVaryingComponents", 60},
      {"gl_MaxVaryingVectors", 15},
      {"gl_MaxVertexUniformComponents", 1026},
      {"gl_MaxVertexUniformVectors", 256},
      {"gl_MaxFragmentUniformVectors", 225},
      {"gl_MaxVertexOutputComponents", 68},
      {"gl_MaxFragmentInputComponents", 97},
      {"gl_MaxGeometryOutputComponents", 101},
      {"gl_MaxGeometryVaryingComponents", 101},
      {"gl_MaxCombinedShaderOutputResources", 44},
      {"gl_MaxCombinedImageUnitsAndFragmentOutputs", 44},
      {"gl_MaxViewports", 11},
  };
  for (const auto& [name, expected] : desktop_values) EXPECT_EQ(value(desktop, name), expected) << name;
  // Index 2 is the third component, whose limit is 7; a constant that repeated its first component
  // would show 5 here.
  EXPECT_EQ(desktop.variable("gl_MaxComputeWorkGroupSize")->constant_value->value.i[2], 7);
  EXPECT_TRUE(desktop.variable("gl_MaxComputeWorkGroupSize")->read_only);

  // The same limits seen by an ES shader, which counts stage inputs and outputs in vectors where
  // the desktop table above counts components.
  const shader_under_test es(limits, "320 es", fs, "");
  // From 68 output components of the vertex stage: 68 / 4 is exactly 17.
  EXPECT_EQ(value(es, "gl_MaxVertexOutputVectors"), 17);
  // From 97 input components of the fragment stage: 97 / 4 gives 24, and the component left over
  // is dropped. Rounding up would give 25.
  EXPECT_EQ(value(es, "gl_MaxFragmentInputVectors"), 24);
  EXPECT_EQ(es.variable("gl_MaxDrawBuffers")->precision, GLSL_PRECISION_MEDIUM);
  // Constants do not share one precision in ES: the work group size is highp, while
  // gl_MaxDrawBuffers above is mediump.
  EXPECT_EQ(es.variable("gl_MaxComputeWorkGroupSize")->precision, GLSL_PRECISION_HIGH);
}

TEST(builtin_availability, types_follow_version_extensions_and_driver) {
  // Translates a vertex shader with an empty main for each name asked about, then looks for the
  // type in its symbol table. No source text mentions the type, so the answer does not depend on
  // how the parser treats an unknown word.
  const auto has_type = [](context_setup setup, const char* version, const char* type) {
    // The temporary shader, which owns the symbol table, lives until the comparison is done. Only
    // the resulting bool leaves the lambda, so no pointer outlives the state it came from.
    return shader_under_test(setup, version, vs, "").state().symbols.get_type(type) != nullptr;
  };
  const struct {
    context_setup setup;
    const char* version;
    // The absent names mark where a feature stops: fp64 on "330" brings dmat4x3 and dvec2 but not
    // u64vec4, which takes the int64 extension.
    std::vector<const char*> declared, absent;
  } cases[] = {
      {no_setup, "100", {"sampler2D", "samplerCube", "mat4"}, {"uint", "mat2x3", "sampler3D", "sampler2DShadow"}},
      {no_setup, "100\n#extension GL_OES_texture_3D : enable", {"sampler3D"}, {"uint"}},
      {no_setup,
       "110\n#extension GL_EXT_gpu_shader4 : enable",
       {"uint", "uvec4", "samplerCubeShadow", "isampler2D", "usampler3D", "isampler2DRect", "sampler2DArray"},
       {"isamplerCubeArray"}},
      {without_texture_integer,
       "110\n#extension GL_EXT_gpu_shader4 : enable",
       {"uint", "samplerCubeShadow"},
       {"isampler2D", "usampler2DRect"}},
      {no_setup,
       "310 es\n#extension GL_EXT_texture_cube_map_array : enable",
       {"imageCubeArray", "uimageCubeArray", "samplerCubeArrayShadow", "image2D"},
       {"image1D", "image2DMS"}},
      {no_setup, "300 es", {"sampler2DArray", "uint"}, {"image2D", "atomic_uint", "sampler2DMS"}},
      {no_setup,
       "150 core",
       {"gl_DepthRangeParameters", "sampler2DMSArray"},
       {"gl_PointParameters", "gl_FogParameters"}},
      {no_setup,
       "150 core\n#extension GL_ARB_compatibility : enable",
       {"gl_DepthRangeParameters", "gl_PointParameters", "gl_MaterialParameters", "gl_LightSourceParameters",
        "gl_LightModelParameters", "gl_LightModelProducts", "gl_LightProducts", "gl_FogParameters"},
       {}},
      {no_setup, "330", {"mat2x3"}, {"double", "int64_t", "samplerCubeArray"}},
      {no_setup, "330\n#extension GL_ARB_gpu_shader_fp64 : enable", {"dmat4x3", "dvec2"}, {"u64vec4"}},
      {no_setup, "400\n#extension GL_ARB_gpu_shader_int64 : enable", {"u64vec4", "int64_t"}, {}},
  };
  // Each setup is passed on to has_type, so a row can combine a directive with a driver that
  // supports only part of what it brings.
  for (const auto& [setup, version, declared, absent] : cases) {
    for (const char* name : declared) EXPECT_TRUE(has_type(setup, version, name)) << version << ": " << name;
    for (const char* name : absent) EXPECT_FALSE(has_type(setup, version, name)) << version << ": " << name;
  }
}

// A lookup marks the shader as one that uses built-in functions, even when it finds none; asking whether a name is
// available does not.
TEST(builtin_availability, lookups_mark_the_shader_and_answer_by_name) {
  // Not const, unlike the shaders in the other tests, because the flag in its state is written
  // below. The empty body makes no calls of its own.
  shader_under_test shader(no_setup, "300 es", fs, "");
  // Goes through the member because state() returns a const reference, while this test has to
  // clear the flag and pass a state that a lookup can mark.
  glsl_parse_state& state = *shader.shader->state;
  // Starts from a known value, so that the checks below see only the effect of the calls made here
  // and not what translation left.
  state.uses_builtin_functions = false;
  // A desktop or ES 3.00 name that needs no directive in this version, so the query has a case to
  // accept beside the two it has to reject.
  EXPECT_TRUE(builtin_function_is_available(state, "texture"));
  EXPECT_FALSE(builtin_function_is_available(state, "texture2DRect"));  // every overload needs the extension
  EXPECT_FALSE(builtin_function_is_available(state, "no_such_function"));
  // Has to stand before the lookup below, which sets the flag for good. It covers all three
  // queries above, those that found the name and those that did not.
  EXPECT_FALSE(state.uses_builtin_functions);
  // An unknown name with no arguments gives null and not an error. It is chosen so that the mark
  // checked next cannot come from a successful match.
  EXPECT_EQ(builtin_find_signature(state, "no_such_function", {}), nullptr);
  EXPECT_TRUE(state.uses_builtin_functions);
}

}  // namespace
}  // namespace brelind
