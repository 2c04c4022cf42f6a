// Cooperative matrices through the body dispatch, on modules built word by word (the installed assembler predates
// them): the types' descriptions, and the temporaries and intrinsics of loads, stores, multiply-add and length.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "body_fixture.h"
#include "compiler/spirv/module/ssa_value.h"
#include "support/nir/find_intrinsics.h"

namespace brelind {
namespace {

constexpr uint32_t word(auto value) { return uint32_t(value); }

constexpr uint32_t row_major_khr = 0, column_major_khr = 1;
constexpr uint32_t use_a = 0, use_b = 1, use_accumulator = 2;

// A compute shader with a storage buffer of floats and three 16 x 16 matrix types at subgroup scope; `body` and
// `rows` vary.
struct cmat_module {
  spirv_module_builder m;
  uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), f32 = m.id(), runtime = m.id(), block = m.id(),
           block_pointer = m.id(), float_pointer = m.id(), var = m.id(), c0 = m.id(), c16 = m.id(), subgroup = m.id(),
           row_major = m.id(), column_major = m.id(), a_use = m.id(), b_use = m.id(), accumulator_use = m.id(),
           rows = m.id(), matrix_a = m.id(), matrix_b = m.id(), matrix_c = m.id(), first = m.id();

  std::vector<uint32_t> build(const std::function<void(cmat_module&)>& body, uint32_t row_count = 16,
                              uint32_t component = 0) {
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
    const uint32_t element = component ? component : f32;
    m.op(spv_op::OpTypeCooperativeMatrixKHR, {matrix_a, element, subgroup, rows, c16, a_use});
    m.op(spv_op::OpTypeCooperativeMatrixKHR, {matrix_b, element, subgroup, c16, c16, b_use});
    m.op(spv_op::OpTypeCooperativeMatrixKHR, {matrix_c, element, subgroup, c16, c16, accumulator_use});
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {m.id()});
    m.op(spv_op::OpAccessChain, {float_pointer, first, var, c0, c0});
    body(*this);
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    return m.finish();
  }
};

TEST(spirv_cooperative_matrices, types_carry_their_description) {
  spirv_body_test t;
  cmat_module module;
  ASSERT_TRUE(t.translate(module.build([](cmat_module&) {}))) << t.all_messages();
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
    bool boolean_component;
    const char* message;
  };
  for (const refusal& r :
       {refusal{256, false, "rows < 256"}, refusal{16, true, "Component Type must be a scalar numerical type"}}) {
    spirv_body_test refused;
    cmat_module bad;
    uint32_t component = 0;
    if (r.boolean_component) component = bad.m.id();
    auto words = bad.build([](cmat_module&) {}, r.rows, component);
    if (r.boolean_component) {
      // Declare the boolean type just before the first matrix type.
      spirv_module_builder extra;
      extra.op(spv_op::OpTypeBool, {component});
      const std::vector<uint32_t> declaration = extra.finish();
      const std::vector<uint32_t> type_words(declaration.end() - 2, declaration.end());
      for (size_t at = 5; at < words.size(); at += words[at] >> 16)
        if (spv_op(words[at] & 0xffff) == spv_op::OpTypeCooperativeMatrixKHR) {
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
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_b, m, k.first, k.column_major});
    k.m.op(spv_op::OpCooperativeMatrixLoadKHR, {k.matrix_c, c, k.first, k.column_major, k.c16});
    k.m.op(spv_op::OpCooperativeMatrixMulAddKHR, {k.matrix_c, d, a, m, c, 0x13});
    k.m.op(spv_op::OpCooperativeMatrixStoreKHR, {k.first, d, k.row_major, k.c16});
    k.m.op(spv_op::OpCooperativeMatrixLengthKHR, {k.u32, length, k.matrix_c});
  }))) << t.all_messages();
  ASSERT_EQ(t.validation_errors(), "") << t.nir();

  const auto loads = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_load);
  ASSERT_EQ(loads.size(), 3u) << t.nir();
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
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(var_of(muladds[0]->src[1 + i]), var_of(loads[i]->src[0]));

  const auto stores = nir_find_intrinsics(t.shader(), nir_intrinsic_cmat_store);
  ASSERT_EQ(stores.size(), 1u) << t.nir();
  EXPECT_EQ(var_of(stores[0]->src[1]), var_of(muladds[0]->src[0]));
  EXPECT_EQ(stores[0]->matrix_layout(), GLSL_MATRIX_LAYOUT_ROW_MAJOR);

  const nir_intrinsic_instr* counted = vtn_def_of_id(*t.state, length)->parent_instr->as<nir_intrinsic_instr>();
  ASSERT_TRUE(counted && counted->intrinsic == nir_intrinsic_cmat_length) << t.nir();
  EXPECT_EQ(counted->cmat_desc().rows, 16);
  EXPECT_EQ(t.count("decl_var"), 1u + 4u) << t.nir();  // the buffer and four temporaries
}

}  // namespace
}  // namespace brelind
