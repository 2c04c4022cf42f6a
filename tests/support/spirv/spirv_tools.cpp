#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/spirv/module_builder.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Runs the command on the module in a temporary file named by its %s; returns its output and whether it succeeded.
bool run_on_module(const char* format, const std::vector<uint32_t>& words, std::string* log, const char* path) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * sizeof(uint32_t)));
  const std::string command = string_printf(format, path, path) + " 2>&1";
  int status = -1;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) log->append(buffer, n);
    status = pclose(pipe);
  }
  if (status != 0 && log->empty()) *log = "could not run: " + command;
  return status == 0;
}

struct temporary_file {
  char path[32] = "/tmp/spirv-tools-XXXXXX";
  bool made = false;
  temporary_file() {
    const int fd = mkstemp(path);
    if (fd >= 0) {
      close(fd);
      made = true;
    }
  }
  ~temporary_file() {
    if (made) std::remove(path);
  }
};

}  // namespace

std::string spirv_validation_errors(const std::vector<uint32_t>& words) {
  temporary_file file;
  if (!file.made) return "no temporary file";
  std::string log;
  return run_on_module("spirv-val --target-env opengl4.5 %s", words, &log, file.path) ? std::string() : log;
}

std::vector<uint32_t> spirv_optimized(const std::vector<uint32_t>& words) {
  temporary_file file;
  std::string log;
  if (!file.made || !run_on_module("spirv-opt -O %s -o %s", words, &log, file.path)) {
    ADD_FAILURE() << log;
    return {};
  }
  std::ifstream in(file.path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> optimized(bytes.size() / sizeof(uint32_t));
  std::memcpy(optimized.data(), bytes.data(), optimized.size() * sizeof(uint32_t));
  return optimized;
}

}  // namespace brelind
