// The X11 side of both providers: visuals, and presenting to windows and pixmaps with PutImage or MIT-SHM, or,
// where the server takes buffers of ours through DRI3 and Present, windows through the library's DRI3 loader.
// Only core requests and those extensions are used, so the server needs no GLX extension.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

#include "providers/common/native_surface.h"

namespace brelind {

struct framebuffer_config;

struct x11_visual {
  xcb_visualid_t id;
  int depth;
  int pixel_size;
  uint32_t red_mask, green_mask, blue_mask;

  // Whether the config's pixels can be sent to a drawable of this visual as they are.
  bool shows(const framebuffer_config& config) const;
  // Whether the depth holds bits beside the colours', which a compositor takes for the pixels' alpha.
  bool is_translucent() const;
};

// Whether a window's pixels keep their alpha: an opaque visual drops it, a translucent one passes it to compositors.
enum class window_alpha { dropped, kept };

// One screen of a connection that the caller keeps open.
class x11_screen {
 public:
  static std::optional<x11_screen> find(xcb_connection_t* connection, int number);

  // True when the server can attach our shared memory, which a remote one cannot.
  bool shares_memory() const { return shares_memory_; }
  // True when the server shows buffers of ours through DRI3 and Present.
  bool presents_images() const { return presents_images_; }
  // The TrueColor and DirectColor visuals, the root window's first.
  const std::vector<x11_visual>& visuals() const { return visuals_; }
  const x11_visual* visual(xcb_visualid_t id) const;
  // The first opaque visual that shows the config, the root window's if it does. With `window_alpha::kept`, a
  // translucent one offered beside it, which only a config with alpha has.
  const x11_visual* visual_for(const framebuffer_config& config, window_alpha alpha = window_alpha::dropped) const;
  // Null when `window` is no window, or has a visual that is not among ours.
  const x11_visual* visual_of(xcb_window_t window) const;

  // Null when the drawable does not exist, or the config's pixels do not fit it. With `presents_images` (a screen
  // made with it), a window presents through the DRI3 loader when the server allows.
  std::unique_ptr<native_surface> create_surface(xcb_drawable_t drawable, const framebuffer_config& config,
                                                 bool presents_images) const;
  bool exists(xcb_drawable_t drawable) const;
  // Returns once the server has handled every request so far.
  void synchronize() const;

 private:
  xcb_connection_t* connection_ = nullptr;
  std::vector<x11_visual> visuals_;
  bool shares_memory_ = false;
  bool presents_images_ = false;
};

}  // namespace brelind
