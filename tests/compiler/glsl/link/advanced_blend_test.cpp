/*
 * Checks the lowering that appends advanced blending to a fragment shader against a second, plain
 * C++ evaluation of the same equations. The functions at the top build up to blend, which takes a
 * mode and two premultiplied colours and returns the expected pixel. blending_shader builds a
 * small NIR shader, runs the pass once in its constructor, and then interprets the result for
 * whatever mode and colours a test asks for, supplying the destination in place of the
 * framebuffer. The last test goes through the linker instead, from GLSL source to linked NIR.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "compiler/glsl/link/lower/advanced_blend.h"
#include "compiler/nir/core/builder.h"
#include "link_fixture.h"
#include "support/nir/interpreter.h"

namespace brelind {
namespace {

using rgb = std::array<float, 3>;
using rgba = std::array<float, 4>;

// KHR_blend_equation_advanced, written out apart from the pass.
float lum(rgb c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
float min3(rgb c) { return std::fmin(std::fmin(c[0], c[1]), c[2]); }
float max3(rgb c) { return std::fmax(std::fmax(c[0], c[1]), c[2]); }

// Pulls the channels towards the luminosity l until they fit 0 to 1, which leaves l itself
// unchanged. {-0.2, 0.5, 0.5} has l = 0.29 and low = -0.2, so it becomes 0, 0.414 and 0.414. The
// bounds are taken before the loop because the loop overwrites c.
rgb clip_color(rgb c) {
  const float l = lum(c), low = min3(c), high = max3(c);
  for (float& x : c) {
    if (low < 0.0f)
      x = l + (x - l) * l / (l - low);
    else if (high > 1.0f)
      x = l + (x - l) * (1 - l) / (high - l);
  }
  return c;
}

// The weights of lum add up to 1, so adding d to every channel moves the luminosity by exactly d.
rgb set_lum(rgb base, rgb from) {
  const float d = lum(from) - lum(base);
  return clip_color({base[0] + d, base[1] + d, base[2] + d});
}

rgb set_lum_sat(rgb base, rgb sat, rgb from) {
  const float low = min3(base), range = max3(base) - low, s = max3(sat) - min3(sat);
  rgb c{};
  // Stretches the channels to run from 0 to s: {0.2, 0.5, 0.8} with s = 0.3 gives 0, 0.15 and 0.3.
  // A grey base has no range to divide by and stays zero, so set_lum turns it into a grey.
  if (range > 0)
    for (int i = 0; i < 3; i++) c[i] = (base[i] - low) * s / range;
  return set_lum(c, from);
}

float channel(unsigned mode, float s, float d) {
  switch (mode) {
    case BLEND_MULTIPLY: return s * d;
    case BLEND_SCREEN: return s + d - s * d;
    case BLEND_OVERLAY: return d <= 0.5f ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d);
    case BLEND_DARKEN: return std::fmin(s, d);
    case BLEND_LIGHTEN: return std::fmax(s, d);
    // The order of the tests matters: a destination of 0 stays 0 even under a full source, and s
    // >= 1 is caught before the division by 1 - s.
    case BLEND_COLORDODGE: return d <= 0 ? 0 : s >= 1 ? 1 : std::fmin(1.0f, d / (1 - s));
    case BLEND_COLORBURN: return d >= 1 ? 1 : s <= 0 ? 0 : 1 - std::fmin(1.0f, (1 - d) / s);
    case BLEND_HARDLIGHT: return s <= 0.5f ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d);
    case BLEND_SOFTLIGHT:
      if (s <= 0.5f) return d - (1 - 2 * s) * d * (1 - d);
      // Both curves give d + (2 * s - 1) * 0.25 at d = 0.25, so they meet there.
      if (d <= 0.25f) return d + (2 * s - 1) * d * ((16 * d - 12) * d + 3);
      return d + (2 * s - 1) * (std::sqrt(d) - d);
    case BLEND_DIFFERENCE: return std::fabs(d - s);
    case BLEND_EXCLUSION: return s + d - 2 * s * d;
    default: return 0;
  }
}

rgb unpremultiply(rgba c) {
  if (c[3] == 0) return {0, 0, 0};
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

// For multiply with source red 0.45 at alpha 0.9 and destination red 0.1 at alpha 1, cs is 0.5 and
// f is 0.05. The weights are 0.9, 0 and 0.1, so red becomes 0.045 + 0.01 = 0.055.
rgba blend(unsigned mode, rgba source, rgba destination) {
  const rgb cs = unpremultiply(source), cd = unpremultiply(destination);
  rgb f{};
  switch (mode) {
    case BLEND_HSL_HUE: f = set_lum_sat(cs, cd, cd); break;
    case BLEND_HSL_SATURATION: f = set_lum_sat(cd, cs, cd); break;
    case BLEND_HSL_COLOR: f = set_lum(cs, cd); break;
    case BLEND_HSL_LUMINOSITY: f = set_lum(cd, cs); break;
    default:
      for (int i = 0; i < 3; i++) f[i] = channel(mode, cs[i], cd[i]);
  }
  const float as = source[3], ad = destination[3];
  // Shares of the pixel covered by both colours, by the source alone and by the destination alone.
  const float p0 = as * ad, p1 = as * (1 - ad), p2 = ad * (1 - as);
  rgba result;
  for (int i = 0; i < 3; i++) result[i] = f[i] * p0 + cs[i] * p1 + cd[i] * p2;
  result[3] = p0 + p1 + p2;
  return result;
}

// A fragment shader that writes a uniform colour, with the blending of every equation appended.
struct blending_shader {
  explicit blending_shader(uint32_t modes) : b(nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, nullptr)) {
    nir_variable* color = nir_variable_create(b.shader, nir_var_shader_out, glsl_float_vector_type(4), "color");
    color->data.location = FRAG_RESULT_DATA0;
    nir_variable* source = nir_variable_create(b.shader, nir_var_uniform, glsl_float_vector_type(4), "source");
    b.store(color, b.load(source));
    b.shader->info.fs.advanced_blend_modes = modes;
    // The mask must be set before this call; with a mask of 0 the pass is expected to report no
    // change.
    changed = link_lower_advanced_blending(b.shader, false);
  }
  ~blending_shader() { tree_free(b.shader); }

  rgba run(unsigned mode, rgba source, rgba destination) const {
    nir_run_inputs inputs;
    for (float x : source) inputs.uniforms["source"].push_back(nir_const_value_for_float(x, 32));
    inputs.uniforms["gl_AdvancedBlendModeVORL"] = {nir_const_value{.as_uint64 = mode}};
    // Answers only loads of the variable that the pass reads the framebuffer through; for any
    // other instruction it returns false.
    auto fetch = [&](const nir_instr& instr, auto, nir_const_value* result) {
      const auto* load = instr.as<nir_intrinsic_instr>();
      if (!load || load->intrinsic != nir_intrinsic_load_deref) return false;
      const nir_variable* var = const_cast<nir_intrinsic_instr*>(load)->deref()->root_variable();
      if (!var || std::strcmp(var->name, "__blend_fb_fetch") != 0) return false;
      for (int i = 0; i < 4; i++) result[i] = nir_const_value_for_float(destination[i], 32);
      return true;
    };
    inputs.intercept = fetch;
    const nir_run_result outcome = nir_interpret(b.shader, inputs);
    EXPECT_EQ(outcome.error, "");
    rgba color;
    for (unsigned i = 0; i < 4; i++) color[i] = outcome.output_float(FRAG_RESULT_DATA0, i);
    return color;
  }

  // Declared before b, so it is constructed before the shader and destroyed after it.
  glsl_type_cache_reference types;
  nir_builder b;
  bool changed = false;
};

TEST(advanced_blending, every_equation_matches_its_formula) {
  // Bit n of the mask declares mode n; bits 1 to 15 are set and bit 0, for no blending, is not.
  const blending_shader shader(0xfffe);
  ASSERT_TRUE(shader.changed);
  const std::pair<rgba, rgba> colours[] = {
      {{0.2f, 0.4f, 0.1f, 0.5f}, {0.3f, 0.1f, 0.6f, 0.8f}},
      {{0.45f, 0.05f, 0.3f, 0.9f}, {0.1f, 0.7f, 0.25f, 1.0f}},
      {{0.5f, 0.5f, 0.5f, 1.0f}, {0.2f, 0.2f, 0.2f, 0.4f}},  // a channel equal to its alpha
      {{0.3f, 0.2f, 0.1f, 0.6f}, {0.0f, 0.0f, 0.0f, 0.0f}},  // a destination without alpha
  };
  // Relies on the enumerators being consecutive from multiply to luminosity.
  for (unsigned mode = BLEND_MULTIPLY; mode <= BLEND_HSL_LUMINOSITY; mode++)
    for (const auto& [source, destination] : colours) {
      const rgba expected = blend(mode, source, destination);
      const rgba actual = shader.run(mode, source, destination);
      for (int i = 0; i < 4; i++) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "mode " << mode << " channel " << i;
    }
}

TEST(advanced_blending, mode_zero_passes_the_colour_and_undeclared_shaders_stay_alone) {
  const blending_shader shader(1u << BLEND_MULTIPLY);
  const rgba source = {0.2f, 0.4f, 0.1f, 0.5f};
  // Compared exactly, since without an equation the destination must leave no trace in the colour.
  EXPECT_EQ(shader.run(BLEND_NONE, source, {0.9f, 0.9f, 0.9f, 1.0f}), source);
  const blending_shader plain(0);
  EXPECT_FALSE(plain.changed);
}

// A linked fragment shader that declares an equation gets the blending when the driver asks for it.
TEST(advanced_blending, linked_fragment_shaders_blend_when_the_driver_asks) {
  glsl_test_context context(gl_api::es2);
  context.constants.emulate_advanced_blending = true;
  test_program program(context, {{VORL_SHADER_VERTEX, "#version 320 es\nvoid main() { gl_Position = vec4(0.0); }\n"},
                                 {VORL_SHADER_FRAGMENT,
                                  "#version 320 es\nprecision mediump float;\n"
                                  "layout(blend_support_multiply) out;\n"
                                  "layout(location = 0) out vec4 color;\n"
                                  "void main() { color = vec4(0.5); }\n"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  const nir_shader* shader = program.program.linked_shaders[VORL_SHADER_FRAGMENT]->program->nir.get();
  EXPECT_EQ(shader->info.fs.advanced_blend_modes, 1u << BLEND_MULTIPLY);
  EXPECT_TRUE(variable_named(shader, "gl_AdvancedBlendModeVORL"));
}

}  // namespace
}  // namespace brelind
