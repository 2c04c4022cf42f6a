/*
 * Reads and loads MXCSR only when the CPU reports SSE, and sets the denormals-are-zero bit only
 * where supported, since loading an unsupported bit faults.
 */
#include "util/os/fp_control.h"

#include <xmmintrin.h>

#include "util/os/cpu_caps.h"

namespace brelind {

uint32_t fp_control_get() { return cpu_caps_get().has_sse ? _mm_getcsr() : 0; }

void fp_control_set(uint32_t control) {
  if (cpu_caps_get().has_sse) _mm_setcsr(control);
}

uint32_t fp_control_set_denormals_to_zero(uint32_t control) {
  if (!cpu_caps_get().has_sse) return control;
  control |= fp_control_flush_to_zero | (cpu_caps_get().has_daz ? fp_control_denormals_are_zero : 0);
  _mm_setcsr(control);
  return control;
}

}  // namespace brelind
