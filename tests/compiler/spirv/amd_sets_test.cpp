// AMD's extended instruction sets, through the body dispatch on modules built word by word.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "body_fixture.h"
#include "compiler/spirv/module/ssa_value.h"

namespace brelind {
namespace {

// The ids are drawn from m by member initializers, so m must stay the first member: members
// initialise in declaration order. They exist before build declares them, which lets the table
// tests name an operand by pointer to member and resolve it against whichever module is being
// built.
struct amd_module {
  spirv_module_builder m;
  uint32_t gcn = m.id(), minmax = m.id(), ballot = m.id();
  uint32_t void_type = m.id(), function_type = m.id(), f32 = m.id(), u32 = m.id(), u64 = m.id(), uvec3 = m.id(),
           uvec4 = m.id(), vec3 = m.id(), vec2 = m.id();
  uint32_t one = m.id(), two = m.id(), three = m.id(), zero = m.id(), thirty_one = m.id(), f_one = m.id(),
           f_two = m.id(), f_three = m.id();
  // build declares these with OpUndef, so they have a type but no constant value. Tests use them
  // where an operand must not be a constant, and recognise them in the NIR by is_undef.
  uint32_t x = m.id(), y = m.id(), direction = m.id(), u = m.id(), mask64 = m.id();
  // Swizzle operands: offsets (3, 2, 1, 0), masks (31, 0, 1), an offset out of range and one that is not constant.
  uint32_t offsets = m.id(), masks = m.id(), four = m.id(), wide_offsets = m.id(), unknown_offsets = m.id();
  // The direction (1, 0.5, 0.25), whose major axis is +x.
  uint32_t f_half = m.id(), f_quarter = m.id(), x_major = m.id();

  // The body is given the module, to add its instructions between the label and the return.
  std::vector<uint32_t> build(const std::function<void(amd_module&)>& body) {
    // The calls follow the section order that SPIR-V prescribes: capabilities, imports, memory
    // model, entry point, execution mode, then types and constants, with each id declared before a
    // type, constant or function uses it. The ids are fixed per object, so a second build on the
    // same object would declare them twice; the tests make a new amd_module for each build.
    m.op(spv_op::OpCapability, {word(spv_capability::Shader)});
    m.op(spv_op::OpCapability, {word(spv_capability::Int64)});
    m.op_string(spv_op::OpExtInstImport, {gcn}, "SPV_AMD_gcn_shader");
    m.op_string(spv_op::OpExtInstImport, {minmax}, "SPV_AMD_shader_trinary_minmax");
    m.op_string(spv_op::OpExtInstImport, {ballot}, "SPV_AMD_shader_ballot");
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::GLCompute), m.main}, "main");
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeInt, {u64, 64, 0});
    m.op(spv_op::OpTypeVector, {uvec3, u32, 3});
    m.op(spv_op::OpTypeVector, {uvec4, u32, 4});
    m.op(spv_op::OpTypeVector, {vec3, f32, 3});
    m.op(spv_op::OpTypeVector, {vec2, f32, 2});
    m.op(spv_op::OpConstant, {u32, zero, 0});
    m.op(spv_op::OpConstant, {u32, one, 1});
    m.op(spv_op::OpConstant, {u32, two, 2});
    m.op(spv_op::OpConstant, {u32, three, 3});
    m.op(spv_op::OpConstant, {u32, thirty_one, 31});
    m.op(spv_op::OpConstant, {f32, f_one, std::bit_cast<uint32_t>(1.0f)});
    m.op(spv_op::OpConstant, {f32, f_two, std::bit_cast<uint32_t>(2.0f)});
    m.op(spv_op::OpConstant, {f32, f_three, std::bit_cast<uint32_t>(3.0f)});
    m.op(spv_op::OpConstant, {f32, f_half, std::bit_cast<uint32_t>(0.5f)});
    m.op(spv_op::OpConstant, {f32, f_quarter, std::bit_cast<uint32_t>(0.25f)});
    m.op(spv_op::OpConstantComposite, {vec3, x_major, f_one, f_half, f_quarter});
    m.op(spv_op::OpUndef, {f32, x});
    m.op(spv_op::OpUndef, {f32, y});
    m.op(spv_op::OpUndef, {vec3, direction});
    m.op(spv_op::OpUndef, {u32, u});
    m.op(spv_op::OpUndef, {u64, mask64});
    m.op(spv_op::OpConstant, {u32, four, 4});
    // At two bits an offset, component 0 lowest, (3, 2, 1, 0) packs to 3 + 8 + 16 + 0 = 0x1B, the
    // mask the ballot test expects. The identity (0, 1, 2, 3) would give 0xE4, so a swizzle packed
    // in the wrong direction shows.
    m.op(spv_op::OpConstantComposite, {uvec4, offsets, three, two, one, zero});
    // Three fields of five bits, lowest first: 31 + (0 << 5) + (1 << 10) is the 0x41F that the
    // ballot test expects.
    m.op(spv_op::OpConstantComposite, {uvec3, masks, thirty_one, zero, one});
    // The first offset is 4, one past the last invocation of a quad, and the other three are in
    // range, so the refusal has to name component 0.
    m.op(spv_op::OpConstantComposite, {uvec4, wide_offsets, four, two, one, zero});
    // Has the same type as offsets, so the lack of a constant value is what a translation objects
    // to, not the shape.
    m.op(spv_op::OpUndef, {uvec4, unknown_offsets});
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {m.id()});
    body(*this);
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    return m.finish();
  }
};

struct amd_sets : testing::Test, spirv_body_test {
  amd_sets() {
    options.accept_amd_gcn_shader = options.accept_amd_trinary_minmax = options.accept_amd_shader_ballot = true;
  }

  // The one intrinsic of the kind that the shader holds.
  nir_intrinsic_instr* only(nir_intrinsic_op op) {
    // The search goes through the whole shader instead of stopping at the first match, so that a
    // duplicate is noticed. A duplicate fails the test without ending it, and the later match is
    // returned.
    nir_intrinsic_instr* found = nullptr;
    for (nir_function_impl& impl : shader()->impls())
      for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
        if (instr.intrinsic == op) {
          EXPECT_FALSE(found);
          found = &instr;
        }
    EXPECT_TRUE(found) << nir();
    return found;
  }
};

// A constant in the first place is exchanged for a later operand that is not constant. For the
// mid, (2.0, 3.0, x) becomes x against the pair 2.0 and 3.0, which leaves fmin(2.0, 3.0) and
// fmax(2.0, 3.0) with constant operands that later folding can work out.
TEST_F(amd_sets, constants_move_out_of_the_first_place_of_min_max_and_mid) {
  uint32_t min3 = 0, mid3 = 0;
  ASSERT_TRUE(translate(amd_module().build([&](amd_module& a) {
    min3 = a.m.id();
    mid3 = a.m.id();
    a.m.op(spv_op::OpExtInst, {a.f32, min3, a.minmax, 1, a.f_one, a.x, a.y});
    a.m.op(spv_op::OpExtInst, {a.f32, mid3, a.minmax, 7, a.f_two, a.f_three, a.x});
  }))) << all_messages();
  EXPECT_EQ(validation_errors(), "");
  // fmin(x, fmin(1.0, y))
  const nir_alu_instr* outer = vtn_def_of_id(*state, min3)->as(nir_op_fmin);
  ASSERT_TRUE(outer) << nir();
  // x became an undef and 1.0 stayed a constant, so an undef here and the constant one level down
  // show that the constant gave up the first place.
  EXPECT_TRUE(outer->src[0].ssa->is_undef());
  const nir_alu_instr* inner = outer->src[1].ssa->as(nir_op_fmin);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->src[0].ssa->const_float(), 1.0);
  // fmin(fmax(x, fmin(2.0, 3.0)), fmax(2.0, 3.0))
  const nir_alu_instr* mid = vtn_def_of_id(*state, mid3)->as(nir_op_fmin);
  ASSERT_TRUE(mid);
  const nir_alu_instr* low = mid->src[0].ssa->as(nir_op_fmax);
  ASSERT_TRUE(low && mid->src[1].ssa->as(nir_op_fmax));
  EXPECT_TRUE(low->src[0].ssa->is_undef());
  // The inner fmin is still an instruction at this stage; had the two constants been folded
  // already, there would be no fmin here to find.
  EXPECT_TRUE(low->src[1].ssa->as(nir_op_fmin));
}

TEST_F(amd_sets, gcn_cube_faces_and_time) {
  uint32_t face = 0, time = 0;
  ASSERT_TRUE(translate(amd_module().build([&](amd_module& a) {
    face = a.m.id();
    time = a.m.id();
    a.m.op(spv_op::OpExtInst, {a.f32, face, a.gcn, 1, a.direction});
    a.m.op(spv_op::OpExtInst, {a.u64, time, a.gcn, 3});
  }))) << all_messages();
  EXPECT_EQ(validation_errors(), "");
  const nir_alu_instr* index = vtn_def_of_id(*state, face)->as(nir_op_mov);
  ASSERT_TRUE(index) << nir();
  // The cube instruction returns its results as one vector, and the face is the last of four
  // channels. Picking one channel is a mov whose swizzle names it, here 3.
  EXPECT_EQ(index->src[0].swizzle[0], 3);
  EXPECT_TRUE(index->src[0].ssa->as(nir_op_cube_amd));
  // The clock comes as two 32-bit halves, which have to be joined to fill the 64-bit result type.
  const nir_alu_instr* clock = vtn_def_of_id(*state, time)->as(nir_op_pack_64_2x32);
  ASSERT_TRUE(clock);
  EXPECT_EQ(vtn_def_of_id(*state, time)->bit_size, 64);
  EXPECT_EQ(only(nir_intrinsic_shader_clock)->memory_scope(), SCOPE_SUBGROUP);
}

// The min, max and mid of three and the cube-face instructions compute their values.
TEST_F(amd_sets, results_run_to_their_values) {
  // A row is written before its module exists, so it names its type, set and operands by pointer
  // to member; the loop applies them to the module of that row with a.*.
  struct row {
    uint32_t amd_module::* result_type;
    uint32_t amd_module::* set;
    uint32_t instruction;
    std::vector<uint32_t amd_module::*> operands;
    std::vector<uint32_t> expected;  // the bits of each component
  };
  using A = amd_module;
  const auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
  // The results are compared by their bits, which works because every float in these rows is exact
  // in binary. The mid of (2, 3, 1) is min(max(1, min(2, 3)), max(2, 3)) = min(2, 3) = 2. For (1,
  // 0.5, 0.25) the coordinates are -0.25 / 2 + 0.5 = 0.375 and -0.5 / 2 + 0.5 = 0.25.
  const row rows[] = {
      {&A::f32, &A::minmax, 7, {&A::f_two, &A::f_three, &A::f_one}, {bits(2.0f)}},
      {&A::f32, &A::minmax, 4, {&A::f_one, &A::f_three, &A::f_two}, {bits(3.0f)}},
      {&A::f32, &A::minmax, 1, {&A::f_two, &A::f_three, &A::f_one}, {bits(1.0f)}},
      {&A::u32, &A::minmax, 8, {&A::three, &A::one, &A::two}, {2}},
      {&A::u32, &A::minmax, 9, {&A::thirty_one, &A::zero, &A::three}, {3}},
      // +x is face 0; the coordinates are (-z, -y) over twice x, plus one half.
      {&A::f32, &A::gcn, 1, {&A::x_major}, {bits(0.0f)}},
      {&A::vec2, &A::gcn, 2, {&A::x_major}, {bits(0.375f), bits(0.25f)}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "row " << (&r - rows));
    spirv_body_test t;
    t.options = options;
    uint32_t result = 0;
    ASSERT_TRUE(t.translate(amd_module().build([&](amd_module& a) {
      result = a.m.id();
      std::vector<uint32_t> words = {a.*r.result_type, result, a.*r.set, r.instruction};
      for (uint32_t amd_module::* operand : r.operands) words.push_back(a.*operand);
      a.m.op(spv_op::OpExtInst, words);
    }))) << t.all_messages();
    // Validated before the run because run_with_outputs appends an output variable and a store to
    // this shader; the check then covers just what the translation built. It is fatal so that the
    // interpreter is not given NIR known to be invalid.
    ASSERT_EQ(t.validation_errors(), "") << t.nir();
    const nir_run_result run = t.run_with_outputs(std::span(&result, 1));
    ASSERT_EQ(run.error, "") << t.nir();
    for (size_t i = 0; i < r.expected.size(); ++i)
      EXPECT_EQ(run.output_uint(0, unsigned(i)), r.expected[i]) << "component " << i << "\n" << t.nir();
  }
}

// Looks for each intrinsic directly behind the result id: the handler must return the intrinsic's
// own value, with no mov or conversion on top.
TEST_F(amd_sets, shader_ballot_instructions_become_their_intrinsics) {
  struct ballot_case {
    unsigned instruction;
    uint32_t amd_module::* result_type;
    std::vector<uint32_t amd_module::*> operands;
    nir_intrinsic_op intrinsic;
    unsigned components, bit_size;
    int swizzle_mask;  // -1: the intrinsic has none
  };
  const ballot_case cases[] = {
      {1,
       &amd_module::vec3,
       {&amd_module::direction, &amd_module::offsets},
       nir_intrinsic_quad_swizzle_amd,
       3,
       32,
       0x1B},
      {2, &amd_module::f32, {&amd_module::x, &amd_module::masks}, nir_intrinsic_masked_swizzle_amd, 1, 32, 0x41F},
      {3,
       &amd_module::vec3,
       {&amd_module::direction, &amd_module::direction, &amd_module::u},
       nir_intrinsic_write_invocation_amd,
       3,
       32,
       -1},
      {4, &amd_module::u32, {&amd_module::mask64}, nir_intrinsic_mbcnt_amd, 1, 32, -1},
  };
  for (const ballot_case& c : cases) {
    SCOPED_TRACE(c.instruction);
    spirv_body_test t;
    t.options = options;
    uint32_t result = 0;
    ASSERT_TRUE(t.translate(amd_module().build([&](amd_module& a) {
      result = a.m.id();
      std::vector<uint32_t> words = {a.*c.result_type, result, a.ballot, c.instruction};
      for (uint32_t amd_module::* operand : c.operands) words.push_back(a.*operand);
      a.m.op(spv_op::OpExtInst, words);
    }))) << t.all_messages();
    EXPECT_EQ(t.validation_errors(), "");
    const nir_def* def = vtn_def_of_id(*t.state, result);
    ASSERT_TRUE(def->parent_instr->is<nir_intrinsic_instr>()) << t.nir();
    const auto* instr = def->parent_instr->as<nir_intrinsic_instr>();
    EXPECT_EQ(instr->intrinsic, c.intrinsic);
    EXPECT_EQ(def->num_components, c.components);
    EXPECT_EQ(def->bit_size, c.bit_size);
    // The mask is kept signed so that -1 can stand for none. It is converted after that case is
    // excluded, and swizzle_mask is not asked of an intrinsic that has no such index.
    if (c.swizzle_mask >= 0) EXPECT_EQ(instr->swizzle_mask(), uint32_t(c.swizzle_mask));
    if (c.intrinsic == nir_intrinsic_mbcnt_amd) {
      // The SPIR-V instruction has one operand and the intrinsic two. The second is a count to
      // add, which the handler must supply as a 32-bit zero, while the mask stays 64 bits wide.
      EXPECT_EQ(instr->src[0].ssa->bit_size, 64);
      ASSERT_TRUE(instr->src[1].ssa->is_const());
      EXPECT_EQ(instr->src[1].ssa->const_uint(), 0u);
      EXPECT_EQ(instr->src[1].ssa->bit_size, 32);
    }
  }
}

TEST_F(amd_sets, unknown_and_malformed_instructions_fail) {
  // These values index the sets array in the loop below, so the two orders must stay the same.
  enum set_index { gcn, minmax, ballot };
  struct failure {
    set_index set;
    uint32_t instruction;
    std::vector<uint32_t amd_module::*> operands;
    const char* message;
    uint32_t amd_module::* result_type = &amd_module::f32;
  };
  // Each message is a part of the expected text, enough to tell which check refused the module.
  // The unknown numbers lie just outside the accepted ones: 4 for gcn, 10 for minmax, and 0 and 5
  // on both sides of ballot's 1 to 4. In one row the result type is amd_module::x, an id that
  // names a value and not a type.
  const failure failures[] = {
      {gcn, 4, {&amd_module::x}, "Unknown SPV_AMD_gcn_shader instruction 4"},
      {minmax,
       10,
       {&amd_module::x, &amd_module::x, &amd_module::x},
       "Unknown SPV_AMD_shader_trinary_minmax instruction 10"},
      {minmax, 1, {&amd_module::x, &amd_module::x}, "takes 3 operands"},
      {ballot, 0, {&amd_module::x}, "Unknown SPV_AMD_shader_ballot instruction 0"},
      {ballot, 5, {&amd_module::x}, "Unknown SPV_AMD_shader_ballot instruction 5"},
      {ballot, 1, {&amd_module::x}, "takes 2 operands"},
      {ballot, 3, {&amd_module::x, &amd_module::x}, "takes 3 operands"},
      {ballot, 4, {&amd_module::mask64, &amd_module::u}, "takes 1 operands", &amd_module::u32},
      {ballot, 1, {&amd_module::x, &amd_module::unknown_offsets}, "is the wrong kind of value"},
      {ballot, 2, {&amd_module::x, &amd_module::one}, "must be a vector of 3 32-bit integers"},
      {ballot, 1, {&amd_module::x, &amd_module::masks}, "must be a vector of 4 32-bit integers"},
      {ballot, 1, {&amd_module::x, &amd_module::wide_offsets}, "Swizzle component 0 is 4, which is not below 4"},
      {ballot, 1, {&amd_module::x, &amd_module::offsets}, "is the wrong kind of value", &amd_module::x},
      {ballot, 2, {&amd_module::direction, &amd_module::masks}, "Operand 0 of SPV_AMD_shader_ballot instruction 2"},
      {ballot, 3, {&amd_module::x, &amd_module::x, &amd_module::direction}, "Operand 2 of SPV_AMD_shader_ballot"},
      {ballot, 2, {&amd_module::u, &amd_module::masks}, "does not have the result's bit size", &amd_module::u64},
      {ballot, 4, {&amd_module::u}, "instruction 4 has the wrong size", &amd_module::u64},
      {ballot, 4, {&amd_module::u}, "instruction 4 has the wrong size", &amd_module::uvec3},
      {ballot, 4, {&amd_module::direction}, "Operand 0 of SPV_AMD_shader_ballot instruction 4"},
      {minmax, 1, {&amd_module::direction, &amd_module::x, &amd_module::y}, "must be numbers of one shape"},
      {minmax,
       5,
       {&amd_module::u, &amd_module::u, &amd_module::mask64},
       "must be numbers of one shape",
       &amd_module::u32},
      {minmax,
       1,
       {&amd_module::x, &amd_module::x, &amd_module::x},
       "The result type of SPV_AMD_shader_trinary_minmax instruction 1 does not fit its value",
       &amd_module::vec3},
      {gcn, 1, {&amd_module::x}, "The direction of SPV_AMD_gcn_shader instruction 1 must be a vector of 3 32-bit"},
      {gcn, 2, {&amd_module::offsets}, "The direction of SPV_AMD_gcn_shader instruction 2 must be a vector"},
      {gcn, 2, {&amd_module::direction}, "The result type of SPV_AMD_gcn_shader instruction 2 does not fit"},
      {gcn, 3, {}, "The result type of SPV_AMD_gcn_shader instruction 3 does not fit its value", &amd_module::u32},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.message);
    spirv_body_test t;
    // With the options off the imports would be refused first, and no row would reach the check it
    // is meant for.
    t.options.accept_amd_gcn_shader = t.options.accept_amd_trinary_minmax = t.options.accept_amd_shader_ballot = true;
    const std::vector<uint32_t> module = amd_module().build([&](amd_module& a) {
      const uint32_t sets[] = {a.gcn, a.minmax, a.ballot};
      std::vector<uint32_t> words = {a.*f.result_type, a.m.id(), sets[f.set], f.instruction};
      for (uint32_t amd_module::* operand : f.operands) words.push_back(a.*operand);
      a.m.op(spv_op::OpExtInst, words);
    });
    // Both checks are needed: a refusal for some other reason would satisfy the first one alone.
    EXPECT_FALSE(t.translate(module));
    EXPECT_TRUE(t.said(f.message)) << t.all_messages();
  }
}

// A body of every set's instructions, damaged at random: each result translates to valid NIR or is refused.
TEST(amd_sets_mutated, damaged_instructions_translate_or_fail_cleanly) {
  const std::vector<uint32_t> module = amd_module().build([](amd_module& a) {
    a.m.op(spv_op::OpExtInst, {a.f32, a.m.id(), a.minmax, 1, a.f_one, a.x, a.y});
    a.m.op(spv_op::OpExtInst, {a.u32, a.m.id(), a.minmax, 8, a.u, a.one, a.two});
    a.m.op(spv_op::OpExtInst, {a.f32, a.m.id(), a.gcn, 1, a.direction});
    a.m.op(spv_op::OpExtInst, {a.f32, a.m.id(), a.gcn, 2, a.direction});
    a.m.op(spv_op::OpExtInst, {a.u64, a.m.id(), a.gcn, 3});
    a.m.op(spv_op::OpExtInst, {a.vec3, a.m.id(), a.ballot, 1, a.direction, a.offsets});
    a.m.op(spv_op::OpExtInst, {a.f32, a.m.id(), a.ballot, 2, a.x, a.masks});
    a.m.op(spv_op::OpExtInst, {a.f32, a.m.id(), a.ballot, 3, a.x, a.y, a.u});
    a.m.op(spv_op::OpExtInst, {a.u32, a.m.id(), a.ballot, 4, a.mask64});
  });
  spirv_translation_options options = opengl_translation_options();
  options.accept_amd_gcn_shader = options.accept_amd_trinary_minmax = options.accept_amd_shader_ballot = true;
  // The options have to go with the module: by default the imports are refused, and no damage
  // would then reach an instruction handler. The damage is aimed at the functions section, where
  // the extended instructions are.
  expect_mutated_modules_translate_or_fail(module, VORL_SHADER_COMPUTE, 911, 6000, 400, spirv_section::functions,
                                           options);
}

// Builds its own module, as the instruction needs a fragment shader with an input variable and
// amd_module is a compute shader.
TEST(amd_sets_vertex_parameter, inputs_interpolate_at_a_vertex) {
  spirv_body_test t;
  t.options.accept_amd_explicit_vertex_parameter = true;
  spirv_module_builder m;
  const uint32_t set = m.id(), void_type = m.id(), function_type = m.id(), f32 = m.id(), u32 = m.id(), vec4 = m.id(),
                 input_pointer = m.id(), input = m.id(), one = m.id(), result = m.id();
  m.op(spv_op::OpCapability, {word(spv_capability::Shader)});
  m.op_string(spv_op::OpExtInstImport, {set}, "SPV_AMD_shader_explicit_vertex_parameter");
  m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
  m.main = m.id();
  m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Fragment), m.main}, "main", {input});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OriginUpperLeft)});
  m.op(spv_op::OpDecorate, {input, word(spv_decoration::Location), 0});
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeVector, {vec4, f32, 4});
  m.op(spv_op::OpTypePointer, {input_pointer, word(spv_storage_class::Input), vec4});
  m.op(spv_op::OpVariable, {input_pointer, input, word(spv_storage_class::Input)});
  m.op(spv_op::OpConstant, {u32, one, 1});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  // The operand is the pointer itself, not a loaded value: a load would already have read the
  // input, and the handler needs the variable to emit an interpolation at vertex 1.
  m.op(spv_op::OpExtInst, {vec4, result, set, 1, input, one});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});
  ASSERT_TRUE(t.translate(m.finish(), VORL_SHADER_FRAGMENT)) << t.all_messages();
  EXPECT_EQ(t.validation_errors(), "");
  EXPECT_EQ(t.count("@interp_deref_at_vertex"), 1u) << t.nir();
  EXPECT_EQ(vtn_def_of_id(*t.state, result)->num_components, 4);
}

TEST(amd_sets_options, sets_are_refused_unless_their_option_is_set) {
  spirv_body_test t;
  // The body is empty, so the refusal comes from importing the sets and not from using them.
  EXPECT_FALSE(t.translate(amd_module().build([](amd_module&) {})));
  EXPECT_FALSE(t.messages.empty());
}

}  // namespace
}  // namespace brelind
