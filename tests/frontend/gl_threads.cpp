// Contexts whose calls go through the GL thread: binding another context, unbinding and destroying one must come after
// the commands recorded for it.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

#include "brelind/context.h"
#include "fake_loader.h"
#include "frontend/context.h"
#include "gl/glapi/dispatch_table.h"
#include "gl/glthread/lifecycle.h"
#include "gl/glthread/state.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "support/main/scoped_environment.h"

namespace brelind {
namespace {

constexpr GLsizei size = 8;

const gl_dispatch_table& gl() { return current_dispatch(); }

dri_context* threaded_context(const fake_screen& screen) {
  setenv("vorl_glthread", "true", 1);
  setenv("BRELIND_GLTHREAD_ANY_SCREEN", "1", 1);
  unsigned error = DRI_CONTEXT_SUCCESS;
  dri_context* context =
      driCreateContextAttribs(screen.handle(), DRI_API_OPENGL, nullptr, nullptr, 0, nullptr, &error, nullptr);
  unsetenv("vorl_glthread");
  return context;
}

// Two contexts on one lanepipe screen, both through the GL thread; each test destroys them.
class two_gl_threads : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.handle());
    first = threaded_context(screen);
    second = threaded_context(screen);
    ASSERT_TRUE(first && second);
  }

  const fake_screen screen{"lanepipe"};
  dri_context* first = nullptr;
  dri_context* second = nullptr;
};

// Binds the context with a framebuffer object of its own, and fills it by many small draws from a client array.
void draw_into_own_framebuffer(dri_context* context, float grey) {
  ASSERT_TRUE(driBindContext(context, nullptr, nullptr));
  ASSERT_TRUE(glthread_is_enabled(*context->st->ctx));
  GLuint framebuffer = 0, renderbuffer = 0;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().GenRenderbuffers(1, &renderbuffer);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  gl().Viewport(0, 0, size, size);
  const float corner[] = {-1, -1, 3, -1, -1, 3};
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().VertexPointer(2, GL_FLOAT, 0, corner);
  gl().Color4f(grey, grey, grey, 1);
  for (int i = 0; i < 3000; ++i) gl().DrawArrays(GL_TRIANGLES, 0, 3);
}

std::array<uint8_t, 4> centre() {
  std::array<uint8_t, 4> pixel{};
  gl().ReadPixels(size / 2, size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  return pixel;
}

TEST_F(two_gl_threads, finish_their_work_before_the_context_changes_hands) {
  draw_into_own_framebuffer(first, 1.0f);
  draw_into_own_framebuffer(second, 0.5f);
  ASSERT_TRUE(driBindContext(first, nullptr, nullptr));
  EXPECT_EQ(centre(), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  ASSERT_TRUE(driBindContext(second, nullptr, nullptr));
  EXPECT_EQ(centre(), (std::array<uint8_t, 4>{128, 128, 128, 255}));

  // Switched off and on again while bound, then destroyed with work still queued.
  glthread_switch_to_direct_table(*second->st->ctx);
  glthread_switch_to_marshal_table(*second->st->ctx);
  draw_into_own_framebuffer(second, 0.25f);
  driDestroyContext(second);
  draw_into_own_framebuffer(first, 0.75f);
  driUnbindContext(first);
  driDestroyContext(first);
}

// Destroying a context that is not current (the second) first executes what the caller's current context (the first)
// has recorded.
TEST_F(two_gl_threads, destroying_another_context_finishes_the_current_contexts_work_first) {
  draw_into_own_framebuffer(first, 1.0f);
  const queue_monitor& stats = first->st->ctx->glthread->ring.stats;
  const uint32_t syncs = stats.sync_count.load();
  driDestroyContext(second);
  EXPECT_EQ(stats.sync_count.load(), syncs + 1);
  EXPECT_EQ(centre(), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  driUnbindContext(first);
  driDestroyContext(first);
}

// A client that offers the background callbacks; the context's loader pointer leads here.
struct background_client {
  bool is_thread_safe = false;
  int announcements = 0;
  std::thread::id announced_on;
};

background_client& client_of(void* loader) { return *static_cast<background_client*>(loader); }

TEST(gl_threads, start_only_where_a_client_that_can_tell_says_it_may_be_called_from_them) {
  struct row {
    int version;
    bool is_thread_safe;
    bool starts;
  };
  // Version 1 has no thread-safety callback, so the one after it is not read.
  const row rows[] = {{2, false, false}, {2, true, true}, {1, false, true}};
  for (const row& each : rows) {
    const dri_background_callable background = {
        .base = {DRI_BACKGROUND_CALLABLE, each.version},
        .set_background_context =
            [](void* loader) {
              ++client_of(loader).announcements;
              client_of(loader).announced_on = std::this_thread::get_id();
            },
        .is_thread_safe = [](void* loader) { return client_of(loader).is_thread_safe; },
    };
    const dri_extension* extensions[] = {&background.base, nullptr};
    scoped_environment environment;
    environment.set("BRELIND_DRIVER", "lanepipe");
    environment.set("vorl_glthread", "true");
    environment.set("BRELIND_GLTHREAD_ANY_SCREEN", "1");
    dri_config** configs = nullptr;
    dri_screen* screen = driCreateNewScreen3(0, -1, extensions, DRI_SCREEN_SOFTWARE, &configs, false, true, nullptr);
    ASSERT_TRUE(screen);
    for (dri_config** config = configs; *config; ++config) std::free(*config);
    std::free(configs);

    background_client client{.is_thread_safe = each.is_thread_safe};
    unsigned error = DRI_CONTEXT_BAD_API;
    dri_context* context =
        driCreateContextAttribs(screen, DRI_API_OPENGL, nullptr, nullptr, 0, nullptr, &error, &client);
    ASSERT_TRUE(context) << error;
    EXPECT_EQ(glthread_is_enabled(*context->st->ctx), each.starts) << "version " << each.version;
    // The thread announces itself once, from itself.
    EXPECT_EQ(client.announcements, each.starts ? 1 : 0) << "version " << each.version;
    if (each.starts) EXPECT_NE(client.announced_on, std::this_thread::get_id());
    driDestroyContext(context);
    driDestroyScreen(screen);
  }
}

}  // namespace
}  // namespace brelind
