/*
 * Checks generated fixed-function fragment shaders by running them in the NIR interpreter and
 * comparing the colour output with values worked out in double precision. A test puts texture, fog
 * or current-value state into the fixture's context and takes a key, either filled in by hand or
 * derived by make_ff_fs_key. The shader is built from the key, while its state uniforms are
 * fetched from the context just before interpretation, so both must describe the same state.
 * Texture instructions are answered by a callback, so no texture image is needed.
 */
#include <functional>

#include "ff_shader_rig.h"
#include "gl/main/textures/fixed_function_unit_commands.h"
#include "gl/program/fixed_function/fragment_shader.h"

namespace brelind {
namespace {

// The three colours differ in each channel, so a mixed-up source changes the result. TEXEL minus
// PRIMARY also takes both signs, -0.55 in red and 0.6 in blue, which brings in the clamp at 0.
const dvec4 PRIMARY{0.8, 0.6, 0.4, 0.5}, TEXEL{0.25, 0.5, 1.0, 0.75}, CONSTANT{0.1, 0.9, 0.3, 0.2};

// Works one channel at a time, alpha included, so it fits only environments whose alpha follows
// the same formula as their RGB. Decal, blend and add do not, and spell out their four channels.
dvec4 per_component(const std::function<double(double, double, double)>& f) {
  dvec4 r;
  for (unsigned i = 0; i < 4; ++i) r[i] = std::clamp(f(PRIMARY[i], TEXEL[i], CONSTANT[i]), 0.0, 1.0);
  return r;
}

class ff_fragment : public testing::Test {
 protected:
  // One unit with a 2D texture whose every texel is TEXEL, on a primary colour of PRIMARY.
  ff_fs_key one_unit_key() {
    ff_fs_key key{};
    key.num_units = 1;
    key.color_outputs = 1;
    key.inputs = uint16_t(slot_bit(VARYING_SLOT_COL0) | slot_bit(VARYING_SLOT_TEX0));
    // The environment is packed from unit 0 as it stands now, so a test has to finish changing
    // that unit before it asks for this key.
    key.units[0] = {.enabled = true,
                    .target = TEXTURE_2D_INDEX,
                    .shadow = false,
                    .combine = pack_texture_environment(unit(), GL_RGBA)};
    return key;
  }

  fixed_function_texture_unit& unit(unsigned u = 0) { return ctx.texture.fixed_function_units[u]; }

  nir_run_result run(const ff_fs_key& key, unsigned* samples = nullptr) {
    shader.reset(build_ff_fragment_shader(key, &options));
    // An ASSERT_ macro can return only from a void function, so an invalid shader is recorded as a
    // failure here and the run goes on.
    EXPECT_TRUE(is_valid(shader.get()));
    nir_run_inputs inputs = state_inputs(ctx, shader.get());
    set_input(inputs, VARYING_SLOT_COL0, PRIMARY);
    set_input(inputs, VARYING_SLOT_TEX0, {0.5, 0.5, 0, 1});
    unsigned count = 0;
    // Returning false leaves an instruction to the interpreter; returning true says that result
    // has been filled in. Each texture instruction gets TEXEL whatever its unit or coordinates, so
    // units can be told apart by the number of samples but not by colour.
    auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
      if (!instr.as<nir_tex_instr>()) return false;
      ++count;
      for (unsigned i = 0; i < 4; ++i) result[i] = nir_const_value_for_float(TEXEL[i], 32);
      return true;
    };
    // The callback holds count by reference, so the total is read only after the interpretation
    // has ended.
    inputs.intercept = intercept;
    nir_run_result result = nir_interpret(shader.get(), inputs);
    if (samples) *samples = count;
    return result;
  }

  // ctx refers into context, which therefore has to be declared first. The shader comes last and
  // is destroyed first, while the options it was built with still exist.
  test_context context;
  gl_context& ctx = context.ctx;
  glsl_type_cache_reference types;
  nir_shader_compiler_options options;
  tree_ptr<nir_shader> shader;
};

struct env_case {
  const char* name;
  GLenum mode;
  // Runs after the mode and the constant colour are in place; null for modes that need no combine
  // state.
  std::function<void(fixed_function_texture_unit&)> set_up;
  dvec4 expected;
};

TEST_F(ff_fragment, texture_environments_follow_the_tables) {
  const auto combine = [](GLenum rgb_mode, GLenum alpha_mode, uint8_t rgb_shift, uint8_t alpha_shift) {
    // Captures by value, because the returned function is called long after the arguments of
    // combine are gone.
    return [=](fixed_function_texture_unit& u) {
      u.combine.rgb.mode = GLenum16(rgb_mode);
      u.combine.alpha.mode = GLenum16(alpha_mode);
      // The scale is a power of two: a shift of 1 doubles the result and a shift of 2 quadruples
      // it.
      u.combine.rgb.scale_shift = rgb_shift;
      u.combine.alpha.scale_shift = alpha_shift;
      // The texture is argument 0 and the previous colour argument 1, so a subtraction is texel
      // minus primary, and an interpolation weights the texel by the constant.
      u.combine.rgb.source = u.combine.alpha.source = {GL_TEXTURE, GL_PREVIOUS, GL_CONSTANT, GL_CONSTANT};
    };
  };
  // Both arguments are expanded from [0, 1] to [-1, 1], which leaves the factor 4: 4 * (0.3 *
  // -0.25 + 0.1 * 0 - 0.1 * 0.5) = -0.5, clamped to 0 in the cases below.
  const auto dot3 = 4 * ((PRIMARY[0] - 0.5) * (TEXEL[0] - 0.5) + (PRIMARY[1] - 0.5) * (TEXEL[1] - 0.5) +
                         (PRIMARY[2] - 0.5) * (TEXEL[2] - 0.5));
  // Decal mixes by the texel's alpha, so red is 0.8 * 0.25 + 0.25 * 0.75 = 0.3875. Blend weights
  // each channel by the texel's own, so red is 0.8 * 0.75 + 0.1 * 0.25 = 0.625.
  const env_case cases[] = {
      {"replace", GL_REPLACE, nullptr, TEXEL},
      {"modulate", GL_MODULATE, nullptr, per_component([](double p, double t, double) { return p * t; })},
      {"decal",
       GL_DECAL,
       nullptr,
       {PRIMARY[0] * (1 - TEXEL[3]) + TEXEL[0] * TEXEL[3], PRIMARY[1] * (1 - TEXEL[3]) + TEXEL[1] * TEXEL[3],
        PRIMARY[2] * (1 - TEXEL[3]) + TEXEL[2] * TEXEL[3], PRIMARY[3]}},
      {"blend",
       GL_BLEND,
       nullptr,
       {PRIMARY[0] * (1 - TEXEL[0]) + CONSTANT[0] * TEXEL[0], PRIMARY[1] * (1 - TEXEL[1]) + CONSTANT[1] * TEXEL[1],
        PRIMARY[2] * (1 - TEXEL[2]) + CONSTANT[2] * TEXEL[2], PRIMARY[3] * TEXEL[3]}},
      {"add",
       GL_ADD,
       nullptr,
       {std::min(PRIMARY[0] + TEXEL[0], 1.0), std::min(PRIMARY[1] + TEXEL[1], 1.0),
        std::min(PRIMARY[2] + TEXEL[2], 1.0), PRIMARY[3] * TEXEL[3]}},
      {"add_signed_scaled", GL_COMBINE, combine(GL_ADD_SIGNED, GL_ADD_SIGNED, 1, 1),
       per_component([](double p, double t, double) { return (t + p - 0.5) * 2; })},
      {"subtract_with_unequal_scales",
       GL_COMBINE,
       combine(GL_SUBTRACT, GL_SUBTRACT, 1, 2),
       {std::clamp((TEXEL[0] - PRIMARY[0]) * 2, 0.0, 1.0), std::clamp((TEXEL[1] - PRIMARY[1]) * 2, 0.0, 1.0),
        std::clamp((TEXEL[2] - PRIMARY[2]) * 2, 0.0, 1.0), std::clamp((TEXEL[3] - PRIMARY[3]) * 4, 0.0, 1.0)}},
      {"interpolate", GL_COMBINE, combine(GL_INTERPOLATE, GL_INTERPOLATE, 0, 0),
       // The third RGB operand is the constant's alpha by default.
       per_component([](double p, double t, double) { return t * CONSTANT[3] + p * (1 - CONSTANT[3]); })},
      {"dot3_rgba_in_all_four",
       GL_COMBINE,
       combine(GL_DOT3_RGBA, GL_REPLACE, 0, 0),
       {std::clamp(dot3, 0.0, 1.0), std::clamp(dot3, 0.0, 1.0), std::clamp(dot3, 0.0, 1.0),
        std::clamp(dot3, 0.0, 1.0)}},
      {"dot3_rgb_ext_ignores_the_rgb_scale",
       GL_COMBINE,
       combine(GL_DOT3_RGB_EXT, GL_REPLACE, 2, 0),
       {std::clamp(dot3, 0.0, 1.0), std::clamp(dot3, 0.0, 1.0), std::clamp(dot3, 0.0, 1.0), TEXEL[3]}},
  };
  for (const env_case& c : cases) {
    // The assignment resets the unit, so nothing set by the previous case leaks into this one.
    fixed_function_texture_unit& u = unit() = {};
    u.env_mode = GLenum16(c.mode);
    // Both copies of the colour are set, so the result does not depend on which one the state
    // fetch reads.
    u.env_color =
        u.env_color_unclamped = {float(CONSTANT[0]), float(CONSTANT[1]), float(CONSTANT[2]), float(CONSTANT[3])};
    if (c.set_up) c.set_up(u);
    const nir_run_result result = run(one_unit_key());
    dvec4 expected = c.expected;
    for (double& x : expected) x = std::clamp(x, 0.0, 1.0);
    EXPECT_TRUE(near(output_vec4(result, FRAG_RESULT_COLOR), expected, 1.0 / 255)) << c.name;
  }
}

TEST_F(ff_fragment, without_units_the_primary_and_secondary_colors_are_summed) {
  ff_fs_key key{};
  key.color_outputs = 1;
  key.color_sum = true;
  key.inputs = uint16_t(slot_bit(VARYING_SLOT_COL0));  // the secondary colour is the current one
  // The alpha of 0.9 shows that the sum leaves alpha alone: red becomes 0.8 + 0.1 = 0.9, but alpha
  // stays at the primary's 0.5.
  ctx.current.attrib[VERT_ATTRIB_COLOR1].value = {0.1f, 0.2f, 0.3f, 0.9f};
  EXPECT_EQ(key.size(), 6u);
  const nir_run_result result = run(key);
  EXPECT_TRUE(near(output_vec4(result, FRAG_RESULT_COLOR), {0.9, 0.8, 0.7, 0.5}));
}

TEST_F(ff_fragment, no_color_buffer_gives_an_empty_shader) {
  ff_fs_key key = one_unit_key();
  key.color_outputs = 0;
  const nir_run_result result = run(key);
  EXPECT_TRUE(result.outputs.empty());
}

TEST_F(ff_fragment, previous_skips_disabled_units_and_each_texture_is_sampled_once) {
  // Unit 0 modulates; unit 1 is off; unit 2 adds unit 0's texture to what unit 0 gave.
  unit(0).env_mode = GL_MODULATE;
  unit(2).env_mode = GL_COMBINE;
  // GL_TEXTURE0 names unit 0's texture, not unit 2's own. Red gives 0.8 * 0.25 + 0.25 = 0.45, and
  // blue, 0.4 + 1, is clamped to 1.
  unit(2).combine.rgb = {.mode = GL_ADD, .source = {GL_PREVIOUS, GL_TEXTURE0}, .operand = {GL_SRC_COLOR, GL_SRC_COLOR}};
  unit(2).combine.alpha = {.mode = GL_REPLACE, .source = {GL_PREVIOUS}, .operand = {GL_SRC_ALPHA}};
  ff_fs_key key = one_unit_key();
  // The count has to reach past the disabled unit 1, whose key entry stays value-initialised, for
  // unit 2 to take part.
  key.num_units = 3;
  key.units[2] = key.units[0];
  key.units[2].combine = pack_texture_environment(unit(2), GL_RGBA);
  unsigned samples = 0;
  const nir_run_result result = run(key, &samples);
  const auto modulated = per_component([](double p, double t, double) { return p * t; });
  EXPECT_TRUE(near(output_vec4(result, FRAG_RESULT_COLOR),
                   {std::min(modulated[0] + TEXEL[0], 1.0), std::min(modulated[1] + TEXEL[1], 1.0),
                    std::min(modulated[2] + TEXEL[2], 1.0), modulated[3]}));
  // Unit 2 samples its own texture only if an argument names it.
  EXPECT_EQ(samples, 1u);
}

TEST_F(ff_fragment, inputs_that_no_earlier_stage_writes_come_from_the_current_values) {
  ctx.program.varying_vertex_inputs = vert_bit(VERT_ATTRIB_POS);
  ctx.current.attrib[VERT_ATTRIB_COLOR0].value = {0.25f, 0.5f, 0.75f, 1};
  const ff_fs_key key = make_ff_fs_key(ctx);
  EXPECT_EQ(key.inputs, 0);
  EXPECT_EQ(key.color_outputs, 1);
  // run also supplies PRIMARY as the colour varying, so a shader that read the varying would give
  // another colour here.
  EXPECT_TRUE(near(output_vec4(run(key), FRAG_RESULT_COLOR), {0.25, 0.5, 0.75, 1}));

  ctx.program.varying_vertex_inputs |= vert_bit(VERT_ATTRIB_COLOR0);
  EXPECT_EQ(make_ff_fs_key(ctx).inputs, slot_bit(VARYING_SLOT_COL0));
  ctx.light.enabled = true;
  ctx.fog.color_sum_enabled = true;
  EXPECT_EQ(make_ff_fs_key(ctx).inputs, slot_bit(VARYING_SLOT_COL0) | slot_bit(VARYING_SLOT_COL1));
  // An assembly vertex program writes what it writes.
  ctx.program.vertex_enabled = true;
  gl_program& vertex = *ctx.program.current_vertex_program;
  vertex.arb.instructions.resize(1);
  vertex.info.outputs_written = slot_bit(VARYING_SLOT_POS) | slot_bit(VARYING_SLOT_COL1);
  // The inputs now follow the program's outputs_written: the primary colour drops out, although
  // lighting and its vertex array are still on.
  EXPECT_EQ(make_ff_fs_key(ctx).inputs, slot_bit(VARYING_SLOT_COL1));
}

TEST_F(ff_fragment, fog_blends_toward_the_fog_color) {
  ff_fs_key key{};
  key.color_outputs = 1;
  key.fog = program_fog_mode::linear;
  key.inputs = uint16_t(slot_bit(VARYING_SLOT_COL0));
  ctx.fog.start = 2;
  ctx.fog.end = 10;
  ctx.fog.color = ctx.fog.color_unclamped = {0, 0, 1, 1};
  // The steps of run are repeated because the fog coordinate has to be supplied as well.
  shader.reset(build_ff_fragment_shader(key, &options));
  ASSERT_TRUE(is_valid(shader.get()));
  nir_run_inputs inputs = state_inputs(ctx, shader.get());
  set_input(inputs, VARYING_SLOT_COL0, PRIMARY);
  set_input(inputs, VARYING_SLOT_FOGC, {4, 0, 0, 0});
  const nir_run_result result = nir_interpret(shader.get(), inputs);
  // The factor is 6 / 8 = 0.75, so blue becomes 0.4 * 0.75 + 0.25 = 0.55, while alpha is not
  // fogged.
  const double f = (10.0 - 4) / (10 - 2);
  EXPECT_TRUE(near(output_vec4(result, FRAG_RESULT_COLOR),
                   {PRIMARY[0] * f, PRIMARY[1] * f, PRIMARY[2] * f + (1 - f), PRIMARY[3]}));
}

}  // namespace
}  // namespace brelind
