// OpenCL.std instructions of kernels, through the body dispatch on modules built word by word: the NIR they become,
// and the mangled names of the library functions that they call.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "body_fixture.h"
#include "compiler/nir/core/builder.h"
#include "compiler/spirv/module/ssa_value.h"
#include "util/text/printf_info.h"

namespace brelind {
namespace {

// Builds a kernel module around a body given by the caller. Default member initialisers run in
// declaration order, so the builder has to stay the first member: the ids below are drawn from it
// while the object is constructed. Callers can thus name types and values before build has emitted
// their declarations.
struct kernel_body {
  spirv_module_builder m;
  uint32_t cl = m.id(), void_type = m.id(), function_type = m.id(), f32 = m.id(), f64 = m.id(), u32 = m.id(),
           u8 = m.id(), vec4 = m.id(), dvec2 = m.id(), u8vec2 = m.id();
  // Apart from half, these are undefined values that give instructions operands of a known shape
  // without a known value. Despite its name, half is the 32-bit float constant 0.5.
  uint32_t x = m.id(), v = m.id(), d = m.id(), n = m.id(), bytes = m.id(), half = m.id();
  uint32_t f16 = m.id(), vec3 = m.id(), half_pointer = m.id(), float_pointer = m.id(), u32_pointer = m.id();
  uint32_t halves = m.id(), floats = m.id(), words = m.id(), triple = m.id(), two_scope = m.id();

  // Function variables of half, float and uint, which must open the body.
  void variables() {
    m.op(spv_op::OpVariable, {half_pointer, halves, word(spv_storage_class::Function)});
    m.op(spv_op::OpVariable, {float_pointer, floats, word(spv_storage_class::Function)});
    m.op(spv_op::OpVariable, {u32_pointer, words, word(spv_storage_class::Function)});
  }

  // Declarations of the test's own, made after the fixed ones and before the function.
  std::function<void(kernel_body&)> globals;

  // Emits the whole module in the order that SPIR-V demands and calls the two callbacks at their
  // places. The builder keeps what it has been given, so one object serves for one module.
  std::vector<uint32_t> build(const std::function<void(kernel_body&)>& body) {
    for (spv_capability capability :
         {spv_capability::Kernel, spv_capability::Addresses, spv_capability::Float64, spv_capability::Int8,
          spv_capability::Int16, spv_capability::Int64, spv_capability::Float16})
      m.op(spv_op::OpCapability, {word(capability)});
    m.op_string(spv_op::OpExtInstImport, {cl}, "OpenCL.std");
    // Physical64 makes pointers 64 bits wide, which is why the library function declared in a
    // later test takes its result pointer as a 64-bit parameter.
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Physical64), word(spv_memory_model::OpenCL)});
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Kernel), m.main}, "main");
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeFloat, {f64, 64});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeInt, {u8, 8, 0});
    m.op(spv_op::OpTypeVector, {vec4, f32, 4});
    m.op(spv_op::OpTypeVector, {dvec2, f64, 2});
    m.op(spv_op::OpTypeVector, {u8vec2, u8, 2});
    m.op(spv_op::OpTypeFloat, {f16, 16});
    m.op(spv_op::OpTypeVector, {vec3, f32, 3});
    m.op(spv_op::OpTypePointer, {half_pointer, word(spv_storage_class::Function), f16});
    m.op(spv_op::OpTypePointer, {float_pointer, word(spv_storage_class::Function), f32});
    m.op(spv_op::OpTypePointer, {u32_pointer, word(spv_storage_class::Function), u32});
    m.op(spv_op::OpUndef, {vec3, triple});
    // The value 2 is SPIR-V's Workgroup scope, passed by id to the group instructions.
    m.op(spv_op::OpConstant, {u32, two_scope, 2});
    m.op(spv_op::OpUndef, {f32, x});
    m.op(spv_op::OpUndef, {vec4, v});
    m.op(spv_op::OpUndef, {dvec2, d});
    m.op(spv_op::OpUndef, {u32, n});
    m.op(spv_op::OpUndef, {u8vec2, bytes});
    m.op(spv_op::OpConstant, {f32, half, std::bit_cast<uint32_t>(0.5f)});
    // Runs after the fixed types, which the caller's declarations may therefore use, and before
    // OpFunction, after which no global declaration may follow.
    if (globals) globals(*this);
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {m.id()});
    // Follows directly on the label. A body that needs the function variables has to call
    // variables() first, since SPIR-V wants them at the head of the first block.
    body(*this);
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    return m.finish();
  }
};

struct kernel_translation : spirv_body_test {
  // Sets the environment at construction, so each translation made through this type follows the
  // OpenCL rules without further setup.
  kernel_translation() { options.environment = spirv_environment::opencl; }

  // Each call builds a fresh kernel. The callbacks have finished before translation starts, so ids
  // that they store in captured variables can be used as soon as this returns, whether or not it
  // succeeded.
  bool translate_kernel(const std::function<void(kernel_body&)>& body,
                        const std::function<void(kernel_body&)>& globals = {}) {
    kernel_body kernel;
    kernel.globals = globals;
    return translate(kernel.build(body), VORL_SHADER_KERNEL);
  }
};

// Inherits from the translation as well, so tests reach state, options and the counting helpers
// directly. Tests that need several translations make further kernel_translation objects of their
// own.
struct opencl_std_test : testing::Test, kernel_translation {};

TEST_F(opencl_std_test, single_operations_work_on_whole_vectors) {
  uint32_t absolute = 0, count = 0;
  ASSERT_TRUE(translate_kernel([&](kernel_body& k) {
    absolute = k.m.id();
    count = k.m.id();
    k.m.op(spv_op::OpExtInst, {k.vec4, absolute, k.cl, word(opencl_std::fabs), k.v});
    k.m.op(spv_op::OpExtInst, {k.u8vec2, count, k.cl, word(opencl_std::popcount), k.bytes});
  })) << all_messages();
  EXPECT_EQ(validation_errors(), "");
  const nir_alu_instr* fabs = vtn_def_of_id(*state, absolute)->as(nir_op_fabs);
  ASSERT_TRUE(fabs) << nir();
  // Four components on one instruction show that the vector was not split into scalars.
  EXPECT_EQ(fabs->def.num_components, 4);
  nir_def* counted = vtn_def_of_id(*state, count);
  // The bit count has to come back in the 8-bit type that the instruction asked for, with both
  // components intact.
  EXPECT_EQ(counted->bit_size, 8);
  EXPECT_EQ(counted->num_components, 2);
  // The local id named count hides the member function, hence the explicit this.
  EXPECT_EQ(this->count("bit_count"), 1u) << nir();
}

TEST_F(opencl_std_test, round_goes_away_from_zero_by_a_sequence) {
  uint32_t rounded = 0;
  ASSERT_TRUE(translate_kernel([&](kernel_body& k) {
    rounded = k.m.id();
    k.m.op(spv_op::OpExtInst, {k.f32, rounded, k.cl, word(opencl_std::round), k.x});
  })) << all_messages();
  // The result selects between two candidates: the truncated value, and a sum for fractions that
  // are large enough. The table of values further down checks the arithmetic: 2.5 gives 3, -2.5
  // gives -3 and 2.25 gives 2.
  const nir_alu_instr* choice = vtn_def_of_id(*state, rounded)->as(nir_op_bcsel);
  ASSERT_TRUE(choice) << nir();
  EXPECT_TRUE(choice->src[0].ssa->as(nir_op_fge));
  EXPECT_TRUE(choice->src[1].ssa->as(nir_op_fadd));
  EXPECT_TRUE(choice->src[2].ssa->as(nir_op_ftrunc));
}

// Constants of a kernel, declared among its globals: scalars of f32, u32 and u16, and 4-vectors of u32.
struct kernel_constants {
  uint32_t u16 = 0, uvec4 = 0;
  std::vector<std::vector<uint32_t>> declarations;  // the words of each OpConstant and OpConstantComposite

  // Takes the ids of the two types at once, so constants can refer to them before declare emits
  // the types.
  explicit kernel_constants(kernel_body& k) : u16(k.m.id()), uvec4(k.m.id()) {}

  // Records the constant instead of emitting it, because operands are chosen before the module has
  // reached its declarations. The returned id is valid at once, but a module that uses it must
  // call declare.
  uint32_t scalar(kernel_body& k, uint32_t type, uint32_t bits) {
    const uint32_t id = k.m.id();
    declarations.push_back({word(spv_op::OpConstant), type, id, bits});
    return id;
  }
  uint32_t number(kernel_body& k, float value) { return scalar(k, k.f32, std::bit_cast<uint32_t>(value)); }
  // The components are recorded while the composite is still being put together, so they come
  // before it in the list. That order matters, as a constant composite may refer only to constants
  // already declared.
  uint32_t uvec(kernel_body& k, std::array<uint32_t, 4> values) {
    std::vector<uint32_t> composite = {word(spv_op::OpConstantComposite), uvec4, k.m.id()};
    for (uint32_t value : values) composite.push_back(scalar(k, k.u32, value));
    declarations.push_back(composite);
    // Word 0 is the opcode and word 1 the type, so word 2 is the composite's own id.
    return composite[2];
  }
  // Emits both types first, since the recorded constants use them, and then replays the records in
  // order. The first word of a record is the opcode and the rest are its operands.
  void declare(kernel_body& k) const {
    k.m.op(spv_op::OpTypeInt, {u16, 16, 0});
    k.m.op(spv_op::OpTypeVector, {uvec4, k.u32, 4});
    for (const std::vector<uint32_t>& d : declarations)
      k.m.op(spv_op(d[0]), std::vector<uint32_t>(d.begin() + 1, d.end()));
  }
};

// The sequences built for OpenCL's built-ins compute what the OpenCL standard defines.
TEST(opencl_std_values, sequences_compute_the_standard_results) {
  // Marks rows that accept any NaN; the payload and the sign are not compared.
  const uint32_t nan_bits = 0x7fc00000;
  struct row {
    opencl_std instruction;
    // Type and operands are functions because ids exist only once a row has its own kernel and
    // constants.
    std::function<uint32_t(kernel_body&, kernel_constants&)> result_type;
    std::function<std::vector<uint32_t>(kernel_body&, kernel_constants&)> operands;
    std::vector<uint32_t> expected;  // the bits of each component; nan_bits for any NaN
  };
  using K = kernel_body;
  using C = kernel_constants;
  const auto f32 = [](K& k, C&) { return k.f32; };
  const auto u32 = [](K& k, C&) { return k.u32; };
  const auto uvec4 = [](K&, C& c) { return c.uvec4; };
  const auto numbers = [](std::vector<float> values) {
    // The values are captured by copy, as the returned function outlives the parameter.
    return [values](K& k, C& c) {
      std::vector<uint32_t> ids;
      for (float value : values) ids.push_back(c.number(k, value));
      return ids;
    };
  };
  const auto words = [](std::vector<uint32_t> values) {
    return [values](K& k, C& c) {
      std::vector<uint32_t> ids;
      for (uint32_t value : values) ids.push_back(c.scalar(k, k.u32, value));
      return ids;
    };
  };
  const auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
  // Some rows in numbers. For bitselect, 0xff00ff00 keeps 0xf000f000 where the mask is 0, and
  // 0x00ff00ff adds 0x000f000f where it is 1. For u_mad_hi, 0x80000000 * 4 has a high word of 2,
  // and adding 1 gives 3. Rotating 0x80000001 by 1 brings the top bit round to bit 0 and gives 3.
  // With magnitudes equal, maxmag falls back to the larger value, 2.
  const row rows[] = {
      {opencl_std::round, f32, numbers({2.5f}), {bits(3.0f)}},
      {opencl_std::round, f32, numbers({-2.5f}), {bits(-3.0f)}},
      {opencl_std::round, f32, numbers({2.25f}), {bits(2.0f)}},
      {opencl_std::rint, f32, numbers({2.5f}), {bits(2.0f)}},
      {opencl_std::fdim, f32, numbers({3.0f, 1.0f}), {bits(2.0f)}},
      {opencl_std::fdim, f32, numbers({1.0f, 3.0f}), {bits(0.0f)}},
      {opencl_std::fdim, f32, numbers({std::nanf(""), 1.0f}), {nan_bits}},
      {opencl_std::fdim, f32, numbers({1.0f, std::nanf("")}), {nan_bits}},
      {opencl_std::maxmag, f32, numbers({-3.0f, 2.0f}), {bits(-3.0f)}},
      {opencl_std::minmag, f32, numbers({-3.0f, 2.0f}), {bits(2.0f)}},
      {opencl_std::maxmag, f32, numbers({-2.0f, 2.0f}), {bits(2.0f)}},
      {opencl_std::copysign, f32, numbers({2.0f, -0.0f}), {bits(-2.0f)}},
      {opencl_std::fclamp, f32, numbers({5.0f, 0.0f, 2.0f}), {bits(2.0f)}},
      {opencl_std::nan, f32, words({0}), {nan_bits}},
      {opencl_std::clz, u32, words({0}), {32}},
      {opencl_std::clz, u32, words({1}), {31}},
      {opencl_std::ctz,
       [](K&, C& c) { return c.u16; },
       [](K& k, C& c) { return std::vector{c.scalar(k, c.u16, 0)}; },
       {16}},
      {opencl_std::ctz, u32, words({8}), {3}},
      {opencl_std::popcount, u32, words({0xf0f0f0f0}), {16}},
      {opencl_std::bitselect, u32, words({0xff00ff00, 0x00ff00ff, 0x0f0f0f0f}), {0xf00ff00f}},
      {opencl_std::u_abs_diff, u32, words({3, 10}), {7}},
      {opencl_std::s_abs_diff, u32, words({uint32_t(-3), 4}), {7}},
      {opencl_std::rotate, u32, words({0x80000001, 1}), {3}},
      {opencl_std::u_mad24, u32, words({3, 4, 5}), {17}},
      {opencl_std::u_mad_hi, u32, words({0x80000000, 4, 1}), {3}},
      {opencl_std::u_upsample,
       u32,
       [](K& k, C& c) { return std::vector{c.scalar(k, c.u16, 0x1234), c.scalar(k, c.u16, 0x5678)}; },
       {0x12345678}},
      {opencl_std::select,
       uvec4,
       [](K& k, C& c) {
         // A vector select looks at the top bit of each condition, not at whether it is nonzero.
         // So -1 and 0x80000000 pick from the second vector (5 and 8), while 0 and 1 pick from the
         // first (2 and 3).
         return std::vector{c.uvec(k, {1, 2, 3, 4}), c.uvec(k, {5, 6, 7, 8}),
                            c.uvec(k, {uint32_t(-1), 0, 1, 0x80000000})};
       },
       {5, 2, 3, 8}},
      {opencl_std::shuffle,
       uvec4,
       [](K& k, C& c) { return std::vector{c.uvec(k, {1, 2, 3, 4}), c.uvec(k, {3, 6, 1, 0})}; },
       {4, 3, 2, 1}},
      {opencl_std::shuffle2,
       uvec4,
       [](K& k, C& c) {
         // Two vectors of four give eight elements, so just the low three bits of an index count:
         // 7 gives 8, 0 gives 1, 12 becomes 4 and gives 5, and 3 gives 4. With a single vector, as
         // in the row above, two bits count and index 6 becomes 2.
         return std::vector{c.uvec(k, {1, 2, 3, 4}), c.uvec(k, {5, 6, 7, 8}), c.uvec(k, {7, 0, 12, 3})};
       },
       {8, 1, 5, 4}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "instruction " << word(r.instruction) << " row " << (&r - rows));
    kernel_translation t;
    kernel_body kernel;
    // Type and operand functions run before build and fill the list of constants. The globals
    // callback replays that list later, so these steps cannot be reordered.
    kernel_constants constants(kernel);
    const uint32_t type = r.result_type(kernel, constants);
    const std::vector<uint32_t> operands = r.operands(kernel, constants);
    const uint32_t result = kernel.m.id();
    // Captures the constants by reference, which holds because the kernel is built within the same
    // iteration.
    kernel.globals = [&](kernel_body& k) { constants.declare(k); };
    ASSERT_TRUE(t.translate(kernel.build([&](kernel_body& k) {
      std::vector<uint32_t> instruction = {type, result, k.cl, word(r.instruction)};
      instruction.insert(instruction.end(), operands.begin(), operands.end());
      k.m.op(spv_op::OpExtInst, instruction);
    }),
                            VORL_SHADER_KERNEL))
        << t.all_messages();
    ASSERT_EQ(t.validation_errors(), "") << t.nir();
    // Asks for the value of the result id as an output, so the row compares what the shader
    // computes and not the shape of its NIR.
    const nir_run_result run = t.run_with_outputs(std::span(&result, 1));
    ASSERT_EQ(run.error, "") << t.nir();
    for (size_t i = 0; i < r.expected.size(); ++i) {
      // Components are read as raw bits, which keeps 0.0 and -0.0 apart and lets float and integer
      // rows share one comparison.
      const uint32_t got = run.output_uint(0, unsigned(i));
      if (r.expected[i] == nan_bits)
        EXPECT_TRUE(std::isnan(std::bit_cast<float>(got))) << std::hex << got;
      else
        EXPECT_EQ(got, r.expected[i]) << "component " << i << "\n" << t.nir();
    }
  }
}

// Without the library, the lookup fails with the mangled name, which shows the mangling.
TEST_F(opencl_std_test, library_calls_name_their_functions_by_itanium_mangling) {
  struct row {
    opencl_std instruction;
    // Pointers to members name the operands, since their ids exist only in the kernel that each
    // row builds for itself.
    std::vector<uint32_t kernel_body::*> operands;
    uint32_t kernel_body::* result_type;
    const char* mangled;
  };
  // In the mangled names, Dv2_d is a vector of two doubles and S_ repeats the vector type already
  // written. The id n is declared with signedness 0, yet pown and s_mad_sat spell it i and
  // u_mad_sat spells it j: the instruction decides the sign, not the SPIR-V type. The half_ forms
  // ask for the plain function.
  const row rows[] = {
      {opencl_std::sin, {&kernel_body::x}, &kernel_body::f32, "_Z3sinf"},
      {opencl_std::half_sin, {&kernel_body::x}, &kernel_body::f32, "_Z3sinf"},
      {opencl_std::sin, {&kernel_body::d}, &kernel_body::dvec2, "_Z3sinDv2_d"},
      {opencl_std::pown, {&kernel_body::x, &kernel_body::n}, &kernel_body::f32, "_Z4pownfi"},
      {opencl_std::atan2, {&kernel_body::v, &kernel_body::v}, &kernel_body::vec4, "_Z5atan2Dv4_fS_"},
      // The signed arguments: through a pointer of the function's storage, which names no address space.
      {opencl_std::frexp, {&kernel_body::x, &kernel_body::words}, &kernel_body::f32, "_Z5frexpfPi"},
      {opencl_std::remquo, {&kernel_body::x, &kernel_body::x, &kernel_body::words}, &kernel_body::f32, "_Z6remquoffPi"},
      {opencl_std::s_mad_sat, {&kernel_body::n, &kernel_body::n, &kernel_body::n}, &kernel_body::u32, "_Z7mad_satiii"},
      {opencl_std::u_mad_sat, {&kernel_body::n, &kernel_body::n, &kernel_body::n}, &kernel_body::u32, "_Z7mad_satjjj"},
      {opencl_std::half_exp, {&kernel_body::v}, &kernel_body::vec4, "_Z3expDv4_f"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.mangled);
    kernel_translation t;
    EXPECT_FALSE(t.translate_kernel([&](kernel_body& k) {
      // Called for all rows, although just frexp and remquo use a variable, so that the rows share
      // one body.
      k.variables();
      std::vector<uint32_t> words = {k.*r.result_type, k.m.id(), k.cl, word(r.instruction)};
      for (uint32_t kernel_body::* operand : r.operands) words.push_back(k.*operand);
      k.m.op(spv_op::OpExtInst, words);
    }));
    // The newline ends the expected name, so a longer name that merely begins the same way does
    // not match.
    EXPECT_TRUE(t.said(std::string("Can't find clc function ") + r.mangled + "\n")) << t.all_messages();
  }
}

TEST_F(opencl_std_test, a_library_function_is_declared_once_and_called_with_a_result_pointer) {
  // The library holds just a declaration without a body, which is enough for the lookup by name to
  // succeed.
  nir_builder library = nir_builder_init_simple_shader(VORL_SHADER_KERNEL, nullptr, "library");
  // Owns the library shader until the end of the test; the options hold a plain pointer to it
  // during translation.
  tree_ptr<nir_shader> owner(library.shader);
  nir_function* sin = nir_function_create(library.shader, "_Z3sinf");
  // NIR functions return nothing, so the result travels through a pointer in parameter 0. The
  // float argument follows as parameter 1.
  sin->params = tree_new_array<nir_parameter>(sin, 2);
  sin->params[0] = {.num_components = 1, .bit_size = 64};
  sin->params[1] = {.num_components = 1, .bit_size = 32};
  options.opencl_library_shader = library.shader;
  ASSERT_TRUE(translate_kernel([&](kernel_body& k) {
    k.m.op(spv_op::OpExtInst, {k.f32, k.m.id(), k.cl, word(opencl_std::sin), k.x});
    // A second call with a different argument, which must reuse the declaration made for the
    // first.
    k.m.op(spv_op::OpExtInst, {k.f32, k.m.id(), k.cl, word(opencl_std::sin), k.half});
  })) << all_messages();
  unsigned declarations = 0;
  // The name is tested for null before a string is made of it, as std::string cannot be built from
  // a null pointer.
  for (const nir_function& function : shader()->functions)
    declarations += function.name && std::string(function.name) == "_Z3sinf";
  EXPECT_EQ(declarations, 1u);
  EXPECT_EQ(count("call _Z3sinf"), 2u) << nir();
  EXPECT_EQ(count("return_tmp"), 4u) << nir();  // two declarations, two derefs
}

TEST_F(opencl_std_test, printf_without_support_returns_minus_one_and_unknown_numbers_fail) {
  uint32_t result = 0;
  ASSERT_TRUE(translate_kernel([&](kernel_body& k) {
    result = k.m.id();
    // The format operand is a float and no pointer at all. Without printf support the instruction
    // still translates, and its result is the constant -1 that OpenCL uses for failure.
    k.m.op(spv_op::OpExtInst, {k.u32, result, k.cl, word(opencl_std::printf), k.x});
    k.m.op(spv_op::OpExtInst, {k.void_type, k.m.id(), k.cl, word(opencl_std::prefetch), k.x, k.n});
  })) << all_messages();
  nir_def* value = vtn_def_of_id(*state, result);
  ASSERT_TRUE(value->is_const());
  EXPECT_EQ(value->const_uint(), 0xffffffffu);

  // The failing case needs a translation of its own, because the fixture already holds the result
  // of the first.
  kernel_translation t;
  EXPECT_FALSE(
      t.translate_kernel([&](kernel_body& k) { k.m.op(spv_op::OpExtInst, {k.f32, k.m.id(), k.cl, 120, k.x}); }));
  EXPECT_TRUE(t.said("unhandled opencl opc: 120")) << t.all_messages();
}

// Constant strings of a kernel for printf: each becomes a constant array of bytes and a pointer to its first byte.
struct printf_strings {
  uint32_t u8_pointer = 0, zero = 0;
  std::vector<std::pair<std::string, uint32_t>> strings;  // the bytes (terminator included) and their variable

  // Has to run as the globals callback: it sets the ids that first_byte uses later in the body.
  // Each string gets its own length, array type, pointer type and initialiser.
  void declare(kernel_body& k) {
    u8_pointer = k.m.id();
    zero = k.m.id();
    k.m.op(spv_op::OpTypePointer, {u8_pointer, word(spv_storage_class::UniformConstant), k.u8});
    k.m.op(spv_op::OpConstant, {k.u32, zero, 0});
    for (auto& [bytes, var] : strings) {
      const uint32_t length = k.m.id(), array = k.m.id(), pointer = k.m.id(), initializer = k.m.id();
      // The size counts the terminator if the string carries one, so a test can leave it out on
      // purpose.
      k.m.op(spv_op::OpConstant, {k.u32, length, uint32_t(bytes.size())});
      k.m.op(spv_op::OpTypeArray, {array, k.u8, length});
      k.m.op(spv_op::OpTypePointer, {pointer, word(spv_storage_class::UniformConstant), array});
      std::vector<uint32_t> composite{array, initializer};
      for (char c : bytes) {
        const uint32_t character = k.m.id();
        // The cast through uint8_t keeps a negative char from spreading its sign over the upper
        // bits of the word.
        k.m.op(spv_op::OpConstant, {k.u8, character, uint32_t(uint8_t(c))});
        composite.push_back(character);
      }
      k.m.op(spv_op::OpConstantComposite, composite);
      // The loop binds by reference, so the variable's id is stored in the list and found again by
      // position.
      var = k.m.id();
      k.m.op(spv_op::OpVariable, {pointer, var, word(spv_storage_class::UniformConstant), initializer});
    }
  }

  // The pointer to the first byte of string i, made in the body.
  uint32_t first_byte(kernel_body& k, size_t i) const {
    const uint32_t pointer = k.m.id();
    // Index zero steps from the array to its first element, giving the byte pointer that printf
    // expects.
    k.m.op(spv_op::OpInBoundsAccessChain, {u8_pointer, pointer, strings[i].second, zero});
    return pointer;
  }
};

TEST_F(opencl_std_test, printf_records_its_format_strings_and_argument_sizes) {
  // Switches on the path that records formats; the default is the constant -1 tested above.
  options.opencl_printf = true;
  // The explicit lengths keep the terminators, which a conversion from a plain literal would drop.
  printf_strings text{.strings = {{std::string("%u %s\0", 6), 0}, {std::string("ab\0", 3), 0}}};
  uint32_t result = 0;
  ASSERT_TRUE(translate_kernel(
      [&](kernel_body& k) {
        const uint32_t format = text.first_byte(k, 0), argument = text.first_byte(k, 1);
        result = k.m.id();
        k.m.op(spv_op::OpExtInst, {k.u32, result, k.cl, word(opencl_std::printf), format, k.n, argument, k.x});
        // Uses the second string as a format without arguments, so its record has no argument
        // sizes.
        k.m.op(spv_op::OpExtInst, {k.u32, k.m.id(), k.cl, word(opencl_std::printf), text.first_byte(k, 1)});
      },
      [&](kernel_body& k) { text.declare(k); }))
      << all_messages();
  ASSERT_EQ(validation_errors(), "") << nir();
  ASSERT_EQ(shader()->printf_record_count, 2u);
  const printf_info& second = shader()->printf_records[1];
  EXPECT_EQ(std::string(second.strings.begin(), second.strings.end()), std::string("ab\0", 3));
  EXPECT_TRUE(second.arg_sizes.empty());
  const printf_info& record = shader()->printf_records[0];
  // The string passed for %s is appended behind the format: six bytes of format and three of "ab"
  // with its terminator make nine.
  EXPECT_EQ(std::string(record.strings.begin(), record.strings.end()), std::string("%u %s\0ab\0", 9));
  // A uint, a constant pointer stored as the string's offset (32 bits here), and a float past the last conversion.
  EXPECT_EQ(std::vector(record.arg_sizes.begin(), record.arg_sizes.end()), (std::vector<uint32_t>{4, 4, 4}));
  EXPECT_TRUE(shader()->info.uses_printf);
  const nir_intrinsic_instr* call = vtn_def_of_id(*state, result)->parent_instr->as<nir_intrinsic_instr>();
  ASSERT_TRUE(call && call->intrinsic == nir_intrinsic_printf) << nir();
  // The intrinsic names its record by a number that starts at 1, so the record at index 0 is
  // passed as 1.
  EXPECT_EQ(call->src[0].ssa->const_uint(), 1u);
  // One store for each argument of the first call; the second call has none to store.
  EXPECT_EQ(count("@store_deref"), 3u) << nir();
  EXPECT_EQ(count("@printf"), 2u) << nir();
  // The second string starts right after the six bytes of the format, so 6 is the offset stored in
  // place of its pointer.
  EXPECT_EQ(count("load_const (0x00000006)"), 1u) << nir();
}

TEST_F(opencl_std_test, printf_refuses_strings_that_are_not_terminated_constants) {
  struct row {
    std::string format;
    // Chooses a function variable as the format, whose contents are not constant. The row's string
    // is still declared but not used.
    bool from_function_variable;
    const char* message;
  };
  // The first row leaves out the terminator. The second has a terminated string, so its refusal
  // comes from the kind of variable alone.
  for (const row& r :
       {row{std::string("%u", 2), false, "Printf string must be null terminated"},
        row{std::string("%u\0", 3), true, "Printf string argument must be a pointer to a constant variable"}}) {
    kernel_translation t;
    t.options.opencl_printf = true;
    printf_strings text{.strings = {{r.format, 0}}};
    EXPECT_FALSE(t.translate_kernel(
        [&](kernel_body& k) {
          k.variables();
          const uint32_t format = r.from_function_variable ? k.words : text.first_byte(k, 0);
          k.m.op(spv_op::OpExtInst, {k.u32, k.m.id(), k.cl, word(opencl_std::printf), format, k.n});
        },
        [&](kernel_body& k) { text.declare(k); }));
    EXPECT_TRUE(t.said(r.message)) << r.message << "\n" << t.all_messages();
  }
}

TEST_F(opencl_std_test, vector_loads_and_stores_convert_halves) {
  uint32_t one = 0, three = 0;
  ASSERT_TRUE(translate_kernel([&](kernel_body& k) {
    k.variables();
    one = k.m.id();
    three = k.m.id();
    k.m.op(spv_op::OpExtInst, {k.f32, one, k.cl, word(opencl_std::vload_half), k.n, k.halves});
    // The final 3 is a literal component count and not an id, as vloadn and vloada_halfn carry
    // their width in the instruction.
    k.m.op(spv_op::OpExtInst, {k.vec3, three, k.cl, word(opencl_std::vloada_halfn), k.n, k.halves, 3});
    // Stores take the data first, then the offset and the pointer. The rounding mode follows as a
    // literal word.
    k.m.op(spv_op::OpExtInst, {k.void_type, k.m.id(), k.cl, word(opencl_std::vstore_half_r), k.x, k.n, k.halves,
                               word(spv_fp_rounding_mode::RTE)});
    k.m.op(spv_op::OpExtInst, {k.void_type, k.m.id(), k.cl, word(opencl_std::vstoren), k.triple, k.n, k.floats});
  })) << all_messages();
  EXPECT_EQ(validation_errors(), "");
  // One 16-bit load widened to a float; three halves at four times the offset.
  EXPECT_EQ(vtn_def_of_id(*state, one)->bit_size, 32);
  EXPECT_EQ(vtn_def_of_id(*state, three)->num_components, 3);
  // One load for vload_half and three for the vector of halves, as the components are loaded one
  // by one.
  EXPECT_EQ(count("@load_deref"), 4u) << nir();
  // Likewise one store for the half and three for the components of triple.
  EXPECT_EQ(count("@store_deref"), 4u) << nir();
  EXPECT_EQ(count("rounding_mode=rtne"), 1u) << nir();
  EXPECT_EQ(count("ishl"), 1u) << nir();  // the aligned form's offset times 4; vstoren's times 3 is imul
}

TEST_F(opencl_std_test, vector_loads_convert_only_from_halves) {
  EXPECT_FALSE(translate_kernel([&](kernel_body& k) {
    k.variables();
    // Asks for a float from a pointer to uint. Both are 32 bits wide, so the refusal is about the
    // type and not the size.
    k.m.op(spv_op::OpExtInst, {k.f32, k.m.id(), k.cl, word(opencl_std::vloadn), k.n, k.words, 1});
  }));
  EXPECT_TRUE(said("vload/vstore cannot do type conversion")) << all_messages();
}

// Instructions of the wrong operand count or of operands that do not fit their result are refused with a message.
TEST(opencl_std_shapes, malformed_instructions_are_refused) {
  struct row {
    opencl_std instruction;
    uint32_t kernel_body::* result_type;
    std::vector<uint32_t kernel_body::*> operands;
    const char* message;
    // Words appended unchanged after the operand ids, for the component counts of vloadn. The
    // empty default lets most rows omit them.
    std::vector<uint32_t> literals = {};
  };
  using K = kernel_body;
  // The messages name an instruction by its number in the OpenCL.std set, and many are cut short
  // because a part is enough to match. The rows cover wrong operand counts, operands whose shape
  // differs from the result, void results, a width that mul24 does not take, shuffles that do not
  // fit, and bad offsets or results of vload.
  const row rows[] = {
      {opencl_std::fabs, &K::vec4, {&K::v, &K::v}, "OpenCL.std instruction 23 takes 1 operands"},
      {opencl_std::copysign, &K::f32, {&K::x}, "OpenCL.std instruction 13 takes 2 operands"},
      {opencl_std::printf, &K::u32, {}, "OpenCL.std instruction 184 takes 1 operands"},
      {opencl_std::vloadn, &K::vec4, {&K::n, &K::floats}, "OpenCL.std instruction 171 takes 3 operands"},
      {opencl_std::fmax, &K::vec4, {&K::v, &K::x}, "Operand 1 of OpenCL.std instruction 27 does not have the shape"},
      {opencl_std::fmin, &K::vec4, {&K::v, &K::floats}, "Operand 1 of OpenCL.std instruction 28 does not have"},
      {opencl_std::fdim, &K::f32, {&K::x, &K::d}, "Operand 1 of OpenCL.std instruction 24 does not have the shape"},
      {opencl_std::u_upsample, &K::u32, {&K::n, &K::n}, "Operand 0 of OpenCL.std instruction 164 does not have"},
      {opencl_std::popcount, &K::void_type, {&K::n}, "The result of OpenCL.std instruction 166 must be a vector"},
      {opencl_std::clz, &K::void_type, {&K::n}, "The result of OpenCL.std instruction 151 must be a vector"},
      {opencl_std::s_mul24, &K::u8vec2, {&K::bytes, &K::bytes}, "OpenCL.std instruction 169 works on 32-bit"},
      {opencl_std::shuffle, &K::vec4, {&K::v, &K::n}, "The operands of a shuffle do not fit its result"},
      {opencl_std::shuffle2, &K::vec4, {&K::v, &K::triple, &K::v}, "The operands of a shuffle do not fit its result"},
      {opencl_std::vloadn, &K::vec4, {&K::x, &K::floats}, "The offset of vload/vstore must be a scalar integer", {4}},
      {opencl_std::vloadn, &K::void_type, {&K::n, &K::floats}, "vload/vstore need a vector or scalar", {1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    kernel_translation t;
    EXPECT_FALSE(t.translate_kernel([&](kernel_body& k) {
      k.variables();
      std::vector<uint32_t> words = {k.*r.result_type, k.m.id(), k.cl, word(r.instruction)};
      for (uint32_t kernel_body::* operand : r.operands) words.push_back(k.*operand);
      words.insert(words.end(), r.literals.begin(), r.literals.end());
      k.m.op(spv_op::OpExtInst, words);
    }));
    EXPECT_TRUE(t.said(r.message)) << t.all_messages();
  }
}

// A kernel of many OpenCL.std instructions, damaged at random: each result translates to valid NIR or is refused.
TEST(opencl_std_shapes, mutated_kernels_translate_or_fail_cleanly) {
  kernel_body kernel;
  const std::vector<uint32_t> module = kernel.build([](kernel_body& k) {
    k.variables();
    // Gives each instruction a new result id and the shared import, so the list below states just
    // type, instruction and operands.
    const auto ext = [&](uint32_t type, opencl_std instruction, std::vector<uint32_t> operands) {
      std::vector<uint32_t> words = {type, k.m.id(), k.cl, word(instruction)};
      words.insert(words.end(), operands.begin(), operands.end());
      k.m.op(spv_op::OpExtInst, words);
    };
    ext(k.vec4, opencl_std::fabs, {k.v});
    ext(k.vec4, opencl_std::fmax, {k.v, k.v});
    ext(k.f32, opencl_std::round, {k.x});
    ext(k.f32, opencl_std::fdim, {k.x, k.half});
    ext(k.vec4, opencl_std::select, {k.v, k.v, k.v});
    ext(k.vec4, opencl_std::shuffle2, {k.v, k.v, k.v});
    ext(k.u32, opencl_std::clz, {k.n});
    ext(k.u8vec2, opencl_std::popcount, {k.bytes});
    ext(k.u32, opencl_std::rotate, {k.n, k.n});
    ext(k.vec3, opencl_std::cross, {k.triple, k.triple});
    ext(k.f32, opencl_std::vload_half, {k.n, k.halves});
    ext(k.void_type, opencl_std::vstore_half_r, {k.x, k.n, k.halves, word(spv_fp_rounding_mode::RTZ)});
    ext(k.vec3, opencl_std::vloadn, {k.n, k.floats, 3});
    ext(k.u32, opencl_std::printf, {k.x});
  });
  // The mutation helper takes the options as an argument, so the OpenCL environment has to be set
  // here and not through the fixture.
  spirv_translation_options options;
  options.environment = spirv_environment::opencl;
  expect_mutated_modules_translate_or_fail(module, VORL_SHADER_KERNEL, 4242, 6000, 400, spirv_section::functions,
                                           options);
}

TEST_F(opencl_std_test, waiting_for_group_copies_is_a_workgroup_barrier) {
  // The result of waiting is judged by the barrier alone. The event operand is an undefined float,
  // which the translation accepts.
  ASSERT_TRUE(translate_kernel([&](kernel_body& k) { k.m.op(spv_op::OpGroupWaitEvents, {k.two_scope, k.n, k.x}); }))
      << all_messages();
  EXPECT_EQ(count("@barrier"), 1u) << nir();
}

TEST_F(opencl_std_test, group_copies_call_the_library_with_a_const_source) {
  EXPECT_FALSE(translate_kernel([&](kernel_body& k) {
    k.variables();
    // The same float pointer is destination and source, yet the expected name has Pf for the first
    // and PKf for the second: the const comes from the operand's role. The three uints are the
    // element count, the stride and the event, giving jjj.
    k.m.op(spv_op::OpGroupAsyncCopy, {k.u32, k.m.id(), k.two_scope, k.floats, k.floats, k.n, k.n, k.n});
  }));
  EXPECT_TRUE(said("Can't find clc function _Z29async_work_group_strided_copyPfPKfjjj")) << all_messages();
}

}  // namespace
}  // namespace brelind
