/*
 * Checks the translation of parsed ARB programs to NIR by running the result in an interpreter and
 * comparing its outputs with values computed here. A text goes through the parser, the translator
 * and validation; inputs and parameter values are then set up and the shader is interpreted. Most
 * tests use the fixture's run(), while those that alter the parsed program or need other inputs
 * take the same steps by hand. Context state has to be set before the parameters are loaded from
 * it. The last test covers the mapping from texture targets to sampler dimensions on its own.
 */
#include <cmath>
#include <functional>

#include "ff_shader_rig.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/program/arb/parser.h"
#include "gl/program/arb/to_nir.h"
#include "gl/program/fixed_function/vertex_builder.h"
#include "gl/program/sampler_dim.h"

namespace brelind {
namespace {

// The values mix signs and sizes so that many opcodes have an easily computed answer: B.y is 4,
// with logarithm 2 and inverse square root 0.5, and A.y is negative for the comparisons and for
// KIL.
const dvec4 A{0.5, -2, 3, 0.25}, B{1.5, 4, -1, 2}, C{0.25, 0.75, -0.5, 8};

// For opcodes that compute one scalar and write it to all four components.
dvec4 splat(double v) { return {v, v, v, v}; }
// Builds the expected vector of a componentwise opcode by applying f to A, B and C one component
// at a time.
dvec4 each(const std::function<double(double, double, double)>& f) {
  dvec4 r;
  for (unsigned i = 0; i < 4; ++i) r[i] = f(A[i], B[i], C[i]);
  return r;
}

// The program and shader of the latest run stay in members, so a test can inspect them after run()
// returns. A new run replaces both.
class arb_translation : public testing::Test {
 protected:
  // Runs the program with A, B and C in the second to fourth texture coordinates.
  nir_run_result run(GLenum target, const std::string& text) {
    const bool fragment = target == GL_FRAGMENT_PROGRAM_ARB;
    program = make_ref<gl_program>(fragment ? VORL_SHADER_FRAGMENT : VORL_SHADER_VERTEX, 1, true);
    // EXPECT is used because the fatal ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(parse_arb_program(ctx, target, text, *program)) << ctx.program.error_string << text;
    shader.reset(arb_program_to_nir(*program, {.nir_options = &options}));
    EXPECT_TRUE(is_valid(shader.get()));
    nir_run_inputs inputs;
    // Both stages have consecutive slots for the texture coordinates, so the first slot is enough
    // to place all three vectors.
    const int first = fragment ? int(VARYING_SLOT_TEX1) : int(VERT_ATTRIB_TEX1);
    set_input(inputs, first, A);
    set_input(inputs, first + 1, B);
    set_input(inputs, first + 2, C);
    parameter_list& list = program->parameters;
    // Brings the state entries up to date from the context; the copy below would otherwise miss
    // what the test has set.
    load_state_parameters(ctx, list);
    // All parameters are passed as one uniform array under the name of the first entry, four
    // components per entry in list order. An empty list has no first entry to take the name from.
    if (!list.entries.empty()) {
      std::vector<nir_const_value>& values = inputs.uniforms[list.entries[0].name];
      for (const program_parameter& entry : list.entries)
        for (unsigned c = 0; c < 4; ++c) values.push_back({.as_uint32 = list.storage[entry.value_offset + c].u});
    }
    return nir_interpret(shader.get(), inputs);
  }

  // One instruction into a temporary, which is then written out.
  dvec4 vertex_result(const std::string& instruction) {
    // r starts out as all nines, so a component that the instruction leaves unwritten shows up as
    // 9 in the result.
    const nir_run_result result = run(GL_VERTEX_PROGRAM_ARB,
                                      "!!ARBvp1.0\nATTRIB A = vertex.texcoord[1];\nATTRIB B = vertex.texcoord[2];\n"
                                      "ATTRIB C = vertex.texcoord[3];\nTEMP r;\nMOV r, {9, 9, 9, 9};\n" +
                                          instruction + "\nMOV result.texcoord[0], r;\nEND\n");
    return output_vec4(result, VARYING_SLOT_TEX0);
  }

  test_context context;
  gl_context& ctx = context.ctx;
  glsl_type_cache_reference types;
  // Declared before the shader that is built with its address, so it is destroyed after it.
  nir_shader_compiler_options options;
  ref<gl_program> program;
  tree_ptr<nir_shader> shader;
};

TEST_F(arb_translation, opcodes_follow_the_extension_pseudo_code) {
  // B.y is 4 and the exponent B.w is 2, so this is 16.
  const double lit_specular = std::pow(std::max(B[1], 0.0), std::clamp(B[3], -128.0, 128.0));
  // Some rows by number: DP3 is 0.75 - 8 - 3 = -10.25, DP4 adds 0.25 * 2 for -9.75, and DPH adds
  // B.w alone for -8.25. LOG and RSQ are given -4 and work on its absolute value: the exponent is
  // 2, the mantissa 4 / 4 = 1, and the inverse root 0.5. LIT with -B has a negative x, which makes
  // both the diffuse and the specular term zero. The literal {1, 2, 3} is filled up with 1 in w.
  const struct {
    const char* instruction;
    dvec4 expected;
  } cases[] = {
      {"ABS r, A;", each([](double a, double, double) { return std::abs(a); })},
      {"ADD r, A, B;", each([](double a, double b, double) { return a + b; })},
      {"DP3 r, A, B;", splat(A[0] * B[0] + A[1] * B[1] + A[2] * B[2])},
      {"DP4 r, A, B;", splat(A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3])},
      {"DPH r, A, B;", splat(A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + B[3])},
      {"DST r, A, B;", {1, A[1] * B[1], A[2], B[3]}},
      {"EX2 r, A.z;", splat(8)},
      {"EXP r, C.y;", {1, 0.75, std::exp2(0.75), 1}},
      {"FLR r, A;", each([](double a, double, double) { return std::floor(a); })},
      {"FRC r, A;", each([](double a, double, double) { return a - std::floor(a); })},
      {"LG2 r, B.y;", splat(2)},
      {"LIT r, B;", {1, B[0], lit_specular, 1}},
      {"LIT r, -B;", {1, 0, 0, 1}},
      {"LOG r, -B.y;", {2, 1, 2, 1}},
      {"MAD r, A, B, C;", each([](double a, double b, double c) { return a * b + c; })},
      {"MAX r, A, B;", each([](double a, double b, double) { return std::max(a, b); })},
      {"MIN r, A, B;", each([](double a, double b, double) { return std::min(a, b); })},
      {"MOV r, -A.wzyx;", {-A[3], -A[2], -A[1], -A[0]}},
      {"MOV r.xz, A;", {A[0], 9, A[2], 9}},
      {"MUL r, A, B;", each([](double a, double b, double) { return a * b; })},
      {"POW r, B.y, A.x;", splat(2)},
      {"RCP r, B.w;", splat(0.5)},
      {"RSQ r, -B.y;", splat(0.5)},
      {"SGE r, A, B;", each([](double a, double b, double) { return a >= b ? 1.0 : 0.0; })},
      {"SLT r, A, B;", each([](double a, double b, double) { return a < b ? 1.0 : 0.0; })},
      {"SUB r, A, B;", each([](double a, double b, double) { return a - b; })},
      {"SWZ r, A, -x, 0, 1, w;", {-A[0], 0, 1, A[3]}},
      {"XPD r, A, B;", {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0], 9}},
      {"MUL r, A, 2.5;", each([](double a, double, double) { return a * 2.5; })},
      {"ADD r, A, {1, 2, 3};", {A[0] + 1, A[1] + 2, A[2] + 3, A[3] + 1}},
  };
  for (const auto& c : cases) {
    dvec4 expected = c.expected;
    // XPD leaves w alone: it writes 1 there, so only the vector part is compared.
    dvec4 actual = vertex_result(c.instruction);
    // Clearing w on both sides takes the table's 9 out of the comparison.
    if (std::string_view(c.instruction).starts_with("XPD")) actual[3] = expected[3] = 0;
    EXPECT_TRUE(near(actual, expected, 1e-4)) << c.instruction;
  }
}

TEST_F(arb_translation, fragment_opcodes_and_saturation) {
  // Unlike the vertex version, r is not preset, so each instruction in the table has to write all
  // four components.
  const auto fragment_result = [&](const std::string& instruction) {
    const nir_run_result result = run(GL_FRAGMENT_PROGRAM_ARB,
                                      "!!ARBfp1.0\nATTRIB A = fragment.texcoord[1];\nATTRIB B = fragment.texcoord[2];\n"
                                      "ATTRIB C = fragment.texcoord[3];\nTEMP r;\n" +
                                          instruction + "\nMOV result.color, r;\nEND\n");
    return output_vec4(result, FRAG_RESULT_COLOR);
  };
  // CMP takes B where A is negative, here in y alone, giving {0.25, 4, -0.5, 8}. The first operand
  // of LRP is the weight of the second: x is 0.25 * 0.5 + 0.75 * 1.5 = 1.25. MOV_SAT turns A into
  // {0.5, 0, 1, 0.25}, and DP3_SAT clamps -10.25 to 0.
  const struct {
    const char* instruction;
    dvec4 expected;
  } cases[] = {
      {"CMP r, A, B, C;", each([](double a, double b, double c) { return a < 0 ? b : c; })},
      {"LRP r, C, A, B;", each([](double a, double b, double c) { return c * a + (1 - c) * b; })},
      {"SCS r, C.x;", {std::cos(0.25), std::sin(0.25), 0, 1}},
      {"SIN r, C.y;", splat(std::sin(0.75))},
      {"COS r, C.y;", splat(std::cos(0.75))},
      {"MOV_SAT r, A;", each([](double a, double, double) { return std::clamp(a, 0.0, 1.0); })},
      {"DP3_SAT r, A, B;", splat(std::clamp(A[0] * B[0] + A[1] * B[1] + A[2] * B[2], 0.0, 1.0))},
  };
  // The tolerance is wider than in the vertex table, which compares to 1e-4.
  for (const auto& c : cases) EXPECT_TRUE(near(fragment_result(c.instruction), c.expected, 1e-3)) << c.instruction;
}

// The scanner has no keyword for TXD, but the translator takes it: the derivatives along x and y are its second and
// third sources, as many components of each as the target has coordinates.
TEST_F(arb_translation, txd_samples_with_the_derivatives_of_its_sources) {
  program = make_ref<gl_program>(VORL_SHADER_FRAGMENT, 1, true);
  ASSERT_TRUE(parse_arb_program(ctx, GL_FRAGMENT_PROGRAM_ARB,
                                "!!ARBfp1.0\nTEMP r;\nTEX r, fragment.texcoord[1], texture[2], 2D;\n"
                                "MOV result.color, r;\nEND\n",
                                *program));
  // The parsed TEX is turned into a TXD in place, which has to happen before the translation below
  // reads the instruction.
  program_instruction& sample = program->arb.instructions[0];
  ASSERT_EQ(sample.opcode, program_opcode::TEX);
  sample.opcode = program_opcode::TXD;
  for (unsigned i : {1, 2}) {
    // Copying the coordinate operand keeps its file and swizzle; moving the index then selects the
    // next texture coordinate.
    sample.src[i] = sample.src[0];
    sample.src[i].index += int(i);  // fragment.texcoord[2] and [3]
  }
  shader.reset(arb_program_to_nir(*program, {.nir_options = &options}));
  ASSERT_TRUE(is_valid(shader.get()));

  nir_run_inputs inputs;
  set_input(inputs, VARYING_SLOT_TEX1, A);
  set_input(inputs, VARYING_SLOT_TEX2, B);
  set_input(inputs, VARYING_SLOT_TEX3, C);
  unsigned samples = 0;
  // Stands in for the texture unit. Returning false leaves an instruction to the interpreter;
  // returning true means that the result has been supplied here.
  auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* result) {
    const nir_tex_instr* tex = instr.as<nir_tex_instr>();
    if (!tex) return false;
    ++samples;
    EXPECT_EQ(tex->op, nir_texop_txd);
    EXPECT_EQ(tex->texture_index, 2u);
    const nir_def *ddx = tex->find(nir_tex_src_ddx), *ddy = tex->find(nir_tex_src_ddy);
    EXPECT_TRUE(ddx && ddy && ddx->num_components == 2 && ddy->num_components == 2);
    // The check above has already recorded the failure; leaving now avoids reading through a null
    // source.
    if (!ddx || !ddy) return true;
    // Passes the four derivative components out as the sampled colour, so the shader's output
    // shows which registers they came from.
    result[0] = read(ddx)[0], result[1] = read(ddx)[1], result[2] = read(ddy)[0], result[3] = read(ddy)[1];
    return true;
  };
  inputs.intercept = intercept;
  // The tolerance is zero because the values are copied without arithmetic: {1.5, 4, 0.25, 0.75}.
  EXPECT_TRUE(near(output_vec4(nir_interpret(shader.get(), inputs), FRAG_RESULT_COLOR), {B[0], B[1], C[0], C[1]}, 0));
  // Shows that the intercept was really reached, since its own checks would otherwise pass without
  // running.
  EXPECT_EQ(samples, 1u);
}

TEST_F(arb_translation, kill_discards_on_a_negative_component_only) {
  const std::string kill = "!!ARBfp1.0\nKIL fragment.texcoord[1];\nMOV result.color, fragment.color;\nEND\n";
  EXPECT_TRUE(run(GL_FRAGMENT_PROGRAM_ARB, kill).discarded);  // A has a negative y
  // The swizzle .xyww skips B.z, the one negative component, and leaves 1.5, 4, 2, 2.
  EXPECT_FALSE(run(GL_FRAGMENT_PROGRAM_ARB,
                   "!!ARBfp1.0\nKIL fragment.texcoord[2].xyww;\nMOV result.color, fragment.color;\nEND\n")
                   .discarded);
  // This is the shader of the second run: the flag says that it contains a discard, even though
  // that run did not take it.
  EXPECT_TRUE(shader->info.fs.uses_discard);
}

TEST_F(arb_translation, parameters_are_read_from_the_state_and_indexed_relatively) {
  // Each register holds different numbers, so a read from the wrong index cannot pass unnoticed.
  ctx.program.vertex_env_params[0] = {1, 2, 3, 4};
  ctx.program.vertex_env_params[1] = {5, 6, 7, 8};
  ctx.program.vertex_env_params[2] = {9, 10, 11, 12};
  ctx.consts.stage[VORL_SHADER_VERTEX].max_address_regs = 1;
  const nir_run_result result =
      run(GL_VERTEX_PROGRAM_ARB,
          "!!ARBvp1.0\nADDRESS a;\nPARAM p[] = { program.env[0..2] };\n"
          "ARL a.x, vertex.texcoord[2].x;\n"  // floor(1.5) = 1
          "MOV result.texcoord[0], p[a.x+1];\nMOV result.texcoord[1], program.env[1];\nEND\n");
  // The address register holds 1 and the operand adds 1, so p[2] is read, which is program.env[2].
  EXPECT_TRUE(near(output_vec4(result, VARYING_SLOT_TEX0), {9, 10, 11, 12}));
  // The direct read of program.env[1] must find the right element although the array is also
  // indexed relatively.
  EXPECT_TRUE(near(output_vec4(result, VARYING_SLOT_TEX1), {5, 6, 7, 8}));
}

TEST_F(arb_translation, fog_and_point_size_results_are_scalars) {
  const nir_run_result result =
      run(GL_VERTEX_PROGRAM_ARB,
          "!!ARBvp1.0\nMOV result.fogcoord, vertex.texcoord[2].yxzw;\nMOV result.pointsize, vertex.texcoord[3].w;\n"
          "END\n");
  EXPECT_EQ(result.output_float(VARYING_SLOT_FOGC), 4);
  EXPECT_EQ(result.output_float(VARYING_SLOT_PSIZ), 8);
  // No second component may be written, since the output is a single float.
  EXPECT_FALSE(result.outputs.contains({VARYING_SLOT_FOGC, 1}));
}

TEST_F(arb_translation, a_position_invariant_program_gets_the_fixed_function_position) {
  const dvec4 position{1, 2, 3, 1};
  // Moves (1, 2, 3) by (1, -1, 0.5), which gives the expected (2, 1, 3.5) with w still 1.
  matrix_translate(ctx.matrices.modelview_projection, 1, -1, 0.5f);
  program = make_ref<gl_program>(VORL_SHADER_VERTEX, 1, true);
  ASSERT_TRUE(parse_arb_program(ctx, GL_VERTEX_PROGRAM_ARB,
                                "!!ARBvp1.0\nOPTION ARB_position_invariant;\nMOV result.color, vertex.color;\nEND\n",
                                *program));
  shader.reset(arb_program_to_nir(*program, {.nir_options = &options}));
  ASSERT_TRUE(is_valid(shader.get()));
  // The text does not mention the matrix or the position. The inputs are therefore built from the
  // finished shader, which has gained its reads of them in translation.
  nir_run_inputs inputs = state_inputs(ctx, shader.get());
  set_input(inputs, VERT_ATTRIB_POS, position);
  const nir_run_result result = nir_interpret(shader.get(), inputs);
  EXPECT_TRUE(near(output_vec4(result, VARYING_SLOT_POS), {2, 1, 3.5, 1}));
}

// Multi-pass rendering relies on it: the fixed-function pipeline and a position-invariant program place a vertex on
// exactly the same bits.
TEST_F(arb_translation, position_invariance_matches_fixed_function_bit_for_bit) {
  gl_matrix& mvp = ctx.matrices.modelview_projection;
  // A projection, a rotation and a translation with uneven numbers leave rounding in every step,
  // so a different order of operations is likely to show in the last bits.
  matrix_frustum(mvp, -1, 1, -0.75f, 0.75f, 1, 100);
  matrix_rotate(mvp, 33, 0.3f, 1, 0.2f);
  matrix_translate(mvp, 0.1f, -0.7f, -9);
  const dvec4 position{0.37, -1.91, 2.03, 1};
  // Both ways of multiplying are tried, and both shaders have to be built with the same choice
  // because the two may round differently.
  for (bool use_rows : {false, true}) {
    program = make_ref<gl_program>(VORL_SHADER_VERTEX, 1, true);
    ASSERT_TRUE(parse_arb_program(ctx, GL_VERTEX_PROGRAM_ARB,
                                  "!!ARBvp1.0\nOPTION ARB_position_invariant;\nMOV result.color, vertex.color;\nEND\n",
                                  *program));
    tree_ptr<nir_shader> arb(arb_program_to_nir(*program, {.nir_options = &options, .use_dot_products = use_rows}));
    // The key below is made from the context, so the set of varying inputs is fixed first;
    // position is the one input here.
    ctx.program.varying_vertex_inputs = vert_bit(VERT_ATTRIB_POS);
    tree_ptr<nir_shader> ff(build_ff_vertex_shader(make_ff_vs_key(ctx), &options, use_rows));
    // Compares the raw bits instead of using near(), which would hide a difference in the last
    // place.
    const auto position_bits = [&](const nir_shader* shader) {
      nir_run_inputs inputs = state_inputs(ctx, shader);
      set_input(inputs, VERT_ATTRIB_POS, position);
      const nir_run_result result = nir_interpret(shader, inputs);
      std::array<uint32_t, 4> bits;
      for (unsigned i = 0; i < 4; ++i) bits[i] = result.output_uint(VARYING_SLOT_POS, i);
      return bits;
    };
    EXPECT_EQ(position_bits(arb.get()), position_bits(ff.get())) << use_rows;
  }
}

// The last row passes the value after TEXTURE_1D_INDEX to reach the fallback, which answers 2D
// with the array flag set.
TEST(sampler_dim_for_target, each_target_has_its_dimension_and_an_unknown_one_is_a_2d_array) {
  struct expected {
    gl_texture_index target;
    glsl_sampler_dim dim;
    bool is_array;
  };
  for (const auto& [target, dim, is_array] : std::initializer_list<expected>{
           {TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX, GLSL_SAMPLER_DIM_MS, true},
           {TEXTURE_CUBE_ARRAY_INDEX, GLSL_SAMPLER_DIM_CUBE, true},
           {TEXTURE_BUFFER_INDEX, GLSL_SAMPLER_DIM_BUF, false},
           {TEXTURE_2D_ARRAY_INDEX, GLSL_SAMPLER_DIM_2D, true},
           {TEXTURE_RECT_INDEX, GLSL_SAMPLER_DIM_RECT, false},
           {TEXTURE_2D_INDEX, GLSL_SAMPLER_DIM_2D, false},
           {TEXTURE_1D_INDEX, GLSL_SAMPLER_DIM_1D, false},
           {gl_texture_index(TEXTURE_1D_INDEX + 1), GLSL_SAMPLER_DIM_2D, true},
       }) {
    const target_sampler_dim answer = sampler_dim_for_target(target);
    EXPECT_EQ(answer.dim, dim) << target;
    EXPECT_EQ(answer.is_array, is_array) << target;
  }
}

}  // namespace
}  // namespace brelind
