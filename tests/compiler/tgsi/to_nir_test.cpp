// What the NIR translation of a TGSI program computes, run by the NIR interpreter.
#include <gtest/gtest.h>

#include <map>

#include "compiler/nir/core/instr.h"
#include "compiler/tgsi/names.h"
#include "compiler/tgsi/semantics.h"
#include "compiler/tgsi/to_nir/tgsi_to_nir.h"
#include "drivers/spanpipe/spanpipe.h"
#include "support/nir/find_intrinsics.h"
#include "support/nir/interpreter.h"
#include "support/pipe/driver_rig.h"
#include "support/tgsi/assembled.h"
#include "util/memory/tree_alloc.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Each row is one generic input register and each column a channel. All twelve numbers are exact
// in binary, and they mix signs, fractions and whole numbers, so that comparisons, clamps and
// roundings go different ways in different channels. The expected results in the opcode table are
// worked out from these numbers and change with them.
constexpr float input_values[3][4] = {{0.5, -2, 3, 2}, {4, 0.25, -1, 8}, {1, 2, 3, 4}};

// Runs a fragment shader whose inputs are `input_values` unless `inputs` gives them, and IMM[0] the integers 1, -2, 3
// and 0.
nir_run_result run_fragment_shader(pipe_screen* screen, const std::string& body, nir_run_inputs inputs = {}) {
  // The body is pasted after the common declarations, so it may open with further declarations of
  // its own, as the constant buffer test does. IMM[0].w is the zero that bodies use as a store
  // offset and as a false condition.
  const std::string text =
      "FRAG DCL IN[0..2], GENERIC[0], PERSPECTIVE DCL OUT[0], COLOR DCL SAMP[0] DCL TEMP[0] "
      "DCL ADDR[0] DCL BUFFER[0] IMM INT32 {1, -2, 3, 0} " +
      body + " END";
  // Failures come back as text in `error` instead of failing here, so the caller can report them
  // beside the instruction that it was trying.
  const tgsi_tokens tokens = tgsi_assembled(text);
  if (tokens.empty()) return {.error = "does not assemble"};
  const tree_ptr<nir_shader> shader(tgsi_to_nir(tokens.data(), screen, false));
  if (!shader) return {.error = "does not translate"};
  // emplace leaves a key that is already present alone, so what the caller has set wins and only
  // the gaps are filled. The parameter is a copy, which keeps these additions out of the caller's
  // inputs.
  for (unsigned input = 0; input < 3; input++)
    for (unsigned channel = 0; channel < 4; channel++)
      inputs.inputs.emplace(nir_io_key{int(VARYING_SLOT_VAR0 + input), channel},
                            nir_const_value{.as_float32 = input_values[input][channel]});
  return nir_interpret(shader.get(), inputs);
}

// The operands that a texture instruction hands to the sampler, where IN[i].c is 10 (i + 1) + c.
std::string texture_operands(pipe_screen* screen, const std::string& body) {
  // The number tells both register and channel: 10 to 13 are IN[0].xyzw, 20 to 23 are IN[1] and 30
  // to 33 are IN[2]. An operand of 21 can therefore only have come from IN[1].y. All twelve keys
  // are set here, so run_fragment_shader adds none of its own values.
  nir_run_inputs inputs;
  for (unsigned input = 0; input < 3; input++)
    for (unsigned channel = 0; channel < 4; channel++)
      inputs.inputs[{int(VARYING_SLOT_VAR0 + input), channel}].as_float32 = float(10 * (input + 1) + channel);
  // The callback below appends to this string through a reference, so it has to outlive the run.
  std::string seen;
  // Returning false leaves an instruction to the interpreter; returning true means that `result`
  // has been filled here and stands for what the instruction computes.
  const auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* result) {
    const auto* tex = instr.as<nir_tex_instr>();
    if (!tex) return false;
    // The order of this table, and not the order of the sources in the instruction, decides the
    // order of the words in the string. A source of a kind that is not listed is left out of the
    // string.
    static constexpr std::pair<nir_tex_src_type, const char*> shown[] = {{nir_tex_src_coord, "coord"},
                                                                         {nir_tex_src_projector, "projector"},
                                                                         {nir_tex_src_comparator, "comparator"},
                                                                         {nir_tex_src_bias, "bias"},
                                                                         {nir_tex_src_lod, "lod"},
                                                                         {nir_tex_src_ms_index, "sample"},
                                                                         {nir_tex_src_ddx, "ddx"},
                                                                         {nir_tex_src_ddy, "ddy"},
                                                                         {nir_tex_src_offset, "offset"}};
    for (const auto [type, name] : shown) {
      // A missing operand adds nothing, so an expected string also says which operands must be
      // absent: "coord=10" for a buffer fetch fails if a level turns up.
      const nir_def* source = tex->find(type);
      if (!source) continue;
      seen += seen.empty() ? "" : " ";
      seen += name;
      // The source's own width sets how many numbers are printed, so a coordinate with a channel
      // too many or too few fails as well as one from the wrong channel.
      for (unsigned i = 0; i < source->num_components; i++) {
        const nir_const_value value = read(source)[i];
        seen += i ? "," : "=";
        // Offsets come from the integers in IMM[0], while the other operands carry the float
        // inputs bit for bit. That holds for the coordinate and level of TXF too, which are
        // printed as floats here because the test put floats there. A zero level reads as 0 either
        // way.
        seen += type == nir_tex_src_offset ? string_printf("%d", value.as_int32)
                                           : string_printf("%g", double(value.as_float32));
      }
    }
    // The texel itself is of no interest, but the rest of the shader needs some value to go on
    // with, and OUT[0] is written from it.
    for (unsigned i = 0; i < 4; i++) result[i].as_uint32 = 0;
    return true;
  };
  inputs.intercept = intercept;
  const nir_run_result run = run_fragment_shader(screen, body, inputs);
  // An error takes the place of the operands, so the comparison in the test fails and prints the
  // reason.
  return run.error.empty() ? seen : run.error;
}

// The table follows the way the operand channels are shared out. The coordinate takes as many
// channels as the target needs, the shadow reference the z channel or, where z is taken, w, and a
// projector, bias or level w. For SHADOW1D the reference is 12 and not 11, as y is passed over;
// for TXL on SHADOWCUBE the reference and the level both read w, hence 13 twice. Opcodes ending in
// 2 go on into the second register.
TEST(tgsi_to_nir, texture_operands_come_from_their_channels) {
  const struct {
    const char* instruction;
    const char* operands;
  } cases[] = {
      {"TEX OUT[0], IN[0], SAMP[0], 2D", "coord=10,11"},
      {"TXP OUT[0], IN[0], SAMP[0], 3D", "coord=10,11,12 projector=13"},
      {"TXB OUT[0], IN[0], SAMP[0], 2D_ARRAY", "coord=10,11,12 bias=13"},
      {"TXL OUT[0], IN[0], SAMP[0], CUBE", "coord=10,11,12 lod=13"},
      {"TEX_LZ OUT[0], IN[0], SAMP[0], 1D", "coord=10 lod=0"},
      {"TXB2 OUT[0], IN[0], IN[1], SAMP[0], CUBEARRAY", "coord=10,11,12,13 bias=20"},
      {"TXL2 OUT[0], IN[0], IN[1], SAMP[0], CUBEARRAY", "coord=10,11,12,13 lod=20"},
      {"TEX OUT[0], IN[0], SAMP[0], SHADOW1D", "coord=10 comparator=12"},
      {"TEX OUT[0], IN[0], SAMP[0], SHADOW1D_ARRAY", "coord=10,11 comparator=12"},
      {"TXB OUT[0], IN[0], SAMP[0], SHADOW2D", "coord=10,11 comparator=12 bias=13"},
      {"TXL OUT[0], IN[0], SAMP[0], SHADOWCUBE", "coord=10,11,12 comparator=13 lod=13"},
      {"TEX OUT[0], IN[0], SAMP[0], SHADOW2D_ARRAY", "coord=10,11,12 comparator=13"},
      {"TEX2 OUT[0], IN[0], IN[1], SAMP[0], SHADOWCUBEARRAY", "coord=10,11,12,13 comparator=20"},
      // The reference of a shadow cube array takes x of the second operand, so its bias or level is in y.
      {"TXB2 OUT[0], IN[0], IN[1], SAMP[0], SHADOWCUBEARRAY", "coord=10,11,12,13 comparator=20 bias=21"},
      {"TXL2 OUT[0], IN[0], IN[1], SAMP[0], SHADOWCUBEARRAY", "coord=10,11,12,13 comparator=20 lod=21"},
      {"TXD OUT[0], IN[0], IN[1], IN[2], SAMP[0], 2D", "coord=10,11 ddx=20,21 ddy=30,31"},
      {"TXF OUT[0], IN[0], SAMP[0], 2D", "coord=10,11 lod=13"},
      {"TXF_LZ OUT[0], IN[0], SAMP[0], 2D_ARRAY", "coord=10,11,12 lod=0"},
      {"TXF OUT[0], IN[0], SAMP[0], 2D_ARRAY_MSAA", "coord=10,11,12 sample=13"},
      {"TXF OUT[0], IN[0], SAMP[0], BUFFER", "coord=10"},
      {"LODQ OUT[0], IN[0], SAMP[0], SHADOW2D", "coord=10,11"},
      {"TEX OUT[0], IN[0], SAMP[0], 2D, IMM[0].xyz", "coord=10,11 offset=1,-2"},
      {"TXL OUT[0], IN[0].wzyx, SAMP[0], 3D, IMM[0].zyx", "coord=13,12,11 lod=10 offset=3,-2,1"},
  };
  driver_rig rig(spanpipe_create_screen);
  // A failed expectation does not stop the loop, so one run shows all the rows that are wrong.
  for (const auto& test : cases)
    EXPECT_EQ(texture_operands(rig.screen, test.instruction), test.operands) << test.instruction;
}

// Each result as the opcode table gives its meaning, with the inputs (0.5, -2, 3, 2), (4, 0.25, -1, 8) and
// (1, 2, 3, 4). Set-on comparisons give 1.0 or 0.0, the integer ones ~0 or 0.
TEST(tgsi_to_nir, results_mean_what_the_opcodes_say) {
  // Lets a row end in a readable word instead of a bare true. Rows without it take the member's
  // default and are compared as floats.
  constexpr bool is_int = true;
  // Doubles hold both the 32-bit integers and these floats exactly, so one column serves both
  // kinds of row. LRP, for example, gives x = 0.5 * 4 + 0.5 * 1 = 2.5 and y = -2 * 0.25 + 3 * 2 =
  // 5.5. The first LIT sees (2, 0.5, 0.5, 3), so its z is 0.5 cubed, 0.125. UMAD on IMM[0] gives
  // -2 * -2 - 2 = 2 in y.
  const struct {
    const char* body;
    std::array<double, 4> expected;
    bool is_int = false;
  } cases[] = {
      {"ADD_SAT TEMP[0], IN[0], IN[1]", {1, 0, 1, 1}},
      {"SLT TEMP[0], IN[0], IN[1]", {1, 1, 0, 1}},
      {"SGT TEMP[0], IN[0], IN[1]", {0, 0, 1, 0}},
      {"SLE TEMP[0], IN[0], IN[0].xxzy", {1, 1, 1, 0}},
      {"FSLT TEMP[0], IN[0], IN[1]", {-1, -1, 0, -1}, is_int},
      {"DP2 TEMP[0], IN[0], IN[1]", {1.5, 1.5, 1.5, 1.5}},
      {"DP3 TEMP[0], IN[0], IN[1]", {-1.5, -1.5, -1.5, -1.5}},
      {"DST TEMP[0], IN[0], IN[1]", {1, -0.5, 3, 8}},
      {"LRP TEMP[0], IN[0], IN[1], IN[2]", {2.5, 5.5, -9, 12}},
      {"CMP TEMP[0], IN[0], IN[1], IN[2]", {1, 0.25, 3, 4}},
      {"UCMP TEMP[0], IMM[0], IN[1], IN[2]", {4, 0.25, -1, 4}},
      {"LIT TEMP[0], IN[0].wxxz", {1, 2, 0.125, 1}},
      {"LIT TEMP[0], IN[0].yxxx", {1, 0, 0, 1}},
      // Light that only grazes the surface gives no specular term.
      {"ADD TEMP[0], IN[0].xxxx, -IN[0].xxxx MOV TEMP[0].yzw, IN[2].yyyy LIT TEMP[0], TEMP[0]", {1, 0, 0, 1}},
      {"EXP TEMP[0], IN[0].yyyy", {0.25, 0, 0.25, 1}},
      {"LOG TEMP[0], -IN[1].xxxx", {2, 1, 2, 1}},
      {"RCP TEMP[0], IN[1].yxzw", {4, 4, 4, 4}},
      {"POW TEMP[0], IN[1].xxxx, IN[2].yyyy", {16, 16, 16, 16}},
      {"SSG TEMP[0], IN[1]", {1, 1, -1, 1}},
      {"ARL ADDR[0], IN[0] MOV TEMP[0], ADDR[0]", {0, -2, 3, 2}, is_int},
      {"ARR ADDR[0], IN[1].wzyx MOV TEMP[0], ADDR[0]", {8, -1, 0, 4}, is_int},
      {"UMAD TEMP[0], IMM[0], IMM[0], IMM[0]", {2, 2, 12, 0}, is_int},
      {"I2F TEMP[0], IMM[0].wzyx", {0, 3, -2, 1}},
      {"F2I TEMP[0], -IN[0]", {0, 2, -3, -2}, is_int},
      {"MOV TEMP[0], IN[2] IF IN[0].yyyy MOV TEMP[0], IN[1] ENDIF", {4, 0.25, -1, 8}},
      {"MOV TEMP[0], IN[2] UIF IMM[0].wwww MOV TEMP[0], IN[1] ENDIF", {1, 2, 3, 4}},
      {"MOV TEMP[0], IN[2] MOV TEMP[0].yw, IN[1].xxxx", {1, 4, 3, 4}},
  };
  driver_rig rig(spanpipe_create_screen);
  for (const auto& test : cases) {
    // A body has to leave its result in TEMP[0]. The appended store copies the four words to
    // offset 0 of the buffer without converting them, so integer and float results can be read
    // back in the same way.
    const nir_run_result run =
        run_fragment_shader(rig.screen, std::string(test.body) + " STORE BUFFER[0], IMM[0].wwww, TEMP[0]");
    // Stops the test before the lookups below: a run that did not get as far as the store has no
    // words in the buffer, and `at` would throw.
    ASSERT_EQ(run.error, "") << test.body;
    for (unsigned channel = 0; channel < 4; channel++) {
      // Buffer words are keyed by byte offset, so y is found at 4 and w at 12.
      const uint32_t word = run.ssbos.at(0).at(channel * sizeof(uint32_t));
      // The word is read as signed, so that the ~0 of a true integer comparison matches the -1 in
      // the table.
      if (test.is_int)
        EXPECT_EQ(int32_t(word), test.expected[channel]) << test.body << " ." << "xyzw"[channel];
      else
        EXPECT_FLOAT_EQ(std::bit_cast<float>(word), test.expected[channel]) << test.body << " ." << "xyzw"[channel];
    }
  }

  // One negative channel is enough to discard. IN[1] is negative in z alone, which the swizzle
  // xyzy includes and the xyxy of the next line leaves out.
  EXPECT_TRUE(run_fragment_shader(rig.screen, "KILL_IF IN[1].xyzy").discarded);
  EXPECT_FALSE(run_fragment_shader(rig.screen, "MOV TEMP[0], IN[0] KILL_IF IN[1].xyxy").discarded);
}

// Constant buffer n is addressed in vec4s, directly or through an address register, which may also choose the buffer.
// The screen moves the plain uniforms into buffer 0, so that TGSI's numbers are NIR's again. Buffer n holds 100 n +
// the word's index in every word.
TEST(tgsi_to_nir, constants_are_read_from_their_buffers) {
  // A vec4 index counts four words, so CONST[2][5] starts at word 20 and reads 220 onwards.
  // ADDR[0].x is 1 in the other two rows: CONST[1][1 + 1] starts at word 8, giving 108, and
  // CONST[1 + 1][3] is buffer 2 from word 12, which wzyx turns round to 215 down to 212.
  const struct {
    const char* body;
    std::array<uint32_t, 4> expected;
  } cases[] = {
      {"MOV TEMP[0], CONST[2][5]", {220, 221, 222, 223}},
      {"UARL ADDR[0].x, IMM[0].xxxx MOV TEMP[0], CONST[1][ADDR[0].x+1]", {108, 109, 110, 111}},
      {"UARL ADDR[0].x, IMM[0].xxxx MOV TEMP[0], CONST[ADDR[0].x+1][3].wzyx", {215, 214, 213, 212}},
  };
  driver_rig rig(spanpipe_create_screen);
  nir_run_inputs inputs;
  // 32 words make the eight vec4s that the shader declares for each buffer. As 32 is less than
  // 100, a value names its buffer and its word without ambiguity, and a read from the wrong buffer
  // cannot pass for a right one.
  for (unsigned buffer = 1; buffer <= 2; buffer++)
    for (unsigned word = 0; word < 32; word++) inputs.ubos[buffer][word * sizeof(uint32_t)] = 100 * buffer + word;
  for (const auto& test : cases) {
    // The two buffers are declared at the head of the body, since the common text declares no
    // constants.
    const nir_run_result run = run_fragment_shader(
        rig.screen,
        std::string("DCL CONST[1][0..7] DCL CONST[2][0..7] ") + test.body + " STORE BUFFER[0], IMM[0].wwww, TEMP[0]",
        inputs);
    ASSERT_EQ(run.error, "") << test.body;
    for (unsigned channel = 0; channel < 4; channel++)
      EXPECT_EQ(run.ssbos.at(0).at(channel * sizeof(uint32_t)), test.expected[channel])
          << test.body << " ." << "xyzw"[channel];
  }
}

// Every system value that the translation from NIR declares is read back as the value it came from.
TEST(tgsi_to_nir, reads_every_system_value_that_nir_to_tgsi_writes) {
  // The loop goes over the whole enumeration and not a list, so a system value that the mapping
  // learns later is tested without a change here, provided that it can be declared in the stage
  // chosen below.
  driver_rig rig(spanpipe_create_screen);
  for (unsigned value = 0; value < SYSTEM_VALUE_MAX; value++) {
    const tgsi_semantic semantic = tgsi_semantic_for_system_value(gl_system_value(value));
    // The mapping answers BLOCK_SIZE for the values that it does not know, which the translation refuses.
    if (semantic == TGSI_SEMANTIC_BLOCK_SIZE && value != SYSTEM_VALUE_WORKGROUP_SIZE) continue;
    const std::string_view name = tgsi_semantic_names[semantic];
    // These are declared in a fragment shader. The others all go into a vertex shader, even one
    // such as the workgroup size that belongs to another stage, so the test relies on the
    // assembler and the translator accepting a system value whatever the stage.
    const bool is_fragment = value == SYSTEM_VALUE_FRAG_COORD || value == SYSTEM_VALUE_FRONT_FACE ||
                             value == SYSTEM_VALUE_POINT_COORD || value == SYSTEM_VALUE_SAMPLE_ID ||
                             value == SYSTEM_VALUE_SAMPLE_POS || value == SYSTEM_VALUE_SAMPLE_MASK_IN ||
                             value == SYSTEM_VALUE_HELPER_INVOCATION;
    // Copying the register to an output gives the shader a use for the value, so that there is a
    // load to look for.
    const std::string text = std::string(is_fragment ? "FRAG" : "VERT") + " DCL SV[0], " + std::string(name) +
                             (is_fragment ? " DCL OUT[0], COLOR" : " DCL OUT[0], GENERIC[0]") +
                             " MOV OUT[0], SV[0] END";
    const tgsi_tokens tokens = tgsi_assembled(text);
    ASSERT_FALSE(tokens.empty()) << text;
    const tree_ptr<nir_shader> shader(tgsi_to_nir(tokens.data(), rig.screen, false));
    ASSERT_NE(shader, nullptr) << name;
    // The screen may interpolate the fragment position, face and point coordinate as inputs.
    const nir_intrinsic_op load = nir_intrinsic_for_system_value(value);
    // For these three the test asks only that the translation succeeds, since a load intrinsic
    // need not be present. For the rest there must be exactly one load, of the very system value
    // that the semantic was derived from.
    const bool may_be_input =
        value == SYSTEM_VALUE_FRAG_COORD || value == SYSTEM_VALUE_FRONT_FACE || value == SYSTEM_VALUE_POINT_COORD;
    if (!may_be_input) EXPECT_EQ(nir_find_intrinsics(shader.get(), load).size(), 1u) << name;
  }
}

// The words that a driver passes beside a compute shader's usual arguments are read through load_user_data_amd, whose
// first four fill the register; the counts that the properties give are copied into the shader's information.
TEST(tgsi_to_nir, amd_driver_words_are_loaded_and_counted) {
  driver_rig rig(spanpipe_create_screen);
  // A block of 1 by 1 by 1 makes a single invocation, so the store happens once. The property says
  // 3 words while the register is read in all four channels: the count is information for the
  // driver and does not narrow the register.
  const tgsi_tokens compute = tgsi_assembled(
      "COMP PROPERTY CS_FIXED_BLOCK_WIDTH 1 PROPERTY CS_FIXED_BLOCK_HEIGHT 1 PROPERTY CS_FIXED_BLOCK_DEPTH 1 "
      "PROPERTY CS_USER_DATA_COMPONENTS_AMD 3 DCL SV[0], CS_USER_DATA_AMD DCL BUFFER[0] IMM UINT32 {0, 0, 0, 0} "
      "STORE BUFFER[0].xyzw, IMM[0].xxxx, SV[0] END");
  ASSERT_FALSE(compute.empty());
  const tree_ptr<nir_shader> shader(tgsi_to_nir(compute.data(), rig.screen, false));
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->info.cs.user_data_components_amd, 3u);
  ASSERT_EQ(nir_find_intrinsics(shader.get(), nir_intrinsic_load_user_data_amd).size(), 1u);

  // There are more words than the register has channels, and all differ, so a load wider than four
  // components can still be answered and the stored words show which ones were taken. The load may
  // not be wider than this array.
  constexpr uint32_t words[] = {11, 22, 33, 44, 55, 66, 77, 88};
  nir_run_inputs inputs;
  // Supplies the words in place of the driver. Other instructions are left to the interpreter.
  const auto give_words = [&](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
    const auto* load = instr.as<nir_intrinsic_instr>();
    if (!load || load->intrinsic != nir_intrinsic_load_user_data_amd) return false;
    for (unsigned i = 0; i < load->def.num_components; i++) result[i].as_uint32 = words[i];
    return true;
  };
  inputs.intercept = give_words;
  const nir_run_result run = nir_interpret(shader.get(), inputs);
  ASSERT_EQ(run.error, "");
  // The whole map is compared, so a word stored anywhere else in the buffer fails too.
  EXPECT_EQ(run.ssbos.at(0), (nir_buffer_words{{0, 11}, {4, 22}, {8, 33}, {12, 44}})) << "by byte offset";

  // The vertex shader's count has a property and a field of its own, and is checked without
  // running the shader.
  const tgsi_tokens blit =
      tgsi_assembled("VERT PROPERTY VS_BLIT_SGPRS_AMD 3 DCL IN[0] DCL OUT[0], POSITION MOV OUT[0], IN[0] END");
  ASSERT_FALSE(blit.empty());
  const tree_ptr<nir_shader> vertex(tgsi_to_nir(blit.data(), rig.screen, false));
  ASSERT_NE(vertex, nullptr);
  EXPECT_EQ(vertex->info.vs.blit_sgprs_amd, 3u);
}

// A tessellation control shader's patch outputs are per patch, as its tessellation levels are; the others are not.
TEST(tgsi_to_nir, patch_outputs_are_per_patch) {
  driver_rig rig(spanpipe_create_screen);
  // OUT[2] is declared but not written. It has to appear among the variables all the same, as the
  // example of an output that is not per patch.
  const tgsi_tokens tokens = tgsi_assembled(
      "TESS_CTRL PROPERTY TCS_VERTICES_OUT 3 DCL OUT[0], PATCH[0] DCL OUT[1], TESSOUTER DCL OUT[2], GENERIC[0] "
      "IMM FLT32 {1, 1, 1, 1} MOV OUT[0], IMM[0] MOV OUT[1], IMM[0] END");
  ASSERT_FALSE(tokens.empty());
  const tree_ptr<nir_shader> shader(tgsi_to_nir(tokens.data(), rig.screen, false));
  ASSERT_NE(shader, nullptr);
  // Keyed by location, so the order in which the translator creates the variables does not matter,
  // while an output that is missing or extra makes the maps differ.
  std::map<int, bool> patch;
  for (const nir_variable& var : shader->variables_of(nir_var_shader_out)) patch[var.data.location] = var.data.patch;
  EXPECT_EQ(patch,
            (std::map<int, bool>{
                {VARYING_SLOT_TESS_LEVEL_OUTER, true}, {VARYING_SLOT_PATCH0, true}, {VARYING_SLOT_VAR0, false}}));
}

// Six clip distances fill CLIPDIST[0] and the first two channels of CLIPDIST[1], whether the screen keeps them as
// two vectors or as one compact array of floats.
TEST(tgsi_to_nir, clip_distances_store_the_enabled_channels) {
  driver_rig rig(spanpipe_create_screen);
  // Static because the lambda below captures nothing and could not name a local variable
  // otherwise.
  static nir_shader_compiler_options options;
  // The screen's own options are copied before its function is replaced. The other way round, the
  // call would return this same object and the copy would bring nothing of the screen's settings.
  options = *rig.screen->get_compiler_options(rig.screen, PIPE_SHADER_IR_NIR, VORL_SHADER_VERTEX);
  rig.screen->get_compiler_options = [](pipe_screen*, pipe_shader_ir, gl_shader_stage) {
    return static_cast<const nir_shader_compiler_options*>(&options);
  };
  const tgsi_tokens tokens = tgsi_assembled(
      "VERT PROPERTY NUM_CLIPDIST_ENABLED 6 DCL OUT[0], POSITION DCL OUT[1], CLIPDIST[0] DCL OUT[2], CLIPDIST[1] "
      "IMM FLT32 {1, 2, 3, 4} IMM FLT32 {5, 6, 7, 8} MOV OUT[0], IMM[0] MOV OUT[1], IMM[0] MOV OUT[2], IMM[1] END");
  ASSERT_FALSE(tokens.empty());
  for (const bool compact : {false, true}) {
    // The replaced function hands out the address of `options`, so the next translation sees the
    // new setting without the function being installed again.
    options.compact_clip_distances = compact;
    const tree_ptr<nir_shader> shader(tgsi_to_nir(tokens.data(), rig.screen, false));
    ASSERT_TRUE(shader) << compact;
    std::map<std::pair<int, unsigned>, float> distances;
    // The range names a member of the temporary result, which keeps that result alive for the
    // whole loop. The position is left out, as it holds 1 to 4 just like the first four distances.
    for (const auto& [key, bits] : nir_interpret(shader.get()).outputs)
      if (key.location != VARYING_SLOT_POS)
        distances[{key.location, key.component}] = std::bit_cast<float>(uint32_t(bits));
    // OUT[2] is written with 5, 6, 7 and 8, but only 5 and 6 may arrive: six enabled distances are
    // four in the first slot and two in the second. A 7 or 8 would be an extra key and fail the
    // comparison. Both settings must give the same slots and components.
    EXPECT_EQ(distances, (std::map<std::pair<int, unsigned>, float>{{{VARYING_SLOT_CLIP_DIST0, 0}, 1},
                                                                    {{VARYING_SLOT_CLIP_DIST0, 1}, 2},
                                                                    {{VARYING_SLOT_CLIP_DIST0, 2}, 3},
                                                                    {{VARYING_SLOT_CLIP_DIST0, 3}, 4},
                                                                    {{VARYING_SLOT_CLIP_DIST1, 0}, 5},
                                                                    {{VARYING_SLOT_CLIP_DIST1, 1}, 6}}))
        << "compact " << compact;
  }
}

}  // namespace
}  // namespace brelind
