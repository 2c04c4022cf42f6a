// Performance monitors: the driver's counters, in the groups the driver describes, selected per monitor and counted
// by driver queries between its begin and end. Monitors belong to one context.
#pragma once

#include <vector>

#include "gl/records/objects/name_table.h"
#include "pipe/interface/query.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;
struct pipe_context;

struct perf_monitor_counter {
  const char* name;  // the driver's
  GLenum16 type;     // GL_UNSIGNED_INT, GL_FLOAT, GL_PERCENTAGE_AMD or GL_UNSIGNED_INT64_AMD
  pipe_counter_value minimum, maximum;
  pipe_query_type query_type;
  bool is_batch;  // read through the monitor's one batch query
};

struct perf_monitor_group {
  const char* name;
  uint32_t max_active;
  std::vector<perf_monitor_counter> counters;
  bool has_batch = false;
};

// A selected counter with the driver query that counts it.
struct perf_monitor_active_counter {
  query_object* query = nullptr;  // null for a batch counter
  unsigned counter, group;
  unsigned batch_slot = 0;
};

struct gl_perf_monitor_object : ref_counted<gl_perf_monitor_object> {
  gl_perf_monitor_object(pipe_context* pipe, GLuint name) : pipe(pipe), name(name) {}
  ~gl_perf_monitor_object() { reset(); }
  // Destroys the driver queries; the selection stays.
  void reset();

  pipe_context* pipe;
  GLuint name;
  bool active = false, ended = false;
  std::vector<uint32_t> active_counts;                       // selected counters, by group
  std::vector<std::vector<uint32_t>> selection;              // by group, one bit for each counter
  std::vector<perf_monitor_active_counter> active_counters;  // empty until the driver queries exist
  query_object* batch_query = nullptr;
  std::vector<pipe_counter_value> batch_results;
};

struct perf_monitor_state {
  std::vector<perf_monitor_group> groups;  // built when first asked for; empty while the driver has none
  owning_name_table<gl_perf_monitor_object, ref<gl_perf_monitor_object>> monitors;
};

}  // namespace brelind
