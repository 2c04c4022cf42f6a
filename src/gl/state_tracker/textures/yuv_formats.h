// The YUV formats of EGL images,
// and the plain formats in which their planes are sampled when the driver does not know them.
#pragma once

#include <algorithm>

#include "util/format/queries.h"

namespace brelind {

// `planes` counts the views that are sampled, not the separate pieces of memory. A row that stops
// after `first_plane` keeps the defaults, one view and no second format, as AYUV does. Rows are
// initialised by position, so the order of these members matters.
struct yuv_format {
  pipe_format format, first_plane;
  pipe_format other_planes = PIPE_FORMAT_NONE;
  uint8_t planes = 1;
};

// The packed 4:2:2 rows read the same bytes twice. In UYVY two pixels share four bytes: they are
// two R8G8 texels, which give a Y for each pixel, and one R8G8B8A8 texel, which gives the U and V
// of the pair.
inline constexpr yuv_format yuv_formats[] = {
    {PIPE_FORMAT_UYVY, PIPE_FORMAT_R8G8_UNORM, PIPE_FORMAT_R8G8B8A8_UNORM, 2},
    {PIPE_FORMAT_VYUY, PIPE_FORMAT_R8G8_UNORM, PIPE_FORMAT_R8G8B8A8_UNORM, 2},
    {PIPE_FORMAT_YUYV, PIPE_FORMAT_R8G8_UNORM, PIPE_FORMAT_B8G8R8A8_UNORM, 2},
    {PIPE_FORMAT_YVYU, PIPE_FORMAT_R8G8_UNORM, PIPE_FORMAT_B8G8R8A8_UNORM, 2},
    {PIPE_FORMAT_IYUV, PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8_UNORM, 3},
    {PIPE_FORMAT_NV12, PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8G8_UNORM, 2},
    {PIPE_FORMAT_NV21, PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8G8_UNORM, 2},
    {PIPE_FORMAT_NV16, PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8G8_UNORM, 2},
    {PIPE_FORMAT_NV15, PIPE_FORMAT_R10_G10B10_420_UNORM},
    {PIPE_FORMAT_NV20, PIPE_FORMAT_R10_G10B10_422_UNORM},
    {PIPE_FORMAT_P010, PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R16G16_UNORM, 2},
    {PIPE_FORMAT_P012, PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R16G16_UNORM, 2},
    {PIPE_FORMAT_P016, PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R16G16_UNORM, 2},
    {PIPE_FORMAT_P030, PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R16G16_UNORM, 2},
    {PIPE_FORMAT_Y210, PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_R16G16B16A16_UNORM, 2},
    {PIPE_FORMAT_Y212, PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_R16G16B16A16_UNORM, 2},
    {PIPE_FORMAT_Y216, PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_R16G16B16A16_UNORM, 2},
    {PIPE_FORMAT_Y410, PIPE_FORMAT_R10G10B10A2_UNORM},
    {PIPE_FORMAT_Y412, PIPE_FORMAT_R16G16B16A16_UNORM},
    {PIPE_FORMAT_Y416, PIPE_FORMAT_R16G16B16A16_UNORM},
    {PIPE_FORMAT_AYUV, PIPE_FORMAT_R8G8B8A8_UNORM},
    {PIPE_FORMAT_XYUV, PIPE_FORMAT_R8G8B8X8_UNORM},
};

// Searches the table in order and returns a pointer into it, valid for the whole run. Null means
// that the format has no row.
inline const yuv_format* find_yuv_format(pipe_format format) {
  const auto found = std::ranges::find(yuv_formats, format, &yuv_format::format);
  return found != std::end(yuv_formats) ? found : nullptr;
}

// Whether a resource of this format gives Y, U and V with one lookup.
inline bool is_combined_yuv(pipe_format stored) {
  // R8_UNORM, for one, has a single plane and no subsampling, so it gives false.
  return format_plane_count(stored) > 1 || format_has_layout(stored, FORMAT_LAYOUT_SUBSAMPLED);
}

}  // namespace brelind
