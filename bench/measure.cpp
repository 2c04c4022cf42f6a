/*
 * Times work as medians of repeated runs, and reruns this same executable for measurements that
 * need an environment or a process of their own. The medians all rest on one steady-clock timer
 * and discard a warm-up run. A child prints one number, which the parent reads from a pipe; the
 * cold and warm comparison is two such children sharing a cache folder. The GL helpers and the
 * output check need a current context, and a full-screen draw needs its program bound first.
 */
#include "measure.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "examples/common/program.h"

namespace brelind {

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median_seconds(const std::function<void()>& work, int repeats) {
  work();
  std::vector<double> times(repeats);
  std::ranges::generate(times, [&] { return seconds_of(work); });
  std::ranges::sort(times);
  // With nine repeats this is the fifth smallest; `repeats` must be at least 1.
  return times[repeats / 2];
}

double median_gl_seconds(const std::function<void()>& work, int repeats) {
  // The warm-up run is finished too, so none of its queued work spills into the first timed run.
  return median_seconds([&] { work(), glFinish(); }, repeats);
}

std::pair<double, double> median_seconds_in_turn(const std::function<void()>& first,
                                                 const std::function<void()>& second, int repeats) {
  first(), second();
  std::vector<double> times[2];
  for (int i = 0; i < repeats; ++i) times[0].push_back(seconds_of(first)), times[1].push_back(seconds_of(second));
  // Each kind is sorted by itself, so the two medians may come from different rounds.
  for (std::vector<double>& kind : times) std::ranges::sort(kind);
  return {times[0][repeats / 2], times[1][repeats / 2]};
}

void check_output(bool is_right, const char* workload) {
  // A wrong picture throws without reading the GL error, as the test stops at the first failure.
  if (!is_right || glGetError() != GL_NO_ERROR) throw std::runtime_error(std::string(workload) + " drew wrongly");
}

double measure_in_child(const std::string& name, const std::string& environment) {
  // The path uses this process's number because /proc/self would mean the process that the shell
  // starts. An unknown `name` makes the child exit with 1, which throws here.
  const std::string command = environment + " /proc/" + std::to_string(getpid()) + "/exe --measure " + name;
  FILE* child = popen(command.c_str(), "r");
  double value = 0;
  const bool answered = child && std::fscanf(child, "%lf", &value) == 1;
  // pclose comes before the test of the answer, so an opened pipe is closed even when nothing was
  // read.
  if (!child || pclose(child) != 0 || !answered) throw std::runtime_error(command + " failed");
  return value;
}

std::string new_temporary_folder() {
  char folder[] = "/tmp/brelind-bench-XXXXXX";
  if (!mkdtemp(folder)) throw std::runtime_error("cannot make a temporary folder");
  return folder;
}

double median_cold_over_warm(const std::string& name, const std::string& environment, int pairs) {
  std::vector<double> ratios(pairs);
  for (double& ratio : ratios) {
    const std::string cache = new_temporary_folder();
    const std::string both = environment + " VORL_SHADER_CACHE_DIR=" + cache;
    // A statement of its own, since the operands of a division may be evaluated in either order
    // and the cold run must fill the cache first.
    const double cold = measure_in_child(name, both);
    ratio = cold / measure_in_child(name, both);
    std::filesystem::remove_all(cache);
  }
  std::ranges::sort(ratios);
  return ratios[pairs / 2];
}

GLuint use_full_screen_program(const std::string& fragment_shader) {
  constexpr char vertex_shader[] = R"(#version 330 core
out vec2 uv;
void main() {
  uv = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  gl_Position = vec4(2.0 * uv - 1.0, 0, 1);
})";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex_shader}, {GL_FRAGMENT_SHADER, fragment_shader}});
  glUseProgram(program);
  GLuint array;
  glGenVertexArrays(1, &array);
  // Stays bound for draw_full_screen; the vertices come from gl_VertexID, so it needs no buffers.
  glBindVertexArray(array);
  return program;
}

// Vertices 0 to 3 give the corners (-1, -1), (1, -1), (-1, 1) and (1, 1), which a strip joins into
// two triangles.
void draw_full_screen() { glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); }

}  // namespace brelind
