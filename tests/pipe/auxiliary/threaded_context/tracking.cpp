// What the application's thread knows without the driver: busy buffers, the replacement of their storage and where
// it is rebound, whether a query's end has been flushed, and how a render pass uses its attachments.
#include <gtest/gtest.h>

#include <cstring>

#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "recording_driver.h"

namespace brelind {
namespace {

// Drives a wrapped context through its recorded calls and checks the bookkeeping that recording
// leaves behind, mostly before the driver has run anything. Each test records some calls, reads
// the wrapper's or the buffer's state, then flushes where it needs to see what reached the driver.
// Buffer tests build on a rig whose driver reports no buffer busy, so a busy answer comes from the
// wrapper's own batches. Render pass tests build on a second rig that has a framebuffer bound from
// the start. What the driver's callbacks see goes into variables at file level, so a test has to
// read them after the replay.
struct replacement {
  pipe_resource *dst, *src;
  unsigned num_rebinds;
  // The mask has one bit for each kind of binding to be redone, and the identity is the one the
  // buffer had before the replacement.
  uint32_t rebind_mask, delete_buffer_id;
};
// Shared by the tests of this file; the constructor of tracking_rig empties it, so two such rigs
// must not be in use at once.
std::vector<replacement> replacements;

// Keeps bare pointers without taking references, so they serve for comparison while the test still
// holds the buffer.
void note_replacement(pipe_context*, pipe_resource* dst, pipe_resource* src, unsigned num_rebinds, uint32_t mask,
                      uint32_t delete_buffer_id) {
  replacements.push_back({dst, src, num_rebinds, mask, delete_buffer_id});
}

// A driver that names its buffers and says that none is busy on its side.
struct tracking_rig {
  tracking_rig() {
    screen.give_buffer_ids = true;
    replacements.clear();
    // Answering false for every buffer leaves the decision to the marks in unfinished batches.
    options.resource_busy = [](pipe_screen*, pipe_resource*, uint32_t) { return false; };
    pipe = screen.wrapped(&options, note_replacement, &wrapper);
  }
  // Runs before the members are destroyed, so the screen still exists while the context goes.
  ~tracking_rig() { pipe->destroy(pipe); }

  recording_screen screen;
  tc_wrap_options options;
  tc_context_wrapper* wrapper = nullptr;
  pipe_context* pipe = nullptr;
};

TEST(threaded_context_tracking, a_buffer_is_busy_while_an_unfinished_batch_uses_it) {
  tracking_rig rig;
  const ref<pipe_resource> buffer = ref<pipe_resource>::adopt(rig.screen.buffer(64));
  const ref<pipe_resource> other = ref<pipe_resource>::adopt(rig.screen.buffer(64));
  EXPECT_FALSE(tc_is_buffer_busy(*rig.wrapper, buffer.get(), PIPE_MAP_READ_WRITE));
  const pipe_vertex_buffer vertices{false, 0, {.resource = ref(buffer)}};
  rig.pipe->set_vertex_buffers(rig.pipe, std::span(&vertices, 1));
  EXPECT_TRUE(tc_is_buffer_busy(*rig.wrapper, buffer.get(), PIPE_MAP_READ_WRITE));
  EXPECT_FALSE(tc_is_buffer_busy(*rig.wrapper, other.get(), PIPE_MAP_READ_WRITE));
  // An identity that is 16384 more marks the same bit, and counts as busy too.
  tc_state(other.get()).buffer_id_unique = tc_state(buffer.get()).buffer_id_unique + TC_BUFFER_ID_BITS;
  // Identities 5 and 16389, for instance, share a bit. Such a collision errs towards busy, which
  // costs a needless wait or new storage but never overwrites data in use.
  EXPECT_TRUE(tc_is_buffer_busy(*rig.wrapper, other.get(), PIPE_MAP_READ_WRITE));
  rig.pipe->flush(rig.pipe, nullptr, 0);
  // The buffer is still bound as a vertex buffer here: what counts is its use by an unfinished
  // batch, not the binding.
  EXPECT_FALSE(tc_is_buffer_busy(*rig.wrapper, buffer.get(), PIPE_MAP_READ_WRITE));
}

TEST(threaded_context_tracking, without_the_drivers_answer_every_buffer_is_busy) {
  recording_screen screen;
  tc_context_wrapper* wrapper = nullptr;
  // Without options there is no callback to ask, so even a buffer that no call has used must be
  // taken as busy.
  pipe_context* pipe = screen.wrapped(nullptr, nullptr, &wrapper);
  const ref<pipe_resource> buffer = ref<pipe_resource>::adopt(screen.buffer(64));
  EXPECT_TRUE(tc_is_buffer_busy(*wrapper, buffer.get(), PIPE_MAP_READ));
  pipe->destroy(pipe);
}

TEST(threaded_context_tracking, a_busy_buffer_gets_new_storage_and_is_rebound_where_it_was) {
  tracking_rig rig;
  const ref<pipe_resource> buffer = ref<pipe_resource>::adopt(rig.screen.buffer(64));
  // Read now, because the invalidation gives the buffer a new identity.
  const uint32_t old_id = tc_state(buffer.get()).buffer_id_unique;
  // The context adopts a reference for each binding.
  const pipe_vertex_buffer vertices[] = {{false, 0, {.resource = ref(buffer)}}, {false, 16, {.resource = ref(buffer)}}};
  rig.pipe->set_vertex_buffers(rig.pipe, vertices);
  const pipe_constant_buffer constants{buffer, 0, 64, nullptr};
  rig.pipe->set_constant_buffer(rig.pipe, VORL_SHADER_FRAGMENT, 0, constants);

  // The bindings above are still in an unflushed batch, so the buffer is busy and its storage
  // cannot be reused.
  rig.pipe->invalidate_resource(rig.pipe, buffer.get());
  tc_resource_state& state = tc_state(buffer.get());
  EXPECT_NE(state.latest, buffer.get());
  EXPECT_NE(state.buffer_id_unique, old_id);
  // The binding tables hold identities, not pointers. They have to follow the new identity at
  // recording time, before the driver has heard of the replacement.
  EXPECT_EQ(rig.wrapper->bindings.vertex_buffers[0], state.buffer_id_unique);
  EXPECT_EQ(rig.wrapper->bindings.const_buffers[VORL_SHADER_FRAGMENT][0], state.buffer_id_unique);
  EXPECT_TRUE(state.valid_range.is_empty());

  rig.pipe->flush(rig.pipe, nullptr, 0);
  ASSERT_EQ(replacements.size(), 1u);
  EXPECT_EQ(replacements[0].dst, buffer.get());
  EXPECT_EQ(replacements[0].num_rebinds, 2u);
  // Constant buffer bits start at the vertex shader's and go on by shader stage, so the stage's
  // number is the offset.
  EXPECT_EQ(replacements[0].rebind_mask, (1u << TC_BINDING_VERTEX_BUFFER) |
                                             (1u << (TC_BINDING_CONSTANT_BUFFER_VS + unsigned(VORL_SHADER_FRAGMENT))));
  EXPECT_EQ(replacements[0].delete_buffer_id, old_id);
}

TEST(threaded_context_tracking, an_idle_buffer_keeps_its_storage_and_only_a_writable_one_its_data) {
  tracking_rig rig;
  const ref<pipe_resource> writable = ref<pipe_resource>::adopt(rig.screen.buffer(64));
  const ref<pipe_resource> unbound = ref<pipe_resource>::adopt(rig.screen.buffer(64));
  const pipe_shader_buffer binding{writable, 0, 64};
  // The last argument marks slot 0 as writable. A shader may then write the whole bound range, so
  // binding alone makes those 64 bytes count as valid.
  rig.pipe->set_shader_buffers(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::span(&binding, 1), 0, 1);
  // Filled by hand, since this buffer is neither bound nor written; otherwise an empty range after
  // the invalidation would prove nothing.
  tc_buffer_range_add(unbound.get(), tc_state(unbound.get()).valid_range, 0, 64);
  rig.pipe->flush(rig.pipe, nullptr, 0);

  rig.pipe->invalidate_resource(rig.pipe, writable.get());
  rig.pipe->invalidate_resource(rig.pipe, unbound.get());
  // A shader can still write through the binding, so forgetting the range would let a later map
  // treat live bytes as unused.
  EXPECT_FALSE(tc_state(writable.get()).valid_range.is_empty());
  EXPECT_TRUE(tc_state(unbound.get()).valid_range.is_empty());
  EXPECT_EQ(tc_state(writable.get()).latest, writable.get());
  rig.pipe->flush(rig.pipe, nullptr, 0);
  EXPECT_TRUE(replacements.empty());
}

TEST(threaded_context_tracking, a_query_whose_end_was_flushed_needs_no_wait) {
  recording_screen screen;
  tc_context_wrapper* wrapper = nullptr;
  pipe_context* pipe = screen.wrapped(nullptr, nullptr, &wrapper);
  recording_context& driver = recording_of(wrapper->driver);
  query_object* query = pipe->create_query(pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
  EXPECT_TRUE(pipe->begin_query(pipe, query));
  pipe->end_query(pipe, query);
  pipe->flush(pipe, nullptr, 0);
  // A probe left in the unflushed batch: had the result waited for the batches, the driver would
  // have seen this call.
  pipe->set_sample_mask(pipe, 1);
  query_result result{};
  ASSERT_TRUE(pipe->get_query_result(pipe, query, true, &result));
  EXPECT_EQ(result.u64, 1u);
  EXPECT_EQ(driver.of("set_sample_mask").size(), 0u);  // not waited for

  // Ended again and not flushed: the answer waits for the end.
  pipe->begin_query(pipe, query);
  pipe->end_query(pipe, query);
  ASSERT_TRUE(pipe->get_query_result(pipe, query, true, &result));
  // An answer given without waiting would still be the 1 of the first end.
  EXPECT_EQ(result.u64, 2u);
  pipe->destroy_query(pipe, query);
  pipe->destroy(pipe);
}

struct pass_rig {
  pass_rig() {
    options.track_render_passes = true;
    pipe = screen.wrapped(&options, nullptr, &wrapper);
    const ref<pipe_resource> colour = ref<pipe_resource>::adopt(screen.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 8, 8));
    const ref<pipe_resource> depth = ref<pipe_resource>::adopt(screen.texture(PIPE_FORMAT_Z24_UNORM_S8_UINT, 8, 8));
    framebuffer.nr_cbufs = 2;
    pipe_resource* const textures[] = {colour.get(), colour.get(), depth.get()};
    for (size_t i = 0; i < std::size(surfaces); ++i)
      surfaces[i] = ref<pipe_surface>::adopt(pipe->create_surface(pipe, textures[i], {}));
    framebuffer.cbufs[0] = surfaces[0];
    framebuffer.cbufs[1] = surfaces[1];
    framebuffer.zsbuf = surfaces[2];
    pipe->set_framebuffer_state(pipe, framebuffer);
  }
  ~pass_rig() {
    // The unbinding is itself recorded, so the flush must follow it before the surfaces can be
    // released.
    pipe->set_framebuffer_state(pipe, {});
    pipe->flush(pipe, nullptr, 0);
    // The surfaces go before the context that made them, with the framebuffer record's references to them.
    framebuffer = {};
    for (ref<pipe_surface>& surface : surfaces) surface = nullptr;
    pipe->destroy(pipe);
  }
  // Ask again after each call instead of keeping the reference, because the wrapper moves on to
  // another record when a new pass opens.
  const tc_pass_usage& usage() const { return *wrapper->pass_recording; }
  void draw() {
    const pipe_draw_start_count_bias range{0, 3, 0};
    pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, std::span(&range, 1));
  }

  recording_screen screen;
  tc_wrap_options options;
  tc_context_wrapper* wrapper = nullptr;
  pipe_context* pipe = nullptr;
  ref<pipe_surface> surfaces[3];  // the framebuffer's two colour buffers and its depth buffer
  pipe_framebuffer_state framebuffer{};
};

TEST(threaded_context_render_passes, a_clear_before_the_first_draw_needs_no_load) {
  pass_rig rig;
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {}, 1, 0);
  EXPECT_EQ(rig.usage().cbuf_clear, 1);
  EXPECT_EQ(rig.usage().cbuf_load, 0);
  rig.draw();
  // The draw loads each colour buffer not cleared before it: ~1 cut to eight bits is 0xfe, which
  // includes slots with nothing bound.
  EXPECT_EQ(rig.usage().cbuf_load, uint8_t(~1u));
  EXPECT_TRUE(rig.usage().zsbuf_load);
  EXPECT_TRUE(rig.usage().has_draw);
}

TEST(threaded_context_render_passes, a_depth_clear_after_a_draw_is_partial) {
  pass_rig rig;
  rig.draw();
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_DEPTH, nullptr, {}, 1, 0);
  // The draw has already used the old depth, so this clear cannot stand in for the load at the
  // start of the pass.
  EXPECT_FALSE(rig.usage().zsbuf_clear);
  EXPECT_TRUE(rig.usage().zsbuf_clear_partial);
}

TEST(threaded_context_render_passes, a_new_framebuffer_after_a_draw_opens_a_new_pass) {
  pass_rig rig;
  rig.draw();
  const tc_pass_usage* first = &rig.usage();
  // The framebuffer is the same as before; the draw in between is what makes setting it open a new
  // pass.
  rig.pipe->set_framebuffer_state(rig.pipe, rig.framebuffer);
  EXPECT_NE(&rig.usage(), first);
  EXPECT_TRUE(first->ready.is_signalled());
  EXPECT_FALSE(rig.usage().has_draw);
}

// What the driver reads of the pass when it replays a draw.
tc_pass_usage seen_by_driver;
// The hook below captures nothing and is handed the driver's context, so it finds the wrapper
// through this variable, which must be set before the draw is replayed.
tc_context_wrapper* replaying;

TEST(threaded_context_render_passes, a_wait_inside_a_pass_marks_every_colour_attachment_loaded) {
  pass_rig rig;
  replaying = rig.wrapper;
  recording_of(rig.wrapper->driver).draw_vbo = [](pipe_context*, const pipe_draw_info&, unsigned,
                                                  const pipe_draw_indirect_info*,
                                                  std::span<const pipe_draw_start_count_bias>) {
    std::memcpy(&seen_by_driver, tc_get_pass_usage(replaying), TC_PASS_USAGE_BITS_SIZE);
  };
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {}, 1, 0);
  rig.draw();
  // Replays the batch while the pass is still open, when later calls could yet use other
  // attachments.
  tc_wait_and_drain(*rig.wrapper);
  EXPECT_EQ(seen_by_driver.cbuf_clear, 1);
  // Each of the eight bits must be cleared or loaded: clear 0x01 with load 0xfe gives 0xff, and a
  // load of 0xff would pass too.
  EXPECT_EQ(seen_by_driver.cbuf_load | seen_by_driver.cbuf_clear, 0xff);
  EXPECT_TRUE(seen_by_driver.has_draw);
}

}  // namespace
}  // namespace brelind
