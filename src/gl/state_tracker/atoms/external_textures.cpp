/*
 * Decides how a texture made from a YUV surface is sampled, by looking its surface format up in a
 * constant table. A row holds two answers: one for a resource whose format shows that the driver
 * keeps the planes or pixel pairs itself, and a lowered one that may ask for extra planes. The
 * resource's own format then picks between them. The lookup changes nothing in the texture, and it
 * gives no answer both for textures that need no conversion and for formats without a row.
 */
#include "gl/state_tracker/atoms/external_textures.h"

#include <algorithm>
#include <array>

#include "gl/records/textures/texture_object.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// How a texture of a YUV surface format is sampled. The surface format decides; the resource's only says whether the
// driver already keeps the planes or the pixel pairs, so that only the colour is left to convert.
struct surface_sampling {
  pipe_format surface;
  yuv_sampling lowered;  // with planes of its own
  // A row that lists none, such as that of P010, is meant to take its lowered sampling.
  std::array<pipe_format, 3> native_resources{};
  yuv_layout native = yuv_layout::yuv;
};

using enum yuv_layout;
constexpr surface_sampling surface_samplings[] = {
    {PIPE_FORMAT_UYVY, {xy_uxvx, 1, PIPE_FORMAT_R8G8B8A8_UNORM}, {PIPE_FORMAT_G8R8_B8R8_UNORM}, yu_yv},
    {PIPE_FORMAT_VYUY, {xy_vxux, 1, PIPE_FORMAT_R8G8B8A8_UNORM}, {PIPE_FORMAT_B8R8_G8R8_UNORM}, yv_yu},
    {PIPE_FORMAT_YUYV, {yx_xuxv, 1, PIPE_FORMAT_B8G8R8A8_UNORM}, {PIPE_FORMAT_R8G8_R8B8_UNORM}, yu_yv},
    {PIPE_FORMAT_YVYU, {yx_xvxu, 1, PIPE_FORMAT_B8G8R8A8_UNORM}, {PIPE_FORMAT_R8B8_R8G8_UNORM}, yv_yu},
    {PIPE_FORMAT_IYUV,
     {y_u_v, 2, PIPE_FORMAT_R8_UNORM},
     {PIPE_FORMAT_R8_G8_B8_420_UNORM, PIPE_FORMAT_R8_B8_G8_420_UNORM}},
    {PIPE_FORMAT_NV12,
     {y_uv, 1, PIPE_FORMAT_R8G8_UNORM},
     {PIPE_FORMAT_R8_G8B8_420_UNORM, PIPE_FORMAT_R10_G10B10_420_UNORM}},
    {PIPE_FORMAT_NV21, {y_vu, 1, PIPE_FORMAT_R8G8_UNORM}, {PIPE_FORMAT_R8_B8G8_420_UNORM}},
    {PIPE_FORMAT_NV16,
     {y_uv, 1, PIPE_FORMAT_R8G8_UNORM},
     {PIPE_FORMAT_R8_G8B8_422_UNORM, PIPE_FORMAT_R8_G8B8_420_UNORM, PIPE_FORMAT_R10_G10B10_420_UNORM}},
    // Ten-bit planes have no format to be sampled by themselves.
    {PIPE_FORMAT_NV15, {y_uv}, {PIPE_FORMAT_R10_G10B10_420_UNORM}},
    {PIPE_FORMAT_NV20,
     {y_u_v},
     {PIPE_FORMAT_R10_G10B10_422_UNORM, PIPE_FORMAT_R8_G8_B8_420_UNORM, PIPE_FORMAT_R8_B8_G8_420_UNORM}},
    {PIPE_FORMAT_P010, {y_uv, 1, PIPE_FORMAT_R16G16_UNORM}},
    {PIPE_FORMAT_P012, {y_uv, 1, PIPE_FORMAT_R16G16_UNORM}},
    {PIPE_FORMAT_P016, {y_uv, 1, PIPE_FORMAT_R16G16_UNORM}},
    {PIPE_FORMAT_P030, {y_uv, 1, PIPE_FORMAT_R16G16_UNORM}},
    {PIPE_FORMAT_Y210, {yx_xuxv, 1, PIPE_FORMAT_R16G16B16A16_UNORM}},
    {PIPE_FORMAT_Y212, {yx_xuxv, 1, PIPE_FORMAT_R16G16B16A16_UNORM}},
    {PIPE_FORMAT_Y216, {yx_xuxv, 1, PIPE_FORMAT_R16G16B16A16_UNORM}},
    {PIPE_FORMAT_Y410, {y41x}},
    {PIPE_FORMAT_Y412, {y41x}},
    {PIPE_FORMAT_Y416, {y41x}},
    {PIPE_FORMAT_AYUV, {ayuv}},
    {PIPE_FORMAT_XYUV, {xyuv}},
};

}  // namespace

std::optional<yuv_sampling> yuv_sampling_of(const gl_texture_object& texture, unhandled_surface report) {
  if (!texture.surface_based || !texture.driver_resource) return std::nullopt;
  const pipe_format stored = texture.driver_resource->format;
  // Equal formats mean that the driver stores the surface as what it is, so no conversion is
  // needed.
  if (texture.surface_format == stored) return std::nullopt;

  const auto row = std::ranges::find(surface_samplings, texture.surface_format, &surface_sampling::surface);
  // To the caller an unknown format looks the same as an ordinary texture; the printed message is
  // the one difference.
  if (row == std::end(surface_samplings)) {
    if (report == unhandled_surface::printed)
      print_message(message_stream::standard_output, "vorl: st_get_external_sampler_key: unhandled pipe format %u\n",
                    unsigned(texture.surface_format));
    return std::nullopt;
  }
  // An NV12 surface stored as PIPE_FORMAT_R8_G8B8_420_UNORM gets the yuv layout and no extra
  // planes. Stored in a format its row does not list, it gets y_uv with one extra plane of
  // PIPE_FORMAT_R8G8_UNORM.
  if (std::ranges::find(row->native_resources, stored) != row->native_resources.end()) return yuv_sampling{row->native};
  return row->lowered;
}

}  // namespace brelind
