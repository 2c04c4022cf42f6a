// Windows that a compositor blends: configs with alpha come on the server's 32-bit visual too, through EGL and GLX,
// and a window of that visual receives the alpha that was drawn. Opaque windows stay the first choice.

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "egl_fixture.h"
#include "support/x11/xvfb.h"

// Xlib defines macros, such as None, that would change the names in the headers above.
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>

#include "khronos/glx.h"

namespace brelind {
namespace {

// A colour whose alpha is neither 0 nor 1, with the byte that it should leave in the window.
constexpr float drawn_alpha = 0.6f;
constexpr uint8_t shown_alpha = 153;

// The depth of the screen's visual, or 0 when the screen has no such visual.
int depth_of_visual(xcb_connection_t* connection, xcb_visualid_t visual) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth))
    for (const xcb_visualtype_t& each : std::span(xcb_depth_visuals(depth.data), depth.data->visuals_len))
      if (each.visual_id == visual) return depth.data->depth;
  return 0;
}

// A mapped window of the visual and depth, with a colormap of its own, as a visual other than the root's needs.
xcb_window_t create_window(xcb_connection_t* connection, xcb_visualid_t visual, int width, int height) {
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_colormap_t colormap = xcb_generate_id(connection);
  xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, colormap, root->root, visual);
  const xcb_window_t window = xcb_generate_id(connection);
  const uint32_t values[] = {0, 0, colormap};  // Background and border pixels, then the colormap.
  xcb_create_window(connection, uint8_t(depth_of_visual(connection, visual)), window, root->root, 0, 0, width, height,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP,
                    values);
  xcb_map_window(connection, window);
  synchronize(connection);
  return window;
}

// The alpha byte of the window's first pixel, which a 32-bit visual holds above the colours.
std::optional<uint8_t> window_alpha_byte(xcb_connection_t* connection, xcb_window_t window) {
  const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(
          connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 1, 1, UINT32_MAX), nullptr),
      &std::free);
  if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
  return xcb_get_image_data(image.get())[3];
}

void clear_translucent() {
  glClearColor(0.25f, 0.5f, 0.75f, drawn_alpha);
  glClear(GL_COLOR_BUFFER_BIT);
}

class translucent_windows : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_our_egl());
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    environment_.set("BRELIND_DRIVER", GetParam());
    display_ = XOpenDisplay(server_.name().c_str());
    ASSERT_TRUE(display_);
    connection_ = XGetXCBConnection(display_);
    root_visual_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root_visual;
  }

  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  xvfb server_;
  scoped_environment environment_;
  Display* display_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  xcb_visualid_t root_visual_ = 0;
};

TEST_P(translucent_windows, take_alpha_through_egl) {
  const EGLint screen[] = {EGL_PLATFORM_XCB_SCREEN_EXT, 0, EGL_NONE};
  const egl_session session(eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, connection_, screen), GetParam());
  const EGLDisplay display = session.display();
  const auto attribute = [&](EGLConfig config, EGLint name) {
    EGLint value = 0;
    eglGetConfigAttrib(display, config, name, &value);
    return value;
  };
  const EGLint wanted[] = {EGL_SURFACE_TYPE,
                           EGL_WINDOW_BIT,
                           EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_ES2_BIT,
                           EGL_RED_SIZE,
                           8,
                           EGL_GREEN_SIZE,
                           8,
                           EGL_BLUE_SIZE,
                           8,
                           EGL_ALPHA_SIZE,
                           8,
                           EGL_NONE};
  EGLint count = 0;
  ASSERT_TRUE(eglChooseConfig(display, wanted, nullptr, 0, &count));
  std::vector<EGLConfig> configs(count);
  ASSERT_TRUE(eglChooseConfig(display, wanted, configs.data(), count, &count));
  ASSERT_GT(count, 0);
  EXPECT_EQ(depth_of_visual(connection_, attribute(configs[0], EGL_NATIVE_VISUAL_ID)), 24) << "opaque comes first";

  EGLConfig translucent = nullptr;
  EGLint all_count = 0;
  eglGetConfigs(display, nullptr, 0, &all_count);
  std::vector<EGLConfig> all(all_count);
  eglGetConfigs(display, all.data(), all_count, &all_count);
  for (EGLConfig config : all) {
    if (depth_of_visual(connection_, attribute(config, EGL_NATIVE_VISUAL_ID)) != 32) continue;
    EXPECT_GT(attribute(config, EGL_ALPHA_SIZE), 0) << "a translucent window needs alpha";
    if (!translucent && std::ranges::find(configs, config) != configs.end()) translucent = config;
  }
  ASSERT_TRUE(translucent) << "no config with 8 bits of alpha on a 32-bit visual";

  xcb_window_t window = create_window(connection_, attribute(translucent, EGL_NATIVE_VISUAL_ID), 16, 12);
  const EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display, translucent, &window, nullptr);
  ASSERT_NE(surface, EGL_NO_SURFACE) << std::hex << eglGetError();
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
  const EGLContext context = eglCreateContext(display, translucent, EGL_NO_CONTEXT, version);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(display, surface, surface, context));
  clear_translucent();
  ASSERT_TRUE(eglSwapBuffers(display, surface));
  synchronize(connection_);
  EXPECT_EQ(window_alpha_byte(connection_, window), shown_alpha);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(display, surface);
  eglDestroyContext(display, context);
}

TEST_P(translucent_windows, take_alpha_through_glx) {
  const int screen = DefaultScreen(display_);
  const int wanted[] = {GLX_DRAWABLE_TYPE,
                        GLX_WINDOW_BIT,
                        GLX_RENDER_TYPE,
                        GLX_RGBA_BIT,
                        GLX_DOUBLEBUFFER,
                        True,
                        GLX_RED_SIZE,
                        8,
                        GLX_GREEN_SIZE,
                        8,
                        GLX_BLUE_SIZE,
                        8,
                        GLX_ALPHA_SIZE,
                        8,
                        None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display_, screen, wanted, &count);
  ASSERT_TRUE(configs && count > 0);
  const auto depth_of = [&](GLXFBConfig config) {
    XVisualInfo* visual = glXGetVisualFromFBConfig(display_, config);
    const int depth = visual ? visual->depth : 0;
    XFree(visual);
    return depth;
  };
  EXPECT_EQ(depth_of(configs[0]), 24) << "opaque comes first";
  GLXFBConfig translucent = nullptr;
  for (int i = 0; i < count && !translucent; ++i)
    if (depth_of(configs[i]) == 32) translucent = configs[i];
  XFree(configs);
  ASSERT_TRUE(translucent) << "no config with 8 bits of alpha on a 32-bit visual";

  // A program that asks for a visual with alpha still gets the opaque one, which the root's colormap fits.
  int with_alpha[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_ALPHA_SIZE, 8, None};
  XVisualInfo* chosen = glXChooseVisual(display_, screen, with_alpha);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->visualid, root_visual_);
  XFree(chosen);

  // A 32-bit visual that the program found by itself comes with alpha.
  XVisualInfo found = {};
  ASSERT_TRUE(XMatchVisualInfo(display_, screen, 32, TrueColor, &found));
  int alpha_bits = 0;
  EXPECT_EQ(glXGetConfig(display_, &found, GLX_ALPHA_SIZE, &alpha_bits), Success);
  EXPECT_GT(alpha_bits, 0);

  int visual = 0;
  glXGetFBConfigAttrib(display_, translucent, GLX_VISUAL_ID, &visual);
  const Window window = create_window(connection_, visual, 16, 12);
  const GLXContext context = glXCreateNewContext(display_, translucent, GLX_RGBA_TYPE, nullptr, True);
  ASSERT_TRUE(context);
  ASSERT_TRUE(glXMakeContextCurrent(display_, window, window, context));
  clear_translucent();
  glXSwapBuffers(display_, window);
  glXWaitGL();
  XSync(display_, False);
  EXPECT_EQ(window_alpha_byte(connection_, window), shown_alpha);
  glXMakeContextCurrent(display_, None, None, nullptr);
  glXDestroyContext(display_, context);
}

INSTANTIATE_TEST_SUITE_P(drivers, translucent_windows, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
