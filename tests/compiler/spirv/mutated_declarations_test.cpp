// Modules whose declarations are damaged: types, constants, specialization constants, decorations and execution
// modes changed at random must translate to valid NIR or be refused with a message, never crash.
#include <gtest/gtest.h>

#include "compiler/nir/core/validate.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

// The shader packs many kinds of declarations into one module. For instance, doubled is computed
// from a specialization constant (4 * 2 = 8 by default) and sizes an array, so damage to count can
// reach a type. The blocks add both layouts, a row-major matrix and a runtime array, and the
// samplers cover plain, shadow and integer array images.
constexpr const char* fragment_source = R"(#version 450
layout(early_fragment_tests) in;
layout(constant_id = 3) const int count = 4;
layout(constant_id = 5) const float scale = 2.0;
const int doubled = count * 2;
struct light { vec3 direction; float power; mat2 turn; };
layout(std140, binding = 1) uniform lights { light items[doubled]; layout(row_major) mat3 frame; };
layout(std430, binding = 2) buffer totals { uint hits; int low; float weights[]; };
layout(binding = 3) uniform sampler2D colour;
layout(binding = 4) uniform sampler2DShadow shadow;
layout(binding = 5) uniform isampler2DArray layers;
layout(location = 0) flat in ivec2 cell;
layout(location = 1) in vec4 position;
layout(location = 0) out vec4 result;
void main() {
  light l = items[cell.x & 3];
  vec4 c = textureGrad(colour, position.xy, vec2(scale), position.zw) + textureGatherOffset(colour, position.xy, ivec2(1, -1), 2);
  c += texelFetch(colour, cell, 0) * textureProj(shadow, position) + vec4(textureLod(layers, position.xyz, 1.0).xyzw);
  c.xz = c.zx * l.power + vec2(textureSize(colour, 0)) + textureQueryLod(colour, position.xy);
  vec3 d = frame * l.direction + vec3(l.turn * c.yw, float(textureQueryLevels(colour)));
  atomicMin(low, cell.y);
  weights[atomicAdd(hits, 1u)] = d[cell.x & 2];
  result = vec4(d, c[cell.y & 3]) * float(count);
}
)";

TEST(spirv_mutated_declarations, damaged_declarations_translate_or_fail_cleanly) {
  // An empty result means that the GLSL did not compile, and there would be nothing to mutate.
  const std::vector<uint32_t> module = glslang_module("frag", fragment_source);
  ASSERT_FALSE(module.empty());
  {
    // The undamaged module must translate to valid NIR first. Otherwise a refusal of a mutated
    // copy could come from the source shader and would say nothing about the damage.
    spirv_translated t(module, VORL_SHADER_FRAGMENT);
    ASSERT_TRUE(t.shader) << t.messages;
    ASSERT_EQ(nir_validation_errors(t.shader.get()), "");
  }
  expect_mutated_modules_translate_or_fail(module, VORL_SHADER_FRAGMENT, 77, 6000, 400, spirv_section::declarations);
}

}  // namespace
}  // namespace brelind
