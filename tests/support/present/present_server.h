// An X server of the test's own that speaks just enough of the core protocol, DRI3, Present, XFixes and SYNC for a
// DRI3 drawable, and for Xlib and our GLX and EGL to open it: it shares the client's buffers, shows each presented
// pixmap at the next media stream count, and reports completion and idleness as Present events. A pixmap stays shown
// until the next one (as a flip would), and is then released at once, or after a delay.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/os/os_file.h"

struct xshmfence;

namespace brelind {

class present_server {
 public:
  struct presentation {
    uint32_t serial;
    uint32_t pixmap;
    uint32_t options;
    uint64_t target_msc, divisor, remainder;
    int damage_boxes;      // Of the update region; -1 for the whole pixmap.
    uint32_t first_pixel;  // What the pixmap held at its top left.
    uint64_t msc;          // When it was shown.
    int width, height;     // Of the pixmap.
  };

  static constexpr xcb_window_t window = 0x200;
  static constexpr xcb_window_t root = 0x100;
  // A pixmap of the server's own, which is no window, filled with one colour.
  static constexpr xcb_pixmap_t plain_pixmap = 0x300;
  static constexpr uint32_t plain_pixmap_colour = 0xff204060;

  // The test's own connection, or a display that one client (such as Xlib) may open by name.
  enum class transport { connection, display };

  present_server(int width, int height, transport = transport::connection);
  ~present_server();
  present_server(const present_server&) = delete;

  // Null for a display.
  xcb_connection_t* connection() const { return connection_; }
  // Such as ":4321"; empty for a connection of the test's own, or when no display could be opened.
  const std::string& display_name() const { return display_name_; }

  // What the completion notifications report: copy, flip, skip or suboptimal copy.
  void set_mode(uint8_t mode);
  // How long a pixmap that has been replaced stays busy.
  void set_idle_delay(std::chrono::milliseconds delay);
  void resize(int width, int height);

  std::vector<presentation> presentations();
  size_t pixmaps_made();
  // How many times a client was given the buffer of a pixmap.
  size_t buffers_handed_out();
  // Of those that the client made.
  size_t live_pixmaps();
  bool has_property(const char* name);
  // What copies and put-images into the window have left there; it starts out zero.
  uint32_t window_pixel(int x, int y);
  void fill_window(uint32_t colour);

 private:
  struct pixmap {
    unique_fd fd;
    int width, height, stride;
    void* data = nullptr;
    size_t length = 0;
  };
  struct pending_idle {
    std::chrono::steady_clock::time_point when;
    uint32_t serial, pixmap, fence;
  };

  static pixmap make_image(int width, int height, uint32_t colour, const char* name);
  void add_plain_pixmap();
  pixmap* image_of(uint32_t drawable);
  bool listen_as_display();
  void serve();
  bool answer_setup();
  void serve_requests();
  bool handle_request(std::vector<uint8_t>& request);
  void reply(const void* data, size_t size, int fd = -1);
  void error(uint8_t code, uint8_t major, uint16_t minor);
  void send(const void* data, size_t size, int fd = -1);
  void send_event(const void* event, size_t size);
  void send_idle(const pending_idle& idle);
  void send_completion(uint8_t kind, uint32_t serial, uint64_t msc);
  void present(const uint8_t* request);
  uint32_t read_pixel(const pixmap& image, int x, int y) const;
  static void copy_pixels(const pixmap& from, const pixmap& to, int source_x, int source_y, int target_x, int target_y,
                          int width, int height);
  bool read_exactly(void* data, size_t size);

  std::mutex mutex_;
  int listening_fd_ = -1;
  std::string display_name_;
  bool stopping_ = false;
  int server_fd_ = -1;  // Set before the thread starts, or by it once a client has connected to the display.
  xcb_connection_t* connection_ = nullptr;
  std::thread thread_;
  std::vector<int> received_fds_;
  uint16_t sequence_ = 0;

  int width_, height_;
  uint8_t mode_ = 0;
  std::chrono::milliseconds idle_delay_{0};
  uint64_t msc_ = 0;
  std::map<uint32_t, uint32_t> present_events_;  // Event id to window.
  std::map<uint32_t, pixmap> pixmaps_;
  pixmap window_contents_;
  std::map<uint32_t, xshmfence*> fences_;
  uint32_t xfixes_version_ = 0;  // The major version agreed on; 0 before the client has asked.
  std::map<uint32_t, std::vector<xcb_rectangle_t>> regions_;
  std::map<uint32_t, std::string> atoms_;
  std::vector<uint32_t> properties_;
  std::vector<presentation> presentations_;
  std::vector<pending_idle> idles_;
  std::optional<pending_idle> shown_;
  size_t pixmaps_made_ = 0;
  size_t buffers_handed_out_ = 0;
};

}  // namespace brelind
