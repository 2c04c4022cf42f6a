#include "drivers/zarn/present/x11_presentation.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/present.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace brelind {
namespace {

// Longer than any retrace, also of a window that the server paces slowly because nothing shows it.
constexpr auto longest_msc_wait = std::chrono::seconds(1);
// How often the wait looks again for an event that another thread, reading the connection, may have filed.
constexpr int poll_interval_ms = 1;
// Where a local X server listens for display N, in the file system or under the same abstract name.
constexpr std::string_view local_socket_prefix = "/tmp/.X11-unix/X";

struct free_reply {
  void operator()(void* reply) const { std::free(reply); }
};

bool has_present(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_present_id);
  return extension && extension->present;
}

// The local display that the connection's socket leads to, as xcb_connect names it; empty for any other socket.
std::string local_display_of(xcb_connection_t* connection) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (getpeername(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path))
    return {};
  std::string_view path(address.sun_path,
                        std::min<size_t>(length - offsetof(sockaddr_un, sun_path), sizeof address.sun_path));
  if (path.front() == '\0') path.remove_prefix(1);  // an abstract name
  path = path.substr(0, path.find('\0'));
  if (!path.starts_with(local_socket_prefix)) return {};
  const std::string_view number = path.substr(local_socket_prefix.size());
  if (number.empty() || !std::ranges::all_of(number, [](char digit) { return digit >= '0' && digit <= '9'; }))
    return {};
  return ":" + std::string(number);
}

bool window_exists(xcb_connection_t* connection, xcb_window_t window) {
  return std::unique_ptr<xcb_get_geometry_reply_t, free_reply>(
             xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr)) != nullptr;
}

}  // namespace

x11_presentation::x11_presentation(xcb_connection_t* program_connection, xcb_window_t window)
    : connection_(program_connection), window_(window) {
  if (!connection_ || xcb_connection_has_error(connection_)) return;
  if (const std::string display = local_display_of(connection_); !display.empty()) {
    xcb_connection_t* own = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(own) && window_exists(own, window_))
      own_connection_ = connection_ = own;
    else
      xcb_disconnect(own);
  }
  if (!has_present(connection_)) return;
  event_id_ = xcb_generate_id(connection_);
  const std::unique_ptr<xcb_generic_error_t, free_reply> error(xcb_request_check(
      connection_,
      xcb_present_select_input_checked(connection_, event_id_, window_, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY)));
  if (!error) events_ = xcb_register_for_special_xge(connection_, &xcb_present_id, event_id_, nullptr);
  // Serials apart from those that the program may choose for notifications of its own on the window.
  serial_ = event_id_;
}

x11_presentation::~x11_presentation() {
  if (events_) {
    // Deselected first, so that no later event reaches the connection's main queue; the window may be gone.
    std::free(xcb_request_check(connection_, xcb_present_select_input_checked(connection_, event_id_, window_, 0)));
    xcb_unregister_for_special_event(connection_, events_);
  }
  if (own_connection_) xcb_disconnect(own_connection_);
}

void x11_presentation::wait(bool next_retrace) {
  if (!connection_ || xcb_connection_has_error(connection_)) return;
  if (next_retrace && events_) {
    // The notification is refused when the window has gone, and then never comes.
    const uint32_t serial = ++serial_;
    const std::unique_ptr<xcb_generic_error_t, free_reply> error(xcb_request_check(
        connection_, xcb_present_notify_msc_checked(connection_, window_, serial, last_msc_ + 1, 0, 0)));
    if (!error && await_msc(serial)) {
      drop_events();
      return;
    }
  }
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  drop_events();
}

void x11_presentation::drop_events() {
  // The program's own connection keeps its events: they are the program's to read.
  if (!own_connection_) return;
  while (xcb_generic_event_t* event = xcb_poll_for_event(own_connection_)) std::free(event);
}

bool x11_presentation::await_msc(uint32_t serial) {
  const auto deadline = std::chrono::steady_clock::now() + longest_msc_wait;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_special_event(connection_, events_)) {
      const std::unique_ptr<xcb_generic_event_t, free_reply> owned(event);
      const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
      if (complete->kind != XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC || complete->serial != serial) continue;
      last_msc_ = complete->msc;
      return true;
    }
    if (xcb_connection_has_error(connection_) || std::chrono::steady_clock::now() >= deadline) return false;
    pollfd readable = {.fd = xcb_get_file_descriptor(connection_), .events = POLLIN};
    poll(&readable, 1, poll_interval_ms);
  }
}

}  // namespace brelind
