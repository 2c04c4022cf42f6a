// Queries are differences of counters that the context keeps running. Rendering is synchronous, so a result is
// ready as soon as its query ends.
#pragma once

#include "pipe/interface/context.h"
#include "pipe/interface/stream_output_counters.h"

namespace brelind {

struct spanpipe_counters : stream_output_counters {
  uint64_t fragments_passed = 0;
  pipe_query_data_pipeline_statistics statistics{};
};

struct spanpipe_query_state {
  // Where work is counted. While queries are paused, that is a record which none of them reads.
  spanpipe_counters& counters() { return is_paused ? ignored : counted; }
  bool condition_allows_rendering() const;

  spanpipe_counters counted, ignored;
  bool is_paused = false;
  unsigned running_count = 0;

  query_object* condition_query = nullptr;
  bool condition = false;
  pipe_render_cond_mode condition_mode{};
};

void spanpipe_install_query_operations(pipe_context& pipe);

}  // namespace brelind
