/*
 * Checks the GLSL built-in functions and uniforms from two sides: what calls evaluate to when a
 * small shader function is run, and what the library's intermediate representation contains when
 * functions and uniforms are looked up by name. The tests on the fixture share a desktop context,
 * an ES context and a counted reference that keeps the function library alive. One test stands
 * outside the fixture, because it has to see the count fall to its last reference. Many tests are
 * driven by tables whose rows give an input and the exact value, text or state tokens expected, so
 * a change to the library's contents or order has to be matched here.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/glsl/builtins/uniform_state.h"
#include "compiler/glsl/ir/print.h"
#include "compiler/glsl/ir/visitor.h"
#include "compiler/program/state_tokens.h"
#include "support/glsl/shader_function.h"

namespace brelind {
namespace {

// googletest builds a new fixture for each test, so the contexts are not shared between tests.
// Members are destroyed in reverse order of declaration, so the library reference is dropped
// before the two contexts go.
class builtins : public testing::Test {
 protected:
  glsl_test_context desktop{gl_api::compat}, es{gl_api::es2};
  builtin_functions_reference library;
};

TEST_F(builtins, give_the_values_of_their_definitions) {
  // Claims compare with == and no tolerance, so the arguments are picked to give exact results.
  // For smoothstep(1, 3, 2), t is (2 - 1) / 2 = 0.5 and t * t * (3 - 2t) is 0.5. For refract with
  // ratio 2 and a dot product of 0, 1 - 4 * (1 - 0) is -3, and a negative value there means a zero
  // vector. bitfieldExtract(0xf0, 4, 4) takes the bits 1111 as a signed field, hence -1.
  for (const char* claim : {
           "step(0.5, vec4(0, 0.5, 1, 0.25)) == vec4(0, 1, 1, 0)",
           "smoothstep(1.0lf, 3.0lf, dvec2(2, 9)) == dvec2(0.5, 1)",
           "mix(ivec2(1, 2), ivec2(3, 4), bvec2(true, false)) == ivec2(3, 2)",
           "clamp(0.0, 2.0, 1.0) == 1.0 && mod(vec2(-1, 7), 4.0) == vec2(3) && tanh(50.0) == 1.0",
           "cross(vec3(1, 2, 3), vec3(4, 5, 7)) == vec3(-1, 5, -3)",
           "faceforward(vec2(1, 2), vec2(1, 0), vec2(0, 1)) == vec2(-1, -2)",
           "refract(vec2(1, 0), vec2(0, 1), 2.0) == vec2(0) && refract(vec2(0, -1), vec2(0, 1), 0.5) == vec2(0, -1)",
           "outerProduct(vec3(1, 2, 3), vec2(1, 10)) == mat2x3(1, 2, 3, 10, 20, 30)",
           "transpose(mat2x3(1, 2, 3, 4, 5, 6)) == mat3x2(1, 4, 2, 5, 3, 6)",
           "determinant(mat2(1, 2, 3, 4)) == -2.0 && determinant(mat3(2, 0, 1, 1, 3, 2, 1, 1, 4)) == 18.0",
           "inverse(mat3(1, 0, 5, 2, 1, 6, 3, 4, 0)) * mat3(1, 0, 5, 2, 1, 6, 3, 4, 0) == mat3(1)",
           "inverse(mat4(1, 2, 0, 1, 2, 5, 3, 2, 1, 4, 7, 3, 0, 1, 5, 5)) * "
           "mat4(1, 2, 0, 1, 2, 5, 3, 2, 1, 4, 7, 3, 0, 1, 5, 5) == mat4(1)",
           "lessThanEqual(ivec3(1, 2, 3), ivec3(2)) == bvec3(1, 1, 0) && !all(bvec2(1, 0)) && any(bvec2(0, 1))",
           "isinf(vec2(1, uintBitsToFloat(0xff800000u))) == bvec2(0, 1)",
           "bitfieldInsert(uvec2(0xff), uvec2(1, 2), 4, 4) == uvec2(0x1f, 0x2f) && bitfieldExtract(0xf0, 4, 4) == -1",
           "round(2.5) == 2.0 && round(3.5) == 4.0 && roundEven(vec2(-2.5, 0.5)) == vec2(-2, 0)",
           "normalize(-3.0) == -1.0 && normalize(0.0) == 0.0 && distance(2.0, 5.0) == 3.0",
           "asin(1.0) == 1.5707964 && acos(1.0) == 0.0 && asin(-0.3) == -asin(0.3) && acos(-1.0) == 3.1415927",
           "isnan(vec2(0, uintBitsToFloat(0x7fc00000u))) == bvec2(0, 1)",
           "lessThanEqual(vec2(uintBitsToFloat(0x7fc00000u)), vec2(1)) == bvec2(false) && "
           "greaterThan(vec2(1), vec2(uintBitsToFloat(0x7fc00000u))) == bvec2(false)",
           "packSnorm2x16(vec2(-1, 1)) == 0x7fff8001u && unpackUnorm4x8(0xff00ff00u) == vec4(0, 1, 0, 1)",
       }) {
    // The claim becomes the whole body of a function without parameters. A new claim therefore has
    // to be a single bool expression that is valid in version 450.
    const shader_function f(desktop.ctx, std::string("#version 450\nbool f() { return ") + claim + "; }");
    // The result is tested before it is read, so a claim that yields no value fails with its text
    // printed instead of dereferencing null.
    EXPECT_TRUE(f({}) && f({})->value.b[0]) << claim;
  }
  // Half-precision constants are the float constants rounded to half: pi/180 becomes 0x2478.
  for (const char* claim : {
           "radians(float16_t(1.0)) == float16_t(0.0174560546875)",
           "packFloat2x16(f16vec2(1.5, -2.0)) == packHalf2x16(vec2(1.5, -2.0))",
           "isinf(unpackFloat2x16(0x7c00u)) == bvec2(true, false)",
       }) {
    // The extension line has to come before the first declaration, and supplies float16_t and its
    // packing functions. The expected radians value is 1144 / 65536: pi/180 is about 1143.8 /
    // 65536, and halves between 2^-6 and 2^-5 are spaced 1 / 65536 apart.
    const shader_function f(desktop.ctx, std::string("#version 450\n#extension GL_AMD_gpu_shader_half_float : require\n"
                                                     "bool f() { return ") +
                                             claim + "; }");
    EXPECT_TRUE(f({}) && f({})->value.b[0]) << claim;
  }
}

// The conformance suite allows 2^-11 in the arcsine and 4096 units in the last place in the arccosine.
TEST_F(builtins, inverse_sine_and_cosine_are_accurate) {
  const shader_function f(desktop.ctx, "vec2 f(float x) { return vec2(asin(x), acos(x)); }");
  // Indices up to 200 in magnitude walk from -1 to 1 in steps of 0.005. The remaining 40 on each
  // side close in on the ends: 201 gives 1 - 2^-0.6, about 0.34, and 240 gives 1 - 2^-24, the
  // largest float below 1. The remainder of a negative index is negative, so abs strips the sign
  // and copysign puts it back.
  for (int i = -240; i <= 240; ++i) {
    const float x = std::abs(i) <= 200 ? i / 200.0f : std::copysign(1 - std::exp2(-std::abs(i % 200) * 0.6f), float(i));
    const float* result = f({x})->value.f;
    EXPECT_NEAR(result[0], std::asin(x), 0x1p-11) << x;
    // A unit in the last place of y is 2^(ilogb(y) - 23), so the tolerance shrinks with the
    // result: it is 2^-11 for acos(0), about 1.57, but 2^-23 at the last step before 1. At x = 1
    // the true value is 0, for which ilogb gives no usable exponent, so there the result must be
    // exactly 0.
    EXPECT_NEAR(result[1], std::acos(x), x == 1 ? 0 : std::ldexp(4096.0, std::ilogb(std::acos(x)) - 23)) << x;
  }
}

// The approximation in float, one rounding after each operation, with the coefficients given by their bits.
float arcsine_approximation(float x, uint32_t a_bits, uint32_t b_bits) {
  // Computes sign(x) * (p - sqrt(1 - |x|) * (p + |x| * (q + |x| * (a + |x| * b)))). Only a and b
  // vary between callers; p and q are common to both. At |x| = 1 the root is 0, so the result is p
  // with the sign of x whatever a and b are.
  const float p = std::bit_cast<float>(0x3FC90FDBu), q = std::bit_cast<float>(0xBE5BC094u);
  const float a = std::bit_cast<float>(a_bits), b = std::bit_cast<float>(b_bits);
  const float magnitude = std::abs(x);
  // The polynomial is built from the innermost coefficient outwards. The order of these steps
  // matters: an algebraically equal regrouping may round differently, and the caller compares
  // bits.
  float cubic = magnitude * b;
  cubic = a + cubic;
  cubic = magnitude * cubic;
  cubic = q + cubic;
  cubic = magnitude * cubic;
  cubic = p + cubic;
  const float root = std::sqrt(1.0f - magnitude);
  // Zero needs a sign of its own: with x = 0 the product is 0, so the arcsine is exactly 0 and an
  // arccosine derived from it is exactly p.
  const float sign = x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
  return sign * (p - root * cubic);
}

TEST_F(builtins, inverse_sine_and_cosine_round_as_their_approximation) {
  const shader_function f(desktop.ctx, "vec2 f(float x) { return vec2(asin(x), acos(x)); }");
  // Gives 40001 inputs spaced 0.00005 apart, with -1, 0 and 1 hit exactly.
  constexpr int steps = 20000;
  for (int i = -steps; i <= steps; ++i) {
    const float x = float(i) / steps;
    const float* result = f({x})->value.f;
    // The arcsine and the arccosine use different pairs for a and b, so the arccosine cannot be
    // had by subtracting the arcsine result from p.
    const float asin = arcsine_approximation(x, 0x3DB149E5u, 0xBCFE31AFu);
    const float acos = std::bit_cast<float>(0x3FC90FDBu) - arcsine_approximation(x, 0x3DA68D87u, 0xBCC19A5Fu);
    // Comparing bits is stricter than comparing floats: it tells 0 from -0 and allows no
    // difference in the last place.
    EXPECT_EQ(std::bit_cast<uint32_t>(result[0]), std::bit_cast<uint32_t>(asin)) << "asin " << x;
    EXPECT_EQ(std::bit_cast<uint32_t>(result[1]), std::bit_cast<uint32_t>(acos)) << "acos " << x;
  }
}

TEST_F(builtins, overloads_are_complete_and_well_formed) {
  // Counts are of all overloads in the library, whatever version or extension offers them. They
  // can be derived from the forms: min has 7 base types with 7 forms each, giving 49, and mix has
  // 3 * 7 blends plus 8 * 4 boolean selections, giving 53. Adding or removing an overload means
  // updating its count here.
  const std::pair<const char*, size_t> functions[] = {
      {"min", 49},
      {"mix", 53},
      {"lessThan", 23},
      {"inverse", 9},
      {"texture", 60},
      {"textureProj", 43},
      {"textureGrad", 30},
      {"texelFetch", 28},
      {"textureSize", 41},
      {"textureGather", 35},
      {"sparseTextureARB", 40},
      {"texture2DProj", 14},
      {"shadow2DEXT", 2},
      {"texelFetchBuffer", 3},
      {"imageLoad", 33},
      {"imageAtomicMin", 22},
      {"imageSamples", 6},
      {"sparseImageLoadARB", 24},
      {"atomicAdd", 5},
      {"atomicCounterSubtractARB", 1},
      {"umulExtended", 4},
      {"subgroupClusteredXor", 12},
      {"clockARB", 1},
      {"EmitStreamVertex", 2},
  };
  for (const auto& [name, count] : functions) {
    const ir_function* function = builtin_find_function(name);
    ASSERT_TRUE(function) << name;
    EXPECT_EQ(function->signatures.size(), count) << name;
    // The checker takes a list, so a clone is placed in one and the library's own function is left
    // alone. The memory context is declared before the list and so outlives it within the
    // iteration.
    const tree_ptr<void> memory = make_tree_context();
    ir_list copy;
    ir_remap_table remap;
    copy.push_back(*function->clone(memory.get(), &remap));
    EXPECT_EQ(ir_find_violation(copy), "") << name;
    // Walks the whole cloned tree, signatures and bodies included, so that an expression whose
    // type could not be worked out is caught even deep inside a body.
    ir_visit_tree(*copy.first(), [&](ir_instruction& node) {
      EXPECT_FALSE(node.is<ir_rvalue>() && node.as<ir_rvalue>()->type->is_error()) << name;
    });
  }
  // GLSL has no shadow sampler for 3D textures, so a lookup of this name must come back null.
  EXPECT_FALSE(builtin_find_function("shadow3D"));
}

// Overloads are registered, and so offered as candidates, in a fixed order: for each base type in turn,
// the forms with a scalar operand (the scalar with itself first), then each vector with its own type.
TEST_F(builtins, register_the_forms_of_a_scalar_operand_before_those_of_a_vector) {
  // Renders each signature as its type names joined by commas, such as "vec2,float", in the order
  // in which the library holds them. Comparing the vectors then checks order, count and types at
  // once.
  const auto parameter_types = [](const char* name) {
    std::vector<std::string> texts;
    for (const ir_function_signature& signature : builtin_find_function(name)->signatures) {
      std::string text;
      for (const ir_variable& parameter : signature.parameters)
        text += (text.empty() ? "" : ",") + std::string(parameter.type->name);
      texts.push_back(text);
    }
    return texts;
  };
  // `form` gives the parameters from the vector type and the type of the operand that may be a scalar.
  using form = std::string (*)(const std::string& vector, const std::string& other);
  // Gives 7 texts for each base type. For float and the binary form these are "float,float",
  // "vec2,float", "vec3,float", "vec4,float", "vec2,vec2", "vec3,vec3", "vec4,vec4". The second
  // loop starts at 2 because a width of 1 would repeat the first text.
  const auto pattern = [](std::initializer_list<glsl_base_type> bases, form form) {
    std::vector<std::string> texts;
    for (const glsl_base_type base : bases) {
      const std::string scalar = glsl_simple_type_get(base, 1, 1)->name;
      for (unsigned n = 1; n <= 4; n++) texts.push_back(form(glsl_simple_type_get(base, n, 1)->name, scalar));
      for (unsigned n = 2; n <= 4; n++) {
        const std::string vector = glsl_simple_type_get(base, n, 1)->name;
        texts.push_back(form(vector, vector));
      }
    }
    return texts;
  };
  // The order of base types is part of what is checked and differs between functions: mod and mix
  // put half before double, while step and smoothstep put it after.
  const auto float_half_double = {GLSL_TYPE_FLOAT, GLSL_TYPE_FLOAT16, GLSL_TYPE_DOUBLE};
  const auto numbers = {GLSL_TYPE_FLOAT, GLSL_TYPE_INT,    GLSL_TYPE_UINT,   GLSL_TYPE_DOUBLE,
                        GLSL_TYPE_INT64, GLSL_TYPE_UINT64, GLSL_TYPE_FLOAT16};
  const form binary = [](const std::string& t, const std::string& s) { return t + "," + s; };
  EXPECT_EQ(parameter_types("mod"), pattern(float_half_double, binary));
  EXPECT_EQ(parameter_types("min"), pattern(numbers, binary));
  EXPECT_EQ(parameter_types("max"), pattern(numbers, binary));
  EXPECT_EQ(parameter_types("clamp"),
            pattern(numbers, [](const std::string& t, const std::string& s) { return t + "," + s + "," + s; }));
  // In step the operand that may be a scalar comes first, so the texts read "float,vec2", not
  // "vec2,float".
  const form edge_first = [](const std::string& t, const std::string& s) { return s + "," + t; };
  const auto float_double_half = {GLSL_TYPE_FLOAT, GLSL_TYPE_DOUBLE, GLSL_TYPE_FLOAT16};
  EXPECT_EQ(parameter_types("step"), pattern(float_double_half, edge_first));
  EXPECT_EQ(parameter_types("smoothstep"), pattern(float_double_half, [](const std::string& t, const std::string& s) {
              return s + "," + s + "," + t;
            }));

  // Then mix's boolean selections, by the type of what they select.
  std::vector<std::string> mix =
      pattern(float_half_double, [](const std::string& t, const std::string& s) { return t + "," + t + "," + s; });
  // These 8 types in 4 widths add 32 texts to the 21 blends above. The selector is a boolean of
  // the same width as the values, as in "vec2,vec2,bvec2", and bool itself can be selected
  // although it cannot be blended.
  for (const glsl_base_type base : {GLSL_TYPE_FLOAT, GLSL_TYPE_FLOAT16, GLSL_TYPE_DOUBLE, GLSL_TYPE_INT, GLSL_TYPE_UINT,
                                    GLSL_TYPE_BOOL, GLSL_TYPE_INT64, GLSL_TYPE_UINT64})
    for (unsigned n = 1; n <= 4; n++) {
      const std::string t = glsl_simple_type_get(base, n, 1)->name;
      mix.push_back(t + "," + t + "," + glsl_simple_type_get(GLSL_TYPE_BOOL, n, 1)->name);
    }
  EXPECT_EQ(parameter_types("mix"), mix);
}

// Each lookup hands its parameters to the texture operation as the language defines them: the value to compare with
// follows the coordinate, a projective lookup divides by the last component, and levels come from where the sampler
// has them. Parameters are listed with their modes, in declaration order.
TEST_F(builtins, lookups_pass_their_parameters_to_the_texture_operation) {
  // Operands are written as the IR printer prints them, trailing spaces included. An operand left
  // as an empty string must be absent from the lookup. The level column is compared with lod_info,
  // which holds something different for each operation: a bias, a level of detail, the first
  // gradient, a sample index or a gather component.
  const struct {
    const char* function;
    const char* parameters;
    const char* result;
    ir_texture_op op;
    const char *coordinate, *projector = "", *comparator = "", *level = "";
  } cases[] = {
      {"texture", "sampler1DShadow sampler, vec3 P", "float", ir_texture_op::tex, "(swiz x (var_ref P) )", "",
       "(swiz z (var_ref P) )"},
      {"textureProj", "sampler1DShadow sampler, vec4 P", "float", ir_texture_op::tex, "(swiz x (var_ref P) )",
       "(swiz w (var_ref P) )", "(swiz z (var_ref P) )"},
      {"textureProj", "sampler2D sampler, vec3 P", "vec4", ir_texture_op::tex, "(swiz xy (var_ref P) )",
       "(swiz z (var_ref P) )"},
      {"textureProj", "sampler2D sampler, vec4 P", "vec4", ir_texture_op::tex, "(swiz xy (var_ref P) )",
       "(swiz w (var_ref P) )"},
      {"texture", "samplerCubeShadow sampler, vec4 P, float bias", "float", ir_texture_op::txb,
       "(swiz xyz (var_ref P) )", "", "(swiz w (var_ref P) )", "(var_ref bias) "},
      {"texture", "samplerCubeArrayShadow sampler, vec4 P, float compare", "float", ir_texture_op::tex, "(var_ref P) ",
       "", "(var_ref compare) "},
      {"textureGrad", "sampler2DArray sampler, vec3 P, vec2 dPdx, vec2 dPdy", "vec4", ir_texture_op::txd,
       "(var_ref P) ", "", "", "(var_ref dPdx) "},
      {"textureGrad", "samplerCubeArray sampler, vec4 P, vec3 dPdx, vec3 dPdy", "vec4", ir_texture_op::txd,
       "(var_ref P) ", "", "", "(var_ref dPdx) "},
      {"textureOffset", "sampler2DArray sampler, vec3 P, const ivec2 offset, float bias", "vec4", ir_texture_op::txb,
       "(var_ref P) ", "", "", "(var_ref bias) "},
      {"texelFetch", "sampler2DRect sampler, ivec2 P", "vec4", ir_texture_op::txf, "(var_ref P) ", "", "",
       "(constant uint (0)) "},
      {"texelFetch", "usamplerBuffer sampler, int P", "uvec4", ir_texture_op::txf, "(var_ref P) ", "", "",
       "(constant uint (0)) "},
      {"texelFetch", "isampler2DMS sampler, ivec2 P, int sample", "ivec4", ir_texture_op::txf_ms, "(var_ref P) ", "",
       "", "(var_ref sample) "},
      {"textureGather", "sampler2DShadow sampler, vec2 P, float refz", "vec4", ir_texture_op::tg4, "(var_ref P) ", "",
       "(var_ref refz) ", "(constant int (0)) "},
      {"texture4", "sampler2D sampler, vec2 P", "vec4", ir_texture_op::tg4, "(var_ref P) ", "", "",
       "(constant int (0)) "},
      {"shadow2D", "sampler2DShadow sampler, vec3 P", "vec4", ir_texture_op::tex, "(swiz xy (var_ref P) )", "",
       "(swiz z (var_ref P) )"},
      {"shadow2DEXT", "sampler2DShadow sampler, vec3 P", "float", ir_texture_op::tex, "(swiz xy (var_ref P) )", "",
       "(swiz z (var_ref P) )"},
      {"textureSize", "samplerExternalOES sampler, int lod", "ivec2", ir_texture_op::txs, "", "", "", "(var_ref lod) "},
      {"sparseTextureARB", "sampler2D sampler, vec2 P, out vec4 texel, float bias", "int", ir_texture_op::txb,
       "(var_ref P) ", "", "", "(var_ref bias) "},
      {"sparseTextureGatherOffsetARB", "isampler2D sampler, vec2 P, ivec2 offset, out ivec4 texel, const int comp",
       "int", ir_texture_op::tg4, "(var_ref P) ", "", "", "(var_ref comp) "},
  };
  // A null operand becomes an empty string, which is what lets the table's defaults stand for "not
  // present".
  const auto text = [](const ir_rvalue* operand) { return operand ? ir_to_string(*operand) : std::string(); };
  for (const auto& c : cases) {
    const ir_function_signature* found = nullptr;
    // Finds the overload by its full parameter text, including modes and names, so renaming a
    // parameter in the library makes its row fail at the assertion below. The vec3 and vec4 forms
    // of textureProj on sampler2D are told apart this way.
    for (const ir_function_signature& signature : builtin_find_function(c.function)->signatures) {
      std::string parameters;
      for (const ir_variable& parameter : signature.parameters)
        parameters += std::string(parameters.empty() ? "" : ", ") +
                      (parameter.mode == ir_var_const_in       ? "const "
                       : parameter.mode == ir_var_function_out ? "out "
                                                               : "") +
                      parameter.type->name + " " + parameter.name;
      if (parameters == c.parameters) found = &signature;
    }
    ASSERT_TRUE(found) << c.function << "(" << c.parameters << ")";
    EXPECT_STREQ(found->return_type->name, c.result) << c.function;
    // A sparse lookup declares a temporary for its result, and returns the residency code.
    const bool is_sparse = std::string_view(c.function).starts_with("sparse");
    // The flag counts as 0 or 1 here: a plain lookup is in the first instruction, and a sparse one
    // in the second, after the temporary's declaration.
    const ir_instruction& computed = *std::next(found->body.begin(), is_sparse);
    // A plain lookup is the value of the return statement. A sparse one is the right side of the
    // assignment that fills the temporary.
    const auto* lookup =
        (computed.is<ir_return>() ? computed.as<ir_return>()->value : computed.as<ir_assignment>()->rhs)
            ->as<ir_texture>();
    ASSERT_TRUE(lookup) << c.function << "(" << c.parameters << ")";
    EXPECT_EQ(lookup->op, c.op) << c.function;
    EXPECT_EQ(lookup->is_sparse, is_sparse) << c.function;
    EXPECT_EQ(text(lookup->coordinate), c.coordinate) << c.function << "(" << c.parameters << ")";
    EXPECT_EQ(text(lookup->projector), c.projector) << c.function << "(" << c.parameters << ")";
    EXPECT_EQ(text(lookup->shadow_comparator), c.comparator) << c.function << "(" << c.parameters << ")";
    EXPECT_EQ(text(lookup->lod_info), c.level) << c.function << "(" << c.parameters << ")";
  }
}

// The library stays while any reference does, and comes back whole after the last one is dropped.
TEST(builtin_library, lives_while_referenced) {
  // Takes two references by hand, without the fixture, whose own reference would keep the library
  // alive throughout.
  builtin_functions_init_or_ref();
  builtin_functions_init_or_ref();
  const ir_function* first = builtin_find_function("textureGather");
  builtin_functions_release();
  // The same address shows that dropping one of two references neither freed nor rebuilt the
  // library.
  EXPECT_EQ(builtin_find_function("textureGather"), first);
  EXPECT_EQ(first->signatures.size(), 35u);
  // From here on the pointer in first must not be used, since the last reference this test took is
  // gone.
  builtin_functions_release();

  // This reference is released by its destructor at the end of the test. The new function is
  // checked by its contents and not by its address, as a rebuilt one may be placed anywhere, the
  // old spot included.
  const builtin_functions_reference again;
  const ir_function* rebuilt = builtin_find_function("textureGather");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->signatures.size(), 35u);
  const tree_ptr<void> memory = make_tree_context();
  ir_list copy;
  ir_remap_table remap;
  copy.push_back(*rebuilt->clone(memory.get(), &remap));
  EXPECT_EQ(ir_find_violation(copy), "");
}

TEST_F(builtins, follow_version_stage_and_extensions) {
  constexpr gl_shader_stage vs = VORL_SHADER_VERTEX, fs = VORL_SHADER_FRAGMENT;
  // The version text is pasted after "#version ", so a row can add an #extension line after a
  // newline. Commas join several expressions into one, and a row expected to compile needs all of
  // them to be valid. A row expected to fail passes on any error, so it should hold one expression
  // with a single reason to be rejected.
  const struct {
    const char* version;
    gl_shader_stage stage;
    const char* expression;
    bool compiles;
  } cases[] = {
      {"110", vs, "texture2D(s, vec2(0)), ftransform(), gl_LightSource[1].spotCutoff, gl_MultiTexCoord7", true},
      {"110", vs, "texture2D(s, vec2(0), 1.0)", false},
      {"110", fs, "texture2DLod(s, vec2(0), 1.0)", false},
      {"110\n#extension GL_ARB_shader_texture_lod : enable", fs, "texture2DGradARB(s, vec2(0), vec2(0), vec2(0))",
       true},
      {"130", fs, "inverse(mat2(1))", false},
      {"420 core", fs, "texture2D(s, vec2(0))", false},
      {"420 core", fs, "gl_FragColor", false},
      {"420 compatibility", fs, "texture2D(s, vec2(0)), gl_FragColor, gl_MaxLights", true},
      {"100", fs, "dFdx(1.0)", false},
      {"100", fs, "gl_FragDepth", false},
      {"300 es", vs, "texture(s, vec2(0), 1.0)", false},
      {"300 es", fs, "texture(s, vec2(0), 1.0), textureSize(s, 0), gl_MaxFragmentInputVectors", true},
      {"310 es", fs, "textureGatherOffset(s, vec2(0), ivec2(gl_FragCoord))", false},
      {"320 es", fs, "textureGatherOffset(s, vec2(0), ivec2(gl_FragCoord), 1)", true},
      {"300 es\n#extension GL_OVR_multiview : enable", vs, "gl_ViewID_OVR + 1u", true},
  };
  for (const auto& [version, stage, expression, compiles] : cases) {
    const std::string_view line = version;
    // Selects the context from the version text: exactly "100", or anything containing " es". A
    // row for version 100 must therefore carry nothing after the number, and a desktop row must
    // not contain " es" in its extension lines.
    const bool is_es = line == "100" || line.find(" es") != line.npos;
    const translated_shader shader(
        (is_es ? es : desktop).ctx, stage,
        std::string("#version ") + version + "\nuniform sampler2D s;\nvoid main() { " + expression + "; }\n");
    // On a mismatch the compiler's log is printed, which gives the reason when a row that should
    // compile does not.
    EXPECT_EQ(!shader.state->error, compiles) << version << ": " << expression << "\n" << shader.state->info_log;
  }
}

TEST_F(builtins, uniform_arrays_number_their_state_slots) {
  const translated_shader shader(desktop.ctx, VORL_SHADER_VERTEX, "void main() {}\n");
  const auto slots = [&](const char* name) { return shader.state->symbols.get_variable(name)->state_slots; };
  // An array of structures is flattened, element after element: 8 lights with 12 members each take
  // 96 slots.
  EXPECT_EQ(slots("gl_LightSource").size(), 96u);
  // Slot 12 * 5 + 3 = 63 is member 3 of light 5, and its tokens must carry the light's number 5.
  EXPECT_EQ(slots("gl_LightSource")[12 * 5 + 3].tokens, make_state_tokens(STATE_VAR_LIGHT, 5, STATE_VAR_POSITION));
  // Matrices take a slot for each of 4 columns, so slot 4 * 2 + 1 = 9 is column 1 of matrix 2. The
  // last two tokens are the first and last row to fetch, here both 1.
  EXPECT_EQ(slots("gl_TextureMatrix")[4 * 2 + 1].tokens,
            make_state_tokens(STATE_VAR_TEXTURE_MATRIX_TRANSPOSE, 2, 1, 1));
}

// Each member, column or whole uniform reads its own piece of state, in the components that it needs.
TEST_F(builtins, uniforms_name_the_state_that_feeds_them) {
  // Three-component values use xyzz, which repeats z in the unused fourth place, so whatever the
  // state keeps in w is not read as part of them.
  constexpr program_swizzle xyzw = PROGRAM_SWIZZLE_IDENTITY, xyzz = make_program_swizzle(0, 1, 2, 2);
  // A row picks one element out of count, and field is null when the uniform is not a structure.
  // For arrays the table describes index 0 only: gl_LightSource has 12 elements here and not 96.
  // Scalars share vectors, so spotCosCutoff reads component 3 of the same state as spotDirection.
  // The normal matrix is the transposed inverse, so its columns are the rows of the plain inverse.
  const struct {
    const char* uniform;
    size_t element, count;
    const char* field;
    state_tokens tokens;
    program_swizzle swizzle;
  } cases[] = {
      {"gl_NumSamples", 0, 1, nullptr, make_state_tokens(STATE_VAR_NUM_SAMPLES), replicate_component(0)},
      {"gl_DepthRange", 1, 3, "far", make_state_tokens(STATE_VAR_DEPTH_RANGE), replicate_component(1)},
      {"gl_Point", 3, 7, "fadeThresholdSize", make_state_tokens(STATE_VAR_POINT_SIZE), replicate_component(3)},
      {"gl_Point", 6, 7, "distanceQuadraticAttenuation", make_state_tokens(STATE_VAR_POINT_ATTENUATION),
       replicate_component(2)},
      {"gl_FrontMaterial", 0, 5, "emission", make_state_tokens(STATE_VAR_MATERIAL, MAT_ATTRIB_FRONT_EMISSION), xyzw},
      {"gl_BackMaterial", 4, 5, "shininess", make_state_tokens(STATE_VAR_MATERIAL, MAT_ATTRIB_BACK_SHININESS),
       replicate_component(0)},
      {"gl_LightSource", 5, 12, "spotDirection", make_state_tokens(STATE_VAR_LIGHT, 0, STATE_VAR_SPOT_DIRECTION), xyzz},
      {"gl_LightSource", 6, 12, "spotCosCutoff", make_state_tokens(STATE_VAR_LIGHT, 0, STATE_VAR_SPOT_DIRECTION),
       replicate_component(3)},
      {"gl_LightSource", 10, 12, "spotExponent", make_state_tokens(STATE_VAR_LIGHT, 0, STATE_VAR_ATTENUATION),
       replicate_component(3)},
      {"gl_LightSource", 11, 12, "spotCutoff", make_state_tokens(STATE_VAR_LIGHT, 0, STATE_VAR_SPOT_CUTOFF),
       replicate_component(0)},
      {"gl_BackLightModelProduct", 0, 1, "sceneColor", make_state_tokens(STATE_VAR_LIGHTMODEL_SCENECOLOR, 1), xyzw},
      {"gl_BackLightProduct", 2, 3, "specular", make_state_tokens(STATE_VAR_LIGHTPROD, 0, MAT_ATTRIB_BACK_SPECULAR),
       xyzw},
      {"gl_Fog", 4, 5, "scale", make_state_tokens(STATE_VAR_FOG_PARAMS), replicate_component(3)},
      {"gl_EyePlaneQ", 0, 1, nullptr, make_state_tokens(STATE_VAR_TEXGEN, 0, STATE_VAR_TEXGEN_EYE_Q), xyzw},
      {"gl_ObjectPlaneS", 0, 1, nullptr, make_state_tokens(STATE_VAR_TEXGEN, 0, STATE_VAR_TEXGEN_OBJECT_S), xyzw},
      // GL fetches matrices by rows, GLSL stores columns: each uniform reads the transpose of what it names.
      {"gl_ModelViewMatrix", 3, 4, nullptr, make_state_tokens(STATE_VAR_MODELVIEW_MATRIX_TRANSPOSE, 0, 3, 3), xyzw},
      {"gl_ProjectionMatrixInverse", 0, 4, nullptr, make_state_tokens(STATE_VAR_PROJECTION_MATRIX_INVTRANS, 0, 0, 0),
       xyzw},
      {"gl_ModelViewProjectionMatrixTranspose", 1, 4, nullptr, make_state_tokens(STATE_VAR_MVP_MATRIX, 0, 1, 1), xyzw},
      {"gl_TextureMatrixInverseTranspose", 2, 4, nullptr, make_state_tokens(STATE_VAR_TEXTURE_MATRIX_INVERSE, 0, 2, 2),
       xyzw},
      {"gl_NormalMatrix", 2, 3, nullptr, make_state_tokens(STATE_VAR_MODELVIEW_MATRIX_INVERSE, 0, 2, 2), xyzz},
      {"gl_CurrentAttribFrag5VORL", 0, 1, nullptr, make_state_tokens(STATE_VAR_CURRENT_ATTRIB_MAYBE_CLAMPED, 5), xyzw},
  };
  for (const auto& c : cases) {
    const builtin_uniform_state* entry = builtin_uniform_state_lookup(c.uniform);
    ASSERT_TRUE(entry) << c.uniform;
    // Stops the test if the count is wrong, since the row's element number is used as an index
    // next.
    ASSERT_EQ(entry->elements.size(), c.count) << c.uniform;
    const builtin_uniform_element& element = entry->elements[c.element];
    // Null and an empty string differ for EXPECT_STREQ, so both sides are mapped to "" before
    // comparing.
    EXPECT_STREQ(element.field ? element.field : "", c.field ? c.field : "") << c.uniform;
    EXPECT_EQ(element.tokens, c.tokens) << c.uniform << " " << c.element;
    EXPECT_EQ(element.swizzle, c.swizzle) << c.uniform << " " << c.element;
  }
  // Names must match in full: a known name with a letter added is not found.
  EXPECT_FALSE(builtin_uniform_state_lookup("gl_ModelViewMatrixX"));
  // The number inside such a name has to be in range: 5 is found above, while 32 is not.
  EXPECT_FALSE(builtin_uniform_state_lookup("gl_CurrentAttribFrag32VORL"));
}

}  // namespace
}  // namespace brelind
