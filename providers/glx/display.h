// What GLX keeps for each X display: configs, contexts and drawables. All of it lives in the client.
//
// With no GLX extension in the server there are no GLX error codes, so calls fail by their result alone.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "providers/common/config_choice.h"
#include "providers/common/screen.h"
#include "providers/common/x11.h"

// After the standard headers, which Xlib's macros would disturb.
#include "khronos/glx.h"

namespace brelind {

struct glx_config {
  framebuffer_config buffers;
  int screen_number;
  attribute_map attributes;

  int get(int attribute) const { return attributes.at(attribute); }
};

struct glx_screen {
  x11_screen x11;
  std::vector<glx_config> configs;
};

struct glx_drawable {
  const glx_config& config;
  int kind;                 // GLX_WINDOW_BIT, GLX_PIXMAP_BIT or GLX_PBUFFER_BIT.
  bool is_implicit;         // A bare X window that was made current; nothing tells us when it is destroyed.
  bool is_largest = false;  // A pbuffer that asked for the largest available size.
  int swap_interval = 1;
  unsigned long event_mask = 0;
  std::optional<software_drawable> drawable;
};

struct glx_context {
  Display* display;
  int screen_number;
  const glx_config* config;  // May be null.
  std::optional<software_context> context;
  bool is_current = false;  // On any thread.
  GLXDrawable draw_id = None, read_id = None;
  std::shared_ptr<glx_drawable> draw, read;
};

struct glx_display {
  std::shared_ptr<software_screen> renderer;
  std::vector<glx_screen> screens;
  std::map<GLXContext, std::shared_ptr<glx_context>> contexts;
  std::map<GLXDrawable, std::shared_ptr<glx_drawable>> drawables;

  // The server has far fewer visuals than we have configs, so a visual stands for the config that it was handed
  // out for: known by the record's address, or else by the latest record of that visual.
  std::map<const XVisualInfo*, const glx_config*> config_by_record;
  std::map<VisualID, const glx_config*> config_by_visual;

  const glx_screen* screen(int number) const;
  // These give null for a handle that is not one of this display's.
  const glx_config* config(GLXFBConfig handle) const;
  const glx_config* config(const XVisualInfo* visual) const;
  std::shared_ptr<glx_context> context(GLXContext handle) const;
  std::shared_ptr<glx_drawable> drawable(GLXDrawable id) const;

  // The drawable to bind for `id`, made on first use when it is a bare window; null for a window that the server no
  // longer has. `config` may be null.
  std::shared_ptr<glx_drawable> bindable_drawable(GLXDrawable id, int screen_number, const glx_config* config);
};

std::vector<glx_config> make_configs(const software_screen& renderer, const x11_screen& x11, int screen_number);

// Guards every display and its objects.
std::mutex& glx_mutex();
// Set up on first use and released by XCloseDisplay; null when there is no renderer. The caller holds the lock.
glx_display* find_glx_display(Display* display);

// Runs `body` on the display under the lock. Without a renderer, or without memory, the result is null or False.
template <class Body>
auto glx_call(Display* display, Body body) -> decltype(body(std::declval<glx_display&>())) {
  using result = decltype(body(std::declval<glx_display&>()));
  try {
    const std::scoped_lock lock(glx_mutex());
    if (glx_display* found = find_glx_display(display)) return body(*found);
  } catch (const std::bad_alloc&) {
  }
  return result();
}

struct glx_thread {
  std::shared_ptr<glx_context> context;

  ~glx_thread();
  // The caller holds the lock.
  void release_context();
};

glx_thread& this_glx_thread();

// Reads a list of pairs that ends with None, or is null.
attribute_map read_attributes(const int* words);

}  // namespace brelind
