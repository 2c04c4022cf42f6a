/*
 * Feeds the linker small programs that break, or just keep, the rules on how the shaders of a
 * stage and the stages of a program must agree. The first five tests are tables of link_case: a
 * title, the shaders with their stages, the expected message and, where a case needs them, the
 * API, a function that changes the context's limits and a flag for a separable program. The shared
 * helper expect_link_results runs each table. The last three tests link one program directly and
 * read the uniform storage or NIR that results, for declarations that must be merged rather than
 * rejected.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "link_fixture.h"

namespace brelind {
namespace {

// A plain first stage for programs whose subject is a later one. It does not redeclare
// gl_PerVertex, and the separable case in stage_interfaces_agree depends on that: adding a
// redeclaration here would take away the error which that case expects.
constexpr const char* vs_430 = "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n";
// Has no inputs, so it cannot cause a mismatch with the stage before it and the case fails, or
// links, for its own reason only.
constexpr const char* fs_430 = "#version 430\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";

// The text goes unchanged between the parentheses, so several qualifiers fit in one string:
// "triangles, cw" gives layout(triangles, cw) in. The shader defines main, so a second evaluation
// shader in the same program has to define something else, such as f.
std::string tes(const char* layout) {
  return std::string("#version 400\nlayout(") + layout + ") in;\nvoid main() { gl_Position = vec4(0.0); }\n";
}

// The layout qualifiers that the shaders of one stage declare must agree, and some must be declared at all.
TEST(cross_checks, stage_layouts_merge_or_conflict) {
  // Ends after the #extension line, because GLSL wants #version first and extensions before any
  // other code. The cases append their layouts and functions to it.
  const std::string derivatives = "#version 450\n#extension GL_NV_compute_shader_derivatives : require\n";
  // The evaluation cases include a control shader so that nothing but the evaluation layouts can
  // be at fault. It sets its own required output vertex count for the same reason.
  const std::string tcs = "#version 400\nlayout(vertices = 3) out;\nvoid main() {}\n";
  // Lacks both the output primitive and max_vertices. The case that uses it expects the complaint
  // about the output primitive, so that check has to come first; the case after it declares the
  // primitive and leaves out only max_vertices.
  const std::string gs_in = "#version 330\nlayout(points) in;\nvoid main() { EmitVertex(); }\n";
  // In a conflict between two shaders of a stage, the first holds main and the second only f, so
  // they link as one stage. Values in a message follow the order of the shaders: num_views 2 and
  // then 4 gives (2 and 4). Fixed and variable local sizes are tried in both orders, since either
  // may be the one seen first. The quad and linear cases split the group and the size between two
  // shaders, in both orders for quads, so the size can be checked only after all shaders of the
  // stage are merged.
  const link_case cases[] = {
      {"num_views",
       {{VORL_SHADER_VERTEX,
         "#version 330\n#extension GL_OVR_multiview : require\nlayout(num_views = 2) in;\n"
         "void main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_VERTEX,
         "#version 330\n#extension GL_OVR_multiview : require\nlayout(num_views = 4) in;\nvoid f() {}\n"}},
       "vertex shader defined with conflicting num_views (2 and 4)\n"},
      {"tessellation evaluation primitive modes",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_TESS_CTRL, tcs},
        {VORL_SHADER_TESS_EVAL, tes("triangles")},
        {VORL_SHADER_TESS_EVAL, "#version 400\nlayout(quads) in;\nvoid f() {}\n"}},
       "tessellation evaluation shader defined with conflicting input primitive modes.\n"},
      {"tessellation evaluation spacing",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_TESS_CTRL, tcs},
        {VORL_SHADER_TESS_EVAL, tes("triangles, fractional_odd_spacing")},
        {VORL_SHADER_TESS_EVAL, "#version 400\nlayout(equal_spacing) in;\nvoid f() {}\n"}},
       "tessellation evaluation shader defined with conflicting vertex spacing.\n"},
      {"tessellation evaluation ordering",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_TESS_CTRL, tcs},
        {VORL_SHADER_TESS_EVAL, tes("triangles, cw")},
        {VORL_SHADER_TESS_EVAL, "#version 400\nlayout(ccw) in;\nvoid f() {}\n"}},
       "tessellation evaluation shader defined with conflicting ordering.\n"},
      {"tessellation evaluation without a primitive mode",
       {{VORL_SHADER_VERTEX, vs_430}, {VORL_SHADER_TESS_CTRL, tcs}, {VORL_SHADER_TESS_EVAL, tes("cw")}},
       "tessellation evaluation shader didn't declare input primitive modes.\n"},
      {"geometry input types",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_GEOMETRY,
         "#version 330\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
         "void main() { EmitVertex(); }\n"},
        {VORL_SHADER_GEOMETRY, "#version 330\nlayout(triangles) in;\nvoid f() {}\n"}},
       "geometry shader defined with conflicting input types\n"},
      {"geometry output vertex counts",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_GEOMETRY,
         "#version 330\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
         "void main() { EmitVertex(); }\n"},
        {VORL_SHADER_GEOMETRY, "#version 330\nlayout(max_vertices = 2) out;\nvoid f() {}\n"}},
       "geometry shader defined with conflicting output vertex count (1 and 2)\n"},
      {"geometry invocation counts",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_GEOMETRY,
         "#version 400\nlayout(points, invocations = 2) in;\n"
         "layout(points, max_vertices = 1) out;\nvoid main() { EmitVertex(); }\n"},
        {VORL_SHADER_GEOMETRY, "#version 400\nlayout(invocations = 3) in;\nvoid f() {}\n"}},
       "geometry shader defined with conflicting invocation count (2 and 3)\n"},
      {"geometry without an output type",
       {{VORL_SHADER_VERTEX, vs_430}, {VORL_SHADER_GEOMETRY, gs_in}},
       "geometry shader didn't declare primitive output type\n"},
      {"geometry without max_vertices",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_GEOMETRY,
         "#version 330\nlayout(points) in;\nlayout(points) out;\nvoid main() { EmitVertex(); }\n"}},
       "geometry shader didn't declare max_vertices\n"},
      {"compute local sizes",
       {{VORL_SHADER_COMPUTE, "#version 430\nlayout(local_size_x = 2) in;\nvoid main() {}\n"},
        {VORL_SHADER_COMPUTE, "#version 430\nlayout(local_size_x = 4) in;\nvoid f() {}\n"}},
       "compute shader defined with conflicting local sizes\n"},
      {"compute fixed and variable sizes",
       {{VORL_SHADER_COMPUTE, "#version 430\nlayout(local_size_x = 2) in;\nvoid main() {}\n"},
        {VORL_SHADER_COMPUTE,
         "#version 430\n#extension GL_ARB_compute_variable_group_size : require\n"
         "layout(local_size_variable) in;\nvoid f() {}\n"}},
       "compute shader defined with both fixed and variable local group size\n"},
      {"compute variable and fixed sizes",
       {{VORL_SHADER_COMPUTE,
         "#version 430\n#extension GL_ARB_compute_variable_group_size : require\n"
         "layout(local_size_variable) in;\nvoid main() {}\n"},
        {VORL_SHADER_COMPUTE, "#version 430\nlayout(local_size_x = 2) in;\nvoid f() {}\n"}},
       "compute shader defined with both fixed and variable local group size\n"},
      {"compute variable size",
       {{VORL_SHADER_COMPUTE,
         "#version 430\n#extension GL_ARB_compute_variable_group_size : require\n"
         "layout(local_size_variable) in;\nvoid main() {}\n"}},
       ""},
      {"feedback strides",
       {{VORL_SHADER_VERTEX,
         "#version 440\nlayout(xfb_buffer = 0, xfb_stride = 16) out;\n"
         "void main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_VERTEX, "#version 440\nlayout(xfb_buffer = 0, xfb_stride = 32) out;\nvoid f() {}\n"}},
       "intrastage shaders defined with conflicting xfb_stride for buffer 0 (16 and 32)\n"},
      {"feedback stride beyond the interleaved limit",
       {{VORL_SHADER_VERTEX,
         "#version 440\nlayout(xfb_buffer = 1, xfb_stride = 512) out;\n"
         "void main() { gl_Position = vec4(0.0); }\n"}},
       "The MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS limit has been exceeded.",
       gl_api::core,
       [](context_constants& c) { c.max_transform_feedback_interleaved_components = 64; }},
      {"derivative groups",
       {{VORL_SHADER_COMPUTE,
         derivatives + "layout(local_size_x = 2, local_size_y = 2, derivative_group_quadsNV) in;\nvoid main() {}\n"},
        {VORL_SHADER_COMPUTE, derivatives + "layout(derivative_group_linearNV) in;\nvoid f() {}\n"}},
       "compute shader defined with conflicting derivative groups\n"},
      // The group and the size may come from different shaders; a shader without a group does not conflict.
      {"a group declared by one shader",
       {{VORL_SHADER_COMPUTE,
         derivatives + "layout(local_size_x = 2, local_size_y = 2, derivative_group_quadsNV) in;\nvoid main() {}\n"},
        {VORL_SHADER_COMPUTE, "#version 450\nvoid f() {}\n"}},
       ""},
      {"quads of an odd width",
       {{VORL_SHADER_COMPUTE, derivatives + "layout(local_size_x = 3, local_size_y = 2) in;\nvoid main() {}\n"},
        {VORL_SHADER_COMPUTE, derivatives + "layout(derivative_group_quadsNV) in;\nvoid f() {}\n"}},
       "derivative_group_quadsNV must be used with a local group size whose first dimension is a multiple of 2\n"},
      {"quads of an odd height",
       {{VORL_SHADER_COMPUTE, derivatives + "layout(derivative_group_quadsNV) in;\nvoid main() {}\n"},
        {VORL_SHADER_COMPUTE, derivatives + "layout(local_size_x = 2, local_size_y = 3) in;\nvoid f() {}\n"}},
       "derivative_group_quadsNV must be used with a localgroup size whose second dimension is a multiple of 2\n"},
      {"linear groups of six",
       {{VORL_SHADER_COMPUTE, derivatives + "layout(derivative_group_linearNV) in;\nvoid main() {}\n"},
        {VORL_SHADER_COMPUTE, derivatives + "layout(local_size_x = 3, local_size_y = 2) in;\nvoid f() {}\n"}},
       "derivative_group_linearNV must be used with a local group size whose total number of invocations is a multiple "
       "of 4\n"},
      {"geometry output types",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_GEOMETRY,
         "#version 330\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
         "void main() { EmitVertex(); }\n"},
        {VORL_SHADER_GEOMETRY, "#version 330\nlayout(line_strip) out;\nvoid f() {}\n"}},
       "geometry shader defined with conflicting output types\n"},
      {"geometry without an input type",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_GEOMETRY, "#version 330\nlayout(points, max_vertices = 1) out;\nvoid main() { EmitVertex(); }\n"}},
       "geometry shader didn't declare primitive input type\n"},
      {"bindless and bound samplers",
       {{VORL_SHADER_VERTEX,
         "#version 430\n#extension GL_ARB_bindless_texture : require\nlayout(bindless_sampler) uniform;\nvoid main() { "
         "gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_VERTEX,
         "#version 430\n#extension GL_ARB_bindless_texture : require\nlayout(bound_sampler) uniform;\nvoid f() {}\n"}},
       "both bindless_sampler and bound_sampler, or bindless_image and bound_image, can't be declared at global scope"},
      {"gl_Layer viewport_relative",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_GEOMETRY,
         "#version 430\n#extension GL_NV_viewport_array2 : require\nlayout(points) in;\nlayout(points, max_vertices = "
         "1) out;\nlayout(viewport_relative) out int gl_Layer;\nvoid main() { gl_Layer = 0; EmitVertex(); }\n"},
        {VORL_SHADER_GEOMETRY,
         "#version 430\n#extension GL_NV_viewport_array2 : require\nout int gl_Layer;\nvoid f() { gl_Layer = 1; }\n"}},
       "all gl_Layer redeclarations must have identical viewport_relative settings"},
  };
  // Numbers behind the size cases: quads need an even width and height, so 3 x 2 fails on the
  // first and 2 x 3 on the second; a linear group needs a multiple of 4 invocations, and 3 * 2 = 6
  // is not one. A feedback stride of 512 bytes is 128 components of 4 bytes, twice the limit of 64
  // that its case sets.
  expect_link_results(cases);
}

// A name that several shaders declare must be declared alike.
TEST(cross_checks, global_declarations_agree) {
  // Uniforms are compared across the stages of the program, while the outputs and the plain global
  // g are compared between two shaders of one stage. For gl_FragDepth there are two rules: two
  // different layouts conflict, and a shader that assigns it without any layout conflicts with one
  // that has a layout. Initialisers conflict when both are constant and differ, as 1.0 and 2.0 do.
  // Two that are not constant are refused even though their text is the same. The case for
  // gl_FragColor and gl_FragData has each shader write only one of them, so the conflict shows
  // only for the stage as a whole.
  const link_case cases[] = {
      {"explicit locations",
       {{VORL_SHADER_VERTEX, "#version 430\nlayout(location = 1) uniform vec4 u;\nvoid main() { gl_Position = u; }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(location = 2) uniform vec4 u;\nout vec4 c;\nvoid main() { c = u; }\n"}},
       "explicit locations for uniform `u' have differing values\n"},
      {"explicit bindings",
       {{VORL_SHADER_VERTEX,
         "#version 430\nlayout(binding = 1) uniform sampler2D s;\n"
         "void main() { gl_Position = texture(s, vec2(0.0)); }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(binding = 2) uniform sampler2D s;\nout vec4 c;\n"
         "void main() { c = texture(s, vec2(0.0)); }\n"}},
       "explicit bindings for uniform `s' have differing values\n"},
      {"atomic counter offsets",
       {{VORL_SHADER_VERTEX,
         "#version 430\nlayout(binding = 0, offset = 0) uniform atomic_uint a;\n"
         "void main() { gl_Position = vec4(atomicCounter(a)); }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(binding = 0, offset = 4) uniform atomic_uint a;\nout vec4 c;\n"
         "void main() { c = vec4(atomicCounter(a)); }\n"}},
       "offset specifications for uniform `a' have differing values\n"},
      {"gl_FragDepth layouts",
       {{VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(depth_greater) out float gl_FragDepth;\nvoid main() { gl_FragDepth = 0.5; }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(depth_less) out float gl_FragDepth;\nvoid f() { gl_FragDepth = 0.25; }\n"}},
       "All redeclarations of gl_FragDepth in all fragment shaders in a single program must have the same set of "
       "qualifiers.\n"},
      {"gl_FragDepth written without its layout",
       {{VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(depth_greater) out float gl_FragDepth;\nvoid f();\n"
         "void main() { gl_FragDepth = 0.5; f(); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 430\nvoid f() { gl_FragDepth = 0.25; }\n"}},
       "If gl_FragDepth is redeclared with a layout qualifier in any fragment shader, it must be redeclared with the "
       "same layout qualifier in all fragment shaders that have assignments to gl_FragDepth\n"},
      {"explicit components",
       {{VORL_SHADER_VERTEX,
         "#version 440\nlayout(location = 0, component = 0) out float v;\n"
         "void main() { v = 1.0; gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_VERTEX, "#version 440\nlayout(location = 0, component = 1) out float v;\nvoid f() {}\n"}},
       "explicit components for shader output `v' have differing values\n"},
      {"centroid",
       {{VORL_SHADER_VERTEX, "#version 430\nout vec4 v;\nvoid main() { v = vec4(1.0); gl_Position = v; }\n"},
        {VORL_SHADER_VERTEX, "#version 430\ncentroid out vec4 v;\nvoid f() {}\n"}},
       "declarations for shader output `v' have mismatching centroid qualifiers\n"},
      {"sample",
       {{VORL_SHADER_VERTEX, "#version 430\nout vec4 v;\nvoid main() { v = vec4(1.0); gl_Position = v; }\n"},
        {VORL_SHADER_VERTEX, "#version 430\nsample out vec4 v;\nvoid f() {}\n"}},
       "declarations for shader output `v` have mismatching sample qualifiers\n"},
      {"image formats",
       {{VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(r32f) uniform readonly image2D i;\nout vec4 c;\n"
         "void main() { c = imageLoad(i, ivec2(0)); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 430\nlayout(rgba8) uniform readonly image2D i;\nvoid f() {}\n"}},
       "declarations for uniform `i` have mismatching image format qualifiers\n"},
      {"initializers",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform float u = 1.0;\nvoid main() { gl_Position = vec4(u); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 430\nuniform float u = 2.0;\nout vec4 c;\nvoid main() { c = vec4(u); }\n"}},
       "initializers for uniform `u' have differing values\n"},
      {"an initializer in one shader only",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform float u;\nvoid main() { gl_Position = vec4(u); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 430\nuniform float u = 2.0;\nout vec4 c;\nvoid main() { c = vec4(u); }\n"}},
       ""},
      {"non-constant initializers",
       {{VORL_SHADER_VERTEX,
         "#version 430\nuniform float x;\nfloat g = x * 2.0;\nvoid main() { gl_Position = vec4(g); }\n"},
        {VORL_SHADER_VERTEX, "#version 430\nuniform float x;\nfloat g = x * 2.0;\nfloat f() { return g; }\n"}},
       "shared global variable `g' has multiple non-constant initializers.\n"},
      {"precision in GLSL ES 3.00",
       {{VORL_SHADER_VERTEX, "#version 300 es\nuniform highp float u;\nvoid main() { gl_Position = vec4(u); }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 300 es\nuniform mediump float u;\nout mediump vec4 c;\nvoid main() { c = vec4(u); }\n"}},
       "declarations for uniform `u` have mismatching precision qualifiers\n",
       gl_api::es2},
      {"precision in GLSL ES 1.00, used in one stage",
       {{VORL_SHADER_VERTEX, "uniform highp float u;\nvoid main() { gl_Position = vec4(u); }\n"},
        {VORL_SHADER_FRAGMENT, "uniform mediump float u;\nvoid main() { gl_FragColor = vec4(1.0); }\n"}},
       "warning: declarations for uniform `u` have mismatching precision qualifiers\n",
       gl_api::es2},
      {"inside and outside a block",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform B { vec4 u; };\nvoid main() { gl_Position = u; }\n"},
        {VORL_SHADER_FRAGMENT, "#version 430\nuniform vec4 u;\nout vec4 c;\nvoid main() { c = u; }\n"}},
       "declarations for uniform `u` are inside block `B` and outside a block"},
      // The later declaration's initialiser is kept, but it is still compared with the earlier one.
      {"inside a block and outside with an initializer",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform B { float u; };\nvoid main() { gl_Position = vec4(u); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 430\nuniform float u = 1.0;\nout vec4 c;\nvoid main() { c = vec4(u); }\n"}},
       "declarations for uniform `u` are inside block `B` and outside a block"},
      {"inside two blocks",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform A { vec4 u; };\nvoid main() { gl_Position = u; }\n"},
        {VORL_SHADER_FRAGMENT, "#version 430\nuniform B { vec4 u; };\nout vec4 c;\nvoid main() { c = u; }\n"}},
       "declarations for uniform `u` are inside blocks `A` and `B`"},
      {"gl_FragColor and gl_FragData",
       {{VORL_SHADER_FRAGMENT, "#version 120\nvoid f();\nvoid main() { gl_FragColor = vec4(1.0); f(); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 120\nvoid f() { gl_FragData[0] = vec4(0.0); }\n"}},
       "fragment shader writes to both `gl_FragColor' and `gl_FragData'\n",
       gl_api::compat},
  };
  // Some messages close a quoted name with an apostrophe, as in `u', and others with a backtick,
  // as in `u`, so an expected text has to be taken from its own message and not modelled on its
  // neighbours. The two precision cases differ in severity as well: GLSL ES 3.00 expects the
  // error, while ES 1.00, with u declared but not read by the fragment shader, expects the same
  // words as a warning.
  expect_link_results(cases);
}

// The limits of a stage and of the program on blocks, samplers, images and uniforms.
TEST(cross_checks, limits_fail_the_link) {
  // Reads both blocks so that both are active and counted. It is linked alone, 2 blocks against a
  // limit of 1, and together with a fragment shader that declares the same two. The combined limit
  // counts a block once for each stage that uses it, hence 2 + 2 = 4 against 3.
  const std::string two_blocks =
      "#version 430\nuniform A { vec4 a; };\nuniform B { vec4 b; };\nvoid main() { gl_Position = a + b; }\n";
  // Both samplers are read, which makes 2 units against the limit of 1 set by the case.
  const std::string two_samplers =
      "#version 430\nuniform sampler2D s, t;\n"
      "void main() { gl_Position = texture(s, vec2(0.0)) + texture(t, vec2(0.0)); }\n";
  // The limits are lowered to fit tiny shaders, so the figures in the messages can be checked by
  // hand. A shader must really use what is to be counted, which is why each main reads its blocks,
  // images or arrays. An array of uniforms takes one location for each element: u[4] needs 4 where
  // the limit is 3. The subroutine case keeps the same array, raises the limit to exactly 4 and
  // adds a subroutine uniform at location 0; if the two kinds shared their locations, five would
  // be needed.
  const link_case cases[] = {
      {"uniform blocks of a stage",
       {{VORL_SHADER_VERTEX, two_blocks}},
       "Too many vertex uniform blocks (2/1)\n",
       gl_api::core,
       [](context_constants& c) { c.stage[VORL_SHADER_VERTEX].max_uniform_blocks = 1; }},
      {"combined uniform blocks",
       {{VORL_SHADER_VERTEX, two_blocks},
        {VORL_SHADER_FRAGMENT,
         "#version 430\nuniform A { vec4 a; };\nuniform B { vec4 b; };\nout vec4 c;\nvoid main() { c = a + b; }\n"}},
       "Too many combined uniform blocks (4/3)\n",
       gl_api::core,
       [](context_constants& c) { c.max_combined_uniform_blocks = 3; }},
      {"uniform block size",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform B { vec4 a[4]; };\nvoid main() { gl_Position = a[1]; }\n"}},
       "Uniform block B too big (64/32)\n",
       gl_api::core,
       [](context_constants& c) { c.max_uniform_block_size = 32; }},
      {"storage block size",
       {{VORL_SHADER_VERTEX, "#version 430\nbuffer B { vec4 a[3]; };\nvoid main() { gl_Position = a[1]; }\n"}},
       "shader storage block `B' has size 48, which is larger than the maximum allowed (32)",
       gl_api::core,
       [](context_constants& c) { c.max_shader_storage_block_size = 32; }},
      {"storage block at the size limit",
       {{VORL_SHADER_VERTEX, "#version 430\nbuffer B { vec4 a[2]; };\nvoid main() { gl_Position = a[1]; }\n"}},
       "",
       gl_api::core,
       [](context_constants& c) { c.max_shader_storage_block_size = 32; }},
      {"samplers of a stage",
       {{VORL_SHADER_VERTEX, two_samplers}},
       "Too many vertex shader texture samplers\n",
       gl_api::core,
       [](context_constants& c) { c.stage[VORL_SHADER_VERTEX].max_texture_image_units = 1; }},
      {"images of a stage",
       {{VORL_SHADER_VERTEX,
         "#version 430\nlayout(rgba8) readonly uniform image2D a, b;\n"
         "void main() { gl_Position = imageLoad(a, ivec2(0)) + imageLoad(b, ivec2(0)); }\n"}},
       "Too many vertex shader image uniforms (2 > 1)\n",
       gl_api::core,
       [](context_constants& c) { c.stage[VORL_SHADER_VERTEX].max_image_uniforms = 1; }},
      {"uniform locations",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform vec4 u[4];\nvoid main() { gl_Position = u[3]; }\n"}},
       "count of uniform locations > MAX_UNIFORM_LOCATIONS(4 > 3)",
       gl_api::core,
       [](context_constants& c) { c.max_uniform_locations = 3; }},
      // Subroutine uniforms have locations of their own.
      {"uniform locations beside an explicit subroutine location",
       {{VORL_SHADER_VERTEX,
         "#version 430\nsubroutine vec4 S();\nsubroutine(S) vec4 f() { return vec4(1.0); }\n"
         "layout(location = 0) subroutine uniform S s;\nuniform vec4 u[4];\n"
         "void main() { gl_Position = s() + u[3]; }\n"}},
       "",
       gl_api::core,
       [](context_constants& c) { c.max_uniform_locations = 4; }},
  };
  // The block sizes come from 16 bytes for each vec4: a[4] makes 64 against 32, and a[3] makes 48
  // against 32. The storage block with a[2] is exactly 32 bytes long and guards the comparison
  // itself: the limit is the largest size allowed, so only a larger block may fail.
  expect_link_results(cases);
}

// The stages of a program must agree on the blocks they pass on.
TEST(cross_checks, stage_interfaces_agree) {
  // The first case lets the vertex shader list gl_PointSize in gl_PerVertex while the geometry
  // shader lists only gl_Position. In separable programs the redeclaration is needed on each side
  // that uses the block: the geometry shader that reads gl_in without redeclaring it fails
  // although the vertex shader before it is in order. The cases for separable programs give {} in
  // place of a function because the flag is the last field and the fields are filled by position.
  const link_case cases[] = {
      {"gl_PerVertex redeclarations",
       {{VORL_SHADER_VERTEX,
         "#version 430\nout gl_PerVertex { vec4 gl_Position; float gl_PointSize; };\n"
         "void main() { gl_Position = vec4(0.0); gl_PointSize = 1.0; }\n"},
        {VORL_SHADER_GEOMETRY,
         "#version 430\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
         "in gl_PerVertex { vec4 gl_Position; } gl_in[];\nvoid main() { gl_Position = gl_in[0].gl_Position; "
         "EmitVertex(); }\n"}},
       "Incompatible or missing gl_PerVertex re-declaration in consecutive shaders"},
      {"separable program without a gl_PerVertex redeclaration",
       {{VORL_SHADER_VERTEX, vs_430}, {VORL_SHADER_FRAGMENT, fs_430}},
       "missing output builtin block gl_PerVertex redeclaration in separable shader program",
       gl_api::core,
       {},
       true},
      {"separable program whose next stage reads gl_in without redeclaring it",
       {{VORL_SHADER_VERTEX,
         "#version 430\nout gl_PerVertex { vec4 gl_Position; };\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_GEOMETRY,
         "#version 430\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
         "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); }\n"}},
       "missing input builtin block gl_PerVertex redeclaration in separable shader program",
       gl_api::core,
       {},
       true},
      {"separable program with a gl_PerVertex redeclaration",
       {{VORL_SHADER_VERTEX,
         "#version 430\nout gl_PerVertex { vec4 gl_Position; };\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_FRAGMENT, fs_430}},
       "",
       gl_api::core,
       {},
       true},
      // From GLSL 4.40 on, interpolation qualifiers need not match between stages.
      {"interpolation of a block member in GLSL 4.40",
       {{VORL_SHADER_VERTEX,
         "#version 440\nout Data { flat vec4 a; } d;\nvoid main() { d.a = vec4(1.0); gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 440\nin Data { smooth vec4 a; } d;\nout vec4 c;\nvoid main() { c = d.a; }\n"}},
       ""},
      {"interpolation of a block member in GLSL 4.30",
       {{VORL_SHADER_VERTEX,
         "#version 430\nout Data { flat vec4 a; } d;\nvoid main() { d.a = vec4(1.0); gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 430\nin Data { smooth vec4 a; } d;\nout vec4 c;\nvoid main() { c = d.a; }\n"}},
       "definitions of interface block `Data' do not match\n"},
      {"instance arrays of different lengths",
       {{VORL_SHADER_VERTEX,
         "#version 440\nout Data { vec4 a; } d[2];\n"
         "void main() { d[0].a = d[1].a = vec4(1.0); gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 440\nin Data { vec4 a; } d[3];\nout vec4 c;\nvoid main() { c = d[2].a; }\n"}},
       "definitions of interface block `Data' do not match\n"},
  };
  // The two interpolation cases use the same shaders, flat on one side and smooth on the other,
  // and differ only in their #version, so nothing else can explain the different outcome. The
  // array case has two instances in the vertex shader and three in the fragment shader, which
  // reads d[2], an element that the vertex shader does not have.
  expect_link_results(cases);
}

// The rules on the program as a whole: stages present, subroutines, built-ins, streams, memory and limits.
TEST(cross_checks, program_rules_report_their_message) {
  // Gives f the explicit index 1. The case that uses it appends a function g with the same index,
  // which makes the duplicate, and then the uniform and main that call through the subroutine.
  const std::string subroutines =
      "#version 430\nsubroutine vec4 S();\nlayout(index = 1) subroutine(S) vec4 f() { return vec4(1.0); }\n";
  // The cases on stages come in contrasting pairs. An evaluation shader may stand alone in a
  // separable program, but the non-separable ES program without a control shader is refused.
  // Writing gl_ClipVertex together with gl_ClipDistance is an error in GLSL 1.30, whereas the 1.20
  // shader writes gl_ClipVertex alone. The case on gl_PointCoord spans two stages: the qualifier
  // stands in the fragment shader, and what it is checked against is gl_PointSize in the vertex
  // shader.
  const link_case cases[] = {
      {"separable TES alone",
       {{VORL_SHADER_TESS_EVAL,
         "#version 430\nlayout(triangles) in;\nout gl_PerVertex { vec4 gl_Position; };\nvoid main() { gl_Position = "
         "vec4(0.0); }\n"}},
       "",
       gl_api::core,
       {},
       true},
      {"TCS without TES",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_TESS_CTRL, "#version 430\nlayout(vertices = 3) out;\nvoid main() {}\n"}},
       "Tessellation control shader must be linked with tessellation evaluation shader\n"},
      {"ES TES without TCS",
       {{VORL_SHADER_VERTEX, "#version 320 es\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_TESS_EVAL, "#version 320 es\nlayout(triangles) in;\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 320 es\nvoid main() {}\n"}},
       "GLSL ES requires non-separable programs containing a tessellation evaluation shader to also be linked with a "
       "tessellation control shader\n",
       gl_api::es2},
      {"subroutine defined in two shaders",
       {{VORL_SHADER_VERTEX,
         "#version 430\nsubroutine vec4 S();\nsubroutine(S) vec4 f() { return vec4(1.0); }\nsubroutine uniform S "
         "s;\nvoid main() { gl_Position = s(); }\n"},
        {VORL_SHADER_VERTEX, "#version 430\nsubroutine vec4 S();\nsubroutine(S) vec4 f() { return vec4(2.0); }\n"}},
       "function `f' is multiply defined"},
      {"subroutine indices",
       {{VORL_SHADER_VERTEX, subroutines + "layout(index = 1) subroutine(S) vec4 g() { return vec4(2.0); }\nsubroutine "
                                           "uniform S s;\nvoid main() { gl_Position = s(); }\n"}},
       "each subroutine index qualifier in the shader must be unique\n"},
      {"ES 1.00 invariant gl_PointCoord",
       {{VORL_SHADER_VERTEX, "void main() { gl_Position = vec4(0.0); gl_PointSize = 1.0; }\n"},
        {VORL_SHADER_FRAGMENT,
         "invariant gl_PointCoord;\nvoid main() { gl_FragColor = vec4(gl_PointCoord, 0.0, 1.0); }\n"}},
       "fragment shader built-in `gl_PointCoord' has invariant qualifier, but vertex shader built-in `gl_PointSize' "
       "lacks invariant qualifier\n",
       gl_api::es2},
      {"clip vertex and clip distance",
       {{VORL_SHADER_VERTEX,
         "#version 130\nvoid main() { gl_Position = vec4(0.0); gl_ClipVertex = vec4(0.0); gl_ClipDistance[0] = 1.0; "
         "}\n"}},
       "vertex shader writes to both `gl_ClipVertex' and `gl_ClipDistance'\n",
       gl_api::compat},
      {"clip vertex and clip distance in GLSL 1.20",
       {{VORL_SHADER_VERTEX, "#version 120\nvoid main() { gl_Position = vec4(0.0); gl_ClipVertex = vec4(0.0); }\n"}},
       "",
       gl_api::compat},
      {"shared memory",
       {{VORL_SHADER_COMPUTE,
         "#version 430\nlayout(local_size_x = 1) in;\nshared float s[8193];\nvoid main() { s[gl_LocalInvocationIndex] "
         "= 1.0; }\n"}},
       "Too much shared memory used (32772/32768)\n",
       gl_api::core,
       [](context_constants& c) { c.max_compute_shared_memory_size = 32768; }},
      {"default block components",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform vec4 u[3];\nvoid main() { gl_Position = u[2]; }\n"}},
       "Too many vertex shader default uniform block components\n",
       gl_api::core,
       [](context_constants& c) { c.stage[0].max_uniform_components = 8; }},
      {"default block components tolerated",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform vec4 u[3];\nvoid main() { gl_Position = u[2]; }\n"}},
       "warning: Too many vertex shader default uniform block components, but the driver will try to optimize them "
       "out; this is non-portable out-of-spec behavior\n",
       gl_api::core,
       [](context_constants& c) {
         // The same shader and limit as in the case before: three vec4 make 12 components against
         // 8. stage[0] is the vertex stage, as the message shows. Only the switch set next
         // differs, and it turns the expected error into a warning.
         c.stage[0].max_uniform_components = 8;
         c.tolerate_too_many_uniforms = true;
       }},
      {"stage uniform components",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform vec4 u[3];\nvoid main() { gl_Position = u[2]; }\n"}},
       "Too many vertex shader uniform components\n",
       gl_api::core,
       [](context_constants& c) { c.stage[0].max_combined_uniform_components = 8; }},
      {"subroutine uniform without functions",
       {{VORL_SHADER_VERTEX,
         "#version 430\nsubroutine vec4 S();\nsubroutine uniform S u;\n"
         "void main() { gl_Position = u(); }\n"}},
       "subroutine uniform S defined but no valid functions found\n"},
      {"combined storage blocks",
       {{VORL_SHADER_VERTEX, "#version 430\nbuffer A { vec4 a; };\nvoid main() { gl_Position = a; }\n"},
        {VORL_SHADER_FRAGMENT, "#version 430\nbuffer B { vec4 b; };\nout vec4 c;\nvoid main() { c = b; }\n"}},
       "Too many combined shader storage blocks (2/1)\n",
       gl_api::core,
       [](context_constants& c) { c.max_combined_shader_storage_blocks = 1; }},
      {"atomic counters of a stage",
       {{VORL_SHADER_VERTEX,
         "#version 430\nlayout(binding = 0) uniform atomic_uint a[3];\nvoid main() { gl_Position = "
         "vec4(atomicCounter(a[2])); }\n"}},
       "Too many vertex shader atomic counters",
       gl_api::core,
       [](context_constants& c) { c.stage[0].max_atomic_counters = 2; }},
      {"combined atomic buffers",
       {{VORL_SHADER_VERTEX,
         "#version 430\nlayout(binding = 0) uniform atomic_uint a;\nvoid main() { gl_Position = "
         "vec4(atomicCounter(a)); }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(binding = 0) uniform atomic_uint a;\nout vec4 c;\nvoid main() { c = "
         "vec4(atomicCounter(a)); }\n"}},
       "Too many combined atomic buffers",
       gl_api::core,
       [](context_constants& c) { c.max_combined_atomic_buffers = 1; }},
      {"geometry stream out of range",
       {{VORL_SHADER_VERTEX, vs_430},
        {VORL_SHADER_GEOMETRY,
         "#version 430\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nvoid main() { EmitStreamVertex(3); "
         "}\n"},
        {VORL_SHADER_FRAGMENT, fs_430}},
       "Invalid call EmitStreamVertex(3). Accepted values for the stream parameter are in the range [0, 1].\n",
       gl_api::core,
       [](context_constants& c) { c.max_vertex_streams = 2; }},
  };
  // Figures for the other limits: 8193 floats of 4 bytes are 32772 bytes, one float more than the
  // 32768 allowed. a[3] holds three counters against 2. The combined atomic buffer case uses one
  // binding in both stages, and each stage counts it, giving 2 against 1. With two vertex streams
  // the valid numbers are 0 and 1, so EmitStreamVertex(3) is out of range.
  expect_link_results(cases);
}

// Returns null for an unknown name, so a caller has to assert the pointer before reading through
// it. The pointer leads into the uniform vector of the program's data: it is good only while the
// program exists and that vector is not changed.
const uniform_storage* uniform_named(const shader_program& program, std::string_view name) {
  const std::vector<uniform_storage>& uniforms = program.data->uniforms;
  // Compares whole names. An array of floats has one entry under its bare name, so the last test
  // asks for u and not for an element of it.
  const auto found = std::ranges::find(uniforms, name, [](const uniform_storage& u) { return u.name.string; });
  return found == uniforms.end() ? nullptr : &*found;
}

// A uniform that one shader of a stage initialises and another only declares starts with that value, whichever
// shader holds main.
TEST(cross_checks, an_initializer_of_one_shader_holds_for_its_stage) {
  const glsl_test_context context;
  // The shader with main comes first and has no initialiser; the value stands only in the second
  // shader, whose f is never called. If the link kept just the declaration that came with main,
  // the 2.0 would be lost.
  test_program program(
      context, {{VORL_SHADER_VERTEX, "#version 430\nuniform float u;\nvoid main() { gl_Position = vec4(u); }\n"},
                {VORL_SHADER_VERTEX, "#version 430\nuniform float u = 2.0;\nfloat f() { return u; }\n"}});
  // Stops the test here on failure, because the uniform list read below is filled by a successful
  // link. Both logs are printed, since a shader that does not compile shows up in the first and a
  // link error in the second.
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  const uniform_storage* u = uniform_named(program.program, "u");
  ASSERT_TRUE(u);
  // An exact comparison is fine: 2.0 has an exact float representation and is only copied, not
  // computed.
  EXPECT_EQ(u->storage[0].f, 2.0f);
}

// A derivative group that a shader of helper functions declares holds for the stage, so derivatives stay.
TEST(cross_checks, a_derivative_group_of_one_shader_holds_for_its_stage) {
  const glsl_test_context context;
  const std::string derivatives = "#version 450\n#extension GL_NV_compute_shader_derivatives : require\n";
  // The size is in the shader with main and the group in the other one; 2 x 2 satisfies the rule
  // that quads need an even width and height. The derivative is taken of a value loaded from a
  // buffer and its result is stored to a buffer, so it is neither a constant to fold nor dead code
  // to remove.
  test_program program(
      context, {{VORL_SHADER_COMPUTE, derivatives + "layout(local_size_x = 2, local_size_y = 2) in;\n"
                                                    "layout(std430) buffer B { float b[]; };\n"
                                                    "void main() { b[gl_LocalInvocationIndex] = dFdx(b[0]); }\n"},
                {VORL_SHADER_COMPUTE, derivatives + "layout(derivative_group_quadsNV) in;\nvoid f() {}\n"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  const nir_shader& shader = *program.program.linked_shaders[VORL_SHADER_COMPUTE]->program->nir;
  // Checks the merged layout itself. The search that follows checks its effect on the code, which
  // could still go wrong if the group were merged only after the derivatives had been dealt with.
  EXPECT_EQ(shader.info.derivative_group, DERIVATIVE_GROUP_QUADS);
  // Goes through every intrinsic of every function body, because the test does not rely on where
  // the linked shader keeps the instruction. One ddx, the form that dFdx takes in NIR, is enough.
  bool derivative = false;
  for (nir_function_impl& impl : shader.impls())
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      derivative |= instr.intrinsic == nir_intrinsic_ddx;
  EXPECT_TRUE(derivative) << "derivatives are zero only without a group";
}

// An unsized uniform array seen first takes the size that another stage declares.
TEST(cross_checks, an_unsized_uniform_takes_the_size_of_another_stage) {
  const glsl_test_context context;
  // The vertex shader comes first, so the declaration without a size is the one met first, and the
  // size has to be filled in from a later stage. Its highest index is 3, which the declared size
  // of 4 just covers; a smaller size in the fragment shader would leave u[3] outside the array.
  test_program program(
      context,
      {{VORL_SHADER_VERTEX, "#version 430\nuniform float u[];\nvoid main() { gl_Position = vec4(u[3]); }\n"},
       {VORL_SHADER_FRAGMENT, "#version 430\nuniform float u[4];\nout vec4 c;\nvoid main() { c = vec4(u[0]); }\n"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  const uniform_storage* u = uniform_named(program.program, "u");
  ASSERT_TRUE(u);
  // The whole array is one entry, so its length is read from array_elements and not from the
  // number of uniforms.
  EXPECT_EQ(u->array_elements, 4u);
}

}  // namespace
}  // namespace brelind
