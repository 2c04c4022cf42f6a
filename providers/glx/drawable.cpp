// GLX windows, pixmaps and pbuffers, and swapping.

#include "brelind/drawable.h"

#include <algorithm>
#include <climits>

#include "providers/glx/display.h"

#include <X11/Xlib-xcb.h>

namespace brelind {
namespace {

GLXDrawable add_drawable(glx_display& display, GLXDrawable id, const glx_config& config, int kind,
                         std::unique_ptr<native_surface> surface, bool is_implicit = false) {
  if (!surface || !(config.get(GLX_DRAWABLE_TYPE) & kind)) return None;
  auto drawable = std::make_shared<glx_drawable>(config, kind, is_implicit);
  drawable->drawable.emplace(display.renderer, config.buffers, std::move(surface));
  display.drawables[id] = std::move(drawable);
  return id;
}

// An ID for a drawable that lives only in the client. Xlib's own XAllocID hands out one ID until its next request
// refills it, and asserts when a second is taken before that; XCB's allocator serves both without that limit.
XID new_drawable_id(Display* x_display) { return xcb_generate_id(XGetXCBConnection(x_display)); }

std::unique_ptr<native_surface> x11_surface_for(glx_display& display, const glx_config& config, Drawable drawable) {
  return display.screens[config.screen_number].x11.create_surface(drawable, config.buffers,
                                                                  display.renderer->presents_images());
}

GLXPixmap create_pixmap(Display* x_display, glx_display& display, const glx_config* config, Pixmap pixmap) {
  if (!config) return None;
  return add_drawable(display, new_drawable_id(x_display), *config, GLX_PIXMAP_BIT,
                      x11_surface_for(display, *config, pixmap));
}

void destroy_drawable(Display* x_display, GLXDrawable id) {
  glx_call(x_display, [&](glx_display& display) { display.drawables.erase(id); });
}

void forget_destroyed_windows(glx_display& display) {
  std::erase_if(display.drawables, [&](const auto& entry) {
    const auto& [id, drawable] = entry;
    return drawable->is_implicit && !display.screens[drawable->config.screen_number].x11.exists(id);
  });
}

}  // namespace

std::shared_ptr<glx_drawable> glx_display::bindable_drawable(GLXDrawable id, int screen_number,
                                                             const glx_config* wanted) {
  // A bare window has no config of its own, so it takes that of each context that it is bound with.
  auto known = drawable(id);
  // Nothing tells us when the server destroys a window, so each bind asks. A GLX window stays until the program
  // destroys it; a bare one is forgotten, and its ID may name a new window later.
  if (known && known->kind == GLX_WINDOW_BIT && !screens[known->config.screen_number].x11.exists(id)) {
    if (!known->is_implicit) return nullptr;
    drawables.erase(id);
    known = nullptr;
  }
  const bool fits = known && (!wanted || wanted->buffers.is_compatible(known->config.buffers));
  if (known && (fits || !known->is_implicit)) return fits ? known : nullptr;

  forget_destroyed_windows(*this);
  const x11_visual* visual = screens[screen_number].x11.visual_of(id);
  if (!visual) return nullptr;
  const XVisualInfo record = {.visualid = visual->id, .screen = screen_number};
  if (!wanted) wanted = config(&record);
  if (!wanted || !add_drawable(*this, id, *wanted, GLX_WINDOW_BIT, x11_surface_for(*this, *wanted, id), true))
    return nullptr;
  return drawable(id);
}

}  // namespace brelind

using namespace brelind;

// The GLX window goes by its X window's own ID, since programs use the two interchangeably.
GLXWindow glXCreateWindow(Display* x_display, GLXFBConfig handle, Window window, const int*) {
  return glx_call(x_display, [&](glx_display& display) -> GLXWindow {
    const glx_config* config = display.config(handle);
    if (!config) return None;
    return add_drawable(display, window, *config, GLX_WINDOW_BIT, x11_surface_for(display, *config, window));
  });
}

GLXPixmap glXCreatePixmap(Display* x_display, GLXFBConfig config, Pixmap pixmap, const int*) {
  return glx_call(x_display, [&](glx_display& display) {
    return create_pixmap(x_display, display, display.config(config), pixmap);
  });
}

GLXPixmap glXCreateGLXPixmap(Display* x_display, XVisualInfo* visual, Pixmap pixmap) {
  return glx_call(x_display, [&](glx_display& display) {
    return create_pixmap(x_display, display, display.config(visual), pixmap);
  });
}

GLXPbuffer glXCreatePbuffer(Display* x_display, GLXFBConfig handle, const int* list) {
  return glx_call(x_display, [&](glx_display& display) -> GLXPbuffer {
    const glx_config* config = display.config(handle);
    if (!config) return None;
    attribute_map attributes = read_attributes(list);
    const extent size = {attributes[GLX_PBUFFER_WIDTH], attributes[GLX_PBUFFER_HEIGHT]};
    const extent fitted = {std::clamp(size.width, 0, config->get(GLX_MAX_PBUFFER_WIDTH)),
                           std::clamp(size.height, 0, config->get(GLX_MAX_PBUFFER_HEIGHT))};
    const bool is_largest = attributes[GLX_LARGEST_PBUFFER];
    if (fitted != size && !is_largest) return None;
    const GLXPbuffer id = add_drawable(display, new_drawable_id(x_display), *config, GLX_PBUFFER_BIT,
                                       std::make_unique<memory_surface>(fitted, config->buffers.pixel_size()));
    if (id) display.drawables[id]->is_largest = is_largest;
    return id;
  });
}

void glXDestroyWindow(Display* display, GLXWindow window) { destroy_drawable(display, window); }

void glXDestroyPixmap(Display* display, GLXPixmap pixmap) { destroy_drawable(display, pixmap); }

void glXDestroyGLXPixmap(Display* display, GLXPixmap pixmap) { destroy_drawable(display, pixmap); }

void glXDestroyPbuffer(Display* display, GLXPbuffer pbuffer) { destroy_drawable(display, pbuffer); }

void glXQueryDrawable(Display* x_display, GLXDrawable id, int attribute, unsigned* value) {
  glx_call(x_display, [&](glx_display& display) {
    const auto drawable = display.bindable_drawable(id, DefaultScreen(x_display), nullptr);
    if (!drawable) return;
    switch (attribute) {
      case GLX_WIDTH: *value = drawable->drawable->surface().size().width; break;
      case GLX_HEIGHT: *value = drawable->drawable->surface().size().height; break;
      case GLX_FBCONFIG_ID: *value = drawable->config.get(GLX_FBCONFIG_ID); break;
      case GLX_PRESERVED_CONTENTS: *value = True; break;
      case GLX_LARGEST_PBUFFER: *value = drawable->is_largest; break;
      case GLX_SWAP_INTERVAL_EXT: *value = drawable->swap_interval; break;
      case GLX_MAX_SWAP_INTERVAL_EXT: *value = INT_MAX; break;
    }
  });
}

// Our buffers are never clobbered, so the selected events never occur.
void glXSelectEvent(Display* x_display, GLXDrawable id, unsigned long mask) {
  glx_call(x_display, [&](glx_display& display) {
    if (const auto drawable = display.drawable(id)) drawable->event_mask = mask;
  });
}

void glXGetSelectedEvent(Display* x_display, GLXDrawable id, unsigned long* mask) {
  *mask = glx_call(x_display, [&](glx_display& display) {
    const auto drawable = display.drawable(id);
    return drawable ? drawable->event_mask : 0;
  });
}

void glXSwapBuffers(Display* x_display, GLXDrawable id) {
  const auto drawable = glx_call(x_display, [&](glx_display& display) { return display.drawable(id); });
  if (!drawable) return;
  // Without a GLX extension in the server there is no GLXBadDrawable to report a window that has gone with.
  if (drawable->kind != GLX_PIXMAP_BIT && drawable->config.get(GLX_DOUBLEBUFFER))
    drawable->drawable->swap({});
  else if (this_glx_thread().context)
    call_gl("glFlush");
}

void glXSwapIntervalEXT(Display* x_display, GLXDrawable id, int interval) {
  glx_call(x_display, [&](glx_display& display) {
    const auto drawable = display.drawable(id);
    if (!drawable || interval < 0) return;
    drawable->swap_interval = interval;
    drawable->drawable->set_swap_interval(interval);
  });
}

int glXSwapIntervalSGI(int interval) {
  if (interval <= 0) return GLX_BAD_VALUE;
  if (!glXGetCurrentContext()) return GLX_BAD_CONTEXT;
  glXSwapIntervalEXT(glXGetCurrentDisplay(), glXGetCurrentDrawable(), interval);
  return Success;
}
