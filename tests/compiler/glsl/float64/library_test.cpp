// The software double-precision library against the CPU's doubles: each operation is run once as a native double
// instruction by the NIR interpreter (whose arithmetic is the CPU's) and once through the library's functions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/float64/library.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/compiler_options.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/alu/doubles.h"
#include "compiler/nir/lower/control/inline_functions.h"
#include "support/glsl/test_context.h"
#include "support/nir/test_shader.h"
#include "util/version.h"

namespace brelind {
namespace {

// One compiled copy of the software library serves every test of the suite. A comparison test
// builds a small shader around one operation, clones it while it is still native, has the other
// copy rewritten to use the library, and interprets both on the same inputs. The square root has
// no such lowering here, so its body is inlined by hand and judged against std::sqrt. Operands
// travel as raw 64-bit words from the generators to the interpreter, which keeps NaN payloads,
// zero signs and narrow integers intact.
class float64_library : public testing::Test {
 protected:
  // The order matters: the compile takes the context's ctx, and the reference to the built-in
  // functions is taken before it runs. A failed compile leaves library_ null, which the tests that
  // use it assert against first.
  static void SetUpTestSuite() {
    context_ = std::make_unique<glsl_test_context>();
    builtins_ = std::make_unique<builtin_functions_reference>();
    library_ = glsl_float64_library_to_nir(context_->ctx);
  }
  // Releases in the reverse order of set-up, so the library goes while the context it was compiled
  // with still exists.
  static void TearDownTestSuite() {
    tree_free(library_);
    builtins_.reset();
    context_.reset();
  }

  static inline std::unique_ptr<glsl_test_context> context_;
  static inline std::unique_ptr<builtin_functions_reference> builtins_;
  // Owned by the suite as a raw pointer: TearDownTestSuite frees it, so tests must neither free it
  // nor keep pointers into it.
  static nir_shader* library_;
};
nir_shader* float64_library::library_ = nullptr;

// Names stand without parameter lists, since library_function compares the whole text before the
// parenthesis. That keeps __fp64_to_uint and __fp64_to_uint64 apart, which a prefix test would
// confuse.
constexpr const char* entry_names[] = {
    "__fabs64",        "__fneg64",        "__fsign64",      "__feq64",        "__fneu64",         "__flt64",
    "__fge64",         "__fsat64",        "__fadd64",       "__fmul64",       "__ffma64",         "__ftrunc64",
    "__ffloor64",      "__fround64",      "__fmin64",       "__fmax64",       "__ffract64",       "__fisfinite64",
    "__fp64_to_uint",  "__uint_to_fp64",  "__fp64_to_int",  "__int_to_fp64",  "__fp64_to_uint64", "__uint64_to_fp64",
    "__fp64_to_int64", "__int64_to_fp64", "__bool_to_fp64", "__fp64_to_fp32", "__fp32_to_fp64",   "__fsqrt64",
};

// The body of a library function, whose name goes on with its parameter list.
const nir_function_impl* library_function(const nir_shader& library, std::string_view name) {
  // The first match wins, and the returned pointer refers into the library, so it is valid only as
  // long as the library is.
  for (const nir_function_impl& impl : library.impls()) {
    const std::string_view full = impl.function->name;
    // Without a parenthesis, find gives npos and substr keeps the full name, so a bare name
    // matches as well.
    if (full.substr(0, full.find('(')) == name) return &impl;
  }
  return nullptr;
}

TEST_F(float64_library, has_every_entry_inlined_without_returns) {
  ASSERT_TRUE(library_);
  EXPECT_EQ(nir_validation_errors(library_), "");
  for (std::string_view name : entry_names) {
    const nir_function_impl* found = library_function(*library_, name);
    // A missing entry ends the test here, because the loop below dereferences the pointer.
    ASSERT_TRUE(found) << name;
    for (const nir_instr& instr : found->each()) {
      EXPECT_NE(instr.kind, nir_instr_type_call) << name;
      // A return copied into another function's body would end that function rather than the
      // copied part; jumps of other types may stay.
      if (const auto* jump = instr.as<nir_jump_instr>()) EXPECT_NE(jump->type, nir_jump_return) << name;
    }
  }
}

// The library is ours, so its failing to compile is reported as a problem of the implementation, on standard error.
TEST_F(float64_library, a_context_without_64_bit_integers_gets_none) {
  // A context of its own, so that switching the extensions off leaves the suite's shared context_
  // alone.
  glsl_test_context plain;
  plain.extensions[gl_extension::ARB_gpu_shader_int64] = false;
  plain.extensions[gl_extension::AMD_gpu_shader_int64] = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(glsl_float64_library_to_nir(plain.ctx), nullptr);
  const std::string told = testing::internal::GetCapturedStderr();
  // Only the beginning is compared, because the compiler's own log follows this first line.
  EXPECT_TRUE(told.starts_with("Vorl " BRELIND_VERSION " implementation error: fp64 software impl compile failed:\n"))
      << told;
}

// Reinterprets rather than converts: 0x3FF0000000000000 becomes 1.0, where a numeric conversion
// would give about 4.6e18.
double bits_double(uint64_t bits) { return std::bit_cast<double>(bits); }

// The values sit where rounding, range or encoding changes. Ties such as 2.5 and 3.5 must go to
// the even neighbours 2 and 4, -7.999999999999999 truncates to -7 but floors to -8, and 0x1p32 -
// 0.5 truncates to 4294967295, the largest 32-bit unsigned integer. 1e-308 and 0x1p-1060 are
// subnormal.
std::vector<double> edge_doubles() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5,
                                -0.5,
                                1.5,
                                -2.5,
                                2.5,
                                3.5,
                                0.1,
                                1.0 / 3,
                                -2.0 / 3,
                                1e308,
                                -1.7e308,
                                1e-308,
                                inf,
                                -inf,
                                0x1p52,
                                0x1p53,
                                0x1p53 + 2,
                                -0x1p31,
                                0x1p31,
                                0x1p32 - 0.5,
                                0x1p63,
                                -0x1p63,
                                0x1p64,
                                4294967295.75,
                                123456789.125,
                                -7.999999999999999,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                0x1.fffffffffffffp-1023,
                                std::numeric_limits<double>::max(),
                                1 + 0x1p-52,
                                1 - 0x1p-53,
                                0x1p-1060};
  // Built from bits because a literal cannot choose a NaN's sign and payload.
  values.push_back(bits_double(0x7FF8000000000000ull));  // quiet NaN
  values.push_back(bits_double(0xFFF4000000000123ull));  // signalling NaN with a payload
  return values;
}

// Operands of one kind: doubles, 32-bit floats, or integers of 32 or 64 bits.
enum class operand_kind { f64, f32, i32, u32, i64, u64, boolean };

// One row of the comparison table. The operands fix the number and types of the shader's inputs,
// in order.
struct operation {
  nir_op op;
  std::vector<operand_kind> operands;
  const char* name;
  // Tells same_result how to read the output's bits when looking for NaNs; the shader takes its
  // result type from the op itself.
  operand_kind result = operand_kind::f64;
  std::function<bool(const std::vector<uint64_t>&)> defined = nullptr;  // where the native result is defined
};

nir_alu_type type_of(operand_kind kind) {
  switch (kind) {
    case operand_kind::f64: return nir_type_float64;
    case operand_kind::f32: return nir_type_float32;
    case operand_kind::i32: return nir_type_int32;
    case operand_kind::u32: return nir_type_uint32;
    case operand_kind::i64: return nir_type_int64;
    case operand_kind::u64: return nir_type_uint64;
    default: return nir_type_bool1;
  }
}

// Random and edge operands of a kind, as their bits.
std::vector<uint64_t> values_of(operand_kind kind, std::mt19937_64& random) {
  // Narrow kinds are zero-extended into the 64-bit word. Each call draws from the caller's
  // generator, so changing the number of values here shifts the random operands that come later.
  std::vector<uint64_t> values;
  switch (kind) {
    case operand_kind::f64:
      for (double d : edge_doubles()) values.push_back(std::bit_cast<uint64_t>(d));
      for (int i = 0; i < 24; i++) values.push_back(random());
      // The 53 bits left by the shift convert exactly, and scaling by 2^-40 keeps values below
      // 2^13 = 8192. Their exponents lie close together, so sums overlap and round, which two
      // patterns of wholly random bits seldom do.
      for (int i = 0; i < 24; i++) values.push_back(std::bit_cast<uint64_t>(std::ldexp(double(random() >> 11), -40)));
      break;
    case operand_kind::f32:
      for (float f : {0.0f, -0.0f, 1.0f, -1.5f, 0.1f, 3e38f, -1e-45f, 1e-40f, std::numeric_limits<float>::infinity()})
        values.push_back(std::bit_cast<uint32_t>(f));
      values.push_back(0x7FC00000u);
      values.push_back(0xFFA00001u);
      for (int i = 0; i < 24; i++) values.push_back(uint32_t(random()));
      break;
    case operand_kind::i32:
    case operand_kind::u32:
      // Signed and unsigned kinds share the patterns: 0xFFFFFFFF is -1 or 4294967295, and
      // 0x80000000 is -2^31 or 2^31.
      for (uint32_t v : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 12345u}) values.push_back(v);
      for (int i = 0; i < 16; i++) values.push_back(uint32_t(random()));
      break;
    case operand_kind::i64:
    case operand_kind::u64:
      // 2^53 + 1 is the smallest positive integer that a double cannot hold; it lies halfway
      // between two doubles and rounds to 2^53.
      for (uint64_t v : {0ull, 1ull, ~0ull, 1ull << 63, (1ull << 63) - 1, (1ull << 53) + 1, 0x1234567890abcdefull})
        values.push_back(v);
      // The random shift of 0 to 63 varies the position of the leading bit; unshifted, half of the
      // values would have bit 63 set.
      for (int i = 0; i < 16; i++) values.push_back(random() >> (random() % 64));
      break;
    case operand_kind::boolean: values = {0, 1}; break;
  }
  return values;
}

// Pairs and triples: every edge combination of the first two and random picks beyond.
std::vector<std::vector<uint64_t>> operand_sets(const operation& operation, std::mt19937_64& random) {
  // Each set has as many entries as the operation has operands. For two doubles the pools hold 40
  // edge and 48 random values each, giving 88 * 88 = 7744 pairs, to which the loop at the end adds
  // 400.
  std::vector<std::vector<uint64_t>> sets;
  std::vector<std::vector<uint64_t>> pools;
  for (operand_kind kind : operation.operands) pools.push_back(values_of(kind, random));
  if (pools.size() == 1) {
    for (uint64_t v : pools[0]) sets.push_back({v});
    // Values with fractions and halves, near the float rounding points, and random bits.
    for (int i = 0; i < 3000 && operation.operands[0] == operand_kind::f64; i++) {
      // Exponents run from -100 to 19, so magnitudes stay below 2^72: past the 64-bit integers at
      // one end, deep in the fractions at the other.
      const double scaled = std::ldexp(double(random() >> 11), int(random() % 120) - 100);
      // Every third set is raw random bits; the others take their sign from the parity of i.
      sets.push_back({i % 3 ? std::bit_cast<uint64_t>(i % 2 ? scaled : -scaled) : random()});
      if (i % 7 == 0)
        sets.push_back(
            {std::bit_cast<uint64_t>(std::ldexp(double(int64_t(random() % 4096) - 2048) + 0.5, -int(random() % 4)))});
    }
    return sets;
  }
  for (uint64_t a : pools[0])
    for (uint64_t b : pools[1]) {
      std::vector<uint64_t> set = {a, b};
      // The third operand is a random pick, since all triples of 88 doubles would be 681472 sets.
      if (pools.size() == 3) set.push_back(pools[2][random() % pools[2].size()]);
      sets.push_back(set);
    }
  // Sums that cancel almost completely, and products near the ends of the range.
  for (int i = 0; i < 200 && operation.operands[0] == operand_kind::f64; i++) {
    // Adding 1 keeps x from being zero.
    const double x = std::ldexp(double(random() >> 11) + 1, int(random() % 200) - 100);
    // With k from 0 to 63, nearby is about -x * (1 + k * 2^-52), so the sum with x is zero for k =
    // 0 and otherwise only a few low bits.
    const double nearby = -x * (1 + std::ldexp(double(random() % 64), -52));
    std::vector<uint64_t> set = {std::bit_cast<uint64_t>(x), std::bit_cast<uint64_t>(nearby)};
    // The product x * (1 + 2^-30) needs more than 53 bits, and adding nearby cancels its top. The
    // low bits then reach the result, which a multiplication rounded before the addition would
    // have lost.
    if (pools.size() == 3)
      set = {std::bit_cast<uint64_t>(x), std::bit_cast<uint64_t>(1 + 0x1p-30), std::bit_cast<uint64_t>(nearby)};
    sets.push_back(set);
    // Exponents from -1127 to -1008 give values from zero through the subnormals up to about
    // 2^-955.
    const double tiny = std::ldexp(double(random() >> 11), -1074 - 53 + int(random() % 120));
    sets.push_back({std::bit_cast<uint64_t>(tiny), std::bit_cast<uint64_t>(std::ldexp(1.0 + i, -int(random() % 8))),
                    std::bit_cast<uint64_t>(tiny)});
    // Drops the third entry for operations of two operands.
    sets.back().resize(pools.size());
  }
  return sets;
}

bool non_negative_below(const std::vector<uint64_t>& operands, double limit) {
  const double x = bits_double(operands[0]);
  // Values between -1 and 0 count because they truncate to 0. The limit is exclusive: under 2^32,
  // 4294967295.75 passes and 2^32 does not.
  return std::isnan(x) || (x > -1 && x < limit);
}

// Payloads and signs of NaNs are free: any NaN stands for any other.
bool same_result(const nir_run_result& actual, const nir_run_result& expected, operand_kind result) {
  if (actual == expected) return true;
  if (result != operand_kind::f64 && result != operand_kind::f32) return false;
  auto nan = [&](const nir_run_result& r) {
    const uint64_t bits = r.outputs.at({0, 0});
    return result == operand_kind::f64 ? std::isnan(bits_double(bits))
                                       : std::isnan(std::bit_cast<float>(uint32_t(bits)));
  };
  // The contains checks come first because at() throws on a missing key; a run without this output
  // is not taken for a NaN.
  return actual.outputs.contains({0, 0}) && expected.outputs.contains({0, 0}) && nan(actual) && nan(expected);
}

TEST_F(float64_library, operations_agree_with_the_cpu) {
  ASSERT_TRUE(library_);
  using k = operand_kind;
  const operation operations[] = {
      {nir_op_fadd, {k::f64, k::f64}, "fadd"},
      {nir_op_fmul, {k::f64, k::f64}, "fmul"},
      {nir_op_ffma, {k::f64, k::f64, k::f64}, "ffma"},
      {nir_op_fmin, {k::f64, k::f64}, "fmin"},
      {nir_op_fmax, {k::f64, k::f64}, "fmax"},
      {nir_op_feq, {k::f64, k::f64}, "feq", k::boolean},
      {nir_op_fneu, {k::f64, k::f64}, "fneu", k::boolean},
      {nir_op_flt, {k::f64, k::f64}, "flt", k::boolean},
      {nir_op_fge, {k::f64, k::f64}, "fge", k::boolean},
      {nir_op_fabs, {k::f64}, "fabs"},
      {nir_op_fneg, {k::f64}, "fneg"},
      {nir_op_fsign, {k::f64}, "fsign"},
      {nir_op_fsat, {k::f64}, "fsat"},
      {nir_op_ftrunc, {k::f64}, "ftrunc"},
      {nir_op_ffloor, {k::f64}, "ffloor"},
      {nir_op_fround_even, {k::f64}, "fround_even"},
      {nir_op_ffract, {k::f64}, "ffract"},
      {nir_op_fisfinite, {k::f64}, "fisfinite", k::boolean},
      {nir_op_f2f32, {k::f64}, "f2f32", k::f32},
      {nir_op_f2f64, {k::f32}, "f2f64"},
      {nir_op_f2i32, {k::f64}, "f2i32", k::i32},
      {nir_op_f2u32, {k::f64}, "f2u32", k::u32, [](auto& v) { return non_negative_below(v, 0x1p32); }},
      {nir_op_f2i64, {k::f64}, "f2i64", k::i64},
      {nir_op_f2u64, {k::f64}, "f2u64", k::u64, [](auto& v) { return non_negative_below(v, 0x1p70); }},
      {nir_op_i2f64, {k::i32}, "i2f64 (32)"},
      {nir_op_u2f64, {k::u32}, "u2f64 (32)"},
      {nir_op_i2f64, {k::i64}, "i2f64"},
      {nir_op_u2f64, {k::u64}, "u2f64"},
      {nir_op_b2f64, {k::boolean}, "b2f64"},
  };
  // One generator feeds all rows, so adding or moving a row changes the random operands of the
  // rows after it.
  std::mt19937_64 random(64);
  for (const operation& operation : operations) {
    nir_test_shader s(VORL_SHADER_COMPUTE);
    std::vector<nir_def*> srcs;
    for (operand_kind kind : operation.operands) {
      const nir_alu_type type = type_of(kind);
      // A boolean enters as a 32-bit word and becomes a 1-bit value through the comparison with
      // zero.
      nir_def* value = s.input(1, kind == k::boolean ? 32 : nir_alu_type_size(type), nir_alu_type_base(type));
      srcs.push_back(kind == k::boolean ? s.b.ine(value, 0) : value);
    }
    nir_def* result = nir_build_alu_src_arr(s.b, operation.op, srcs);
    s.output(result->bit_size == 1 ? s.b.b2i32(result) : result);
    // The clone must be taken before the lowering, which rewrites the shader in place.
    tree_ptr<nir_shader> native(nir_shader_clone(nullptr, s.b.shader));
    // Without progress both shaders would still be the same, and their agreement would prove
    // nothing.
    ASSERT_TRUE(nir_lower_doubles(s.b.shader, library_, lower_doubles_full_software)) << operation.name;
    EXPECT_EQ(nir_validation_errors(s.b.shader), "") << operation.name;
    // No arithmetic may still produce a 64-bit float. Results that are 64-bit integers are fine,
    // as the library carries doubles in them.
    for (const nir_alu_instr& alu : s.b.impl->each<nir_alu_instr>())
      EXPECT_TRUE(alu.def.bit_size != 64 || !nir_alu_type_base(alu.info().output_type) ||
                  nir_alu_type_base(alu.info().output_type) != nir_type_float)
          << operation.name << " keeps " << alu.info().name;

    unsigned mismatches = 0;
    for (const std::vector<uint64_t>& operands : operand_sets(operation, random)) {
      if (operation.defined && !operation.defined(operands)) continue;
      nir_run_inputs inputs;
      for (unsigned i = 0; i < operands.size(); i++) inputs.inputs[{int(i), 0}] = {.as_uint64 = operands[i]};
      const nir_run_result expected = nir_interpret(native.get(), inputs);
      const nir_run_result actual = nir_interpret(s.b.shader, inputs);
      if (same_result(actual, expected, operation.result)) continue;
      // Prints the first five mismatches and goes on counting, so that the final check reports the
      // total.
      if (++mismatches > 5) continue;
      std::string text;
      for (uint64_t v : operands) {
        char hex[40];
        // 17 significant digits identify a double exactly. Integer and float operands are printed
        // as doubles too, so for them the hexadecimal word is the one to read.
        std::snprintf(hex, sizeof(hex), "%.17g (0x%016llx) ", bits_double(v), static_cast<unsigned long long>(v));
        text += hex;
      }
      ADD_FAILURE() << operation.name << " of " << text << ": " << actual << " instead of " << expected;
    }
    EXPECT_EQ(mismatches, 0u) << operation.name;
  }
}

// No lowering asks for the square root by name, so it is called here directly: it must round as the CPU does.
TEST_F(float64_library, square_root_agrees_with_the_cpu) {
  ASSERT_TRUE(library_);
  const nir_function_impl* body = library_function(*library_, "__fsqrt64");
  ASSERT_TRUE(body);
  nir_test_shader s(VORL_SHADER_COMPUTE);
  // The body takes a place for its result first and then its parameter, both as 64-bit integers
  // that hold the double's bits.
  nir_deref_instr* result = s.b.deref_var(nir_local_variable_create(s.b.impl, glsl_uint64_type, "return_tmp"));
  nir_deref_instr* param = s.b.deref_var(nir_local_variable_create(s.b.impl, glsl_uint64_type, "param"));
  // The store has to precede the inlined body, which reads its argument from this variable.
  s.b.store(param, s.input(1, 64, nir_type_uint));
  nir_inline_function_impl(s.b, body, {&result->def, &param->def});
  s.output(s.b.load(result));
  ASSERT_EQ(nir_validation_errors(s.b.shader), "");

  std::mt19937_64 random(2);
  std::vector<uint64_t> operands;
  // Only the operand kinds shape the sets; the op and the name merely fill the row.
  for (const std::vector<uint64_t>& set : operand_sets({nir_op_fsqrt, {operand_kind::f64}, "fsqrt"}, random))
    operands.push_back(set[0]);
  // Squares and their neighbours, where the root is exact or the remainder is the smallest.
  for (int i = 0; i < 300; i++) {
    const double root = std::ldexp(double(random() >> 11), int(random() % 200) - 150);
    const uint64_t square = std::bit_cast<uint64_t>(root * root);
    // Stepping the bits of a positive finite double by one gives the adjacent double.
    for (const uint64_t bits : {square - 1, square, square + 1}) operands.push_back(bits);
  }
  // Roots within a thousandth of a unit of the point halfway between two doubles, where only whether anything
  // remains decides the rounding: found by their roots at the 64 bits of the CPU's extended precision.
  constexpr int extended_digits = std::numeric_limits<long double>::digits, extra_bits = extended_digits - 53;
  // With a 64-bit significand there are 11 extra bits; where long double is no wider than double
  // there are none, and the loop does not run. About one try in 680 qualifies, so the 64 hits come
  // long before the limit of 2^20 tries.
  for (int found = 0, tries = 0; extra_bits >= 10 && found < 64 && tries < 1 << 20; ++tries) {
    // Setting bit 52 gives each x a full 53-bit significand.
    const double x = std::ldexp(double(random() >> 11 | uint64_t(1) << 52), int(random() % 400) - 200);
    int exponent;
    const long double fraction = std::frexp(std::sqrt(static_cast<long double>(x)), &exponent);
    // frexp leaves a fraction in [0.5, 1), so scaling by the digit count makes an integer whose
    // low bits are those a double must round away. For 11 extra bits the halfway value is 1024,
    // and 1023, 1024 and 1025 are kept.
    const uint64_t below = uint64_t(std::ldexp(fraction, extended_digits)) & ((uint64_t(1) << extra_bits) - 1);
    const uint64_t halfway = uint64_t(1) << (extra_bits - 1);
    if (below + 1 < halfway || below > halfway + 1) continue;
    operands.push_back(std::bit_cast<uint64_t>(x));
    ++found;
  }
  unsigned mismatches = 0;
  for (const uint64_t bits : operands) {
    const double x = bits_double(bits), expected = std::sqrt(x);
    nir_run_inputs inputs;
    inputs.inputs[{0, 0}] = {.as_uint64 = bits};
    const nir_run_result actual = nir_interpret(s.b.shader, inputs);
    ASSERT_EQ(actual.error, "");
    const double root = bits_double(actual.outputs.at({0, 0}));
    // Compares bits, so a zero of the wrong sign is a mismatch; any NaN matches any other.
    if (std::bit_cast<uint64_t>(root) == std::bit_cast<uint64_t>(expected) ||
        (std::isnan(root) && std::isnan(expected)))
      continue;
    if (++mismatches <= 5)
      ADD_FAILURE() << "sqrt of " << x << " (0x" << std::hex << bits << "): " << root << " instead of " << expected;
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace brelind
