/*
 * Converts runs of values between half and single precision, choosing once per call between F16C
 * instructions and a scalar loop. Both paths share one signature over byte pointers, so the public
 * functions differ just in the pair of routines they hand to the dispatcher.
 */
#include "util/format/half_rows.h"

#include <immintrin.h>

#include "util/format/scalar.h"
#include "util/numeric/half_float.h"
#include "util/os/cpu_caps.h"

namespace brelind {
namespace {

template <class To, class From, To (*Convert)(From)>
void convert_in_software(uint8_t* dst, const uint8_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i)
    store_unaligned(dst + i * sizeof(To), Convert(load_unaligned<From>(src + i * sizeof(From))));
}

[[gnu::target("f16c")]] void widen_f16c(uint8_t* dst, const uint8_t* src, size_t count) {
  size_t i = 0;
  // Four halves are exactly 8 bytes, so a full batch reads nothing past the input. With count 7,
  // one batch runs and the next loop takes the other three singly.
  for (; i + 4 <= count; i += 4) store_unaligned(dst + i * sizeof(float), _mm_cvtph_ps(_mm_loadu_si64(src + i * 2)));
  for (; i < count; ++i) store_unaligned(dst + i * sizeof(float), _cvtsh_ss(load_unaligned<uint16_t>(src + i * 2)));
}

// The rounding mode is a template parameter because the instruction encodes it as an immediate.
template <int Rounding>
[[gnu::target("f16c")]] void narrow_f16c(uint8_t* dst, const uint8_t* src, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_si64(dst + i * 2, _mm_cvtps_ph(load_unaligned<__m128>(src + i * sizeof(float)), Rounding));
  for (; i < count; ++i)
    _mm_storeu_si16(dst + i * 2, _mm_cvtps_ph(_mm_set_ss(load_unaligned<float>(src + i * sizeof(float))), Rounding));
}

// The F16C routines may run only after this check, since a processor without the feature faults on
// them.
template <auto Hardware, auto Software>
void convert(void* dst, const void* src, size_t count) {
  (cpu_caps_get().has_f16c ? Hardware : Software)(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), count);
}

}  // namespace

void halves_to_floats(void* dst, const void* src, size_t count) {
  convert<widen_f16c, convert_in_software<float, uint16_t, half_to_float>>(dst, src, count);
}

void floats_to_halves(void* dst, const void* src, size_t count) {
  convert<narrow_f16c<_MM_FROUND_TO_NEAREST_INT>, convert_in_software<uint16_t, float, float_to_half>>(dst, src, count);
}

void floats_to_halves_rtz(void* dst, const void* src, size_t count) {
  convert<narrow_f16c<_MM_FROUND_TO_ZERO>, convert_in_software<uint16_t, float, float_to_half_rtz>>(dst, src, count);
}

}  // namespace brelind
