/*
 * Checks two fragment-shader lowerings for points, one that smooths point edges and one that
 * replaces texture coordinates by the point coordinate. A test builds a small shader, runs the
 * pass on it, then validates and interprets the result or inspects its instructions. The smoothing
 * tests write outputs with store_colour, and run_point supplies the coordinate and its derivative.
 * The replacement tests use texcoord_shader, where the order of output() calls decides which index
 * expect() must be given.
 */
#include "compiler/nir/lower/fixed_function/points.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

nir_const_value f32(double value) { return nir_const_value_for_float(value, 32); }

// Emits the store as lowered I/O, with no output variable, so the helper itself records the slot
// in outputs_written and marks the shader io_lowered. The type goes into src_type, which must
// agree with the value, since the smoothing tests tell float from integer colours by it.
void store_colour(nir_builder& b, unsigned location, nir_def* value, nir_alu_type type = nir_type_float32) {
  b.store_output(value, 0, {.io_semantics = {.location = location}, .src_type = type});
  b.shader->info.outputs_written |= slot_bit(location);
  b.shader->info.io_lowered = true;
}

// Runs a point of `size` pixels, whose coordinate at the fragment is `coord`.
nir_run_result run_point(const nir_shader* shader, float size, std::array<float, 2> coord) {
  // One fragment has no neighbours to difference against, so the derivative is answered here. The
  // coordinate runs from 0 to 1 across the point, so one pixel changes it by 1 / size: 1/16 for a
  // point of 16 pixels.
  auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
    const auto* intrinsic = instr.as<nir_intrinsic_instr>();
    if (!intrinsic || intrinsic->intrinsic != nir_intrinsic_ddx) return false;
    result[0] = f32(1.0 / size);
    return true;
  };
  return nir_interpret(
      shader, {.system_values = {{nir_intrinsic_load_point_coord_maybe_flipped, {f32(coord[0]), f32(coord[1])}}},
               .intercept = intercept});
}

TEST(point_smooth, alpha_is_the_coverage_of_the_disc) {
  nir_test_shader s;
  store_colour(s.b, FRAG_RESULT_DATA0, s.b.imm_fvec({0.2, 0.4, 0.6, 0.8}));
  store_colour(s.b, FRAG_RESULT_DATA1, s.b.imm_ivec({1, 2, 3, 4}), nir_type_int32);
  store_colour(s.b, FRAG_RESULT_DATA2, s.b.imm_fvec({1, 1, 1, 1}));
  store_colour(s.b, FRAG_RESULT_DEPTH, s.b.imm_float(0.5));
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_point_smooth, false));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  // Each float colour store has its own coverage and discard; depth and integers are left alone.
  EXPECT_EQ(s.count(nir_intrinsic_terminate_if), 2u);
  EXPECT_EQ(s.count(nir_intrinsic_load_point_coord_maybe_flipped), 2u);

  // With 16 pixels the radius is 8. At 0.5 + 7.5/16 the fragment lies 7.5 pixels from the centre,
  // so coverage is 8 - 7.5 = 0.5 and alpha 0.8 * 0.5 = 0.4. At 0.75 the distance is 4 and coverage
  // is full. The corner is about 11.3 pixels away, outside the disc.
  struct {
    std::array<float, 2> coord;
    float alpha;  // of DATA0; a negative value: discarded
  } const cases[] = {{{0.5f, 0.5f}, 0.8f}, {{0.5f + 7.5f / 16, 0.5f}, 0.4f}, {{0.75f, 0.5f}, 0.8f}, {{1, 1}, -1}};
  for (const auto& c : cases) {
    const nir_run_result result = run_point(s.b.shader, 16, c.coord);
    ASSERT_EQ(result.discarded, c.alpha < 0) << c.coord[0];
    if (c.alpha < 0) continue;
    // Coverage scales alpha alone; red and blue keep their stored values.
    EXPECT_FLOAT_EQ(result.output_float(FRAG_RESULT_DATA0, 0), 0.2f);
    EXPECT_FLOAT_EQ(result.output_float(FRAG_RESULT_DATA0, 2), 0.6f);
    EXPECT_NEAR(result.output_float(FRAG_RESULT_DATA0, 3), c.alpha, 1e-5) << c.coord[0];
    EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA1, 3), 4u);
    EXPECT_FLOAT_EQ(result.output_float(FRAG_RESULT_DEPTH), 0.5f);
  }
}

TEST(point_smooth, follows_the_shaders_barycentrics_and_discard_kind) {
  nir_test_shader s;
  // This option makes the expected discard a demote_if where the previous test expects
  // terminate_if.
  s.options.discard_as_demote = true;
  nir_def* bary = s.b.load_barycentric_sample({.interp_mode = INTERP_MODE_NOPERSPECTIVE});
  store_colour(s.b, FRAG_RESULT_COLOR,
               s.b.load_interpolated_input(bary, 0, {.io_semantics = {.location = VARYING_SLOT_COL0}}));
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_point_smooth, true));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  EXPECT_EQ(s.count(nir_intrinsic_demote_if), 1u);
  EXPECT_EQ(s.count(nir_intrinsic_terminate_if), 0u);
  for (nir_intrinsic_instr& load : s.b.impl->each<nir_intrinsic_instr>()) {
    if (load.intrinsic != nir_intrinsic_load_point_coord_maybe_flipped) continue;
    const nir_intrinsic_instr* used = load.src[0].ssa->as<nir_intrinsic_instr>();
    ASSERT_TRUE(used);
    EXPECT_EQ(used->intrinsic, nir_intrinsic_load_barycentric_sample);
    EXPECT_EQ(used->interp_mode(), INTERP_MODE_NOPERSPECTIVE);
    // The coordinate is loaded with a barycentric of the same kind and mode as the shader's own,
    // but from a separate instruction.
    EXPECT_NE(used, bary->parent_instr);
  }
}

TEST(point_smooth, a_shader_without_float_colours_is_unchanged) {
  nir_test_shader s;
  store_colour(s.b, FRAG_RESULT_DATA0, s.b.imm_ivec({1, 2, 3, 4}), nir_type_int32);
  // A 16-bit float colour counts as no float colour here, so it gives no progress either.
  store_colour(s.b, FRAG_RESULT_DATA1, s.b.imm_fvec({1, 2, 3, 4}, 16), nir_type_float16);
  store_colour(s.b, FRAG_RESULT_SAMPLE_MASK, s.b.imm_int(1), nir_type_uint32);
  EXPECT_FALSE(nir_lower_point_smooth(s.b.shader, true));
}

// A fragment shader that copies its inputs to outputs DATA0, DATA1, and so on.
struct texcoord_shader : nir_test_shader {
  nir_variable* input(int location, const glsl_type* type, unsigned component = 0) {
    nir_variable* var = nir_variable_create_at_location(b.shader, nir_var_shader_in, location, type);
    var->data.component = component;
    return var;
  }
  // Each call takes the next DATA slot, so the first value becomes output 0 for expect().
  void output(nir_def* value) {
    nir_variable* var = nir_variable_create_at_location(b.shader, nir_var_shader_out, FRAG_RESULT_DATA0 + outputs++,
                                                        glsl_float_vector_type(value->num_components));
    b.store(var, value);
  }
  // The two components differ, so a read of the wrong one shows in the result.
  nir_run_result run(std::map<nir_io_key, nir_const_value> inputs) {
    return nir_interpret(
        b.shader, {.inputs = inputs, .system_values = {{nir_intrinsic_load_point_coord, {f32(0.25), f32(0.75)}}}});
  }
};

// Compares only as many leading components as there are values, so a scalar output is checked with
// one.
void expect(const nir_run_result& result, unsigned output, std::initializer_list<float> values) {
  unsigned c = 0;
  for (float value : values) EXPECT_FLOAT_EQ(result.output_float(FRAG_RESULT_DATA0 + output, c++), value) << output;
}

TEST(texcoord_replace, selected_coordinates_read_the_point_coordinate) {
  // Bit n of the mask selects TEXn. The last case sets every bit, yet COL0 must still come
  // through, as it is no texture coordinate.
  struct {
    uint32_t mask;
    bool yinvert;
  } const cases[] = {{0, false}, {1u << 2 | 1u << 3, false}, {1u << 2 | 1u << 7, true}, {~0u, false}};
  const int locations[] = {VARYING_SLOT_TEX2, VARYING_SLOT_TEX3, VARYING_SLOT_TEX7, VARYING_SLOT_COL0};
  std::map<nir_io_key, nir_const_value> inputs;
  // 9 lies outside the 0 to 1 range of the point coordinate, so it marks an input that was not
  // replaced.
  for (int location : locations)
    for (unsigned c = 0; c < 4; c++) inputs[{location, c}] = f32(9);
  for (const auto& c : cases) {
    texcoord_shader s;
    s.output(s.b.load(s.input(VARYING_SLOT_TEX2, glsl_vec4_type)));
    s.output(s.b.load(s.input(VARYING_SLOT_TEX3, glsl_float_type, 1)));
    s.output(s.b.load(s.input(VARYING_SLOT_TEX7, glsl_vec2_type)));
    s.output(s.b.load(s.input(VARYING_SLOT_COL0, glsl_vec4_type)));
    nir_pass(s.b.shader, nir_lower_texcoord_replace, c.mask, true, c.yinvert);
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // Expected for mask 0 too, although every output then still reads 9.
    EXPECT_TRUE(s.b.shader->info.system_values_read.test(SYSTEM_VALUE_POINT_COORD));
    const nir_run_result result = s.run(inputs);
    // Inversion turns y into 1 - 0.75 = 0.25 and leaves x alone.
    const float t = c.yinvert ? 0.25f : 0.75f;
    if (c.mask & 1u << 2)
      expect(result, 0, {0.25f, t, 0, 1});
    else
      expect(result, 0, {9, 9, 9, 9});
    // This scalar sits at component 1 of TEX3, so it takes y, not x.
    expect(result, 1, {c.mask & 1u << 3 ? t : 9});
    if (c.mask & 1u << 7)
      expect(result, 2, {0.25f, t});
    else
      expect(result, 2, {9, 9});
    expect(result, 3, {9, 9, 9, 9});
  }
}

// A component read by a constant or a run-time index takes that component of the coordinate, and the index picks
// no slot of its own.
TEST(texcoord_replace, a_component_read_takes_one_component) {
  // Mask 1u << 3 selects only the neighbour of TEX2. If component index 1 were added to the slot,
  // 2 + 1 = 3 would match that bit and wrongly replace the read.
  for (const uint32_t mask : {0u, 1u << 2, 1u << 3}) {
    texcoord_shader s;
    nir_variable* coord = s.input(VARYING_SLOT_TEX2, glsl_vec4_type);
    nir_variable* index = s.input(VARYING_SLOT_VAR0, glsl_int_type);
    // Integer fragment inputs cannot be interpolated, so the index must be flat.
    index->data.interpolation = INTERP_MODE_FLAT;
    s.output(s.b.load(s.b.deref_array(s.b.deref_var(coord), s.b.imm_int(1))));
    s.output(s.b.load(s.b.deref_array(s.b.deref_var(coord), s.b.load(index))));
    nir_pass(s.b.shader, nir_lower_texcoord_replace, mask, true, false);
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    for (unsigned i = 0; i < 4; i++) {
      std::map<nir_io_key, nir_const_value> inputs = {{{VARYING_SLOT_VAR0, 0}, nir_const_value{.as_uint64 = i}}};
      for (unsigned c = 0; c < 4; c++) inputs[{VARYING_SLOT_TEX2, c}] = f32(9);
      const nir_run_result result = s.run(inputs);
      // A replaced vec4 is (x, y, 0, 1), so run-time indices 2 and 3 yield the constants 0 and 1.
      const float replaced[] = {0.25f, 0.75f, 0, 1};
      expect(result, 0, {mask & 1u << 2 ? 0.75f : 9});
      expect(result, 1, {mask & 1u << 2 ? replaced[i] : 9});
    }
  }
}

TEST(texcoord_replace, array_elements_test_their_own_bit) {
  texcoord_shader s;
  // The array covers TEX0 to TEX3, one slot per element, so mask 0b0100 selects element 2 alone,
  // and the run-time index decides whether a read is replaced.
  nir_variable* array = s.input(VARYING_SLOT_TEX0, glsl_array_type_get(glsl_vec4_type, 4));
  nir_variable* index = s.input(VARYING_SLOT_VAR0, glsl_int_type);
  index->data.interpolation = INTERP_MODE_FLAT;
  s.output(s.b.load(s.b.deref_array(s.b.deref_var(array), s.b.load(index))));
  nir_pass(s.b.shader, nir_lower_texcoord_replace, 0b0100u, false, false);
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  // Without the system value, the coordinate comes from an input at the point-coordinate slot.
  ASSERT_TRUE(nir_find_variable_with_location(s.b.shader, nir_var_shader_in, VARYING_SLOT_PNTC));
  EXPECT_TRUE(s.b.shader->info.inputs_read & slot_bit(VARYING_SLOT_PNTC));
  for (unsigned i = 0; i < 4; i++) {
    std::map<nir_io_key, nir_const_value> inputs = {{{VARYING_SLOT_VAR0, 0}, nir_const_value{.as_uint64 = i}},
                                                    {{VARYING_SLOT_PNTC, 0}, f32(0.5)},
                                                    {{VARYING_SLOT_PNTC, 1}, f32(0.125)}};
    // Only the slot of the element being read is filled. For i = 2 that slot holds 3 as well, so a
    // result of 0.5 and 0.125 proves that the read went to the point-coordinate slot.
    for (unsigned c = 0; c < 4; c++) inputs[{int(VARYING_SLOT_TEX0 + i), c}] = f32(3);
    const nir_run_result result = s.run(inputs);
    if (i == 2)
      expect(result, 0, {0.5f, 0.125f, 0, 1});
    else
      expect(result, 0, {3, 3, 3, 3});
  }
}

}  // namespace
}  // namespace brelind
