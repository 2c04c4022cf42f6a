/*
 * Answers queries by copying the context's running counters and the clock at begin and again at
 * end, and subtracting the copies when a result is asked for. Nothing is accumulated per query, so
 * queries can overlap. The shared state also counts the queries between begin and end, which the
 * depth-stencil stage consults when choosing its path, and holds the query that conditional
 * rendering depends on.
 */
#include "drivers/spanpipe/query.h"

#include <memory>

#include "drivers/spanpipe/context.h"
#include "pipe/auxiliary/default_operations.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"

namespace brelind {
namespace {

constexpr uint64_t nanoseconds_in_a_second = 1'000'000'000;

struct spanpipe_query : tc_query {
  pipe_query_type type;
  unsigned index;
  bool is_running = false;
  spanpipe_counters start, end;
  uint64_t start_time = 0, end_time = 0;

  pipe_query_data_so_statistics stream(unsigned number) const { return end.since(start, number); }
  bool overflowed(unsigned number) const { return end.overflowed_since(start, number); }
  query_result result() const;
};

spanpipe_query& query_of(query_object* query) { return *static_cast<spanpipe_query*>(query); }

// A truth value is written as 0 or 1 in all 64 bits, so that any single result can be read as a number.
query_result spanpipe_query::result() const {
  // SO_OVERFLOW_ANY_PREDICATE ORs one stream after another into this, so it has to begin at zero.
  query_result result{};
  switch (type) {
    case PIPE_QUERY_OCCLUSION_COUNTER: result.u64 = end.fragments_passed - start.fragments_passed; break;
    case PIPE_QUERY_OCCLUSION_PREDICATE:
    case PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE:
      result.u64 = end.fragments_passed != start.fragments_passed;
      break;
    case PIPE_QUERY_TIMESTAMP: result.u64 = end_time; break;
    case PIPE_QUERY_TIME_ELAPSED: result.u64 = end_time - start_time; break;
    case PIPE_QUERY_TIMESTAMP_DISJOINT: result.timestamp_disjoint = {nanoseconds_in_a_second, false}; break;
    case PIPE_QUERY_PRIMITIVES_GENERATED: result.u64 = stream(index).primitives_storage_needed; break;
    case PIPE_QUERY_PRIMITIVES_EMITTED: result.u64 = stream(index).num_primitives_written; break;
    case PIPE_QUERY_SO_STATISTICS: result.so_statistics = stream(index); break;
    case PIPE_QUERY_SO_OVERFLOW_PREDICATE: result.u64 = overflowed(index); break;
    case PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE:
      for (unsigned number = 0; number < PIPE_MAX_VERTEX_STREAMS; ++number) result.u64 |= overflowed(number);
      break;
    case PIPE_QUERY_GPU_FINISHED: result.u64 = true; break;
    case PIPE_QUERY_PIPELINE_STATISTICS:
      for (unsigned i = 0; i < PIPE_STAT_QUERY_COUNT; ++i)
        result.pipeline_statistics[i] = end.statistics[i] - start.statistics[i];
      break;
    case PIPE_QUERY_PIPELINE_STATISTICS_SINGLE: result.u64 = end.statistics[index] - start.statistics[index]; break;
    default: break;
  }
  return result;
}

template <bool Begin>
bool take_snapshot(pipe_context* pipe, query_object* handle) {
  // The snapshot copies `counted` directly, not counters(), so a query that begins or ends during
  // a pause still gets the real totals.
  spanpipe_query_state& state = spanpipe_context_of(pipe).queries;
  spanpipe_query& query = query_of(handle);
  (Begin ? query.start : query.end) = state.counted;
  (Begin ? query.start_time : query.end_time) = default_get_timestamp(pipe->screen);
  // The exchange yields the previous state, so only a transition moves the count: a first begin
  // adds 1 - 0, a repeated begin 1 - 1, an end 0 - 1, and an end without a begin 0 - 0.
  state.running_count += Begin - std::exchange(query.is_running, Begin);
  return true;
}

}  // namespace

// Rendering is skipped when the result's truth equals `condition`. With `condition` false, 5
// passed fragments let the draw through and 0 suppress it.
bool spanpipe_query_state::condition_allows_rendering() const {
  return !condition_query || (query_of(condition_query).result().u64 != 0) != condition;
}

void spanpipe_install_query_operations(pipe_context& pipe) {
  pipe.create_query = [](pipe_context*, pipe_query_type type, unsigned index) -> query_object* {
    return new spanpipe_query{{}, type, index};
  };
  pipe.destroy_query = [](pipe_context* pipe, query_object* query) {
    // Frees the query on leaving the function, after the state below has let go of it. One
    // destroyed while running must leave the count, or the count would never return to zero and
    // the depth-stencil stage would stay on its general path.
    const std::unique_ptr<spanpipe_query> owned(&query_of(query));
    spanpipe_query_state& state = spanpipe_context_of(pipe).queries;
    state.running_count -= owned->is_running;
    if (state.condition_query == query) state.condition_query = nullptr;
  };
  pipe.begin_query = take_snapshot<true>;
  pipe.end_query = take_snapshot<false>;
  // The wait flag goes unused, because the end snapshot already holds the final numbers.
  pipe.get_query_result = [](pipe_context*, query_object* query, bool, query_result* result) {
    *result = query_of(query).result();
    return true;
  };
  pipe.set_active_query_state = [](pipe_context* pipe, bool enable) {
    spanpipe_context_of(pipe).queries.is_paused = !enable;
  };
  pipe.render_condition = [](pipe_context* pipe, query_object* query, bool condition, pipe_render_cond_mode mode) {
    spanpipe_query_state& state = spanpipe_context_of(pipe).queries;
    state.condition_query = query;
    state.condition = condition;
    state.condition_mode = mode;
  };
}

}  // namespace brelind
