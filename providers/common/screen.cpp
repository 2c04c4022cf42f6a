/*
 * Connects libbrelind to the surfaces and owns its screens, drawables and contexts. The callbacks
 * at the top find their surface through the loader pointer and hand the work to it;
 * software_screen::create picks the callback tables that the library gets to see, according to the
 * driver and to what the caller can share or present. Binding a context also records it for the
 * calling thread, and that record is what current_dri_context and current_dri_screen answer from.
 */
#include "providers/common/screen.h"

#include <drm_fourcc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <string_view>

#include "brelind/dispatch.h"
#include "brelind/drawable.h"
#include "brelind/image.h"
#include "providers/common/per_thread.h"

namespace brelind {
namespace {

native_surface& surface_of(void* loader) { return native_surface::of_loader(loader); }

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
  // The callback brings no stride, so its rows are taken as padded to four bytes, the same layout
  // that get_image uses.
  put_image_strided(drawable, op, x, y, width, height, surface_of(loader).packed_stride(width), data, loader);
}

void get_image_strided(dri_drawable*, int x, int y, int width, int height, int stride, void* data, void* loader) {
  surface_of(loader).get({x, y, width, height}, stride, static_cast<std::byte*>(data));
}

void get_image(dri_drawable* drawable, int x, int y, int width, int height, void* data, void* loader) {
  get_image_strided(drawable, x, y, width, height, surface_of(loader).packed_stride(width), data, loader);
}

// A surface that does not override put_shared, such as memory_surface, ends up in put here as
// well, which may allocate; hence the same handler.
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

bool get_images(dri_drawable* drawable, unsigned format, unsigned* stamp, void* loader, uint32_t request,
                dri_image_buffers* out) {
  return surface_of(loader).get_images(drawable, format, stamp, request, out);
}

void flush_front_image(dri_drawable*, void* loader) { surface_of(loader).flush_front_image(); }

constexpr dri_image_loader image_loader = {{DRI_IMAGE_LOADER, 1}, get_images, flush_front_image};

// Whether the driver renders into memory of ours, which is how the DRI3 loader shares its buffers with the server.
// A driver may want whole blocks of pixels, so the probe is of a good size.
bool imports_memory(dri_screen* screen) {
  // The probe's file is 64 rows of 64 * 4 = 256 bytes, 16384 in all.
  constexpr int side = 64, stride = side * 4, offset = 0;
  const int file = memfd_create("import probe", MFD_CLOEXEC);
  if (file < 0) return false;
  dri_image* image = nullptr;
  // If the file cannot be sized, the image stays null and the probe answers false like a refused
  // import.
  if (ftruncate(file, stride * side) == 0)
    image = dri2_from_dma_bufs(screen, side, side, DRM_FORMAT_ARGB8888, DRM_FORMAT_MOD_LINEAR, &file, 1, &stride,
                               &offset, 0, 0, 0, 0, 0, nullptr, nullptr);
  close(file);
  if (image) dri2_destroy_image(image);
  return image != nullptr;
}

struct current_binding {
  dri_context* context = nullptr;
  dri_screen* screen = nullptr;
};

// The two tables hold the same callbacks, put_image_shm included, and differ only in the version
// they announce. create offers the higher one only when memory can be shared with the window
// system.
constexpr dri_swrast_loader copying_loader = swrast_loader(3);
constexpr dri_swrast_loader shared_memory_loader = swrast_loader(4);

// On a kopper screen a window presents through the driver's swapchain of its own surface.
void set_surface_create_info(void* loader, dri_kopper_surface_info* info) {
  void* connection = nullptr;
  uint32_t window = 0;
  // For a pixmap or memory the info is left untouched.
  if (!surface_of(loader).window(&connection, &window)) return;
  info->surface.xcb = {.type = DRI_KOPPER_XCB_SURFACE_TYPE, .connection = connection, .window = window};
}

constexpr dri_kopper_loader kopper_loader = {{DRI_KOPPER_LOADER, 1}, set_surface_create_info};

// zarn draws on a Vulkan device, so its frames reach X through its swapchains rather than put-image.
bool presents_through_kopper() {
  const char* driver = std::getenv("BRELIND_DRIVER");
  // An unset variable gives null, from which a string_view must not be made, so the pointer is
  // tested first.
  return driver && std::string_view(driver) == "zarn";
}

// Float configs serve pbuffers. Configs in RGBA order would only repeat those in BGRA order, which X11 shows.
constexpr dri_dri2_loader capability_loader = {
    .base = {DRI_DRI2_LOADER, 4}, .get_capability = [](void*, dri_loader_capability capability) -> unsigned {
      // The comparison yields 1 for float configs and 0 for every other capability.
      return capability == DRI_LOADER_CAP_FP16;
    }};

}  // namespace

unsigned framebuffer_config::get(dri_config_attribute attribute) const {
  unsigned value = 0;
  // An attribute that the library does not fill in reads as 0.
  driGetConfigAttrib(handle, attribute, &value);
  return value;
}

// Rounding up to a power of two counts the padding: 24 bits become 32 and so 4 bytes, while 16
// bits stay 2 bytes.
int framebuffer_config::pixel_size() const { return std::bit_ceil(get(DRI_ATTRIB_BUFFER_SIZE)) / 8; }

bool framebuffer_config::is_compatible(const framebuffer_config& other) const {
  // Only the sizes are compared, so two configs that order their channels differently still count
  // as compatible.
  constexpr dri_config_attribute depths[] = {DRI_ATTRIB_RED_SIZE,   DRI_ATTRIB_GREEN_SIZE, DRI_ATTRIB_BLUE_SIZE,
                                             DRI_ATTRIB_ALPHA_SIZE, DRI_ATTRIB_DEPTH_SIZE, DRI_ATTRIB_STENCIL_SIZE};
  return std::ranges::all_of(depths, [&](dri_config_attribute depth) { return get(depth) == other.get(depth); });
}

std::shared_ptr<software_screen> software_screen::create(bool shares_memory, bool presents_images,
                                                         const dri_image_lookup* images, void* loader) {
  std::shared_ptr<software_screen> screen(new software_screen);
  // Decided first, because the image loader, the kopper loader and the screen type below all
  // depend on it.
  screen->is_kopper_ = presents_through_kopper();
  screen->extensions_ = {&(shares_memory ? shared_memory_loader : copying_loader).base, &capability_loader.base};
  screen->presents_images_ = presents_images && !screen->is_kopper_;
  if (screen->presents_images_) screen->extensions_.push_back(&image_loader.base);
  if (images) screen->extensions_.push_back(&images->base);
  if (screen->is_kopper_) screen->extensions_.push_back(&kopper_loader.base);
  // The library finds the end of the list by this null, so nothing may be added after it. The list
  // is a member, which keeps the array in place for as long as the screen uses it.
  screen->extensions_.push_back(nullptr);
  dri_config** configs = nullptr;
  // The DRI3 loader imports the buffers that it shares with the server, which the library allows only to a client
  // that takes buffers of several planes.
  screen->handle_ = driCreateNewScreen3(0, -1, screen->extensions_.data(),
                                        screen->is_kopper_ ? DRI_SCREEN_KOPPER : DRI_SCREEN_SOFTWARE, &configs, false,
                                        screen->presents_images_, loader);
  if (!screen->handle_) return nullptr;
  // The probe needs a working screen and so cannot run before creation. When it fails only the
  // flag drops; the image loader stays in the list.
  screen->presents_images_ = screen->presents_images_ && imports_memory(screen->handle_);
  for (dri_config** config = configs; *config; ++config) screen->configs_.push_back({*config});
  // Only the array goes here. The configs it pointed to now belong to configs_, and the destructor
  // frees them one by one.
  std::free(configs);
  return screen;
}

software_screen::~software_screen() {
  // The body runs before the members go, so extensions_ is still there while the library takes the
  // screen down.
  driDestroyScreen(handle_);
  for (const framebuffer_config& config : configs_) std::free(config.handle);
}

software_drawable::software_drawable(std::shared_ptr<software_screen> screen, const framebuffer_config& config,
                                     std::unique_ptr<native_surface> surface)
    : screen_(std::move(screen)),
      surface_(std::move(surface)),
      handle_(surface_->create_drawable(screen_->handle(), config.handle)) {
  // When this throws, the destructor does not run, so destroy_drawable is never called for a null
  // handle; the surface and the screen are still released as members.
  if (!handle_) throw std::bad_alloc();
}

// The surface is still alive here and may be reached by callbacks. Afterwards the members go in
// reverse order, the surface before the screen reference.
software_drawable::~software_drawable() { surface_->destroy_drawable(handle_); }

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
  // The library takes the pairs as one flat run of integers, with the count in pairs: 6 here, not
  // 12. error_ receives the outcome that error() reports.
  handle_ = driCreateContextAttribs(screen_->handle(), request.api, config ? config->handle : nullptr,
                                    shared ? shared->handle_ : nullptr, std::size(attributes), attributes[0], &error_,
                                    nullptr);
}

software_context::~software_context() {
  // Done before the context is destroyed, so that this thread's record does not keep a pointer to
  // it.
  unbind_here();
  driDestroyContext(handle_);
}

bool software_context::bind(const software_drawable* draw, const software_drawable* read) const {
  // A null drawable is passed on as null. On failure the thread's record stays as it was.
  if (!driBindContext(handle_, draw ? draw->handle() : nullptr, read ? read->handle() : nullptr)) return false;
  per_thread<current_binding>() = {handle_, screen_->handle()};
  return true;
}

void software_context::unbind() const {
  driUnbindContext(handle_);
  unbind_here();
}

void software_context::unbind_here() const {
  current_binding& current = per_thread<current_binding>();
  // If the thread has bound context B since this one, the record names B and must survive;
  // clearing it regardless would make current_dri_context answer null while B is current.
  if (current.context == handle_) current = {};
}

// The DRI3 window callbacks read this to learn which context to flush before a swap.
dri_context* current_dri_context() { return per_thread<current_binding>().context; }

dri_screen* current_dri_screen() { return per_thread<current_binding>().screen; }

// The address is called at once as a function without arguments or result, so the name must be of
// a command that the dispatch table knows.
void call_gl(const char* name) { reinterpret_cast<void (*)()>(_vorl_glapi_get_proc_address(name))(); }

}  // namespace brelind
