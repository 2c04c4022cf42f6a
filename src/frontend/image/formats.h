// The DRM fourcc codes that images can have, with their pixel formats and plane layouts.
#pragma once

#include <span>

#include "brelind/image.h"
#include "khronos/gl.h"
#include "util/format/pipe_format.h"

namespace brelind {

// The modifier of a buffer whose layout its device implies.
inline constexpr uint64_t invalid_modifier = 0x00ffffffffffffffull;

struct image_plane {
  unsigned buffer;  // Which of the imported buffers holds it.
  unsigned width_shift, height_shift;
  pipe_format format;
};

struct image_format {
  uint32_t fourcc;
  dri_image_components components;
  pipe_format format;
  // How a YUV image is sampled plane by plane, on a driver that lacks its format.
  std::span<const image_plane> planes = {};
  // A format that the driver may have for all the planes together, with no conversion to RGB.
  pipe_format combined_format = PIPE_FORMAT_NONE;

  unsigned plane_count() const { return planes.empty() ? 1 : planes.size(); }
  // What the image is created and mapped as; none when it has several planes.
  pipe_format plain_format() const {
    return planes.empty() ? format : planes.size() == 1 ? planes[0].format : PIPE_FORMAT_NONE;
  }
};

// Our own codes for sRGB, which are not offered to clients; the server sees plain 32-bit pixels.
inline constexpr uint32_t fourcc_srgb_argb8888 = 0x83324258;  // B8G8R8A8_SRGB
inline constexpr uint32_t fourcc_srgb_abgr8888 = 0x84324258;  // R8G8B8A8_SRGB
inline constexpr uint32_t fourcc_srgb_xrgb8888 = 0x85324258;  // B8G8R8X8_SRGB

std::span<const image_format> image_formats();
// These give null when there is no such row.
const image_format* image_format_by_fourcc(uint32_t fourcc);
const image_format* image_format_by_plain_format(pipe_format format);

// The sized internal format that GL reports for an imported image, or GL_NONE.
GLenum image_internal_format(pipe_format format);

}  // namespace brelind
