// Single-instruction and texture rewrites of zarn's variants, run by the NIR interpreter.
#include <array>
#include <cmath>

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "drivers/zarn/draw/push_constants.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/shader/shader_key.h"
#include "spirv_check.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

nir_const_value f32(double value) { return nir_const_value_for_float(value, 32); }

nir_variable* output(nir_shader* shader, int location, const glsl_type* type = glsl_vec4_type) {
  return nir_variable_create_at_location(shader, nir_var_shader_out, location, type);
}

// The flip replaces y with 1 - y and keeps x: (0.25, 0.875) is read as (0.25, 0.125).
TEST(zarn_rewrites, point_coordinates_are_flipped_at_every_read) {
  nir_test_shader s;
  s.b.store(output(s.b.shader, FRAG_RESULT_DATA0, glsl_vec2_type), s.b.load_point_coord());
  s.b.store(output(s.b.shader, FRAG_RESULT_DATA1, glsl_vec2_type), s.b.load_point_coord());
  ASSERT_TRUE(nir_pass(s.b.shader, zarn_flip_point_coord));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  const nir_run_result result =
      nir_interpret(s.b.shader, {.system_values = {{nir_intrinsic_load_point_coord, {f32(0.25), f32(0.875)}}}});
  for (int location : {FRAG_RESULT_DATA0, FRAG_RESULT_DATA1}) {
    EXPECT_FLOAT_EQ(result.output_float(location, 0), 0.25f);
    EXPECT_FLOAT_EQ(result.output_float(location, 1), 0.125f);
  }
  // One subtraction per load shows that both reads were rewritten, and that neither was flipped
  // twice, which would restore the original y.
  EXPECT_EQ(s.count(nir_op_fsub), 2u);
}

TEST(zarn_rewrites, draw_id_and_sample_interpolation_become_plain_reads) {
  nir_test_shader vs(VORL_SHADER_VERTEX);
  vs.b.store(output(vs.b.shader, VARYING_SLOT_VAR0, glsl_uint_type), vs.b.load_draw_id());
  ASSERT_TRUE(nir_pass(vs.b.shader, zarn_draw_id_from_push_constant));
  EXPECT_EQ(vs.count(nir_intrinsic_load_draw_id), 0u);
  // The draw ID must come from its own push constant member. The loop checks whichever loads of
  // this kind the pass left, and the count above shows that the old intrinsic is gone.
  for (nir_intrinsic_instr& load : vs.b.impl->each<nir_intrinsic_instr>())
    if (load.intrinsic == nir_intrinsic_load_push_constant_zarn)
      EXPECT_EQ(load.src[0].ssa->const_uint(), ZARN_GFX_PUSHCONST_DRAW_ID);
  expect_valid_spirv(vs.b.shader);

  nir_test_shader fs;
  nir_variable* in = nir_variable_create_at_location(fs.b.shader, nir_var_shader_in, VARYING_SLOT_VAR0, glsl_vec4_type);
  fs.b.store(output(fs.b.shader, FRAG_RESULT_DATA0),
             fs.b.interp_deref_at_sample(fs.b.deref_var(in), fs.b.imm_int(2), {.components = 4}));
  // The explicit sample index is dropped: interpolation at sample 2 becomes one ordinary load of
  // the input.
  ASSERT_TRUE(nir_pass(fs.b.shader, zarn_sample_interp_to_load));
  EXPECT_EQ(fs.count(nir_intrinsic_interp_deref_at_sample), 0u);
  EXPECT_EQ(fs.count(nir_intrinsic_load_deref), 1u);
  expect_valid_spirv(fs.b.shader);
}

TEST(zarn_rewrites, framebuffer_fetches_read_input_attachments) {
  for (bool multisampled : {false, true}) {
    nir_test_shader s;
    nir_variable* colour = output(s.b.shader, FRAG_RESULT_DATA0);
    // The flag makes loads of this output framebuffer fetches. Without it they would read back
    // what the shader itself had stored.
    colour->data.fb_fetch_output = true;
    s.b.shader->info.fs.uses_fbfetch_output = true;
    nir_def* first = s.b.load(colour);
    nir_def* second = s.b.load(colour);
    s.b.store(colour, s.b.fadd(first, second));
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_fbfetch, multisampled));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    unsigned attachments = 0;
    // Each of the two loads gets a variable of its own, and both variables use the same binding.
    // The dimension must match the framebuffer's sample count, since single-sampled and
    // multisampled subpass images are different types.
    for (const nir_variable& var : s.b.shader->variables_of(nir_var_uniform)) {
      attachments++;
      EXPECT_EQ(var.data.binding, 5u);
      EXPECT_EQ(var.type->sampler_dim, multisampled ? GLSL_SAMPLER_DIM_SUBPASS_MS : GLSL_SAMPLER_DIM_SUBPASS);
    }
    EXPECT_EQ(attachments, 2u);
    EXPECT_EQ(s.count(nir_intrinsic_image_deref_load), 2u);
    // A multisampled attachment is read one sample at a time, so each load needs the current
    // sample's index; the single-sampled form has no such operand.
    EXPECT_EQ(s.count(nir_intrinsic_load_sample_id), multisampled ? 2u : 0u);
    // The fetches have been replaced by image loads, so the variable goes to the translation as an
    // ordinary output.
    colour->data.fb_fetch_output = false;
    expect_valid_spirv(s.b.shader);
  }
}

// A position's w is raised where the vertex would project more than 2^25 pixels from the viewport's centre, by x or
// by y each at its own scale, whatever z is: far enough for no visible part to move, near enough for the CPU device.
TEST(zarn_rewrites, a_w_is_raised_only_where_the_vertex_projects_out_of_reach) {
  // A coordinate lands |x| * scale / |w| pixels from the centre. For x = 1, scale 256 and w = 1e-6
  // that is 256 million, past 2^25 = 33,554,432, so w becomes 256 / 2^25, about 7.6e-6. At scale
  // 16 the same vertex is 16 million pixels away and keeps its w.
  constexpr float reach = 1 << 25;
  const struct {
    std::array<float, 4> position;
    std::array<float, 2> scale;
    float w;
  } cases[] = {
      {{1, 0.5f, -0.02f, 0}, {256, 256}, 256 / reach},         // a shadow map's face: goes to the positive side
      {{1, 0.5f, -0.02f, 1e-6f}, {256, 256}, 256 / reach},     // rounded near 0
      {{-0.5f, 1, -0.02f, -1e-9f}, {32, -256}, -256 / reach},  // y's reach, a flipped viewport, w's sign kept
      {{1, 0.5f, -0.02f, 1e-6f}, {16, 16}, 1e-6f},             // 2^24 pixels from the centre of a small view
      {{1e5f, 0.6f, 0, 1}, {128, 128}, 1},                     // a primitive a hundred thousand wide, as it is
      {{0, 0, 5, 1e-9f}, {256, 256}, 1e-9f},                   // far in z alone: the device holds it
      {{0, 0, 0, 0}, {256, 256}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position[0] << ", " << c.position[1] << ", " << c.position[3]);
    nir_test_shader s(VORL_SHADER_VERTEX);
    nir_variable* in =
        nir_variable_create_at_location(s.b.shader, nir_var_shader_in, VERT_ATTRIB_GENERIC0, glsl_vec4_type);
    s.b.store(output(s.b.shader, VARYING_SLOT_POS), s.b.load(in));
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_raise_near_zero_w));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* out) {
      const auto* load = instr.as<nir_intrinsic_instr>();
      if (!load || load->intrinsic != nir_intrinsic_load_push_constant_zarn) return false;
      // The scale is the only push constant that this shader may load; a load of another member
      // fails here rather than receiving the scale by mistake.
      EXPECT_EQ(read(load->src[0].ssa)[0].as_uint32, uint32_t(ZARN_GFX_PUSHCONST_VIEWPORT_SCALE));
      for (unsigned i = 0; i < 2; i++) out[i] = f32(c.scale[i]);
      return true;
    };
    nir_run_inputs inputs{.intercept = intercept};
    for (unsigned i = 0; i < 4; i++)
      inputs.inputs[{.location = VERT_ATTRIB_GENERIC0, .component = i}] = f32(c.position[i]);
    const nir_run_result result = nir_interpret(s.b.shader, inputs);
    ASSERT_EQ(result.error, "");
    // The comparison is exact because x, y and z must pass through unchanged: only w may be
    // replaced.
    for (unsigned i = 0; i < 3; i++) EXPECT_EQ(result.output_float(VARYING_SLOT_POS, i), c.position[i]);
    EXPECT_FLOAT_EQ(result.output_float(VARYING_SLOT_POS, 3), c.w);
    expect_valid_spirv(s.b.shader);
  }
}

// After the lowering a 32-bit Boolean may be 1 instead of all ones, so the first output is
// compared by truth alone. The second has been turned into an integer 0 or 1 and must match
// exactly.
TEST(zarn_rewrites, boolean_size_conversions_become_integer_operations) {
  nir_test_shader s(VORL_SHADER_COMPUTE);
  nir_def* x = s.int_input();
  nir_def* wide = s.b.b2b32(s.b.ilt(x, 5));
  s.output(wide);
  s.output(s.b.b2i32(s.b.b2b1(wide)));
  // The values lie on both sides of the comparison with 5, including 4 and 5 themselves.
  const std::vector<uint64_t> values = {0, 4, 5, 9};
  std::vector<nir_run_result> before;
  // The reference results are taken first because the pass changes the shader in place.
  for (uint64_t v : values) before.push_back(nir_interpret(s.b.shader, {.inputs = {{{0, 0}, {.as_uint64 = v}}}}));
  ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_bool_conversions));
  EXPECT_EQ(s.count(nir_op_b2b32) + s.count(nir_op_b2b1), 0u);
  for (size_t i = 0; i < values.size(); i++) {
    const nir_run_result after = nir_interpret(s.b.shader, {.inputs = {{{0, 0}, {.as_uint64 = values[i]}}}});
    // b2i32 gives 1 where the 32-bit Boolean was all ones; the 1-bit readers see the same truth.
    EXPECT_EQ(after.output_uint(0) != 0, before[i].output_uint(0) != 0);
    EXPECT_EQ(after.output_uint(1), before[i].output_uint(1));
  }
  // A second run finds no conversion left and must report no progress; a pass that claimed
  // progress here could keep an optimisation loop going.
  EXPECT_FALSE(zarn_lower_bool_conversions(s.b.shader));
}

// A 2D texture (or cube) sampler at driver location `location`.
nir_variable* sampler(nir_shader* shader, glsl_sampler_dim dim, bool arrayed = false, unsigned location = 0) {
  nir_variable* var =
      nir_variable_create(shader, nir_var_uniform, glsl_sampler_type_get(dim, false, arrayed, GLSL_TYPE_FLOAT), "tex");
  // Passes that take a mask of samplers test the bit with this number, so location 0 is named by
  // 1u and location 1 by 2u.
  var->data.driver_location = location;
  return var;
}

// Texture results from the instruction: `texel` for samples and fetches, and what the queries report.
nir_run_result run_textures(
    const nir_shader* shader,
    std::function<void(const nir_tex_instr&, nir_run_inputs::value_reader, nir_const_value*)> texel) {
  auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* result) {
    const auto* tex = instr.as<nir_tex_instr>();
    if (!tex) return false;
    // Every texture instruction comes here, queries included, so `texel` has to tell them apart by
    // `op` where their results differ. Instructions of other kinds stay with the interpreter.
    texel(*tex, read, result);
    return true;
  };
  return nir_interpret(shader, {.intercept = intercept});
}

TEST(zarn_rewrites, fetches_beyond_the_last_level_read_zero_and_one) {
  for (int lod : {0, 2}) {
    nir_test_shader s;
    nir_variable* tex = sampler(s.b.shader, GLSL_SAMPLER_DIM_2D);
    nir_def* fetched = s.b.tex({.op = nir_texop_txf, .sampler_dim = GLSL_SAMPLER_DIM_2D},
                               {{nir_tex_src_texture_deref, &s.b.deref_var(tex)->def},
                                {nir_tex_src_coord, s.b.imm_ivec({1, 1})},
                                {nir_tex_src_lod, s.b.imm_int(lod)}});
    s.b.store(output(s.b.shader, FRAG_RESULT_DATA0), fetched);
    // Level 0 exists in any texture, so a constant level of 0 needs no guard and the pass reports
    // no change.
    EXPECT_EQ(zarn_guard_texel_fetch(s.b.shader), lod != 0);
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    for (unsigned levels : {2u, 3u}) {
      const nir_run_result result =
          run_textures(s.b.shader, [&](const nir_tex_instr& instr, auto, nir_const_value* out) {
            // The guard compares the level with this count. Level 2 is outside a texture of 2
            // levels, whose last level is 1, and inside one of 3.
            if (instr.op == nir_texop_query_levels) {
              out[0] = {.as_uint64 = levels};
              return;
            }
            // The fetch gives 7 whether or not the level exists, so the zeros and the one expected
            // outside can come only from the guard.
            for (unsigned c = 0; c < 4; c++) out[c] = f32(7);
          });
      const bool inside = lod == 0 || unsigned(lod) < levels;
      for (unsigned c = 0; c < 4; c++)
        EXPECT_FLOAT_EQ(result.output_float(FRAG_RESULT_DATA0, c), inside ? 7.0f : c == 3 ? 1.0f : 0.0f);
    }
    expect_valid_spirv(s.b.shader);
  }
}

TEST(zarn_rewrites, residency_codes_become_booleans) {
  nir_test_shader s;
  nir_variable* tex = sampler(s.b.shader, GLSL_SAMPLER_DIM_2D);
  nir_def* sparse = s.b.tex({.op = nir_texop_txl, .sampler_dim = GLSL_SAMPLER_DIM_2D, .is_sparse = true},
                            {{nir_tex_src_texture_deref, &s.b.deref_var(tex)->def},
                             {nir_tex_src_sampler_deref, &s.b.deref_var(tex)->def},
                             {nir_tex_src_coord, s.b.imm_fvec({0.5, 0.5})},
                             {nir_tex_src_lod, s.b.imm_float(0)}});
  // A sparse lookup returns its four texel values first and the residency code as the fifth
  // component, index 4.
  nir_def* code = s.b.channel(sparse, 4);
  nir_def* both = s.b.sparse_residency_code_and(code, code);
  s.b.store(output(s.b.shader, FRAG_RESULT_DATA0, glsl_uint_type),
            s.b.b2i32(s.b.is_sparse_texels_resident(both, {.bit_size = 1})));
  ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_sparse));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  EXPECT_EQ(s.count(nir_intrinsic_is_sparse_texels_resident) + s.count(nir_intrinsic_sparse_residency_code_and), 0u);
  // The code is used twice, as both operands of the combination, but it came from one lookup, and
  // a single residency test remains.
  EXPECT_EQ(s.count(nir_intrinsic_is_sparse_resident_zarn), 1u);
  for (bool resident : {false, true}) {
    // Forcing the device's answer to each value in turn shows that the result follows it without
    // being inverted on the way.
    auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
      const auto* intrinsic = instr.as<nir_intrinsic_instr>();
      if (!intrinsic || intrinsic->intrinsic != nir_intrinsic_is_sparse_resident_zarn) return false;
      result[0] = nir_const_value_for_bool(resident, 1);
      return true;
    };
    EXPECT_EQ(nir_interpret(s.b.shader, {.intercept = intercept}).output_uint(FRAG_RESULT_DATA0), resident);
  }
}

// Samples a cube (at driver location 0 unless `location` says otherwise) in direction `coord` with `op`.
struct cube_shader : nir_test_shader {
  explicit cube_shader(bool arrayed = false, unsigned location = 0) {
    cube = sampler(b.shader, GLSL_SAMPLER_DIM_CUBE, arrayed, location);
  }
  // A size query takes neither a sampler nor a coordinate, so `coord` is ignored for it and may be
  // empty. Queries and explicit lookups use level 0. A bias is not added here; a caller using txb
  // has to attach it to the returned instruction.
  nir_def* sample(nir_texop op, std::initializer_list<double> coord, bool arrayed = false) {
    nir_deref_instr* deref = b.deref_var(cube);
    return b.tex({.op = op, .sampler_dim = GLSL_SAMPLER_DIM_CUBE, .is_array = arrayed},
                 {{nir_tex_src_texture_deref, &deref->def},
                  {nir_tex_src_sampler_deref, op == nir_texop_txs ? nullptr : &deref->def},
                  {nir_tex_src_coord, op == nir_texop_txs ? nullptr : b.imm_fvec(coord)},
                  {nir_tex_src_lod, op == nir_texop_txs || op == nir_texop_txl ? b.imm_int(0) : nullptr}});
  }
  nir_variable* cube;
};

// The face coordinates of a direction by the GL standard's table of cube faces, on the face that the direction
// `on` selects (x winning ties, then y): (sc / |ma| + 1) / 2 and (tc / |ma| + 1) / 2.
std::array<double, 2> gl_face_coordinates(std::array<double, 3> d, std::array<double, 3> on) {
  // The face is chosen by `on` and the coordinates come from `d`. Keeping them apart lets a
  // slightly moved direction be projected onto the original face even when it would itself select
  // a neighbouring one.
  const double ax = std::fabs(on[0]), ay = std::fabs(on[1]), az = std::fabs(on[2]);
  double sc, tc, ma;
  if (ax >= ay && ax >= az)
    sc = on[0] >= 0 ? -d[2] : d[2], tc = -d[1], ma = d[0];
  else if (ay >= az)
    sc = d[0], tc = on[1] >= 0 ? d[2] : -d[2], ma = d[1];
  else
    sc = on[2] >= 0 ? d[0] : -d[0], tc = -d[1], ma = d[2];
  // For (1, 0.5, -0.25) x is the major axis, so sc = 0.25, tc = -0.5 and |ma| = 1, which gives
  // (0.625, 0.25).
  return {(sc / std::fabs(ma) + 1) / 2, (tc / std::fabs(ma) + 1) / 2};
}

TEST(cube_to_array, directions_select_a_face_its_coordinates_and_their_gradients) {
  struct {
    std::initializer_list<double> direction;
    // The layer is six times the cube's index plus the face, with faces numbered +x, -x, +y, -y,
    // +z, -z. Cube 2 with its -y face is 2 * 6 + 3 = 15.
    float s, t, layer;
  } const cases[] = {
      {{1, 0.5, -0.25}, 0.625f, 0.25f, 0},
      {{1, -1, 0.5}, 0.25f, 1.0f, 0},       // x wins a tie with y
      {{-0.5, 0.25, 0.5}, 1.0f, 0.25f, 1},  // and x a tie with z
      {{-0.25, 0.25, 0.5}, 0.25f, 0.25f, 4},
      {{0.2, -0.9, 0.3}, 0.6111111f, 0.3333333f, 3},
      {{0.2, -0.9, 0.3, 2}, 0.6111111f, 0.3333333f, 15},
      {{-3, 1.5, -2}, 0.1666667f, 0.25f, 1},  // far from the unit cube
  };
  // What the derivatives of the direction are taken to be, along x and along y of the screen.
  const std::array<double, 3> along[2] = {{0.03, -0.02, 0.05}, {-0.04, 0.01, 0.02}};
  for (const auto& c : cases)
    for (double bias : {0.0, 1.5}) {
      // A fourth component in the direction is the index of the cube in an array.
      const bool arrayed = c.direction.size() == 4;
      cube_shader s(arrayed);
      // The bias is built before the lookup because a value must be defined ahead of the
      // instruction that uses it, and the source is attached only after the lookup exists.
      nir_def* bias_value = s.b.imm_float(bias);
      nir_def* sampled = s.sample(bias ? nir_texop_txb : nir_texop_tex, c.direction, arrayed);
      if (bias) nir_tex_instr_add_src(sampled->parent_instr->as<nir_tex_instr>(), nir_tex_src_bias, bias_value);
      s.b.store(output(s.b.shader, FRAG_RESULT_DATA0), sampled);
      ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_cube_to_array, 1u));
      EXPECT_EQ(nir_validation_errors(s.b.shader), "");
      // The variable's type has to change together with the instructions, or the lookups would
      // disagree with the texture that they refer to.
      EXPECT_EQ(s.cube->type, glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, true, GLSL_TYPE_FLOAT));
      const std::array<double, 3> direction = {c.direction.begin()[0], c.direction.begin()[1], c.direction.begin()[2]};
      auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* out) {
        // The direction is constant, so its real derivatives would be zero and would test nothing.
        // The intercept returns the chosen movement instead: row 0 of `along` for ddx and row 1
        // for ddy.
        if (const auto* derivative = instr.as<nir_intrinsic_instr>()) {
          if (derivative->intrinsic != nir_intrinsic_ddx && derivative->intrinsic != nir_intrinsic_ddy) return false;
          for (unsigned i = 0; i < 3; i++) out[i] = f32(along[derivative->intrinsic == nir_intrinsic_ddy][i]);
          return true;
        }
        const auto* tex = instr.as<nir_tex_instr>();
        if (!tex) return false;
        // An implicit level becomes gradients on the face: those of the face coordinates as the direction moves,
        // each scaled by two to the bias.
        EXPECT_EQ(tex->op, nir_texop_txd);
        EXPECT_EQ(tex->sampler_dim, GLSL_SAMPLER_DIM_2D);
        EXPECT_TRUE(tex->is_array);
        EXPECT_EQ(tex->find(nir_tex_src_bias), nullptr);
        for (unsigned g = 0; g < 2; g++) {
          // The expected gradient is a central difference: the face coordinates a small step ahead
          // minus those behind, divided by twice the step. Both points are projected onto the face
          // of the unmoved direction, which matters for the ties, where a step could cross an
          // edge.
          constexpr double step = 1e-4;
          std::array<double, 3> ahead = direction, behind = direction;
          for (unsigned i = 0; i < 3; i++) ahead[i] += step * along[g][i], behind[i] -= step * along[g][i];
          const auto st_ahead = gl_face_coordinates(ahead, direction),
                     st_behind = gl_face_coordinates(behind, direction);
          const nir_const_value* gradient = read(tex->find(g ? nir_tex_src_ddy : nir_tex_src_ddx));
          for (unsigned i = 0; i < 2; i++)
            EXPECT_NEAR(gradient[i].as_float32, (st_ahead[i] - st_behind[i]) / (2 * step) * std::exp2(bias), 1e-4)
                << "gradient " << g << " component " << i;
        }
        // The lookup returns its own coordinate as the colour, so s, t and the layer can be read
        // from the shader's output.
        const nir_const_value* coord = read(tex->find(nir_tex_src_coord));
        for (unsigned i = 0; i < 3; i++) out[i] = coord[i];
        out[3] = f32(0);
        return true;
      };
      const nir_run_result result = nir_interpret(s.b.shader, {.intercept = intercept});
      EXPECT_NEAR(result.output_float(FRAG_RESULT_DATA0, 0), c.s, 1e-6);
      EXPECT_NEAR(result.output_float(FRAG_RESULT_DATA0, 1), c.t, 1e-6);
      EXPECT_FLOAT_EQ(result.output_float(FRAG_RESULT_DATA0, 2), c.layer);
      // The same coordinates are also checked against the table's formula, which ties the literals
      // above to the reference used for the gradients.
      const auto gl = gl_face_coordinates(direction, direction);
      EXPECT_NEAR(result.output_float(FRAG_RESULT_DATA0, 0), gl[0], 1e-6);
      EXPECT_NEAR(result.output_float(FRAG_RESULT_DATA0, 1), gl[1], 1e-6);
      expect_valid_spirv(s.b.shader);
    }
}

// Outside the fragment stage an implicit level is the base level, moved by the bias.
TEST(cube_to_array, implicit_levels_outside_fragment_shaders_are_the_base_level) {
  for (double bias : {0.0, 2.0}) {
    nir_test_shader s(VORL_SHADER_VERTEX);
    nir_variable* cube = sampler(s.b.shader, GLSL_SAMPLER_DIM_CUBE);
    nir_deref_instr* deref = s.b.deref_var(cube);
    nir_def* sampled = s.b.tex({.op = bias ? nir_texop_txb : nir_texop_tex, .sampler_dim = GLSL_SAMPLER_DIM_CUBE},
                               {{nir_tex_src_texture_deref, &deref->def},
                                {nir_tex_src_sampler_deref, &deref->def},
                                {nir_tex_src_coord, s.b.imm_fvec({0.1, 1, 0.2})},
                                {nir_tex_src_bias, bias ? s.b.imm_float(bias) : nullptr}});
    s.b.store(output(s.b.shader, VARYING_SLOT_VAR0), sampled);
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_cube_to_array, 1u));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // The checks are made inside the callback, when the lowered instruction is interpreted, so the
    // returned result is not needed.
    run_textures(s.b.shader, [&](const nir_tex_instr& tex, auto read, nir_const_value* out) {
      EXPECT_EQ(tex.op, nir_texop_txl);
      EXPECT_FLOAT_EQ(read(tex.find(nir_tex_src_lod))[0].as_float32, float(bias));
      for (unsigned i = 0; i < 4; i++) out[i] = f32(0);
    });
  }
}

TEST(cube_to_array, size_queries_count_cubes_and_unlisted_cubes_stay) {
  for (bool arrayed : {false, true}) {
    cube_shader s(arrayed);
    // A cube that is not an array reports two sizes, and the padding fills the third output with
    // -1. A layer count leaking out of the lowered query would therefore replace the -1.
    s.b.store(output(s.b.shader, FRAG_RESULT_DATA0, glsl_ivec3_type),
              s.b.pad(s.sample(nir_texop_txs, {}, arrayed), 3, s.b.imm_int(-1)));
    // The mask names location 1 while the cube is at location 0, so nothing may change. This has
    // to run before the real lowering, after which no cube would be left to spare.
    EXPECT_FALSE(zarn_lower_cube_to_array(s.b.shader, 0b10));
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_cube_to_array, 0b01u));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // The lowered query is made on an array in both cases and reports 12 layers. At six faces a
    // cube that is 2 cubes for the array; for the single cube the layer count must be dropped.
    const nir_run_result result = run_textures(s.b.shader, [](const nir_tex_instr& tex, auto, nir_const_value* out) {
      EXPECT_TRUE(tex.is_array);
      out[0] = out[1] = {.as_uint64 = 64};
      out[2] = {.as_uint64 = 12};
    });
    EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 1), 64u);
    EXPECT_EQ(int(result.output_uint(FRAG_RESULT_DATA0, 2)), arrayed ? 2 : -1);
  }
}

// At the centre of a 4x4 face the position in texels is 0.5 * 4 - 0.5 = 1.5, so columns and rows 1
// and 2 are gathered, starting with the left texel of the higher row. At s = 0.05 it is -0.3:
// columns -1 and 0, and column -1 becomes column 3 of the neighbouring face.
TEST(cube_to_array, gathers_fetch_the_four_texels_across_face_edges) {
  struct {
    std::initializer_list<double> direction;
    // The texels of the 4x4 faces, as x, y, layer, in the gather's order.
    std::array<std::array<int, 3>, 4> texels;
  } const cases[] = {
      {{1, 0, 0}, {{{1, 2, 0}, {2, 2, 0}, {2, 1, 0}, {1, 1, 0}}}},
      // At s = 0.05 of face 0 the left column lies on face 4, at its right edge.
      {{1, 0, 0.9}, {{{3, 2, 4}, {0, 2, 0}, {0, 1, 0}, {3, 1, 4}}}},
  };
  for (const auto& c : cases) {
    cube_shader s;
    s.b.store(output(s.b.shader, FRAG_RESULT_DATA0), s.sample(nir_texop_tg4, c.direction));
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_cube_to_array, 1u));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    const nir_run_result result =
        run_textures(s.b.shader, [](const nir_tex_instr& tex, auto read, nir_const_value* out) {
          // The lowering needs the face's size to turn coordinates into texels and to find the
          // edges, so the query has to be answered with the 4x4 faces that the cases assume.
          if (tex.op == nir_texop_txs) {
            out[0] = out[1] = {.as_uint64 = 4};
            out[2] = {.as_uint64 = 6};
            return;
          }
          EXPECT_EQ(tex.op, nir_texop_txf);
          const nir_const_value* at = read(tex.find(nir_tex_src_coord));
          // Each fetch returns its own address in one number: x = 3, y = 2, layer 4 becomes 423.
          // With x and y below 10, distinct texels have distinct values.
          out[0] = f32(at[0].as_int32 + 10 * at[1].as_int32 + 100 * at[2].as_int32);
        });
    for (unsigned i = 0; i < 4; i++) {
      const auto [x, y, layer] = c.texels[i];
      EXPECT_FLOAT_EQ(result.output_float(FRAG_RESULT_DATA0, i), float(x + 10 * y + 100 * layer)) << i;
    }
    expect_valid_spirv(s.b.shader);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A depth texture at binding 3 sampled by `op` into output DATA0; a sparse lookup's residency code goes to DATA1.
struct depth_shader : nir_test_shader {
  explicit depth_shader(nir_texop op, bool shadow, unsigned gather_component = 0, bool sparse = false) {
    nir_variable* depth = nir_variable_create(
        b.shader, nir_var_uniform, glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, shadow, false, GLSL_TYPE_FLOAT), "depth");
    // The swizzle table is indexed by binding, so the tests fill entry 3 and set bit 3 of its
    // mask.
    depth->data.binding = 3;
    nir_deref_instr* deref = b.deref_var(depth);
    nir_def* result = b.tex({.op = op,
                             .sampler_dim = GLSL_SAMPLER_DIM_2D,
                             .is_shadow = shadow,
                             .is_sparse = sparse,
                             .gather_component = uint8_t(gather_component)},
                            {{nir_tex_src_texture_deref, &deref->def},
                             {nir_tex_src_sampler_deref, &deref->def},
                             {nir_tex_src_coord, b.imm_fvec({0.5, 0.5})},
                             {nir_tex_src_comparator, shadow ? b.imm_float(0.5) : nullptr},
                             {nir_tex_src_lod, op == nir_texop_txl ? b.imm_float(0) : nullptr}});
    nir_variable* colour =
        nir_variable_create_at_location(b.shader, nir_var_shader_out, FRAG_RESULT_DATA0, glsl_vec4_type);
    if (!sparse) {
      b.store(colour, result);
      return;
    }
    // The sparse result has the code after its values, so the colour takes the first four
    // components and the code, at index 4, goes to an output of its own.
    b.store(colour, b.channels(result, 0xf));
    b.store(nir_variable_create_at_location(b.shader, nir_var_shader_out, FRAG_RESULT_DATA1, glsl_float_type),
            b.channel(result, 4));
  }
  // Each component c of a lookup's result is 7 + c: a sparse lookup's residency code is 7 plus its position.
  nir_run_result interpret() {
    return run_textures(b.shader, [](const nir_tex_instr& tex, auto, nir_const_value* out) {
      for (unsigned c = 0; c < tex.def.num_components; c++) out[c] = f32(7 + c);
    });
  }
  std::array<float, 4> run() {
    const nir_run_result result = interpret();
    std::array<float, 4> values;
    for (unsigned c = 0; c < 4; c++) values[c] = result.output_float(FRAG_RESULT_DATA0, c);
    return values;
  }
};

TEST(zs_swizzle, depth_views_are_swizzled_and_legacy_comparisons_replicated) {
  zarn_zs_swizzle_key table{};
  table.mask = 1u << 3;
  // Codes 0 to 3 select a component, 4 gives zero and 5 gives one. A lookup returning 7, 8, 9, 10
  // therefore becomes 7, 0, 9, 1.
  table.swizzle[3] = {{0, 4, 2, 5}};
  {
    depth_shader s(nir_texop_txl, false);
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_zs_swizzle, zarn_zs_swizzle_lowering{.table = &table}));
    EXPECT_EQ(s.run(), (std::array<float, 4>{7, 0, 9, 1}));
  }
  {
    // Only shadow samplers on the legacy road; the comparison's one value reaches every component.
    depth_shader plain(nir_texop_txl, false);
    // Without a table and with only shadow samplers asked for, a plain depth lookup is left as it
    // is and the pass reports no change.
    EXPECT_FALSE(zarn_lower_zs_swizzle(plain.b.shader, {.shadow_only = true}));
    depth_shader s(nir_texop_txl, true);
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_zs_swizzle, zarn_zs_swizzle_lowering{.shadow_only = true}));
    EXPECT_EQ(s.run(), (std::array<float, 4>{7, 7, 7, 7}));
    expect_valid_spirv(s.b.shader);
  }
  {
    // A gather of a component whose code is one gives ones; any channel code gathers the one channel.
    depth_shader ones(nir_texop_tg4, false, 3);
    ASSERT_TRUE(nir_pass(ones.b.shader, zarn_lower_zs_swizzle, zarn_zs_swizzle_lowering{.table = &table}));
    EXPECT_EQ(ones.run(), (std::array<float, 4>{1, 1, 1, 1}));
    // Component 2 has a channel code, but the gather is redirected to component 0, where the depth
    // value is.
    depth_shader channel(nir_texop_tg4, false, 2);
    ASSERT_TRUE(nir_pass(channel.b.shader, zarn_lower_zs_swizzle, zarn_zs_swizzle_lowering{.table = &table}));
    for (nir_tex_instr& tex : channel.b.impl->each<nir_tex_instr>()) EXPECT_EQ(tex.gather_component, 0u);
  }
}

// A sparse lookup keeps its residency code last: the swizzle applies to the values before it.
TEST(zs_swizzle, a_sparse_lookup_keeps_its_residency_code) {
  zarn_zs_swizzle_key table{};
  table.mask = 1u << 3;
  table.swizzle[3] = {{0, 4, 2, 5}};
  struct lookup {
    // `shadow` decides how many values precede the code: a comparison has one after the lowering,
    // a plain lookup four.
    bool shadow;
    zarn_zs_swizzle_lowering lowering;
    std::array<float, 4> values;
    float residency;  // what the interpreter returns for the code: 7 plus its component
  };
  // A plain lookup's code is component 4, read as 7 + 4 = 11. A comparison's code follows its one
  // value at component 1, read as 8. In the second case channel codes 0 and 2 both select that one
  // value, hence 7, 0, 7, 1.
  const lookup cases[] = {
      {false, {.table = &table}, {7, 0, 9, 1}, 11},
      {true, {.table = &table}, {7, 0, 7, 1}, 8},
      {true, {.shadow_only = true}, {7, 7, 7, 7}, 8},
  };
  for (const lookup& c : cases) {
    SCOPED_TRACE(c.shadow);
    depth_shader s(nir_texop_txl, c.shadow, 0, true);
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_zs_swizzle, c.lowering));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    const nir_run_result result = s.interpret();
    for (unsigned i = 0; i < 4; i++) EXPECT_FLOAT_EQ(result.output_float(FRAG_RESULT_DATA0, i), c.values[i]) << i;
    EXPECT_FLOAT_EQ(result.output_float(FRAG_RESULT_DATA1, 0), c.residency);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// The level of detail that reaches the device, as the x of the result of each explicit lookup; an implicit lookup
// gives `implicit_marker`, and the device computes `device_lod` for it. The draw pushes `pushed` as every stage's mask
// of samplers magnified up to half a level.
constexpr float implicit_marker = 100;

float sampled_lod(nir_test_shader& s, float device_lod, uint32_t pushed = 0) {
  auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* out) {
    if (const auto* load = instr.as<nir_intrinsic_instr>()) {
      if (load->intrinsic != nir_intrinsic_load_push_constant_zarn) return false;
      EXPECT_EQ(read(load->src[0].ssa)[0].as_uint32, uint32_t(ZARN_GFX_PUSHCONST_HALF_LOD_MAGNIFICATION_MASKS));
      // The masks are a vector with one component per shader stage, so the load must select the
      // component of the stage being run.
      EXPECT_EQ(load->component(), unsigned(s.b.shader->info.stage));
      out[0] = nir_const_value{.as_uint32 = pushed};
      return true;
    }
    const auto* tex = instr.as<nir_tex_instr>();
    if (!tex) return false;
    // The three kinds of lookup are told apart by what they return: a level query gives the
    // device's level, an explicit lookup its own level, and an implicit one the marker.
    const float x = tex->op == nir_texop_lod   ? device_lod
                    : tex->op == nir_texop_txl ? read(tex->find(nir_tex_src_lod))[0].as_float32
                                               : implicit_marker;
    // A level query reports the level in all four components, so the answer does not depend on
    // which of them the lowered code reads. Other lookups carry it in x alone.
    for (unsigned i = 0; i < 4; i++) out[i] = f32(i == 0 || tex->op == nir_texop_lod ? x : 0);
    return true;
  };
  return nir_interpret(s.b.shader, {.intercept = intercept}).output_float(FRAG_RESULT_DATA0);
}

nir_def* cube_lookup(nir_test_shader& s, nir_variable* cube, nir_texop op, nir_def* lod_or_bias, bool shadow = false) {
  // `lod_or_bias` is the level for txl and the bias for the other operations; it is null for a
  // lookup that has neither.
  nir_deref_instr* deref = s.b.deref_var(cube);
  return s.b.tex({.op = op, .sampler_dim = GLSL_SAMPLER_DIM_CUBE, .dest_type = nir_type_float32, .is_shadow = shadow},
                 {{nir_tex_src_texture_deref, &deref->def},
                  {nir_tex_src_sampler_deref, &deref->def},
                  {nir_tex_src_coord, s.b.imm_fvec({1, 0.3, -0.15})},
                  {nir_tex_src_comparator, shadow ? s.b.imm_float(0.5) : nullptr},
                  {op == nir_texop_txl ? nir_tex_src_lod : nir_tex_src_bias, lod_or_bias}});
}

// Where the samplers magnified up to half a level are named: in the variant's key, or by the draw, which may name
// the lookup's sampler (slot 0) or another.
struct naming {
  const char* name;
  // This selects the pass: one takes its mask when the shader is lowered, the other emits code
  // that reads `pushed` at run time. With the key, `pushed` has no effect.
  bool at_draw;
  uint32_t pushed;
  bool magnifies;

  // The key's form is given the mask 1u, which names slot 0, and whether the stage has implicit
  // levels. The draw's form takes neither argument.
  bool lower(nir_shader* shader, bool implicit_lod) const {
    return at_draw ? nir_pass(shader, zarn_lower_half_lod_magnification_at_draw)
                   : nir_pass(shader, zarn_lower_half_lod_magnification, 1u, implicit_lod);
  }
};
// The last entry pushes bit 1 while the lookup uses slot 0: the lowered code is present but must
// leave the level alone.
constexpr naming namings[] = {
    {"by the key", false, 0, true}, {"by the draw", true, 1u, true}, {"not by the draw", true, 2u, false}};

// GL magnifies up to a level of detail of 0.5 with these samplers: an explicit level there becomes at most 0, which
// Vulkan magnifies at the base level; an implicit lookup is made again at level 0 when the device's level, with the
// lookup's bias, is no more than 0.5. Lookups through samplers that the draw does not name are as they were.
TEST(half_lod_magnification, lookups_up_to_half_a_level_are_magnified) {
  // Levels from 0 to 0.5 become 0, while -0.5 is already below 0 and stays. The pair 0.5 and 0.51
  // marks the limit, which itself is magnified.
  const struct {
    float lod;
    float reaches;
  } explicit_cases[] = {{-0.5f, -0.5f}, {0.0f, 0.0f}, {0.3f, 0.0f}, {0.5f, 0.0f}, {0.51f, 0.51f}, {2.0f, 2.0f}};
  // The sum of the device's level and the bias decides: 0.25 + 0.5 = 0.75 is left alone, and 0.75
  // - 0.5 = 0.25 is magnified.
  const struct {
    float device_lod, bias;
    bool magnified;
  } implicit_cases[] = {{-1, 0, true},     {0.25f, 0, true},     {0.5f, 0, true},
                        {0.75f, 0, false}, {0.25f, 0.5f, false}, {0.75f, -0.5f, true}};
  for (const naming& named : namings) {
    SCOPED_TRACE(named.name);
    for (const auto& c : explicit_cases) {
      nir_test_shader s(VORL_SHADER_VERTEX);
      nir_variable* cube = sampler(s.b.shader, GLSL_SAMPLER_DIM_CUBE);
      s.b.store(output(s.b.shader, FRAG_RESULT_DATA0), cube_lookup(s, cube, nir_texop_txl, s.b.imm_float(c.lod)));
      ASSERT_TRUE(named.lower(s.b.shader, false));
      EXPECT_EQ(nir_validation_errors(s.b.shader), "");
      // The shader has no implicit lookup, so the device's level is given as 0 and plays no part.
      EXPECT_EQ(sampled_lod(s, 0, named.pushed), named.magnifies ? c.reaches : c.lod) << "explicit level " << c.lod;
    }
    for (const auto& c : implicit_cases) {
      nir_test_shader s;
      nir_variable* cube = sampler(s.b.shader, GLSL_SAMPLER_DIM_CUBE);
      s.b.store(output(s.b.shader, FRAG_RESULT_DATA0),
                cube_lookup(s, cube, c.bias ? nir_texop_txb : nir_texop_tex, c.bias ? s.b.imm_float(c.bias) : nullptr));
      ASSERT_TRUE(named.lower(s.b.shader, true));
      EXPECT_EQ(nir_validation_errors(s.b.shader), "");
      // A result of 0 means that the lookup made at explicit level 0 was chosen; the marker means
      // that the implicit lookup's result was kept.
      EXPECT_EQ(sampled_lod(s, c.device_lod, named.pushed), named.magnifies && c.magnified ? 0 : implicit_marker)
          << "device level " << c.device_lod << ", bias " << c.bias;
      expect_valid_spirv(s.b.shader);
    }
  }
}

// Samplers outside the mask, implicit levels where the stage has none, and depth comparisons are left alone.
TEST(half_lod_magnification, other_lookups_are_left_alone) {
  for (const bool shadow : {false, true}) {
    nir_test_shader s;
    // The sampler is at location 1. The first round's mask, 1u, does not name it; the second
    // round's, 2u, does, so there the comparison alone keeps the lookup from being changed. The
    // level of 0.3 would otherwise be lowered.
    nir_variable* cube = sampler(s.b.shader, GLSL_SAMPLER_DIM_CUBE, false, 1);
    s.b.store(output(s.b.shader, FRAG_RESULT_DATA0), cube_lookup(s, cube, nir_texop_txl, s.b.imm_float(0.3f), shadow));
    EXPECT_EQ(nir_pass(s.b.shader, zarn_lower_half_lod_magnification, shadow ? 2u : 1u, true), false);
  }
  nir_test_shader s;
  nir_variable* cube = sampler(s.b.shader, GLSL_SAMPLER_DIM_CUBE);
  s.b.store(output(s.b.shader, FRAG_RESULT_DATA0), cube_lookup(s, cube, nir_texop_tex, nullptr));
  // The sampler is named here, but the caller says that the stage has no implicit levels, so an
  // implicit lookup must stay as it is.
  EXPECT_FALSE(nir_pass(s.b.shader, zarn_lower_half_lod_magnification, 1u, false));
}

// A format-less image takes the format named for all of its units, where that format holds its sampled type.
TEST(zarn_image_formats, format_less_images_take_the_one_format_of_their_units) {
  struct image_case {
    const char* name;
    glsl_base_type sampled;
    unsigned length;                     // 0: not an array
    uint32_t units;                      // named in the mask
    std::array<pipe_format, 2> formats;  // of units 2 and 3
    // PIPE_FORMAT_NONE means that nothing is declared, in which case the pass must also report no
    // change.
    pipe_format declared;
  };
  constexpr pipe_format rgba8 = PIPE_FORMAT_R8G8B8A8_UNORM, r32ui = PIPE_FORMAT_R32_UINT;
  // An array of two at unit 2 covers units 2 and 3: both must be in the mask and have the same
  // format. A single image looks at unit 2 alone. An unsigned format is refused for an image
  // sampled as signed integers, although both are integers.
  const image_case cases[] = {
      {"named", GLSL_TYPE_FLOAT, 0, 1u << 2, {rgba8, rgba8}, rgba8},
      {"not named", GLSL_TYPE_FLOAT, 0, 1u << 3, {rgba8, rgba8}, PIPE_FORMAT_NONE},
      {"unsigned", GLSL_TYPE_UINT, 0, 1u << 2, {r32ui, r32ui}, r32ui},
      {"of another type", GLSL_TYPE_INT, 0, 1u << 2, {r32ui, r32ui}, PIPE_FORMAT_NONE},
      {"array of one format", GLSL_TYPE_FLOAT, 2, 3u << 2, {rgba8, rgba8}, rgba8},
      {"array of two formats", GLSL_TYPE_FLOAT, 2, 3u << 2, {rgba8, PIPE_FORMAT_R32_FLOAT}, PIPE_FORMAT_NONE},
      {"array partly named", GLSL_TYPE_FLOAT, 2, 1u << 2, {rgba8, rgba8}, PIPE_FORMAT_NONE},
  };
  for (const image_case& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader s;
    const glsl_type* image = glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, c.sampled);
    nir_variable* var = nir_variable_create(s.b.shader, nir_var_image,
                                            c.length ? glsl_array_type_get(image, c.length) : image, "image");
    // The image's first unit; the bits of the mask and the entries of the format table are counted
    // from unit 0, not from the image.
    var->data.driver_location = 2;
    // The table has an entry for each unit. Those that a case does not set stay zero, and the
    // masks name none of them.
    std::array<uint16_t, zarn_image_units> formats{};
    formats[2] = uint16_t(c.formats[0]);
    formats[3] = uint16_t(c.formats[1]);
    EXPECT_EQ(nir_pass(s.b.shader, zarn_declare_image_formats, c.units, std::span<const uint16_t>(formats)),
              c.declared != PIPE_FORMAT_NONE);
    EXPECT_EQ(var->data.image_format, c.declared);
  }
}

}  // namespace
}  // namespace brelind
