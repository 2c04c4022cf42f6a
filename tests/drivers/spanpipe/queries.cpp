// spanpipe's queries, answered from the context's counters and clock, and the render condition that reads them.
#include "pipe/auxiliary/default_operations.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// A fill covers the whole 16 by 16 target, so one fill that is not hidden shades 256 fragments and
// three shade 768.
constexpr unsigned size = 16, pixels = size * size;
constexpr vec4 red = {1, 0, 0, 1}, green = {0, 1, 0, 1};

// A query of the rig's context that is destroyed at the end of the scope.
class scoped_query {
 public:
  scoped_query(driver_rig& rig, pipe_query_type type, unsigned index = 0)
      : rig_(rig), query_(rig.pipe->create_query(rig.pipe, type, index)) {}
  // A copy would hold the same query_ and destroy it a second time.
  scoped_query(const scoped_query&) = delete;
  // The query is destroyed through the rig's context, so the rig has to outlive it. Declaring the
  // rig first in each test ensures that, since locals are destroyed in reverse order.
  ~scoped_query() { rig_.pipe->destroy_query(rig_.pipe, query_); }

  void begin() const { rig_.pipe->begin_query(rig_.pipe, query_); }
  void end() const { rig_.pipe->end_query(rig_.pipe, query_); }
  // Passing true makes the call wait until the answer is ready. The caller must read the member
  // that fits the query's type, such as u64 for a counter and b for a predicate.
  query_result result() const {
    query_result result{};
    EXPECT_TRUE(rig_.pipe->get_query_result(rig_.pipe, query_, true, &result));
    return result;
  }
  query_object* get() const { return query_; }

 private:
  driver_rig& rig_;
  query_object* query_;
};

void test_depth_less(driver_rig& rig) {
  rig.tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_LESS};
}

TEST(spanpipe_queries, a_hidden_draw_passes_no_fragment) {
  driver_rig rig(create_tested_screen, size, size);
  test_depth_less(rig);
  // This fill comes before either query begins, so it is not counted. It leaves a depth of 0.25,
  // and the next fill at 0.75 is not less than that, so every fragment fails.
  rig.fill(red, 0.25f);
  const scoped_query counter(rig, PIPE_QUERY_OCCLUSION_COUNTER), predicate(rig, PIPE_QUERY_OCCLUSION_PREDICATE);
  counter.begin();
  predicate.begin();
  rig.fill(green, 0.75f);
  predicate.end();
  counter.end();
  EXPECT_EQ(counter.result().u64, 0u);
  EXPECT_FALSE(predicate.result().b);

  // The same query object is begun again. The hidden draw left the depth at 0.25, so 0.125 passes
  // and the answer turns from false to true.
  predicate.begin();
  rig.fill(green, 0.125f);
  predicate.end();
  EXPECT_TRUE(predicate.result().b);
}

TEST(spanpipe_queries, times_come_from_the_monotonic_clock) {
  driver_rig rig(create_tested_screen, size, size);
  const scoped_query stamp(rig, PIPE_QUERY_TIMESTAMP), elapsed(rig, PIPE_QUERY_TIME_ELAPSED),
      disjoint(rig, PIPE_QUERY_TIMESTAMP_DISJOINT);
  const uint64_t before = default_get_timestamp(rig.screen);
  elapsed.begin();
  disjoint.begin();
  rig.fill(red);
  // A timestamp has no interval, so it is ended without ever being begun.
  stamp.end();
  disjoint.end();
  elapsed.end();
  const uint64_t after = default_get_timestamp(rig.screen);

  const uint64_t time = stamp.result().u64;
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  // The elapsed query begins after the first clock reading and ends before the second, so its
  // interval cannot be the longer one.
  EXPECT_LE(elapsed.result().u64, after - before);
  const query_result frequency = disjoint.result();
  // A frequency of 1'000'000'000 ticks a second means that times are in nanoseconds.
  EXPECT_EQ(frequency.timestamp_disjoint.frequency, 1'000'000'000u);
  EXPECT_FALSE(frequency.timestamp_disjoint.disjoint);
}

// The second of two overlapping queries must not disturb what the first counts.
TEST(spanpipe_queries, overlapping_statistics_queries_each_count_their_own_draws) {
  driver_rig rig(create_tested_screen, size, size);
  const scoped_query outer(rig, PIPE_QUERY_PIPELINE_STATISTICS), inner(rig, PIPE_QUERY_PIPELINE_STATISTICS);
  // The outer query spans all three fills, the inner one only the green fill between its own begin
  // and end.
  outer.begin();
  rig.fill(red);
  inner.begin();
  rig.fill(green);
  inner.end();
  rig.fill(red);
  outer.end();

  constexpr unsigned corners = 4, triangles = 2;
  const pipe_query_data_pipeline_statistics once = inner.result().pipeline_statistics,
                                            thrice = outer.result().pipeline_statistics;
  EXPECT_EQ(once.ia_vertices, corners);
  EXPECT_EQ(once.ia_primitives, triangles);
  EXPECT_EQ(once.vs_invocations, corners);
  EXPECT_EQ(once.ps_invocations, pixels);
  // Three quads give 12 vertices, 6 triangles and 768 fragments.
  EXPECT_EQ(thrice.ia_vertices, 3 * corners);
  EXPECT_EQ(thrice.ia_primitives, 3 * triangles);
  EXPECT_EQ(thrice.ps_invocations, 3 * pixels);
  EXPECT_EQ(thrice.cs_invocations, 0u);
}

// A condition on a query that counted fragments renders unless it is inverted; one that counted none, the reverse.
TEST(spanpipe_queries, the_render_condition_follows_the_query_and_its_inversion) {
  // A row renders exactly when hidden and inverted are equal.
  const struct {
    bool hidden, inverted, renders;
  } cases[] = {{false, false, true}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << "hidden " << row.hidden << ", inverted " << row.inverted);
    driver_rig rig(create_tested_screen, size, size);
    test_depth_less(rig);
    rig.fill(red, 0.5f);
    const scoped_query counter(rig, PIPE_QUERY_OCCLUSION_COUNTER);
    counter.begin();
    // Both fills are red, so the target is red whether or not this one passes, and green can only
    // come from the conditional fill below.
    rig.fill(red, row.hidden ? 0.75f : 0.25f);
    counter.end();

    // With the depth test left on, the green fill could be dropped for its depth; without it, only
    // the condition decides.
    rig.tests = {};
    rig.pipe->render_condition(rig.pipe, counter.get(), row.inverted, PIPE_RENDER_COND_WAIT);
    rig.fill(green);
    EXPECT_TRUE(is_near(rig.pixel(3, 3), row.renders ? green : red));
    // A null query lifts the condition, and does so before counter is destroyed at the end of the
    // round.
    rig.pipe->render_condition(rig.pipe, nullptr, false, PIPE_RENDER_COND_WAIT);
    rig.fill(green);
    EXPECT_TRUE(is_near(rig.pixel(3, 3), green)) << "without a condition";
  }
}

}  // namespace
}  // namespace brelind
