/*
 * Validates a module for OpenGL 4.5 by writing it to a temporary file and running spirv-val on it,
 * with the printed output as the result on failure.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "support/spirv/module_builder.h"
#include "util/string_format.h"

namespace brelind {

std::string spirv_validation_errors(const std::vector<uint32_t>& words) {
  char path[] = "/tmp/spirv-val-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no temporary file";
  close(fd);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * sizeof(uint32_t)));
  const std::string command = string_printf("spirv-val --target-env opengl4.5 %s 2>&1", path);
  std::string log;
  // Stays nonzero when popen fails, so that a command that never ran is not taken for an accepted
  // module.
  int status = -1;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) log.append(buffer, n);
    status = pclose(pipe);
  }
  std::remove(path);
  if (status == 0) return {};
  return log.empty() ? "spirv-val could not be run" : log;
}

}  // namespace brelind
