/*
 * Keeps one record for each X display and answers the GLX queries that need no context. A call
 * enters through glx_call, which takes the mutex and has find_glx_display look up the record or
 * build it with its screens, configs and renderer. A hook on XCloseDisplay removes the record
 * again. Version and extension strings are fixed here and not asked of the server.
 */
#include "providers/glx/display.h"

#include <string_view>

#include <X11/Xlib-xcb.h>

#include "brelind/dispatch.h"

// From Xlib's interface for extensions.
extern "C" int (*XESetCloseDisplay(Display*, int extension, int (*hook)(Display*, XExtCodes*)))(Display*, XExtCodes*);

namespace brelind {
namespace {

// Keep these two in step with the GLX_VERSION string in describe.
constexpr int glx_major_version = 1;
constexpr int glx_minor_version = 4;

// The map is never freed, so no destructor runs at exit and late callers can still use it.
std::map<Display*, glx_display>& displays() {
  static auto& all = *new std::map<Display*, glx_display>;
  return all;
}

// Xlib calls this from XCloseDisplay, so it takes the lock itself. The thread's context is
// released before the erase because it refers to configs that the record owns.
int on_close_display(Display* display, XExtCodes*) {
  const std::scoped_lock lock(glx_mutex());
  glx_thread& thread = this_glx_thread();
  if (thread.context && thread.context->display == display) thread.release_context();
  displays().erase(display);
  return 0;
}

// One failing screen fails the whole display, so indexes in screens match X screen numbers. The
// first screen's abilities decide how the renderer that all of them share is created.
std::optional<glx_display> open_display(Display* display) {
  glx_display opened;
  for (int number = 0; number < ScreenCount(display); ++number) {
    std::optional<x11_screen> x11 = x11_screen::find(XGetXCBConnection(display), number);
    if (x11 && !opened.renderer)
      opened.renderer = software_screen::create(x11->shares_memory(), x11->presents_images());
    if (!x11 || !opened.renderer) return std::nullopt;
    opened.screens.push_back({*x11, make_configs(*opened.renderer, *x11, number)});
  }
  return opened;
}

const char* describe(int name) {
  switch (name) {
    case GLX_VENDOR: return "Vorl";
    case GLX_VERSION: return "1.4";
    case GLX_EXTENSIONS: return BRELIND_GLX_ALL_EXTENSIONS;
    default: return nullptr;
  }
}

// Returns a shared reference, so the object outlives its removal from the map for as long as the
// caller holds it.
template <class Key, class Object>
std::shared_ptr<Object> find_or_null(const std::map<Key, std::shared_ptr<Object>>& objects, Key key) {
  const auto entry = objects.find(key);
  return entry == objects.end() ? nullptr : entry->second;
}

}  // namespace

// Not recursive: code running inside glx_call must not call glx_call again.
std::mutex& glx_mutex() {
  static constinit std::mutex mutex;
  return mutex;
}

glx_display* find_glx_display(Display* display) {
  if (!display) return nullptr;
  if (const auto known = displays().find(display); known != displays().end()) return &known->second;
  std::optional<glx_display> opened = open_display(display);
  // Registers an extension on the client side only, to get the number that the close hook needs. A
  // failure is not remembered, so the next call tries again.
  const XExtCodes* codes = opened ? XAddExtension(display) : nullptr;
  if (!codes) return nullptr;
  XESetCloseDisplay(display, codes->extension, on_close_display);
  // Map entries do not move, so this pointer stays valid as other displays are added.
  return &displays().emplace(display, std::move(*opened)).first->second;
}

const glx_screen* glx_display::screen(int number) const {
  return number >= 0 && number < screens.size() ? &screens[number] : nullptr;
}

std::shared_ptr<glx_context> glx_display::context(GLXContext handle) const { return find_or_null(contexts, handle); }

std::shared_ptr<glx_drawable> glx_display::drawable(GLXDrawable id) const { return find_or_null(drawables, id); }

attribute_map read_attributes(const int* words) {
  attribute_map attributes;
  // Only names are tested for None, so a value of 0 does not end the list. A repeated name keeps
  // its last value.
  for (; words && words[0] != None; words += 2) attributes[words[0]] = words[1];
  return attributes;
}

}  // namespace brelind

using namespace brelind;

Bool glXQueryExtension(Display* display, int* error_base, int* event_base) {
  if (error_base) *error_base = 0;
  if (event_base) *event_base = 0;
  // The answer is True if the display's record exists or can be set up now.
  return glx_call(display, [](glx_display&) { return True; });
}

Bool glXQueryVersion(Display* display, int* major, int* minor) {
  if (major) *major = glx_major_version;
  if (minor) *minor = glx_minor_version;
  return glXQueryExtension(display, nullptr, nullptr);
}

const char* glXGetClientString(Display*, int name) { return describe(name); }

const char* glXQueryServerString(Display*, int, int name) { return describe(name); }

const char* glXQueryExtensionsString(Display*, int) { return describe(GLX_EXTENSIONS); }

__GLXextFuncPtr glXGetProcAddress(const GLubyte* bytes) {
  const char* name = reinterpret_cast<const char*>(bytes);
  if (!name) return nullptr;
#define RETURN_IF_NAMED(command) \
  if (std::string_view(name) == #command) return reinterpret_cast<__GLXextFuncPtr>(command);
  // Compares the name with each GLX command in turn; a name that matches none goes to the GL
  // dispatcher.
  BRELIND_GLX_COMMANDS(RETURN_IF_NAMED)
#undef RETURN_IF_NAMED
  return reinterpret_cast<__GLXextFuncPtr>(_vorl_glapi_get_proc_address(name));
}

__GLXextFuncPtr glXGetProcAddressARB(const GLubyte* name) { return glXGetProcAddress(name); }
