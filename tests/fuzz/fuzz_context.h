// The context that a fuzz target runs its calls in, current on the fuzzing thread, with the interpreting driver
// behind it: one for the whole run where each input leaves no object behind, or a new one for each input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "gl/state_tracker/draw.h"
#include "support/gl/test_context.h"

namespace brelind {

struct fuzz_gl_context : test_context {
  fuzz_gl_context() : test_context(gl_api::compat) { ctx.draw.hook = st_draw_through_cso; }
};

// For targets whose inputs leave nothing behind that the next one could see.
inline test_context& fuzz_context() {
  static fuzz_gl_context context;
  return context;
}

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
