// The software double-precision library, compiled as an application's compute shader on lanepipe, against the CPU's
// doubles: sums, products, fused multiply-adds, roundings and conversions of edge and random operands.

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compiler/glsl/float64/library.h"
#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

// Has to equal local_size_x in the shader below: the dispatch divides the number of triples by it,
// so a mismatch would leave results unwritten or index past the buffers.
constexpr unsigned group_size = 64;

const char* shader_main = R"(
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Operands { uint64_t operands[]; };
layout(std430, binding = 1) writeonly buffer Results { uint64_t results[]; };
uniform int operation;
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint64_t a = operands[3u * i], b = operands[3u * i + 1u], c = operands[3u * i + 2u];
  uint64_t r = 0ul;
  switch (operation) {
    case 0: r = __fadd64(a, b); break;
    case 1: r = __fmul64(a, b); break;
    case 2: r = __ffma64(a, b, c); break;
    case 3: r = uint64_t(floatBitsToUint(__fp64_to_fp32(a))); break;
    case 4: r = __fp32_to_fp64(uintBitsToFloat(uint(a))); break;
    case 5: r = __fround64(a); break;
    case 6: r = __ffloor64(a); break;
    case 7: r = uint64_t(__flt64(a, b)) | (uint64_t(__feq64(a, b)) << 1) | (uint64_t(__fge64(a, b)) << 2); break;
    case 8: r = uint64_t(__fp64_to_int64(a)); break;
    case 9: r = __int64_to_fp64(int64_t(a)); break;
  }
  results[i] = r;
})";

double as_double(uint64_t bits) { return std::bit_cast<double>(bits); }
uint64_t bits_of(double value) { return std::bit_cast<uint64_t>(value); }

// Casting an out-of-range double to an integer is undefined in C++, so the limits are tested
// before the cast. The tests are asymmetric because 2^63 does not fit in int64_t while -2^63 does.
int64_t truncate_saturating(double x) {
  // A NaN fails both comparisons below and would otherwise reach the cast.
  if (std::isnan(x)) return 0;
  if (x >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (x < -0x1p63) return std::numeric_limits<int64_t>::min();
  return int64_t(x);
}

// The CPU's answer, and whether the answer is a floating-point value of that width (so that any NaN matches any).
struct reference {
  uint64_t bits;
  // 64 or 32 for a floating-point answer, 0 for comparison bits and integers, which have to match
  // exactly.
  unsigned float_width;
};

// Relies on the CPU's default rounding, to nearest with ties to even: nearbyint takes 2.5 to 2 and
// -3.5 to -4. Operations with fewer than three operands ignore the rest of the triple, and case 4
// takes only the low 32 bits of a.
reference expected(int operation, uint64_t a, uint64_t b, uint64_t c) {
  const double x = as_double(a), y = as_double(b), z = as_double(c);
  switch (operation) {
    case 0: return {bits_of(x + y), 64};
    case 1: return {bits_of(x * y), 64};
    case 2: return {bits_of(std::fma(x, y, z)), 64};
    case 3: return {std::bit_cast<uint32_t>(float(x)), 32};
    case 4: return {bits_of(double(std::bit_cast<float>(uint32_t(a)))), 64};
    case 5: return {bits_of(std::nearbyint(x)), 64};
    case 6: return {bits_of(std::floor(x)), 64};
    case 7: return {uint64_t(x < y) | uint64_t(x == y) << 1 | uint64_t(x >= y) << 2, 0};
    case 8: return {uint64_t(truncate_saturating(x)), 0};
    default: return {bits_of(double(int64_t(a))), 64};
  }
}

// Bits are compared first, so a zero of the wrong sign is a mismatch although 0.0 == -0.0. Only
// when both sides are NaN may sign and payload differ.
bool matches(uint64_t actual, const reference& want) {
  if (actual == want.bits) return true;
  if (want.float_width == 64) return std::isnan(as_double(actual)) && std::isnan(as_double(want.bits));
  if (want.float_width == 32)
    return std::isnan(std::bit_cast<float>(uint32_t(actual))) && std::isnan(std::bit_cast<float>(uint32_t(want.bits)));
  return false;
}

// Triples of operands: the edges of the format combined, then random bits and random values near each other.
std::vector<uint64_t> operand_triples(std::mt19937_64& random, unsigned count) {
  // The edges include the limits of int64_t, the smallest subnormal float (2^-149) and a value at
  // the point where narrowing to float tips over into infinity.
  const double inf = std::numeric_limits<double>::infinity();
  const double edges[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          0.5,
                          2.5,
                          -3.5,
                          1e308,
                          -1e-308,
                          inf,
                          -inf,
                          NAN,
                          0x1p52,
                          0x1p53 + 2,
                          0x1p63,
                          -0x1p63,
                          1.0 / 3,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::max(),
                          1 + 0x1p-52,
                          0x1.fffffffffffffp-1023,
                          3.4028235677973366e38,
                          1.401298464324817e-45};
  std::vector<uint64_t> triples;
  // All 24 * 24 = 576 ordered pairs, each with a random edge as the third operand; the modulus has
  // to follow the length of the array.
  for (double a : edges)
    for (double b : edges) triples.insert(triples.end(), {bits_of(a), bits_of(b), bits_of(edges[random() % 24])});
  while (triples.size() < 3 * count) {
    // The shift keeps 53 bits, which a double holds exactly, and the scale runs from 2^-230 to
    // 2^169, so products of these values stay finite.
    const double x = std::ldexp(double(random() >> 11), int(random() % 400) - 230);
    // The third operand nearly cancels the product of the other two: x * (1 + m * 2^-40) - x * (1
    // + k * 2^-52), with m below 1024 and k below 16. What is left depends on the low bits of the
    // product, so a multiply-add that rounds twice shows up.
    const double near_x = -x * (1 + std::ldexp(double(random() % 16), -52));
    if (random() % 2)
      triples.insert(triples.end(), {random(), random(), random()});
    else
      triples.insert(triples.end(),
                     {bits_of(x), bits_of(1 + std::ldexp(double(random() % 1024), -40)), bits_of(near_x)});
  }
  // Trims only when count is below the 576 edge triples; otherwise the loop stops exactly at 3 *
  // count.
  triples.resize(3 * count);
  return triples;
}

class software_doubles : public on_each_context {};

// One program serves all ten operations, selected by a uniform; each pass runs over the same
// operands, reads the results back and compares them with expected().
TEST_P(software_doubles, agree_with_the_cpu) {
  if (kind().is_es() || kind().version < 43) GTEST_SKIP() << "needs compute shaders with 64-bit integers";
  if (!has_extension("GL_ARB_gpu_shader_int64")) GTEST_SKIP() << "no 64-bit integers";
  std::string source(glsl_float64_library_source);
  // GLSL wants #version ahead of everything else, so the library's first line is swapped in place
  // and main is appended after the functions it calls.
  source.replace(0, source.find('\n'), "#version 450");
  source += shader_main;
  const GLuint program = build_program({{GL_COMPUTE_SHADER, source}});
  glUseProgram(program);

  constexpr unsigned count = 64 * group_size;
  // The fixed seed repeats the same operands on each run, so a failure can be reproduced.
  std::mt19937_64 random(23);
  const std::vector<uint64_t> operands = operand_triples(random, count);
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[0]);
  glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(operands.size() * 8), operands.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[1]);
  glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(count * 8), nullptr, GL_DYNAMIC_READ);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[0]);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buffers[1]);

  const char* names[] = {"add",   "multiply", "fused multiply-add", "to float",  "from float", "round",
                         "floor", "compare",  "to int64",           "from int64"};
  for (int operation = 0; operation < 10; operation++) {
    glUniform1i(glGetUniformLocation(program, "operation"), operation);
    glDispatchCompute(count / group_size, 1, 1);
    // Shader writes to a storage buffer are not ordered with later mapping by themselves; this bit
    // makes them visible to glMapBufferRange.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    // Zeroed for each operation, so a failed mapping appears as mismatches and not as the results
    // of the operation before.
    std::vector<uint64_t> results(count);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[1]);
    if (const void* mapped = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(count * 8), GL_MAP_READ_BIT)) {
      std::memcpy(results.data(), mapped, count * 8);
      glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    }
    unsigned wrong = 0;
    for (unsigned i = 0; i < count; i++) {
      const uint64_t a = operands[3 * i], b = operands[3 * i + 1], c = operands[3 * i + 2];
      const reference want = expected(operation, a, b, c);
      // The short circuit counts only mismatches: the first three are printed in full, later ones
      // just add to the total checked after the loop.
      if (matches(results[i], want) || ++wrong > 3) continue;
      ADD_FAILURE() << names[operation] << " of " << as_double(a) << ", " << as_double(b) << ", " << as_double(c)
                    << std::hex << ": 0x" << results[i] << " instead of 0x" << want.bits;
    }
    EXPECT_EQ(wrong, 0u) << names[operation];
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteBuffers(2, buffers);
  glDeleteProgram(program);
}

INSTANTIATE_ON_EACH_CONTEXT(software_doubles);

}  // namespace
}  // namespace brelind
