// Shaders that need no lowering, taken straight from the front end to NIR and run.
#include <gtest/gtest.h>

#include <bit>
#include <map>

#include "compiler/glsl/passes/ir_to_nir.h"
#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/pipeline.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/core/validate.h"
#include "compiler/types/shader_slots.h"
#include "support/glsl/translated_shader.h"
#include "support/nir/interpreter.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// `log` appends a decimal digit to the result.
constexpr char prologue[] = R"(#version 450
    layout(location = 0) out int result;
    struct pair { int a; ivec2 b; };
    int log(int digit) { result = result * 10 + digit; return digit; }
    void log3(int a, int b, int c) { log(a); log(b); log(c); }
    int bump(inout int x) { return ++x; }
    void set(out int x, inout int i) { x = 7; i = 0; }
    pair make(int a) { return pair(a, ivec2(a + 1, 9)); }
    void main() { result = 0; int i = 1; float one = 1.0;)";

// Each body is pasted behind the prologue, which leaves main open, so the added brace closes it.
// Since log appends digits, the expected number shows both which calls ran and in what order. In
// the first case i = 0 takes default and falls through to case 2 (92), i = 1 logs 1 and breaks
// (921), i = 2 logs 2 (9212), and i = 3 takes default again, giving 921292. A leading zero leaves
// no trace: in the case of a[i] = ++i the index 1 is taken before the increment, the digits are 0,
// 2, 0, and the result is 20.
TEST(execution, gives_the_results_of_the_language) {
  const struct {
    const char* body;
    unsigned expected;
  } cases[] = {
      {"for (i = 0; i < 4; ++i) switch (i) { case 1: log(1); break; default: log(9); case 2: log(2); }", 921292},
      {"for (i = 1; i < 4; ++i) { switch (i) { default: switch (i) { case 2: continue; } log(8); } log(i); }", 8183},
      {"switch (i) { case 0: int x; case 1: x = 5; case 2: log(x); }", 5},
      {"do { int i = 9; log(3); continue; } while (++i < 3);", 33},
      {"while (bool more = i < 3) log(i++);", 12},
      {"i == 0 && log(1) > 0; i == 1 || log(2) > 0; i == 1 && log(3) > 0; i == 1 ? log(4) : log(5);", 34},
      {"log3(i, i++, i);", 112},
      {"log(i + bump(i)); ivec2 v = ivec2(i, i++); log3(v.x, v.y, i);", 3223},
      {"int a[3] = int[](0, 0, 0); a[i] = ++i; log3(a[0], a[1], a[2]);", 20},
      {"int a[2] = {1, 2}; set(a[i], i); log3(a[0], a[1], i);", 170},
      {"ivec4 v = ivec4(1, i + 1, 3, i + 3); v.wy = v.xz; set(v.z, i); log(v.x); log3(v.y, v.z, v.w);", 1371},
      {"log3(make(1).b.x, int(make(i) == make(1)), int(make(i) != pair(1, ivec2(2, 8))));", 211},
      {"mat2x3 m = mat2x3(vec2(one, 2), vec3(3, 4, 5), 6); log3(int(m[0].z), int(m[1].x), int(m[1].z));", 346},
      {"mat3 m = mat3(mat2(one * 4)); log3(int(m[1].y), int(m[1].x), int(m[2].z));", 401},
      {"ivec3 v = ivec3(mat2(one, 2, 3, 4)); log3(v.x, v.y, v.z); log(int(bool(uint(one))));", 1231},
      {"const int table[] = {4, 5, 6}; log(table[i]); return; log(1);", 5},
  };
  const glsl_test_context context;
  for (const auto& [body, expected] : cases) {
    translated_shader shader(context.ctx, VORL_SHADER_FRAGMENT, prologue + std::string(body) + "}");
    // The checks up to the run are assertions because each stage needs the output of the one
    // before: a shader with errors has no tree worth translating, and NIR that fails validation
    // cannot be interpreted meaningfully. The first failure therefore ends the whole test, while a
    // wrong number further down lets the remaining cases run.
    ASSERT_FALSE(shader.state->error) << body << "\n" << shader.state->info_log;
    ASSERT_EQ(shader.violation, "") << body;
    // The tree goes to NIR exactly as the front end left it. A new body must therefore keep to
    // constructs that the translation takes directly; the built-in functions are tested further
    // down, where a lowering pass runs first.
    const tree_ptr<nir_shader> nir(glsl_ir_to_nir(shader.instructions, VORL_SHADER_FRAGMENT, nullptr, nullptr));
    ASSERT_EQ(nir_validation_errors(nir.get()), "") << body;
    const nir_run_result run = nir_interpret(nir.get());
    ASSERT_EQ(run.error, "") << body;
    EXPECT_EQ(run.output_uint(FRAG_RESULT_DATA0), expected) << body;
  }
}

// The front end folds an expression of constants; the same expression of uniforms is left to NIR. Both must agree.
// Left out: what GLSL leaves undefined (negative remainders, out-of-range conversions), and the functions that NIR
// approximates where folding calls the C library (atan, the hyperbolic functions).
TEST(execution, folding_agrees_with_running) {
  // Operands and expression are GLSL text. An expression sees a and b, and also the locals i, c
  // and d that the shader below declares for out parameters. It must yield four components, or two
  // for double, to fit the wrappers. Reading an out parameter relies on left-to-right evaluation:
  // in the uaddCarry case 0xfffffff0 + 0x30 gives 0x20 and sets c to 1 before the next component
  // reads c. The umulExtended case has its own parentheses, so that its comma is an operator and
  // does not separate constructor arguments.
  const struct {
    const char *type, *a, *b, *expression;
  } cases[] = {
      {"float", "-2.5", "0.75", "vec4(a + b, a * b, a / b, mod(a, b))"},
      {"float", "1e30", "-1e-30", "vec4(a * a, b * b, a / b, fma(a, b, a))"},
      {"float", "-0.0", "3.5", "vec4(floor(b), fract(-b), roundEven(b), trunc(-b)) + vec4(sign(a), abs(a), a, -a)"},
      {"float", "0.3", "2.0", "vec4(sqrt(b), inversesqrt(b), exp2(a), log2(b))"},
      {"float", "0.3", "-4.0", "vec4(sin(a), cos(a), exp(b), pow(b * b, a))"},
      {"float", "0.3", "-4.0", "vec4(asin(a), acos(a), tan(a), degrees(a))"},
      {"float", "0.5", "-7.25", "vec4(min(a, b), max(a, b), clamp(b, a, 1.0), step(a, b))"},
      {"float", "0.5", "-7.25", "vec4(ldexp(b, 3), frexp(b, i), float(i), smoothstep(b, a, 0.1))"},
      {"float", "3e9", "-2e9", "vec4(int(b), uint(a), int(a / 2.0), uint(-b))"},
      {"float", "0.5", "-0.75",
       "vec4(packUnorm2x16(vec2(a, b)), packSnorm4x8(vec4(a, b, a, b)), packHalf2x16(vec2(a, b)), 0)"},
      {"float", "0.5", "-0.75", "vec4(unpackHalf2x16(packHalf2x16(vec2(a, b))), unpackSnorm2x16(0x8000ffffu))"},
      {"int", "-2147483647 - 1", "-1", "ivec4(a / b, a * b, a - b, (-a - 1) % 7)"},
      {"int", "-7", "3", "ivec4(a / b, -a % b, a >> 1, a << b)"},
      {"int", "0x0ff00f00", "5", "ivec4(bitfieldExtract(a, b, 9), bitfieldInsert(a, b, 3, 7), findMSB(a), findLSB(a))"},
      {"int", "-123456", "7",
       "ivec4(bitCount(a), bitfieldReverse(a), abs(a), sign(a)) + ivec4(min(a, b), max(a, b), 0, 0)"},
      {"uint", "0xfffffff0u", "0x20u", "uvec4(a + b, a * b, a / b, a % b)"},
      {"uint", "0x80000001u", "3u", "uvec4(a >> b, a << b, a ^ b, ~a) + uvec4(findMSB(a), bitCount(b), 0, 0)"},
      {"uint", "0xfffffff0u", "0x30u", "uvec4(uaddCarry(a, b, c), c, usubBorrow(b, a, c), c)"},
      {"uint", "0xfffffff0u", "0x30000u", "(umulExtended(a, b, c, d), uvec4(c, d, 0, 0))"},
      {"double", "1e50", "3.0lf", "dvec2(mod(a, b), a / b)"},
      {"double", "50331651.0lf", "3.0lf", "dvec2(mod(a, b), fract(a / 7.0lf))"},
      {"double", "-2.5lf", "0.1lf", "dvec2(floor(a), roundEven(a)) + dvec2(sqrt(b), a * b)"},
  };
  // Each type's expression, and the pair of operands, as the bits of a uvec4.
  const std::map<std::string_view, std::pair<std::string, std::string>> as_bits = {
      {"float", {"floatBitsToUint(vec4(%s))", "floatBitsToUint(vec4(a, b, 0, 0))"}},
      {"int", {"uvec4(ivec4(%s))", "uvec4(ivec4(a, b, 0, 0))"}},
      {"uint", {"uvec4(%s)", "uvec4(a, b, 0, 0)"}},
      {"double",
       {"uvec4(unpackDouble2x32(dvec2(%s).x), unpackDouble2x32(dvec2(%s).y))",
        "uvec4(unpackDouble2x32(a), unpackDouble2x32(b))"}},
  };
  const glsl_test_context context;
  // Compiles and runs one shader whose only variable parts are the declarations of a and b and the
  // value stored. The checks inside are EXPECT and not ASSERT because a gtest assertion returns
  // without a value, which a function with a result cannot do.
  const auto run = [&](const std::string& declarations, const std::string& value, const nir_run_inputs& inputs) {
    const std::string source = "#version 450\nlayout(location = 0) out uvec4 result;\n" + declarations +
                               "void main() { int i; uint c, d; result = " + value + "; }";
    translated_shader shader(context.ctx, VORL_SHADER_FRAGMENT, source);
    EXPECT_FALSE(shader.state->error) << source << "\n" << shader.state->info_log;
    EXPECT_EQ(shader.violation, "") << source;
    // A refused shader is not lowered or translated. The error text reaches the caller, whose own
    // assertion on it then stops the test.
    if (shader.state->error) return nir_run_result{.error = "refused"};
    // The expressions call built-in functions, so this pass has to run before the translation. It
    // runs for the constants and for the uniforms alike, which keeps the two paths the same from
    // here on.
    lower_builtins(shader.instructions);
    const tree_ptr<nir_shader> nir(glsl_ir_to_nir(shader.instructions, VORL_SHADER_FRAGMENT, nullptr, nullptr));
    EXPECT_EQ(nir_validation_errors(nir.get()), "") << source;
    return nir_interpret(nir.get(), inputs);
  };
  for (const auto& [type, a, b, expression] : cases) {
    // A type without an entry makes at() throw, so a new type in the cases needs its wrapper and
    // its operand pair in the map as well.
    const auto& [wrap, operands] = as_bits.at(type);
    const bool wide = std::string_view(type) == "double";
    // The wrapper for double names the expression twice, once for each component that it unpacks
    // into two words, so the text is passed twice. The other wrappers take it once.
    const std::string value =
        wide ? string_printf(wrap.c_str(), expression, expression) : string_printf(wrap.c_str(), expression);
    const std::string constants = string_printf("const %s a = %s, b = %s;\n", type, a, b);
    const nir_run_result folded = run(constants, value, {});
    ASSERT_EQ(folded.error, "") << expression;

    // The uniforms take the bits that the constants have.
    const nir_run_result bits = run(constants, operands, {});
    // These bits come from the front end's own reading of the operands. That matters for text such
    // as "-2147483647 - 1", which is an expression and not a number that could be parsed here.
    ASSERT_EQ(bits.error, "");
    // Widened to 64 bits so that the shift by 32 below stays within the type.
    const auto word = [&](unsigned i) { return uint64_t(bits.output_uint(FRAG_RESULT_DATA0, i)); };
    nir_run_inputs inputs;
    // For 32-bit types a is word 0 and b is word 1. For double each operand takes two words, low
    // half first as unpackDouble2x32 returns them: a is words 0 and 1, b is words 2 and 3.
    for (unsigned i = 0; i < 2; ++i)
      inputs.uniforms[i ? "b" : "a"] = {{.as_uint64 = wide ? word(2 * i) | word(2 * i + 1) << 32 : word(i)}};
    // The value text is the same as in the folded run and only the declaration changes, so a
    // difference can come only from where the arithmetic was done.
    const nir_run_result ran = run(string_printf("uniform %s a, b;\n", type), value, inputs);
    ASSERT_EQ(ran.error, "") << expression;
    // The outputs are raw bits, so the comparison is exact: 0.0 and -0.0 differ, and so do two
    // floats that are one unit apart in the last place.
    EXPECT_EQ(folded.outputs, ran.outputs)
        << type << " a = " << a << ", b = " << b << ": " << expression << "\nfolded: " << folded << "\nran: " << ran;
  }
}

// With 16-bit lowering, mediump values whose results fit in a half or a 16-bit integer give what full precision gives,
// through loops, arrays, indexed vectors, matrices, and in, out and inout arguments.
TEST(execution, mediump_code_keeps_the_results_that_fit_in_16_bits) {
  // The uniforms are x = 3 and ix = 2 in both runs. The first body starts with a = 1.5 and b =
  // 2.5, the loop takes b through 3.5 and 5.5 to 9.5, and the result is 9. Intermediate values
  // have to be exact or stay clear of an integer boundary in half precision, or int() could round
  // the two runs apart. A result assembled from digits belongs in a highp variable, as t does on
  // its way to 1354.
  const char* bodies[] = {
      "mediump float a = x * .5, b = a + 1.; for (int k = 0; k < 3; ++k) b = b * 2. - a; result = int(b);",
      "mediump int i = ix * 3 - 7; mediump int j = i / 2 + (i % 5) * (i >> 1); result = j + (i & 6) + (i | 1);",
      "mediump int i = ix + 1; mediump int j = i << 3; result = (j ^ 5) + int(uint(i) * 3u) + -i + abs(-i * 2);",
      "mediump float v[3] = float[](x, x + 1., x * 2.); mediump float s = 0.; for (int k = 0; k < 3; ++k) s += v[k];"
      "result = int(s);",
      "mediump vec4 v = vec4(x, 2, 3, 4); v[ix] = 9.; result = int(2. * (max(v.x, v.y) + clamp(v.z, 0., 3.5) + "
      "mix(v.w, 8., .5)));",
      "mediump float a = x, r; bump(a, r); result = int(a + r * 10.);",
      "mediump float a = halve(x) * 4.; result = int(a) + int(halve(a));",
      "mediump float a = x; result = int(round(pow(a, 2.) + sqrt(a * 3.) + length(vec2(a, 4)) + normalize(vec2(a, "
      "0)).x));",
      "mediump float f = -x; mediump int i = int(f); result = i * 100 + int(sign(f)) + int(floor(f * .5));",
      "mediump vec3 v = vec3(x, 1, 2); mediump mat3 m = mat3(2); v = m * v; result = int(dot(v, vec3(1)));",
      "mediump int a[4] = int[](1, 2, 3, 4); a[ix] = a[ix] * 5; highp int t = 0; for (int k = 0; k < 4; ++k) t = t * "
      "10 + a[k]; result = t;",
      "highp float wide = x * 1000.; mediump float narrow = x; bool b = narrow > 2. && narrow < 4.; "
      "result = int(wide + narrow) * (b ? 1 : 2);",
  };
  // Runs one source with 16-bit lowering on or off and returns its result. Nothing else depends on
  // narrow, except the expectation that 16-bit values appear in the NIR when it is true and are
  // absent when it is false.
  const auto run = [](const std::string& source, bool narrow) {
    // A context for each run, since the options set next would otherwise carry over from the
    // narrow run to the wide one.
    glsl_test_context context(gl_api::es2);
    // The options are set for every stage and before the source is compiled, because compilation
    // already reads the context.
    for (stage_compiler_options& options : context.constants.compiler_options)
      options.lower_precision_float16 = options.lower_precision_int16 = options.lower_precision_constants =
          options.lower_precision_float16_uniforms = narrow;
    translated_shader shader(context.ctx, VORL_SHADER_FRAGMENT, source);
    EXPECT_FALSE(shader.state->error) << source << "\n" << shader.state->info_log;
    glsl_lower_shader(shader.instructions, *shader.state);
    const tree_ptr<nir_shader> nir(glsl_ir_to_nir(shader.instructions, VORL_SHADER_FRAGMENT, nullptr, nullptr));
    EXPECT_EQ(nir_validation_errors(nir.get()), "") << source;
    // Something was computed in 16 bits.
    EXPECT_EQ(nir_shader_to_string(nir.get()).find("    16 ") != std::string::npos, narrow) << source;
    nir_run_inputs inputs;
    // Inputs are given as bits, so the float needs a cast while the integer is stored as it is.
    // Both uniforms are declared highp, which lets the two runs share the same 32-bit values.
    inputs.uniforms["x"] = {{.as_uint64 = std::bit_cast<uint32_t>(3.0f)}};
    inputs.uniforms["ix"] = {{.as_uint64 = 2}};
    const nir_run_result run = nir_interpret(nir.get(), inputs);
    EXPECT_EQ(run.error, "") << source;
    // The output is read as unsigned, but results can be negative: with f = -3 the body that uses
    // sign and floor gives -300 - 1 - 2 = -303.
    return int32_t(run.output_uint(FRAG_RESULT_DATA0));
  };
  for (const char* body : bodies) {
    const std::string source = std::string(R"(#version 310 es
      precision highp float;
      layout(location = 0) out highp int result;
      uniform highp float x;
      uniform highp int ix;
      void bump(inout mediump float p, out mediump float q) { p = p + 1.; q = p * 2.; }
      mediump float halve(mediump float v) { return v * .5; }
      void main() {)") + body + "}";
    // The full-precision run serves as the expected value, so a new body needs no number written
    // beside it.
    EXPECT_EQ(run(source, true), run(source, false)) << body;
  }
}

}  // namespace
}  // namespace brelind
