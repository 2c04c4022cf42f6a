// The stream output that a driver counts for its queries, which read the difference between two copies of it.
#pragma once

#include <cstdint>

#include "pipe/interface/limits.h"
#include "pipe/interface/query.h"

namespace brelind {

// primitives_storage_needed counts every primitive generated, as the primitives-generated query does, with stream
// output bound or not; only those generated while it was bound can overflow it.
struct stream_output_counters {
  pipe_query_data_so_statistics streams[PIPE_MAX_VERTEX_STREAMS] = {};
  uint64_t primitives_to_record[PIPE_MAX_VERTEX_STREAMS] = {};

  // Without targets, as while transform feedback is paused, the primitives are only counted, never recorded.
  void count(unsigned stream, unsigned written, unsigned generated, bool has_targets) {
    streams[stream].num_primitives_written += written;
    streams[stream].primitives_storage_needed += generated;
    if (has_targets) primitives_to_record[stream] += generated;
  }
  pipe_query_data_so_statistics since(const stream_output_counters& start, unsigned stream) const {
    return {streams[stream].num_primitives_written - start.streams[stream].num_primitives_written,
            streams[stream].primitives_storage_needed - start.streams[stream].primitives_storage_needed};
  }
  // Whether the stream wrote fewer primitives since `start` than it was to record.
  bool overflowed_since(const stream_output_counters& start, unsigned stream) const {
    return since(start, stream).num_primitives_written <
           primitives_to_record[stream] - start.primitives_to_record[stream];
  }
};

}  // namespace brelind
