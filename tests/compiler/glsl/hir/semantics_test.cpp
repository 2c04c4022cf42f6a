/*
 * Translates short GLSL shaders to IR and compares what the translator leaves behind with what is
 * expected: its info log, the printed IR, and the offsets and locations in the symbol table. Two
 * large tables give a stage, a version, a text and a piece of the log to the shared log helpers.
 * The other tests call the fixture's translate and read the state or the instructions of the
 * translated_shader it returns. Tests on repeated messages break a field selection on purpose and
 * cut the locations from the log, so that one expectation serves many texts.
 */
#include <gtest/gtest.h>

#include "compiler/glsl/ir/print.h"
#include "compiler/types/shader_slots.h"
#include "support/glsl/log_cases.h"

namespace brelind {
namespace {

using namespace glsl_stages;

// googletest builds a new fixture for each test, so the shaders of one test share a context while
// separate tests do not. The language version travels with each shader, not with the context, so
// desktop and ES texts can sit in one table.
class semantics : public testing::Test {
 protected:
  translated_shader translate(gl_shader_stage stage, const std::string& version, const std::string& text) {
    return translate_versioned(context, stage, version, text);
  }

  glsl_test_context context{gl_api::compat};
};

// The first character of a row's message picks the expected outcome, so the message of a valid
// shader must be an empty string and not null. Some rows carry arithmetic: a double at component 3
// takes components 3 and 4, hence `4 > 3`; three rows of two ints give b the size 3 - 2 = 1;
// writing a[5] rules out the later size 4; offset 8 falls inside the vec4 that fills bytes 0 to
// 15.
TEST_F(semantics, accepts_or_reports) {
  // An empty message stands for a valid shader.
  const glsl_log_case cases[] = {
      {vertex, "110", "void main() { 1 + 1.0; }", "0:2(15): error: could not implicitly convert operands"},
      {vertex, "120", "void main() { gl_Position = ftransform() * 2; }", ""},
      {vertex, "330", "uint u = 1;", "initializer of type int cannot be assigned to variable of type uint"},
      // GLSL 4.00 converts matrices of floats to matrices of doubles.
      {vertex, "400", "void f(dmat3x2 m); void main() { dmat2 d = mat2(1.0); f(mat3x2(1.0)); }", ""},
      {vertex, "400", "void main() { dmat2 d = mat3(1.0); }", "cannot be assigned to variable of type dmat2"},
      {vertex, "450", "void main() { vec4(mat2(1.0)[0], 1); }", "too few components"},
      {vertex, "450", "void main() { mat2 m; vec2 v = vec2(m); mat3 n = mat3(vec4(m), v, v, 1); }", ""},
      {vertex, "450", "float a[] = vec2[](vec2(1));", "cannot be assigned to variable of type float[]"},
      {vertex, "450", "int a[][] = {{1, 2}, {3, 4}, {5, 6}}; int b[a.length() - a[0].length()];", ""},
      {vertex, "450",
       "struct S { mat2 m; vec2 v; }; S s[2] = {{{{1, 2}, {3, 4}}, {5, 6}}, {{{7, 8}, {9, 0}}, {1, 2}}};", ""},
      {vertex, "450", "struct S { mat2 m; }; S s[1] = {{{{1, 2}, {3, 4}, {5, 6}}}};",
       "matrix constructor must have 2 parameters"},
      {vertex, "450", "float a[]; void f() { a[5] = 1; } float a[4];", "array size must be > 5"},
      {vertex, "450", "int a[2000000000]; bool b = a == a;", "memory exhausted"},
      {vertex, "450", "vec2 f(); void main() { f().x = 1; }", "non-lvalue in assignment"},
      {vertex, "450", "void main() { int a, b; (true ? a : b) = 1; }", "assignment to conditional"},
      {vertex, "450", "void f(out int a); void main() { int x; f(x++); }", "references a post-increment operation"},
      {vertex, "450", "void f(); void main() { bool b = true; b ? f() : f(); }", ""},
      {vertex, "450", "void f(float a, int b); void f(int a, float b); void main() { f(1, 1); }",
       "   void f(int, float)"},
      {vertex, "450", "void atomicAdd() {} void main() { atomicAdd(); }", ""},
      {vertex, "450", "void main() { int x; atomicAdd(x, 1); }", "must be a buffer or shared variable"},
      {vertex, "450", "void f() { f(); }", "recursion"},
      {vertex, "450", "buffer B { int a; readonly int b; } i; void main() { i.a = i.b; }", ""},
      {vertex, "450", "buffer B { readonly int a; int b; } i; void main() { i.a = 1; }", "read-only variable"},
      {vertex, "450", "buffer B { writeonly int a; int b; } i; void main() { i.b = i.a; }", "write-only variable `a'"},
      {vertex, "450", "readonly writeonly buffer B { int a[]; }; void main() { int n = a.length(); }", ""},
      {vertex, "450", "layout(binding = 90) uniform atomic_uint c;", "atomic counter buffer bindings"},
      {vertex, "450", "layout(std140) uniform B { vec4 a; layout(offset = 8) float b; };", "overlaps previous member"},
      {vertex, "450", "layout(location = 0, component = 3) out double d;", "component overflow (4 > 3)"},
      {vertex, "450", "out gl_PerVertex { vec4 gl_Position; }; void main() { gl_PointSize = 1; }", "undeclared"},
      {vertex, "450",
       "subroutine int T(int x); subroutine(T) int f(int x) { return x; } subroutine uniform T u[2];"
       "void main() { u[gl_VertexID](1); }",
       ""},
      {vertex, "450", "subroutine int T(int x); subroutine(T) float f(int x) { return 1; }",
       "return types do not match"},
      {vertex, "300 es", "vec4 texture2D(sampler2D s, vec2 p) { return texture(s, p); }", ""},
      {fragment, "320 es",
       "precision highp float; in vec4 a[2]; out vec4 c; void main() { c = interpolateAtCentroid(a[1]); }", ""},
      {fragment, "450", "in B { vec4 m; } b; out vec4 c; void main() { c = interpolateAtCentroid(b.m); }", ""},
      {vertex, "300 es", "int sin(int x);", "cannot redefine or overload"},
      {control, "450", "layout(vertices = 3) out; out int o[]; void main() { o[0] = 1; }",
       "indexed by gl_InvocationID"},
      {control, "450", "void main() { if (true) barrier(); }", "may not be used in control flow"},
      {geometry, "450", "in vec4 p[2]; layout(triangles) in;", "implies 3 vertices per primitive"},
      {geometry, "450", "layout(lines) in; in gl_PerVertex { vec4 gl_Position; } gl_in[]; int a[gl_in.length()];", ""},
      {fragment, "450", "layout(depth_less) out float gl_FragDepth; layout(origin_upper_left) in vec4 gl_FragCoord;",
       ""},
      {fragment, "130", "out vec4 c; void main() { gl_FragColor = c = vec4(1); }", "both `gl_FragColor' and `c'"},
      {fragment, "300 es", "void main() { { precision highp float; float a; } float b; }", "No precision specified"},
      {compute, "450", "layout(local_size_x = 8) in; shared int a[gl_WorkGroupSize.x];", ""},
      {compute, "450", "layout(local_size_x = 8) in; layout(local_size_x = 4) in;", "does not match previous"},
      {vertex, "450", "layout(xfb_buffer = 4, xfb_stride = 16) out;", "xfb_buffer"},
      {vertex, "450", "layout(xfb_buffer = 5) out vec4 v;", "xfb_buffer"},
      {vertex, "450", "readonly buffer B { int a; writeonly int b; } i; void main() { i.a = 1; }",
       "read-only variable"},
      {vertex, "450",
       "layout(rgba8) uniform readonly image2D img; vec4 f(in readonly image2D i) { return imageLoad(i, ivec2(0)); } "
       "void main() { f(img); }",
       ""},
      {vertex, "450",
       "#extension GL_OVR_multiview : require\nlayout(num_views = 2) in; void main() { uint v = gl_ViewID_OVR; }", ""},
      {vertex, "450",
       "void main() { uvec2 a, b, h, l; umulExtended(a, b, h, l); ivec3 c, d, e, g; imulExtended(c, d, e, g); }", ""},
      {compute, "450",
       "#extension GL_ARB_gpu_shader_int64 : require\n#extension GL_NV_shader_atomic_int64 : require\n"
       "layout(local_size_x = 1) in; buffer B { uint64_t u; int64_t i; };"
       "void main() { atomicAdd(u, 1ul); atomicExchange(i, 2l); atomicCompSwap(u, 1ul, 2ul); }",
       ""},
  };
  // Valid shaders may warn.
  for (const glsl_log_case& c : cases)
    expect_log(context, *c.message ? glsl_outcome::refused : glsl_outcome::warned, c);
}

// The IR that operators leave: swapped comparisons, short-circuits only where the right operand has effects, a
// constant condition that makes no code, and the old value of a post-increment kept even when unused.
TEST_F(semantics, operators_translate_to_their_ir_forms) {
  // `a > b` is expected as `b < a`, and `a <= b` as `b >= a`. Exchanging the operands, unlike
  // negating the opposite comparison, keeps the result false when one of them is a NaN. The pieces
  // are matched to the letter, so doubled spaces and the space before a closing parenthesis are
  // part of the expectation.
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"uniform float a, b; void main() { bool r = a > b; }", {"(expression bool < (var_ref b) (var_ref a) )"}},
      {"uniform float a, b; void main() { bool r = a <= b; }", {"(expression bool >= (var_ref b) (var_ref a) )"}},
      {"uniform bool a, b; void main() { bool r = a && b; }", {"(expression bool && (var_ref a) (var_ref b) )"}},
      {"uniform bool a; bool f() { return true; } void main() { bool r = a && f(); }",
       {"and_tmp", "(if (var_ref a) ("}},
      {"uniform bool a; bool f() { return true; } void main() { bool r = a || f(); }", {"or_tmp"}},
      {"uniform int a, b; out int r; void main() { r = true ? a : b; }", {"(assign  (x) (var_ref r)  (var_ref a) )"}},
      {"out int r; void main() { int x = 1; x++; r = x; }", {"_post_incdec_tmp"}},
  };
  // and_tmp, or_tmp and _post_incdec_tmp are names of temporaries, and the check that
  // conditional_tmp is absent means something only while temporaries keep their names. The setting
  // is not part of the fixture, so the former value is held for the end of the test.
  const bool kept_names = temporaries_allocate_names.exchange(true);
  for (const auto& [text, pieces] : cases) {
    const translated_shader shader = translate(vertex, "450", text);
    // Any text in the log counts, a warning included, and ends the test before the IR is searched.
    ASSERT_EQ(shader.state->info_log, "") << text;
    const std::string ir = ir_to_string(shader.instructions);
    // Pieces are searched one by one from the start, so their order in the table says nothing
    // about their order in the IR. For `a && f()` both the temporary and an `if` on a are wanted:
    // the branch decides whether f is called.
    for (const char* piece : pieces) EXPECT_NE(ir.find(piece), std::string::npos) << text << "\n" << ir;
  }
  // The table can show that a piece is present but not that one is absent, so the constant
  // condition is translated again. The temporary translated_shader lives until the end of the full
  // expression, long enough for its instructions to be printed.
  const std::string folded = ir_to_string(
      translate(vertex, "450", "uniform int a, b; out int r; void main() { r = true ? a : b; }").instructions);
  EXPECT_EQ(folded.find("conditional_tmp"), std::string::npos) << folded;
  temporaries_allocate_names = kept_names;
}

// The texts of a log's messages, without their locations.
std::string without_locations(const std::string& log) {
  std::string texts;
  // There is no increment here because the body moves line past the newline it found. An empty log
  // gives an empty string.
  for (size_t line = 0; line < log.size();) {
    // Every line of the log has to end in a newline, the last one too, since both the copied
    // length and the next start are computed from end.
    const size_t end = log.find('\n', line);
    // The colon inside a location such as `0:2(26)` is followed by a digit, so the first colon
    // with a space is the one after the closing parenthesis.
    const size_t text = log.find(": ", line);
    // The count reaches up to and including the newline, which keeps the messages apart. For
    // `0:2(26): error: type mismatch` text is 7, so copying starts at 9, with the word `error`.
    texts += log.substr(text + 2, end - text - 1);
    line = end + 1;
  }
  return texts;
}

// An operand or target that has failed has said why; what uses it adds no message of its own. A failed field
// selection is also a type mismatch of its expression.
TEST_F(semantics, reports_each_fault_once) {
  // These logs are written out in full, locations included. `a += ivec3(1)` follows 14 + 20
  // characters and is reported at column 35. In `s.b.c = 1` the selection of b gives its two
  // messages at column 41, and neither the selection of c nor the assignment may add a third.
  const std::pair<const char*, const char*> cases[] = {
      {"void main() { ivec2 a = ivec2(1); a += ivec3(1); }",
       "0:2(35): error: vector size mismatch for arithmetic operator\n"},
      {"void main() { float f = 1.0; f &= 1; }", "0:2(30): error: LHS of `&=' must be an integer\n"},
      {"void main() { int i = 0; i.x = 1; }",
       "0:2(26): error: cannot access field `x' of non-structure / non-vector\n0:2(26): error: type mismatch\n"},
      {"struct S { int a; }; void main() { S s; s.b.c = 1; }",
       "0:2(41): error: cannot access field `b' of structure\n0:2(41): error: type mismatch\n"},
      {"void main() { int i = 0; i |= 1u; }",
       "0:2(26): error: could not implicitly convert operands to `|=` operator\n"},
      {"void main() { int i = 0; i += 1.0; }", "0:2(26): error: could not implicitly convert float to int\n"},
  };
  // Equality with the whole log is what catches a follow-up message; a search for a piece would
  // pass with extra ones present.
  for (const auto& [text, log] : cases) EXPECT_EQ(translate(vertex, "330", text).state->info_log, log) << text;
  // u is a single subroutine uniform, so subscripting it fails before there is anything to call.
  // The column is that of the index: u stands at 104, its bracket at 105 and the 0 at 106.
  EXPECT_EQ(translate(vertex, "450",
                      "subroutine int T(int x); subroutine(T) int f(int x) { return x; } subroutine uniform T u;"
                      "void main() { u[0](1); }")
                .state->info_log,
            "0:2(106): error: cannot dereference non-array / non-matrix / non-vector\n");

  // One fault gives both lines. Without locations the same text fits uses in which s.b stands at
  // different columns.
  constexpr const char* failed_field = "error: cannot access field `b' of structure\nerror: type mismatch\n";
  // With `++s.b` and `s.b++` the target also belongs to a uniform, which a shader may not write,
  // yet the failed selection is expected to be the sole complaint.
  for (const char* use : {"s.b + 1", "-s.b", "++s.b", "~s.b", "s.b < 1", "s.b == 1", "s.b & 1", "1 << s.b", "s.b % 2",
                          "!s.b", "s.b && true", "s.b ^^ true", "s.b ? 1 : 2", "true ? s.b : 1", "s.b++"}) {
    // The added semicolon makes the use an expression statement whose value is dropped, so a
    // further message could come only from the operator itself.
    const std::string log =
        translate(vertex, "330", std::string("struct S { int a; }; uniform S s; void main() { ") + use + "; }")
            .state->info_log;
    EXPECT_EQ(without_locations(log), failed_field) << use;
  }

  // A fault of its own is still reported.
  EXPECT_EQ(translate(vertex, "450", "struct S { int a; }; uniform S s; void main() { vec2(1.0, 2.0, s.b); }")
                .state->info_log,
            "0:2(64): error: cannot access field `b' of structure\n"
            "0:2(64): error: type mismatch\n"
            "0:2(49): error: too many parameters to `vec2' constructor\n");

  // A return type that failed was reported with its function.
  for (const char* text : {"void[2] f() { return 1; }", "void[2] f() { return; }", "void[2] f() {}"})
    EXPECT_EQ(translate(vertex, "450", text).state->info_log,
              "0:2(9): error: function `f' has undeclared return type `void'\n")
        << text;

  // Nor the uses of a parameter whose declaration failed, nor a call of its function.
  EXPECT_EQ(
      translate(vertex, "450", "void f(float x[]) { x[0] = x[1]; } void main() { float a[1]; f(a); }").state->info_log,
      "0:2(8): error: arrays passed as parameters must have a declared size\n");

  // Nor does a constructor, a method or a statement that is given one.
  for (const char* body :
       {"int i = int(s.b);", "vec2 v = vec2(1.0, s.b);", "mat2 m = mat2(s.b);", "S t = S(s.b);",
        "float a[] = float[](1.0, s.b);", "float a[2] = float[2](s.b, 1.0);", "vec2 v = {1.0, s.b};", "S t = {s.b};",
        "int n = s.b.length();", "if (s.b) {}", "while (s.b) {}", "for (; s.b;) {}", "do {} while (s.b);",
        "switch (s.b) { default: break; }", "switch (1) { case s.b: break; }", "return s.b;", "s.b, 1;"}) {
    // The body sits in a function that returns int, so `return s.b;` is held against a real return
    // type, and the appended return serves the bodies that have none. Rows such as `vec2 v = {1.0,
    // s.b};` need a late version: the table of refusals below has brace initializers rejected at
    // 410.
    const std::string log = translate(vertex, "450",
                                      std::string("struct S { int a; }; uniform S s; void f(float x); "
                                                  "void g(out float x); int main2() { ") +
                                          body + " return 1; }")
                                .state->info_log;
    // A condition, a case label or a constructor could each object to a value of the wrong type;
    // an exact match shows that they hold back when the value has already failed.
    EXPECT_EQ(without_locations(log), failed_field) << body;
  }
}

// A call with an argument that has failed matches no signature, and says which there were.
TEST_F(semantics, lists_the_candidates_of_a_call_whose_argument_failed) {
  // The messages listed are those that follow the two about s.b itself. The failed argument is
  // printed as `error`, and a candidate without its qualifiers, so the out parameter of g reads as
  // `void g(float)`. h is declared nowhere and u is a subroutine uniform; both get the answer that
  // no function has the name.
  const std::pair<const char*, const char*> cases[] = {
      {"f(s.b);", "error: no matching function for call to `f(error)'; candidates are:\nerror:    void f(float)\n"},
      {"g(s.b);", "error: no matching function for call to `g(error)'; candidates are:\nerror:    void g(float)\n"},
      {"h(s.b);", "error: no function with name 'h'\n"},
      {"u(s.b);", "error: no function with name 'u'\n"},
  };
  for (const auto& [body, messages] : cases) {
    const std::string log = translate(vertex, "450",
                                      std::string("struct S { int a; }; uniform S s; void f(float x); "
                                                  "void g(out float x); subroutine int T(int x);"
                                                  "subroutine(T) int k(int x) { return x; } subroutine uniform T u;"
                                                  "void main() { ") +
                                          body + " }")
                                .state->info_log;
    // The argument's own messages come first, ahead of those about the call. Each candidate is a
    // separate line of the log with its own location, which is why `error:` still precedes it
    // after the stripping.
    EXPECT_EQ(without_locations(log),
              std::string("error: cannot access field `b' of structure\nerror: type mismatch\n") + messages)
        << body;
  }
  const std::string log =
      translate(vertex, "450", "struct S { int a; }; uniform S s; void main() { float f = sin(s.b); }").state->info_log;
  // Searched for and not compared in full, because sin has an overload for each vector size and
  // the list would have to name them all. This log keeps its locations, so the pieces begin after
  // them.
  EXPECT_NE(log.find("no matching function for call to `sin(error)'; candidates are:\n"), log.npos) << log;
  EXPECT_NE(log.find("error:    float sin(float)\n"), log.npos) << log;
}

// Each refusal of the calls, constructors, subscripts, statements and function headers, with its own message.
TEST_F(semantics, refuses_with_the_rule_that_fails) {
  // The version is often what puts a rule in force: length() on a matrix is refused at 410, and a
  // block array index that is not constant at 330 for uniform blocks and at 310 es for storage
  // blocks. Other rows sit just past a limit: v[4] on a vec4 whose last index is 3, two columns
  // for a mat3x2 that has three, index 300 where 255 is the highest. `xyrg` mixes two sets of
  // component names.
  const glsl_log_case cases[] = {
      {vertex, "450", "void f(inout int a); const int c = 1; void main() { f(c); }",
       "function parameter 'inout a' is not an lvalue"},
      {vertex, "450", "void f(inout int a); uniform int c; void main() { f(c); }",
       "function parameter 'inout a' references the read-only variable 'c'"},
      {fragment, "450", "uniform sampler2D s; uniform int i; void main() { textureOffset(s, vec2(0), ivec2(i)); }",
       "parameter `in offset' must be a constant expression"},
      {fragment, "430", "in vec4 p; void main() { interpolateAtCentroid(p.x); }",
       "parameter `interpolant` must not be swizzled"},
      {fragment, "450",
       "#extension GL_ARB_fragment_shader_interlock : enable\nvoid main() { endInvocationInterlockARB(); }",
       "endInvocationInterlockARB may not be used before beginInvocationInterlockARB"},
      {fragment, "450",
       "#extension GL_ARB_fragment_shader_interlock : enable\n"
       "void main() { beginInvocationInterlockARB(); beginInvocationInterlockARB(); }",
       "beginInvocationInterlockARB may not be used twice"},
      {fragment, "450",
       "#extension GL_ARB_fragment_shader_interlock : enable\nvoid f() { beginInvocationInterlockARB(); }",
       "beginInvocationInterlockARB() may only be used in main()"},
      {control, "450", "layout(vertices = 3) out; void main() { return; barrier(); }",
       "barrier() may not be used after return"},
      {vertex, "110", "void main() { float a[2]; int n = a.length(); }", "methods not supported"},
      {vertex, "450", "void main() { float a[2]; int n = a.length(1); }", "length method takes no arguments"},
      {vertex, "410", "void main() { mat3 m; int n = m.length(); }",
       "length method on matrix only available with ARB_shading_language_420pack"},
      {vertex, "420", "float a[]; void main() { int n = a.length(); }",
       "length called on unsized array only available with ARB_shader_storage_buffer_object"},
      {vertex, "450",
       "subroutine void T(); subroutine(T) void f() {} subroutine uniform T u[2]; void main() { w[1](); }",
       "Unknown subroutine `w'"},
      {vertex, "450", "void main() { 1.0(); }", "function name is not an identifier"},
      {vertex, "110", "void main() { float[2](1.0, 2.0); }", "array constructors forbidden"},
      {vertex, "110", "void main() { mat2(mat3(1.0)); }", "cannot construct `mat2' from a matrix"},
      {vertex, "450", "float a[3] = float[3](1.0, 2.0);", "array constructor must have exactly 3 parameters"},
      {vertex, "450", "float a[] = float[]();", "array constructor must have at least 1 parameter"},
      {vertex, "450", "struct S { int a; }; S s = S(1, 2);", "too many parameters in constructor for `S'"},
      {vertex, "450", "subroutine void T(); void main() { T(); }", "subroutine name cannot be a constructor `T'"},
      {vertex, "450",
       "#extension GL_ARB_bindless_texture : enable\nuniform sampler2D s; void main() { uvec3 z = uvec3(s); }",
       "sampler and image types can only be converted to a pair of 32-bit unsigned integers"},
      {vertex, "450", "#extension GL_ARB_bindless_texture : enable\nvoid main() { sampler2D t = sampler2D(1u); }",
       "sampler and image types can only be converted from a pair of 32-bit unsigned integers"},
      {vertex, "410", "vec2 v = {1.0, 2.0};", "C-style initialization requires the GL_ARB_shading_language_420pack"},
      {vertex, "450", "float f = {1.0};", "aggregates can only initialize vectors, matrices, arrays, and structs"},
      {vertex, "450", "mat3x2 m = {vec2(1), vec2(1)};", "matrix constructor must have 3 parameters"},
      {vertex, "450", "vec2 v = {vec2(1), 1.0};", "type error in vector constructor: expected: float, found vec2"},
      {vertex, "450", "void main() { vec4 v = vec4(1); v[4]; }", "vector index must be < 4"},
      {vertex, "450", "void main() { mat2 m = mat2(1); m[-1]; }", "error index must be >= 0"},
      {vertex, "450", "void main() { vec4 v = vec4(1); v.xyrg; }", "invalid swizzle / mask `xyrg'"},
      {vertex, "330", "uniform B { vec4 x; } b[2]; uniform int i; void main() { b[i].x; }",
       "uniform block array index must be constant"},
      {vertex, "310 es", "buffer B { vec4 x; } b[2]; uniform int i; void main() { b[i].x; }",
       "shader storage block array index must be constant"},
      {vertex, "450", "buffer B { float x[]; float y; }; uniform int i; void main() { x[i]; }",
       "Indirect access on unsized array is limited to the last member of SSBO."},
      {vertex, "450", "float a[]; uniform int i; void main() { a[i]; }", "unsized array index must be constant"},
      {fragment, "310 es",
       "layout(rgba8) uniform highp readonly image2D im[2]; uniform int i; void main() { imageLoad(im[i], ivec2(0)); }",
       "image arrays indexed with non-constant expressions are forbidden in GLSL ES."},
      {vertex, "450", "uniform int u; void main() { switch (u) { case 1: case 1: break; } }", "duplicate case value"},
      {vertex, "330", "uniform uint u; void main() { switch (u) { case 1: break; } }",
       "type mismatch with switch init-expression and case label (int != uint)"},
      {vertex, "450", "uniform int u; void main() { switch (u) { case u: break; } }",
       "switch statement case label must be a constant expression"},
      {vertex, "450", "void main() { break; }", "break may only appear in a loop or a switch"},
      {vertex, "450", "void main() { discard; }", "`discard' may only appear in a fragment shader"},
      {vertex, "450", "void main() { -true; }", "operands to arithmetic operators must be numeric"},
      {vertex, "450", "buffer B { writeonly float a[]; }; void main() { float x = a[0] + a[1]; }",
       "Read from write-only variable `a'"},
      {vertex, "450", "subroutine void T(); subroutine(T) void f() {} subroutine(T) void f(int x) {}",
       "contains two or more function definitions with name `f', which is associated with a subroutine type"},
      {vertex, "450", "void main() { void g(); }", "declaration of function `g' not allowed within function body"},
      {vertex, "450", "out float f() { return 1.0; }", "function `f' return type has qualifiers"},
      {vertex, "450", "float[] f() { return float[](1.0); }",
       "function `f' return type array must be explicitly sized"},
      {vertex, "100", "float[2] f() { float a[2]; return a; }", "function `f' return type contains an array"},
      {vertex, "450", "sampler2D f();", "function `f' return type can't contain an opaque type"},
      {vertex, "450", "subroutine void T(); T f();", "function `f' return type can't be a subroutine type"},
      {vertex, "450", "int f; void f() {}", "function name `f' conflicts with non-function"},
      {vertex, "450", "void f(int) {}", "formal parameter lacks a name"},
      {vertex, "450", "void f(void x) {}", "named parameter cannot have type `void'"},
      {vertex, "450", "void f(int a[]) {}", "arrays passed as parameters must have a declared size"},
      {vertex, "110", "void f(out float a[2]) {}", "arrays cannot be out or inout parameters"},
      {vertex, "450", "void f(out sampler2D s) {}", "out and inout parameters cannot contain opaque variables"},
      {vertex, "450", "subroutine void T(); subroutine(T) void g();",
       "function declaration `g' cannot have subroutine prepended"},
      {vertex, "430", "subroutine void T(); layout(index = 300) subroutine(T) void g() {}",
       "invalid subroutine index (300) index must be a number between 0 and GL_MAX_SUBROUTINES - 1 (255)"},
      {vertex, "420", "subroutine void T(); layout(index = 3) subroutine(T) void g() {}",
       "subroutine index requires GL_ARB_explicit_uniform_location or GLSL 4.30"},
      {vertex, "450", "subroutine void T(int x); subroutine(T) void g() {}",
       "subroutine type mismatch 'T' - signatures do not match"},
      {vertex, "450", "subroutine(U) void g() {}", "unknown type 'U' in subroutine function definition"},
  };
  // One outcome covers the whole table, so a shader that must be accepted cannot be added to it.
  expect_logs(context, glsl_outcome::refused, cases);
}

TEST_F(semantics, records_layouts) {
  // The first line sets offset 8 for binding 1 without declaring a counter; first takes 8 and
  // second the next 4 bytes, at 12. In B, a is at 0, and b moves to 16 because align = 4 cannot
  // lower the alignment of a vec4. c follows at 32 with four columns of 8 bytes, so d lands at 32
  // + 32 = 64. In O the mat2 fills locations 3 and 4, which leaves 5 to f.
  const translated_shader shader = translate(vertex, "450", R"(
      layout(binding = 1, offset = 8) uniform atomic_uint;
      layout(binding = 1) uniform atomic_uint first, second;
      layout(std430, align = 4, row_major) buffer B { float a; vec4 b; layout(column_major) mat4x2 c; float d; };
      layout(location = 3) out O { mat2 e; vec4 f; };
      out gl_PerVertex { layout(xfb_offset = 16) vec4 gl_Position; };)");
  // The lookups below are dereferenced at once, so a refused shader has to end the test here.
  // Warnings are let through, unlike in the tests that want an empty log.
  ASSERT_FALSE(shader.state->error) << shader.state->info_log;
  // Refers into the state of shader and is valid as long as that lives. B and O have no instance
  // name, so their members are found as plain global names.
  const glsl_symbol_table& symbols = shader.state->symbols;
  // The first element spells out std::pair because a braced list alone gives the deduction no
  // type. For gl_Position the number is its xfb_offset, not a place in a buffer block.
  for (const auto& [name, offset] : {std::pair("second", 12), {"b", 16}, {"c", 32}, {"d", 64}, {"gl_Position", 16}})
    EXPECT_EQ(symbols.get_variable(name)->offset, offset) << name;
  // Location 0 is the slot VARYING_SLOT_VAR0, so the location is checked relative to it.
  EXPECT_EQ(symbols.get_variable("f")->location, VARYING_SLOT_VAR0 + 5);
}

}  // namespace
}  // namespace brelind
