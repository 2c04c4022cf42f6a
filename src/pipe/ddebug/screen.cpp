/*
 * Puts a debugging screen between the application and a driver's screen when BRELIND_DDEBUG is
 * set. ddebug_screen_create parses the option, takes over the driver's screen and fills the
 * wrapper's operation table. Listed operations then go to the driver's screen, with context
 * arguments unwrapped on the way in and returned resources pointed back at the wrapper on the way
 * out. Contexts are wrapped as well, which is where calls get recorded and watched. Destroying the
 * wrapper ends the driver's screen too.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "pipe/ddebug/ddebug.h"
#include "pipe/ddebug/ddebug_objects.h"
#include "pipe/interface/forwarding.h"
#include "util/debug/log.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// The wrapped screen sees its own contexts, and returns resources and vertex states that come back to the wrapper.
struct screen_wrapping {
  static pipe_screen* wrapped(pipe_screen* screen) { return ddebug_screen_of(screen).wrapped.get(); }

  template <class T>
  static T argument(pipe_screen*, T value) {
    // A ddebug context is replaced by the driver's context behind it; null and contexts of other
    // kinds pass through unchanged.
    if constexpr (std::is_same_v<T, pipe_context*>)
      return ddebug_unwrap_context(value);
    else
      return value;
  }

  template <class T>
  static T result(pipe_screen* screen, T value) {
    if constexpr (std::is_same_v<T, pipe_resource*> || std::is_same_v<T, ref<pipe_vertex_state>>) {
      // A failed creation comes back null and stays null. Otherwise the object names the wrapper
      // as its screen, so code that reaches the screen through it does not bypass the debugger.
      if (value) value->screen = screen;
    }
    return value;
  }
};

// What the ddebug screen offers, each only when the wrapped screen has it. The rest stays empty.
constexpr std::string_view forwarded_operations[] = {
    "get_name",
    "get_vendor",
    "get_device_vendor",
    "get_shader_param",
    "get_compute_param",
    "get_timestamp",
    "is_format_supported",
    "can_create_resource",
    "resource_create",
    "resource_from_handle",
    "resource_from_user_memory",
    "resource_from_memobj",
    "resource_create_with_modifiers",
    "resource_create_drawable",
    "check_resource_capability",
    "resource_get_handle",
    "resource_get_param",
    "resource_get_info",
    "resource_changed",
    "resource_destroy",
    "flush_frontbuffer",
    "fence_reference",
    "fence_get_fd",
    "fence_finish",
    "get_driver_query_info",
    "get_driver_query_group_info",
    "query_memory_info",
    "get_compiler_options",
    "get_disk_shader_cache",
    "query_dmabuf_modifiers",
    "memobj_create_from_handle",
    "memobj_destroy",
    "get_driver_uuid",
    "get_device_uuid",
    "finalize_nir",
    "get_sparse_texture_virtual_page_size",
    "create_vertex_state",
    "vertex_state_destroy",
};

void ddebug_screen_destroy(pipe_screen* pipe_screen) {
  const std::unique_ptr<ddebug_screen> screen(&ddebug_screen_of(pipe_screen));
  // The driver's screen goes first, while the wrapper around it is still whole; the wrapper itself
  // is freed on return.
  screen->wrapped.reset();
}

// The driver's context is asked to keep debugging information.
pipe_context* ddebug_screen_context_create(pipe_screen* pipe_screen, void* priv, uint32_t flags) {
  ddebug_screen& screen = ddebug_screen_of(pipe_screen);
  // The driver gets its own screen, not the wrapper. If it returns null, so does
  // ddebug_context_create, and a context that cannot be wrapped is released there.
  return ddebug_context_create(
      screen, pipe_context_ptr(screen.wrapped->context_create(screen.wrapped.get(), priv, flags | PIPE_CONTEXT_DEBUG)));
}

void install_operations(ddebug_screen& screen) {
  const pipe_screen& wrapped = *screen.wrapped;
  // Matching is by name at run time, so a list entry that matches no operation has no effect and
  // leaves that operation empty.
  for_each_screen_operation([&]<auto Operation, operation_presence>(std::string_view name) {
    if (std::ranges::find(forwarded_operations, name) != std::end(forwarded_operations))
      forward_if_present<Operation, screen_wrapping>(screen, wrapped);
  });
  // These stay out of the list because plain forwarding would be wrong: destroy would leave the
  // wrapper behind, and context_create would hand out a context that records nothing.
  screen.destroy = ddebug_screen_destroy;
  if (wrapped.context_create) screen.context_create = ddebug_screen_context_create;
  screen.get_driver_pipe_screen = driver_screen_behind<screen_wrapping>;
}

[[noreturn]] void refuse(const std::string& message) {
  print_message(message_stream::standard_output, "%s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

void print_banner(const ddebug_options& options) {
  switch (options.dump_mode) {
    case ddebug_dump_mode::always:
      print_message(message_stream::standard_error, "Brelind debugger active. Logging all calls.\n");
      break;
    case ddebug_dump_mode::apitrace:
      print_message(message_stream::standard_error, "Brelind debugger active. Going to dump an apitrace call.\n");
      break;
    case ddebug_dump_mode::hangs: print_message(message_stream::standard_error, "Brelind debugger active.\n"); break;
  }
  // With a timeout of 0 the records get no fences and the watcher waits without a deadline.
  if (options.timeout_ms)
    print_message(message_stream::standard_error, "Hang detection timeout is %ums.\n", options.timeout_ms);
  else
    print_message(message_stream::standard_error, "Hang detection is disabled.\n");
}

}  // namespace

pipe_screen* ddebug_screen_create(pipe_screen* wrapped) {
  const char* text = debug_get_option("BRELIND_DDEBUG", nullptr);
  // Without the variable the driver's screen itself is returned, so the caller can use the result
  // in its place either way.
  if (!wrapped || !text) return wrapped;
  if (std::string_view(text) == "help") {
    ddebug_print_help(stdout);
    std::fflush(stdout);
    std::exit(EXIT_SUCCESS);
  }
  auto parsed = ddebug_parse_options(text);
  if (const std::string* message = std::get_if<std::string>(&parsed)) refuse(*message);

  // Ownership moves only at the reset below: when this allocation fails, the driver's screen still
  // belongs to the caller.
  auto* screen = new (std::nothrow) ddebug_screen;
  if (!screen) return nullptr;
  screen->wrapped.reset(wrapped);
  screen->options = std::get<ddebug_options>(parsed);
  // Callers read these straight from the screen, as the draw module does with caps, so they cannot
  // be forwarded like operations.
  screen->caps = wrapped->caps;
  screen->transfer_helper = wrapped->transfer_helper;
  install_operations(*screen);

  print_banner(screen->options);
  // This has to follow the assignment of the parsed options, which replaces the whole struct. With
  // flush_always and a value of 500, full flushes begin once num_calls reaches 500; a non-zero
  // value also turns on the progress messages.
  screen->options.skip_count = uint32_t(debug_get_int_option("BRELIND_DDEBUG_SKIP", 0));
  if (screen->options.skip_count)
    print_message(message_stream::standard_error, "Brelind debugger skipping the first %u draw calls.\n",
                  screen->options.skip_count);
  return screen;
}

}  // namespace brelind
