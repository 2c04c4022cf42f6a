/*
 * Compiles GLSL expressions to SPIR-V, translates them to NIR, interprets the result and compares
 * it with values computed in C++. Each table of rows becomes one compute shader that stores row i
 * in results[i], and it is checked both as glslang emits it and after optimisation. The inputs
 * appear in the shader's buffer and as C++ constants, so the two must agree. The last test
 * assembles a module by hand, because it inspects an instruction's exact flag rather than a value.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "body_fixture.h"
#include "compiler/spirv/module/ssa_value.h"

namespace brelind {
namespace {

// One value that a shader computes from the inputs x = 0.375, y = -1.25, n = 7 and m = -3, with the value that the
// GLSL standard's equations give and the error that the translation may add.
struct computed {
  const char* expression;  // of type float
  double expected;
  // An absolute error, which is not used when the expected value is NaN.
  double tolerance = 1e-6;
};

// The inputs, the results, and the expressions that glslang cannot fold since they read the buffer.
std::string compute_shader(std::span<const computed> rows) {
  // Matrix constructors fill columns, so a has the columns (x, y) and (1, 2), and a[0][1] is y.
  // All rows of a table run in order inside one main and share these variables.
  std::string source = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer data { float x; float y; int n; int m; float results[]; };
void main() {
  vec4 v = vec4(x, y, x + y, 2.0 * x);
  mat2 a = mat2(x, y, 1.0, 2.0);
  mat3 b3 = mat3(1.0, 2.0, x, 0.0, 1.0, y, 4.0, 0.5, 1.0);
  mat2x3 p = mat2x3(x, 1.0, 2.0, 3.0, y, 4.0);
  mat3x4 q = mat3x4(y, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0);
  uint u = uint(n);
  uint hi, lo, borrow, carry;
  umulExtended(u * 0x10000001u, u, hi, lo);
  int shi, slo;
  imulExtended(m * 0x10000000, n, shi, slo);
  uint diff = usubBorrow(2u, u, borrow);
  uint sum = uaddCarry(0xffffffffu, u, carry);
)";
  // Each result is converted to float, so a row with a wide integer has to reduce it to a value
  // that a float holds exactly.
  for (size_t i = 0; i < rows.size(); ++i)
    source += "  results[" + std::to_string(i) + "] = float(" + rows[i].expression + ");\n";
  return source + "}\n";
}

// The names match those in the shader, so that an expected value can repeat its expression. Both
// fractions are exact in binary, so float and double start from the same numbers.
constexpr double x = 0.375, y = -1.25;
constexpr int n = 7, m = -3;

void run_module_rows(const std::vector<uint32_t>& module, std::span<const computed> rows) {
  const spirv_translated_module shader(module);
  // A failed assertion leaves only this helper, so run_rows still goes on to the optimised module.
  ASSERT_TRUE(shader.get());
  nir_run_inputs inputs;
  nir_buffer_words& buffer = inputs.ssbos[0];
  // The keys are byte offsets in the std430 block: x, y, n and m take 0 to 15, and the results
  // follow.
  buffer[0] = std::bit_cast<uint32_t>(float(x));
  buffer[4] = std::bit_cast<uint32_t>(float(y));
  buffer[8] = uint32_t(n);
  buffer[12] = uint32_t(m);
  const nir_run_result result = nir_interpret(shader.get(), inputs);
  ASSERT_EQ(result.error, "") << shader.nir();
  for (size_t i = 0; i < rows.size(); ++i) {
    // Floats in the array are 4 bytes apart, so the row with index 1 is at byte 20. A word that is
    // absent was never written.
    const auto word = result.ssbos.at(0).find(16 + 4 * i);
    ASSERT_NE(word, result.ssbos.at(0).end()) << rows[i].expression;
    const float value = std::bit_cast<float>(word->second);
    // NaN compares false with everything, so EXPECT_NEAR could not accept it.
    if (std::isnan(rows[i].expected))
      EXPECT_TRUE(std::isnan(value)) << rows[i].expression << " gave " << value;
    else
      EXPECT_NEAR(value, rows[i].expected, rows[i].tolerance) << rows[i].expression;
  }
}

// Runs the rows on glslang's module and on the same module after spirv-opt -O, which folds, inlines and keeps
// values in phis.
void run_rows(std::span<const computed> rows) {
  const std::vector<uint32_t> module = glslang_module("comp", compute_shader(rows));
  ASSERT_FALSE(module.empty());
  run_module_rows(module, rows);
  const std::vector<uint32_t> optimized = spirv_optimized(module);
  ASSERT_FALSE(optimized.empty());
  run_module_rows(optimized, rows);
}

TEST(spirv_alu, arithmetic_comparisons_conversions_and_bits) {
  const double nan = std::nan("");
  // Several rows depend on sign and rounding. Integer division truncates, so 7 / -3 is -2, while
  // shifting -3 right by one rounds down to -2. Bits 1 to 3 of -3 are 110, which sign extension
  // turns into -2. As an unsigned number -3 is huge, so u > uint(m) is false.
  const computed rows[] = {
      {"x * y + x / y - y", x * y + x / y - y},
      {"-x", -x},
      {"mod(y, x)", y - x * std::floor(y / x)},
      {"n / m", -2},
      {"u >> 1u", 3},
      {"u << 3u", 56},
      {"m >> 1", -2},
      {"(u & 5u) | (u ^ 2u)", (7 & 5) | (7 ^ 2)},
      {"~n", ~7},
      {"bitCount(u)", 3},
      {"findMSB(u)", 2},
      {"findLSB(8u)", 3},
      {"bitfieldExtract(m, 1, 3)", -2},
      {"bitfieldInsert(u, 1u, 3, 2)", 7 | 8},
      {"bitfieldReverse(1u) == 0x80000000u ? 1 : 0", 1},
      {"x < y ? 1 : 0", 0},
      {"x >= y ? 1 : 0", 1},
      {"n > m ? 1 : 0", 1},
      {"u > uint(m) ? 1 : 0", 0},
      {"uint(m) >= u ? 1 : 0", 1},
      {"int(y)", -1},
      {"uint(x * 10.0)", 3},
      {"float(m) * 0.5", -1.5},
      {"isnan(x / 0.0 - x / 0.0) ? 1 : 0", 1},
      {"isinf(x / 0.0) ? 1 : 0", 1},
      {"any(lessThan(v, vec4(0.0))) ? 1 : 0", 1},
      {"all(lessThan(v, vec4(0.0))) ? 1 : 0", 0},
      {"dot(v, v)", x * x + y * y + (x + y) * (x + y) + 4 * x * x},
      {"(v.x != v.x) ? 1 : 0", 0},
      {"(x - x) / (x - x)", nan},
  };
  run_rows(rows);
}

TEST(spirv_alu, extended_products_carries_and_integer_vectors) {
  // The first product is 0x70000007 * 7 = 0x310000031, so hi is 3 and the low byte 0x31. The
  // signed one is -21 * 2^28, which splits into a high word of -2 and a low word of 11 * 2^28,
  // whose top four bits read as -5. 2 - 7 wraps to 0xfffffffb, which is 11 above 0xfffffff0, and
  // 0xffffffff + 7 wraps to 6.
  const computed rows[] = {
      {"hi", 3},     {"lo & 0xffu", 0x31}, {"shi", -2},  {"slo >> 28", -5}, {"diff - 0xfffffff0u", 11},
      {"borrow", 1}, {"sum", 6},           {"carry", 1},
  };
  run_rows(rows);
}

TEST(spirv_alu, glsl_std_450_instructions) {
  // The arcsine is an approximation whose error stays below 1e-4.
  const double smooth = (x - y) / (-2 * y), fraction = (x - y) - std::floor(x - y);
  // This k is 0.8704. In the y component the terms with eta cancel, which leaves -sqrt(k). The
  // other refract row has eta 2.5 and k = 1 - 6.25 * 0.64 = -3, a total reflection, for which GLSL
  // returns zero.
  const double k = 1 - 0.36 * (1 - 0.8 * 0.8);  // refraction of (0.6, -0.8) with eta 0.6
  // The modf rows overwrite v.w and the frexp row overwrites shi, so rows after them must not
  // count on the initial values. tanh(x * 300.0) takes 112.5, where exp overflows a 32-bit float,
  // yet the result has to be 1. frexp splits 3.75 into 0.9375 and exponent 2, hence 0.9375 + 20.
  // For a negative number findMSB looks for the highest zero bit, which is bit 1 in -3.
  const computed rows[] = {
      {"sin(x) + cos(y)", std::sin(x) + std::cos(y), 1e-5},
      {"tan(x)", std::tan(x), 1e-5},
      {"asin(x)", std::asin(x), 1e-4},
      {"asin(0.75 * sign(x))", std::asin(0.75), 1e-4},
      {"acos(y / 2.0)", std::acos(y / 2), 1e-4},
      {"atan(y, x)", std::atan2(y, x), 1e-4},
      {"atan(x)", std::atan(x), 1e-4},
      {"sinh(y)", std::sinh(y), 1e-4},
      {"cosh(y)", std::cosh(y), 1e-4},
      {"tanh(x * 300.0)", 1.0, 1e-6},
      {"tanh(y)", std::tanh(y), 1e-5},
      {"asinh(y)", std::asinh(y), 1e-5},
      {"acosh(-y)", std::acosh(-y), 1e-5},
      {"atanh(x)", std::atanh(x), 1e-5},
      {"exp(x) + log(-y)", std::exp(x) + std::log(-y), 1e-5},
      {"pow(-y, x)", std::pow(-y, x), 1e-5},
      {"inversesqrt(-y) * sqrt(x)", std::sqrt(x) / std::sqrt(-y), 1e-5},
      {"radians(x * 100.0) + degrees(x)", x * 100 * M_PI / 180 + x * 180 / M_PI, 1e-4},
      {"fract(x - y)", fraction},
      {"modf(y * 2.0, v.w)", -0.5},
      {"modf(y * 2.0, v.w) + v.w", -2.5},
      // Infinities and zeros keep their sign in both parts: 1/-0 is -inf.
      {"sign(1.0 / modf(y / 0.0, v.w)) + (isinf(v.w) ? 10.0 * sign(v.w) : 0.0)", -1 - 10},
      {"sign(1.0 / modf(-(x - x), v.w)) + sign(1.0 / v.w) * 10.0", -1 - 10},
      {"sign(1.0 / tanh(-(x - x)))", -1},
      {"frexp(-y * 3.0, shi) + float(shi) * 10.0", 3.75 / 4 + 20},
      {"ldexp(x, n)", x * 128},
      {"step(x, x) + step(x, y)", 1},
      {"smoothstep(y, -y, x)", smooth * smooth * (3 - 2 * smooth)},
      {"clamp(y, -1.0, x) + clamp(m, -2, 2) + float(clamp(u, 1u, 5u))", -1 - 2 + 5},
      {"mix(x, y, 0.25)", x + (y - x) * 0.25},
      {"fma(x, y, 1.0)", x * y + 1},
      {"length(vec2(3.0 * x, 4.0 * x))", 5 * x, 1e-5},
      {"distance(v.xy, v.yx)", std::sqrt(2.0) * (x - y), 1e-5},
      {"normalize(vec3(x, 0.0, 0.0)).x", 1},
      {"cross(vec3(1.0, 0.0, 0.0), vec3(0.0, x, 0.0)).z", x},
      {"faceforward(vec2(1.0), vec2(x), vec2(y)).x", 1},
      {"faceforward(vec2(1.0), vec2(x), vec2(-y)).x", -1},
      {"reflect(vec2(x, y), vec2(0.0, 1.0)).y", -y},
      {"refract(vec2(0.6, -0.8), vec2(0.0, 1.0), x * 1.6).y", -std::sqrt(k), 1e-5},
      {"refract(vec2(0.8, -0.6), vec2(0.0, 1.0), -y * 2.0).y", 0},
      {"unpackHalf2x16(packHalf2x16(vec2(x, y))).y", y},
      {"unpackUnorm4x8(packUnorm4x8(vec4(x))).z", std::round(x * 255) / 255, 1e-6},
      {"unpackSnorm2x16(packSnorm2x16(vec2(y))).x", -1},
      {"float(findMSB(m)) + float(findLSB(u * 4u))", 1 + 2},
      {"determinant(a)", 2 * x - y},
      {"determinant(b3)", 1 * (1 - 0.5 * y) - 0 * 0 + 4 * (2 * y - x)},
      {"inverse(a)[1][0]", -1 / (2 * x - y), 1e-6},
      {"(inverse(b3) * b3)[2][2]", 1, 1e-5},
      {"min(x, y) + max(x, y) + float(min(n, m)) + float(max(u, 9u))", x + y - 3 + 9},
      {"abs(y) + sign(y) + float(abs(m)) + float(sign(m))", -y - 1 + 3 - 1},
      {"floor(y) + ceil(y) + trunc(y) + round(x) + roundEven(2.5)", -2 - 1 - 1 + 0 + 2},
  };
  run_rows(rows);
}

TEST(spirv_alu, matrices_composites_and_vector_shuffles) {
  // Indices name the column first, then the row. The products of transposed operands include
  // non-square ones: element [0][0] of transpose(p) * transpose(q) is x * y + 1 * 5 + 2 * 9.
  // Indices such as n - 5 come from the buffer, so the element is chosen at run time.
  const computed rows[] = {
      {"(a * vec2(1.0, 2.0)).y", y + 4},
      {"(vec2(1.0, 2.0) * a).y", 1 + 4},
      {"(a * a)[1][0]", 1 * x + 2 * 1},
      {"(transpose(a) * transpose(a))[0][1]", x + 2},
      {"(transpose(a) * transpose(a))[1][0]", x * y + 2 * y},
      {"(transpose(p) * transpose(q))[0][0]", x * y + 5 + 18},
      {"(transpose(p) * transpose(q))[3][1]", 12 + 8 * y + 48},
      {"transpose(a)[0][1]", 1},
      {"(a * 2.0)[1][1]", 4},
      {"(transpose(a) * 3.0)[1][0]", 3 * y},
      {"(-a + a - a)[0][1]", -y},
      {"outerProduct(vec2(x, y), vec3(1.0, 2.0, 3.0))[2][1]", 3 * y},
      {"v.wzyx.y", x + y},
      {"v[n - 5]", x + y},
      {"v[m + 3] + v[n - 6]", x + y},
      {"vec4(v.xy, v.zw).z", x + y},
      {"ivec3(n, m, n + m).z", 4},
  };
  run_rows(rows);
}

// A module whose float default forbids contraction keeps its ALU instructions exact after an extended instruction,
// which leaves the builder at the module's default rather than at inexact.
TEST(spirv_alu, extended_instructions_leave_the_module_default_exactness) {
  spirv_module_builder m;
  m.op(spv_op::OpCapability, {word(spv_capability::Shader)});
  m.op(spv_op::OpCapability, {word(spv_capability::FloatControls2)});
  const uint32_t glsl = m.id();
  m.op_string(spv_op::OpExtInstImport, {glsl}, "GLSL.std.450");
  m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
  m.main = m.id();
  // The ids are taken up front because the entry point and execution modes refer to things that
  // SPIR-V's fixed section order defines only later.
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), f32 = m.id(), flags = m.id(), one = m.id();
  m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::GLCompute), m.main}, "main");
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  // The default for 32-bit floats is the constant flags, defined below as 0, which permits no
  // fast-math freedom and so no contraction.
  m.op(spv_op::OpExecutionModeId, {m.main, word(spv_execution_mode::FPFastMathDefault), f32, flags});
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpConstant, {u32, flags, 0});
  m.op(spv_op::OpConstant, {f32, one, std::bit_cast<uint32_t>(1.5f)});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  const uint32_t first = m.id(), absolute = m.id(), product = m.id();
  m.op(spv_op::OpFAdd, {f32, first, one, one});  // an ALU instruction sets the module's default
  // The absolute value sits between two ALU instructions, so that the multiplication after it
  // shows which exactness the extended instruction left behind.
  m.op(spv_op::OpExtInst, {f32, absolute, glsl, word(glsl_std450::FAbs), first});
  m.op(spv_op::OpFMul, {f32, product, absolute, one});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});

  spirv_body_test t;
  ASSERT_TRUE(t.translate(m.finish())) << t.all_messages();
  // Checks the builder's setting once the whole module is translated. The checks below look at the
  // multiplication itself.
  ASSERT_TRUE(t.state->exact);
  const nir_def* def = vtn_def_of_id(*t.state, product);
  const nir_alu_instr* alu = def->parent_instr->as<nir_alu_instr>();
  // The def might come from another kind of instruction, so the pointer is tested before its
  // opcode is read.
  ASSERT_TRUE(alu && alu->op == nir_op_fmul) << t.nir();
  EXPECT_TRUE(alu->exact);
}

}  // namespace
}  // namespace brelind
