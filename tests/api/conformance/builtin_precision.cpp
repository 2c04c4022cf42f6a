// Built-in functions of GLSL, evaluated by the vertex stage at a table of arguments, captured by transform feedback,
// and compared with the C library within the error that the shading languages allow at highp.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

// Pairs GLSL expressions in `x` with C++ functions for the same values, and judges one against the
// other at a few arguments per row. The test builds a program for each row, uploads the row's
// arguments as a uniform array and draws one point per argument, so that `gl_VertexID` selects the
// argument. The captured floats come back in vertex order, so element i belongs to argument i.
// Misses gather in one string that is reported after the whole table, while a program that does
// not link ends the test at once. The enumeration decides whether a row's tolerance scales with
// the expected value or stands as it is.
enum class error_kind { relative, absolute };

struct builtin_case {
  // Pasted into the shader as the right side of an assignment to a float, so it must yield a
  // scalar; vector and matrix results are reduced to one component or a sum of them.
  const char* call;  // of `x`
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  double (*reference)(double);
  // At most eight, the size of the uniform array in the shader; there is one vertex for each.
  std::vector<float> arguments;
  error_kind kind;
  // With a relative kind this is a fraction of the expected magnitude, otherwise a plain
  // difference. Zero demands an exact result.
  double allowed;
};

constexpr double pi = std::numbers::pi;

// Relative rows avoid arguments whose expected result is zero, since their tolerance would shrink
// to nothing there: the logarithms, for instance, are not tried at 1. Constants such as 0.6 are
// rounded to float in the shader but stay double in the reference, so rows using them need a
// tolerance above zero.
const builtin_case builtin_cases[] = {
    {"sqrt(x)", [](double x) { return std::sqrt(x); }, {0.25f, 2, 1e6f, 3e-5f}, error_kind::relative, 4e-7},
    {"inversesqrt(x)", [](double x) { return 1 / std::sqrt(x); }, {0.25f, 2, 1e6f}, error_kind::relative, 4e-7},
    {"exp2(x)", [](double x) { return std::exp2(x); }, {-3.5f, 0.1f, 10.25f}, error_kind::relative, 3e-6},
    {"exp(x)", [](double x) { return std::exp(x); }, {-2, 0.5f, 5}, error_kind::relative, 3e-6},
    {"log2(x)", [](double x) { return std::log2(x); }, {0.1f, 10, 1000}, error_kind::relative, 2e-6},
    {"log(x)", [](double x) { return std::log(x); }, {0.1f, 10, 1000}, error_kind::relative, 2e-6},
    {"sin(x)", [](double x) { return std::sin(x); }, {-3, -0.5f, 0.001f, 1.5f, 3.1f}, error_kind::absolute, 4.9e-4},
    {"cos(x)", [](double x) { return std::cos(x); }, {-3, -0.5f, 0, 1.5f, 3.1f}, error_kind::absolute, 4.9e-4},
    {"tan(x)", [](double x) { return std::tan(x); }, {-1, 0.25f, 1.2f}, error_kind::relative, 5e-3},
    {"asin(x)", [](double x) { return std::asin(x); }, {-0.9f, 0.3f}, error_kind::absolute, 1e-3},
    {"acos(x)", [](double x) { return std::acos(x); }, {-0.9f, 0.3f}, error_kind::absolute, 1e-3},
    {"atan(x)", [](double x) { return std::atan(x); }, {-20, -0.5f, 0.7f}, error_kind::absolute, 1e-3},
    {"atan(x, -1.0)", [](double x) { return std::atan2(x, -1.0); }, {-2, 0.5f}, error_kind::absolute, 1e-3},
    {"pow(x, 2.5)", [](double x) { return std::pow(x, 2.5); }, {0.5f, 3, 40}, error_kind::relative, 2e-5},
    {"sinh(x)", [](double x) { return std::sinh(x); }, {-2, 0.5f}, error_kind::relative, 1e-4},
    {"tanh(x)", [](double x) { return std::tanh(x); }, {-2, 0.5f}, error_kind::relative, 1e-4},
    {"fract(x)", [](double x) { return x - std::floor(x); }, {-1.25f, 3.75f}, error_kind::absolute, 0},
    {"mod(x, 0.75)", [](double x) { return x - 0.75 * std::floor(x / 0.75); }, {-1, 2}, error_kind::absolute, 1e-6},
    {"roundEven(x)", [](double x) { return std::nearbyint(x); }, {0.5f, 1.5f, -2.5f}, error_kind::absolute, 0},
    {"radians(x)", [](double x) { return x * pi / 180; }, {90, -45}, error_kind::relative, 4e-7},
    {"degrees(x)", [](double x) { return x * 180 / pi; }, {1, -0.25f}, error_kind::relative, 4e-7},
    {"cosh(x)", [](double x) { return std::cosh(x); }, {-2, 0.5f}, error_kind::relative, 1e-4},
    {"asinh(x)", [](double x) { return std::asinh(x); }, {-3, 0.25f, 40}, error_kind::relative, 1e-4},
    {"acosh(x)", [](double x) { return std::acosh(x); }, {1.5f, 10}, error_kind::relative, 1e-4},
    {"atanh(x)", [](double x) { return std::atanh(x); }, {-0.5f, 0.9f}, error_kind::relative, 1e-4},
    {"trunc(x)", [](double x) { return std::trunc(x); }, {-2.5f, 3.75f}, error_kind::absolute, 0},
    {"clamp(x, -1.0, 2.0)", [](double x) { return std::clamp(x, -1.0, 2.0); }, {-3, 0.5f, 7}, error_kind::absolute, 0},
    {"mix(1.0, x, 0.25)", [](double x) { return 0.75 + 0.25 * x; }, {-3, 5}, error_kind::absolute, 1e-6},
    {"step(0.5, x)", [](double x) { return x >= 0.5 ? 1.0 : 0.0; }, {0.49999997f, 0.5f, 3}, error_kind::absolute, 0},
    {"smoothstep(-1.0, 3.0, x)",
     [](double x) {
       // Maps the edges -1 and 3 to 0 and 1. The arguments -2 and 4 lie outside them and test the
       // clamp at both ends.
       const double t = std::clamp((x + 1) / 4, 0.0, 1.0);
       // For x = 0, t is 0.25 and the result 0.0625 * 2.5 = 0.15625.
       return t * t * (3 - 2 * t);
     },
     {-2, 0, 1, 2.5f, 4},
     error_kind::absolute,
     1e-6},
    // The geometric functions, a scalar argument taking the short forms (no square root for distance, the sign for
    // normalize).
    {"length(vec3(x, 2.0, -2.0))", [](double x) { return std::sqrt(x * x + 8); }, {1, -4}, error_kind::relative, 1e-6},
    {"distance(x, 5.0)", [](double x) { return std::abs(x - 5); }, {2, -1.5f}, error_kind::absolute, 0},
    {"distance(vec2(x, 1.0), vec2(-2.0, 4.0))",
     [](double x) { return std::hypot(x + 2, 3.0); },
     {2, -6},
     error_kind::relative,
     1e-6},
    {"normalize(x)", [](double x) { return double((x > 0) - (x < 0)); }, {-3, 0, 2}, error_kind::absolute, 0},
    {"normalize(vec3(x, 3.0, 4.0)).y",
     [](double x) { return 3 / std::sqrt(x * x + 25); },
     {0, -12},
     error_kind::relative,
     2e-6},
    {"dot(vec3(x, 2.0, 3.0), vec3(4.0, x, -1.0))",
     [](double x) { return 6 * x - 3; },
     {0.5f, -2},
     error_kind::absolute,
     1e-6},
    {"cross(vec3(x, 2.0, 3.0), vec3(4.0, 5.0, x)).y",
     [](double x) { return 12 - x * x; },
     {1, -3},
     error_kind::absolute,
     1e-6},
    {"faceforward(vec2(1.0, 2.0), vec2(x, 1.0), vec2(1.0, 0.0)).y",
     [](double x) { return x < 0 ? 2.0 : -2.0; },
     {-1, 0, 1},
     error_kind::absolute,
     0},
    {"reflect(vec2(x, -1.0), vec2(0.6, 0.8)).x",
     [](double x) { return 0.28 * x + 0.96; },
     {1, -2},
     error_kind::absolute,
     1e-6},
    // Beyond the critical angle (an index of 2 here) the result is the zero vector.
    {"refract(vec2(0.6, -0.8), vec2(0.0, 1.0), x).y",
     [](double x) {
       // The incident vector has a cosine of 0.8 with the normal, so 0.36 is its squared sine. The
       // ratios 0.5, 1 and 2 give 0.91, 0.64 and -0.44.
       const double k = 1 - 0.36 * x * x;
       // The incident vector's own y part cancels out, leaving only the root: -0.8 for a ratio of
       // 1. The test for a negative k comes first because its root would be a NaN, which no result
       // can match.
       return k < 0 ? 0 : -std::sqrt(k);
     },
     {0.5f, 1, 2},
     error_kind::absolute,
     1e-6},
    // The matrix functions, a matrix being given by its columns.
    {"determinant(mat2(x, 2.0, 3.0, 4.0))", [](double x) { return 4 * x - 6; }, {1, 2.5f}, error_kind::absolute, 1e-6},
    {"determinant(mat3(x, 2.0, 3.0, 1.0, x, 4.0, 0.0, 5.0, x))",
     [](double x) { return x * x * x - 22 * x + 15; },
     {1, 2.5f, -3},
     error_kind::absolute,
     1e-4},
    {"determinant(mat4(x, 1.0, 0.0, 0.0, 0.0, x, 1.0, 0.0, 0.0, 0.0, x, 1.0, 1.0, 0.0, 0.0, x))",
     [](double x) { return x * x * x * x - 1; },
     {2, 0.5f, -1.5f},
     error_kind::absolute,
     1e-4},
    {"inverse(mat2(x, 2.0, 3.0, 4.0))[1][0]",
     [](double x) { return -3 / (4 * x - 6); },
     {1, 3},
     error_kind::relative,
     1e-6},
    {"(inverse(mat3(x, 2.0, 3.0, 1.0, x, 4.0, 0.0, 5.0, x)) * vec3(0.0, 1.0, 0.0)).z",
     [](double x) { return (3 - 4 * x) / (x * x * x - 22 * x + 15); },
     {1, 2.5f, -3},
     error_kind::relative,
     1e-5},
    {"(inverse(mat4(x, 2.0, 3.0, 1.0, 0.0, x, 4.0, 2.0, 1.0, 5.0, x, 3.0, 2.0, 0.0, 1.0, x)) * (mat4(x, 2.0, 3.0, "
     "1.0, 0.0, x, 4.0, 2.0, 1.0, 5.0, x, 3.0, 2.0, 0.0, 1.0, x) * vec4(1.0, -2.0, 3.0, x))).w",
     [](double x) { return x; },
     {2, -3, 7},
     error_kind::absolute,
     1e-4},
    {"transpose(mat2x3(1.0, 2.0, 3.0, x, 5.0, 6.0))[0][1] + 10.0 * transpose(mat2x3(1.0, 2.0, 3.0, x, 5.0, "
     "6.0))[2][0]",
     [](double x) { return x + 30; },
     {-4, 0.5f},
     error_kind::absolute,
     0},
    {"outerProduct(vec3(1.0, x, 3.0), vec2(2.0, 5.0))[1][1]",
     [](double x) { return 5 * x; },
     {-1.5f, 3},
     error_kind::absolute,
     0},
    {"matrixCompMult(mat2(x, 2.0, 3.0, 4.0), mat2(5.0, x, 7.0, 8.0))[0][1]",
     [](double x) { return 2 * x; },
     {-1.5f, 3},
     error_kind::absolute,
     0},
};

using builtin_precision = on_each_context;

TEST_P(builtin_precision, computes_each_function_within_its_allowed_error) {
  std::string failures;
  for (const builtin_case& row : builtin_cases) {
    const GLuint program = capturing_program(shader_header(),
                                             "uniform float arguments[8];\nout float value;\nvoid main() {\n"
                                             "  float x = arguments[gl_VertexID];\n  value = " +
                                                 std::string(row.call) + ";\n  gl_Position = vec4(0.0);\n}\n",
                                             "value");
    ASSERT_TRUE(is_linked(program)) << row.call << ": " << info_log(program);
    glUseProgram(program);
    // Sets the current program's uniform, so it has to follow glUseProgram. Elements past the
    // row's arguments are not set, and no vertex reads them.
    glUniform1fv(glGetUniformLocation(program, "arguments"), GLsizei(row.arguments.size()), row.arguments.data());
    std::vector<float> values(row.arguments.size());
    // One float per point: the five arguments of `sin` take five points and 20 bytes.
    const std::vector<std::uint8_t> captured = capture_points(GLsizei(values.size()), values.size() * sizeof(float));
    // The length comes from the captured bytes, so the capture must not return more than `values`
    // has room for.
    std::memcpy(values.data(), captured.data(), captured.size());
    for (size_t i = 0; i < values.size(); ++i) {
      // The float argument widens to double exactly, so the reference sees the very value the
      // shader got: 0.1f is not replaced by the decimal 0.1, and its rounding does not count as an
      // error.
      const double expected = row.reference(row.arguments[i]);
      const double error = std::abs(values[i] - expected);
      // `sqrt` at 0.25 expects 0.5 and may miss by 2e-7, but at 1e6 it expects 1000 and may miss
      // by 4e-4.
      const double allowed = row.kind == error_kind::relative ? row.allowed * std::abs(expected) : row.allowed;
      // Negated rather than written as `error > allowed`, because comparisons with a NaN are
      // false: a NaN from the shader is thus recorded as a failure.
      if (!(error <= allowed))
        failures += std::string("\n  ") + row.call + " at " + std::to_string(row.arguments[i]) + " is " +
                    std::to_string(values[i]) + ", not " + std::to_string(expected);
    }
    // The program is still current here, so GL only marks it for deletion and frees it once
    // another one takes its place.
    glDeleteProgram(program);
  }
  EXPECT_TRUE(failures.empty()) << failures;
}

INSTANTIATE_ON_EACH_CONTEXT(builtin_precision);

}  // namespace
}  // namespace brelind
