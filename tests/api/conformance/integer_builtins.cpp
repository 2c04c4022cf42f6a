// The bit, packing and exponent built-ins of GLSL, evaluated by the vertex stage at tables of arguments that are edge
// cases of their definitions, captured by transform feedback and compared bit for bit with those definitions. Each is
// evaluated from uniforms, from constants and from local arrays read in a loop, so that the generated code and the
// folding of constants before and after the loop is unrolled are all seen.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

// Works out each built-in twice, in a vertex shader and in plain C++, and compares the two as four
// 32-bit words. A row of a case table pairs a GLSL expression, in which $ tokens stand for the
// arguments, with a reference function that takes the same row of arguments. `check` fills in the
// tokens in three ways and hands each shader body to `evaluate`, which builds a program, uploads
// the arguments and captures one uvec4 for each vertex, vertex i standing for table row i. Floats
// travel as their bits throughout, so that NaNs and the sign of zero survive the trip and the
// comparison.
struct arguments {
  uint32_t a, b;
  int offset, bits;
};

// Offsets and widths at the ends of their ranges (an empty field at offset 32 too), negative integers, and carries
// out of the top bit.
const arguments argument_table[] = {
    {0x7fff8000u, 0x00000001u, 0, 32}, {0x80000000u, 0xffffffffu, 28, 4},  {0x12345678u, 0x9abcdef0u, 5, 0},
    {0xffffffffu, 0x80000001u, 31, 1}, {0x00000000u, 0x7fffffffu, 16, 16}, {0xfedcba98u, 0x00000003u, 0, 0},
    {0x00017f81u, 0xfffffffeu, 1, 31}, {0xdeadbeefu, 0x0000ffffu, 32, 0},
};

using result = std::array<uint32_t, 4>;

// Finite floats, given by their bits, for the packing functions and for ldexp and frexp, with an exponent in `offset`:
// fields that round up and down (never half-way, where GLSL leaves the direction open), values that clamp, both zeros,
// the largest half, halves that round to nearest rather than towards zero, a half overflowing to infinity, and
// exponents that reach the smallest and largest normal floats.
constexpr arguments float_argument(float a, float b, int exponent) {
  // The bit cast keeps the sign of -0.0f. The width is 0 because no float case uses $n.
  return {std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b), exponent, 0};
}
// The second argument of a row is scaled by the negated exponent: the row with -126 asks for
// 2^-126 from 1.0 and for 0.75 * 2^126 from 0.75. Zeros aside, the scaled results stay normal
// floats, so a device that flushes subnormals to zero still agrees.
const arguments float_argument_table[] = {
    float_argument(0.25f, -0.6f, 3),      float_argument(1.5f, -2.0f, -2),        float_argument(0.0f, -0.0f, 10),
    float_argument(0.85f, 1.0f / 3, 100), float_argument(65504.0f, -1e-3f, 0),    float_argument(1.0f, 0.75f, -126),
    float_argument(3e38f, -7.0f, -1),     float_argument(0.99999994f, -1.5f, 24),
};

// A shift by 32 is undefined for a 32-bit operand, so the full width is a case of its own. Five
// bits give 31 and none gives 0.
uint32_t low_bits(int bits) { return bits >= 32 ? ~0u : (1u << bits) - 1; }
uint32_t bits_of(float x) { return std::bit_cast<uint32_t>(x); }

// The definitions of the shading languages, for 32-bit operands.
uint32_t extract(uint32_t value, int offset, int bits) { return bits ? value >> offset & low_bits(bits) : 0; }
// Moves the field to the top of the word, then shifts it down arithmetically so that its highest
// bit fills the rest. For 0x80000000 at offset 28 with 4 bits the field is 1000 in binary, and the
// result is -8.
int32_t extract_signed(uint32_t value, int offset, int bits) {
  // With no bits the final shift would be by 32, which is undefined.
  if (!bits) return 0;
  return int32_t(value << (32 - offset - bits)) >> (32 - bits);
}
// Puts the low `bits` bits of `part` into `base` at `offset` and keeps the other bits. For
// 0x80000000 and 0xffffffff at offset 28 with 4 bits the mask is 0xf0000000, and so is the result.
// In the last line the shift binds tighter than the `&`.
uint32_t insert(uint32_t base, uint32_t part, int offset, int bits) {
  // Also covers the empty field at offset 32, where the shifts below would be undefined.
  if (!bits) return base;
  const uint32_t mask = low_bits(bits) << offset;
  return (base & ~mask) | (part << offset & mask);
}
uint32_t reverse(uint32_t value) {
  uint32_t reversed = 0;
  for (int i = 0; i < 32; ++i) reversed |= (value >> i & 1) << (31 - i);
  return reversed;
}
// countr_zero gives 32 for zero, while GLSL wants -1, so zero needs the test.
int32_t least_significant_bit(uint32_t value) { return value ? std::countr_zero(value) : -1; }
int32_t most_significant_bit(uint32_t value) { return value ? 31 - std::countl_zero(value) : -1; }
// For a negative integer, the highest bit that is 0.
int32_t most_significant_bit_signed(int32_t value) {
  // Inverting turns the highest 0 of a negative number into the highest 1: 0x80000000 becomes
  // 0x7fffffff and gives 30. -1 becomes 0 and gives -1, as it has no 0 bit.
  return most_significant_bit(uint32_t(value < 0 ? ~value : value));
}
// Each field divided exactly, never multiplied by a rounded reciprocal.
float snorm(int8_t field) { return std::fmax(float(field) / 127.0f, -1.0f); }
float unorm(uint8_t field) { return float(field) / 255.0f; }

float float_of(uint32_t bits) { return std::bit_cast<float>(bits); }
// The fixed-point field of a float clamped to [0, 1] or [-1, 1], rounded to nearest.
template <typename Field>
uint32_t normalised(float x) {
  // The largest value of the field's type, so signed fields are symmetrical: -1.0 becomes -127 in
  // eight bits, and -128 does not occur.
  constexpr float scale = float(std::numeric_limits<Field>::max());
  const float low = std::is_signed_v<Field> ? -1.0f : 0.0f;
  // The step through the unsigned type of the same width stops the sign from spreading into higher
  // bits, which would spoil the neighbouring fields when the callers join them with `|`. For -0.6
  // in eight bits, -76.2 rounds to -76, which comes out as 0xb4 and not 0xffffffb4.
  return uint32_t(std::make_unsigned_t<Field>(Field(std::lround(std::clamp(x, low, 1.0f) * scale))));
}
// The conversion rounds to nearest, and a float too large for a half becomes infinity, so 3e38
// gives 0x7c00.
uint32_t half_bits(float x) { return std::bit_cast<uint16_t>(static_cast<_Float16>(x)); }
// The first argument goes into the low half, as in packHalf2x16.
uint32_t half_pair(float low, float high) { return half_bits(low) | half_bits(high) << 16; }
float from_half(uint32_t bits) { return float(std::bit_cast<_Float16>(uint16_t(bits))); }
std::array<uint32_t, 2> fraction_and_exponent(float x) {
  int exponent = 0;
  const float fraction = std::frexp(x, &exponent);
  return {bits_of(fraction), uint32_t(exponent)};
}

struct builtin_case {
  const char* what;
  // $A and $B stand for the same two words as $a and $b, reinterpreted as floats.
  const char* expression;  // of $a and $b (uint), $o and $n (int), giving a uvec4
  // A plain function pointer, so the lambdas in the tables cannot capture anything.
  result (*reference)(const arguments&);
};

// Each expression has to fill four words, so most rows pair built-ins or take their signed and
// unsigned overloads together. These cases go with `argument_table`.
const builtin_case builtin_cases[] = {
    {"unpackSnorm4x8", "floatBitsToUint(unpackSnorm4x8($a))",
     [](const arguments& x) {
       // The first component comes from the lowest byte, and the narrowing cast drops the bytes
       // above it. The top byte of 0x80000000 is -128, whose quotient by 127 lies below -1 and is
       // clamped.
       return result{bits_of(snorm(int8_t(x.a))), bits_of(snorm(int8_t(x.a >> 8))), bits_of(snorm(int8_t(x.a >> 16))),
                     bits_of(snorm(int8_t(x.a >> 24)))};
     }},
    {"unpackUnorm4x8", "floatBitsToUint(unpackUnorm4x8($a))",
     [](const arguments& x) {
       return result{bits_of(unorm(uint8_t(x.a))), bits_of(unorm(uint8_t(x.a >> 8))),
                     bits_of(unorm(uint8_t(x.a >> 16))), bits_of(unorm(uint8_t(x.a >> 24)))};
     }},
    {"bitfieldExtract and bitfieldInsert",
     "uvec4(bitfieldExtract($a, $o, $n), uint(bitfieldExtract(int($a), $o, $n)), bitfieldInsert($a, $b, $o, $n), "
     "uint(bitfieldInsert(int($a), int($b), $o, $n)))",
     [](const arguments& x) {
       // Insertion moves bits without regard to sign, so one value serves both overloads.
       const uint32_t inserted = insert(x.a, x.b, x.offset, x.bits);
       return result{extract(x.a, x.offset, x.bits), uint32_t(extract_signed(x.a, x.offset, x.bits)), inserted,
                     inserted};
     }},
    {"bitfieldReverse and bitCount",
     "uvec4(bitfieldReverse($a), uint(bitfieldReverse(int($a))), uint(bitCount($a)), uint(bitCount(int($b))))",
     [](const arguments& x) {
       return result{reverse(x.a), reverse(x.a), uint32_t(std::popcount(x.a)), uint32_t(std::popcount(x.b))};
     }},
    {"findLSB and findMSB",
     "uvec4(uint(findLSB($a)), uint(findLSB(int($b))), uint(findMSB($a)), uint(findMSB(int($a))))",
     [](const arguments& x) {
       // The -1 for an argument without such a bit becomes 0xffffffff, matching uint() in the
       // expression.
       return result{uint32_t(least_significant_bit(x.a)), uint32_t(least_significant_bit(x.b)),
                     uint32_t(most_significant_bit(x.a)), uint32_t(most_significant_bit_signed(int32_t(x.a)))};
     }},
    {"uaddCarry and usubBorrow", "carries($a, $b)",
     [](const arguments& x) { return result{x.a + x.b, uint32_t(x.a + x.b < x.a), x.a - x.b, uint32_t(x.a < x.b)}; }},
    {"umulExtended and imulExtended", "products($a, $b)",
     [](const arguments& x) {
       // One operand is widened first, as a product of two 32-bit values would lose the high word.
       const uint64_t unsigned_product = uint64_t(x.a) * x.b;
       // Sign extension makes the high word differ from the unsigned one. For 0x80000000 and
       // 0xffffffff the signed product is 2^31, with high word 0, while the unsigned high word is
       // 0x7fffffff; the low words agree.
       const uint64_t signed_product = uint64_t(int64_t(int32_t(x.a)) * int32_t(x.b));
       return result{uint32_t(unsigned_product >> 32), uint32_t(unsigned_product), uint32_t(signed_product >> 32),
                     uint32_t(signed_product)};
     }},
    // Infinities of either sign, made from the sign of the first argument.
    {"isnan and isinf",
     "uvec4(isnan($A), isinf($A), isnan($B), isinf(uintBitsToFloat(($a & 0x80000000u) | 0x7f800000u)))",
     [](const arguments& x) {
       // A NaN has every exponent bit set and a mantissa other than zero, so without its sign it
       // is greater than the bits of infinity.
       const auto is_nan = [](uint32_t bits) { return uint32_t((bits & 0x7fffffffu) > 0x7f800000u); };
       // The fixed 0 holds because no first argument in `argument_table` is an infinity; a row
       // with one would need it computed. The fixed 1 answers for the infinity that the expression
       // builds itself.
       return result{is_nan(x.a), 0, is_nan(x.b), 1};
     }},
};

// These go with `float_argument_table`, whose rows are all finite.
const builtin_case float_cases[] = {
    {"packUnorm2x16, packSnorm2x16, packUnorm4x8 and packSnorm4x8",
     "uvec4(packUnorm2x16(vec2($A, $B)), packSnorm2x16(vec2($A, $B)), packUnorm4x8(vec4($A, $B, -$A, -$B)), "
     "packSnorm4x8(vec4($A, $B, -$A, -$B)))",
     [](const arguments& x) {
       const float a = float_of(x.a), b = float_of(x.b);
       // Negated copies fill the upper two bytes of the 4x8 words, so each magnitude is packed
       // with both signs. -2.0, for one, becomes 0 in an unsigned byte and 0x81 in a signed one,
       // and its negation reaches the upper clamp.
       return result{normalised<uint16_t>(a) | normalised<uint16_t>(b) << 16,
                     normalised<int16_t>(a) | normalised<int16_t>(b) << 16,
                     normalised<uint8_t>(a) | normalised<uint8_t>(b) << 8 | normalised<uint8_t>(-a) << 16 |
                         normalised<uint8_t>(-b) << 24,
                     normalised<int8_t>(a) | normalised<int8_t>(b) << 8 | normalised<int8_t>(-a) << 16 |
                         normalised<int8_t>(-b) << 24};
     }},
    {"packHalf2x16 and unpackHalf2x16",
     "uvec4(packHalf2x16(vec2($A, $B)), floatBitsToUint(unpackHalf2x16(packHalf2x16(vec2($A, $B)))), "
     "packHalf2x16(vec2($B, $A)))",
     [](const arguments& x) {
       const float a = float_of(x.a), b = float_of(x.b);
       // The last word swaps the arguments, so each value is packed into both the low and the high
       // half.
       return result{half_pair(a, b), bits_of(from_half(half_bits(a))), bits_of(from_half(half_bits(b))),
                     half_pair(b, a)};
     }},
    {"unpackUnorm2x16 and unpackSnorm2x16",
     "uvec4(floatBitsToUint(unpackUnorm2x16($a)), floatBitsToUint(unpackSnorm2x16($a)))",
     [](const arguments& x) {
       // The cast to int16_t keeps only the low 16 bits, so the whole word can be passed for the
       // low field. The lower bound matters for -32768, which would otherwise come out just below
       // -1.
       const auto snorm16 = [](uint32_t field) { return bits_of(std::fmax(float(int16_t(field)) / 32767.0f, -1.0f)); };
       return result{bits_of(float(x.a & 0xffff) / 65535.0f), bits_of(float(x.a >> 16) / 65535.0f), snorm16(x.a),
                     snorm16(x.a >> 16)};
     }},
    {"ldexp and frexp of the second",
     "uvec4(floatBitsToUint(ldexp($A, $o)), floatBitsToUint(ldexp($B, -($o))), "
     "fraction_and_exponent($B))",
     [](const arguments& x) {
       const auto [fraction, exponent] = fraction_and_exponent(float_of(x.b));
       return result{bits_of(std::ldexp(float_of(x.a), x.offset)), bits_of(std::ldexp(float_of(x.b), -x.offset)),
                     fraction, exponent};
     }},
    {"frexp", "uvec4(fraction_and_exponent($A), fraction_and_exponent(-$A))",
     [](const arguments& x) {
       const auto [fraction, exponent] = fraction_and_exponent(float_of(x.a));
       // Negation flips the sign of the fraction and leaves the exponent as it was, for zero too.
       const auto [negated_fraction, negated_exponent] = fraction_and_exponent(-float_of(x.a));
       return result{fraction, exponent, negated_fraction, negated_exponent};
     }},
};

// These built-ins return part of their result through out parameters, so each is wrapped in a
// function that gives one value and can stand inside an expression. For 0x80000000 and 0xffffffff,
// `carries` gives sum 0x7fffffff with carry 1 and difference 0x80000001 with borrow 1.
constexpr const char* helpers = R"(
uvec4 carries(uint a, uint b) {
  uint carry, borrow;
  uint sum = uaddCarry(a, b, carry);
  uint difference = usubBorrow(a, b, borrow);
  return uvec4(sum, carry, difference, borrow);
}
uvec4 products(uint a, uint b) {
  uint high, low;
  umulExtended(a, b, high, low);
  int signed_high, signed_low;
  imulExtended(int(a), int(b), signed_high, signed_low);
  return uvec4(high, low, uint(signed_high), uint(signed_low));
}
uvec2 fraction_and_exponent(float x) {
  int exponent;
  float fraction = frexp(x, exponent);
  return uvec2(floatBitsToUint(fraction), uint(exponent));
}
)";

using argument_table_view = std::span<const arguments>;

// Puts the arguments into the expression as text.
std::string with_arguments(std::string_view expression, const std::string& a, const std::string& b,
                           const std::string& offset, const std::string& bits) {
  std::string text(expression);
  // The values are pasted without parentheses and an offset may be negative, which is why the
  // ldexp case writes -($o): -2 pasted straight after a minus would read as a decrement.
  const std::pair<std::string_view, std::string> tokens[] = {{"$A", "uintBitsToFloat(" + a + ")"},
                                                             {"$B", "uintBitsToFloat(" + b + ")"},
                                                             {"$a", a},
                                                             {"$b", b},
                                                             {"$o", offset},
                                                             {"$n", bits}};
  // The search starts again from the beginning after each replacement, so it ends only if no value
  // contains its own token. None of the values passed in holds a `$`.
  for (const auto& [token, value] : tokens)
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
  return text;
}

class integer_builtins : public on_each_context {
 protected:
  // The built-ins came with GLSL 4.00 (4.20 for two of the packing functions) and GLSL ES 3.10; before, with two
  // extensions.
  std::string header() const {
    // The version is ten times the major number plus the minor, so 42 is 4.20.
    if (kind().is_es() || kind().version >= 42) return shader_header(42);
    // #extension lines have to come before any declaration, so they belong to the header and not
    // to the shader's body.
    return shader_header() +
           "#extension GL_ARB_gpu_shader5 : require\n#extension GL_ARB_shading_language_packing : require\n";
  }

  void SetUp() override {
    on_each_context::SetUp();
    // Must agree with `header`: an older desktop context gets that far only with both extensions,
    // since `require` fails to compile without them.
    if (!kind().is_es() && kind().version < 42 &&
        !(has_extension("GL_ARB_gpu_shader5") && has_extension("GL_ARB_shading_language_packing")))
      GTEST_SKIP() << "needs GLSL 4.20, GLSL ES 3.10 or the extensions that bring the built-ins";
  }

  // The value for each row of the argument table, from a vertex each.
  std::vector<result> evaluate(argument_table_view table, const std::string& declarations,
                               const std::string& statements) {
    // The output's name must match the one given to capturing_program below. The helpers come
    // before main, so the statements can call them.
    const std::string vertex = declarations + helpers + "flat out uvec4 value;\nvoid main() {\n" + statements +
                               "\n  gl_Position = vec4(0.0);\n}\n";
    const GLuint program = capturing_program(header(), vertex, "value");
    // Zeroed and already at full size, so that after a failed link `check` can still index every
    // row and go on to the next case.
    std::vector<result> values(table.size());
    EXPECT_TRUE(is_linked(program)) << info_log(program) << vertex;
    if (!is_linked(program)) {
      glDeleteProgram(program);
      return values;
    }
    glUseProgram(program);
    // Splits the rows into one array for each argument, the shape in which the uniform arrays take
    // them.
    std::vector<GLuint> as, bs;
    std::vector<GLint> offsets, widths;
    for (const arguments& row : table) {
      as.push_back(row.a);
      bs.push_back(row.b);
      offsets.push_back(row.offset);
      widths.push_back(row.bits);
    }
    const GLsizei count = GLsizei(table.size());
    // A uniform that the program lacks has location -1, and glUniform ignores that without an
    // error. The same uploads therefore serve the programs with constants and local arrays, and
    // those in which an unused argument was dropped.
    glUniform1uiv(glGetUniformLocation(program, "as"), count, as.data());
    glUniform1uiv(glGetUniformLocation(program, "bs"), count, bs.data());
    glUniform1iv(glGetUniformLocation(program, "offsets"), count, offsets.data());
    glUniform1iv(glGetUniformLocation(program, "widths"), count, widths.data());
    const std::vector<std::uint8_t> captured = capture_points(count, values.size() * sizeof(result));
    // A `result` is four 32-bit words, 16 bytes, the same layout as a captured uvec4, so the bytes
    // can be copied straight over the rows.
    std::memcpy(values.data(), captured.data(), captured.size());
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    glDeleteProgram(program);
    return values;
  }

  // Each case at each row of the table, its arguments given as uniforms, as constants and as elements of local
  // arrays.
  void check(argument_table_view table, std::span<const builtin_case> cases) {
    // Both tables have exactly eight rows; a longer one needs these sizes raised too.
    const std::string uniforms = "uniform uint as[8], bs[8];\nuniform int offsets[8], widths[8];\n";
    // The arguments in local arrays, which become constants only once the loop over them is unrolled.
    std::string locals[4];
    for (const arguments& x : table) {
      // The four lists grow together, so the first one being empty marks the first row for all of
      // them.
      const std::string separator = locals[0].empty() ? "" : ", ";
      // The suffix makes the literal a uint, which the array's type needs.
      locals[0] += separator + std::to_string(x.a) + "u";
      locals[1] += separator + std::to_string(x.b) + "u";
      locals[2] += separator + std::to_string(x.offset);
      locals[3] += separator + std::to_string(x.bits);
    }
    // The text stops after `value = ` so that each case can add its own expression. Every
    // iteration but one fails the test against gl_VertexID, so vertex i keeps the value for row i.
    const std::string local_arrays = "  uint la[] = uint[](" + locals[0] + ");\n  uint lb[] = uint[](" + locals[1] +
                                     ");\n  int lo[] = int[](" + locals[2] + ");\n  int ln[] = int[](" + locals[3] +
                                     ");\n  value = uvec4(0u);\n  for (int i = 0; i < " + std::to_string(table.size()) +
                                     "; ++i)\n    if (i == gl_VertexID) value = ";
    for (const builtin_case& row : cases) {
      // Also names the case in failures reported from inside `evaluate`, such as a program that
      // does not link.
      SCOPED_TRACE(row.what);
      const std::vector<result> from_uniforms =
          evaluate(table, uniforms,
                   "  value = " +
                       with_arguments(row.expression, "as[gl_VertexID]", "bs[gl_VertexID]", "offsets[gl_VertexID]",
                                      "widths[gl_VertexID]") +
                       ";");
      const std::vector<result> from_unrolled_loop =
          evaluate(table, "", local_arrays + with_arguments(row.expression, "la[i]", "lb[i]", "lo[i]", "ln[i]") + ";");
      // The same with constant arguments, chosen by the vertex.
      std::string chosen = "uvec4(0u)";
      // Builds nested conditionals from the last row inwards to the first, which ends up
      // outermost: vertex 0 takes row 0, otherwise vertex 1 takes row 1, and so on down to a zero
      // that no vertex reaches. The decrement inside the condition lets the unsigned index stop
      // after row 0.
      for (size_t i = table.size(); i-- > 0;) {
        const arguments& x = table[i];
        chosen = "(gl_VertexID == " + std::to_string(i) + " ? " +
                 with_arguments(row.expression, std::to_string(x.a) + "u", std::to_string(x.b) + "u",
                                std::to_string(x.offset), std::to_string(x.bits)) +
                 " : " + chosen + ")";
      }
      const std::vector<result> from_constants = evaluate(table, "", "  value = " + chosen + ";");
      for (size_t i = 0; i < table.size(); ++i) {
        const arguments& x = table[i];
        const result expected = row.reference(x);
        const auto shown = [](const result& value) {
          std::string text;
          for (uint32_t word : value) text += " " + std::to_string(word);
          return text;
        };
        // Arguments are shown as decimal words, floats included, so a float argument appears here
        // as its bits.
        const std::string at = "a " + std::to_string(x.a) + " b " + std::to_string(x.b) + " offset " +
                               std::to_string(x.offset) + " bits " + std::to_string(x.bits);
        // The three ways are compared separately, so a failure tells whether run-time code,
        // constant folding or the loop went wrong.
        EXPECT_EQ(from_uniforms[i], expected) << "from uniforms at " << at << ":" << shown(from_uniforms[i]);
        EXPECT_EQ(from_constants[i], expected) << "from constants at " << at << ":" << shown(from_constants[i]);
        EXPECT_EQ(from_unrolled_loop[i], expected) << "from a loop at " << at << ":" << shown(from_unrolled_loop[i]);
      }
    }
  }
};

TEST_P(integer_builtins, give_the_bits_that_their_definitions_give) { check(argument_table, builtin_cases); }

// The float cases need their own table: `argument_table` has rows that are NaNs when read as
// floats, and std::lround in `normalised` has no specified result for them.
TEST_P(integer_builtins, pack_and_scale_floats_as_their_definitions_say) { check(float_argument_table, float_cases); }

INSTANTIATE_ON_EACH_CONTEXT(integer_builtins);

}  // namespace
}  // namespace brelind
