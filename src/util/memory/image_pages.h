// Zeroed private memory for one large image, mapped apart from the heap and aligned so that the kernel can back all but
// the end of it with huge pages as they are first touched. Rasteriser threads that fault in the small pages of one
// image together wait for one another on the page tables; a handful of huge pages spares that.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

namespace brelind {

inline constexpr size_t huge_page_size = size_t{2} << 20;
// Below this an image gains too little from huge pages to be worth a mapping of its own.
inline constexpr size_t least_image_pages_size = 2 * huge_page_size;

class image_pages {
 public:
  image_pages() = default;
  // Empty on failure. At least `size` bytes from data().
  explicit image_pages(size_t size);
  image_pages(image_pages&& other) noexcept
      : mapping_(std::exchange(other.mapping_, {})), data_(std::exchange(other.data_, nullptr)) {}
  image_pages& operator=(image_pages other) noexcept {
    std::swap(mapping_, other.mapping_);
    std::swap(data_, other.data_);
    return *this;
  }
  ~image_pages();

  std::byte* data() const { return data_; }  // on a huge page's boundary
  explicit operator bool() const { return data_ != nullptr; }

 private:
  std::span<std::byte> mapping_;
  std::byte* data_ = nullptr;
};

}  // namespace brelind
