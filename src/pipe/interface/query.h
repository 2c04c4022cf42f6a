// Queries, their results, and the descriptions of the counters that a driver offers.
#pragma once

#include <cstdint>

#include "pipe/interface/enums.h"

namespace brelind {

// A driver's own record derives from it. It belongs to the context that made it.
struct query_object {};

struct pipe_query_data_timestamp_disjoint {
  uint64_t frequency;  // ticks in a second
  bool disjoint;
};

struct pipe_query_data_so_statistics {
  uint64_t num_primitives_written, primitives_storage_needed;
};

struct pipe_query_data_pipeline_statistics {
  uint64_t ia_vertices, ia_primitives;
  uint64_t vs_invocations;
  uint64_t gs_invocations, gs_primitives;
  uint64_t c_invocations, c_primitives;  // into and out of the clipper
  uint64_t ps_invocations;
  uint64_t hs_invocations, ds_invocations;  // tessellation control and evaluation
  uint64_t cs_invocations;
  uint64_t ts_invocations, ms_invocations;

  // By pipe_statistic.
  constexpr uint64_t& operator[](unsigned statistic) { return this->*counter(statistic); }
  constexpr uint64_t operator[](unsigned statistic) const { return this->*counter(statistic); }

 private:
  using self = pipe_query_data_pipeline_statistics;
  static constexpr uint64_t self::* counter(unsigned statistic) {
    constexpr uint64_t self::* counters[PIPE_STAT_QUERY_COUNT] = {
        &self::ia_vertices,    &self::ia_primitives,  &self::vs_invocations, &self::gs_invocations,
        &self::gs_primitives,  &self::c_invocations,  &self::c_primitives,   &self::ps_invocations,
        &self::hs_invocations, &self::ds_invocations, &self::cs_invocations, &self::ts_invocations,
        &self::ms_invocations};
    return counters[statistic];
  }
};

// The type of the query selects the member. A batch query writes one pipe_counter_value for each of its counters
// instead, so its caller passes an array of those.
union query_result {
  pipe_query_data_pipeline_statistics pipeline_statistics;  // first, so that `{}` clears the whole
  pipe_query_data_so_statistics so_statistics;
  pipe_query_data_timestamp_disjoint timestamp_disjoint;
  bool b;        // the predicates and PIPE_QUERY_GPU_FINISHED
  uint64_t u64;  // counts, and times in nanoseconds
  uint32_t u32;  // driver queries of these types
  float f;
};

union pipe_counter_value {
  uint64_t u64;
  uint32_t u32;
  float f;
};

// The type and unit of a driver query's value.
enum pipe_driver_query_type : uint8_t {
  PIPE_DRIVER_QUERY_TYPE_UINT64,
  PIPE_DRIVER_QUERY_TYPE_UINT,
  PIPE_DRIVER_QUERY_TYPE_FLOAT,
  PIPE_DRIVER_QUERY_TYPE_PERCENTAGE,
  PIPE_DRIVER_QUERY_TYPE_BYTES,
  PIPE_DRIVER_QUERY_TYPE_MICROSECONDS,
  PIPE_DRIVER_QUERY_TYPE_HZ,
  PIPE_DRIVER_QUERY_TYPE_DBM,
  PIPE_DRIVER_QUERY_TYPE_TEMPERATURE,
  PIPE_DRIVER_QUERY_TYPE_VOLTS,
  PIPE_DRIVER_QUERY_TYPE_AMPS,
  PIPE_DRIVER_QUERY_TYPE_WATTS,
};

// How the values of several frames combine.
enum pipe_driver_query_result_type : uint8_t { PIPE_DRIVER_QUERY_RESULT_AVERAGE, PIPE_DRIVER_QUERY_RESULT_CUMULATIVE };

struct pipe_driver_query_info {
  const char* name;
  pipe_query_type query_type;    // PIPE_QUERY_DRIVER_SPECIFIC or above
  pipe_counter_value max_value;  // 0: unbounded
  pipe_driver_query_type type;
  pipe_driver_query_result_type result_type;
  unsigned group_id;
  bool batch;     // only through create_batch_query
  bool unlisted;  // left out of the heads-up display's help
};

struct pipe_driver_query_group_info {
  const char* name;
  unsigned max_active_queries;
  unsigned num_queries;
};

// INTEL_performance_query.
struct pipe_perf_query_info {
  const char* name;
  uint32_t data_size, n_counters, n_active;
};

struct pipe_perf_counter_info {
  const char* name;
  const char* desc;
  uint32_t offset, data_size;
  uint32_t type_enum, data_type_enum;
  uint64_t raw_max;
};

}  // namespace brelind
