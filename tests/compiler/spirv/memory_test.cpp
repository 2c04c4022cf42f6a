#include <gtest/gtest.h>

#include <bit>

#include "body_fixture.h"
#include "compiler/spirv/types/variables.h"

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
    const spirv_translated_module shader(words);
    ASSERT_TRUE(shader.get());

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
    ASSERT_EQ(result.error, "") << shader.nir();
    const nir_buffer_words& out = result.ssbos.at(0);
    EXPECT_EQ(std::bit_cast<float>(out.at(52)), 3.5f);
    EXPECT_EQ(std::bit_cast<float>(out.at(56)), 22.0f);
    EXPECT_EQ(std::bit_cast<float>(out.at(60)), 3.5f);
    EXPECT_EQ(std::bit_cast<float>(out.at(64)), 22.0f);
  }
}

TEST(spirv_memory, uniform_blocks_shared_memory_and_runtime_arrays) {
  const std::vector<uint32_t> module = glslang_module("comp", R"(#version 450
layout(local_size_x = 1) in;
layout(std140, binding = 2) uniform settings { vec2 scale; layout(row_major) mat2 turn; mat2 plain; };
layout(std430, binding = 0) buffer data { float results[4]; uint tail[]; };
shared vec4 scratch[2];
void main() {
  scratch[1] = vec4(scale, 5.0, 6.0);
  vec4 copy = scratch[1];
  vec2 turned = turn * scale;
  results[0] = turned.x;
  results[1] = (plain * scale).y;
  results[2] = copy.z + copy.y;
  results[3] = float(tail.length());
}
)");
  ASSERT_FALSE(module.empty());
  const spirv_translated_module shader(module);
  ASSERT_TRUE(shader.get());

  // std140: scale at 0, the row-major turn's rows at 16 and 32, plain's columns at 48 and 64.
  nir_run_inputs inputs;
  nir_buffer_words& ubo = inputs.ubos[2];
  const auto put = [&](uint64_t offset, float value) { ubo[offset] = std::bit_cast<uint32_t>(value); };
  put(0, 2.0f), put(4, 3.0f);
  put(16, 1.0f), put(20, 10.0f), put(32, 100.0f), put(36, 1000.0f);  // turn = (1 10; 100 1000) by rows
  put(48, 1.0f), put(52, 10.0f), put(64, 100.0f), put(68, 1000.0f);  // plain's columns (1, 10), (100, 1000)
  const nir_run_result result = nir_interpret(shader.get(), inputs);
  ASSERT_EQ(result.error, "") << shader.nir();
  const nir_buffer_words& out = result.ssbos.at(0);
  EXPECT_EQ(std::bit_cast<float>(out.at(0)), 1.0f * 2 + 10.0f * 3);
  EXPECT_EQ(std::bit_cast<float>(out.at(4)), 10.0f * 2 + 1000.0f * 3);
  EXPECT_EQ(std::bit_cast<float>(out.at(8)), 8.0f);
  EXPECT_NE(shader.nir().find("deref_buffer_array_length"), std::string::npos);
}

}  // namespace
}  // namespace brelind
