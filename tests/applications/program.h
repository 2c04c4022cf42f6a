// Starting an installed program through brelind-run, as a user would, and collecting what it prints.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "support/main/scoped_environment.h"

namespace brelind {

// Built with a sanitiser, our libraries need its run time, which installed programs do not carry, so they cannot
// load them.
inline constexpr bool programs_load_our_libraries =
    !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer);

// The program's path in PATH; empty when it is not installed.
std::filesystem::path find_program(const std::string& name);

// brelind-run, which lies beside the test programs.
std::filesystem::path launcher();

// Has the programs that the test starts run zarn on the CPU Vulkan device that tools/setup unpacks, whose loader
// they find where brelind-run lets the dynamic linker look. Empty when they can; else why not, for GTEST_SKIP.
std::string use_unpacked_cpu_vulkan(scoped_environment& environment);

struct outcome {
  int status = -1;         // As waitpid gives it.
  bool timed_out = false;  // The time limit ended it.
  bool stopped = false;    // The caller's stop request ended it.
  std::string output;      // Standard output and error together, up to its end.
};

// Runs the command with the test's environment, and kills it once `time_limit` has passed or as soon as `stop` is
// requested, whichever comes first.
outcome run(const std::vector<std::string>& command, std::chrono::seconds time_limit = std::chrono::seconds(60),
            std::stop_token stop = {});

}  // namespace brelind
