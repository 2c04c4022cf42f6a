// Contexts whose calls go through the GL thread: binding another context, unbinding and destroying one must come after
// the commands recorded for it.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "brelind/context.h"
#include "fake_loader.h"
#include "frontend/context.h"
#include "gl/glapi/dispatch_table.h"
#include "gl/glthread/lifecycle.h"
#include "gl/state_tracker/context.h"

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

TEST(gl_threads, finish_their_work_before_the_context_changes_hands) {
  const fake_screen screen("lanepipe");
  ASSERT_TRUE(screen.handle());
  dri_context* first = threaded_context(screen);
  dri_context* second = threaded_context(screen);
  ASSERT_TRUE(first && second);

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

}  // namespace
}  // namespace brelind
