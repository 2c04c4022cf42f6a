// Where a drawable's pixels end up: an X11 drawable, or memory for a pbuffer.
// libbrelind reaches these through the loader callbacks of screen.cpp. Rows run top-down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brelind {

struct extent {
  int width = 0;
  int height = 0;
  bool operator==(const extent&) const = default;
};

struct rectangle {
  int x, y, width, height;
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

  // The stride of rows that are padded to four bytes.
  int packed_stride(int width) const { return (width * pixel_size_ + 3) & ~3; }

 protected:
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
