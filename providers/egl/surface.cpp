// EGL surfaces: X11 windows and pbuffers, their attributes, and swapping.

#include <algorithm>

#include "brelind/drawable.h"
#include "providers/egl/objects.h"

namespace brelind {
namespace {

// Creates, queries, changes and swaps the surfaces of a session. Windows and pbuffers take the
// same path: new_surface checks the config and sets the default attributes, the program's list
// overrides them, and finish_surface makes the drawable and adds the surface to the session's
// table. Pixmap surfaces, client buffers, texture binding and copies to pixmaps are refused, but
// only after the handles have been checked, so that a bad handle gets its own error.
// eglSwapBuffers holds the lock just for its lookup.
std::shared_ptr<egl_surface> new_surface(const egl_config& config, EGLint type) {
  require(config.get(EGL_SURFACE_TYPE) & type, EGL_BAD_MATCH);
  // The surface gets its own copy of the config, so it does not depend on the session's list of
  // configs.
  auto surface = std::make_shared<egl_surface>(config);
  // These are also the attributes that query can answer: a name that has no case there and is
  // missing from this map fails with EGL_BAD_ATTRIBUTE.
  surface->attributes = {
      {EGL_CONFIG_ID, config.get(EGL_CONFIG_ID)},
      {EGL_GL_COLORSPACE, EGL_GL_COLORSPACE_LINEAR},
      {EGL_HORIZONTAL_RESOLUTION, EGL_UNKNOWN},
      {EGL_VERTICAL_RESOLUTION, EGL_UNKNOWN},
      {EGL_PIXEL_ASPECT_RATIO, EGL_UNKNOWN},
      {EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_DEFAULT},
      {EGL_RENDER_BUFFER, EGL_BACK_BUFFER},
      {EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED},
      {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE},
      {EGL_VG_COLORSPACE, EGL_VG_COLORSPACE_sRGB},
  };
  return surface;
}

// Takes an attribute that has two values, of which our configs may support only the first.
void set_either(egl_surface& surface, EGLint name, EGLAttrib value, EGLint usual, EGLint other, bool supports_other,
                EGLint bad_value = EGL_BAD_ATTRIBUTE) {
  // A value that is neither of the two is an error of the value, while a known value that the
  // config cannot provide is a mismatch. For example, EGL_GL_COLORSPACE_SRGB on a config without
  // an sRGB variant passes this line and fails on the next with EGL_BAD_MATCH.
  require(value == usual || value == other, bad_value);
  require(value == usual || supports_other, EGL_BAD_MATCH);
  surface.attributes[name] = value;
}

// Takes the attributes that windows and pbuffers share; the callers handle their own names first
// and send the rest here, where an unknown one fails.
void set_common_attribute(egl_surface& surface, EGLAttrib name, EGLAttrib value) {
  switch (name) {
    case EGL_GL_COLORSPACE:
      return set_either(surface, name, value, EGL_GL_COLORSPACE_LINEAR, EGL_GL_COLORSPACE_SRGB,
                        surface.config.srgb.has_value());
    case EGL_VG_ALPHA_FORMAT:
      return set_either(surface, name, value, EGL_VG_ALPHA_FORMAT_NONPRE, EGL_VG_ALPHA_FORMAT_PRE, false);
    case EGL_VG_COLORSPACE:
      return set_either(surface, name, value, EGL_VG_COLORSPACE_sRGB, EGL_VG_COLORSPACE_LINEAR, false);
    default: fail(EGL_BAD_ATTRIBUTE);
  }
}

EGLSurface finish_surface(egl_session& session, std::shared_ptr<egl_surface> surface,
                          std::unique_ptr<native_surface> native) {
  // The attributes must be final by now, since the colour space decides which of the config's two
  // formats the drawable gets. Dereferencing srgb relies on set_common_attribute having refused
  // the sRGB colour space where the config lacks it.
  const bool srgb = surface->attributes[EGL_GL_COLORSPACE] == EGL_GL_COLORSPACE_SRGB;
  surface->drawable.emplace(session.screen, srgb ? *surface->config.srgb : surface->config.linear, std::move(native));
  return session.surfaces.add(std::move(surface));
}

EGLSurface create_window(egl_session& session, EGLConfig handle, EGLNativeWindowType window,
                         const attribute_list& attributes) {
  const egl_config& config = session.config(handle);
  // A session without X11 has no windows, so each window is refused there.
  require(session.x11 && session.x11->visual_of(window), EGL_BAD_NATIVE_WINDOW);
  const auto surface = new_surface(config, EGL_WINDOW_BIT);
  surface->window = window;
  for (const auto [name, value] : attributes) {
    // Single buffering is only a wish; eglQueryContext tells the application that it has a back buffer.
    if (name == EGL_RENDER_BUFFER)
      set_either(*surface, name, value, EGL_BACK_BUFFER, EGL_SINGLE_BUFFER, true);
    else
      set_common_attribute(*surface, name, value);
  }
  // A window can have only one surface in the session. The new surface is not in the table yet, so
  // it cannot match itself.
  require(std::ranges::none_of(session.surfaces, [&](const auto& other) { return other.second->window == window; }),
          EGL_BAD_ALLOC);
  // The linear config is right for an sRGB surface too, as both describe the same buffers;
  // finish_surface makes the choice between them.
  auto native = session.x11->create_surface(window, config.linear, session.screen->presents_images());
  require(native != nullptr, EGL_BAD_MATCH);
  return finish_surface(session, surface, std::move(native));
}

// The platform calls take a pointer to the window, whose type depends on the platform.
EGLSurface create_platform_window(EGLDisplay display, EGLConfig config, void* window, const attribute_list& list) {
  egl_session& session = session_of(display);
  // Called only for its check, so that a bad config is reported before a null window pointer.
  session.config(config);
  require(window != nullptr, EGL_BAD_NATIVE_WINDOW);
  // An xcb_window_t has 32 bits, but an Xlib Window is an unsigned long, with 64 bits on 64-bit
  // Linux. Reading through the wrong type would take in neighbouring bytes or drop some.
  const bool is_xcb = display_of(display).platform == EGL_PLATFORM_XCB_EXT;
  return create_window(session, config,
                       is_xcb ? *static_cast<xcb_window_t*>(window) : *static_cast<EGLNativeWindowType*>(window), list);
}

EGLSurface create_pbuffer(egl_session& session, const egl_config& config, const attribute_list& attributes) {
  const auto surface = new_surface(config, EGL_PBUFFER_BIT);
  // Added for pbuffers alone; for a window, query leaves the value untouched when asked for one of
  // these.
  surface->attributes.insert({{EGL_LARGEST_PBUFFER, EGL_FALSE},
                              {EGL_MIPMAP_LEVEL, 0},
                              {EGL_MIPMAP_TEXTURE, EGL_FALSE},
                              {EGL_TEXTURE_FORMAT, EGL_NO_TEXTURE},
                              {EGL_TEXTURE_TARGET, EGL_NO_TEXTURE}});
  extent size;
  for (const auto [name, value] : attributes) {
    switch (name) {
      case EGL_WIDTH: size.width = value; break;
      case EGL_HEIGHT: size.height = value; break;
      // Whatever is not zero is stored as 1, so a query gives back exactly EGL_TRUE or EGL_FALSE.
      case EGL_LARGEST_PBUFFER:
      case EGL_MIPMAP_TEXTURE: surface->attributes[name] = value != EGL_FALSE; break;
      // With no texture support EGL_NO_TEXTURE is the one value that passes for both names, though
      // the errors differ: another format is EGL_BAD_ATTRIBUTE, while the target EGL_TEXTURE_2D is
      // a mismatch.
      case EGL_TEXTURE_FORMAT: require(value == EGL_NO_TEXTURE, EGL_BAD_ATTRIBUTE); break;
      case EGL_TEXTURE_TARGET: set_either(*surface, name, value, EGL_NO_TEXTURE, EGL_TEXTURE_2D, false); break;
      default: set_common_attribute(*surface, name, value);
    }
  }
  require(size.width >= 0 && size.height >= 0, EGL_BAD_PARAMETER);
  // Each side is cut to the config's limit by itself. With limits of 4096, a request for 5000 by
  // 100 becomes 4096 by 100 if EGL_LARGEST_PBUFFER is set, and otherwise fails with EGL_BAD_ALLOC.
  // The check follows the loop because that attribute may come after the sizes in the list.
  const extent fitted = {std::min(size.width, config.get(EGL_MAX_PBUFFER_WIDTH)),
                         std::min(size.height, config.get(EGL_MAX_PBUFFER_HEIGHT))};
  require(fitted == size || surface->attributes[EGL_LARGEST_PBUFFER], EGL_BAD_ALLOC);
  return finish_surface(session, surface, std::make_unique<memory_surface>(fitted, config.linear.pixel_size()));
}

// The lambda has to name its return type: fail does not return, so there is no return statement to
// deduce it from.
EGLSurface refuse_pixmap(EGLDisplay display, EGLConfig config) {
  return egl_call([&]() -> EGLSurface {
    session_of(display).config(config);
    fail(EGL_BAD_MATCH);
  });
}

// No config binds to textures.
EGLBoolean refuse_texture_binding(EGLDisplay display, EGLSurface handle, EGLint buffer) {
  return egl_call([&] {
    const auto surface = session_of(display).surfaces.at(handle);
    require(buffer == EGL_BACK_BUFFER, EGL_BAD_PARAMETER);
    // A window is the wrong kind of surface for this call. A pbuffer is the right kind but has no
    // texture format, which makes it a mismatch.
    fail(surface->window ? EGL_BAD_SURFACE : EGL_BAD_MATCH);
  });
}

// Looks at the calling thread's draw surface only: being the read surface, or being current on
// another thread, does not count.
void require_current(const egl_surface& surface) {
  const egl_context* context = this_egl_thread().context.get();
  require(context && context->draw.get() == &surface, EGL_BAD_SURFACE);
}

void query(const egl_surface& surface, EGLint attribute, EGLint& value) {
  switch (attribute) {
    // The size is asked of the drawable each time rather than stored, and so is the cut size of a
    // pbuffer, not the requested one.
    case EGL_WIDTH: value = surface.drawable->surface().size().width; break;
    case EGL_HEIGHT: value = surface.drawable->surface().size().height; break;
    case EGL_BUFFER_AGE_EXT:
      require_current(surface);
      value = surface.drawable->buffer_age();
      break;
    case EGL_LARGEST_PBUFFER:
    case EGL_MIPMAP_LEVEL:
    case EGL_MIPMAP_TEXTURE:
    case EGL_TEXTURE_FORMAT:
    case EGL_TEXTURE_TARGET:
      // For a window these are no error, but the caller's variable is left as it was.
      if (!surface.window) value = surface.attributes.at(attribute);
      break;
    default:
      require(surface.attributes.contains(attribute), EGL_BAD_ATTRIBUTE);
      value = surface.attributes.at(attribute);
  }
}

}  // namespace
}  // namespace brelind

using namespace brelind;

EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config, EGLNativeWindowType window,
                                  const EGLint* attributes) {
  return egl_call([&] { return create_window(session_of(display), config, window, read_attributes(attributes)); });
}

EGLSurface eglCreatePlatformWindowSurface(EGLDisplay display, EGLConfig config, void* window,
                                          const EGLAttrib* attributes) {
  return egl_call([&] { return create_platform_window(display, config, window, read_attributes(attributes)); });
}

EGLSurface eglCreatePlatformWindowSurfaceEXT(EGLDisplay display, EGLConfig config, void* window,
                                             const EGLint* attributes) {
  return egl_call([&] { return create_platform_window(display, config, window, read_attributes(attributes)); });
}

EGLSurface eglCreatePbufferSurface(EGLDisplay display, EGLConfig config, const EGLint* attributes) {
  return egl_call([&] {
    egl_session& session = session_of(display);
    return create_pbuffer(session, session.config(config), read_attributes(attributes));
  });
}

EGLSurface eglCreatePixmapSurface(EGLDisplay display, EGLConfig config, EGLNativePixmapType, const EGLint*) {
  return refuse_pixmap(display, config);
}

EGLSurface eglCreatePlatformPixmapSurface(EGLDisplay display, EGLConfig config, void*, const EGLAttrib*) {
  return refuse_pixmap(display, config);
}

EGLSurface eglCreatePlatformPixmapSurfaceEXT(EGLDisplay display, EGLConfig config, void*, const EGLint*) {
  return refuse_pixmap(display, config);
}

// The only client buffers are OpenVG images.
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay display, EGLenum, EGLClientBuffer, EGLConfig config,
                                            const EGLint*) {
  return egl_call([&]() -> EGLSurface {
    session_of(display).config(config);
    fail(EGL_BAD_PARAMETER);
  });
}

EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface surface) {
  // This drops the table's share of the surface. A context that has it current holds its own share
  // through draw or read, so the surface lives until it is released there.
  return egl_call([&] { session_of(display).surfaces.remove(surface); });
}

EGLBoolean eglQuerySurface(EGLDisplay display, EGLSurface handle, EGLint attribute, EGLint* value) {
  return egl_call([&] {
    // The handle is looked up before the pointer is tested, so a bad surface is reported even when
    // value is null.
    const auto surface = session_of(display).surfaces.at(handle);
    require(value != nullptr, EGL_BAD_PARAMETER);
    query(*surface, attribute, *value);
  });
}

EGLBoolean eglSurfaceAttrib(EGLDisplay display, EGLSurface handle, EGLint attribute, EGLint value) {
  return egl_call([&] {
    egl_surface& surface = *session_of(display).surfaces.at(handle);
    switch (attribute) {
      // Any level is stored as given, for windows too, but query reports it only for pbuffers.
      case EGL_MIPMAP_LEVEL: surface.attributes[attribute] = value; break;
      // A swap copies the back buffer, so it is always preserved.
      case EGL_SWAP_BEHAVIOR:
        return set_either(surface, attribute, value, EGL_BUFFER_DESTROYED, EGL_BUFFER_PRESERVED, true,
                          EGL_BAD_PARAMETER);
      case EGL_MULTISAMPLE_RESOLVE:
        // EGL_MULTISAMPLE_RESOLVE_BOX is a known value that no config here supports, so it fails
        // with EGL_BAD_MATCH, and an unknown value with EGL_BAD_PARAMETER.
        return set_either(surface, attribute, value, EGL_MULTISAMPLE_RESOLVE_DEFAULT, EGL_MULTISAMPLE_RESOLVE_BOX,
                          false, EGL_BAD_PARAMETER);
      default: fail(EGL_BAD_ATTRIBUTE);
    }
  });
}

EGLBoolean eglBindTexImage(EGLDisplay display, EGLSurface surface, EGLint buffer) {
  return refuse_texture_binding(display, surface, buffer);
}

EGLBoolean eglReleaseTexImage(EGLDisplay display, EGLSurface surface, EGLint buffer) {
  return refuse_texture_binding(display, surface, buffer);
}

EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface handle) {
  // The swap itself runs without the lock, so EGL calls on other threads can go on however long it
  // takes.
  return egl_call_unlocked<EGLBoolean>(EGL_FALSE, [&] {
    // Being current keeps the surface alive once the lock is released.
    const egl_surface& surface = *locked([&] { return session_of(display).surfaces.at(handle).get(); });
    // Until this has passed, only the surface's address may be used: nothing else keeps another
    // thread from destroying the surface.
    require_current(surface);
    // A pbuffer has nowhere to show its back buffer, so a swap only flushes the GL commands.
    if (!surface.window) {
      call_gl("glFlush");
      return EGL_TRUE;
    }
    switch (surface.drawable->swap({})) {
      case swap_outcome::shown: break;
      case swap_outcome::window_gone: fail(EGL_BAD_NATIVE_WINDOW);
      // As after a power management event, the application must make its display and contexts again.
      case swap_outcome::display_lost: fail(EGL_CONTEXT_LOST);
    }
    return EGL_TRUE;
  });
}

EGLBoolean eglSwapInterval(EGLDisplay display, EGLint interval) {
  return egl_call([&] {
    // Called only for its errors; the interval belongs to the surface that the calling thread's
    // context draws to.
    session_of(display);
    const egl_context* context = this_egl_thread().context.get();
    require(context != nullptr, EGL_BAD_CONTEXT);
    require(context->draw != nullptr, EGL_BAD_SURFACE);
    // Negative intervals are raised to 0, so -1 acts as 0. For a pbuffer the call succeeds and
    // changes nothing.
    if (context->draw->window) context->draw->drawable->set_swap_interval(std::max(interval, 0));
  });
}

EGLBoolean eglCopyBuffers(EGLDisplay display, EGLSurface surface, EGLNativePixmapType) {
  return egl_call([&] {
    // The lookup only checks the handles; after it each pixmap is refused, whatever it is.
    session_of(display).surfaces.at(surface);
    fail(EGL_BAD_NATIVE_PIXMAP);
  });
}
