// The emulations in geometry and fragment shaders, run by the NIR interpreter and translated for spirv-val.
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "drivers/zarn/draw/push_constants.h"
#include "drivers/zarn/emulation/emulation.h"
#include "spirv_check.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

nir_const_value f32(double value) { return nir_const_value_for_float(value, 32); }
// Outputs arrive as 64-bit words. The cast keeps the low 32 bits before reinterpreting them, so a
// 32-bit float comes back bit for bit rather than being converted from an integer.
float as_float(uint64_t bits) { return std::bit_cast<float>(uint32_t(bits)); }

// The push constants that a draw would give, as 32-bit words by member.
struct push_constants {
  // With a scale of 1, one unit after the division by w is one pixel, so tests that leave this
  // default can give their positions in pixels.
  std::array<float, 2> viewport_scale = {1, 1};
  // The low 16 bits are the pattern and the bits from 16 up are the repeat factor. The default has
  // every pattern bit on and a factor of 1, so it removes nothing.
  uint32_t line_stipple_pattern = 0xffff | 1u << 16;
};

// Interprets the shader with push constant loads answered from `pushed`. An intercept that returns
// false leaves the instruction to the interpreter. `inputs` is a copy, and any intercept it
// already holds is replaced; the lambda's references need to last only until nir_interpret
// returns.
nir_run_result run(
    const nir_shader* shader, nir_run_inputs inputs, const push_constants& pushed = {},
    std::function<bool(const nir_intrinsic_instr&, nir_run_inputs::value_reader, nir_const_value*)> also = nullptr) {
  auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* result) {
    const auto* intrinsic = instr.as<nir_intrinsic_instr>();
    if (!intrinsic) return false;
    // `also` is asked first, so a test can answer intrinsics that the switch below does not know,
    // such as the load of the line width, or override one that it does.
    if (also && also(*intrinsic, read, result)) return true;
    if (intrinsic->intrinsic != nir_intrinsic_load_push_constant_zarn) return false;
    // The member is read as a constant, so the load's first source must be an immediate at this
    // point.
    switch (intrinsic->src[0].ssa->const_uint()) {
      case ZARN_GFX_PUSHCONST_VIEWPORT_SCALE:
        result[0] = f32(pushed.viewport_scale[0]);
        result[1] = f32(pushed.viewport_scale[1]);
        return true;
      case ZARN_GFX_PUSHCONST_LINE_STIPPLE_PATTERN: result[0] = {.as_uint64 = pushed.line_stipple_pattern}; return true;
      default: return false;
    }
  };
  inputs.intercept = intercept;
  return nir_interpret(shader, inputs);
}

// A geometry shader of `output` primitives with a position and a colour output.
struct geometry_shader : nir_test_shader {
  explicit geometry_shader(vorl_prim output, unsigned vertices_out, vorl_prim input = VORL_PRIM_POINTS)
      : nir_test_shader(VORL_SHADER_GEOMETRY) {
    geometry_shader_info& gs = b.shader->info.gs;
    gs.input_primitive = input;
    gs.output_primitive = output;
    gs.vertices_in = uint8_t(input == VORL_PRIM_POINTS ? 1 : 3);
    // This is the declared limit, not the number of vertices that the test emits. The passes
    // compute their new limit from it.
    gs.vertices_out = uint16_t(vertices_out);
    gs.invocations = 1;
    gs.active_stream_mask = 1;
    position = nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_POS, glsl_vec4_type);
    colour = nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_VAR0, glsl_vec4_type);
    b.shader->info.outputs_written = slot_bit(VARYING_SLOT_POS) | slot_bit(VARYING_SLOT_VAR0);
  }
  // Vertex v at (v, 0, 0, 1) with colour (10 v, ...).
  void emit(unsigned v, std::array<double, 4> at = {}) {
    // An array of zeros means that no position was given, so this helper cannot place a vertex at
    // (0, 0, 0, 0). Callers that want the origin pass a w of 1.
    b.store(position, at == std::array<double, 4>{} ? b.imm_fvec({double(v), 0, 0, 1})
                                                    : b.imm_fvec({at[0], at[1], at[2], at[3]}));
    b.store(colour, b.imm_fvec({10.0 * v, 1, 2, 3}));
    b.emit_vertex({.stream_id = 0});
  }
  nir_variable* position;
  nir_variable* colour;
};

// The emitted vertices by their position's x, with "|" for each end of primitive.
std::string emitted(const nir_run_result& result) {
  std::string order;
  // Counts the vertex effects in emission order. Outputs are keyed by location, component and this
  // number, so it must advance once for each vertex and not for the ends of primitives.
  unsigned vertex = 0;
  for (const std::string& effect : result.effects) {
    if (effect.starts_with("end")) order += "|";
    if (!effect.starts_with("vertex")) continue;
    order += std::to_string(int(as_float(result.outputs.at({VARYING_SLOT_POS, 0, vertex}))));
    // Every vertex carries its own colour, not whatever the output last held.
    EXPECT_EQ(as_float(result.outputs.at({VARYING_SLOT_VAR0, 0, vertex})),
              10 * as_float(result.outputs.at({VARYING_SLOT_POS, 0, vertex})));
    vertex++;
  }
  return order;
}

// Each strip is taken apart into separate primitives, rotated so that the wanted vertex comes
// first while the winding stays. Vertices 0 to 3 of a triangle strip give 0 1 2 and, reversed for
// the odd triangle, 2 1 3; led by their last vertex these are 201 and 321.
TEST(provoking_vertex_gs, strips_become_primitives_led_by_another_vertex) {
  struct {
    vorl_prim output;
    // `vertices` are emitted and `declared` is the shader's limit. They differ where two vertices
    // are too few for a triangle: nothing is drawn, yet the new limit still follows the
    // declaration.
    unsigned mode, vertices, declared;
    bool end;
    const char* order;
    unsigned vertices_out;
  } const cases[] = {
      {VORL_PRIM_TRIANGLE_STRIP, 1, 5, 5, true, "201|321|423|", 9},
      {VORL_PRIM_TRIANGLE_STRIP, 3, 5, 5, true, "120|", 9},
      {VORL_PRIM_TRIANGLE_STRIP, 1, 4, 4, true, "201|321|", 6},
      {VORL_PRIM_TRIANGLE_STRIP, 1, 2, 4, true, "", 6},
      {VORL_PRIM_LINE_STRIP, 1, 3, 3, true, "10|21|", 4},
      // Vertices after the last end of primitive are still drawn, and points keep their own vertex.
      {VORL_PRIM_LINE_STRIP, 1, 3, 3, false, "10|21|", 4},
      {VORL_PRIM_POINTS, 1, 3, 3, true, "0|1|2|", 3},
  };
  for (const auto& c : cases) {
    geometry_shader s(c.output, c.declared);
    for (unsigned v = 0; v < c.vertices; v++) s.emit(v);
    if (c.end) s.b.end_primitive({.stream_id = 0});
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_provoking_vertex_gs, c.mode));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // A strip of n vertices holds n - 2 triangles of three vertices or n - 1 lines of two: 5
    // declared give 3 * 3 = 9 for triangles, and 3 declared give 2 * 2 = 4 for lines.
    EXPECT_EQ(s.b.shader->info.gs.vertices_out, c.vertices_out) << c.order;
    const nir_run_result result =
        run(s.b.shader, {.system_values = {{nir_intrinsic_load_primitive_id, {{.as_uint64 = 0}}}}});
    const std::string order = emitted(result);
    // For mode 3 only the first primitive is compared; what follows it is left open.
    if (c.mode == 3)
      EXPECT_TRUE(order.starts_with(c.order)) << order;
    else
      EXPECT_EQ(order, c.order);
    expect_valid_spirv(s.b.shader);
  }
}

TEST(points_to_quads_gs, each_point_becomes_a_square_with_its_outputs_at_every_corner) {
  for (bool sized : {true, false}) {
    geometry_shader s(VORL_PRIM_POINTS, 2);
    if (sized) {
      nir_variable* size =
          nir_variable_create_at_location(s.b.shader, nir_var_shader_out, VARYING_SLOT_PSIZ, glsl_float_type);
      s.b.store(size, s.b.imm_float(4));
    }
    s.emit(1, {0.5, 0.25, 0.3, 2});
    s.b.end_primitive({.stream_id = 0});
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_points_to_quads_gs));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    EXPECT_EQ(s.b.shader->info.gs.output_primitive, VORL_PRIM_TRIANGLE_STRIP);
    // The limit grows by four corners for each declared point, 2 * 4 = 8, although the shader
    // emits one point.
    EXPECT_EQ(s.b.shader->info.gs.vertices_out, 8u);
    // The two scales differ, so a corner computed with the wrong axis's scale would miss its
    // expected value. With size 4 the half extents are 0.04 in x and 0.08 in y.
    const nir_run_result result = run(s.b.shader, {}, {.viewport_scale = {100, 50}});
    // Half the size in clip space: size / scale * w / 2.
    const float size = sized ? 4 : 1, hx = size / 100, hy = size / 50;
    // In this order the corners form a strip whose two triangles cover the square. A different
    // order could still hold the same four points but draw another shape.
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    ASSERT_EQ(result.effects.size(), 6u) << result;
    for (unsigned v = 0; v < 4; v++) {
      EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_POS, 0, v})), 0.5f + corners[v][0] * hx);
      EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_POS, 1, v})), 0.25f + corners[v][1] * hy);
      EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_POS, 3, v})), 2);
      EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_VAR0, 0, v})), 10);
    }
    expect_valid_spirv(s.b.shader);
  }
}

// The distance accumulates along the strip in pixels, after the division by w. The steps are (3,
// 4) and (0, -2): the rectangular mode adds their lengths, 5 + 2 = 7, and the other mode adds the
// longer axis of each, 4 + 2 = 6.
TEST(line_stipple_gs, vertices_carry_the_distance_along_the_line) {
  for (bool rectangular : {false, true}) {
    geometry_shader s(VORL_PRIM_LINE_STRIP, 3, VORL_PRIM_LINES);
    s.emit(0, {0, 0, 0, 1});
    s.emit(1, {3, 4, 0, 1});
    s.emit(2, {6, 4, 0, 2});
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_line_stipple_gs, rectangular));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // The colour occupies VAR0, so the distance is found in the next generic slot.
    const nir_variable* stipple = nir_find_variable_with_location(s.b.shader, nir_var_shader_out, VARYING_SLOT_VAR1);
    ASSERT_TRUE(stipple);
    EXPECT_STREQ(stipple->name, "__stipple");
    // The distance is measured on the screen, so it has to be interpolated linearly there.
    // Perspective correction would bend it between vertices with different w, such as the last two
    // here.
    EXPECT_EQ(stipple->data.interpolation, INTERP_MODE_NOPERSPECTIVE);
    const nir_run_result result = run(s.b.shader, {});
    // The third vertex lies at (3, 2) in pixels.
    const float expected[3] = {0, rectangular ? 5.0f : 4.0f, rectangular ? 7.0f : 6.0f};
    for (unsigned v = 0; v < 3; v++)
      EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_VAR1, 0, v})), expected[v]) << v;
    expect_valid_spirv(s.b.shader);
  }
}

// The distance at each sample, divided by the repeat factor, picks a pattern bit. With 0x0f0f and
// factor 1, samples at 0, 4, 8 and 12 read on, off, on, off; with factor 4 they read bits 0 to 3,
// which are all on. A mask that the shader writes is combined by AND: 0b1010 & 0b0011 = 0b0010.
TEST(line_stipple_fs, samples_whose_pattern_bit_is_off_leave_the_mask) {
  struct {
    uint32_t pattern;
    uint32_t own_mask;  // 0: the shader writes none
    uint32_t expected;
  } const cases[] = {
      {0xffff | 1u << 16, 0, 0b1111},
      {0x0000 | 1u << 16, 0, 0},
      // Sample i lies at distance 4 i: bits 0, 4, 8 and 12 of the pattern.
      {0x00ff | 1u << 16, 0, 0b0011},
      {0x0f0f | 1u << 16, 0, 0b0101},
      {0x0f0f | 4u << 16, 0, 0b1111},
      {0x00ff | 1u << 16, 0b1010, 0b0010},
  };
  for (const auto& c : cases) {
    nir_test_shader s;
    nir_variable* colour =
        nir_variable_create_at_location(s.b.shader, nir_var_shader_out, FRAG_RESULT_DATA0, glsl_vec4_type);
    s.b.store(colour, s.b.imm_fvec({1, 1, 1, 1}));
    if (c.own_mask) {
      nir_variable* mask =
          nir_variable_create_at_location(s.b.shader, nir_var_shader_out, FRAG_RESULT_SAMPLE_MASK, glsl_uint_type);
      s.b.store(mask, s.b.imm_int(c.own_mask));
    }
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_line_stipple_fs));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // Source 1 is the sample index. Sample i is given the distance 4 i, which stands in for the
    // interpolation that one interpreted invocation cannot do.
    auto at_sample = [](const nir_intrinsic_instr& instr, nir_run_inputs::value_reader read, nir_const_value* result) {
      if (instr.intrinsic != nir_intrinsic_interp_deref_at_sample) return false;
      result[0] = f32(4.0 * read(instr.src[1].ssa)[0].as_uint32);
      return true;
    };
    // The incoming mask has all four samples covered, so a bit missing from the result was removed
    // by the pattern or by the shader's own mask.
    const nir_run_result result =
        run(s.b.shader, {.system_values = {{nir_intrinsic_load_sample_mask_in, {{.as_uint64 = 0b1111}}}}},
            {.line_stipple_pattern = c.pattern}, at_sample);
    EXPECT_EQ(result.output_uint(FRAG_RESULT_SAMPLE_MASK), c.expected) << std::hex << c.pattern;
    expect_valid_spirv(s.b.shader);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST(smooth_lines_gs, segments_become_strips_around_the_line) {
  for (unsigned vertices : {2u, 3u}) {
    geometry_shader s(VORL_PRIM_LINE_STRIP, vertices, VORL_PRIM_LINES);
    s.emit(0, {0, 0, 0, 1});
    s.emit(1, {10, 0, 0, 1});
    if (vertices == 3) {
      s.b.end_primitive({.stream_id = 0});
      s.emit(2, {10, 0, 0, 1});
      s.emit(3, {10, 10, 0, 1});
    }
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_smooth_lines_gs));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    EXPECT_EQ(s.b.shader->info.gs.output_primitive, VORL_PRIM_TRIANGLE_STRIP);
    EXPECT_EQ(s.b.shader->info.gs.vertices_out, vertices * 8);
    // The shared intercept has no case for the line width, so this one supplies it through `also`.
    // It returns false for other loads, which lets the viewport scale still reach the shared
    // switch.
    auto line_width = [](const nir_intrinsic_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
      if (instr.intrinsic != nir_intrinsic_load_push_constant_zarn ||
          instr.src[0].ssa->const_uint() != ZARN_GFX_PUSHCONST_LINE_WIDTH)
        return false;
      result[0] = f32(1);
      return true;
    };
    const nir_run_result result = run(s.b.shader, {}, {}, line_width);
    // The end of primitive starts a new chain, so the segment from vertex 1 to 2 draws nothing.
    unsigned emitted = 0, ended = 0;
    for (const std::string& effect : result.effects) {
      emitted += effect.starts_with("vertex");
      ended += effect.starts_with("end");
    }
    EXPECT_EQ(emitted, vertices == 2 ? 8u : 16u);
    EXPECT_EQ(ended, vertices == 2 ? 1u : 2u);
    // A 1-pixel line: half a pixel wider and longer than the line on each side.
    const float expected[8][2] = {{-0.5f, -1}, {-0.5f, 1}, {0, -1}, {0, 1}, {10, -1}, {10, 1}, {10.5f, -1}, {10.5f, 1}};
    // The corners come in pairs across the line: before its start, at its start, at its end and
    // past its end. The first four take the colour of vertex 0 and the last four that of vertex 1.
    for (unsigned v = 0; v < 8; v++) {
      EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_POS, 0, v})), expected[v][0]) << v;
      EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_POS, 1, v})), expected[v][1]) << v;
      EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_VAR0, 0, v})), v < 4 ? 0.0f : 10.0f) << v;
    }
    // Component 2 is the coordinate along the line, measured from its middle. The 10-pixel line
    // starts at -5, and the extra half pixel moves the first corner to -5.5.
    EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_VAR1, 2, 0})), -5.5f);
    expect_valid_spirv(s.b.shader);
  }
}

// Each segment of a strip starts where the shader put the vertex before it, not at the last corner drawn there.
TEST(smooth_lines_gs, a_strip_continues_from_the_vertex_that_the_shader_wrote) {
  geometry_shader s(VORL_PRIM_LINE_STRIP, 3, VORL_PRIM_LINES);
  s.emit(0, {0, 0, 0, 1});
  s.emit(1, {10, 0, 0, 1});
  s.emit(2, {10, 10, 0, 1});
  ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_smooth_lines_gs));
  auto line_width = [](const nir_intrinsic_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
    if (instr.intrinsic != nir_intrinsic_load_push_constant_zarn ||
        instr.src[0].ssa->const_uint() != ZARN_GFX_PUSHCONST_LINE_WIDTH)
      return false;
    result[0] = f32(1);
    return true;
  };
  const nir_run_result result = run(s.b.shader, {}, {}, line_width);
  constexpr unsigned corners = 8;
  // The second segment, from (10, 0) up to (10, 10), one pixel wide.
  const float expected[corners][2] = {{11, -0.5f}, {9, -0.5f}, {11, 0},     {9, 0},
                                      {11, 10},    {9, 10},    {11, 10.5f}, {9, 10.5f}};
  for (unsigned v = 0; v < corners; v++) {
    // The first segment takes vertices 0 to 7, so the second one's corners start at 8.
    const unsigned vertex = corners + v;
    EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_POS, 0, vertex})), expected[v][0]) << v;
    EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_POS, 1, vertex})), expected[v][1]) << v;
    EXPECT_FLOAT_EQ(as_float(result.outputs.at({VARYING_SLOT_VAR0, 0, vertex})), v < 4 ? 10.0f : 20.0f) << v;
  }
}

// A fragment shader writing opaque white and an integer colour, lowered for smooth lines. Its modules are validated
// with the variants' (the coverage saturates, which only the optimisation loop lowers for SPIR-V).
struct smooth_line_fragment : nir_test_shader {
  explicit smooth_line_fragment(bool stipple) {
    b.store(nir_variable_create_at_location(b.shader, nir_var_shader_out, FRAG_RESULT_DATA0, glsl_vec4_type),
            b.imm_fvec({1, 1, 1, 1}));
    // The integer colour checks that coverage is applied to floating-point outputs only: `alpha`
    // expects its last component to remain 4.
    b.store(nir_variable_create_at_location(b.shader, nir_var_shader_out, FRAG_RESULT_DATA1, glsl_ivec4_type),
            b.imm_ivec({1, 2, 3, 4}));
    EXPECT_TRUE(zarn_lower_smooth_lines_fs(b.shader, stipple));
    EXPECT_EQ(nir_validation_errors(b.shader), "");
  }

  // The alpha for a line coordinate (x across, half width, y along, half length) and, with stipple, a distance.
  float alpha(std::array<double, 4> line, const push_constants& pushed = {}, double distance = 0) {
    nir_run_inputs inputs;
    // The inputs' places depend on the lowering. With stipple the distance is at VAR0 and the line
    // coordinate at VAR1; without it the line coordinate is at VAR0. The presence of a variable at
    // VAR1 tells the two apart, and the increment moves the coordinate up a slot.
    int location = VARYING_SLOT_VAR0;
    if (nir_find_variable_with_location(b.shader, nir_var_shader_in, VARYING_SLOT_VAR1))
      inputs.inputs[{location++, 0}] = f32(distance);
    for (unsigned c = 0; c < 4; c++) inputs.inputs[{location, c}] = f32(line[c]);
    const nir_run_result result = run(b.shader, inputs, pushed);
    EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA1, 3), 4u);
    return result.output_float(FRAG_RESULT_DATA0, 3);
  }
};

TEST(smooth_lines_fs, alpha_is_the_coverage_of_the_line) {
  // Across the line, coverage is what remains to the half width, at most 1: at 0.75 of a half
  // width of 1 it is 0.25. Half a pixel beyond the half length it has fallen to 0.
  const struct {
    std::array<double, 4> line;
    float alpha;
  } cases[] = {
      {{0, 1, 0, 5}, 1.0f},      // on the line
      {{0.75, 1, 0, 5}, 0.25f},  // near its side
      {{0, 1, 5.5, 5}, 0.0f},    // past its end
      {{0, 1, 0, 0.6}, 0.2f},    // a line shorter than a pixel
  };
  smooth_line_fragment s(false);
  for (const auto& c : cases) EXPECT_NEAR(s.alpha(c.line), c.alpha, 1e-6) << c.line[0] << " " << c.line[2];
}

TEST(smooth_lines_fs, stipple_folds_into_the_coverage) {
  // The line coordinate stays in the middle of a long line for these checks, where the line's own
  // coverage is 1, so a lower alpha comes from the pattern.
  smooth_line_fragment s(true);
  EXPECT_NEAR(s.alpha({0, 1, 0, 5}, {.line_stipple_pattern = 0xffff | 1u << 16}, 3.5), 1.0f, 1e-6);
  EXPECT_NEAR(s.alpha({0, 1, 0, 5}, {.line_stipple_pattern = 0x0000 | 1u << 16}, 3.5), 0.0f, 1e-6);
  // Bit 3 off, the others on: the middle of pixel 3 is off, and half of the pixel across 3 and 4 is.
  EXPECT_NEAR(s.alpha({0, 1, 0, 5}, {.line_stipple_pattern = 0xfff7 | 1u << 16}, 3.5), 0.0f, 1e-6);
  // The pixel around 4.0 spans 3.5 to 4.5: one half falls on bit 3, which is off, and the other on
  // bit 4, which is on.
  EXPECT_NEAR(s.alpha({0, 1, 0, 5}, {.line_stipple_pattern = 0xfff7 | 1u << 16}, 4.0), 0.5f, 1e-6);
}

}  // namespace
}  // namespace brelind
