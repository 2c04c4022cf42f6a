#include <gtest/gtest.h>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/compile_shader.h"
#include "compiler/glsl/parse/parse.h"
#include "compiler/glsl/parse/parse_state.h"
#include "compiler/glsl/passes/ir_to_nir.h"
#include "compiler/glsl/passes/pipeline.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/validate.h"
#include "support/glsl/khronos_cases.h"
#include "support/glsl/test_context.h"

namespace brelind {
namespace {

constexpr char resources[] = R"(#version 460
    #extension GL_ARB_bindless_texture : enable
    #extension GL_ARB_shader_clock : enable
    #extension GL_ARB_sparse_texture2 : enable
    #extension GL_KHR_shader_subgroup_ballot : enable
    #extension GL_KHR_shader_subgroup_clustered : enable
    #extension GL_KHR_shader_subgroup_vote : enable
    layout(r32i) uniform iimage2DMS samples;
    layout(rgba8) uniform imageCube cube;
    layout(binding = 0) uniform atomic_uint counter;
    uniform sampler2D plain;
    uniform sampler2DArrayShadow shadow;
    uniform int i;
    uniform uvec2 handle;
    buffer B { coherent uvec4 v; float tail[]; } b;
    subroutine float kind(float x);
    subroutine(kind) float twice(float x) { return 2 * x; }
    subroutine uniform kind chosen[2];
    in vec4 p;
    out vec4 color;
    vec4 fetch(sampler2D s) { return texelFetch(s, ivec2(p), 1); }
    void main() { color = vec4()";

TEST(builtins, become_their_instructions) {
  const std::pair<const char*, const char*> cases[] = {
      {"imageAtomicCompSwap(samples, ivec2(p), i, 1, 2)", "image_deref_atomic_swap"},
      {"imageAtomicMin(samples, ivec2(p), i, 1)", "imin"},
      {"(imageStore(cube, ivec3(p), p), imageLoad(cube, ivec3(p)))", "image_deref_store"},
      {"imageSize(cube), imageSamples(samples), 0", "image_deref_size"},
      {"sparseImageLoadARB(cube, ivec3(p), color)", "image_deref_sparse_load"},
      {"atomicCounterIncrement(counter), atomicCounterSubtract(counter, 2u), 0, 0", "atomic_counter_add_deref"},
      {"atomicMax(b.v.z, 1u), atomicCompSwap(b.v[i], 1u, 2u), 0, 0", "umax"},
      {"b.tail.length()", "deref_buffer_array_length"},
      {"(memoryBarrierImage(), clock2x32ARB().x)", "barrier"},
      {"subgroupAllEqual(p), subgroupBallot(i > 0).x, subgroupInverseBallot(b.v), 0", "vote_feq"},
      {"subgroupClusteredMax(ivec4(p), 4u)", "imax"},
      {"interpolateAtOffset(p.wz, p.xy), interpolateAtSample(p[i], i), 0", "interp_deref_at_sample"},
      {"textureGatherOffsets(plain, p.xy, ivec2[](ivec2(1), ivec2(2), ivec2(3), ivec2(-4)), 2)", "tg4"},
      {"textureGradOffset(shadow, p, p.xy, p.zw, ivec2(1)), textureSize(shadow, i)", "txd"},
      {"sparseTexelsResidentARB(sparseTextureARB(plain, p.xy, color))", "is_sparse_texels_resident"},
      {"textureQueryLod(plain, p.xy), textureQueryLevels(plain), fetch(plain).x", "txf"},
      {"fetch(sampler2D(handle)).xy, uvec2(plain)", "unpack_64_2x32"},
      {"chosen[i](p.x)", "call"},
  };
  glsl_test_context context;
  context.constants.subgroup_supported_stages = context.constants.subgroup_supported_features = ~0u;
  const builtin_functions_reference builtins;
  for (const auto& [arguments, instruction] : cases) {
    shader_object shader;
    shader.stage = VORL_SHADER_FRAGMENT;
    shader.source = resources + std::string(arguments) + "); }";
    glsl_compile_shader(context.ctx, shader);
    const tree_ptr<nir_shader> nir = glsl_compiled_nir(context.ctx, shader);
    ASSERT_TRUE(nir) << arguments << "\n" << shader.info_log;
    EXPECT_EQ(nir_validation_errors(nir.get()), "") << arguments;
    EXPECT_NE(nir_shader_to_string(nir.get()).find(instruction), std::string::npos) << arguments;
  }
}

// The translation itself, without the stored form that the compile keeps; values are numbered in order, as they
// are when read back.
std::string translated_nir(const glsl_test_context& context, const shader_object& shader) {
  const tree_ptr<glsl_parse_state> state = glsl_parse_state_create(context.ctx, shader.stage);
  ir_list instructions;
  glsl_translate(*state, glsl_preprocess(*state, *shader.source), instructions);
  glsl_lower_shader(instructions, *state);
  const tree_ptr<nir_shader> nir(glsl_ir_to_nir(instructions, shader.stage,
                                                context.ctx.constants.compiler_options[shader.stage].nir_options,
                                                &shader.compiled_source_blake3));
  for (nir_function_impl& impl : nir->impls()) nir_impl_index_ssa_defs(&impl);
  return nir_shader_to_string(nir.get());
}

// The NIR that a compile keeps for its links reads back valid, and equal to the translation.
TEST(khronos_cases, valid_shaders_give_valid_nir) {
  const std::vector<khronos_case> cases = load_khronos_cases();
  if (cases.empty()) GTEST_SKIP() << "no Khronos cases; set BRELIND_GLSL_CASES to their folder";
  const glsl_test_context es(gl_api::es2), core(gl_api::core);
  const builtin_functions_reference builtins;
  for (const khronos_case& each : cases) {
    if (each.may_fail_to_compile()) continue;
    for (const std::vector<khronos_shader>& program : each.programs)
      for (const khronos_shader& source : program) {
        shader_object shader;
        shader.stage = source.stage;
        shader.source = source.source;
        const glsl_test_context& context = each.api == gl_api::es2 ? es : core;
        glsl_compile_shader(context.ctx, shader);
        const tree_ptr<nir_shader> nir = glsl_compiled_nir(context.ctx, shader);
        ASSERT_TRUE(nir) << each.name << "\n" << shader.info_log;
        EXPECT_EQ(nir_validation_errors(nir.get()), "") << each.name;
        EXPECT_EQ(nir_shader_to_string(nir.get()), translated_nir(context, shader)) << each.name;
      }
  }
}

}  // namespace
}  // namespace brelind
