// Atomics, textures and storage images from glslang modules: atomics are run on the NIR interpreter, texture and
// image instructions are checked for the operations they become.
#include <gtest/gtest.h>

#include <memory>

#include "../../support/nir/interpreter.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/core/validate.h"
#include "compiler/spirv/spirv_to_nir.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

std::unique_ptr<spirv_translated> translate(std::string_view stage, gl_shader_stage nir_stage, const char* source,
                                            bool optimize) {
  std::vector<uint32_t> module = glslang_module(stage, source);
  if (optimize && !module.empty()) module = spirv_optimized(module);
  return std::make_unique<spirv_translated>(module, nir_stage);
}

constexpr const char* atomics_source = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer counters { uint total; int low; uint swapped; uint old[4]; };
shared uint local_count;
void main() {
  local_count = 5u;
  barrier();
  old[0] = atomicAdd(total, 7u);
  old[1] = uint(atomicMin(low, -3));
  old[2] = atomicExchange(swapped, 9u);
  old[3] = atomicCompSwap(total, 17u, 100u);
  atomicAdd(local_count, 2u);
  memoryBarrierShared();
  barrier();
  atomicAdd(total, local_count);
}
)";

TEST(spirv_resource_ops, buffer_and_shared_atomics_return_the_old_values) {
  for (const bool optimize : {false, true}) {
    SCOPED_TRACE(optimize ? "after spirv-opt -O" : "from glslang");
    auto t = translate("comp", VORL_SHADER_COMPUTE, atomics_source, optimize);
    ASSERT_TRUE(t->shader) << t->messages;
    ASSERT_EQ(nir_validation_errors(t->shader.get()), "");
    const std::string text = nir_shader_to_string(t->shader.get());
    EXPECT_NE(text.find("deref_atomic_swap"), std::string::npos);
    nir_run_inputs inputs;
    inputs.ssbos[0] = {{0, 10}, {4, 4}, {8, 1}};
    const nir_run_result run = nir_interpret(t->shader.get(), inputs);
    ASSERT_EQ(run.error, "");
    const nir_buffer_words& words = run.ssbos.at(0);
    EXPECT_EQ(words.at(0), 107u);         // 10 + 7, swapped for 100, plus the shared count 5 + 2
    EXPECT_EQ(int32_t(words.at(4)), -3);  // min(4, -3)
    EXPECT_EQ(words.at(8), 9u);           // exchanged
    EXPECT_EQ(words.at(12), 10u);         // atomicAdd's old value
    EXPECT_EQ(words.at(16), 4u);          // atomicMin's
    EXPECT_EQ(words.at(20), 1u);          // atomicExchange's
    EXPECT_EQ(words.at(24), 17u);         // atomicCompSwap's
  }
}

constexpr const char* textures_source = R"(#version 450
layout(binding = 0) uniform sampler2D color;
layout(binding = 1) uniform sampler2DArrayShadow depth;
layout(binding = 2) uniform isampler2DMS samples;
layout(binding = 3, r32ui) uniform uimage2D counts;
layout(binding = 4, rgba8) uniform writeonly image2D target;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 result;
void main() {
  vec4 a = texture(color, uv) + textureLod(color, uv, 1.0) + textureGrad(color, uv, vec2(0.1), vec2(0.2));
  a += textureGather(color, uv, 1) + textureOffset(color, uv, ivec2(1, -1)) + texelFetch(color, ivec2(3), 0);
  a += texture(color, uv, 0.5) + textureProj(color, vec3(uv, 2.0));
  a.x += texture(depth, vec4(uv, 2.0, 0.5));
  a.y += float(texelFetch(samples, ivec2(1), 2).x) + float(textureSize(color, 0).x) + float(textureQueryLevels(color));
  a.z += textureQueryLod(color, uv).x + float(textureSamples(samples));
  uint old = imageAtomicAdd(counts, ivec2(1, 2), 3u);
  imageStore(target, ivec2(0), vec4(float(old)) + vec4(imageLoad(counts, ivec2(0)).x));
  a.w += float(imageSize(counts).x);
  result = a;
}
)";

TEST(spirv_resource_ops, textures_and_images_become_their_nir_operations) {
  for (const bool optimize : {false, true}) {
    SCOPED_TRACE(optimize ? "after spirv-opt -O" : "from glslang");
    auto t = translate("frag", VORL_SHADER_FRAGMENT, textures_source, optimize);
    ASSERT_TRUE(t->shader) << t->messages;
    ASSERT_EQ(nir_validation_errors(t->shader.get()), "");
    const std::string text = nir_shader_to_string(t->shader.get());
    for (const char* operation :
         {")tex ", ")txb ", ")txl ", ")txd ", ")tg4 ", ")txf ", ")txf_ms ", ")txs ", ")query_levels ", ")lod ",
          ")texture_samples ", "@image_deref_atomic", "@image_deref_store", "@image_deref_load", "@image_deref_size",
          "projector", "comparator", "offset", "ms_index"})
      EXPECT_NE(text.find(operation), std::string::npos) << operation << "\n" << text;
  }
}

}  // namespace
}  // namespace brelind
