// Waiting for the X server after a window's present. A presentation engine that copies the image with requests on
// the window's connection may hand the image back before the server has read it, and wait for no retrace: the next
// frame would then be drawn into an image that the server is still copying, and FIFO would not pace the frames.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

struct xcb_special_event;

namespace brelind {

// Used by one thread at a time: the one that presents the window's images.
class x11_present_wait {
 public:
  // Registers for the window's MSC notifications where the server has the Present extension.
  x11_present_wait(xcb_connection_t* connection, xcb_window_t window);
  x11_present_wait(const x11_present_wait&) = delete;
  x11_present_wait& operator=(const x11_present_wait&) = delete;
  ~x11_present_wait();

  // Returns once the server has handled every request sent so far; with `next_retrace` also once the window's MSC
  // has passed that of the last such wait. A window that has gone, or an MSC that does not come within a second,
  // ends the wait.
  void wait(bool next_retrace);

 private:
  bool await_msc(uint32_t serial);

  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_special_event* events_ = nullptr;  // null without Present
  uint32_t event_id_ = 0;
  uint32_t serial_ = 0;
  uint64_t last_msc_ = 0;
};

}  // namespace brelind
