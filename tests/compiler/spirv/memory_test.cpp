#include <gtest/gtest.h>

#include <bit>

#include "body_fixture.h"
#include "compiler/spirv/spirv_to_nir.h"
#include "compiler/spirv/variables.h"

namespace brelind {
namespace {

TEST(spirv_memory, storage_buffer_members_load_and_store_through_access_chains) {
  const std::vector<uint32_t> module = glslang_module("comp", R"(#version 450
layout(local_size_x = 1) in;
struct item { float weight; uvec2 pair; };
layout(std430, binding = 0) buffer data {
  item items[3];
  uint index;
  float results[4];
};
void main() {
  results[0] = items[index].weight;
  results[1] = float(items[2].pair.y);
  vec4 v = vec4(items[0].weight, items[1].weight, items[2].weight, 9.0);
  results[2] = v[index];
  results[3] = float(items[index].pair[index - 1u]);
}
)");
  ASSERT_FALSE(module.empty());
  for (const std::vector<uint32_t>& words : {module, spirv_optimized(module)}) {
    spirv_test_state t;
    glsl_type_cache_reference types;  // the shader's types outlive the translation
    tree_ptr<nir_shader> shader(spirv_module_to_nir(words, {}, VORL_SHADER_COMPUTE, "main", t.options, nullptr));
    ASSERT_TRUE(shader) << t.all_messages();
    ASSERT_EQ(nir_validation_errors(shader.get()), "") << nir_shader_to_string(shader.get());

    // std430: items[i] at 16 * i (weight, then pair at 8), index at 48, results from 52.
    nir_run_inputs inputs;
    nir_buffer_words& buffer = inputs.ssbos[0];
    for (unsigned i = 0; i < 3; ++i) {
      buffer[16 * i] = std::bit_cast<uint32_t>(1.5f + float(i));
      buffer[16 * i + 8] = 10 + i;
      buffer[16 * i + 12] = 20 + i;
    }
    buffer[48] = 2;
    const nir_run_result result = nir_interpret(shader.get(), inputs);
    ASSERT_EQ(result.error, "") << nir_shader_to_string(shader.get());
    const nir_buffer_words& out = result.ssbos.at(0);
    EXPECT_EQ(std::bit_cast<float>(out.at(52)), 3.5f);
    EXPECT_EQ(std::bit_cast<float>(out.at(56)), 22.0f);
    EXPECT_EQ(std::bit_cast<float>(out.at(60)), 3.5f);
    EXPECT_EQ(std::bit_cast<float>(out.at(64)), 22.0f);
  }
}

}  // namespace
}  // namespace brelind
