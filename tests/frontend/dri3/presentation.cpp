/*
 * Drives the DRI3 loader against a small X server run by the test and checks what that server was
 * shown. The usual path is to initialise the drawable, ask for a back buffer, fill it through a
 * mapping, swap, and then read the server's list of presentations after a round trip. The fixture
 * owns the screen, the connection, the drawable and a context made on demand, and takes them down
 * in a fixed order. Other tests skip the server's timing by setting the drawable's counters or by
 * feeding hand-made events to the event handler.
 */
#include <drm_fourcc.h>
#include <gtest/gtest.h>
#include <xcb/present.h>
#include <xcb/sync.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <fcntl.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "brelind/context.h"
#include "brelind/drawable.h"
#include "brelind/image.h"
#include "brelind/loader_dri3.h"
#include "fake_loader.h"
#include "frontend/dri3/loader.h"
#include "support/main/scoped_environment.h"
#include "support/present/present_server.h"
#include "util/format/pipe_format.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

// The size of the server's window at the start, which many expected values below are worked out
// from.
constexpr int width = 32, height = 24;
constexpr unsigned rgba8_format = PIPE_FORMAT_B8G8R8A8_UNORM;

struct resize_log {
  int width = 0, height = 0, calls = 0;
};
// The callbacks are plain function pointers and can capture nothing, so the log has to be a
// global. It outlives each test, which is why tests that count calls first reset it or note the
// count.
resize_log resizes;

// The default callbacks report no current context and no current screen, so the loader has to
// manage without either. The resize callback reads the old call count before the whole log is
// replaced.
constexpr loader_dri3_drawable_ops ops = {
    .resize = [](loader_dri3_drawable*, int w, int h) { resizes = {w, h, resizes.calls + 1}; },
    .context_is_current = [](loader_dri3_drawable*) { return false; },
    .current_dri_context = [](loader_dri3_drawable*) -> dri_context* { return nullptr; },
    .current_dri_screen = []() -> dri_screen* { return nullptr; },
    .flush_before_swap = [](loader_dri3_drawable*, unsigned) {},
};

// The context that the loader's drawables see as current, where a test asks for one, and how often they asked.
dri_context* current_context = nullptr;
int current_context_asked = 0;

// Differs from the default callbacks only in the two that concern the context. The lambdas read
// globals, so a test can change the current context between calls without setting up the drawable
// again.
constexpr loader_dri3_drawable_ops ops_with_context = {
    .resize = ops.resize,
    .context_is_current = [](loader_dri3_drawable*) { return current_context != nullptr; },
    .current_dri_context =
        [](loader_dri3_drawable*) {
          ++current_context_asked;
          return current_context;
        },
    .current_dri_screen = ops.current_dri_screen,
    .flush_before_swap = ops.flush_before_swap,
};

// Member order matters here: members are destroyed in reverse, so the server and its connection go
// before the screen. TearDown runs earlier still, while all of them are alive.
class dri3_drawable : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.handle());
    ASSERT_FALSE(xcb_connection_has_error(server.connection()));
  }
  void TearDown() override {
    // The drawable goes first, since it was set up with the connection and the screen, then the
    // context, and the screen is closed last. The flag keeps this from touching a drawable that
    // was never set up, as in a test that does not call init.
    if (initialised) loader_dri3_drawable_fini(&draw);
    if (context) driDestroyContext(context);
    loader_dri3_close_screen(screen.handle());
  }

  void init(xcb_drawable_t drawable = present_server::window, int kind = LOADER_DRI3_DRAWABLE_WINDOW,
            bool multiplane_ok = false) {
    init_showing_on(screen.handle(), drawable, kind, multiplane_ok);
  }

  // With a display screen other than the one that renders, as on a second GPU.
  void init_showing_on(dri_screen* display, xcb_drawable_t drawable = present_server::window,
                       int kind = LOADER_DRI3_DRAWABLE_WINDOW, bool multiplane_ok = false) {
    // A failed assertion leaves only this helper and not the calling test. The flag below then
    // stays false, and TearDown leaves the drawable alone.
    ASSERT_EQ(loader_dri3_drawable_init(server.connection(), drawable, kind, screen.handle(), display, multiplane_ok,
                                        false, screen.rgba8_config(), &ops, &draw),
              0);
    initialised = true;
  }

  // Asks for the back buffer alone, so any other bit in the mask is an error. A failed request
  // gives null, which callers must check before they map or swap.
  dri_image* back_image() {
    dri_image_buffers buffers;
    if (!loader_dri3_get_buffers(draw.dri_drawable, rgba8_format, &stamp, &draw, DRI_IMAGE_BUFFER_BACK, &buffers))
      return nullptr;
    EXPECT_EQ(buffers.image_mask, unsigned(DRI_IMAGE_BUFFER_BACK));
    return buffers.back;
  }

  // The context is made at the first mapping and kept for the rest of the test, so tests that
  // never touch pixels do without one. A test that sets the context itself has it used here.
  void map(dri_image* image, unsigned flags, const std::function<void(uint8_t* pixels, int stride)>& use) {
    if (!context) context = driCreateNewContext(screen.handle(), screen.rgba8_config(), nullptr, nullptr);
    ASSERT_TRUE(context);
    int stride = 0;
    void* transfer = nullptr;
    // The mapping covers the drawable's present size and not the image's own, so the image must be
    // at least that large.
    auto* pixels =
        static_cast<uint8_t*>(dri2_map_image(context, image, 0, 0, draw.width, draw.height, flags, &stride, &transfer));
    ASSERT_TRUE(pixels);
    use(pixels, stride);
    dri2_unmap_image(context, image, transfer);
  }

  // Pixels take four bytes, so with a stride of 128 the pixel at 31, 23 starts at byte 23 × 128 +
  // 4 × 31 = 3068. If the mapping fails, the result is 0.
  uint32_t pixel(dri_image* image, int x, int y) {
    uint32_t value = 0;
    map(image, DRI_IMAGE_MAP_READ,
        [&](uint8_t* pixels, int stride) { std::memcpy(&value, pixels + y * stride + 4 * x, 4); });
    return value;
  }

  // Fills the image through the driver, as rendering would.
  void fill(dri_image* image, uint32_t value) {
    // Rows are placed by the stride that the driver returned, which may be larger than four bytes
    // times the width.
    map(image, DRI_IMAGE_MAP_WRITE, [&](uint8_t* pixels, int stride) {
      for (int y = 0; y < draw.height; ++y)
        for (int x = 0; x < draw.width; ++x) std::memcpy(pixels + y * stride + 4 * x, &value, 4);
    });
  }

  // What the server has shown, once it has handled every request so far.
  std::vector<present_server::presentation> shown() {
    // An X server handles the requests of one connection in order, so the reply to this harmless
    // request proves that it has dealt with all the earlier ones. Without the round trip the list
    // could miss a swap that is still on its way. Some tests call this only for that effect.
    std::free(xcb_get_input_focus_reply(server.connection(), xcb_get_input_focus(server.connection()), nullptr));
    return server.presentations();
  }

  // With target, divisor and remainder all 0, the swap interval decides when the frame is due. The
  // result is the number of the swap, counted from 1, or 0 if nothing was swapped.
  int64_t swap(const int* rectangles = nullptr, int count = 0) {
    return loader_dri3_swap_buffers_msc(&draw, 0, 0, 0, 0, rectangles, count, false);
  }

  fake_screen screen{"lanepipe"};
  present_server server{width, height};
  loader_dri3_drawable draw{};
  bool initialised = false;
  unsigned stamp = 0;
  dri_context* context = nullptr;
};

// What the server sends back for a request within a few seconds: its reply, or its error.
std::pair<xcb_reply<void>, xcb_reply<xcb_generic_error_t>> answer_to(xcb_connection_t* connection, unsigned sequence) {
  // Polling does not send what is still in the client's output buffer, so the request has to be
  // flushed first.
  xcb_flush(connection);
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls up to a deadline instead of blocking, so that a request left unanswered fails the test
  // and does not hang it. In that case both pointers stay null.
  while (!xcb_poll_for_reply(connection, sequence, &reply, &error) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {xcb_reply<void>(reply), xcb_reply<xcb_generic_error_t>(error)};
}

// The test server refuses the requests that it does not implement, as a server that lacks them does, so that a client
// never waits for their replies; and its XFixes, as a server's, takes no request before the client has agreed on a
// version.
TEST(present_server, refuses_requests_that_it_does_not_implement) {
  present_server server(width, height);
  xcb_connection_t* connection = server.connection();
  const xcb_xfixes_region_t region = xcb_generate_id(connection);
  // All the requests are sent before any answer is read. Creating a region has no reply, so it
  // must be a checked request: the error of an unchecked one would arrive among the events and not
  // under its sequence number.
  const unsigned refused[] = {xcb_dri3_buffers_from_pixmap(connection, present_server::plain_pixmap).sequence,
                              xcb_present_query_capabilities(connection, present_server::window).sequence,
                              xcb_sync_initialize(connection, XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION).sequence,
                              xcb_xfixes_create_region_checked(connection, region, 0, nullptr).sequence};
  for (const unsigned sequence : refused) {
    const auto [reply, error] = answer_to(connection, sequence);
    EXPECT_FALSE(reply);
    ASSERT_TRUE(error) << "request " << sequence << " went unanswered";
    EXPECT_EQ(error->error_code, XCB_REQUEST);
  }

  // The client offers version 5 and the server settles on its own, lower major version.
  const auto [reply, error] = answer_to(connection, xcb_xfixes_query_version(connection, 5, 0).sequence);
  ASSERT_TRUE(reply) << "the version went unanswered";
  EXPECT_EQ(static_cast<const xcb_xfixes_query_version_reply_t*>(reply.get())->major_version, 2u);
  // The same request with the same region id was refused above. Only the agreed version has
  // changed, and a null error now means success.
  EXPECT_FALSE(xcb_reply<xcb_generic_error_t>(
      xcb_request_check(connection, xcb_xfixes_create_region_checked(connection, region, 0, nullptr))));
}

TEST_F(dri3_drawable, presents_frames_in_order_from_shared_buffers) {
  init();
  EXPECT_EQ(draw.width, width);
  EXPECT_EQ(draw.height, height);
  constexpr uint32_t colours[] = {0xff0000ff, 0xff00ff00, 0xffff0000, 0xff808080};
  for (uint32_t colour : colours) {
    dri_image* back = back_image();
    ASSERT_TRUE(back);
    fill(back, colour);
    EXPECT_GT(swap(), 0);
  }
  int64_t ust = 0, msc = 0, sbc = 0;
  // A target of 0 waits for every swap sent so far, here four.
  ASSERT_TRUE(loader_dri3_wait_for_sbc(&draw, 0, &ust, &msc, &sbc));
  EXPECT_EQ(sbc, 4);
  const auto presented = shown();
  ASSERT_EQ(presented.size(), std::size(colours));
  for (size_t frame = 0; frame < presented.size(); ++frame) {
    EXPECT_EQ(presented[frame].serial, frame + 1);
    EXPECT_EQ(presented[frame].first_pixel, colours[frame]) << frame;
    // A count of -1 means that no damage region was sent, so the whole pixmap counts as changed.
    EXPECT_EQ(presented[frame].damage_boxes, -1);
  }
  EXPECT_NE(presented[0].pixmap, presented[1].pixmap);
  // The stamp moves on once per frame, from 0 to 4 over the four rounds.
  EXPECT_EQ(stamp, 4u);
}

// A server that takes buffers with modifiers may show them less well than it could.
TEST_F(dri3_drawable, allows_suboptimal_copies_where_the_server_takes_modifiers) {
  // The last argument permits buffers with modifiers, which init leaves off by default.
  init(present_server::window, LOADER_DRI3_DRAWABLE_WINDOW, true);
  dri_image* back = back_image();
  ASSERT_TRUE(back);
  fill(back, 0xff112233);
  ASSERT_GT(swap(), 0);
  const auto presented = shown();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_TRUE(presented[0].options & XCB_PRESENT_OPTION_SUBOPTIMAL);
  EXPECT_EQ(presented[0].first_pixel, 0xff112233u);
}

// The mode in which the server reports its presentations, the swap interval, and the number of
// back buffers that these two should lead to.
struct back_count_case {
  uint8_t mode;
  int interval;
  size_t buffers;
};

class dri3_back_buffers : public dri3_drawable, public testing::WithParamInterface<back_count_case> {};

// While the server holds every buffer, a new one is allocated up to the limit that the presentation mode sets.
TEST_P(dri3_back_buffers, are_allocated_up_to_the_limit_of_the_mode_and_reused) {
  const back_count_case& test = GetParam();
  server.set_mode(test.mode);
  // Long enough that no buffer comes back before the limit is reached, however slowly the test runs.
  server.set_idle_delay(std::chrono::milliseconds(300));
  init();
  loader_dri3_set_swap_interval(&draw, test.interval);
  // Five frames are one more than the highest limit among the cases, 4. In every case the last
  // frame therefore has to wait for a buffer and reuse it.
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_TRUE(back_image());
    ASSERT_GT(swap(), 0);
  }
  // The server's count shows that no pixmap was made and thrown away on the way, which the
  // drawable's own limit would not reveal.
  EXPECT_EQ(server.pixmaps_made(), test.buffers);
  EXPECT_EQ(size_t(draw.num_back), test.buffers);
}

// Copying needs two buffers. Flipping needs a third, as the server keeps the one on display, and
// an interval of 0 adds a fourth.
INSTANTIATE_TEST_SUITE_P(modes, dri3_back_buffers,
                         testing::Values(back_count_case{XCB_PRESENT_COMPLETE_MODE_COPY, 1, 2},
                                         back_count_case{XCB_PRESENT_COMPLETE_MODE_FLIP, 1, 3},
                                         back_count_case{XCB_PRESENT_COMPLETE_MODE_FLIP, 0, 4}));

TEST_F(dri3_drawable, waits_for_an_idle_buffer_rather_than_exceeding_the_limit) {
  server.set_idle_delay(std::chrono::milliseconds(60));
  init();
  // Two swaps put both permitted buffers in the server's hands, so the request that follows can
  // only wait.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(back_image());
    ASSERT_GT(swap(), 0);
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(back_image());
  // Part of the 60 ms may have passed before the clock was started, so only half of it is
  // demanded.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(server.pixmaps_made(), 2u);
}

TEST_F(dri3_drawable, targets_the_media_stream_count_of_the_swap_interval) {
  init();
  loader_dri3_set_swap_interval(&draw, 2);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(back_image());
    ASSERT_GT(swap(), 0);
    int64_t ust, msc, sbc;
    // Each swap is completed before the next is sent, so one swap at a time is outstanding and its
    // target is the last count plus 2 × 1. If a frame is shown at count 2, the next one aims at 4.
    ASSERT_TRUE(loader_dri3_wait_for_sbc(&draw, 0, &ust, &msc, &sbc));
  }
  const auto presented = shown();
  ASSERT_EQ(presented.size(), 3u);
  EXPECT_EQ(presented[0].target_msc, 2u);  // last_msc 0 + 2 × one outstanding swap.
  EXPECT_EQ(presented[1].target_msc, presented[0].msc + 2);
  EXPECT_EQ(presented[2].target_msc, presented[1].msc + 2);
  EXPECT_FALSE(presented[0].options & XCB_PRESENT_OPTION_ASYNC);

  // An interval of 0 asks for no wait at all, which the server sees as the async option.
  loader_dri3_set_swap_interval(&draw, 0);
  ASSERT_TRUE(back_image());
  ASSERT_GT(swap(), 0);
  EXPECT_TRUE(shown().back().options & XCB_PRESENT_OPTION_ASYNC);

  // Explicit targets: a remainder without a divisor is dropped.
  ASSERT_TRUE(back_image());
  ASSERT_GT(loader_dri3_swap_buffers_msc(&draw, 50, 0, 5, 0, nullptr, 0, false), 0);
  int64_t ust, msc, sbc;
  ASSERT_TRUE(loader_dri3_wait_for_sbc(&draw, 0, &ust, &msc, &sbc));
  EXPECT_EQ(shown().back().target_msc, 50u);
  EXPECT_EQ(shown().back().remainder, 0u);
  // The wait gives back the count at which the frame was really shown, so it matches the explicit
  // target exactly.
  EXPECT_EQ(msc, 50);
  // Waits for the screen's counter alone, with no swap pending. The counter may already have moved
  // on when the answer comes, hence the comparison with at least 60.
  EXPECT_TRUE(loader_dri3_wait_for_msc(&draw, 60, 0, 0, &ust, &msc, &sbc));
  EXPECT_GE(msc, 60);
}

// One thread reads the events while the others sleep until it has applied each one.
TEST_F(dri3_drawable, lets_several_threads_wait_for_swaps_while_one_presents) {
  init();
  server.set_idle_delay(std::chrono::milliseconds(2));
  // The waiters ask for swap 20 before any swap has been sent, so a target above the sent count
  // has to wait and not fail.
  constexpr int frames = 20, waiter_count = 3;
  // Events are selected at the first request for buffers.
  ASSERT_TRUE(back_image());
  std::atomic<int> satisfied = 0;
  std::vector<std::thread> waiters;
  for (int waiter = 0; waiter < waiter_count; ++waiter)
    waiters.emplace_back([&] {
      // Each thread has its own output variables. The success counter is shared and therefore
      // atomic.
      int64_t ust, msc, sbc;
      if (loader_dri3_wait_for_sbc(&draw, frames, &ust, &msc, &sbc) && sbc >= frames) ++satisfied;
    });
  for (int frame = 0; frame < frames; ++frame) {
    ASSERT_TRUE(back_image());
    ASSERT_GT(swap(), 0);
  }
  // The threads use the drawable and the locals by reference, so they must be finished before the
  // results are read and the test returns.
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(satisfied, waiter_count);
  // The additional request for buffers before the loop was not followed by a swap, so it adds no
  // presentation.
  EXPECT_EQ(shown().size(), size_t(frames));
}

TEST_F(dri3_drawable, reports_the_age_of_the_next_back_buffer) {
  init();
  ASSERT_TRUE(back_image());
  EXPECT_EQ(loader_dri3_query_buffer_age(&draw), 0);  // Never presented.
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(back_image());
    ASSERT_GT(swap(), 0);
    int64_t ust, msc, sbc;
    ASSERT_TRUE(loader_dri3_wait_for_sbc(&draw, 0, &ust, &msc, &sbc));
  }
  // Two buffers take turns: the next one was presented two swaps ago.
  ASSERT_TRUE(back_image());
  // Swaps 1 and 3 used one buffer and swap 2 the other. The frame about to be drawn is the fourth,
  // so its buffer is 4 - 2 = 2 frames old.
  EXPECT_EQ(loader_dri3_query_buffer_age(&draw), 2);
  // The query leaves a mark on the drawable, which later changes how a swap behaves when no buffer
  // is free.
  EXPECT_TRUE(draw.age_queried);
}

TEST_F(dri3_drawable, sends_up_to_64_damage_rectangles_and_the_whole_pixmap_beyond) {
  init();
  std::vector<int> rectangles;
  // Each rectangle is four numbers: x, y, width and height. The remainder keeps x between 0 and
  // 31, so rectangle 32 starts again at 0 and all of them lie inside the window.
  for (int i = 0; i < 65; ++i) rectangles.insert(rectangles.end(), {i % width, 0, 1, 1});
  // One rectangle, then the last count that is sent as a region and the first that is not.
  for (int count : {1, 64, 65}) {
    ASSERT_TRUE(back_image());
    ASSERT_GT(swap(rectangles.data(), count), 0);
  }
  const auto presented = shown();
  ASSERT_EQ(presented.size(), 3u);
  EXPECT_EQ(presented[0].damage_boxes, 1);
  EXPECT_EQ(presented[1].damage_boxes, 64);
  EXPECT_EQ(presented[2].damage_boxes, -1);
}

TEST_F(dri3_drawable, reallocates_its_buffers_when_the_window_is_resized) {
  init();
  dri_image* back = back_image();
  ASSERT_TRUE(back);
  ASSERT_GT(swap(), 0);
  // Noted before the resize, so that the later comparison proves that a new pixmap was made.
  const size_t made = server.pixmaps_made();
  server.resize(48, 40);
  int64_t ust, msc, sbc;
  ASSERT_TRUE(loader_dri3_wait_for_sbc(&draw, 0, &ust, &msc, &sbc));
  back = back_image();
  ASSERT_TRUE(back);
  EXPECT_EQ(draw.width, 48);
  EXPECT_EQ(draw.height, 40);
  EXPECT_EQ(resizes.width, 48);
  EXPECT_EQ(resizes.height, 40);
  int image_width = 0, image_height = 0;
  // The image is asked for its own size, because the drawable could report the new size while
  // still handing out an old buffer.
  ASSERT_TRUE(dri2_query_image(back, DRI_IMAGE_ATTRIB_WIDTH, &image_width));
  ASSERT_TRUE(dri2_query_image(back, DRI_IMAGE_ATTRIB_HEIGHT, &image_height));
  EXPECT_EQ(image_width, 48);
  EXPECT_EQ(image_height, 40);
  EXPECT_GT(server.pixmaps_made(), made);
  ASSERT_GT(swap(), 0);
}

TEST_F(dri3_drawable, treats_an_unknown_drawable_that_is_no_window_as_a_pbuffer) {
  init(present_server::plain_pixmap, LOADER_DRI3_DRAWABLE_UNKNOWN);
  dri_image_buffers buffers;
  // The kind is settled at the first request for buffers and not by init. Only that decision
  // matters here, so the result of the call is ignored.
  loader_dri3_get_buffers(draw.dri_drawable, rgba8_format, &stamp, &draw, DRI_IMAGE_BUFFER_BACK, &buffers);
  EXPECT_EQ(draw.kind, LOADER_DRI3_DRAWABLE_PBUFFER);
  // Present events are selected for windows only, so this drawable has no event queue to wait on.
  EXPECT_EQ(draw.special_events, nullptr);
}

// With adaptive sync on, the first swap asks the server for a variable refresh rate on the window.
TEST_F(dri3_drawable, asks_for_variable_refresh_at_the_first_swap_with_adaptive_sync) {
  init();
  EXPECT_FALSE(server.has_property("_VARIABLE_REFRESH"));
  // Switched on by hand after init, and the check above shows that init alone sets no property.
  draw.adaptive_sync = true;
  ASSERT_TRUE(back_image());
  ASSERT_GT(swap(), 0);
  // Called for its round trip: the server must have handled the property request before it is
  // asked about the property.
  shown();
  EXPECT_TRUE(draw.adaptive_sync_set);
  EXPECT_TRUE(server.has_property("_VARIABLE_REFRESH"));
}

// A pbuffer's swap completes at once and reaches the server as a copy, never as a presentation.
TEST_F(dri3_drawable, completes_a_pbuffer_swap_at_once_without_presenting) {
  init(present_server::plain_pixmap, LOADER_DRI3_DRAWABLE_UNKNOWN);
  dri_image_buffers buffers;
  ASSERT_TRUE(loader_dri3_get_buffers(draw.dri_drawable, rgba8_format, &stamp, &draw, DRI_IMAGE_BUFFER_BACK, &buffers));
  ASSERT_EQ(draw.kind, LOADER_DRI3_DRAWABLE_PBUFFER);
  EXPECT_EQ(swap(), 1);
  // The done count has already caught up, although no completion event will come for a drawable
  // without an event queue.
  EXPECT_EQ(draw.sbc_done, 1u);
  EXPECT_EQ(draw.buffers[draw.cur_back]->last_swap, 1u);
  EXPECT_TRUE(shown().empty());
}

// A forced copy asks the server to copy the pixmap rather than flip it, and keeps the buffer's contents as the source
// of the next back buffer.
TEST_F(dri3_drawable, asks_for_a_copy_when_the_swap_forces_one) {
  init();
  ASSERT_TRUE(back_image());
  // The slot is noted before the swap, since the next request for buffers may choose another.
  const int slot = draw.cur_back;
  ASSERT_GT(loader_dri3_swap_buffers_msc(&draw, 0, 0, 0, 0, nullptr, 0, true), 0);
  EXPECT_EQ(draw.blit_source, slot);
  ASSERT_FALSE(shown().empty());
  EXPECT_TRUE(shown().back().options & XCB_PRESENT_OPTION_COPY);
}

TEST_F(dri3_drawable, renders_a_pixmap_into_the_server_s_own_buffer) {
  init(present_server::plain_pixmap, LOADER_DRI3_DRAWABLE_PIXMAP);
  dri_image_buffers buffers;
  // No buffer is asked for by the mask, yet a pixmap still gets its front, because that is what
  // rendering goes to.
  ASSERT_TRUE(loader_dri3_get_buffers(draw.dri_drawable, rgba8_format, &stamp, &draw, 0, &buffers));
  EXPECT_EQ(buffers.image_mask, unsigned(DRI_IMAGE_BUFFER_FRONT));
  ASSERT_TRUE(buffers.front);
  EXPECT_FALSE(draw.has_fake_front);
  // The pixmap belongs to the server's side, so the loader must not treat it as one of its own.
  EXPECT_FALSE(draw.buffers[LOADER_DRI3_FRONT_ID]->own_pixmap);
  // The last pixel of the last row comes out right only if the size and the stride of the shared
  // buffer are right.
  EXPECT_EQ(pixel(buffers.front, width - 1, height - 1), present_server::plain_pixmap_colour);
}

// Whether the display GPU has a screen of its own, or only the render GPU has one.
class dri3_two_gpus : public dri3_drawable, public testing::WithParamInterface<bool> {
 protected:
  // Both cases differ from the rendering screen, so both must take the path with a linear copy.
  dri_screen* display() { return GetParam() ? display_screen.handle() : nullptr; }

  fake_screen display_screen{"lanepipe"};
};

// The server sees a linear copy on the render GPU, which each swap fills from the image that was rendered.
TEST_P(dri3_two_gpus, present_linear_copies_of_the_rendered_images) {
  ASSERT_TRUE(display_screen.handle());
  init_showing_on(display());
  constexpr uint32_t colours[] = {0xff0000ff, 0xff00ff00, 0xffff0000};
  for (uint32_t colour : colours) {
    dri_image* back = back_image();
    ASSERT_TRUE(back);
    fill(back, colour);
    // Read before the swap, while the current back slot is still the one that was just filled.
    const loader_dri3_buffer* buffer = dri3_back_buffer(draw);
    ASSERT_TRUE(buffer && buffer->linear_image);
    EXPECT_NE(buffer->linear_image, buffer->image);
    EXPECT_GT(swap(), 0);
  }
  const auto presented = shown();
  ASSERT_EQ(presented.size(), std::size(colours));
  for (size_t frame = 0; frame < presented.size(); ++frame)
    EXPECT_EQ(presented[frame].first_pixel, colours[frame]) << frame;
}

// A pixmap's front is a buffer of ours, filled from the pixmap through its linear copy.
TEST_P(dri3_two_gpus, give_a_pixmap_a_fake_front_with_its_contents) {
  init_showing_on(display(), present_server::plain_pixmap, LOADER_DRI3_DRAWABLE_PIXMAP);
  dri_image_buffers buffers;
  ASSERT_TRUE(loader_dri3_get_buffers(draw.dri_drawable, rgba8_format, &stamp, &draw, 0, &buffers));
  ASSERT_TRUE(buffers.front);
  // With a single GPU the same request gives the server's own buffer and no fake front.
  EXPECT_TRUE(draw.has_fake_front);
  EXPECT_TRUE(draw.buffers[LOADER_DRI3_FRONT_ID]->own_pixmap);
  EXPECT_EQ(pixel(buffers.front, width - 1, height - 1), present_server::plain_pixmap_colour);
}

INSTANTIATE_TEST_SUITE_P(display, dri3_two_gpus, testing::Values(true, false));

TEST_F(dri3_drawable, drops_the_fake_front_of_a_window_once_the_client_stops_asking) {
  init();
  dri_image_buffers buffers;
  ASSERT_TRUE(loader_dri3_get_buffers(draw.dri_drawable, rgba8_format, &stamp, &draw,
                                      DRI_IMAGE_BUFFER_BACK | DRI_IMAGE_BUFFER_FRONT, &buffers));
  EXPECT_EQ(buffers.image_mask, unsigned(DRI_IMAGE_BUFFER_BACK | DRI_IMAGE_BUFFER_FRONT));
  EXPECT_TRUE(draw.has_fake_front);
  ASSERT_TRUE(draw.buffers[LOADER_DRI3_FRONT_ID]);
  EXPECT_TRUE(draw.buffers[LOADER_DRI3_FRONT_ID]->own_pixmap);

  // While the front is to be copied into the next back buffer, it stays.
  draw.blit_source = LOADER_DRI3_FRONT_ID;
  ASSERT_TRUE(back_image());
  EXPECT_TRUE(draw.buffers[LOADER_DRI3_FRONT_ID]);
  // The copy was made by the request before this one. Nothing needs the front any more and the
  // client asks only for the back, so now it goes.
  ASSERT_TRUE(back_image());
  EXPECT_FALSE(draw.buffers[LOADER_DRI3_FRONT_ID]);
  EXPECT_FALSE(draw.has_fake_front);
}

TEST_F(dri3_drawable, refuses_a_pixmap_of_more_than_four_buffers_and_closes_their_files) {
  constexpr int planes = 5;
  // Laid out like a reply from the server: the fixed part, then the strides and offsets, then the
  // file descriptors, which xcb finds by position.
  struct {
    xcb_dri3_buffers_from_pixmap_reply_t reply;
    uint32_t strides[planes], offsets[planes];
    int fds[planes];
  } answer = {};
  answer.reply.nfd = planes;
  // The length counts the four-byte units after the fixed part: 5 strides and 5 offsets make 10.
  // File descriptors are not counted.
  answer.reply.length = 2 * planes;
  answer.reply.width = width;
  answer.reply.height = height;
  for (int& fd : answer.fds) fd = anonymous_file_create(4096, "plane").release();
  EXPECT_FALSE(loader_dri3_create_image_from_buffers(server.connection(), &answer.reply, DRM_FORMAT_ARGB8888,
                                                     screen.handle(), nullptr));
  // Asking for the flags of a closed descriptor fails with -1. The callee owns the files as soon
  // as it is called, even if it refuses the reply, so a caller must not close them again.
  for (int fd : answer.fds) EXPECT_EQ(fcntl(fd, F_GETFD), -1) << fd;
}

TEST_F(dri3_drawable, blocks_a_swap_until_a_buffer_is_free_when_asked_to_unless_the_age_was_queried) {
  scoped_environment environment;
  // Set before the second screen is made. The fixture's own screen already exists by now, which is
  // why this test sets up the drawable itself and does not call init.
  environment.set("block_on_depleted_buffers", "true");
  const fake_screen blocking("lanepipe");
  ASSERT_TRUE(blocking.handle());
  ASSERT_EQ(loader_dri3_drawable_init(server.connection(), present_server::window, LOADER_DRI3_DRAWABLE_WINDOW,
                                      blocking.handle(), blocking.handle(), false, false, blocking.rgba8_config(), &ops,
                                      &draw),
            0);
  initialised = true;
  ASSERT_TRUE(draw.block_when_depleted);
  server.set_idle_delay(std::chrono::milliseconds(60));
  ASSERT_TRUE(back_image());
  ASSERT_GT(swap(), 0);
  ASSERT_TRUE(back_image());
  auto start = std::chrono::steady_clock::now();
  // This swap hands over the second of two buffers, so it returns only when the first comes back.
  // As in the earlier test, half of the delay is enough proof.
  ASSERT_GT(swap(), 0);  // Both buffers are now with the server.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  // Called only to mark the age as queried, which turns the blocking off for the swaps that
  // follow.
  loader_dri3_query_buffer_age(&draw);
  ASSERT_TRUE(back_image());
  // Raised only after the back buffer is in hand, so that the request above still waits on the
  // short delay. A swap that blocked would now take about 20 seconds, and the limit of 10 tells
  // the two cases clearly apart.
  server.set_idle_delay(std::chrono::seconds(20));
  start = std::chrono::steady_clock::now();
  ASSERT_GT(swap(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  int64_t ust, msc, sbc;
  ASSERT_TRUE(loader_dri3_wait_for_sbc(&draw, 0, &ust, &msc, &sbc));
  // The local screen is destroyed when the test returns, before TearDown runs, so the drawable
  // must be finished here. Clearing the flag keeps TearDown from finishing it a second time.
  loader_dri3_drawable_fini(&draw);
  initialised = false;
  loader_dri3_close_screen(blocking.handle());
}

TEST_F(dri3_drawable, swaps_nothing_for_a_pixmap) {
  init(present_server::plain_pixmap, LOADER_DRI3_DRAWABLE_PIXMAP);
  // Set by hand, so that the 0 below cannot be due to a drawable that never asked for a back
  // buffer.
  draw.has_back = true;
  EXPECT_EQ(swap(), 0);
  EXPECT_TRUE(shown().empty());
}

TEST_F(dri3_drawable, drops_back_buffers_unused_for_more_than_200_swaps) {
  init();
  int slots[2];
  for (int& slot : slots) {
    ASSERT_TRUE(back_image());
    slot = draw.cur_back;
    ASSERT_GT(swap(), 0);
  }
  int64_t ust, msc, sbc;
  ASSERT_TRUE(loader_dri3_wait_for_sbc(&draw, 0, &ust, &msc, &sbc));
  ASSERT_NE(slots[0], slots[1]);
  // The first was presented 201 swaps ago, the second 200.
  draw.sbc_sent = draw.sbc_done = 201;
  ASSERT_TRUE(back_image());
  EXPECT_FALSE(draw.buffers[slots[0]]);
  ASSERT_TRUE(dri3_back_buffer(draw));
  EXPECT_EQ(dri3_back_buffer(draw)->last_swap, 0u);  // Allocated afresh.
  ASSERT_TRUE(draw.buffers[slots[1]]);
  EXPECT_EQ(draw.buffers[slots[1]]->last_swap, 2u);
  // The round trip lets the server handle the release of the old pixmap before the pixmaps are
  // counted.
  shown();
  // Two pixmaps from the first swaps and one new one were made. One has been freed, which leaves
  // two.
  EXPECT_EQ(server.pixmaps_made(), 3u);
  EXPECT_EQ(server.live_pixmaps(), 2u);
}

// Completion events as the server would send them, applied directly.
// A copy of part of the back buffer goes straight into the window, counted from the bottom as GL counts, and
// presents nothing.
TEST_F(dri3_drawable, copies_a_sub_rectangle_of_the_back_buffer_into_the_window) {
  init();
  dri_image* back = back_image();
  ASSERT_TRUE(back);
  constexpr uint32_t colour = 0xff3366cc;
  fill(back, colour);
  constexpr int x = 2, y = 3, w = 5, h = 4;
  loader_dri3_copy_sub_buffer(&draw, x, y, w, h, false);
  EXPECT_TRUE(shown().empty());
  // GL counts y from the bottom and the server from the top: 24 - 3 - 4 = 17, so the copy covers
  // rows 17 to 20 and columns 2 to 6.
  const int top = height - y - h;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) {
      const bool inside = column >= x && column < x + w && row >= top && row < top + h;
      // Pixels outside the rectangle must keep 0, the window's value before the copy.
      ASSERT_EQ(server.window_pixel(column, row), inside ? colour : 0u) << column << "," << row;
    }
}

// A flush of the drawable goes to the context that the loader says is current, which may have no drawable bound, and
// does nothing without one.
TEST_F(dri3_drawable, flushes_through_the_context_that_the_loader_says_is_current) {
  init();
  // Replaced after init, so that setting up the drawable does not ask for a context.
  draw.ops = &ops_with_context;
  context = driCreateNewContext(screen.handle(), screen.rgba8_config(), nullptr, nullptr);
  ASSERT_TRUE(context);
  ASSERT_TRUE(driBindContext(context, nullptr, nullptr));
  current_context_asked = 0;
  for (dri_context* current : {static_cast<dri_context*>(nullptr), context}) {
    current_context = current;
    for (unsigned flags : {0u, unsigned(DRI_FLUSH_DRAWABLE), unsigned(DRI_FLUSH_DRAWABLE | DRI_FLUSH_CONTEXT)})
      loader_dri3_flush(&draw, flags, DRI_THROTTLE_NONE);
  }
  // Two contexts times three sets of flags make six flushes, and each asks exactly once, even with
  // no flags or no context.
  EXPECT_EQ(current_context_asked, 6);
  // The global is cleared for the tests that follow, and the context is unbound before TearDown
  // destroys it.
  current_context = nullptr;
  EXPECT_TRUE(driUnbindContext(context));
  EXPECT_TRUE(shown().empty());
}

// With a fake front, waiting for X brings the window's contents into it, and waiting for GL sends them back.
TEST_F(dri3_drawable, exchanges_the_fake_front_with_the_window_when_waiting) {
  init();
  dri_image_buffers buffers;
  ASSERT_TRUE(loader_dri3_get_buffers(draw.dri_drawable, rgba8_format, &stamp, &draw,
                                      DRI_IMAGE_BUFFER_BACK | DRI_IMAGE_BUFFER_FRONT, &buffers));
  ASSERT_TRUE(buffers.front);
  const auto front_pixel = [&](int x, int y) { return pixel(buffers.front, x, y); };

  constexpr uint32_t from_x = 0xff102030, from_gl = 0xffa0b0c0;
  // Painted by the server itself, so the fake front can only learn of this colour through a copy.
  server.fill_window(from_x);
  loader_dri3_wait_x(&draw);
  // The server does the copying, so a round trip is needed before its result is read from the
  // shared buffer.
  std::free(xcb_get_input_focus_reply(server.connection(), xcb_get_input_focus(server.connection()), nullptr));
  // Two opposite corners show that the whole area was copied and not just its beginning.
  EXPECT_EQ(front_pixel(0, 0), from_x);
  EXPECT_EQ(front_pixel(width - 1, height - 1), from_x);

  fill(buffers.front, from_gl);
  loader_dri3_wait_gl(&draw);
  std::free(xcb_get_input_focus_reply(server.connection(), xcb_get_input_focus(server.connection()), nullptr));
  EXPECT_EQ(server.window_pixel(0, 0), from_gl);
  EXPECT_EQ(server.window_pixel(width - 1, height - 1), from_gl);
  EXPECT_TRUE(shown().empty());
}

// Without a fake front, neither wait copies anything.
TEST_F(dri3_drawable, waits_copy_nothing_without_a_fake_front) {
  init();
  ASSERT_TRUE(back_image());
  server.fill_window(0xff0000ff);
  loader_dri3_wait_x(&draw);
  loader_dri3_wait_gl(&draw);
  // A null drawable has to be accepted as well and do nothing.
  loader_dri3_wait_x(nullptr);
  shown();
  EXPECT_EQ(server.window_pixel(0, 0), 0xff0000ffu);
}

// The window's size is read again on request, and only a change is passed on.
TEST_F(dri3_drawable, updates_its_geometry_from_the_server_on_request) {
  init();
  // Setting up the drawable may itself have reported a size, so the count starts afresh here.
  resizes = {};
  loader_dri3_update_drawable_geometry(&draw);
  EXPECT_EQ(resizes.calls, 0);
  server.resize(48, 40);
  loader_dri3_update_drawable_geometry(&draw);
  EXPECT_EQ(draw.width, 48);
  EXPECT_EQ(draw.height, 40);
  EXPECT_EQ(resizes.calls, 1);
  EXPECT_EQ(resizes.width, 48);
  // The size has not changed since the last update, so the callback must stay silent.
  loader_dri3_update_drawable_geometry(&draw);
  EXPECT_EQ(resizes.calls, 1);
}

TEST_F(dri3_drawable, copies_whole_drawables_through_the_server) {
  init();
  dri_image_buffers buffers;
  ASSERT_TRUE(loader_dri3_get_buffers(draw.dri_drawable, rgba8_format, &stamp, &draw,
                                      DRI_IMAGE_BUFFER_BACK | DRI_IMAGE_BUFFER_FRONT, &buffers));
  ASSERT_TRUE(buffers.front);
  const xcb_pixmap_t front = draw.buffers[LOADER_DRI3_FRONT_ID]->pixmap;
  constexpr uint32_t from_gl = 0xff445566, from_x = 0xff998877;
  fill(buffers.front, from_gl);
  // The destination comes before the source: this call paints the window from the front, and the
  // one further down goes the other way.
  loader_dri3_copy_drawable(&draw, draw.drawable, front);
  EXPECT_EQ(server.window_pixel(0, 0), from_gl);
  EXPECT_EQ(server.window_pixel(width - 1, height - 1), from_gl);
  server.fill_window(from_x);
  loader_dri3_copy_drawable(&draw, front, draw.drawable);
  EXPECT_EQ(pixel(buffers.front, width - 1, 0), from_x);
  EXPECT_TRUE(shown().empty());
}

TEST_F(dri3_drawable, waits_at_the_swap_barrier_until_every_swap_is_complete) {
  init();
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(back_image());
    ASSERT_GT(swap(), 0);
  }
  // No earlier call waits for these swaps, so the equal counts below are the barrier's own work.
  loader_dri3_swapbuffer_barrier(&draw);
  EXPECT_EQ(draw.sbc_done, 3u);
  EXPECT_EQ(draw.sbc_done, draw.sbc_sent);
}

TEST_F(dri3_drawable, imports_a_pixmap_that_the_server_hands_out) {
  init();
  xcb_connection_t* conn = server.connection();
  xcb_dri3_buffer_from_pixmap_reply_t* reply =
      xcb_dri3_buffer_from_pixmap_reply(conn, xcb_dri3_buffer_from_pixmap(conn, present_server::plain_pixmap), nullptr);
  ASSERT_TRUE(reply);
  dri_image* image = loader_dri3_create_image(conn, reply, DRM_FORMAT_ARGB8888, screen.handle(), &draw);
  // Freed before the image is used, so the image must not depend on the reply.
  std::free(reply);
  ASSERT_TRUE(image);
  int image_width = 0;
  ASSERT_TRUE(dri2_query_image(image, DRI_IMAGE_ATTRIB_WIDTH, &image_width));
  EXPECT_EQ(image_width, width);
  EXPECT_EQ(pixel(image, width - 1, height - 1), present_server::plain_pixmap_colour);
  // The image belongs to the caller, even though the drawable was passed in when it was made.
  dri2_destroy_image(image);
}

// The swap counts before the event, the serial it carries, and the done count that should follow
// from it.
struct completion_case {
  uint64_t sent, done;
  uint32_t serial;
  uint64_t expected_done;
};

class dri3_completions : public dri3_drawable, public testing::WithParamInterface<completion_case> {};

TEST_P(dri3_completions, join_the_serial_to_the_swap_count) {
  init();
  const completion_case& test = GetParam();
  draw.sbc_sent = test.sent;
  draw.sbc_done = test.done;
  // Allocated on the heap and not touched after the call, because the handler takes the event
  // over. The zero fill also sets every field that is not named below.
  auto* event =
      static_cast<xcb_present_complete_notify_event_t*>(calloc(1, sizeof(xcb_present_complete_notify_event_t)));
  event->event_type = XCB_PRESENT_EVENT_COMPLETE_NOTIFY;
  event->kind = XCB_PRESENT_COMPLETE_KIND_PIXMAP;
  event->serial = test.serial;
  EXPECT_TRUE(dri3_process_present_event(draw, reinterpret_cast<xcb_present_generic_event_t*>(event)));
  EXPECT_EQ(draw.sbc_done, test.expected_done);
}

// Swap counts have 64 bits and serials only 32, so this is the first count whose serial is 0
// again.
constexpr uint64_t wrap = uint64_t{1} << 32;
// A serial takes its upper half from the sent count and is used only if the result does not exceed
// that count. In the fourth case the serial wraps to 0 and gives exactly 2^32, below the sent 2^32
// + 1. In the fifth, 0xffffffff would give 2^33 - 1, far above what was sent, so the done count
// stays.
INSTANTIATE_TEST_SUITE_P(serials, dri3_completions,
                         testing::Values(completion_case{5, 3, 4, 4}, completion_case{5, 3, 5, 5},
                                         completion_case{5, 3, 9, 3},  // Above the sent count.
                                         completion_case{wrap + 1, wrap - 1, uint32_t(wrap - 1) + 1, wrap},
                                         completion_case{wrap + 2, wrap - 1, 0xffffffff, wrap - 1}));

// A configure notification resizes the drawable, unless it says that the window is gone, which stops the events.
// An idle notification frees the buffers of its pixmap.
TEST_F(dri3_drawable, applies_configure_and_idle_notifications) {
  init();
  ASSERT_TRUE(back_image());
  // Sends one made-up configure event through the handler and passes on its answer, where false
  // means that the window is gone.
  const auto configure = [&](uint32_t pixmap_flags, uint16_t new_width, uint16_t new_height) {
    auto* event =
        static_cast<xcb_present_configure_notify_event_t*>(calloc(1, sizeof(xcb_present_configure_notify_event_t)));
    event->event_type = XCB_PRESENT_EVENT_CONFIGURE_NOTIFY;
    event->pixmap_flags = pixmap_flags;
    event->width = new_width;
    event->height = new_height;
    return dri3_process_present_event(draw, reinterpret_cast<xcb_present_generic_event_t*>(event));
  };
  const int calls = resizes.calls;
  // The event carries a new size as well, but with the destroyed flag it must not be applied.
  EXPECT_FALSE(configure(dri3_window_destroyed_flag, 7, 9));
  EXPECT_EQ(draw.width, width);
  EXPECT_EQ(resizes.calls, calls);
  EXPECT_TRUE(configure(0, 7, 9));
  EXPECT_EQ(draw.width, 7);
  EXPECT_EQ(draw.height, 9);
  EXPECT_EQ(resizes.calls, calls + 1);

  loader_dri3_buffer& back = *draw.buffers[draw.cur_back];
  back.busy = true;
  auto* idle = static_cast<xcb_present_idle_notify_event_t*>(calloc(1, sizeof(xcb_present_idle_notify_event_t)));
  idle->event_type = XCB_PRESENT_EVENT_IDLE_NOTIFY;
  // An id that is not this buffer's, so the event must leave the buffer busy.
  idle->pixmap = back.pixmap + 1;
  EXPECT_TRUE(dri3_process_present_event(draw, reinterpret_cast<xcb_present_generic_event_t*>(idle)));
  EXPECT_TRUE(back.busy);
  // A second event is allocated, since the first was given away to the handler.
  idle = static_cast<xcb_present_idle_notify_event_t*>(calloc(1, sizeof(xcb_present_idle_notify_event_t)));
  idle->event_type = XCB_PRESENT_EVENT_IDLE_NOTIFY;
  idle->pixmap = back.pixmap;
  EXPECT_TRUE(dri3_process_present_event(draw, reinterpret_cast<xcb_present_generic_event_t*>(idle)));
  EXPECT_FALSE(back.busy);
}

TEST_F(dri3_drawable, marks_buffers_for_reallocation_when_presentation_stops_flipping) {
  init();
  ASSERT_TRUE(back_image());
  // Applies one completion with the given mode and returns whether the current back buffer was
  // marked. The mark is cleared afterwards, so each call shows only its own effect, while the
  // drawable remembers the last mode from call to call.
  const auto apply = [&](uint8_t mode) {
    auto* event =
        static_cast<xcb_present_complete_notify_event_t*>(calloc(1, sizeof(xcb_present_complete_notify_event_t)));
    event->event_type = XCB_PRESENT_EVENT_COMPLETE_NOTIFY;
    event->kind = XCB_PRESENT_COMPLETE_KIND_PIXMAP;
    event->mode = mode;
    dri3_process_present_event(draw, reinterpret_cast<xcb_present_generic_event_t*>(event));
    const bool marked = draw.buffers[draw.cur_back]->reallocate;
    draw.buffers[draw.cur_back]->reallocate = false;
    return marked;
  };
  // The order of the calls is the test. A flip marks nothing, the change from flip to copy does,
  // and so does the first suboptimal copy. The second suboptimal copy brings no change and must
  // not cause another reallocation.
  EXPECT_FALSE(apply(XCB_PRESENT_COMPLETE_MODE_FLIP));
  EXPECT_TRUE(apply(XCB_PRESENT_COMPLETE_MODE_COPY));
  EXPECT_TRUE(apply(XCB_PRESENT_COMPLETE_MODE_SUBOPTIMAL_COPY));
  EXPECT_FALSE(apply(XCB_PRESENT_COMPLETE_MODE_SUBOPTIMAL_COPY));
}

}  // namespace
}  // namespace brelind
