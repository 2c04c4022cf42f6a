/*
 * Measures drawing for the API's queries and decides from the results whether conditional
 * rendering draws. A result comes from two sources: the context's running counters, copied when a
 * query begins and ends and then subtracted, and a tally that the scenes fill in as they are
 * rasterised. Beginning a query gives it a new tally and enters it among the running ones; ending
 * removes it, or for times puts a mark in its place. Since scenes finish later, a tally has to be
 * settled before its value is read. Performance queries are pairs of these ordinary queries, read
 * out through one table of counters.
 */
#include "drivers/lanepipe/query.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "drivers/lanepipe/context.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "util/debug/log.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

struct lanepipe_query : tc_query {
  pipe_query_type type;
  // The vertex stream for stream output queries, or the statistic for a single-statistic query.
  unsigned index;
  // Whether the query is counted in the context's running totals. Only set_running() changes it,
  // which keeps the two in step.
  bool is_running = false;
  // The context's counters at either end; only their differences mean anything.
  lp_counters start, end;
  // New for each run, so that neither starting again nor deleting the query waits for the scenes of the last.
  ref<lp_tally> tally = make_ref<lp_tally>();
  ref<lp_tally> start_mark;  // of an elapsed time

  // Relies on the occlusion types being the first in the enum.
  bool counts_samples() const { return type <= PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE; }
  bool counts_statistics() const {
    return type == PIPE_QUERY_PIPELINE_STATISTICS || type == PIPE_QUERY_PIPELINE_STATISTICS_SINGLE;
  }
  // For these, end_query() replaces the tally with a mark, so settling the tally means that the
  // work before the end is done.
  bool ends_with_mark() const {
    return type == PIPE_QUERY_TIMESTAMP || type == PIPE_QUERY_TIME_ELAPSED || type == PIPE_QUERY_GPU_FINISHED;
  }

  pipe_query_data_so_statistics stream(unsigned number) const { return end.since(start, number); }
  bool overflowed(unsigned number) const { return end.overflowed_since(start, number); }
  // Fragment shader invocations come from the tally, as they are counted while scenes are
  // rasterised. The others are differences: 100 at the start and 340 at the end give 240. An
  // unknown statistic is 0.
  uint64_t statistic(unsigned which) const {
    if (which == PIPE_STAT_QUERY_PS_INVOCATIONS) return tally->invocations;
    return which < PIPE_STAT_QUERY_COUNT ? end.statistics[which] - start.statistics[which] : 0;
  }
  // The result as one number; of several, the first, or statistic `which`.
  uint64_t value(unsigned which = 0) const;
};

lanepipe_query& query_of(query_object* query) { return *static_cast<lanepipe_query*>(query); }

// The counters that performance monitors and queries offer: the pipeline statistics and the elapsed time, each one
// of the queries above. A driver query's type is PIPE_QUERY_DRIVER_SPECIFIC plus its row.
struct driver_counter {
  const char* name;
  const char* description;
  pipe_query_type type;
  unsigned index;  // the statistic
};

// A row's position is its identity: it gives the driver query type, the counter's number and its
// offset in the performance data. Moving a row changes all three.
constexpr driver_counter driver_counters[] = {
    {"vertices-submitted", "Vertices read by the input assembler", PIPE_QUERY_PIPELINE_STATISTICS_SINGLE,
     PIPE_STAT_QUERY_IA_VERTICES},
    {"primitives-submitted", "Primitives read by the input assembler", PIPE_QUERY_PIPELINE_STATISTICS_SINGLE,
     PIPE_STAT_QUERY_IA_PRIMITIVES},
    {"vertex-shader-invocations", "Vertex shader invocations", PIPE_QUERY_PIPELINE_STATISTICS_SINGLE,
     PIPE_STAT_QUERY_VS_INVOCATIONS},
    {"geometry-shader-invocations", "Geometry shader invocations", PIPE_QUERY_PIPELINE_STATISTICS_SINGLE,
     PIPE_STAT_QUERY_GS_INVOCATIONS},
    {"geometry-shader-primitives", "Primitives emitted by geometry shaders", PIPE_QUERY_PIPELINE_STATISTICS_SINGLE,
     PIPE_STAT_QUERY_GS_PRIMITIVES},
    {"clipping-input-primitives", "Primitives that reached clipping", PIPE_QUERY_PIPELINE_STATISTICS_SINGLE,
     PIPE_STAT_QUERY_C_INVOCATIONS},
    {"clipping-output-primitives", "Primitives that left clipping", PIPE_QUERY_PIPELINE_STATISTICS_SINGLE,
     PIPE_STAT_QUERY_C_PRIMITIVES},
    {"fragment-shader-invocations", "Fragment shader invocations", PIPE_QUERY_PIPELINE_STATISTICS_SINGLE,
     PIPE_STAT_QUERY_PS_INVOCATIONS},
    {"tess-control-shader-patches", "Patches processed by tessellation control shaders",
     PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, PIPE_STAT_QUERY_HS_INVOCATIONS},
    {"tess-evaluation-shader-invocations", "Tessellation evaluation shader invocations",
     PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, PIPE_STAT_QUERY_DS_INVOCATIONS},
    {"compute-shader-invocations", "Compute shader invocations", PIPE_QUERY_PIPELINE_STATISTICS_SINGLE,
     PIPE_STAT_QUERY_CS_INVOCATIONS},
    {"time-elapsed", "Nanoseconds from the start of the query to the end of the work before its end",
     PIPE_QUERY_TIME_ELAPSED, 0},
};

// The values index `group_names`, and the last one is the number of groups.
enum driver_counter_group : unsigned { PIPELINE_STATISTICS_GROUP, TIMING_GROUP, DRIVER_COUNTER_GROUP_COUNT };

constexpr driver_counter_group group_of(const driver_counter& counter) {
  return counter.type == PIPE_QUERY_TIME_ELAPSED ? TIMING_GROUP : PIPELINE_STATISTICS_GROUP;
}

constexpr const char* group_names[DRIVER_COUNTER_GROUP_COUNT] = {"Pipeline statistics", "Timing"};

// A driver query becomes an ordinary query of its row's type, and the caller's `index` gives way
// to the row's. PIPE_QUERY_DRIVER_SPECIFIC + 11 is thus an elapsed time, and + 12, past the last
// row, gives null.
query_object* create_query(pipe_context*, pipe_query_type type, unsigned index) {
  if (type < PIPE_QUERY_DRIVER_SPECIFIC) return new lanepipe_query{{}, type, index};
  const unsigned row = type - PIPE_QUERY_DRIVER_SPECIFIC;
  if (row >= std::size(driver_counters)) return nullptr;
  return new lanepipe_query{{}, driver_counters[row].type, driver_counters[row].index};
}

// The one kind of performance query: every counter above at once, as 64-bit values in their order.
struct lanepipe_perf_query : query_object {
  // One query for all statistics at once serves every row but the time, which needs marks of its
  // own.
  std::unique_ptr<lanepipe_query> statistics{new lanepipe_query{{}, PIPE_QUERY_PIPELINE_STATISTICS, 0}};
  std::unique_ptr<lanepipe_query> time{new lanepipe_query{{}, PIPE_QUERY_TIME_ELAPSED, 0}};
};

constexpr const char* perf_query_name = "Pipeline statistics and time";
constexpr uint32_t perf_counter_size = sizeof(uint64_t);
// Twelve rows of 8 bytes make 96.
constexpr uint32_t perf_data_size = std::size(driver_counters) * perf_counter_size;
// As INTEL_performance_query numbers them from its first enum.
constexpr uint32_t perf_counter_raw = 4, perf_counter_duration_raw = 2, perf_counter_data_uint64 = 2;

lanepipe_perf_query& perf_query_of(query_object* query) { return *static_cast<lanepipe_perf_query*>(query); }

// Only meaningful once the tally is settled, which is up to the caller.
uint64_t lanepipe_query::value(unsigned which) const {
  switch (type) {
    case PIPE_QUERY_OCCLUSION_COUNTER: return tally->samples;
    case PIPE_QUERY_OCCLUSION_PREDICATE:
    case PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE: return tally->samples != 0;
    case PIPE_QUERY_TIMESTAMP: return tally->finish_time;
    // In nanoseconds; 0 if the query was never begun and so has no mark to count from.
    case PIPE_QUERY_TIME_ELAPSED: return start_mark ? tally->finish_time - start_mark->finish_time : 0;
    // Timestamps are in nanoseconds, so this is their number of ticks per second.
    case PIPE_QUERY_TIMESTAMP_DISJOINT: return nanoseconds_per_second;
    // Storage needed counts primitives whether or not they found room in a buffer, unlike those
    // written, below.
    case PIPE_QUERY_PRIMITIVES_GENERATED: return stream(index).primitives_storage_needed;
    case PIPE_QUERY_PRIMITIVES_EMITTED:
    case PIPE_QUERY_SO_STATISTICS: return stream(index).num_primitives_written;
    case PIPE_QUERY_SO_OVERFLOW_PREDICATE: return overflowed(index);
    case PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE:
      for (unsigned number = 0; number < PIPE_MAX_VERTEX_STREAMS; ++number)
        if (overflowed(number)) return true;
      return false;
    // No test is needed here: get_result() comes this far only when the end mark has been settled.
    case PIPE_QUERY_GPU_FINISHED: return true;
    case PIPE_QUERY_PIPELINE_STATISTICS: return statistic(which);
    case PIPE_QUERY_PIPELINE_STATISTICS_SINGLE: return statistic(index);
    default: return 0;
  }
}

// A tally that finishes with all the drawing so far, and before any that follows.
ref<lp_tally> mark_time(lanepipe_context_state& context) {
  ref<lp_tally> mark = make_ref<lp_tally>();
  // With no scene open and no worker busy there is nothing to wait for, so the time is taken on
  // the spot.
  if (!context.scenes.is_open() && context.workers.is_idle()) {
    mark->finish_time = os_time_get_nano();
  } else {
    // Otherwise the mark goes with the open scene, or a new one if only the workers are busy. The
    // flush then closes that scene, so that later drawing falls into another.
    context.scenes.open().use(*mark);
    context.scenes.flush();
  }
  return mark;
}

// The one place that enters a query among the running ones or takes it out. Asking for the state
// that it is already in does nothing, so callers may stop a query without knowing whether it runs.
void set_running(lanepipe_context_state& context, lanepipe_query& query, bool is_running) {
  if (query.is_running == is_running) return;
  lp_query_state& state = context.queries;
  if (query.counts_samples() || query.counts_statistics()) {
    // Must come before the list changes, so that the state change is announced while the old list
    // still stands.
    context.begin_state_change(lp_dirty::queries);
    if (is_running)
      state.running_tallies.push_back(query.tally.get());
    else
      std::erase(state.running_tallies, query.tally.get());
  }
  query.is_running = is_running;
  const int change = is_running ? 1 : -1;
  // Each product is the change or zero: ending an occlusion query takes 1 from `running_occlusion`
  // and 0 from the other two.
  state.running_occlusion += change * query.counts_samples();
  state.running_statistics += change * query.counts_statistics();
  state.running_generated += change * (query.type == PIPE_QUERY_PRIMITIVES_GENERATED);
}

bool begin_query(pipe_context* pipe, query_object* handle) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  lanepipe_query& query = query_of(handle);
  // A query begun again while running must first take its old tally off the list, which holds
  // plain pointers; after `tally` is replaced below, that entry could no longer be found.
  set_running(context, query, false);
  // Setting both ends alike makes every difference zero until the query is ended.
  query.start = query.end = context.queries;
  // Scenes still in flight go on filling the old tally, so their samples cannot leak into this
  // run.
  query.tally = make_ref<lp_tally>();
  if (query.type == PIPE_QUERY_TIME_ELAPSED) query.start_mark = mark_time(context);
  // Last, because it puts the new tally's address on the list.
  set_running(context, query, true);
  return true;
}

// Also works for a query that was never begun, such as a timestamp: stopping it does nothing, and
// the mark alone provides the result.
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
  const std::unique_ptr<lanepipe_query> query(&query_of(handle));
  // Must happen while the query still lives, since the list of running tallies points into it.
  set_running(context, *query, false);
  // Otherwise the next conditional draw would follow a dangling pointer. With the query gone,
  // drawing is no longer subject to it.
  if (context.queries.condition_query == handle) context.queries.condition_query = nullptr;
}

// False, with `result` untouched, if the work is unfinished and the caller does not want to wait.
bool get_result(pipe_context* pipe, query_object* handle, bool wait, query_result* result) {
  const lanepipe_query& query = query_of(handle);
  if (!lanepipe_context_of(pipe).scenes.settle(*query.tally, wait)) return false;
  switch (query.type) {
    // The frequency, and never disjoint.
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
  // Indexed by the value type, so the order must match the enum's: signed then unsigned, 32 bits
  // before 64.
  constexpr uint64_t limits[] = {INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX};
  const size_t size = type <= PIPE_QUERY_TYPE_U32 ? sizeof(uint32_t) : sizeof(uint64_t);
  // An empty rest makes a following write fail as well, so a second value is never stored without
  // the first.
  if (room.size() < size) return {};
  // 5,000,000,000 is stored as 4,294,967,295 in an unsigned 32-bit field and as 2,147,483,647 in a
  // signed one.
  value = std::min(value, limits[type]);
  size == sizeof value ? store_unaligned(room.data(), value) : store_unaligned(room.data(), uint32_t(value));
  return room.subspan(size);
}

void write_result(pipe_context* pipe, query_object* handle, uint32_t flags, pipe_query_value_type type, int index,
                  pipe_resource* buffer, uint32_t offset) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  const lanepipe_query& query = query_of(handle);
  // The buffer is written from the CPU right here, so scenes that use it have to be dealt with
  // first.
  context.scenes.synchronise(lanepipe_resource_of(buffer), lp_access::write);
  const bool is_ready = context.scenes.settle(*query.tally, flags & PIPE_QUERY_WAIT);
  std::span<uint8_t> room = lanepipe_buffer_range(buffer, offset);
  // A negative index asks whether the result is available, and is answered with 1 or 0 even if it
  // is not.
  if (index < 0) return void(write_value(room, type, is_ready));
  // There is no such thing as part of a time.
  if (!is_ready && (!(flags & PIPE_QUERY_PARTIAL) || query.ends_with_mark())) return;
  // These two have no single value to store.
  const bool has_value = query.type != PIPE_QUERY_TIMESTAMP_DISJOINT && query.type != PIPE_QUERY_GPU_FINISHED;
  if (!has_value) debug_printf("Unknown query type %d\n", query.type);
  // For the full pipeline statistics, `index` picks the one to store; the other types ignore it.
  // Types without a value store 0.
  room = write_value(room, type, has_value ? query.value(index) : 0);
  // Stream output has two numbers: the storage needed goes right behind the primitives written, in
  // the same format.
  if (query.type == PIPE_QUERY_SO_STATISTICS)
    write_value(room, type, query.stream(query.index).primitives_storage_needed);
}

}  // namespace

// True means draw. A condition buffer takes precedence over a condition query, and with neither
// every draw goes ahead.
bool lanepipe_check_render_cond(lanepipe_context_state& context) {
  const lp_query_state& state = context.queries;
  if (state.condition_buffer) {
    context.scenes.synchronise(lanepipe_resource_of(state.condition_buffer.get()), lp_access::read);
    const std::span<uint8_t> word = lanepipe_buffer_range(state.condition_buffer.get(), state.condition_offset);
    // Draws if the word's truth differs from `condition`: with `condition` false, a word of 1
    // draws and a word of 0 does not. A buffer too short to hold the word draws too.
    return word.size() < sizeof(uint32_t) || (load_unaligned<uint32_t>(word.data()) != 0) != state.condition;
  }
  if (!state.condition_query) return true;
  const lanepipe_query& query = query_of(state.condition_query);
  const bool waits =
      state.condition_mode == PIPE_RENDER_COND_WAIT || state.condition_mode == PIPE_RENDER_COND_BY_REGION_WAIT;
  // In the modes that do not wait, an unfinished result lets the draw through. Otherwise the rule
  // is the buffer's: with `condition` false, zero samples suppress the draw.
  return !context.scenes.settle(*query.tally, waits) || (query.value() != 0) != state.condition;
}

// Without `info`, returns the number of queries; with it, 1 if the row exists and was described,
// else 0.
int lanepipe_get_driver_query_info(pipe_screen*, unsigned index, pipe_driver_query_info* info) {
  if (!info) return std::size(driver_counters);
  if (index >= std::size(driver_counters)) return 0;
  *info = {.name = driver_counters[index].name,
           .query_type = pipe_query_type(PIPE_QUERY_DRIVER_SPECIFIC + index),
           .max_value = {.u64 = 0},
           .type = PIPE_DRIVER_QUERY_TYPE_UINT64,
           .result_type = PIPE_DRIVER_QUERY_RESULT_CUMULATIVE,
           .group_id = group_of(driver_counters[index])};
  return 1;
}

int lanepipe_get_driver_query_group_info(pipe_screen*, unsigned index, pipe_driver_query_group_info* info) {
  if (!info) return DRIVER_COUNTER_GROUP_COUNT;
  if (index >= DRIVER_COUNTER_GROUP_COUNT) return 0;
  // Counts the rows whose group_of() is this group: 11 for the statistics and 1 for the timing.
  const unsigned members = std::ranges::count(driver_counters, index, group_of);
  *info = {.name = group_names[index], .max_active_queries = members, .num_queries = members};
  return 1;
}

void lanepipe_install_query_operations(pipe_context& pipe) {
  pipe.create_query = create_query;
  pipe.init_perf_query_info = [](pipe_context*) { return 1u; };
  pipe.get_perf_query_info = [](pipe_context*, unsigned, pipe_perf_query_info* info) {
    *info = {perf_query_name, perf_data_size, uint32_t(std::size(driver_counters)), 0};
  };
  // `counter` must be a row of the table. The offset here has to agree with where
  // get_perf_query_data writes: row 7 is at byte 56 in both.
  pipe.get_perf_query_counter_info = [](pipe_context*, unsigned, unsigned counter, pipe_perf_counter_info* info) {
    const driver_counter& row = driver_counters[counter];
    const bool is_time = row.type == PIPE_QUERY_TIME_ELAPSED;
    *info = {.name = row.name,
             .desc = row.description,
             .offset = counter * perf_counter_size,
             .data_size = perf_counter_size,
             .type_enum = is_time ? perf_counter_duration_raw : perf_counter_raw,
             .data_type_enum = perf_counter_data_uint64,
             .raw_max = 0};
  };
  pipe.new_perf_query_obj = [](pipe_context*, unsigned) -> query_object* { return new lanepipe_perf_query; };
  // The statistics are begun and ended before the time, and each half keeps its own snapshots and
  // tally.
  pipe.begin_perf_query = [](pipe_context* pipe, query_object* query) {
    lanepipe_perf_query& perf = perf_query_of(query);
    return begin_query(pipe, perf.statistics.get()) && begin_query(pipe, perf.time.get());
  };
  pipe.end_perf_query = [](pipe_context* pipe, query_object* query) {
    lanepipe_perf_query& perf = perf_query_of(query);
    end_query(pipe, perf.statistics.get());
    end_query(pipe, perf.time.get());
  };
  // Both halves are stopped before `perf` frees them, so that no running tally is left pointing
  // into freed memory.
  pipe.delete_perf_query = [](pipe_context* pipe, query_object* query) {
    const std::unique_ptr<lanepipe_perf_query> perf(&perf_query_of(query));
    for (lanepipe_query* each : {perf->statistics.get(), perf->time.get()})
      set_running(lanepipe_context_of(pipe), *each, false);
  };
  pipe.wait_perf_query = [](pipe_context* pipe, query_object* query) {
    lanepipe_perf_query& perf = perf_query_of(query);
    for (lanepipe_query* each : {perf.statistics.get(), perf.time.get()})
      lanepipe_context_of(pipe).scenes.settle(*each->tally, true);
  };
  // Asks without waiting; both halves have to be finished, as their tallies settle separately.
  pipe.is_perf_query_ready = [](pipe_context* pipe, query_object* query) {
    lanepipe_perf_query& perf = perf_query_of(query);
    return lanepipe_context_of(pipe).scenes.settle(*perf.statistics->tally, false) &&
           lanepipe_context_of(pipe).scenes.settle(*perf.time->tally, false);
  };
  pipe.get_perf_query_data = [](pipe_context* pipe, query_object* query, std::span<std::byte> data,
                                uint32_t* bytes_written) {
    lanepipe_perf_query& perf = perf_query_of(query);
    *bytes_written = 0;
    // Too small a buffer is no error: the call succeeds and reports 0 bytes written.
    if (data.size() < perf_data_size) return true;
    // Waits for both halves, so the data is complete even if the caller never asked whether it was
    // ready.
    lanepipe_context_of(pipe).scenes.settle(*perf.statistics->tally, true);
    lanepipe_context_of(pipe).scenes.settle(*perf.time->tally, true);
    for (unsigned i = 0; i < std::size(driver_counters); ++i) {
      const driver_counter& row = driver_counters[i];
      const uint64_t value =
          row.type == PIPE_QUERY_TIME_ELAPSED ? perf.time->value() : perf.statistics->value(row.index);
      // Copied bytewise, as the caller's buffer need not be aligned for 64-bit values.
      std::memcpy(data.data() + i * perf_counter_size, &value, perf_counter_size);
    }
    *bytes_written = perf_data_size;
    return true;
  };
  pipe.destroy_query = destroy_query;
  pipe.begin_query = begin_query;
  pipe.end_query = end_query;
  pipe.get_query_result = get_result;
  pipe.get_query_result_resource = write_result;
  // Pausing leaves queries running and on their lists; the flag is what the counting code checks,
  // as the mesh draws do before adding their invocations.
  pipe.set_active_query_state = [](pipe_context* pipe, bool enable) {
    lanepipe_context_of(pipe).begin_state_change(lp_dirty::queries);
    lanepipe_context_of(pipe).queries.is_paused = !enable;
  };
  pipe.render_condition = [](pipe_context* pipe, query_object* query, bool condition, pipe_render_cond_mode mode) {
    lp_query_state& state = lanepipe_context_of(pipe).queries;
    // Kept as a plain pointer, which destroy_query() clears. A null query lifts the condition.
    state.condition_query = query;
    state.condition = condition;
    state.condition_mode = mode;
  };
  pipe.render_condition_mem = [](pipe_context* pipe, pipe_resource* buffer, uint32_t offset, bool condition) {
    lp_query_state& state = lanepipe_context_of(pipe).queries;
    state.condition_buffer.reset(buffer);
    state.condition_offset = offset;
    // Shared with render_condition, so whichever was called last sets the sense for both.
    state.condition = condition;
  };
}

}  // namespace brelind
