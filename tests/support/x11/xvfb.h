// An X server of a test's own, and reading back what a window shows.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include <string>

#include "examples/common/picture.h"

namespace brelind {

// Xvfb without GLX, so that nothing but our libraries can render. It stops with the test, however that ends.
class xvfb {
 public:
  // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
  explicit xvfb(const char* screen = "320x240x24");
  xvfb(const xvfb&) = delete;
  ~xvfb();

  // The display name; empty when the server could not be started.
  const std::string& name() const { return name_; }

  // Ends the server now, as a crash of it would: its clients' connections break.
  void kill_now();

 private:
  pid_t process_ = 0;
  std::string name_;
};

// Returns once the server has handled every request so far.
void synchronize(xcb_connection_t* connection);

// What a window shows at one point, as 0xRRGGBB; 0xDEADBEEF when it cannot be read.
uint32_t window_pixel(xcb_connection_t* connection, xcb_window_t window, int16_t x, int16_t y);
// The same once it is `expected`, or what it is after two seconds: a driver may present from a queue of its own.
uint32_t window_pixel_once(xcb_connection_t* connection, xcb_window_t window, int16_t x, int16_t y, uint32_t expected);

// The window's pixels as GL reads them: bottom-up rows, with the alpha of `drawn`, since the window has none.
picture read_window(xcb_connection_t* connection, xcb_window_t window, const picture& drawn);

}  // namespace brelind
