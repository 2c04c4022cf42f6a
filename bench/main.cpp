// Measures the library against the machine's own limits. See docs/performance.md.
//
// Usage: brelind-bench [--json]        every ratio, and without --json the other figures too
//        brelind-bench --measure NAME  one measurement

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "measure.h"
#include "workloads.h"

namespace brelind {
namespace {

struct measurement {
  const char* name;
  double (*measure)();
  double target = 0;  // the least a ratio may be, or the most that a figure may be, where it has a bound
};

constexpr measurement ratios[] = {
    {"clear", clear_ratio, 0.8},         {"copy", copy_ratio, 1.0},   {"upload", upload_ratio, 0.7},
    {"readback", readback_ratio, 0.7},   {"shade", shade_ratio, 0.6}, {"compute", compute_ratio, 0.4},
    {"scaling", scaling_ratio, 0.85},    {"scene", scene_ratio, 30},  {"draws", draws_ratio, 0.5},
    {"warm_start", warm_start_ratio, 3},
};

#define FIGURE(function, ...) {#function, function __VA_OPT__(, ) __VA_ARGS__}
constexpr measurement figures[] = {
    FIGURE(triangles_a_second),
    FIGURE(draws_a_second),
    FIGURE(frame_of_small_draws_cpu_seconds),
    FIGURE(gl_thread_draw_cost_ratio, 0.5),
    FIGURE(scene_seconds),
    FIGURE(shade_seconds),
    FIGURE(first_frame_seconds),
    FIGURE(compile_vertex_milliseconds),
    FIGURE(compile_fragment_milliseconds),
    FIGURE(compile_compute_milliseconds),
    FIGURE(link_render_milliseconds),
    FIGURE(link_compute_milliseconds),
    FIGURE(long_switch_seconds),
    FIGURE(call_chain_mebibytes),
    FIGURE(source_megabytes_mebibytes),
    // Beyond the scene's colour and depth images.
    FIGURE(context_mebibytes, 64),
    // Over 10,000 frames, after 100 that warm up; a little is the noise of resident memory.
    FIGURE(growth_mebibytes, 1),
};
#undef FIGURE

double measure_here(std::string_view name) {
  for (const measurement& ratio : ratios)
    if (ratio.name == name) return ratio.measure();
  for (const measurement& figure : figures)
    if (figure.name == name) return figure.measure();
  throw std::runtime_error("no such measurement");
}

// Each measurement has a process of its own, so that none inherits another's memory or caches.
void print_table() {
  std::printf("%-30s %12s %8s\n", "ratio", "measured", "at least");
  for (const measurement& ratio : ratios) {
    const double value = measure_in_child(ratio.name, "");
    std::printf("%-30s %12.2f %8.2f%s\n", ratio.name, value, ratio.target, value < ratio.target ? "  missed" : "");
  }
  std::printf("\n%-30s %12s %8s\n", "figure", "measured", "at most");
  for (const measurement& figure : figures) {
    const double value = measure_in_child(figure.name, "");
    if (figure.target == 0)
      std::printf("%-30s %12.4g\n", figure.name, value);
    else
      std::printf("%-30s %12.4g %8.4g%s\n", figure.name, value, figure.target,
                  value > figure.target ? "  exceeded" : "");
  }
}

void print_json() {
  const char* separator = "{";
  for (const measurement& ratio : ratios) {
    std::printf("%s\"%s\": %.3f", separator, ratio.name, measure_in_child(ratio.name, ""));
    separator = ", ";
  }
  std::printf("}\n");
}

}  // namespace
}  // namespace brelind

int main(int argc, char** argv) try {
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (argc == 1)
    brelind::print_table();
  else if (argc == 2 && option == "--json")
    brelind::print_json();
  else if (argc == 3 && option == "--measure")
    std::printf("%.9g\n", brelind::measure_here(argv[2]));
  else
    throw std::runtime_error("usage: brelind-bench [--json | --measure NAME]");
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "brelind-bench: %s\n", error.what());
  return 1;
}
