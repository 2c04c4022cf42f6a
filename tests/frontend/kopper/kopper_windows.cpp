// Windows of a kopper screen on the CPU Vulkan device, under a virtual X server: the frames that they swap reach X
// through zarn's swapchains.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "brelind/context.h"
#include "brelind/dispatch.h"
#include "brelind/drawable.h"
#include "brelind/image.h"
#include "brelind/screen.h"
#include "frontend/context.h"
#include "frontend/drawable.h"
#include "frontend/image/image.h"
#include "gl/glthread/lifecycle.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "khronos/gl.h"
#include "support/main/scoped_environment.h"
#include "support/present/present_server.h"
#include "support/vulkan/vulkan_device.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

constexpr const char* validation_log = "frontend_kopper";

// What the client knows of one drawable: its loader pointer.
struct test_window {
  xcb_connection_t* connection;
  xcb_window_t id;
  bool has_surface;
};

test_window& window_of(void* loader) { return *static_cast<test_window*>(loader); }

void get_drawable_info(dri_drawable*, int* x, int* y, int* width, int* height, void* loader) {
  const test_window& window = window_of(loader);
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(window.connection, xcb_get_geometry(window.connection, window.id), nullptr), &std::free);
  *x = *y = 0;
  *width = geometry ? geometry->width : 0;
  *height = geometry ? geometry->height : 0;
}

void set_surface_create_info(void* loader, dri_kopper_surface_info* info) {
  const test_window& window = window_of(loader);
  if (window.has_surface)
    info->surface.xcb = {.type = DRI_KOPPER_XCB_SURFACE_TYPE, .connection = window.connection, .window = window.id};
}

constexpr dri_swrast_loader swrast_loader = {{DRI_SWRAST_LOADER, 1}, get_drawable_info};

// Reads a drawable's rows from the server, each `stride` bytes apart.
void get_image_strided(dri_drawable*, int x, int y, int width, int height, int stride, void* data, void* loader) {
  const test_window& window = window_of(loader);
  constexpr uint32_t all_planes = ~0u;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(window.connection,
                          xcb_get_image(window.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, int16_t(x), int16_t(y),
                                        uint16_t(width), uint16_t(height), all_planes),
                          nullptr),
      &std::free);
  if (!image) return;
  const auto* pixels = xcb_get_image_data(image.get());
  const size_t row = size_t(width) * sizeof(uint32_t);
  for (int line = 0; line < height; ++line)
    std::memcpy(static_cast<uint8_t*>(data) + size_t(line) * size_t(stride), pixels + size_t(line) * row, row);
}

// A loader that also reads drawables back, as a client's does for pixmaps bound as textures.
constexpr dri_swrast_loader reading_loader = {
    .base = {DRI_SWRAST_LOADER, 3}, .get_drawable_info = get_drawable_info, .get_image_strided = get_image_strided};
constexpr dri_kopper_loader kopper_loader = {{DRI_KOPPER_LOADER, 1}, set_surface_create_info};

unsigned attribute(const dri_config* config, dri_config_attribute name) {
  unsigned value = 0;
  driGetConfigAttrib(config, name, &value);
  return value;
}

template <class Function>
Function* gl(const char* name) {
  return reinterpret_cast<Function*>(_vorl_glapi_get_proc_address(name));
}

void clear_to(float red, float green, float blue) {
  gl<void(float, float, float, float)>("glClearColor")(red, green, blue, 1);
  gl<void(unsigned)>("glClear")(GL_COLOR_BUFFER_BIT);
}

// One pixel of the current window's colour buffer `buffer`; the read buffer is the one before afterwards.
std::array<uint8_t, 4> pixel_of(unsigned buffer) {
  int before = 0;
  gl<void(unsigned, int*)>("glGetIntegerv")(GL_READ_BUFFER, &before);
  gl<void(unsigned)>("glReadBuffer")(buffer);
  std::array<uint8_t, 4> pixel{};
  gl<void(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                                                          pixel.data());
  gl<void(unsigned)>("glReadBuffer")(unsigned(before));
  return pixel;
}

class kopper_window : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    if (server_.name().empty()) GTEST_SKIP() << "Xvfb could not be started";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    log_validation_to(validation_log);
    connection_ = xcb_connect(server_.name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection_));
    window_ = {connection_, create_window(64, 48), true};

    dri_config** configs = nullptr;
    screen_ = driCreateNewScreen3(0, -1, extensions_, DRI_SCREEN_KOPPER, &configs, false, false, nullptr);
    ASSERT_NE(screen_, nullptr);
    for (dri_config** config = configs; *config; ++config) configs_.push_back(*config);
    std::free(configs);
    context_ = driCreateContextAttribs(screen_, DRI_API_OPENGL, nullptr, nullptr, 0, nullptr, &error_, nullptr);
    ASSERT_NE(context_, nullptr);
  }

  void TearDown() override {
    if (context_) {
      driUnbindContext(context_);
      driDestroyContext(context_);
    }
    for (dri_drawable* drawable : drawables_) driDestroyDrawable(drawable);
    if (screen_) driDestroyScreen(screen_);
    for (dri_config* config : configs_) std::free(config);
    if (connection_) xcb_disconnect(connection_);
    if (!IsSkipped()) EXPECT_EQ(validation_log_text(validation_log), "");
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
  }

  xcb_window_t create_window(uint16_t width, uint16_t height) {
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t id = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, root->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, root->root_visual, 0, nullptr);
    xcb_map_window(connection_, id);
    synchronize(connection_);
    return id;
  }

  // An 8-bit config, single-sampled, with or without a back buffer.
  const dri_config* config(bool double_buffered) const {
    for (const dri_config* config : configs_)
      if (attribute(config, DRI_ATTRIB_RED_SIZE) == 8 && attribute(config, DRI_ATTRIB_SAMPLES) == 0 &&
          attribute(config, DRI_ATTRIB_FLOAT) == 0 &&
          bool(attribute(config, DRI_ATTRIB_DOUBLE_BUFFER)) == double_buffered)
        return config;
    return nullptr;
  }

  dri_drawable* make_current(test_window& window, bool double_buffered = true) {
    const dri_config* chosen = config(double_buffered);
    if (!chosen) return nullptr;
    dri_drawable* drawable = dri_create_drawable(screen_, chosen, false, &window);
    if (!drawable) return nullptr;
    drawables_.push_back(drawable);
    return driBindContext(context_, drawable, drawable) ? drawable : nullptr;
  }

  uint32_t shown(int16_t x, int16_t y, uint32_t expected) {
    return window_pixel_once(connection_, window_.id, x, y, expected);
  }

  // Shows a red frame and reads the back buffer, which gives the shown image back to the window, and then the front
  // buffer, which holds the red frame before and after a green one is drawn; then shows the green frame.
  void show_green_after_reading_red_from_the_front(dri_drawable* drawable) {
    constexpr std::array<uint8_t, 4> red{255, 0, 0, 255};
    clear_to(1, 0, 0);
    EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
    pixel_of(GL_BACK);  // what it holds after the swap is undefined
    EXPECT_EQ(pixel_of(GL_FRONT), red);
    clear_to(0, 1, 0);
    EXPECT_EQ(pixel_of(GL_FRONT), red);
    EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  }

  xvfb server_;
  xcb_connection_t* connection_ = nullptr;
  test_window window_{};
  const dri_extension* extensions_[3] = {&swrast_loader.base, &kopper_loader.base, nullptr};
  dri_screen* screen_ = nullptr;
  std::vector<dri_config*> configs_;
  dri_context* context_ = nullptr;
  unsigned error_ = 0;
  std::vector<dri_drawable*> drawables_;
};

TEST_F(kopper_window, swaps_frames_resizes_and_changes_its_interval) {
  dri_drawable* drawable = make_current(window_);
  ASSERT_NE(drawable, nullptr);
  clear_to(1, 0, 0);
  EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  EXPECT_EQ(shown(10, 10, 0xFF0000u), 0xFF0000u);
  clear_to(0, 1, 0);
  driSwapBuffers(drawable);
  EXPECT_EQ(shown(63, 47, 0x00FF00u), 0x00FF00u);
  int width = 0, height = 0;
  kopperQuerySurfaceSize(drawable, &width, &height);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  // The image about to be drawn was shown some frames ago, or never.
  EXPECT_GE(kopperQueryBufferAge(drawable), 0);

  // A larger window: the swapchain follows, and the whole of it shows the next frame.
  const uint32_t size[] = {96, 72};
  xcb_configure_window(connection_, window_.id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  synchronize(connection_);
  dri_invalidate_drawable(drawable);
  clear_to(0, 0, 1);
  EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  kopperQuerySurfaceSize(drawable, &width, &height);
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 72);
  EXPECT_EQ(shown(95, 71, 0x0000FFu), 0x0000FFu);

  // Without vertical synchronisation, and back; 65 rectangles are more than a present takes, so the whole frame is
  // shown.
  EXPECT_TRUE(kopperSetSwapInterval(drawable, 0));
  clear_to(1, 1, 0);
  const std::vector<int> rectangles(65 * 4, 1);
  EXPECT_EQ(kopperSwapBuffersWithDamage(drawable, 0, 65, rectangles.data()), 0);
  EXPECT_EQ(shown(90, 5, 0xFFFF00u), 0xFFFF00u);
  EXPECT_TRUE(kopperSetSwapInterval(drawable, 1));
  clear_to(0, 1, 1);
  EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  EXPECT_EQ(shown(5, 70, 0x00FFFFu), 0x00FFFFu);
  EXPECT_GT(kopperQueryBufferAge(drawable), 0);
}

// A double-buffered window whose front buffer is read: after each swap it holds the frame just shown.
TEST_F(kopper_window, reads_the_shown_frame_from_its_front_buffer) {
  dri_drawable* drawable = make_current(window_);
  ASSERT_NE(drawable, nullptr);
  const auto front_pixel = [] {
    std::array<uint8_t, 4> pixel{};
    gl<void(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                                                            pixel.data());
    return pixel;
  };
  gl<void(unsigned)>("glReadBuffer")(GL_FRONT);
  front_pixel();  // the front buffer exists from here on
  const struct {
    float red, green, blue;
    std::array<uint8_t, 4> shown;
  } frames[] = {{0, 1, 0, {0, 255, 0, 255}}, {0, 0, 1, {0, 0, 255, 255}}};
  for (const auto& frame : frames) {
    clear_to(frame.red, frame.green, frame.blue);
    EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
    EXPECT_EQ(front_pixel(), frame.shown);
  }
}

// A front buffer first read after some swaps holds the frame shown last, and follows the swaps from then on.
TEST_F(kopper_window, reads_the_shown_frame_from_a_front_buffer_first_read_after_swaps) {
  dri_drawable* drawable = make_current(window_);
  ASSERT_NE(drawable, nullptr);
  for (const auto& [red, green, blue] : {std::array{1, 0, 0}, std::array{0, 1, 0}, std::array{0, 0, 1}}) {
    clear_to(float(red), float(green), float(blue));
    EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  }
  for (int read = 0; read < 3; ++read) EXPECT_EQ(pixel_of(GL_FRONT), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(shown(10, 10, 0x0000FFu), 0x0000FFu);
  clear_to(1, 1, 0);
  EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  EXPECT_EQ(pixel_of(GL_FRONT), (std::array<uint8_t, 4>{255, 255, 0, 255}));
  EXPECT_EQ(shown(10, 10, 0xFFFF00u), 0xFFFF00u);
}

// A read of the back buffer after a swap gives the shown image back to the window; a front buffer first read after it
// still holds that frame, and keeps it while the next frame is drawn.
TEST_F(kopper_window, reads_the_shown_frame_from_a_front_buffer_first_read_after_the_back_buffer) {
  dri_drawable* drawable = make_current(window_);
  ASSERT_NE(drawable, nullptr);
  show_green_after_reading_red_from_the_front(drawable);
  EXPECT_EQ(shown(10, 10, 0x00FF00u), 0x00FF00u);
}

// A scaled blit from a window after a swap, which draws with the shown image, reads the frame shown: the image goes
// back to the window only after the draw has read it.
TEST_F(kopper_window, blits_the_shown_frame_scaled_after_its_front_buffer_was_read) {
  dri_drawable* drawable = make_current(window_);
  ASSERT_NE(drawable, nullptr);
  show_green_after_reading_red_from_the_front(drawable);
  unsigned framebuffer = 0, renderbuffer = 0;
  gl<void(int, unsigned*)>("glGenFramebuffers")(1, &framebuffer);
  gl<void(int, unsigned*)>("glGenRenderbuffers")(1, &renderbuffer);
  gl<void(unsigned, unsigned)>("glBindRenderbuffer")(GL_RENDERBUFFER, renderbuffer);
  gl<void(unsigned, unsigned, int, int)>("glRenderbufferStorage")(GL_RENDERBUFFER, GL_RGBA8, 128, 96);
  gl<void(unsigned, unsigned)>("glBindFramebuffer")(GL_DRAW_FRAMEBUFFER, framebuffer);
  gl<void(unsigned, unsigned, unsigned, unsigned)>("glFramebufferRenderbuffer")(
      GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  gl<void(int, int, int, int, int, int, int, int, unsigned, unsigned)>("glBlitFramebuffer")(
      0, 0, 64, 48, 0, 0, 128, 96, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl<void(unsigned, unsigned)>("glBindFramebuffer")(GL_READ_FRAMEBUFFER, framebuffer);
  std::array<uint8_t, 4> pixel{};
  gl<void(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(20, 20, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                                                          pixel.data());
  EXPECT_EQ(pixel, (std::array<uint8_t, 4>{0, 255, 0, 255}));
  gl<void(unsigned, unsigned)>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
  EXPECT_EQ(shown(10, 10, 0x00FF00u), 0x00FF00u);
}

// A double-buffered window that draws into its front buffer shows it at a flush, and its back buffer keeps what was
// drawn there.
TEST_F(kopper_window, shows_its_front_buffer_when_flushed_and_keeps_its_back_buffer) {
  dri_drawable* drawable = make_current(window_);
  ASSERT_NE(drawable, nullptr);
  clear_to(1, 0, 0);
  EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  clear_to(0, 0, 1);
  gl<void(unsigned)>("glDrawBuffer")(GL_FRONT);
  clear_to(0, 1, 0);
  gl<void()>("glFlush")();
  EXPECT_EQ(shown(10, 10, 0x00FF00u), 0x00FF00u);
  gl<void(unsigned)>("glDrawBuffer")(GL_BACK);
  EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  EXPECT_EQ(shown(10, 10, 0x0000FFu), 0x0000FFu);
}

// A single-buffered window draws into a swapchain front buffer, which a flush shows and each read then finds.
TEST_F(kopper_window, shows_a_front_buffer_when_flushed) {
  dri_drawable* drawable = make_current(window_, false);
  if (!drawable) GTEST_SKIP() << "no single-buffered config";
  clear_to(1, 0, 1);
  gl<void()>("glFlush")();
  EXPECT_EQ(shown(32, 24, 0xFF00FFu), 0xFF00FFu);
  for (int read = 0; read < 3; ++read) EXPECT_EQ(pixel_of(GL_FRONT), (std::array<uint8_t, 4>{255, 0, 255, 255}));
  EXPECT_EQ(shown(32, 24, 0xFF00FFu), 0xFF00FFu);
  // Without a back buffer a swap does nothing.
  EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
}

// Asking for the front buffer to be shown before the drawable has one leaves its later flushes working, so the next
// frame still reaches the window.
TEST_F(kopper_window, shows_frames_after_a_front_flush_without_a_front_buffer) {
  dri_drawable* drawable = make_current(window_);
  ASSERT_NE(drawable, nullptr);
  EXPECT_TRUE(drawable->flush_front(dri_get_current_context()->state_tracker(), ST_ATTACHMENT_FRONT_LEFT));
  clear_to(1, 0, 0);
  EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  EXPECT_EQ(shown(10, 10, 0xFF0000u), 0xFF0000u);
}

// With a GL thread, a swap that discards depth and stencil has the thread do it after the frame's commands; the frame
// still shows, and the next one draws with depth again.
TEST_F(kopper_window, swaps_discarding_depth_through_the_gl_thread) {
  setenv("vorl_glthread", "true", 1);
  setenv("BRELIND_GLTHREAD_ANY_SCREEN", "1", 1);
  dri_context* threaded =
      driCreateContextAttribs(screen_, DRI_API_OPENGL, nullptr, nullptr, 0, nullptr, &error_, nullptr);
  unsetenv("vorl_glthread");
  unsetenv("BRELIND_GLTHREAD_ANY_SCREEN");
  ASSERT_NE(threaded, nullptr);
  const dri_config* chosen = nullptr;
  for (const dri_config* candidate : configs_)
    if (attribute(candidate, DRI_ATTRIB_RED_SIZE) == 8 && attribute(candidate, DRI_ATTRIB_DEPTH_SIZE) >= 16 &&
        attribute(candidate, DRI_ATTRIB_SAMPLES) == 0 && attribute(candidate, DRI_ATTRIB_DOUBLE_BUFFER))
      chosen = candidate;
  ASSERT_NE(chosen, nullptr);
  dri_drawable* drawable = dri_create_drawable(screen_, chosen, false, &window_);
  ASSERT_NE(drawable, nullptr);
  drawables_.push_back(drawable);
  ASSERT_TRUE(driBindContext(threaded, drawable, drawable));
  EXPECT_TRUE(glthread_is_enabled(*threaded->st->ctx));
  for (const auto& [red, blue] : {std::pair{1.0f, 0.0f}, std::pair{0.0f, 1.0f}}) {
    gl<void(float, float, float, float)>("glClearColor")(red, 0, blue, 1);
    gl<void(unsigned)>("glClear")(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    EXPECT_EQ(kopperSwapBuffers(drawable, DRI_FLUSH_INVALIDATE_ANCILLARY), 0);
    const uint32_t expected = red ? 0xFF0000u : 0x0000FFu;
    EXPECT_EQ(shown(20, 20, expected), expected);
  }
  EXPECT_EQ(gl<unsigned()>("glGetError")(), 0u);
  driUnbindContext(threaded);
  driDestroyContext(threaded);
}

// zarn's own option rows come after the common ones, with its defaults.
TEST_F(kopper_window, answers_the_options_of_its_driver) {
  unsigned char threaded = false;
  ASSERT_EQ(dri2BrelindConfigQueryb(screen_, "vorl_glthread_driver", &threaded), 0);
  EXPECT_TRUE(threaded);
}

// On the CPU device a pixmap is not imported: its front buffer is an ordinary texture, which takes the pixmap's
// contents through the loader when it is bound as a texture.
// A kopper screen over loaders of a test's own, with a context that is current without drawables.
class loader_screen {
 public:
  explicit loader_screen(const dri_extension* const* extensions) {
    screen = driCreateNewScreen3(0, -1, extensions, DRI_SCREEN_KOPPER, &configs_, false, false, nullptr);
  }
  loader_screen(const loader_screen&) = delete;
  ~loader_screen() {
    if (context) {
      driUnbindContext(context);
      driDestroyContext(context);
    }
    if (screen) driDestroyScreen(screen);
    for (dri_config** config = configs_; config && *config; ++config) std::free(*config);
    std::free(configs_);
  }

  // The first single-sampled fixed-point config that `wanted` accepts, or null.
  template <class Predicate>
  const dri_config* config(Predicate wanted) const {
    for (dri_config** config = configs_; config && *config; ++config)
      if (attribute(*config, DRI_ATTRIB_SAMPLES) == 0 && attribute(*config, DRI_ATTRIB_FLOAT) == 0 && wanted(*config))
        return *config;
    return nullptr;
  }

  bool make_context(const dri_config* config) {
    unsigned error = 0;
    context = driCreateContextAttribs(screen, DRI_API_OPENGL, config, nullptr, 0, nullptr, &error, nullptr);
    return context && driBindContext(context, nullptr, nullptr);
  }

  dri_screen* screen = nullptr;
  dri_context* context = nullptr;

 private:
  dri_config** configs_ = nullptr;
};

TEST_F(kopper_window, a_pixmap_bound_as_a_texture_holds_what_the_server_drew) {
  constexpr uint16_t width = 8, height = 4;
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
  xcb_create_pixmap(connection_, root->root_depth, pixmap, root->root, width, height);
  std::vector<uint32_t> content;
  for (uint32_t i = 0; i < width * height; ++i) content.push_back(0xff000000u | i * 0x030507u);
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
  xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, height, 0, 0, 0, root->root_depth,
                uint32_t(content.size() * sizeof(uint32_t)), reinterpret_cast<const uint8_t*>(content.data()));
  synchronize(connection_);

  const dri_extension* extensions[] = {&reading_loader.base, &kopper_loader.base, nullptr};
  loader_screen own(extensions);
  ASSERT_NE(own.screen, nullptr);
  const dri_config* chosen = own.config([](const dri_config* config) {
    return attribute(config, DRI_ATTRIB_RED_SIZE) == 8 && attribute(config, DRI_ATTRIB_ALPHA_SIZE) == 8;
  });
  ASSERT_NE(chosen, nullptr);
  test_window target{connection_, pixmap, true};
  dri_drawable* drawable = dri_create_drawable(own.screen, chosen, true, &target);
  ASSERT_NE(drawable, nullptr);
  ASSERT_TRUE(own.make_context(chosen));
  unsigned texture = 0;
  gl<void(int, unsigned*)>("glGenTextures")(1, &texture);
  gl<void(unsigned, unsigned)>("glBindTexture")(GL_TEXTURE_2D, texture);
  EXPECT_TRUE(dri_set_tex_buffer2(own.context, GL_TEXTURE_2D, DRI_TEXTURE_FORMAT_RGBA, drawable));
  std::vector<uint32_t> texels(content.size());
  gl<void(unsigned, int, unsigned, unsigned, void*)>("glGetTexImage")(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                                                                      texels.data());
  EXPECT_EQ(texels, content);

  driDestroyDrawable(drawable);
  xcb_free_gc(connection_, gc);
  xcb_free_pixmap(connection_, pixmap);
}

// Binding a window or a pbuffer as a texture reads nothing from the server: a window's contents are its swapchain's,
// and a pbuffer has none there.
int server_reads = 0;
constexpr dri_swrast_loader counting_loader = {
    .base = {DRI_SWRAST_LOADER, 3},
    .get_drawable_info = get_drawable_info,
    .get_image_strided = [](dri_drawable*, int, int, int, int, int, void*, void*) { ++server_reads; }};

TEST_F(kopper_window, reads_back_only_pixmaps_bound_as_textures) {
  const dri_extension* extensions[] = {&counting_loader.base, &kopper_loader.base, nullptr};
  loader_screen own(extensions);
  ASSERT_NE(own.screen, nullptr);
  const dri_config* any = own.config([](const dri_config*) { return true; });
  ASSERT_TRUE(own.make_context(nullptr));
  unsigned texture = 0;
  gl<void(int, unsigned*)>("glGenTextures")(1, &texture);
  gl<void(unsigned, unsigned)>("glBindTexture")(GL_TEXTURE_2D, texture);

  test_window pbuffer{connection_, window_.id, false};
  const struct {
    test_window* target;
    bool is_pixmap;
    int reads;
  } cases[] = {{&window_, false, 0}, {&pbuffer, false, 0}, {&window_, true, 1}};
  for (const auto& each : cases) {
    dri_drawable* drawable = dri_create_drawable(own.screen, any, each.is_pixmap, each.target);
    ASSERT_NE(drawable, nullptr);
    server_reads = 0;
    EXPECT_TRUE(dri_set_tex_buffer2(own.context, GL_TEXTURE_2D, DRI_TEXTURE_FORMAT_RGBA, drawable));
    EXPECT_EQ(server_reads, each.reads) << "surface " << each.target->has_surface << ", pixmap " << each.is_pixmap;
    driDestroyDrawable(drawable);
  }
}

// A client that hands out the images that its drawables draw into, as one without X does.
dri_image* loader_image = nullptr;
uint32_t loader_image_mask = DRI_IMAGE_BUFFER_BACK;
constexpr dri_image_loader image_loader = {
    .base = {DRI_IMAGE_LOADER, 1},
    .get_buffers =
        [](dri_drawable*, unsigned, unsigned*, void*, uint32_t, dri_image_buffers* out) {
          *out = {.image_mask = loader_image_mask, .back = loader_image, .front = nullptr};
          return true;
        },
    .flush_front_buffer = [](dri_drawable*, void*) {},
};

TEST_F(kopper_window, takes_its_buffers_from_an_image_loader_with_a_depth_buffer_of_their_size) {
  constexpr unsigned width = 40, height = 30;
  const dri_extension* extensions[] = {&swrast_loader.base, &kopper_loader.base, &image_loader.base, nullptr};
  loader_screen own(extensions);
  ASSERT_NE(own.screen, nullptr);
  const dri_config* chosen = own.config([](const dri_config* config) {
    return attribute(config, DRI_ATTRIB_DEPTH_SIZE) && attribute(config, DRI_ATTRIB_DOUBLE_BUFFER);
  });
  ASSERT_NE(chosen, nullptr);
  ASSERT_TRUE(own.make_context(chosen));
  dri_context* context = own.context;
  loader_image = dri_create_image(own.screen, width, height, PIPE_FORMAT_B8G8R8A8_UNORM, nullptr, 0, 0, nullptr);
  ASSERT_NE(loader_image, nullptr);
  test_window no_surface{connection_, window_.id, false};
  dri_drawable* drawable = dri_create_drawable(own.screen, chosen, false, &no_surface);
  ASSERT_NE(drawable, nullptr);

  for (const uint32_t mask : {DRI_IMAGE_BUFFER_BACK, DRI_IMAGE_BUFFER_SHARED}) {
    loader_image_mask = mask;
    dri_invalidate_drawable(drawable);
    st_drawable_textures out;
    ASSERT_TRUE(drawable->validate(context->state_tracker(),
                                   std::array{ST_ATTACHMENT_BACK_LEFT, ST_ATTACHMENT_DEPTH_STENCIL}, out));
    EXPECT_EQ(out.attachments[ST_ATTACHMENT_BACK_LEFT], loader_image->resource);
    EXPECT_EQ(context->is_shared_buffer_bound, mask == DRI_IMAGE_BUFFER_SHARED);
    const ref<pipe_resource>& depth = out.attachments[ST_ATTACHMENT_DEPTH_STENCIL];
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->width0, width);
    EXPECT_EQ(depth->height0, height);
  }

  driDestroyDrawable(drawable);
  dri2_destroy_image(loader_image);
}

// On a device other than the processor's an X pixmap's front buffer is the server's buffer of the pixmap, which is
// asked for when the front buffer is made and again once the pixmap has another size. The server here hands out a
// buffer that this screen cannot import (it takes buffers only with their modifiers), so the front buffer falls back
// to a texture of the pixmap's size.
int pixmap_width = 0, pixmap_height = 0;
constexpr dri_swrast_loader pixmap_size_loader = {
    .base = {DRI_SWRAST_LOADER, 1},
    .get_drawable_info = [](dri_drawable*, int* x, int* y, int* width, int* height, void*) {
      *x = *y = 0;
      *width = pixmap_width;
      *height = pixmap_height;
    }};

TEST(kopper_pixmap, asks_the_server_for_its_buffer_on_a_device_of_its_own) {
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::mock);
  scoped_environment environment;
  for (const auto& [name, value] : desktop_device_environment("desktop")) environment.set(name, value);
  constexpr int width = 16, height = 8;
  pixmap_width = width, pixmap_height = height;
  present_server server(width, height);
  const dri_extension* extensions[] = {&pixmap_size_loader.base, &kopper_loader.base, nullptr};
  loader_screen own(extensions);
  ASSERT_NE(own.screen, nullptr);
  const dri_config* chosen = own.config([](const dri_config* config) {
    return attribute(config, DRI_ATTRIB_RED_SIZE) == 8 && !attribute(config, DRI_ATTRIB_DOUBLE_BUFFER);
  });
  ASSERT_NE(chosen, nullptr);
  ASSERT_TRUE(own.make_context(chosen));
  test_window target{server.connection(), present_server::plain_pixmap, true};
  dri_drawable* drawable = dri_create_drawable(own.screen, chosen, true, &target);
  ASSERT_NE(drawable, nullptr);

  const auto front_after_validation = [&] {
    st_drawable_textures out;
    EXPECT_TRUE(drawable->validate(own.context->state_tracker(), std::array{ST_ATTACHMENT_FRONT_LEFT}, out));
    return out.attachments[ST_ATTACHMENT_FRONT_LEFT];
  };
  const ref<pipe_resource> front = front_after_validation();
  EXPECT_EQ(server.buffers_handed_out(), 1u);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->width0, unsigned(width));
  EXPECT_EQ(front->height0, unsigned(height));
  EXPECT_EQ(front_after_validation(), front);
  EXPECT_EQ(server.buffers_handed_out(), 1u);

  pixmap_width = 2 * width;
  dri_invalidate_drawable(drawable);
  EXPECT_EQ(front_after_validation()->width0, 2u * width);
  EXPECT_EQ(server.buffers_handed_out(), 2u);
  driDestroyDrawable(drawable);
}

// A drawable without a surface renders into ordinary textures: it has no interval and no buffer age to give.
TEST_F(kopper_window, draws_without_a_surface) {
  test_window no_surface{connection_, window_.id, false};
  dri_drawable* drawable = make_current(no_surface);
  ASSERT_NE(drawable, nullptr);
  clear_to(1, 0, 0);
  EXPECT_EQ(kopperSwapBuffers(drawable, 0), 0);
  EXPECT_FALSE(kopperSetSwapInterval(drawable, 0));
  EXPECT_EQ(kopperQueryBufferAge(drawable), 0);
}

}  // namespace
}  // namespace brelind
