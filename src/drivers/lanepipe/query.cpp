#include "drivers/lanepipe/query.h"

#include "drivers/lanepipe/context.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

struct lanepipe_query : tc_query {
  pipe_query_type type;
  unsigned index;
  bool is_running = false;
  lp_counters start, end;
  // New for each run, so that neither starting again nor deleting the query waits for the scenes of the last.
  ref<lp_tally> tally = make_ref<lp_tally>();
  ref<lp_tally> start_mark;  // of an elapsed time

  bool counts_samples() const { return type <= PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE; }
  bool counts_statistics() const {
    return type == PIPE_QUERY_PIPELINE_STATISTICS || type == PIPE_QUERY_PIPELINE_STATISTICS_SINGLE;
  }
  bool ends_with_mark() const {
    return type == PIPE_QUERY_TIMESTAMP || type == PIPE_QUERY_TIME_ELAPSED || type == PIPE_QUERY_GPU_FINISHED;
  }

  pipe_query_data_so_statistics stream(unsigned number) const {
    return {end.streams[number].num_primitives_written - start.streams[number].num_primitives_written,
            end.streams[number].primitives_storage_needed - start.streams[number].primitives_storage_needed};
  }
  bool overflowed(unsigned number) const {
    return stream(number).num_primitives_written < stream(number).primitives_storage_needed;
  }
  uint64_t statistic(unsigned which) const {
    if (which == PIPE_STAT_QUERY_PS_INVOCATIONS) return tally->invocations;
    return which < PIPE_STAT_QUERY_COUNT ? end.statistics[which] - start.statistics[which] : 0;
  }
  // The result as one number; of several, the first, or statistic `which`.
  uint64_t value(unsigned which = 0) const;
};

lanepipe_query& query_of(query_object* query) { return *static_cast<lanepipe_query*>(query); }

uint64_t lanepipe_query::value(unsigned which) const {
  switch (type) {
    case PIPE_QUERY_OCCLUSION_COUNTER: return tally->samples;
    case PIPE_QUERY_OCCLUSION_PREDICATE:
    case PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE: return tally->samples != 0;
    case PIPE_QUERY_TIMESTAMP: return tally->finish_time;
    case PIPE_QUERY_TIME_ELAPSED: return start_mark ? tally->finish_time - start_mark->finish_time : 0;
    case PIPE_QUERY_TIMESTAMP_DISJOINT: return nanoseconds_per_second;
    case PIPE_QUERY_PRIMITIVES_GENERATED: return stream(index).primitives_storage_needed;
    case PIPE_QUERY_PRIMITIVES_EMITTED:
    case PIPE_QUERY_SO_STATISTICS: return stream(index).num_primitives_written;
    case PIPE_QUERY_SO_OVERFLOW_PREDICATE: return overflowed(index);
    case PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE:
      for (unsigned number = 0; number < PIPE_MAX_VERTEX_STREAMS; ++number)
        if (overflowed(number)) return true;
      return false;
    case PIPE_QUERY_GPU_FINISHED: return true;
    case PIPE_QUERY_PIPELINE_STATISTICS: return statistic(which);
    case PIPE_QUERY_PIPELINE_STATISTICS_SINGLE: return statistic(index);
    default: return 0;
  }
}

// A tally that finishes with all the drawing so far, and before any that follows.
ref<lp_tally> mark_time(lanepipe_context_state& context) {
  ref<lp_tally> mark = make_ref<lp_tally>();
  if (!context.scenes.is_open() && context.workers.is_idle()) {
    mark->finish_time = os_time_get_nano();
  } else {
    context.scenes.open().use(*mark);
    context.scenes.flush();
  }
  return mark;
}

void set_running(lanepipe_context_state& context, lanepipe_query& query, bool is_running) {
  if (query.is_running == is_running) return;
  lp_query_state& state = context.queries;
  if (query.counts_samples() || query.counts_statistics()) {
    context.begin_state_change(lp_dirty::queries);
    if (is_running)
      state.running_tallies.push_back(query.tally.get());
    else
      std::erase(state.running_tallies, query.tally.get());
  }
  query.is_running = is_running;
  const int change = is_running ? 1 : -1;
  state.running_occlusion += change * query.counts_samples();
  state.running_statistics += change * query.counts_statistics();
  state.running_generated += change * (query.type == PIPE_QUERY_PRIMITIVES_GENERATED);
}

bool begin_query(pipe_context* pipe, query_object* handle) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  lanepipe_query& query = query_of(handle);
  set_running(context, query, false);
  query.start = query.end = context.queries;
  query.tally = make_ref<lp_tally>();
  if (query.type == PIPE_QUERY_TIME_ELAPSED) query.start_mark = mark_time(context);
  set_running(context, query, true);
  return true;
}

bool end_query(pipe_context* pipe, query_object* handle) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  lanepipe_query& query = query_of(handle);
  set_running(context, query, false);
  query.end = context.queries;
  if (query.ends_with_mark()) query.tally = mark_time(context);
  return true;
}

void destroy_query(pipe_context* pipe, query_object* handle) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  set_running(context, query_of(handle), false);
  if (context.queries.condition_query == handle) context.queries.condition_query = nullptr;
  delete &query_of(handle);
}

bool get_result(pipe_context* pipe, query_object* handle, bool wait, query_result* result) {
  const lanepipe_query& query = query_of(handle);
  if (!lanepipe_context_of(pipe).scenes.settle(*query.tally, wait)) return false;
  switch (query.type) {
    case PIPE_QUERY_TIMESTAMP_DISJOINT: result->timestamp_disjoint = {query.value(), false}; break;
    case PIPE_QUERY_SO_STATISTICS: result->so_statistics = query.stream(query.index); break;
    case PIPE_QUERY_PIPELINE_STATISTICS:
      for (unsigned i = 0; i < PIPE_STAT_QUERY_COUNT; ++i) result->pipeline_statistics[i] = query.value(i);
      break;
    default: result->u64 = query.value();
  }
  return true;
}

// Saturated, and only if it fits. Returns the rest of the room.
std::span<uint8_t> write_value(std::span<uint8_t> room, pipe_query_value_type type, uint64_t value) {
  constexpr uint64_t limits[] = {INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX};
  const size_t size = type <= PIPE_QUERY_TYPE_U32 ? sizeof(uint32_t) : sizeof(uint64_t);
  if (room.size() < size) return {};
  value = std::min(value, limits[type]);
  size == sizeof value ? store_unaligned(room.data(), value) : store_unaligned(room.data(), uint32_t(value));
  return room.subspan(size);
}

void write_result(pipe_context* pipe, query_object* handle, uint32_t flags, pipe_query_value_type type, int index,
                  pipe_resource* buffer, uint32_t offset) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  const lanepipe_query& query = query_of(handle);
  context.scenes.synchronise(lanepipe_resource_of(buffer), lp_access::write);
  const bool is_ready = context.scenes.settle(*query.tally, flags & PIPE_QUERY_WAIT);
  std::span<uint8_t> room = lanepipe_buffer_range(buffer, offset);
  if (index < 0) return void(write_value(room, type, is_ready));
  // There is no such thing as part of a time.
  if (!is_ready && (!(flags & PIPE_QUERY_PARTIAL) || query.ends_with_mark())) return;
  room = write_value(room, type, query.value(index));
  if (query.type == PIPE_QUERY_SO_STATISTICS)
    write_value(room, type, query.stream(query.index).primitives_storage_needed);
}

}  // namespace

bool lanepipe_check_render_cond(lanepipe_context_state& context) {
  const lp_query_state& state = context.queries;
  if (state.condition_buffer) {
    context.scenes.synchronise(lanepipe_resource_of(state.condition_buffer.get()), lp_access::read);
    const std::span<uint8_t> word = lanepipe_buffer_range(state.condition_buffer.get(), state.condition_offset);
    return word.size() < sizeof(uint32_t) || (load_unaligned<uint32_t>(word.data()) != 0) != state.condition;
  }
  if (!state.condition_query) return true;
  const lanepipe_query& query = query_of(state.condition_query);
  const bool waits =
      state.condition_mode == PIPE_RENDER_COND_WAIT || state.condition_mode == PIPE_RENDER_COND_BY_REGION_WAIT;
  return !context.scenes.settle(*query.tally, waits) || (query.value() != 0) != state.condition;
}

void lanepipe_install_query_operations(pipe_context& pipe) {
  pipe.create_query = [](pipe_context*, pipe_query_type type, unsigned index) -> query_object* {
    return new lanepipe_query{{}, type, index};
  };
  pipe.destroy_query = destroy_query;
  pipe.begin_query = begin_query;
  pipe.end_query = end_query;
  pipe.get_query_result = get_result;
  pipe.get_query_result_resource = write_result;
  pipe.set_active_query_state = [](pipe_context* pipe, bool enable) {
    lanepipe_context_of(pipe).begin_state_change(lp_dirty::queries);
    lanepipe_context_of(pipe).queries.is_paused = !enable;
  };
  pipe.render_condition = [](pipe_context* pipe, query_object* query, bool condition, pipe_render_cond_mode mode) {
    lp_query_state& state = lanepipe_context_of(pipe).queries;
    state.condition_query = query;
    state.condition = condition;
    state.condition_mode = mode;
  };
  pipe.render_condition_mem = [](pipe_context* pipe, pipe_resource* buffer, uint32_t offset, bool condition) {
    lp_query_state& state = lanepipe_context_of(pipe).queries;
    state.condition_buffer.reset(buffer);
    state.condition_offset = offset;
    state.condition = condition;
  };
}

}  // namespace brelind
