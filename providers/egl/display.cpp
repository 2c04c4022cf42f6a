// Displays: finding, initialising and terminating them, and the queries that need no other object.

#include <X11/Xlib-xcb.h>

#include <algorithm>
#include <list>
#include <string_view>

#include "brelind/dispatch.h"
#include "providers/egl/objects.h"

namespace brelind {
namespace {

// Keeps one process-wide registry of displays and gives each a session holding its screen, configs
// and objects. The calls that get a display find or add a registry entry, eglInitialize builds its
// session, and eglTerminate drops the session but leaves the entry, so the same handle can be
// initialised again. Other calls reach their session through display_of and session_of, which turn
// an unknown handle or an uninitialised display into an EGL error.
constexpr int egl_major_version = 1;
constexpr int egl_minor_version = 5;
constexpr int default_screen = -1;

// The registry's platform without a window system.
constexpr EGLenum headless_platform = 0x31DD;

std::list<egl_display>& displays() {
  // Allocated once and never freed, so no static destructor can pull the displays away at process
  // exit. It is a list because a handle is the address of an element, and a list never moves its
  // elements as it grows.
  static auto& all = *new std::list<egl_display>;
  return all;
}

// Equal arguments give the same handle again, also after eglTerminate. The screen number counts as
// given: asking for screen 0 and asking for no screen (-1) make two displays, even where 0 is the
// server's default.
EGLDisplay find_display(EGLenum platform, void* native, int screen_number) {
  for (egl_display& display : displays())
    if (display.platform == platform && display.native == native && display.screen_number == screen_number)
      return &display;
  return &displays().emplace_back(platform, native, screen_number);
}

EGLDisplay find_platform_display(EGLenum platform, void* native, const attribute_list& attributes) {
  require(platform == EGL_PLATFORM_X11_KHR || platform == EGL_PLATFORM_XCB_EXT ||
              (platform == headless_platform && !native),
          EGL_BAD_PARAMETER);
  int screen_number = default_screen;
  for (const auto [name, value] : attributes) {
    // Each window system takes only its own screen attribute, so a headless display accepts no
    // attribute at all.
    require((platform == EGL_PLATFORM_X11_KHR && name == EGL_PLATFORM_X11_SCREEN_KHR) ||
                (platform == EGL_PLATFORM_XCB_EXT && name == EGL_PLATFORM_XCB_SCREEN_EXT),
            EGL_BAD_ATTRIBUTE);
    screen_number = value;
  }
  return find_display(platform, native, screen_number);
}

// A connection of our own is kept after eglTerminate, for surfaces that are still current.
std::optional<x11_screen> open_x11(egl_display& display) {
  int screen_number = 0;
  xcb_connection_t* connection;
  if (!display.native) {
    // xcb_connect never returns null: failure shows only in xcb_connection_has_error, and even a
    // failed connection must be disconnected. When an earlier session left own_connection, the
    // fresh one serves just to fill in screen_number.
    xcb_connection_t* fresh = xcb_connect(nullptr, &screen_number);
    if (display.own_connection || xcb_connection_has_error(fresh))
      xcb_disconnect(fresh);
    else
      display.own_connection = fresh;
    connection = display.own_connection;
  } else if (display.platform == EGL_PLATFORM_XCB_EXT) {
    // An XCB connection carries no preferred screen, so screen_number stays 0 here unless the
    // display was asked for with a screen attribute.
    connection = static_cast<xcb_connection_t*>(display.native);
  } else {
    // This connection belongs to the program's Display, so it is not stored in own_connection and
    // not closed here.
    connection = XGetXCBConnection(static_cast<Display*>(display.native));
    screen_number = XDefaultScreen(static_cast<Display*>(display.native));
  }
  if (!connection) return std::nullopt;
  return x11_screen::find(connection, display.screen_number == default_screen ? screen_number : display.screen_number);
}

// The order matters: creating the screen needs to know what the X11 side can do, and the configs
// are made from both. A requirement that fails ends the call before the session is stored, so the
// display stays uninitialised.
egl_session start_session(egl_display& display) {
  egl_session session;
  if (display.platform != headless_platform) session.x11 = open_x11(display);
  // The default display (EGL_NONE) may go on without X11 and is then headless. One asked for as
  // X11 or XCB fails instead.
  require(session.x11 || display.platform == headless_platform || display.platform == EGL_NONE, EGL_NOT_INITIALIZED);
  // The display's address goes along as the loader pointer that look_up later casts back to
  // egl_display.
  session.screen = software_screen::create(session.x11 && session.x11->shares_memory(),
                                           session.x11 && session.x11->presents_images(), &egl_image_lookup, &display);
  require(session.screen != nullptr, EGL_NOT_INITIALIZED);
  session.configs = make_configs(*session.screen, session.x11);
  return session;
}

}  // namespace

// With constinit the mutex is ready before any code runs, so it can be locked even during static
// initialisation.
std::mutex& egl_mutex() {
  static constinit std::mutex mutex;
  return mutex;
}

egl_display& display_of(EGLDisplay handle) {
  // The handle is only compared with known addresses before the cast, so a stray pointer is never
  // dereferenced.
  require(std::ranges::any_of(displays(), [&](const egl_display& display) { return &display == handle; }),
          EGL_BAD_DISPLAY);
  return *static_cast<egl_display*>(handle);
}

// The reference lasts until eglTerminate resets the session, so it must not be kept after the lock
// is released.
egl_session& session_of(EGLDisplay handle) {
  egl_display& display = display_of(handle);
  require(display.session.has_value(), EGL_NOT_INITIALIZED);
  return *display.session;
}

}  // namespace brelind

using namespace brelind;

EGLDisplay eglGetDisplay(EGLNativeDisplayType native) {
  return egl_call([&] { return find_display(native ? EGL_PLATFORM_X11_KHR : EGL_NONE, native, default_screen); });
}

EGLDisplay eglGetPlatformDisplay(EGLenum platform, void* native, const EGLAttrib* attributes) {
  return egl_call([&] { return find_platform_display(platform, native, read_attributes(attributes)); });
}

EGLDisplay eglGetPlatformDisplayEXT(EGLenum platform, void* native, const EGLint* attributes) {
  return egl_call([&] { return find_platform_display(platform, native, read_attributes(attributes)); });
}

EGLBoolean eglInitialize(EGLDisplay handle, EGLint* major, EGLint* minor) {
  return egl_call([&] {
    egl_display& display = display_of(handle);
    if (!display.session) {
      display.session = start_session(display);
      // Comes after start_session because the new screen takes over the kept device; released
      // earlier, the device would be gone by then. If start_session fails, the device stays for
      // the next attempt.
      display.terminated_device.reset();
    }
    if (major) *major = egl_major_version;
    if (minor) *minor = egl_minor_version;
  });
}

EGLBoolean eglTerminate(EGLDisplay display) {
  return egl_call([&] {
    egl_display& terminated = display_of(display);
    // Must come before the reset, while the session still has its screen. A second eglTerminate
    // finds no session and so keeps the device that the first one stored.
    if (terminated.session) terminated.terminated_device = terminated.session->screen->keep_device();
    terminated.session.reset();
  });
}

const char* eglQueryString(EGLDisplay display, EGLint name) {
  return egl_call([&]() -> const char* {
    if (display == EGL_NO_DISPLAY && name == EGL_EXTENSIONS) return BRELIND_EGL_CLIENT_EXTENSIONS;
    // Called only for its errors. The version and the client extensions are the two strings that
    // EGL_NO_DISPLAY can ask for; with another name it fails here, as it is not in the registry.
    if (display != EGL_NO_DISPLAY || name != EGL_VERSION) session_of(display);
    switch (name) {
      case EGL_VENDOR: return "Vorl";
      case EGL_VERSION: return "1.5";
      case EGL_CLIENT_APIS: return "OpenGL OpenGL_ES";
      case EGL_EXTENSIONS: return BRELIND_EGL_DISPLAY_EXTENSIONS;
      default: fail(EGL_BAD_PARAMETER);
    }
  });
}

// EGL commands are compared by name first, and any other name is passed on to the GL dispatch, so
// one call serves both.
__eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name) {
  using function = __eglMustCastToProperFunctionPointerType;
  return egl_call([&]() -> function {
    if (!name) return nullptr;
#define RETURN_IF_NAMED(command) \
  if (std::string_view(name) == #command) return reinterpret_cast<function>(command);
    BRELIND_EGL_COMMANDS(RETURN_IF_NAMED)
#undef RETURN_IF_NAMED
    return reinterpret_cast<function>(_vorl_glapi_get_proc_address(name));
  });
}
