// The objects behind EGL's handles, and what each thread has current.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "brelind/types.h"
#include "providers/common/config_choice.h"
#include "providers/common/screen.h"
#include "providers/common/x11.h"
#include "providers/egl/call.h"

namespace brelind {

struct egl_display;

struct egl_config {
  framebuffer_config linear;
  std::optional<framebuffer_config> srgb;  // The same buffers, for surfaces in the sRGB colour space.
  attribute_map attributes;

  EGLint get(EGLint attribute) const { return attributes.at(attribute); }
};

struct egl_context;

struct egl_surface {
  egl_config config;
  EGLNativeWindowType window = 0;  // None for a pbuffer.
  attribute_map attributes;        // Those that do not follow from the drawable.
  std::optional<software_drawable> drawable;
  const egl_context* bound_to = nullptr;
};

struct egl_context {
  egl_display* display;
  std::optional<egl_config> config;
  EGLenum api;
  context_request request;
  std::optional<software_context> context;
  bool is_current = false;  // On any thread.
  std::shared_ptr<egl_surface> draw, read;
};

struct egl_sync;
struct egl_image;

// What a display has between eglInitialize and eglTerminate.
struct egl_session {
  std::shared_ptr<software_screen> screen;
  std::optional<x11_screen> x11;  // None on a headless display.
  std::vector<egl_config> configs;
  handle_table<egl_surface, EGL_BAD_SURFACE> surfaces;
  handle_table<egl_context, EGL_BAD_CONTEXT> contexts;
  handle_table<egl_sync, EGL_BAD_PARAMETER> syncs;
  handle_table<egl_image, EGL_BAD_PARAMETER> images;

  const egl_config& config(EGLConfig handle) const;
};

// Displays are never destroyed, since their handles stay valid for the life of the process.
struct egl_display {
  EGLenum platform;  // EGL_NONE for the default display: X11 when a server answers, else headless.
  void* native;
  int screen_number;
  xcb_connection_t* own_connection = nullptr;
  std::optional<egl_session> session;
  // The device of the last session's screen, kept after eglTerminate until the next eglInitialize has made its own
  // screen, which then takes the device over rather than making one more (a device's library may count them and
  // refuse after a thousand or so). The screen itself goes at eglTerminate, with the work that its destruction does.
  kept_device terminated_device;
};

// These fail with EGL_BAD_DISPLAY, and the second also with EGL_NOT_INITIALIZED. The caller holds the lock.
egl_display& display_of(EGLDisplay handle);
egl_session& session_of(EGLDisplay handle);

std::vector<egl_config> make_configs(const software_screen& screen, const std::optional<x11_screen>& x11);

// Resolves the EGLImage handles of the display that is its private pointer.
extern const dri_image_lookup egl_image_lookup;

struct egl_thread {
  EGLint error = EGL_SUCCESS;
  EGLenum api = EGL_OPENGL_ES_API;
  std::shared_ptr<egl_context> context;

  ~egl_thread();
  // The caller holds the lock.
  void release_context();
};

egl_thread& this_egl_thread();

}  // namespace brelind
