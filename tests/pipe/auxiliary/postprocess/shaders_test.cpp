/*
 * Checks the token programs that the filter builders return against reference programs kept here
 * as TGSI text. The text is either a constant or put together by a function when threshold,
 * channel or step count varies. The longest one, for the blending weights, comes from templates
 * whose upper-case placeholders are filled in two stages, first in the search loop and then in the
 * code around it. A table pairs each builder with its text, and the single test walks that table
 * and hands both to the comparison helper.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "pipe/auxiliary/postprocess/queue_private.h"
#include "support/pipe/tgsi_equivalence.h"

namespace brelind {
namespace {

// The filters' programs as TGSI text, the form that they were first written in.
std::string channel_mask_text(char channel) {
  // The literals join into one before the std::string is made, and that string is what lets a
  // single char be appended; adding a char to a bare literal would move the pointer instead. The
  // channel becomes the write mask of the MOV, so 'x' zeroes TEMP[0].x and leaves the other three
  // components as sampled.
  return std::string(
             "FRAG\n"
             "PROPERTY FS_COLOR0_WRITES_ALL_CBUFS 1\n"
             "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
             "DCL OUT[0], COLOR\n"
             "DCL SAMP[0]\n"
             "DCL SVIEW[0], 2D, FLOAT\n"
             "DCL TEMP[0]\n"
             "IMM FLT32 {    0.0000,     0.0000,     0.0000,     0.0000}\n"
             "  0: TEX TEMP[0], IN[0].xyyy, SAMP[0], 2D\n"
             "  1: MOV TEMP[0].") +
         channel +
         ", IMM[0].xxxx\n"
         "  2: MOV OUT[0], TEMP[0]\n"
         "  3: END\n";
}

// Quantises the luma to quarter steps with smooth steps between them, and scales the colour by it.
constexpr const char* celshade_text =
    "FRAG\n"
    "PROPERTY FS_COLOR0_WRITES_ALL_CBUFS 1\n"
    "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[0]\n"
    "DCL SVIEW[0], 2D, FLOAT\n"
    "DCL TEMP[0..3]\n"
    "IMM[0] FLT32 { 0.2126, 0.7152, 0.0722, 4.0 }\n"
    "IMM[1] FLT32 { 0.5, 2.0, 1.0, -0.125 }\n"
    "IMM[2] FLT32 { 0.25, 0.1, 0.125, 3.0 }\n"
    "IMM[3] FLT32 { 40.0, 0.0, 0.0, 0.0 }\n"
    "TEX TEMP[0], IN[0].xyyy, SAMP[0], 2D\n"
    "DP3 TEMP[1].x, TEMP[0], IMM[0]\n"  // l
    "MUL TEMP[1].y, TEMP[1].xxxx, IMM[0].wwww\n"
    "ROUND TEMP[1].y, TEMP[1].yyyy\n"
    "MUL TEMP[1].y, TEMP[1].yyyy, IMM[2].xxxx\n"    // q
    "ADD TEMP[1].z, TEMP[1].xxxx, -TEMP[1].yyyy\n"  // d
    "SLT TEMP[2].x, IMM[2].yyyy, TEMP[1].zzzz\n"
    "IF TEMP[2].xxxx\n"
    "  ADD TEMP[3].x, TEMP[1].yyyy, IMM[2].yyyy\n"
    "  ADD TEMP[3].x, TEMP[1].xxxx, -TEMP[3].xxxx\n"
    "  MUL TEMP[3].x, TEMP[3].xxxx, IMM[3].xxxx\n"  // x, over the 0.025 between q + 0.1 and q + 0.125
    "  MAD TEMP[3].y, -IMM[1].yyyy, TEMP[3].xxxx, IMM[2].wwww\n"
    "  MUL TEMP[3].y, TEMP[3].yyyy, TEMP[3].xxxx\n"
    "  MUL TEMP[3].y, TEMP[3].yyyy, TEMP[3].xxxx\n"  // x * x * (3 - 2x)
    "  MAD TEMP[1].y, IMM[2].zzzz, TEMP[3].yyyy, TEMP[1].yyyy\n"
    "ENDIF\n"
    "SLT TEMP[2].x, TEMP[1].zzzz, -IMM[2].yyyy\n"
    "IF TEMP[2].xxxx\n"
    "  ADD TEMP[3].x, TEMP[1].yyyy, IMM[1].wwww\n"
    "  ADD TEMP[3].x, TEMP[1].xxxx, -TEMP[3].xxxx\n"
    "  MUL TEMP[3].x, TEMP[3].xxxx, IMM[3].xxxx\n"
    "  MAD TEMP[3].y, -IMM[1].yyyy, TEMP[3].xxxx, IMM[2].wwww\n"
    "  MUL TEMP[3].y, TEMP[3].yyyy, TEMP[3].xxxx\n"
    "  MUL TEMP[3].y, TEMP[3].yyyy, TEMP[3].xxxx\n"
    "  ADD TEMP[3].y, IMM[1].zzzz, -TEMP[3].yyyy\n"
    "  MAD TEMP[1].y, IMM[1].wwww, TEMP[3].yyyy, TEMP[1].yyyy\n"
    "ENDIF\n"
    "MAD TEMP[1].y, TEMP[1].yyyy, IMM[1].yyyy, IMM[2].yyyy\n"
    "MUL OUT[0], TEMP[0], TEMP[1].yyyy\n"
    "END\n";

// IMM[0].zyyz is (-1, 0, 0, -1) and .xyyx is (1, 0, 0, 1). With the constant (cx, cy) and the
// coordinate (u, v), GENERIC[10] carries (u - cx, v) and (u, v - cy), and GENERIC[11] carries (u +
// cx, v) and (u, v + cy), so one interpolated input holds two neighbours.
constexpr const char* offset_vs_text =
    "VERT\n"
    "DCL IN[0]\n"
    "DCL IN[1]\n"
    "DCL OUT[0], POSITION\n"
    "DCL OUT[1], GENERIC[0]\n"
    "DCL OUT[2], GENERIC[10]\n"
    "DCL OUT[3], GENERIC[11]\n"
    "DCL CONST[0][0]\n"
    "IMM FLT32 {    1.0000,     0.0000,    -1.0000,     0.0000}\n"
    "  0: MOV OUT[0], IN[0]\n"
    "  1: MOV OUT[1], IN[1]\n"
    "  2: MAD OUT[2], CONST[0][0].xyxy, IMM[0].zyyz, IN[1].xyxy\n"
    "  3: MAD OUT[3], CONST[0][0].xyxy, IMM[0].xyyx, IN[1].xyxy\n"
    "  4: END\n";

// The semantic indexes 10 and 11 have to agree with the outputs of the offset vertex program. The
// edge and blending texts both start with this, after their own FRAG line.
constexpr const char* neighbour_inputs =
    "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
    "DCL IN[1], GENERIC[10], PERSPECTIVE\n"
    "DCL IN[2], GENERIC[11], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n";

// An edge on each side whose value differs from the pixel's by the threshold or more; pixels without edges are
// killed, so that they leave the stencil buffer clear.
std::string edges_text(bool color) {
  // The DP3 leaves out the fourth component of IMM[0], which is why the threshold can sit beside
  // the luma weights.
  const std::string value = color ? "DP3 TEMP[0].x, TEMP[1], IMM[0]\n" : "MOV TEMP[0].x, TEMP[1].xxxx\n";
  // A neighbour's sample overwrites TEMP[1], which first holds the pixel's own, so `value` has to
  // come before the first of these in the program.
  const auto neighbour = [&](const char* coordinates, char channel) {
    return std::string("TEX TEMP[1], ") + coordinates + ", SAMP[0], 2D\n" +
           (color ? std::string("DP3 TEMP[2].") + channel + ", TEMP[1], IMM[0]\n"
                  : std::string("MOV TEMP[2].") + channel + ", TEMP[1].xxxx\n");
  };
  // SGE turns the four differences into 0 or 1 and DP4 with ones counts them. With an edge on one
  // side alone the count is 1, SEQ gives 0 and KILL_IF sees no negative value; with none, SEQ
  // gives 1 and its negation kills the pixel.
  return std::string("FRAG\n") + neighbour_inputs +
         "DCL SAMP[0]\n"
         "DCL SVIEW[0], 2D, FLOAT\n"
         "DCL TEMP[0..2]\n"
         "IMM[0] FLT32 { 0.2126, 0.7152, 0.0722, " +
         (color ? "0.1000" : "0.0030") +
         " }\n"
         "IMM[1] FLT32 { 1.0, 0.0, 0.0, 0.0 }\n"
         "TEX TEMP[1], IN[0].xyyy, SAMP[0], 2D\n" +
         value + neighbour("IN[1].xyyy", 'x') + neighbour("IN[1].zwww", 'y') + neighbour("IN[2].xyyy", 'z') +
         neighbour("IN[2].zwww", 'w') +
         "ADD TEMP[2], TEMP[0].xxxx, -TEMP[2]\n"
         "SGE TEMP[2], |TEMP[2]|, IMM[0].wwww\n"
         "DP4 TEMP[1].x, TEMP[2], IMM[1].xxxx\n"
         "SEQ TEMP[1].x, TEMP[1].xxxx, IMM[1].yyyy\n"
         "KILL_IF -TEMP[1].xxxx\n"
         "MOV OUT[0], TEMP[2]\n"
         "END\n";
}

// Replaces every `from` in the text.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search starts from the beginning after each replacement, so `to` must not contain `from`,
  // and `from` must not be empty, or the loop never ends.
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
}

// One search along the edge: TEMP[1]'s `counter` moves by `step` towards TEMP[5]'s limit, where `stop` ends it, until
// the filtered read no longer shows the edge on both pixels.
std::string edge_search_text(char counter, std::string_view stop, std::string_view step) {
  // TEMP[2] is cleared first because the limit can end the loop before any read, and the caller
  // uses TEMP[2] afterwards. With 8 steps the lower limit is -16: the counter reads at -1.5, -3.5
  // and so on to -15.5, which is 8 reads, and stops at -17.5. A read below 0.9 breaks out before
  // the counter moves, so the counter still names the place of that read.
  std::string text = R"(  MOV TEMP[2], IMM[0].xxxx
  BGNLOOP
    STOP TEMP[3].x, TEMP[1].NNNN, TEMP[5].NNNN
    IF TEMP[3].xxxx
      BRK
    ENDIF
    MAD TEMP[4].A, TEMP[1].NNNN, CONST[0][0].AAAA, IN[0].AAAA
    TXL TEMP[2], TEMP[4], SAMP[2], 2D
    SLT TEMP[3].x, TEMP[2].EEEE, IMM[1].zzzz
    IF TEMP[3].xxxx
      BRK
    ENDIF
    ADD TEMP[1].N, TEMP[1].NNNN, STEP
  ENDLOOP
)";
  // AAAA, EEEE and the A write mask stay in the text here; edge_weights_text fills them once the
  // two searches are part of its own text.
  replace_all(text, "NNNN", std::string(4, counter));
  replace_all(text, "].N,", std::string("].") + counter + ",");
  replace_all(text, "STOP", stop);
  replace_all(text, "STEP", step);
  return text;
}

// The weights of one edge of the pixel: its top edge (searched along x) into .xy, or its left edge (searched along y)
// into .zw. The searches read two pixels at once, filtered, so a value of 1 says both have the edge.
std::string edge_weights_text(char edge, char along, char across, char crossing, const char* output) {
  // The last read refines the distance: a first read of 0.5 gives -1.5 + 1.5 - 2 * 0.5 = -1, one
  // pixel. A search stopped by the limit of 8 steps would give -18, so MAX holds it at -16. The
  // crossing edges are read a quarter pixel off, mixing a quarter of one pixel with three quarters
  // of the other; times 4 and rounded, that tells 0, 1, 3 and 4 apart. Pattern 3 at distance 4
  // gives texel 3 * 33 + 4 = 103, scaled by 0.00609756, about 1 / 164, to 0.628.
  std::string text = R"(IF TEMP[0].EEEE
  MUL TEMP[5].x, IMM[3].xxxx, IMM[1].yyyy
  MUL TEMP[5].y, IMM[3].xxxx, IMM[2].xxxx
  MOV TEMP[4], IN[0]
  MOV TEMP[4].w, IMM[0].xxxx
  MOV TEMP[1].x, IMM[1].xxxx
)" + edge_search_text('x', "SLE", "IMM[1].yyyy") +
                     R"(  ADD TEMP[1].x, TEMP[1].xxxx, IMM[1].wwww
  MAD TEMP[1].x, -TEMP[2].EEEE, IMM[2].xxxx, TEMP[1].xxxx
  MAX TEMP[1].x, TEMP[1].xxxx, TEMP[5].xxxx
  MOV TEMP[1].y, IMM[1].wwww
)" + edge_search_text('y', "SGE", "IMM[2].xxxx") +
                     R"(  ADD TEMP[1].y, TEMP[1].yyyy, -IMM[1].wwww
  MAD TEMP[1].y, TEMP[2].EEEE, IMM[2].xxxx, TEMP[1].yyyy
  MIN TEMP[1].y, TEMP[1].yyyy, TEMP[5].yyyy
  MAD TEMP[4].C, IMM[0].yyyy, CONST[0][0].CCCC, IN[0].CCCC
  MAD TEMP[4].A, TEMP[1].xxxx, CONST[0][0].AAAA, IN[0].AAAA
  TXL TEMP[3], TEMP[4], SAMP[2], 2D
  MOV TEMP[5].z, TEMP[3].XXXX
  ADD TEMP[3].x, TEMP[1].yyyy, IMM[2].yyyy
  MAD TEMP[4].A, TEMP[3].xxxx, CONST[0][0].AAAA, IN[0].AAAA
  TXL TEMP[3], TEMP[4], SAMP[2], 2D
  MOV TEMP[5].w, TEMP[3].XXXX
  MUL TEMP[3].xy, TEMP[5].zwww, IMM[2].zzzz
  ROUND TEMP[3].xy, TEMP[3].xyyy
  MIN TEMP[1].xy, |TEMP[1].xyyy|, IMM[3].yyyy
  MAD TEMP[3].xy, TEMP[3].xyyy, IMM[2].wwww, TEMP[1].xyyy
  MUL TEMP[3].xy, TEMP[3].xyyy, IMM[0].zzzz
  MOV TEMP[3].zw, IMM[0].xxxx
  TXL TEMP[3], TEMP[3], SAMP[0], 2D
  MOV TEMP[6].OO, TEMP[3].xyxy
ENDIF
)";
  // These run on the joined text, so they reach the search loops too. Matching is by case: XXXX is
  // a placeholder, while the xxxx swizzles are left alone.
  const auto replace = [&](std::string_view from, std::string_view to) { replace_all(text, from, to); };
  replace("EEEE", std::string(4, edge));
  replace("AAAA", std::string(4, along));
  replace("CCCC", std::string(4, across));
  replace("XXXX", std::string(4, crossing));
  replace("].A,", std::string("].") + along + ",");
  replace("].C,", std::string("].") + across + ",");
  // The source swizzle is xyxy, so the same two weights land in whichever pair the mask names.
  replace("].OO,", std::string("].") + output + ",");
  return text;
}

// Distances beyond the area texture's last are read as its last.
std::string weights_text(unsigned max_steps) {
  // Even the largest unsigned value, 19 characters with its eight decimals, fits this buffer with
  // the rest of the line.
  char limits[96];
  // IMM[3].x is the step count, which the weights code doubles into limits in pixels because a
  // step covers two. IMM[3].y caps the distances before the area lookup.
  std::snprintf(limits, sizeof limits, "IMM[3] FLT32 { %.8f, %.1f, 0.0, 0.0 }\n", double(max_steps),
                double(pp_area_distances - 1));
  // TEMP[6] is zeroed before the two edge blocks because each writes its own pair inside an IF; a
  // pixel with a top edge alone must still output zero in .zw.
  return std::string(
             "FRAG\n"
             "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
             "DCL OUT[0], COLOR\n"
             "DCL SAMP[0]\n"
             "DCL SAMP[1]\n"
             "DCL SAMP[2]\n"
             "DCL SVIEW[0], 2D, FLOAT\n"
             "DCL SVIEW[1], 2D, FLOAT\n"
             "DCL SVIEW[2], 2D, FLOAT\n"
             "DCL CONST[0][0]\n"
             "DCL TEMP[0..6]\n"
             "IMM[0] FLT32 { 0.0, -0.25, 0.00609756, 0.5 }\n"
             "IMM[1] FLT32 { -1.5, -2.0, 0.9, 1.5 }\n"
             "IMM[2] FLT32 { 2.0, 1.0, 4.0, 33.0 }\n") +
         limits +
         "MOV TEMP[6], IMM[0].xxxx\n"
         "TEX TEMP[0], IN[0].xyyy, SAMP[1], 2D\n" +
         edge_weights_text('y', 'x', 'y', 'x', "xy") + edge_weights_text('x', 'y', 'x', 'y', "zw") +
         "MOV OUT[0], TEMP[6]\n"
         "END\n";
}

// Each side's neighbour blended in by its weight, the sides weighed by their weights cubed.
constexpr const char* blending_text_body =
    "DCL SAMP[0]\n"
    "DCL SAMP[1]\n"
    "DCL SVIEW[0], 2D, FLOAT\n"
    "DCL SVIEW[1], 2D, FLOAT\n"
    "DCL TEMP[0..5]\n"
    "IMM[0] FLT32 { 1.0, 0.00001, 0.0, 0.0 }\n"
    "TEX TEMP[0], IN[0].xyyy, SAMP[1], 2D\n"
    "TEX TEMP[1], IN[2].zwww, SAMP[1], 2D\n"
    "MOV TEMP[0].y, TEMP[1].yyyy\n"
    "TEX TEMP[1], IN[2].xyyy, SAMP[1], 2D\n"
    "MOV TEMP[0].w, TEMP[1].wwww\n"
    "MUL TEMP[1], TEMP[0], TEMP[0]\n"
    "MUL TEMP[1], TEMP[1], TEMP[0]\n"
    "DP4 TEMP[2].x, TEMP[1], IMM[0].xxxx\n"
    "SLT TEMP[2].y, TEMP[2].xxxx, IMM[0].yyyy\n"
    "KILL_IF -TEMP[2].yyyy\n"
    "TEX TEMP[3], IN[0].xyyy, SAMP[0], 2D\n"
    "TEX TEMP[4], IN[1].zwww, SAMP[0], 2D\n"
    "LRP TEMP[4], TEMP[0].xxxx, TEMP[4], TEMP[3]\n"
    "MUL TEMP[5], TEMP[4], TEMP[1].xxxx\n"
    "TEX TEMP[4], IN[2].zwww, SAMP[0], 2D\n"
    "LRP TEMP[4], TEMP[0].yyyy, TEMP[4], TEMP[3]\n"
    "MAD TEMP[5], TEMP[4], TEMP[1].yyyy, TEMP[5]\n"
    "TEX TEMP[4], IN[1].xyyy, SAMP[0], 2D\n"
    "LRP TEMP[4], TEMP[0].zzzz, TEMP[4], TEMP[3]\n"
    "MAD TEMP[5], TEMP[4], TEMP[1].zzzz, TEMP[5]\n"
    "TEX TEMP[4], IN[2].xyyy, SAMP[0], 2D\n"
    "LRP TEMP[4], TEMP[0].wwww, TEMP[4], TEMP[3]\n"
    "MAD TEMP[5], TEMP[4], TEMP[1].wwww, TEMP[5]\n"
    "RCP TEMP[2].x, TEMP[2].xxxx\n"
    "MUL OUT[0], TEMP[5], TEMP[2].xxxx\n"
    "END\n";

struct filter_shader_case {
  std::string name;
  // Kept as a call so that the program is built inside the test, under its trace name. Builders
  // without parameters fit directly, and the others are wrapped in lambdas that fix their
  // argument.
  std::function<tgsi_tokens()> build;
  std::string text;
};

std::vector<filter_shader_case> filter_shader_cases() {
  // The blending body has no processor line or inputs of its own, so both are put in front of it
  // here.
  std::vector<filter_shader_case> cases = {
      {"nored", [] { return pp_channel_mask_fs_tokens(TGSI_SWIZZLE_X); }, channel_mask_text('x')},
      {"nogreen", [] { return pp_channel_mask_fs_tokens(TGSI_SWIZZLE_Y); }, channel_mask_text('y')},
      {"noblue", [] { return pp_channel_mask_fs_tokens(TGSI_SWIZZLE_Z); }, channel_mask_text('z')},
      {"celshade", pp_celshade_fs_tokens, celshade_text},
      {"offsetvs", pp_mlaa_offset_vs_tokens, offset_vs_text},
      {"color1fs", [] { return pp_mlaa_edges_fs_tokens(true); }, edges_text(true)},
      {"depth1fs", [] { return pp_mlaa_edges_fs_tokens(false); }, edges_text(false)},
      {"neigh3fs", pp_mlaa_blending_fs_tokens, std::string("FRAG\n") + neighbour_inputs + blending_text_body},
  };
  // Zero steps makes both limits 0, so a search ends before its first read, while 100 steps allows
  // distances up to 200, far past the 33 texels of a pattern. The lambda copies max_steps because
  // it is called after this loop has ended.
  for (const unsigned max_steps : {0u, 1u, 8u, 32u, 100u})
    cases.push_back({"blend2fs, " + std::to_string(max_steps) + " steps",
                     [=] { return pp_mlaa_weights_fs_tokens(max_steps); }, weights_text(max_steps)});
  return cases;
}

TEST(filter_shaders, built_programs_match_their_text) {
  for (const filter_shader_case& shader : filter_shader_cases()) {
    // Puts the case's name on a failure, since the one test covers the whole table.
    SCOPED_TRACE(shader.name);
    expect_same_program(shader.build(), shader.text);
  }
}

}  // namespace
}  // namespace brelind
