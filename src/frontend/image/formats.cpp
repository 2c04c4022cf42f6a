/*
 * Maps DRM fourcc codes to pixel formats, to the layout of their planes and to GL internal
 * formats. One constant table holds a row per code, and the two searches return pointers into it,
 * which stay valid for the life of the program. Both take the first row that matches, so the order
 * of the rows is part of the result. The mapping to GL is a separate switch that ignores channel
 * order and does not consult the table.
 */
#include "frontend/image/formats.h"

#include <algorithm>

namespace brelind {
namespace {

// Packs four characters with the first in the lowest byte, as DRM does: "AB24" gives 0x34324241.
// The array length of 5 counts the terminating zero, so shorter codes must be padded with spaces,
// as in "R8  ".
constexpr uint32_t code(const char (&letters)[5]) {
  return letters[0] | letters[1] << 8 | letters[2] << 16 | letters[3] << 24;
}

// Short names that keep the table readable. `none` also marks planes that have no format to be
// sampled with on their own, as in NV15 and NV20.
constexpr pipe_format none = PIPE_FORMAT_NONE, r8 = PIPE_FORMAT_R8_UNORM, rg8 = PIPE_FORMAT_R8G8_UNORM,
                      rgba8 = PIPE_FORMAT_R8G8B8A8_UNORM, bgra8 = PIPE_FORMAT_B8G8R8A8_UNORM,
                      r16 = PIPE_FORMAT_R16_UNORM, rg16 = PIPE_FORMAT_R16G16_UNORM,
                      rgba16 = PIPE_FORMAT_R16G16B16A16_UNORM;

// The planes are listed as Y, U, V whatever their order in memory; only the buffer number changes.
// With UBuffer 1, V is in buffer 3 - 1 = 2; with 2, as in the YV codes, V is in buffer 1. The
// shifts shrink the chroma: for YU12 at 640x480, shifts of 1 and 1 give 320x240.
template <unsigned UBuffer, unsigned WidthShift, unsigned HeightShift>
constexpr image_plane three_planes[] = {
    {0, 0, 0, r8}, {UBuffer, WidthShift, HeightShift, r8}, {3 - UBuffer, WidthShift, HeightShift, r8}};
// Luma in buffer 0 and paired chroma in buffer 1 at half the width. A HeightShift of 1 halves the
// rows too (4:2:0), and 0 keeps them all (4:2:2).
template <pipe_format Luma, pipe_format Chroma, unsigned HeightShift>
constexpr image_plane two_planes[] = {{0, 0, 0, Luma}, {1, 1, HeightShift, Chroma}};
// For packed YUV with a whole pixel in each texel. As there is a single plane, `plain_format`
// gives the texel's format and not the YUV one.
template <pipe_format Texel>
constexpr image_plane one_plane[] = {{0, 0, 0, Texel}};
// One buffer seen twice: by pixel for the luma, and by pair of pixels for the chroma.
template <pipe_format Pixel, pipe_format Pair>
constexpr image_plane interleaved[] = {{0, 0, 0, Pixel}, {0, 1, 0, Pair}};

// The RGB rows must stay ahead of the packed YUV ones, which share their plain formats: AYUV is
// stored as R8G8B8A8, and a search for that format has to end at AB24. In the same way XB24 comes
// before XYUV, AB30 before Y410, and AB48 before Y412 and Y416.
constexpr image_format rows[] = {
    {code("AB4H"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_R16G16B16A16_FLOAT},
    {code("XB4H"), DRI_IMAGE_COMPONENTS_RGB, PIPE_FORMAT_R16G16B16X16_FLOAT},
    {code("AB48"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_R16G16B16A16_UNORM},
    {code("XB48"), DRI_IMAGE_COMPONENTS_RGB, PIPE_FORMAT_R16G16B16X16_UNORM},
    {code("AR30"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_B10G10R10A2_UNORM},
    {code("XR30"), DRI_IMAGE_COMPONENTS_RGB, PIPE_FORMAT_B10G10R10X2_UNORM},
    {code("AB30"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_R10G10B10A2_UNORM},
    {code("XB30"), DRI_IMAGE_COMPONENTS_RGB, PIPE_FORMAT_R10G10B10X2_UNORM},
    {code("AR24"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_B8G8R8A8_UNORM},
    {code("AB24"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_R8G8B8A8_UNORM},
    {fourcc_srgb_argb8888, DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_B8G8R8A8_SRGB},
    {code("XR24"), DRI_IMAGE_COMPONENTS_RGB, PIPE_FORMAT_B8G8R8X8_UNORM},
    {code("XB24"), DRI_IMAGE_COMPONENTS_RGB, PIPE_FORMAT_R8G8B8X8_UNORM},
    {code("AR15"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_B5G5R5A1_UNORM},
    {code("AB15"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_R5G5B5A1_UNORM},
    {code("AR12"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_B4G4R4A4_UNORM},
    {code("AB12"), DRI_IMAGE_COMPONENTS_RGBA, PIPE_FORMAT_R4G4B4A4_UNORM},
    {code("RG16"), DRI_IMAGE_COMPONENTS_RGB, PIPE_FORMAT_B5G6R5_UNORM},
    {code("R8  "), DRI_IMAGE_COMPONENTS_R, PIPE_FORMAT_R8_UNORM},
    {code("R16 "), DRI_IMAGE_COMPONENTS_R, PIPE_FORMAT_R16_UNORM},
    {code("GR88"), DRI_IMAGE_COMPONENTS_RG, PIPE_FORMAT_R8G8_UNORM},
    {code("GR32"), DRI_IMAGE_COMPONENTS_RG, PIPE_FORMAT_R16G16_UNORM},
    {code("YUV9"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<1, 2, 2>},
    {code("YU11"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<1, 2, 0>},
    {code("YU12"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<1, 1, 1>, PIPE_FORMAT_R8_G8_B8_420_UNORM},
    {code("YU16"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<1, 1, 0>},
    {code("YU24"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<1, 0, 0>},
    {code("YVU9"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<2, 2, 2>},
    {code("YV11"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<2, 2, 0>},
    {code("YV12"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<2, 1, 1>, PIPE_FORMAT_R8_B8_G8_420_UNORM},
    {code("YV16"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<2, 1, 0>},
    {code("YV24"), DRI_IMAGE_COMPONENTS_Y_U_V, PIPE_FORMAT_IYUV, three_planes<2, 0, 0>},
    {code("NV12"), DRI_IMAGE_COMPONENTS_Y_UV, PIPE_FORMAT_NV12, two_planes<r8, rg8, 1>, PIPE_FORMAT_R8_G8B8_420_UNORM},
    {code("NV21"), DRI_IMAGE_COMPONENTS_Y_UV, PIPE_FORMAT_NV21, two_planes<r8, rg8, 1>, PIPE_FORMAT_R8_B8G8_420_UNORM},
    {code("NV15"), DRI_IMAGE_COMPONENTS_Y_UV, PIPE_FORMAT_NV15, two_planes<none, none, 1>,
     PIPE_FORMAT_R10_G10B10_420_UNORM},
    {code("NV20"), DRI_IMAGE_COMPONENTS_Y_UV, PIPE_FORMAT_NV20, two_planes<none, none, 0>,
     PIPE_FORMAT_R10_G10B10_422_UNORM},
    {code("P010"), DRI_IMAGE_COMPONENTS_Y_UV, PIPE_FORMAT_P010, two_planes<r16, rg16, 1>},
    {code("P012"), DRI_IMAGE_COMPONENTS_Y_UV, PIPE_FORMAT_P012, two_planes<r16, rg16, 1>},
    {code("P016"), DRI_IMAGE_COMPONENTS_Y_UV, PIPE_FORMAT_P016, two_planes<r16, rg16, 1>},
    {code("P030"), DRI_IMAGE_COMPONENTS_Y_UV, PIPE_FORMAT_P030, two_planes<r16, rg16, 1>},
    {code("NV16"), DRI_IMAGE_COMPONENTS_Y_UV, PIPE_FORMAT_NV16, two_planes<r8, rg8, 0>, PIPE_FORMAT_R8_G8B8_422_UNORM},
    {code("AYUV"), DRI_IMAGE_COMPONENTS_AYUV, PIPE_FORMAT_AYUV, one_plane<rgba8>},
    {code("XYUV"), DRI_IMAGE_COMPONENTS_XYUV, PIPE_FORMAT_XYUV, one_plane<PIPE_FORMAT_R8G8B8X8_UNORM>},
    {code("Y410"), DRI_IMAGE_COMPONENTS_AYUV, PIPE_FORMAT_Y410, one_plane<PIPE_FORMAT_R10G10B10A2_UNORM>},
    {code("Y412"), DRI_IMAGE_COMPONENTS_AYUV, PIPE_FORMAT_Y412, one_plane<rgba16>},
    {code("Y416"), DRI_IMAGE_COMPONENTS_AYUV, PIPE_FORMAT_Y416, one_plane<rgba16>},
    {code("YUYV"), DRI_IMAGE_COMPONENTS_Y_XUXV, PIPE_FORMAT_YUYV, interleaved<rg8, bgra8>, PIPE_FORMAT_R8G8_R8B8_UNORM},
    {code("YVYU"), DRI_IMAGE_COMPONENTS_Y_XUXV, PIPE_FORMAT_YVYU, interleaved<rg8, bgra8>, PIPE_FORMAT_R8B8_R8G8_UNORM},
    {code("UYVY"), DRI_IMAGE_COMPONENTS_Y_UXVX, PIPE_FORMAT_UYVY, interleaved<rg8, rgba8>, PIPE_FORMAT_G8R8_B8R8_UNORM},
    {code("VYUY"), DRI_IMAGE_COMPONENTS_Y_UXVX, PIPE_FORMAT_VYUY, interleaved<rg8, rgba8>, PIPE_FORMAT_B8R8_G8R8_UNORM},
    {code("Y210"), DRI_IMAGE_COMPONENTS_Y_XUXV, PIPE_FORMAT_Y210, interleaved<rg16, rgba16>},
    {code("Y212"), DRI_IMAGE_COMPONENTS_Y_XUXV, PIPE_FORMAT_Y212, interleaved<rg16, rgba16>},
    {code("Y216"), DRI_IMAGE_COMPONENTS_Y_XUXV, PIPE_FORMAT_Y216, interleaved<rg16, rgba16>},
};

// A failed search ends one past the last row, which must not be read, so it becomes null.
const image_format* or_null(const image_format* row) { return row == std::end(rows) ? nullptr : row; }

}  // namespace

std::span<const image_format> image_formats() { return rows; }

const image_format* image_format_by_fourcc(uint32_t fourcc) {
  return or_null(std::ranges::find(rows, fourcc, &image_format::fourcc));
}

// `none` is refused up front because the rows with several planes all have it as their plain
// format; a search for it would return the first of them, YUV9.
const image_format* image_format_by_plain_format(pipe_format format) {
  return format == none ? nullptr : or_null(std::ranges::find(rows, format, &image_format::plain_format));
}

// GL does not distinguish the order of the channels, so BGRA and RGBA share a result, while an X
// channel counts as no alpha: B8G8R8X8 gives GL_RGB8. A format with no counterpart here, including
// the `none` of images with several planes, gives GL_NONE.
GLenum image_internal_format(pipe_format format) {
  switch (format) {
    case PIPE_FORMAT_B5G6R5_UNORM: return GL_RGB565;
    case PIPE_FORMAT_B5G5R5A1_UNORM:
    case PIPE_FORMAT_R5G5B5A1_UNORM: return GL_RGB5_A1;
    case PIPE_FORMAT_B4G4R4A4_UNORM:
    case PIPE_FORMAT_R4G4B4A4_UNORM: return GL_RGBA4;
    case PIPE_FORMAT_B8G8R8X8_UNORM:
    case PIPE_FORMAT_R8G8B8X8_UNORM: return GL_RGB8;
    case PIPE_FORMAT_B8G8R8A8_UNORM:
    case PIPE_FORMAT_R8G8B8A8_UNORM: return GL_RGBA8;
    case PIPE_FORMAT_B8G8R8X8_SRGB: return GL_SRGB8;
    case PIPE_FORMAT_R8G8B8A8_SRGB:
    case PIPE_FORMAT_B8G8R8A8_SRGB: return GL_SRGB8_ALPHA8;
    case PIPE_FORMAT_B10G10R10X2_UNORM:
    case PIPE_FORMAT_R10G10B10X2_UNORM: return GL_RGB10;
    case PIPE_FORMAT_B10G10R10A2_UNORM:
    case PIPE_FORMAT_R10G10B10A2_UNORM: return GL_RGB10_A2;
    case PIPE_FORMAT_R16G16B16X16_UNORM: return GL_RGB16;
    case PIPE_FORMAT_R16G16B16A16_UNORM: return GL_RGBA16;
    case PIPE_FORMAT_R16G16B16X16_FLOAT: return GL_RGB16F;
    case PIPE_FORMAT_R16G16B16A16_FLOAT: return GL_RGBA16F;
    case PIPE_FORMAT_R8_UNORM: return GL_R8;
    case PIPE_FORMAT_R8G8_UNORM: return GL_RG8;
    case PIPE_FORMAT_R16_UNORM: return GL_R16;
    case PIPE_FORMAT_R16G16_UNORM: return GL_RG16;
    default: return GL_NONE;
  }
}

}  // namespace brelind
