// The table behind access.h, the families of formats that fill it, and the loops that they share.
#pragma once

#include <array>
#include <utility>

#include "util/format/access.h"
#include "util/format/scalar.h"

namespace brelind {

struct format_routines {
  pixel_format_unpack_record unpack;
  pixel_format_pack_record pack;
  pixel_fetch_function fetch = nullptr;
};

using format_routine_table = std::array<format_routines, PIPE_FORMAT_COUNT>;

// The plain formats are spread over several files only so that they compile side by side.
void install_plain_unpack(format_routine_table& table);
void install_plain_pack(format_routine_table& table);
void install_plain_8unorm(format_routine_table& table);
void install_depth_stencil(format_routine_table& table);
void install_irregular(format_routine_table& table);
void install_subsampled(format_routine_table& table);
void install_compressed(format_routine_table& table);

template <class T>
using rgba = std::array<T, 4>;
using rgba8 = rgba<uint8_t>;

// Calls `visit.operator()<Format>()` for every format.
template <class Visit>
void for_each_format(Visit visit) {
  [&]<size_t... Format>(std::index_sequence<Format...>) {
    // A fold expression may not be this long.
    (void)std::initializer_list<int> {(visit.template operator()<pipe_format(Format)>(), 0)... };
  }(std::make_index_sequence<PIPE_FORMAT_COUNT>());
}

// A row routine from a function `To convert(From)` of one texel.
template <class From, auto Convert>
void map_row(void* dst, const void* src, unsigned width) {
  using To = decltype(Convert(From{}));
#pragma clang loop unroll(disable) interleave_count(1)
  for (size_t x = 0; x < width; ++x)
    store_unaligned(static_cast<uint8_t*>(dst) + x * sizeof(To),
                    Convert(load_unaligned<From>(static_cast<const uint8_t*>(src) + x * sizeof(From))));
}

void for_each_row(pixel_row_function row, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                  unsigned width, unsigned height);

// Rows of 32-bit values (floats, integers and 32-bit texels) are stepped in whole 4-byte elements: a stride that is
// not a multiple of 4 counts as the next multiple toward zero. Rows of bytes, and of 16-bit texels, take the stride
// as it is.
inline constexpr size_t word_step = 4;
template <size_t ElementBytes>
inline constexpr size_t row_step = ElementBytes >= word_step ? word_step : 1;

constexpr ptrdiff_t in_whole_steps(ptrdiff_t stride, size_t step) { return stride / ptrdiff_t(step) * ptrdiff_t(step); }

template <pixel_row_function Row, size_t SourceStep = 1, size_t DestStep = 1>
void rect_of_rows(void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride, unsigned width,
                  unsigned height) {
  for_each_row(Row, dst, in_whole_steps(dst_stride, DestStep), src, in_whole_steps(src_stride, SourceStep), width,
               height);
}

template <pixel_row_function Row>
void fetch_by_row(void* dst, const void* src, unsigned, unsigned) {
  Row(dst, src, 1);
}

}  // namespace brelind
