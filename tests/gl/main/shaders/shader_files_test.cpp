// The folders of VORL_SHADER_* are read once for the whole process, so each case runs in a fresh process of its own.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "program_fixture.h"
#include "support/main/fresh_process.h"
#include "support/main/temporary_folder.h"
#include "util/hash/digest.h"

namespace brelind {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::string application_source = "#version 450\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
const std::string replacement_source = "#version 450\nout vec4 colour;\nvoid main() { colour = vec4(0.5); }\n";

bool dump_and_replace(const std::string& dumps, const std::string& replacements) {
  const std::string name =
      "FS_" + blake3_format_hex(blake3_compute(application_source.data(), application_source.size())) + ".glsl";
  std::ofstream(replacements + "/" + name) << replacement_source;
  test_context context(gl_api::core);
  const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER);
  const char* text = application_source.c_str();
  gl().ShaderSource(shader, 1, &text, nullptr);
  char stored[256] = {};
  gl().GetShaderSource(shader, sizeof stored, nullptr, stored);
  return stored == replacement_source && read_file(dumps + "/" + name) == application_source;
}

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
  expect_in_fresh_process({{"VORL_SHADER_DUMP_PATH", dumps.path()}, {"VORL_SHADER_READ_PATH", replacements.path()}},
                          [&] { return dump_and_replace(dumps.path(), replacements.path()); });
}

TEST(shader_files, each_link_is_captured_in_a_file_of_its_own) {
  temporary_folder captures;
  expect_in_fresh_process({{"VORL_SHADER_CAPTURE_PATH", captures.path()}},
                          [&] { return capture_twice(captures.path()); });
}

}  // namespace
}  // namespace brelind
