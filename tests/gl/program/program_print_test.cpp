/*
 * Builds instructions, programs and a shader object by hand, without a GL context, and compares
 * the text printed for them with the exact expected strings. The same structures are printed in
 * the assembly syntax and in a debug syntax, which differ in register names and in the header. The
 * shader dump goes to a file in the working directory, so that test moves the whole process into a
 * temporary folder and back again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "compiler/program/gl_program.h"
#include "compiler/program/shader_object.h"
#include "gl/program/arb/opcodes.h"
#include "gl/program/arb/print.h"
#include "support/main/temporary_folder.h"

namespace brelind {
namespace {

// The defaults give a plain operand: components in order, no sign, no address register. The index
// is narrowed to 16 bits.
src_operand src(register_file file, int index, program_swizzle swizzle = PROGRAM_SWIZZLE_IDENTITY, uint8_t negate = 0,
                bool relative = false) {
  return {.file = file, .index = int16_t(index), .relative = relative, .swizzle = swizzle, .negate = negate};
}

TEST(program_print, instructions_print_in_both_syntaxes) {
  // An input or output index gets its printed name from the stage of the program passed along, so
  // one program of each stage is needed.
  const gl_program vertex(VORL_SHADER_VERTEX, 3, true), fragment(VORL_SHADER_FRAGMENT, 4, true);
  program_instruction mov{.opcode = program_opcode::MOV,
                          .src = {src(register_file::input, 0)},
                          .dst = {.file = register_file::temporary, .index = 0}};
  EXPECT_EQ(print_instruction(mov, 0, program_print_mode::arb, &vertex), "MOV temp0, vertex.position;\n");
  // A relative operand prints the address register plus the index. The second argument of the call
  // below is the indent, here two spaces.
  mov.src[0] = src(register_file::constant, 3, PROGRAM_SWIZZLE_IDENTITY, 0, true);
  EXPECT_EQ(print_instruction(mov, 2, program_print_mode::debug, &vertex), "  MOV TEMP[0], CONST[ADDR+3];\n");
  // The components 3, 2, 1, 0 print as wzyx. The sign mask 1 has just the bit of the first
  // component set, so one minus stands before the w.
  mov.src[0] = src(register_file::temporary, 1, make_program_swizzle(3, 2, 1, 0), 1);
  // Bits 0 and 2, so x and z are written. The full mask of the earlier checks prints nothing.
  mov.dst.write_mask = 0x5;
  EXPECT_EQ(print_instruction(mov, 0, program_print_mode::arb, &vertex), "MOV temp0.xz, temp1.-wzyx;\n");

  const program_instruction swz{.opcode = program_opcode::SWZ,
                                .src = {src(register_file::temporary, 2,
                                            make_program_swizzle(0, PROGRAM_SWIZZLE_ZERO, PROGRAM_SWIZZLE_ONE, 3), 1)},
                                .dst = {.file = register_file::temporary, .index = 0}};
  // SWZ lists its components one by one, each with its own sign, and can use the constants 0 and
  // 1. Its source keeps the debug spelling TEMP[2] even in the assembly syntax.
  EXPECT_EQ(print_instruction(swz, 0, program_print_mode::arb, &vertex), "SWZ temp0, TEMP[2], -x,0,1,w;\n");

  const program_instruction tex{.opcode = program_opcode::TEX,
                                .src = {src(register_file::input, VARYING_SLOT_TEX0 + 1)},
                                .dst = {.file = register_file::output, .index = FRAG_RESULT_COLOR},
                                .saturate = true,
                                .tex_unit = 2,
                                .tex_target = TEXTURE_CUBE_INDEX,
                                .tex_shadow = true};
  EXPECT_EQ(print_instruction(tex, 0, program_print_mode::arb, &fragment),
            "TEX_SAT result.color, fragment.texcoord[1], texture[2], CUBE SHADOW;\n");
  // An input slot without a name in the assembly syntax prints its number in words.
  EXPECT_EQ(reg_string(register_file::input, 17, program_print_mode::arb, false, &fragment), "fragment.(seventeen)");
  EXPECT_EQ(reg_string(register_file::input, 23, program_print_mode::arb, false, &fragment), "fragment.(twenty-three)");
  // A value outside the known opcodes falls back to OP and its number, and an unknown register
  // file does likewise with FILE.
  EXPECT_EQ(opcode_name(program_opcode(44)), "OP44");
  EXPECT_EQ(opcode_name(program_opcode::END), "END");
  EXPECT_EQ(register_file_name(register_file(9)), "FILE9");
}

TEST(program_print, a_program_prints_with_its_header_and_line_numbers) {
  gl_program program(VORL_SHADER_VERTEX, 5, true);
  program.arb.instructions = {{.opcode = program_opcode::END}};
  // The last argument turns the line numbers on. The debug header carries the stage and the name
  // 5, while the assembly form starts with the header a program string needs.
  EXPECT_EQ(print_program(program, program_print_mode::debug, true), "# Vertex Program/Shader 5\n  0: END\n");
  EXPECT_EQ(print_program(program, program_print_mode::arb, false), "!!ARBvp1.0\nEND\n");
  testing::internal::CaptureStderr();
  print_program_debug(program);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "# Vertex Program/Shader 5\n  0: END\n");
}

TEST(program_print, a_shader_dump_holds_its_source_status_and_log) {
  temporary_folder folder;
  char previous[4096];
  // The dump's path is relative, so the working directory is saved first and changed for the
  // dumps. It belongs to the whole process and has to be restored before the temporary folder goes
  // away.
  ASSERT_TRUE(getcwd(previous, sizeof previous));
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  shader_object shader;
  shader.name = 12;
  shader.stage = VORL_SHADER_FRAGMENT;
  shader.source = "void main() {}";
  shader.info_log = "all good";
  // A compile that the cache let skip succeeded, as GL_COMPILE_STATUS reports.
  constexpr std::pair<shader_compile_status, std::string_view> cases[] = {
      {shader_compile_status::compiled, "ok"},
      {shader_compile_status::skipped, "ok"},
      {shader_compile_status::failed, "fail"},
  };
  // Each dump overwrites the same file, so its text is kept here and compared once the working
  // directory is back.
  std::vector<std::string> texts;
  for (const auto& [status, word] : cases) {
    shader.compile_status = status;
    dump_shader_to_file(shader);
    std::ifstream file("shader_12.frag");
    texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // A name that cannot be opened for writing is reported, and the shader stays as it was.
  std::filesystem::remove("shader_12.frag");
  // A directory of that name cannot be opened for writing, whatever rights the process has. The
  // file from the loop has to be removed first, or the directory could not be made.
  std::filesystem::create_directory("shader_12.frag");
  testing::internal::CaptureStderr();
  dump_shader_to_file(shader);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open shader_12.frag for writing\n");
  EXPECT_EQ(shader.info_log, "all good");
  EXPECT_EQ(chdir(previous), 0);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(texts[i], "/* Shader 12 source */\nvoid main() {}\n/* Compile status: " + std::string(cases[i].second) +
                            " */\n/* Log Info: */\nall good");
}

}  // namespace
}  // namespace brelind
