// Measures the library against the machine's own limits. See docs/performance.md.
//
// Usage: brelind-bench                 every ratio, figure and glmark2 scene, in a table and then as one JSON object
//        brelind-bench --json          the ratios and glmark2's scenes as one JSON object
//        brelind-bench --measure NAME  one measurement

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measure.h"
#include "workloads.h"

namespace brelind {
namespace {

enum class bound { at_least, at_most };

struct measurement {
  const char* name;
  double (*measure)();
  double target = 0;  // the bound of the value, where it has one
  bound kind = bound::at_most;

  bool misses(double value) const { return target != 0 && (kind == bound::at_least ? value < target : value > target); }
};

constexpr measurement ratios[] = {
    {"clear", clear_ratio, 0.9, bound::at_least},
    {"copy", copy_ratio, 0.8, bound::at_least},
    {"upload", upload_ratio, 0.8, bound::at_least},
    {"readback", readback_ratio, 0.8, bound::at_least},
    {"shade", shade_ratio, 0.9, bound::at_least},
    {"shade_one_thread", shade_one_thread_ratio, 0.9, bound::at_least},
    {"compute", compute_ratio, 0.9, bound::at_least},
    {"compute_one_thread", compute_one_thread_ratio, 0.9, bound::at_least},
    {"scaling", scaling_ratio, 0.95, bound::at_least},
    {"scene", scene_ratio, 30, bound::at_least},
    {"scene_over_zarn", scene_over_zarn_ratio},
    {"draws", draws_ratio, 0.7, bound::at_least},
    {"warm_start", warm_start_ratio, 3, bound::at_least},
    {"first_frame_cold", first_frame_cold_ratio, 3, bound::at_most},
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
    FIGURE(formats_cold_first_frame_seconds),
    FIGURE(formats_warm_first_frame_seconds),
    FIGURE(swizzle_cases_cold_seconds, 3),
    FIGURE(swizzle_cases_warm_seconds),
    FIGURE(fragment_variant_median_milliseconds),
    FIGURE(fragment_variant_worst_milliseconds),
    FIGURE(compile_vertex_milliseconds),
    FIGURE(compile_fragment_milliseconds),
    FIGURE(compile_compute_milliseconds),
    FIGURE(link_render_milliseconds),
    FIGURE(link_compute_milliseconds),
    FIGURE(long_switch_seconds),
    // Inlining that grew with the square of the chain would take a minute here.
    FIGURE(call_chain_seconds, 4),
    // Analyses that grew with the square of a chain of ifs, or of a nest of loops, would take ten seconds and more.
    FIGURE(branching_call_chain_seconds, 8),
    FIGURE(one_pass_loop_nest_seconds),
    FIGURE(call_chain_mebibytes),
    FIGURE(source_megabytes_mebibytes),
    // Beyond the scene's colour and depth images.
    FIGURE(context_mebibytes, 64),
    // Over 10,000 frames, after 100 that warm up; a little is the noise of resident memory.
    FIGURE(growth_mebibytes, 1),
};

// Parts of other measurements, run only by them.
constexpr measurement parts[] = {FIGURE(formats_reference_frame), FIGURE(formats_first_frame_seconds),
                                 FIGURE(swizzle_cases_reference), FIGURE(swizzle_cases_seconds),
                                 FIGURE(compatibility_scene_seconds)};
#undef FIGURE

double measure_here(std::string_view name) {
  for (const measurement& ratio : ratios)
    if (ratio.name == name) return ratio.measure();
  for (const measurement& figure : figures)
    if (figure.name == name) return figure.measure();
  for (const measurement& part : parts)
    if (part.name == name) return part.measure();
  throw std::runtime_error("no such measurement");
}

using named_values = std::vector<std::pair<std::string, double>>;

void print_json(const named_values& values) {
  const char* separator = "{";
  for (const auto& [name, value] : values) {
    std::printf("%s\"%s\": %.4g", separator, name.c_str(), value);
    separator = ", ";
  }
  std::printf("}\n");
}

// Each measurement has a process of its own, so that none inherits another's memory or caches.
named_values measure_ratios(bool print) {
  named_values values;
  if (print) std::printf("%-36s %12s %8s\n", "ratio", "measured", "bound");
  for (const measurement& ratio : ratios) {
    const double value = measure_in_child(ratio.name, "");
    values.emplace_back(ratio.name, value);
    if (print)
      std::printf("%-36s %12.2f %2s %5.2f%s\n", ratio.name, value,
                  ratio.kind == bound::at_least ? ">=" : "<=", ratio.target, ratio.misses(value) ? "  missed" : ""),
          std::fflush(stdout);
  }
  return values;
}

named_values measure_glmark2(bool print) {
  named_values values = glmark2_frame_milliseconds();
  if (print) {
    std::printf("\n%-92s %8s\n", "glmark2 scene at 800x600: lanepipe's ms, and zarn's time over lanepipe's", "");
    if (values.empty()) std::printf("(glmark2 or Xvfb is missing)\n");
    for (const auto& [name, milliseconds] : values) std::printf("%-92s %8.3f\n", name.c_str(), milliseconds);
  }
  return values;
}

void print_table() {
  named_values values = measure_ratios(true);
  std::printf("\n%-36s %12s %8s\n", "figure", "measured", "at most");
  for (const measurement& figure : figures) {
    const double value = measure_in_child(figure.name, "");
    values.emplace_back(figure.name, value);
    if (figure.target == 0)
      std::printf("%-36s %12.4g\n", figure.name, value);
    else
      std::printf("%-36s %12.4g %8.4g%s\n", figure.name, value, figure.target,
                  figure.misses(value) ? "  exceeded" : "");
    std::fflush(stdout);
  }
  const named_values scenes = measure_glmark2(true);
  values.insert(values.end(), scenes.begin(), scenes.end());
  std::printf("\n");
  print_json(values);
}

}  // namespace
}  // namespace brelind

int main(int argc, char** argv) try {
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (argc == 1)
    brelind::print_table();
  else if (argc == 2 && option == "--json") {
    brelind::named_values values = brelind::measure_ratios(false);
    const brelind::named_values scenes = brelind::measure_glmark2(false);
    values.insert(values.end(), scenes.begin(), scenes.end());
    brelind::print_json(values);
  } else if (argc == 3 && option == "--measure")
    std::printf("%.9g\n", brelind::measure_here(argv[2]));
  else
    throw std::runtime_error("usage: brelind-bench [--json | --measure NAME]");
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "brelind-bench: %s\n", error.what());
  return 1;
}
