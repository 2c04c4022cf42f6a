/*
 * Answers trace queries from one mask, parsed from the names in the table and then kept.
 */
#include "util/debug/gpu_trace.h"

#include "util/os/env_options.h"

namespace brelind {
namespace {

using enum gpu_trace_kind;

constexpr debug_flag_entry trace_names[] = {
    {"print", print, "Enable print"},
    {"print_csv", print | csv, "Enable print in CSV"},
    {"print_json", print | json, "Enable print in JSON"},
    {"markers", markers, "Enable marker trace"},
    {"indirects", indirects, "Enable indirect data capture"},
};

}  // namespace

bool gpu_trace_enabled(gpu_trace_kind kinds) {
  static const auto enabled = gpu_trace_kind(debug_get_flags_option("VORL_GPU_TRACES", trace_names, 0));
  // A query for profiler_active alone leaves an empty mask, so the answer is true.
  return has_all(enabled, kinds & ~profiler_active);
}

}  // namespace brelind
