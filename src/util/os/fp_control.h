// The calling thread's floating-point control word (MXCSR). Rasteriser threads and generated code run with
// denormals flushed to zero, which is much faster and all that OpenGL asks.
#pragma once

#include <cstdint>

namespace brelind {

inline constexpr uint32_t fp_control_denormals_are_zero = 0x0040;
inline constexpr uint32_t fp_control_flush_to_zero = 0x8000;

// Without SSE the word reads as 0 and nothing is loaded.
uint32_t fp_control_get();
void fp_control_set(uint32_t control);
// Loads and returns `control` with denormals switched off.
uint32_t fp_control_set_denormals_to_zero(uint32_t control);

// Switches denormals off on a borrowed thread, such as the application's.
class scoped_denormals_to_zero {
 public:
  scoped_denormals_to_zero() { fp_control_set_denormals_to_zero(saved_); }
  scoped_denormals_to_zero(const scoped_denormals_to_zero&) = delete;
  ~scoped_denormals_to_zero() { fp_control_set(saved_); }

 private:
  uint32_t saved_ = fp_control_get();
};

}  // namespace brelind
