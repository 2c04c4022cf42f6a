// Performance monitors and queries over a driver's own counters, where the driver is a table of fakes: counters of
// every value type, batch counters, readiness that the test controls, and refusals from the driver.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver_context.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

// Types from here up belong to the fakes, and the create_query hook passes lower ones to the
// driver. A fake counter's type is this base plus its index in fake_counters.
constexpr pipe_query_type first_fake_type = pipe_query_type(PIPE_QUERY_DRIVER_SPECIFIC + 64);
// Reported as the active limit of both groups. Group 0 has five counters, so a selection there can
// exceed it.
constexpr unsigned fake_max_active = 3;

// One counter of the driver together with what the GL should say about it. The row's position is
// the driver's index for the counter, and it also fixes the query type and the measured value.
struct fake_counter {
  const char* name;
  pipe_driver_query_type type;
  // With 0 here the GL is expected to report the limit of the type, held in expected_max. A
  // nonzero maximum, such as 1000 for events, comes through unchanged.
  pipe_counter_value max_value;
  unsigned group;
  bool batch;
  GLenum gl_type;  // what the monitor reports
  pipe_counter_value expected_max;
};

// The tests use these positions as numbers: 0 to 4 form group 0, and 5 is the first counter of
// group 1. Inserting or reordering rows changes the types, values and records that they expect.
const fake_counter fake_counters[] = {
    {"ticks", PIPE_DRIVER_QUERY_TYPE_UINT, {.u32 = 0}, 0, false, GL_UNSIGNED_INT, {.u32 = UINT32_MAX}},
    {"load", PIPE_DRIVER_QUERY_TYPE_FLOAT, {.f = 0}, 0, false, GL_FLOAT, {.f = FLT_MAX}},
    {"busy", PIPE_DRIVER_QUERY_TYPE_PERCENTAGE, {.f = 0}, 0, false, GL_PERCENTAGE_AMD, {.f = 100}},
    {"bytes", PIPE_DRIVER_QUERY_TYPE_BYTES, {.u64 = 0}, 0, true, GL_UNSIGNED_INT64_AMD, {.u64 = UINT64_MAX}},
    {"events", PIPE_DRIVER_QUERY_TYPE_UINT64, {.u64 = 1000}, 0, true, GL_UNSIGNED_INT64_AMD, {.u64 = 1000}},
    {"other", PIPE_DRIVER_QUERY_TYPE_UINT, {.u32 = 7}, 1, false, GL_UNSIGNED_INT, {.u32 = 7}},
};
constexpr unsigned fake_group_count = 2;

pipe_query_type type_of(unsigned counter) { return pipe_query_type(first_fake_type + counter); }

// The value that the fake driver measures for a counter.
pipe_counter_value value_of(unsigned counter) {
  // The index is part of the value, so a result delivered for the wrong counter shows: counter 0
  // gives 10, counter 1 gives 2.5 and counter 5 gives 15.
  const fake_counter& c = fake_counters[counter];
  if (c.type == PIPE_DRIVER_QUERY_TYPE_FLOAT || c.type == PIPE_DRIVER_QUERY_TYPE_PERCENTAGE)
    return {.f = 1.5f + float(counter)};
  if (c.type == PIPE_DRIVER_QUERY_TYPE_UINT) return {.u32 = 10 + counter};
  // Both halves are nonzero for the counters in use: counter 3 has low word 3 and high word 256,
  // so a lost or swapped half fails the comparison.
  return {.u64 = (uint64_t{1} << 40) + counter};
}

// A query of the fake driver's, alone or a batch of several counters.
struct fake_query : query_object {
  std::vector<pipe_query_type> types;
};

// What the fakes were asked for, and what they answer. Reset by each test.
struct fake_driver {
  // The hooks are lambdas without captures, as plain function pointers require, so the state they
  // share with the tests has to be static.
  static inline bool results_ready = true, refuse_creation = false, zero_counter_group = false;
  static inline std::vector<std::vector<pipe_query_type>> batches;  // the types of each batch made
  // make adds one and the destroy_query hook takes one off. The fixture does not set it to 0, so
  // the absolute counts in the tests need earlier tests to have released their queries.
  static inline int live_queries = 0;
  static inline decltype(pipe_context::create_query) create_query = nullptr;
  static inline decltype(pipe_context::destroy_query) destroy_query = nullptr;
  static inline decltype(pipe_context::begin_query) begin_query = nullptr;
  static inline decltype(pipe_context::end_query) end_query = nullptr;
  static inline decltype(pipe_context::get_query_result) get_query_result = nullptr;

  // Returns null for a query of the real driver. The cast pointer serves only as a key; nothing is
  // read through it until the map has confirmed it.
  static fake_query* fake_of(query_object* query) {
    auto* fake = static_cast<fake_query*>(query);
    return fakes().contains(fake) ? fake : nullptr;
  }
  static std::map<fake_query*, std::unique_ptr<fake_query>>& fakes() {
    static std::map<fake_query*, std::unique_ptr<fake_query>> made;
    return made;
  }
  static query_object* make(std::vector<pipe_query_type> types) {
    auto query = std::make_unique<fake_query>();
    query->types = std::move(types);
    // Taken before the move, which leaves query null.
    fake_query* made = query.get();
    fakes().emplace(made, std::move(query));
    ++live_queries;
    return made;
  }

  // As in counter_info, a call without info returns how many entries exist; otherwise the result
  // is 1 with info filled, or 0 past the end.
  static int group_info(pipe_screen*, unsigned index, pipe_driver_query_group_info* info) {
    if (!info) return fake_group_count;
    if (index >= fake_group_count) return 0;
    // Counted from the table: 5 for group 0 and 1 for group 1. zero_counter_group changes only the
    // latter to 0, while the number of groups stays 2.
    unsigned count = 0;
    for (const fake_counter& c : fake_counters) count += c.group == index;
    *info = {index ? "Other" : "Fake", fake_max_active, zero_counter_group && index == 1 ? 0 : count};
    return 1;
  }
  static int counter_info(pipe_screen*, unsigned index, pipe_driver_query_info* info) {
    if (!info) return int(std::size(fake_counters));
    if (index >= std::size(fake_counters)) return 0;
    const fake_counter& c = fake_counters[index];
    *info = {.name = c.name,
             .query_type = type_of(index),
             .max_value = c.max_value,
             .type = c.type,
             .group_id = c.group,
             .batch = c.batch};
    return 1;
  }
  static void adjust_screen(pipe_screen& screen) {
    screen.get_driver_query_group_info = group_info;
    screen.get_driver_query_info = counter_info;
  }

  // The fakes answer for their own queries and pass every other to the driver.
  static void install(pipe_context& pipe) {
    // Install once for each pipe: a second exchange would save the hook itself as the driver's
    // function, and the hook would then call itself without end.
    create_query = std::exchange(pipe.create_query, [](pipe_context* p, pipe_query_type type, unsigned index) {
      if (type < first_fake_type) return create_query(p, type, index);
      // Only single queries are refused. Batches are still made, so one begin can get some of its
      // queries and lack others.
      return refuse_creation ? nullptr : make({type});
    });
    pipe.create_batch_query = [](pipe_context*, std::span<const pipe_query_type> types) {
      batches.emplace_back(types.begin(), types.end());
      return make(batches.back());
    };
    destroy_query = std::exchange(pipe.destroy_query, [](pipe_context* p, query_object* query) {
      if (!fake_of(query)) return destroy_query(p, query);
      fakes().erase(fake_of(query));
      --live_queries;
    });
    begin_query = std::exchange(pipe.begin_query, [](pipe_context* p, query_object* query) {
      return fake_of(query) ? true : begin_query(p, query);
    });
    end_query = std::exchange(pipe.end_query, [](pipe_context* p, query_object* query) {
      return fake_of(query) ? true : end_query(p, query);
    });
    get_query_result =
        std::exchange(pipe.get_query_result, [](pipe_context* p, query_object* query, bool wait, query_result* result) {
          fake_query* fake = fake_of(query);
          if (!fake) return get_query_result(p, query, wait, result);
          // A caller that waits gets the values even while results_ready is false; only polling is
          // told that they are not there yet.
          if (!wait && !results_ready) return false;
          // A batch writes one value for each of its counters.
          auto* values = reinterpret_cast<pipe_counter_value*>(result);
          // Subtracting the base recovers the table index. A batch for counters 3 and 4 writes
          // 2^40 + 3 to slot 0 and 2^40 + 4 to slot 1.
          for (size_t i = 0; i < fake->types.size(); ++i) values[i] = value_of(fake->types[i] - first_fake_type);
          return true;
        });
  }
};

class driver_counters : public testing::Test {
 protected:
  driver_counters() : context(driver_kind::lanepipe, gl_api::compat, {.adjust_screen = fake_driver::adjust_screen}) {
    fake_driver::results_ready = true;
    fake_driver::refuse_creation = fake_driver::zero_counter_group = false;
    fake_driver::batches.clear();
    // The hooks go in after the context is built, so queries it made while being constructed are
    // the driver's, and fake_of sends them there.
    fake_driver::install(*context.ctx().pipe);
  }

  driver_context context;
};

TEST_F(driver_counters, counters_of_each_value_type_report_their_type_and_range) {
  GLint groups = 0;
  gl().GetPerfMonitorGroupsAMD(&groups, 0, nullptr);
  ASSERT_EQ(groups, GLint(fake_group_count));
  // The GL numbers counters within their group, the table across groups. Counting up per group
  // turns row 5 into counter 0 of group 1.
  std::vector<GLuint> index_in_group(fake_group_count, 0);
  for (const fake_counter& c : fake_counters) {
    const GLuint counter = index_in_group[c.group]++;
    GLuint type = 0;
    gl().GetPerfMonitorCounterInfoAMD(c.group, counter, GL_COUNTER_TYPE_AMD, &type);
    EXPECT_EQ(type, c.gl_type) << c.name;
    // 32-bit types write two 32-bit values; the bytes after them stay as they were.
    uint64_t range[3] = {~0ull, ~0ull, ~0ull};
    gl().GetPerfMonitorCounterInfoAMD(c.group, counter, GL_COUNTER_RANGE_AMD, range);
    // Zeroed first, so that a copy of only 4 bytes leaves the upper half 0 and the minimum can be
    // checked as 64 bits for both sizes.
    pipe_counter_value minimum = {.u64 = 0}, maximum = {.u64 = 0};
    const size_t bytes = c.gl_type == GL_UNSIGNED_INT64_AMD ? 8 : 4;
    std::memcpy(&minimum, range, bytes);
    std::memcpy(&maximum, reinterpret_cast<std::byte*>(range) + bytes, bytes);
    EXPECT_EQ(minimum.u64, 0u) << c.name;
    if (bytes == 8)
      EXPECT_EQ(maximum.u64, c.expected_max.u64) << c.name;
    else
      EXPECT_EQ(maximum.u32, c.expected_max.u32) << c.name;
    EXPECT_EQ(range[2], ~0ull) << c.name;
  }
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// Group 0 still has its five counters, yet the number of groups becomes 0 and even index 0 is then
// refused.
TEST_F(driver_counters, a_group_without_counters_leaves_no_groups_at_all) {
  fake_driver::zero_counter_group = true;
  GLint groups = 9;
  gl().GetPerfMonitorGroupsAMD(&groups, 0, nullptr);
  EXPECT_EQ(groups, 0);
  gl().GetPerfMonitorCountersAMD(0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_VALUE));
}

TEST_F(driver_counters, batch_counters_share_one_query_and_results_come_in_selection_order) {
  GLuint monitor = 0;
  gl().GenPerfMonitorsAMD(1, &monitor);
  // Counters 0, 1, 3 and 4 of group 0: more than its three at once.
  GLuint selected[] = {4, 0, 3, 1};
  gl().SelectPerfMonitorCountersAMD(monitor, GL_TRUE, 0, 4, selected);
  // The limit applies at begin: four selected against three allowed fail before a driver query is
  // left alive.
  gl().BeginPerfMonitorAMD(monitor);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  EXPECT_EQ(fake_driver::live_queries, 0);
  // selected[3] is counter 1, so 0, 3 and 4 remain. The limit is per group, so the counter of
  // group 1 added next makes four in total and is accepted.
  gl().SelectPerfMonitorCountersAMD(monitor, GL_FALSE, 0, 1, &selected[3]);
  GLuint other = 0;
  gl().SelectPerfMonitorCountersAMD(monitor, GL_TRUE, 1, 1, &other);
  gl().BeginPerfMonitorAMD(monitor);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  // Two queries of their own and one batch of the two batch counters, in the order of their indices.
  EXPECT_EQ(fake_driver::live_queries, 3);
  ASSERT_EQ(fake_driver::batches.size(), 1u);
  EXPECT_EQ(fake_driver::batches[0], (std::vector{type_of(3), type_of(4)}));
  gl().EndPerfMonitorAMD(monitor);

  GLuint data[16] = {};
  GLint written = 0;
  fake_driver::results_ready = false;
  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AVAILABLE_AMD, sizeof data, data, &written);
  EXPECT_EQ(data[0], 0u);
  fake_driver::results_ready = true;
  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AVAILABLE_AMD, sizeof data, data, &written);
  EXPECT_EQ(data[0], 1u);
  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_SIZE_AMD, sizeof data, data, &written);
  // A record is the group, the counter and the value: 8 bytes plus 4 or 8. Rows 0 and 5 of the
  // table take 12 each, rows 3 and 4 take 16 each, 56 bytes together.
  EXPECT_EQ(data[0], 12 + 16 + 16 + 12u);

  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AMD, sizeof data, data, &written);
  ASSERT_EQ(written, GLint(12 + 16 + 16 + 12));
  // Group 0's counters 0, 3 and 4, then group 1's counter 0 (the fake's fifth).
  const auto value32 = [](unsigned counter) { return value_of(counter).u32; };
  const auto low = [](unsigned counter) { return uint32_t(value_of(counter).u64); };
  const auto high = [](unsigned counter) { return uint32_t(value_of(counter).u64 >> 32); };
  // Records ascend by group and counter, although selected listed 4 first. A 64-bit value has its
  // low word first, so counter 3 reads 0, 3, 3, 256.
  const std::vector<GLuint> expected = {0, 0, value32(0), 0,       3, low(3), high(3),
                                        0, 4, low(4),     high(4), 1, 0,      value32(5)};
  EXPECT_EQ(std::vector<GLuint>(data, data + written / 4), expected);

  // Changing the selection discards the driver's queries.
  gl().SelectPerfMonitorCountersAMD(monitor, GL_FALSE, 1, 1, &other);
  EXPECT_EQ(fake_driver::live_queries, 0);
  gl().DeletePerfMonitorsAMD(1, &monitor);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(driver_counters, a_query_that_the_driver_cannot_make_leaves_the_monitor_inactive_and_empty) {
  GLuint monitor = 0;
  gl().GenPerfMonitorsAMD(1, &monitor);
  // Counter 0 needs a query of its own, which is refused, while counter 3 goes into a batch, which
  // would succeed. Anything made during the failed begin has to be destroyed again, hence the live
  // count of 0.
  GLuint selected[] = {0, 3};
  gl().SelectPerfMonitorCountersAMD(monitor, GL_TRUE, 0, 2, selected);
  fake_driver::refuse_creation = true;
  gl().BeginPerfMonitorAMD(monitor);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  EXPECT_EQ(fake_driver::live_queries, 0);
  gl().EndPerfMonitorAMD(monitor);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));  // not active
  fake_driver::refuse_creation = false;
  gl().BeginPerfMonitorAMD(monitor);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // The monitor is still active here, so deleting it must also release the queries of a run that
  // was not ended.
  gl().DeletePerfMonitorsAMD(1, &monitor);
  EXPECT_EQ(fake_driver::live_queries, 0);
}

// The INTEL queries of a fake driver whose data is ready only when the test says, or once waited for.
struct fake_perf_queries {
  struct query : query_object {
    // Cleared by begin and set only by the wait hook, so ending a run does not make its data
    // ready.
    bool ready = false;
  };
  static inline bool begin_succeeds = true, data_succeeds = true;
  static inline int waits = 0, flushes = 0;
  static inline decltype(pipe_context::flush) flush = nullptr;
  static constexpr uint32_t data_size = 8;

  // Owns the query objects. Holding them by pointer keeps the addresses handed out valid while the
  // vector grows.
  static std::vector<std::unique_ptr<query>>& made() {
    static std::vector<std::unique_ptr<query>> queries;
    return queries;
  }

  // The perf query functions are replaced outright, and only flush is chained to the driver's, so
  // that real work is still flushed. That chain is why this may run only once for a pipe.
  static void install(pipe_context& pipe) {
    pipe.init_perf_query_info = [](pipe_context*) { return 1u; };
    pipe.get_perf_query_info = [](pipe_context*, unsigned, pipe_perf_query_info* info) {
      *info = {"fake", data_size, 1, 0};
    };
    pipe.new_perf_query_obj = [](pipe_context*, unsigned) -> query_object* {
      return made().emplace_back(std::make_unique<query>()).get();
    };
    pipe.delete_perf_query = [](pipe_context*, query_object* gone) {
      std::erase_if(made(), [&](const std::unique_ptr<query>& each) { return each.get() == gone; });
    };
    pipe.begin_perf_query = [](pipe_context*, query_object* object) {
      static_cast<query*>(object)->ready = false;
      return begin_succeeds;
    };
    pipe.end_perf_query = [](pipe_context*, query_object*) {};
    pipe.wait_perf_query = [](pipe_context*, query_object* object) {
      ++waits;
      static_cast<query*>(object)->ready = true;
    };
    pipe.is_perf_query_ready = [](pipe_context*, query_object* object) { return static_cast<query*>(object)->ready; };
    pipe.get_perf_query_data = [](pipe_context*, query_object*, std::span<std::byte> data, uint32_t* written) {
      // Failure leaves data and written untouched. On success the span must have room for
      // data_size bytes.
      if (!data_succeeds) return false;
      std::memset(data.data(), 0x5A, data_size);
      *written = data_size;
      return true;
    };
    flush = std::exchange(pipe.flush, [](pipe_context* p, fence_handle** fence, uint32_t flags) {
      ++flushes;
      flush(p, fence, flags);
    });
  }
};

class driver_perf_queries : public testing::Test {
 protected:
  driver_perf_queries() : context(driver_kind::lanepipe) {
    fake_perf_queries::begin_succeeds = fake_perf_queries::data_succeeds = true;
    fake_perf_queries::waits = fake_perf_queries::flushes = 0;
    fake_perf_queries::install(*context.ctx().pipe);
    gl().CreatePerfQueryINTEL(1, &query);
  }

  // Begins and ends the query, whose data is then not ready.
  void run_once() {
    gl().BeginPerfQueryINTEL(query);
    gl().EndPerfQueryINTEL(query);
  }

  driver_context context;
  GLuint query = 0;
};

TEST_F(driver_perf_queries, data_not_ready_is_flushed_waited_for_or_left_as_the_flags_say) {
  const struct {
    GLuint flags;
    int waits, flushes;
    GLuint written;
  } cases[] = {
      {GL_PERFQUERY_DONOT_FLUSH_INTEL, 0, 0, 0},
      {GL_PERFQUERY_FLUSH_INTEL, 0, 1, 0},
      {GL_PERFQUERY_WAIT_INTEL, 1, 0, fake_perf_queries::data_size},
  };
  for (const auto& c : cases) {
    run_once();
    // Zeroed after run_once, so that only the request for data below is counted.
    fake_perf_queries::waits = fake_perf_queries::flushes = 0;
    uint64_t data = 0;
    GLuint written = 9;
    gl().GetPerfQueryDataINTEL(query, c.flags, sizeof data, &data, &written);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR) << c.flags;
    EXPECT_EQ(written, c.written) << c.flags;
    EXPECT_EQ(fake_perf_queries::waits, c.waits) << c.flags;
    EXPECT_EQ(fake_perf_queries::flushes, c.flushes) << c.flags;
    EXPECT_EQ(data, c.written ? 0x5A5A5A5A5A5A5A5Au : 0) << c.flags;
    // Beginning again first waits for the data of this run, unless it was already there.
    gl().BeginPerfQueryINTEL(query);
    // The count is 1 in each case for different reasons: with the first two flags this begin
    // waits, while with the wait flag the request already did and the begin adds nothing.
    EXPECT_EQ(fake_perf_queries::waits, 1) << c.flags;
    gl().EndPerfQueryINTEL(query);
    gl().GetPerfQueryDataINTEL(query, GL_PERFQUERY_WAIT_INTEL, sizeof data, &data, &written);
  }
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(driver_perf_queries, refusals_of_the_driver_are_reported) {
  fake_perf_queries::begin_succeeds = false;
  gl().BeginPerfQueryINTEL(query);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  gl().EndPerfQueryINTEL(query);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));  // it never began

  // A begin that the driver took but could not carry out shows when the data is asked for.
  fake_perf_queries::begin_succeeds = true;
  fake_perf_queries::data_succeeds = false;
  run_once();
  // Preset to ones: the failing hook writes nothing, so the 0 expected below must come from the
  // GL.
  uint64_t data = ~0ull;
  GLuint written = 9;
  gl().GetPerfQueryDataINTEL(query, GL_PERFQUERY_WAIT_INTEL, sizeof data, &data, &written);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(data, 0u);

  // Deleting an ended query waits for its data first.
  run_once();
  fake_perf_queries::waits = 0;
  gl().DeletePerfQueryINTEL(query);
  EXPECT_EQ(fake_perf_queries::waits, 1);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
