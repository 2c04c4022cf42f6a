// The internal shaders, against the TGSI text that each is meant to be: the same declarations, registers and masks.
// A vertex shader names the stage after it.
#include "pipe/auxiliary/simple_shaders.h"

#include <gtest/gtest.h>

#include <functional>

#include "compiler/tgsi/text.h"
#include "support/pipe/mock_driver.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

// The program that the driver was last given, as text.
std::string created_text;

// One body serves both the vertex and the fragment entry point, since they differ here only in the
// handle type they return. The tokens are dumped during the call itself, so the test needs no hold
// on them after the helper has returned.
template <class Handle>
Handle capture(pipe_context*, pipe_shader_state state) {
  created_text = tgsi_dump_to_string(state.tokens);
  // A static object gives an address that is not null and outlives the call, which lets each case
  // turn the returned handle into true.
  static std::byte object;
  return Handle::of(&object);
}

// Assembles the expected text and dumps it again, so that both sides of the comparison come from
// the same printer and spacing or number style cannot differ. A text that does not assemble yields
// a phrase that no dump equals, and the mismatch then names the cause.
std::string canonical(std::string_view text) {
  const tgsi_tokens tokens = tgsi_assembled(text);
  return tokens.empty() ? "does not assemble" : tgsi_dump_to_string(tokens.data());
}

TEST(simple_shaders, are_the_programs_that_they_describe) {
  mock_driver driver;
  pipe_context& pipe = driver.pipe;
  pipe.create_vs_state = capture<vs_handle>;
  pipe.create_fs_state = capture<fs_handle>;
  // The position leaves its index at the default and is printed as plain POSITION, while the
  // colour's index of 1 has to come out as COLOR[1].
  constexpr simple_varying position_and_color[] = {{TGSI_SEMANTIC_POSITION}, {TGSI_SEMANTIC_COLOR, 1}};

  const struct {
    const char* name;
    // Tells only whether a handle came back; the program itself arrives through created_text.
    std::function<bool()> create;
    const char* text;
  } cases[] = {
      {"passthrough", [&] { return bool(simple_vs_passthrough(pipe, position_and_color, {.window_space = true})); },
       "VERT\nPROPERTY VS_WINDOW_SPACE_POSITION 1\nPROPERTY NEXT_SHADER FRAG\nDCL IN[0]\nDCL IN[1]\nDCL OUT[0], "
       "POSITION\n"
       "DCL OUT[1], COLOR[1]\nMOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\nEND\n"},
      {"layered", [&] { return bool(simple_vs_layered(pipe)); },
       "VERT\nPROPERTY NEXT_SHADER FRAG\nDCL IN[0]\nDCL IN[1]\nDCL SV[0], INSTANCEID\nDCL OUT[0], POSITION\nDCL "
       "OUT[1], GENERIC[0]\n"
       "DCL OUT[2], LAYER\nMOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\nMOV OUT[2].x, SV[0].xxxx\nEND\n"},
      {"empty", [&] { return bool(simple_fs_empty(pipe)); }, "FRAG\nEND\n"},
      {"fragment passthrough",
       [&] { return bool(simple_fs_passthrough(pipe, TGSI_SEMANTIC_GENERIC, TGSI_INTERPOLATE_LINEAR, true)); },
       "FRAG\nPROPERTY FS_COLOR0_WRITES_ALL_CBUFS 1\nDCL IN[0], GENERIC[0], LINEAR\nDCL OUT[0], COLOR[0]\n"
       "MOV OUT[0], IN[0]\nEND\n"},
      {"clear", [&] { return bool(simple_fs_clear_all_cbufs(pipe)); },
       "FRAG\nPROPERTY FS_COLOR0_WRITES_ALL_CBUFS 1\nDCL OUT[0], COLOR[0]\nDCL CONST[0][0]\n"
       "MOV OUT[0], CONST[0][0]\nEND\n"},
      // A fetch has no sampler to keep it on the texture: the address is clamped to its texels on both sides.
      {"stencil bit", [&] { return bool(simple_fs_stencil_bit(pipe, false, true)); },
       "FRAG\nDCL IN[0], GENERIC[0], LINEAR\nDCL SAMP[0]\nDCL SVIEW[0], 2D, UINT\nDCL CONST[0][0]\nDCL TEMP[0..1]\n"
       "IMM[0] UINT32 {0, 4294967295, 0, 0}\nMOV TEMP[0], IN[0]\nFLR TEMP[0].xy, TEMP[0]\nF2I TEMP[0], TEMP[0]\n"
       "IMAX TEMP[0].xy, TEMP[0], IMM[0].xxxx\nTXQ TEMP[1].xy, IMM[0].xxxx, SAMP[0], 2D\n"
       "UADD TEMP[1].xy, TEMP[1], IMM[0].yyyy\nIMIN TEMP[0].xy, TEMP[0], TEMP[1]\n"
       "TXF TEMP[0], TEMP[0], SAMP[0], 2D\nAND TEMP[0].x, TEMP[0].xxxx, CONST[0][0].xxxx\n"
       "USEQ TEMP[0].x, TEMP[0].xxxx, IMM[0].xxxx\nUIF TEMP[0].xxxx :12\nKILL\nENDIF\nEND\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Without this, a helper that returned a handle but never called the driver would be judged by
    // the text of the case before it.
    created_text.clear();
    ASSERT_TRUE(test.create());
    EXPECT_EQ(created_text, canonical(test.text));
  }
}

}  // namespace
}  // namespace brelind
