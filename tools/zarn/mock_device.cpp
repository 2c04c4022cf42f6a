// zarn-mock-device COMMAND [ARGUMENT...]
//
// Runs the command, and so every GL program that it starts, on zarn over the mock device, shown as the desktop device
// that BRELIND_VULKAN_TEST_DEVICE names (BRELIND_VK_SHIM_DESCRIPTOR_SETS and the other shim settings pass through),
// with the validation layer and its synchronisation checks between zarn and the feature shim. The layer writes what
// it finds to standard output, and zarn its log (the draws that it drops) to standard error, unless VORL_LOG_FILE
// names a file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/vulkan/vulkan_device.h"

int main(int argc, char** argv) {
  using namespace brelind;
  if (argc < 2 || !vulkan_device_returns_no_data()) {
    std::fprintf(stderr, "usage: BRELIND_VULKAN_TEST_DEVICE=<desktop device> zarn-mock-device COMMAND [ARGUMENT...]\n");
    return 2;
  }
  if (const std::string why = use_unpacked_vulkan(test_vulkan_device::mock); !why.empty()) {
    std::fprintf(stderr, "zarn-mock-device: %s\n", why.c_str());
    return 1;
  }
  for (const auto& [variable, value] : validation_environment()) setenv(variable, value.c_str(), 1);
  setenv("BRELIND_DRIVER", "zarn", 1);
  // The unpacked loader, which zarn opens by its soname.
  const char* libraries = getenv("LD_LIBRARY_PATH");
  const std::string path = unpacked_vulkan_folder() + (libraries && *libraries ? ":" + std::string(libraries) : "");
  setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
