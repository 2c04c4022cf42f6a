// Converting the type and moving the channels are separate passes over a small buffer. The first is a flat loop that
// vectorises, the second a byte shuffle, and neither needs a copy for each pair of channel counts.
#include "gl/pixels/swizzle_convert.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/format/half_rows.h"
#include "util/format/scalar.h"
#include "util/numeric/half_float.h"
#include "util/os/cpu_caps.h"

namespace brelind {
namespace {

constexpr size_t chunk_pixels = 256, max_pixel_bytes = 16;

template <class T>
constexpr unsigned value_bits = std::numeric_limits<T>::digits;
template <class T>
constexpr T lowest = std::numeric_limits<T>::lowest();
template <class T>
constexpr T highest = std::numeric_limits<T>::max();

template <class Dst, class Src>
Dst rescale(Src value) {
  constexpr unsigned from = value_bits<Src>, to = value_bits<Dst>;
  if constexpr (std::is_unsigned_v<Dst> || std::is_unsigned_v<Src>) {
    return rescale_unorm<from, to>(std::max<Src>(value, 0));
  } else {
    // By the magnitude, the lowest value standing for -1 as the next one does.
    const int64_t magnitude = rescale_unorm<from, to>(value == lowest<Src> ? highest<Src> : value < 0 ? -value : value);
    return Dst(value < 0 ? -magnitude : magnitude);
  }
}

template <class Dst, bool Normalized>
Dst from_float(float x) {
  x = x == x ? x : 0.0f;
  if constexpr (Normalized && sizeof(Dst) < 4) {
    return std::is_signed_v<Dst> ? float_to_snorm<8 * sizeof(Dst)>(x) : float_to_unorm<8 * sizeof(Dst)>(x);
  } else if constexpr (Normalized && std::is_signed_v<Dst>) {
    // -1 gives the lowest value but one, as in the narrower types; the product is exact in double precision.
    return Dst(__builtin_llrint(std::clamp(x, -1.0f, 1.0f) * double(highest<Dst>)));
  } else if constexpr (Normalized) {
    return Dst(__builtin_llrint(std::clamp<double>(x * float(highest<Dst>), lowest<Dst>, highest<Dst>)));
  } else {
    return Dst(std::clamp<double>(x, lowest<Dst>, highest<Dst>));
  }
}

template <class Dst, class Src, bool Normalized>
Dst convert(Src value) {
  if constexpr (std::is_same_v<Dst, Src>)
    return value;
  else if constexpr (std::is_same_v<Src, float>)
    return from_float<Dst, Normalized>(value);
  else if constexpr (std::is_same_v<Dst, float>)
    return Normalized ? std::max(float(value) * (1.0f / float(highest<Src>)), -1.0f) : float(value);
  else if constexpr (Normalized)
    return rescale<Dst>(value);
  else
    return std::clamp<Src>(value, std::max<int64_t>(lowest<Src>, lowest<Dst>),
                           std::min<int64_t>(highest<Src>, highest<Dst>));
}

using value_converter = void (*)(void* dst, const void* src, size_t count);

template <class Dst, class Src, bool Normalized>
void convert_values(void* dst, const void* src, size_t count) {
  for (size_t i = 0; i < count; ++i)
    store_unaligned(
        static_cast<uint8_t*>(dst) + i * sizeof(Dst),
        convert<Dst, Src, Normalized>(load_unaligned<Src>(static_cast<const uint8_t*>(src) + i * sizeof(Src))));
}

// Calls `visit` with a value of the C++ type. Half floats are worked on as floats.
template <class Visit>
auto with_type(array_type type, Visit visit) {
  switch (type) {
    case array_type::u8: return visit(uint8_t{});
    case array_type::u16: return visit(uint16_t{});
    case array_type::u32: return visit(uint32_t{});
    case array_type::s8: return visit(int8_t{});
    case array_type::s16: return visit(int16_t{});
    case array_type::s32: return visit(int32_t{});
    case array_type::f16:
    case array_type::f32: return visit(float{});
  }
}

// At most one chunk of values.
void convert_type(void* dst, array_type dst_type, const void* src, array_type src_type, bool normalized, size_t count) {
  if (dst_type == array_type::f32 && src_type == array_type::f16) return halves_to_floats(dst, src, count);
  if (dst_type == array_type::f16 && src_type == array_type::f32) return floats_to_halves(dst, src, count);
  const value_converter converter = with_type(dst_type, [&]<class Dst>(Dst) {
    return with_type(src_type, [&]<class Src>(Src) -> value_converter {
      return normalized ? convert_values<Dst, Src, true> : convert_values<Dst, Src, false>;
    });
  });
  float floats[4 * chunk_pixels];
  if (src_type == array_type::f16) {
    halves_to_floats(floats, src, count);
    converter(dst, floats, count);
  } else if (dst_type == array_type::f16) {
    converter(floats, src, count);
    floats_to_halves(dst, floats, count);
  } else {
    converter(dst, src, count);
  }
}

uint32_t bits_of_one(array_type type, bool normalized) {
  if (array_type_is_float(type)) return type == array_type::f16 ? half_one : std::bit_cast<uint32_t>(1.0f);
  return normalized ? bit_mask(8 * array_type_bytes(type) - array_type_is_signed(type)) : 1;
}

// A swizzle as a permutation of bytes, for as many pixels as fit a vector on both sides.
class pixel_shuffle {
 public:
  pixel_shuffle(array_type type, unsigned dst_channels, unsigned src_channels, const swizzle4& swizzle, bool normalized)
      : dst_bytes_(dst_channels * array_type_bytes(type)),
        src_bytes_(src_channels * array_type_bytes(type)),
        group_(vector_bytes / std::max(dst_bytes_, src_bytes_)) {
    const unsigned size = array_type_bytes(type);
    const uint32_t one = bits_of_one(type, normalized);
    for (unsigned pixel = 0, at = 0; pixel < group_; ++pixel)
      for (unsigned channel = 0; channel < dst_channels; ++channel)
        for (unsigned byte = 0; byte < size; ++byte, ++at) {
          const unsigned selector = swizzle[channel];
          source_[at] = selector < src_channels ? pixel * src_bytes_ + selector * size + byte : no_source;
          constant_[at] = selector == FORMAT_SWIZZLE_1 ? one >> 8 * byte : 0;
        }
  }

  void apply(uint8_t* dst, const uint8_t* src, size_t count) const {
    // A vector store runs on into the next pixels, which in place are still to be read.
    const bool overruns_source = dst == src && group_ * dst_bytes_ != vector_bytes;
    for (size_t i = cpu_caps_get().has_ssse3 && !overruns_source ? apply_vectors(dst, src, count) : 0; i < count; ++i) {
      uint8_t pixel[max_pixel_bytes];
      for (unsigned at = 0; at < dst_bytes_; ++at)
        pixel[at] = source_[at] == no_source ? constant_[at] : src[i * src_bytes_ + source_[at]];
      std::copy_n(pixel, dst_bytes_, dst + i * dst_bytes_);
    }
  }

 private:
  static constexpr unsigned vector_bytes = sizeof(__m128i), no_source = 0x80;

  // Returns the number of pixels done: it stops where a vector would leave either row.
  [[gnu::target("ssse3")]] size_t apply_vectors(uint8_t* dst, const uint8_t* src, size_t count) const {
    const __m128i source = load_unaligned<__m128i>(source_), constant = load_unaligned<__m128i>(constant_);
    const size_t dst_bytes = dst_bytes_, src_bytes = src_bytes_, group = group_;
    const size_t reach = div_round_up<size_t>(vector_bytes, std::min(dst_bytes, src_bytes));
    size_t i = 0;
    for (; i + reach <= count; i += group)
      store_unaligned(dst + i * dst_bytes,
                      _mm_or_si128(_mm_shuffle_epi8(load_unaligned<__m128i>(src + i * src_bytes), source), constant));
    return i;
  }

  unsigned dst_bytes_, src_bytes_, group_;
  uint8_t source_[vector_bytes] = {}, constant_[vector_bytes] = {};
};

// Whether each channel stays where it is: a channel whose content does not matter may keep what its source holds.
bool keeps_channel_order(const swizzle4& swizzle, unsigned channels) {
  for (unsigned i = 0; i < channels; ++i)
    if (swizzle[i] != identity_swizzle[i] && swizzle[i] != FORMAT_SWIZZLE_NONE) return false;
  return true;
}

}  // namespace

void swizzle_and_convert(void* dst, array_type dst_type, unsigned dst_channels, const void* src, array_type src_type,
                         unsigned src_channels, const swizzle4& swizzle, bool normalized, size_t count) {
  assert(dst_channels >= 1 && dst_channels <= 4 && src_channels >= 1 && src_channels <= 4);
  const size_t dst_bytes = dst_channels * array_type_bytes(dst_type),
               src_bytes = src_channels * array_type_bytes(src_type);
  uint8_t* const to = static_cast<uint8_t*>(dst);
  const uint8_t* const from = static_cast<const uint8_t*>(src);
  const auto for_each_chunk = [&](auto visit) {
    for (size_t i = 0; i < count; i += chunk_pixels)
      visit(to + i * dst_bytes, from + i * src_bytes, std::min(chunk_pixels, count - i));
  };

  if (dst_channels == src_channels && keeps_channel_order(swizzle, dst_channels)) {
    if (dst_type == src_type) return void(std::memmove(dst, src, count * dst_bytes));
    return for_each_chunk([&](uint8_t* out, const uint8_t* in, size_t pixels) {
      convert_type(out, dst_type, in, src_type, normalized, pixels * src_channels);
    });
  }

  const pixel_shuffle shuffle(dst_type, dst_channels, src_channels, swizzle, normalized);
  if (dst_type == src_type) return shuffle.apply(to, from, count);
  uint8_t converted[chunk_pixels * max_pixel_bytes];
  for_each_chunk([&](uint8_t* out, const uint8_t* in, size_t pixels) {
    convert_type(converted, dst_type, in, src_type, normalized, pixels * src_channels);
    shuffle.apply(out, converted, pixels);
  });
}

}  // namespace brelind
