// Starting an installed program through brelind-run, as a user would, and collecting what it prints.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// One pixel of the screen, as a 24-bit screen holds it in 32 bits.
struct screen_pixel {
  uint8_t blue, green, red, unused;
};

// What the screen's root window shows in its top left `width` by `height` pixels, row by row; empty when the
// server does not answer.
std::vector<screen_pixel> read_screen(xcb_connection_t* connection, int width, int height);

// Runs the command with the test's environment, and kills it once `time_limit` has passed or as soon as `stop` is
// requested, whichever comes first.
outcome run(const std::vector<std::string>& command, std::chrono::seconds time_limit = std::chrono::seconds(60),
            std::stop_token stop = {});

// Runs the command as `run` does while `watch` looks at the screen of `display` every quarter of a second, until it
// returns true, the program ends or `time_to_watch` has passed; then, `linger` later, ends the program. The time
// limit of twice `time_to_watch` only guards against a program that will not stop.
outcome run_watching(const std::vector<std::string>& command, const std::string& display,
                     std::chrono::seconds time_to_watch, const std::function<bool(xcb_connection_t*)>& watch,
                     std::chrono::seconds linger = {});

}  // namespace brelind
