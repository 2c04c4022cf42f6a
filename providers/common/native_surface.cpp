/*
 * Gives surfaces their default dealings with libbrelind and keeps a pbuffer's pixels in memory. A
 * loader callback brings back only a pointer, which of_loader turns into a surface: a registered
 * pointer is looked up in one process-wide map under its mutex, and any other is taken for the
 * surface itself. Reads and writes of memory clip their area first and then copy row by row.
 */
#include "providers/common/native_surface.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "brelind/drawable.h"

namespace brelind {
namespace {

struct loader_registry {
  std::mutex mutex;
  std::unordered_map<const void*, native_surface*> surfaces;
};

// Left alive at exit, for drawables that the application never destroys.
loader_registry& registry() {
  static auto& registry = *new loader_registry;
  return registry;
}

}  // namespace

dri_drawable* native_surface::create_drawable(dri_screen* screen, const dri_config* config) {
  return dri_create_drawable(screen, config, false, this);
}

void native_surface::destroy_drawable(dri_drawable* drawable) { driDestroyDrawable(drawable); }

swap_outcome native_surface::swap(dri_drawable* drawable, std::span<const int> rectangles) {
  // Four integers make one rectangle, so a span of eight passes a count of 2, and an empty span a
  // count of 0.
  driSwapBuffersWithDamage(drawable, int(rectangles.size() / 4), rectangles.data());
  return swap_outcome::shown;
}

int native_surface::buffer_age(dri_drawable* drawable) { return driSWRastQueryBufferAge(drawable); }

// Only a window of a kopper screen waits for a vertical retrace; elsewhere the interval is only remembered.
void native_surface::set_swap_interval(dri_drawable* drawable, int interval) {
  kopperSetSwapInterval(drawable, interval);
}

native_surface& native_surface::of_loader(void* loader) {
  loader_registry& known = registry();
  const std::scoped_lock lock(known.mutex);
  const auto found = known.surfaces.find(loader);
  // The fallback cast relies on the pointer having been a native_surface* when it became void*, as
  // create_drawable's `this` is.
  return found == known.surfaces.end() ? *static_cast<native_surface*>(loader) : *found->second;
}

void native_surface::register_loader(const void* loader) {
  loader_registry& known = registry();
  const std::scoped_lock lock(known.mutex);
  known.surfaces[loader] = this;
}

void native_surface::forget_loader(const void* loader) {
  loader_registry& known = registry();
  const std::scoped_lock lock(known.mutex);
  known.surfaces.erase(loader);
}

rectangle native_surface::clipped(rectangle area, extent bounds) {
  // With bounds 100 wide, an area at x = 90 of width 20 keeps clamp(10, 0, 20) = 10 columns, and
  // one at x = 120 keeps none. The area's own width must not be negative, since clamp needs
  // ordered limits.
  area.width = std::clamp(bounds.width - area.x, 0, area.width);
  area.height = std::clamp(bounds.height - area.y, 0, area.height);
  return area;
}

void native_surface::copy_rows(extent size, const std::byte* from, int from_stride, std::byte* to,
                               int to_stride) const {
  for (std::ptrdiff_t row = 0; row < size.height; ++row)
    std::copy_n(from + row * from_stride, size.width * pixel_size_, to + row * to_stride);
}

std::byte* memory_surface::pixel_at(int x, int y) {
  // At two bytes a pixel, a row of 3 pixels takes 6 bytes and is padded to 8, so pixel (1, 2) lies
  // at 2 * 8 + 1 * 2 = 18.
  return pixels_.data() + std::ptrdiff_t{y} * packed_stride(size_.width) + x * pixel_size_;
}

void memory_surface::put(rectangle area, int stride, const std::byte* pixels) {
  // The first put allocates zeroed pixels; size_ is constant, so later calls change nothing. It
  // must precede pixel_at, which points into the vector.
  pixels_.resize(std::size_t(size_.height) * packed_stride(size_.width));
  area = clipped(area, size_);
  copy_rows({area.width, area.height}, pixels, stride, pixel_at(area.x, area.y), packed_stride(size_.width));
}

void memory_surface::get(rectangle area, int stride, std::byte* pixels) {
  // Before the first put there is nothing to read, and the caller's buffer stays as it was.
  if (pixels_.empty()) return;
  area = clipped(area, size_);
  copy_rows({area.width, area.height}, pixel_at(area.x, area.y), packed_stride(size_.width), pixels, stride);
}

}  // namespace brelind
