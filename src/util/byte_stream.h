// The binary conventions of everything the library serialises: native byte order, integers aligned to their size from
// the start of the buffer with zero padding, unaligned byte runs, strings with their terminator.
// Errors are sticky flags, to be checked once after a whole structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brelind {

using byte_span = std::span<const uint8_t>;

inline byte_span bytes_at(const void* data, size_t size) { return {static_cast<const uint8_t*>(data), size}; }
inline byte_span bytes_of(std::string_view text) { return bytes_at(text.data(), text.size()); }

// Never throws: running out of memory sets the flag, and every later write then fails and changes nothing.
class byte_writer {
 public:
  // Grows as needed.
  byte_writer() = default;
  // Writes into the caller's buffer and never grows.
  explicit byte_writer(std::span<uint8_t> buffer) : data_(buffer.data()), capacity_(buffer.size()), fixed_(true) {}
  // Stores nothing, and only measures.
  static byte_writer counting();

  byte_writer(byte_writer&&) = default;
  byte_writer& operator=(byte_writer&&) = default;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  byte_span bytes() const { return {data_, data_ ? size_ : 0}; }
  bool out_of_memory() const { return out_of_memory_; }

  bool align(size_t alignment);
  bool write_bytes(const void* bytes, size_t count);
  bool write_bytes(byte_span bytes) { return write_bytes(bytes.data(), bytes.size()); }
  // The text and its terminator, as one write: all of it or nothing.
  bool write_string(std::string_view text);

  bool write_uint8(uint8_t value) { return write_aligned(value); }
  bool write_uint16(uint16_t value) { return write_aligned(value); }
  bool write_uint32(uint32_t value) { return write_aligned(value); }
  bool write_uint64(uint64_t value) { return write_aligned(value); }
  bool write_intptr(intptr_t value) { return write_aligned(value); }

  // The bytes of a record, padding included, without alignment.
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  bool write_object(const T& object) {
    return write_bytes(&object, sizeof object);
  }

  // Room for a value that is only known later; the result is the offset to give to `overwrite_uint32`.
  std::optional<size_t> reserve_uint32();
  bool overwrite_uint32(size_t offset, uint32_t value);

  // Hands over what a growable writer holds, and leaves it empty.
  std::vector<uint8_t> finish();

 private:
  template <typename T>
  bool write_aligned(T value) {
    return align(sizeof value) && write_object(value);
  }

  bool grow(size_t additional);
  // The caller has made room.
  void append_raw(const void* bytes, size_t count);

  std::vector<uint8_t> storage_;
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
  bool fixed_ = false;
  bool out_of_memory_ = false;
};

// Does not own its buffer. After an overrun every read gives zero or null, but for `read_string`, which reads any
// terminated text from where the reader stands.
class byte_reader {
 public:
  explicit byte_reader(byte_span bytes) : bytes_(bytes) {}
  byte_reader(const void* bytes, size_t size) : bytes_(bytes_at(bytes, size)) {}

  bool overrun() const { return overrun_; }
  // For content that is in bounds but makes no sense, so that the one check at the end covers it too.
  void fail() { overrun_ = true; }

  // Alignment may leave the offset beyond the end, where nothing remains.
  size_t offset() const { return offset_; }
  byte_span remaining() const { return offset_ < bytes_.size() ? bytes_.subspan(offset_) : byte_span(); }
  bool at_end() const { return offset_ == bytes_.size(); }

  // Rounds the offset up, even beyond the end or after an overrun; the next read finds what is left.
  void align(size_t alignment);
  // Point into the buffer.
  const void* read_bytes(size_t count);
  // The text up to the next terminator, whatever earlier reads found; null and an overrun where none is left.
  const char* read_string();
  // Leaves the destination untouched on an overrun.
  void copy_bytes(void* destination, size_t count);

  uint8_t read_uint8() { return read_aligned<uint8_t>(); }
  uint16_t read_uint16() { return read_aligned<uint16_t>(); }
  uint32_t read_uint32() { return read_aligned<uint32_t>(); }
  uint64_t read_uint64() { return read_aligned<uint64_t>(); }
  intptr_t read_intptr() { return read_aligned<intptr_t>(); }

  // A 32-bit count of elements that take at least `min_element_size` bytes each. A count that the rest of the buffer
  // cannot hold is an overrun, so damaged input never causes a huge allocation.
  uint32_t read_count(size_t min_element_size = 1);

  template <typename T>
    requires std::is_trivially_copyable_v<T>
  T read_object() {
    T object{};
    copy_bytes(&object, sizeof object);
    return object;
  }

 private:
  template <typename T>
  T read_aligned() {
    align(sizeof(T));
    return read_object<T>();
  }

  byte_span bytes_;
  size_t offset_ = 0;
  bool overrun_ = false;
};

}  // namespace brelind
