// The two translators together: a program interpreted as it stands, and after a trip through NIR and back, gives the
// same results in every lane.
#include <gtest/gtest.h>

#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/validate.h"
#include "compiler/tgsi/exec/machine.h"
#include "compiler/tgsi/from_nir/nir_to_tgsi.h"
#include "compiler/tgsi/scan.h"
#include "compiler/tgsi/text.h"
#include "compiler/tgsi/to_nir/tgsi_to_nir.h"
#include "drivers/spanpipe/spanpipe.h"
#include "support/pipe/driver_rig.h"
#include "support/tgsi/assembled.h"
#include "support/tgsi/lane_programs.h"

namespace brelind {
namespace {

using words = std::array<uint32_t, 4>;

// Bit patterns for the signed edge cases, kept unsigned: read as signed, `ones` is -1 and `ones -
// 6` is -7.
constexpr uint32_t int_min = 0x80000000, ones = ~0u;

// IN[0].x is the lane's number; IN[1] and IN[2] are operands, different in each lane.
struct run_result {
  // Indexed by the number of the GENERIC semantic, then by channel, with one word for each of the
  // four lanes.
  std::array<quad_vector, 2> outputs;
};

// Interprets a vertex program once on fixed inputs. Both the original tokens and those that come
// back from NIR go through here, so any difference between two results is due to the tokens.
run_result run(const tgsi_tokens& tokens, std::span<const uint32_t> constants) {
  tgsi_scan_result scan;
  // Expectations and not assertions, because gtest's ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  EXPECT_TRUE(tgsi_scan_tokens(tokens.data(), &scan));
  const auto machine = tgsi_exec_create(VORL_SHADER_VERTEX);
  EXPECT_TRUE(tgsi_exec_bind(machine.get(), tokens.data(), nullptr, nullptr, nullptr));
  // The machine gets a view of the caller's words and not a copy, so the array must live until the
  // run is over.
  machine->constant_buffers[0] = std::as_bytes(constants);
  // Indexed by register, channel and lane. The pairs are chosen for the edges of integer
  // arithmetic: in x, IN[1] over IN[2] is 5 / 0 in lane 0, int_min / -1 in lane 1, whose quotient
  // overflows, and -7 / 3 in lane 2, where the direction of rounding shows. IN[2].z in lane 3 is
  // 32, a shift by the full width of a word.
  const words operands[2][4] = {{{5, int_min, ones - 6, 7}, {1, 2, 33, ones}, {0, 3, 4, 31}, {9, 8, 7, 6}},
                                {{0, ones, 3, 3}, {ones, 5, 2, 0}, {2, 30, 1, 32}, {4, 4, int_min, 1}}};
  for (unsigned input = 0; input < scan.input_count; ++input)
    for (unsigned channel = 0; channel < 4; ++channel) {
      // Input 0 gets 0, 1, 2 and 3 in x and zeros in its other channels, so a program can use it
      // as a different index in each lane. Inputs 1 and 2 take the two rows of operands; the
      // remainder keeps the row in range for any later input.
      quad_channel& value = machine->inputs[input][channel];
      if (input == 0)
        value = channel == 0 ? quad_channel{.u = {0, 1, 2, 3}} : quad_channel{};
      else
        value = std::bit_cast<quad_channel>(operands[(input - 1) % 2][channel]);
    }
  tgsi_exec_run(machine.get());

  // Starts as zeros, so a generic output that the program does not declare compares as zero.
  run_result result{};
  for (unsigned output = 0; output < scan.output_count; ++output) {
    // Outputs are matched by semantic and not by register number, since the translated program is
    // free to number its registers differently. Other semantics, and generics beyond the two
    // slots, are passed over.
    const unsigned generic = scan.output_semantic_index[output];
    if (scan.output_semantic[output] == TGSI_SEMANTIC_GENERIC && generic < result.outputs.size())
      result.outputs[generic] = machine->outputs[output];
  }
  return result;
}

// The first program serves as the reference for the second, so no expected values are written
// down. A new opcode is covered by adding a body, but a mistake that the interpreter makes in the
// same way for both programs does not show here.
TEST(tgsi_translators, a_program_means_the_same_after_a_trip_through_nir) {
  // Each body runs after a prologue that clears OUT[0]. Those that write only part of OUT[1] or
  // none of it clear that register themselves, so that no channel is compared without having been
  // written. IMM[0] holds the integers 0 to 3, and IMM[1].x is 0.5, which turns converted integers
  // into halves for the rounding opcodes.
  const char* const bodies[] = {
      "IDIV OUT[0], IN[1], IN[2] MOD OUT[1], IN[1], IN[2]",
      "UDIV OUT[0], IN[1], IN[2] UMOD OUT[1], IN[1], IN[2]",
      "ISHR OUT[0], IN[1], IN[2] USHR OUT[1], IN[1], IN[2]",
      "IBFE OUT[0], IN[1], IN[2], IN[2].yxwz UBFE OUT[1], IN[1], IN[2], IN[2].wzyx",
      "BFI OUT[0], IN[1], IN[2], IN[2].zwxy, IN[2].yxyx IMSB OUT[1], IN[1]",
      "IMAX OUT[0], IN[1], -IN[2] UMIN OUT[1], IN[1], IN[2]",
      "IMUL_HI OUT[0], IN[1], IN[2] UMUL_HI OUT[1], IN[1], IN[2]",
      "UMAD OUT[0], IN[1], IN[2], IN[1].wzyx UCMP OUT[1], IN[1], IN[2], IN[2].yxwz",
      "UCMP OUT[0], -IN[1], IN[2], IN[2].yxwz UCMP OUT[1], -IN[1].wzyx, IN[1], IN[2]",  // an integer condition
      // 64-bit shifts and exponents take their 32-bit operand from the low word of each pair.
      "U64SHL OUT[0], IN[1], IN[2] U64SHR OUT[1], IN[1], IN[2].zwxy",
      "MOV OUT[1], IMM[0].xxxx I64SHR OUT[0], IN[1], IN[2].wzyx",
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] DLDEXP OUT[0], TEMP[0], IN[2].zzxx",
      "NOT TEMP[0], IN[1] XOR TEMP[1], TEMP[0], IN[2] OR OUT[0], TEMP[1], IN[1].yyyy USNE OUT[1], IN[1], IN[2]",
      "BREV OUT[0], IN[1] POPC TEMP[0], IN[2] LSB TEMP[1], IN[1] UADD OUT[1], TEMP[0], TEMP[1]",
      "UMSB OUT[0], IN[2] IABS TEMP[0], IN[1] ISSG TEMP[1], IN[2] INEG TEMP[2], TEMP[1] UADD OUT[1], TEMP[0], TEMP[2]",
      "SHL OUT[0], IN[1], IN[2] USEQ OUT[1], IN[1], IN[2]",
      "USLT OUT[0], IN[1], IN[2] ISGE OUT[1], IN[1], IN[2]",
      "I2F TEMP[0], IN[1] F2I OUT[0], TEMP[0] U2F TEMP[1], IN[2] F2U OUT[1], TEMP[1]",
      "I2F TEMP[0], IN[1] I2F TEMP[1], IN[2] DP3 OUT[0], TEMP[0], TEMP[1] ROUND OUT[1], TEMP[0]",
      "I2F TEMP[0], IN[1] I2F TEMP[1], IN[2] MAD OUT[0], TEMP[0], TEMP[1], -|TEMP[1]| SLT TEMP[2], TEMP[0], TEMP[1] "
      "CMP OUT[1], -TEMP[2], TEMP[0], TEMP[1]",
      "I2F TEMP[0], IN[1] U2F TEMP[1], IN[2] SEQ TEMP[2], TEMP[0], TEMP[1] SSG TEMP[3], TEMP[0] "
      "ADD OUT[0], TEMP[2], TEMP[3] MUL TEMP[0], TEMP[0], IMM[1].xxxx FLR OUT[1], TEMP[0]",
      // 64-bit comparisons and conversions to 32 bits, into each channel of the destination.
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] U2D TEMP[1], IN[2] DSLT OUT[0], TEMP[0], TEMP[1] "
      "DSGE OUT[1].yw, TEMP[1], TEMP[0]",
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] U2D TEMP[1], IN[2] DSEQ OUT[0].xz, TEMP[0], TEMP[0].zwxy "
      "DSNE OUT[1].yz, TEMP[0], TEMP[1]",
      "MOV OUT[1], IMM[0].xxxx U64SNE OUT[0], IN[1], IN[2] U64SLT OUT[1].yz, IN[1], IN[2]",
      "MOV OUT[1], IMM[0].xxxx I64SLT OUT[0].xw, IN[1], IN[2] U64SGE OUT[1], IN[1], IN[2].zwxy",
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] D2U OUT[0].yz, TEMP[0] D2F TEMP[1].zw, TEMP[0] "
      "F2U OUT[1].zw, TEMP[1]",
      divergent_loop_body,
      // Doubles and 64-bit integers in pairs, and the float opcodes, some of which are written a channel at a time.
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] U2D TEMP[1], IN[2] DADD TEMP[2], TEMP[0], -TEMP[1] DMUL TEMP[3], "
      "TEMP[2], TEMP[1] D2F OUT[0].xy, TEMP[3]",
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] U2D TEMP[1], IN[2] DMAD TEMP[2], TEMP[0], TEMP[1], TEMP[0] DMIN "
      "TEMP[3], TEMP[2], TEMP[1] D2U OUT[0].xy, TEMP[3]",
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] DSQRT TEMP[1], TEMP[0] DRCP TEMP[2], TEMP[0] D2F OUT[0].xy, TEMP[1] "
      "D2F OUT[1].xy, TEMP[2]",
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] DMUL TEMP[0], TEMP[0], IMM[1].xxxx DFRAC TEMP[1], TEMP[0] DFLR "
      "TEMP[2], TEMP[0] D2F OUT[0].xy, TEMP[1] D2F OUT[1].xy, TEMP[2]",
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] DABS TEMP[1], -TEMP[0] DNEG TEMP[2], TEMP[1] D2F OUT[0].xy, TEMP[2] "
      "DSSG TEMP[3], TEMP[2] D2I OUT[1].xy, TEMP[3]",
      "MOV OUT[1], IMM[0].xxxx I64ABS TEMP[0], IN[1] U64ADD TEMP[1], TEMP[0], IN[2] U64MUL OUT[0], TEMP[1], IN[2]",
      "MOV OUT[1], IMM[0].xxxx I2I64 TEMP[0], IN[1] U2I64 TEMP[1], IN[2] I64DIV OUT[0], TEMP[0], TEMP[1] U64MOD "
      "OUT[1], TEMP[1], TEMP[0]",
      "MOV OUT[1], IMM[0].xxxx I2I64 TEMP[0], IN[1] I642F OUT[0].xy, TEMP[0] U642F OUT[1].xy, TEMP[0]",
      "MOV OUT[1], IMM[0].xxxx I2F TEMP[0], IN[1] F2I64 TEMP[1], TEMP[0] F2U64 OUT[1], TEMP[0] MOV OUT[0], TEMP[1]",
      "MOV OUT[1], IMM[0].xxxx U2D TEMP[0], IN[1] D2I64 OUT[0], TEMP[0] D2U64 OUT[1], TEMP[0]",
      "MOV OUT[1], IMM[0].xxxx I64MIN TEMP[0], IN[1], IN[2] U64MAX TEMP[1], IN[1], IN[2] I64NEG OUT[0], TEMP[0] I64SSG "
      "OUT[1], TEMP[1]",
      "I2F TEMP[0], IN[1] MUL TEMP[0], TEMP[0], IMM[1].xxxx LIT OUT[0], TEMP[0] DST OUT[1], TEMP[0], TEMP[0].yxwz",
      "I2F TEMP[0], IN[2] MUL TEMP[0], TEMP[0], IMM[1].xxxx EXP OUT[0], TEMP[0] LOG OUT[1], TEMP[0].yyyy",
      "I2F TEMP[0], IN[2] POW OUT[0], TEMP[0], IMM[1].xxxx RSQ OUT[1], TEMP[0]",
      "I2F TEMP[0], IN[2] SQRT OUT[0], |TEMP[0]| RCP OUT[1].xz, TEMP[0]",
      "I2F TEMP[0], IN[1] I2F TEMP[1], IN[2] LRP OUT[0], IMM[1].xxxx, TEMP[0], TEMP[1] DP2 OUT[1], TEMP[0], TEMP[1]",
      "I2F TEMP[0], IN[1] MUL TEMP[0], TEMP[0], IMM[1].xxxx FRC OUT[0], TEMP[0] CEIL TEMP[1], TEMP[0] TRUNC TEMP[2], "
      "TEMP[0] ADD OUT[1], TEMP[1], TEMP[2]",
      "I2F TEMP[0], IN[1] MUL TEMP[0], TEMP[0], IMM[1].xxxx ADD_SAT OUT[0], TEMP[0], TEMP[0] MAX OUT[1], TEMP[0], "
      "-TEMP[0]",
      "I2F TEMP[0], IN[1] I2F TEMP[1], IN[2] DIV OUT[0], TEMP[0], TEMP[1] FSLT TEMP[2], TEMP[0], TEMP[1] FSNE TEMP[3], "
      "TEMP[0], TEMP[1] AND OUT[1], TEMP[2], TEMP[3]",
      "I2F TEMP[0], IN[2] MUL TEMP[0], TEMP[0], IMM[1].xxxx SIN OUT[0], TEMP[0] COS OUT[1], TEMP[0] EX2 OUT[1].w, "
      "TEMP[0] LG2 OUT[1].z, |TEMP[0]|",
      "I2F TEMP[0], IN[1] I2F TEMP[1], IN[2] DP4 OUT[0], TEMP[0], TEMP[1] SGE OUT[1], TEMP[0], TEMP[1]",
      // A value made before a loop and read only at the top of its body lives through the whole body, where the
      // temporaries made and dropped after the read must not take its register.
      R"(UADD TEMP[0], IN[1], IN[2] MOV TEMP[1], IMM[0].xxxx MOV TEMP[3], IMM[0].xxxx
         BGNLOOP
           UADD TEMP[2], TEMP[0], TEMP[1] UMUL TEMP[2], TEMP[2], IN[2].wzyx UADD TEMP[3], TEMP[3], TEMP[2]
           UADD TEMP[1], TEMP[1], IMM[0].yyyy USGE TEMP[2].x, TEMP[1].xxxx, IMM[0].wwww UIF TEMP[2].xxxx BRK ENDIF
         ENDLOOP
         MOV OUT[1], TEMP[3])",
      // Addressing by each lane's own index, into an array of temporaries and into the constants.
      R"(UARL ADDR[0], IN[0]
         MOV TEMP[0], IMM[0] MOV TEMP[1], IMM[0] MOV TEMP[2], IMM[0] MOV TEMP[3], IMM[0]
         UADD TEMP[ADDR[0].x](1), IN[1], IMM[0].wwww
         MOV OUT[0], TEMP[ADDR[0].x](1)
         MOV OUT[1], CONST[0][ADDR[0].x+1])",
  };
  // Word i holds 10 + i, and the twenty words fill the five vec4s that the prologue declares. The
  // last body reads vec4 lane + 1, so lane 0 gets 14 to 17 and lane 3 gets 26 to 29, the last vec4
  // of the buffer.
  const uint32_t constants[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
  driver_rig rig(spanpipe_create_screen);
  for (const char* body : bodies) {
    // The four temporaries form one array, with as many elements as there are lanes, so that a
    // body may index them by IN[0].x and stay inside.
    const std::string text =
        std::string(
            "VERT DCL IN[0..2] DCL OUT[0], GENERIC[0] DCL OUT[1], GENERIC[1] DCL TEMP[0..3], ARRAY(1) "
            "DCL ADDR[0] DCL CONST[0][0..4] IMM UINT32 {0, 1, 2, 3} IMM FLT32 {0.5, 0, 0, 0} MOV OUT[0], "
            "IMM[0].xxxx ") +
        body + " END";
    const tgsi_tokens tokens = tgsi_assembled(text);
    ASSERT_FALSE(tokens.empty()) << text;
    // Nothing looks at the shader again once it has been given to nir_to_tgsi.
    nir_shader* nir = tgsi_to_nir(tokens.data(), rig.screen, false);
    ASSERT_TRUE(nir) << text;
    const tgsi_tokens again = nir_to_tgsi(nir, rig.screen);
    ASSERT_FALSE(again.empty()) << text;

    // Both runs get the same operands and the same constants.
    const run_result direct = run(tokens, constants), translated = run(again, constants);
    using all_words = std::array<uint32_t, 32>;
    // Two programs that compute nothing would agree as well, so at least one word has to be other
    // than zero. The 32 words are 2 outputs of 4 channels in 4 lanes; bit_cast refuses to compile
    // if the size of the outputs changes and this count does not.
    ASSERT_NE(std::bit_cast<all_words>(direct.outputs), all_words{}) << body;
    // Compared as bits and not as floats. Some bodies divide by zero or take the root of a number
    // that may be negative, and a NaN is not equal to itself; bits also tell -0 from 0.
    for (unsigned output = 0; output < direct.outputs.size(); ++output)
      for (unsigned channel = 0; channel < 4; ++channel)
        EXPECT_EQ(std::bit_cast<words>(translated.outputs[output][channel]),
                  std::bit_cast<words>(direct.outputs[output][channel]))
            << body << "\nOUT[" << output << "]." << "xyzw"[channel] << " after the trip:\n"
            << tgsi_dump_to_string(again.data());
  }
}

// The deepest construct open at any point of a program.
unsigned nesting_depth(const tgsi_tokens& tokens) {
  // Works on the dump, which has one instruction to a line, and counts openings against endings.
  // BGNLOOP, UIF, ENDIF, ENDLOOP gives 2. An ELSE changes nothing, as it stays within the
  // construct that it belongs to.
  const std::string text = tgsi_dump_to_string(tokens.data());
  unsigned depth = 0, deepest = 0;
  // Each step moves to the character after the next newline. When the text ends in a newline, that
  // is its size and the loop stops.
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    // Without a further newline the length is far too large, and substr cuts it to what is left of
    // the text.
    const std::string_view line = std::string_view(text).substr(at, text.find('\n', at) - at);
    // Skips the instruction number, its colon and the indentation, so that the line starts with
    // its opcode. A line must hold something besides these, or substr throws.
    const std::string_view opcode = line.substr(line.find_first_not_of(" 0123456789:"));
    // Both spellings are needed, since UIF does not start with IF. The endings cannot match here
    // by mistake, as they start with END.
    if (opcode.starts_with("UIF") || opcode.starts_with("IF") || opcode.starts_with("BGNLOOP"))
      deepest = std::max(deepest, ++depth);
    else if (opcode.starts_with("ENDIF") || opcode.starts_with("ENDLOOP"))
      --depth;
    // Without this, a last line that lacks a newline would send the loop back to the start: npos +
    // 1 wraps round to 0.
    if (text.find('\n', at) == std::string::npos) break;
  }
  return deepest;
}

// A nest as deep as a shader's author likes comes out whole, whatever the depth: the translator does not follow it
// on the machine's stack.
TEST(tgsi_translators, translate_a_nest_of_any_depth) {
  // Deep enough that a translator calling itself for each level would need 15000 nested calls. The
  // program is only translated and never run.
  constexpr unsigned depth = 15000;
  // Built as a string: 15000 copies of the opening, then as many ENDIFs, since no level may close
  // before the innermost one is reached.
  std::string text = "VERT DCL IN[0] DCL BUFFER[0] DCL TEMP[0] IMM UINT32 {0, 1, 2, 3} MOV TEMP[0], IMM[0].xxxx ";
  // A store cannot become a select, so each level stays a conditional.
  for (unsigned level = 0; level < depth; ++level)
    text += "LOAD TEMP[0].x, BUFFER[0], IMM[0].xxxx UIF TEMP[0].xxxx STORE BUFFER[0].x, IMM[0].xxxx, IN[0] ";
  for (unsigned level = 0; level < depth; ++level) text += "ENDIF ";
  text += "END";
  driver_rig rig(spanpipe_create_screen);
  const tgsi_tokens tokens = tgsi_assembled(text);
  ASSERT_FALSE(tokens.empty());
  // Checks the assembled program first, so that the comparison at the end measures the translation
  // and not a nest that was already shallower when it went in.
  ASSERT_EQ(nesting_depth(tokens), depth);
  nir_shader* nir = tgsi_to_nir(tokens.data(), rig.screen, false);
  ASSERT_TRUE(nir);
  const tgsi_tokens again = nir_to_tgsi(nir, rig.screen);
  ASSERT_FALSE(again.empty());
  // The depth has to be exactly the same: a level that was flattened, merged with its neighbour or
  // added would change it.
  EXPECT_EQ(nesting_depth(again), depth);
}

// The same inside a loop, with a break or a continue at every level: each jump finds the loop it leaves without
// walking up the nest, and the validator and the passes follow the nest as deep as it goes.
TEST(tgsi_translators, translate_jumps_out_of_a_nest_of_any_depth) {
  // The loop adds one level around these, and the short conditional that holds a jump adds one
  // more at the innermost point, which makes 15002 in all.
  constexpr unsigned depth = 15000;
  std::string text =
      "VERT DCL IN[0] DCL BUFFER[0] DCL TEMP[0] IMM UINT32 {0, 1, 2, 3} MOV TEMP[0], IMM[0].xxxx BGNLOOP ";
  // Even levels break and odd ones continue, so both kinds of jump occur from the top of the nest
  // to the bottom. The conditional around the jump is closed at once; the one before it stays open
  // and carries the nest one level further.
  for (unsigned level = 0; level < depth; ++level)
    text += std::string(
                "LOAD TEMP[0].x, BUFFER[0], IMM[0].xxxx UIF TEMP[0].xxxx STORE BUFFER[0].x, IMM[0].xxxx, IN[0] "
                "UIF TEMP[0].yyyy ") +
            (level % 2 ? "CONT" : "BRK") + " ENDIF ";
  for (unsigned level = 0; level < depth; ++level) text += "ENDIF ";
  // The break after the nest ends the loop on the path where no jump inside was taken.
  text += "BRK ENDLOOP END";
  driver_rig rig(spanpipe_create_screen);
  const tgsi_tokens tokens = tgsi_assembled(text);
  ASSERT_FALSE(tokens.empty());
  nir_shader* nir = tgsi_to_nir(tokens.data(), rig.screen, false);
  ASSERT_TRUE(nir);
  // Validation comes before nir_to_tgsi, while the shader is still as tgsi_to_nir left it.
  EXPECT_EQ(nir_validation_errors(nir), "");
  // Only success is asked for here; unlike the test above, the depth of the result is not
  // compared.
  EXPECT_FALSE(nir_to_tgsi(nir, rig.screen).empty());
}

// The execution modes of the tessellation stages reach the shader's info, and come back from it as they were.
TEST(tgsi_translators, keep_the_tessellation_modes) {
  // The rows for the evaluation stage go through the three primitive modes and the three spacings
  // once each. The property speaks of clockwise order and the field of counterclockwise, so the
  // sense is reversed: the row that sets TES_VERTEX_ORDER_CW to 1 expects ccw to be false, and
  // those that leave it out expect true.
  const struct {
    const char* text;
    tess_shader_info expected;
  } cases[] = {
      {"TESS_CTRL PROPERTY TCS_VERTICES_OUT 3 DCL IN[][0], GENERIC[0] DCL OUT[][0], GENERIC[0] DCL SV[0], INVOCATIONID "
       "MOV OUT[SV[0].x][0], IN[SV[0].x][0] END",
       {.tcs_vertices_out = 3}},
      {"TESS_EVAL PROPERTY TES_PRIM_MODE 7 PROPERTY TES_SPACING 1 PROPERTY TES_VERTEX_ORDER_CW 1 "
       "PROPERTY TES_POINT_MODE 1 DCL SV[0], TESSCOORD DCL OUT[0], POSITION MOV OUT[0], SV[0] END",
       {.primitive_mode = TESS_PRIMITIVE_QUADS,
        .spacing = TESS_SPACING_FRACTIONAL_EVEN,
        .ccw = false,
        .point_mode = true}},
      {"TESS_EVAL PROPERTY TES_PRIM_MODE 4 PROPERTY TES_SPACING 2 DCL SV[0], TESSCOORD DCL OUT[0], POSITION "
       "MOV OUT[0], SV[0] END",
       {.primitive_mode = TESS_PRIMITIVE_TRIANGLES, .spacing = TESS_SPACING_EQUAL, .ccw = true}},
      {"TESS_EVAL PROPERTY TES_PRIM_MODE 1 PROPERTY TES_SPACING 0 DCL SV[0], TESSCOORD DCL OUT[0], POSITION "
       "MOV OUT[0], SV[0] END",
       {.primitive_mode = TESS_PRIMITIVE_ISOLINES, .spacing = TESS_SPACING_FRACTIONAL_ODD, .ccw = true}},
  };
  // All five are compared for both stages, so a property that the program did not set must also
  // read the same after the trip, and a mode that the translator makes up is noticed.
  constexpr tgsi_property modes[] = {TGSI_PROPERTY_TCS_VERTICES_OUT, TGSI_PROPERTY_TES_PRIM_MODE,
                                     TGSI_PROPERTY_TES_SPACING, TGSI_PROPERTY_TES_VERTEX_ORDER_CW,
                                     TGSI_PROPERTY_TES_POINT_MODE};
  driver_rig rig(spanpipe_create_screen);
  for (const auto& test : cases) {
    const tgsi_tokens tokens = tgsi_assembled(test.text);
    ASSERT_FALSE(tokens.empty()) << test.text;
    nir_shader* nir = tgsi_to_nir(tokens.data(), rig.screen, false);
    ASSERT_TRUE(nir) << test.text;
    // A reference into the shader, so it is read before the shader goes to nir_to_tgsi further
    // down and not afterwards.
    const tess_shader_info& tess = nir->info.tess;
    EXPECT_EQ(tess.tcs_vertices_out, test.expected.tcs_vertices_out) << test.text;
    // The control shader's row gives only its vertex count, so the other modes are compared for
    // evaluation shaders alone.
    if (nir->info.stage == VORL_SHADER_TESS_EVAL) {
      EXPECT_EQ(tess.primitive_mode, test.expected.primitive_mode) << test.text;
      EXPECT_EQ(tess.spacing, test.expected.spacing) << test.text;
      EXPECT_EQ(tess.ccw, test.expected.ccw) << test.text;
      EXPECT_EQ(tess.point_mode, test.expected.point_mode) << test.text;
    }

    // The original tokens serve as the reference for the way back. This catches a pair of
    // translators that fill the info correctly but write a different number for the same mode.
    tgsi_scan_result before, after;
    ASSERT_TRUE(tgsi_scan_tokens(tokens.data(), &before));
    const tgsi_tokens again = nir_to_tgsi(nir, rig.screen);
    ASSERT_FALSE(again.empty()) << test.text;
    ASSERT_TRUE(tgsi_scan_tokens(again.data(), &after));
    for (tgsi_property property : modes)
      EXPECT_EQ(after.properties[property], before.properties[property])
          << test.text << "\nproperty " << property << " after the trip:\n"
          << tgsi_dump_to_string(again.data());
  }
}

}  // namespace
}  // namespace brelind
