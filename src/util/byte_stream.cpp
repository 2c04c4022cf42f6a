#include "util/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr size_t first_capacity = 4096;

}  // namespace

byte_writer byte_writer::counting() {
  byte_writer writer{std::span<uint8_t>()};
  writer.capacity_ = SIZE_MAX;
  return writer;
}

bool byte_writer::grow(size_t additional) {
  if (out_of_memory_) return false;
  if (additional <= capacity_ - size_) return true;
  if (!fixed_ && additional <= storage_.max_size() - capacity_) {
    try {
      storage_.resize(std::max({capacity_ * 2, capacity_ + additional, first_capacity}));
      data_ = storage_.data();
      capacity_ = storage_.size();
      return true;
    } catch (const std::exception&) {
      // Reported through the flag, like a full fixed buffer.
    }
  }
  out_of_memory_ = true;
  return false;
}

bool byte_writer::align(size_t alignment) {
  const size_t padding = align_up(size_, alignment) - size_;
  if (!grow(padding)) return false;
  if (data_ && padding) std::memset(data_ + size_, 0, padding);
  size_ += padding;
  return true;
}

bool byte_writer::write_bytes(const void* bytes, size_t count) {
  if (!grow(count)) return false;
  if (data_ && count) std::memcpy(data_ + size_, bytes, count);
  size_ += count;
  return true;
}

std::optional<size_t> byte_writer::reserve_uint32() {
  return write_uint32(0) ? std::optional(size_ - sizeof(uint32_t)) : std::nullopt;
}

bool byte_writer::overwrite_uint32(size_t offset, uint32_t value) {
  if (offset > size_ || size_ - offset < sizeof value) return false;
  if (data_) store_unaligned(data_ + offset, value);
  return true;
}

std::vector<uint8_t> byte_writer::finish() {
  assert(!fixed_);
  storage_.resize(size_);
  storage_.shrink_to_fit();
  return std::exchange(*this, {}).storage_;
}

void byte_reader::align(size_t alignment) { read_bytes(align_up(offset_, alignment) - offset_); }

const void* byte_reader::read_bytes(size_t count) {
  if (count > remaining().size()) overrun_ = true;
  return overrun_ ? nullptr : bytes_.data() + std::exchange(offset_, offset_ + count);
}

const char* byte_reader::read_string() {
  const byte_span rest = remaining();
  const auto length = size_t(std::ranges::find(rest, 0) - rest.begin());
  return static_cast<const char*>(read_bytes(length + 1));
}

void byte_reader::copy_bytes(void* destination, size_t count) {
  if (const void* source = read_bytes(count); source && count) std::memcpy(destination, source, count);
}

uint32_t byte_reader::read_count(size_t min_element_size) {
  const uint32_t count = read_uint32();
  if (count > remaining().size() / min_element_size) overrun_ = true;
  return overrun_ ? 0 : count;
}

}  // namespace brelind
