/*
 * Implements the AMD_performance_monitor commands on top of the driver's own queries. The driver's
 * groups and counters are read into a table on first use, and the numbers an application passes
 * are positions in that table. Selecting only sets bits in the monitor; beginning it turns those
 * bits into driver queries, one for each ordinary counter and a single shared one for the batch
 * counters. Ending keeps the queries, so their results can be read and the next begin can use them
 * again. Changing the selection or deleting the monitor destroys them, and results can be read
 * only between an end and the next begin.
 */
#include "gl/main/performance/performance_monitor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "gl/glapi/commands.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/objects/object_names.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Matches the uint32_t words of the selection.
constexpr unsigned bits_per_word = 32;

// The GL type and range of a driver counter of this result type; `maximum` 0 means unbounded.
void describe_value(perf_monitor_counter& counter, pipe_driver_query_type type, pipe_counter_value maximum) {
  // Zero in the widest member also reads as zero through u32 and f, whichever the type below
  // selects.
  counter.minimum = {.u64 = 0};
  switch (type) {
    case PIPE_DRIVER_QUERY_TYPE_UINT:
      counter.type = GL_UNSIGNED_INT;
      counter.maximum = {.u32 = maximum.u32 ? maximum.u32 : std::numeric_limits<uint32_t>::max()};
      break;
    case PIPE_DRIVER_QUERY_TYPE_FLOAT:
      counter.type = GL_FLOAT;
      counter.maximum = {.f = maximum.f != 0 ? maximum.f : std::numeric_limits<float>::max()};
      break;
    case PIPE_DRIVER_QUERY_TYPE_PERCENTAGE:
      counter.type = GL_PERCENTAGE_AMD;
      // The driver's maximum is ignored for percentages.
      counter.maximum = {.f = 100.0f};
      break;
    // Result types without a case of their own are reported as 64-bit integers.
    default:
      counter.type = GL_UNSIGNED_INT64_AMD;
      counter.maximum = {.u64 = maximum.u64 ? maximum.u64 : std::numeric_limits<uint64_t>::max()};
  }
}

// The groups as the driver describes them; empty when it describes none, or a group that it lists has no counters.
std::vector<perf_monitor_group> describe_groups(pipe_screen& screen) {
  if (!screen.get_driver_query_info || !screen.get_driver_query_group_info) return {};
  // With a null info the driver returns how many entries it has instead of describing one.
  const unsigned counter_count = screen.get_driver_query_info(&screen, 0, nullptr);
  const unsigned group_count = screen.get_driver_query_group_info(&screen, 0, nullptr);
  std::vector<perf_monitor_group> groups;
  for (unsigned g = 0; g < group_count; ++g) {
    pipe_driver_query_group_info group_info = {};
    // A group that is passed over takes no place in the table, so later groups get a table
    // position below their driver index. That is why counters are matched against g and not
    // against the table position.
    if (!screen.get_driver_query_group_info(&screen, g, &group_info)) continue;
    if (group_info.num_queries == 0) return {};
    perf_monitor_group& group = groups.emplace_back(group_info.name, group_info.max_active_queries);
    for (unsigned c = 0; c < counter_count; ++c) {
      pipe_driver_query_info info = {};
      // The driver lists the counters of all groups together, so the whole list is scanned for
      // each group. A counter's number is its position among the matches, starting at 0 in every
      // group.
      if (!screen.get_driver_query_info(&screen, c, &info) || info.group_id != g) continue;
      perf_monitor_counter& counter = group.counters.emplace_back();
      counter.name = info.name;
      counter.query_type = info.query_type;
      counter.is_batch = info.batch;
      group.has_batch |= info.batch;
      describe_value(counter, info.type, info.max_value);
    }
  }
  return groups;
}

// An empty table is not remembered as an answer: the driver is asked again at the next call. Once
// filled, the table is not assigned again, so references into it stay good.
const std::vector<perf_monitor_group>& groups_of(gl_context& ctx) {
  perf_monitor_state& state = *ctx.perf_monitor;
  if (state.groups.empty()) state.groups = describe_groups(*ctx.screen);
  return state.groups;
}

// Counter 37 is bit 5 of word 1: 37 / 32 is 1 and 37 % 32 is 5. The caller must have checked both
// numbers against the table.
bool is_selected(const gl_perf_monitor_object& monitor, unsigned group, unsigned counter) {
  return monitor.selection[group][counter / bits_per_word] & (1u << counter % bits_per_word);
}

// Batch counters have no query of their own and are ended together through batch_query. With no
// queries made, this does nothing.
void end_driver_queries(gl_perf_monitor_object& monitor) {
  for (const perf_monitor_active_counter& each : monitor.active_counters)
    if (each.query) monitor.pipe->end_query(monitor.pipe, each.query);
  if (monitor.batch_query) monitor.pipe->end_query(monitor.pipe, monitor.batch_query);
}

// Makes the driver queries of the selection, if there are none yet, and begins them.
bool start_monitor(gl_context& ctx, gl_perf_monitor_object& monitor) {
  pipe_context& pipe = *monitor.pipe;
  const auto& groups = groups_of(ctx);
  bool ok = true;
  // Queries left from an earlier begin and end are begun again as they are. reset() empties this
  // list, which makes the next start build them anew from the selection.
  if (monitor.active_counters.empty()) {
    flush_bitmap_cache(ctx);
    std::vector<pipe_query_type> batch_types;
    for (unsigned g = 0; g < groups.size() && ok; ++g) {
      // The group's limit is enforced here and not when counters are selected. Five counters
      // selected in a group that allows four are accepted at first, and the begin then fails.
      if (monitor.active_counts[g] > groups[g].max_active) ok = false;
      for (unsigned c = 0; c < groups[g].counters.size() && ok; ++c) {
        if (!is_selected(monitor, g, c)) continue;
        const perf_monitor_counter& counter = groups[g].counters[c];
        perf_monitor_active_counter& made = monitor.active_counters.emplace_back(nullptr, c, g);
        if (counter.is_batch) {
          // The slot is the position the type is about to take in batch_types. batch_results gets
          // the same length, so the slot also finds this counter's value there.
          made.batch_slot = batch_types.size();
          batch_types.push_back(counter.query_type);
        } else {
          made.query = pipe.create_query(&pipe, counter.query_type, 0);
          ok = made.query != nullptr;
        }
      }
    }
    if (ok && !batch_types.empty()) {
      // One selected batch counter is enough to fail the start on a driver that cannot create
      // batch queries.
      monitor.batch_query = pipe.create_batch_query ? pipe.create_batch_query(&pipe, batch_types) : nullptr;
      monitor.batch_results.assign(batch_types.size(), {.u64 = 0});
      ok = monitor.batch_query != nullptr;
    }
  }
  // After the first failure no further query is begun.
  for (const perf_monitor_active_counter& each : monitor.active_counters)
    if (ok && each.query) ok = pipe.begin_query(&pipe, each.query);
  if (ok && monitor.batch_query) ok = pipe.begin_query(&pipe, monitor.batch_query);
  // Destroys whatever was created or begun, so a failed start leaves no queries behind and a later
  // one builds them afresh. An empty selection is no failure: it starts with nothing to count.
  if (!ok) monitor.reset();
  return ok;
}

gl_perf_monitor_object* lookup_monitor(gl_context& ctx, GLuint name) { return ctx.perf_monitor->monitors.lookup(name); }

// Running queries are ended before the table gives up the monitor, because the destructor only
// destroys them. The lock is needed for the unlocked removal.
void release_monitor(gl_context& ctx, gl_perf_monitor_object& monitor) {
  if (monitor.active && !monitor.ended) end_driver_queries(monitor);
  std::lock_guard lock(ctx.perf_monitor->monitors);
  ctx.perf_monitor->monitors.take_unlocked(monitor.name);
}

// Copies as strncpy does: up to `size` bytes, zero-filled after the name, unterminated when the name fills them.
void copy_name(std::string_view name, GLsizei size, GLsizei* length, GLchar* destination) {
  // A negative size counts as zero, and zero asks only for the full length of the name.
  size = std::max(size, 0);
  if (size == 0) {
    if (length) *length = GLsizei(name.size());
    return;
  }
  // For the six-character name "Cycles", a size of 4 gives length 4 and "Cycl" without a
  // terminator; a size of 8 gives length 6 and two zero bytes after the name.
  if (length) *length = std::min<GLsizei>(GLsizei(name.size()), size);
  if (!destination) return;
  const size_t copied = name.copy(destination, size);
  std::memset(destination + copied, 0, size - copied);
}

// The bytes of one result record's value.
unsigned value_bytes(GLenum type) { return type == GL_UNSIGNED_INT64_AMD ? sizeof(uint64_t) : sizeof(uint32_t); }

// `words` is the write position in GLuints and moves on by the bytes copied, which must be a
// multiple of 4. The copy goes through memcpy because a 64-bit value may land on an address
// aligned only to 4 bytes.
void write_words(GLuint* data, unsigned& words, const void* value, size_t bytes) {
  std::memcpy(data + words, value, bytes);
  words += bytes / sizeof(GLuint);
}

}  // namespace

// Leaves `active` and `ended` alone; the callers keep those. A second call finds an empty list and
// a null batch query, so nothing is destroyed twice. The destructor comes here too, so the pipe
// must outlive the monitor.
void gl_perf_monitor_object::reset() {
  for (const perf_monitor_active_counter& each : active_counters)
    if (each.query) pipe->destroy_query(pipe, each.query);
  active_counters.clear();
  if (batch_query) pipe->destroy_query(pipe, std::exchange(batch_query, nullptr));
  batch_results.clear();
}

void init_perf_monitor_state(gl_context& ctx) {
  ctx.perf_monitor = std::make_unique<perf_monitor_state>();
  ctx.perf_monitor->monitors.set_reuse_names(ctx.shared->reuse_gl_names);
}

// Must run while the pipe still exists, since ending and destroying the queries both go through
// it. Running monitors are ended first, then the table is emptied under the same lock.
void free_perf_monitor_state(gl_context& ctx) {
  if (!ctx.perf_monitor) return;
  std::lock_guard lock(ctx.perf_monitor->monitors);
  ctx.perf_monitor->monitors.walk_unlocked([&](gl_perf_monitor_object* monitor) {
    if (monitor->active && !monitor->ended) end_driver_queries(*monitor);
  });
  ctx.perf_monitor->monitors.clear_unlocked();
}

void glGetPerfMonitorGroupsAMD(GLint* numGroups, GLsizei groupsSize, GLuint* groups) {
  gl_context& ctx = current_context();
  const auto& table = groups_of(ctx);
  // Gives the full count however small the array is. With five groups and room for two, the count
  // is 5 and the numbers written are 0 and 1.
  if (numGroups) *numGroups = GLint(table.size());
  for (GLsizei i = 0; groups && i < std::min<GLsizei>(groupsSize, table.size()); ++i) groups[i] = i;
}

void glGetPerfMonitorCountersAMD(GLuint group, GLint* numCounters, GLint* maxActiveCounters, GLsizei counterSize,
                                 GLuint* counters) {
  gl_context& ctx = current_context();
  const auto& groups = groups_of(ctx);
  if (group >= groups.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfMonitorCountersAMD(invalid group)");
  const perf_monitor_group* found = &groups[group];
  if (maxActiveCounters) *maxActiveCounters = GLint(found->max_active);
  if (numCounters) *numCounters = GLint(found->counters.size());
  for (GLsizei i = 0; counters && i < std::min<GLsizei>(counterSize, found->counters.size()); ++i) counters[i] = i;
}

void glGetPerfMonitorGroupStringAMD(GLuint group, GLsizei bufSize, GLsizei* length, GLchar* groupString) {
  gl_context& ctx = current_context();
  const auto& groups = groups_of(ctx);
  if (group >= groups.size()) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfMonitorGroupStringAMD");
  copy_name(groups[group].name, bufSize, length, groupString);
}

void glGetPerfMonitorCounterStringAMD(GLuint group, GLuint counter, GLsizei bufSize, GLsizei* length,
                                      GLchar* counterString) {
  gl_context& ctx = current_context();
  const auto& groups = groups_of(ctx);
  if (group >= groups.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfMonitorCounterStringAMD(invalid group)");
  if (counter >= groups[group].counters.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfMonitorCounterStringAMD(invalid counter)");
  copy_name(groups[group].counters[counter].name, bufSize, length, counterString);
}

void glGetPerfMonitorCounterInfoAMD(GLuint group, GLuint counter, GLenum pname, void* data) {
  gl_context& ctx = current_context();
  const auto& groups = groups_of(ctx);
  if (group >= groups.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfMonitorCounterInfoAMD(invalid group)");
  if (counter >= groups[group].counters.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfMonitorCounterInfoAMD(invalid counter)");
  const perf_monitor_counter& found = groups[group].counters[counter];
  switch (pname) {
    case GL_COUNTER_TYPE_AMD: {
      // The stored type is a 16-bit GLenum16, so it is widened first to fill all four bytes the
      // application reads.
      const GLuint type = found.type;
      std::memcpy(data, &type, sizeof type);
      return;
    }
    case GL_COUNTER_RANGE_AMD: {
      // The minimum and maximum lie back to back, 4 bytes each, or 8 each for a 64-bit counter.
      // Copying from the start of the value works for either width because its members share their
      // address.
      const unsigned bytes = value_bytes(found.type);
      std::memcpy(data, &found.minimum, bytes);
      std::memcpy(static_cast<std::byte*>(data) + bytes, &found.maximum, bytes);
      return;
    }
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glGetPerfMonitorCounterInfoAMD(pname)");
  }
}

void glGenPerfMonitorsAMD(GLsizei n, GLuint* monitors) {
  gl_context& ctx = current_context();
  const auto& groups = groups_of(ctx);
  std::lock_guard lock(ctx.perf_monitor->monitors);
  generate_names(ctx, ctx.perf_monitor->monitors, n, monitors, "glGenPerfMonitorsAMD", [&](GLuint name) {
    auto monitor = make_ref<gl_perf_monitor_object>(ctx.pipe, name);
    // The per-group vectors take their size from the table as it is now and are not resized later.
    monitor->active_counts.assign(groups.size(), 0);
    // Rounds up to whole words: 32 counters take one word, 33 take two.
    for (const perf_monitor_group& group : groups)
      monitor->selection.emplace_back((group.counters.size() + bits_per_word - 1) / bits_per_word, 0u);
    return monitor;
  });
}

void glDeletePerfMonitorsAMD(GLsizei n, GLuint* monitors) {
  gl_context& ctx = current_context();
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeletePerfMonitorsAMD(n < 0)");
  for (GLuint name : array_argument(monitors, n)) {
    gl_perf_monitor_object* monitor = lookup_monitor(ctx, name);
    if (!monitor) {
      // An unknown name records an error but does not stop the loop, so the other monitors in the
      // list are still deleted.
      gl_record_error(ctx, GL_INVALID_VALUE, "glDeletePerfMonitorsAMD(invalid monitor)");
      continue;
    }
    release_monitor(ctx, *monitor);
  }
}

void glSelectPerfMonitorCountersAMD(GLuint monitor, GLboolean enable, GLuint group, GLint numCounters,
                                    GLuint* counterList) {
  gl_context& ctx = current_context();
  const auto& groups = groups_of(ctx);
  gl_perf_monitor_object* found = lookup_monitor(ctx, monitor);
  if (!found) return gl_record_error(ctx, GL_INVALID_VALUE, "glSelectPerfMonitorCountersAMD(invalid monitor)");
  // Both sizes are checked because the table may have been empty when the monitor was made and
  // filled since, leaving the monitor with no selection words.
  if (group >= groups.size() || group >= found->selection.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glSelectPerfMonitorCountersAMD(invalid group)");
  if (numCounters < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glSelectPerfMonitorCountersAMD(numCounters < 0)");

  // The driver queries count the old selection: start again. A failed restart leaves the monitor active and
  // counting nothing, which reads as no result.
  if (!found->ended) end_driver_queries(*found);
  found->reset();
  if (found->active) start_monitor(ctx, *found);

  const std::span<const GLuint> list = array_argument(counterList, numCounters);
  if (list.empty()) return;
  const size_t counter_count = groups[group].counters.size();
  // The whole list is checked before a bit changes, so one bad number leaves the selection as it
  // was.
  if (std::ranges::any_of(list, [&](GLuint counter) { return counter >= counter_count; }))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glSelectPerfMonitorCountersAMD(invalid counter ID)");
  for (GLuint counter : list) {
    uint32_t& word = found->selection[group][counter / bits_per_word];
    const uint32_t bit = 1u << counter % bits_per_word;
    // The count moves only when the bit does, which keeps it equal to the number of bits set.
    // Enabling the list 3, 3 adds one, not two.
    if (enable && !(word & bit)) {
      word |= bit;
      ++found->active_counts[group];
    } else if (!enable && (word & bit)) {
      word &= ~bit;
      --found->active_counts[group];
    }
  }
}

void glBeginPerfMonitorAMD(GLuint monitor) {
  gl_context& ctx = current_context();
  gl_perf_monitor_object* found = lookup_monitor(ctx, monitor);
  if (!found) return gl_record_error(ctx, GL_INVALID_VALUE, "glBeginPerfMonitorAMD(invalid monitor)");
  if (found->active) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBeginPerfMonitor(already active)");
  // Sends on the drawing buffered so far, so that it is not counted by queries that begin after
  // it.
  flush_vertices(ctx);
  if (!start_monitor(ctx, *found))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glBeginPerfMonitor(driver unable to begin monitoring)");
  // The flags change only after a successful start, so a failed begin can be tried again without
  // an end.
  found->active = true;
  found->ended = false;
}

void glEndPerfMonitorAMD(GLuint monitor) {
  gl_context& ctx = current_context();
  gl_perf_monitor_object* found = lookup_monitor(ctx, monitor);
  if (!found) return gl_record_error(ctx, GL_INVALID_VALUE, "glEndPerfMonitorAMD(invalid monitor)");
  if (!found->active) return gl_record_error(ctx, GL_INVALID_OPERATION, "glEndPerfMonitor(not active)");
  // Drawing buffered since the begin has to reach the driver before the queries end, or it would
  // be missed.
  flush_vertices(ctx);
  end_driver_queries(*found);
  found->active = false;
  // Stays set until the next begin and is what allows results to be read.
  found->ended = true;
}

void glGetPerfMonitorCounterDataAMD(GLuint monitor, GLenum pname, GLsizei dataSize, GLuint* data, GLint* bytesWritten) {
  gl_context& ctx = current_context();
  const auto& groups = groups_of(ctx);
  gl_perf_monitor_object* found = lookup_monitor(ctx, monitor);
  if (!found) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfMonitorCounterDataAMD(invalid monitor)");
  if (!data) return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetPerfMonitorCounterDataAMD(data == NULL)");
  // Not even one word fits. This returns before `pname` is looked at, so an unknown one records no
  // error here.
  if (dataSize < GLsizei(sizeof(GLuint))) {
    if (bytesWritten) *bytesWritten = 0;
    return;
  }
  const auto answer = [&](GLuint value) {
    data[0] = value;
    if (bytesWritten) *bytesWritten = sizeof(GLuint);
  };
  // A monitor that is still running or was never begun answers with a single zero word, whatever
  // `pname` is.
  if (!found->ended) return answer(0);
  pipe_context& pipe = *found->pipe;
  // The driver writes the batch results straight into the monitor's vector, one slot for each
  // batch counter.
  auto* batch_results = reinterpret_cast<query_result*>(found->batch_results.data());

  switch (pname) {
    case GL_PERFMON_RESULT_AVAILABLE_AMD: {
      // Without queries there is nothing to wait for and the answer is no, as after a selection
      // change on an ended monitor. The polls below do not wait, and the first one that is not
      // ready settles the answer.
      bool available = !found->active_counters.empty();
      for (const perf_monitor_active_counter& each : found->active_counters) {
        query_result result;
        if (available && each.query) available = pipe.get_query_result(&pipe, each.query, false, &result);
      }
      if (available && found->batch_query)
        available = pipe.get_query_result(&pipe, found->batch_query, false, batch_results);
      return answer(available);
    }
    case GL_PERFMON_RESULT_SIZE_AMD: {
      GLuint size = 0;
      for (unsigned g = 0; !found->active_counters.empty() && g < groups.size(); ++g)
        for (unsigned c = 0; c < groups[g].counters.size(); ++c)
          if (is_selected(*found, g, c)) size += 2 * sizeof(GLuint) + value_bytes(groups[g].counters[c].type);
      return answer(size);
    }
    case GL_PERFMON_RESULT_AMD: {
      // Here the queries are waited for. The batch query is read once, before the loop, and its
      // counters then pick their values out of the filled slots.
      const bool has_batch =
          found->batch_query && pipe.get_query_result(&pipe, found->batch_query, true, batch_results);
      unsigned words = 0;
      for (const perf_monitor_active_counter& each : found->active_counters) {
        const GLenum type = groups[each.group].counters[each.counter].type;
        pipe_counter_value value = {.u64 = 0};
        if (each.query) {
          query_result result;
          // A counter whose result cannot be read gets no record, and those after it still do.
          if (!pipe.get_query_result(&pipe, each.query, true, &result)) continue;
          // The result is read through the member that fits the counter's type; floats and
          // percentages share `f`.
          value = type == GL_UNSIGNED_INT64_AMD ? pipe_counter_value{.u64 = result.u64}
                  : type == GL_UNSIGNED_INT     ? pipe_counter_value{.u32 = result.u32}
                                                : pipe_counter_value{.f = result.f};
        } else {
          if (!has_batch) continue;
          value = found->batch_results[each.batch_slot];
        }
        const unsigned record_bytes = 2 * sizeof(GLuint) + value_bytes(type);
        // Only whole records are written, and the first that does not fit ends the list. With 20
        // bytes of room, a 12-byte record is written, a 16-byte one would reach 28, and
        // bytesWritten becomes 12.
        if ((words * sizeof(GLuint)) + record_bytes > size_t(dataSize)) break;
        const GLuint place[2] = {each.group, each.counter};
        write_words(data, words, place, sizeof place);
        write_words(data, words, &value, value_bytes(type));
      }
      if (bytesWritten) *bytesWritten = GLint(words * sizeof(GLuint));
      return;
    }
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glGetPerfMonitorCounterDataAMD(pname)");
  }
}

}  // namespace brelind
