// Timing, checking, and measuring in a child process for what depends on the environment.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "khronos/gl_commands.h"

namespace brelind {

double seconds_of(const std::function<void()>& work);
// The median of several runs, after one that warms up.
double median_seconds(const std::function<void()>& work, int repeats = 9);
// As median_seconds, with each run ended by glFinish.
double median_gl_seconds(const std::function<void()>& work, int repeats = 9);
// The medians of runs of two kinds of work taken in turn, so that both meet the same load on a shared machine.
std::pair<double, double> median_seconds_in_turn(const std::function<void()>& first,
                                                 const std::function<void()>& second, int repeats = 9);

// Throws std::runtime_error when a workload's output is wrong, or it raised a GL error.
void check_output(bool is_right, const char* workload);

// Runs the measurement of that name in a new process, with `environment` ("NAME=value ...") added.
double measure_in_child(const std::string& name, const std::string& environment);

// A new empty folder under /tmp, for the caller to remove.
std::string new_temporary_folder();

// The median over `pairs` of the ratio of the measurement in a child with an empty shader cache to the same in a
// child with the cache that the first filled; `environment` is added to both.
double median_cold_over_warm(const std::string& name, const std::string& environment, int pairs);

// Builds and binds a program whose vertex shader covers the viewport with a quad and passes on `uv`.
GLuint use_full_screen_program(const std::string& fragment_shader);
void draw_full_screen();

}  // namespace brelind
