// Compile logs of declarations: qualifiers, layouts, declarator lists, blocks and prototypes.
#include <gtest/gtest.h>

#include <set>

#include "support/glsl/log_cases.h"

namespace brelind {
namespace {

using namespace glsl_stages;

// Compiles one-line shaders and compares the outcome with tables whose rows name a stage, a GLSL
// version, a source and a message. Most tables share one expected outcome, refused, accepted or
// warned, and pass through expect() with the fixture's context; one table instead holds complete
// logs with their positions. Where a log cannot show the result, a test translates the source
// itself and reads the parser's state or the IR. The test framework builds the fixture anew for
// each test, so a limit changed in one does not reach the next.
class declaration_rules : public testing::Test {
 protected:
  // All rows of a call share one outcome, so the accepted and refused variants of a rule stand in
  // separate calls. To pin down a rule, put a row on each side of it, differing in as little as
  // possible.
  void expect(glsl_outcome expected, std::initializer_list<glsl_log_case> cases) {
    // The span copies nothing. It refers to the array behind the braced list, which lives until
    // the end of the caller's full expression and so outlasts this call.
    expect_logs(context, expected, std::span(cases.begin(), cases.size()));
  }

  // The compatibility API, under which the tables mix old desktop versions, core-era versions and
  // ES. It is not const because a test may change its limits before compiling.
  glsl_test_context context{gl_api::compat};
};

// Whether a repeated qualifier is an error depends on the version and on the values. A location
// given twice in one layout is refused under 4.30 and accepted under 4.40, while a stride repeated
// for the same buffer passes when equal (16 and 16) and fails when not (16 and 32).
TEST_F(declaration_rules, merges_qualifiers) {
  // Rows differ in why a layout is refused. For `layout(triangles) in`, the control stage has no
  // input layout at all, whereas for `layout(points) in` the evaluation stage has one but not with
  // that primitive. Conflicts between two declarations name both values, earlier one first, as in
  // 4 vs 5. The second xfb_stride row names no buffer and still clashes with 16, so the stride
  // belongs to the buffer set just before it.
  expect(glsl_outcome::refused,
         {
             {vertex, "430", "layout(location = 0, location = 1) in vec4 v;", "duplicate layout qualifiers used"},
             {vertex, "410", "layout(std140) layout(row_major) uniform B { mat2 a; };",
              "duplicate layout(...) qualifiers"},
             {geometry, "450", "layout(triangles) in; layout(lines) in;", "conflicting input primitive type specified"},
             {geometry, "450", "layout(max_vertices = 4) out; layout(max_vertices = 5) out;",
              "max_vertices layout qualifier does not match previous declaration (4 vs 5)"},
             {vertex, "450", "layout(xfb_buffer = 1, xfb_stride = 16) out; layout(xfb_stride = 32) out;",
              "xfb_stride layout qualifier does not match previous declaration (16 vs 32)"},
             {vertex, "450", "subroutine void t(); subroutine(t) subroutine(t) void f() {}",
              "conflicting subroutine qualifiers used"},
             {vertex, "450", "layout(location = 1) in;", "invalid input layout qualifiers used"},
             {control, "450", "layout(triangles) in;",
              "input layout qualifiers only valid in geometry, tessellation, fragment and compute shaders"},
             {evaluation, "450", "layout(points) in;", "invalid tessellation evaluation shader input primitive type"},
             {geometry, "450", "layout(quads) in;", "invalid geometry shader input primitive type"},
             {geometry, "450", "layout(lines) out;", "invalid geometry shader output primitive type"},
             {compute, "450", "layout(xfb_buffer = 0) out;",
              "out layout qualifiers only valid in geometry, tessellation, vertex and fragment shaders"},
             {compute, "450",
              "#extension GL_NV_compute_shader_derivatives : require\n"
              "layout(derivative_group_quadsNV) in; layout(derivative_group_linearNV) in;",
              "conflicting derivative groups."},
             {vertex, "450", "layout(local_size_x = 1) in;", "invalid input layout qualifiers used"},
             {fragment, "450", "layout(early_fragment_tests) out;", "invalid output layout qualifiers used"},
             {vertex, "450", "#extension GL_OVR_multiview : require\nlayout(num_views = 8) in;",
              "invalid view specified 8 is larger than MAX_VIEWS_OVR (6)."},
             {fragment, "450",
              "#extension GL_ARB_fragment_shader_interlock : require\n"
              "layout(pixel_interlock_ordered) in; layout(sample_interlock_ordered) in;",
              "only one interlock mode can be used at any time."},
             {vertex, "450", "layout(location = -1) in float f;", "location layout qualifier is invalid (-1 < 0)"},
             {vertex, "450", "layout(binding = 0, offset = 4, location = 1) uniform atomic_uint;",
              "invalid layout qualifier for 'atomic_uint':  location"},
         });
  // The core profile alone offers the conservative rasterisation of inner coverage.
  const glsl_log_case coverage{fragment, "450",
                               "#extension GL_INTEL_conservative_rasterization : require\n"
                               "layout(post_depth_coverage) in; layout(inner_coverage) in;",
                               "inner_coverage & post_depth_coverage layout qualifiers are mutally exclusives"};
  // The core context is a temporary that lives until the call returns, so the fixture's
  // compatibility context stays unchanged for the table below.
  expect_log(glsl_test_context(gl_api::core), glsl_outcome::refused, coverage);
  // The counterparts of the refusals above. In the last row the stride of buffer 1 is stated again
  // after buffer 2 was selected; it passes because strides are kept for each buffer and both
  // statements say 16.
  expect(glsl_outcome::accepted, {
                                     {vertex, "430", "layout(std140, std140) uniform B { vec4 a; };", ""},
                                     {vertex, "440", "layout(location = 0, location = 1) in vec4 v;", ""},
                                     {vertex, "450",
                                      "layout(xfb_buffer = 1, xfb_stride = 16) out; layout(xfb_buffer = 2) out;"
                                      "layout(xfb_buffer = 1, xfb_stride = 16) out;",
                                      ""},
                                 });
}

// A count of n views must give a mask with the n low bits set: 2 gives binary 11, or 0x3, and 6
// gives 0x3f. The count of 32 is the edge case, since shifting a 32-bit one by 32 places is
// undefined in C++ and the full mask cannot come from a plain (1 << n) - 1.
TEST_F(declaration_rules, masks_views_by_their_count) {
  // Only the first pair names its type; the braced ones after it take the same.
  for (const auto& [views, mask] : {std::pair(2u, 0x3u), {6u, 0x3fu}, {8u, 0xffu}, {32u, ~0u}}) {
    // Translated directly rather than through expect(), because the mask is visible only in the
    // parser's state and not in the log.
    const translated_shader shader(
        context.ctx, vertex,
        "#version 450\n#extension GL_OVR_multiview : require\nlayout(num_views = " + std::to_string(views) + ") in;");
    // 6 is the limit that the message for `num_views = 8` names as MAX_VIEWS_OVR, so the counts 8
    // and 32 must set the error and 2 and 6 must not.
    EXPECT_EQ(shader.state->error, views > 6) << views;
    // Checked for the refused counts too: the mask is stored even when the count is over the
    // limit, so 8 views set the error and still give 0xff.
    EXPECT_EQ(shader.state->view_mask, mask) << views;
  }
}

// The setting names the storage modes that start at zero: locals and globals always, and either the shader's outputs
// or the functions' out parameters.
TEST(declaration_zero_initialization, covers_the_modes_of_the_setting) {
  // The letters name variables of the source below: g is a global, l a local, o an output and p an
  // out parameter. The uniform u, the inout parameter r and the in parameter q are in no set,
  // because they get their values from outside and a zero would overwrite them.
  const struct {
    glsl_zero_init_mode mode;
    std::set<std::string> initialized;
  } cases[] = {{glsl_zero_init_mode::none, {}},
               {glsl_zero_init_mode::variables_and_outputs, {"g", "l", "o"}},
               {glsl_zero_init_mode::variables_and_parameters, {"g", "l", "p"}}};
  for (const auto& c : cases) {
    // A new context for each mode, so that no setting carries over from the previous round.
    glsl_test_context context;
    // Has to be set before the translation, which is when the initializers are attached to the
    // variables.
    context.constants.glsl_zero_init = c.mode;
    const translated_shader shader(context.ctx, fragment,
                                   "#version 450\nout vec4 o; uniform float u; float g;\n"
                                   "void f(out float p, inout float r, float q) { float l; }\nvoid main() {}");
    // After a failed translation the IR may lack some of the variables, and comparing the sets
    // would mislead; the log is printed instead.
    ASSERT_FALSE(shader.state->error) << shader.state->info_log;
    std::set<std::string> initialized;
    const auto collect = [&](const ir_variable& variable) {
      // Both are required: the mark that the initializer was not written in the source, and the
      // constant that holds the value. A variable with just one of them counts as not initialized.
      if (variable.implicit_initializer && variable.constant_initializer) initialized.insert(variable.name);
    };
    // Globals and outputs stand at the top level of the IR, while parameters and locals hang off
    // each function signature, so the two places are searched separately.
    for (ir_instruction& instruction : shader.instructions) {
      if (const ir_variable* variable = instruction.as<ir_variable>()) collect(*variable);
      if (const ir_function* function = instruction.as<ir_function>())
        for (ir_function_signature& signature : function->signatures) {
          for (const ir_variable& parameter : signature.parameters) collect(parameter);
          // Looks only at the outermost statements of the body, which is enough because l is
          // declared there. A local in a nested block would need a recursive walk.
          for (ir_instruction& statement : signature.body)
            if (const ir_variable* local = statement.as<ir_variable>()) collect(*local);
        }
    }
    // The sets must be equal, so a variable zeroed by mistake, such as u or r, fails the test just
    // as a missing one does.
    EXPECT_EQ(initialized, c.initialized) << int(c.mode);
  }
}

// The same declaration can be right or wrong by version or stage alone. `float a[2][3]` is refused
// under 1.20 and accepted under 4.50, and `flat` is refused on a vertex input and a fragment
// output, the two ends of the pipeline where nothing is interpolated.
TEST_F(declaration_rules, applies_variable_qualifiers) {
  // The component rows follow from a location having components 0 to 3 and a double taking two of
  // them. A double at 3 would end at 3 + 2 - 1 = 4, and a dvec2 at 1 would end at 1 + 4 - 1 = 4,
  // hence 4 > 3 in both. A double at 1 would fit, ending at 2, but may not start at an odd
  // component. An xfb_offset of 6 fails because a float is 4 bytes wide.
  expect(glsl_outcome::refused,
         {
             {fragment, "130", "#extension GL_EXT_shader_framebuffer_fetch_non_coherent : require\ninout vec4 c;",
              "invalid declaration of framebuffer fetch output not qualified with layout(noncoherent)"},
             {vertex, "120", "varying int v;", "varying variables must be of base type float in GLSL 1.20"},
             {vertex, "120", "float a[0];", "array size must be > 0"},
             {vertex, "120", "float a[(1, 2)];", "array size must be a constant valued expression"},
             {vertex, "120", "float a[2][3];", "required for defining arrays of arrays."},
             {vertex, "450", "layout(location = 0, component = 3) out double d;", "component overflow (4 > 3)"},
             {vertex, "450", "layout(location = 0, component = 1) out dvec2 d;", "component overflow (4 > 3)"},
             {vertex, "450", "layout(location = 0, component = 1) out double d;",
              "doubles cannot begin at component 1 or 3"},
             {vertex, "450", "layout(location = 0, component = 0) out dvec3 d;",
              "component layout qualifier cannot be applied to dvec3."},
             {vertex, "450", "layout(location = 0, component = 1) out mat2 m;",
              "component layout qualifier cannot be applied to a matrix, a structure, a block, or an array containing "
              "any of these."},
             {vertex, "450", "layout(xfb_offset = 6) out float f;",
              "invalid qualifier xfb_offset=6 must be a multiple of the first component size"},
             {vertex, "450", "layout(xfb_offset = 0) out float f[];", "xfb_offset can't be used with unsized arrays."},
             {fragment, "300 es", "float f;", "No precision specified in this scope for type `float'"},
             {vertex, "450", "float gl_x;", "identifier `gl_x' uses reserved `gl_' prefix"},
             {fragment, "310 es", "in bool b;", "fragment shader input cannot have type bool"},
             {fragment, "130", "in int i;",
              "if a fragment input is (or contains) an integer, then it must be qualified with 'flat'"},
             {fragment, "400", "in double d;",
              "if a fragment input is (or contains) a double, then it must be qualified with 'flat'"},
             {vertex, "450", "layout(binding = 100) uniform B { vec4 a; };",
              "layout(binding = 100) for 1 UBOs exceeds the maximum number of UBO binding points"},
             {vertex, "450", "layout(binding = 100) buffer B { vec4 a; };",
              "layout(binding = 100) for 1 SSBOs exceeds the maximum number of SSBO binding points"},
             {vertex, "450", "layout(binding = 200) uniform sampler2D s[4];",
              "layout(binding = 200) for 4 samplers exceeds the maximum number of texture image units"},
             {vertex, "450", "layout(binding = 200, rgba8) uniform image2D i;",
              "Image binding 200 exceeds the maximum number of image units"},
             {vertex, "450", "layout(binding = 2) uniform float f;",
              "the \"binding\" qualifier only applies to uniform blocks, storage blocks, opaque variables, or arrays "
              "thereof"},
             {vertex, "450", "coherent float f;",
              "memory qualifiers may only be applied in the declarations of image variables, buffer variables, and "
              "shader storage blocks"},
             {vertex, "450", "uniform image2D i;",
              "image uniforms not qualified with `writeonly' must have a format layout qualifier"},
             {vertex, "450", "layout(rgba8i) uniform image2D i;",
              "format qualifier doesn't match the base data type of the image"},
             {vertex, "310 es", "layout(rgba8) uniform highp image2D i;",
              "image variables of format other than r32f, r32i or r32ui must be qualified `readonly' or `writeonly'"},
             {compute, "310 es", "void f(highp image2D i) {}",
              "image variables of format other than r32f, r32i or r32ui must be qualified `readonly' or `writeonly'"},
             {vertex, "450", "layout(rgba8) float f;", "format layout qualifiers may only be applied to images"},
             {vertex, "450", "image2D i;",
              "image/sampler variables may only be declared as function parameters or uniform-qualified global "
              "variables"},
             {fragment, "130", "attribute vec4 a;", "`attribute' variables may not be declared in the fragment shader"},
             {vertex, "450", "layout(triangles) out vec4 v;",
              "Primitive type may only be specified on GS input or output layout declaration, not on variables."},
             {vertex, "450", "void f(const out int a) {}",
              "`const' may not be applied to `out' or `inout' function parameters"},
             {compute, "450", "in vec4 v;",
              "user-defined input and output variables are not permitted in compute shaders"},
             {vertex, "450", "centroid float f;",
              "centroid qualifier may only be used with `in', `out' or `varying' variables between shader stages"},
             {vertex, "450", "sample float g;",
              "sample qualifier may only be used on `in` or `out` variables between shader stages"},
             {vertex, "450", "shared float f;", "the shared storage qualifiers can only be used with compute shaders"},
             {vertex, "450", "flat in vec4 v;",
              "interpolation qualifier 'flat' cannot be applied to vertex shader inputs"},
             {fragment, "450", "flat out vec4 v;",
              "interpolation qualifier 'flat' cannot be applied to fragment shader outputs"},
             {vertex, "450", "flat float v;",
              "interpolation qualifier `flat' can only be applied to shader inputs or outputs."},
             {vertex, "130", "flat varying vec4 v;",
              "qualifier 'flat' cannot be applied to the deprecated storage qualifier 'varying'"},
             {vertex, "450", "subroutine float f;",
              "`subroutine' may only be applied to uniforms, subroutine type declarations, or function definitions"},
             {evaluation, "450", "in float f;", "per-vertex tessellation shader inputs must be arrays"},
             {control, "450", "out float f;", "tessellation control shader outputs must be arrays"},
             {geometry, "450", "in float f;", "geometry shader inputs must be arrays"},
         });
  // These sit close to refused rows. `inout vec4 c` needs layout(noncoherent) under the
  // non-coherent fetch extension but not under the plain one used here. A float at component 1
  // passes where a double does not, since it takes a single component and may start at any of
  // them.
  expect(glsl_outcome::accepted,
         {
             {fragment, "450", "#extension GL_EXT_shader_framebuffer_fetch : require\ninout vec4 c;", ""},
             {vertex, "450", "float a[2][3]; float b = a[1][2];", ""},
             {vertex, "450", "layout(location = 0, component = 1) in float f;", ""},
             // Only GLSL 1.10 keeps functions and variables apart.
             {vertex, "110", "float f; void f() {}", ""},
             {fragment, "450",
              "#extension GL_ARB_shader_stencil_export : enable\nvoid main() { gl_FragStencilRefARB = 1; }", ""},
         });
  // The source accepted under 1.10 in the table above, now under 1.20, where functions and
  // variables share one set of names. The row gives no message, so the refusal is what it states.
  expect(glsl_outcome::refused, {{vertex, "120", "float f; void f() {}", ""}});
  // A name containing `__` is merely warned about, while the `gl_` prefix in the table above is an
  // error. The stencil rows use the same statement as the accepted one; `warn` in place of
  // `enable` is what brings the message.
  expect(
      glsl_outcome::warned,
      {
          {vertex, "450", "float __a;", "identifier `__a' uses reserved `__' string"},
          {fragment, "450", "#extension GL_ARB_shader_stencil_export : warn\nvoid main() { gl_FragStencilRefARB = 1; }",
           "extension `GL_ARB_shader_stencil_export' used by `gl_FragStencilRefARB'"},
          {fragment, "450", "#extension GL_AMD_shader_stencil_export : warn\nvoid main() { gl_FragStencilRefAMD = 1; }",
           "extension `GL_AMD_shader_stencil_export' used by `gl_FragStencilRefAMD'"},
      });
}

// A declaration whose size, layout value or type has already failed gives no message of its own.
TEST_F(declaration_rules, reports_each_fault_once) {
  const glsl_log_case cases[] = {
      {vertex, "450", "float x[undeclared];", "0:2(9): error: `undeclared' undeclared\n"},
      {vertex, "450", "layout(binding = undeclared) uniform sampler2D t;", "0:2(18): error: `undeclared' undeclared\n"},
      {compute, "450", "layout(local_size_x = undeclared) in;", "0:2(23): error: `undeclared' undeclared\n"},
      {vertex, "450", "layout(binding = 100) uniform atomic_uint a;",
       "0:2(1): error: layout(binding = 100) exceeds the maximum number of atomic counter buffer bindings (90)\n"},
      {fragment, "130", "attribute vec4 a;",
       "0:2(1): error: `attribute' variables may not be declared in the fragment shader\n"},
      {vertex, "450", "layout(location = 1.0) out vec4 a, b;",
       "0:2(1): error: location must be an integral constant expression\n"},
      {vertex, "450", "layout(binding = undeclared, offset = 0) uniform atomic_uint a;",
       "0:2(18): error: `undeclared' undeclared\n"},
      {vertex, "450", "layout(xfb_buffer = undeclared) out; out vec4 a; out vec4 b;",
       "0:2(21): error: `undeclared' undeclared\n"},
      {vertex, "450", "struct S { float a; }; uniform S s; const float c = s.b;",
       "0:2(53): error: cannot access field `b' of structure\n0:2(53): error: type mismatch\n"},
      {vertex, "300 es", "struct S { float a; }; uniform S s; float g = s.b;",
       "0:2(47): error: cannot access field `b' of structure\n0:2(47): error: type mismatch\n"},
      {vertex, "450", "in float x = 1.0;", "0:2(14): error: cannot initialize vertex shader input / attribute x\n"},
      {vertex, "450", "uniform sampler2D s = 0;", "0:2(23): error: cannot initialize opaque variable s\n"},
      {control, "450", "layout(vertices = 40) out; out float a[]; out float b[];",
       "0:2(28): error: vertices (40) exceeds GL_MAX_PATCH_VERTICES\n"},
      {geometry, "450", "layout(stream = 5) out; out vec4 a; out vec4 b;",
       "0:2(25): error: invalid stream specified 5 is larger than MAX_VERTEX_STREAMS - 1 (3).\n"},
      {vertex, "450", "layout(xfb_buffer = 4) out vec4 a, b;",
       "0:2(1): error: invalid xfb_buffer specified 4 is larger than MAX_TRANSFORM_FEEDBACK_BUFFERS - 1 (3).\n"},
      {fragment, "450", "layout(location = 0, index = 2) out vec4 a, b;",
       "0:2(1): error: explicit index may only be 0 or 1\n"},
      {vertex, "450", "uniform B { float a; float a; };", "0:2(28): error: `a' redeclared\n"},
      // A constant whose value failed takes the error type, so the sizes and layouts that use it fail silently.
      {vertex, "450", "const int n = undeclared; float x[n]; layout(location = n) out vec4 v; int m = 10 / n;",
       "0:2(15): error: `undeclared' undeclared\n"},
      {vertex, "450", "out gl_PerVertex { vec4 gl_Position; vec4 gl_Position; };",
       "0:2(43): error: `gl_Position' redeclared\n"},
      // A size that failed leaves its dimension unsized, which the rules on unsized arrays must not report again.
      {vertex, "300 es", "float x[0];", "0:2(9): error: array size must be > 0\n"},
      {vertex, "300 es", "float[0];", "0:2(7): error: array size must be > 0\n0:2(1): warning: empty declaration\n"},
      {vertex, "450", "layout(binding = 0) uniform atomic_uint a[undeclared];",
       "0:2(43): error: `undeclared' undeclared\n"},
      {vertex, "450", "float a[2][undeclared];", "0:2(12): error: `undeclared' undeclared\n"},
      {vertex, "450", "uniform B { float a; } b[0];", "0:2(26): error: array size must be > 0\n"},
      {vertex, "300 es", "struct S { highp float a[0]; };", "0:2(26): error: array size must be > 0\n"},
      {vertex, "450", "void f(float a[undeclared]) {}", "0:2(16): error: `undeclared' undeclared\n"},
      {vertex, "450", "float[0] f();", "0:2(7): error: array size must be > 0\n"},
  };
  // No outcome is passed, because the texts themselves carry the words error and warning. Two-line
  // texts, such as the one for `s.b`, fix the order of the messages as well as their number.
  expect_whole_logs(context, cases);
}

// A stage's layout may come after the arrays it governs, so it has to be checked against what was
// declared or indexed before it. The first rows put the layout last for that reason.
TEST_F(declaration_rules, checks_stage_layouts) {
  // Triangles imply 3 vertices, which clashes with the declared size of 2. Adjacent lines imply 4,
  // so indices end at 3 and the earlier access to element 5 is too far. That input is unsized, so
  // the highest index used must be remembered until the layout arrives. In the compute rows, 2048
  // is over the limit of 1024 by itself, while 8 and 4 are each allowed and fail only because they
  // differ.
  expect(glsl_outcome::refused,
         {
             {geometry, "450", "in vec4 p[2]; layout(triangles) in;",
              "this geometry shader input layout implies 3 vertices per primitive, but a previous input is declared "
              "with size 2"},
             {geometry, "450", "in vec4 p[]; void f() { p[5]; } layout(lines_adjacency) in;",
              "this geometry shader input layout implies 4 vertices, but an access to element 5 of input `p' already "
              "exists"},
             {control, "450", "out float o[2]; layout(vertices = 3) out;",
              "this tessellation control shader output layout specifies 3 vertices, but a previous output is declared "
              "with size 2"},
             {control, "450", "layout(vertices = 3) out; layout(vertices = 4) out;",
              "vertices layout qualifier does not match previous declaration (3 vs 4)"},
             {compute, "450", "layout(local_size_x = 2048) in;",
              "local_size_x exceeds MAX_COMPUTE_WORK_GROUP_SIZE (1024)"},
             {compute, "450", "layout(local_size_x = 8) in; layout(local_size_x = 4) in;",
              "compute shader input layout does not match previous declaration"},
         });
  // A patch output belongs to the whole patch and not to its vertices, so its unsized array is not
  // held to the 3 vertices of the layout.
  expect(glsl_outcome::accepted, {{control, "450", "layout(vertices = 3) out; patch out float e[];", ""}});
}

// A name may be declared again only in ways that fit the first declaration, and for some built-ins
// and qualifiers only before the first use. The tables therefore pair a declaration with an
// earlier one, an earlier use, or an enclosing scope.
TEST_F(declaration_rules, translates_declarator_lists) {
  // Several rows depend purely on order: gl_FragDepth is redeclared after being written, f becomes
  // invariant after being read, and gl_Position is redeclared after its block. Swapping the two
  // parts would remove the fault being tested. Clip and cull distances are limited by their sum,
  // here 6 + 6 = 12, which is why the row needs both arrays. The ES 3.10 rows on structures and
  // arrays check the rule at both ends, for vertex outputs and for fragment inputs.
  expect(glsl_outcome::refused,
         {
             {vertex, "450", "float a; float a;", "`a' redeclared"},
             {fragment, "420", "void f() { gl_FragDepth = 1.0; } out float gl_FragDepth;",
              "the first redeclaration of gl_FragDepth must appear before any use of gl_FragDepth"},
             {vertex, "450", "out vec4 gl_Position;", "`gl_Position' redeclared"},
             {vertex, "450", "out float gl_Position;", "redeclaration of `gl_Position' has incorrect type"},
             {vertex, "450", "uniform vec4 gl_Position;", "redeclaration cannot change qualification of `gl_Position'"},
             {vertex, "450", "out gl_PerVertex { vec4 gl_Position; }; out vec4 gl_Position;",
              "`gl_Position' has already been redeclared using gl_PerVertex"},
             {vertex, "450", "out float gl_ClipDistance[6]; out float gl_CullDistance[6];",
              "The combined size of 'gl_ClipDistance' and 'gl_CullDistance' size cannot be larger than "
              "gl_MaxCombinedClipAndCullDistances"},
             {vertex, "450", "const float c;", "const declaration of `c' must be initialized"},
             {vertex, "110", "uniform float u = 1.0;", "cannot initialize uniform u"},
             {vertex, "300 es", "uniform float u = 1.0;", "cannot initialize uniform u"},
             {vertex, "450", "void f() { invariant gl_Position; }",
              "all uses of `invariant' keyword must be at global scope"},
             {vertex, "450", "float f; invariant f;",
              "`f' cannot be marked invariant; interfaces between shader stages only."},
             {vertex, "450", "out float f; void main() { float x = f; } invariant f;",
              "variable `f' may not be redeclared `invariant' after being used"},
             {vertex, "450", "invariant g;", "undeclared variable `g' cannot be marked invariant"},
             {vertex, "450", "precise g;", "undeclared variable `g' cannot be marked precise"},
             {vertex, "450", "float g; void main() { { precise g; } }",
              "variable `g' from an outer scope may not be redeclared `precise' in this scope"},
             {vertex, "450", "buffer float b;", "buffer variables cannot be declared outside interface blocks"},
             {vertex, "310 es", "float a[];", "unsized array declarations are not allowed in GLSL ES"},
             {vertex, "450", "float a[2][];", "only the outermost array dimension can be unsized, but got float[2][]"},
             {vertex, "450", "uniform atomic_uint a[];", "Unsized array of atomic_uint is not allowed"},
             {vertex, "450", "highp struct S { float a; };", "precision qualifiers can't be applied to structures"},
             {vertex, "450", "void f() { uniform float u; }", "uniform variable `u' must be declared at global scope"},
             {vertex, "450", "void f() { in float u; }",
              "in variable `u' must be declared at global scope or in function parameter list"},
             {vertex, "450", "in bool b;", "vertex shader input / attribute cannot have type `bool'"},
             {vertex, "140", "in float b[2];", "vertex shader input / attribute cannot have array type"},
             {fragment, "450", "out mat2 m;", "fragment shader output cannot have struct or matrix type"},
             {fragment, "450", "out bool b;", "fragment shader output cannot have type bool"},
             {vertex, "310 es", "struct S { float a[2]; }; out S s;",
              "vertex shader output cannot have a struct that contains an array or struct"},
             {vertex, "310 es", "struct S { float a; }; out S s[2];",
              "vertex shader output cannot have an array of structs"},
             {vertex, "310 es", "out float s[2][2];", "vertex shader output cannot have an array of arrays"},
             {fragment, "310 es", "struct S { float a; }; in S s[2];",
              "fragment shader input cannot have an array of structs"},
         });
  // An unsized array may be declared again with a size, unlike the repeated `float a` refused
  // above. gl_FragDepth passes here because nothing has used it yet. The last row has an unsized
  // array in ES, which is refused for an ordinary variable but allowed for a per-vertex
  // tessellation input.
  expect(glsl_outcome::accepted,
         {
             {vertex, "450", "float a[]; float a[4];", ""},
             {fragment, "150", "in vec4 gl_FragCoord;", ""},
             {fragment, "420", "out float gl_FragDepth;", ""},
             {evaluation, "310 es", "#extension GL_EXT_tessellation_shader : require\nin highp float a[];", ""},
         });
  // A type without a name declares nothing, which is legal but probably unintended. With a
  // precision qualifier the message also points to the `precision` statement, because `mediump
  // float;` does not set a default. `float[][2]` stays a warning, since only its outermost
  // dimension is unsized.
  expect(glsl_outcome::warned,
         {
             {vertex, "300 es", "mediump float;",
              "empty declaration with precision qualifier, to set the default precision, use `precision mediump "
              "float;'"},
             {vertex, "450", "float;", "empty declaration"},
             {vertex, "450", "float[][2];", "empty declaration"},
         });
}

// Members are checked against the block that holds them, against each other, and against the
// built-in block they may redeclare. Each refused row breaks one of these and leaves the rest of
// the block valid.
TEST_F(declaration_rules, translates_blocks_and_structures) {
  // In the first row, b at offset 20 does not overlap a, which ends at 16, but a vec4 in std140
  // must start at a multiple of 16. A member's xfb_buffer of 1 is compared with the block's 0
  // although the block names none, so the default counts. The gl_PerVertex rows differ by stage: a
  // geometry input must be called gl_in, a control output gl_out, and a vertex output may have no
  // instance name.
  expect(
      glsl_outcome::refused,
      {
          {vertex, "450", "layout(std140) uniform B { vec4 a; layout(offset = 20) vec4 b; };",
           "layout qualifier offset must be a multiple of the base alignment of vec4"},
          {vertex, "450", "out gl_PerVertex { vec4 gl_Position; vec4 foo; };",
           "redeclaration of gl_PerVertex can only include built-in variables"},
          {geometry, "450", "in gl_PerVertex { vec4 gl_Position; } foo[];",
           "gl_PerVertex input must be redeclared as gl_in[]"},
          {control, "450", "out gl_PerVertex { vec4 gl_Position; } foo[];",
           "gl_PerVertex output must be redeclared as gl_out[]"},
          {vertex, "450", "out gl_PerVertex { vec4 gl_Position; } foo;",
           "gl_PerVertex output may not be redeclared with an instance name"},
          {vertex, "450", "uniform gl_PerVertex { vec4 gl_Position; };",
           "gl_PerVertex must be declared as an input or an output"},
          {vertex, "130", "struct S { float a; }; struct S { int a; };", "struct `S' previously defined"},
          {vertex, "300 es", "struct S { float a; }; struct S { float a; };", "struct `S' previously defined"},
          {fragment, "300 es", "precision highp vec4;",
           "default precision statements apply only to float, int, and opaque types"},
          {vertex, "310 es", "buffer B { int a[]; int b; };",
           "unsized array `a' definition: only last member of a shader storage block can be defined as unsized "
           "array"},
          {geometry, "450", "in B { float f; } b;", "geometry shader inputs must be arrays"},
          {vertex, "450", "uniform B { float f; } b[];", "unsized uniform block arrays not allowed in vertex shader"},
          {vertex, "450", "layout(std140) uniform B { layout(std430) float f; };",
           "uniform/shader storage block layout qualifiers std140, std430, packed, and shared can only be applied "
           "to uniform/shader storage blocks, not members"},
          {vertex, "450", "out B { layout(xfb_buffer = 1) float f; };",
           "xfb_buffer layout qualifier on interface block member does not match the interface block (1 vs 0)"},
          {geometry, "450", "layout(stream = 1) out B { layout(stream = 2) float f; };",
           "stream layout qualifier on interface block member does not match the interface block (2 vs 1)"},
          {vertex, "450", "out B { layout(location = 0) float f; float g; };",
           "when block-level location layout qualifier is not supplied either all members must have a location "
           "layout qualifier or all members must not have a location layout qualifier"},
          {vertex, "450", "uniform B { coherent float f; };",
           "memory qualifiers may only be applied in the declarations of image variables, buffer variables, and "
           "shader storage blocks"},
          {vertex, "450", "layout(align = 3) buffer B { float a; };", "align layout qualifier is not a power of 2."},
          {geometry, "450", "layout(stream = 5) out B { float a; };",
           "invalid stream specified 5 is larger than MAX_VERTEX_STREAMS - 1 (3)."},
      });
  // GLSL allows both memory qualifiers on one block, which leaves queries such as length().
  expect(glsl_outcome::accepted, {{vertex, "450", "readonly writeonly buffer B { int a; };", ""}});
  // The matrix order has no effect on a float, so the shader still compiles and the message is
  // only a warning about portability.
  expect(glsl_outcome::warned,
         {{vertex, "450", "uniform B { layout(row_major) float a; };",
           "uniform block layout qualifiers row_major and column_major applied to non-matrix types "
           "may be rejected by older compilers"}});
}

// A block's transform-feedback buffer is checked only when one is written, so that blocks compile where there is no
// transform feedback.
TEST_F(declaration_rules, checks_the_transform_feedback_buffer_only_of_blocks_that_name_one) {
  // Runs before the limit is changed. With the context's default, the highest buffer is 3, so 4 is
  // the first number refused.
  expect(glsl_outcome::refused,
         {{vertex, "450", "layout(xfb_buffer = 4) out B { float f; };",
           "invalid xfb_buffer specified 4 is larger than MAX_TRANSFORM_FEEDBACK_BUFFERS - 1 (3)."}});
  // Simulates a driver without transform feedback. The change lasts for the rest of this test, so
  // the order of the calls around it matters.
  context.constants.max_transform_feedback_buffers = 0;
  // Uniform, storage and output blocks that name no buffer. Their implied buffer 0 would already
  // fail against a limit of 0, so these rows break if the check is made on each block regardless.
  expect(glsl_outcome::accepted, {
                                     {vertex, "140", "uniform B { vec4 a; }; void main() { gl_Position = a; }", ""},
                                     {fragment, "430", "buffer B { vec4 a; }; out vec4 c; void main() { c = a; }", ""},
                                     {vertex, "150", "out B { vec4 v; };", ""},
                                 });
  // With no buffers the highest allowed number is 0 - 1 = -1, so even buffer 0 is too large. The
  // comparison has to be signed: in unsigned arithmetic the bound would wrap to 4294967295 and let
  // the block through.
  expect(glsl_outcome::refused,
         {{vertex, "450", "layout(xfb_buffer = 0) out B { float f; };",
           "invalid xfb_buffer specified 0 is larger than MAX_TRANSFORM_FEEDBACK_BUFFERS - 1 (-1)."}});
}

// Layout qualifiers depend on the version, on the kind of variable, and on each other. The refused
// rows keep to one fault each, and the accepted table below repeats several of them with just that
// fault removed.
TEST_F(declaration_rules, checks_variable_layouts) {
  // An explicit location on a vertex input is too early at 1.50, and on a vertex output at 4.00.
  // An index must be 0 or 1, and it needs a location beside it. The atomic counter offset of 2 is
  // misaligned because a counter takes 4 bytes. The depth rows fail over the variable's name: f is
  // not gl_FragDepth, whether the qualifier comes from 4.50 itself or from the extension under
  // 4.10.
  expect(
      glsl_outcome::refused,
      {
          {vertex, "150", "layout(location = 2) in vec4 v;", "shader input explicit location requires"},
          {vertex, "400", "layout(location = 1) out vec4 c;", "GL_ARB_separate_shader_objects extension or GLSL 4.20"},
          {fragment, "450", "layout(location = 0, index = 2) out vec4 c;", "explicit index may only be 0 or 1"},
          {fragment, "450", "layout(index = 1) out vec4 c;", "explicit index requires explicit location"},
          {vertex, "450", "layout(binding = 0, offset = 2) uniform atomic_uint b;", "misaligned atomic counter offset"},
          {fragment, "450", "layout(depth_any) out float f;",
           "depth layout qualifiers can be applied only to gl_FragDepth"},
          {fragment, "410", "#extension GL_ARB_conservative_depth : enable\nlayout(depth_greater) out float f;",
           "depth layout qualifiers can be applied only to gl_FragDepth"},
          {vertex, "450", "layout(xfb_buffer = 4) out vec4 v;",
           "invalid xfb_buffer specified 4 is larger than MAX_TRANSFORM_FEEDBACK_BUFFERS - 1 (3)."},
          {vertex, "450", "layout(std140) float f;",
           "uniform and shader storage block layout qualifiers std140, std430, packed, and shared can only be "
           "applied to uniform or shader storage blocks, not members"},
          {vertex, "450", "layout(row_major) float f;",
           "uniform block layout qualifiers row_major and column_major may not be applied to variables outside of "
           "uniform blocks"},
          {fragment, "450",
           "#extension GL_ARB_fragment_shader_interlock : require\nlayout(pixel_interlock_ordered) out vec4 c;",
           "interlock layout qualifiers: pixel_interlock_ordered, pixel_interlock_unordered, "
           "sample_interlock_ordered and sample_interlock_unordered, only valid in fragment shader input layout "
           "declaration."},
      });
  // The matching valid forms: a vertex input location at 3.30 instead of 1.50, index 1 together
  // with a location, and depth_greater on gl_FragDepth itself. The uniform row gives a location to
  // an array of matrices, which takes more than one.
  expect(glsl_outcome::accepted, {
                                     {vertex, "330", "layout(location = 2) in vec4 v;", ""},
                                     {vertex, "450", "layout(location = 3) uniform mat4 m[2];", ""},
                                     {fragment, "450", "layout(location = 0, index = 1) out vec4 c;", ""},
                                     {fragment, "420", "layout(depth_greater) out float gl_FragDepth;", ""},
                                 });
}

// A prototype and a definition belong together when their parameter types agree. After that the
// qualifiers must agree as well, while names are free to differ or be absent.
TEST_F(declaration_rules, matches_prototypes) {
  // The rows on f with `out` show where the message gets the parameter's name: from whichever
  // declaration has one, x from the second or y from the first. The rows on sin separate two ES
  // rules: 1.00 refuses a function with the built-in's own parameter types, while 3.00 refuses any
  // function of that name, overloads included.
  expect(glsl_outcome::refused,
         {
             {vertex, "450", "void f(void, int a) {}", "`void' parameter must be only parameter"},
             // The prototype's parameter has no name, so the definition's names it.
             {vertex, "450", "void f(int); void f(out int x) {}",
              "function `f' parameter `x' qualifiers don't match prototype"},
             {vertex, "450", "void f(in int y); void f(out int);",
              "function `f' parameter `y' qualifiers don't match prototype"},
             {vertex, "450", "void f() {} void f() {}", "function `f' redefined"},
             {vertex, "300 es", "float sin(float x) { return x; }",
              "A shader cannot redefine or overload built-in function `sin' in GLSL ES 3.00"},
             {vertex, "100", "float sin(float x) { return x; }",
              "A shader cannot redefine built-in function `sin' in GLSL ES 1.00"},
             {vertex, "450", "int f() { }", "function `f' has non-void return type int, but no return statement"},
             {vertex, "450", "int main() { return 0; }", "main() must return void"},
             {vertex, "450", "void main(int x) {}", "main() must not take any parameters"},
         });
  // `void` alone means no parameters, unlike `void, int a` above. A prototype may follow its
  // definition, because it adds no second body. Under ES 1.00 sin may be overloaded for int, a
  // type the built-in does not take.
  expect(glsl_outcome::accepted, {
                                     {vertex, "450", "void f(void) {}", ""},
                                     {vertex, "450", "void f() {} void f();", ""},
                                     {vertex, "100", "int sin(int x) { return x; }", ""},
                                 });
}

// Not declarations, but the statements, calls and constructors that the same tables check best.
TEST_F(declaration_rules, translates_statements_calls_and_constructors) {
  // In the first row both calls must resolve, sin(1) to the shader's int version and sin(1.0) to
  // the built-in, since ES 1.00 converts no int to float. The second row is desktop GLSL, where
  // sin(1) reaches the shader's float version by conversion. The row with a[i++] passes an out
  // argument whose index has a side effect, and f(v.y) passes one component of a vector. In the
  // switch row, default stands between two case labels.
  expect(glsl_outcome::accepted,
         {
             {vertex, "100", "int sin(int x) { return x; } void main() { int a = sin(1); float b = sin(1.0); }", ""},
             {vertex, "450", "float sin(float x) { return x; } void main() { float a = sin(1); }", ""},
             {vertex, "110", "float f; void f() {} void main() { f(); }", ""},
             {vertex, "450", "void f(out float a) {} void main() { float a[2]; int i = 0; f(a[i++]); }", ""},
             {vertex, "450", "void f(out float a) {} void main() { vec2 v; f(v.y); }", ""},
             {vertex, "450", "void main() { mat3 m = mat3(mat2(1.0)); mat2 n = mat2(m); mat2 c = mat2(vec4(1)); }", ""},
             {vertex, "450", "void main() { bool b = bool(mat2(1.0)); }", ""},
             {vertex, "450", "struct S { float a; int b[2]; }; S s = { 1.0, { 2, 3 } };", ""},
             {vertex, "450", "void main() { int i = 0; switch (i) { case 1: default: case 2: break; } }", ""},
         });
  // Many rows are one step from an accepted one. `mat2(vec4(1))` supplies exactly the four values
  // a mat2 holds, while five values are too many for a vec4. A matrix built from a matrix passes
  // by itself and fails with a further argument. Bool does not convert to float, so S(true) and
  // the array with true are refused, though integers convert elsewhere. Calling f() when f is a
  // variable works under 1.10 and fails here under 4.50.
  expect(
      glsl_outcome::refused,
      {
          {vertex, "450", "float f; void main() { f(); }", "no function with name 'f'"},
          {vertex, "450", "void main() { mat2 m = mat2(mat2(1.0), 1.0); }",
           "too many parameters to `mat2' constructor"},
          {vertex, "450", "void main() { mat3 m = mat3(mat2(1.0), 1.0); }",
           "for matrix `mat3' constructor, matrix must be only parameter"},
          {vertex, "450", "struct S { float a; }; void main() { S t = S(true); }",
           "parameter type mismatch in constructor for `S.a' (bool vs float)"},
          {vertex, "450", "void main() { vec4(1.0, 2.0, 3.0, 4.0, 5.0); }",
           "too many parameters to `vec4' constructor"},
          {vertex, "450", "void main() { sampler2D(1u); }", "cannot construct opaque type `sampler2D'"},
          {vertex, "450", "void main() { float a[2] = float[2](1.0, true); }",
           "type error in array constructor: expected: float, found bool"},
          {vertex, "450", "void main() { int i; i = ~1.0; }", "operand of `~' must be an integer"},
          {vertex, "450", "void main() { bool b = 1 && true; }", "LHS of `&&' must be scalar boolean"},
          {vertex, "450", "void main() { if (1) {} }", "if-statement condition must be scalar boolean"},
          {vertex, "450", "void main() { while (1) {} }", "loop condition must be scalar boolean"},
          {vertex, "450", "void main() { switch (1.0) { } }", "switch-statement expression must be scalar integer"},
          {vertex, "450", "void main() { int i; switch (i) { default: break; default: break; } }",
           "multiple default labels in one switch"},
          {vertex, "450", "void main() { continue; }", "continue may only appear in a loop"},
          {vertex, "450", "float f() { return; }", "`return' with no value, in function f returning non-void"},
          {vertex, "330", "float f() { return 1; }", "`return' with wrong type int, in function `f' returning float"},
          {vertex, "450", "void f() { return 1; }",
           "could not implicitly convert return value to void, in function `f'"},
          {vertex, "450", "void g() {} void f() { return g(); }",
           "void functions can only use `return' without a return argument"},
          {vertex, "450", "void main() { x = 1; }", "`x' undeclared"},
          {vertex, "450", "void main() { float a[2]; a[1.0]; }", "array index must be integer type"},
          {vertex, "450", "void main() { float f; f[0]; }", "cannot dereference non-array / non-matrix / non-vector"},
          {vertex, "450", "struct S { float a; }; void main() { S s; s.b; }", "cannot access field `b' of structure"},
          {vertex, "120", "varying vec4 gl_TexCoord[100];",
           "`gl_TexCoord' array size cannot be larger than gl_MaxTextureCoords"},
          {vertex, "450", "void main() { float f; f.foo(); }", "unknown method: `foo'"},
          {vertex, "450", "void main() { float f; f.length(); }", "length called on scalar."},
          {fragment, "450", "in float v; void main() { interpolateAtCentroid(v + 1.0); }",
           "parameter `interpolant` must be a shader input"},
          // ES takes an element of an input array, but no member of a block.
          {fragment, "320 es",
           "precision highp float; in B { vec4 m; } b; out vec4 c; void main() { c = interpolateAtCentroid(b.m); }",
           "parameter `interpolant` must be a shader input"},
          {vertex, "450", "layout(rgba8i) uniform iimage2D i; void main() { imageAtomicAdd(i, ivec2(0), 1); }",
           "Image atomic functions should use r32i/r32ui format qualifier"},
      });
}
}  // namespace
}  // namespace brelind
