/*
 * Checks the token streams that the HUD shader builders return against the same programs written
 * as TGSI text. A table pairs each builder with its text, and a single test walks it, so a shader
 * is added to the check by adding a row.
 */
#include <gtest/gtest.h>

#include "pipe/hud/hud_private.h"
#include "support/pipe/tgsi_equivalence.h"

namespace brelind {
namespace {

struct hud_shader_case {
  const char* name;
  tgsi_tokens (*build)();
  const char* text;
};

// Both vertex programs scale and offset the position, map it to clip space by a multiply and -1,
// then apply CONST[0][3] as a 2x2 matrix whose rows are xy and zw. IMM[1] in text_vs is 1/128 and
// 1/256, so a texel position of (64, 64) becomes (0.5, 0.25).
const hud_shader_case hud_shader_cases[] = {
    {"color_vs", hud_color_vs_tokens,
     "VERT\n"
     "DCL IN[0..1]\n"
     "DCL OUT[0], POSITION\n"
     "DCL OUT[1], COLOR[0]\n"
     "DCL OUT[2], GENERIC[0]\n"
     "DCL CONST[0][0..3]\n"
     "DCL TEMP[0..2]\n"
     "IMM[0] FLT32 { -1, 0, 0, 1 }\n"
     "MAD TEMP[0].xy, IN[0], CONST[0][2].xyyy, CONST[0][1].zwww\n"
     "MAD TEMP[1].xy, TEMP[0], CONST[0][1].xyyy, IMM[0].xxxx\n"
     "MUL TEMP[2].xyzw, TEMP[1].xyxy, CONST[0][3].xyzw\n"
     "ADD OUT[0].xy, TEMP[2].xzzz, TEMP[2].ywww\n"
     "MOV OUT[0].zw, IMM[0]\n"
     "MOV OUT[1], CONST[0][0]\n"
     "MOV OUT[2], IN[1]\n"
     "END\n"},
    {"text_vs", hud_text_vs_tokens,
     "VERT\n"
     "DCL IN[0..1]\n"
     "DCL OUT[0], POSITION\n"
     "DCL OUT[1], GENERIC[0]\n"
     "DCL CONST[0][0..3]\n"
     "DCL TEMP[0..2]\n"
     "IMM[0] FLT32 { -1, 0, 0, 1 }\n"
     "IMM[1] FLT32 { 0.0078125, 0.00390625, 1, 1 }\n"
     "MAD TEMP[0].xy, IN[0], CONST[0][2].xyyy, CONST[0][1].zwww\n"
     "MAD TEMP[1].xy, TEMP[0], CONST[0][1].xyyy, IMM[0].xxxx\n"
     "MUL TEMP[2].xyzw, TEMP[1].xyxy, CONST[0][3].xyzw\n"
     "ADD OUT[0].xy, TEMP[2].xzzz, TEMP[2].ywww\n"
     "MOV OUT[0].zw, IMM[0]\n"
     "MUL OUT[1], IN[1], IMM[1]\n"
     "END\n"},
    {"text_fs", hud_text_fs_tokens,
     "FRAG\n"
     "DCL IN[0], GENERIC[0], LINEAR\n"
     "DCL SAMP[0]\n"
     "DCL SVIEW[0], 2D, FLOAT\n"
     "DCL OUT[0], COLOR[0]\n"
     "DCL TEMP[0]\n"
     "TEX TEMP[0], IN[0], SAMP[0], 2D\n"
     "MOV OUT[0], TEMP[0].xxxx\n"
     "END\n"},
};

TEST(hud_shaders, built_programs_match_their_text) {
  for (const hud_shader_case& shader : hud_shader_cases) {
    // Names the table row in a failure, which the shared helper could not do by itself.
    SCOPED_TRACE(shader.name);
    expect_same_program(shader.build(), shader.text);
  }
}

}  // namespace
}  // namespace brelind
