/*
 * Compiles shader source with glslangValidator through a shell, passing source and module through
 * files in a fresh temporary folder and reporting failures to the running test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/spirv/module_builder.h"
#include "util/text/string_format.h"

namespace brelind {

std::vector<uint32_t> glslang_module(std::string_view stage, std::string_view source, std::string_view options) {
  char folder[] = "/tmp/spirv-test-XXXXXX";
  if (!mkdtemp(folder)) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  // glslangValidator takes the stage from the file's extension, so stage "frag" gives shader.frag;
  // the explicit length is there because a string_view need not end in a null.
  const std::string input = string_printf("%s/shader.%.*s", folder, int(stage.size()), stage.data());
  const std::string output = std::string(folder) + "/shader.spv";
  // The stream is a temporary, so the source is flushed and closed before the command reads it.
  std::ofstream(input) << source;
  const std::string command = string_printf("glslangValidator -G --aml --amb %.*s -o %s %s 2>&1", int(options.size()),
                                            options.data(), output.c_str(), input.c_str());
  std::string log;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) log.append(buffer, n);
    if (pclose(pipe) != 0) ADD_FAILURE() << command << "\n" << log;
  }
  std::ifstream file(output, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::remove(input.c_str());
  std::remove(output.c_str());
  // rmdir removes only an empty folder, so both files go first.
  rmdir(folder);
  std::vector<uint32_t> words(bytes.size() / sizeof(uint32_t));
  std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
  return words;
}

}  // namespace brelind
