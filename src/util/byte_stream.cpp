/*
 * Appends values to a growing, fixed or merely measured buffer and reads them back with bounds
 * checks. Writes call grow before storing a byte, so size_ never passes capacity_. Reads go
 * through read_bytes, except strings, which are scanned for their terminator.
 */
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

// With a null data_ and the largest capacity, grow finds room without allocating, and the stores,
// which test data_ first, are skipped while size_ still advances.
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
      // At capacity 4096 and size 4090, 10 more bytes give max(8192, 4106, 4096) = 8192. The test
      // above keeps the sum from wrapping.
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

void byte_writer::append_raw(const void* bytes, size_t count) {
  if (data_ && count) std::memcpy(data_ + size_, bytes, count);
  size_ += count;
}

bool byte_writer::write_bytes(const void* bytes, size_t count) {
  if (!grow(count)) return false;
  append_raw(bytes, count);
  return true;
}

bool byte_writer::write_string(std::string_view text) {
  constexpr char terminator = '\0';
  if (!grow(text.size() + 1)) return false;
  append_raw(text.data(), text.size());
  append_raw(&terminator, 1);
  return true;
}

std::optional<size_t> byte_writer::reserve_uint32() {
  // Alignment comes first, so the offset is taken from the end: at size 5 the value lands at 8,
  // size_ becomes 12, and 12 - 4 is returned.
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
  // Also resets data_, which would point into storage given away, and the out-of-memory flag,
  // which must therefore be checked before this call.
  return std::exchange(*this, {}).storage_;
}

void byte_reader::align(size_t alignment) { offset_ = align_up(offset_, alignment); }

const void* byte_reader::read_bytes(size_t count) {
  // remaining() is empty beyond the end, so without the first test a zero-byte read there would
  // pass.
  if (offset_ > bytes_.size() || count > remaining().size()) overrun_ = true;
  return overrun_ ? nullptr : bytes_.data() + std::exchange(offset_, offset_ + count);
}

const char* byte_reader::read_string() {
  const byte_span rest = remaining();
  const auto terminator = std::ranges::find(rest, 0);
  if (terminator == rest.end()) {
    overrun_ = true;
    return nullptr;
  }
  offset_ += size_t(terminator - rest.begin()) + 1;
  return reinterpret_cast<const char*>(rest.data());
}

void byte_reader::copy_bytes(void* destination, size_t count) {
  if (const void* source = read_bytes(count); source && count) std::memcpy(destination, source, count);
}

uint32_t byte_reader::read_count(size_t min_element_size) {
  const uint32_t count = read_uint32();
  // With 12 bytes left and elements of at least 4, a count of 3 passes and 4 is an overrun. The
  // minimum must not be zero.
  if (count > remaining().size() / min_element_size) overrun_ = true;
  return overrun_ ? 0 : count;
}

}  // namespace brelind
