/*
 * Runs GLX against an X server for each of two driver names and compares what GL draws, what the
 * server shows and what GLX reports. The fixture opens a display, picks one config that suits both
 * windows and pbuffers, and makes a context, which the tests bind to drawables of their own.
 * Picture tests read the back buffer before a swap and the window after it. Other tests cover
 * context requests, pbuffer sizes, the order of configs and destroyed windows.
 */
#include <algorithm>
#include <string_view>
#include <vector>

#include "egl_fixture.h"
#include "glx_destroyed_windows.h"
#include "support/x11/xvfb.h"

// Xlib defines macros, such as None, that would change the names in the headers above.
#include <X11/Xlib-xcb.h>

#include "khronos/glx.h"

namespace brelind {
namespace {

// The parameter is the driver name, put into the environment before the display is opened and so
// before the fixture's first GLX call. TearDown closes the display before the members are
// destroyed, so server_ outlives the connection to it.
class glx_windows : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    environment_.set("BRELIND_DRIVER", GetParam());
    display_ = XOpenDisplay(server_.name().c_str());
    ASSERT_TRUE(display_);
    // Name and value pairs up to None. One config has to serve windows and pbuffers alike, so that
    // context_ can be bound to both; the sizes are minimums.
    const int wanted[] = {GLX_DRAWABLE_TYPE,
                          GLX_WINDOW_BIT | GLX_PBUFFER_BIT,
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
                          GLX_DEPTH_SIZE,
                          24,
                          None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, DefaultScreen(display_), wanted, &count);
    ASSERT_TRUE(configs && count > 0);
    // XFree releases only the array; the config handle stays valid for as long as the display is
    // open.
    config_ = configs[0];
    XFree(configs);
    const int version[] = {None};  // Compatibility, for the fixed-function scene.
    context_ = glXCreateContextAttribsARB(display_, config_, nullptr, True, version);
    ASSERT_TRUE(context_);
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp skips or fails, and then there may be no display
    // to close.
    if (!display_) return;
    // Destroying a context that is still current would only be deferred, so it is released first.
    glXMakeContextCurrent(display_, None, None, nullptr);
    if (context_) glXDestroyContext(display_, context_);
    XCloseDisplay(display_);
  }

  Window create_window(int width, int height) { return create_glx_window(display_, config_, width, height); }

  // Draws the scene on a new pbuffer and returns what was read back. The pbuffer is destroyed
  // while still current, so a caller must bind another drawable before it draws again.
  picture draw_on_pbuffer(const triangle_scene& scene, int width, int height) {
    const int size[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
    const GLXPbuffer pbuffer = glXCreatePbuffer(display_, config_, size);
    EXPECT_TRUE(glXMakeContextCurrent(display_, pbuffer, pbuffer, context_));
    scene.draw(width, height);
    picture drawn = read_picture(width, height);
    glXDestroyPbuffer(display_, pbuffer);
    return drawn;
  }

  xvfb server_;
  scoped_environment environment_;
  Display* display_ = nullptr;
  GLXFBConfig config_ = nullptr;
  GLXContext context_ = nullptr;
};

// The first pass resizes the window to the size it already has, 45x31, and the second grows it to
// 77x52. In each, the back buffer, the window and a pbuffer of that size must hold the same
// picture.
TEST_P(glx_windows, show_what_a_pbuffer_holds_also_after_a_resize) {
  const Window window = create_window(45, 31);
  ASSERT_TRUE(glXMakeContextCurrent(display_, window, window, context_));
  ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  const triangle_scene scene(shading::fixed_function);

  for (const auto [width, height] : {std::pair{45, 31}, std::pair{77, 52}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    XResizeWindow(display_, window, width, height);
    // The server must have applied the new size before the context is bound again and draws at
    // that size.
    XSync(display_, False);
    // Needed on the second pass, since draw_on_pbuffer left its destroyed pbuffer current.
    ASSERT_TRUE(glXMakeContextCurrent(display_, window, window, context_));
    scene.draw(width, height);
    const picture drawn = read_picture(width, height);
    glXSwapBuffers(display_, window);
    // Reads through the X connection rather than GL, so it checks what the server holds.
    EXPECT_EQ(read_window(XGetXCBConnection(display_), window, drawn), drawn);
    EXPECT_EQ(draw_on_pbuffer(scene, width, height), drawn);
  }
}

// After a swap the front buffer holds what was presented, for reading and for drawing more on top.
TEST_P(glx_windows, read_the_presented_picture_from_the_front_buffer) {
  constexpr int width = 37, height = 23;
  const Window window = create_window(width, height);
  ASSERT_TRUE(glXMakeContextCurrent(display_, window, window, context_));
  const triangle_scene scene(shading::fixed_function);
  scene.draw(width, height);
  const picture drawn = read_picture(width, height);
  glXSwapBuffers(display_, window);
  // The read buffer stays at the front for the rest of the test, so each later read_picture shows
  // presented pixels.
  glReadBuffer(GL_FRONT);
  EXPECT_EQ(read_picture(width, height), drawn);

  // Drawing to the front shows at once, and reads back as drawn.
  glDrawBuffer(GL_FRONT);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // There is no swap to push out drawing to the front buffer, so the commands must be finished
  // before the window is read through X.
  glFinish();
  // The copy supplies the size only; its pixels are all overwritten.
  picture blue = drawn;
  std::ranges::fill(blue.pixels, rgba8{0, 0, 255, 255});
  EXPECT_EQ(read_picture(width, height), blue);
  EXPECT_EQ(read_window(XGetXCBConnection(display_), window, blue), blue);

  // The next frame replaces it.
  glDrawBuffer(GL_BACK);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(display_, window);
  picture green = drawn;
  std::ranges::fill(green.pixels, rgba8{0, 255, 0, 255});
  EXPECT_EQ(read_picture(width, height), green);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Each refused list must give a null context. A minor version left out counts as 0, so the first
// row asks for 5.0. The ES 3 request at the end must succeed, which shows that the ES 2.1 row is
// refused for its version and not for its profile.
TEST_P(glx_windows, give_no_context_for_a_request_that_cannot_be_met) {
  const std::vector<std::vector<int>> refused = {
      {GLX_CONTEXT_MAJOR_VERSION_ARB, 5},
      {GLX_CONTEXT_MAJOR_VERSION_ARB, 4, GLX_CONTEXT_MINOR_VERSION_ARB, 7},
      {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 2, GLX_CONTEXT_PROFILE_MASK_ARB, 0},
      {GLX_CONTEXT_FLAGS_ARB, 0x100},
      {0x1234, 0},
      {GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_ES_PROFILE_BIT_EXT, GLX_CONTEXT_MAJOR_VERSION_ARB, 2,
       GLX_CONTEXT_MINOR_VERSION_ARB, 1},
  };
  // Taken by value, so that the terminating None can be appended to a copy.
  for (std::vector<int> attributes : refused) {
    attributes.push_back(None);
    const GLXContext context = glXCreateContextAttribsARB(display_, config_, nullptr, True, attributes.data());
    EXPECT_EQ(context, nullptr) << attributes[0] << " " << attributes[1];
    if (context) glXDestroyContext(display_, context);
  }

  const int es[] = {GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_ES_PROFILE_BIT_EXT, GLX_CONTEXT_MAJOR_VERSION_ARB, 3,
                    None};
  const GLXContext context = glXCreateContextAttribsARB(display_, config_, nullptr, True, es);
  ASSERT_TRUE(context);
  const Window window = create_window(8, 8);
  ASSERT_TRUE(glXMakeContextCurrent(display_, window, window, context));
  EXPECT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(glGetString(GL_VERSION))).starts_with("OpenGL ES 3."));
  // TearDown destroys only context_, so this context is released and destroyed here.
  glXMakeContextCurrent(display_, None, None, nullptr);
  glXDestroyContext(display_, context);
}

TEST_P(glx_windows, fit_a_pbuffer_that_asks_for_the_largest_size) {
  int largest = 0;
  glXGetFBConfigAttrib(display_, config_, GLX_MAX_PBUFFER_WIDTH, &largest);
  // One more than the maximum, without GLX_LARGEST_PBUFFER, has to fail rather than be cut down.
  const int too_wide[] = {GLX_PBUFFER_WIDTH, largest + 1, GLX_PBUFFER_HEIGHT, 8, None};
  EXPECT_EQ(glXCreatePbuffer(display_, config_, too_wide), None);

  // Two pbuffers in a row, with no Xlib request between them to refill its single spare ID.
  for (const Bool is_largest : {False, True}) {
    // The first pass asks for 20 and gets 20. The second asks for largest + 1 and gets largest,
    // with the height of 8 untouched.
    const int wanted[] = {
        GLX_PBUFFER_WIDTH, is_largest ? largest + 1 : 20, GLX_PBUFFER_HEIGHT, 8, GLX_LARGEST_PBUFFER, is_largest, None};
    const GLXPbuffer pbuffer = glXCreatePbuffer(display_, config_, wanted);
    ASSERT_NE(pbuffer, None);
    // The starting values are none of the expected answers, so a query that writes nothing is
    // noticed; 2 is neither True nor False.
    unsigned width = 0, height = 0, reported = 2;
    glXQueryDrawable(display_, pbuffer, GLX_WIDTH, &width);
    glXQueryDrawable(display_, pbuffer, GLX_HEIGHT, &height);
    glXQueryDrawable(display_, pbuffer, GLX_LARGEST_PBUFFER, &reported);
    EXPECT_EQ(width, is_largest ? largest : 20);
    EXPECT_EQ(height, 8u);
    EXPECT_EQ(reported, unsigned(is_largest));
    glXDestroyPbuffer(display_, pbuffer);
  }
}

// glXChooseFBConfig prefers the deepest depth buffer even when none is asked for; glXChooseVisual then prefers none.
TEST_P(glx_windows, sort_configs_by_depth_as_each_call_prefers) {
  const int screen = DefaultScreen(display_);
  const auto attribute = [&](GLXFBConfig config, int name) {
    int value = 0;
    glXGetFBConfigAttrib(display_, config, name, &value);
    return value;
  };
  const int no_depth[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DEPTH_SIZE, 0, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display_, screen, no_depth, &count);
  ASSERT_TRUE(configs && count > 1);
  // The minimum starts from a real config, because a start of 0 could never be raised.
  int deepest = 0, shallowest = attribute(configs[0], GLX_DEPTH_SIZE);
  for (int i = 0; i < count; ++i) {
    deepest = std::max(deepest, attribute(configs[i], GLX_DEPTH_SIZE));
    shallowest = std::min(shallowest, attribute(configs[i], GLX_DEPTH_SIZE));
  }
  // Configs that agree on every key of higher priority come deepest first.
  for (int i = 1; i < count; ++i) {
    // Neighbours that differ in a key of higher priority say nothing about depth. Among equals,
    // depths 24 then 0 pass, and 0 then 24 fail.
    bool same_rank = true;
    for (int key : {GLX_CONFIG_CAVEAT, GLX_BUFFER_SIZE, GLX_DOUBLEBUFFER, GLX_SAMPLE_BUFFERS, GLX_SAMPLES})
      same_rank &= attribute(configs[i - 1], key) == attribute(configs[i], key);
    if (same_rank) EXPECT_GE(attribute(configs[i - 1], GLX_DEPTH_SIZE), attribute(configs[i], GLX_DEPTH_SIZE)) << i;
  }
  XFree(configs);
  // With a single depth both calls would give the same answer, and the check of the visual below
  // would prove nothing.
  ASSERT_LT(shallowest, deepest) << "the screen offers one depth only";

  // In this older list GLX_RGBA stands alone as a flag, while GLX_DEPTH_SIZE takes a value.
  int visual_attributes[] = {GLX_RGBA, GLX_DEPTH_SIZE, 0, None};
  XVisualInfo* visual = glXChooseVisual(display_, screen, visual_attributes);
  ASSERT_TRUE(visual);
  int depth = -1;
  glXGetConfig(display_, visual, GLX_DEPTH_SIZE, &depth);
  EXPECT_EQ(depth, shallowest);
  XFree(visual);
}

TEST_P(glx_windows, bind_no_window_that_the_server_destroyed) {
  // An ASSERT that fails in the helper returns only from the helper, so nothing that relies on its
  // success may follow here.
  expect_no_bind_to_destroyed_windows(display_, config_, context_);
}

INSTANTIATE_TEST_SUITE_P(drivers, glx_windows, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
