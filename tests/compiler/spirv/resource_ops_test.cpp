// Atomics, textures and storage images from glslang modules: atomics are run on the NIR interpreter, texture and
// image instructions are checked for the operations they become.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <tuple>

#include "../../support/nir/interpreter.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/core/validate.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

// Compiles GLSL with glslang, or builds modules by hand, and checks how buffer atomics, textures
// and storage images arrive in NIR. Shaders written in GLSL pass through translate(), which can
// run spirv-opt between the front end and the translation, so the same expectations hold for plain
// and optimised modules. Atomics are run and judged by the memory they leave, while texture and
// image operations are looked up in the printed shader. Operand mistakes that GLSL cannot express
// come from texture_module, which wraps one instruction in an otherwise complete fragment shader.
// The last test reuses both GLSL sources as seeds for damaged modules.
std::unique_ptr<spirv_translated> translate(std::string_view stage, gl_shader_stage nir_stage, const char* source,
                                            bool optimize) {
  std::vector<uint32_t> module = glslang_module(stage, source);
  // An empty module skips the optimiser and goes on as it is, so the caller's check of the shader
  // reports the failure.
  if (optimize && !module.empty()) module = spirv_optimized(module);
  return std::make_unique<spirv_translated>(module, nir_stage);
}

// Under std430 the members lie at byte offsets 0, 4 and 8, and the array old starts at 12 with a
// stride of 4. The test uses these offsets as its keys. A workgroup of one invocation keeps the
// order of the atomics fixed, so that each old value can be predicted: the compare value 17
// matches only because the first add has already turned 10 into 17.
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
  // The optimiser may rewrite the module but not its results, so both rounds expect the same
  // memory.
  for (const bool optimize : {false, true}) {
    SCOPED_TRACE(optimize ? "after spirv-opt -O" : "from glslang");
    auto t = translate("comp", VORL_SHADER_COMPUTE, atomics_source, optimize);
    ASSERT_TRUE(t->shader) << t->messages;
    ASSERT_EQ(nir_validation_errors(t->shader.get()), "");
    const std::string text = nir_shader_to_string(t->shader.get());
    // Compare-and-swap needs a second data operand and so has an intrinsic of its own, apart from
    // the one for the other atomics.
    EXPECT_NE(text.find("deref_atomic_swap"), std::string::npos);
    nir_run_inputs inputs;
    // Each pair is a byte offset and the word stored there: total starts at 10, low at 4 and
    // swapped at 1. The old array is left out because the shader writes all of it.
    inputs.ssbos[0] = {{0, 10}, {4, 4}, {8, 1}};
    const nir_run_result run = nir_interpret(t->shader.get(), inputs);
    ASSERT_EQ(run.error, "");
    const nir_buffer_words& words = run.ssbos.at(0);
    EXPECT_EQ(words.at(0), 107u);         // 10 + 7, swapped for 100, plus the shared count 5 + 2
    // The buffer holds unsigned words, so the value is cast back before it is compared with a
    // negative number.
    EXPECT_EQ(int32_t(words.at(4)), -3);  // min(4, -3)
    EXPECT_EQ(words.at(8), 9u);           // exchanged
    EXPECT_EQ(words.at(12), 10u);         // atomicAdd's old value
    EXPECT_EQ(words.at(16), 4u);          // atomicMin's
    EXPECT_EQ(words.at(20), 1u);          // atomicExchange's
    EXPECT_EQ(words.at(24), 17u);         // atomicCompSwap's
  }
}

// Each call is there for a different NIR operation: a plain sample, one with a bias, an explicit
// level, gradients, a gather, fetches, queries and the image accesses. The values read all flow
// into result, which keeps the optimiser from removing them as unused.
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
    // The closing bracket and the trailing space limit a match to the whole operation name, so
    // ")txf " is not satisfied by ")txf_ms " nor ")tex " by ")texture_samples ". The last four
    // entries are names of texture sources and not of operations. Only presence is checked, not
    // how often a name occurs.
    for (const char* operation :
         {")tex ", ")txb ", ")txl ", ")txd ", ")tg4 ", ")txf ", ")txf_ms ", ")txs ", ")query_levels ", ")lod ",
          ")texture_samples ", "@image_deref_atomic", "@image_deref_store", "@image_deref_load", "@image_deref_size",
          "projector", "comparator", "offset", "ms_index"})
      EXPECT_NE(text.find(operation), std::string::npos) << operation << "\n" << text;
  }
}

// The fragment mask of a multisampled texture, and a fragment chosen through it, plain and layered.
TEST(spirv_resource_ops, fragment_fetches_read_the_mask_and_a_fragment) {
  // The source fetches a mask twice and a fragment twice, once each for the plain and the layered
  // texture. The counts below rest on that.
  auto t = translate("frag", VORL_SHADER_FRAGMENT, R"(#version 450
#extension GL_AMD_shader_fragment_mask : require
layout(binding = 0) uniform sampler2DMS colour;
layout(binding = 1) uniform isampler2DMSArray layers;
layout(location = 0) flat in ivec3 cell;
layout(location = 0) out vec4 result;
void main() {
  uint mask = fragmentMaskFetchAMD(colour, cell.xy);
  vec4 texel = fragmentFetchAMD(colour, cell.xy, mask & 7u);
  ivec4 layered = fragmentFetchAMD(layers, cell, fragmentMaskFetchAMD(layers, cell) >> 4);
  result = texel + vec4(layered);
}
)",
                     false);
  ASSERT_TRUE(t->shader) << t->messages;
  ASSERT_EQ(nir_validation_errors(t->shader.get()), "");
  const std::string text = nir_shader_to_string(t->shader.get());
  // Counts the occurrences in the printed shader. The search resumes one character after each
  // match, which also guarantees that the loop moves forward.
  const auto count = [&](std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(")fragment_mask_fetch_amd "), 2u) << text;
  EXPECT_EQ(count(")fragment_fetch_amd "), 2u) << text;
  // Only the two fragment fetches carry a sample index, as a mask fetch reads the mask of the
  // whole pixel.
  EXPECT_EQ(count("(ms_index)"), 2u) << text;
  // Fetches do no filtering, so no sampler may be attached even though the GLSL variables are
  // combined samplers.
  EXPECT_EQ(count("sampler_deref"), 0u) << text;
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A fragment shader that loads a 2D and a multisampled sampled image, splits them into images, and runs one more
// instruction that the case writes.
struct texture_module {
  // Owns the words of the module. The ids below have no value until body() sets them, so they can
  // be read only inside its callback or after it.
  spirv_module_builder m;
  uint32_t float_type, vec2, vec4, int_type, ivec2, image, image_ms, sampled, sampled_ms;
  uint32_t half, coord, zero, icoord;
  uint32_t s, s_ms, i, i_ms;  // in the body

  // Writes a complete module and calls the instruction at the one point where all ids are set and
  // the block is still open. The callback may therefore add body instructions but no types or
  // constants. An object serves for one module, and the caller finishes the builder.
  void body(const std::function<void(texture_module&)>& instruction) {
    using enum spv_op;
    m.op(OpCapability, {uint32_t(spv_capability::Shader)});
    m.op(OpCapability, {uint32_t(spv_capability::ImageQuery)});
    m.op(OpMemoryModel, {uint32_t(spv_addressing_model::Logical), uint32_t(spv_memory_model::GLSL450)});
    m.main = m.id();
    m.op_string(OpEntryPoint, {uint32_t(spv_execution_model::Fragment), m.main}, "main");
    m.op(OpExecutionMode, {m.main, uint32_t(spv_execution_mode::OriginUpperLeft)});
    const uint32_t void_type = m.id(), function = m.id();
    float_type = m.id(), vec2 = m.id(), vec4 = m.id(), int_type = m.id(), ivec2 = m.id();
    image = m.id(), image_ms = m.id(), sampled = m.id(), sampled_ms = m.id();
    const uint32_t pointer = m.id(), pointer_ms = m.id(), variable = m.id(), variable_ms = m.id();
    m.op(OpTypeVoid, {void_type});
    m.op(OpTypeFunction, {function, void_type});
    m.op(OpTypeFloat, {float_type, 32});
    m.op(OpTypeVector, {vec2, float_type, 2});
    m.op(OpTypeVector, {vec4, float_type, 4});
    m.op(OpTypeInt, {int_type, 32, 1});
    m.op(OpTypeVector, {ivec2, int_type, 2});
    // These are literal operands and not ids. After the dimension come depth, arrayed,
    // multisampled, sampled and format, so the two image types below differ only in their
    // multisampled flag.
    const uint32_t dim_2d = uint32_t(spv_dim::Dim2D), sampled_use = 1, unknown = uint32_t(spv_image_format::Unknown);
    m.op(OpTypeImage, {image, float_type, dim_2d, 0, 0, 0, sampled_use, unknown});
    m.op(OpTypeImage, {image_ms, float_type, dim_2d, 0, 0, 1, sampled_use, unknown});
    m.op(OpTypeSampledImage, {sampled, image});
    m.op(OpTypeSampledImage, {sampled_ms, image_ms});
    const uint32_t uniform_constant = uint32_t(spv_storage_class::UniformConstant);
    m.op(OpTypePointer, {pointer, uniform_constant, sampled});
    m.op(OpTypePointer, {pointer_ms, uniform_constant, sampled_ms});
    m.op(OpVariable, {pointer, variable, uniform_constant});
    m.op(OpVariable, {pointer_ms, variable_ms, uniform_constant});
    half = m.id(), coord = m.id(), zero = m.id(), icoord = m.id();
    // OpConstant holds the bit pattern of the float, so 0.5 is reinterpreted and not converted,
    // which would give 0.
    m.op(OpConstant, {float_type, half, std::bit_cast<uint32_t>(0.5f)});
    m.op(OpConstantComposite, {vec2, coord, half, half});
    m.op(OpConstant, {int_type, zero, 0});
    m.op(OpConstantComposite, {ivec2, icoord, zero, zero});
    m.op(OpFunction, {void_type, m.main, 0, function});
    m.op(OpLabel, {m.id()});
    // Ids for the loaded sampled images and for the images taken out of them. Sampling
    // instructions need the former, while fetches and queries need the latter.
    s = m.id(), s_ms = m.id(), i = m.id(), i_ms = m.id();
    m.op(OpLoad, {sampled, s, variable});
    m.op(OpLoad, {sampled_ms, s_ms, variable_ms});
    m.op(OpImage, {image, i, s});
    m.op(OpImage, {image_ms, i_ms, s_ms});
    instruction(*this);
    m.op(OpReturn, {});
    m.op(OpFunctionEnd, {});
  }
  // An instruction with a result type and a fresh result.
  void op(spv_op opcode, uint32_t type, std::initializer_list<uint32_t> operands) {
    // The type and the result id come first in the instruction, before its own operands. The
    // result id is not handed back, as no case uses the value.
    std::vector<uint32_t> words = {type, m.id()};
    words.insert(words.end(), operands);
    m.op(opcode, words);
  }
};

// Gives the mask bit as a plain word. Bits can be joined with | into a single mask word, and the
// operands of the set bits follow it.
constexpr uint32_t operand(spv_image_operands bit) { return uint32_t(bit); }

TEST(spirv_resource_ops, texture_operands_outside_their_rules_fail) {
  using enum spv_op;
  using enum spv_image_operands;
  // Each case breaks one rule and names a piece of the message that the refusal must contain. The
  // rest of the module is the same for all, so the message belongs to the instruction under test.
  const struct {
    const char* name;
    std::function<void(texture_module&)> instruction;
    const char* message;
  } cases[] = {
      {"grad_on_an_implicit_lod_sample",
       [](texture_module& t) {
         // Grad takes two derivatives, and the coordinate serves as both. The operand list is
         // complete, so only the implicit-lod opcode is at odds with it.
         t.op(OpImageSampleImplicitLod, t.vec4, {t.s, t.coord, operand(Grad), t.coord, t.coord});
       },
       "texop == nir_texop_txl"},
      {"sample_operand_on_a_single_sampled_fetch",
       [](texture_module& t) { t.op(OpImageFetch, t.vec4, {t.i, t.icoord, operand(Sample), t.zero}); },
       "texop == nir_texop_txf_ms"},
      {"two_offsets",
       [](texture_module& t) {
         // Both bits are set and each has its offset word, so the refusal comes from the
         // combination and not from a missing operand.
         t.op(OpImageSampleImplicitLod, t.vec4,
              {t.s, t.coord, operand(ConstOffset) | operand(Offset), t.icoord, t.icoord});
       },
       "At most one of the ConstOffset, Offset, and ConstOffsets image operands"},
      {"samples_of_a_single_sampled_image", [](texture_module& t) { t.op(OpImageQuerySamples, t.int_type, {t.i}); },
       "sampler_dim == GLSL_SAMPLER_DIM_MS"},
      {"lod_operand_without_its_word",
       [](texture_module& t) { t.op(OpImageSampleExplicitLod, t.vec4, {t.s, t.coord, operand(Lod)}); },
       "Image op claims to have SpvImageOperandsLod but does not enough following operands"},
      {"sign_extend_on_a_float_texel",
       [](texture_module& t) { t.op(OpImageSampleImplicitLod, t.vec4, {t.s, t.coord, operand(SignExtend)}); },
       "SignExtend/ZeroExtend used on floating-point texel type"},
      {"sample_without_a_sampler", [](texture_module& t) { t.op(OpImageSampleImplicitLod, t.vec4, {t.i, t.coord}); },
       "requires an image of type OpTypeSampledImage"},
      {"coordinate_too_short", [](texture_module& t) { t.op(OpImageSampleImplicitLod, t.vec4, {t.s, t.half}); },
       "Coordinate value passed has fewer components than sampler dimensionality."},
      {"fragment_fetch_of_a_single_sampled_image",
       [](texture_module& t) { t.op(OpFragmentFetchAMD, t.vec4, {t.i, t.icoord, t.zero}); },
       "sampler_dim == GLSL_SAMPLER_DIM_MS || sampler_dim == GLSL_SAMPLER_DIM_SUBPASS_MS"},
      {"fetch_with_a_too_short_instruction", [](texture_module& t) { t.op(OpImageFetch, t.vec4, {t.i}); },
       "SpvOpImageFetch takes at least 5 words, not 4"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A new builder for each case, since body() writes a whole module and ids must not carry over
    // from the case before.
    texture_module t;
    t.body(test.instruction);
    spirv_translated translated(t.m.finish(), VORL_SHADER_FRAGMENT);
    // A refused module leaves no shader behind, and the messages are then the only record of the
    // reason.
    EXPECT_FALSE(translated.shader);
    EXPECT_NE(translated.messages.find(test.message), std::string::npos) << translated.messages;
  }
}

// Asking a multisampled image for its level count does not fail. Such an image has a single level,
// so the query is replaced with the constant 1 and a message says so.
TEST(spirv_resource_ops, level_count_of_a_multisampled_texture_is_one) {
  texture_module t;
  t.body([](texture_module& t) { t.op(spv_op::OpImageQueryLevels, t.int_type, {t.i_ms}); });
  spirv_translated translated(t.m.finish(), VORL_SHADER_FRAGMENT);
  ASSERT_TRUE(translated.shader) << translated.messages;
  EXPECT_NE(translated.messages.find("Replacing query with constant value 1."), std::string::npos);
  // The printed shader must not contain the query any more, which shows that the replacement took
  // place and was not only announced.
  EXPECT_EQ(nir_shader_to_string(translated.shader.get()).find("query_levels"), std::string::npos);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Words of the texture, image and atomic instructions' functions changed at random or cut off: each module
// translates to valid NIR or fails, and neither crashes nor hangs.
TEST(spirv_resource_ops, mutated_resource_instructions_translate_or_fail_cleanly) {
  for (auto [stage, nir_stage, source] : {std::tuple{"frag", VORL_SHADER_FRAGMENT, textures_source},
                                          std::tuple{"comp", VORL_SHADER_COMPUTE, atomics_source}}) {
    // The seeds come straight from glslang, without the optimiser. Each source is paired with its
    // own stage, so that an undamaged module would be a valid starting point.
    expect_mutated_modules_translate_or_fail(glslang_module(stage, source), nir_stage, 2024, 2000, 0x1000);
  }
}

}  // namespace
}  // namespace brelind
