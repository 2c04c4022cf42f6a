/*
 * Builds a software screen whose windows are plain memory, so tests can see what the library reads
 * and shows. Each drawable carries a fake_window as its loader pointer, and the callbacks in the
 * loader table cast that pointer back to log accesses and copy pixels. Screen creation hands the
 * library a null-terminated extension list and the address of the screen's capability bits.
 * Contexts and drawables are then made from the screen's handle.
 */
#include "fake_loader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "brelind/context.h"
#include "brelind/drawable.h"
#include "support/main/scoped_environment.h"

namespace brelind {
namespace {

// Holds only for drawables whose loader pointer is a fake_window, as make_drawable() sets it.
fake_window& window_of(void* loader) { return *static_cast<fake_window*>(loader); }

// Packs the source rows, which may be padded. With width 3 and stride 16, row 1 is read from byte
// 16 and its 12 bytes land at pixel 3 of `shown`.
void show(void* loader, int x, int y, int width, int height, int stride, const void* data) {
  fake_window& window = window_of(loader);
  window.puts.push_back({x, y, width, height, stride});
  window.shown.resize(size_t(width) * height);
  for (int row = 0; row < height; ++row)
    std::memcpy(&window.shown[size_t(row) * width], static_cast<const std::byte*>(data) + ptrdiff_t{row} * stride,
                4 * size_t(width));
}

// The calls without a stride differ: put_image takes its rows as packed, 4 * width bytes apart,
// while get_image only logs the request, with stride 0, and writes no pixels.
constexpr dri_swrast_loader loader = {
    .base = {DRI_SWRAST_LOADER, 3},
    .get_drawable_info =
        [](dri_drawable*, int* x, int* y, int* width, int* height, void* window) {
          *x = *y = 0;
          *width = window_of(window).width;
          *height = window_of(window).height;
        },
    .put_image = [](dri_drawable*, int, int x, int y, int width, int height, const void* data,
                    void* window) { show(window, x, y, width, height, 4 * width, data); },
    .get_image = [](dri_drawable*, int x, int y, int width, int height, void*,
                    void* window) { window_of(window).gets.push_back({x, y, width, height, 0}); },
    .put_image_strided = [](dri_drawable*, int, int x, int y, int width, int height, int stride, const void* data,
                            void* window) { show(window, x, y, width, height, stride, data); },
    .get_image_strided =
        [](dri_drawable*, int x, int y, int width, int height, int stride, void* data, void* loader) {
          fake_window& window = window_of(loader);
          window.gets.push_back({x, y, width, height, stride});
          // The request is logged by now, but the caller's buffer stays as it was.
          if (window.content.empty()) return;
          // Rows of `content` lie window.width pixels apart, not `width`: in a window 10 wide, a
          // get at x 2, y 3 takes its row 1 from pixel 42.
          for (int row = 0; row < height; ++row)
            std::memcpy(static_cast<std::byte*>(data) + ptrdiff_t{row} * stride,
                        &window.content[size_t(y + row) * window.width + x], 4 * size_t(width));
        },
};

// Its private pointer is the screen's capability bits.
constexpr dri_dri2_loader capability_loader = {
    .base = {DRI_DRI2_LOADER, 4},
    .get_capability = [](void* capabilities, dri_loader_capability capability) -> unsigned {
      // The shift binds tighter than the mask: for bits 5, capability 2 gives 1 and capability 1
      // gives 0.
      return *static_cast<const unsigned*>(capabilities) >> capability & 1;
    },
};

constexpr const dri_extension* extensions[] = {&loader.base, &capability_loader.base, nullptr};

}  // namespace

fake_screen::fake_screen(const std::string& driver, unsigned capabilities) : capabilities_(capabilities) {
  create(driver, extensions);
}

// With zero bits, capability_loader answers no to every capability.
fake_screen::fake_screen(const std::string& driver, const dri_swrast_loader& window_loader) : capabilities_(0) {
  const dri_extension* const own[] = {&window_loader.base, &capability_loader.base, nullptr};
  create(driver, own);
}

fake_screen::fake_screen(const std::string& driver, const dri_extension& client_loader)
    : fake_screen(driver, {&client_loader}) {}

// capability_loader is left out here, so the client's extensions answer for capabilities if they
// offer that. The null must come last, as it ends the list.
fake_screen::fake_screen(const std::string& driver, std::initializer_list<const dri_extension*> client_loaders)
    : capabilities_(0) {
  std::vector<const dri_extension*> own = {&loader.base};
  own.insert(own.end(), client_loaders);
  own.push_back(nullptr);
  create(driver, own.data());
}

void fake_screen::create(const std::string& driver, const dri_extension* const* extensions) {
  scoped_environment environment;
  environment.set("BRELIND_DRIVER", driver);
  dri_config** configs = nullptr;
  // The private pointer is the address of a member, so capability_loader can read it while this
  // object lives.
  handle_ = driCreateNewScreen3(0, -1, extensions, DRI_SCREEN_SOFTWARE, &configs, false, true,
                                const_cast<unsigned*>(&capabilities_));
  // On failure the handle stays null and configs() stays empty.
  if (!handle_) return;
  for (dri_config** config = configs; *config; ++config) configs_.push_back(*config);
  // Only the array goes here; the configs it pointed to are kept for the destructor to free.
  std::free(configs);
}

fake_screen::~fake_screen() {
  driDestroyScreen(handle_);
  for (dri_config* config : configs_) std::free(config);
}

// Null when no config matches, which includes a screen that could not be created.
const dri_config* fake_screen::rgba8_config() const {
  const auto get = [](const dri_config* config, dri_config_attribute attribute) {
    unsigned value = 0;
    driGetConfigAttrib(config, attribute, &value);
    return value;
  };
  for (const dri_config* config : configs_)
    if (get(config, DRI_ATTRIB_ALPHA_SIZE) == 8 && get(config, DRI_ATTRIB_RED_SIZE) == 8 &&
        get(config, DRI_ATTRIB_DEPTH_SIZE) == 24 && get(config, DRI_ATTRIB_SAMPLES) == 0)
      return config;
  return nullptr;
}

current_context::current_context(const fake_screen& screen) {
  if (!screen.handle()) return;
  const uint32_t version[] = {DRI_CONTEXT_MAJOR_VERSION, 3, DRI_CONTEXT_MINOR_VERSION, 2};
  unsigned error = DRI_CONTEXT_SUCCESS;
  // The 2 counts attribute pairs, not the four array elements.
  handle_ =
      driCreateContextAttribs(screen.handle(), DRI_API_OPENGL_CORE, nullptr, nullptr, 2, version, &error, nullptr);
  // A context that cannot be bound is destroyed at once, so a non-null handle means a bound one
  // and the destructor has nothing to undo otherwise.
  if (handle_ && !driBindContext(handle_, nullptr, nullptr)) {
    driDestroyContext(handle_);
    handle_ = nullptr;
  }
}

current_context::~current_context() {
  if (!handle_) return;
  driUnbindContext(handle_);
  driDestroyContext(handle_);
}

void drawable_deleter::operator()(dri_drawable* drawable) const { driDestroyDrawable(drawable); }

// The drawable gets the window's address, so the window must stay in place for as long as
// callbacks can arrive.
owned_drawable make_drawable(const fake_screen& screen, fake_window& window) {
  return owned_drawable(dri_create_drawable(screen.handle(), screen.rgba8_config(), false, &window));
}

}  // namespace brelind
