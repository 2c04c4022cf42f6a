// OpSetMeshOutputsEXT through the body dispatch: one count intrinsic whose undefined third source dominates it.
#include <gtest/gtest.h>

#include "body_fixture.h"

namespace brelind {
namespace {

constexpr uint32_t word(auto value) { return uint32_t(value); }

TEST(spirv_mesh_outputs, set_mesh_outputs_counts_vertices_and_primitives) {
  spirv_module_builder m;
  m.op(spv_op::OpCapability, {word(spv_capability::MeshShadingEXT)});
  m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
  m.main = m.id();
  m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::MeshEXT), m.main}, "main");
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputVertices), 3});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputPrimitivesEXT), 1});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputTrianglesEXT)});
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), three = m.id(), one = m.id();
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpConstant, {u32, three, 3});
  m.op(spv_op::OpConstant, {u32, one, 1});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  m.op(spv_op::OpSetMeshOutputsEXT, {three, one});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});

  spirv_body_test t;
  ASSERT_TRUE(t.translate(m.finish(), VORL_SHADER_MESH)) << t.all_messages();
  ASSERT_EQ(t.validation_errors(), "") << t.nir();
  const nir_intrinsic_instr* counts = nullptr;
  for (nir_function_impl& impl : t.shader()->impls())
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_set_vertex_and_primitive_count) counts = &instr;
  ASSERT_TRUE(counts) << t.nir();
  EXPECT_EQ(counts->src[0].ssa->const_uint(), 3u);
  EXPECT_EQ(counts->src[1].ssa->const_uint(), 1u);
  EXPECT_TRUE(counts->src[2].ssa->parent_instr->as<nir_undef_instr>()) << t.nir();
  EXPECT_EQ(counts->stream_id(), 0u);
}

}  // namespace
}  // namespace brelind
