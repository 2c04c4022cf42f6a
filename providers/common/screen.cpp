#include "providers/common/screen.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <string_view>

#include "brelind/dispatch.h"
#include "brelind/drawable.h"

namespace brelind {
namespace {

native_surface& surface_of(void* loader) { return *static_cast<native_surface*>(loader); }

void get_drawable_info(dri_drawable*, int* x, int* y, int* width, int* height, void* loader) {
  const extent size = surface_of(loader).size();
  *x = *y = 0;
  *width = size.width;
  *height = size.height;
}

void put_image_strided(dri_drawable*, int, int x, int y, int width, int height, int stride, const void* data,
                       void* loader) try {
  surface_of(loader).put({x, y, width, height}, stride, static_cast<const std::byte*>(data));
} catch (const std::bad_alloc&) {
  // The frame is not shown; the callback has no way to say so.
}

void put_image(dri_drawable* drawable, int op, int x, int y, int width, int height, const void* data, void* loader) {
  put_image_strided(drawable, op, x, y, width, height, surface_of(loader).packed_stride(width), data, loader);
}

void get_image_strided(dri_drawable*, int x, int y, int width, int height, int stride, void* data, void* loader) {
  surface_of(loader).get({x, y, width, height}, stride, static_cast<std::byte*>(data));
}

void get_image(dri_drawable* drawable, int x, int y, int width, int height, void* data, void* loader) {
  get_image_strided(drawable, x, y, width, height, surface_of(loader).packed_stride(width), data, loader);
}

void put_image_shm(dri_drawable*, int, int x, int y, int width, int height, int stride, int segment,
                   const void* address, unsigned offset, void* loader) try {
  surface_of(loader).put_shared({x, y, width, height}, stride, segment, static_cast<const std::byte*>(address), offset);
} catch (const std::bad_alloc&) {
}

constexpr dri_swrast_loader swrast_loader(int version) {
  return {{DRI_SWRAST_LOADER, version},
          get_drawable_info,
          put_image,
          get_image,
          put_image_strided,
          get_image_strided,
          put_image_shm};
}

constexpr dri_swrast_loader copying_loader = swrast_loader(3);
constexpr dri_swrast_loader shared_memory_loader = swrast_loader(4);

// On a kopper screen a window presents through the driver's swapchain of its own surface.
void set_surface_create_info(void* loader, dri_kopper_surface_info* info) {
  void* connection = nullptr;
  uint32_t window = 0;
  if (!surface_of(loader).window(&connection, &window)) return;
  info->surface.xcb = {.type = DRI_KOPPER_XCB_SURFACE_TYPE, .connection = connection, .window = window};
}

constexpr dri_kopper_loader kopper_loader = {{DRI_KOPPER_LOADER, 1}, set_surface_create_info};

// zarn draws on a Vulkan device, so its frames reach X through its swapchains rather than put-image.
bool presents_through_kopper() {
  const char* driver = std::getenv("BRELIND_DRIVER");
  return driver && std::string_view(driver) == "zarn";
}

// Float configs serve pbuffers. Configs in RGBA order would only repeat those in BGRA order, which X11 shows.
constexpr dri_dri2_loader capability_loader = {
    {DRI_DRI2_LOADER, 4},
    [](void*, dri_loader_capability capability) -> unsigned { return capability == DRI_LOADER_CAP_FP16; }};

}  // namespace

unsigned framebuffer_config::get(dri_config_attribute attribute) const {
  unsigned value = 0;
  driGetConfigAttrib(handle, attribute, &value);
  return value;
}

int framebuffer_config::pixel_size() const { return std::bit_ceil(get(DRI_ATTRIB_BUFFER_SIZE)) / 8; }

bool framebuffer_config::is_compatible(const framebuffer_config& other) const {
  constexpr dri_config_attribute depths[] = {DRI_ATTRIB_RED_SIZE,   DRI_ATTRIB_GREEN_SIZE, DRI_ATTRIB_BLUE_SIZE,
                                             DRI_ATTRIB_ALPHA_SIZE, DRI_ATTRIB_DEPTH_SIZE, DRI_ATTRIB_STENCIL_SIZE};
  return std::ranges::all_of(depths, [&](dri_config_attribute depth) { return get(depth) == other.get(depth); });
}

std::shared_ptr<software_screen> software_screen::create(bool shares_memory, const dri_image_lookup* images,
                                                         void* loader) {
  std::shared_ptr<software_screen> screen(new software_screen);
  screen->is_kopper_ = presents_through_kopper();
  screen->extensions_ = {&(shares_memory ? shared_memory_loader : copying_loader).base, &capability_loader.base};
  if (images) screen->extensions_.push_back(&images->base);
  if (screen->is_kopper_) screen->extensions_.push_back(&kopper_loader.base);
  screen->extensions_.push_back(nullptr);
  dri_config** configs = nullptr;
  screen->handle_ =
      driCreateNewScreen3(0, -1, screen->extensions_.data(),
                          screen->is_kopper_ ? DRI_SCREEN_KOPPER : DRI_SCREEN_SOFTWARE, &configs, false, false, loader);
  if (!screen->handle_) return nullptr;
  for (dri_config** config = configs; *config; ++config) screen->configs_.push_back({*config});
  std::free(configs);
  return screen;
}

software_screen::~software_screen() {
  driDestroyScreen(handle_);
  for (const framebuffer_config& config : configs_) std::free(config.handle);
}

software_drawable::software_drawable(std::shared_ptr<software_screen> screen, const framebuffer_config& config,
                                     std::unique_ptr<native_surface> surface)
    : screen_(std::move(screen)),
      surface_(std::move(surface)),
      handle_(dri_create_drawable(screen_->handle(), config.handle, false, surface_.get())) {
  if (!handle_) throw std::bad_alloc();
}

software_drawable::~software_drawable() { driDestroyDrawable(handle_); }

software_context::software_context(std::shared_ptr<software_screen> screen, const context_request& request,
                                   const framebuffer_config* config, const software_context* shared)
    : screen_(std::move(screen)) {
  const uint32_t attributes[][2] = {
      {DRI_CONTEXT_MAJOR_VERSION, request.major_version},
      {DRI_CONTEXT_MINOR_VERSION, request.minor_version},
      {DRI_CONTEXT_FLAGS, request.flags},
      {DRI_CONTEXT_RESET_STRATEGY, request.lose_on_reset},
      {DRI_CONTEXT_RELEASE_BEHAVIOR, request.flush_on_release ? DRI_RELEASE_FLUSH : DRI_RELEASE_NONE},
      {DRI_CONTEXT_NO_ERROR, request.no_error},
  };
  handle_ = driCreateContextAttribs(screen_->handle(), request.api, config ? config->handle : nullptr,
                                    shared ? shared->handle_ : nullptr, std::size(attributes), attributes[0], &error_,
                                    nullptr);
}

bool software_context::bind(const software_drawable* draw, const software_drawable* read) const {
  return driBindContext(handle_, draw ? draw->handle() : nullptr, read ? read->handle() : nullptr);
}

void call_gl(const char* name) { reinterpret_cast<void (*)()>(_vorl_glapi_get_proc_address(name))(); }

}  // namespace brelind
