// OpAllocateNodePayloadsAMDX through the body dispatch: the result points to new payloads that the intrinsic sets up.
#include <gtest/gtest.h>

#include "body_fixture.h"
#include "compiler/spirv/types/pointers.h"
#include "support/nir/find_intrinsics.h"

namespace brelind {
namespace {

// The storage class goes into both pointer types, so the allocation and the access chain agree
// with each other. The two tests below therefore differ in this one property.
std::vector<uint32_t> allocation_module(spv_storage_class storage_class) {
  spirv_module_builder m;
  // Must come before the execution mode, which already refers to the main id.
  m.shader_preamble(spv_execution_model::GLCompute, {spv_capability::ShaderEnqueueAMDX});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), payload = m.id(), payload_pointer = m.id(),
                 member_pointer = m.id(), workgroup = m.id(), count = m.id(), node = m.id(), zero = m.id(),
                 value = m.id();
  // Decorations stand before the types, so this line names the payload struct ahead of its
  // declaration.
  m.op(spv_op::OpMemberDecorate, {payload, 0, word(spv_decoration::Offset), 0});
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeStruct, {payload, u32});
  m.op(spv_op::OpTypePointer, {payload_pointer, word(storage_class), payload});
  m.op(spv_op::OpTypePointer, {member_pointer, word(storage_class), u32});
  // SPIR-V passes a scope as the id of a constant and not as a literal, so the enumerator is
  // wrapped in a uint constant.
  m.op(spv_op::OpConstant, {u32, workgroup, word(spv_scope::Workgroup)});
  m.op(spv_op::OpConstant, {u32, count, 2});
  m.op(spv_op::OpConstant, {u32, node, 7});
  m.op(spv_op::OpConstant, {u32, zero, 0});
  m.op(spv_op::OpConstant, {u32, value, 42});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  const uint32_t payloads = m.id(), member = m.id();
  m.op(spv_op::OpAllocateNodePayloadsAMDX, {payload_pointer, payloads, workgroup, count, node});
  // Index zero selects the struct's single member, which turns the payload pointer into a uint
  // pointer that the store can use.
  m.op(spv_op::OpAccessChain, {member_pointer, member, payloads, zero});
  m.op(spv_op::OpStore, {member, value});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});
  return m.finish();
}

// The operands follow the grammar: result type, result, visibility scope, payload count, node index.
TEST(spirv_node_payloads, allocation_initialises_payloads_that_the_result_points_to) {
  spirv_body_test t;
  ASSERT_TRUE(t.translate(allocation_module(spv_storage_class::NodePayloadAMDX))) << t.all_messages();
  ASSERT_EQ(t.validation_errors(), "") << t.nir();
  const auto initialisations = nir_find_intrinsics(t.shader(), nir_intrinsic_initialize_node_payloads);
  ASSERT_EQ(initialisations.size(), 1u) << t.nir();
  const nir_intrinsic_instr* init = initialisations[0];
  // The scope becomes an index of the intrinsic, while the pointer, the count and the node index
  // are its sources 0, 1 and 2. The constants 2 and 7 differ, so swapped operands would be
  // noticed.
  EXPECT_EQ(init->execution_scope(), SCOPE_WORKGROUP);
  EXPECT_EQ(init->src[1].ssa->const_uint(), 2u);
  EXPECT_EQ(init->src[2].ssa->const_uint(), 7u);
  // The first source must be a dereference of a variable itself, not of a part of it, because its
  // var field is read directly.
  const nir_deref_instr* allocated = init->src[0].ssa->as<nir_deref_instr>();
  ASSERT_TRUE(allocated && allocated->var) << t.nir();
  EXPECT_EQ(allocated->var->data.mode, nir_var_mem_node_payload);

  // A store through the result reaches the allocated payloads.
  const auto stores = nir_find_intrinsics(t.shader(), nir_intrinsic_store_deref);
  ASSERT_EQ(stores.size(), 1u) << t.nir();
  const nir_deref_instr* member = stores[0]->src[0].ssa->as<nir_deref_instr>();
  ASSERT_TRUE(member) << t.nir();
  // The member's chain has to end at the very variable that the intrinsic initialises; a copy with
  // the same mode would not do.
  EXPECT_EQ(member->root_variable(), allocated->var);
  EXPECT_EQ(stores[0]->src[1].ssa->const_uint(), 42u);
}

TEST(spirv_node_payloads, allocation_outside_node_payload_storage_is_refused) {
  spirv_body_test t;
  // Workgroup is an ordinary storage class for a compute shader, so the refusal rests on the
  // allocation's rule for its result type.
  EXPECT_FALSE(t.translate(allocation_module(spv_storage_class::Workgroup)));
  EXPECT_TRUE(
      t.said("Result Type of OpAllocateNodePayloadsAMDX must be a pointer to the NodePayloadAMDX storage class"))
      << t.all_messages();
}

}  // namespace
}  // namespace brelind
