#include <gtest/gtest.h>

#include <cstring>

#include "compiler/nir/core/builder.h"
#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/query/query.h"
#include "fake_screen.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "support/zarn/resource_templates.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

// What the device counts with: pipeline statistics, and stream queries (with transform feedback).
struct counting_device {
  bool statistics = true;
  bool streams = true;
};

class zarn_queries : public zarn_fake_screen {
 protected:
  void SetUp() override {
    count_with({});
    make_screen();
  }
  // For the screens made from now on. A feature that the device lacks comes with its commands missing.
  void count_with(counting_device counts) {
    prepare_device_ = [counts](fake_device& device) {
      device.features.pipelineStatisticsQuery = counts.statistics;
      if (!counts.streams) {
        fake_vulkan().missing = {"vkCmdBeginQueryIndexedEXT", "vkCmdEndQueryIndexedEXT"};
        return;
      }
      device.extensions.push_back("VK_EXT_transform_feedback");
      device.fill_features = [earlier = std::move(device.fill_features)](VkBaseOutStructure& next) {
        if (earlier) earlier(next);
        if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT)
          reinterpret_cast<VkPhysicalDeviceTransformFeedbackFeaturesEXT&>(next).transformFeedback = VK_TRUE;
      };
      device.fill_properties = [earlier = std::move(device.fill_properties)](VkBaseOutStructure& next) {
        if (earlier) earlier(next);
        if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT)
          reinterpret_cast<VkPhysicalDeviceTransformFeedbackPropertiesEXT&>(next).transformFeedbackQueries = VK_TRUE;
      };
    };
  }
  void TearDown() override {
    fake_vulkan().finish_work();
    for (query_object* query : queries_) ctx_->destroy_query(ctx_, query);
    destroy_screen();
  }

  query_object* create(pipe_query_type type, unsigned index = 0) {
    query_object* query = ctx_->create_query(ctx_, type, index);
    if (query) queries_.push_back(query);
    return query;
  }
  // A batch ends inside rendering and the next rendering resumes what it suspended.
  void split(bool copy_between) {
    ctx_->targets.in_rp = !copy_between;
    flush();
    ctx_->targets.in_rp = true;
    zarn_resume_queries(ctx_);
  }
  query_result result(query_object* query, bool wait = true, bool* ready = nullptr) {
    query_result value{};
    const bool done = ctx_->get_query_result(ctx_, query, wait, &value);
    if (ready) *ready = done;
    return value;
  }
  size_t count(const char* command) const {
    return std::count(fake_vulkan().query_commands.begin(), fake_vulkan().query_commands.end(), command);
  }

  std::vector<query_object*> queries_;
};

TEST_F(zarn_queries, an_occlusion_query_waits_for_rendering_to_begin) {
  query_object* query = create(PIPE_QUERY_OCCLUSION_COUNTER);
  ctx_->begin_query(ctx_, query);
  EXPECT_EQ(count("begin"), 0u);
  ctx_->targets.in_rp = true;
  zarn_resume_queries(ctx_);
  EXPECT_EQ(count("reset"), 1u);
  EXPECT_EQ(count("begin"), 1u);
  ctx_->end_query(ctx_, query);
  EXPECT_EQ(count("end"), 1u);
  EXPECT_EQ(result(query).u64, 1u);
}

// Over 500 starts between a begin and an end: two pools of slots and two groups of result buffers, and the sum
// counts each start once.
TEST_F(zarn_queries, a_query_split_over_many_batches_sums_every_start) {
  query_object* query = create(PIPE_QUERY_OCCLUSION_COUNTER);
  ctx_->targets.in_rp = true;
  ctx_->begin_query(ctx_, query);
  for (int i = 0; i < 600; i++) split(false);
  ctx_->end_query(ctx_, query);
  EXPECT_EQ(fake_vulkan().query_pools, 2);
  EXPECT_EQ(result(query).u64, 601u);
  ctx_->targets.in_rp = false;
  ctx_->begin_query(ctx_, query);  // lets go of every slot: the pools go with the batch
  EXPECT_EQ(fake_vulkan().query_pools, 2);
  flush();
  zarn_batch_reset_all(ctx_);
  EXPECT_EQ(fake_vulkan().query_pools, 0);
}

// Two Vulkan queries to a start, copied at every suspension: each start's results are copied once, and the starts
// resumed after a copy are not skipped.
TEST_F(zarn_queries, starts_of_several_vulkan_queries_are_each_copied_once) {
  fake_vulkan().query_value = [](VkQueryType, uint32_t, uint32_t result) { return uint64_t(result + 1); };
  query_object* query = create(PIPE_QUERY_PRIMITIVES_GENERATED);  // counted from statistics and a stream query
  ctx_->targets.in_rp = true;
  ctx_->begin_query(ctx_, query);
  for (int i = 0; i < 4; i++) split(true);
  ctx_->end_query(ctx_, query);
  EXPECT_EQ(result(query).u64, 5u * 2);  // clipping invocations, the second value, of five starts
  EXPECT_EQ(fake_vulkan().copies, 5u * 2);
}

// A primitives-generated query counts with the pipeline statistics and, where stream output exists, a stream query
// too; with neither, the draws are counted on the CPU (below). Stream queries alone cannot count without stream
// output, and a stream other than the first needs them.
TEST_F(zarn_queries, a_primitives_generated_query_counts_with_what_the_device_has) {
  struct device_case {
    counting_device counts;
    unsigned index;
    bool made;
    int pools;
    size_t begins, indexed_begins;
  };
  const device_case cases[] = {
      {{true, true}, 0, true, 2, 1, 1},   {{true, false}, 0, true, 1, 1, 0},  {{false, false}, 0, true, 0, 0, 0},
      {{false, true}, 0, false, 0, 0, 0}, {{true, false}, 1, false, 0, 0, 0}, {{true, true}, 1, true, 2, 1, 1},
  };
  for (const device_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "statistics " << c.counts.statistics << ", streams " << c.counts.streams
                                    << ", stream " << c.index);
    destroy_screen();
    count_with(c.counts);
    make_screen();
    fake_vulkan().query_value = [](VkQueryType, uint32_t, uint32_t result) { return uint64_t(result + 1); };
    query_object* query = ctx_->create_query(ctx_, PIPE_QUERY_PRIMITIVES_GENERATED, c.index);
    EXPECT_EQ(query != nullptr, c.made);
    if (!query) continue;
    ctx_->targets.in_rp = true;
    ctx_->begin_query(ctx_, query);
    ctx_->end_query(ctx_, query);
    ctx_->targets.in_rp = false;
    EXPECT_EQ(fake_vulkan().query_pools, c.pools);
    EXPECT_EQ(count("begin"), c.begins);
    EXPECT_EQ(count("begin indexed"), c.indexed_begins);
    // The clipping invocations, the statistics' second value; or the stream's primitives needed.
    EXPECT_EQ(result(query).u64, c.pools ? 2u : 0u);
    fake_vulkan().finish_work();
    ctx_->destroy_query(ctx_, query);
  }
}

// A query that the device has nothing to count with is not made; the screen offers statistics one at a time.
TEST_F(zarn_queries, queries_that_the_device_cannot_count_are_not_made) {
  struct refusal_case {
    counting_device counts;
    pipe_query_type type;
    unsigned index;
    bool made;
  };
  constexpr unsigned last_statistic = 10;  // compute-shader invocations
  const refusal_case cases[] = {
      {{true, true}, PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, last_statistic, true},
      {{true, true}, PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, last_statistic + 1, false},
      {{false, true}, PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, 0, false},
      {{true, true}, PIPE_QUERY_PIPELINE_STATISTICS, 0, false},
      {{true, true}, PIPE_QUERY_PRIMITIVES_EMITTED, 3, true},
      {{true, true}, PIPE_QUERY_PRIMITIVES_EMITTED, zarn_xfb_streams, false},
      {{true, false}, PIPE_QUERY_PRIMITIVES_EMITTED, 0, false},
      {{true, false}, PIPE_QUERY_SO_OVERFLOW_PREDICATE, 0, false},
      {{true, false}, PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE, 0, false},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " index " << c.index << ", statistics "
                                    << c.counts.statistics << ", streams " << c.counts.streams);
    destroy_screen();
    count_with(c.counts);
    make_screen();
    EXPECT_EQ(screen_->caps.pipeline_statistics_query_2, c.counts.statistics);
    EXPECT_FALSE(screen_->caps.pipeline_statistics_query);
    query_object* query = ctx_->create_query(ctx_, c.type, c.index);
    EXPECT_EQ(query != nullptr, c.made);
    if (query) ctx_->destroy_query(ctx_, query);
  }
}

// A query whose result buffers cannot be made is not made either, and leaves nothing behind.
TEST_F(zarn_queries, a_query_without_result_buffers_is_not_made) {
  const int buffers = fake_vulkan().buffers;
  for (const pipe_query_type type : {PIPE_QUERY_OCCLUSION_COUNTER, PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE}) {
    fake_vulkan().results["vkCreateBuffer"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, -1};
    EXPECT_EQ(ctx_->create_query(ctx_, type, 0), nullptr) << type;
    fake_vulkan().results.clear();
    EXPECT_EQ(fake_vulkan().buffers, buffers) << type;
  }
  // Without memory for them, the buffers made for the query go again.
  fake_vulkan().results["vkAllocateMemory"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, -1};
  EXPECT_EQ(ctx_->create_query(ctx_, PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE, 0), nullptr);
  fake_vulkan().results.clear();
  EXPECT_EQ(fake_vulkan().buffers, buffers);
}

// An overflow predicate counts only starts that ran with stream output: without it, the stream counters say nothing
// of an overflow, whatever they hold.
TEST_F(zarn_queries, overflow_predicates_without_stream_output_are_false) {
  fake_vulkan().query_value = [](VkQueryType, uint32_t, uint32_t result) { return uint64_t(result ? 9 : 4); };
  for (const pipe_query_type type : {PIPE_QUERY_SO_OVERFLOW_PREDICATE, PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE}) {
    query_object* query = create(type);
    ctx_->targets.in_rp = true;
    ctx_->begin_query(ctx_, query);
    split(true);
    ctx_->end_query(ctx_, query);
    ctx_->targets.in_rp = false;
    EXPECT_FALSE(result(query).b) << type;
  }
}

// A query ended without ever starting, as one begun and ended outside rendering, counted nothing, and that result
// is available: in a buffer, its availability word is one and its value zero, for both sizes.
TEST_F(zarn_queries, a_query_ended_without_a_start_is_available_with_nothing_counted) {
  query_object* query = create(PIPE_QUERY_OCCLUSION_COUNTER);
  ctx_->begin_query(ctx_, query);
  ctx_->end_query(ctx_, query);
  EXPECT_EQ(count("begin"), 0u);
  // In host memory, which the fake device reads and writes as it is.
  const auto words = ref<pipe_resource>::adopt(
      screen_->resource_create(screen_, buffer_template(64, PIPE_USAGE_STAGING, PIPE_BIND_QUERY_BUFFER)));
  ASSERT_TRUE(words);
  const uint32_t garbage[16] = {7, 7, 7, 7, 7, 7, 7, 7};
  ctx_->buffer_subdata(ctx_, words.get(), PIPE_MAP_WRITE, 0, sizeof garbage, garbage);
  ctx_->get_query_result_resource(ctx_, query, 0, PIPE_QUERY_TYPE_U32, -1, words.get(), 0);
  ctx_->get_query_result_resource(ctx_, query, 0, PIPE_QUERY_TYPE_U32, 0, words.get(), 4);
  ctx_->get_query_result_resource(ctx_, query, 0, PIPE_QUERY_TYPE_U64, -1, words.get(), 8);
  ctx_->get_query_result_resource(ctx_, query, 0, PIPE_QUERY_TYPE_U64, 0, words.get(), 16);
  zarn_resource* res = zarn_resource_of(words.get());
  ASSERT_TRUE(res->obj->host_visible);
  const auto* bytes = static_cast<const uint8_t*>(zarn_bo_map(screen_, res->obj->bo.get()));
  ASSERT_NE(bytes, nullptr);
  uint32_t written[6];
  std::memcpy(written, bytes, sizeof written);
  zarn_bo_unmap(screen_, res->obj->bo.get());
  EXPECT_EQ(std::vector<uint32_t>(std::begin(written), std::end(written)), (std::vector<uint32_t>{1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(result(query).u64, 0u);
}

// Polling a query that its batch has not finished: after ten polls a single start may be read from its slot, as the
// sum would read it; several starts are not.
TEST_F(zarn_queries, polls_read_a_slot_only_for_a_single_start) {
  fake_vulkan().query_value = [](VkQueryType, uint32_t, uint32_t) { return uint64_t(7); };
  query_object* single = create(PIPE_QUERY_OCCLUSION_PREDICATE);
  query_object* split_query = create(PIPE_QUERY_OCCLUSION_COUNTER);
  fake_vulkan().stalled = true;  // no batch finishes; each copies the results as it ends its rendering
  ctx_->targets.in_rp = true;
  ctx_->begin_query(ctx_, single);
  ctx_->begin_query(ctx_, split_query);
  ctx_->end_query(ctx_, single);
  for (int i = 0; i < 2; i++) split(false);
  ctx_->end_query(ctx_, split_query);
  ctx_->targets.in_rp = false;
  bool ready = true;
  for (int poll = 0; poll < 10; poll++) {
    result(single, false, &ready);
    EXPECT_FALSE(ready) << poll;
    result(split_query, false, &ready);
    EXPECT_FALSE(ready) << poll;
  }
  const query_result peeked = result(single, false, &ready);
  EXPECT_TRUE(ready);
  EXPECT_TRUE(peeked.b);
  result(split_query, false, &ready);
  EXPECT_FALSE(ready);
  fake_vulkan().finish_work();
  EXPECT_EQ(result(split_query, false, &ready).u64, 21u);
  EXPECT_TRUE(ready);
}

TEST_F(zarn_queries, elapsed_time_is_given_in_nanoseconds) {
  screen_->info.props.limits.timestampPeriod = 2.0f;
  fake_vulkan().query_value = [](VkQueryType, uint32_t slot, uint32_t) { return uint64_t(slot ? 5'000 : 1'000); };
  query_object* query = create(PIPE_QUERY_TIME_ELAPSED);
  ctx_->begin_query(ctx_, query);  // at once, even outside rendering
  EXPECT_EQ(count("timestamp"), 1u);
  flush();
  ctx_->end_query(ctx_, query);
  EXPECT_EQ(result(query).u64, 8'000u);

  query_object* stamp = create(PIPE_QUERY_TIMESTAMP);
  ctx_->end_query(ctx_, stamp);
  EXPECT_EQ(result(stamp).u64, 10'000u);  // its one slot, the pool's next, holds 5000 ticks
}

TEST_F(zarn_queries, queries_without_a_vulkan_query) {
  query_object* disjoint = create(PIPE_QUERY_TIMESTAMP_DISJOINT);
  EXPECT_EQ(result(disjoint).timestamp_disjoint.frequency, 1'000'000'000u);
  // The count fills all 64 bits of the result; a poll first leaves it to the waited read, which starts it again.
  query_object* passes = create(ZARN_QUERY_RENDER_PASSES);
  ctx_->queries->render_passes = 3;
  const auto read_over_garbage = [&](bool wait) {
    query_result value;
    std::memset(&value, 0xa5, sizeof value);
    EXPECT_TRUE(ctx_->get_query_result(ctx_, passes, wait, &value));
    return value.u64;
  };
  EXPECT_EQ(read_over_garbage(false), 3u);
  EXPECT_EQ(read_over_garbage(true), 3u);
  EXPECT_EQ(read_over_garbage(true), 0u);
  ctx_->queries->render_passes = uint64_t(1) << 33;
  EXPECT_EQ(read_over_garbage(true), uint64_t(1) << 33);
  EXPECT_EQ(fake_vulkan().query_pools, 0);
  pipe_driver_query_info info{};
  ASSERT_EQ(screen_->get_driver_query_info(screen_, 0, nullptr), 1);
  ASSERT_EQ(screen_->get_driver_query_info(screen_, 0, &info), 1);
  EXPECT_STREQ(info.name, "render-passes");
  EXPECT_EQ(info.query_type, ZARN_QUERY_RENDER_PASSES);
  pipe_driver_query_group_info group{};
  ASSERT_EQ(screen_->get_driver_query_group_info(screen_, 0, &group), 1);
  EXPECT_STREQ(group.name, "Zarn counters");
  EXPECT_EQ(group.num_queries, 1u);
}

// Without the extension the condition is decided when it is set; an answer not there yet lets rendering go on.
TEST_F(zarn_queries, render_conditions_are_decided_on_the_cpu_without_the_extension) {
  struct condition_case {
    uint64_t samples;
    bool inverted;
    pipe_render_cond_mode mode;
    bool stalled;
    bool passes;
  };
  const condition_case cases[] = {
      {0, false, PIPE_RENDER_COND_WAIT, false, false},  {3, false, PIPE_RENDER_COND_WAIT, false, true},
      {0, true, PIPE_RENDER_COND_WAIT, false, true},    {3, true, PIPE_RENDER_COND_BY_REGION_WAIT, false, false},
      {0, false, PIPE_RENDER_COND_NO_WAIT, true, true},
  };
  for (const condition_case& c : cases) {
    fake_vulkan().query_value = [&](VkQueryType, uint32_t, uint32_t) { return c.samples; };
    fake_vulkan().stalled = c.stalled;
    query_object* query = create(PIPE_QUERY_OCCLUSION_COUNTER);
    ctx_->targets.in_rp = true;
    ctx_->begin_query(ctx_, query);
    ctx_->end_query(ctx_, query);
    ctx_->targets.in_rp = false;
    ctx_->render_condition(ctx_, query, c.inverted, c.mode);
    EXPECT_EQ(zarn_render_condition_passes(ctx_), c.passes) << c.samples << " " << c.inverted << " " << c.mode;
    ctx_->render_condition(ctx_, nullptr, false, PIPE_RENDER_COND_WAIT);
    EXPECT_TRUE(zarn_render_condition_passes(ctx_));
    fake_vulkan().finish_work();
    fake_vulkan().stalled = false;
  }
  EXPECT_EQ(count("begin conditional"), 0u);
}

TEST_F(zarn_queries, render_conditions_use_the_gpu_with_the_extension) {
  destroy_screen();
  make_screen(ZARN_DEBUG_FLUSHSYNC, {"VK_EXT_conditional_rendering"}, true, [](VkBaseOutStructure& next) {
    if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONDITIONAL_RENDERING_FEATURES_EXT)
      reinterpret_cast<VkPhysicalDeviceConditionalRenderingFeaturesEXT&>(next).conditionalRendering = VK_TRUE;
  });
  ASSERT_TRUE(screen_->info.have_EXT_conditional_rendering);
  query_object* query = create(PIPE_QUERY_OCCLUSION_PREDICATE);
  ctx_->targets.in_rp = true;
  ctx_->begin_query(ctx_, query);
  ctx_->end_query(ctx_, query);
  const size_t copies = count("copy");
  ctx_->render_condition(ctx_, query, true, PIPE_RENDER_COND_WAIT);  // one start: its slot is the predicate
  EXPECT_EQ(count("copy"), copies + 1);
  // The copy ended rendering, as Vulkan copies no query results inside it; the next render pass begins the condition.
  EXPECT_FALSE(ctx_->targets.in_rp);
  EXPECT_EQ(count("begin conditional"), 0u);
  ctx_->targets.in_rp = true;
  zarn_begin_conditional_render(ctx_);
  EXPECT_EQ(count("begin conditional"), 1u);
  EXPECT_TRUE(zarn_render_condition_passes(ctx_));  // the GPU decides
  ctx_->render_condition(ctx_, nullptr, false, PIPE_RENDER_COND_WAIT);
  EXPECT_EQ(count("end conditional"), 1u);
}

TEST_F(zarn_queries, a_query_destroyed_in_use_goes_with_its_batch) {
  query_object* query = ctx_->create_query(ctx_, PIPE_QUERY_TIME_ELAPSED, 0);
  ctx_->begin_query(ctx_, query);
  const int buffers = fake_vulkan().buffers;
  ctx_->destroy_query(ctx_, query);
  EXPECT_EQ(fake_vulkan().buffers, buffers);
  flush();
  zarn_batch_reset_all(ctx_);
  EXPECT_EQ(fake_vulkan().buffers, buffers - 1);
}

// Draws on a full context: a statistic that counts differently with stream output or line loops restarts its query
// when the draw's conditions change, so that each start is read as it was counted. No program is bound, so each draw
// stops once it has settled its queries.
class zarn_draw_queries : public zarn_queries {
 protected:
  void SetUp() override {
    count_with({});
    make_full_screen();
  }
  void make_full_screen() {
    make_screen(ZARN_DEBUG_FLUSHSYNC, {"VK_KHR_dynamic_rendering"}, false);
    ctx_ = create_test_context(screen_);
    ASSERT_NE(ctx_, nullptr);
    ctx_->targets.in_rp = true;  // rendering has begun
  }
  void TearDown() override {
    if (ctx_) ctx_->targets.in_rp = false;
    zarn_queries::TearDown();
  }
  void draw(vorl_prim mode) {
    pipe_draw_info info{};
    info.mode = mode;
    info.instance_count = 1;
    const pipe_draw_start_count_bias range{0, 4, 0};
    ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, std::span(&range, 1));
  }
};

TEST_F(zarn_draw_queries, line_loops_restart_the_vertex_count) {
  fake_vulkan().query_value = [](VkQueryType, uint32_t, uint32_t) { return uint64_t(8); };
  query_object* vertices = create(PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, 0);
  ctx_->begin_query(ctx_, vertices);
  draw(VORL_PRIM_LINE_STRIP);
  draw(VORL_PRIM_LINE_STRIP);
  draw(VORL_PRIM_LINE_LOOP);  // drawn as lines, which take each vertex twice
  draw(VORL_PRIM_LINE_LOOP);
  ctx_->end_query(ctx_, vertices);
  EXPECT_EQ(count("begin"), 2u);
  EXPECT_EQ(result(vertices).u64, 8u + 8u / 2);
}

TEST_F(zarn_draw_queries, stream_output_restarts_the_generated_primitive_count) {
  // Without stream output the emulated count is the clipping invocations (statistic 1), with it the stream's count.
  fake_vulkan().query_value = [](VkQueryType type, uint32_t, uint32_t result) {
    return uint64_t(type == VK_QUERY_TYPE_PIPELINE_STATISTICS ? 10 : 100) * (result + 1);
  };
  query_object* generated = create(PIPE_QUERY_PRIMITIVES_GENERATED);
  ref<pipe_resource> captured = buffer(64, PIPE_BIND_STREAM_OUTPUT);
  stream_output_target* target = ctx_->create_stream_output_target(ctx_, captured.get(), 0, 64);
  ASSERT_NE(target, nullptr);
  ctx_->begin_query(ctx_, generated);
  draw(VORL_PRIM_POINTS);
  const uint32_t offset = 0;
  ctx_->set_stream_output_targets(ctx_, {&target, 1}, {&offset, 1}, VORL_PRIM_POINTS);
  draw(VORL_PRIM_POINTS);
  ctx_->set_stream_output_targets(ctx_, {}, {}, VORL_PRIM_POINTS);
  ctx_->end_query(ctx_, generated);
  EXPECT_EQ(result(generated).u64, 20u + 200u);
  ctx_->stream_output_target_destroy(ctx_, target);
}

// A query begun before rendering begins with the draw that opens the pass, and counts that draw as it is drawn.
TEST_F(zarn_draw_queries, a_query_resumed_by_the_first_draw_of_a_pass_counts_it_as_drawn) {
  fake_vulkan().query_value = [](VkQueryType type, uint32_t, uint32_t result) {
    return uint64_t(type == VK_QUERY_TYPE_PIPELINE_STATISTICS ? 10 : 100) * (result + 1);
  };
  ref<pipe_resource> captured = buffer(64, PIPE_BIND_STREAM_OUTPUT);
  stream_output_target* target = ctx_->create_stream_output_target(ctx_, captured.get(), 0, 64);
  ASSERT_NE(target, nullptr);
  const uint32_t offset = 0;
  ctx_->set_stream_output_targets(ctx_, {&target, 1}, {&offset, 1}, VORL_PRIM_POINTS);
  ctx_->targets.in_rp = false;
  query_object* generated = create(PIPE_QUERY_PRIMITIVES_GENERATED);
  ctx_->begin_query(ctx_, generated);
  draw(VORL_PRIM_POINTS);
  ASSERT_TRUE(ctx_->targets.in_rp);
  ctx_->set_stream_output_targets(ctx_, {}, {}, VORL_PRIM_POINTS);
  ctx_->end_query(ctx_, generated);
  EXPECT_EQ(result(generated).u64, 200u);  // the stream's count, not the clipping invocations
  ctx_->stream_output_target_destroy(ctx_, target);
}

// On a device with neither statistics nor stream queries each draw adds its primitives, as the device draws them,
// from begin to end; draws while queries are paused do not count, and the result is ready at once.
TEST_F(zarn_draw_queries, without_device_counters_the_draws_are_counted_on_the_cpu) {
  destroy_screen();
  count_with({false, false});
  make_full_screen();
  query_object* generated = create(PIPE_QUERY_PRIMITIVES_GENERATED);
  ASSERT_NE(generated, nullptr);
  for (int round = 0; round < 2; ++round) {
    ctx_->begin_query(ctx_, generated);
    draw(VORL_PRIM_POINTS);          // 4
    draw(VORL_PRIM_LINE_STRIP);      // 3
    draw(VORL_PRIM_TRIANGLE_STRIP);  // 2
    draw(VORL_PRIM_QUADS);           // 2 triangles
    ctx_->set_active_query_state(ctx_, false);
    draw(VORL_PRIM_POINTS);
    ctx_->set_active_query_state(ctx_, true);
    ctx_->end_query(ctx_, generated);
    draw(VORL_PRIM_POINTS);
    bool ready = false;
    EXPECT_EQ(result(generated, false, &ready).u64, 11u) << round;
    EXPECT_TRUE(ready);
  }
  EXPECT_TRUE(fake_vulkan().query_commands.empty());
  EXPECT_EQ(fake_vulkan().query_pools, 0);
}

// Under rasterizer discard a device may count no primitives, so while a statistics-counted query runs, or waits
// suspended for the next rendering, rasterization stays on and the colour writes go off; its end gives discard back.
TEST_F(zarn_draw_queries, a_generated_primitive_count_keeps_rasterization_on_under_discard) {
  pipe_rasterizer_state templ{};
  templ.rasterizer_discard = true;
  const rasterizer_handle discarding = ctx_->create_rasterizer_state(ctx_, templ);
  templ.rasterizer_discard = false;
  const rasterizer_handle drawing = ctx_->create_rasterizer_state(ctx_, templ);
  const auto discards = [&] { return bool(ctx_->gfx_pipeline_state.dyn_state2.rasterizer_discard); };
  ctx_->bind_rasterizer_state(ctx_, discarding);
  ASSERT_TRUE(discards());
  query_object* generated = create(PIPE_QUERY_PRIMITIVES_GENERATED);
  ctx_->begin_query(ctx_, generated);
  EXPECT_FALSE(discards());
  EXPECT_TRUE(ctx_->disable_color_writes);
  split(false);  // suspended and resumed
  EXPECT_FALSE(discards());
  EXPECT_TRUE(ctx_->disable_color_writes);
  ctx_->bind_rasterizer_state(ctx_, drawing);  // nothing to hold: the colour writes come back
  EXPECT_FALSE(ctx_->disable_color_writes);
  ctx_->bind_rasterizer_state(ctx_, discarding);
  EXPECT_FALSE(discards());
  EXPECT_TRUE(ctx_->disable_color_writes);
  ctx_->targets.in_rp = false;
  flush();  // ends it suspended
  ctx_->end_query(ctx_, generated);
  EXPECT_TRUE(discards());
  EXPECT_FALSE(ctx_->disable_color_writes);
  ctx_->bind_rasterizer_state(ctx_, nullptr);
  ctx_->delete_rasterizer_state(ctx_, discarding);
  ctx_->delete_rasterizer_state(ctx_, drawing);
}

// Compute invocations are counted only outside render passes: a query of them begins with the next dispatch, also
// when it is begun while rendering.
TEST_F(zarn_draw_queries, compute_invocations_are_counted_from_the_next_dispatch) {
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_COMPUTE, &screen_->nir_options);
  b.shader->info.workgroup_size = {8, 1, 1};
  const compute_handle program =
      ctx_->create_compute_state(ctx_, {.ir_type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)});
  ASSERT_NE(program, nullptr);
  ctx_->bind_compute_state(ctx_, program);
  pipe_grid_info grid{};
  grid.block[0] = 8;
  grid.block[1] = grid.block[2] = grid.grid[0] = grid.grid[1] = grid.grid[2] = 1;
  for (const bool rendering : {false, true}) {
    SCOPED_TRACE(rendering ? "begun while rendering" : "begun outside rendering");
    fake_vulkan().query_commands.clear();
    ctx_->targets.in_rp = rendering;
    query_object* invocations = create(PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, 10);
    ctx_->begin_query(ctx_, invocations);
    EXPECT_EQ(count("begin"), 0u);
    ctx_->pipe_context::launch_grid(ctx_, grid);
    EXPECT_EQ(count("begin"), 1u);
    ctx_->end_query(ctx_, invocations);
    EXPECT_EQ(count("end"), 1u);
    EXPECT_EQ(result(invocations).u64, 1u);
  }
  EXPECT_EQ(fake_vulkan().dispatches, 2u);
  ctx_->bind_compute_state(ctx_, nullptr);
  ctx_->delete_compute_state(ctx_, program);
}

}  // namespace
}  // namespace brelind
