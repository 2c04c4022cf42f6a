#include "providers/common/x11.h"

#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/dri3.h>
#include <xcb/present.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <span>

#include "brelind/drawable.h"
#include "brelind/loader_dri3.h"
#include "providers/common/screen.h"

namespace brelind {
namespace {

struct free_reply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using xcb_reply = std::unique_ptr<Reply, free_reply>;

// Takes the error too: left in the event queue, it would reach the application's Xlib error handler.
template <class Reply, class Cookie>
xcb_reply<Reply> await(xcb_connection_t* connection, Reply* (*fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                       Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  xcb_reply<Reply> reply(fetch(connection, cookie, &error));
  std::free(error);
  return reply;
}

// The error that the server answered a checked request with, or 0 for none. Over a lost connection there is none.
uint8_t error_of(xcb_connection_t* connection, xcb_void_cookie_t request) {
  const xcb_reply<xcb_generic_error_t> error(xcb_request_check(connection, request));
  return error ? error->error_code : 0;
}

bool succeeds(xcb_connection_t* connection, xcb_void_cookie_t request) { return error_of(connection, request) == 0; }

// Whether an error says that the drawable that a request named no longer exists.
bool is_gone(uint8_t error) { return error == XCB_WINDOW || error == XCB_DRAWABLE; }

// A window can vanish at any time, so errors on it are expected.
void ignore_errors(xcb_connection_t* connection, xcb_void_cookie_t request) {
  xcb_discard_reply(connection, request.sequence);
}

xcb_reply<xcb_get_geometry_reply_t> geometry_of(xcb_connection_t* connection, xcb_drawable_t drawable) {
  return await(connection, xcb_get_geometry_reply, xcb_get_geometry(connection, drawable));
}

int pixel_size_at_depth(xcb_connection_t* connection, int depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  for (const xcb_format_t& format : std::span(xcb_setup_pixmap_formats(setup), setup->pixmap_formats_len))
    if (format.depth == depth) return format.bits_per_pixel / 8;
  return 0;
}

bool can_attach_shared_memory(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!extension || !extension->present) return false;
  const int segment = shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  if (segment < 0) return false;
  const xcb_shm_seg_t name = xcb_generate_id(connection);
  const bool attached = succeeds(connection, xcb_shm_attach_checked(connection, name, segment, true));
  if (attached) succeeds(connection, xcb_shm_detach_checked(connection, name));
  shmctl(segment, IPC_RMID, nullptr);
  return attached;
}

// The server must take our buffers, which are plain memory files: one that only imports a device's buffers refuses
// them, which a pixmap of one pixel finds out.
bool can_present_images(xcb_connection_t* connection, const xcb_screen_t& root) {
  for (xcb_extension_t* id : {&xcb_dri3_id, &xcb_present_id}) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, id);
    if (!extension || !extension->present) return false;
  }
  constexpr uint32_t major_version = 1, minor_version = 0;
  if (!await(connection, xcb_dri3_query_version_reply,
             xcb_dri3_query_version(connection, major_version, minor_version)) ||
      !await(connection, xcb_present_query_version_reply,
             xcb_present_query_version(connection, major_version, minor_version)))
    return false;

  const int pixel_size = pixel_size_at_depth(connection, root.root_depth);
  const int file = memfd_create("dri3 probe", MFD_CLOEXEC);
  if (file < 0 || pixel_size == 0 || ftruncate(file, pixel_size) != 0) {
    if (file >= 0) close(file);
    return false;
  }
  // The request takes the descriptor, and the connection closes it once sent.
  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  const bool taken =
      succeeds(connection, xcb_dri3_pixmap_from_buffer_checked(connection, pixmap, root.root, pixel_size, 1, 1,
                                                               pixel_size, root.root_depth, pixel_size * 8, file));
  if (taken) ignore_errors(connection, xcb_free_pixmap_checked(connection, pixmap));
  return taken;
}

class x11_surface : public native_surface {
 public:
  x11_surface(xcb_connection_t* connection, xcb_drawable_t drawable, int depth, int pixel_size, bool is_window)
      : native_surface(pixel_size), connection_(connection), drawable_(drawable), depth_(depth), is_window_(is_window) {
    const uint32_t no_exposures = 0;
    ignore_errors(connection_,
                  xcb_create_gc_checked(connection_, gc_, drawable_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures));
  }

  ~x11_surface() override {
    detach();
    ignore_errors(connection_, xcb_free_gc_checked(connection_, gc_));
    xcb_flush(connection_);
  }

  bool window(void** connection, uint32_t* id) const override {
    if (!is_window_) return false;
    *connection = connection_;
    *id = drawable_;
    return true;
  }

  // A drawable that has gone keeps its last size.
  extent size() override {
    if (const auto geometry = geometry_of(connection_, drawable_)) size_ = {geometry->width, geometry->height};
    return size_;
  }

  // A swap sends whole rows of the image, which are wider than the window: the part outside is not sent. The size is
  // the one that the image was made for.
  void put(rectangle area, int stride, const std::byte* pixels) override {
    area = clipped(area, size_ == extent{} ? size() : size_);
    if (area.width <= 0 || area.height <= 0) return;
    const int wire_stride = packed_stride(area.width);
    const size_t request_size = size_t{xcb_get_maximum_request_length(connection_)} * sizeof(uint32_t);
    const int band_height = std::max<int>((request_size - 2 * sizeof(xcb_put_image_request_t)) / wire_stride, 1);

    std::vector<std::byte> repacked;
    xcb_void_cookie_t last_band{};
    for (int row = 0; row < area.height; row += band_height) {
      const int rows = std::min(band_height, area.height - row);
      const std::byte* band = pixels + std::ptrdiff_t{row} * stride;
      if (stride != wire_stride) {
        repacked.resize(size_t(rows) * wire_stride);
        copy_rows({area.width, rows}, band, stride, repacked.data(), wire_stride);
        band = repacked.data();
      }
      if (row != 0) ignore_errors(connection_, last_band);
      last_band =
          xcb_put_image_checked(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable_, gc_, area.width, rows, area.x,
                                area.y + row, 0, depth_, rows * wire_stride, reinterpret_cast<const uint8_t*>(band));
    }
    // The last band's outcome, which costs one round trip a frame, tells whether the window still exists.
    note_put(error_of(connection_, last_band));
  }

  void put_shared(rectangle area, int stride, int segment, const std::byte* address, unsigned offset) override {
    if (!attach(segment)) return put(area, stride, address + offset);
    area = clipped(area, size_ == extent{} ? size() : size_);
    if (area.width <= 0 || area.height <= 0) return;
    // Waiting for the outcome keeps the next frame out of the segment until the server has read this one.
    note_put(
        error_of(connection_, xcb_shm_put_image_checked(connection_, drawable_, gc_, stride / pixel_size_, area.height,
                                                        0, 0, area.width, area.height, area.x, area.y, depth_,
                                                        XCB_IMAGE_FORMAT_Z_PIXMAP, false, segment_name_, offset)));
  }

  // The library puts the frame here during the swap, unless the driver presents it itself; then the window is asked
  // for.
  swap_outcome swap(dri_drawable* drawable, std::span<const int> rectangles) override {
    put_outcome_ = no_put;
    native_surface::swap(drawable, rectangles);
    const uint8_t put = put_outcome_.exchange(no_put);
    return outcome(put == no_put ? std::nullopt : std::optional(swap_outcome(put)));
  }

  void get(rectangle area, int stride, std::byte* pixels) override {
    area = clipped(area, size());
    const auto image = await(connection_, xcb_get_image_reply,
                             xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable_, area.x, area.y,
                                           area.width, area.height, UINT32_MAX));
    const int wire_stride = packed_stride(area.width);
    if (!image || xcb_get_image_data_length(image.get()) < int64_t{wire_stride} * area.height) return;
    copy_rows({area.width, area.height}, reinterpret_cast<const std::byte*>(xcb_get_image_data(image.get())),
              wire_stride, pixels, stride);
  }

 protected:
  // What became of a frame: with `put`, as its put found the window; without, as the window is now.
  swap_outcome outcome(std::optional<swap_outcome> put) const {
    if (xcb_connection_has_error(connection_)) return swap_outcome::display_lost;
    if (put) return *put;
    return geometry_of(connection_, drawable_) ? swap_outcome::shown : swap_outcome::window_gone;
  }

  xcb_connection_t* const connection_;
  const xcb_drawable_t drawable_;

 private:
  static constexpr int no_segment = -1;
  static constexpr uint8_t no_put = 0xFF;

  // The server's attachment keeps the segment alive, so its number cannot come to mean another one.
  bool attach(int segment) {
    if (segment == segment_) return true;
    detach();
    if (!succeeds(connection_, xcb_shm_attach_checked(connection_, segment_name_, segment, true))) return false;
    segment_ = segment;
    return true;
  }

  void detach() {
    if (segment_ != no_segment) ignore_errors(connection_, xcb_shm_detach_checked(connection_, segment_name_));
    segment_ = no_segment;
  }

  // Where the last put has left the frame, or no_put.
  void note_put(uint8_t error) {
    put_outcome_ = uint8_t(is_gone(error) ? swap_outcome::window_gone : swap_outcome::shown);
  }

  const int depth_;
  const bool is_window_;
  const xcb_gcontext_t gc_ = xcb_generate_id(connection_);
  const xcb_shm_seg_t segment_name_ = xcb_generate_id(connection_);
  int segment_ = no_segment;
  extent size_;
  // A put may come from the thread that unmaps a front buffer, beside a swap on another.
  std::atomic<uint8_t> put_outcome_ = no_put;
};

constexpr loader_dri3_drawable_ops dri3_window_ops = {
    // The surface asks the server for the size when the library asks for it.
    .resize = [](loader_dri3_drawable*, int, int) {},
    .context_is_current = [](loader_dri3_drawable*) { return current_dri_context() != nullptr; },
    .current_dri_context = [](loader_dri3_drawable*) { return current_dri_context(); },
    .current_dri_screen = [] { return current_dri_screen(); },
    .flush_before_swap =
        [](loader_dri3_drawable* draw, unsigned flags) {
          dri_flush(current_dri_context(), draw->dri_drawable, flags, DRI_THROTTLE_SWAP_BUFFERS);
        },
};

// A window whose frames reach the server as shared buffers, through the DRI3 loader and Present. The loader makes
// the library's drawable, with the loader's record as its loader pointer. Should the library allocate buffers of its
// own (when the loader has none to give), the window is shown as any X11 surface is.
class dri3_window final : public x11_surface {
 public:
  using x11_surface::x11_surface;

  dri_drawable* create_drawable(dri_screen* screen, const dri_config* config) override {
    register_loader(&draw_);
    if (loader_dri3_drawable_init(connection_, drawable_, LOADER_DRI3_DRAWABLE_WINDOW, screen, screen, false, false,
                                  config, &dri3_window_ops, &draw_) != 0) {
      forget_loader(&draw_);
      return nullptr;
    }
    return draw_.dri_drawable;
  }

  void destroy_drawable(dri_drawable*) override {
    loader_dri3_drawable_fini(&draw_);
    forget_loader(&draw_);
  }

  // Present reports a window that has gone only by the swap's failure.
  swap_outcome swap(dri_drawable* drawable, std::span<const int> rectangles) override {
    if (!draw_.has_back) return x11_surface::swap(drawable, rectangles);
    constexpr int rectangle_words = 4;
    const int64_t count =
        loader_dri3_swap_buffers_msc(&draw_, 0, 0, 0, DRI_FLUSH_DRAWABLE | DRI_FLUSH_CONTEXT, rectangles.data(),
                                     int(rectangles.size() / rectangle_words), false);
    return outcome(count != 0 ? std::optional(swap_outcome::shown) : std::nullopt);
  }

  int buffer_age(dri_drawable*) override { return loader_dri3_query_buffer_age(&draw_); }
  void set_swap_interval(dri_drawable*, int interval) override { loader_dri3_set_swap_interval(&draw_, interval); }

  bool get_images(dri_drawable* drawable, unsigned format, unsigned* stamp, uint32_t request,
                  dri_image_buffers* out) override {
    return loader_dri3_get_buffers(drawable, format, stamp, &draw_, request, out);
  }

  // The fake front that the library drew into goes to the window.
  void flush_front_image() override { loader_dri3_wait_gl(&draw_); }
  void wait_x() override { loader_dri3_wait_x(&draw_); }

 private:
  loader_dri3_drawable draw_{};
};

}  // namespace

bool x11_visual::shows(const framebuffer_config& config) const {
  return pixel_size == config.pixel_size() && red_mask == config.get(DRI_ATTRIB_RED_MASK) &&
         green_mask == config.get(DRI_ATTRIB_GREEN_MASK) && blue_mask == config.get(DRI_ATTRIB_BLUE_MASK);
}

std::optional<x11_screen> x11_screen::find(xcb_connection_t* connection, int number) {
  if (xcb_connection_has_error(connection) || number < 0) return std::nullopt;
  xcb_screen_iterator_t root = xcb_setup_roots_iterator(xcb_get_setup(connection));
  if (number >= root.rem) return std::nullopt;
  while (number--) xcb_screen_next(&root);

  x11_screen screen;
  screen.connection_ = connection;
  screen.shares_memory_ = can_attach_shared_memory(connection);
  screen.presents_images_ = can_present_images(connection, *root.data);
  for (auto depth = xcb_screen_allowed_depths_iterator(root.data); depth.rem; xcb_depth_next(&depth))
    for (const xcb_visualtype_t& visual : std::span(xcb_depth_visuals(depth.data), depth.data->visuals_len))
      if (visual._class == XCB_VISUAL_CLASS_TRUE_COLOR || visual._class == XCB_VISUAL_CLASS_DIRECT_COLOR)
        screen.visuals_.push_back({visual.visual_id, depth.data->depth,
                                   pixel_size_at_depth(connection, depth.data->depth), visual.red_mask,
                                   visual.green_mask, visual.blue_mask});
  std::ranges::stable_partition(screen.visuals_, [&](const x11_visual& v) { return v.id == root.data->root_visual; });
  return screen;
}

const x11_visual* x11_screen::visual(xcb_visualid_t id) const {
  const auto found = std::ranges::find(visuals_, id, &x11_visual::id);
  return found == visuals_.end() ? nullptr : &*found;
}

bool x11_visual::is_translucent() const { return depth > std::popcount(red_mask | green_mask | blue_mask); }

const x11_visual* x11_screen::visual_for(const framebuffer_config& config, window_alpha alpha) const {
  const auto first = [&](bool translucent) -> const x11_visual* {
    const auto found = std::ranges::find_if(visuals_, [&](const x11_visual& visual) {
      return visual.shows(config) && visual.is_translucent() == translucent;
    });
    return found == visuals_.end() ? nullptr : &*found;
  };
  // A screen without opaque visuals gives a translucent one in their place, and no second one.
  const x11_visual* opaque = first(false);
  if (alpha == window_alpha::kept) return opaque && config.get(DRI_ATTRIB_ALPHA_SIZE) ? first(true) : nullptr;
  return opaque ? opaque : first(true);
}

const x11_visual* x11_screen::visual_of(xcb_window_t window) const {
  const auto attributes =
      await(connection_, xcb_get_window_attributes_reply, xcb_get_window_attributes(connection_, window));
  return attributes ? visual(attributes->visual) : nullptr;
}

std::unique_ptr<native_surface> x11_screen::create_surface(xcb_drawable_t drawable, const framebuffer_config& config,
                                                           bool presents_images) const {
  const auto geometry = geometry_of(connection_, drawable);
  if (!geometry || pixel_size_at_depth(connection_, geometry->depth) != config.pixel_size()) return nullptr;
  // Pixmaps have no visual.
  const x11_visual* visual = visual_of(drawable);
  if (visual && !visual->shows(config)) return nullptr;
  if (visual && presents_images && presents_images_)
    return std::make_unique<dri3_window>(connection_, drawable, geometry->depth, config.pixel_size(), true);
  return std::make_unique<x11_surface>(connection_, drawable, geometry->depth, config.pixel_size(), visual != nullptr);
}

bool x11_screen::exists(xcb_drawable_t drawable) const { return geometry_of(connection_, drawable) != nullptr; }

void x11_screen::synchronize() const {
  await(connection_, xcb_get_input_focus_reply, xcb_get_input_focus(connection_));
}

}  // namespace brelind
