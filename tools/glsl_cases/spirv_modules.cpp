/*
 * Turns the shaders of a JSON case into SPIR-V by writing each source to a temporary folder and
 * running external tools on it. convert_case drives the work: each shader becomes words in memory,
 * read_locations recovers variable locations from those words, and once a program's stages are all
 * made they are compared with each other. The uniforms that the case sets are checked last,
 * against the locations gathered from every program. Expected failures travel as text, where an
 * empty string means success, and the first one ends the conversion.
 */
#include "spirv_modules.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "compiler/spirv/grammar.h"
#include "shader_case.h"

namespace brelind {
namespace {

using nlohmann::json;

// The file suffixes by which glslangValidator knows a stage.
const std::map<std::string, std::string> stage_suffixes = {
    {"vertex", "vert"},   {"tessellation_control", "tesc"}, {"tessellation_evaluation", "tese"}, {"geometry", "geom"},
    {"fragment", "frag"},
};

constexpr unsigned spirv_header_words = 5;

// A folder of its own for the files of one conversion, removed with what it holds.
class scratch_folder {
 public:
  scratch_folder() {
    if (!mkdtemp(path_)) throw std::runtime_error("no temporary folder");
  }
  ~scratch_folder() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return std::string(path_) + "/" + name; }

 private:
  // mkdtemp overwrites the six X in place, so this must be a writable array and the name must end
  // in them.
  char path_[32] = "/tmp/glsl-cases-spirv-XXXXXX";
};

// Runs a command built from fixed words and our own file names; its output and whether it succeeded.
std::pair<bool, std::string> run(const std::string& command) {
  std::string output;
  // Errors are folded into the same stream, so first_error sees them whichever stream a tool
  // writes to.
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {false, "cannot start " + command};
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose waits for the command and gives its exit status. A tool that isn't installed also lands
  // here as a failure, since the shell itself starts and then exits with a nonzero status.
  return {pclose(pipe) == 0, output};
}

// The first error of a tool's log, without file, line and quoted names, so that like failures count together.
std::string first_error(const std::string& tool, const std::string& log) {
  std::string line;
  for (size_t start = 0; start < log.size();) {
    // A last line without a newline ends at the log's size; start then passes the size and the
    // loop stops.
    const size_t end = std::min(log.find('\n', start), log.size());
    line = log.substr(start, end - start);
    if (line.starts_with("ERROR: ") || line.starts_with("error: ")) break;
    // Left empty unless the loop breaks on an error line, which is how the code below tells that
    // none was found.
    line.clear();
    start = end + 1;
  }
  if (line.empty()) return tool + " failed";
  // "ERROR: /tmp/x/shader.vert:12: 'foo' : undeclared identifier" from glslang becomes "glslang:
  // '*' : undeclared identifier". The place is optional, so an error without one loses just its
  // prefix.
  static const std::regex place("^(ERROR|error): ([^ :]*:[0-9]+: |line [0-9]+: )?"), quoted("'[^']*'");
  return tool + ": " + std::regex_replace(std::regex_replace(line, place, ""), quoted, "'*'");
}

// A file that can't be opened gives an empty vector, and bytes after the last whole word are
// dropped: 22 bytes give 5 words.
std::vector<uint32_t> read_words(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / sizeof(uint32_t));
  std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
  return words;
}

// The named variables with a location, by storage class.
void read_locations(spirv_stage& stage) {
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, int> locations;
  std::set<uint32_t> built_ins;
  // Collected first and joined with names and locations by id after the walk, so the order of the
  // instructions doesn't matter.
  std::vector<std::pair<uint32_t, spv_storage_class>> variables;
  const std::vector<uint32_t>& w = stage.words;
  for (size_t i = spirv_header_words; i < w.size();) {
    // An instruction's first word holds its length in words, itself included, above its opcode:
    // 0x00040047 is 4 words of opcode 71, OpDecorate. The length checks below therefore count that
    // first word too.
    const uint32_t count = w[i] >> 16;
    // A zero length would never advance, and one past the end would read outside the module; what
    // was gathered before it is still used.
    if (count == 0 || i + count > w.size()) break;
    const auto opcode = spv_op(w[i] & 0xFFFF);
    if (opcode == spv_op::OpName && count > 2)
      names[w[i + 1]] = std::string(reinterpret_cast<const char*>(&w[i + 2]),
                                    strnlen(reinterpret_cast<const char*>(&w[i + 2]), (count - 2) * 4));
    else if (opcode == spv_op::OpDecorate && count > 3 && spv_decoration(w[i + 2]) == spv_decoration::Location)
      locations[w[i + 1]] = int(w[i + 3]);
    else if (opcode == spv_op::OpDecorate && count > 2 && spv_decoration(w[i + 2]) == spv_decoration::BuiltIn)
      built_ins.insert(w[i + 1]);
    else if (opcode == spv_op::OpVariable && count > 3)
      variables.emplace_back(w[i + 2], spv_storage_class(w[i + 3]));
    i += count;
  }
  for (const auto& [id, storage] : variables) {
    const auto name = names.find(id);
    const auto location = locations.find(id);
    if (name == names.end() || location == locations.end() || built_ins.contains(id)) continue;
    // Variables of other storage classes, such as uniform blocks, are not recorded.
    std::map<std::string, int>* table = storage == spv_storage_class::UniformConstant ? &stage.uniform_locations
                                        : storage == spv_storage_class::Input         ? &stage.input_locations
                                        : storage == spv_storage_class::Output        ? &stage.output_locations
                                                                                      : nullptr;
    if (table) (*table)[name->second] = location->second;
  }
}

// The module of one shader, or the reason why there is none.
std::string convert_shader(const json& shader, spirv_conversion conversion, spirv_stage& stage) {
  stage.stage = shader["stage"];
  const auto suffix = stage_suffixes.find(stage.stage);
  if (suffix == stage_suffixes.end()) return "no glslang stage for " + stage.stage;
  // Lives until return, so every exit removes the files; the words are in memory by then.
  const scratch_folder folder;
  const std::string source = folder.file("shader." + suffix->second), module = folder.file("shader.spv"),
                    optimized = folder.file("optimized.spv");
  // The temporary stream is closed at the end of this statement, so the source is on disk before
  // glslangValidator opens it.
  std::ofstream(source, std::ios::binary) << source_bytes(shader);
  const auto [compiled, log] = run("glslangValidator -G --aml --amb -o " + module + " " + source);
  if (!compiled) return first_error("glslang", log);
  if (conversion == spirv_conversion::optimized) {
    const auto [done, opt_log] = run("spirv-opt -O " + module + " -o " + optimized);
    if (!done) return first_error("spirv-opt", opt_log);
  }
  stage.words = read_words(conversion == spirv_conversion::optimized ? optimized : module);
  if (stage.words.size() < spirv_header_words) return "no module was written";
  read_locations(stage);
  return {};
}

// glslang places each stage on its own, so a uniform or a varying may land apart in two stages.
std::string check_stages_agree(const std::vector<spirv_stage>& program) {
  // Two maps catch both kinds of clash: "color" at 0 in one stage and 1 in another, or "color" and
  // "light" both at 0. try_emplace keeps the first entry and returns it for comparison.
  std::map<std::string, int> uniforms;
  std::map<int, std::string> uniform_names;
  for (const spirv_stage& stage : program)
    for (const auto& [name, location] : stage.uniform_locations)
      if (uniforms.try_emplace(name, location).first->second != location ||
          uniform_names.try_emplace(location, name).first->second != name)
        return "glslang placed uniforms apart in two stages";
  // Compares each stage with the one listed before it. An input without an output of the same name
  // passes, and the first stage's inputs are not compared.
  for (size_t i = 1; i < program.size(); ++i)
    for (const auto& [name, location] : program[i].input_locations)
      if (const auto output = program[i - 1].output_locations.find(name);
          output != program[i - 1].output_locations.end() && output->second != location)
        return "glslang placed a varying apart in two stages";
  return {};
}

}  // namespace

// When reason is set, programs may hold a partial result, including the stage that failed, so test
// reason first.
spirv_case convert_case(const json& description, spirv_conversion conversion) {
  spirv_case converted;
  const std::string expect = description["expect"];
  if (expect != "pass" && expect != "build_successful") {
    converted.reason = "the case expects the GLSL compiler or linker to fail";
    return converted;
  }
  for (const json& program : description["programs"]) {
    std::vector<spirv_stage>& stages = converted.programs.emplace_back();
    for (const json& shader : program["shaders"])
      if (std::string reason = convert_shader(shader, conversion, stages.emplace_back()); !reason.empty()) {
        converted.reason = reason;
        return converted;
      }
    if (std::string reason = check_stages_agree(stages); !reason.empty()) {
      converted.reason = reason;
      return converted;
    }
  }
  for (const json& uniform : description["uniforms"]) {
    const std::string name = uniform["name"];
    const bool found = std::ranges::any_of(converted.programs, [&](const std::vector<spirv_stage>& stages) {
      return std::ranges::any_of(stages, [&](const spirv_stage& s) { return s.uniform_locations.contains(name); });
    });
    // A member such as "light.color" is not found when the module names just the variable "light".
    // A plain name that no module has is let through.
    if (!found && name.find_first_of(".[") != std::string::npos) {
      converted.reason = "a uniform is set through a structure member or an array element";
      return converted;
    }
  }
  return converted;
}

}  // namespace brelind
