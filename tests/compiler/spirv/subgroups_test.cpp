// Subgroup instructions from glslang, run in lock step on the NIR interpreter over one subgroup of four invocations.
#include <gtest/gtest.h>

#include "../../support/nir/interpreter.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/variables/system_values.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

constexpr const char* subgroup_source = R"(#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_shuffle : require
#extension GL_KHR_shader_subgroup_clustered : require
layout(local_size_x = 4) in;
layout(std430, binding = 0) buffer results { uint r[8]; };
void main() {
  uint id = gl_SubgroupInvocationID;
  uint v = id * 3u + 1u;
  r[0] = subgroupAdd(v);
  r[1] = subgroupInclusiveAdd(v);
  r[2] = subgroupBallot(id > 1u).x;
  r[3] = uint(subgroupElect());
  r[4] = subgroupBroadcastFirst(v);
  r[5] = subgroupShuffle(v, 3u - id);
  r[6] = uint(subgroupAll(v > 0u)) + 2u * uint(subgroupAllEqual(v));
  r[7] = subgroupClusteredAdd(v, 2u);
}
)";

TEST(spirv_subgroups, votes_ballots_shuffles_and_reductions_see_the_whole_subgroup) {
  for (const bool optimize : {false, true}) {
    SCOPED_TRACE(optimize ? "after spirv-opt -O" : "from glslang");
    std::vector<uint32_t> module = glslang_module("comp", subgroup_source, "--target-env spirv1.3");
    ASSERT_FALSE(module.empty());
    if (optimize) module = spirv_optimized(module);
    spirv_translated t(module);
    ASSERT_TRUE(t.shader) << t.messages;
    ASSERT_EQ(nir_validation_errors(t.shader.get()), "");
    // The interpreter reads the invocation's id from the intrinsic that the system value becomes.
    nir_lower_system_values(t.shader.get());
    constexpr unsigned invocations = 4;
    std::vector<nir_run_inputs> inputs(invocations);
    for (unsigned i = 0; i < invocations; ++i) {
      inputs[i].system_values[nir_intrinsic_load_subgroup_invocation] = {nir_const_value_for_int(i, 32)};
      inputs[i].system_values[nir_intrinsic_load_subgroup_size] = {nir_const_value_for_int(invocations, 32)};
    }
    const std::vector<nir_run_result> runs =
        nir_interpret_subgroup(t.shader.get(), inputs, std::vector<bool>(invocations, true));
    const uint32_t values[invocations] = {1, 4, 7, 10};
    const uint32_t inclusive[invocations] = {1, 5, 12, 22};
    const uint32_t clustered[invocations] = {5, 5, 17, 17};
    for (unsigned i = 0; i < invocations; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(runs[i].error, "");
      const nir_buffer_words& r = runs[i].ssbos.at(0);
      EXPECT_EQ(r.at(0), 22u);
      EXPECT_EQ(r.at(4), inclusive[i]);
      EXPECT_EQ(r.at(8), 0b1100u);
      EXPECT_EQ(r.at(12), i == 0 ? 1u : 0u);
      EXPECT_EQ(r.at(16), 1u);
      EXPECT_EQ(r.at(20), values[3 - i]);
      EXPECT_EQ(r.at(24), 1u);
      EXPECT_EQ(r.at(28), clustered[i]);
    }
  }
}

// A ballot operand that is not four 32-bit words fails the translation instead of giving NIR that reads it as one.
TEST(spirv_subgroups, a_find_of_a_ballot_of_the_wrong_width_fails) {
  std::vector<uint32_t> module = glslang_module("comp", R"(#version 450
#extension GL_KHR_shader_subgroup_ballot : require
layout(local_size_x = 4) in;
layout(std430, binding = 0) buffer results { uint r; };
void main() { r = subgroupBallotFindLSB(subgroupBallot(gl_SubgroupInvocationID > 1u)); }
)",
                                                "--target-env spirv1.3");
  ASSERT_FALSE(module.empty());
  const spirv_translated original(module);
  ASSERT_TRUE(original.shader) << original.messages;

  // The find reads the ballot's boolean predicate instead.
  uint32_t* find = nullptr;
  uint32_t predicate = 0;
  for (size_t at = spirv_header_words; at < module.size(); at += module[at] >> 16) {
    const auto opcode = spv_op(module[at] & 0xffff);
    if (opcode == spv_op::OpGroupNonUniformBallot) predicate = module[at + 4];
    if (opcode == spv_op::OpGroupNonUniformBallotFindLSB) find = &module[at + 4];
  }
  ASSERT_TRUE(find && predicate);
  *find = predicate;
  const spirv_translated mutated(module);
  EXPECT_FALSE(mutated.shader);
  EXPECT_NE(mutated.messages.find("A ballot must be a vector of four 32-bit integers"), std::string::npos)
      << mutated.messages;
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Words of the function section changed at random or cut off: each module translates to valid NIR or fails, and
// neither crashes nor hangs.
TEST(spirv_subgroups, mutated_subgroup_instructions_translate_or_fail_cleanly) {
  expect_mutated_modules_translate_or_fail(glslang_module("comp", subgroup_source, "--target-env spirv1.3"),
                                           VORL_SHADER_COMPUTE, 1, 2000, 0x1000);
}

}  // namespace
}  // namespace brelind
