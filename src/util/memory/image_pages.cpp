#include "util/memory/image_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "util/numeric/bits.h"

namespace brelind {

image_pages::image_pages(size_t size) {
  size_t mapped;
  if (__builtin_add_overflow(size, huge_page_size, &mapped)) return;
  void* address = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return;
  mapping_ = {static_cast<std::byte*>(address), mapped};
  const uintptr_t first = align_up(uintptr_t(address), huge_page_size);
  data_ = reinterpret_cast<std::byte*>(first);
  // Huge pages that would reach past the image would take memory that nothing uses. Without the advice the pages are
  // small, and as good.
  if (const size_t whole = align_down(size, huge_page_size)) madvise(data_, whole, MADV_HUGEPAGE);
}

image_pages::~image_pages() {
  if (!mapping_.empty()) munmap(mapping_.data(), mapping_.size());
}

}  // namespace brelind
