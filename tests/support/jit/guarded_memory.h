// Bytes that end where an unreadable page begins, and follow another: an access beyond them is a fault.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <span>

namespace brelind {

class guarded_memory {
 public:
  explicit guarded_memory(size_t size) {
    const size_t page = sysconf(_SC_PAGESIZE), usable = (size + page - 1) / page * page;
    const size_t total = usable + 2 * page;
    mapping_ = {static_cast<uint8_t*>(mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)), total};
    mprotect(&mapping_[page], usable, PROT_READ | PROT_WRITE);
    bytes_ = mapping_.subspan(page + usable - size, size);
  }
  ~guarded_memory() { munmap(mapping_.data(), mapping_.size()); }
  guarded_memory(const guarded_memory&) = delete;
  guarded_memory& operator=(const guarded_memory&) = delete;

  std::span<uint8_t> bytes() const { return bytes_; }
  uint8_t* data() const { return bytes_.data(); }

 private:
  std::span<uint8_t> mapping_, bytes_;
};

}  // namespace brelind
