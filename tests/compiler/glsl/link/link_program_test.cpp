/*
 * Links small GLSL programs and checks whether they link, what the info log says and, for one
 * layout, what reaches the linked NIR. A table of sources and expected messages goes through
 * expect_link_results. The other tests build a test_program themselves, because they sweep limits,
 * need a message to be absent or look at the result of the link. In each of them the constructor
 * compiles the sources and link() does the rest, so the context must have its final limits before
 * the program is built.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/shader.h"
#include "link_fixture.h"

namespace brelind {
namespace {

// Stands in where the vertex stage is not what a case is about. It declares no outputs of its own,
// and the cases of an input block that the previous stage lacks depend on that.
constexpr const char* vs_330 = "#version 330\nvoid main() { gl_Position = vec4(0.0); }\n";
// Reads no inputs, so it can follow a vertex or a geometry shader without any varying having to
// match.
constexpr const char* fs_330 = "#version 330\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";

// Programs that link or fail as the GLSL specifications say, with the message that tells the user why.
TEST(link_program, links_or_fails_with_its_message) {
  // The third entry decides the outcome: empty means that the program links, a text starting with
  // "warning" that it links with that message, and any other text that it fails with it.
  // Neighbouring rows often differ in one detail. Without gl_Position, ES 1.00 links with a
  // warning, GLSL 1.30 fails and GLSL 1.40 links. In the overlap of explicit locations, u[2] at
  // location 3 takes 3 and 4, so v at 4 collides. In the unsized uniform, index 4 is one past the
  // last element of float[4].
  const link_case cases[] = {
      {"vertex and fragment", {{VORL_SHADER_VERTEX, vs_330}, {VORL_SHADER_FRAGMENT, fs_330}}, "", gl_api::core},
      {"compute with vertex",
       {{VORL_SHADER_COMPUTE, "#version 430\nlayout(local_size_x = 1) in;\nvoid main() {}\n"},
        {VORL_SHADER_VERTEX, "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n"}},
       "Compute shaders may not be linked with any other type of shader",
       gl_api::core},
      {"compute alone",
       {{VORL_SHADER_COMPUTE, "#version 430\nlayout(local_size_x = 4) in;\nvoid main() {}\n"}},
       "",
       gl_api::core},
      {"compute without a size",
       {{VORL_SHADER_COMPUTE, "#version 430\nvoid main() {}\n"}},
       "compute shader must contain a fixed or a variable local group size",
       gl_api::core},
      {"ES 1.00 without gl_Position",
       {{VORL_SHADER_VERTEX, "void main() {}\n"},
        {VORL_SHADER_FRAGMENT, "void main() { gl_FragColor = vec4(1.0); }\n"}},
       "warning: vertex shader does not write to `gl_Position'. Its value is undefined.",
       gl_api::es2},
      {"GLSL 1.30 without gl_Position",
       {{VORL_SHADER_VERTEX, "#version 130\nvoid main() {}\n"}},
       "error: vertex shader does not write to `gl_Position'.",
       gl_api::compat},
      {"GLSL 1.40 without gl_Position", {{VORL_SHADER_VERTEX, "#version 140\nvoid main() {}\n"}}, "", gl_api::compat},
      {"ES versions mixed",
       {{VORL_SHADER_VERTEX, "#version 300 es\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_FRAGMENT, "void main() { gl_FragColor = vec4(1.0); }\n"}},
       "all shaders must use same shading language version",
       gl_api::es2},
      {"desktop versions mixed",
       {{VORL_SHADER_VERTEX, "#version 120\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_FRAGMENT, "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"}},
       "",
       gl_api::compat},
      {"geometry without vertex",
       {{VORL_SHADER_GEOMETRY,
         "#version 330\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nvoid main() { EmitVertex(); }\n"},
        {VORL_SHADER_FRAGMENT, fs_330}},
       "Geometry shader must be linked with vertex shader",
       gl_api::core},
      {"ES without fragment",
       {{VORL_SHADER_VERTEX, "#version 300 es\nvoid main() { gl_Position = vec4(0.0); }\n"}},
       "program lacks a fragment shader",
       gl_api::es2},
      {"no main",
       {{VORL_SHADER_VERTEX, "#version 330\nvoid f() {}\n"}, {VORL_SHADER_VERTEX, "#version 330\nvoid g() {}\n"}},
       "vertex shader lacks `main'",
       gl_api::core},
      {"main and a prototype of it",
       {{VORL_SHADER_VERTEX, vs_330}, {VORL_SHADER_VERTEX, "#version 330\nvoid main();\nvoid f() {}\n"}},
       "",
       gl_api::core},
      {"body in another shader",
       {{VORL_SHADER_VERTEX, "#version 330\nfloat f(float x);\nvoid main() { gl_Position = vec4(f(2.0)); }\n"},
        {VORL_SHADER_VERTEX, "#version 330\nfloat f(float x) { return x * 2.0; }\n"}},
       "",
       gl_api::core},
      {"unresolved call",
       {{VORL_SHADER_VERTEX, "#version 330\nfloat f(float x);\nvoid main() { gl_Position = vec4(f(2.0)); }\n"}},
       "unresolved reference to function `f'",
       gl_api::core},
      {"call that needs a conversion GLSL ES lacks",
       {{VORL_SHADER_VERTEX, "#version 300 es\nfloat f(int x);\nvoid main() { gl_Position = vec4(f(2)); }\n"},
        {VORL_SHADER_VERTEX, "#version 300 es\nfloat f(float x) { return x; }\n"},
        {VORL_SHADER_FRAGMENT, "#version 300 es\nvoid main() {}\n"}},
       "unresolved reference to function `f'",
       gl_api::es2},
      // Without GLSL 4.00's ranking of conversions an int argument fits float and double alike.
      {"ambiguous call without best-match ranking",
       {{VORL_SHADER_VERTEX, "#version 150\nfloat f(int x);\nvoid main() { gl_Position = vec4(f(2)); }\n"},
        {VORL_SHADER_VERTEX,
         "#version 150\n#extension GL_ARB_gpu_shader_fp64 : enable\nfloat f(float x) { return x; }\n"
         "float f(double x) { return float(x); }\n"}},
       "unresolved reference to function `f'",
       gl_api::core},
      {"call without implicit conversions",
       {{VORL_SHADER_VERTEX, "#version 110\nfloat f(int x);\nvoid main() { gl_Position = vec4(f(2)); }\n"},
        {VORL_SHADER_VERTEX, "#version 110\nfloat f(float x) { return x; }\n"}},
       "unresolved reference to function `f'",
       gl_api::compat},
      // A function that never runs cannot write gl_ClipVertex beside gl_ClipDistance.
      {"clip vertex in a function never called",
       {{VORL_SHADER_VERTEX,
         "#version 130\nvoid f() { gl_ClipVertex = vec4(1.0); }\n"
         "void main() { gl_ClipDistance[0] = 1.0; gl_Position = vec4(0.0); }\n"}},
       "",
       gl_api::compat,
       [](context_constants& c) { c.do_dce_before_clip_cull_analysis = true; }},
      // Every overload of the second shader is compared, not only its first.
      {"multiply defined second overload",
       {{VORL_SHADER_VERTEX,
         "#version 330\nfloat f(float x) { return x; }\nvoid main() { gl_Position = vec4(f(1.0)); }\n"},
        {VORL_SHADER_VERTEX, "#version 330\nint f(int x) { return x; }\nfloat f(float x) { return x; }\n"}},
       "function `f' is multiply defined",
       gl_api::core},
      {"uniform types differ",
       {{VORL_SHADER_VERTEX, "#version 330\nuniform vec4 u;\nvoid main() { gl_Position = u; }\n"},
        {VORL_SHADER_FRAGMENT, "#version 330\nuniform vec3 u;\nout vec4 c;\nvoid main() { c = vec4(u, 1.0); }\n"}},
       "uniform `u' declared as type `vec3' and type `vec4'",
       gl_api::core},
      {"unsized uniform indexed past the sized one",
       {{VORL_SHADER_VERTEX, "#version 330\nuniform float u[];\nvoid main() { gl_Position = vec4(u[4]); }\n"},
        {VORL_SHADER_VERTEX, "#version 330\nuniform float u[4];\nfloat g() { return u[1]; }\n"}},
       "uniform `u' declared as type `float[4]' but outermost dimension has an index of `4'",
       gl_api::core},
      {"explicit uniform location shared by two stages",
       {{VORL_SHADER_VERTEX, "#version 430\nlayout(location = 3) uniform vec4 u;\nvoid main() { gl_Position = u; }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(location = 3) uniform vec4 u;\nout vec4 c;\nvoid main() { c = u; }\n"}},
       "",
       gl_api::core},
      {"explicit uniform locations overlap",
       {{VORL_SHADER_VERTEX,
         "#version 430\nlayout(location = 3) uniform vec4 u[2];\nvoid main() { gl_Position = u[1]; }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 430\nlayout(location = 4) uniform vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n"}},
       "location qualifier for uniform v overlaps previously used location",
       gl_api::core},
      {"explicit uniform locations overlap in OpenGL ES",
       {{VORL_SHADER_VERTEX,
         "#version 310 es\nlayout(location = 0) uniform float u;\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 310 es\nprecision mediump float;\nlayout(location = 0) uniform float v;\n"
         "out vec4 c;\nvoid main() { c = vec4(1.0); }\n"}},
       "location qualifier for uniform v overlaps previously used location",
       gl_api::es2},
      {"stream 1 without point output",
       {{VORL_SHADER_VERTEX, "#version 400\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_GEOMETRY,
         "#version 400\nlayout(points) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
         "void main() { EmitStreamVertex(1); }\n"}},
       "EmitStreamVertex(n) and EndStreamPrimitive(n) with n>0 requires point output",
       gl_api::core},
      {"stream 1 with point output",
       {{VORL_SHADER_VERTEX, "#version 400\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_GEOMETRY,
         "#version 400\nlayout(points) in;\nlayout(points, max_vertices = 3) out;\n"
         "void main() { EmitStreamVertex(1); }\n"}},
       "",
       gl_api::core},
      {"conflicting gl_FragCoord layouts",
       {{VORL_SHADER_FRAGMENT,
         "#version 150\nlayout(origin_upper_left) in vec4 gl_FragCoord;\nout vec4 c;\n"
         "void main() { c = gl_FragCoord; }\n"},
        {VORL_SHADER_FRAGMENT, "#version 150\nvec4 f() { return gl_FragCoord; }\n"}},
       "fragment shader defined with conflicting layout qualifiers for gl_FragCoord",
       gl_api::core},
      {"tessellation control without vertex count",
       {{VORL_SHADER_VERTEX, "#version 400\nvoid main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_TESS_CTRL, "#version 400\nvoid main() {}\n"},
        {VORL_SHADER_TESS_EVAL, "#version 400\nlayout(triangles) in;\nvoid main() { gl_Position = vec4(0.0); }\n"}},
       "tessellation control shader didn't declare vertices out layout qualifier",
       gl_api::core},
      // A uniform block and a storage block may share a name: they are different interfaces.
      {"uniform and storage block of one name",
       {{VORL_SHADER_VERTEX, "#version 430\nuniform B { vec4 a; } ub;\nvoid main() { gl_Position = ub.a; }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 430\nbuffer B { float x[4]; } sb;\nout vec4 c;\nvoid main() { c = vec4(sb.x[1]); }\n"}},
       "",
       gl_api::core},
      {"uniform blocks of one name differ",
       {{VORL_SHADER_VERTEX, "#version 330\nuniform B { vec4 a; };\nvoid main() { gl_Position = a; }\n"},
        {VORL_SHADER_FRAGMENT,
         "#version 330\nuniform B { vec4 a; vec4 b; };\nout vec4 c;\nvoid main() { c = a + b; }\n"}},
       "definitions of uniform block `B' do not match",
       gl_api::core},
      {"output blocks of one stage differ",
       {{VORL_SHADER_VERTEX,
         "#version 330\nout Data { vec4 a; vec4 c; } d;\n"
         "void main() { d.a = d.c = vec4(0.0); gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_VERTEX, "#version 330\nout Data { vec4 a; } d;\nvoid f() { d.a = vec4(1.0); }\n"}},
       "definitions of interface block `Data' do not match",
       gl_api::core},
      {"uniform block with and without an instance",
       {{VORL_SHADER_VERTEX, "#version 330\nuniform B { vec4 a; } b;\nvoid main() { gl_Position = b.a; }\n"},
        {VORL_SHADER_FRAGMENT, "#version 330\nuniform B { vec4 a; };\nout vec4 c;\nvoid main() { c = a; }\n"}},
       "definitions of uniform block `B' do not match",
       gl_api::core},
      {"geometry inputs of a vertex output block",
       {{VORL_SHADER_VERTEX,
         "#version 330\nout Data { vec4 a; } d;\nvoid main() { d.a = vec4(1.0); gl_Position = d.a; }\n"},
        {VORL_SHADER_GEOMETRY,
         "#version 330\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
         "in Data { vec4 a; } d[];\nvoid main() { gl_Position = d[0].a; EmitVertex(); }\n"},
        {VORL_SHADER_FRAGMENT, fs_330}},
       "",
       gl_api::core},
      {"input block that the previous stage lacks",
       {{VORL_SHADER_VERTEX, vs_330},
        {VORL_SHADER_FRAGMENT, "#version 330\nin Data { vec4 a; } d;\nout vec4 c;\nvoid main() { c = d.a; }\n"}},
       "Input block `Data' is not an output of the previous stage",
       gl_api::core},
      {"unused input block that the previous stage lacks",
       {{VORL_SHADER_VERTEX, vs_330},
        {VORL_SHADER_FRAGMENT, "#version 330\nin Data { vec4 a; } d;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"}},
       "",
       gl_api::core},
      {"ES 1.00 invariant gl_FragCoord without an invariant gl_Position",
       {{VORL_SHADER_VERTEX, "void main() { gl_Position = vec4(0.0); }\n"},
        {VORL_SHADER_FRAGMENT, "invariant gl_FragCoord;\nvoid main() { gl_FragColor = gl_FragCoord; }\n"}},
       "fragment shader built-in `gl_FragCoord' has invariant qualifier, but vertex shader built-in `gl_Position' "
       "lacks invariant qualifier",
       gl_api::es2},
      {"sampler array indexed with a variable in GLSL 1.20",
       {{VORL_SHADER_FRAGMENT,
         "#version 120\nuniform sampler2D s[2];\nuniform int i;\n"
         "void main() { gl_FragColor = texture2D(s[i], vec2(0.0)); }\n"}},
       "warning: sampler arrays indexed with non-constant expressions is forbidden in GLSL  120",
       gl_api::compat},
  };
  // Each row gets a context of its own, so the option that the clip vertex row sets does not reach
  // the others. A row whose shaders do not compile ends the run there, and the rows after it are
  // not tried.
  expect_link_results(cases);
}

// The combined image and output-resource limits hold wherever the driver has image load/store, in OpenGL ES 3.1
// as in desktop GL, where the extension itself is not exposed.
TEST(link_program, combined_image_limits_hold_in_every_api) {
  struct api_case {
    gl_api api;
    const char* version;
  };
  // Image load/store is part of both language versions, so the sources need no #extension line.
  // The ES entry also sets a default float precision, since ES fragment shaders have none and the
  // shared text declares vec4 values. It is joined in front of that text because a precision
  // statement covers only what follows it.
  const api_case apis[] = {{gl_api::core, "#version 420\n"},
                           {gl_api::es2, "#version 310 es\nprecision highp float;\n"}};
  for (const api_case& each : apis) {
    // The messages below print only the log, so the trace is what tells the two APIs apart in a
    // failure.
    SCOPED_TRACE(each.version);
    // The function reads all three images, and both stages call it, so that none of them can drop
    // out as unused before the limits are checked. The readonly qualifier is needed in ES, where
    // an rgba8 image must be declared either readonly or writeonly.
    const std::string images = std::string(each.version) +
                               "layout(rgba8) readonly uniform highp image2D a, b, c;\n"
                               "vec4 read_images() { return imageLoad(a, ivec2(0)) + imageLoad(b, ivec2(0)) + "
                               "imageLoad(c, ivec2(0)); }\n";
    const std::string vs = images + "void main() { gl_Position = read_images(); }\n";
    // The one fragment output counts towards the output resources but not towards the images.
    const std::string fs = images + "layout(location = 0) out vec4 color;\nvoid main() { color = read_images(); }\n";
    struct limit_case {
      unsigned images, output_resources;
      const char* log;
    };
    // Images count once for each stage that uses them, even though both stages declare the same
    // names: 3 + 3 = 6 images, and 6 + 1 fragment output = 7 resources. The first row meets both
    // limits exactly and must link. The second is one image short, with 64 resources so that only
    // the image limit can fail. The third has room for the images but is one resource short. The
    // line break that ends the second row's message keeps it from matching the longer message of
    // the third, which goes on with a comma.
    const limit_case limits[] = {
        {6, 7, ""},
        {5, 64, "Too many combined image uniforms\n"},
        {6, 6, "Too many combined image uniforms, shader storage  buffers and fragment outputs\n"},
    };
    for (const limit_case& limit : limits) {
      glsl_test_context context(each.api);
      // The limits are set before the program is built, since its constructor already compiles
      // with this context.
      context.constants.max_combined_image_uniforms = limit.images;
      context.constants.max_combined_shader_output_resources = limit.output_resources;
      test_program program(context, {{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_FRAGMENT, fs}});
      // link() returns false for shaders that did not compile, so without this check the
      // comparison below could take a compile error for an exceeded limit.
      ASSERT_TRUE(program.compiled) << program.compile_log;
      const std::string_view expected = limit.log;
      EXPECT_EQ(program.link(context.ctx), expected.empty()) << program.log();
      // An empty string is found in any log, so the search tells something only for the rows that
      // must fail.
      if (!expected.empty()) EXPECT_NE(program.log().find(expected), std::string::npos) << program.log();
    }
  }
}

TEST(link_program, recursion_reports_every_function_on_the_cycle_only) {
  // The cycle is a to b to a, and each shader has the body of one of them and a prototype of the
  // other, so neither shader is recursive by itself. main calls c and c calls a, which leads into
  // the cycle, but nothing on the cycle calls c.
  const glsl_test_context context;
  // The compiler sees recursion within one shader; the linker across the shaders of a stage.
  test_program program(context, {{VORL_SHADER_VERTEX,
                                  "#version 330\nfloat b(float x);\n"
                                  "float a(float x) { return b(x); }\n"
                                  "float c(float x) { return a(x); }\n"
                                  "void main() { gl_Position = vec4(c(1.0)); }\n"},
                                 {VORL_SHADER_VERTEX,
                                  "#version 330\nfloat a(float x);\n"
                                  "float b(float x) { return a(x); }\n"}});
  EXPECT_FALSE(program.link(context.ctx));
  // Both members of the cycle are looked for, because a report that stops at the first function
  // found would name only one. The text includes the parameter types, as overloads of one name are
  // separate functions.
  EXPECT_NE(program.log().find("`float a(float)' has static recursion"), std::string::npos) << program.log();
  EXPECT_NE(program.log().find("`float b(float)' has static recursion"), std::string::npos) << program.log();
  // c can reach the recursion without being part of it. A search that marks every caller of a
  // recursive function would name it here. Its signature must not occur anywhere in the log,
  // whatever the message.
  EXPECT_EQ(program.log().find("`float c(float)'"), std::string::npos) << program.log();
}

// Call this only after a successful link and for a stage that the program has: the slot is
// dereferenced without a check. The NIR belongs to the program, so the reference must not outlive
// it.
const nir_shader& linked_nir(const test_program& program, gl_shader_stage stage) {
  return *program.program.linked_shaders[stage]->program->nir;
}

// Early fragment tests come from an extension before GLSL 1.50, and hold there as in later versions.
TEST(link_program, fragment_layouts_merge_in_every_version) {
  const glsl_test_context context(gl_api::compat);
  test_program program(context, {{VORL_SHADER_FRAGMENT,
                                  "#version 140\n#extension GL_ARB_explicit_attrib_location : enable\n"
                                  "#extension GL_ARB_shader_image_load_store : enable\n"
                                  "layout(early_fragment_tests) in;\n"
                                  "void main() { gl_FragColor = vec4(1.0); }\n"}});
  // link() is false after a compile error as well as after a link error, so both logs are printed.
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  // Reading the flag from the linked NIR shows that the layout came through the merge of the
  // stage. A successful link alone would not show it, as the program also links when the qualifier
  // is lost.
  EXPECT_TRUE(linked_nir(program, VORL_SHADER_FRAGMENT).info.fs.early_fragment_tests);
}

// The call binds to the prototype f(int) when its shader is compiled, but no shader has a body for
// it. The linker must therefore look for a body that an int argument can be converted to, and
// finds both f(float) and f(double). GLSL 4.00 ranks int to float above int to double, so f(float)
// wins and the call is resolved. The table above has the same functions in GLSL 1.50, where no
// such ranking exists and the call stays unresolved.
TEST(link_program, implicit_conversions_bind_calls_to_other_shaders) {
  const glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX,
                                  "#version 400\nfloat f(int x);\n"
                                  "void main() { gl_Position = vec4(f(2)); }\n"},
                                 {VORL_SHADER_VERTEX,
                                  "#version 400\nfloat f(float x) { return x; }\n"
                                  "float f(double x) { return float(x); }\n"}});
  // The test asks only that the reference is resolved; it does not look at which of the two bodies
  // was chosen.
  EXPECT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
}

}  // namespace
}  // namespace brelind
