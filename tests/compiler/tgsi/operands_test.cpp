/*
 * Checks which channels of its registers a source operand reads. Short assembly texts are turned
 * into tokens and walked back into an instruction record, and the mask computed for one of its
 * sources is compared with a table. A second test asks the same with bare fields in place of the
 * record. The last test pins the coordinate count and reference channel of each target, which the
 * texture rows of the first table show at work.
 */
#include "compiler/tgsi/operands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "compiler/tgsi/stream.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

constexpr unsigned X = TGSI_WRITEMASK_X, Y = TGSI_WRITEMASK_Y, Z = TGSI_WRITEMASK_Z, W = TGSI_WRITEMASK_W;
constexpr unsigned XYZW = X | Y | Z | W;

// The first instruction of a fragment program that declares what the instructions below name.
std::optional<tgsi_inst_record> assemble_instruction(const std::string& instruction) {
  // A register that a table row names has to be declared in this prefix, and the closing END
  // completes the program. IMAGE[0] has the target and format that the image row repeats.
  const tgsi_tokens tokens = tgsi_assembled(
      "FRAG DCL IN[0], GENERIC[0], PERSPECTIVE DCL TEMP[0..3] DCL SAMP[0] DCL BUFFER[0] "
      "DCL IMAGE[0], 2D_MSAA, PIPE_FORMAT_R32_UINT, WR " +
      instruction + " END");
  std::optional<tgsi_inst_record> first;
  // The walk goes on to END, which is an instruction as well, so later records must not replace
  // the first.
  tgsi_walk_tokens(tokens.data(), [&](const tgsi_inst_record& record) {
    if (!first) first = record;
  });
  return first;
}

// The channels of its register that a source reads: the opcode picks the operand's channels, and the swizzle maps them
// to the register's.
TEST(tgsi_operands, a_source_reads_the_channels_that_its_opcode_needs) {
  // Each mask takes two steps. ADD works channel by channel, so writing x needs operand channel x,
  // which wwww maps to w. MOV to yz needs y and z, and xxww turns those into x and w. LIT writes
  // constants to x and w and reads nothing for them. DST multiplies the two y channels, takes z
  // from its first source and w from its second, hence Y | Z and Y | W.
  const struct {
    const char* instruction;
    unsigned source;
    unsigned expected;
  } cases[] = {
      {"ADD TEMP[0].x, TEMP[1].wwww, TEMP[2]", 0, W},
      {"ADD TEMP[0].x, TEMP[1].wwww, TEMP[2]", 1, X},
      {"MOV TEMP[0].yz, TEMP[1].xxww", 0, X | W},
      {"LIT TEMP[0].xw, TEMP[1]", 0, 0},
      {"LIT TEMP[0].z, TEMP[1]", 0, X | Y | W},
      {"EXP TEMP[0].w, TEMP[1]", 0, 0},
      {"LOG TEMP[0].y, TEMP[1].yyyy", 0, Y},
      {"RCP TEMP[0], TEMP[1].yzwx", 0, Y},
      {"POW TEMP[0].w, TEMP[1], TEMP[2].zzzz", 1, Z},
      {"DP2 TEMP[0].w, TEMP[1], TEMP[2]", 1, X | Y},
      {"DP3 TEMP[0].x, TEMP[1], TEMP[2]", 0, X | Y | Z},
      {"DP4 TEMP[0].x, TEMP[1], TEMP[2]", 1, XYZW},
      {"DST TEMP[0], TEMP[1], TEMP[2]", 0, Y | Z},
      {"DST TEMP[0], TEMP[1], TEMP[2]", 1, Y | W},
      {"DLDEXP TEMP[0].zw, TEMP[1], TEMP[2]", 0, Z | W},
      {"DLDEXP TEMP[0].zw, TEMP[1], TEMP[2]", 1, Z},
      {"DLDEXP TEMP[0].xy, TEMP[1], TEMP[2]", 1, X},
      // Conversions between 32-bit and 64-bit values read two channels or four, whatever the write mask.
      {"I2D TEMP[0].zw, TEMP[1]", 0, X | Y},
      {"F2U64 TEMP[0].xy, TEMP[1]", 0, X | Y},
      {"D2F TEMP[0].x, TEMP[1]", 0, XYZW},
      {"DSLT TEMP[0].x, TEMP[1], TEMP[2]", 1, XYZW},
      {"U2F TEMP[0].x, TEMP[1]", 0, XYZW},
      {"INTERP_OFFSET TEMP[0].y, IN[0], TEMP[1]", 0, Y},
      {"INTERP_OFFSET TEMP[0].y, IN[0], TEMP[1]", 1, X | Y},
      {"INTERP_SAMPLE TEMP[0].zw, IN[0], TEMP[1]", 1, X},
      {"TXQ TEMP[0], TEMP[1], SAMP[0], 2D", 0, X},
      {"TXQ TEMP[0], TEMP[1], SAMP[0], 2D", 1, X | Y},
      // Texture coordinates: the layer and the shadow reference count, and some opcodes add w.
      {"TEX TEMP[0], TEMP[1], SAMP[0], CUBEARRAY", 0, XYZW},
      {"TEX TEMP[0], TEMP[1], SAMP[0], SHADOW2D", 0, X | Y | Z},
      {"TXP TEMP[0], TEMP[1], SAMP[0], SHADOW1D", 0, X | Z | W},
      {"TXB TEMP[0], TEMP[1], SAMP[0], 1D_ARRAY", 0, X | Y | W},
      {"TXF TEMP[0], TEMP[1], SAMP[0], 2D_MSAA", 0, X | Y | W},
      {"LODQ TEMP[0], TEMP[1], SAMP[0], 2D_ARRAY", 0, X | Y},
      {"TXD TEMP[0], TEMP[1], TEMP[2], TEMP[3], SAMP[0], 3D", 1, X | Y | Z},
      {"TXD TEMP[0], TEMP[1], TEMP[2], TEMP[3], SAMP[0], 2D_ARRAY", 2, X | Y},
      {"TXB2 TEMP[0], TEMP[1], TEMP[2], SAMP[0], CUBE", 1, X},
      {"TEX2 TEMP[0], TEMP[1], TEMP[2].yyyy, SAMP[0], SHADOWCUBEARRAY", 1, Y},
      {"TEX TEMP[0], TEMP[1], SAMP[0], 2D", 1, X | Y},
      // Memory: the resource, the address by the memory target, then whole values.
      {"LOAD TEMP[0], BUFFER[0], TEMP[1]", 0, X | Y},
      {"LOAD TEMP[0], BUFFER[0], TEMP[1].zzzz", 1, Z},
      {"STORE BUFFER[0].xy, TEMP[1], TEMP[2]", 0, X},
      {"STORE BUFFER[0].xy, TEMP[1], TEMP[2]", 1, XYZW},
      {"ATOMUADD TEMP[0].x, BUFFER[0], TEMP[1], TEMP[2]", 1, X},
      {"ATOMUADD TEMP[0].x, BUFFER[0], TEMP[1], TEMP[2]", 2, XYZW},
      {"LOAD TEMP[0], IMAGE[0], TEMP[1], 2D_MSAA, PIPE_FORMAT_R32_UINT", 1, X | Y | W},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.instruction);
    const std::optional<tgsi_inst_record> instruction = assemble_instruction(test.instruction);
    // Stops at a row that gave no instruction, since the optional is dereferenced next.
    ASSERT_TRUE(instruction);
    EXPECT_EQ(tgsi_instruction_src_usage_mask(*instruction, test.source), test.expected);
  }
}

// The same question from the fields alone, as a reader that keeps no instruction record asks it.
TEST(tgsi_operands, a_source_usage_follows_from_the_fields_of_its_instruction) {
  // The reversed swizzle shows that the result names register channels, not operand channels: DST
  // needs y and w of its second source, and 3, 2, 1, 0 maps them to z and x.
  constexpr std::array<unsigned, 4> identity = {0, 1, 2, 3}, reversed = {3, 2, 1, 0};
  const struct {
    tgsi_opcode opcode;
    unsigned source, write_mask;
    std::array<unsigned, 4> swizzle;
    tgsi_texture_target texture, memory;
    unsigned expected;
  } cases[] = {
      {TGSI_OPCODE_DST, 1, XYZW, reversed, TGSI_TEXTURE_UNKNOWN, TGSI_TEXTURE_BUFFER, X | Z},
      {TGSI_OPCODE_MUL, 0, Y | W, reversed, TGSI_TEXTURE_UNKNOWN, TGSI_TEXTURE_BUFFER, X | Z},
      {TGSI_OPCODE_LOAD, 1, X, identity, TGSI_TEXTURE_UNKNOWN, TGSI_TEXTURE_2D_ARRAY, X | Y | Z},
      {TGSI_OPCODE_STORE, 0, X, identity, TGSI_TEXTURE_UNKNOWN, TGSI_TEXTURE_1D, X},
      // No coordinates for a target that is none.
      {TGSI_OPCODE_TEX, 0, XYZW, identity, TGSI_TEXTURE_UNKNOWN, TGSI_TEXTURE_BUFFER, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(tgsi_opcode_name(test.opcode));
    EXPECT_EQ(tgsi_src_usage_mask(test.opcode, test.source, test.write_mask, test.swizzle, test.texture, test.memory),
              test.expected);
  }
}

TEST(tgsi_operands, each_target_has_its_coordinate_count_and_reference_channel) {
  // The count includes the array layer, so 2D_ARRAY has 3. The reference is a channel number, or
  // -1 for none. Multisampled targets give 3 although they compare nothing: w holds their sample
  // index, as in the X | Y | W rows above. SHADOWCUBEARRAY fills four channels with coordinates,
  // so its reference, 4, is the first channel of the next source, the one TEX2 reads. A value past
  // the last known target counts as unknown.
  const struct {
    tgsi_texture_target target;
    unsigned components;
    int reference;
  } cases[] = {
      {TGSI_TEXTURE_BUFFER, 1, -1},
      {TGSI_TEXTURE_1D, 1, -1},
      {TGSI_TEXTURE_2D, 2, -1},
      {TGSI_TEXTURE_3D, 3, -1},
      {TGSI_TEXTURE_CUBE, 3, -1},
      {TGSI_TEXTURE_RECT, 2, -1},
      {TGSI_TEXTURE_SHADOW1D, 1, 2},
      {TGSI_TEXTURE_SHADOW2D, 2, 2},
      {TGSI_TEXTURE_SHADOWRECT, 2, 2},
      {TGSI_TEXTURE_1D_ARRAY, 2, -1},
      {TGSI_TEXTURE_2D_ARRAY, 3, -1},
      {TGSI_TEXTURE_SHADOW1D_ARRAY, 2, 2},
      {TGSI_TEXTURE_SHADOW2D_ARRAY, 3, 3},
      {TGSI_TEXTURE_SHADOWCUBE, 3, 3},
      {TGSI_TEXTURE_2D_MSAA, 2, 3},
      {TGSI_TEXTURE_2D_ARRAY_MSAA, 3, 3},
      {TGSI_TEXTURE_CUBEARRAY, 4, -1},
      {TGSI_TEXTURE_SHADOWCUBEARRAY, 4, 4},
      {TGSI_TEXTURE_UNKNOWN, 0, -1},
      {tgsi_texture_target(TGSI_TEXTURE_UNKNOWN + 1), 0, -1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.target);
    EXPECT_EQ(tgsi_texture_coord_components(test.target), test.components);
    EXPECT_EQ(tgsi_shadow_ref_src_index(test.target), test.reference);
  }
}

}  // namespace
}  // namespace brelind
