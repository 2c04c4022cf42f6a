#include "drivers/zarn/present/x11_present_wait.h"

#include <poll.h>
#include <xcb/present.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace brelind {
namespace {

// Longer than any retrace, also of a window that the server paces slowly because nothing shows it.
constexpr auto longest_msc_wait = std::chrono::seconds(1);
// How often the wait looks again for an event that another thread, reading the connection, may have filed.
constexpr int poll_interval_ms = 1;

struct free_reply {
  void operator()(void* reply) const { std::free(reply); }
};

bool has_present(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_present_id);
  return extension && extension->present;
}

}  // namespace

x11_present_wait::x11_present_wait(xcb_connection_t* connection, xcb_window_t window)
    : connection_(connection), window_(window) {
  if (!connection_ || xcb_connection_has_error(connection_) || !has_present(connection_)) return;
  event_id_ = xcb_generate_id(connection_);
  const std::unique_ptr<xcb_generic_error_t, free_reply> error(xcb_request_check(
      connection_,
      xcb_present_select_input_checked(connection_, event_id_, window_, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY)));
  if (!error) events_ = xcb_register_for_special_xge(connection_, &xcb_present_id, event_id_, nullptr);
}

x11_present_wait::~x11_present_wait() {
  if (!events_) return;
  // Deselected first, so that no later event reaches the program's own queue; the window may be gone already.
  std::free(xcb_request_check(connection_, xcb_present_select_input_checked(connection_, event_id_, window_, 0)));
  xcb_unregister_for_special_event(connection_, events_);
}

void x11_present_wait::wait(bool next_retrace) {
  if (!connection_ || xcb_connection_has_error(connection_)) return;
  if (next_retrace && events_) {
    // The notification is refused when the window has gone, and then never comes.
    const uint32_t serial = ++serial_;
    const std::unique_ptr<xcb_generic_error_t, free_reply> error(xcb_request_check(
        connection_, xcb_present_notify_msc_checked(connection_, window_, serial, last_msc_ + 1, 0, 0)));
    if (!error && await_msc(serial)) return;
  }
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

bool x11_present_wait::await_msc(uint32_t serial) {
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
