/*
 * Plays an X server for a single client on a thread of its own, with DRI3, Present and parts of
 * XFixes and SYNC. The thread answers the connection setup, then reads one request at a time,
 * counts it and hands it to handle_request, which replies and updates pixmaps, fences, regions and
 * presentations. The frame counter moves with requests and not with time, so completions go out at
 * once, whereas idle events wait in a queue that the request loop empties. Tests call in from
 * their own thread; mutex_ guards the shared state and is held while a request is handled.
 */
#include "support/present/present_server.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/dri3.h>
#include <xcb/present.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <X11/xshmfence.h>
}

namespace brelind {
namespace {

// A server chooses the major numbers of its extensions from 128 up. Clients learn these from
// query_extension, so the values need to agree only within this file.
enum : uint8_t { dri3_opcode = 128, present_opcode, xfixes_opcode, sync_opcode };
// Core requests that handle_request knows. A major number outside these and the four extensions is
// dropped without a reply or an error.
enum : uint8_t {
  get_window_attributes = 3,
  get_geometry = 14,
  intern_atom = 16,
  change_property = 18,
  delete_property = 19,
  get_property = 20,
  get_input_focus = 43,
  free_pixmap = 54,
  create_gc = 55,
  free_gc = 60,
  copy_area = 62,
  put_image = 72,
  query_extension = 98,
};
// For extensions, the second byte of a request holds the minor number, which selects among these.
enum : uint8_t {
  dri3_query_version = 0,
  dri3_pixmap_from_buffer = 2,
  dri3_buffer_from_pixmap = 3,
  dri3_fence_from_fd = 4,
  dri3_get_supported_modifiers = 6,
  dri3_pixmap_from_buffers = 7
};
enum : uint8_t {
  present_query_version = 0,
  present_pixmap_request = 1,
  present_notify_msc = 2,
  present_select_input = 3
};
enum : uint8_t {
  xfixes_query_version = 0,
  xfixes_create_region = 5,
  xfixes_destroy_region = 10,
  xfixes_set_region = 11
};
enum : uint8_t { sync_trigger_fence = 15, sync_destroy_fence = 17 };
// The first byte of a message from the server tells its kind; an error has 0 there.
enum : uint8_t { reply_type = 1, generic_event_type = 35 };
constexpr uint8_t bad_request = 1, bad_window = 3, bad_drawable = 9, bad_match = 8;
constexpr int depth = 24, bytes_per_pixel = 4;
constexpr xcb_visualid_t visual_id = 0x21;
constexpr uint32_t dri3_minor_version = 2, present_minor_version = 0;
// The version that brought regions, which is all of XFixes that the server has.
constexpr uint32_t xfixes_major_version = 2, xfixes_minor_version = 0;
// Replies, errors and events take at least 32 bytes on the wire. The 4 bytes are the full sequence
// that xcb keeps in its event structures.
constexpr size_t event_size = 32, full_sequence_size = 4;
// About 60 frames a second: 60 frames make 1,000,020 microseconds.
constexpr uint64_t microseconds_per_frame = 16667;

// Copies the bytes out because a field need not be aligned for its type within the request. The
// client must use the byte order of this machine.
template <class T>
T field(const uint8_t* request, size_t offset) {
  T value;
  std::memcpy(&value, request + offset, sizeof value);
  return value;
}

// Rounds up to the 4-byte units of the protocol: 5 becomes 8, and 8 stays 8.
size_t padded(size_t size) { return (size + 3) & ~size_t{3}; }

// A Present event for one selection, with the fields that every kind has.
template <class Event>
Event present_event(uint16_t type, uint16_t sequence, uint32_t event_id, xcb_window_t window) {
  Event event = {};
  event.response_type = generic_event_type;
  event.extension = present_opcode;
  event.sequence = sequence;
  // The length counts 4-byte units after the first 32 bytes, without the full sequence, which is
  // not sent. A structure of 44 bytes takes 40 on the wire and has length 2.
  event.length = (sizeof(Event) - event_size - full_sequence_size) / 4;
  event.event_type = type;
  event.event = event_id;
  event.window = window;
  return event;
}

}  // namespace

present_server::present_server(int width, int height, transport kind) : width_(width), height_(height) {
  // The thread does not run yet, so the images can be made without the lock.
  add_plain_pixmap();
  if (kind == transport::display) {
    // If no display number can be had, no thread starts.
    if (listen_as_display()) thread_ = std::thread([this] { serve(); });
    return;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  server_fd_ = ends[0];
  // The thread has to run before the connection is made, since xcb_connect_to_fd waits for the
  // setup reply that the thread sends. The connection then owns the other end of the pair and
  // closes it.
  thread_ = std::thread([this] { serve(); });
  connection_ = xcb_connect_to_fd(ends[1], nullptr);
}

// Clients look for display N at this name in the abstract namespace before the file system, so nothing is left on
// disk. Numbers well above those of real servers are tried until one is free.
bool present_server::listen_as_display() {
  constexpr int first_display = 4000, displays_to_try = 2000, attempts = 50;
  listening_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening_fd_ < 0) return false;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The process id spreads test processes that run at once. The step shares no factor with 2000,
    // so the 50 attempts try different numbers: process 1234 tries 5234 and then 5153.
    const int number = first_display + (getpid() + attempt * 7919) % displays_to_try;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address = {.sun_family = AF_UNIX};
    // The byte left at 0 in front of the name puts it in the abstract namespace.
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    // An abstract name is as long as this length says, so the zeros after the path must not be
    // counted, or they would become part of the name.
    const socklen_t length = offsetof(sockaddr_un, sun_path) + 1 + path.size();
    if (bind(listening_fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        listen(listening_fd_, 1) == 0) {
      display_name_ = ":" + std::to_string(number);
      return true;
    }
  }
  return false;
}

present_server::~present_server() {
  // Closing the client's end makes the next read of the thread fail, which ends it when a socket
  // pair is used.
  if (connection_) xcb_disconnect(connection_);
  {
    // A client of the display may still be connected, or none may have come.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // This wakes the thread if it still waits in accept4.
    if (listening_fd_ >= 0) shutdown(listening_fd_, SHUT_RDWR);
    // This wakes the thread if it waits for a request from a client that is still connected. A
    // client accepted later is caught by stopping_, which serve checks under the same lock.
    if (server_fd_ >= 0 && listening_fd_ >= 0) shutdown(server_fd_, SHUT_RDWR);
  }
  // The descriptors are closed and the memory unmapped only after the thread has ended, as it uses
  // them without regard to the destructor. From here on no lock is needed.
  if (thread_.joinable()) thread_.join();
  if (listening_fd_ >= 0) close(listening_fd_);
  if (server_fd_ >= 0) close(server_fd_);
  for (int fd : received_fds_) close(fd);
  for (auto& [id, image] : pixmaps_)
    if (image.data) munmap(image.data, image.length);
  if (window_contents_.data) munmap(window_contents_.data, window_contents_.length);
  for (auto& [id, fence] : fences_) xshmfence_unmap_shm(fence);
}

// Pixmap completions sent from now on report this mode; completions of notify_msc keep 0.
void present_server::set_mode(uint8_t mode) {
  const std::lock_guard lock(mutex_);
  mode_ = mode;
}

// The delay is added when a pixmap is replaced, so idle events already in the queue keep their
// time.
void present_server::set_idle_delay(std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  idle_delay_ = delay;
}

// Runs on the thread of the test. The lock keeps these events from mixing with a reply that is
// being sent and keeps sequence_ at the last request counted. Only the reported size changes;
// window_contents_ keeps the size it was made with.
void present_server::resize(int width, int height) {
  const std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
  for (const auto& [event_id, window] : present_events_) {
    auto event = present_event<xcb_present_configure_notify_event_t>(XCB_PRESENT_EVENT_CONFIGURE_NOTIFY, sequence_,
                                                                     event_id, window);
    event.width = width;
    event.height = height;
    event.pixmap_width = width;
    event.pixmap_height = height;
    send_event(&event, sizeof event);
  }
}

std::vector<present_server::presentation> present_server::presentations() {
  const std::lock_guard lock(mutex_);
  return presentations_;
}

size_t present_server::pixmaps_made() {
  const std::lock_guard lock(mutex_);
  return pixmaps_made_;
}

size_t present_server::buffers_handed_out() {
  const std::lock_guard lock(mutex_);
  return buffers_handed_out_;
}

size_t present_server::live_pixmaps() {
  const std::lock_guard lock(mutex_);
  // The plain pixmap is the server's own and is left out. Counting it rather than subtracting 1
  // stays right after a client has freed it.
  return pixmaps_.size() - pixmaps_.count(plain_pixmap);
}

// The descriptor stays open in the image, because dri3_buffer_from_pixmap hands it to clients. The
// mapping is shared, so what a client draws into that buffer shows up here.
present_server::pixmap present_server::make_image(int width, int height, uint32_t colour, const char* name) {
  const int stride = width * bytes_per_pixel;
  pixmap image{anonymous_file_create(uint64_t(stride) * height, name), width, height, stride};
  image.length = size_t(stride) * height;
  void* mapping = mmap(nullptr, image.length, PROT_READ | PROT_WRITE, MAP_SHARED, image.fd.get(), 0);
  // An image without data is still returned; the functions that touch pixels check for it.
  if (mapping == MAP_FAILED) return image;
  image.data = mapping;
  std::fill_n(static_cast<uint32_t*>(mapping), image.length / bytes_per_pixel, colour);
  return image;
}

void present_server::add_plain_pixmap() {
  pixmaps_[plain_pixmap] = make_image(width_, height_, plain_pixmap_colour, "plain pixmap");
  window_contents_ = make_image(width_, height_, 0, "window");
}

// The window is kept apart from the pixmaps, so it is looked for first. An unknown id gives null,
// which the callers treat as nothing to draw.
present_server::pixmap* present_server::image_of(uint32_t drawable) {
  if (drawable == window) return &window_contents_;
  const auto found = pixmaps_.find(drawable);
  return found == pixmaps_.end() ? nullptr : &found->second;
}

uint32_t present_server::window_pixel(int x, int y) {
  const std::lock_guard lock(mutex_);
  return read_pixel(window_contents_, x, y);
}

void present_server::fill_window(uint32_t colour) {
  const std::lock_guard lock(mutex_);
  if (window_contents_.data)
    std::fill_n(static_cast<uint32_t*>(window_contents_.data), window_contents_.length / bytes_per_pixel, colour);
}

bool present_server::has_property(const char* name) {
  const std::lock_guard lock(mutex_);
  return std::ranges::any_of(properties_, [&](uint32_t atom) { return atoms_[atom] == name; });
}

// Reads in a loop, since a stream socket may deliver fewer bytes than asked for. Returns false
// when the client has gone or on an error. It takes the lock itself, and only to store
// descriptors, so that a thread blocked in recvmsg does not hold up the test.
bool present_server::read_exactly(void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size) {
    // Room for 8 descriptors in each recvmsg.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    iovec chunk = {bytes, size};
    msghdr message = {.msg_iov = &chunk, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
    const ssize_t got = recvmsg(server_fd_, &message, MSG_CMSG_CLOEXEC);
    if (got <= 0) return false;
    // Descriptors may come with any part of the bytes. They are queued in order of arrival, and
    // the requests that need them take them from the front.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
        // The length includes the header, which is taken off first: two descriptors leave 8 bytes,
        // hence 2.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* fds = reinterpret_cast<const int*>(CMSG_DATA(header));
        const std::lock_guard lock(mutex_);
        received_fds_.insert(received_fds_.end(), fds, fds + count);
      }
    bytes += got;
    size -= got;
  }
  return true;
}

void present_server::send(const void* data, size_t size, int fd) {
  iovec chunk = {const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {.msg_iov = &chunk, .msg_iovlen = 1};
  // The client receives a duplicate of the descriptor, so the caller still owns its own.
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the test
  // process. A failed send is ignored, and the loop ends at its next read.
  sendmsg(server_fd_, &message, MSG_NOSIGNAL);
}

// Fills in the header that replies share: the type, the sequence and the length. Callers leave
// those bytes alone and supply byte 1 and whatever starts at byte 8.
void present_server::reply(const void* data, size_t size, int fd) {
  // Short answers are filled with zeros up to 32 bytes. An answer of 12 bytes thus has length 0,
  // and one of 44 bytes has length 3.
  std::vector<uint8_t> wire(std::max(padded(size), event_size));
  std::memcpy(wire.data(), data, size);
  wire[0] = reply_type;
  std::memcpy(&wire[2], &sequence_, 2);
  const uint32_t length = (wire.size() - event_size) / 4;
  std::memcpy(&wire[4], &length, 4);
  send(wire.data(), wire.size(), fd);
}

// Byte 0 stays 0, which marks an error. The sequence tells the client which request failed.
void present_server::error(uint8_t code, uint8_t major, uint16_t minor) {
  uint8_t wire[event_size] = {0, code};
  std::memcpy(&wire[2], &sequence_, 2);
  std::memcpy(&wire[8], &minor, 2);
  wire[10] = major;
  send(wire, sizeof wire);
}

// On the wire a generic event has no full sequence, which xcb inserts after the first 32 bytes.
void present_server::send_event(const void* event, size_t size) {
  std::vector<uint8_t> wire(static_cast<const uint8_t*>(event), static_cast<const uint8_t*>(event) + size);
  // A structure of just 32 bytes has no full sequence to cut out.
  if (size > event_size) wire.erase(wire.begin() + event_size, wire.begin() + event_size + full_sequence_size);
  send(wire.data(), wire.size());
}

// Goes to each event id that selected input, so a client with two selections gets two events.
void present_server::send_completion(uint8_t kind, uint32_t serial, uint64_t msc) {
  for (const auto& [event_id, window] : present_events_) {
    auto event = present_event<xcb_present_complete_notify_event_t>(XCB_PRESENT_EVENT_COMPLETE_NOTIFY, sequence_,
                                                                    event_id, window);
    event.kind = kind;
    event.mode = kind == XCB_PRESENT_COMPLETE_KIND_PIXMAP ? mode_ : 0;
    event.serial = serial;
    // The time follows from the frame number and not from a clock, so it is the same in every run:
    // frame 3 is at 50,001.
    event.ust = msc * microseconds_per_frame;
    event.msc = msc;
    send_event(&event, sizeof event);
  }
}

void present_server::send_idle(const pending_idle& idle) {
  // The fence is triggered before the events go out, so a client woken by an event finds it
  // signalled already. A fence that is unknown or destroyed by now is passed over.
  if (const auto fence = fences_.find(idle.fence); fence != fences_.end()) xshmfence_trigger(fence->second);
  for (const auto& [event_id, window] : present_events_) {
    auto event =
        present_event<xcb_present_idle_notify_event_t>(XCB_PRESENT_EVENT_IDLE_NOTIFY, sequence_, event_id, window);
    event.serial = idle.serial;
    event.pixmap = idle.pixmap;
    event.idle_fence = idle.fence;
    send_event(&event, sizeof event);
  }
}

// Yields 0 outside the image or without data. The coordinates must not be negative, as only the
// upper bounds are checked.
uint32_t present_server::read_pixel(const pixmap& image, int x, int y) const {
  uint32_t value = 0;
  if (image.data && x < image.width && y < image.height)
    std::memcpy(&value, static_cast<const uint8_t*>(image.data) + y * image.stride + x * bytes_per_pixel, 4);
  return value;
}

// Clips pixel by pixel against both images, so rectangles may lie partly or wholly outside. Both
// images must have data, which the callers check.
void present_server::copy_pixels(const pixmap& from, const pixmap& to, int source_x, int source_y, int target_x,
                                 int target_y, int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = source_x + x, sy = source_y + y, tx = target_x + x, ty = target_y + y;
      if (sx < 0 || sy < 0 || tx < 0 || ty < 0 || sx >= from.width || sy >= from.height || tx >= to.width ||
          ty >= to.height)
        continue;
      std::memcpy(static_cast<uint8_t*>(to.data) + ty * to.stride + tx * bytes_per_pixel,
                  static_cast<const uint8_t*>(from.data) + sy * from.stride + sx * bytes_per_pixel, bytes_per_pixel);
    }
}

void present_server::present(const uint8_t* request) {
  const uint32_t pixmap_id = field<uint32_t>(request, 8), serial = field<uint32_t>(request, 12);
  const uint32_t update = field<uint32_t>(request, 20), idle_fence = field<uint32_t>(request, 36);
  // The region count is -1 when the request names no region, which tells a full update from a
  // region with no boxes. The number is only recorded and does not limit the copy below.
  presentation shown = {serial,
                        pixmap_id,
                        field<uint32_t>(request, 40),
                        field<uint64_t>(request, 48),
                        field<uint64_t>(request, 56),
                        field<uint64_t>(request, 64),
                        update ? int(regions_[update].size()) : -1,
                        0,
                        0,
                        0,
                        0};
  // An unknown pixmap is still recorded and completed, with size 0 and pixel 0.
  if (const auto found = pixmaps_.find(pixmap_id); found != pixmaps_.end()) {
    shown.first_pixel = read_pixel(found->second, 0, 0);
    shown.width = found->second.width;
    shown.height = found->second.height;
    // The window shows the pixmap from now on, to copies out of it too.
    if (field<uint32_t>(request, 4) == window && found->second.data && window_contents_.data)
      copy_pixels(found->second, window_contents_, 0, 0, 0, 0, shown.width, shown.height);
  }
  // Each presentation takes at least one new frame, and a later target is jumped to at once. From
  // frame 10, a target of 0 gives 11 and a target of 15 gives 15.
  shown.msc = msc_ = std::max(msc_ + 1, shown.target_msc);
  presentations_.push_back(shown);
  send_completion(XCB_PRESENT_COMPLETE_KIND_PIXMAP, serial, msc_);
  // A pixmap becomes idle only when the next one replaces it, so the first presentation queues
  // nothing and the latest one stays busy.
  if (shown_)
    idles_.push_back({std::chrono::steady_clock::now() + idle_delay_, shown_->serial, shown_->pixmap, shown_->fence});
  // The time is left empty here and filled in when this pixmap is replaced.
  shown_ = pending_idle{{}, serial, pixmap_id, idle_fence};
}

// Runs with mutex_ held and after sequence_ has been counted up, as replies and errors carry that
// number. A case that leaves the switch by break ends in the bad_request error at the bottom.
bool present_server::handle_request(std::vector<uint8_t>& bytes) {
  const uint8_t* request = bytes.data();
  const uint8_t major = request[0], minor = request[1];
  // Descriptors are matched to requests by order alone, so a request that carries some must take
  // exactly that many, or later requests would get the wrong ones.
  const auto take_fd = [&] {
    if (received_fds_.empty()) return unique_fd();
    unique_fd fd(received_fds_.front());
    received_fds_.erase(received_fds_.begin());
    return fd;
  };
  // Maps the offset as well as the rows and lets data point at the first row: offset 4096, stride
  // 256 and height 10 map 6656 bytes. If mapping fails, the pixmap exists without data. An id in
  // use is overwritten, and pixmaps_made_ also counts pixmaps freed later.
  const auto add_pixmap = [&](uint32_t id, unique_fd fd, int width, int height, int stride, uint32_t offset) {
    pixmap image{std::move(fd), width, height, stride};
    image.length = size_t(offset) + size_t(stride) * height;
    void* mapping = mmap(nullptr, image.length, PROT_READ | PROT_WRITE, MAP_SHARED, image.fd.get(), 0);
    image.data = mapping == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapping) + offset;
    if (!image.data) image.length = 0;
    pixmaps_[id] = std::move(image);
    ++pixmaps_made_;
  };
  switch (major) {
    case query_extension: {
      const uint16_t length = field<uint16_t>(request, 4);
      const std::string name(reinterpret_cast<const char*>(request + 8), length);
      const std::pair<const char*, uint8_t> known[] = {
          {"DRI3", dri3_opcode}, {"Present", present_opcode}, {"XFIXES", xfixes_opcode}, {"SYNC", sync_opcode}};
      // Byte 8 says whether the extension is present and byte 9 gives its major number. An unknown
      // name leaves both at 0.
      uint8_t answer[12] = {};
      for (const auto& [extension, opcode] : known)
        if (name == extension) answer[8] = 1, answer[9] = opcode;
      reply(answer, sizeof answer);
      return true;
    }
    case get_geometry: {
      const uint32_t drawable = field<uint32_t>(request, 4);
      uint8_t answer[24] = {reply_type, depth};
      int width = width_, height = height_;
      // A pixmap reports its own size; the window and the root report the current size of the
      // window, which resize may have changed.
      if (const auto found = pixmaps_.find(drawable); found != pixmaps_.end())
        width = found->second.width, height = found->second.height;
      else if (drawable != window && drawable != plain_pixmap && drawable != root)
        return error(bad_drawable, major, 0), true;
      std::memcpy(&answer[8], &root, 4);
      // Two bytes of an int are copied, which gives the low half on a little-endian machine.
      std::memcpy(&answer[16], &width, 2);
      std::memcpy(&answer[18], &height, 2);
      reply(answer, sizeof answer);
      return true;
    }
    case intern_atom: {
      const std::string name(reinterpret_cast<const char*>(request + 8), field<uint16_t>(request, 4));
      uint32_t atom = 0;
      for (const auto& [id, known] : atoms_)
        if (known == name) atom = id;
      // New atoms start from 1000, well clear of the predefined ones. The flag that asks only for
      // existing atoms is not looked at, so every name gets one.
      if (!atom) atoms_[atom = 1000 + atoms_.size()] = name;
      uint8_t answer[12] = {};
      std::memcpy(&answer[8], &atom, 4);
      reply(answer, sizeof answer);
      return true;
    }
    case get_window_attributes: {
      if (field<uint32_t>(request, 4) != window) return error(bad_window, major, 0), true;
      xcb_get_window_attributes_reply_t answer = {};
      answer.visual = visual_id;
      answer._class = XCB_WINDOW_CLASS_INPUT_OUTPUT;
      answer.map_state = XCB_MAP_STATE_VIEWABLE;
      answer.colormap = XCB_COLORMAP_NONE;
      // The structure is zero but for these fields, and reply writes the header over its first
      // bytes.
      reply(&answer, sizeof answer);
      return true;
    }
    // Only the properties of the loader are kept, and no values: every property reads as absent.
    case get_property: {
      const xcb_get_property_reply_t answer = {};
      reply(&answer, sizeof answer);
      return true;
    }
    // A property changed twice is listed twice; delete_property erases all its entries.
    case change_property: properties_.push_back(field<uint32_t>(request, 8)); return true;
    case delete_property: std::erase(properties_, field<uint32_t>(request, 8)); return true;
    // Client libraries use this request to wait until the server has caught up, so it matters that
    // a reply comes and not what it says.
    case get_input_focus: {
      uint8_t answer[12] = {};
      reply(answer, sizeof answer);
      return true;
    }
    case free_pixmap: {
      const auto found = pixmaps_.find(field<uint32_t>(request, 4));
      // Freeing an unknown pixmap is ignored. Freeing one that is shown or waiting to become idle
      // does not cancel its idle event, as the queue keeps ids and not images.
      if (found == pixmaps_.end()) return true;
      if (found->second.data) munmap(found->second.data, found->second.length);
      pixmaps_.erase(found);
      return true;
    }
    // Graphics contexts are not kept, so drawing requests copy plainly, whatever context they
    // name.
    case create_gc:
    case free_gc: return true;
    case copy_area: {
      const pixmap *from = image_of(field<uint32_t>(request, 4)), *to = image_of(field<uint32_t>(request, 8));
      if (!from || !to || !from->data || !to->data) return true;
      copy_pixels(*from, *to, field<int16_t>(request, 16), field<int16_t>(request, 18), field<int16_t>(request, 20),
                  field<int16_t>(request, 22), field<uint16_t>(request, 24), field<uint16_t>(request, 26));
      return true;
    }
    case put_image: {
      pixmap* to = image_of(field<uint32_t>(request, 4));
      const int width = field<uint16_t>(request, 12), height = field<uint16_t>(request, 14);
      const int target_x = field<int16_t>(request, 16), target_y = field<int16_t>(request, 18);
      constexpr size_t header = 24;
      // The request must hold all its pixels before any is read. The product is computed in
      // size_t, as two 16-bit sizes times 4 can exceed an int.
      if (!to || !to->data || minor != XCB_IMAGE_FORMAT_Z_PIXMAP ||
          bytes.size() < header + size_t(width) * height * bytes_per_pixel)
        return true;
      // Rows follow each other without gaps, since pixels are 4 bytes and need no padding. Pixels
      // outside the target are skipped.
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const int tx = target_x + x, ty = target_y + y;
          if (tx < 0 || ty < 0 || tx >= to->width || ty >= to->height) continue;
          std::memcpy(static_cast<uint8_t*>(to->data) + ty * to->stride + tx * bytes_per_pixel,
                      request + header + (size_t(y) * width + x) * bytes_per_pixel, bytes_per_pixel);
        }
      return true;
    }
    case dri3_opcode:
      switch (minor) {
        case dri3_query_version: {
          // The first two words are room for the header that reply writes. The minor version is
          // the lower of the two sides: a client asking for 4 gets 2, and one asking for 0 gets 0.
          const uint32_t version[] = {0, 0, 1, std::min(field<uint32_t>(request, 8), dri3_minor_version)};
          reply(version, sizeof version);
          return true;
        }
        case dri3_pixmap_from_buffer:
          add_pixmap(field<uint32_t>(request, 4), take_fd(), field<uint16_t>(request, 16), field<uint16_t>(request, 18),
                     field<uint16_t>(request, 20), 0);
          return true;
        case dri3_pixmap_from_buffers: {
          std::vector<unique_fd> fds;
          // The descriptors of all planes are taken, though only the first is mapped, so that none
          // is left over for a later request. The others close at the end of this block.
          for (int plane = 0; plane < request[12]; ++plane) fds.push_back(take_fd());
          add_pixmap(field<uint32_t>(request, 4), std::move(fds[0]), field<uint16_t>(request, 16),
                     field<uint16_t>(request, 18), field<uint32_t>(request, 20), field<uint32_t>(request, 24));
          return true;
        }
        case dri3_fence_from_fd: {
          unique_fd fd = take_fd();
          // The mapping stays valid after the descriptor closes at the end of this block. If it
          // fails, no fence is stored, and later uses of the id are passed over.
          if (xshmfence* fence = xshmfence_map_shm(fd.get())) fences_[field<uint32_t>(request, 8)] = fence;
          return true;
        }
        case dri3_get_supported_modifiers: {
          // Both modifier counts stay 0, so the client is offered none.
          uint8_t answer[32] = {};
          reply(answer, sizeof answer);
          return true;
        }
        case dri3_buffer_from_pixmap: {
          const auto found = pixmaps_.find(field<uint32_t>(request, 4));
          if (found == pixmaps_.end()) return error(bad_match, major, minor), true;
          const pixmap& image = found->second;
          // Byte 1 is the number of descriptors that come with the reply.
          uint8_t answer[20] = {reply_type, 1};
          const uint32_t size = image.length;
          std::memcpy(&answer[8], &size, 4);
          std::memcpy(&answer[12], &image.width, 2);
          std::memcpy(&answer[14], &image.height, 2);
          std::memcpy(&answer[16], &image.stride, 2);
          answer[18] = depth;
          answer[19] = bytes_per_pixel * 8;
          reply(answer, sizeof answer, image.fd.get());
          ++buffers_handed_out_;
          return true;
        }
      }
      break;
    case present_opcode:
      switch (minor) {
        case present_query_version: {
          const uint32_t version[] = {0, 0, 1, std::min(field<uint32_t>(request, 8), present_minor_version)};
          reply(version, sizeof version);
          return true;
        }
        case present_pixmap_request: present(request); return true;
        case present_notify_msc: {
          // The counter advances as it does for a presentation, so the event can be sent at once
          // instead of when a frame is reached.
          const uint64_t target = field<uint64_t>(request, 16);
          msc_ = std::max(msc_ + 1, target);
          send_completion(XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC, field<uint32_t>(request, 8), msc_);
          return true;
        }
        case present_select_input: {
          const uint32_t event_id = field<uint32_t>(request, 4), target = field<uint32_t>(request, 8);
          if (target != window) return error(bad_window, major, minor), true;
          // An empty mask cancels the selection. Any other mask subscribes to all the events that
          // this server sends, whichever bits are set.
          if (field<uint32_t>(request, 12))
            present_events_[event_id] = target;
          else
            present_events_.erase(event_id);
          return true;
        }
      }
      break;
    case xfixes_opcode: {
      // As a server does, XFixes refuses everything until the client has agreed on a version.
      if (minor == xfixes_query_version) {
        const uint32_t asked_major = field<uint32_t>(request, 4), asked_minor = field<uint32_t>(request, 8);
        // A client asking for 1.5 gets 1.5, and one asking for 5.0 or 2.7 gets 2.0.
        const bool older = asked_major < xfixes_major_version;
        const uint32_t version[] = {0, 0, older ? asked_major : xfixes_major_version,
                                    older ? asked_minor : xfixes_minor_version};
        // The agreed version is kept, so a client that settled for less than 2 is still refused
        // regions below.
        xfixes_version_ = version[2];
        reply(version, sizeof version);
        return true;
      }
      constexpr size_t region_header = 8;
      if (xfixes_version_ < xfixes_major_version || bytes.size() < region_header) break;
      const uint32_t region = field<uint32_t>(request, 4);
      const auto* boxes = reinterpret_cast<const xcb_rectangle_t*>(request + region_header);
      // The boxes have no count of their own; it follows from the size of the request. With 8
      // bytes for each, a request of 24 bytes has 2 boxes.
      const size_t count = (bytes.size() - region_header) / sizeof(xcb_rectangle_t);
      switch (minor) {
        case xfixes_create_region:
        case xfixes_set_region: regions_[region].assign(boxes, boxes + count); return true;
        case xfixes_destroy_region: regions_.erase(region); return true;
      }
      break;
    }
    case sync_opcode: {
      constexpr size_t fence_header = 8;
      // The fence id is read before the minor number is looked at, so a request too short to hold
      // it is refused first.
      if (bytes.size() < fence_header) break;
      const auto fence = fences_.find(field<uint32_t>(request, 4));
      switch (minor) {
        case sync_trigger_fence:
          if (fence != fences_.end()) xshmfence_trigger(fence->second);
          return true;
        case sync_destroy_fence:
          if (fence != fences_.end()) {
            // The entry goes together with the mapping, or the destructor would unmap it a second
            // time.
            xshmfence_unmap_shm(fence->second);
            fences_.erase(fence);
          }
          return true;
      }
      break;
    }
    default: return true;
  }
  // As a server that lacks the request, so that a client waiting for its reply hears of it.
  return error(bad_request, major, minor), true;
}

void present_server::serve() {
  // Only one client is accepted. With a socket pair there is no listening socket, and server_fd_
  // is already set.
  if (listening_fd_ >= 0) {
    const int client = accept4(listening_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    const std::lock_guard lock(mutex_);
    if (client < 0) return;
    // The descriptor is stored before stopping_ is checked, so that the destructor closes it even
    // if the thread ends here.
    server_fd_ = client;
    if (stopping_) return;
  }
  if (answer_setup()) serve_requests();
}

bool present_server::answer_setup() {
  uint8_t setup_request[12];
  if (!read_exactly(setup_request, sizeof setup_request)) return false;
  // The name and the data of the authorization are padded separately. They are not examined but
  // must be read, or their bytes would be taken for the first request.
  std::vector<uint8_t> authorization(padded(field<uint16_t>(setup_request, 6)) +
                                     padded(field<uint16_t>(setup_request, 8)));
  if (!authorization.empty() && !read_exactly(authorization.data(), authorization.size())) return false;

  constexpr char vendor[] = "Test";
  xcb_setup_t setup = {};
  setup.status = 1;
  setup.protocol_major_version = 11;
  // With this base and mask, the ids that the client makes lie between 0x400000 and 0x5fffff.
  setup.resource_id_base = 0x400000;
  setup.resource_id_mask = 0x1fffff;
  setup.vendor_len = sizeof vendor - 1;
  // The limit is in 4-byte units, which makes 262,140 bytes.
  setup.maximum_request_length = 0xffff;
  setup.roots_len = 1;
  setup.pixmap_formats_len = 1;
  setup.bitmap_format_scanline_unit = 32;
  setup.bitmap_format_scanline_pad = 32;
  setup.min_keycode = 8;
  setup.max_keycode = 255;
  const xcb_format_t format = {depth, 32, 32};
  xcb_screen_t screen = {};
  screen.root = root;
  screen.width_in_pixels = uint16_t(width_);
  screen.height_in_pixels = uint16_t(height_);
  screen.root_visual = visual_id;
  screen.root_depth = depth;
  screen.allowed_depths_len = 1;
  const xcb_depth_t allowed = {depth, 0, 1};
  const xcb_visualtype_t visual = {visual_id, XCB_VISUAL_CLASS_TRUE_COLOR, 8, 256, 0xff0000, 0xff00, 0xff};
  // Room for the fixed part comes first; it is copied in at the end, when the length is known.
  std::vector<uint8_t> wire(sizeof setup);
  const auto append = [&](const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    wire.insert(wire.end(), bytes, bytes + size);
    wire.resize(padded(wire.size()));
  };
  // The protocol fixes this order: vendor, formats, then each screen followed by its depths and
  // their visuals. The counts set above must match what is appended.
  append(vendor, sizeof vendor - 1);
  append(&format, sizeof format);
  append(&screen, sizeof screen);
  append(&allowed, sizeof allowed);
  append(&visual, sizeof visual);
  // The length leaves out the first 8 bytes. Here the whole is 124 bytes, which gives 29.
  setup.length = (wire.size() - 8) / 4;
  std::memcpy(wire.data(), &setup, sizeof setup);
  send(wire.data(), wire.size());
  return true;
}

void present_server::serve_requests() {
  for (;;) {
    // With no idle event waiting, poll waits without limit.
    int timeout = -1;
    {
      const std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      // The comma expression sends the event and then yields true, so an event that is due is sent
      // once and removed.
      std::erase_if(idles_, [&](const pending_idle& idle) { return idle.when <= now && (send_idle(idle), true); });
      // Less than a millisecond left counts as 1. A timeout of 0 would make poll return at once
      // and the loop spin until the event is due.
      for (const pending_idle& idle : idles_)
        timeout = std::max<int>(1, std::chrono::duration_cast<std::chrono::milliseconds>(idle.when - now).count());
    }
    pollfd readable = {server_fd_, POLLIN, 0};
    // A timeout leads back to the top, where the idle events that are due go out. When the client
    // hangs up, poll returns as for data, and the read below then fails and ends the loop.
    if (poll(&readable, 1, timeout) == 0) continue;
    uint8_t header[4];
    if (!read_exactly(header, sizeof header)) return;
    // The length field counts 4-byte units and includes the header, so a length of 0 is malformed
    // and ends the service.
    std::vector<uint8_t> request(size_t{field<uint16_t>(header, 2)} * 4);
    if (request.size() < sizeof header) return;
    std::memcpy(request.data(), header, sizeof header);
    if (!read_exactly(request.data() + 4, request.size() - 4)) return;
    // The lock is taken only once the whole request is here, so a slow client does not block the
    // test.
    const std::lock_guard lock(mutex_);
    // Every request counts, even one without a reply, because the client numbers its own requests
    // the same way and matches replies by that number.
    ++sequence_;
    handle_request(request);
  }
}

}  // namespace brelind
