/*
 * Drives the AMD monitor and INTEL query calls against lanepipe's own counters, and checks that
 * spanpipe offers neither. The fixture supplies a context with a small framebuffer; tests that
 * measure draw triangles of known vertex counts and read the results back. The same counters
 * appear in two forms: as a statistics group of 11 and a timing group of 1, and as a single query
 * of 12 values. Errors are read with take_error, which also clears them, so each check must come
 * before the next call that may fail. One test swaps functions of the pipe to count driver queries
 * while allocations fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver_context.h"
#include "support/allocation/allocation_watch.h"

namespace brelind {
namespace {

using enum gl_extension;

class performance : public testing::Test {
 protected:
  performance() : context(driver_kind::lanepipe) { context.bind_framebuffer(8, 8); }

  // One triangle of three vertices, covering the lower left half of the framebuffer.
  static void draw_triangle() {
    gl().Begin(GL_TRIANGLES);
    gl().Vertex2f(-1, -1);
    gl().Vertex2f(1, -1);
    gl().Vertex2f(-1, 1);
    gl().End();
  }

  // The index of the counter of this name in the group.
  static GLuint counter_named(GLuint group, const std::string& name) {
    GLint count = 0;
    gl().GetPerfMonitorCountersAMD(group, &count, nullptr, 0, nullptr);
    for (GLint i = 0; i < count; ++i) {
      char text[64] = {};
      // One byte is held back because a name that fills the given size gets no terminator; the
      // zeroed array then still ends the string.
      gl().GetPerfMonitorCounterStringAMD(group, i, sizeof text - 1, nullptr, text);
      if (name == text) return i;
    }
    // Fails the test without stopping it. The 0 returned is a valid index, so the caller's later
    // calls still make sense.
    ADD_FAILURE() << "no counter " << name;
    return 0;
  }

  driver_context context;
};

// Positions in the driver's list of groups; the test below ties 1 to the name Timing.
constexpr GLuint statistics_group = 0, timing_group = 1;

TEST_F(performance, lanepipe_describes_its_statistics_and_time_as_counter_groups) {
  EXPECT_TRUE(context.ctx().extensions.has(AMD_performance_monitor));
  GLint groups = 0;
  // There is room for four groups but only two exist, so the third entry must keep its 9.
  GLuint listed[4] = {9, 9, 9, 9};
  gl().GetPerfMonitorGroupsAMD(&groups, 4, listed);
  ASSERT_EQ(groups, 2);
  EXPECT_EQ(listed[0], 0u);
  EXPECT_EQ(listed[1], 1u);
  EXPECT_EQ(listed[2], 9u);

  GLint counters = 0, max_active = 0;
  gl().GetPerfMonitorCountersAMD(statistics_group, &counters, &max_active, 0, nullptr);
  EXPECT_EQ(counters, 11);
  EXPECT_EQ(max_active, 11);
  gl().GetPerfMonitorCountersAMD(timing_group, &counters, &max_active, 0, nullptr);
  EXPECT_EQ(counters, 1);

  // strncpy's rules: the length is what was copied, and a name that fills the buffer has no terminator.
  GLsizei length = -1;
  // A size of 0 with no buffer asks for the full length of the name, 6 here.
  gl().GetPerfMonitorGroupStringAMD(timing_group, 0, &length, nullptr);
  EXPECT_EQ(length, GLsizei(std::strlen("Timing")));
  char text[8];
  // The filler shows how far a write went: 3 characters give Timx, with neither a terminator nor a
  // fourth letter. With 8 bytes, the 6 letters are followed by two zeros, and the length stays 6.
  std::memset(text, 'x', sizeof text);
  gl().GetPerfMonitorGroupStringAMD(timing_group, 3, &length, text);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(text, 4), "Timx");
  gl().GetPerfMonitorGroupStringAMD(timing_group, 8, &length, text);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(std::string(text, 8), std::string("Timing\0\0", 8));

  GLuint type = 0;
  gl().GetPerfMonitorCounterInfoAMD(statistics_group, 0, GL_COUNTER_TYPE_AMD, &type);
  EXPECT_EQ(type, GLuint(GL_UNSIGNED_INT64_AMD));
  uint64_t range[2] = {1, 1};
  gl().GetPerfMonitorCounterInfoAMD(statistics_group, 0, GL_COUNTER_RANGE_AMD, range);
  EXPECT_EQ(range[0], 0u);
  EXPECT_EQ(range[1], UINT64_MAX);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(performance, monitor_counts_a_draw) {
  GLuint monitor = 0;
  gl().GenPerfMonitorsAMD(1, &monitor);
  // The first counter is listed twice on purpose of the size check below, where four selections
  // across the two groups make three records.
  GLuint statistics[] = {counter_named(statistics_group, "vertices-submitted"),
                         counter_named(statistics_group, "primitives-submitted"),
                         counter_named(statistics_group, "vertices-submitted")};
  gl().SelectPerfMonitorCountersAMD(monitor, GL_TRUE, statistics_group, 3, statistics);
  GLuint time = 0;
  gl().SelectPerfMonitorCountersAMD(monitor, GL_TRUE, timing_group, 1, &time);

  GLuint data[16] = {};
  GLint written = -1;
  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AMD, sizeof data, data, &written);
  EXPECT_EQ(written, 4);  // never ended: a single 0
  EXPECT_EQ(data[0], 0u);

  gl().BeginPerfMonitorAMD(monitor);
  draw_triangle();
  draw_triangle();
  gl().EndPerfMonitorAMD(monitor);
  // Makes sure that the work is complete, since the availability request that follows must answer
  // 1 at once.
  gl().Finish();
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AVAILABLE_AMD, sizeof data, data, &written);
  EXPECT_EQ(data[0], 1u);
  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_SIZE_AMD, sizeof data, data, &written);
  // Each record has 8 bytes for the group and counter and 8 for the value, so three take 48.
  EXPECT_EQ(data[0], 3 * 16u);  // the repeated counter counts once

  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AMD, sizeof data, data, &written);
  ASSERT_EQ(written, 3 * 16);
  // Keyed by group and counter, so the checks do not depend on the order of the records.
  std::map<std::pair<GLuint, GLuint>, uint64_t> values;
  for (int record = 0; record < 3; ++record) {
    uint64_t value;
    // A record is four words with the value in words 2 and 3. It is copied because data is an
    // array of 32-bit words, which need not be aligned for a 64-bit read.
    std::memcpy(&value, &data[4 * record + 2], sizeof value);
    values[{data[4 * record], data[4 * record + 1]}] = value;
  }
  // Two triangles of three vertices give 6 vertices and 2 primitives. The elapsed time varies, so
  // it only has to be above 0.
  EXPECT_EQ((values[{statistics_group, statistics[0]}]), 6u);
  EXPECT_EQ((values[{statistics_group, statistics[1]}]), 2u);
  EXPECT_GT((values[{timing_group, time}]), 0u);

  // Only whole records that fit.
  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AMD, 20, data, &written);
  EXPECT_EQ(written, 16);

  // A new selection discards the counts.
  gl().SelectPerfMonitorCountersAMD(monitor, GL_FALSE, timing_group, 1, &time);
  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AVAILABLE_AMD, sizeof data, data, &written);
  EXPECT_EQ(data[0], 0u);
  gl().DeletePerfMonitorsAMD(1, &monitor);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(performance, monitor_calls_report_the_standard_errors) {
  // too_far is one past the last statistic, as their indices run from 0 to 10.
  GLuint monitor = 0, unknown = 77, too_far = 11;
  gl().GenPerfMonitorsAMD(1, &monitor);
  GLuint data = 5;
  // The cases share one monitor and run in this order. Ending an inactive monitor has to come
  // before the last case, which leaves the monitor active; there the first begin succeeds and only
  // the second is refused.
  const struct {
    const char* what;
    std::function<void()> call;
    GLenum error;
  } cases[] = {
      {"counters of a bad group", [] { gl().GetPerfMonitorCountersAMD(2, nullptr, nullptr, 0, nullptr); },
       GL_INVALID_VALUE},
      {"string of a bad counter", [] { gl().GetPerfMonitorCounterStringAMD(timing_group, 1, 0, nullptr, nullptr); },
       GL_INVALID_VALUE},
      {"info pname", [&] { gl().GetPerfMonitorCounterInfoAMD(0, 0, GL_COUNTER_TYPE_AMD + 9, &data); }, GL_INVALID_ENUM},
      {"generate n < 0", [] { gl().GenPerfMonitorsAMD(-1, nullptr); }, GL_INVALID_VALUE},
      {"delete unknown", [&] { gl().DeletePerfMonitorsAMD(1, &unknown); }, GL_INVALID_VALUE},
      {"select unknown monitor", [&] { gl().SelectPerfMonitorCountersAMD(unknown, true, 0, 0, nullptr); },
       GL_INVALID_VALUE},
      {"select bad group", [&] { gl().SelectPerfMonitorCountersAMD(monitor, true, 2, 0, nullptr); }, GL_INVALID_VALUE},
      {"select negative count", [&] { gl().SelectPerfMonitorCountersAMD(monitor, true, 0, -1, nullptr); },
       GL_INVALID_VALUE},
      {"select bad counter", [&] { gl().SelectPerfMonitorCountersAMD(monitor, true, 0, 1, &too_far); },
       GL_INVALID_VALUE},
      {"begin unknown", [&] { gl().BeginPerfMonitorAMD(unknown); }, GL_INVALID_VALUE},
      {"end inactive", [&] { gl().EndPerfMonitorAMD(monitor); }, GL_INVALID_OPERATION},
      {"data into null",
       [&] { gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AMD, 4, nullptr, nullptr); },
       GL_INVALID_OPERATION},
      {"begin twice",
       [&] {
         gl().BeginPerfMonitorAMD(monitor);
         gl().BeginPerfMonitorAMD(monitor);
       },
       GL_INVALID_OPERATION},
  };
  for (const auto& each : cases) {
    each.call();
    EXPECT_EQ(context.take_error(), each.error) << each.what;
  }
  // The refused counter was not selected: an empty selection makes no records.
  gl().EndPerfMonitorAMD(monitor);
  GLint written = -1;
  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_SIZE_AMD, 4, &data, &written);
  EXPECT_EQ(data, 0u);
  gl().GetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AMD + 1, 4, &data, &written);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_ENUM));
}

TEST_F(performance, query_kind_lists_lanepipe_counters) {
  EXPECT_TRUE(context.ctx().extensions.has(INTEL_performance_query));
  // Query ids start at 1, and 0 means that there is no further one; next starts at 9 to show that
  // it was written.
  GLuint id = 0, next = 9;
  gl().GetFirstPerfQueryIdINTEL(&id);
  EXPECT_EQ(id, 1u);
  gl().GetNextPerfQueryIdINTEL(id, &next);
  EXPECT_EQ(next, 0u);
  char name[64] = {};
  GLuint data_size = 0, counters = 0, instances = 9, caps = 9;
  gl().GetPerfQueryInfoINTEL(id, sizeof name, name, &data_size, &counters, &instances, &caps);
  // The 11 statistics and the elapsed time share one query here, 8 bytes each, 96 in total.
  EXPECT_EQ(counters, 12u);
  EXPECT_EQ(data_size, 12 * 8u);
  EXPECT_EQ(caps, 0u);
  GLuint by_name = 0;
  gl().GetPerfQueryIdByNameINTEL(name, &by_name);
  EXPECT_EQ(by_name, id);
  // Unlike the AMD strings, a name that is cut short keeps its terminator: 4 bytes hold 3
  // characters and a zero.
  char cut[4];
  gl().GetPerfQueryInfoINTEL(id, sizeof cut, cut, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(cut), std::string(name, 3));

  char counter[64] = {}, description[256] = {};
  GLuint offset = 0, size = 0, type = 0, data_type = 0;
  GLuint64 maximum = 1;
  // Counters are numbered from 1, so 12 is the last one, and its value lies at offset 11 * 8 = 88.
  gl().GetPerfCounterInfoINTEL(id, 12, sizeof counter, counter, sizeof description, description, &offset, &size, &type,
                               &data_type, &maximum);
  EXPECT_EQ(std::string(counter), "time-elapsed");
  EXPECT_EQ(offset, 11 * 8u);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, GLuint(GL_PERFQUERY_COUNTER_DURATION_RAW_INTEL));
  EXPECT_EQ(data_type, GLuint(GL_PERFQUERY_COUNTER_DATA_UINT64_INTEL));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// A query that memory runs out for while it is made is refused, and its driver's query goes back at once.
TEST_F(performance, a_query_made_without_memory_gives_back_the_driver_s_query) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  pipe_context& pipe = *context.ctx().pipe;
  // Static, because the hooks are lambdas without captures and can reach only static variables.
  static decltype(pipe.new_perf_query_obj) make;
  static decltype(pipe.delete_perf_query) destroy;
  static int live;
  // Set here rather than by an initializer, which would run only once if the test is repeated in
  // one process.
  live = 0;
  make = std::exchange(pipe.new_perf_query_obj, [](pipe_context* p, unsigned index) {
    query_object* const made = make(p, index);
    live += made != nullptr;
    return made;
  });
  destroy = std::exchange(pipe.delete_perf_query, [](pipe_context* p, query_object* query) {
    live -= query != nullptr;
    destroy(p, query);
  });
  // Each round allows one more allocation than the last, so that each allocation on the way to a
  // finished query gets its turn to fail. The loop ends with the first round that succeeds.
  for (size_t allowed = 0;; ++allowed) {
    GLuint query = 0;
    {
      // Confined to the one call, because the checks after it may allocate memory themselves.
      const scoped_failing_allocations failing(allowed);
      gl().CreatePerfQueryINTEL(1, &query);
    }
    const GLenum error = context.take_error();
    if (error == GL_NO_ERROR) {
      EXPECT_EQ(live, 1);
      gl().DeletePerfQueryINTEL(query);
      break;
    }
    ASSERT_EQ(error, GLenum(GL_OUT_OF_MEMORY)) << "with " << allowed << " allocations";
    // A driver query made before the failing allocation must already have been deleted again,
    // whichever step failed.
    EXPECT_EQ(live, 0) << "with " << allowed << " allocations";
  }
  EXPECT_EQ(live, 0);
  pipe.new_perf_query_obj = make;
  pipe.delete_perf_query = destroy;
}

TEST_F(performance, query_counts_a_draw_and_reports_the_standard_errors) {
  GLuint query = 0;
  gl().CreatePerfQueryINTEL(1, &query);
  ASSERT_NE(query, 0u);
  std::vector<uint64_t> data(12, 7);
  GLuint written = 9;
  gl().GetPerfQueryDataINTEL(query, GL_PERFQUERY_WAIT_INTEL, 96, data.data(), &written);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));  // never began
  EXPECT_EQ(written, 0u);

  gl().BeginPerfQueryINTEL(query);
  draw_triangle();
  gl().GetPerfQueryDataINTEL(query, GL_PERFQUERY_WAIT_INTEL, 96, data.data(), &written);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));  // still active
  // The refused begin must not restart the query: the triangle drawn before it is still in the
  // results, as 3 vertices and 1 primitive.
  gl().BeginPerfQueryINTEL(query);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  gl().EndPerfQueryINTEL(query);
  gl().GetPerfQueryDataINTEL(query, GL_PERFQUERY_WAIT_INTEL, 96, data.data(), &written);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(written, 96u);
  // The values lie in the order of the driver's statistics, so the PIPE_STAT_QUERY constants index
  // them directly.
  EXPECT_EQ(data[PIPE_STAT_QUERY_IA_VERTICES], 3u);
  EXPECT_EQ(data[PIPE_STAT_QUERY_IA_PRIMITIVES], 1u);
  EXPECT_EQ(data[PIPE_STAT_QUERY_VS_INVOCATIONS], 3u);
  // How many pixels are shaded is left to the driver, so the check is only that there were some.
  EXPECT_GT(data[PIPE_STAT_QUERY_PS_INVOCATIONS], 0u);

  // Ending again, or asking about an unknown handle.
  gl().EndPerfQueryINTEL(query);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  // These share one expected error: unknown handles and ids, null outputs, a data request without
  // flags or buffer, counter 13 where 12 is the last, and an unknown name.
  for (const auto& call : std::initializer_list<std::function<void()>>{
           [] { gl().BeginPerfQueryINTEL(99); }, [] { gl().EndPerfQueryINTEL(99); },
           [] { gl().DeletePerfQueryINTEL(99); }, [] { gl().CreatePerfQueryINTEL(2, nullptr); },
           [] { gl().CreatePerfQueryINTEL(0, nullptr); }, [] { gl().GetNextPerfQueryIdINTEL(0, nullptr); },
           [&] { gl().CreatePerfQueryINTEL(1, nullptr); },
           [&] { gl().GetPerfQueryDataINTEL(query, 0, 96, nullptr, &written); },
           [] {
             gl().GetPerfCounterInfoINTEL(1, 13, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
           },
           [] {
             // The entry point takes a GLchar pointer that is not const, to which a string literal
             // does not convert.
             GLuint id = 0;
             gl().GetPerfQueryIdByNameINTEL(const_cast<GLchar*>("no such query"), &id);
           }}) {
    call();
    EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_VALUE));
  }
  // The query is still valid after the refused calls, so deleting it raises no error.
  gl().DeletePerfQueryINTEL(query);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// The calls can be made even without the extensions. Outputs start at 9 to show that 0 is written:
// the AMD call reports no groups, and the INTEL call sets the id to 0 and raises an error as well.
TEST(performance_on_spanpipe, nothing_is_advertised_that_it_does_not_count) {
  driver_context context(driver_kind::spanpipe);
  EXPECT_FALSE(context.ctx().extensions.has(AMD_performance_monitor));
  EXPECT_FALSE(context.ctx().extensions.has(INTEL_performance_query));
  GLint groups = 9;
  gl().GetPerfMonitorGroupsAMD(&groups, 0, nullptr);
  EXPECT_EQ(groups, 0);
  GLuint id = 9;
  gl().GetFirstPerfQueryIdINTEL(&id);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
}

}  // namespace
}  // namespace brelind
