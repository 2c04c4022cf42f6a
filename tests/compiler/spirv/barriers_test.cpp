/*
 * Builds compute and tessellation-control modules around a single barrier instruction, translates
 * them, and compares the printed barrier. The operands of a barrier are ids of constants, so
 * barrier_module turns the plain values of a table row into constants before it emits the
 * instruction. The generator word matters as well as the operands, because the translation treats
 * the barriers of some glslang versions differently. A last test takes a scope's capability away
 * and expects a refusal.
 */
#include <gtest/gtest.h>

#include "body_fixture.h"

namespace brelind {
namespace {

constexpr uint32_t workgroup_memory = word(spv_memory_semantics::WorkgroupMemory);
constexpr uint32_t acquire_release = word(spv_memory_semantics::AcquireRelease);

// A one-block function of the model with one barrier instruction, whose constant operands are given as values.
std::vector<uint32_t> barrier_module(spv_execution_model model, spv_op opcode, std::vector<uint32_t> operands,
                                     uint32_t generator) {
  spirv_module_builder m;
  m.shader_preamble(model);
  // Each of these modes fits one of the two models, so they are added by model, and before the
  // types, where SPIR-V places execution modes.
  if (model == spv_execution_model::GLCompute)
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  if (model == spv_execution_model::TessellationControl)
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputVertices), 3});
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id();
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  // operands is a copy, so the values can be replaced in place by the ids of their constants. Two
  // equal values get a constant each.
  for (uint32_t& operand : operands) {
    const uint32_t constant = m.id();
    m.op(spv_op::OpConstant, {u32, constant, operand});
    operand = constant;
  }
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  m.op(opcode, operands);
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});
  return m.finish(spirv_version_1_0, generator);
}

TEST(spirv_barriers, control_and_memory_barriers) {
  // The generator word holds the tool in its upper 16 bits and the tool's version in the lower 16.
  // The first two rows differ in that version alone: with semantics of 0, version 2 still gets a
  // workgroup memory barrier, and version 3 gets a pure control barrier.
  constexpr uint32_t glslang = spirv_generator_glslang << 16;
  const uint32_t workgroup = word(spv_scope::Workgroup), subgroup = word(spv_scope::Subgroup);
  struct row {
    const char* what;
    spv_execution_model model;
    gl_shader_stage stage;
    spv_op opcode;
    std::vector<uint32_t> operands;
    uint32_t generator;
    const char* expected;  // the printed barrier, or null for none
  } const rows[] = {
      {"old glslang compute barrier",
       spv_execution_model::GLCompute,
       VORL_SHADER_COMPUTE,
       spv_op::OpControlBarrier,
       {workgroup, workgroup, 0},
       glslang | 2,
       "@barrier (execution_scope=WORKGROUP, memory_scope=WORKGROUP, mem_semantics=ACQ|REL, mem_modes=shared)"},
      {"newer glslang compute barrier",
       spv_execution_model::GLCompute,
       VORL_SHADER_COMPUTE,
       spv_op::OpControlBarrier,
       {workgroup, workgroup, 0},
       glslang | 3,
       "@barrier (execution_scope=WORKGROUP, memory_scope=NONE, mem_semantics=NONE, mem_modes=0)"},
      {"tessellation control",
       spv_execution_model::TessellationControl,
       VORL_SHADER_TESS_CTRL,
       spv_op::OpControlBarrier,
       {workgroup, subgroup, 0},
       glslang | 10,
       "@barrier (execution_scope=WORKGROUP, memory_scope=WORKGROUP, mem_semantics=ACQ|REL, mem_modes=shader_out)"},
      {"memory barrier",
       spv_execution_model::GLCompute,
       VORL_SHADER_COMPUTE,
       spv_op::OpMemoryBarrier,
       {workgroup, acquire_release | workgroup_memory},
       glslang | 10,
       "@barrier (execution_scope=NONE, memory_scope=WORKGROUP, mem_semantics=ACQ|REL, mem_modes=shared)"},
      {"no memory",
       spv_execution_model::GLCompute,
       VORL_SHADER_COMPUTE,
       spv_op::OpMemoryBarrier,
       {workgroup, acquire_release},
       glslang | 10,
       nullptr},
      {"no ordering",
       spv_execution_model::GLCompute,
       VORL_SHADER_COMPUTE,
       spv_op::OpMemoryBarrier,
       {workgroup, workgroup_memory},
       glslang | 10,
       nullptr},
  };
  for (const row& r : rows) {
    spirv_body_test t;
    ASSERT_TRUE(t.translate(barrier_module(r.model, r.opcode, r.operands, r.generator), r.stage))
        << r.what << ": " << t.all_messages();
    // A memory barrier that names no memory, or no ordering, has nothing to constrain, so the
    // translation must emit none at all and not an empty one.
    EXPECT_EQ(t.count("@barrier"), r.expected ? 1u : 0u) << r.what << "\n" << t.nir();
    if (r.expected) EXPECT_NE(t.nir().find(r.expected), std::string::npos) << r.what << "\n" << t.nir();
  }
}

TEST(spirv_barriers, scopes_that_need_the_vulkan_memory_model) {
  // Declared before t because the options keep a pointer to it. With VulkanMemoryModel cleared,
  // the module, which does not declare that capability either, must fail on its QueueFamily scope.
  spirv_capability_flags supported = spirv_implemented_capabilities();
  supported.set(spv_capability::VulkanMemoryModel, false);
  spirv_body_test t;
  t.options.supported_capabilities = &supported;
  EXPECT_FALSE(t.translate(barrier_module(spv_execution_model::GLCompute, spv_op::OpMemoryBarrier,
                                          {word(spv_scope::QueueFamily), acquire_release | workgroup_memory}, 0)));
  EXPECT_TRUE(t.said("To use Queue Family scope, the VulkanMemoryModel capability must be declared."))
      << t.all_messages();
}

}  // namespace
}  // namespace brelind
