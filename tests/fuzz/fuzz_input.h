// Reading a fuzz input field by field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace brelind {

// Reads the fields of an input in order; past its end, every field reads as zero.
class fuzz_input {
 public:
  explicit fuzz_input(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  template <typename T>
  T take() {
    T value{};
    const size_t size = std::min(sizeof(T), bytes_.size());
    std::memcpy(&value, bytes_.data(), size);
    bytes_ = bytes_.subspan(size);
    return value;
  }
  // One of `choices`, picked by the next byte.
  template <typename T, size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[take<uint8_t>() % N];
  }
  bool empty() const { return bytes_.empty(); }
  std::span<const uint8_t> rest() const { return bytes_; }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace brelind
