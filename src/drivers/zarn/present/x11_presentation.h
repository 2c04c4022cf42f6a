// The X server's side of a window's presents. The presentation engine's requests go on a connection of their own
// where one can be opened, so that what the server sends back about them (the NoExpose of each copy, errors) never
// reaches the program's event queue: a program may take a NoExpose for its window being hidden and stop drawing.
// An engine that copies the image with requests may also hand the image back before the server has read it, and
// wait for no retrace, so after each present this waits for the server, and in FIFO for the window's next retrace.
// Nothing else reads the connection of our own, so each wait also drops the events that reached it (a NoExpose for
// each copy of the engine), which would otherwise pile up for as long as the window presents.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

struct xcb_special_event;

namespace brelind {

// Used by one thread at a time: the one that presents the window's images.
class x11_presentation {
 public:
  // Connects again to the program's server when the program's connection tells where it is, and registers for the
  // window's MSC notifications where the server has the Present extension.
  x11_presentation(xcb_connection_t* program_connection, xcb_window_t window);
  x11_presentation(const x11_presentation&) = delete;
  x11_presentation& operator=(const x11_presentation&) = delete;
  ~x11_presentation();

  // The connection for the window's surface: our own, or else the program's.
  xcb_connection_t* connection() const { return connection_; }

  // Returns once the server has handled every request sent so far; with `next_retrace` also once the window's MSC
  // has passed that of the last such wait. A window that has gone, or an MSC that does not come within a second,
  // ends the wait. On a connection of our own, the events queued on it are then dropped.
  void wait(bool next_retrace);

 private:
  bool await_msc(uint32_t serial);
  void drop_events();

  xcb_connection_t* own_connection_ = nullptr;
  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_special_event* events_ = nullptr;  // null without Present
  uint32_t event_id_ = 0;
  uint32_t serial_ = 0;
  uint64_t last_msc_ = 0;
};

}  // namespace brelind
