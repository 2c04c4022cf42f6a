/*
 * Checks the token streams that the self tests' shader builders produce against the same programs
 * written as TGSI text. Each row of the one test pairs a builder's result with its text, and
 * expect_same_program compares the two. A change to a builder therefore needs the matching change
 * to the text here.
 */
#include <gtest/gtest.h>

#include <string>

#include "pipe/auxiliary/self_tests/shaders.h"
#include "support/pipe/tgsi_equivalence.h"

namespace brelind {
namespace {

// The self tests' programs as TGSI text, the form that they were first written in.
std::string view_fs_text(bool buffer) {
  // TXF takes integer texel positions, so the buffer variant converts its interpolated input
  // first, while TEX takes the float coordinates as they are.
  const char* target_name = buffer ? "BUFFER" : "2D";
  return std::string("FRAG\nDCL IN[0], GENERIC[0], LINEAR\nDCL SAMP[0]\nDCL SVIEW[0], ") + target_name +
         ", FLOAT\nDCL OUT[0], COLOR[0]\nDCL TEMP[0]\n" +
         (buffer ? "F2I TEMP[0], IN[0]\nTXF TEMP[0], TEMP[0], SAMP[0], BUFFER\n"
                 : "TEX TEMP[0], IN[0], SAMP[0], 2D\n") +
         "MOV OUT[0], TEMP[0]\nEND\n";
}

constexpr const char* constant_fs_text = "FRAG\nDCL CONST[0][0]\nDCL OUT[0], COLOR\nMOV OUT[0], CONST[0][0]\nEND\n";

constexpr const char* fbfetch_fs_text =
    "FRAG\nDCL OUT[0], COLOR[0]\nDCL TEMP[0]\nIMM[0] FLT32 { 0.1, 0.2, 0.3, 0.4}\nFBFETCH TEMP[0], OUT[0]\n"
    "ADD OUT[0], TEMP[0], IMM[0]\nEND\n";
// For a multisampled target, TXF reads the sample number from w, so the sample id is moved there
// after the pixel position is written to xy.
constexpr const char* multisampled_fetch_fs_text =
    "FRAG\nDCL SV[0], POSITION\nDCL SV[1], SAMPLEID\nDCL SAMP[0]\nDCL SVIEW[0], 2D_MSAA, FLOAT\n"
    "DCL OUT[0], COLOR[0]\nDCL TEMP[0]\nIMM[0] FLT32 { 0.1, 0.2, 0.3, 0.4}\n"
    "F2I TEMP[0].xy, SV[0].xyyy\nMOV TEMP[0].w, SV[1].xxxx\n"
    "TXF TEMP[0], TEMP[0], SAMP[0], 2D_MSAA\nADD OUT[0], TEMP[0], IMM[0]\nEND\n";
// Without samples, w selects the mip level instead, and the zero immediate makes the fetch read
// level 0.
constexpr const char* fetch_fs_text =
    "FRAG\nDCL SV[0], POSITION\nDCL SAMP[0]\nDCL SVIEW[0], 2D, FLOAT\nDCL OUT[0], COLOR[0]\n"
    "DCL TEMP[0]\nIMM[0] FLT32 { 0.1, 0.2, 0.3, 0.4}\nIMM[1] INT32 { 0, 0, 0, 0}\n"
    "F2I TEMP[0].xy, SV[0].xyyy\nMOV TEMP[0].zw, IMM[1]\nTXF TEMP[0], TEMP[0], SAMP[0], 2D\n"
    "ADD OUT[0], TEMP[0], IMM[0]\nEND\n";

// The texel is block * 8 + thread on each axis, 8 being the block's width and height: thread 3 of
// block 2 writes column 19. The stored colour is 1, 0, 0, 0, so alpha is zero too.
constexpr const char* clear_image_cs_text =
    "COMP\nPROPERTY CS_FIXED_BLOCK_WIDTH 8\nPROPERTY CS_FIXED_BLOCK_HEIGHT 8\nPROPERTY CS_FIXED_BLOCK_DEPTH 1\n"
    "DCL SV[0], THREAD_ID\nDCL SV[1], BLOCK_ID\nDCL IMAGE[0], 2D, PIPE_FORMAT_R8G8B8A8_UNORM, WR\nDCL TEMP[0]\n"
    "IMM[0] UINT32 { 8, 8, 0, 0}\nIMM[1] FLT32 { 1, 0, 0, 0}\nUMAD TEMP[0].xy, SV[1], IMM[0], SV[0]\n"
    "STORE IMAGE[0], TEMP[0], IMM[1], 2D, PIPE_FORMAT_R8G8B8A8_UNORM\nEND\n";

TEST(self_test_shaders, built_programs_match_their_text) {
  const struct {
    const char* name;
    tgsi_tokens built;
    std::string text;
  } cases[] = {
      {"2-D view", self_test_view_fs_tokens(false), view_fs_text(false)},
      {"buffer view", self_test_view_fs_tokens(true), view_fs_text(true)},
      {"constant", self_test_constant_fs_tokens(), constant_fs_text},
      {"framebuffer fetch", self_test_feedback_fs_tokens(true, false), fbfetch_fs_text},
      {"multisampled fetch", self_test_feedback_fs_tokens(false, true), multisampled_fetch_fs_text},
      {"fetch", self_test_feedback_fs_tokens(false, false), fetch_fs_text},
      {"image clear", self_test_clear_image_cs_tokens(), clear_image_cs_text},
  };
  // The trace names the row in a failure, which the comparison itself could not do.
  for (const auto& [name, built, text] : cases) {
    SCOPED_TRACE(name);
    expect_same_program(built, text);
  }
}

}  // namespace
}  // namespace brelind
