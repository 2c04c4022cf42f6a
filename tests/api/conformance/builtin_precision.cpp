// Built-in functions of GLSL, evaluated by the vertex stage at a table of arguments, captured by transform feedback,
// and compared with the C library within the error that the shading languages allow at highp.

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

enum class error_kind { relative, absolute };

struct builtin_case {
  const char* call;  // of `x`
  double (*reference)(double);
  std::vector<float> arguments;
  error_kind kind;
  double allowed;
};

constexpr double pi = std::numbers::pi;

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
    glUniform1fv(glGetUniformLocation(program, "arguments"), GLsizei(row.arguments.size()), row.arguments.data());
    std::vector<float> values(row.arguments.size());
    const std::vector<std::uint8_t> captured = capture_points(GLsizei(values.size()), values.size() * sizeof(float));
    std::memcpy(values.data(), captured.data(), captured.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const double expected = row.reference(row.arguments[i]);
      const double error = std::abs(values[i] - expected);
      const double allowed = row.kind == error_kind::relative ? row.allowed * std::abs(expected) : row.allowed;
      if (!(error <= allowed))
        failures += std::string("\n  ") + row.call + " at " + std::to_string(row.arguments[i]) + " is " +
                    std::to_string(values[i]) + ", not " + std::to_string(expected);
    }
    glDeleteProgram(program);
  }
  EXPECT_TRUE(failures.empty()) << failures;
}

INSTANTIATE_ON_EACH_CONTEXT(builtin_precision);

}  // namespace
}  // namespace brelind
