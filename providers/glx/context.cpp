// GLX contexts, and which of them each thread has current.

#include "providers/common/per_thread.h"
#include "providers/glx/display.h"

namespace brelind {
namespace {

// The handle is the object's own address, so a null context gives a null handle.
GLXContext handle_of(glx_context* context) { return reinterpret_cast<GLXContext>(context); }

// Starts from the core profile and lets each attribute override one setting. A name outside the
// list gives nullopt, so that create_context fails instead of ignoring it.
std::optional<context_request> parse_request(const attribute_map& attributes) {
  // The flags word goes into the request untranslated, which works only while the GLX and DRI bits
  // agree.
  static_assert(GLX_CONTEXT_DEBUG_BIT_ARB == DRI_CONTEXT_FLAG_DEBUG &&
                GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB == DRI_CONTEXT_FLAG_FORWARD_COMPATIBLE &&
                GLX_CONTEXT_ROBUST_ACCESS_BIT_ARB == DRI_CONTEXT_FLAG_ROBUST_BUFFER_ACCESS);
  context_request request;
  int profile = GLX_CONTEXT_CORE_PROFILE_BIT_ARB;
  for (const auto [name, value] : attributes) {
    switch (name) {
      case GLX_CONTEXT_MAJOR_VERSION_ARB: request.major_version = value; break;
      case GLX_CONTEXT_MINOR_VERSION_ARB: request.minor_version = value; break;
      case GLX_CONTEXT_FLAGS_ARB: request.flags = value; break;
      case GLX_CONTEXT_PROFILE_MASK_ARB: profile = value; break;
      case GLX_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB:
        request.lose_on_reset = value == GLX_LOSE_CONTEXT_ON_RESET_ARB;
        break;
      case GLX_CONTEXT_RELEASE_BEHAVIOR_ARB:
        request.flush_on_release = value != GLX_CONTEXT_RELEASE_BEHAVIOR_NONE_ARB;
        break;
      case GLX_CONTEXT_OPENGL_NO_ERROR_ARB: request.no_error = value; break;
      // Accepted here but not stored, since create_context reads it from the attributes itself.
      case GLX_SCREEN: break;
      case GLX_RENDER_TYPE:
        // RGBA is the only render type accepted; another value falls through and is refused like
        // an unknown attribute.
        if (value == GLX_RGBA_TYPE) break;
        [[fallthrough]];
      default: return std::nullopt;
    }
  }
  // The mask is compared whole, so one that combines two profile bits is refused. A core request
  // for which has_profiles() is false keeps the default api, just as a compatibility request does.
  switch (profile) {
    case GLX_CONTEXT_CORE_PROFILE_BIT_ARB:
      if (request.has_profiles()) request.api = DRI_API_OPENGL_CORE;
      return request;
    case GLX_CONTEXT_ES_PROFILE_BIT_EXT: request.api = DRI_API_GLES2; return request;
    case GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB: return request;
    default: return std::nullopt;
  }
}

GLXContext create_context(Display* x_display, glx_display& display, const glx_config* config, GLXContext shared_handle,
                          const attribute_map& attributes) {
  const std::optional<context_request> request = parse_request(attributes);
  // A shared handle that is given but not found is an error below, while a null one just means no
  // sharing.
  const auto shared = display.context(shared_handle);
  // The config's screen wins over GLX_SCREEN. With neither, -1 makes display.screen() give null
  // and the call fail: glXCreateContext and glXCreateNewContext never pass GLX_SCREEN, so they
  // cannot make a context without a config.
  const int screen_number = config                            ? config->screen_number
                            : attributes.contains(GLX_SCREEN) ? attributes.at(GLX_SCREEN)
                                                              : -1;
  if (!request || (shared_handle && !shared) || !display.screen(screen_number)) return nullptr;

  auto context = std::make_shared<glx_context>(x_display, screen_number, config);
  context->context.emplace(display.renderer, *request, config ? &config->buffers : nullptr,
                           shared ? &*shared->context : nullptr);
  // The context is registered only after this check, so a failed one is freed on return and its
  // handle never gets out.
  if (!context->context->handle()) return nullptr;
  display.contexts.emplace(handle_of(context.get()), context);
  return handle_of(context.get());
}

// The caller holds the lock. Checks and lookups come first, so a failure in them leaves the
// thread's present binding as it was.
bool make_current(glx_display& display, GLXDrawable draw_id, GLXDrawable read_id, GLXContext handle) {
  glx_thread& thread = this_glx_thread();
  // Both drawables or neither must be given, and drawables need a context: a draw ID with a read
  // ID of None fails here.
  if (!draw_id != !read_id || (!handle && draw_id)) return false;
  if (!handle) return thread.release_context(), true;

  auto context = display.context(handle);
  // A context can be current on one thread at a time; being current on this one is fine, as it may
  // be getting new drawables.
  if (!context || (context->is_current && context != thread.context)) return false;
  std::shared_ptr<glx_drawable> draw, read;
  if (draw_id) {
    draw = display.bindable_drawable(draw_id, context->screen_number, context->config);
    read = display.bindable_drawable(read_id, context->screen_number, context->config);
    if (!draw || !read) return false;
  }
  // Compares the objects and not the IDs, because bindable_drawable may have made a new object for
  // an ID that was in use before.
  if (context == thread.context && draw == context->draw && read == context->read) return true;

  // The old binding goes first, even when the same context is bound again. If the bind then fails,
  // the thread is left with no current context.
  thread.release_context();
  if (!context->context->bind(draw ? &*draw->drawable : nullptr, read ? &*read->drawable : nullptr)) return false;
  context->is_current = true;
  context->draw_id = draw_id;
  context->read_id = read_id;
  // These references keep the drawables alive while bound, even if the program destroys them and
  // the display drops its own.
  context->draw = std::move(draw);
  context->read = std::move(read);
  // This comes last because the move empties the local pointer that the lines above use.
  thread.context = std::move(context);
  return true;
}

// Reads one field of the calling thread's context, or gives a null or zero value when none is
// current. It takes no lock.
template <class Value>
Value of_current_context(Value glx_context::* member) {
  const glx_context* context = this_glx_thread().context.get();
  return context ? context->*member : Value{};
}

}  // namespace

glx_thread& this_glx_thread() { return per_thread<glx_thread>(); }

// Takes the lock that release_context needs. The mutex is not recursive, so this must not run
// while the same thread holds it.
glx_thread::~glx_thread() {
  const std::scoped_lock lock(glx_mutex());
  release_context();
}

// Unbinds while the drawables are still referenced, then drops them. Clearing the context comes
// last, as that may free one already removed from its display. The draw and read IDs stay behind,
// but the next make_current overwrites them.
void glx_thread::release_context() {
  if (!context) return;
  context->context->unbind();
  context->is_current = false;
  context->draw = context->read = nullptr;
  context = nullptr;
}

}  // namespace brelind

using namespace brelind;

GLXContext glXCreateContext(Display* x_display, XVisualInfo* visual, GLXContext shared, Bool) {
  return glx_call(x_display, [&](glx_display& display) {
    return create_context(x_display, display, display.config(visual), shared, {});
  });
}

GLXContext glXCreateNewContext(Display* x_display, GLXFBConfig config, int render_type, GLXContext shared, Bool) {
  return glx_call(x_display, [&](glx_display& display) {
    // The render type travels as an attribute so that parse_request can refuse anything but RGBA.
    return create_context(x_display, display, display.config(config), shared, {{GLX_RENDER_TYPE, render_type}});
  });
}

GLXContext glXCreateContextAttribsARB(Display* x_display, GLXFBConfig config, GLXContext shared, Bool,
                                      const int* attributes) {
  return glx_call(x_display, [&](glx_display& display) {
    return create_context(x_display, display, display.config(config), shared, read_attributes(attributes));
  });
}

// A context that is current lives on until its thread releases it.
void glXDestroyContext(Display* x_display, GLXContext context) {
  glx_call(x_display, [&](glx_display& display) { display.contexts.erase(context); });
}

void glXCopyContext(Display* x_display, GLXContext source, GLXContext destination, unsigned long mask) {
  glx_call(x_display, [&](glx_display& display) {
    const auto from = display.context(source), to = display.context(destination);
    // The destination goes first here, the reverse of this function's own parameters. An unknown
    // handle on either side means nothing is copied.
    if (from && to) driCopyContext(to->context->handle(), from->context->handle(), mask);
  });
}

Bool glXMakeContextCurrent(Display* x_display, GLXDrawable draw, GLXDrawable read, GLXContext context) {
  return glx_call(x_display, [&](glx_display& display) { return make_current(display, draw, read, context); });
}

Bool glXMakeCurrent(Display* display, GLXDrawable drawable, GLXContext context) {
  return glXMakeContextCurrent(display, drawable, drawable, context);
}

Bool glXIsDirect(Display* x_display, GLXContext context) {
  // Contexts live in the client, so each one that the display knows counts as direct.
  return glx_call(x_display, [&](glx_display& display) { return display.context(context) != nullptr; });
}

int glXQueryContext(Display* x_display, GLXContext handle, int attribute, int* value) {
  // The shared pointer taken under the lock keeps the context alive for the reads below, which run
  // without it.
  const auto context = glx_call(x_display, [&](glx_display& display) { return display.context(handle); });
  if (!context) return GLX_BAD_CONTEXT;
  switch (attribute) {
    case GLX_FBCONFIG_ID: *value = context->config ? context->config->get(GLX_FBCONFIG_ID) : None; break;
    case GLX_RENDER_TYPE: *value = GLX_RGBA_TYPE; break;
    case GLX_SCREEN: *value = context->screen_number; break;
    default: return GLX_BAD_ATTRIBUTE;
  }
  return Success;
}

// A context destroyed while current still gives its handle here, though its display no longer
// finds it.
GLXContext glXGetCurrentContext() { return handle_of(this_glx_thread().context.get()); }

Display* glXGetCurrentDisplay() { return of_current_context(&glx_context::display); }

GLXDrawable glXGetCurrentDrawable() { return of_current_context(&glx_context::draw_id); }

GLXDrawable glXGetCurrentReadDrawable() { return of_current_context(&glx_context::read_id); }

void glXWaitGL() {
  if (glXGetCurrentContext()) call_gl("glFinish");
}

void glXWaitX() {
  const glx_context* context = this_glx_thread().context.get();
  if (!context) return;
  // Waits until the server has handled the requests sent so far; False keeps queued events. A
  // context bound without drawables needs no more than this.
  XSync(context->display, False);
  if (context->draw) context->draw->drawable->surface().wait_x();
}
