// The same GLSL, compiled by our own compiler and by glslang into SPIR-V, gives the same buffer through GL: the
// arithmetic, built-in functions, matrices, composites and memory accesses of the SPIR-V translation against the
// GLSL front end's.
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "../program_fixture.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

// Each expression is of type float and reads the inputs x, y (floats), n, m (ints) and the locals below.
constexpr const char* expressions[] = {
    "x * y + x / y - y",
    "mod(y, x)",
    "float(n / m) + float(n % 3)",
    "float((uint(n) << 3u) | (uint(n) >> 1u))",
    "float(m >> 1) + float(~n)",
    "float(bitCount(uint(n))) + float(findMSB(n)) + float(findLSB(8 * n))",
    "float(bitfieldExtract(m, 1, 3)) + float(bitfieldInsert(n, 1, 3, 2))",
    "x < y ? 1.0 : (n > m ? 2.0 : 3.0)",
    "float(int(y)) + float(uint(x * 10.0))",
    "dot(v, v.wzyx)",
    "sin(x) + cos(y) + tan(x)",
    "asin(x) + acos(y / 2.0) + atan(y, x) + atan(x)",
    "sinh(y) + cosh(y) + tanh(y)",
    "asinh(y) + acosh(-y) + atanh(x)",
    "exp(x) + log(-y) + exp2(y) + log2(-y)",
    "pow(-y, x) + sqrt(x) + inversesqrt(-y)",
    "fract(x - y) + floor(y) + ceil(y) + trunc(y) + round(x)",
    "step(x, y) + smoothstep(y, -y, x)",
    "clamp(y, -1.0, x) + mix(x, y, 0.25) + fma(x, y, 1.0)",
    "length(v) + distance(v.xy, v.yx) + normalize(v).z",
    "cross(v.xyz, v.wzy).y",
    "reflect(v.xy, normalize(v.zw)).x + refract(normalize(v.xy), vec2(0.0, 1.0), x).y",
    "faceforward(v.xy, v.zw, v.yx).x",
    "determinant(a) + determinant(b3)",
    "inverse(b3)[1][2] + inverse(a)[0][1]",
    "(a * v.xy).y + (v.xy * a).x + (a * a)[1][0]",
    "(transpose(b3) * b3)[2][0] + outerProduct(v.xy, v.zw)[1][0]",
    "(b3 * 0.5)[0][2] + (-a)[1][1]",
    "v[n - 5] + v.wzyx[n - 6]",
    "vec4(v.xy, v.zw).z + ivec3(n, m, n + m).z",
    "float(packHalf2x16(v.xy) & 0xffu) + unpackHalf2x16(packHalf2x16(v.zw)).y",
    "modf(y * 2.0, whole) + whole",
    "ldexp(x, n)",
    "float(borrow) + float(carry)",
    "scratch[n - 6].y + scratch[1].w",
    "float(items.length()) + items[n - 5].x",
};

// Builds one shader that stores expressions[i] in results[i]. The list has 36 entries and must not
// outgrow results[40], whose size also fixes where items begins: word 44, after the four inputs
// and the 40 results. Only scratch[1] is written, so the expressions that index scratch have to
// land on that element.
std::string compute_source() {
  std::string source = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer data { float x; float y; int n; int m; float results[40]; vec2 items[]; };
shared vec4 scratch[2];
void main() {
  vec4 v = vec4(x, y, x + y, 2.0 * x);
  mat2 a = mat2(x, y, 1.0, 2.0);
  mat3 b3 = mat3(1.0, 2.0, x, 0.0, 1.0, y, 4.0, 0.5, 1.0);
  float whole;
  uint borrow, carry;
  uint difference = usubBorrow(2u, uint(n), borrow) + uaddCarry(0xffffffffu, uint(n), carry);
  scratch[1] = v + float(difference);
)";
  for (size_t i = 0; i < std::size(expressions); ++i)
    source += "  results[" + std::to_string(i) + "] = " + expressions[i] + ";\n";
  return source + "}\n";
}

// Gives both compilers the same route through GL: one helper links a module that glslang made from
// the source, the other runs a program on given buffer contents and returns what is left.
struct spirv_differential : program_test {
  GLuint spirv_program(std::string_view stage, GLenum type, const std::string& source) {
    return link_module(type, glslang_module(stage, source));
  }

  // The buffer after one invocation of the program.
  std::vector<uint32_t> run(GLuint program, const std::vector<uint32_t>& input) {
    gl().UseProgram(program);
    GLuint buffer = 0;
    gl().GenBuffers(1, &buffer);
    gl().BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    // The size of the buffer decides the length of the unsized array at its end: 56 words less the
    // 44 before items leave 12, which are 6 vectors of two floats.
    gl().BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(input.size() * 4), input.data(), GL_DYNAMIC_COPY);
    gl().DispatchCompute(1, 1, 1);
    // Shader writes to a storage buffer become visible to glGetBufferSubData only after this
    // barrier.
    gl().MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<uint32_t> output(input.size());
    gl().GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(output.size() * 4), output.data());
    gl().DeleteBuffers(1, &buffer);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    return output;
  }
};

TEST_F(spirv_differential, compute_results_equal_those_of_the_glsl_compiler) {
  const std::string source = compute_source();
  const GLuint from_glsl = link({{GL_COMPUTE_SHADER, source}});
  const GLuint from_spirv = spirv_program("comp", GL_COMPUTE_SHADER, source);

  // x, y, n, m, 40 results, then 6 items of two floats.
  std::vector<uint32_t> input(4 + 40 + 12, 0);
  // The inputs keep the functions within their domains: x lies between -1 and 1 for asin and
  // atanh, and -y is 1.25, which suits log, sqrt, pow and acosh. With n as 7, n - 5 and n - 6 give
  // the indices 2 and 1.
  input[0] = std::bit_cast<uint32_t>(0.375f);
  input[1] = std::bit_cast<uint32_t>(-1.25f);
  input[2] = 7;
  input[3] = uint32_t(-3);
  // The floats count up in steps of 0.5, so items[2].x, the fifth of them, is 2.0, and the last
  // expression gives 6 + 2 = 8.
  for (unsigned i = 0; i < 12; ++i) input[44 + i] = std::bit_cast<uint32_t>(0.5f * float(i));
  const std::vector<uint32_t> expected = run(from_glsl, input);
  const std::vector<uint32_t> actual = run(from_spirv, input);
  // The shaders ran: the first result is the one that the inputs give.
  EXPECT_FLOAT_EQ(std::bit_cast<float>(actual[4]), 0.375f * -1.25f + 0.375f / -1.25f + 1.25f);
  for (size_t i = 0; i < std::size(expressions); ++i) {
    // The results begin at word 4, behind the four inputs.
    const float e = std::bit_cast<float>(expected[4 + i]), a = std::bit_cast<float>(actual[4 + i]);
    // The two compilers may approximate the transcendental functions differently.
    EXPECT_NEAR(a, e, 2e-4 * std::max(1.0f, std::fabs(e))) << expressions[i];
  }
}

// Interface blocks, flat integers, interpolation functions and fragment outputs between two stages.
TEST_F(spirv_differential, pixels_equal_those_of_the_glsl_compiler) {
  // The block takes locations 0 and 1 for its two members, so coord at 3 overlaps neither.
  // Locations matter here, because the stages of the SPIR-V program are matched by them and not by
  // name.
  const std::string vertex = R"(#version 450
layout(location = 0) in vec4 position;
layout(location = 0) out block { vec4 colour; flat int index; } outputs;
layout(location = 3) out vec2 coord;
void main() {
  gl_Position = position;
  outputs.colour = vec4(position.xy * 0.25 + 0.5, 0.75, 1.0);
  outputs.index = 3;
  coord = position.yx;
}
)";
  // The index of 3 from the vertex stage picks colour[2], the constant 0.75, for the blue channel,
  // and smoothstep of an alpha of 1 gives 1. Red and green come from the matrix product, swapped,
  // so a mix-up of rows and columns would change them.
  const std::string fragment = R"(#version 450
layout(location = 0) in block { vec4 colour; flat int index; } inputs;
layout(location = 3) in vec2 coord;
layout(location = 0) out vec4 colour;
void main() {
  mat2 turn = mat2(0.5, 0.25, -0.25, 0.5);
  vec2 centre = interpolateAtCentroid(coord) * 0.1;
  colour = vec4((turn * inputs.colour.xy).yx, inputs.colour[inputs.index - 1] + centre.x,
                smoothstep(0.0, 1.0, inputs.colour.w));
}
)";
  // Element 0 holds the pixel of the GLSL program and element 1 that of the SPIR-V one.
  std::array<uint8_t, 4> pixels[2];
  for (int spirv = 0; spirv < 2; ++spirv) {
    GLuint program;
    if (spirv) {
      program = gl().CreateProgram();
      for (const auto& [type, stage, source] :
           {std::tuple{GL_VERTEX_SHADER, "vert", vertex}, std::tuple{GL_FRAGMENT_SHADER, "frag", fragment}}) {
        const std::vector<uint32_t> words = glslang_module(stage, source);
        const GLuint shader = gl().CreateShader(type);
        // The length is in bytes, four for each word of the module.
        gl().ShaderBinary(1, &shader, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * 4));
        // Specialising takes the place of glCompileShader for a binary module: it chooses the
        // entry point, here without any constants to replace, and has to come before the link.
        gl().SpecializeShader(shader, "main", 0, nullptr, nullptr);
        gl().AttachShader(program, shader);
        gl().DeleteShader(shader);
      }
      gl().LinkProgram(program);
      // A program that did not link would make the pixels below meaningless, so the test stops
      // here with the link log.
      ASSERT_TRUE(linked(program)) << info_log(program, true);
    } else {
      program = link({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
    }
    gl().UseProgram(program);
    pixels[spirv] = draw_and_read();
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  }
  // One step of 255 is allowed per channel, since the compilers may round the interpolated values
  // differently.
  for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(pixels[1][i], pixels[0][i], 1) << "channel " << i;
  EXPECT_NE(pixels[0][2], 0);  // the blue channel is the block's colour, not the cleared black
}

}  // namespace
}  // namespace brelind
