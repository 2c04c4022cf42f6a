// The bit and packing built-ins of GLSL, evaluated by the vertex stage at a table of arguments that are edge cases of
// their definitions, captured by transform feedback and compared bit for bit with those definitions. Each is
// evaluated from uniforms, from constants and from local arrays read in a loop, so that the generated code and the
// folding of constants before and after the loop is unrolled are all seen.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

struct arguments {
  uint32_t a, b;
  int offset, bits;
};

// Offsets and widths at the ends of their ranges, negative integers, and carries out of the top bit.
const arguments argument_table[] = {
    {0x7fff8000u, 0x00000001u, 0, 32}, {0x80000000u, 0xffffffffu, 28, 4},  {0x12345678u, 0x9abcdef0u, 5, 0},
    {0xffffffffu, 0x80000001u, 31, 1}, {0x00000000u, 0x7fffffffu, 16, 16}, {0xfedcba98u, 0x00000003u, 0, 0},
    {0x00017f81u, 0xfffffffeu, 1, 31},
};

using result = std::array<uint32_t, 4>;

uint32_t low_bits(int bits) { return bits >= 32 ? ~0u : (1u << bits) - 1; }
uint32_t bits_of(float x) { return std::bit_cast<uint32_t>(x); }

// The definitions of the shading languages, for 32-bit operands.
uint32_t extract(uint32_t value, int offset, int bits) { return bits ? value >> offset & low_bits(bits) : 0; }
int32_t extract_signed(uint32_t value, int offset, int bits) {
  if (!bits) return 0;
  return int32_t(value << (32 - offset - bits)) >> (32 - bits);
}
uint32_t insert(uint32_t base, uint32_t part, int offset, int bits) {
  const uint32_t mask = low_bits(bits) << offset;
  return bits ? (base & ~mask) | (part << offset & mask) : base;
}
uint32_t reverse(uint32_t value) {
  uint32_t reversed = 0;
  for (int i = 0; i < 32; ++i) reversed |= (value >> i & 1) << (31 - i);
  return reversed;
}
int32_t least_significant_bit(uint32_t value) { return value ? std::countr_zero(value) : -1; }
int32_t most_significant_bit(uint32_t value) { return value ? 31 - std::countl_zero(value) : -1; }
// For a negative integer, the highest bit that is 0.
int32_t most_significant_bit_signed(int32_t value) {
  return most_significant_bit(uint32_t(value < 0 ? ~value : value));
}
// Each field divided exactly, never multiplied by a rounded reciprocal.
float snorm(int8_t field) { return std::fmax(float(field) / 127.0f, -1.0f); }
float unorm(uint8_t field) { return float(field) / 255.0f; }

struct builtin_case {
  const char* what;
  const char* expression;  // of $a and $b (uint), $o and $n (int), giving a uvec4
  result (*reference)(const arguments&);
};

const builtin_case builtin_cases[] = {
    {"unpackSnorm4x8", "floatBitsToUint(unpackSnorm4x8($a))",
     [](const arguments& x) {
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
       return result{uint32_t(least_significant_bit(x.a)), uint32_t(least_significant_bit(x.b)),
                     uint32_t(most_significant_bit(x.a)), uint32_t(most_significant_bit_signed(int32_t(x.a)))};
     }},
    {"uaddCarry and usubBorrow", "carries($a, $b)",
     [](const arguments& x) { return result{x.a + x.b, uint32_t(x.a + x.b < x.a), x.a - x.b, uint32_t(x.a < x.b)}; }},
    {"umulExtended and imulExtended", "products($a, $b)",
     [](const arguments& x) {
       const uint64_t unsigned_product = uint64_t(x.a) * x.b;
       const uint64_t signed_product = uint64_t(int64_t(int32_t(x.a)) * int32_t(x.b));
       return result{uint32_t(unsigned_product >> 32), uint32_t(unsigned_product), uint32_t(signed_product >> 32),
                     uint32_t(signed_product)};
     }},
};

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
)";

class integer_builtins : public on_each_context {
 protected:
  // The built-ins came with GLSL 4.00 and GLSL ES 3.10; before, with two extensions.
  std::string header() const {
    if (kind().is_es() || kind().version >= 40) return shader_header(40);
    return shader_header() +
           "#extension GL_ARB_gpu_shader5 : require\n#extension GL_ARB_shading_language_packing : require\n";
  }

  // The value for each row of the argument table, from a vertex each.
  std::vector<result> evaluate(const std::string& declarations, const std::string& statements) {
    const std::string vertex = declarations + helpers + "flat out uvec4 value;\nvoid main() {\n" + statements +
                               "\n  gl_Position = vec4(0.0);\n}\n";
    const GLuint program = capturing_program(header(), vertex, "value");
    std::vector<result> values(std::size(argument_table));
    EXPECT_TRUE(is_linked(program)) << info_log(program) << vertex;
    if (!is_linked(program)) {
      glDeleteProgram(program);
      return values;
    }
    glUseProgram(program);
    std::vector<GLuint> as, bs;
    std::vector<GLint> offsets, widths;
    for (const arguments& row : argument_table) {
      as.push_back(row.a);
      bs.push_back(row.b);
      offsets.push_back(row.offset);
      widths.push_back(row.bits);
    }
    const GLsizei count = GLsizei(std::size(argument_table));
    glUniform1uiv(glGetUniformLocation(program, "as"), count, as.data());
    glUniform1uiv(glGetUniformLocation(program, "bs"), count, bs.data());
    glUniform1iv(glGetUniformLocation(program, "offsets"), count, offsets.data());
    glUniform1iv(glGetUniformLocation(program, "widths"), count, widths.data());
    const std::vector<std::uint8_t> captured = capture_points(count, values.size() * sizeof(result));
    std::memcpy(values.data(), captured.data(), captured.size());
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    glDeleteProgram(program);
    return values;
  }
};

std::string with_arguments(std::string_view expression, const std::string& a, const std::string& b,
                           const std::string& offset, const std::string& bits) {
  std::string text(expression);
  for (const auto& [token, value] : {std::pair{"$a", a}, {"$b", b}, {"$o", offset}, {"$n", bits}})
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, 2, value);
  return text;
}

TEST_P(integer_builtins, give_the_bits_that_their_definitions_give) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  int offered = 0;
  for (GLint i = 0; i < count; ++i) {
    const std::string_view name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
    offered += name == "GL_ARB_gpu_shader5" || name == "GL_ARB_shading_language_packing";
  }
  if (!kind().is_es() && kind().version < 40 && offered < 2)
    GTEST_SKIP() << "needs GLSL 4.00, GLSL ES 3.10 or the extensions that bring the built-ins";

  const std::string uniforms = "uniform uint as[8], bs[8];\nuniform int offsets[8], widths[8];\n";
  // The arguments in local arrays, which become constants only once the loop over them is unrolled.
  std::string locals[4];
  for (const arguments& x : argument_table) {
    const std::string separator = locals[0].empty() ? "" : ", ";
    locals[0] += separator + std::to_string(x.a) + "u";
    locals[1] += separator + std::to_string(x.b) + "u";
    locals[2] += separator + std::to_string(x.offset);
    locals[3] += separator + std::to_string(x.bits);
  }
  const std::string local_arrays =
      "  uint la[] = uint[](" + locals[0] + ");\n  uint lb[] = uint[](" + locals[1] + ");\n  int lo[] = int[](" +
      locals[2] + ");\n  int ln[] = int[](" + locals[3] + ");\n  value = uvec4(0u);\n  for (int i = 0; i < " +
      std::to_string(std::size(argument_table)) + "; ++i)\n    if (i == gl_VertexID) value = ";
  for (const builtin_case& row : builtin_cases) {
    SCOPED_TRACE(row.what);
    const std::vector<result> from_uniforms =
        evaluate(uniforms, "  value = " +
                               with_arguments(row.expression, "as[gl_VertexID]", "bs[gl_VertexID]",
                                              "offsets[gl_VertexID]", "widths[gl_VertexID]") +
                               ";");
    const std::vector<result> from_unrolled_loop =
        evaluate("", local_arrays + with_arguments(row.expression, "la[i]", "lb[i]", "lo[i]", "ln[i]") + ";");
    // The same with constant arguments, chosen by the vertex.
    std::string chosen = "uvec4(0u)";
    for (size_t i = std::size(argument_table); i-- > 0;) {
      const arguments& x = argument_table[i];
      chosen = "(gl_VertexID == " + std::to_string(i) + " ? " +
               with_arguments(row.expression, std::to_string(x.a) + "u", std::to_string(x.b) + "u",
                              std::to_string(x.offset), std::to_string(x.bits)) +
               " : " + chosen + ")";
    }
    const std::vector<result> from_constants = evaluate("", "  value = " + chosen + ";");
    for (size_t i = 0; i < std::size(argument_table); ++i) {
      const arguments& x = argument_table[i];
      const result expected = row.reference(x);
      const auto shown = [](const result& value) {
        std::string text;
        for (uint32_t word : value) text += " " + std::to_string(word);
        return text;
      };
      const std::string at = "a " + std::to_string(x.a) + " b " + std::to_string(x.b) + " offset " +
                             std::to_string(x.offset) + " bits " + std::to_string(x.bits);
      EXPECT_EQ(from_uniforms[i], expected) << "from uniforms at " << at << ":" << shown(from_uniforms[i]);
      EXPECT_EQ(from_constants[i], expected) << "from constants at " << at << ":" << shown(from_constants[i]);
      EXPECT_EQ(from_unrolled_loop[i], expected) << "from a loop at " << at << ":" << shown(from_unrolled_loop[i]);
    }
  }
}

INSTANTIATE_ON_EACH_CONTEXT(integer_builtins);

}  // namespace
}  // namespace brelind
