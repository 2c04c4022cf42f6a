// The folders of VORL_SHADER_* are read once for the whole process, so each case runs in a fresh process of its own.
// The reports that VORL_GLSL asks for are tested with the pipeline's flag word set directly.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler/glsl/parse/context.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/records/shaders/pipeline.h"
#include "program_fixture.h"
#include "support/main/fresh_process.h"
#include "support/main/temporary_folder.h"
#include "util/hash/digest.h"

namespace brelind {
namespace {

// A file that cannot be opened gives an empty string, so a missing dump compares unequal to the
// source it should hold.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The two sources differ only in the colour they write, so both are valid and a comparison tells
// which one was stored.
const std::string application_source = "#version 450\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
const std::string replacement_source = "#version 450\nout vec4 colour;\nvoid main() { colour = vec4(0.5); }\n";

// Puts a replacement in the read folder under the name derived from the application's text, then
// hands that text to glShaderSource. The shader must afterwards hold the replacement, while the
// dump folder holds the original under the same name.
bool dump_and_replace(const std::string& dumps, const std::string& replacements) {
  // The digest covers the text the application passes, not the replacement, so the same name
  // serves both folders.
  const std::string name =
      "FS_" + blake3_format_hex(blake3_compute(application_source.data(), application_source.size())) + ".glsl";
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // source call looks for it.
  std::ofstream(replacements + "/" + name) << replacement_source;
  test_context context(gl_api::core);
  const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER);
  const char* text = application_source.c_str();
  gl().ShaderSource(shader, 1, &text, nullptr);
  char stored[256] = {};
  gl().GetShaderSource(shader, sizeof stored, nullptr, stored);
  return stored == replacement_source && read_file(dumps + "/" + name) == application_source;
}

// An assembly program is dumped and replaced as a shader is, under a name that ends in ".arb". The application's
// program does not assemble, so only its replacement can load.
bool dump_and_replace_assembly(const std::string& dumps, const std::string& replacements) {
  const std::string given = "!!ARBfp1.0\nMOV result.color, nothing;\nEND\n";
  const std::string name = "FS_" + blake3_format_hex(blake3_compute(given.data(), given.size())) + ".arb";
  std::ofstream(replacements + "/" + name) << "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";
  test_context context(gl_api::compat);
  gl().BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 1);
  gl().ProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(given.size()), given.data());
  // The absence of an error shows that the replacement was loaded, and the dump must still hold
  // the text as given.
  return context.take_error() == GL_NO_ERROR && read_file(dumps + "/" + name) == given;
}

// Links one program twice. The first capture is named after the program number and the second adds
// "-1", so a later link does not overwrite an earlier capture.
bool capture_twice(const std::string& captures) {
  {
    test_context context(gl_api::core);
    const GLuint program = gl().CreateProgram();
    const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
    const char* text = passthrough_vertex.c_str();
    gl().ShaderSource(shader, 1, &text, nullptr);
    gl().CompileShader(shader);
    gl().AttachShader(program, shader);
    gl().AttachShader(program, gl().CreateShader(GL_FRAGMENT_SHADER));  // no source: left out of the capture
    gl().LinkProgram(program);
    gl().LinkProgram(program);
    const std::string first = read_file(captures + "/" + std::to_string(program) + ".shader_test");
    return first.starts_with("[require]\nGLSL >= 0.00\n\n[vertex shader]\n") &&
           first.find("[fragment shader]") == std::string::npos &&
           std::filesystem::exists(captures + "/" + std::to_string(program) + "-1.shader_test");
  }
}

TEST(shader_files, sources_are_dumped_and_replaced_by_their_digest) {
  temporary_folder dumps, replacements;
  // The variables go to the new process, where the folders are still unread when the function
  // runs. Both checks can share that process because they use the same two folders.
  expect_in_fresh_process({{"VORL_SHADER_DUMP_PATH", dumps.path()}, {"VORL_SHADER_READ_PATH", replacements.path()}},
                          [&] {
                            return dump_and_replace(dumps.path(), replacements.path()) &&
                                   dump_and_replace_assembly(dumps.path(), replacements.path());
                          });
}

TEST(shader_files, each_link_is_captured_in_a_file_of_its_own) {
  temporary_folder captures;
  expect_in_fresh_process({{"VORL_SHADER_CAPTURE_PATH", captures.path()}},
                          [&] { return capture_twice(captures.path()); });
}

TEST(shader_flags, each_word_of_vorl_glsl_sets_its_bit) {
  scoped_environment environment;
  // Words may be parted by commas, blanks or colons. The row "dump,dump_on_error" expects only the
  // second flag: when both words are present, dumping on error takes the place of dumping always.
  const std::pair<const char*, uint32_t> cases[] = {
      {"", 0},
      {"dump", GLSL_DEBUG_DUMP},
      {"dump_on_error", GLSL_DEBUG_DUMP_ON_ERROR},
      {"dump,dump_on_error", GLSL_DEBUG_DUMP_ON_ERROR},
      {"log uniform", GLSL_DEBUG_LOG | GLSL_DEBUG_UNIFORMS},
      {"nopvert:nopfrag", GLSL_DEBUG_NOP_VERT | GLSL_DEBUG_NOP_FRAG},
      {"useprog,errors", GLSL_DEBUG_USE_PROG | GLSL_DEBUG_ERRORS},
      {"cache_info,cache_fb,source", GLSL_DEBUG_CACHE_INFO | GLSL_DEBUG_CACHE_FALLBACK | GLSL_DEBUG_SOURCE},
  };
  for (const auto& [value, flags] : cases) {
    // The variable changes between calls within one process, so get_shader_flags has to read it
    // anew each time and must not keep an earlier answer.
    environment.set("VORL_GLSL", value);
    EXPECT_EQ(get_shader_flags(), flags) << value;
  }
  environment.unset("VORL_GLSL");
  EXPECT_EQ(get_shader_flags(), 0u);
}

struct shader_reports : program_test {
  // Writes the same word to the current pipeline and to the binding point, so a report does not
  // depend on which of the two a call consults.
  void set_flags(uint32_t flags) { ctx.shader.current_pipeline->flags = ctx.shader.binding_point.flags = flags; }
};

TEST_F(shader_reports, glUseProgram_and_glUniform_print_what_they_do) {
  const GLuint vertex = compile(GL_VERTEX_SHADER, passthrough_vertex);
  const GLuint fragment = compile(GL_FRAGMENT_SHADER,
                                  "#version 450\nuniform vec2 tint;\nout vec4 colour;\n"
                                  "void main() { colour = tint.xyxy; }\n");
  const GLuint program = gl().CreateProgram();
  gl().AttachShader(program, vertex);
  gl().AttachShader(program, fragment);
  gl().LinkProgram(program);
  ASSERT_TRUE(linked(program));

  // The flags are set after the link and just before the capture, so the output holds only the two
  // reports expected below.
  set_flags(GLSL_DEBUG_USE_PROG | GLSL_DEBUG_UNIFORMS);
  testing::internal::CaptureStdout();
  gl().UseProgram(program);
  const GLint tint = gl().GetUniformLocation(program, "tint");
  gl().Uniform2f(tint, 0.5f, 2.0f);
  // The capture ends before the checks, so a failure message is not swallowed by it.
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string p = std::to_string(program);
  // One program supplies both stages, so its number appears in the vertex and the fragment line.
  // The whole text is compared, which also shows that the location query prints nothing. The
  // values 0.5 and 2 are exact in binary and print without rounding.
  EXPECT_EQ(printed, "Vorl: glUseProgram(" + p + ")\n  vertex shader " + std::to_string(vertex) +
                         "\n  fragment shader " + std::to_string(fragment) + "\n  vert prog " + p + "\n  frag prog " +
                         p + "\nVorl: set program " + p + " uniform \"tint\" (loc " + std::to_string(tint) +
                         ", type \"vec2\", transpose = false) to: 0.5 2 \n");
}

TEST_F(shader_reports, the_log_flag_writes_each_compile_to_a_file) {
  temporary_folder folder;
  const std::filesystem::path before = std::filesystem::current_path();
  // The log files are written to the current folder, so the test moves into a temporary one for
  // the compiles.
  std::filesystem::current_path(folder.path());
  set_flags(GLSL_DEBUG_LOG);
  const GLuint good = gl().CreateShader(GL_VERTEX_SHADER), bad = gl().CreateShader(GL_FRAGMENT_SHADER);
  const char* good_text = passthrough_vertex.c_str();
  const char* bad_text = "#version 450\nvoid main() { undeclared = 1.0; }\n";
  gl().ShaderSource(good, 1, &good_text, nullptr);
  gl().ShaderSource(bad, 1, &bad_text, nullptr);
  gl().CompileShader(good);
  gl().CompileShader(bad);
  // The current folder belongs to the whole process, so it is put back before the checks and
  // before the temporary folder goes out of scope; later tests would otherwise start there.
  std::filesystem::current_path(before);

  // The file is named after the shader number, with an ending for its stage, and holds the source,
  // the status and the log in that order.
  EXPECT_EQ(read_file(folder.path() + "/shader_" + std::to_string(good) + ".vert"),
            "/* Shader " + std::to_string(good) + " source */\n" + passthrough_vertex +
                "\n/* Compile status: ok */\n/* Log Info: */\n" + info_log(good, false));
  // A failed compile leaves a file too. Only its status and log are compared here.
  const std::string failed = read_file(folder.path() + "/shader_" + std::to_string(bad) + ".frag");
  EXPECT_NE(failed.find("/* Compile status: fail */\n/* Log Info: */\n" + info_log(bad, false)), std::string::npos)
      << failed;
}

}  // namespace
}  // namespace brelind
