// Queries are differences of counters that the context keeps running. Rendering is synchronous, so a result is
// ready as soon as its query ends.
#pragma once

#include "pipe/interface/context.h"

namespace brelind {

struct spanpipe_counters {
  uint64_t fragments_passed = 0;
  // primitives_storage_needed counts every primitive generated, as the primitives-generated query does, with stream
  // output bound or not; only those generated while it was bound can overflow it.
  pipe_query_data_so_statistics streams[PIPE_MAX_VERTEX_STREAMS] = {};
  uint64_t primitives_to_record[PIPE_MAX_VERTEX_STREAMS] = {};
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
