/*
 * Checks generated fixed-function vertex shaders against double-precision models of the transform,
 * fog, texture coordinate generation, point size and lighting. A test changes the fixture's
 * context, and run then derives a key, builds the shader, fetches its state uniforms from that
 * same context and interprets it. The fragment inputs given to run decide which outputs are
 * wanted. Some tests look only at the key or at the generated program's parameters. Derived state,
 * such as unit masks, light placements and need_eye_coords, is set by hand beside the state it
 * belongs to.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ff_shader_rig.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/program/fixed_function.h"
#include "gl/program/fixed_function/vertex_builder.h"
#include "gl/records/vbo/attrib.h"

namespace brelind {
namespace {

using dvec3 = std::array<double, 3>;

double dot3(const dvec3& a, const dvec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The vector must not be zero: the division would give NaNs, which near then reports as a
// mismatch.
dvec3 normalized(dvec3 v) {
  const double length = std::sqrt(dot3(v, v));
  for (double& x : v) x /= length;
  return v;
}
// The matrix is stored by columns, so the element at (row, c) is m[4 * c + row] and a translation
// lies in elements 12 to 14. The floats are widened before multiplying, which keeps the reference
// in double precision.
dvec4 transformed(const mat4f& m, const dvec4& v) {
  dvec4 r{};
  for (unsigned row = 0; row < 4; ++row)
    for (unsigned c = 0; c < 4; ++c) r[row] += double(m[4 * c + row]) * v[c];
  return r;
}

// A compatibility context whose modelview turns and moves the scene, seen through a frustum.
class ff_vertex : public testing::Test {
 protected:
  ff_vertex() {
    gl_matrix& modelview = ctx.matrices.modelview.top;
    // The rotation below is about z, so it leaves depth alone: a point at object z lies at z - 5
    // in eye space. The tests rely on this to pick their distances.
    matrix_translate(modelview, 0.25f, -0.5f, -5);
    matrix_rotate(modelview, 30, 0, 0, 1);
    // Comes after both changes, so that what the analysis records describes the finished matrix.
    matrix_analyse(modelview);
    matrix_frustum(ctx.matrices.projection.top, -1, 1, -1, 1, 1, 10);
    // The product is formed once, here, and run does not form it again. A test that changes either
    // matrix has to redo it.
    matrix_multiply(ctx.matrices.modelview_projection, ctx.matrices.projection.top, modelview);
    // An attribute counts as supplied per vertex only if its bit is set here. Tests that pass
    // another array to run add its bit first; without it, the current value is used.
    ctx.program.varying_vertex_inputs = vert_bit(VERT_ATTRIB_POS) | vert_bit(VERT_ATTRIB_NORMAL);
  }

  // Builds the shader for the context's state, as read by a fragment stage with these inputs, and runs it.
  nir_run_result run(uint64_t fragment_inputs, const std::map<int, dvec4>& attribs, bool use_rows = false) {
    // This program carries nothing but the mask of inputs, which make_ff_vs_key picks up from the
    // context. Each run puts a new one in place of the last.
    auto fragment = make_ref<gl_program>(VORL_SHADER_FRAGMENT, 0, false);
    fragment->info.inputs_read = fragment_inputs;
    ctx.program.drawing_program[VORL_SHADER_FRAGMENT] = fragment;
    // The key is made anew on each run, so state changed between two runs of one test takes
    // effect. use_rows is not part of the key and goes to the builder separately.
    const ff_vs_key key = make_ff_vs_key(ctx);
    shader.reset(build_ff_vertex_shader(key, &options, use_rows));
    EXPECT_TRUE(is_valid(shader.get()));
    nir_run_inputs inputs = state_inputs(ctx, shader.get());
    for (const auto& [attrib, value] : attribs) set_input(inputs, attrib, value);
    return nir_interpret(shader.get(), inputs);
  }

  dvec4 eye(const dvec4& position) { return transformed(ctx.matrices.modelview.top.m, position); }

  test_context context;
  gl_context& ctx = context.ctx;
  glsl_type_cache_reference types;
  nir_shader_compiler_options options;
  // Kept after run returns, so that a test can walk the instructions of the shader it has just
  // run. The next run frees it.
  tree_ptr<nir_shader> shader;
};

TEST_F(ff_vertex, position_is_transformed_by_the_modelview_projection_either_way) {
  const dvec4 position{0.5, -0.25, 1, 1};
  const dvec4 expected = transformed(ctx.matrices.modelview_projection.m, position);
  // use_rows may change how the shader forms the product but not the result, so both settings are
  // held to one expected value.
  for (bool use_rows : {false, true}) {
    const nir_run_result result = run(0, {{VERT_ATTRIB_POS, position}}, use_rows);
    EXPECT_TRUE(near(output_vec4(result, VARYING_SLOT_POS), expected)) << use_rows;
  }
}

TEST_F(ff_vertex, colors_pass_through_or_come_from_the_current_values) {
  // Only the primary colour becomes a per-vertex input. The secondary is left out of the mask, so
  // its current value has to reach the output.
  ctx.program.varying_vertex_inputs |= vert_bit(VERT_ATTRIB_COLOR0);
  ctx.current.attrib[VERT_ATTRIB_COLOR1].value = {0.25f, 0.5f, 0.75f, 1};
  const dvec4 color{0.1, 0.2, 0.3, 0.4};
  const nir_run_result result = run(slot_bit(VARYING_SLOT_COL0) | slot_bit(VARYING_SLOT_COL1),
                                    {{VERT_ATTRIB_POS, {0, 0, 0, 1}}, {VERT_ATTRIB_COLOR0, color}});
  EXPECT_TRUE(near(output_vec4(result, VARYING_SLOT_COL0), color));
  EXPECT_TRUE(near(output_vec4(result, VARYING_SLOT_COL1), {0.25, 0.5, 0.75, 1}));
  // Nothing is written that the fragment stage does not read.
  EXPECT_FALSE(result.outputs.contains({VARYING_SLOT_TEX0, 0}));
  EXPECT_FALSE(result.outputs.contains({VARYING_SLOT_FOGC, 0}));
}

TEST_F(ff_vertex, fog_distance_follows_the_distance_mode) {
  const dvec4 position{1, 2, 0.5, 1};
  // The eye depth is 0.5 - 5 = -4.5, so the plane mode must give -4.5 and the absolute one 4.5. A
  // positive depth could not tell them apart.
  const dvec4 e = eye(position);
  struct fog_case {
    GLenum source, mode;
    double expected;
  } cases[] = {
      {GL_FRAGMENT_DEPTH, GL_EYE_RADIAL_NV, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2])},
      {GL_FRAGMENT_DEPTH, GL_EYE_PLANE, e[2]},
      {GL_FRAGMENT_DEPTH, GL_EYE_PLANE_ABSOLUTE_NV, std::abs(e[2])},
      {GL_FOG_COORD, GL_EYE_PLANE, 7.5},
  };
  // The fog coordinate is supplied in all four cases, so those based on depth must ignore its 7.5.
  ctx.program.varying_vertex_inputs |= vert_bit(VERT_ATTRIB_FOG);
  for (const fog_case& c : cases) {
    ctx.fog.coordinate_source = GLenum16(c.source);
    ctx.fog.distance_mode = GLenum16(c.mode);
    const nir_run_result result =
        run(slot_bit(VARYING_SLOT_FOGC), {{VERT_ATTRIB_POS, position}, {VERT_ATTRIB_FOG, {7.5, 0, 0, 1}}});
    EXPECT_NEAR(result.output_float(VARYING_SLOT_FOGC), c.expected, 1e-4) << c.mode;
  }
}

TEST_F(ff_vertex, texture_coordinates_are_generated_and_transformed) {
  // Unit 0: S object linear, T eye linear, R and Q pass through; then a texture matrix that doubles and shifts.
  fixed_function_texture_unit& unit = ctx.texture.fixed_function_units[0];
  // One bit per coordinate, S lowest, whereas the masks in ctx.texture below have one bit per
  // unit.
  unit.texgen_enabled = 0b0011;
  unit.texgen[0].mode = GL_OBJECT_LINEAR;
  unit.texgen[1].mode = GL_EYE_LINEAR;
  unit.object_planes[0] = {1, 2, 3, 4};
  // Written straight into the state, so the plane is taken to be in eye space already and is
  // applied to eye coordinates as it stands.
  unit.eye_planes[1] = {0.5f, 0, -1, 2};
  ctx.texture.enabled_coord_units = ctx.texture.texgen_enabled = ctx.texture.texmat_enabled = 1;
  gl_matrix& texture = ctx.matrices.texture[0].top;
  matrix_translate(texture, 0.5f, 0, 0);
  matrix_scale(texture, 2, 2, 2);
  ctx.program.varying_vertex_inputs |= vert_bit(VERT_ATTRIB_TEX0);

  const dvec4 position{1, -1, 2, 1}, attrib{9, 9, 0.25, 0.5};
  const dvec4 e = eye(position);
  // S is 1 - 2 + 6 + 4 = 9. For T, the eye position has x = 1.616 and z = -3, which gives 0.808 +
  // 3 + 2 = 5.808.
  const dvec4 generated{1 - 2 + 6 + 4, 0.5 * e[0] - e[2] + 2, attrib[2], attrib[3]};
  const dvec4 expected = transformed(texture.m, generated);
  for (bool use_rows : {false, true}) {
    const nir_run_result result =
        run(slot_bit(VARYING_SLOT_TEX0), {{VERT_ATTRIB_POS, position}, {VERT_ATTRIB_TEX0, attrib}}, use_rows);
    EXPECT_TRUE(near(output_vec4(result, VARYING_SLOT_TEX0), expected, 1e-3)) << use_rows;
  }

  // Sprites replace the coordinates of points alone, so the other primitives still need them.
  ctx.point.sprite = true;
  // Bit 0 asks for replacement on unit 0, the very unit whose generated coordinates are still
  // expected below.
  ctx.point.coord_replace = 1;
  const nir_run_result replaced =
      run(slot_bit(VARYING_SLOT_TEX0), {{VERT_ATTRIB_POS, position}, {VERT_ATTRIB_TEX0, attrib}});
  EXPECT_TRUE(near(output_vec4(replaced, VARYING_SLOT_TEX0), expected, 1e-3));
}

TEST_F(ff_vertex, sphere_map_on_s_and_t_passes_r_and_q_through) {
  fixed_function_texture_unit& unit = ctx.texture.fixed_function_units[0];
  unit.texgen_enabled = 0b0011;
  unit.texgen[0].mode = unit.texgen[1].mode = GL_SPHERE_MAP;
  ctx.texture.enabled_coord_units = ctx.texture.texgen_enabled = 1;
  // The reflection is worked out in eye space, so the position and the normal are both needed
  // there.
  ctx.light.need_eye_coords = true;
  ctx.transform.normalize = true;
  ctx.program.varying_vertex_inputs |= vert_bit(VERT_ATTRIB_TEX0);

  const dvec4 position{0.5, 0.25, 0, 1}, normal{0, 0.6, 0.8, 0}, attrib{0, 0, 0.3, 0.7};
  const dvec4 ep = eye(position);
  const dvec3 u = normalized({ep[0], ep[1], ep[2]});
  const dvec4 nt = transformed(ctx.matrices.modelview.top.m, normal);  // a rotation: its own inverse transpose
  const dvec3 n = normalized({nt[0], nt[1], nt[2]});
  const double d = dot3(n, u);
  // The eye vector u, which runs from the viewer to the vertex, reflected about the normal: u - 2
  // (n . u) n.
  const dvec3 r{u[0] - 2 * d * n[0], u[1] - 2 * d * n[1], u[2] - 2 * d * n[2]};
  // m is twice the length of r with 1 added to its z, so r / m + 0.5 stays within [0, 1]. A
  // reflection straight back at the viewer, (0, 0, 1), gives m = 4 and lands in the middle of the
  // map at 0.5, 0.5.
  const double m = 2 * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
  const nir_run_result result =
      run(slot_bit(VARYING_SLOT_TEX0),
          {{VERT_ATTRIB_POS, position}, {VERT_ATTRIB_NORMAL, normal}, {VERT_ATTRIB_TEX0, attrib}});
  EXPECT_TRUE(near(output_vec4(result, VARYING_SLOT_TEX0), {r[0] / m + 0.5, r[1] / m + 0.5, 0.3, 0.7}, 1e-4));
}

TEST_F(ff_vertex, attenuated_point_size_is_clamped) {
  ctx.point = {.size = 8, .attenuation = {1, 0.5f, 0.25f}, .min_size = 2, .max_size = 5, .attenuated = true};
  // Far above the point's own maximum of 5, so that it is max_size that limits the result.
  ctx.consts.max_point_size = 60;
  // Near enough to be held at the maximum, in the unclamped range, and far enough for the minimum.
  for (double z : {5.0, 3.0, -15.0}) {
    const dvec4 position{0.25, 0, z, 1};
    const double d = std::abs(eye(position)[2]);
    // The distances are 0, 2 and 20. They give 8 / 1 = 8, held at 5; 8 / sqrt(3) = 4.62, left as
    // it is; and 8 / sqrt(111) = 0.76, raised to 2.
    const double size = std::clamp(8 / std::sqrt(1 + 0.5 * d + 0.25 * d * d), 2.0, 5.0);
    EXPECT_NEAR(run(0, {{VERT_ATTRIB_POS, position}}).output_float(VARYING_SLOT_PSIZ), size, 1e-4) << z;
  }
}

TEST_F(ff_vertex, selection_passes_only_the_offset_on) {
  ctx.render_mode = GL_SELECT;
  ctx.consts.hw_accel_select = true;
  ctx.light.enabled = true;
  // Lighting and a colour array are turned on only to show that selection drops them: the key
  // keeps the position and the offset, and its flags are 0.
  ctx.program.varying_vertex_inputs |= vert_bit(VERT_ATTRIB_SELECT_OFFSET) | vert_bit(VERT_ATTRIB_COLOR0);
  const ff_vs_key key = make_ff_vs_key(ctx);
  EXPECT_EQ(key.varying_inputs, vert_bit(VERT_ATTRIB_POS) | vert_bit(VERT_ATTRIB_SELECT_OFFSET));
  EXPECT_EQ(key.flags, 0);
  const nir_run_result result =
      run(0, {{VERT_ATTRIB_POS, {0, 0, 0, 1}}, {int(VERT_ATTRIB_SELECT_OFFSET), {3, 0, 0, 0}}});
  EXPECT_EQ(result.output_float(VARYING_SLOT_VAR0), 3);
  // The selection geometry shader reads one unsigned integer there; any other type breaks the stages' interface on a
  // device that checks it, and a float offset of a few bytes is a denormal that a device may flush to 0.
  unsigned stores = 0;
  for (nir_block& block : nir_entrypoint_impl(shader.get())->blocks())
    for (nir_instr& instr : block.instrs)
      if (const nir_intrinsic_instr* store = instr.as(nir_intrinsic_store_output);
          store && store->io_semantics().location == VARYING_SLOT_VAR0) {
        ++stores;
        EXPECT_EQ(store->src_type(), nir_type_uint32);
        EXPECT_EQ(store->src[0].ssa->num_components, 1);
      }
  // Without the count, the checks in the loop would also pass if no store to this slot were found.
  EXPECT_EQ(stores, 1u);
}

TEST_F(ff_vertex, feedback_writes_the_primary_color_and_first_coordinate) {
  ctx.render_mode = GL_FEEDBACK;
  const ff_vs_key key = make_ff_vs_key(ctx);
  // The check stops at the key: its fragment_inputs hold both slots although the test names no
  // fragment inputs.
  EXPECT_EQ(key.fragment_inputs, slot_bit(VARYING_SLOT_COL0) | slot_bit(VARYING_SLOT_TEX0));
}

// Lighting in eye space, against the lighting equations of the OpenGL 4.5 Compatibility Profile Specification, in
// double precision. The ambient and diffuse materials follow the vertex colour and the specular one comes from its
// array, so every product is formed in the shader.
struct light_case {
  const char* name;
  // A w of 0 makes the light directional. Any other w is divided out by the test before the
  // position goes into the placement.
  vec4f position;  // in eye coordinates
  // In degrees; NO_SPOT_CUTOFF stands for a light without a cone.
  float spot_cutoff;
  vec3f attenuation;
  // two_side_back turns two-sided lighting on and moves the comparison to the back colour,
  // computed with the normal reversed.
  bool local_viewer, two_side_back;
};

class ff_lighting : public ff_vertex, public testing::WithParamInterface<light_case> {};

TEST_P(ff_lighting, matches_the_lighting_equation) {
  const light_case& c = GetParam();
  lighting_state& light = ctx.light;
  light.enabled = true;
  light.enabled_lights = 1;
  light.need_eye_coords = true;
  light.model.local_viewer = c.local_viewer;
  light.model.two_side = c.two_side_back;
  light.model.ambient = {0.2f, 0.1f, 0.05f, 1};
  light.color_material_enabled = true;
  // Front and back get the same values throughout, so the back-face case differs only in its
  // normal and its output slot.
  light.material[MAT_ATTRIB_FRONT_EMISSION] = light.material[MAT_ATTRIB_BACK_EMISSION] = {0.05f, 0.1f, 0, 1};
  light.material[MAT_ATTRIB_FRONT_SHININESS][0] = light.material[MAT_ATTRIB_BACK_SHININESS][0] = 12;
  light_parameters& source = light.sources[0];
  // Ambient, diffuse and specular, in the order in which the expected sum indexes them.
  source.color = {{{0.1f, 0.2f, 0.3f, 1}, {0.8f, 0.7f, 0.6f, 1}, {1, 0.9f, 0.5f, 1}}};
  source.position = c.position;
  source.spot_cutoff = c.spot_cutoff;
  source.spot_exponent = 2;
  source.attenuation = c.attenuation;
  const dvec3 spot_direction = normalized({0.1, -0.2, -1});
  // The cosine is derived from the angle and has to be kept in step with it; 40 degrees gives
  // about 0.766.
  source.cos_cutoff = float(std::cos(c.spot_cutoff * std::numbers::pi / 180));
  light.placements[0].position = c.position;
  // The placement holds the position after division by w, so the attenuated case's {1, 2, -2, 2}
  // becomes {0.5, 1, -1, 1}. The divisor is read from the case, not from the array being changed,
  // so it stays the same through the loop. A directional light is left alone, as its w is 0.
  if (c.position[3] != 0)
    for (float& x : light.placements[0].position) x /= c.position[3];
  light.placements[0].spot_direction = {float(spot_direction[0]), float(spot_direction[1]), float(spot_direction[2])};
  ctx.transform.normalize = true;
  // The specular material of both faces is read per vertex, from the arrays passed to run below,
  // rather than from the material state.
  ctx.program.varying_vertex_inputs |= vert_bit(VERT_ATTRIB_COLOR0) |
                                       vert_bit(VERT_ATTRIB_MATERIAL0 + MAT_ATTRIB_FRONT_SPECULAR) |
                                       vert_bit(VERT_ATTRIB_MATERIAL0 + MAT_ATTRIB_BACK_SPECULAR);

  const dvec4 position{0.5, 0.25, 0.5, 1}, object_normal{0.36, 0.48, 0.8, 0};
  const dvec4 color{0.9, 0.6, 0.3, 0.7}, specular{0.5, 0.25, 1, 1};
  const unsigned side = c.two_side_back ? 1 : 0;
  const nir_run_result result =
      run(slot_bit(VARYING_SLOT_COL0), {{VERT_ATTRIB_POS, position},
                                        {VERT_ATTRIB_NORMAL, object_normal},
                                        {VERT_ATTRIB_COLOR0, color},
                                        {int(VERT_ATTRIB_MATERIAL0 + MAT_ATTRIB_FRONT_SPECULAR), specular},
                                        {int(VERT_ATTRIB_MATERIAL0 + MAT_ATTRIB_BACK_SPECULAR), specular}});

  const dvec4 pe = eye(position);
  const dvec4 ne = transformed(ctx.matrices.modelview.top.m, object_normal);
  dvec3 n = normalized({ne[0], ne[1], ne[2]});
  // Back faces are lit with the normal turned round.
  if (side)
    for (double& x : n) x = -x;
  const dvec4& lp = {light.placements[0].position[0], light.placements[0].position[1], light.placements[0].position[2],
                     light.placements[0].position[3]};
  const bool positional = c.position[3] != 0;
  dvec3 to_light = positional ? dvec3{lp[0] - pe[0], lp[1] - pe[1], lp[2] - pe[2]} : dvec3{lp[0], lp[1], lp[2]};
  // Taken before to_light is normalised, since attenuation needs the real length.
  const double distance = std::sqrt(dot3(to_light, to_light));
  to_light = normalized(to_light);
  // Distance attenuation belongs to positional lights. The directional spot case has the factors
  // 2, 1 and 1, which must not dim it.
  double attenuation =
      positional ? 1 / (c.attenuation[0] + c.attenuation[1] * distance + c.attenuation[2] * distance * distance) : 1;
  if (c.spot_cutoff != NO_SPOT_CUTOFF) {
    // to_light runs from the vertex to the light and spot_direction the other way, hence the minus
    // sign. The power of 2 below repeats spot_exponent, and outside the cone the light adds
    // nothing.
    const double cosine = -dot3(to_light, spot_direction);
    attenuation *= cosine > source.cos_cutoff ? std::pow(cosine, 2.0) : 0;
  }
  // Without a local viewer, the direction to the viewer is +z for all vertices; with one, it runs
  // from the vertex to the eye at the origin.
  const dvec3 viewer = c.local_viewer ? normalized({-pe[0], -pe[1], -pe[2]}) : dvec3{0, 0, 1};
  const dvec3 half = normalized({to_light[0] + viewer[0], to_light[1] + viewer[1], to_light[2] + viewer[2]});
  const double diffuse = std::max(dot3(n, to_light), 0.0);
  // The highlight is cut off where the light does not face the surface, even if the half vector
  // does. The 12 repeats the shininess set above.
  const double specular_factor = dot3(n, to_light) > 0 ? std::pow(std::max(dot3(n, half), 0.0), 12.0) : 0;

  dvec4 expected{};
  for (unsigned i = 0; i < 3; ++i) {
    const double ambient_term = source.color[0][i] * color[i];
    // Emission is 0.05 in red, 0.1 in green and 0 in blue, and attenuation does not touch it or
    // the scene's ambient light. The vertex colour stands for the ambient and diffuse materials,
    // while the highlight is scaled by the specular array.
    expected[i] = 0.05 * (i == 0) + 0.1 * (i == 1) + light.model.ambient[i] * color[i] +
                  attenuation * (ambient_term + diffuse * source.color[1][i] * color[i] +
                                 specular_factor * source.color[2][i] * specular[i]);
  }
  // Alpha is that of the diffuse material, here the vertex colour's 0.7, whatever the light gives.
  expected[3] = color[3];
  const int slot = side ? VARYING_SLOT_BFC0 : VARYING_SLOT_COL0;
  EXPECT_TRUE(near(output_vec4(result, slot), expected, 1e-4)) << c.name;
}

// In the back-face case the light is at z = -9, behind the vertex at eye depth -4.5, so only the
// reversed normal faces it. The case names become part of the test names, so they must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    lights, ff_lighting,
    testing::Values(light_case{"directional", {0.3f, 0.4f, 1, 0}, NO_SPOT_CUTOFF, {1, 0, 0}, false, false},
                    light_case{"positional", {1, 2, -2, 1}, NO_SPOT_CUTOFF, {1, 0, 0}, false, false},
                    light_case{"attenuated", {1, 2, -2, 2}, NO_SPOT_CUTOFF, {0.5f, 0.25f, 0.125f}, false, false},
                    light_case{"spot", {0.5f, 1, 1, 1}, 40, {1, 0.1f, 0}, false, false},
                    light_case{"local_viewer", {1, 2, -2, 1}, NO_SPOT_CUTOFF, {1, 0, 0}, true, false},
                    light_case{"directional_spot", {0.3f, 0.4f, 1, 0}, 60, {2, 1, 1}, false, false},
                    light_case{"back_face", {-1, -2, -9, 1}, NO_SPOT_CUTOFF, {1, 0, 0}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ff_vertex, changing_a_light_color_keeps_the_key) {
  ctx.light.enabled = true;
  ctx.light.enabled_lights = 1;
  const ff_vs_key before = make_ff_vs_key(ctx);
  ctx.light.sources[0].color[1] = {0.1f, 0.2f, 0.3f, 1};
  ctx.light.sources[0].position = {5, 6, 7, 0};
  // w is still 0, so the light stays directional and only values have changed, which the shader
  // reads from uniforms.
  ctx.light.placements[0].position = {5, 6, 7, 0};
  const ff_vs_key after = make_ff_vs_key(ctx);
  // memcmp compares padding as well, so this also requires make_ff_vs_key to fill each byte of a
  // key the same way.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(ff_vs_key)), 0);
  // A positional light has another shape than a directional one.
  ctx.light.sources[0].position[3] = 1;
  // Only w in sources has changed, not the placement, so the key takes the light's kind from
  // sources.
  const ff_vs_key positional = make_ff_vs_key(ctx);
  EXPECT_NE(std::memcmp(&before, &positional, sizeof(ff_vs_key)), 0);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST_F(ff_vertex, lighting_writes_the_colors_that_its_options_ask_for) {
  lighting_state& light = ctx.light;
  light.enabled = true;
  light.enabled_lights = 1;
  light.need_eye_coords = true;
  light.sources[0].position = light.placements[0].position = {0, 0, 1, 0};
  light.sources[0].color[1] = {0, 0, 0, 1};
  light.sources[0].color[2] = {1, 1, 1, 1};
  light.color_material_enabled = true;
  // All material values but the shininess follow the vertex colour, so emission, ambient and
  // specular are 0.5 each.
  light.color_material_mask = MAT_BITS_ALL & ~both_faces(MAT_ATTRIB_FRONT_SHININESS);
  ctx.program.varying_vertex_inputs |= vert_bit(VERT_ATTRIB_COLOR0);
  const std::map<int, dvec4> attribs{
      {VERT_ATTRIB_POS, {0, 0, 0, 1}}, {VERT_ATTRIB_NORMAL, {0, 0, 1, 0}}, {VERT_ATTRIB_COLOR0, {0.5, 0.5, 0.5, 1}}};
  const uint64_t colors = slot_bit(VARYING_SLOT_COL0) | slot_bit(VARYING_SLOT_COL1);

  // With zero shininess, the specular term is whole wherever the light faces the surface.
  light.model.two_side = true;
  // The fragment stage asks for both colours, yet without separate specular the highlight is added
  // to the primary, and neither secondary output may be written.
  nir_run_result result = run(colors, attribs);
  EXPECT_TRUE(result.outputs.contains({VARYING_SLOT_BFC0, 0}));
  EXPECT_FALSE(result.outputs.contains({VARYING_SLOT_BFC1, 0}));
  EXPECT_FALSE(result.outputs.contains({VARYING_SLOT_COL1, 0}));
  // Emission and the scene's ambient light on the material follow the colour, then the whole specular term; the
  // light has no diffuse colour.
  const double expected = 0.5 + 0.2 * 0.5 + 0.5;
  // The sum is 0.5 + 0.1 + 0.5 = 1.1, so this also shows that the vertex shader does not clamp the
  // colour to 1.
  EXPECT_TRUE(near(output_vec4(result, VARYING_SLOT_COL0), {expected, expected, expected, 1}));

  // The highlight now moves out of the primary into the secondary colour. Two-sided lighting is
  // still on, so the secondary needs a back-face copy too.
  light.model.color_control = GL_SEPARATE_SPECULAR_COLOR;
  result = run(colors, attribs);
  EXPECT_TRUE(result.outputs.contains({VARYING_SLOT_BFC1, 0}));
  const dvec4 secondary = output_vec4(result, VARYING_SLOT_COL1);
  EXPECT_TRUE(near(secondary, {0.5, 0.5, 0.5, 1}));  // the specular colour times the material
}

TEST_F(ff_vertex, without_eye_coordinates_the_normal_is_rescaled_in_object_space) {
  ctx.light.enabled = true;
  ctx.light.enabled_lights = 1;
  // Chosen so that the normal {0, 2, 0} comes out at length 1 if the scale is applied and at
  // length 2 if it is not.
  ctx.light.normal_scale = 0.5f;
  ctx.texture.enabled_coord_units = ctx.texture.texgen_enabled = 1;
  fixed_function_texture_unit& unit = ctx.texture.fixed_function_units[0];
  unit.texgen_enabled = 0b0111;
  // Normal-map generation copies the normal into S, T and R, which lets the test read it back as a
  // texture coordinate.
  unit.texgen[0].mode = unit.texgen[1].mode = unit.texgen[2].mode = GL_NORMAL_MAP;
  const std::map<int, dvec4> attribs{{VERT_ATTRIB_POS, {0, 0, 0, 1}}, {VERT_ATTRIB_NORMAL, {0, 2, 0, 0}}};
  // Neither normalisation nor rescaling: the normal scale still applies.
  dvec4 n = output_vec4(run(slot_bit(VARYING_SLOT_TEX0), attribs), VARYING_SLOT_TEX0);
  // Q is not generated, so the comparison leaves it out by putting 0 in its place.
  EXPECT_TRUE(near({n[0], n[1], n[2], 0}, {0, 1, 0, 0}));
  // Rescaling alone, in object space: the normal is used as it is.
  ctx.transform.rescale_normal = true;
  n = output_vec4(run(slot_bit(VARYING_SLOT_TEX0), attribs), VARYING_SLOT_TEX0);
  EXPECT_TRUE(near({n[0], n[1], n[2], 0}, {0, 2, 0, 0}));
}

// The references lie in the order of their tokens, whatever order the generator asked for them in, so that the rows
// of a matrix and the products of a light come together.
TEST_F(ff_vertex, generated_state_references_are_sorted_by_their_tokens) {
  ctx.light.enabled = true;
  // Two lights and two eye-linear planes make the generator ask for many kinds of state, and light
  // 1 is positional so that the two lights need different values.
  ctx.light.enabled_lights = 0b11;
  ctx.light.sources[1].position = ctx.light.placements[1].position = {1, 2, 3, 1};
  ctx.texture.enabled_coord_units = ctx.texture.texgen_enabled = 1;
  fixed_function_texture_unit& unit = ctx.texture.fixed_function_units[0];
  unit.texgen_enabled = 0b0011;
  unit.texgen[0].mode = unit.texgen[1].mode = GL_EYE_LINEAR;
  // generate_ff_vertex_shader is called directly rather than through run, so the fragment inputs
  // have to be put in the context here.
  auto fragment = make_ref<gl_program>(VORL_SHADER_FRAGMENT, 0, false);
  fragment->info.inputs_read = slot_bit(VARYING_SLOT_COL0) | slot_bit(VARYING_SLOT_TEX0);
  ctx.program.drawing_program[VORL_SHADER_FRAGMENT] = fragment;

  const gl_program* program = generate_ff_vertex_shader(ctx);
  ASSERT_NE(program, nullptr);
  std::vector<state_tokens> tokens;
  for (const program_parameter& entry : program->parameters.entries)
    if (entry.type == register_file::state) tokens.push_back(entry.state);
  // Guards the next check, since an empty or one-entry list would count as sorted.
  EXPECT_GT(tokens.size(), 8u);
  EXPECT_TRUE(std::ranges::is_sorted(tokens)) << testing::PrintToString(tokens);
  // The state references start the parameter list, with no other kind of entry ahead of them.
  EXPECT_EQ(program->parameters.first_state_entry, 0);
}

}  // namespace
}  // namespace brelind
