// Draws through the threaded context: which driver calls the records become, how runs of single draws merge, and
// which draw id each range gets.
#include <gtest/gtest.h>

#include <cstring>

#include "pipe/auxiliary/threaded_context/records.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "recording_driver.h"

namespace brelind {

// Declared in brelind itself rather than in the unnamed namespace below: comparing two vectors of
// ranges finds this operator by argument-dependent lookup, which does not look into an unnamed
// namespace.
static bool operator==(const pipe_draw_start_count_bias& a, const pipe_draw_start_count_bias& b) {
  return a.start == b.start && a.count == b.count && a.index_bias == b.index_bias;
}

namespace {

// The calls go in through the wrapped `pipe`, and `driver` is the recording context behind it,
// where the results are read. The rig holds one reference to the index buffer, which the reference
// counts in the tests include.
struct draw_rig : wrapped_recording_driver {
  recording_context& driver = recording_of(wrapper->driver);
  ref<pipe_resource> indices = ref<pipe_resource>::adopt(screen.buffer(4096));

  // The flush has the wrapper replay what it recorded before the list is read. The result is a
  // copy of all draws since the rig was made, not only of those since an earlier call.
  std::vector<recorded_draw> replayed() {
    pipe->flush(pipe, nullptr, 0);
    return driver.draws;
  }
  // The returned information holds a reference to the index buffer for as long as it lives, so a
  // test that keeps it in a variable counts one more than the rig's own.
  pipe_draw_info indexed() const {
    pipe_draw_info info{.mode = VORL_PRIM_TRIANGLES, .index_size = 2, .instance_count = 1};
    info.index.resource = indices;
    return info;
  }
  void draw(const pipe_draw_info& info, pipe_draw_start_count_bias range, unsigned drawid_offset = 0) {
    pipe->draw_vbo(pipe, info, drawid_offset, nullptr, std::span(&range, 1));
  }
};

using ranges = std::vector<pipe_draw_start_count_bias>;

TEST(threaded_context_draws, single_draws_that_differ_only_in_their_ranges_replay_as_one) {
  draw_rig rig;
  const pipe_draw_info info = rig.indexed();
  rig.draw(info, {0, 3, 0});
  rig.draw(info, {3, 3, 0});
  rig.draw(info, {6, 3, 0});
  // The bias may differ between merged draws, because it belongs to the range: 0, 0, 0 and 5 end
  // up in one call, which then has to say that its bias varies.
  rig.draw(info, {9, 3, 5});
  const std::vector<recorded_draw> seen = rig.replayed();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].draws, (ranges{{0, 3, 0}, {3, 3, 0}, {6, 3, 0}, {9, 3, 5}}));
  EXPECT_TRUE(seen[0].info.index_bias_varies);
  EXPECT_EQ(seen[0].index_buffer, rig.indices.get());
  EXPECT_EQ(seen[0].drawid_offset, 0u);
  // Each merged record gave its reference back: only the rig's and that of `info` are left.
  EXPECT_EQ(rig.indices->reference.count(), 2);
}

// The GL draw path writes its vertex buffers and draws into records of its own: the driver receives them as the
// threaded context's own calls would give them, and drops the references that they carry.
TEST(threaded_context_draws, records_filled_by_the_caller_replay_as_calls) {
  draw_rig rig;
  const ref<pipe_resource> vertices = ref<pipe_resource>::adopt(rig.screen.buffer(256));
  // Each of the two slots gets a reference of its own to the same buffer, at offsets 0 and 16. The
  // replay has to drop both, which leaves the test's single one.
  pipe_vertex_buffer* slots = tc_add_call_slots(rig.wrapper, 2);
  for (unsigned i = 0; i < 2; ++i)
    slots[i] = {.is_user_buffer = false, .buffer_offset = 16 * i, .buffer = {ref(vertices)}};
  tc_draw_single* draw = tc_add_draw_call(rig.wrapper, rig.indices.get());
  // The assignment brings a reference to the index buffer into the record; after the replay only
  // the rig's is left.
  draw->info = rig.indexed();
  draw->info.min_index = 6;  // the start and the count of the range
  draw->info.max_index = 3;
  draw->index_bias = 4;

  const std::vector<recorded_draw> seen = rig.replayed();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].draws, (ranges{{6, 3, 4}}));
  EXPECT_EQ(seen[0].index_buffer, rig.indices.get());
  ASSERT_EQ(rig.driver.of("set_vertex_buffers").size(), 1u);
  EXPECT_EQ(vertices->reference.count(), 1);
  EXPECT_EQ(rig.indices->reference.count(), 1);
}

TEST(threaded_context_draws, a_record_between_two_single_draws_keeps_them_apart) {
  draw_rig rig;
  const pipe_draw_info info = rig.indexed();
  rig.draw(info, {0, 3, 0});
  // The draws around this call are otherwise mergeable, so only the record between them can keep
  // them apart.
  rig.pipe->set_sample_mask(rig.pipe, 1);
  rig.draw(info, {3, 3, 0});
  rig.draw(info, {6, 3, 0}, 1);  // a draw id of its own is never merged
  // Back at draw id 0, this one cannot join the draw before it either, so four calls go in and
  // four come out.
  rig.draw(info, {9, 3, 0});
  const std::vector<recorded_draw> seen = rig.replayed();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].drawid_offset, 1u);
  EXPECT_FALSE(seen[0].info.index_bias_varies);
}

TEST(threaded_context_draws, different_state_in_the_draw_information_keeps_draws_apart) {
  draw_rig rig;
  pipe_draw_info info = rig.indexed();
  rig.draw(info, {0, 3, 0});
  info.instance_count = 2;
  rig.draw(info, {0, 3, 0});
  // The information still carries the index buffer here, but with an index size of 0 the draw is
  // not indexed and the driver must see no buffer.
  info.index_size = 0;
  rig.draw(info, {0, 3, 0});
  const std::vector<recorded_draw> seen = rig.replayed();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].index_buffer, nullptr);
}

// Each record of a split multi-draw carries the draw id of its first range, so that gl_DrawID goes on counting.
TEST(threaded_context_draws, a_multi_draw_split_over_records_keeps_counting_draw_ids) {
  draw_rig rig;
  pipe_draw_info info = rig.indexed();
  info.increment_draw_id = true;
  ranges draws(1000);
  // Every range is different, so one that is lost, repeated or moved at a split shows up when the
  // pieces are joined and compared.
  for (uint32_t i = 0; i < draws.size(); ++i) draws[i] = {i, 3, int32_t(i)};
  rig.pipe->draw_vbo(rig.pipe, info, 5, nullptr, draws);
  const std::vector<recorded_draw> seen = rig.replayed();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].draws.size(), 507u);  // the capacity of a record on an empty batch
  // The first record starts at id 5 and holds 507 ranges, so the next call must carry 512, and the
  // remaining 493 ranges count on from there.
  unsigned next_id = 5;
  ranges all;
  for (const recorded_draw& call : seen) {
    EXPECT_EQ(call.drawid_offset, next_id);
    next_id += unsigned(call.draws.size());
    all.insert(all.end(), call.draws.begin(), call.draws.end());
  }
  EXPECT_EQ(all, draws);
}

TEST(threaded_context_draws, without_increment_every_range_of_a_multi_draw_has_the_given_draw_id) {
  draw_rig rig;
  // 800 ranges are more than the 507 that fit in one record, so the draw is split and the id is
  // checked on more than one call.
  const ranges draws(800, {0, 3, 0});
  rig.pipe->draw_vbo(rig.pipe, rig.indexed(), 7, nullptr, draws);
  for (const recorded_draw& call : rig.replayed()) EXPECT_EQ(call.drawid_offset, 7u);
}

TEST(threaded_context_draws, an_indirect_draw_keeps_its_draw_id_and_its_buffers) {
  draw_rig rig;
  const ref<pipe_resource> commands = ref<pipe_resource>::adopt(rig.screen.buffer(64));
  const pipe_draw_indirect_info indirect{.offset = 16, .stride = 20, .draw_count = 2, .buffer = commands};
  // The ranges of an indirect draw come from its buffer, so the one passed along is left at zero.
  const pipe_draw_start_count_bias draw{};
  rig.pipe->draw_vbo(rig.pipe, rig.indexed(), 3, &indirect, std::span(&draw, 1));
  EXPECT_EQ(commands->reference.count(), 3);  // the test's, its draw record's and the recorded call's
  const std::vector<recorded_draw> seen = rig.replayed();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].indirect);
  EXPECT_EQ(seen[0].drawid_offset, 3u);
  // The record's reference is gone after the replay; the test's and that of `indirect` remain.
  EXPECT_EQ(commands->reference.count(), 2);
}

TEST(threaded_context_draws, user_indices_are_uploaded_and_an_empty_draw_records_nothing) {
  draw_rig rig;
  const uint16_t indices[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  pipe_draw_info info{.mode = VORL_PRIM_TRIANGLES, .index_size = 2, .has_user_indices = true, .instance_count = 1};
  info.index.user = indices;
  // A count of 0 draws nothing, so this must not show up as a call in front of the other two.
  rig.draw(info, {3, 0, 0});
  // An empty range among others is kept, unlike an empty draw on its own: the driver sees all
  // three ranges, the last with a count of 0.
  const ranges draws = {{0, 3, 0}, {6, 3, 1}, {3, 0, 0}};
  rig.pipe->draw_vbo(rig.pipe, info, 0, nullptr, draws);
  rig.draw(info, {3, 3, 2});
  const std::vector<recorded_draw> seen = rig.replayed();
  ASSERT_EQ(seen.size(), 2u);
  for (const recorded_draw& call : seen) {
    EXPECT_FALSE(call.info.has_user_indices);
    ASSERT_NE(call.index_buffer, nullptr);
  }
  // The uploaded indices are where the ranges say.
  const auto& upload = static_cast<recording_buffer&>(*seen[0].index_buffer).bytes;
  // Reads index `i` of a range at the start the driver was given, which counts in indices of two
  // bytes within the uploaded buffer. Both calls are looked up in the first call's buffer, so the
  // two small uploads have to share it.
  const auto index_at = [&](const recorded_draw& call, unsigned range, unsigned i) {
    uint16_t value;
    std::memcpy(&value, upload.data() + (call.draws[range].start + i) * 2, 2);
    return value;
  };
  EXPECT_EQ(index_at(seen[0], 0, 0), 9);
  // The second range began at 6 in the caller's array, so its index 2 is element 8, whose value is
  // 1.
  EXPECT_EQ(index_at(seen[0], 1, 2), 1);
  EXPECT_EQ(seen[0].draws[1].index_bias, 1);
  EXPECT_EQ(seen[0].draws[2].count, 0u);
  EXPECT_EQ(index_at(seen[1], 0, 0), 6);
  EXPECT_EQ(seen[1].draws[0].index_bias, 2);
}

TEST(threaded_context_draws, vertex_state_draws_merge_only_with_the_same_elements) {
  draw_rig rig;
  pipe_vertex_state state{};
  state.screen = &rig.screen.screen;
  // The state lives on the test's stack, so the screen's destroy function must not free it.
  rig.screen.screen.vertex_state_destroy = [](pipe_screen*, pipe_vertex_state*) {};
  rig.driver.draw_vertex_state = [](pipe_context* pipe, pipe_vertex_state*, uint32_t mask, pipe_draw_vertex_state_info,
                                    std::span<const pipe_draw_start_count_bias> draws) {
    recording_context& context = recording_of(pipe);
    context.draws.push_back({{}, mask, {draws.begin(), draws.end()}, false});
  };
  const pipe_draw_vertex_state_info info{VORL_PRIM_TRIANGLES};
  const pipe_draw_start_count_bias draw{0, 3, 0};
  rig.pipe->draw_vertex_state(rig.pipe, &state, 1, info, std::span(&draw, 1));
  rig.pipe->draw_vertex_state(rig.pipe, &state, 1, info, std::span(&draw, 1));
  // Only the mask differs, 3 instead of 1, and that alone starts a second call; the two before it
  // become one call with two ranges.
  rig.pipe->draw_vertex_state(rig.pipe, &state, 3, info, std::span(&draw, 1));
  const std::vector<recorded_draw> seen = rig.replayed();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].draws.size(), 2u);
  EXPECT_EQ(seen[1].drawid_offset, 3u);  // the mask, as the stand-in records it
  EXPECT_EQ(state.reference.count(), 1);
}

}  // namespace
}  // namespace brelind
