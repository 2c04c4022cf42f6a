// Cooperative matrices through the body dispatch, on modules built word by word (the installed assembler predates
// them): the types' descriptions, and the temporaries and intrinsics of loads, stores, multiply-add and length.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>
#include <vector>

#include "body_fixture.h"
#include "compiler/spirv/module/ssa_value.h"
#include "support/nir/find_intrinsics.h"

namespace brelind {
namespace {

// Layouts are passed to loads and stores as ids of constants, so build declares one u32 constant
// for each of these numbers.
constexpr uint32_t row_major_khr = 0, column_major_khr = 1;
// A matrix type names its use by the id of a constant too. The use is part of the type, which is
// why A, B and accumulator matrices are three separate types below.
constexpr uint32_t use_a = 0, use_b = 1, use_accumulator = 2;

// A compute shader with a storage buffer of floats and three 16 x 16 matrix types at subgroup scope; `body` and
// `rows` vary.
struct cmat_module {
  // Declared first because the members below take their ids from it while they are initialised,
  // and C++ initialises members in the order of declaration.
  spirv_module_builder m;
  // The ids are fixed when the object is made, before any instruction is written. A test can
  // therefore refer to module.matrix_c after build has returned, and a body can name any of them.
  uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), f32 = m.id(), runtime = m.id(), block = m.id(),
           block_pointer = m.id(), float_pointer = m.id(), var = m.id(), c0 = m.id(), c16 = m.id(), subgroup = m.id(),
           row_major = m.id(), column_major = m.id(), a_use = m.id(), b_use = m.id(), accumulator_use = m.id(),
           rows = m.id(), matrix_a = m.id(), matrix_b = m.id(), matrix_c = m.id(), first = m.id();
  // For arithmetic, conversions and element access on accumulators.
  uint32_t i32 = m.id(), boolean = m.id(), yes = m.id(), two = m.id(), three = m.id(), five = m.id(), matrix_i = m.id(),
           matrix_u = m.id(), constant_matrix = m.id(), undefined_matrix = m.id(), matrix_pointer = m.id(),
           element_pointer = m.id(), matrix_function = m.id();

  // Writes the whole module around `body`, which adds instructions to main's single block after
  // `first`, and `functions`, which adds complete functions after main. `row_count` changes
  // matrix_a alone. `component` is the id of another element type for the A, B and C matrices,
  // with 0 meaning f32. Meant for one call per object, as a second would define the same ids
  // again.
  std::vector<uint32_t> build(
      const std::function<void(cmat_module&)>& body, uint32_t row_count = 16, uint32_t component = 0,
      const std::function<void(cmat_module&)>& functions = [](cmat_module&) {}) {
    m.op(spv_op::OpCapability, {word(spv_capability::Shader)});
    m.op(spv_op::OpCapability, {word(spv_capability::CooperativeMatrixKHR)});
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::GLCompute), m.main}, "main");
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 32, 1, 1});
    m.op(spv_op::OpDecorate, {block, word(spv_decoration::Block)});
    m.op(spv_op::OpDecorate, {runtime, word(spv_decoration::ArrayStride), 4});
    m.op(spv_op::OpMemberDecorate, {block, 0, word(spv_decoration::Offset), 0});
    m.op(spv_op::OpDecorate, {var, word(spv_decoration::DescriptorSet), 0});
    m.op(spv_op::OpDecorate, {var, word(spv_decoration::Binding), 0});
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeRuntimeArray, {runtime, f32});
    m.op(spv_op::OpTypeStruct, {block, runtime});
    m.op(spv_op::OpTypePointer, {block_pointer, word(spv_storage_class::StorageBuffer), block});
    m.op(spv_op::OpTypePointer, {float_pointer, word(spv_storage_class::StorageBuffer), f32});
    m.op(spv_op::OpVariable, {block_pointer, var, word(spv_storage_class::StorageBuffer)});
    m.op(spv_op::OpConstant, {u32, c0, 0});
    m.op(spv_op::OpConstant, {u32, c16, 16});
    m.op(spv_op::OpConstant, {u32, subgroup, word(spv_scope::Subgroup)});
    m.op(spv_op::OpConstant, {u32, row_major, row_major_khr});
    m.op(spv_op::OpConstant, {u32, column_major, column_major_khr});
    m.op(spv_op::OpConstant, {u32, a_use, use_a});
    m.op(spv_op::OpConstant, {u32, b_use, use_b});
    m.op(spv_op::OpConstant, {u32, accumulator_use, use_accumulator});
    m.op(spv_op::OpConstant, {u32, rows, row_count});
    // An id given by the caller isn't declared here; the caller has to put its declaration into
    // the finished words.
    const uint32_t element = component ? component : f32;
    // Scope, rows, columns and use are all ids of constants, so those constants have to be
    // declared before this point.
    m.op(spv_op::OpTypeCooperativeMatrixKHR, {matrix_a, element, subgroup, rows, c16, a_use});
    m.op(spv_op::OpTypeCooperativeMatrixKHR, {matrix_b, element, subgroup, c16, c16, b_use});
    m.op(spv_op::OpTypeCooperativeMatrixKHR, {matrix_c, element, subgroup, c16, c16, accumulator_use});
    m.op(spv_op::OpTypeInt, {i32, 32, 1});
    m.op(spv_op::OpTypeBool, {boolean});
    m.op(spv_op::OpConstantTrue, {boolean, yes});
    // OpConstant takes the bits of the value as a literal word, so the float goes in as its bit
    // pattern and not as the integer 2.
    m.op(spv_op::OpConstant, {f32, two, std::bit_cast<uint32_t>(2.0f)});
    m.op(spv_op::OpConstant, {i32, three, 3});
    m.op(spv_op::OpConstant, {u32, five, 5});
    m.op(spv_op::OpTypeCooperativeMatrixKHR, {matrix_i, i32, subgroup, c16, c16, accumulator_use});
    m.op(spv_op::OpTypeCooperativeMatrixKHR, {matrix_u, u32, subgroup, c16, c16, accumulator_use});
    // A single constituent fills the entire matrix, so this is a matrix whose elements are all
    // 2.0.
    m.op(spv_op::OpConstantComposite, {matrix_c, constant_matrix, two});
    // Undefined at module level, so a body can use it as an operand without first making it.
    m.op(spv_op::OpUndef, {matrix_c, undefined_matrix});
    m.op(spv_op::OpTypePointer, {matrix_pointer, word(spv_storage_class::Function), matrix_c});
    m.op(spv_op::OpTypePointer, {element_pointer, word(spv_storage_class::Function), f32});
    m.op(spv_op::OpTypeFunction, {matrix_function, matrix_c, matrix_c});
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {m.id()});
    // Points at element 0 of the buffer's runtime array: member 0 of the block, then index 0. The
    // bodies use it as the address of their matrix loads and stores.
    m.op(spv_op::OpAccessChain, {float_pointer, first, var, c0, c0});
    body(*this);
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    // main is closed by now, so what is written here must be whole functions, each with its own
    // OpFunctionEnd.
    functions(*this);
    return m.finish();
  }
};

TEST(spirv_cooperative_matrices, types_carry_their_description) {
  spirv_body_test t;
  cmat_module module;
  ASSERT_TRUE(t.translate(module.build([](cmat_module&) {}))) << t.all_messages();
  // Looked up by SPIR-V id in the translator's state, which the fixture keeps after the
  // translation.
  const glsl_type* accumulator = t.type(module.matrix_c).type;
  ASSERT_TRUE(accumulator && accumulator->is_cmat());
  EXPECT_EQ(accumulator->cmat_desc.element_type, GLSL_TYPE_FLOAT);
  EXPECT_EQ(accumulator->cmat_desc.scope, SCOPE_SUBGROUP);
  EXPECT_EQ(accumulator->cmat_desc.rows, 16);
  EXPECT_EQ(accumulator->cmat_desc.columns, 16);
  EXPECT_EQ(accumulator->cmat_desc.use, GLSL_CMAT_USE_ACCUMULATOR);
  EXPECT_EQ(t.type(module.matrix_a).type->cmat_desc.use, GLSL_CMAT_USE_A);
  EXPECT_TRUE(t.shader()->info.cs.uses_cooperative_matrix);

  struct refusal {
    uint32_t rows;
    // Asks for a matrix of booleans, which needs a type declaration that build doesn't write.
    bool boolean_component;
    const char* message;
  };
  for (const refusal& r :
       {refusal{256, false, "rows < 256"}, refusal{16, true, "Component Type must be a scalar numerical type"}}) {
    spirv_body_test refused;
    cmat_module bad;
    uint32_t component = 0;
    // Taken from the module's own builder before build runs, so that it can't collide with an id
    // handed out later.
    if (r.boolean_component) component = bad.m.id();
    auto words = bad.build([](cmat_module&) {}, r.rows, component);
    if (r.boolean_component) {
      // Declare the boolean type just before the first matrix type.
      spirv_module_builder extra;
      // A second builder is used just to encode the declaration. OpTypeBool is two words long, the
      // opcode word and the id, and those are the last two of its finished module.
      extra.op(spv_op::OpTypeBool, {component});
      const std::vector<uint32_t> declaration = extra.finish();
      const std::vector<uint32_t> type_words(declaration.end() - 2, declaration.end());
      // Steps from instruction to instruction after the five header words: the upper half of an
      // instruction's first word is its length in words, the lower half its opcode.
      for (size_t at = 5; at < words.size(); at += words[at] >> 16)
        if (spv_op(words[at] & 0xffff) == spv_op::OpTypeCooperativeMatrixKHR) {
          // The type has to be declared ahead of its first use. Inserting moves the words after it
          // and changes the vector's size, so the walk ends right here.
          words.insert(words.begin() + long(at), type_words.begin(), type_words.end());
          break;
        }
    }
    EXPECT_FALSE(refused.translate(words));
    EXPECT_TRUE(refused.said(r.message)) << r.message << "\n" << refused.all_messages();
  }
}

TEST(spirv_cooperative_matrices, load_muladd_store_and_length_use_one_temporary_each) {
  spirv_body_test t;
  cmat_module module;
  uint32_t length = 0;
  ASSERT_TRUE(t.translate(module.build([&](cmat_module& k) {
    const uint32_t a = k.m.id(), m = k.m.id(), c = k.m.id(), d = k.m.id();
    length = k.m.id();
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_a, a, k.first, k.row_major, k.c16});
    // This load leaves out the stride operand; the translation is expected to supply 0 for it.
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_b, m, k.first, k.column_major});
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_c, c, k.first, k.column_major, k.c16});
    // The operand 0x13 is made of 0x3 and 0x10. The checks below expect the first as the mask of
    // signed operands and the second as the saturate flag.
    k.m.op(spv_op::OpCooperativeMatrixMulAddKHR, {k.matrix_c, d, a, m, c, 0x13});
    k.m.op(spv_op::OpCooperativeMatrixStoreKHR, {k.first, d, k.row_major, k.c16});
    // Takes the matrix type and not a matrix, so it needs no temporary.
    k.m.op(spv_op::OpCooperativeMatrixLengthKHR, {k.u32, length, k.matrix_c});
  }))) << t.all_messages();
  ASSERT_EQ(t.validation_errors(), "") << t.nir();

  const auto loads = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_load);
  ASSERT_EQ(loads.size(), 3u) << t.nir();
  // The loads are found in the order in which the body wrote them: a, m, then c.
  EXPECT_EQ(loads[0]->matrix_layout(), GLSL_MATRIX_LAYOUT_ROW_MAJOR);
  EXPECT_EQ(loads[1]->matrix_layout(), GLSL_MATRIX_LAYOUT_COLUMN_MAJOR);
  EXPECT_EQ(loads[1]->src[2].ssa->const_uint(), 0u) << "a load without a stride";
  EXPECT_EQ(loads[2]->src[2].ssa->const_uint(), 16u);

  const auto muladds = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_muladd);
  ASSERT_EQ(muladds.size(), 1u) << t.nir();
  EXPECT_EQ(muladds[0]->cmat_signed_mask(), 0x3u);
  EXPECT_TRUE(muladds[0]->saturate());
  // Each operand is the temporary that its load wrote.
  auto var_of = [](const nir_src& src) { return src.ssa->as<nir_deref_instr>()->var; };
  // Source 0 of both intrinsics is the destination. The multiply-add therefore has its operands in
  // sources 1 to 3, which must match the destinations of loads 0 to 2.
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(var_of(muladds[0]->src[1 + i]), var_of(loads[i]->src[0]));

  const auto stores = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_store);
  ASSERT_EQ(stores.size(), 1u) << t.nir();
  // The store has to read the very temporary that the multiply-add wrote, with no copy in between.
  EXPECT_EQ(var_of(stores[0]->src[1]), var_of(muladds[0]->src[0]));
  EXPECT_EQ(stores[0]->matrix_layout(), GLSL_MATRIX_LAYOUT_ROW_MAJOR);

  // The length is an ordinary scalar, so it is found through its definition and not through a
  // variable.
  const nir_intrinsic_instr* counted = vtn_def_of_id(*t.state, length)->parent_instr->as<nir_intrinsic_instr>();
  ASSERT_TRUE(counted && counted->intrinsic == nir_intrinsic_cmat_length) << t.nir();
  EXPECT_EQ(counted->cmat_desc().rows, 16);
  // The temporaries belong to a, m, c and d. The count would also catch a spare copy that the
  // checks above can't see.
  EXPECT_EQ(t.count("decl_var"), 1u + 4u) << t.nir();  // the buffer and four temporaries
}

// A load's MakePointerVisible barrier comes before the load, a store's MakePointerAvailable barrier after the store.
TEST(spirv_cooperative_matrices, memory_operands_place_their_barriers_around_the_access) {
  spirv_body_test t;
  cmat_module module;
  ASSERT_TRUE(t.translate(module.build([&](cmat_module& k) {
    const uint32_t loaded = k.m.id();
    // The memory operand mask comes after the stride, and each of these two bits brings the id of
    // a scope with it, here the subgroup.
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR,
           {k.matrix_c, loaded, k.first, k.row_major, k.c16, word(spv_memory_access::MakePointerVisible), k.subgroup});
    k.m.op(spv_op::OpCooperativeMatrixStoreKHR,
           {k.first, loaded, k.row_major, k.c16, word(spv_memory_access::MakePointerAvailable), k.subgroup});
  }))) << t.all_messages();
  ASSERT_EQ(t.validation_errors(), "") << t.nir();
  // Gathers the barriers and matrix accesses in program order, which is what the test is about;
  // counting them would not show on which side of an access a barrier stands.
  std::vector<nir_intrinsic_op> order;
  for (nir_function_impl& impl : t.shader()->impls())
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_barrier || instr.intrinsic == nir_intrinsic_cmat_load ||
          instr.intrinsic == nir_intrinsic_cmat_store)
        order.push_back(instr.intrinsic);
  EXPECT_EQ(order, (std::vector{nir_intrinsic_barrier, nir_intrinsic_cmat_load, nir_intrinsic_cmat_store,
                                nir_intrinsic_barrier}))
      << t.nir();
  const auto barriers = nir_find_intrinsics(t.shader(), nir_intrinsic_barrier);
  ASSERT_EQ(barriers.size(), 2u);
  // The order alone doesn't tell the two barriers apart, so their semantics are checked as well:
  // visible for the one before the load, available for the one after the store.
  EXPECT_TRUE(barriers[0]->memory_semantics() & NIR_MEMORY_MAKE_VISIBLE) << t.nir();
  EXPECT_TRUE(barriers[1]->memory_semantics() & NIR_MEMORY_MAKE_AVAILABLE) << t.nir();
}

// Expects the source to be a deref of a whole variable, which is how the matrix intrinsics name
// their operands and results.
const nir_variable* var_of(const nir_src& src) { return src.ssa->as<nir_deref_instr>()->var; }

// Every instruction that gives a matrix writes a temporary of its own, named for the operation, with one intrinsic.
TEST(spirv_cooperative_matrices, arithmetic_conversions_and_composites_write_their_own_temporaries) {
  struct operation_case {
    const char* name;
    // Writes the operation under test, giving `result` from `source`, an accumulator matrix of
    // floats that has just been loaded.
    std::function<void(cmat_module&, uint32_t result, uint32_t source)> emit;
    // The kind of intrinsic to look for. In the constant case this is the fill of the constant's
    // temporary and not the addition that uses it.
    nir_intrinsic_op intrinsic;
    const char* temporary;  // of the result; null for a result that is no matrix
    // The default marks a case with no opcode to compare.
    nir_op alu_op = nir_num_opcodes;
  };
  using M = cmat_module;
  const operation_case cases[] = {
      {"fadd", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpFAdd, {k.matrix_c, r, c, c}); },
       nir_intrinsic_cmat_binary_op, "cmat_binary", nir_op_fadd},
      {"fdiv", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpFDiv, {k.matrix_c, r, c, c}); },
       nir_intrinsic_cmat_binary_op, "cmat_binary", nir_op_fdiv},
      {"fnegate", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpFNegate, {k.matrix_c, r, c}); },
       nir_intrinsic_cmat_unary_op, "cmat_unary", nir_op_fneg},
      {"convert", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpConvertFToS, {k.matrix_i, r, c}); },
       nir_intrinsic_cmat_unary_op, "cmat_unary", nir_op_f2i32},
      {"float scale",
       [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpMatrixTimesScalar, {k.matrix_c, r, c, k.two}); },
       nir_intrinsic_cmat_scalar_op, "cmat_times_scalar", nir_op_fmul},
      {"integer scale",
       [](M& k, uint32_t r, uint32_t c) {
         // Multiplying by the integer constant needs an integer matrix, so the loaded floats are
         // converted first. That adds a unary intrinsic, which the search for the scalar one
         // passes over.
         const uint32_t integers = k.m.id();
         k.m.op(spv_op::OpConvertFToS, {k.matrix_i, integers, c});
         k.m.op(spv_op::OpMatrixTimesScalar, {k.matrix_i, r, integers, k.three});
       },
       nir_intrinsic_cmat_scalar_op, "cmat_times_scalar", nir_op_imul},
      {"bitcast", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpBitcast, {k.matrix_u, r, c}); },
       nir_intrinsic_cmat_bitcast, "cmat_bitcast"},
      {"construct", [](M& k, uint32_t r, uint32_t) { k.m.op(spv_op::OpCompositeConstruct, {k.matrix_c, r, k.two}); },
       nir_intrinsic_cmat_construct, "cmat_construct"},
      {"constant", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpFAdd, {k.matrix_c, r, c, k.constant_matrix}); },
       nir_intrinsic_cmat_construct, "cmat_binary"},
      {"insert", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpCompositeInsert, {k.matrix_c, r, k.two, c, 5}); },
       nir_intrinsic_cmat_insert, "cmat_insert"},
      {"extract", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpCompositeExtract, {k.f32, r, c, 5}); },
       nir_intrinsic_cmat_extract, nullptr},
      {"copy", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpCopyObject, {k.matrix_c, r, c}); },
       nir_intrinsic_cmat_copy, "var_copy"},
      {"select",
       [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpSelect, {k.matrix_c, r, k.yes, c, k.undefined_matrix}); },
       nir_intrinsic_cmat_copy, "var_select"},
  };
  for (const operation_case& c : cases) {
    SCOPED_TRACE(c.name);
    spirv_body_test t;
    cmat_module module;
    uint32_t result = 0, source = 0;
    ASSERT_TRUE(t.translate(module.build([&](cmat_module& k) {
      // The result's id is taken before the source's although its instruction comes later; the
      // values of ids put no order on the instructions.
      result = k.m.id();
      source = k.m.id();
      k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_c, source, k.first, k.row_major, k.c16});
      c.emit(k, result, source);
    }))) << t.all_messages();
    ASSERT_EQ(t.validation_errors(), "") << t.nir();
    const auto found = nir_find_intrinsics(t.shader(), c.intrinsic);
    ASSERT_FALSE(found.empty()) << t.nir();
    // The last match is taken because a selection makes two copies, one in each branch. Both write
    // the temporary of the result.
    const nir_intrinsic_instr* made = found.back();
    if (c.alu_op != nir_num_opcodes) EXPECT_EQ(made->alu_op(), c.alu_op) << t.nir();
    const vtn_ssa_value* value = vtn_ssa_value_of(*t.state, result);
    if (!c.temporary) {
      // One element, at the literal index, of the loaded matrix.
      ASSERT_FALSE(value->is_variable);
      EXPECT_EQ(value->def, &made->def);
      EXPECT_EQ(made->src[1].ssa->const_uint(), 5u);
      EXPECT_EQ(var_of(made->src[0]), vtn_ssa_value_of(*t.state, source)->var);
      continue;
    }
    ASSERT_TRUE(value->is_variable) << t.nir();
    EXPECT_STREQ(value->var->name, c.temporary);
    EXPECT_EQ(value->var->data.mode, nir_var_function_temp);
    // The result must not reuse the operand's variable, or a later read of the source would see
    // the new matrix.
    EXPECT_NE(value->var, vtn_ssa_value_of(*t.state, source)->var);
    // Left out for the construct intrinsic, because in the constant case the one found writes the
    // constant's temporary while the result is that of the addition.
    if (c.intrinsic != nir_intrinsic_cmat_construct) EXPECT_EQ(var_of(made->src[0]), value->var) << t.nir();
  }
}

TEST(spirv_cooperative_matrices, constants_undefined_values_and_selections) {
  spirv_body_test t;
  cmat_module module;
  uint32_t sum = 0, again = 0, chosen = 0;
  ASSERT_TRUE(t.translate(module.build([&](cmat_module& k) {
    sum = k.m.id();
    again = k.m.id();
    chosen = k.m.id();
    // Neither operand comes from a load, so both must get their temporaries on this use.
    k.m.op(spv_op::OpFAdd, {k.matrix_c, sum, k.constant_matrix, k.undefined_matrix});
    k.m.op(spv_op::OpFAdd, {k.matrix_c, again, sum, sum});
    k.m.op(spv_op::OpSelect, {k.matrix_c, chosen, k.yes, sum, again});
  }))) << t.all_messages();
  ASSERT_EQ(t.validation_errors(), "") << t.nir();

  // The constant fills its temporary with its one element; the undefined matrix is never written.
  const auto constructs = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_construct);
  // Just one fill: the constant is used once, and the undefined matrix gets a variable but no
  // intrinsic that writes it.
  ASSERT_EQ(constructs.size(), 1u) << t.nir();
  EXPECT_STREQ(var_of(constructs[0]->src[0])->name, "cmat_constant");
  EXPECT_EQ(constructs[0]->src[1].ssa->const_float(), 2.0);
  const auto sums = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_binary_op);
  ASSERT_EQ(sums.size(), 2u) << t.nir();
  // Source 2 is the second operand of the addition, as source 0 is the destination and source 1
  // the first operand.
  EXPECT_STREQ(var_of(sums[0]->src[2])->name, "cmat_undef");
  EXPECT_NE(var_of(sums[0]->src[0]), var_of(sums[1]->src[0])) << "two additions, two temporaries";

  // The selection copies either matrix into its own, in the two branches of an if on the condition.
  const auto copies = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_copy);
  ASSERT_EQ(copies.size(), 2u) << t.nir();
  const vtn_ssa_value* selected = vtn_ssa_value_of(*t.state, chosen);
  ASSERT_TRUE(selected->is_variable);
  EXPECT_STREQ(selected->var->name, "var_select");
  // Both branches write the same temporary, so the code after the if can read it without a phi,
  // which a matrix in a variable could not go through.
  EXPECT_EQ(var_of(copies[0]->src[0]), selected->var);
  EXPECT_EQ(var_of(copies[1]->src[0]), selected->var);
  // The first copy takes the value for a true condition, `sum`, and the second the one for a false
  // condition, `again`.
  EXPECT_EQ(var_of(copies[0]->src[1]), var_of(sums[0]->src[0]));
  EXPECT_EQ(var_of(copies[1]->src[1]), var_of(sums[1]->src[0]));
  // Two copies in one block would run one after the other, and the second would overwrite the
  // first whatever the condition.
  EXPECT_NE(copies[0]->block, copies[1]->block);
  EXPECT_EQ(t.count("if "), 1u) << t.nir();
}

// A matrix in a function variable: whole loads and stores copy it, and element access extracts from or inserts
// into a loaded copy that is stored back.
TEST(spirv_cooperative_matrices, function_variables_load_store_and_index_elements) {
  spirv_body_test t;
  cmat_module module;
  uint32_t reloaded = 0, element = 0;
  ASSERT_TRUE(t.translate(module.build([&](cmat_module& k) {
    const uint32_t var = k.m.id(), source = k.m.id(), access = k.m.id();
    reloaded = k.m.id();
    element = k.m.id();
    // The variable is a matrix of the accumulator type, the same as the values stored to it, so
    // whole stores and loads are plain copies.
    k.m.op(spv_op::OpVariable, {k.matrix_pointer, var, word(spv_storage_class::Function)});
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_c, source, k.first, k.row_major, k.c16});
    k.m.op(spv_op::OpStore, {var, source});
    k.m.op(spv_op::OpLoad, {k.matrix_c, reloaded, var});
    // Makes a pointer to element 5 inside the matrix. Reads and writes through it can't address
    // the element directly and go through a copy of the whole matrix.
    k.m.op(spv_op::OpAccessChain, {k.element_pointer, access, var, k.five});
    k.m.op(spv_op::OpLoad, {k.f32, element, access});
    // Turns into three steps: copy the matrix out of the variable, insert 2.0 into that copy at
    // index 5, and copy the result back. Without the first step the other elements would be lost.
    k.m.op(spv_op::OpStore, {access, k.two});
  }))) << t.all_messages();
  ASSERT_EQ(t.validation_errors(), "") << t.nir();

  const auto copies = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_copy);
  // The store, the load, the load under the element read, the load under the element write, and its store back.
  ASSERT_EQ(copies.size(), 5u) << t.nir();
  // The first copy is the whole store, so its destination is the function variable that the later
  // checks compare with.
  const nir_variable* variable = copies[0]->src[0].ssa->as<nir_deref_instr>()->var;
  ASSERT_TRUE(variable && variable->type->is_cmat()) << t.nir();
  EXPECT_STREQ(var_of(copies[1]->src[0])->name, "cmat_ssa");
  EXPECT_EQ(var_of(copies[1]->src[1]), variable);
  // The loaded matrix has a temporary of its own, so a later write to the variable leaves it
  // unchanged.
  EXPECT_EQ(vtn_ssa_value_of(*t.state, reloaded)->var, var_of(copies[1]->src[0]));

  const auto extracts = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_extract);
  ASSERT_EQ(extracts.size(), 1u) << t.nir();
  EXPECT_EQ(vtn_def_of_id(*t.state, element), &extracts[0]->def);
  // The read of the element extracts from its own fresh copy, the third, and not from the earlier
  // whole load.
  EXPECT_EQ(var_of(extracts[0]->src[0]), var_of(copies[2]->src[0]));
  EXPECT_EQ(extracts[0]->src[1].ssa->const_uint(), 5u);

  const auto inserts = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_insert);
  ASSERT_EQ(inserts.size(), 1u) << t.nir();
  EXPECT_STREQ(var_of(inserts[0]->src[0])->name, "cmat_insert");
  EXPECT_EQ(inserts[0]->src[1].ssa->const_float(), 2.0);
  // The insert starts from the fourth copy, made for this write, and puts its result into another
  // temporary.
  EXPECT_EQ(var_of(inserts[0]->src[2]), var_of(copies[3]->src[0]));
  EXPECT_EQ(var_of(copies[4]->src[0]), variable);
  // The fifth copy carries the changed matrix from the insert's temporary back into the function
  // variable.
  EXPECT_EQ(var_of(copies[4]->src[1]), var_of(inserts[0]->src[0]));
}

TEST(spirv_cooperative_matrices, malformed_matrix_operations_are_refused) {
  struct refusal {
    const char* name;
    std::function<void(cmat_module&, uint32_t result, uint32_t source)> emit;
    // Text that the failure has to contain; null marks the one case that is expected to translate.
    const char* message;
  };
  using M = cmat_module;
  const refusal cases[] = {
      {"two indices", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpCompositeExtract, {k.f32, r, c, 1, 2}); },
       "num_indices == 1"},
      {"insert without index",
       [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpCompositeInsert, {k.matrix_c, r, k.two, c}); },
       "num_indices == 1"},
      {"two constituents",
       [](M& k, uint32_t r, uint32_t) { k.m.op(spv_op::OpCompositeConstruct, {k.matrix_c, r, k.two, k.two}); },
       "elems == 1"},
      {"wrong constituent",
       [](M& k, uint32_t r, uint32_t) { k.m.op(spv_op::OpCompositeConstruct, {k.matrix_c, r, k.three}); },
       "A cooperative matrix must be filled with a scalar of its component type"},
      {"scalar operand", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpFAdd, {k.matrix_c, r, c, k.two}); },
       "Expected an SSA value with a nir_variable"},
      {"matrix scale", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpMatrixTimesScalar, {k.matrix_c, r, c, c}); },
       "glsl_type_is_scalar(scalar_val->type)"},
      {"bitcast to a vector", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpBitcast, {k.u32, r, c}); },
       "Expected a vector or scalar type"},
      // A matrix in a variable has no value for an intrinsic of the subgroup to take.
      {"subgroup broadcast",
       [](M& k, uint32_t r, uint32_t c) {
         // The intrinsic would need the matrix as an SSA value, and there is none to give it.
         k.m.op(spv_op::OpGroupNonUniformBroadcastFirst, {k.matrix_c, r, k.subgroup, c});
       },
       "Cooperative matrices are not supported"},
      {"no matrix operation", [](M& k, uint32_t r, uint32_t c) { k.m.op(spv_op::OpIMul, {k.matrix_c, r, c, c}); },
       nullptr},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    spirv_body_test t;
    cmat_module module;
    const bool translated = t.translate(module.build([&](cmat_module& k) {
      const uint32_t result = k.m.id(), source = k.m.id();
      // Valid on its own, so a failure comes from the instruction that the case adds after it.
      k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_c, source, k.first, k.row_major, k.c16});
      c.emit(k, result, source);
    }));
    if (!c.message) {
      // Integer multiplication of float matrices is the caller's affair; it translates like any binary operation.
      EXPECT_TRUE(translated) << t.all_messages();
      continue;
    }
    EXPECT_FALSE(translated);
    // Compared by text, so that a case which fails for another reason is not taken as passed.
    EXPECT_TRUE(t.said(c.message)) << c.message << "\n" << t.all_messages();
  }
}

// A matrix passes to a function by the deref of its variable and comes back through the return temporary.
TEST(spirv_cooperative_matrices, functions_take_and_return_matrices) {
  cmat_module module;
  // Taken before build runs, because both callbacks name it: main's call is written ahead of the
  // function it refers to.
  const uint32_t negate = module.m.id();
  const std::vector<uint32_t> words = module.build(
      [&](cmat_module& k) {
        const uint32_t source = k.m.id(), result = k.m.id();
        k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_c, source, k.first, k.row_major, k.c16});
        // The argument is a matrix id like any other in SPIR-V; the passing by deref appears in
        // the translation alone.
        k.m.op(spv_op::OpFunctionCall, {k.matrix_c, result, negate, source});
        k.m.op(spv_op::OpCooperativeMatrixStoreKHR, {k.first, result, k.row_major, k.c16});
      },
      16, 0,
      [&](cmat_module& k) {
        const uint32_t parameter = k.m.id(), negated = k.m.id();
        // The parameter and the result have the same accumulator type, as matrix_function
        // declares, so the loaded matrix can be passed in and the result stored without a
        // conversion.
        k.m.op(spv_op::OpFunction, {k.matrix_c, negate, 0, k.matrix_function});
        k.m.op(spv_op::OpFunctionParameter, {k.matrix_c, parameter});
        k.m.op(spv_op::OpLabel, {k.m.id()});
        k.m.op(spv_op::OpFNegate, {k.matrix_c, negated, parameter});
        k.m.op(spv_op::OpReturnValue, {negated});
        k.m.op(spv_op::OpFunctionEnd, {});
      });
  const spirv_translated_module shader(words);
  ASSERT_TRUE(shader.get());
  // The counts cover the whole shader. One of each shows that neither passing the matrix in nor
  // returning it repeats the load, the negation or the store.
  EXPECT_EQ(nir_find_intrinsics(shader.get(), nir_intrinsic_cmat_load).size(), 1u) << shader.nir();
  EXPECT_EQ(nir_find_intrinsics(shader.get(), nir_intrinsic_cmat_unary_op).size(), 1u) << shader.nir();
  EXPECT_EQ(nir_find_intrinsics(shader.get(), nir_intrinsic_cmat_store).size(), 1u) << shader.nir();
}

// Mutated matrix modules, where ids of matrices, scalars and pointers get mixed up: each translation either fails with
// a message or gives a valid shader, and none crashes.
TEST(spirv_cooperative_matrices, mutated_matrix_modules_fail_cleanly) {
  cmat_module module;
  // One long chain in which most results feed a later instruction, so that a single changed word
  // can put a scalar, a pointer or an undefined id where a matrix is wanted.
  const std::vector<uint32_t> words = module.build([](cmat_module& k) {
    const uint32_t var = k.m.id(), a = k.m.id(), m = k.m.id(), c = k.m.id(), sum = k.m.id(), negated = k.m.id(),
                   scaled = k.m.id(), filled = k.m.id(), inserted = k.m.id(), element = k.m.id(), chosen = k.m.id(),
                   copied = k.m.id(), reloaded = k.m.id(), access = k.m.id(), loaded = k.m.id(), product = k.m.id(),
                   converted = k.m.id();
    k.m.op(spv_op::OpVariable, {k.matrix_pointer, var, word(spv_storage_class::Function)});
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_a, a, k.first, k.row_major, k.c16});
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_b, m, k.first, k.column_major});
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_c, c, k.first, k.row_major, k.c16});
    k.m.op(spv_op::OpFAdd, {k.matrix_c, sum, c, k.constant_matrix});
    k.m.op(spv_op::OpFNegate, {k.matrix_c, negated, sum});
    k.m.op(spv_op::OpMatrixTimesScalar, {k.matrix_c, scaled, negated, k.two});
    k.m.op(spv_op::OpCompositeConstruct, {k.matrix_c, filled, k.two});
    k.m.op(spv_op::OpCompositeInsert, {k.matrix_c, inserted, k.two, filled, 3});
    k.m.op(spv_op::OpCompositeExtract, {k.f32, element, inserted, 3});
    k.m.op(spv_op::OpSelect, {k.matrix_c, chosen, k.yes, scaled, k.undefined_matrix});
    k.m.op(spv_op::OpCopyObject, {k.matrix_c, copied, chosen});
    k.m.op(spv_op::OpStore, {var, copied});
    k.m.op(spv_op::OpLoad, {k.matrix_c, reloaded, var});
    k.m.op(spv_op::OpAccessChain, {k.element_pointer, access, var, k.five});
    k.m.op(spv_op::OpLoad, {k.f32, loaded, access});
    k.m.op(spv_op::OpStore, {access, element});
    k.m.op(spv_op::OpConvertFToS, {k.matrix_i, converted, reloaded});
    k.m.op(spv_op::OpCooperativeMatrixMulAddKHR, {k.matrix_c, product, a, m, reloaded, 0});
    k.m.op(spv_op::OpCooperativeMatrixStoreKHR, {k.first, product, k.row_major, k.c16});
  });
  {
    // The unchanged module has to translate first. If it failed, the rounds below would exercise
    // just that one failure.
    spirv_body_test t;
    ASSERT_TRUE(t.translate(words)) << t.all_messages();
    ASSERT_EQ(t.validation_errors(), "") << t.nir();
  }
  // The fixed seed gives the same sequence of mutations on each run, so a failing round can be
  // reproduced by its number.
  std::mt19937 random(5);
  for (unsigned round = 0; round < 1500; ++round) {
    std::vector<uint32_t> mutated = words;
    // The header is spared, so that each change falls on an instruction and is not merely refused
    // as a bad header.
    const size_t at = spirv_header_words + random() % (mutated.size() - spirv_header_words);
    // Odd rounds put in a small number, which can name another existing id and so mix up kinds of
    // values. Even rounds flip one bit anywhere in the word, which also reaches opcodes and
    // instruction lengths.
    if (round % 2)
      mutated[at] = random() % 96;  // another id or literal
    else
      mutated[at] ^= 1u << (random() % 32);
    // A new fixture for each round, so that no message or state of an earlier module can hide the
    // outcome of this one.
    spirv_body_test t;
    if (t.translate(mutated))
      EXPECT_EQ(t.validation_errors(), "") << t.nir();
    else
      EXPECT_FALSE(t.messages.empty()) << round;
  }
}

}  // namespace
}  // namespace brelind
