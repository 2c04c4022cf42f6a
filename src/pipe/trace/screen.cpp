/*
 * Puts a tracing layer over a driver's screen. trace_screen_create returns a trace_screen that
 * owns the driver's screen and whose operations write a call element and pass the call on, either
 * through the generic traced template or through hand-written functions where the record needs
 * another shape. Contexts made by the screen are wrapped as well; when the driver uses a threaded
 * context, a hook wraps the driver's context beneath it and swaps the threaded context's callbacks
 * for traced ones. That hook finds the trace screen in a global table, which creation fills and
 * destruction clears.
 */
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "pipe/interface/forwarding.h"
#include "pipe/trace/trace_objects.h"
#include "pipe/trace/traced_call.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// Which trace screen wraps a driver's screen, for the threaded context's hook, which sees only the driver's.
struct wrapped_screen_table {
  // Held for every access to the map: by creation, by destruction and by the hook's lookup.
  std::mutex mutex;
  // The pointers do not own: a trace screen is freed by trace_screen_destroy, which removes its
  // entry first.
  std::unordered_map<pipe_screen*, trace_screen*> screens;
};

wrapped_screen_table& wrapped_screens() {
  static wrapped_screen_table& table = *new wrapped_screen_table;  // contexts may outlive the static destructors
  return table;
}

// Null means that the screen is not traced, for instance because trace_screen_create handed it
// back unwrapped. The lock covers the lookup only, so the caller relies on the screen staying
// alive while it uses the result.
trace_screen* trace_screen_wrapping(pipe_screen* screen) {
  wrapped_screen_table& table = wrapped_screens();
  std::lock_guard guard(table.mutex);
  const auto found = table.screens.find(screen);
  return found == table.screens.end() ? nullptr : found->second;
}

// The driver sees its own contexts: behind a threaded context, once that has caught up, and behind a trace context.
template <class T>
T unwrapped(T argument) {
  // Only an argument whose type is exactly pipe_context* is changed. The threaded layer is taken
  // off first because the trace context lies beneath it.
  if constexpr (std::is_same_v<T, pipe_context*>)
    return trace_unwrap_context(tc_sync_and_unwrap(argument));
  else
    return argument;
}

// Chosen at compile time by comparing names, so a name here must match the operation list's
// spelling. A renamed operation would fall back to inside without any compile error.
template <auto Operation>
constexpr driver_call_place screen_call_place = [] {
  constexpr std::string_view method = operation_text<Operation>::method;
  if (method == "fence_finish") return driver_call_place::first;
  if (method == "flush_frontbuffer" || method == "memobj_destroy" || method == "vertex_state_destroy" ||
      method == "set_fence_timeline_value" || method == "create_fence_win32")
    return driver_call_place::last;
  return driver_call_place::inside;
}();

template <auto Operation, class Signature = decltype(Operation)>
struct traced;
// Taking the member's function pointer type apart gives call exactly the signature of the
// operation, so its address can be stored in that member. An operation whose first parameter is
// not the screen would match no specialisation.
template <auto Operation, class Result, class... Arguments>
struct traced<Operation, Result (*pipe_screen::*)(pipe_screen*, Arguments...)> {
  static Result call(pipe_screen* screen, Arguments... arguments) {
    pipe_screen* wrapped = trace_screen_of(screen).wrapped.get();
    // Arguments are unwrapped once, before call_with, so the record and the driver get the same
    // context pointers.
    return call_with(screen, wrapped, unwrapped(arguments)...);
  }

  static Result call_with(pipe_screen* screen, pipe_screen* wrapped, Arguments... arguments) {
    // The driver's screen is passed as the object, so the trace shows its address and not that of
    // the trace screen.
    return trace_call<Operation, screen_call_place<Operation>>(
        "pipe_screen", "screen", wrapped,
        [&]() -> Result {
          if constexpr (std::is_same_v<Result, pipe_resource*>) {
            // Operations reached through the resource come back to the trace screen.
            pipe_resource* resource = (wrapped->*Operation)(wrapped, arguments...);
            // A failed creation returns null and has no screen to set. Without this line, calls
            // made through resource->screen would go straight to the driver and be missing from
            // the trace.
            if (resource) resource->screen = screen;
            return resource;
          } else {
            // Also valid for operations that return nothing, since a void function may return a
            // void expression.
            return (wrapped->*Operation)(wrapped, arguments...);
          }
        },
        arguments...);
  }
};

// Forwarded without a call element.
struct trace_wrapping {
  // The forwarding helpers take this type as a template argument to find the driver's screen
  // behind a trace screen.
  static pipe_screen* wrapped(pipe_screen* screen) { return trace_screen_of(screen).wrapped.get(); }
};

// The queries for lists that the driver fills: the call element up to the caller's room, which is "max".
void begin_list_query(std::string_view method, pipe_screen* wrapped, pipe_format format) {
  // The call element is still open on return. The query adds its remaining arguments, runs the
  // driver, and must finish with end_list_query, which closes it.
  trace_begin_call("pipe_screen", method);
  trace_begin_arg("screen");
  trace_write_ptr(wrapped);
  trace_end_arg();
  trace_begin_arg("format");
  trace_write_format(format);
  trace_end_arg();
}

// Written before the driver runs; a caller that only asks for the count shows up here as 0.
void write_list_room(size_t room) {
  trace_begin_arg("max");
  trace_write_int(int64_t(room));
  trace_end_arg();
}

// The first `filled` entries of a list after the call: none when the caller gave no room and asked for the count
// only, null when it gave no list.
template <class Element>
void write_filled_list(std::string_view name, std::span<Element> list, size_t filled) {
  // The clamp matters when the count exceeds the room: with room for 0 and a count of 7, first()
  // gets 0 and an empty list is written. With room for 4 and a count of 2, two entries are
  // written.
  trace_begin_arg(name);
  if (list.data())
    trace_write_value(std::span<const Element>(list.first(std::min(filled, list.size()))));
  else
    trace_write_null();
  trace_end_arg();
}

unsigned end_list_query(unsigned count) {
  trace_begin_ret();
  trace_write_uint(count);
  trace_end_ret();
  trace_end_call();
  return count;
}

// The driver fills only as many entries as it returns, and never more than the caller has room for; the
// external-only flags are written for the whole room.
unsigned trace_query_dmabuf_modifiers(pipe_screen* screen, pipe_format format, std::span<uint64_t> modifiers,
                                      unsigned* external_only) {
  pipe_screen* wrapped = trace_screen_of(screen).wrapped.get();
  // While another call's element is being written, the call goes straight to the driver, so
  // elements do not nest. The other hand-written queries do the same.
  if (trace_call_in_progress()) return wrapped->query_dmabuf_modifiers(wrapped, format, modifiers, external_only);
  begin_list_query("query_dmabuf_modifiers", wrapped, format);
  write_list_room(modifiers.size());
  // The lists are output, so they can be written only after this call, though the format puts them
  // before the ret element.
  const unsigned count = wrapped->query_dmabuf_modifiers(wrapped, format, modifiers, external_only);
  write_filled_list("modifiers", modifiers, count);
  // A null flag pointer becomes an empty span without data, which is written as null. With room
  // for 8 and a count of 3, the record has three modifiers but eight flags.
  write_filled_list("external_only", std::span(external_only, external_only ? modifiers.size() : 0), modifiers.size());
  return end_list_query(count);
}

// Follows the same steps as the modifier query, with a single output list.
unsigned trace_query_compression_rates(pipe_screen* screen, pipe_format format, std::span<uint32_t> rates) {
  pipe_screen* wrapped = trace_screen_of(screen).wrapped.get();
  if (trace_call_in_progress()) return wrapped->query_compression_rates(wrapped, format, rates);
  begin_list_query("query_compression_rates", wrapped, format);
  write_list_room(rates.size());
  const unsigned count = wrapped->query_compression_rates(wrapped, format, rates);
  write_filled_list("rates", rates, count);
  return end_list_query(count);
}

unsigned trace_query_compression_modifiers(pipe_screen* screen, pipe_format format, uint32_t rate,
                                           std::span<uint64_t> modifiers) {
  pipe_screen* wrapped = trace_screen_of(screen).wrapped.get();
  if (trace_call_in_progress()) return wrapped->query_compression_modifiers(wrapped, format, rate, modifiers);
  begin_list_query("query_compression_modifiers", wrapped, format);
  // The rate comes between format and max, which is why begin_list_query stops after the format
  // and leaves the room to a separate function.
  trace_begin_arg("rate");
  trace_write_uint(rate);
  trace_end_arg();
  write_list_room(modifiers.size());
  const unsigned count = wrapped->query_compression_modifiers(wrapped, format, rate, modifiers);
  write_filled_list("modifiers", modifiers, count);
  return end_list_query(count);
}

// A device identifier is raw bytes: the record holds them as a string, up to the first zero byte and never past the
// identifier's size.
template <auto Operation, size_t Size>
void trace_identifier(pipe_screen* screen, char* identifier) {
  pipe_screen* wrapped = trace_screen_of(screen).wrapped.get();
  if (trace_call_in_progress()) return (wrapped->*Operation)(wrapped, identifier);
  // One template serves three operations, so the method name comes from the operation list.
  trace_begin_call("pipe_screen", operation_text<Operation>::method);
  trace_begin_arg("screen");
  trace_write_ptr(wrapped);
  trace_end_arg();
  (wrapped->*Operation)(wrapped, identifier);
  trace_begin_ret();
  // strnlen stops at Size, so an identifier without a zero byte is written whole, and one that
  // starts with a zero byte gives an empty string.
  trace_write_string(std::string_view(identifier, strnlen(identifier, Size)));
  trace_end_ret();
  trace_end_call();
}

// The names of the video capabilities that get_video_param's `param` selects, by value; 33 has none.
constexpr std::string_view video_cap_names[] = {
    "PIPE_VIDEO_CAP_SUPPORTED",
    "PIPE_VIDEO_CAP_NPOT_TEXTURES",
    "PIPE_VIDEO_CAP_MAX_WIDTH",
    "PIPE_VIDEO_CAP_MAX_HEIGHT",
    "PIPE_VIDEO_CAP_PREFERED_FORMAT",
    "PIPE_VIDEO_CAP_PREFERS_INTERLACED",
    "PIPE_VIDEO_CAP_SUPPORTS_PROGRESSIVE",
    "PIPE_VIDEO_CAP_SUPPORTS_INTERLACED",
    "PIPE_VIDEO_CAP_MAX_LEVEL",
    "PIPE_VIDEO_CAP_STACKED_FRAMES",
    "PIPE_VIDEO_CAP_MAX_MACROBLOCKS",
    "PIPE_VIDEO_CAP_MAX_TEMPORAL_LAYERS",
    "PIPE_VIDEO_CAP_SKIP_CLEAR_SURFACE",
    "PIPE_VIDEO_CAP_ENC_MAX_SLICES_PER_FRAME",
    "PIPE_VIDEO_CAP_ENC_SLICES_STRUCTURE",
    "PIPE_VIDEO_CAP_ENC_MAX_REFERENCES_PER_FRAME",
    "PIPE_VIDEO_CAP_VPP_ORIENTATION_MODES",
    "PIPE_VIDEO_CAP_VPP_BLEND_MODES",
    "PIPE_VIDEO_CAP_VPP_MAX_INPUT_WIDTH",
    "PIPE_VIDEO_CAP_VPP_MAX_INPUT_HEIGHT",
    "PIPE_VIDEO_CAP_VPP_MIN_INPUT_WIDTH",
    "PIPE_VIDEO_CAP_VPP_MIN_INPUT_HEIGHT",
    "PIPE_VIDEO_CAP_VPP_MAX_OUTPUT_WIDTH",
    "PIPE_VIDEO_CAP_VPP_MAX_OUTPUT_HEIGHT",
    "PIPE_VIDEO_CAP_VPP_MIN_OUTPUT_WIDTH",
    "PIPE_VIDEO_CAP_VPP_MIN_OUTPUT_HEIGHT",
    "PIPE_VIDEO_CAP_ENC_QUALITY_LEVEL",
    "PIPE_VIDEO_CAP_SUPPORTS_CONTIGUOUS_PLANES_MAP",
    "PIPE_VIDEO_CAP_ENC_SUPPORTS_MAX_FRAME_SIZE",
    "PIPE_VIDEO_CAP_ENC_HEVC_BLOCK_SIZES",
    "PIPE_VIDEO_CAP_ENC_HEVC_FEATURE_FLAGS",
    "PIPE_VIDEO_CAP_ENC_HEVC_PREDICTION_DIRECTION",
    "PIPE_VIDEO_CAP_REQUIRES_FLUSH_ON_END_FRAME",
    {},
    "PIPE_VIDEO_CAP_MIN_WIDTH",
    "PIPE_VIDEO_CAP_MIN_HEIGHT",
    "PIPE_VIDEO_CAP_ENC_RATE_CONTROL_QVBR",
    "PIPE_VIDEO_CAP_ENC_AV1_FEATURE",
    "PIPE_VIDEO_CAP_ENC_AV1_FEATURE_EXT1",
    "PIPE_VIDEO_CAP_ENC_AV1_FEATURE_EXT2",
    "PIPE_VIDEO_CAP_ENC_SUPPORTS_TILE",
    "PIPE_VIDEO_CAP_ENC_MAX_TILE_ROWS",
    "PIPE_VIDEO_CAP_ENC_MAX_TILE_COLS",
    "PIPE_VIDEO_CAP_ENC_INTRA_REFRESH",
    "PIPE_VIDEO_CAP_ENC_SUPPORTS_FEEDBACK_METADATA",
    "PIPE_VIDEO_CAP_ENC_H264_DISABLE_DBK_FILTER_MODES_SUPPORTED",
    "PIPE_VIDEO_CAP_ENC_INTRA_REFRESH_MAX_DURATION",
    "PIPE_VIDEO_CAP_ENC_H264_SUPPORTS_CABAC_ENCODE",
    "PIPE_VIDEO_CAP_ROI_CROP_DEC",
    "PIPE_VIDEO_CAP_ENC_ROI",
    "PIPE_VIDEO_CAP_ENC_SURFACE_ALIGNMENT",
    "PIPE_VIDEO_CAP_ENC_HEVC_RANGE_EXTENSION_SUPPORT",
    "PIPE_VIDEO_CAP_ENC_HEVC_RANGE_EXTENSION_FLAGS_SUPPORT",
    "PIPE_VIDEO_CAP_VPP_SUPPORT_HDR_INPUT",
    "PIPE_VIDEO_CAP_VPP_SUPPORT_HDR_OUTPUT",
};

// The value is the index into the table, so entries must keep their places. 33 finds the empty
// entry and 55 lies past the end; both give the UNKNOWN name.
std::string_view video_cap_name(unsigned cap) {
  const std::string_view name = cap < std::size(video_cap_names) ? video_cap_names[cap] : std::string_view();
  return name.empty() ? "PIPE_VIDEO_CAP_UNKNOWN" : name;
}

int trace_get_video_param(pipe_screen* screen, pipe_video_profile profile, pipe_video_entrypoint entrypoint,
                          unsigned param) {
  pipe_screen* wrapped = trace_screen_of(screen).wrapped.get();
  if (trace_call_in_progress()) return wrapped->get_video_param(wrapped, profile, entrypoint, param);
  trace_begin_call("pipe_screen", "get_video_param");
  trace_begin_arg("screen");
  trace_write_ptr(wrapped);
  trace_end_arg();
  trace_begin_arg("profile");
  trace_write_value(profile);
  trace_end_arg();
  trace_begin_arg("entrypoint");
  trace_write_value(entrypoint);
  trace_end_arg();
  trace_begin_arg("param");
  // param is a plain unsigned, which the generic path could write only as a number; writing the
  // capability's name is the reason for this hand-written function.
  trace_write_enum(video_cap_name(param));
  trace_end_arg();
  const int value = wrapped->get_video_param(wrapped, profile, entrypoint, param);
  trace_begin_ret();
  trace_write_int(value);
  trace_end_ret();
  trace_end_call();
  return value;
}

pipe_context* trace_context_create(pipe_screen* screen, void* priv, uint32_t flags) {
  trace_screen& trace = trace_screen_of(screen);
  pipe_screen* wrapped = trace.wrapped.get();
  // The record holds the context as the driver returned it; the trace context is put around it
  // only afterwards.
  pipe_context* driver = trace_call<&pipe_screen::context_create, driver_call_place::first>(
      "pipe_screen", "screen", wrapped, [&] { return wrapped->context_create(wrapped, priv, flags); }, priv, flags);
  // A failed creation is still recorded, but there is nothing to wrap.
  if (!driver) return nullptr;
  // A threaded context has a trace context beneath it already, unless the threaded context itself is traced.
  if (tc_is_wrapper(driver) && !trace.trace_threaded_context) return driver;
  return trace_wrap_context(trace, driver);
}

void trace_screen_destroy(pipe_screen* screen) {
  // Takes ownership, so the trace screen itself is deleted when this function returns, after the
  // driver's screen has been released below.
  const std::unique_ptr<trace_screen> trace(&trace_screen_of(screen));
  pipe_screen* wrapped = trace->wrapped.get();
  // The empty function writes the destroy element without touching the driver; the actual release
  // is the reset at the end.
  trace_call<&pipe_screen::destroy, driver_call_place::last>("pipe_screen", "screen", wrapped, [] {});
  {
    wrapped_screen_table& table = wrapped_screens();
    std::lock_guard guard(table.mutex);
    // Done while the driver's screen still exists. Once it is released, its address may be reused
    // by a new screen, whose entry a later erase would remove.
    table.screens.erase(wrapped);
  }
  // The block above has ended, so the driver's teardown does not run under the table's mutex.
  trace->wrapped.reset();
}

void install_operations(trace_screen& screen) {
  pipe_screen& wrapped = *screen.wrapped;
  // An operation that the driver left empty stays empty.
  for_each_screen_operation([&]<auto Operation, operation_presence>(const char*) {
    // This pass fills in the generic version for each operation present, and the assignments below
    // then replace some of them. It has to run first, or it would overwrite the special versions.
    if (wrapped.*Operation) screen.*Operation = traced<Operation>::call;
  });
  // Set without a check, because the trace screen must be freed whatever the driver provides.
  screen.destroy = trace_screen_destroy;
  // The checks here and below keep callers that test an operation for null seeing the driver's own
  // answer.
  if (wrapped.context_create) screen.context_create = trace_context_create;
  if (wrapped.query_dmabuf_modifiers) screen.query_dmabuf_modifiers = trace_query_dmabuf_modifiers;
  if (wrapped.query_compression_rates) screen.query_compression_rates = trace_query_compression_rates;
  if (wrapped.query_compression_modifiers) screen.query_compression_modifiers = trace_query_compression_modifiers;
  if (wrapped.get_video_param) screen.get_video_param = trace_get_video_param;
  if (wrapped.get_driver_uuid) screen.get_driver_uuid = trace_identifier<&pipe_screen::get_driver_uuid, PIPE_UUID_SIZE>;
  if (wrapped.get_device_uuid) screen.get_device_uuid = trace_identifier<&pipe_screen::get_device_uuid, PIPE_UUID_SIZE>;
  if (wrapped.get_device_luid) screen.get_device_luid = trace_identifier<&pipe_screen::get_device_luid, PIPE_LUID_SIZE>;
  // These three replace the generic version, so calls to them leave no element in the trace.
  forward_if_present<&pipe_screen::resource_destroy, trace_wrapping>(screen, wrapped);
  forward_if_present<&pipe_screen::finalize_nir, trace_wrapping>(screen, wrapped);
  forward_if_present<&pipe_screen::check_resource_capability, trace_wrapping>(screen, wrapped);
  screen.get_driver_pipe_screen = driver_screen_behind<trace_wrapping>;
}

// The threaded context's callbacks, traced: it calls them with the trace context that it drives.
void traced_replace_buffer_storage(pipe_context* pipe, pipe_resource* dst, pipe_resource* src, unsigned num_rebinds,
                                   uint32_t rebind_mask, uint32_t delete_buffer_id) {
  trace_context& context = trace_context_of(pipe);
  // Unlike the other traced callbacks this one has no early return: only the record is skipped,
  // and the saved callback below runs in both cases.
  if (!trace_call_in_progress()) {
    trace_begin_call("pipe_context", "replace_buffer_storage");
    // The first element names the pair type, and the braced ones after it convert to that type, so
    // pointers to different types can share one loop.
    for (auto [name, value] :
         {std::pair<const char*, const void*>{"pipe", context.driver.get()}, {"dst", dst}, {"src", src}}) {
      trace_begin_arg(name);
      trace_write_ptr(value);
      trace_end_arg();
    }
    for (auto [name, value] : {std::pair<const char*, uint32_t>{"num_rebinds", num_rebinds},
                               {"rebind_mask", rebind_mask},
                               {"delete_buffer_id", delete_buffer_id}}) {
      trace_begin_arg(name);
      trace_write_uint(value);
      trace_end_arg();
    }
    trace_end_call();
  }
  // Passes the driver's context, since the saved callback belongs to the driver and knows nothing
  // of the trace context.
  context.saved_replace_buffer_storage(context.driver.get(), dst, src, num_rebinds, rebind_mask, delete_buffer_id);
}

void traced_create_fence(pipe_context* pipe, tc_batch_token* token, fence_handle** slot) {
  trace_context& context = trace_context_of(pipe);
  if (trace_call_in_progress()) return context.saved_create_fence(context.driver.get(), token, slot);
  trace_begin_call("pipe_context", "create_fence");
  trace_begin_arg("pipe");
  trace_write_ptr(context.driver.get());
  trace_end_arg();
  trace_begin_arg("token");
  trace_write_ptr(token);
  trace_end_arg();
  // Has to run before the ret element, which reads the fence that this call leaves in the slot.
  context.saved_create_fence(context.driver.get(), token, slot);
  trace_begin_ret();
  trace_write_ptr(*slot);
  trace_end_ret();
  trace_end_call();
}

bool traced_resource_busy(pipe_screen* screen, pipe_resource* resource, uint32_t usage) {
  trace_screen& trace = trace_screen_of(screen);
  pipe_screen* wrapped = trace.wrapped.get();
  // The callback receives a screen and no context, so the saved function is kept in the trace
  // screen.
  if (trace_call_in_progress()) return trace.saved_resource_busy(wrapped, resource, usage);
  trace_begin_call("pipe_screen", "is_resource_busy");
  trace_begin_arg("screen");
  trace_write_ptr(wrapped);
  trace_end_arg();
  trace_begin_arg("resource");
  trace_write_ptr(resource);
  trace_end_arg();
  trace_begin_arg("usage");
  trace_write_uint(usage);
  trace_end_arg();
  const bool busy = trace.saved_resource_busy(wrapped, resource, usage);
  trace_begin_ret();
  trace_write_bool(busy);
  trace_end_ret();
  trace_end_call();
  return busy;
}

// With the override set to zarn, ZARN_TRACE_TORVANE chooses between tracing zarn's screen and the others.
bool left_untraced(pipe_screen* screen) {
  const char* driver = debug_get_option("VORL_LOADER_DRIVER_OVERRIDE", nullptr);
  if (!driver || std::string_view(driver) != "zarn") return false;
  const bool trace_others = debug_get_bool_option("ZARN_TRACE_TORVANE", false);
  const bool is_zarn = std::string_view(screen->get_name(screen)).starts_with("zarn");
  // By default trace_others is false: zarn's screen compares true with false and is traced, and
  // any other screen is left out. With the option set, the two swap.
  return is_zarn == trace_others;
}

}  // namespace

pipe_screen* trace_screen_create(pipe_screen* wrapped) {
  // The order matters for null, which left_untraced would dereference. trace_enabled is asked only
  // about a screen that is meant to be traced.
  if (!wrapped || left_untraced(wrapped) || !trace_enabled()) return wrapped;
  // Installed before the screen is handed out, so the first threaded context made from it already
  // passes through the hook.
  tc_set_driver_context_hook(trace_wrap_threaded_context);
  trace_begin_call("", "pipe_screen_create");
  auto* screen = new (std::nothrow) trace_screen;
  trace_begin_ret();
  trace_write_ptr(wrapped);
  trace_end_ret();
  trace_end_call();
  // If memory runs out, the caller gets the driver's screen and works on untraced; ownership has
  // not moved yet.
  if (!screen) return wrapped;
  // From here the trace screen owns the driver's screen. install_operations reads it, so this must
  // come first.
  screen->wrapped.reset(wrapped);
  install_operations(*screen);
  // transfer_helper and caps are data, not operations, so install_operations does not carry them
  // over.
  screen->transfer_helper = wrapped->transfer_helper;
  screen->trace_threaded_context = debug_get_bool_option("BRELIND_TRACE_TC", false);
  screen->caps = wrapped->caps;
  {
    wrapped_screen_table& table = wrapped_screens();
    std::lock_guard guard(table.mutex);
    // Entered last, so the hook cannot find a screen that is only partly set up.
    table.screens[wrapped] = screen;
  }
  return screen;
}

pipe_context* trace_wrap_threaded_context(pipe_screen* screen, pipe_context* driver,
                                          tc_replace_buffer_storage_function* replace_storage,
                                          tc_wrap_options* options) {
  trace_screen* trace = trace_screen_wrapping(screen);
  // With trace_threaded_context set, trace_context_create wraps the threaded context from outside,
  // and wrapping here too would record calls twice.
  if (!trace || trace->trace_threaded_context) return driver;
  pipe_context* wrapped = trace_wrap_context(*trace, driver);
  // Without a new wrapper there is no trace context to read, and the callbacks must stay the
  // driver's.
  if (wrapped == driver) return driver;
  trace_context& context = trace_context_of(wrapped);
  context.threaded = true;
  // The originals are saved before the swaps below; in the other order the traced functions would
  // be saved and would call themselves without end.
  context.saved_replace_buffer_storage = *replace_storage;
  context.saved_create_fence = options->make_fence;
  trace->saved_resource_busy = options->resource_busy;
  // A callback that the driver left null stays null, so a traced function is never installed
  // without a saved one to call.
  if (*replace_storage) *replace_storage = traced_replace_buffer_storage;
  if (options->make_fence) options->make_fence = traced_create_fence;
  if (options->resource_busy) options->resource_busy = traced_resource_busy;
  return wrapped;
}

}  // namespace brelind
