// Drawables whose colour buffers the client allocates: through its DRI2 loader, or its image loader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "brelind/image.h"
#include "fake_loader.h"
#include "frontend/context.h"
#include "frontend/drawable.h"
#include "frontend/image/image.h"

namespace brelind {
namespace {

// A DRI2 client: what each request asked for, and the answer it gives.
struct fake_client {
  // One entry for each call, with its attachment words in a flat row; for the variant with formats
  // they are pairs of attachment and format.
  std::vector<std::vector<unsigned>> requests;
  int width = 16, height = 8;
  // One back left buffer with name 1, a pitch of 64 bytes and 4 bytes per pixel: 16 pixels fill a
  // row. The tests change the name to make it a different buffer.
  std::vector<dri_dri2_buffer> answer = {{DRI_DRI2_BUFFER_BACK_LEFT, 1, 64, 4, 0}};
  bool answers = true;
};

// Serves both loader callbacks. `loader` is the pointer that was given when the drawable was
// created, here the `fake_client`. A refusing client still records the request, but returns null
// and leaves the outputs untouched.
dri_dri2_buffer* answer(int* width, int* height, unsigned* attachments, int count, int* out_count, void* loader,
                        unsigned words_per_entry) {
  fake_client& client = *static_cast<fake_client*>(loader);
  // The words are copied, as the array belongs to the caller. Two attachments with two words each
  // give four, such as {0, 32, 1, 32}.
  client.requests.emplace_back(attachments, attachments + count * words_per_entry);
  if (!client.answers) return nullptr;
  *width = client.width;
  *height = client.height;
  *out_count = int(client.answer.size());
  // This points into the client's own vector, so the answer must stay in place while the caller
  // reads it.
  return client.answer.data();
}

// The callback with formats stays null, and one word per attachment is recorded.
constexpr dri_dri2_loader without_formats = {
    .base = {DRI_DRI2_LOADER, 2},
    .get_buffers = [](dri_drawable*, int* width, int* height, unsigned* attachments, int count, int* out_count,
                      void* loader) { return answer(width, height, attachments, count, out_count, loader, 1); },
};

// Offers both callbacks, so the shape of the recorded request shows which one was called.
constexpr dri_dri2_loader with_formats = {
    .base = {DRI_DRI2_LOADER, 3},
    .get_buffers = without_formats.get_buffers,
    .get_buffers_with_format =
        [](dri_drawable*, int* width, int* height, unsigned* attachments, int count, int* out_count, void* loader) {
          return answer(width, height, attachments, count, out_count, loader, 2);
        },
};

// A software screen whose drawables take their buffers from the client as a device's do.
struct client_drawable {
  explicit client_drawable(const dri_dri2_loader& loader) : screen("lanepipe", loader.base) {
    // Without a screen the drawable stays empty, which the ASSERT at the start of each test
    // catches.
    if (!screen.handle()) return;
    screen.handle()->takes_client_buffers = true;
    drawable.reset(dri_create_drawable(screen.handle(), screen.rgba8_config(), false, &client));
  }

  // A function that returns a value cannot use ASSERT, so a failed validation is recorded and the
  // test goes on with what `out` holds.
  st_drawable_textures validate(std::initializer_list<st_attachment> attachments) {
    st_drawable_textures out;
    EXPECT_TRUE(drawable->validate(context.handle()->state_tracker(), attachments, out));
    return out;
  }

  // The order of the members matters: they are destroyed in reverse, so the drawable goes first,
  // then the context and the screen, and the client that the drawable points to goes last.
  fake_client client;
  fake_screen screen;
  current_context context{screen};
  owned_drawable drawable;
};

TEST(client_buffers, are_asked_for_as_the_loader_version_allows) {
  constexpr unsigned bits = 32;  // of the RGBA8 config
  // The request holds DRI2 attachment numbers: 0 front left, 1 back left, 2 front right, 3 back
  // right. Depth, stencil and accumulation buffers are not asked of the client, and an empty list
  // still makes one call, with an empty request.
  const struct {
    const dri_dri2_loader* loader;
    std::initializer_list<st_attachment> attachments;
    std::vector<unsigned> request;
  } cases[] = {
      // Without formats the front left comes first, and never again from the list.
      {&without_formats, {ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}, {0, 1}},
      {&without_formats, {ST_ATTACHMENT_FRONT_LEFT, ST_ATTACHMENT_BACK_LEFT}, {0, 1}},
      {&without_formats, {ST_ATTACHMENT_FRONT_RIGHT, ST_ATTACHMENT_BACK_RIGHT, ST_ATTACHMENT_ACCUM}, {0, 2, 3}},
      {&with_formats, {ST_ATTACHMENT_FRONT_LEFT, ST_ATTACHMENT_BACK_LEFT}, {0, bits, 1, bits}},
      {&with_formats, {ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}, {1, bits}},
      {&with_formats, {}, {}},
  };
  for (const auto& each : cases) {
    // A new fixture for each case starts with no recorded requests, so exactly one must be there
    // after one validation.
    client_drawable fixture(*each.loader);
    ASSERT_TRUE(fixture.drawable && fixture.context.handle());
    fixture.validate(each.attachments);
    ASSERT_EQ(fixture.client.requests.size(), 1u);
    EXPECT_EQ(fixture.client.requests[0], each.request) << "version " << each.loader->base.version;
  }
}

TEST(client_buffers, keep_depth_and_stencil_while_asked_for_at_the_answers_size) {
  client_drawable fixture(with_formats);
  ASSERT_TRUE(fixture.drawable && fixture.context.handle());
  // Holding this reference keeps the texture alive for the whole test, so a later texture cannot
  // get the same address and pass for the first one.
  const ref<pipe_resource> first =
      fixture.validate({ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}).attachments[ST_ATTACHMENT_DEPTH_STENCIL];
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width0, 16u);
  EXPECT_EQ(first->height0, 8u);
  EXPECT_EQ(fixture.drawable->width, 16);

  // The same answer again changes nothing; a new buffer of the same size keeps the depth texture that is asked for.
  EXPECT_EQ(
      fixture.validate({ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}).attachments[ST_ATTACHMENT_DEPTH_STENCIL],
      first);
  // Only the name changes, which makes it another buffer of the same 16 by 8 size.
  fixture.client.answer[0].name = 2;
  EXPECT_EQ(
      fixture.validate({ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}).attachments[ST_ATTACHMENT_DEPTH_STENCIL],
      first);

  // A validation without it releases it, so the next one that asks gets a new one.
  fixture.client.answer[0].name = 3;
  fixture.validate({ST_ATTACHMENT_BACK_LEFT});
  // Another new name is needed here, because an unchanged answer would leave the drawable as it
  // is, without a depth texture.
  fixture.client.answer[0].name = 4;
  const ref<pipe_resource> second =
      fixture.validate({ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}).attachments[ST_ATTACHMENT_DEPTH_STENCIL];
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);

  // A new size makes a new one of that size.
  fixture.client.width = 32;
  const ref<pipe_resource> resized =
      fixture.validate({ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}).attachments[ST_ATTACHMENT_DEPTH_STENCIL];
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->width0, 32u);
  // Six validations were made and each asked the client, the one with the unchanged answer
  // included.
  EXPECT_EQ(fixture.client.requests.size(), 6u);
}

TEST(client_buffers, without_an_answer_stay_as_they_were) {
  client_drawable fixture(without_formats);
  ASSERT_TRUE(fixture.drawable && fixture.context.handle());
  const ref<pipe_resource> depth =
      fixture.validate({ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}).attachments[ST_ATTACHMENT_DEPTH_STENCIL];
  ASSERT_TRUE(depth);
  fixture.client.answers = false;
  // The refusing client does not hand out this width, so the drawable must still be 16 wide
  // afterwards.
  fixture.client.width = 64;
  EXPECT_EQ(
      fixture.validate({ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}).attachments[ST_ATTACHMENT_DEPTH_STENCIL],
      depth);
  EXPECT_EQ(fixture.drawable->width, 16);
}

// An image loader whose answer is one buffer, shared unless the test says otherwise, and what it was asked to show.
dri_image* shared_image = nullptr;
// The loader callbacks are lambdas without captures, so what they answer and record is kept in
// globals, which the test sets anew before it validates.
uint32_t shared_answer = DRI_IMAGE_BUFFER_SHARED;
int front_flushes = 0;
std::vector<int> shown_fences;
constexpr dri_image_loader shared_loader = {
    .base = {DRI_IMAGE_LOADER, 1},
    .get_buffers =
        [](dri_drawable*, unsigned, unsigned*, void*, uint32_t, dri_image_buffers* out) {
          *out = {.image_mask = shared_answer, .back = shared_image, .front = nullptr};
          // True says that the answer is filled in; its mask tells whether the one image is a
          // shared or an ordinary back buffer.
          return true;
        },
    .flush_front_buffer = [](dri_drawable*, void*) { ++front_flushes; },
};
constexpr dri_mutable_render_buffer_loader mutable_loader = {
    .base = {DRI_MUTABLE_RENDER_BUFFER_LOADER, 1},
    .display_shared_buffer = [](dri_drawable*, int fence, void*) { shown_fences.push_back(fence); },
};

TEST(client_buffers, a_shared_image_is_the_back_buffer_marks_the_context_and_is_shown_with_a_fence) {
  // Two extensions are needed: the image loader provides the shared buffer and the mutable render
  // buffer loader is told to show it.
  fake_screen screen("lanepipe", {&shared_loader.base, &mutable_loader.base});
  ASSERT_TRUE(screen.handle());
  current_context context(screen);
  ASSERT_TRUE(context.handle());
  shared_image = dri_create_image(screen.handle(), 24, 12, PIPE_FORMAT_R8G8B8A8_UNORM, nullptr, 0, 0, nullptr);
  ASSERT_TRUE(shared_image);
  fake_window window{.width = 24, .height = 12};
  const owned_drawable drawable = make_drawable(screen, window);
  st_context& st = context.handle()->state_tracker();
  st_drawable_textures out;
  // These are reset because the globals keep their values when the test is repeated in one
  // process.
  front_flushes = 0;
  shown_fences.clear();
  shared_answer = DRI_IMAGE_BUFFER_SHARED;
  ASSERT_TRUE(drawable->validate(st, std::array{ST_ATTACHMENT_BACK_LEFT}, out));
  EXPECT_EQ(out.attachments[ST_ATTACHMENT_BACK_LEFT], shared_image->resource);
  EXPECT_TRUE(context.handle()->is_shared_buffer_bound);
  // Flushing the back buffer counts as showing it only while it is shared. Both callbacks hear of
  // it: the front flush and the display with its fence.
  EXPECT_TRUE(drawable->flush_front(st, ST_ATTACHMENT_BACK_LEFT));
  EXPECT_EQ(front_flushes, 1);
  ASSERT_EQ(shown_fences.size(), 1u);
  // A sync file where the kernel lets lanepipe make one, else -1 for a buffer that is already finished.
  EXPECT_GE(shown_fences[0], -1);
  // The callback only stored the descriptor, so the test closes it; -1 stands for no fence and has
  // nothing to close.
  if (shown_fences[0] >= 0) close(shown_fences[0]);

  // The same buffer no longer shared is a back buffer, which is not shown by flushing it.
  shared_answer = DRI_IMAGE_BUFFER_BACK;
  // The loader's answer has changed behind the drawable's back, so it is marked out of date to
  // make the next validation ask again.
  dri_invalidate_drawable(drawable.get());
  ASSERT_TRUE(drawable->validate(st, std::array{ST_ATTACHMENT_BACK_LEFT}, out));
  EXPECT_FALSE(context.handle()->is_shared_buffer_bound);
  EXPECT_FALSE(drawable->flush_front(st, ST_ATTACHMENT_BACK_LEFT));
  // The counts are still those of the first flush, so neither callback was called again.
  EXPECT_EQ(front_flushes, 1);
  EXPECT_EQ(shown_fences.size(), 1u);
  shared_answer = DRI_IMAGE_BUFFER_SHARED;
  dri2_destroy_image(shared_image);
}

// What the client's loaders heard: finished frames of drawables, destroyed images.
int swap_flushes = 0;
std::vector<void*> destroyed_states;

// The callbacks are filled in for every version, so only the version number can keep them from
// being called. Its `get_buffers` gives no buffers.
constexpr dri_image_loader counting_image_loader(int version) {
  return {.base = {DRI_IMAGE_LOADER, version},
          .get_buffers = [](dri_drawable*, unsigned, unsigned*, void*, uint32_t, dri_image_buffers*) { return false; },
          .flush_front_buffer = [](dri_drawable*, void*) {},
          .get_capability = nullptr,
          .flush_swap_buffers = [](dri_drawable*, void*) { ++swap_flushes; },
          .destroy_image_state = [](void* loader) { destroyed_states.push_back(loader); }};
}

TEST(client_buffers, a_finished_context_tells_an_image_loader_that_can_hear_it) {
  constexpr int first_that_hears = 3;
  // Version 2 comes just before the first one that hears and version 3 is that one, so the limit
  // is checked from both sides.
  for (const int version : {first_that_hears - 1, first_that_hears}) {
    const dri_image_loader loader = counting_image_loader(version);
    fake_screen screen("lanepipe", loader.base);
    ASSERT_TRUE(screen.handle());
    current_context context(screen);
    ASSERT_TRUE(context.handle());
    fake_window window{.width = 8, .height = 8};
    const owned_drawable drawable = make_drawable(screen, window);
    ASSERT_TRUE(drawable);
    swap_flushes = 0;
    // Only while the drawable is drawn into: a flush is not the end of the context's work.
    gl<void()>("glFinish")();
    ASSERT_TRUE(driBindContext(context.handle(), drawable.get(), drawable.get()));
    gl<void()>("glFlush")();
    // Neither the earlier glFinish with no drawable bound nor this glFlush may have reached the
    // loader.
    EXPECT_EQ(swap_flushes, 0) << "version " << version;
    gl<void()>("glFinish")();
    EXPECT_EQ(swap_flushes, version >= first_that_hears ? 1 : 0) << "version " << version;
    // The drawable is declared after the context and so destroyed before it; unbinding first keeps
    // the context from still drawing into it.
    ASSERT_TRUE(driBindContext(context.handle(), nullptr, nullptr));
  }
}

TEST(client_buffers, a_destroyed_image_is_told_to_the_loader_that_says_it_can_hear_it) {
  const dri_image_loader image_v3 = counting_image_loader(3), image_v4 = counting_image_loader(4);
  // New enough to hear of destroyed images, but without the callback.
  const dri_image_loader image_v4_deaf = {.base = {DRI_IMAGE_LOADER, 4}};
  const auto dri2_loader = [](int version) {
    return dri_dri2_loader{.base = {DRI_DRI2_LOADER, version},
                           .destroy_image_state = [](void* loader) { destroyed_states.push_back(loader); }};
  };
  const dri_dri2_loader dri2_v4 = dri2_loader(4), dri2_v5 = dri2_loader(5);
  // An image loader of version 4 or later decides alone, even without a callback: the deaf one
  // beside a DRI2 loader of version 5 tells nobody. An older or absent image loader leaves it to
  // the DRI2 loader, which hears from version 5 on.
  const struct {
    const dri_image_loader* image;
    const dri_dri2_loader* dri2;
    bool told;
  } cases[] = {
      {&image_v4, nullptr, true},        {&image_v3, nullptr, false},
      {&image_v3, &dri2_v5, true},  // an image loader too old to hear it leaves it to the DRI2 loader
      {&image_v4_deaf, &dri2_v5, false}, {nullptr, &dri2_v5, true},
      {nullptr, &dri2_v4, false},
  };
  for (const auto& each : cases) {
    const fake_screen screen("lanepipe", each.image ? each.image->base : each.dri2->base);
    ASSERT_TRUE(screen.handle());
    // The screen was made with one loader, so the DRI2 loader is put in place directly, or cleared
    // where the case has none.
    screen.handle()->loader.dri2 = each.dri2;
    // Only the address matters: it is given as the image's loader state and must come back in the
    // callback.
    int state = 0;
    dri_image* image = dri_create_image(screen.handle(), 4, 4, PIPE_FORMAT_R8G8B8A8_UNORM, nullptr, 0, 0, &state);
    ASSERT_TRUE(image);
    // Cleared just before the image is destroyed, so that only this destruction is counted.
    destroyed_states.clear();
    dri2_destroy_image(image);
    // Comparing whole vectors checks the number of calls too: exactly one with this image's state,
    // or none.
    EXPECT_EQ(destroyed_states, each.told ? std::vector<void*>{&state} : std::vector<void*>{})
        << "image loader " << (each.image ? each.image->base.version : 0) << ", DRI2 loader "
        << (each.dri2 ? each.dri2->base.version : 0);
  }
}

}  // namespace
}  // namespace brelind
