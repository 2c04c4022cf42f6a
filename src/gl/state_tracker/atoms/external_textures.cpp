#include "gl/state_tracker/atoms/external_textures.h"

#include "gl/records/textures/texture_object.h"
#include "util/debug/log.h"
#include "util/format/queries.h"

namespace brelind {

std::optional<yuv_sampling> yuv_sampling_of(const gl_texture_object& texture, unhandled_surface report) {
  using enum yuv_layout;
  if (!texture.surface_based || !texture.driver_resource) return std::nullopt;
  const pipe_format stored = texture.driver_resource->format;
  if (texture.surface_format == stored) return std::nullopt;

  // The driver knows the planes or the subsampling, and only the colour is left to convert.
  if (format_plane_count(stored) > 1) return {{yuv}};
  switch (stored) {
    case PIPE_FORMAT_R8G8_R8B8_UNORM:
    case PIPE_FORMAT_G8R8_B8R8_UNORM: return {{yu_yv}};
    case PIPE_FORMAT_R8B8_R8G8_UNORM:
    case PIPE_FORMAT_B8R8_G8R8_UNORM: return {{yv_yu}};
    default: break;
  }

  switch (texture.surface_format) {
    case PIPE_FORMAT_NV12:
    case PIPE_FORMAT_NV16: return {{y_uv, 1, PIPE_FORMAT_R8G8_UNORM}};
    case PIPE_FORMAT_NV21: return {{y_vu, 1, PIPE_FORMAT_R8G8_UNORM}};
    case PIPE_FORMAT_P010:
    case PIPE_FORMAT_P012:
    case PIPE_FORMAT_P016:
    case PIPE_FORMAT_P030: return {{y_uv, 1, PIPE_FORMAT_R16G16_UNORM}};
    case PIPE_FORMAT_IYUV: return {{y_u_v, 2, PIPE_FORMAT_R8_UNORM}};
    case PIPE_FORMAT_UYVY: return {{xy_uxvx, 1, PIPE_FORMAT_R8G8B8A8_UNORM}};
    case PIPE_FORMAT_VYUY: return {{xy_vxux, 1, PIPE_FORMAT_R8G8B8A8_UNORM}};
    case PIPE_FORMAT_YUYV: return {{yx_xuxv, 1, PIPE_FORMAT_B8G8R8A8_UNORM}};
    case PIPE_FORMAT_YVYU: return {{yx_xvxu, 1, PIPE_FORMAT_B8G8R8A8_UNORM}};
    case PIPE_FORMAT_Y210:
    case PIPE_FORMAT_Y212:
    case PIPE_FORMAT_Y216: return {{yx_xuxv, 1, PIPE_FORMAT_R16G16B16A16_UNORM}};
    case PIPE_FORMAT_Y410:
    case PIPE_FORMAT_Y412:
    case PIPE_FORMAT_Y416: return {{y41x}};
    case PIPE_FORMAT_AYUV: return {{ayuv}};
    case PIPE_FORMAT_XYUV: return {{xyuv}};
    default:
      if (report == unhandled_surface::printed)
        print_message(message_stream::standard_output, "vorl: st_get_external_sampler_key: unhandled pipe format %u\n",
                      unsigned(texture.surface_format));
      return std::nullopt;
  }
}

}  // namespace brelind
