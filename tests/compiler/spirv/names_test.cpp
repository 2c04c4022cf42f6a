/*
 * Checks the lookups derived from the SPIR-V grammar and the set of capabilities that the
 * translator implements. The name tests turn enumerators and raw numbers into their printed names
 * and expect "unknown" for values without one. The result tests ask separately whether an
 * instruction has a result id and whether it has a result type. The capability test reads the
 * shared implemented set and then exercises a local set of flags, including a value that lies
 * outside the enumeration. No module is translated here, and the tests do not depend on each
 * other's order.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "compiler/spirv/grammar.h"
#include "compiler/spirv/module/capabilities.h"

namespace brelind {
namespace {

TEST(spirv_names, primary_names_and_unknown_values) {
  // The expected side is a string_view, so the comparison is by characters; two plain char
  // pointers would be compared by address.
  struct row {
    const char* name;
    std::string_view expected;
  };
  // Casting a raw number checks the table entry for that value, independently of the enumerator's
  // spelling. Numbers belong to one enumeration each: 5380 is an instruction in one row and a
  // capability in another. Image operands are a bit mask, so 2 is a single named bit while 3
  // combines two bits and has no name of its own.
  const row rows[] = {
      {spirv_name_op(spv_op::OpNop), "SpvOpNop"},
      {spirv_name_op(spv_op(5380)), "SpvOpDemoteToHelperInvocation"},
      {spirv_name_op(spv_op(9999)), "unknown"},
      {spirv_name_op(spv_op::OpConstantCompositeReplicateEXT), "SpvOpConstantCompositeReplicateEXT"},
      {spirv_name_builtin(spv_builtin(4416)), "SpvBuiltInSubgroupEqMask"},
      {spirv_name_decoration(spv_decoration(5271)), "SpvDecorationPerPrimitiveEXT"},
      {spirv_name_decoration(spv_decoration::BuiltIn), "SpvDecorationBuiltIn"},
      {spirv_name_storage_class(spv_storage_class(5328)), "SpvStorageClassCallableDataKHR"},
      {spirv_name_storage_class(spv_storage_class(5385)), "SpvStorageClassHitObjectAttributeNV"},
      {spirv_name_storage_class(spv_storage_class(5400)), "unknown"},
      {spirv_name_storage_class(spv_storage_class::UniformConstant), "SpvStorageClassUniformConstant"},
      {spirv_name_dim(spv_dim::Dim2D), "SpvDim2D"},
      {spirv_name_fp_rounding_mode(spv_fp_rounding_mode::RTE), "SpvFPRoundingModeRTE"},
      {spirv_name_image_operands(spv_image_operands(2)), "SpvImageOperandsLod"},
      {spirv_name_image_operands(spv_image_operands(3)), "unknown"},
      {spirv_name_image_operands(spv_image_operands::ConstOffsets), "SpvImageOperandsConstOffsets"},
      {spirv_name_capability(spv_capability(5254)), "SpvCapabilityShaderViewportIndexLayerEXT"},
      {spirv_name_capability(spv_capability(6094)), "SpvCapabilityOptNoneEXT"},
      {spirv_name_execution_mode(spv_execution_mode(6028)), "SpvExecutionModeFPFastMathDefault"},
      {spirv_name_addressing_model(spv_addressing_model(5348)), "SpvAddressingModelPhysicalStorageBuffer64"},
      {spirv_name_memory_model(spv_memory_model::Vulkan), "SpvMemoryModelVulkan"},
      // The grammar's own, where the distribution's grammar is older than the names that messages print.
      {spirv_name_builtin(spv_builtin(5264)), "SpvBuiltInFullyCoveredEXT"},
      {spirv_name_builtin(spv_builtin(5292)), "SpvBuiltInFragSizeEXT"},
      {spirv_name_builtin(spv_builtin(5406)), "SpvBuiltInHitKindBackFacingMicroTriangleNV"},
      {spirv_name_op(spv_op(6429)), "SpvOpMaskedScatterINTEL"},
      {spirv_name_op(spv_op(5379)), "unknown"},
      {spirv_name_op(spv_op(5380)), "SpvOpDemoteToHelperInvocation"},
      {spirv_name_capability(spv_capability(5380)), "SpvCapabilityDisplacementMicromapNV"},
      {spirv_name_decoration(spv_decoration(5883)), "SpvDecorationStridesizeINTEL"},
      {spirv_name_decoration(spv_decoration(5885)), "SpvDecorationTrueDualPortINTEL"},
      {spirv_name_capability(spv_capability(6460)), "SpvCapabilityRegisterLimitsINTEL"},
      {spirv_name_decoration(spv_decoration(6443)), "SpvDecorationCacheControlStoreINTEL"},
      {spirv_name_execution_mode(spv_execution_mode(6463)), "SpvExecutionModeNamedMaximumRegistersINTEL"},
      {spirv_name_execution_mode(spv_execution_mode(6464)), "unknown"},
  };
  for (const row& r : rows) EXPECT_EQ(r.name, r.expected);
}

// A result id and a result type are separate properties. OpConstant has a type, OpTypeInt defines
// an id but has no type, and OpStore defines nothing, so neither query can stand in for the other.
TEST(spirv_names, result_types_follow_the_grammar) {
  EXPECT_TRUE(spirv_op_has_result_type(spv_op::OpConstant));
  EXPECT_TRUE(spirv_op_has_result_type(spv_op::OpIAdd));
  EXPECT_TRUE(spirv_op_has_result_type(spv_op::OpExtInstWithForwardRefsKHR));
  EXPECT_FALSE(spirv_op_has_result_type(spv_op::OpTypeInt));
  EXPECT_FALSE(spirv_op_has_result_type(spv_op::OpStore));
  EXPECT_FALSE(spirv_op_has_result_type(spv_op::OpDecorate));
  EXPECT_TRUE(spirv_op_has_result(spv_op::OpTypeInt));
  EXPECT_FALSE(spirv_op_has_result(spv_op::OpStore));

  // Instructions newer than the distribution's grammar.
  EXPECT_TRUE(spirv_op_has_result_type(spv_op::OpMaskedGatherINTEL));
  EXPECT_FALSE(spirv_op_has_result_type(spv_op::OpMaskedScatterINTEL));
  EXPECT_FALSE(spirv_op_has_result(spv_op::OpMaskedScatterINTEL));
  EXPECT_FALSE(spirv_op_has_result(spv_op::OpCooperativeMatrixStoreKHR));
  // Type declarations follow the OpTypeInt pattern: an id is defined, but no type precedes it.
  EXPECT_FALSE(spirv_op_has_result_type(spv_op::OpTypeTaskSequenceINTEL));
  EXPECT_TRUE(spirv_op_has_result(spv_op::OpTypeTaskSequenceINTEL));
}

TEST(spirv_capabilities, the_implemented_set_holds_what_the_translator_takes) {
  const spirv_capability_flags& implemented = spirv_implemented_capabilities();
  EXPECT_TRUE(implemented.get(spv_capability::Shader));
  EXPECT_TRUE(implemented.get(spv_capability::CooperativeMatrixKHR));
  EXPECT_FALSE(implemented.get(spv_capability::Pipes));
  // A number that names no capability reads as absent, so a query with an arbitrary word from a
  // module gets a plain false.
  EXPECT_FALSE(implemented.get(spv_capability(123456)));

  spirv_capability_flags flags;
  // Setting an unknown capability must leave no trace: the set still equals an empty one
  // afterwards.
  flags.set(spv_capability(123456));
  EXPECT_EQ(flags, spirv_capability_flags{});
  flags.set(spv_capability::Float64);
  EXPECT_TRUE(flags.get(spv_capability::Float64));
  // The second argument clears the flag again; without it, set turns the flag on.
  flags.set(spv_capability::Float64, false);
  EXPECT_FALSE(flags.get(spv_capability::Float64));
}

}  // namespace
}  // namespace brelind
