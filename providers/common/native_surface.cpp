#include "providers/common/native_surface.h"

#include <algorithm>

namespace brelind {

rectangle native_surface::clipped(rectangle area, extent bounds) {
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
  return pixels_.data() + std::ptrdiff_t{y} * packed_stride(size_.width) + x * pixel_size_;
}

void memory_surface::put(rectangle area, int stride, const std::byte* pixels) {
  pixels_.resize(std::size_t(size_.height) * packed_stride(size_.width));
  area = clipped(area, size_);
  copy_rows({area.width, area.height}, pixels, stride, pixel_at(area.x, area.y), packed_stride(size_.width));
}

void memory_surface::get(rectangle area, int stride, std::byte* pixels) {
  if (pixels_.empty()) return;
  area = clipped(area, size_);
  copy_rows({area.width, area.height}, pixel_at(area.x, area.y), packed_stride(size_.width), pixels, stride);
}

}  // namespace brelind
