// Where a drawable's pixels end up: an X11 drawable, or memory for a pbuffer.
// libbrelind reaches these through the loader callbacks of screen.cpp. Rows run top-down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "brelind/loader.h"

namespace brelind {

struct extent {
  int width = 0;
  int height = 0;
  bool operator==(const extent&) const = default;
};

struct rectangle {
  int x, y, width, height;
};

// What became of a frame that a swap presented.
enum class swap_outcome {
  shown,
  window_gone,   // the window no longer exists
  display_lost,  // the connection to the window system has failed
};

class native_surface {
 public:
  explicit native_surface(int pixel_size) : pixel_size_(pixel_size) {}
  virtual ~native_surface() = default;

  virtual extent size() = 0;
  // The area may reach beyond the surface; that part is left out.
  virtual void put(rectangle area, int stride, const std::byte* pixels) = 0;
  virtual void get(rectangle area, int stride, std::byte* pixels) = 0;
  // As put, for pixels at `offset` in a System V segment that is attached at `address`.
  virtual void put_shared(rectangle area, int stride, int segment, const std::byte* address, unsigned offset) {
    put(area, stride, address + offset);
  }

  // An X window's connection (an xcb_connection_t) and id, which a driver can present to itself; false for pixmaps and
  // memory.
  virtual bool window(void** connection, uint32_t* id) const { return false; }

  // The library's drawable for this surface. Its loader pointer is the surface, unless the surface has registered
  // another one for itself (see of_loader).
  virtual dri_drawable* create_drawable(dri_screen* screen, const dri_config* config);
  virtual void destroy_drawable(dri_drawable* drawable);

  // Presenting: by default the library's software swap copies the back buffer here with put or put_shared.
  // `rectangles` are four integers each, with y counted from the bottom.
  virtual swap_outcome swap(dri_drawable* drawable, std::span<const int> rectangles);
  virtual int buffer_age(dri_drawable* drawable);
  virtual void set_swap_interval(dri_drawable* drawable, int interval);

  // The image loader's requests. A surface without images of its own answers false, and the library then allocates
  // the drawable's buffers itself.
  virtual bool get_images(dri_drawable*, unsigned format, unsigned* stamp, uint32_t request, dri_image_buffers* out) {
    return false;
  }
  virtual void flush_front_image() {}
  // Brings what the window system drew into a front image of the surface's own, once the server has drawn it.
  virtual void wait_x() {}

  // The surface that a loader callback is meant for.
  static native_surface& of_loader(void* loader);

  // The stride of rows that are padded to four bytes.
  int packed_stride(int width) const { return (width * pixel_size_ + 3) & ~3; }

 protected:
  // For a surface whose drawable carries `loader` rather than the surface; until forget_loader.
  void register_loader(const void* loader);
  void forget_loader(const void* loader);

  static rectangle clipped(rectangle area, extent bounds);
  void copy_rows(extent size, const std::byte* from, int from_stride, std::byte* to, int to_stride) const;

  const int pixel_size_;
};

// The front buffer of a pbuffer. It takes no memory until something is presented.
class memory_surface final : public native_surface {
 public:
  memory_surface(extent size, int pixel_size) : native_surface(pixel_size), size_(size) {}

  extent size() override { return size_; }
  void put(rectangle area, int stride, const std::byte* pixels) override;
  void get(rectangle area, int stride, std::byte* pixels) override;

 private:
  std::byte* pixel_at(int x, int y);

  const extent size_;
  std::vector<std::byte> pixels_;
};

}  // namespace brelind
