/*
 * Passes modules through the SPIRV-Tools command-line programs. Each public function makes a
 * temporary file, builds a command with %s where its path belongs, and has the module written
 * there and the command run. Validation returns the command's output on failure, while the other
 * two read the resulting module back from the same path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

// Runs the command on the module in a temporary file named by each of its %s; returns its output and whether it
// succeeded.
bool run_on_module(const char* format, const std::vector<uint32_t>& words, std::string* log, const char* path) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * sizeof(uint32_t)));
  std::string command;
  // Each %s becomes the path whatever follows it, so "%s -o %s.txt" names the file and then a
  // sibling ending in .txt.
  for (const char* at = format; *at; ++at) {
    if (at[0] == '%' && at[1] == 's') {
      command += path;
      ++at;
    } else {
      command += *at;
    }
  }
  // The parentheses put a whole chain of commands under the redirection, so errors from spirv-dis
  // reach the log and not just those of the last command.
  command = "(" + command + ") 2>&1";
  int status = -1;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) log->append(buffer, n);
    status = pclose(pipe);
  }
  // A failure must leave some text, since spirv_validation_errors returns the log and an empty
  // string there means that the module was accepted.
  if (status != 0 && log->empty()) *log = "could not run: " + command;
  return status == 0;
}

struct temporary_file {
  char path[32] = "/tmp/spirv-tools-XXXXXX";
  bool made = false;
  temporary_file() {
    const int fd = mkstemp(path);
    if (fd >= 0) {
      // Only the reserved name is needed, as the file is later opened by path.
      close(fd);
      made = true;
    }
  }
  ~temporary_file() {
    if (made) std::remove(path);
  }
};

std::vector<uint32_t> read_module(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> optimized(bytes.size() / sizeof(uint32_t));
  std::memcpy(optimized.data(), bytes.data(), optimized.size() * sizeof(uint32_t));
  return optimized;
}

}  // namespace

std::string spirv_validation_errors(const std::vector<uint32_t>& words, std::string_view target_env) {
  temporary_file file;
  if (!file.made) return "no temporary file";
  std::string log;
  const std::string command = "spirv-val --target-env " + std::string(target_env) + " %s";
  return run_on_module(command.c_str(), words, &log, file.path) ? std::string() : log;
}

std::vector<uint32_t> spirv_optimized(const std::vector<uint32_t>& words, std::string_view passes) {
  temporary_file file;
  std::string log;
  // Input and output are the same path, so the result replaces the module and leaves no second
  // file to remove.
  const std::string command = "spirv-opt " + std::string(passes) + " %s -o %s";
  if (!file.made || !run_on_module(command.c_str(), words, &log, file.path)) {
    ADD_FAILURE() << log;
    return {};
  }
  return read_module(file.path);
}

std::vector<uint32_t> spirv_reassembled(const std::vector<uint32_t>& words, std::string_view target_env) {
  temporary_file file;
  std::string log;
  // The status is saved before rm, which would otherwise replace it with its own; the .txt file is
  // removed here because temporary_file removes only its own path.
  const std::string command = "spirv-dis --raw-id %s -o %s.txt && spirv-as --preserve-numeric-ids --target-env " +
                              std::string(target_env) + " %s.txt -o %s; status=$?; rm -f %s.txt; exit $status";
  if (!file.made || !run_on_module(command.c_str(), words, &log, file.path)) {
    ADD_FAILURE() << log;
    return {};
  }
  return read_module(file.path);
}

}  // namespace brelind
