/*
 * Reads conformance cases from JSON Lines files, one case to a line, into programs that are lists
 * of shaders by stage. Sources are turned from UTF-8 into single bytes on the way.
 */
#include "support/glsl/khronos_cases.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace brelind {
namespace {

// Each character of a source stands for one byte.
std::string to_latin1(const std::string& utf8) {
  std::string bytes;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char lead = utf8[i];
    // Works for code points up to U+00FF, which take at most two bytes. For U+00E9, bytes C3 A9,
    // C3 << 6 is 30C0; with the low six bits 29 it is 30E9, and the append keeps the low byte, E9.
    bytes += lead < 0x80 ? lead : lead << 6 | (utf8[++i] & 0x3f);
  }
  return bytes;
}

khronos_case read_case(const nlohmann::json& record) {
  static const std::map<std::string, gl_shader_stage> stages = {{"fragment", VORL_SHADER_FRAGMENT},
                                                                {"geometry", VORL_SHADER_GEOMETRY},
                                                                {"tessellation_control", VORL_SHADER_TESS_CTRL},
                                                                {"tessellation_evaluation", VORL_SHADER_TESS_EVAL},
                                                                {"vertex", VORL_SHADER_VERTEX}};
  khronos_case result{record["name"], record["context"] == "es" ? gl_api::es2 : gl_api::core, record["expect"]};
  for (const nlohmann::json& program : record["programs"]) {
    std::vector<khronos_shader>& shaders = result.programs.emplace_back();
    // A stage name outside the table makes at() throw.
    for (const nlohmann::json& shader : program["shaders"])
      shaders.push_back({stages.at(shader["stage"]), to_latin1(shader["source"])});
  }
  return result;
}

}  // namespace

std::vector<khronos_case> load_khronos_cases() {
  const char* chosen = std::getenv("BRELIND_GLSL_CASES");
  const std::string folder = chosen ? chosen : "../shared/conformance/glsl";
  std::vector<khronos_case> cases;
  for (const char* name : {"es2", "es3", "es31", "gl33", "gl45"}) {
    std::ifstream file(folder + "/" + name + ".jsonl");
    // A file that did not open yields no lines and so no cases, while a malformed line makes
    // parse() throw.
    for (std::string line; std::getline(file, line);) cases.push_back(read_case(nlohmann::json::parse(line)));
  }
  return cases;
}

}  // namespace brelind
