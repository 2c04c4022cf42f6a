// Small rendering, compute and sharing tests that a freshly made driver screen runs on itself when BRELIND_TESTS is
// set, each printing "Test(name) = pass", "skip" or "fail".
#pragma once

#include "util/function_ref.h"

namespace brelind {

struct pipe_screen;

enum class self_test_result { pass, skip, fail };

// Runs every test, handing each result line to `report`.
void util_run_test_list(pipe_screen& screen, function_ref<void(const char* line)> report);
// Prints the lines and "Done. Exiting..", then ends the process with status 0.
[[noreturn]] void util_run_tests(pipe_screen& screen);

}  // namespace brelind
