/*
 * Follows an EGL fence sync through its life on two drivers: refused without a current context,
 * then created, queried, waited for and destroyed in a desktop OpenGL 3.2 context made current
 * without surfaces. Invalid flags, attributes, types and handles are tried along the way, each
 * with the error it must leave.
 */
#include "egl_fixture.h"

namespace brelind {
namespace {

using fences = each_driver;

TEST_P(fences, signal_once_the_drawing_before_them_is_done) {
  const EGLDisplay display = session_->display();
  eglBindAPI(EGL_OPENGL_API);
  const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
  const EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, version);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  EXPECT_EQ(eglCreateSync(display, EGL_SYNC_FENCE, nullptr), EGL_NO_SYNC);
  // eglGetError reports on the latest EGL call in this thread, so each check has to come straight
  // after the call it is about.
  EXPECT_EQ(eglGetError(), EGL_BAD_MATCH) << "no context is current";

  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  glClear(GL_COLOR_BUFFER_BIT);
  const EGLSync sync = eglCreateSync(display, EGL_SYNC_FENCE, nullptr);
  ASSERT_NE(sync, EGL_NO_SYNC) << std::hex << eglGetError();
  EGLAttrib value = 0;
  EXPECT_TRUE(eglGetSyncAttrib(display, sync, EGL_SYNC_TYPE, &value));
  EXPECT_EQ(value, EGL_SYNC_FENCE);
  EXPECT_TRUE(eglGetSyncAttrib(display, sync, EGL_SYNC_CONDITION, &value));
  EXPECT_EQ(value, EGL_SYNC_PRIOR_COMMANDS_COMPLETE);
  // The flush bit matters with an endless timeout: commands still queued in the context might
  // otherwise never be submitted, and the fence never signal.
  EXPECT_EQ(eglClientWaitSync(display, sync, EGL_SYNC_FLUSH_COMMANDS_BIT, EGL_FOREVER), EGL_CONDITION_SATISFIED);
  EXPECT_TRUE(eglGetSyncAttrib(display, sync, EGL_SYNC_STATUS, &value));
  EXPECT_EQ(value, EGL_SIGNALED);
  EXPECT_TRUE(eglWaitSync(display, sync, 0));
  // EGL defines no flags for eglWaitSync, so anything but 0 is an error.
  EXPECT_FALSE(eglWaitSync(display, sync, 1));
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_FALSE(eglGetSyncAttrib(display, sync, EGL_WIDTH, &value));
  EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  EXPECT_TRUE(eglDestroySync(display, sync));

  // A handle that is gone, or never was, is refused.
  EXPECT_EQ(eglClientWaitSync(display, sync, 0, 0), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_FALSE(eglDestroySync(display, sync));
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_EQ(eglCreateSync(display, EGL_SYNC_CL_EVENT, nullptr), EGL_NO_SYNC);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);

  // Destroying a context that is still current would only be deferred, so it is released first.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
}

INSTANTIATE_TEST_SUITE_P(drivers, fences, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
