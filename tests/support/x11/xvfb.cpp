/*
 * Runs a private X server as a child process and reads pixels back from its windows. The
 * constructor blocks until the server has sent its display number through a pipe, and that number
 * gives the name to connect to. The destructor and kill_now both end the child and reap it; a
 * process_ of 0 means that there is none. The free functions work on a connection that the caller
 * opened.
 */
#include "support/x11/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace brelind {

xvfb::xvfb(const char* screen) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  process_ = fork();
  if (process_ == 0) {
    // The server goes with the test, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    // The copy at descriptor 3 lacks the close-on-exec flag, so it stays open in Xvfb while the
    // original ends close.
    dup2(pipe_ends[1], 3);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-extension", "GLX", "-nolisten", "tcp", "-screen", "0", screen, nullptr);
    _exit(127);
  }
  // Were this end still open here, a server that exits early would not show as end of file below.
  close(pipe_ends[1]);
  // A failed fork gives -1, and kill with -1 would signal every process that the test may signal.
  if (process_ < 0) process_ = 0;

  // The server writes its display number and a newline once it accepts connections, and nothing when it could not
  // start. Closing the pipe before the newline has come would make it fail.
  std::string number;
  pollfd ready = {pipe_ends[0], POLLIN, 0};
  char buffer[16];
  while (process_ && !number.ends_with('\n') && poll(&ready, 1, 20000) == 1) {
    const ssize_t length = read(pipe_ends[0], buffer, sizeof buffer);
    if (length <= 0) break;
    number.append(buffer, length);
  }
  close(pipe_ends[0]);
  // For example, 99 and a newline give ":99".
  if (number.ends_with('\n')) name_ = ":" + number.substr(0, number.size() - 1);
}

// A server that a client keeps busy may not end on the first signal; a test must not wait for it without end.
xvfb::~xvfb() {
  if (!process_) return;
  kill(process_, SIGTERM);
  constexpr auto grace = std::chrono::seconds(5);
  constexpr auto poll_interval = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (waitpid(process_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(process_, SIGKILL);
      waitpid(process_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

void xvfb::kill_now() {
  if (!process_) return;
  kill(process_, SIGKILL);
  waitpid(process_, nullptr, 0);
  // Keeps the destructor from signalling a process id that is already reaped and may be in use
  // again.
  process_ = 0;
}

void synchronize(xcb_connection_t* connection) {
  // The server handles a connection's requests in order, so the reply to this one shows that the
  // earlier ones are done.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

uint32_t window_pixel(xcb_connection_t* connection, xcb_window_t window, int16_t x, int16_t y) {
  const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u),
                          nullptr),
      &std::free);
  // This value has its top byte set, which the mask below rules out for a pixel that was read.
  if (!image || xcb_get_image_data_length(image.get()) < 4) return 0xDEADBEEF;
  uint32_t pixel;
  std::memcpy(&pixel, xcb_get_image_data(image.get()), sizeof pixel);
  return pixel & 0xFFFFFF;
}

uint32_t window_pixel_once(xcb_connection_t* connection, xcb_window_t window, int16_t x, int16_t y, uint32_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  uint32_t pixel;
  // The window is read at least once, and the deadline counts only after a mismatch.
  do {
    synchronize(connection);
    pixel = window_pixel(connection, window, x, y);
  } while (pixel != expected && std::chrono::steady_clock::now() < deadline);
  return pixel;
}

picture read_window(xcb_connection_t* connection, xcb_window_t window, const picture& drawn) {
  const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(
          connection,
          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, drawn.width, drawn.height, UINT32_MAX),
          nullptr),
      &std::free);
  picture shown = {drawn.width, drawn.height, std::vector<rgba8>(drawn.pixels.size())};
  if (!image || xcb_get_image_data_length(image.get()) < 4 * drawn.width * drawn.height) return shown;
  const uint8_t* bytes = xcb_get_image_data(image.get());
  for (int y = 0; y < drawn.height; ++y)
    for (int x = 0; x < drawn.width; ++x) {
      const uint8_t* pixel = bytes + 4 * (size_t(y) * drawn.width + x);  // B, G, R and padding.
      // X gives the top row first: at a height of 240, row 0 goes to row 239.
      shown.pixels[size_t(drawn.height - 1 - y) * drawn.width + x] = {pixel[2], pixel[1], pixel[0],
                                                                      drawn.at(x, drawn.height - 1 - y).a};
    }
  return shown;
}

}  // namespace brelind
