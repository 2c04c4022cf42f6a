/*
 * Checks passes that turn fixed-function state, such as alpha test, clip planes and pixel
 * rectangles, into shader code, and passes that rewrite texture instructions into simpler ones.
 * The tests build a small shader, run a pass on it and interpret the outcome, so most expectations
 * are numbers rather than instruction patterns. State reaches the lowered shader through uniforms,
 * which a test has to supply under the names the pass gives them. No real texture is read:
 * run_with_textures intercepts texture instructions and lets the test make the texel, often out of
 * the lookup's own sources, so that the output shows what reached the sampler.
 */
#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <set>

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/fixed_function/clip_planes.h"
#include "compiler/nir/lower/fixed_function/color.h"
#include "compiler/nir/lower/fixed_function/pixel_rectangles.h"
#include "compiler/nir/lower/fixed_function/vertex_state.h"
#include "compiler/nir/lower/fixed_function/y_transform.h"
#include "compiler/nir/lower/texture/lower_tex.h"
#include "compiler/nir/lower/texture/sampler_derefs.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Takes doubles so that literals and computed expressions can be mixed in one list; each is
// narrowed to a 32-bit float here.
std::vector<nir_const_value> floats(std::initializer_list<double> values) {
  std::vector<nir_const_value> result;
  for (double value : values) result.push_back(nir_const_value_for_float(value, 32));
  return result;
}

// Writes an output in its lowered form and records the slot and the lowered state in the shader
// info, so that the info agrees with the code when a pass consults it. `component` is the first
// component written, which lets a test write one vec4 in several pieces.
void store(nir_builder& b, unsigned location, nir_def* value, unsigned component = 0,
           nir_alu_type type = nir_type_float) {
  b.store_output(value, 0, {.component = component, .io_semantics = {.location = location}, .src_type = type});
  b.shader->info.outputs_written |= slot_bit(location);
  b.shader->info.io_lowered = true;
}

// Compares from component 0 on and only as many components as are listed, so a short list leaves
// the rest of the slot unchecked.
void expect_output(const nir_run_result& result, int location, std::initializer_list<float> values) {
  unsigned i = 0;
  for (float value : values) EXPECT_NEAR(result.output_float(location, i++), value, 1e-3) << "slot " << location;
}

// Runs a shader on 64x32 textures whose texels `sample` makes from the instruction and a reader of its float sources.
nir_run_result run_with_textures(nir_shader* shader, auto sample, nir_run_inputs inputs = {}) {
  // Returning false leaves an instruction to the interpreter, so only texture instructions are
  // answered here.
  auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* result) {
    auto* tex = instr.as<nir_tex_instr>();
    if (!tex) return false;
    auto source = [&](nir_tex_src_type type, unsigned i = 0) { return read(tex->find(type))[i]; };
    // Size queries are answered here with 64 and 32 and never reach `sample`, so a test's callback
    // sees only the other texture operations, including any that a pass has added.
    const std::vector texel =
        tex->op == nir_texop_txs ? std::vector<nir_const_value>{{64}, {32}} : sample(*tex, source);
    std::copy(texel.begin(), texel.end(), result);
    return true;
  };
  // Replaces whatever intercept the caller's inputs held; their values, system values and uniforms
  // are kept.
  inputs.intercept = intercept;
  return nir_interpret(shader, inputs);
}

TEST(fixed_function, alpha_is_tested_where_it_is_written) {
  for (unsigned func = COMPARE_FUNC_NEVER; func <= COMPARE_FUNC_ALWAYS; func++) {
    nir_test_shader s;
    // The colour is written in two pieces and only the second holds alpha, 0.5. The test has to
    // use component 3 of the slot: the 9s around it would pass or fail quite differently against
    // the references.
    store(s.b, FRAG_RESULT_DATA0, s.b.imm_fvec({9, 9}));
    store(s.b, FRAG_RESULT_DATA0, s.b.imm_fvec({9, 0.5}), 2);
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_alpha_test, compare_func(func), false, nir_state_token{1}));
    // NEVER and ALWAYS too test a 1-bit condition.
    EXPECT_EQ(nir_validation_errors(s.b.shader), "") << func;
    // The bits of a function say whether less, equal and greater pass.
    const double references[] = {0.75, 0.5, 0.25};
    // Alpha 0.5 is less than the first reference, equal to the second and greater than the third,
    // which matches bits 0, 1 and 2 of the function. Less-or-equal has bits 0 and 1 set, so it
    // keeps the fragment for 0.75 and 0.5 and discards it for 0.25.
    for (unsigned i = 0; i < 3; i++)
      EXPECT_EQ(nir_interpret(s.b.shader, {.uniforms = {{"gl_AlphaRefVORL", floats({references[i]})}}}).discarded,
                !(func & bit(i)));
  }
}

TEST(fixed_function, colours_are_chosen_by_facing_and_only_floats_clamped) {
  nir_test_shader s;
  store(
      s.b, FRAG_RESULT_DATA0,
      s.b.load_interpolated_input(s.b.load_barycentric_pixel(), 0, {.io_semantics = {.location = VARYING_SLOT_COL1}}));
  // An integer output of 7 lies outside the range 0 to 1, so it would change if the clamp did not
  // look at the type of the store.
  store(s.b, FRAG_RESULT_DATA1, s.b.imm_int(7), 0, nir_type_int);
  // Flattening comes first, so the facing choice is made on flat loads; the count below confirms
  // that no interpolated load is left after the passes.
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_flatshade_color_inputs));
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_two_sided_color, true));
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_clamp_color_outputs));
  EXPECT_EQ(s.count(nir_intrinsic_load_interpolated_input), 0u);
  for (bool front : {false, true}) {
    const nir_run_result result = nir_interpret(
        s.b.shader, {.inputs = {{{VARYING_SLOT_COL1}, floats({2})[0]}, {{VARYING_SLOT_BFC1}, floats({0.25})[0]}},
                     .system_values = {{nir_intrinsic_load_front_face, {{front}}}}});
    // The front colour of 2 is clamped to 1, while the back colour of 0.25 lies in range and
    // passes through, so each facing gives a value that the other cannot.
    expect_output(result, FRAG_RESULT_DATA0, {front ? 1.0f : 0.25f});
    EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA1), 7u);
  }
}

// Which stores and loads the colour passes touch: the first colour buffer is alpha tested, every colour clamped,
// only unqualified colours flattened, and nothing else changed.
TEST(fixed_function, colour_passes_touch_only_colours) {
  const nir_state_token reference{1};
  enum access_kind : uint8_t { stored, loaded };
  // The three flags say which of the passes should report a change. A row that leaves them out
  // expects that none does.
  struct touch_row {
    const char* what;
    gl_shader_stage stage;
    access_kind access;
    unsigned location;
    glsl_interp_mode interpolation = INTERP_MODE_NONE;
    bool tested = false, clamped = false, flattened = false;
  };
  const touch_row rows[] = {
      {"first colour buffer", VORL_SHADER_FRAGMENT, stored, FRAG_RESULT_DATA0, INTERP_MODE_NONE, true, true},
      {"second colour buffer", VORL_SHADER_FRAGMENT, stored, FRAG_RESULT_DATA1, INTERP_MODE_NONE, false, true},
      {"depth", VORL_SHADER_FRAGMENT, stored, FRAG_RESULT_DEPTH},
      {"vertex colour", VORL_SHADER_VERTEX, stored, VARYING_SLOT_BFC1, INTERP_MODE_NONE, false, true},
      {"control shader colour", VORL_SHADER_TESS_CTRL, stored, VARYING_SLOT_COL0},
      {"unqualified colour input", VORL_SHADER_FRAGMENT, loaded, VARYING_SLOT_COL0, INTERP_MODE_NONE, false, false,
       true},
      {"smooth colour input", VORL_SHADER_FRAGMENT, loaded, VARYING_SLOT_COL0, INTERP_MODE_SMOOTH},
      {"unqualified generic input", VORL_SHADER_FRAGMENT, loaded, VARYING_SLOT_VAR0},
  };
  for (const touch_row& row : rows) {
    SCOPED_TRACE(row.what);
    nir_test_shader s(row.stage);
    nir_builder& b = s.b;
    // An input's interpolation qualifier is carried by the barycentric that feeds the load, so
    // that is where the row's mode goes.
    if (row.access == loaded)
      s.output(b.load_interpolated_input(b.load_barycentric_pixel({.interp_mode = row.interpolation}), 0,
                                         {.components = 4, .io_semantics = {.location = row.location}}));
    else
      store(b, row.location, b.imm_fvec({2, 2, 2, 2}));
    // The passes run one after another on the same shader, and each returns whether it changed
    // anything. A row with no flags set must therefore get false from all of them.
    EXPECT_EQ(nir_lower_alpha_test(b.shader, COMPARE_FUNC_LESS, false, reference), row.tested);
    EXPECT_EQ(s.shader->info.fs.uses_discard, row.tested);
    EXPECT_EQ(nir_lower_clamp_color_outputs(b.shader), row.clamped);
    EXPECT_EQ(nir_lower_flatshade_color_inputs(b.shader), row.flattened);
    // A flattened colour is recognised by its load_input, which takes no barycentric; the shader
    // has no such load before the pass.
    EXPECT_EQ(s.count(nir_intrinsic_load_input), unsigned(row.flattened));
    EXPECT_EQ(nir_validation_errors(b.shader), "");
  }
}

TEST(fixed_function, clip_distances_use_a_clip_vertex_written_in_branches) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  nir_builder& b = s.b;
  // The condition is constant false, so the values come from the second branch, and the store
  // after the branches adds z and w. The clip vertex is (1, 2, 3, 1), which no single store holds,
  // so the pass has to gather it from its pieces.
  b.if_else(
      b.imm_bool(false), [&] { store(b, VARYING_SLOT_CLIP_VERTEX, b.imm_fvec({0, 0})); },
      [&] { store(b, VARYING_SLOT_CLIP_VERTEX, b.imm_fvec({1, 2})); });
  store(b, VARYING_SLOT_CLIP_VERTEX, b.imm_fvec({3, 1}), 2);
  const nir_state_token planes[8] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}};
  // Bits 2 and 5 enable two planes, one in each of the two distance slots: plane 2 is component 2
  // of the first, and plane 5 is component 1 of the second.
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_clip_planes_vs, 0b100100, true, true, planes));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_point_size_to_state_value, nir_state_token{2}));
  // A distance is the dot product of plane and clip vertex: 1 + 2 + 3 + 1 = 7 for plane 2 and -2
  // for plane 5. The components of disabled planes before them are 0. The point size of 9 is held
  // between its limits 1 and 4, which gives 4.
  const nir_run_result result =
      nir_interpret(b.shader, {.uniforms = {{"gl_ClipPlane2VORL", floats({1, 1, 1, 1})},
                                            {"gl_ClipPlane5VORL", floats({0, -1, 0, 0})},
                                            {"gl_PointSizeClampedVORL", floats({9, 1, 4, 0})}}});
  expect_output(result, VARYING_SLOT_CLIP_DIST0, {0, 0, 7, 0});
  expect_output(result, VARYING_SLOT_CLIP_DIST1, {0, -2});
  expect_output(result, VARYING_SLOT_PSIZ, {4});
  // The clip vertex is only an input to the distances, so its own output has to be gone
  // afterwards.
  EXPECT_FALSE(result.outputs.contains({VARYING_SLOT_CLIP_VERTEX}));
}

TEST(fixed_function, disabling_a_plane_spares_cull_distances) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  // Two of the three distances stored below are clip distances; the third lies past them and is a
  // cull distance.
  s.shader->info.clip_distance_array_size = 2;
  store(s.b, VARYING_SLOT_CLIP_DIST0, s.b.imm_fvec({-1, -2, -3}));
  // Only plane 1 stays enabled. Plane 0 is zeroed, so it can no longer clip, while -3 survives
  // although bit 2 of the mask is clear too, because the mask speaks of clip planes only.
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_clip_disable, 0b10));
  expect_output(nir_interpret(s.b.shader), VARYING_SLOT_CLIP_DIST0, {0, -2, -3});
}

// A store whose slot is chosen at run time zeroes, in either slot, the distances of the planes disabled there.
TEST(fixed_function, disabling_planes_follows_a_dynamic_slot) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  s.shader->info.clip_distance_array_size = 8;
  nir_def* slot = s.int_input();
  s.b.store_output(s.b.imm_fvec({-1, -2, -3}), slot,
                   {.component = 1, .io_semantics = {.location = VARYING_SLOT_CLIP_DIST0, .num_slots = 2}});
  s.shader->info.io_lowered = true;
  // Planes 2 and 6 are off: component 2 of either slot.
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_clip_disable, 0b10111011));
  for (unsigned offset : {0u, 1u}) {
    SCOPED_TRACE(offset);
    const nir_run_result result = nir_interpret(s.b.shader, {.inputs = {{{0}, {offset}}}});
    const int location = VARYING_SLOT_CLIP_DIST0 + offset;
    for (unsigned i = 0; i < 3; i++) {
      // The store begins at component 1 and a slot holds four planes. For offset 1 and i = 1 this
      // is 4 + 1 + 1 = 6, a disabled plane, so 0 is expected in place of -2.
      const unsigned plane = 4 * offset + 1 + i;
      EXPECT_EQ(result.output_float(location, 1 + i), plane == 2 || plane == 6 ? 0.0f : -float(i + 1))
          << "component " << 1 + i;
    }
  }
}

TEST(fixed_function, fragment_position_follows_the_shaders_conventions) {
  // The driver counts from the top of a window ten pixels high, and gives the centre of pixel (3, 1).
  const struct {
    bool upper_left, integer;
    float x, y;
  } cases[] = {{false, false, 3.5, 8.5}, {false, true, 3, 8}, {true, false, 3.5, 1.5}, {true, true, 3, 1}};
  for (const auto [upper_left, integer, x, y] : cases) {
    nir_test_shader s;
    s.shader->info.fs.origin_upper_left = upper_left;
    s.shader->info.fs.pixel_center_integer = integer;
    store(s.b, FRAG_RESULT_DATA0, s.b.load_frag_coord());
    ASSERT_TRUE(
        nir_pass(s.b.shader, nir_lower_wpos_ytransform,
                 wpos_ytransform_options{.origin_upper_left_supported = true, .center_half_integer_supported = true}));
    // For a lower-left origin the first pair of the uniform maps y to 1.5 * -1 + 10 = 8.5, while
    // an upper-left origin keeps 1.5. Integer pixel centres lie half a pixel lower in x and y, so
    // 3.5 becomes 3 and 8.5 becomes 8. z and w pass through unchanged.
    expect_output(
        nir_interpret(s.b.shader, {.system_values = {{nir_intrinsic_load_frag_coord, floats({3.5, 1.5, 0.25, 1})}},
                                   .uniforms = {{"gl_FbWposYTransform", floats({-1, 10, 1, 0})}}}),
        FRAG_RESULT_DATA0, {x, y, 0.25, 1});
  }
}

// What follows the direction of y turns with it: sample positions within the pixel, interpolation offsets and
// derivatives along y.
TEST(fixed_function, sample_positions_offsets_and_derivatives_follow_y) {
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    nir_test_shader s;
    nir_builder& b = s.b;
    store(b, FRAG_RESULT_DATA0, b.load_sample_pos());
    store(b, FRAG_RESULT_DATA1, b.load_barycentric_at_offset(b.imm_fvec({0.25, 0.125})));
    store(b, FRAG_RESULT_DATA2, b.ddy(b.imm_float(3)));
    ASSERT_TRUE(nir_pass(b.shader, nir_lower_wpos_ytransform, wpos_ytransform_options{}));
    // A barycentric gives its offset back, and a derivative its operand, so that what they are given can be seen.
    auto intercept = [](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* result) {
      auto* intrinsic = instr.as<nir_intrinsic_instr>();
      // Everything but these two intrinsics is left to the interpreter, including the arithmetic
      // that the pass has put around them.
      if (!intrinsic || (intrinsic->intrinsic != nir_intrinsic_load_barycentric_at_offset &&
                         intrinsic->intrinsic != nir_intrinsic_ddy))
        return false;
      std::copy_n(read(intrinsic->src[0].ssa), intrinsic->def.num_components, result);
      return true;
    };
    // The first pair is the scale and offset in use, the second its opposite. The offset of 10
    // belongs to window positions and must not show up in any of the three results below.
    const std::vector transform = inverted ? floats({-1, 10, 1, 0}) : floats({1, 0, -1, 10});
    const nir_run_result result =
        nir_interpret(b.shader, {.system_values = {{nir_intrinsic_load_sample_pos, floats({0.25, 0.125})}},
                                 .uniforms = {{"gl_FbWposYTransform", transform}},
                                 .intercept = intercept});
    // A sample position stays inside its pixel, so inverting 0.125 gives 1 - 0.125 = 0.875. An
    // interpolation offset is relative to the centre and only changes sign, as does the
    // derivative. x is untouched in both cases.
    expect_output(result, FRAG_RESULT_DATA0, {0.25, inverted ? 0.875f : 0.125f});
    expect_output(result, FRAG_RESULT_DATA1, {0.25, inverted ? -0.125f : 0.125f});
    expect_output(result, FRAG_RESULT_DATA2, {inverted ? -3.0f : 3.0f});
  }
}

TEST(fixed_function, draw_pixels_scales_and_maps_every_channel) {
  nir_test_shader s;
  // Reads only green, blue and alpha, so the pass has to pick the matching channels of the texel
  // for a load that starts at component 1.
  store(s.b, FRAG_RESULT_DATA0,
        s.b.load_input(0, {.components = 3, .component = 1, .io_semantics = {.location = VARYING_SLOT_COL0}}));
  ASSERT_TRUE(nir_pass(
      s.b.shader, nir_lower_drawpixels,
      drawpixels_options{.image_sampler = 1, .map_sampler = 2, .use_pixel_maps = true, .use_scale_bias = true}));
  // The callback below tells image and maps apart by texture index, so the sampler derefs have to
  // become indices before the shader is run.
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_sampler_derefs));
  auto sample = [](const nir_tex_instr& tex, auto source) {
    const float u = source(nir_tex_src_coord).as_float32, v = source(nir_tex_src_coord, 1).as_float32;
    return tex.texture_index == 2 ? floats({u + 100, v + 200, u + 300, v + 400}) : floats({1, 2, 3, 4});
  };
  // Scale and bias turn the texel (1, 2, 3, 4) into (3, 5, 7, 9). The maps are looked up at (3, 5)
  // for red and green and at (7, 9) for blue and alpha, giving 3 + 100, 5 + 200, 7 + 300 and 9 +
  // 400. The shader reads the last three.
  expect_output(
      run_with_textures(s.b.shader, sample,
                        {.uniforms = {{"gl_PTscale", floats({2, 2, 2, 2})}, {"gl_PTbias", floats({1, 1, 1, 1})}}}),
      FRAG_RESULT_DATA0, {205, 307, 409});
}

// Each vertex a geometry shader emits gets the distances of the position it has then.
// Without scale, bias or maps the colour is the image's texel, looked up at the interpolated coordinate, while the
// shader's own reads of that coordinate see the current raster coordinate; each read of the colour looks up anew.
TEST(fixed_function, draw_pixels_give_the_texel_and_the_raster_coordinate) {
  nir_test_shader s;
  nir_builder& b = s.b;
  for (unsigned location : {FRAG_RESULT_DATA0, FRAG_RESULT_DATA1})
    store(b, location,
          b.load_interpolated_input(b.load_barycentric_pixel(), 0,
                                    {.components = 4, .io_semantics = {.location = VARYING_SLOT_COL0}}));
  store(b, FRAG_RESULT_DATA2, b.load_input(0, {.components = 4, .io_semantics = {.location = VARYING_SLOT_TEX0}}));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_drawpixels, drawpixels_options{.image_sampler = 1, .map_sampler = 2}));
  EXPECT_EQ(s.count<nir_tex_instr>(), 2u);
  std::set<std::string_view> uniforms;
  // The insertion fails for a name that is already there, so this also checks that the two lookups
  // share one sampler variable. With scale, bias and maps off, no uniform for them may appear
  // either.
  for (const nir_variable& var : s.shader->variables_of(nir_var_uniform)) EXPECT_TRUE(uniforms.insert(var.name).second);
  EXPECT_EQ(uniforms, (std::set<std::string_view>{"drawpix", "gl_MultiTexCoord0"}));

  ASSERT_TRUE(nir_pass(b.shader, nir_lower_sampler_derefs));
  auto sample = [](const nir_tex_instr&, auto source) {
    return std::vector<nir_const_value>{source(nir_tex_src_coord), source(nir_tex_src_coord, 1), floats({9})[0],
                                        floats({10})[0]};
  };
  // The interpolated coordinate and the raster coordinate get different values, so each output
  // shows which of the two it was made from. The callback returns the coordinate as red and green.
  const nir_run_result result = run_with_textures(
      b.shader, sample,
      {.inputs = {{{VARYING_SLOT_TEX0, 0}, floats({0.25})[0]}, {{VARYING_SLOT_TEX0, 1}, floats({0.75})[0]}},
       .uniforms = {{"gl_MultiTexCoord0", floats({5, 6, 7, 8})}}});
  for (unsigned location : {FRAG_RESULT_DATA0, FRAG_RESULT_DATA1}) expect_output(result, location, {0.25, 0.75, 9, 10});
  expect_output(result, FRAG_RESULT_DATA2, {5, 6, 7, 8});
}

TEST(fixed_function, geometry_shaders_clip_each_emitted_vertex) {
  nir_test_shader s(VORL_SHADER_GEOMETRY);
  nir_builder& b = s.b;
  nir_variable* position =
      nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_POS, glsl_vec4_type);
  // The two vertices have different positions, so a distance computed once, or from the last
  // position only, would be wrong for one of them.
  for (const auto& vertex : {std::array{1.0, 2.0, 3.0, 1.0}, std::array{0.0, 1.0, 0.0, 1.0}}) {
    b.store(position, b.imm_fvec(vertex));
    b.emit_vertex();
  }
  const nir_state_token planes[8] = {{1, 0}, {1, 1}};
  // Bit 1 enables plane 1 alone. The array still has two elements, because it must reach up to the
  // highest enabled plane, and the element of plane 0 is written as 0.
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_clip_planes_gs, 0b10, true, planes));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  EXPECT_EQ(b.shader->info.clip_distance_array_size, 2);
  const nir_run_result result = nir_interpret(b.shader, {.uniforms = {{"gl_ClipPlane1VORL", floats({1, 1, 0, -1})}}});
  // The plane (1, 1, 0, -1) gives 1 + 2 - 1 = 2 for the first vertex and 0 + 1 - 1 = 0 for the
  // second.
  const float distances[] = {2, 0};
  for (unsigned vertex = 0; vertex < 2; vertex++) {
    EXPECT_EQ(result.outputs.at({VARYING_SLOT_CLIP_DIST0, 0, vertex}), 0u) << "the disabled plane";
    // Outputs are kept as raw bits under slot, component and emitted vertex, so the float is taken
    // back out of the low 32 bits.
    EXPECT_EQ(std::bit_cast<float>(uint32_t(result.outputs.at({VARYING_SLOT_CLIP_DIST0, 1, vertex}))),
              distances[vertex]);
  }
}

// In lowered IO, the position that each vertex was given in pieces is gathered before the vertex is emitted.
TEST(fixed_function, lowered_geometry_shaders_clip_each_emitted_vertex) {
  for (const bool use_array : {false, true}) {
    SCOPED_TRACE(use_array);
    nir_test_shader s(VORL_SHADER_GEOMETRY);
    nir_builder& b = s.b;
    for (const auto& vertex : {std::array{1.0, 2.0, 3.0, 1.0}, std::array{0.0, 1.0, 5.0, 1.0}}) {
      // z and w are written before x and y, so neither the order of the stores nor the last store
      // alone gives the position; the pieces have to be joined by component.
      store(b, VARYING_SLOT_POS, b.imm_fvec({vertex[2], vertex[3]}), 2);
      store(b, VARYING_SLOT_POS, b.imm_fvec({vertex[0], vertex[1]}));
      b.emit_vertex();
    }
    const nir_state_token planes[8] = {{1, 0}, {1, 1}};
    // The results must be the same with and without an array of distances, so the checks below do
    // not depend on use_array.
    ASSERT_TRUE(nir_pass(b.shader, nir_lower_clip_planes_gs, 0b10, use_array, planes));
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(b.shader->info.clip_distance_array_size, 2);
    EXPECT_TRUE(b.shader->info.outputs_written & slot_bit(VARYING_SLOT_CLIP_DIST0));
    const nir_run_result result =
        nir_interpret(b.shader, {.uniforms = {{"gl_ClipPlane1VORL", floats({1, 1, 0.5, -1})}}});
    // The plane (1, 1, 0.5, -1) gives 1 + 2 + 1.5 - 1 = 3.5 and 0 + 1 + 2.5 - 1 = 2.5. Both sums
    // need a part from each of the two stores.
    const float distances[] = {3.5, 2.5};
    for (unsigned vertex = 0; vertex < 2; vertex++) {
      EXPECT_EQ(result.outputs.at({VARYING_SLOT_CLIP_DIST0, 0, vertex}), 0u) << "the disabled plane";
      EXPECT_EQ(std::bit_cast<float>(uint32_t(result.outputs.at({VARYING_SLOT_CLIP_DIST0, 1, vertex}))),
                distances[vertex]);
    }
  }
}

// A bitmap's texel decides whether the fragment is drawn, by its alpha or, if asked, its red.
TEST(fixed_function, bitmaps_discard_where_the_texel_is_set) {
  // In all rows but the first, red and alpha differ, so reading the wrong channel would turn the
  // outcome round.
  const struct {
    bool use_x_channel;
    double red, alpha;
    bool discarded;
  } cases[] = {
      {false, 0, 0, false}, {false, 0, 1, true}, {false, 1, 0, false}, {true, 1, 0, true}, {true, 0, 1, false}};
  for (const auto& c : cases) {
    nir_test_shader s;
    store(s.b, FRAG_RESULT_DATA0, s.b.imm_fvec({1, 2, 3, 4}));
    ASSERT_TRUE(
        nir_pass(s.b.shader, nir_lower_bitmap, bitmap_options{.bitmap_sampler = 3, .use_x_channel = c.use_x_channel}));
    EXPECT_TRUE(s.shader->info.fs.uses_discard);
    auto sample = [&](const nir_tex_instr&, auto) { return floats({c.red, 0, 0, c.alpha}); };
    EXPECT_EQ(run_with_textures(s.b.shader, sample).discarded, c.discarded) << c.use_x_channel << c.red << c.alpha;
  }
}

TEST(fixed_function, point_coordinates_flip_only_where_the_driver_asks) {
  for (bool flip : {false, true}) {
    nir_test_shader s;
    s.options.flip_point_coord_y = flip;
    store(s.b, FRAG_RESULT_DATA0, s.b.load_point_coord());
    // The pass reports a change only when the option is set. The uniform's first pair then maps y
    // to 0.75 * -1 + 1 = 0.25, while x stays as it is.
    EXPECT_EQ(nir_pass(s.b.shader, nir_lower_pntc_ytransform, nir_state_token{4}), flip);
    expect_output(nir_interpret(s.b.shader, {.system_values = {{nir_intrinsic_load_point_coord, floats({0.25, 0.75})}},
                                             .uniforms = {{"gl_PntcYTransform", floats({-1, 1, 0, 0})}}}),
                  FRAG_RESULT_DATA0, {0.25, flip ? 0.25f : 0.75f});
  }
}

// The patch size comes from the constant, or else from one uniform however often it is read.
TEST(fixed_function, patch_vertices_become_a_constant_or_one_uniform) {
  const nir_state_token token{5};
  // The state token is given in both cases, so the first shows that a nonzero count wins over it
  // and the second that a count of 0 falls back to it.
  for (const auto& [count, state] : {std::pair{3u, &token}, std::pair{0u, &token}}) {
    nir_test_shader s(VORL_SHADER_TESS_EVAL);
    s.output(s.b.load_patch_vertices_in());
    s.output(s.b.load_patch_vertices_in());
    // With neither a count nor a state token there is nothing to replace the load by, so the pass
    // must report no change; the shader then goes on to the real run as it was built.
    EXPECT_FALSE(nir_lower_patch_vertices(s.b.shader, 0, nullptr));
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_patch_vertices, count, state));
    EXPECT_EQ(s.count(nir_intrinsic_load_patch_vertices_in), 0u);
    unsigned uniforms = 0;
    for (nir_variable& var : s.shader->variables_of(nir_var_uniform))
      uniforms += std::string_view(var.name) == "gl_PatchVerticesIn";
    EXPECT_EQ(uniforms, count ? 0u : 1u);
    // The uniform holds 7 in both cases. With a count of 3 the outputs must still read 3, which
    // shows that the uniform plays no part.
    const nir_run_result result =
        nir_interpret(s.b.shader, {.uniforms = {{"gl_PatchVerticesIn", {nir_const_value_for_int(7, 32)}}}});
    for (unsigned slot : {0, 1}) EXPECT_EQ(result.output_uint(slot), count ? count : 7u);
  }
}

// Every run passes the edge flag through a slot pair of its own.
TEST(fixed_function, edge_flags_pass_through_new_slots) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  // Slots 0 and 1 count as taken, so the first run has to use base 2 and the second base 3, for
  // inputs and outputs alike. Both totals end at 4.
  s.shader->num_inputs = s.shader->num_outputs = 2;
  for (unsigned run = 0; run < 2; run++) ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_passthrough_edgeflags));
  EXPECT_TRUE(s.shader->info.vs.needs_edge_flag);
  EXPECT_EQ(s.shader->num_inputs, 4u);
  EXPECT_EQ(s.shader->num_outputs, 4u);
  std::set<int> input_bases, output_bases;
  for (nir_intrinsic_instr& io : s.b.impl->each<nir_intrinsic_instr>()) {
    if (io.intrinsic == nir_intrinsic_load_input) input_bases.insert(io.base());
    if (io.intrinsic == nir_intrinsic_store_output) output_bases.insert(io.base());
  }
  EXPECT_EQ(input_bases, (std::set{2, 3}));
  EXPECT_EQ(output_bases, (std::set{2, 3}));
  const nir_run_result result = nir_interpret(s.b.shader, {.inputs = {{{VERT_ATTRIB_EDGEFLAG}, floats({1})[0]}}});
  EXPECT_EQ(result.output_float(VARYING_SLOT_EDGE), 1);
}

TEST(textures, sampler_indices_are_clamped_level_by_level) {
  nir_test_shader s;
  nir_builder& b = s.b;
  nir_variable* samplers = nir_variable_create(
      b.shader, nir_var_uniform, glsl_array_type_get(glsl_array_type_get(glsl_bare_sampler_type(), 4), 3), "s");
  samplers->data.binding = 2;
  // The samplers form 3 rows of 4. The first index is a constant, while the other two are sums, 2
  // and 51, that are only known when the shader runs.
  for (nir_def* inner : {b.imm_int(9), b.iadd(1, 1), b.iadd(50, 1)})
    s.output(
        b.tex({}, {{nir_tex_src_texture_deref, &b.deref_array(b.deref_array(b.deref_var(samplers), 1), inner)->def}}));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_sampler_derefs));
  const nir_run_result result = run_with_textures(b.shader, [](const nir_tex_instr& tex, auto source) {
    // A constant index ends up wholly in texture_index and leaves the lookup without sources; one
    // computed at run time adds an offset source. The sum of both is the sampler that is used.
    return floats({double(tex.texture_index + (tex.src.empty() ? 0 : source(nir_tex_src_texture_offset).as_uint32))});
  });
  // The constant 9 is held to the last column, 2 + 4 + 3 = 9, where the leading 2 is the binding
  // and the 4 skips row 0. The sum of 2 gives 2 + 4 + 2 = 8. The sum of 51 ends at 2 + 11 = 13,
  // the last of the 12 samplers.
  expect_output(result, 0, {9});
  expect_output(result, 2, {8});
  expect_output(result, 4, {13});
}

// The coordinate and level of detail that reach the sampler after lowering.
nir_run_result sampled_position(nir_test_shader& s, nir_def* texel, const nir_lower_tex_options& options) {
  s.output(texel, nir_type_float);
  // An expectation rather than an assertion, because gtest's fatal assertions need a function that
  // returns nothing.
  EXPECT_TRUE(nir_pass(s.b.shader, nir_lower_tex, options));
  return run_with_textures(s.b.shader, [](const nir_tex_instr& tex, auto source) {
    // The texel is s, t and the explicit level, with 0 standing for a lookup that has no level
    // source.
    return std::vector{source(nir_tex_src_coord), source(nir_tex_src_coord, 1),
                       tex.find(nir_tex_src_lod) ? source(nir_tex_src_lod) : nir_const_value{}};
  });
}

TEST(textures, coordinates_are_projected_offset_normalised_and_clamped) {
  const struct {
    glsl_sampler_dim dim;
    float s, t;
  } cases[] = {{GLSL_SAMPLER_DIM_RECT, 9 / 64.0, 6 / 32.0}, {GLSL_SAMPLER_DIM_2D, 8 + 1 / 64.0, 1}};
  // Projection halves (16, 8) to (8, 4) in both cases. The rectangle adds its offset in texels,
  // (9, 6), and divides by the size of 64 by 32. The 2D coordinate is normalised already, so its
  // offset is divided instead: s is 8 + 1/64, and t is 4 + 2/32, which is clamped to 1. Only t is
  // clamped, hence the large s.
  for (const auto [dim, want_s, want_t] : cases) {
    nir_test_shader s;
    nir_def* texel = s.b.tex({.sampler_dim = dim}, {{nir_tex_src_coord, s.b.imm_fvec({16, 8})},
                                                    {nir_tex_src_projector, s.b.imm_float(2)},
                                                    {nir_tex_src_offset, s.b.imm_ivec({1, 2})}});
    expect_output(sampled_position(s, texel, {.lower_rect = true, .saturate_t = 1}), 0, {want_s, want_t});
  }
}

TEST(textures, gradients_become_the_level_of_their_footprint) {
  nir_test_shader flat, cube;
  auto with_gradients = [](nir_builder& b, glsl_sampler_dim dim, nir_def* coord, nir_def* dx) {
    // The y gradient is half the x gradient, so x is the longer one and decides the level.
    return b.tex({.op = nir_texop_txd, .sampler_dim = dim},
                 {{nir_tex_src_coord, coord}, {nir_tex_src_ddx, dx}, {nir_tex_src_ddy, b.fmul(dx, 0.5)}});
  };
  nir_def* texel = with_gradients(flat.b, GLSL_SAMPLER_DIM_2D, flat.b.imm_fvec({0, 0}), flat.b.imm_fvec({0, 0.25}));
  // A step of 0.25 along t covers 8 of the 32 rows, and log2(8) = 3. Measuring it against the
  // width of 64 would give 4.
  expect_output(sampled_position(flat, texel, {.lower_txd_all = true}), 0, {0, 0, 3});
  // A step of 1 at distance 2 is a quarter of the face.
  texel = with_gradients(cube.b, GLSL_SAMPLER_DIM_CUBE, cube.b.imm_fvec({-2, 0, 0}), cube.b.imm_fvec({0, 1, 0}));
  // A quarter of a face 64 texels wide is 16 texels, hence level 4. The negative major axis must
  // give the same level as a positive one.
  expect_output(sampled_position(cube, texel, {.lower_txd_cube = true}), 0, {-2, 0, 4});
}

// Each lookup passes on the sources of `seen` as its result, a size query gives `size` and a level query level 2.
struct tex_lowering_case {
  const char* name;
  nir_lower_tex_options options;
  std::function<nir_def*(nir_builder&)> build;
  // Empty for size queries, whose results come from `size` alone. For lookups, the sources are
  // laid end to end in this order, and `want` lists the components in the same way.
  std::vector<nir_tex_src_type> seen;
  std::vector<double> want;
  bool is_integer = false;
  // What the size query answers for level 0, with the layer count last for arrays; for cube arrays
  // that count is of faces.
  std::vector<uint32_t> size = {64, 32};
};

TEST(textures, lowerings_give_the_sampler_what_the_lookup_meant) {
  const auto one_d_array = nir_tex_params{.op = nir_texop_txl, .coord_components = 2, .is_array = true};
  const tex_lowering_case cases[] = {
      {"a 1D array lookup reads the middle row of its layer",
       {.lower_1d = true},
       [&](nir_builder& b) {
         // The row coordinate 0.5 goes in between, and the layer moves from the second component
         // to the third.
         return b.tex(one_d_array, {{nir_tex_src_coord, b.imm_fvec({0.25, 3})}, {nir_tex_src_lod, b.imm_float(0)}});
       },
       {nir_tex_src_coord},
       {0.25, 0.5, 3}},
      {"a 1D fetch reads row 0",
       {.lower_1d = true},
       [](nir_builder& b) {
         // Fetch coordinates are whole texels, so the added row is the integer 0 and not 0.5.
         return b.tex({.op = nir_texop_txf, .dest_type = nir_type_int32, .coord_components = 1},
                      {{nir_tex_src_coord, b.imm_int(5)}, {nir_tex_src_lod, b.imm_int(0)}});
       },
       {nir_tex_src_coord},
       {5, 0},
       true},
      {"a 1D array size query answers width and layers",
       {.lower_1d = true},
       [](nir_builder& b) {
         // The lowered query answers for a 2D array, (64, 1, 7). The height of 1 has to be dropped
         // so that the layers land in the second component.
         return b.tex({.op = nir_texop_txs, .dest_type = nir_type_int32, .is_array = true},
                      {{nir_tex_src_lod, b.imm_int(0)}});
       },
       {},
       {64, 7},
       true,
       {64, 1, 7}},
      {"projection leaves the layer alone",
       {.lower_projector_arrays = true},
       [](nir_builder& b) {
         // Only the position is divided, (4, 2) / 2 = (2, 1). Dividing the layer too would turn 3
         // into 1.5 and select another one.
         return b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D, .coord_components = 3, .is_array = true},
                      {{nir_tex_src_coord, b.imm_fvec({4, 2, 3})}, {nir_tex_src_projector, b.imm_float(2)}});
       },
       {nir_tex_src_coord},
       {2, 1, 3}},
      {"fetch offsets are added to integer coordinates",
       {.lower_txf_offset = true},
       [](nir_builder& b) {
         // (5, 6) + (1, -2) = (6, 4), added as integers and without any scaling by the texture's
         // size.
         return b.tex({.op = nir_texop_txf, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_int32},
                      {{nir_tex_src_coord, b.imm_ivec({5, 6})},
                       {nir_tex_src_lod, b.imm_int(0)},
                       {nir_tex_src_offset, b.imm_ivec({1, -2})}});
       },
       {nir_tex_src_coord},
       {6, 4},
       true},
      {"the texture index moves into its offset",
       {.lower_index_to_offset = true},
       [](nir_builder& b) {
         // The fixed index 3 and the offset 2 add up to 5 in the offset source.
         return b.tex({.op = nir_texop_txf, .sampler_dim = GLSL_SAMPLER_DIM_2D, .texture_index = 3},
                      {{nir_tex_src_coord, b.imm_ivec({0, 0})},
                       {nir_tex_src_lod, b.imm_int(0)},
                       {nir_tex_src_texture_offset, b.imm_int(2)}});
       },
       {nir_tex_src_texture_offset},
       {5},
       true},
      {"a gradient's level is raised to the minimum",
       {.lower_txd_min_lod = true},
       [](nir_builder& b) {
         // The longer gradient covers 0.25 * 32 = 8 texels and would give level 3, so the result
         // of 5 can only come from the minimum.
         return b.tex({.op = nir_texop_txd, .sampler_dim = GLSL_SAMPLER_DIM_2D},
                      {{nir_tex_src_coord, b.imm_fvec({0, 0})},
                       {nir_tex_src_ddx, b.imm_fvec({0, 0.25})},
                       {nir_tex_src_ddy, b.imm_fvec({0, 0.125})},
                       {nir_tex_src_min_lod, b.imm_float(5)}});
       },
       {nir_tex_src_lod},
       {5}},
      {"a 1D gradient's level",
       {.lower_txd_all = true},
       [](nir_builder& b) {
         // The steps cover 8 and 4 of the 64 texels. The longer one is negative, so the level of 3
         // also shows that lengths are compared without their sign.
         return b.tex({.op = nir_texop_txd}, {{nir_tex_src_coord, b.imm_float(0)},
                                              {nir_tex_src_ddx, b.imm_float(-0.125)},
                                              {nir_tex_src_ddy, b.imm_float(0.0625)}});
       },
       {nir_tex_src_lod},
       {3}},
      // z and x are equally long: z is the major axis, and the step along z moves across its face.
      {"a cube face ties to z",
       {.lower_txd_cube = true},
       [](nir_builder& b) {
         // With z as major axis, a point on the face is (x / z, y / z). A step of 1 in z moves it
         // by -(2, 1) / 4 = (-0.5, -0.25), whose squared length is 0.3125. The face runs from -1
         // to 1, twice the unit of a normalised coordinate, so the level is one less than the
         // logarithm alone.
         return b.tex({.op = nir_texop_txd, .sampler_dim = GLSL_SAMPLER_DIM_CUBE},
                      {{nir_tex_src_coord, b.imm_fvec({2, 1, 2})},
                       {nir_tex_src_ddx, b.imm_fvec({0, 0, 1})},
                       {nir_tex_src_ddy, b.imm_fvec({0, 0, 0})}});
       },
       {nir_tex_src_lod},
       {0.5 * std::log2(64 * 64 * 0.3125) - 1},
       false,
       {64, 64}},
      {"a shadow bias with a minimum becomes a level",
       {.lower_txb_shadow_min_lod = true},
       [](nir_builder& b) {
         // The level query answers 2, and the bias of 1 makes it 3. That is above the minimum of
         // 0.5, which therefore has no effect here.
         return b.tex({.op = nir_texop_txb, .sampler_dim = GLSL_SAMPLER_DIM_2D, .is_shadow = true},
                      {{nir_tex_src_coord, b.imm_fvec({0, 0})},
                       {nir_tex_src_comparator, b.imm_float(0.5)},
                       {nir_tex_src_bias, b.imm_float(1)},
                       {nir_tex_src_min_lod, b.imm_float(0.5)}});
       },
       {nir_tex_src_lod},
       {3}},
      {"a clamped bias becomes a level and clamps s alone",
       {.saturate_s = 1},
       [](nir_builder& b) {
         // An implicit level depends on the derivatives of the coordinate, which clamping changes,
         // so it is made explicit: 2 - 0.5 = 1.5. s is clamped from 1.5 to 1, while t keeps its -1
         // because its mask is not set.
         return b.tex({.op = nir_texop_txb, .sampler_dim = GLSL_SAMPLER_DIM_2D},
                      {{nir_tex_src_coord, b.imm_fvec({1.5, -1})}, {nir_tex_src_bias, b.imm_float(-0.5)}});
       },
       {nir_tex_src_coord, nir_tex_src_lod},
       {1, -1, 1.5}},
      {"a rectangle coordinate is clamped to its size",
       {.saturate_s = 1, .saturate_t = 1},
       [](nir_builder& b) {
         // Rectangle coordinates count texels, so the upper limit is the size and not 1: 40 is
         // held to the height of 32, and -3 to 0.
         return b.tex({.op = nir_texop_txl, .sampler_dim = GLSL_SAMPLER_DIM_RECT},
                      {{nir_tex_src_coord, b.imm_fvec({-3, 40})}, {nir_tex_src_lod, b.imm_float(0)}});
       },
       {nir_tex_src_coord},
       {0, 32}},
      {"the size of level 3",
       {.lower_txs_lod = true},
       [](nir_builder& b) {
         // Each level halves both sides: 64 >> 3 = 8 and 32 >> 3 = 4.
         return b.tex({.op = nir_texop_txs, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_int32},
                      {{nir_tex_src_lod, b.imm_int(3)}});
       },
       {},
       {8, 4},
       true},
      {"levels past the last are one texel, and a missing texture none",
       {.lower_txs_lod = true},
       [](nir_builder& b) {
         // The level of 6 is a sum, not a constant. 32 >> 6 is 0 and has to be raised to 1, but
         // the width was 0 to begin with and must stay 0.
         return b.tex({.op = nir_texop_txs, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_int32},
                      {{nir_tex_src_lod, b.iadd(b.imm_int(3), b.imm_int(3))}});
       },
       {},
       {0, 1},
       true,
       {0, 32}},
      {"an array keeps its layer count at every level",
       {.lower_txs_lod = true},
       [](nir_builder& b) {
         // 64 >> 2 = 16 and 32 >> 2 = 8. The 5 layers must not be shifted along with them, which
         // would leave 1.
         return b.tex(
             {.op = nir_texop_txs, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_int32, .is_array = true},
             {{nir_tex_src_lod, b.imm_int(2)}});
       },
       {},
       {16, 8, 5},
       true,
       {64, 32, 5}},
      {"a cube array counts cubes",
       {.lower_txs_cube_array = true},
       [](nir_builder& b) {
         // Six faces make a cube, so 12 layers are 2 cubes; the width and height stay as they are.
         return b.tex(
             {.op = nir_texop_txs, .sampler_dim = GLSL_SAMPLER_DIM_CUBE, .dest_type = nir_type_int32, .is_array = true},
             {{nir_tex_src_lod, b.imm_int(0)}});
       },
       {},
       {64, 64, 2},
       true,
       {64, 64, 12}},
      // The lod shift and the default level each end the instruction's lowering.
      {"a cube array's level is only minified",
       {.lower_txs_lod = true, .lower_txs_cube_array = true},
       [](nir_builder& b) {
         // The sides are shifted to 64 >> 1 = 32, and the count remains the 12 faces rather than
         // becoming 2 cubes.
         return b.tex(
             {.op = nir_texop_txs, .sampler_dim = GLSL_SAMPLER_DIM_CUBE, .dest_type = nir_type_int32, .is_array = true},
             {{nir_tex_src_lod, b.iadd(b.imm_int(0), b.imm_int(1))}});
       },
       {},
       {32, 32, 12},
       true,
       {64, 64, 12}},
      {"a size query without a level only takes level 0",
       {.lower_txs_cube_array = true},
       [](nir_builder& b) {
         // With no level source given, the default level is the only thing this run adds, so the
         // count is still 12 faces.
         return b.tex(
             {.op = nir_texop_txs, .sampler_dim = GLSL_SAMPLER_DIM_CUBE, .dest_type = nir_type_int32, .is_array = true},
             {});
       },
       {},
       {64, 64, 12},
       true,
       {64, 64, 12}},
  };
  for (const tex_lowering_case& row : cases) {
    SCOPED_TRACE(row.name);
    nir_test_shader s;
    nir_def* result = row.build(s.b);
    s.output(result, row.is_integer ? nir_type_int : nir_type_float);
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_tex, row.options));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // Differs from run_with_textures in that the row gives the size and level queries have an
    // answer of their own.
    auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* texel) {
      auto* tex = instr.as<nir_tex_instr>();
      if (!tex) return false;
      std::vector<nir_const_value> values;
      if (tex->op == nir_texop_txs) {
        for (uint32_t side : row.size) values.push_back({.as_uint64 = side});
      } else if (tex->op == nir_texop_lod) {
        // The second component of a level query is the computed level, and it is the 2 that the
        // bias rows build on.
        values = floats({0, 2});
      } else {
        // A source that the lowered instruction does not have adds nothing, so the values after it
        // move forward and no longer match `want`.
        for (nir_tex_src_type type : row.seen)
          if (const nir_def* source = tex->find(type))
            values.insert(values.end(), read(source), read(source) + source->num_components);
      }
      // The sources may have more or fewer components than the instruction's result, so the copy
      // stops at the shorter of the two.
      std::copy(values.begin(), values.begin() + std::min<size_t>(values.size(), tex->def.num_components), texel);
      return true;
    };
    const nir_run_result run = nir_interpret(s.b.shader, {.intercept = intercept});
    ASSERT_EQ(run.error, "");
    for (unsigned i = 0; i < row.want.size(); i++) {
      if (row.is_integer)
        EXPECT_EQ(int32_t(run.output_uint(0, i)), int32_t(row.want[i])) << i;
      else
        EXPECT_NEAR(run.output_float(0, i), row.want[i], 1e-4) << i;
    }
  }
}

TEST(textures, results_are_decoded_and_then_swizzled) {
  nir_test_shader s;
  s.output(s.b.tex({}, {{nir_tex_src_coord, s.input()}}));
  // The masks set bit 0, for texture 0. The swizzle asks for alpha, red, one and zero, in that
  // order.
  const nir_lower_tex_options options = {.lower_1d = true,
                                         .swizzle_result_mask = 1,
                                         .swizzles = {{{3, 0, NIR_TEX_SWIZZLE_ONE, NIR_TEX_SWIZZLE_ZERO}}},
                                         .srgb_decode_mask = 1};
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_tex, options));
  // Red 0.5 decodes from sRGB to about 0.214, while alpha is linear and stays 0.5. Swizzling first
  // would have put alpha into red and decoded it there.
  expect_output(run_with_textures(s.b.shader, [](auto&, auto) { return floats({0.5, 0, 0, 0.5}); }), 0,
                {0.5, 0.214, 1, 0});
}

// The constants of a swizzle are of the result's own type and size.
TEST(textures, swizzled_constants_take_the_results_type) {
  const struct {
    nir_alu_type type;
    uint64_t one;
  } cases[] = {{nir_type_float16, 0x3c00}, {nir_type_int16, 1}, {nir_type_float32, 0x3f800000}, {nir_type_uint32, 1}};
  // `one` is the bit pattern of 1 in each type, such as 0x3c00 for a half, and is compared with
  // the raw output. A constant of the wrong type or width would have other bits.
  for (const auto [type, one] : cases) {
    nir_test_shader s;
    s.output(s.b.tex({.dest_type = type}, {{nir_tex_src_coord, s.input()}}), type);
    const nir_lower_tex_options options = {.swizzle_result_mask = 1,
                                           .swizzles = {{{NIR_TEX_SWIZZLE_ONE, NIR_TEX_SWIZZLE_ZERO, 0, 1}}}};
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_tex, options));
    // The texel is all zeros, so the one in component 0 can only have come from the swizzle.
    const nir_run_result result =
        run_with_textures(s.b.shader, [](auto&, auto) { return std::vector<nir_const_value>(4); });
    EXPECT_EQ(result.outputs.at({0, 0}), one) << type;
    EXPECT_EQ(result.outputs.at({0, 1}), 0u) << type;
  }
}

// Without derivatives a level query has no footprint to measure: both of its components are zero.
TEST(textures, level_queries_without_derivatives_give_zeros) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  nir_def* query = s.b.tex({.op = nir_texop_lod, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32},
                           {{nir_tex_src_coord, s.input(2)}});
  ASSERT_EQ(query->num_components, 2u);
  s.output(query, nir_type_float);
  ASSERT_TRUE(
      nir_pass(s.b.shader, nir_lower_tex, nir_lower_tex_options{.lower_implicit_lod_without_derivatives = true}));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  // A query left in the shader would answer 7 for both components.
  expect_output(run_with_textures(s.b.shader, [](auto&, auto) { return floats({7, 7}); }), 0, {0, 0});
}

// A vertex shader has no footprint either: an implicit level is level 0 plus any bias. A rectangle texture has one
// level, so its lookups keep their form.
TEST(textures, implicit_levels_without_derivatives_are_level_zero_plus_the_bias) {
  const struct {
    const char* name;
    nir_texop op;
    glsl_sampler_dim dim;
    std::array<float, 3> expected;  // the operation, its level or -1, and whether a bias is left
  } cases[] = {
      {"tex", nir_texop_tex, GLSL_SAMPLER_DIM_2D, {nir_texop_txl, 0, 0}},
      {"txb", nir_texop_txb, GLSL_SAMPLER_DIM_2D, {nir_texop_txl, 2.5f, 0}},
      {"rectangle", nir_texop_tex, GLSL_SAMPLER_DIM_RECT, {nir_texop_tex, -1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader s(VORL_SHADER_VERTEX);
    nir_def* bias = c.op == nir_texop_txb ? s.b.imm_float(2.5f) : nullptr;
    s.output(s.b.tex({.op = c.op, .sampler_dim = c.dim}, {{nir_tex_src_coord, s.input(2)}, {nir_tex_src_bias, bias}}),
             nir_type_float);
    // The rectangle lookup must be reported as unchanged; for the other two the pass has to make
    // progress.
    EXPECT_EQ(
        nir_pass(s.b.shader, nir_lower_tex, nir_lower_tex_options{.lower_implicit_lod_without_derivatives = true}),
        c.dim != GLSL_SAMPLER_DIM_RECT);
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // The lookup reports itself through its texel: its operation, its level or -1, and whether a
    // bias is still there. The bias of 2.5 has to turn up as the level 0 + 2.5, and not remain as
    // a source.
    const nir_run_result result = run_with_textures(s.b.shader, [](const nir_tex_instr& tex, auto source) {
      return floats({double(tex.op), tex.find(nir_tex_src_lod) ? source(nir_tex_src_lod).as_float32 : -1.0,
                     tex.find(nir_tex_src_bias) ? 1.0 : 0.0, 0});
    });
    expect_output(result, 0, {c.expected[0], c.expected[1], c.expected[2]});
  }
}

TEST(textures, four_offsets_become_four_gathers) {
  nir_test_shader s;
  s.output(s.b.tex(
      {.op = nir_texop_tg4, .sampler_dim = GLSL_SAMPLER_DIM_2D, .tg4_offsets = {{{1, 2}, {-3, 4}, {5, 6}, {7, 0}}}},
      {{nir_tex_src_coord, s.input(2)}}));
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_tex, nir_lower_tex_options{.lower_tg4_offsets = true}));
  // Each gather returns the x of its own offset in component 3 and zeros elsewhere. The result (1,
  // -3, 5, 7) therefore shows that component i comes from the gather with offset i, and that
  // component 3 is the one kept.
  auto sample = [](auto&, auto source) { return floats({0, 0, 0, double(source(nir_tex_src_offset).as_int32)}); };
  expect_output(run_with_textures(s.b.shader, sample), 0, {1, -3, 5, 7});
}

// With the swizzle asked for too, the gathers that the split makes are each swizzled: component 3 of each, which
// the split keeps, is then the red of its gather.
TEST(textures, split_gathers_are_each_swizzled) {
  nir_test_shader s;
  s.output(s.b.tex(
      {.op = nir_texop_tg4, .sampler_dim = GLSL_SAMPLER_DIM_2D, .tg4_offsets = {{{1, 2}, {-3, 4}, {5, 6}, {7, 0}}}},
      {{nir_tex_src_coord, s.input(2)}}));
  ASSERT_TRUE(
      nir_pass(s.b.shader, nir_lower_tex, nir_lower_tex_options{.lower_tg4_swizzle = true, .lower_tg4_offsets = true}));
  // The tens tell which component of a gather was taken and the units which offset it had. Red is
  // 10 + offset, so the results are 10 + 1, 10 - 3, 10 + 5 and 10 + 7; without the swizzle they
  // would start from 40.
  auto sample = [](auto&, auto source) {
    const double offset = source(nir_tex_src_offset).as_int32;
    return floats({10 + offset, 20 + offset, 30 + offset, 40 + offset});
  };
  expect_output(run_with_textures(s.b.shader, sample), 0, {11, 7, 15, 17});
}

// The saturate masks clamp only lookups that go through a sampler: fetches and queries are never clamped.
TEST(textures, only_sampled_lookups_are_clamped) {
  const struct {
    nir_texop op;
    glsl_sampler_dim dim;
    bool clamped;
  } cases[] = {
      {nir_texop_tex, GLSL_SAMPLER_DIM_2D, true},
      {nir_texop_txf, GLSL_SAMPLER_DIM_2D, false},
      {nir_texop_txf_ms, GLSL_SAMPLER_DIM_MS, false},
      {nir_texop_txs, GLSL_SAMPLER_DIM_2D, false},
      {nir_texop_query_levels, GLSL_SAMPLER_DIM_2D, false},
      {nir_texop_texture_samples, GLSL_SAMPLER_DIM_MS, false},
      {nir_texop_samples_identical, GLSL_SAMPLER_DIM_MS, false},
  };
  for (const auto [op, dim, clamped] : cases) {
    SCOPED_TRACE(unsigned(op));
    nir_test_shader s;
    nir_builder& b = s.b;
    // Only these operations look at a position. The size, level count and sample count queries
    // concern the whole texture and take no coordinate.
    const bool is_lookup =
        op == nir_texop_tex || op == nir_texop_txf || op == nir_texop_txf_ms || op == nir_texop_samples_identical;
    const bool takes_lod = op == nir_texop_txf || op == nir_texop_txs || op == nir_texop_query_levels;
    nir_def* coord = op == nir_texop_tex ? s.input(2) : b.imm_ivec({1, 2});
    b.tex({.op = op, .sampler_dim = dim, .dest_type = op == nir_texop_tex ? nir_type_float32 : nir_type_int32},
          {{nir_tex_src_coord, is_lookup ? coord : nullptr},
           {nir_tex_src_lod, takes_lod ? b.imm_int(0) : nullptr},
           {nir_tex_src_ms_index, op == nir_texop_txf_ms ? b.imm_int(1) : nullptr}});
    // All bits are set for all three coordinates, so no texture is spared by the masks and the
    // operation alone decides.
    const nir_lower_tex_options options = {.saturate_s = ~0u, .saturate_t = ~0u, .saturate_r = ~0u};
    EXPECT_EQ(nir_pass(s.b.shader, nir_lower_tex, options), clamped);
  }
}

// A texture reached through a deref is picked by its variable's binding, and a binding past the masks by none; the
// swizzle itself is still the one of the instruction's texture index.
TEST(textures, masks_pick_the_binding_and_swizzles_the_texture_index) {
  const struct {
    int binding;
    bool swizzled;
  } cases[] = {{3, true}, {40, false}};
  for (const auto [binding, swizzled] : cases) {
    SCOPED_TRACE(binding);
    nir_test_shader s;
    nir_variable* texture = nir_variable_create(
        s.b.shader, nir_var_uniform, glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT), "t");
    texture->data.binding = binding;
    s.output(s.b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D, .texture_index = 5},
                     {{nir_tex_src_coord, s.input(2)}, {nir_tex_src_texture_deref, &s.b.deref_var(texture)->def}}));
    // For binding 3 only its own bit is set, so going by the texture index of 5 would find no
    // swizzle. For binding 40 all 32 bits are set, and still none of them stands for it.
    nir_lower_tex_options options = {.swizzle_result_mask = swizzled ? bit(3) : ~0u};
    // Entry 3 would give zeros, entry 5 gives (1, red, 1, red). The expected (1, 0.5, 1, 0.5)
    // therefore shows that the texture index picked the entry although the binding picked the mask
    // bit.
    options.swizzles[3] = {NIR_TEX_SWIZZLE_ZERO, NIR_TEX_SWIZZLE_ZERO, NIR_TEX_SWIZZLE_ZERO, NIR_TEX_SWIZZLE_ZERO};
    options.swizzles[5] = {NIR_TEX_SWIZZLE_ONE, 0, NIR_TEX_SWIZZLE_ONE, 0};
    EXPECT_EQ(nir_pass(s.b.shader, nir_lower_tex, options), swizzled);
    // The derefs may be lowered only after nir_lower_tex, which finds the binding through them.
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_sampler_derefs));
    const nir_run_result result =
        run_with_textures(s.b.shader, [](auto&, auto) { return floats({0.5, 0.25, 0.5, 0.25}); });
    if (swizzled)
      expect_output(result, 0, {1, 0.5, 1, 0.5});
    else
      expect_output(result, 0, {0.5, 0.25, 0.5, 0.25});
  }
}

// A multisample fetch reads the fragment that the mask gives its sample, in three of the sample's four bits; the
// samples are identical when the mask sends them all to the first fragment.
TEST(textures, multisample_fetches_read_the_fragment_of_their_sample) {
  // Sample 3 has the fourth group of four bits. In 0xc210 that is 0xc, binary 1100, and its low
  // three bits give fragment 4; taking all four bits would give 12.
  for (const uint32_t mask : {0u, 0xc210u}) {
    SCOPED_TRACE(mask);
    nir_test_shader s;
    const nir_tex_params multisample = {.sampler_dim = GLSL_SAMPLER_DIM_MS, .dest_type = nir_type_float32};
    nir_tex_params fetch = multisample, identical = multisample;
    fetch.op = nir_texop_txf_ms, identical.op = nir_texop_samples_identical;
    nir_def* coord = s.b.imm_ivec({5, 6});
    s.output(s.b.tex(fetch, {{nir_tex_src_coord, coord}, {nir_tex_src_ms_index, s.b.imm_int(3)}}), nir_type_float);
    s.output(s.b.b2i32(s.b.tex(identical, {{nir_tex_src_coord, coord}})));
    ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_tex, nir_lower_tex_options{.lower_txf_ms_fragment_fetch = true}));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // The fetch becomes a mask fetch and a fragment fetch, and the identical-samples query needs
    // just a mask fetch.
    EXPECT_EQ(s.count<nir_tex_instr>(), 3u);

    // The texel of a fragment fetch is the index of the fragment it was asked for, so the first
    // output shows how the mask was decoded. The coordinate has to arrive unchanged in both kinds
    // of fetch.
    const auto sample = [&](const nir_tex_instr& tex, auto source) {
      EXPECT_EQ(source(nir_tex_src_coord, 1).as_int32, 6);
      if (tex.op == nir_texop_fragment_mask_fetch_amd) return std::vector<nir_const_value>{{mask}};
      EXPECT_EQ(tex.op, nir_texop_fragment_fetch_amd);
      return floats({double(source(nir_tex_src_ms_index).as_int32), 0, 0, 1});
    };
    const nir_run_result result = run_with_textures(s.b.shader, sample);
    EXPECT_EQ(result.output_float(0), mask ? 4 : 0);
    EXPECT_EQ(result.output_uint(2), mask ? 0 : 1);
  }
}

TEST(textures, yuv_red_is_red_in_every_colour_space) {
  const double luma_of_red[] = {0.299, 0.2126, 0.2627}, luma_of_blue[] = {0.114, 0.0722, 0.0593};
  // Standard 0 sets neither flag and gets BT.601; 1 is BT.709 and 2 is BT.2020.
  for (unsigned standard = 0; standard < 3; standard++) {
    nir_test_shader s;
    s.output(s.b.tex({.sampler_dim = GLSL_SAMPLER_DIM_EXTERNAL}, {{nir_tex_src_coord, s.input(2)}}));
    ASSERT_TRUE(nir_pass(
        s.b.shader, nir_lower_tex,
        nir_lower_tex_options{.external_y_vu = 1, .external_bt709 = standard == 1, .external_bt2020 = standard == 2}));
    // Red has no blue part, so its blue difference is 0 - y, scaled by 2 - 2 * luma_of_blue to fit
    // into half a unit either way. For BT.601 that is -0.299 / 1.772, about -0.169. The red
    // difference of pure red is the largest there is, 0.5.
    const double y = luma_of_red[standard], u = -y / (2 - 2 * luma_of_blue[standard]);
    auto sample = [&](const nir_tex_instr& tex, auto source) {
      const bool is_chroma = tex.find(nir_tex_src_plane) && source(nir_tex_src_plane).as_uint32 == 1;
      // In limited range, luma takes 16 to 235 and chroma 16 to 240 around 128. V is therefore 128
      // + 224 * 0.5 = 240, and it comes first because the second plane holds V before U.
      return is_chroma ? floats({240 / 255.0, (128 + 224 * u) / 255}) : floats({(16 + 219 * y) / 255});
    };
    expect_output(run_with_textures(s.b.shader, sample), 0, {1, 0, 0, 1});
  }
}

// Limited-range BT.601 from three planes: each channel is Y * row Y + (U * row U + (V * row V + offset)), every
// multiply-add rounded once in float.
TEST(textures, yuv_conversions_add_v_first) {
  nir_test_shader s;
  s.output(s.b.tex({.sampler_dim = GLSL_SAMPLER_DIM_EXTERNAL}, {{nir_tex_src_coord, s.input(2)}}));
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_tex, nir_lower_tex_options{.external_y_u_v = 1}));
  // The constants are given in double and taken in float.
  constexpr double rows[3][3] = {
      {1.1643835, 1.1643835, 1.1643835}, {0, -0.3917623, 2.0172322}, {1.5960268, -0.81296766, 0}};
  constexpr double offset[3] = {-0.8742022, 0.5316678, -1.0856308};
  // The steps differ so that the three values do not move together. They make 18 * 16 * 14 = 4032
  // runs, and those of y and u divide 255, so both ends of their ranges are covered.
  for (unsigned y = 0; y < 256; y += 15)
    for (unsigned u = 0; u < 256; u += 17)
      for (unsigned v = 0; v < 256; v += 19) {
        const float yuv[3] = {float(y / 255.0), float(u / 255.0), float(v / 255.0)};
        auto sample = [&](const nir_tex_instr& tex, auto source) {
          // The plane number picks Y, U or V; a lookup without a plane source gets 0.
          return floats({tex.find(nir_tex_src_plane) ? yuv[source(nir_tex_src_plane).as_uint32] : 0.0f});
        };
        const nir_run_result result = run_with_textures(s.b.shader, sample);
        for (unsigned c = 0; c < 3; c++) {
          const float want =
              std::fma(yuv[0], float(rows[0][c]),
                       std::fma(yuv[1], float(rows[1][c]), std::fma(yuv[2], float(rows[2][c]), float(offset[c]))));
          // The bits are compared, not the values within a tolerance, because adding the terms in
          // another order may differ only in the last bit.
          EXPECT_EQ(std::bit_cast<uint32_t>(result.output_float(0, c)), std::bit_cast<uint32_t>(want))
              << "Y " << y << " U " << u << " V " << v << " channel " << c;
        }
      }
}

// A driver that packs its results: halves or 16-bit fields two to a channel, or four normalised bytes in the first.
// Packing is asked about the instruction as the earlier rewrites left it: a shadow bias with a minimum level is a
// txl by then.
TEST(textures, packing_is_asked_about_the_lowered_operation) {
  nir_test_shader s;
  nir_builder& b = s.b;
  s.output(b.tex({.op = nir_texop_txb, .sampler_dim = GLSL_SAMPLER_DIM_2D, .is_shadow = true},
                 {{nir_tex_src_coord, s.input(2)},
                  {nir_tex_src_comparator, s.input()},
                  {nir_tex_src_bias, s.input()},
                  {nir_tex_src_min_lod, s.input()}}));
  std::vector<unsigned> asked;  // the operations, as numbers that a failure prints
  const auto packing = [&](const nir_tex_instr& tex) {
    asked.push_back(tex.op);
    return tex_packing_none;
  };
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_tex,
                       nir_lower_tex_options{.lower_txb_shadow_min_lod = true, .packing_callback = packing}));
  // A single entry means that the callback is asked once, about the rewritten lookup, and not
  // about the level query that the rewrite adds.
  EXPECT_EQ(asked, std::vector<unsigned>{nir_texop_txl});
}

TEST(textures, packed_results_are_unpacked_by_their_kind) {
  // A packed channel is read from its low bits up. 0x40003c00 holds the halves 0x3c00 = 1 and
  // 0x4000 = 2, and 0x80ff3300 the bytes 0, 0x33 = 51 / 255 = 0.2, 1 and 128 / 255. The field
  // 0x8002 tells the integer types apart: it stays 0x8002 when unsigned and is sign-extended to
  // -0x7ffe when signed.
  const struct {
    const char* name;
    nir_alu_type type;
    nir_lower_tex_packing packing;
    bool is_shadow;
    // `texel` is what the driver returns, as raw channels, and `want` the bits of the unpacked
    // result, whose length is also the expected number of components.
    std::vector<uint32_t> texel, want;
  } cases[] = {
      {"halves",
       nir_type_float32,
       tex_packing_16,
       false,
       {0x40003c00, 0x4400b800},
       {std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(2.0f), std::bit_cast<uint32_t>(-0.5f),
        std::bit_cast<uint32_t>(4.0f)}},
      {"a comparison's half", nir_type_float32, tex_packing_16, true, {0x3c003800}, {std::bit_cast<uint32_t>(0.5f)}},
      {"unsigned fields", nir_type_uint32, tex_packing_16, false, {0x80020001, 0x00040003}, {1, 0x8002, 3, 4}},
      {"signed fields",
       nir_type_int32,
       tex_packing_16,
       false,
       {0x8002fffe, 0x00040003},
       {uint32_t(-2), uint32_t(-0x7ffe), 3, 4}},
      {"bytes",
       nir_type_float32,
       tex_packing_8,
       false,
       {0x80ff3300},
       {0, std::bit_cast<uint32_t>(0.2f), std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(128 / 255.0f)}},
  };
  for (const auto& [name, type, packing, is_shadow, texel, want] : cases) {
    SCOPED_TRACE(name);
    nir_test_shader s;
    nir_builder& b = s.b;
    // A new-style comparison returns a single value instead of a vec4, so only the low half of its
    // first channel is wanted and the upper half, 1.0 in the table, must be ignored.
    const nir_tex_params params = {.sampler_dim = GLSL_SAMPLER_DIM_2D,
                                   .dest_type = type,
                                   .is_shadow = is_shadow,
                                   .is_new_style_shadow = is_shadow};
    nir_def* result =
        b.tex(params, {{nir_tex_src_coord, s.input(2)}, {nir_tex_src_comparator, is_shadow ? s.input() : nullptr}});
    ASSERT_EQ(result->num_components, want.size());
    s.output(result, type);
    const nir_lower_tex_packing asked = packing;
    ASSERT_TRUE(nir_pass(b.shader, nir_lower_tex,
                         nir_lower_tex_options{.packing_callback = [&](const nir_tex_instr&) { return asked; }}));
    const nir_run_result run = run_with_textures(b.shader, [&](auto&, auto) {
      // Channels that the row does not list are zero, so a result taken from a channel that
      // packing leaves unused would show up as 0.
      std::vector<nir_const_value> channels(4);
      for (size_t i = 0; i < texel.size(); i++) channels[i].as_uint32 = texel[i];
      return channels;
    });
    for (unsigned i = 0; i < want.size(); i++) {
      // Floats may differ slightly after the division by 255, while integer fields have to match
      // exactly.
      if (nir_alu_type_base(type) == nir_type_float)
        EXPECT_NEAR(run.output_float(0, i), std::bit_cast<float>(want[i]), 1e-6) << i;
      else
        EXPECT_EQ(run.output_uint(0, i), want[i]) << i;
    }
  }
}

// Full-range BT.601 from three planes, each sample scaled by the factor of the instruction's texture first.
TEST(textures, external_planes_are_scaled_before_a_full_range_conversion) {
  nir_test_shader s;
  constexpr unsigned unit = 1;
  s.output(s.b.tex({.sampler_dim = GLSL_SAMPLER_DIM_EXTERNAL, .texture_index = unit, .sampler_index = unit},
                   {{nir_tex_src_coord, s.input(2)}}));
  // Masks and scale factors go by the texture index, so unit 1 sets bit 1 and entry 1; unit 0
  // would hide a mix-up with the default.
  nir_lower_tex_options options = {.external_y_u_v = bit(unit), .external_full_range = bit(unit)};
  options.scale_factors[unit] = 2;
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_tex, options));
  EXPECT_EQ(s.count<nir_tex_instr>(), 4u) << "the sampled instruction and one sample of each plane";
  const double planes[] = {0.3, 0.2, 0.35};
  auto sample = [&](const nir_tex_instr& tex, auto source) {
    if (!tex.find(nir_tex_src_plane)) return floats({0, 0, 0, 0});
    // A plane is an ordinary 2D texture, so the sampler dimension has to change along with the
    // added plane source.
    EXPECT_EQ(tex.sampler_dim, GLSL_SAMPLER_DIM_2D);
    return floats({planes[source(nir_tex_src_plane).as_uint32], 0, 0, 0});
  };
  // Doubling comes before the chroma is centred: u is 2 * 0.2 - 0.5 = -0.1 and v is 2 * 0.35 - 0.5
  // = 0.2, with y at 0.6. Scaling after centring would give u = -0.6 instead. Full range needs no
  // further stretching of y.
  const double y = 2 * planes[0], u = 2 * planes[1] - 0.5, v = 2 * planes[2] - 0.5;
  expect_output(run_with_textures(s.b.shader, sample), 0,
                {float(y + 1.402 * v), float(y - 0.3441363 * u - 0.7141363 * v), float(y + 1.772 * u), 1});
}

// Without a footprint (the derivatives of a constant coordinate are zero) the level is the lowest float.
TEST(textures, level_queries_of_no_footprint_give_the_lowest_level) {
  nir_test_shader s(VORL_SHADER_FRAGMENT);
  nir_def* query = s.b.tex({.op = nir_texop_lod, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32},
                           {{nir_tex_src_coord, s.b.imm_fvec({0.5, 0.25})}});
  s.output(query, nir_type_float);
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_tex, nir_lower_tex_options{.lower_lod_zero_width = true}));
  // The query itself answers 3 and 7. The first component is kept, and only the second, the
  // computed level, is replaced.
  expect_output(run_with_textures(s.b.shader, [](auto&, auto) { return floats({3, 7}); }), 0, {3, -FLT_MAX});
}

}  // namespace
}  // namespace brelind
