/*
 * Feeds damaged SPIR-V to the validator and the translator to see that they survive it. One
 * compute shader is compiled to words and must be accepted intact; shortened and altered copies
 * then go through both calls with their results discarded, since a damaged module may still be
 * valid.
 */
#include <gtest/gtest.h>

#include <random>

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "support/spirv/module_builder.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

constexpr const char* compute_source = R"(#version 450
layout(local_size_x = 4) in;
layout(constant_id = 1) const uint scale = 3u;
struct item { vec4 value; mat3 frame; uint flags[4]; };
layout(std430, binding = 0) buffer items { item data[]; };
layout(std140, binding = 1) uniform settings { vec4 tint; ivec2 size; } config;
shared float scratch[64];
void main() {
  uint i = gl_GlobalInvocationID.x * scale;
  scratch[gl_LocalInvocationIndex] = config.tint.x;
  barrier();
  data[i].value = config.tint * scratch[(gl_LocalInvocationIndex + 1u) % 64u];
}
)";

// Translates and checks the module; neither may crash, hang or leak, whatever the words.
void run_everything(std::span<const uint32_t> words) {
  spirv_specialization entries[] = {{.id = 1, .value = 5}};
  gl_spirv_validate(words, entries, VORL_SHADER_COMPUTE, "main");
  const spirv_translation_options options{.environment = spirv_environment::opengl};
  // A refused module yields null, so tree_free is handed null here as well as finished shaders.
  tree_free(spirv_module_to_nir(words, entries, VORL_SHADER_COMPUTE, "main", options, nullptr));
}

TEST(spirv_robustness, truncated_and_mutated_modules_fail_cleanly) {
  const std::vector<uint32_t> module = glslang_module("comp", compute_source);
  ASSERT_GT(module.size(), 100u);
  spirv_specialization entries[] = {{.id = 1}};
  EXPECT_EQ(gl_spirv_validate(module, entries, VORL_SHADER_COMPUTE, "main"), gl_spirv_result::accepted);

  // Starts with an empty span and includes cuts inside the header and in the middle of
  // instructions.
  for (size_t length = 0; length < module.size(); ++length) run_everything(std::span(module).first(length));

  // The fixed seed repeats the same mutations on each run, so a failing round can be reproduced.
  std::mt19937 random(7);
  for (unsigned round = 0; round < 3000; ++round) {
    std::vector<uint32_t> mutated = module;
    // The header stays intact, so a mutation lands in the instructions instead of being refused by
    // the header checks.
    const size_t at = spirv_header_words + random() % (mutated.size() - spirv_header_words);
    switch (round % 4) {
      case 0: mutated[at] = random(); break;
      case 1: mutated[at] ^= 1u << (random() % 32); break;
      case 2: mutated[at] = (mutated[at] & 0xffff0000) | (random() % 400); break;  // another opcode, same count
      case 3: mutated[at] = random() % 64; break;                                  // a small id or literal
    }
    run_everything(mutated);
  }
}

}  // namespace
}  // namespace brelind
